#include "ImageLoader.h"

#include <cstdlib>
#include <memory>
#include <new>

#include <stb/stb_image.h>

namespace lectorin {

namespace {

struct StbiFree {
    void operator()(unsigned char* data) const { stbi_image_free(data); }
};

} // namespace

GreyImage StbiLoader::load(const vornstring& path)
{
    GreyImage image;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<unsigned char, StbiFree> data(stbi_load(toUtf8(path).c_str(), &width, &height, &channels, 0));
    if (!data || channels < 1 || channels > 4 || !imageSizeAcceptable(width, height)) {
        image.error = fromAscii(kNoImageText);
        return image;
    }

    const size_t count = size_t(width) * size_t(height);
    try {
        // One channel is the grey image itself: copied once, not cleared first.
        if (channels == 1)
            image.pixels.assign(data.get(), data.get() + count);
        else
            image.pixels.resize(count);
    } catch (const std::bad_alloc&) {
        image.error = fromAscii(kNoImageText);
        image.pixels.clear();
        return image;
    }
    const unsigned char* src = data.get();
    unsigned char* dst = image.pixels.data();
    if (channels >= 3) {
        for (size_t i = 0; i < count; ++i, src += channels)
            dst[i] = static_cast<unsigned char>((src[0] + src[1] + src[2]) / 3);
    } else if (channels == 2) {
        for (size_t i = 0; i < count; ++i, src += channels)
            dst[i] = src[0];
    }
    image.width = width;
    image.height = height;
    return image;
}

} // namespace lectorin
