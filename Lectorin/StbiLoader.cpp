#include "ImageLoader.h"

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include <stb/stb_image.h>

namespace lectorin {

namespace {

struct StbiFree {
    void operator()(unsigned char* data) const { stbi_image_free(data); }
};

// The grey values of stb_image's samples, pixel after pixel: with three or four channels the
// mean of the first three, truncated; with one or two the first.
template <int Channels>
struct GreyOf {
    using iterator_category = std::forward_iterator_tag;
    using value_type = unsigned char;
    using difference_type = std::ptrdiff_t;
    using pointer = const unsigned char*;
    using reference = unsigned char;

    const unsigned char* at;

    unsigned char operator*() const
    {
        if (Channels >= 3)
            return static_cast<unsigned char>((at[0] + at[1] + at[2]) / 3);
        return at[0];
    }
    GreyOf& operator++()
    {
        at += Channels;
        return *this;
    }
    GreyOf operator++(int)
    {
        GreyOf before = *this;
        at += Channels;
        return before;
    }
    bool operator==(const GreyOf& other) const { return at == other.at; }
    bool operator!=(const GreyOf& other) const { return at != other.at; }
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
        // Filled in one pass: no zeroed buffer written over afterwards.
        const unsigned char* src = data.get();
        if (channels == 1)
            image.pixels.assign(src, src + count);
        else if (channels == 2)
            image.pixels.assign(GreyOf<2>{src}, GreyOf<2>{src + 2 * count});
        else if (channels == 3)
            image.pixels.assign(GreyOf<3>{src}, GreyOf<3>{src + 3 * count});
        else
            image.pixels.assign(GreyOf<4>{src}, GreyOf<4>{src + 4 * count});
    } catch (const std::bad_alloc&) {
        image.error = fromAscii(kNoImageText);
        image.pixels.clear();
        return image;
    }
    image.width = width;
    image.height = height;
    return image;
}

} // namespace lectorin
