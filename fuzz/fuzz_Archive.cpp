// libFuzzer entry for FuzzTargets::archive.
#include "FuzzTargets.h"

// The QByteArray borrows the fuzzer's buffer, so it must not outlive this call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzTargets::archive(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
