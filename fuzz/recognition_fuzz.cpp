// The recognition engine and the empty-sheet test on small grey pictures: two bytes of width,
// one of step, then the pixels row after row (the last row may be cut short, filled light).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "EmptySheet.h"
#include "RecognitionEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int width = 1 + ((data[0] | (data[1] << 8)) % 1024);
    const int step = int(int8_t(data[2]));
    data += 3;
    size -= 3;
    const int height = int((size + size_t(width) - 1) / size_t(width));
    lectorin::GreyImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * size_t(height), 255);
    std::copy(data, data + size, image.pixels.begin());
    lectorin::GreyImage sheet = image;

    lectorin::vornstring error;
    const lectorin::vornstring codes = lectorin::recognizeImage(image, step, error);
    for (size_t i = 0; i < codes.size(); ++i) {
        // 13 digits per code, one space between codes
        const bool space = i % 14 == 13;
        if (space ? codes[i] != ' ' : (codes[i] < '0' || codes[i] > '9'))
            __builtin_trap();
    }
    lectorin::vornstring sheetError;
    lectorin::isEmptySheetImage(sheet, sheetError);
    return 0;
}
