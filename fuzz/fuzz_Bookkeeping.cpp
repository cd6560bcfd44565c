// libFuzzer entry for SyncFuzzTargets::bookkeeping.
#include "SyncFuzzTargets.h"

// A broken check aborts inside the harness; the 0 returned carries no verdict.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SyncFuzzTargets::bookkeeping(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
