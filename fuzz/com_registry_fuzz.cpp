// The COM layer's ProgID table and the DIBs its OCR engine reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include <ole2.h>

#include "OcrEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    winstandin::com::parseRegistry(text);
    CLSID id;
    winstandin::com::parseGuid(text, id);
    ocrengine::Picture picture;
    ocrengine::dibToRgb(data, size, picture);
    ocrengine::htmlPage(text);
    return 0;
}
