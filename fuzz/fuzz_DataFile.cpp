// libFuzzer entry for FuzzTargets::dataFile.
#include "FuzzTargets.h"

// fromRawData adds no terminating zero, so the harness must go by size().
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzTargets::dataFile(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
