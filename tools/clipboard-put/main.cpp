// clipboard-put --bitmap picture.png | --text TEXT | --empty | --hold SECONDS
// Fills our per-user clipboard from another process: a PNG picture as CF_BITMAP, a UTF-8
// text as CF_UNICODETEXT, or nothing; --hold keeps the clipboard open for a while.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <lodepng.h>
#include <ole2.h>
#include <utf8cpp/utf8.h>
#include <winuser.h>

namespace {

// Returns the exit code for a wrong command line, so main can return the call directly; failures
// at run time give 1.
int usage()
{
    std::fprintf(stderr, "usage: clipboard-put --bitmap picture.png | --text TEXT | --empty | --hold SECONDS\n");
    return 2;
}

int fail(const char* what)
{
    std::fprintf(stderr, "clipboard-put: %s failed (%u)\n", what, GetLastError());
    return 1;
}

// Decodes to four bytes a pixel and swaps red and blue, since 32-bit GDI bitmaps store blue first:
// opaque red FF 00 00 FF becomes 00 00 FF 00. Transparency is dropped. Null means that the picture
// could not be decoded or created.
HANDLE bitmapFrom(const std::string& path)
{
    std::vector<unsigned char> rgba;
    unsigned width = 0, height = 0;
    if (lodepng::decode(rgba, width, height, path, LCT_RGBA, 8) != 0 || width == 0 || height == 0)
        return nullptr;
    std::vector<unsigned char> bgrx(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        bgrx[i] = rgba[i + 2];
        bgrx[i + 1] = rgba[i + 1];
        bgrx[i + 2] = rgba[i];
        bgrx[i + 3] = 0;
    }
    return CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 32, bgrx.data());
}

HANDLE textFrom(const std::string& text)
{
    std::u16string wide;
    try {
        utf8::utf8to16(text.begin(), text.end(), std::back_inserter(wide));
    } catch (const utf8::exception&) {
        return nullptr;
    }
    // CF_UNICODETEXT ends with a zero character, hence the + 1: "ab" takes 6 bytes.
    const size_t bytes = (wide.size() + 1) * sizeof(char16_t);
    // SetClipboardData requires movable memory for this format.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* p = memory ? GlobalLock(memory) : nullptr;
    if (!p)
        return nullptr;
    std::memcpy(p, wide.c_str(), bytes);
    GlobalUnlock(memory);
    return memory;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    // The first half refuses "--text" without a value and "--empty" with one; the second catches
    // "--empty" with several. An unknown mode without a value passes here and is refused below.
    if ((mode == "--bitmap" || mode == "--text" || mode == "--hold") != (argc == 3) || (mode == "--empty" && argc != 2))
        return usage();
    // The data is built before the clipboard is opened, so bad input leaves the old contents in
    // place.
    HANDLE data = nullptr;
    UINT format = 0;
    if (mode == "--bitmap") {
        data = bitmapFrom(argv[2]);
        format = CF_BITMAP;
        if (!data) {
            std::fprintf(stderr, "clipboard-put: %s is not a PNG picture\n", argv[2]);
            return 1;
        }
    } else if (mode == "--text") {
        data = textFrom(argv[2]);
        format = CF_UNICODETEXT;
        if (!data)
            return fail("the text");
    } else if (mode != "--empty" && mode != "--hold") {
        return usage();
    }
    if (!OpenClipboard(nullptr))
        return fail("OpenClipboard");
    if (mode == "--hold") {
        // Tells a waiting process that the clipboard is now held. Without the flush, piped output
        // could stay buffered during the sleep.
        std::printf("open\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
        CloseClipboard();
        return 0;
    }
    if (!EmptyClipboard()) {
        CloseClipboard();
        return fail("EmptyClipboard");
    }
    // On success the system owns the handle, so it must not be freed here. With --empty there is
    // no data and the clipboard just stays emptied.
    if (data && !SetClipboardData(format, data)) {
        CloseClipboard();
        return fail("SetClipboardData");
    }
    CloseClipboard();
    return 0;
}
