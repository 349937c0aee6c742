// The clipboard's stored bitmap file, as another process may have left it.
#include <cstddef>
#include <cstdint>
#include <string>

#include <winuser.h>

// Checks that a bitmap which parses has four bytes per pixel, 24 for 2 by 3, and keeps its width
// and height when written out and parsed again; bytes that do not parse are simply passed over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    winstandin::clipboard::Picture picture;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (winstandin::clipboard::parseBitmapFile(bytes, picture)) {
        if (picture.bgrx.size() != size_t(picture.width) * picture.height * 4)
            __builtin_trap();
        winstandin::clipboard::Picture again;
        if (!winstandin::clipboard::parseBitmapFile(winstandin::clipboard::bitmapFile(picture), again) ||
            again.width != picture.width || again.height != picture.height)
            __builtin_trap();
    }
    return 0;
}
