// A PNG picture of a symbol, ours against libzint, in one run: ours is GetBarcode through
// the component interface of the loaded add-in library (settings set once, as a host
// would), libzint is ZBarcode_Encode_and_Buffer of the same value and a PNG of the same
// canvas size written by libpng into memory. Prints the ratio ours/libzint per symbology.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AddInHost.h"
#include "bench_ratio.h"

#if HAVE_ZINT
#include <png.h>
#include <zint.h>
#endif

namespace {

struct Sample {
    const char* name;
    int type;           // our type id
    int zintSymbology;
    bool linear;        // zint: height in X-dimensions and human-readable text
    std::string value;
    int width;
    int height;
};

const std::vector<Sample>& samples()
{
    static const std::vector<Sample> list = {
#if HAVE_ZINT
        {"EAN-13", 1, BARCODE_EANX, true, "4006381333931", 300, 150},
        {"Code128", 4, BARCODE_CODE128, true, "Tessary-128 0123", 400, 150},
        {"QR", 16, BARCODE_QRCODE, false, "https://example.com/tessary/barcode?id=0123456789", 300, 300},
        {"PDF417", 6, BARCODE_PDF417, false, "Tessary PDF417 benchmark 0123456789", 400, 200},
        {"DataMatrix", 18, BARCODE_DATAMATRIX, false, "Tessary Data Matrix 0123456789", 300, 300},
#else
        {"EAN-13", 1, 0, true, "4006381333931", 300, 150},
        {"Code128", 4, 0, true, "Tessary-128 0123", 400, 150},
        {"QR", 16, 0, false, "https://example.com/tessary/barcode?id=0123456789", 300, 300},
        {"PDF417", 6, 0, false, "Tessary PDF417 benchmark 0123456789", 400, 200},
        {"DataMatrix", 18, 0, false, "Tessary Data Matrix 0123456789", 300, 300},
#endif
    };
    return list;
}

std::shared_ptr<addinhost::AddInLibrary> library()
{
    static std::shared_ptr<addinhost::AddInLibrary> lib = addinhost::AddInLibrary::open(ADDIN_LIBRARY_PATH);
    return lib;
}

void oursBench(benchmark::State& state, const Sample* sample)
{
    std::shared_ptr<addinhost::AddInLibrary> lib = library();
    std::unique_ptr<addinhost::AddInObject> object = lib ? lib->create("CBarcode") : nullptr;
    if (!object || !object->connected()) {
        state.SkipWithError("the add-in library cannot be loaded");
        return;
    }
    object->setProp("CodeType", addinhost::Value::fromInt(sample->type));
    object->setProp("CodeValue", addinhost::Value::fromText(sample->value));
    object->setProp("Width", addinhost::Value::fromInt(sample->width));
    object->setProp("Height", addinhost::Value::fromInt(sample->height));
    IComponentBase* component = object->component();
    const long getBarcode = object->findMethod("GetBarcode");
    std::size_t bytes = 0;
    for (auto _ : state) {
        tVariant result;
        std::memset(&result, 0, sizeof result);
        component->CallAsFunc(getBarcode, &result, nullptr, 0);
        bytes = result.value.blob.len;
        benchmark::DoNotOptimize(result.value.blob.ptr);
        addinhost::releaseVariant(&result, object->memory());
    }
    addinhost::Value outcome;
    object->getProp("Result", &outcome);
    if (outcome.integer != 0 || bytes == 0)
        state.SkipWithError("GetBarcode made no good picture");
    state.counters["png_bytes"] = static_cast<double>(bytes);
}

#if HAVE_ZINT

void appendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// zint's RGB bitmap, centred on a white canvas of the asked size, as a 1-bit grey PNG.
bool zintPng(const zint_symbol* symbol, int width, int height, std::string* out)
{
    out->clear();
    const int rowBytes = (width + 7) / 8;
    std::vector<unsigned char> rows(static_cast<std::size_t>(rowBytes) * height, 0xFF);
    const int dx = (width - symbol->bitmap_width) / 2;
    const int dy = (height - symbol->bitmap_height) / 2;
    for (int y = 0; y < symbol->bitmap_height; ++y) {
        const int ty = y + dy;
        if (ty < 0 || ty >= height)
            continue;
        const unsigned char* source = symbol->bitmap + static_cast<std::size_t>(y) * symbol->bitmap_width * 3;
        unsigned char* target = rows.data() + static_cast<std::size_t>(ty) * rowBytes;
        for (int x = 0; x < symbol->bitmap_width; ++x) {
            const int tx = x + dx;
            if (tx < 0 || tx >= width || source[x * 3] >= 128)
                continue;
            target[tx / 8] &= static_cast<unsigned char>(~(0x80 >> (tx % 8)));
        }
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rows.data() + static_cast<std::size_t>(y) * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void setUp(zint_symbol* symbol, const Sample* sample, float scale, float height)
{
    symbol->symbology = sample->zintSymbology;
    symbol->scale = scale;
    symbol->show_hrt = sample->linear ? 1 : 0;
    if (sample->linear)
        symbol->height = height;
}

// The largest scale (steps of 0.5) whose picture fits the canvas, and for linear symbols
// the bar height that fills it.
void fitToCanvas(const Sample* sample, float* scale, float* height)
{
    *scale = 1.0f;
    *height = 50.0f;
    zint_symbol* probe = ZBarcode_Create();
    setUp(probe, sample, 1.0f, *height);
    if (ZBarcode_Encode_and_Buffer(probe, reinterpret_cast<const unsigned char*>(sample->value.data()),
                                   static_cast<int>(sample->value.size()), 0) < ZINT_ERROR &&
        probe->bitmap_width > 0) {
        const float byWidth = static_cast<float>(sample->width) / probe->bitmap_width;
        const float byHeight = sample->linear ? byWidth : static_cast<float>(sample->height) / probe->bitmap_height;
        float s = byWidth < byHeight ? byWidth : byHeight;
        s = static_cast<float>(static_cast<int>(s * 2)) / 2;
        *scale = s < 0.5f ? 0.5f : s;
        if (sample->linear) {
            // Bitmap height is about (height + text) x 2 x scale; keep 10 X of room for text.
            const float h = sample->height / (2 * *scale) - 10;
            *height = h < 5 ? 5 : h;
        }
    }
    ZBarcode_Delete(probe);
}

void zintBench(benchmark::State& state, const Sample* sample)
{
    float scale = 1;
    float height = 50;
    fitToCanvas(sample, &scale, &height);
    std::string png;
    int bitmapWidth = 0;
    int bitmapHeight = 0;
    for (auto _ : state) {
        zint_symbol* symbol = ZBarcode_Create();
        setUp(symbol, sample, scale, height);
        int error = ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(sample->value.data()),
                                               static_cast<int>(sample->value.size()), 0);
        if (error >= ZINT_ERROR || !zintPng(symbol, sample->width, sample->height, &png)) {
            ZBarcode_Delete(symbol);
            state.SkipWithError("libzint failed");
            return;
        }
        bitmapWidth = symbol->bitmap_width;
        bitmapHeight = symbol->bitmap_height;
        benchmark::DoNotOptimize(png.data());
        ZBarcode_Delete(symbol);
    }
    state.counters["png_bytes"] = static_cast<double>(png.size());
    state.counters["zint_w"] = bitmapWidth;
    state.counters["zint_h"] = bitmapHeight;
}

#endif

} // namespace

int main(int argc, char** argv)
{
    for (const auto& s : samples()) {
        const std::string size = "/" + std::to_string(s.width) + "x" + std::to_string(s.height);
        benchmark::RegisterBenchmark((std::string("ours/") + s.name + size).c_str(), oursBench, &s);
#if HAVE_ZINT
        benchmark::RegisterBenchmark((std::string("zint/") + s.name + size).c_str(), zintBench, &s);
#endif
    }
    benchratio::RatioReporter reporter;
    benchratio::runBenchmarks(&argc, argv, reporter);

    std::printf("\nours/libzint per symbology (time per PNG picture; below 1 is faster):\n");
    for (const auto& s : samples()) {
        const std::string size = "/" + std::to_string(s.width) + "x" + std::to_string(s.height);
        benchratio::printRatio(reporter, std::string("ours/") + s.name + size, std::string("zint/") + s.name + size,
                               s.name, 12);
    }
    return 0;
}
