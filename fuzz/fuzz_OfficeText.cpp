// libFuzzer entry for OfficeTextTarget::officeText.
#include "OfficeTextTarget.h"

// Returning 0 lets libFuzzer keep the input in its corpus when coverage grows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OfficeTextTarget::officeText(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
