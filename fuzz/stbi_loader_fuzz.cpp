// PNG, JPEG, BMP, GIF, ... bytes through the stb_image loader (from a file, as it reads paths).
// Run under a 256 MB malloc limit (stbi_loader.options): a PNG chunk whose declared length
// runs past the file must be refused before stb_image sizes a buffer by it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <stb/stb_image.h>

#include "ImageLoader.h"

namespace {

// stb_image decodes the whole picture at once; sizes above this stay out of the fuzzer's memory limit.
constexpr uint64_t kFuzzPixels = uint64_t(1) << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int w = 0, h = 0, n = 0;
    if (size > 0 && size <= 0x7FFFFFFF && stbi_info_from_memory(data, int(size), &w, &h, &n)
        && uint64_t(w) * uint64_t(h) > kFuzzPixels)
        return 0;
    static const std::string path = "/tmp/stbi_loader_fuzz_" + std::to_string(getpid()) + ".img";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const lectorin::GreyImage im = lectorin::loadGreyImage(lectorin::fromUtf8(path));
    if (im.error.empty() && im.pixels.size() != size_t(im.width * im.height))
        __builtin_trap();
    if (!lectorin::pngChunksFitFile(path) && im.error != lectorin::fromAscii(lectorin::kNoImageText))
        __builtin_trap();
    std::remove(path.c_str());
    return 0;
}
