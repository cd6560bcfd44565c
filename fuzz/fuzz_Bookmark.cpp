// libFuzzer entry for BookmarkFuzzTarget::bookmarks.
#include "BookmarkFuzzTarget.h"

// No copy is made: the harness sees the fuzzer's own bytes, read-only.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BookmarkFuzzTarget::bookmarks(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
