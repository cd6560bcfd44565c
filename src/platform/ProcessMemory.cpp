#include "platform/ProcessMemory.h"

#include <cstdlib> // tells whether the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ProcessMemory::returnLargeBlocksOnFree()
{
#if defined(__GLIBC__)
    // glibc maps a block of at least this size on its own and unmaps it when freed. Left to
    // itself it raises the threshold to the size of each such block freed, so that from the
    // first save on the encoder's buffers and the lists' copies come from the heap, where what
    // is freed stays resident: twenty saves at 100,000 fiches left over 100 MB there. Setting
    // the threshold keeps it where it is.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}
