// Settings files of the OCR wrapper, and the page files it merges.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Ocrane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = ocrane::decodeSettings(bytes);
    const ocrane::Settings settings = ocrane::parseSettings(text);
    ocrane::resultFormatCode(settings.result);
    ocrane::pageResultPath(settings.result, 7);
    ocrane::parseLanguage(text);
    ocrane::htmlBody(bytes);
    ocrane::toUtf8(ocrane::fromUtf8(bytes));
    return 0;
}
