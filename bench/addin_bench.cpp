// A whole PNG picture, ours against libzint with libpng. Ours is the add-in library driven
// through the component interface as Tessary drives it: SetPropVal of CodeValue, then
// CallAsFunc GetBarcode, the PNG handed over in host memory and freed by the host. The peer
// is ZBarcode_Encode_and_Buffer and a 1-bit grey PNG of the same canvas written by libpng
// into memory. Both sides alternate the same two values, so our add-in cannot hand back
// the symbol it kept from the call before. Before timing, both pictures of each row are
// decoded and compared pixel by pixel, and read back with ZXing's reader; a row whose two
// symbols differ in size, ours the smaller, prints its times but no ratio.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <lodepng.h>
#include <png.h>
#include <zint.h>

#include "AddInHost.h"
#include "bench_interleave.h"

namespace {

struct Property {
    const char* name;
    int value;
};

enum class Shape { Linear, Square, Pdf417, StackedDataBar };

struct Sample {
    const char* name;
    int type;                        // our CodeType
    std::vector<Property> properties;
    const char* values[2];           // CodeValue as Tessary passes it
    Shape shape;
    int pixelsPerModule;
    int quietModules;                // light modules on each side (fewer when they would change the scale)
    int barModules;                  // height of a linear symbol
    int zintSymbology;
    int zintInputMode;
    int zintOption1;
    const char* zintValues[2];
};

std::vector<Sample> samples()
{
    return {
        {"EAN-13", 1, {}, {"400638133393", "590123412345"}, Shape::Linear, 3, 11, 50,
         BARCODE_EANX, DATA_MODE, -1, {"400638133393", "590123412345"}},
        {"Code 128", 4, {}, {"tessary/Box-A7/Lot-K3/Item-Q5", "tessary/Box-B8/Lot-L4/Item-R6"}, Shape::Linear, 2, 10, 50,
         BARCODE_CODE128, DATA_MODE, -1, {"tessary/Box-A7/Lot-K3/Item-Q5", "tessary/Box-B8/Lot-L4/Item-R6"}},
        {"GS1-128", 2, {}, {"(01)04006381333931(10)ABCXYZ", "(01)09501101530003(10)QRSTUV"}, Shape::Linear, 2, 10, 50,
         BARCODE_GS1_128, GS1_MODE | GS1PARENS_MODE, -1,
         {"(01)04006381333931(10)ABCXYZ", "(01)09501101530003(10)QRSTUV"}},
        // Level M (1 for us, 2 for zint); version 4, 33 modules, at 8 pixels a module.
        {"QR Code, 51 chars, level M", 16, {{"QRErrorCorrectionLevel", 1}},
         {"https://example.com/tessary/order?id=A1b2C3d4E5&q=xy", "https://example.com/tessary/order?id=F6g7H8i9J0&q=zw"},
         Shape::Square, 8, 4, 0, BARCODE_QRCODE, DATA_MODE, 2,
         {"https://example.com/tessary/order?id=A1b2C3d4E5&q=xy", "https://example.com/tessary/order?id=F6g7H8i9J0&q=zw"}},
        // Centred like zint's picture on the canvas.
        {"PDF417, 99 chars, level 2", 6, {{"ECL", 2}, {"BarVerticalAlign", 2}},
         {"Tessary PDF417 benchmark: order A1b2C3d4E5, lot F6g7H8, ship to Example Street 12, Springfield.",
          "Tessary PDF417 benchmark: order K1l2M3n4O5, lot P6q7R8, ship to Sample Avenue 34, Shelbyville."},
         Shape::Pdf417, 2, 2, 0, BARCODE_PDF417, DATA_MODE, 2,
         {"Tessary PDF417 benchmark: order A1b2C3d4E5, lot F6g7H8, ship to Example Street 12, Springfield.",
          "Tessary PDF417 benchmark: order K1l2M3n4O5, lot P6q7R8, ship to Sample Avenue 34, Shelbyville."}},
        {"Data Matrix, 52 chars", 18, {},
         {"0104006381333931215A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q", "0104006381333931215K1l2M3n4O5p6Q7r8S9t0U1v2W3x4Y5z6A"},
         Shape::Square, 10, 2, 0, BARCODE_DATAMATRIX, DATA_MODE, -1,
         {"0104006381333931215A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q", "0104006381333931215K1l2M3n4O5p6Q7r8S9t0U1v2W3x4Y5z6A"}},
        {"GS1 DataBar Expanded Stacked", 17, {{"GS1DatabarRowCount", 2}},
         {"(01)98898765432106(3202)012345(15)991231", "(01)04006381333931(3103)000525(17)251231"},
         Shape::StackedDataBar, 3, 2, 0, BARCODE_DBAR_EXPSTK, GS1_MODE | GS1PARENS_MODE, -1,
         {"(01)98898765432106(3202)012345(15)991231", "(01)04006381333931(3103)000525(17)251231"}},
    };
}

// Canvas and symbol size of a row, in pixels and modules.
struct Layout {
    int modulesWide = 0;
    int modulesHigh = 0; // module rows: PDF417 rows, DataBar lines
    int width = 0;
    int height = 0;
};

// The canvas holds the symbol at exactly pixelsPerModule: our renderer takes the largest
// whole scale that fits, so the quiet zone must stay below one more module per module.
Layout layoutFor(const Sample& s, int modulesWide, int modulesHigh)
{
    Layout l;
    l.modulesWide = modulesWide;
    l.modulesHigh = modulesHigh;
    const int k = s.pixelsPerModule;
    const int quiet = std::min(s.quietModules * k, (modulesWide - 1) / 2);
    l.width = modulesWide * k + 2 * quiet;
    switch (s.shape) {
    case Shape::Linear: l.height = s.barModules * k; break;
    case Shape::Square: l.height = l.width; break;
    case Shape::Pdf417: l.height = 4 * modulesHigh * k + 2 * quiet; break;
    case Shape::StackedDataBar: {
        // Rows of 34 modules and 3 separator lines of one module between rows.
        const int rows = (modulesHigh + 3) / 4;
        l.height = (34 * rows + 3 * (rows - 1)) * k;
        break;
    }
    }
    return l;
}

// --- ours: the add-in through the component interface ------------------------------

class Ours {
public:
    Ours(const std::shared_ptr<addinhost::AddInLibrary>& library, const Sample& s) : object(library->create("CBarcode"))
    {
        if (!object || !object->connected())
            return;
        bool ok = set("TextVisible", addinhost::Value::fromBool(false)) &&
                  set("CodeType", addinhost::Value::fromInt(s.type));
        for (const Property& p : s.properties)
            ok = ok && set(p.name, addinhost::Value::fromInt(p.value));
        codeValue = object->findProp("CodeValue");
        getBarcode = object->findMethod("GetBarcode");
        for (int i = 0; i < 2; ++i)
            ok = ok && addinhost::toVariant(addinhost::Value::fromText(s.values[i]), &values[i], object->memory());
        usable = ok && codeValue >= 0 && getBarcode >= 0;
    }
    ~Ours()
    {
        if (!object)
            return;
        for (tVariant& v : values)
            addinhost::releaseVariant(&v, object->memory());
    }
    Ours(const Ours&) = delete;
    Ours& operator=(const Ours&) = delete;

    bool ok() const { return usable; }
    bool set(const char* name, const addinhost::Value& value)
    {
        return object->setProp(name, value) == addinhost::Status::Ok;
    }
    int integer(const char* name)
    {
        addinhost::Value v;
        object->getProp(name, &v);
        return static_cast<int>(v.integer);
    }
    // The first value's symbol size, as the add-in reports it.
    bool modules(int* wide, int* high)
    {
        if (!object->component()->SetPropVal(codeValue, &values[0]))
            return false;
        *wide = integer("CodeMinWidth");
        *high = integer("CodeMinHeight");
        if (type() == 16) { // the minimum of a QR canvas has 2 light modules each side
            *wide -= 4;
            *high -= 4;
        }
        if (type() == 6) // the minimum of a PDF417 canvas is four pixels a row
            *high /= 4;
        return *wide > 0 && *high > 0;
    }
    int type() { return integer("CodeType"); }

    // One picture: a new value, GetBarcode, the bytes freed as the host frees them.
    std::size_t call(std::string* png = nullptr)
    {
        IComponentBase* component = object->component();
        component->SetPropVal(codeValue, &values[next]);
        next ^= 1;
        tVariant result;
        std::memset(&result, 0, sizeof result);
        std::size_t bytes = 0;
        if (component->CallAsFunc(getBarcode, &result, nullptr, 0) && result.type == TV_BLOB) {
            bytes = result.value.blob.len;
            if (png)
                png->assign(result.value.blob.ptr, bytes);
            benchloop::keep(result.value.blob.ptr[0]);
        }
        addinhost::releaseVariant(&result, object->memory());
        return bytes;
    }

private:
    std::unique_ptr<addinhost::AddInObject> object;
    tVariant values[2] = {};
    long codeValue = -1;
    long getBarcode = -1;
    int next = 0;
    bool usable = false;
};

// --- libzint and libpng -------------------------------------------------------------

void appendPng(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A 1-bit grey PNG of `rows` (width x height, packed, 0 bits dark) into memory.
bool writePng(const std::vector<unsigned char>& rows, int width, int height, std::string* out)
{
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
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    for (int y = 0; y < height; ++y)
        png_write_row(png, rows.data() + y * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

class Zint {
public:
    Zint(const Sample& s, const Layout& l) : sample(s), layout(l) {}
    ~Zint() { ZBarcode_Delete(symbol); }
    Zint(const Zint&) = delete;
    Zint& operator=(const Zint&) = delete;

    // One picture: encode the next value at our scale, centre zint's bitmap on the canvas
    // as our renderer centres its symbol, write the PNG.
    std::string call()
    {
        ZBarcode_Clear(symbol);
        setOptions();
        const char* value = sample.zintValues[next];
        next ^= 1;
        std::string png;
        if (ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(value),
                                       static_cast<int>(std::strlen(value)), 0) >= ZINT_ERROR)
            return png;
        const int width = layout.width;
        const int height = layout.height;
        const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
        std::vector<unsigned char> rows(rowBytes * height, 0xFF);
        const int left = width / 2 - symbol->bitmap_width / 2;
        const int top = height / 2 - symbol->bitmap_height / 2;
        const int xBegin = std::max(0, -left);
        const int xEnd = std::min(symbol->bitmap_width, width - left);
        const int yBegin = std::max(0, -top);
        const int yEnd = std::min(symbol->bitmap_height, height - top);
        for (int y = yBegin; y < yEnd; ++y) {
            const unsigned char* source = symbol->bitmap + static_cast<std::size_t>(y) * symbol->bitmap_width;
            unsigned char* target = rows.data() + (top + y) * rowBytes;
            for (int x = xBegin; x < xEnd; x += 8) {
                const int n = std::min(8, xEnd - x);
                const unsigned int dark = gather(source + x, n);
                const int p = left + x;
                target[p >> 3] &= static_cast<unsigned char>(~(dark >> (p & 7)));
                if ((p & 7) != 0 && (p >> 3) + 1 < static_cast<int>(rowBytes))
                    target[(p >> 3) + 1] &= static_cast<unsigned char>(~(dark << (8 - (p & 7))));
            }
        }
        writePng(rows, width, height, &png);
        return png;
    }
    // The dark bits of up to 8 pixels of zint's bitmap ('0' light, '1' dark), first pixel
    // in the top bit.
    static unsigned int gather(const unsigned char* pixels, int n)
    {
        if (n == 8) {
            uint64_t eight;
            std::memcpy(&eight, pixels, 8);
            return static_cast<unsigned int>(((eight & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
        }
        unsigned int bits = 0;
        for (int i = 0; i < n; ++i)
            bits |= static_cast<unsigned int>(pixels[i] != '0') << (7 - i);
        return bits;
    }
    int bitmapWidth() const { return symbol->bitmap_width; }
    int bitmapHeight() const { return symbol->bitmap_height; }

private:
    void setOptions()
    {
        symbol->symbology = sample.zintSymbology;
        symbol->input_mode = sample.zintInputMode;
        symbol->option_1 = sample.zintOption1;
        // zint draws 2 pixels a module at scale 1.
        symbol->scale = sample.pixelsPerModule / 2.0f;
        symbol->show_hrt = 0;
        symbol->output_options = BARCODE_NO_QUIET_ZONES | OUT_BUFFER_INTERMEDIATE;
        switch (sample.shape) {
        case Shape::Linear:
            symbol->height = static_cast<float>(sample.barModules);
            symbol->guard_descent = 0; // ours draws EAN guard bars no longer than the others
            break;
        case Shape::Square:
            if (sample.zintSymbology == BARCODE_QRCODE)
                symbol->option_2 = (layout.modulesWide - 17) / 4;
            else
                symbol->option_2 = dataMatrixSize(layout.modulesWide);
            break;
        case Shape::Pdf417:
            symbol->option_2 = (layout.modulesWide - 69) / 17;
            symbol->option_3 = layout.modulesHigh;
            symbol->height = static_cast<float>(4 * layout.modulesHigh); // our rows are 4 modules high
            break;
        case Shape::StackedDataBar: symbol->option_2 = (layout.modulesWide - 4) / 49; break;
        }
    }
    static int dataMatrixSize(int modules)
    {
        static const int squares[] = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36, 40, 44, 48, 52, 64, 72, 80, 88, 96,
                                      104, 120, 132, 144};
        for (int i = 0; i < static_cast<int>(sizeof squares / sizeof squares[0]); ++i)
            if (squares[i] == modules)
                return i + 1;
        return 0;
    }

    const Sample& sample;
    Layout layout;
    zint_symbol* symbol = ZBarcode_Create();
    int next = 0;
};

// --- start-up comparison ------------------------------------------------------------

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> grey; // 0 dark, 255 light
    bool ok = false;
};

Picture decodePng(const std::string& png)
{
    Picture p;
    unsigned char* pixels = nullptr;
    if (lodepng_decode_memory(&pixels, &p.width, &p.height, reinterpret_cast<const unsigned char*>(png.data()),
                              png.size(), LCT_GREY, 8) == 0 && pixels) {
        p.grey.assign(pixels, pixels + static_cast<std::size_t>(p.width) * p.height);
        p.ok = true;
    }
    std::free(pixels);
    return p;
}

// Dark-pixel bounding box: left, top, width, height.
void darkBox(const Picture& p, int box[4])
{
    int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
    for (unsigned y = 0; y < p.height; ++y)
        for (unsigned x = 0; x < p.width; ++x)
            if (p.grey[y * p.width + x] < 128) {
                x0 = std::min(x0, static_cast<int>(x));
                x1 = std::max(x1, static_cast<int>(x));
                y0 = std::min(y0, static_cast<int>(y));
                y1 = std::max(y1, static_cast<int>(y));
            }
    box[0] = x0;
    box[1] = y0;
    box[2] = x1 - x0 + 1;
    box[3] = y1 - y0 + 1;
}

std::string readBack(const Picture& p)
{
    // A light border of 10 pixels, as the canvases of some rows have no quiet zone.
    const int b = 10;
    const int w = static_cast<int>(p.width) + 2 * b;
    const int h = static_cast<int>(p.height) + 2 * b;
    std::vector<unsigned char> image(static_cast<std::size_t>(w) * h, 255);
    for (unsigned y = 0; y < p.height; ++y)
        std::memcpy(&image[(y + b) * w + b], &p.grey[y * p.width], p.width);
    const ZXing::Result result = ZXing::ReadBarcode({image.data(), w, h, ZXing::ImageFormat::Lum});
    if (!result.isValid())
        return "not read";
    return std::string(ZXing::ToString(result.format())) + " \"" + result.text() + "\"" +
           (result.ecLevel().empty() ? "" : " level " + result.ecLevel());
}

// Prints what differs; false when the pictures cannot be compared at all.
bool comparePictures(const Sample& s, const Layout& l, const std::string& oursPng, const std::string& zintPng,
                     std::string* note, bool* noRatio)
{
    const Picture a = decodePng(oursPng);
    const Picture b = decodePng(zintPng);
    if (!a.ok || !b.ok) {
        std::printf("  %-30s error: %s PNG does not decode\n", s.name, a.ok ? "libzint's" : "our");
        return false;
    }
    if (a.width != b.width || a.height != b.height || a.width != static_cast<unsigned>(l.width) ||
        a.height != static_cast<unsigned>(l.height)) {
        std::printf("  %-30s error: canvas %dx%d asked, ours %ux%u, libzint %ux%u\n", s.name, l.width, l.height, a.width,
                    a.height, b.width, b.height);
        return false;
    }
    int boxA[4], boxB[4];
    darkBox(a, boxA);
    darkBox(b, boxB);
    long differing = 0;
    for (std::size_t i = 0; i < a.grey.size(); ++i)
        differing += (a.grey[i] < 128) != (b.grey[i] < 128);
    std::printf("  %-30s canvas %dx%d, %d px a module, %dx%d modules; PNG bytes ours %zu, libzint %zu\n", s.name,
                l.width, l.height, s.pixelsPerModule, l.modulesWide, l.modulesHigh, oursPng.size(), zintPng.size());
    std::printf("  %-30s symbol ours %dx%d px at %d,%d, libzint %dx%d px at %d,%d; %ld pixels differ\n", "", boxA[2],
                boxA[3], boxA[0], boxA[1], boxB[2], boxB[3], boxB[0], boxB[1], differing);
    std::printf("  %-30s read back: ours %s; libzint %s\n", "", readBack(a).c_str(), readBack(b).c_str());
    // Where the symbol's edge modules are all dark, its box is the symbol at our scale.
    const int k = s.pixelsPerModule;
    const int expectedHeight = s.shape == Shape::Linear   ? s.barModules * k
                               : s.shape == Shape::Pdf417 ? 4 * l.modulesHigh * k
                                                          : l.modulesHigh * k;
    if (s.shape != Shape::StackedDataBar && (boxA[2] != l.modulesWide * k || boxA[3] != expectedHeight))
        std::printf("  warning: %s: ours is not drawn at %d px a module (%dx%d px expected)\n", s.name, k,
                    l.modulesWide * k, expectedHeight);
    if (boxA[2] != boxB[2] || boxA[3] != boxB[3]) {
        std::printf("  warning: %s: the two symbols differ in size\n", s.name);
        // A ratio stays only where it cannot flatter us: our symbol is the larger one.
        if (static_cast<long>(boxA[2]) * boxA[3] < static_cast<long>(boxB[2]) * boxB[3]) {
            *noRatio = true;
            *note = "* symbol sizes differ, ours smaller: no ratio";
        } else {
            *note = "* symbol sizes differ, ours larger";
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const benchloop::Options options = benchloop::parseOptions(
        argc, argv, 500,
        "A PNG picture of a symbol: our add-in's GetBarcode through the component interface against\n"
        "libzint (ZBarcode_Encode_and_Buffer) with a 1-bit PNG written by libpng.");

    std::string error;
    const std::shared_ptr<addinhost::AddInLibrary> library = addinhost::AddInLibrary::open(ADDIN_LIBRARY_PATH, &error);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", ADDIN_LIBRARY_PATH, error.c_str());
        return 1;
    }

    std::vector<benchloop::Row> rows;
    bool failed = false;
    std::printf("Pictures compared before timing (the first value of each row):\n");
    for (const Sample& s : samples()) {
        Ours ours(library, s);
        int wide = 0, high = 0;
        if (!ours.ok() || !ours.modules(&wide, &high)) {
            std::printf("  %-30s error: the add-in object cannot be set up\n", s.name);
            failed = true;
            continue;
        }
        const Layout layout = layoutFor(s, wide, high);
        ours.set("Width", addinhost::Value::fromInt(layout.width));
        ours.set("Height", addinhost::Value::fromInt(layout.height));
        Zint zint(s, layout);

        // The first call of each side draws the first value.
        std::string oursPng, zintPng, oursSecond;
        ours.call(&oursPng);
        zintPng = zint.call();
        ours.call(&oursSecond);
        const std::string zintSecond = zint.call();
        if (oursSecond == oursPng || zintSecond == zintPng) {
            std::printf("  %-30s error: the two values give the same picture\n", s.name);
            failed = true;
            continue;
        }
        benchloop::Row row;
        row.name = s.name;
        if (ours.integer("Result") != 0 || oursPng.empty() || zintPng.empty() ||
            !comparePictures(s, layout, oursPng, zintPng, &row.note, &row.noZintRatio)) {
            std::printf("  %-30s error: no good picture (Result %d, PNG bytes ours %zu, libzint %zu)\n", s.name,
                        ours.integer("Result"), oursPng.size(), zintPng.size());
            failed = true;
            continue;
        }

        std::vector<benchloop::Side> sides;
        sides.push_back({"ours", [&ours] { benchloop::keep(ours.call()); }});
        sides.push_back({"libzint", [&zint] {
                             std::string png = zint.call();
                             benchloop::keep(png);
                         }});
        const std::vector<double> medians = benchloop::measure(sides, options.rounds);
        if (ours.integer("Result") != 0) {
            std::printf("  %-30s error: GetBarcode failed while timed\n", s.name);
            failed = true;
        }
        row.ours = medians[0];
        row.zint = medians[1];
        rows.push_back(row);
    }

    benchloop::printTable("Whole picture (PNG bytes from a value), median time per picture; zxing-cpp times only "
                         "encoding (encoders_bench):",
                         rows);
    return failed ? 1 : 0;
}
