/*
 * Turns a path into a grey image by creating a loader for each call and running it. It also holds
 * the error texts, size check and UTF-8 conversions shared with other code.
 */
#include "ImageLoader.h"

#include <memory>

#include <utf8.h>

namespace lectorin {

const char* const kNoImageText = "No image file or bad format";
const char* const kAllocationText = "Memory allocation failed";
const char* const kReadFailedText = "Failed to read image";

std::string toUtf8(const vornstring& text)
{
    std::string out;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

vornstring fromUtf8(const std::string& text)
{
    vornstring out;
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

bool imageSizeAcceptable(int64_t width, int64_t height)
{
    // The sign tests come first, so the division never sees a height of 0. For height 32768 the
    // quotient is 65535, so width 65536 is refused.
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide
           && width <= kMaxImagePixels / height;
}

#ifdef TESSARY_WINDOWS_LAYER
ImageLoader* createImageLoader(const vornstring&)
{
    return new GDILoader;
}
#else
ImageLoader* createImageLoader(const vornstring& path)
{
    const size_t dot = path.rfind('.');
    // Without a dot the whole path is compared, so a file named just "tif" also gets a TiffLoader.
    const vornstring ext = dot == vornstring::npos ? path : path.substr(dot + 1);
    if (ext == fromAscii("tif"))
        return new TiffLoader;
    return new StbiLoader;
}
#endif

GreyImage loadGreyImage(const vornstring& path)
{
    std::unique_ptr<ImageLoader> loader(createImageLoader(path));
    return loader->load(path);
}

} // namespace lectorin
