// Encoding alone, ours against libzint and zxing-cpp: each call turns a value into the
// module matrix of its symbol and nothing more (no picture). Every side alternates the
// same two values, so no call can reuse the symbol of the call before. Before timing, the
// three matrices of each row are compared module by module.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#include <zint.h>

#include "PBarcodeGeneratorsFactory.h"
#include "bench_interleave.h"

namespace {

// A module matrix, rows top first, true for a dark module.
struct Modules {
    int width = 0;
    int height = 0;
    std::vector<bool> dark;
    std::vector<int> lineHeights; // in modules, per row; empty for square modules
    bool empty() const { return width == 0 || height == 0; }
};

struct Setting {
    const char* key;
    PVariant value;
};

struct Sample {
    const char* name;
    int type; // our type id
    std::vector<Setting> settings;
    const char* values[2];       // as our add-in takes them
    int zintSymbology;
    int zintInputMode;
    int zintOption1;             // -1 leaves zint's default
    int zintOption2;
    int zintOption3;
    const char* zintValues[2];   // the same data as zint reads it
    bool zxing;                  // zxing-cpp 1.4 writes this symbology
    ZXing::BarcodeFormat zxingFormat;
    int zxingEccLevel;           // MultiFormatWriter's 0..8, -1 for its default
    const char* zxingValues[2];  // the same data as zxing reads it
};

// zxing's Code 128 writer reads U+00F1 as FNC1.
#define FNC1 "\xC3\xB1"

std::vector<Sample> samples()
{
    return {
        // Check digits 1 and 7 are added by every side (the GS1 standard, mod 10).
        {"EAN-13", 1, {}, {"400638133393", "590123412345"},
         BARCODE_EANX, DATA_MODE, -1, -1, -1, {"400638133393", "590123412345"},
         true, ZXing::BarcodeFormat::EAN13, -1, {"400638133393", "590123412345"}},
        // Starts in set B and has no two digits in a row, so our code-set choice is the shortest too.
        {"Code 128", 4, {}, {"tessary/Box-A7/Lot-K3/Item-Q5", "tessary/Box-B8/Lot-L4/Item-R6"},
         BARCODE_CODE128, DATA_MODE, -1, -1, -1, {"tessary/Box-A7/Lot-K3/Item-Q5", "tessary/Box-B8/Lot-L4/Item-R6"},
         true, ZXing::BarcodeFormat::Code128, -1, {"tessary/Box-A7/Lot-K3/Item-Q5", "tessary/Box-B8/Lot-L4/Item-R6"}},
        {"GS1-128", 2, {}, {"(01)04006381333931(10)ABCXYZ", "(01)09501101530003(10)QRSTUV"},
         BARCODE_GS1_128, GS1_MODE | GS1PARENS_MODE, -1, -1, -1,
         {"(01)04006381333931(10)ABCXYZ", "(01)09501101530003(10)QRSTUV"},
         true, ZXing::BarcodeFormat::Code128, -1, {FNC1 "010400638133393110ABCXYZ", FNC1 "010950110153000310QRSTUV"}},
        // 51 bytes, byte mode throughout (no digit runs): version 4 at level M on every side.
        {"QR Code, 51 chars, level M", 16, {{"ECL", PVariant(1)}},
         {"https://example.com/tessary/order?id=A1b2C3d4E5&q=xy", "https://example.com/tessary/order?id=F6g7H8i9J0&q=zw"},
         BARCODE_QRCODE, DATA_MODE, 2 /* M */, 4, -1,
         {"https://example.com/tessary/order?id=A1b2C3d4E5&q=xy", "https://example.com/tessary/order?id=F6g7H8i9J0&q=zw"},
         true, ZXing::BarcodeFormat::QRCode, 3 /* M */,
         {"https://example.com/tessary/order?id=A1b2C3d4E5&q=xy", "https://example.com/tessary/order?id=F6g7H8i9J0&q=zw"}},
        // Columns and rows are filled in from our automatic choice (see fixSizes).
        {"PDF417, 99 chars, level 2", 6, {{"ECL", PVariant(2)}},
         {"Tessary PDF417 benchmark: order A1b2C3d4E5, lot F6g7H8, ship to Example Street 12, Springfield.",
          "Tessary PDF417 benchmark: order K1l2M3n4O5, lot P6q7R8, ship to Sample Avenue 34, Shelbyville."},
         BARCODE_PDF417, DATA_MODE, 2, 0, 0,
         {"Tessary PDF417 benchmark: order A1b2C3d4E5, lot F6g7H8, ship to Example Street 12, Springfield.",
          "Tessary PDF417 benchmark: order K1l2M3n4O5, lot P6q7R8, ship to Sample Avenue 34, Shelbyville."},
         true, ZXing::BarcodeFormat::PDF417, 2,
         {"Tessary PDF417 benchmark: order A1b2C3d4E5, lot F6g7H8, ship to Example Street 12, Springfield.",
          "Tessary PDF417 benchmark: order K1l2M3n4O5, lot P6q7R8, ship to Sample Avenue 34, Shelbyville."}},
        // A GTIN and a serial of single letters and digits: ASCII encodation is the shortest,
        // so every side picks 26x26 (zint is told ours' size all the same, see fixSizes).
        {"Data Matrix, 52 chars", 18, {},
         {"0104006381333931215A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q", "0104006381333931215K1l2M3n4O5p6Q7r8S9t0U1v2W3x4Y5z6A"},
         BARCODE_DATAMATRIX, DATA_MODE, -1, 0, DM_SQUARE,
         {"0104006381333931215A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q", "0104006381333931215K1l2M3n4O5p6Q7r8S9t0U1v2W3x4Y5z6A"},
         true, ZXing::BarcodeFormat::DataMatrix, -1,
         {"0104006381333931215A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q", "0104006381333931215K1l2M3n4O5p6Q7r8S9t0U1v2W3x4Y5z6A"}},
        // Two rows; zint's option 2 is the number of pairs per row (filled in by fixSizes).
        {"GS1 DataBar Expanded Stacked", 17, {{"GS1DatabarRowCount", PVariant(2)}},
         {"(01)98898765432106(3202)012345(15)991231", "(01)04006381333931(3103)000525(17)251231"},
         BARCODE_DBAR_EXPSTK, GS1_MODE | GS1PARENS_MODE, -1, 0, -1,
         {"(01)98898765432106(3202)012345(15)991231", "(01)04006381333931(3103)000525(17)251231"},
         false, ZXing::BarcodeFormat::None, -1, {nullptr, nullptr}},
    };
}

// --- ours ---------------------------------------------------------------------------

struct Ours {
    std::unique_ptr<PAbstractBarcodeGenerator> generator;
    PPropertyBag bags[2];
    int next = 0;

    explicit Ours(const Sample& s) : generator(PBarcodeGeneratorsFactory::getGenerator(s.type))
    {
        for (int i = 0; i < 2; ++i) {
            bags[i].addValue(PString("CodeType"), PVariant(s.type));
            bags[i].addValue(PString("CodeValue"), PVariant(PString(s.values[i])));
            for (const Setting& setting : s.settings)
                bags[i].addValue(PString(setting.key), setting.value);
        }
    }
    void set(const char* key, const PVariant& value)
    {
        for (PPropertyBag& bag : bags)
            if (!bag.addValue(PString(key), value))
                bag.setValue(PString(key), value);
    }
    PBarcode encode()
    {
        generator->setSettings(bags[next]);
        next ^= 1;
        return generator->generate();
    }
    static Modules modules(const PBarcode& code)
    {
        Modules m;
        if (!code.isValid())
            return m;
        m.width = static_cast<int>(code.width());
        m.height = static_cast<int>(code.height());
        const PByteArray data = code.data();
        for (int i = 0; i < m.width * m.height; ++i)
            m.dark.push_back(data.constData()[i] != '0');
        const std::string pattern = code.customProps(PString("RSPattern"), PVariant()).toPString().toStdString();
        for (char c : pattern)
            m.lineHeights.push_back(c == 'R' ? 34 : 1);
        if (code.type() == 6)
            m.lineHeights.assign(m.height, 4);
        else if (m.height == 1)
            m.lineHeights.assign(1, 40);
        return m;
    }
};

// --- libzint ------------------------------------------------------------------------

struct Zint {
    zint_symbol* symbol = ZBarcode_Create();
    const Sample& sample;
    int next = 0;
    int error = 0;

    explicit Zint(const Sample& s) : sample(s) {}
    ~Zint() { ZBarcode_Delete(symbol); }
    Zint(const Zint&) = delete;
    Zint& operator=(const Zint&) = delete;

    // The symbol is reused as zint intends: cleared, then encoded with the same options.
    void encode()
    {
        ZBarcode_Clear(symbol);
        symbol->symbology = sample.zintSymbology;
        symbol->input_mode = sample.zintInputMode;
        symbol->option_1 = sample.zintOption1;
        symbol->option_2 = sample.zintOption2;
        symbol->option_3 = sample.zintOption3;
        const char* value = sample.zintValues[next];
        next ^= 1;
        error = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(value), static_cast<int>(std::strlen(value)));
    }
    Modules modules() const
    {
        Modules m;
        if (error >= ZINT_ERROR)
            return m;
        m.width = symbol->width;
        m.height = symbol->rows;
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x)
                m.dark.push_back((symbol->encoded_data[y][x / 8] >> (x % 8)) & 1);
        // A row height of 0 is a share of what the fixed rows leave of the symbol's height.
        if (symbol->symbology == BARCODE_DBAR_EXPSTK || symbol->symbology == BARCODE_PDF417) {
            float fixed = 0;
            int shares = 0;
            for (int y = 0; y < m.height; ++y) {
                fixed += symbol->row_height[y];
                shares += symbol->row_height[y] == 0;
            }
            const float share = shares ? (symbol->height - fixed) / shares : 0;
            for (int y = 0; y < m.height; ++y)
                m.lineHeights.push_back(static_cast<int>((symbol->row_height[y] ? symbol->row_height[y] : share) + 0.5f));
        } else if (m.height == 1) {
            m.lineHeights.assign(1, 40);
        }
        return m;
    }
};

// --- zxing-cpp ----------------------------------------------------------------------

struct Zxing {
    const Sample& sample;
    int next = 0;

    explicit Zxing(const Sample& s) : sample(s) {}

    // Size 0 by 0 and no margin: one pixel per module, the bare symbol.
    ZXing::BitMatrix encode()
    {
        ZXing::MultiFormatWriter writer(sample.zxingFormat);
        writer.setMargin(0);
        if (sample.zxingEccLevel >= 0)
            writer.setEccLevel(sample.zxingEccLevel);
        const char* value = sample.zxingValues[next];
        next ^= 1;
        return writer.encode(std::string(value), 0, 0);
    }
    static Modules modules(const ZXing::BitMatrix& matrix)
    {
        Modules m;
        m.width = matrix.width();
        m.height = matrix.height();
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x)
                m.dark.push_back(matrix.get(x, y));
        if (m.height == 1)
            m.lineHeights.assign(1, 40);
        return m;
    }
};

// zxing draws a PDF417 row a few pixels high; one pixel row per symbol row compares.
Modules collapseRepeatedRows(const Modules& m)
{
    Modules out;
    out.width = m.width;
    for (int y = 0; y < m.height; ++y) {
        const auto row = m.dark.begin() + static_cast<long>(y) * m.width;
        if (y > 0 && std::equal(row, row + m.width, row - m.width))
            continue;
        out.dark.insert(out.dark.end(), row, row + m.width);
        ++out.height;
    }
    return out;
}

// What ZXing's reader makes of a matrix drawn 3 pixels per module with a quiet zone.
std::string readBack(const Modules& m)
{
    if (m.empty())
        return "nothing to read";
    const int k = 3;
    const int quiet = 10;
    std::vector<int> heights = m.lineHeights;
    if (heights.empty())
        heights.assign(m.height, 1);
    int rows = 0;
    for (int h : heights)
        rows += h;
    const int w = (m.width + 2 * quiet) * k;
    const int h = (rows + 2 * quiet) * k;
    std::vector<uint8_t> image(static_cast<std::size_t>(w) * h, 255);
    int top = quiet * k;
    for (int y = 0; y < m.height; ++y) {
        for (int py = top; py < top + heights[y] * k; ++py)
            for (int x = 0; x < m.width; ++x)
                if (m.dark[static_cast<std::size_t>(y) * m.width + x])
                    std::memset(&image[static_cast<std::size_t>(py) * w + (x + quiet) * k], 0, k);
        top += heights[y] * k;
    }
    const ZXing::Result result = ZXing::ReadBarcode({image.data(), w, h, ZXing::ImageFormat::Lum});
    if (!result.isValid())
        return "not read";
    std::string text;
    for (char c : result.text())
        text += c == 0x1D ? std::string("<GS>") : std::string(1, c);
    return std::string(ZXing::ToString(result.format())) + " \"" + text + "\"" +
           (result.ecLevel().empty() ? "" : " level " + result.ecLevel());
}

std::string compare(const Modules& ours, const Modules& peer, const char* peerName, bool* same)
{
    char line[160];
    *same = false;
    if (peer.empty()) {
        std::snprintf(line, sizeof line, "error: %s made no symbol", peerName);
    } else if (ours.width != peer.width || ours.height != peer.height) {
        std::snprintf(line, sizeof line, "%s %dx%d modules, ours %dx%d", peerName, peer.width, peer.height, ours.width,
                      ours.height);
    } else {
        int differing = 0;
        for (std::size_t i = 0; i < ours.dark.size(); ++i)
            differing += ours.dark[i] != peer.dark[i];
        *same = true;
        if (differing == 0)
            std::snprintf(line, sizeof line, "%s %dx%d modules, identical", peerName, peer.width, peer.height);
        else
            std::snprintf(line, sizeof line, "%s %dx%d modules, same size, %d modules differ (another encodation or mask)",
                          peerName, peer.width, peer.height, differing);
    }
    return line;
}

// Symbol sizes the peers are told so that they draw the size ours chooses by itself.
void fixSizes(Sample* s, const Modules& ours)
{
    if (s->zintSymbology == BARCODE_PDF417) {
        const int columns = (ours.width - 69) / 17;
        s->zintOption2 = columns;
        s->zintOption3 = ours.height;
    } else if (s->zintSymbology == BARCODE_DATAMATRIX) {
        static const int squares[] = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36, 40, 44, 48, 52, 64, 72, 80, 88, 96,
                                      104, 120, 132, 144};
        for (int i = 0; i < static_cast<int>(sizeof squares / sizeof squares[0]); ++i)
            if (squares[i] == ours.width)
                s->zintOption2 = i + 1;
    } else if (s->zintSymbology == BARCODE_DBAR_EXPSTK) {
        s->zintOption2 = (ours.width - 4) / 49;
    }
}

// PDF417 is told the size it chose by itself, as libzint is.
void keepSize(Ours* side, const Modules& chosen)
{
    if (side->generator->type() != 6)
        return;
    side->set("PDF417ColumnsCount", PVariant((chosen.width - 69) / 17));
    side->set("PDF417RowsCount", PVariant(chosen.height));
}

} // namespace

int main(int argc, char** argv)
{
    const benchloop::Options options = benchloop::parseOptions(
        argc, argv, 500, "Encoding alone (value to module matrix), ours against libzint and zxing-cpp.");

    std::vector<Sample> list = samples();
    std::vector<benchloop::Row> rows;
    bool failed = false;
    std::printf("Symbols compared before timing (the first value of each row):\n");
    for (Sample& s : list) {
        Ours probe(s);
        const Modules ours = Ours::modules(probe.encode());
        if (ours.empty()) {
            std::printf("  %-30s error: ours made no symbol\n", s.name);
            failed = true;
            continue;
        }
        fixSizes(&s, ours);
        keepSize(&probe, ours);

        benchloop::Row row;
        row.name = s.name;
        std::string notes;

        Zint zint(s);
        zint.encode();
        bool sameZint = false;
        std::printf("  %-30s ours %dx%d; %s\n", s.name, ours.width, ours.height,
                    compare(ours, zint.modules(), "libzint", &sameZint).c_str());
        std::printf("  %-30s read back: ours %s; libzint %s\n", "", readBack(ours).c_str(),
                    readBack(zint.modules()).c_str());
        failed = failed || zint.modules().empty();
        if (!sameZint)
            notes += "* libzint size differs";

        bool sameZxing = true;
        if (s.zxing) {
            Zxing zx(s);
            Modules m = Zxing::modules(zx.encode());
            failed = failed || m.empty();
            if (s.zxingFormat == ZXing::BarcodeFormat::PDF417)
                m = collapseRepeatedRows(m);
            std::printf("  %-30s %s; read back: %s\n", "", compare(ours, m, "zxing", &sameZxing).c_str(),
                        readBack(m).c_str());
            if (!sameZxing)
                notes += std::string(notes.empty() ? "" : "; ") + "* zxing size differs";
        }
        if (!sameZint || !sameZxing)
            std::printf("  warning: %s: the peers do not all draw a symbol of our size\n", s.name);
        row.note = notes;

        // The two values must make two symbols on every side, or the timing would measure a cache.
        const Modules oursSecond = Ours::modules(probe.encode());
        Zint zintSecond(s);
        zintSecond.encode();
        zintSecond.encode();
        bool different = oursSecond.dark != ours.dark && zintSecond.modules().dark != zint.modules().dark;
        if (s.zxing) {
            Zxing zx(s);
            const ZXing::BitMatrix first = zx.encode();
            different = different && !(zx.encode() == first);
        }
        if (!different) {
            std::printf("  %-30s error: the two values give the same symbol\n", s.name);
            failed = true;
        }

        // Each side keeps its own state for the whole row and alternates the two values.
        Ours ours2(s);
        keepSize(&ours2, ours);
        Zxing zx(s);
        std::vector<benchloop::Side> sides;
        sides.push_back({"ours", [&ours2] {
                             PBarcode code = ours2.encode();
                             benchloop::keep(code);
                         }});
        sides.push_back({"libzint", [&zint] {
                             zint.encode();
                             benchloop::keep(zint.symbol->width);
                         }});
        if (s.zxing)
            sides.push_back({"zxing", [&zx] {
                                 ZXing::BitMatrix matrix = zx.encode();
                                 benchloop::keep(matrix);
                             }});
        const std::vector<double> medians = benchloop::measure(sides, options.rounds);
        row.ours = medians[0];
        row.zint = medians[1];
        row.zxing = s.zxing ? medians[2] : 0;
        rows.push_back(row);
    }

    benchloop::printTable("Encoding alone, median time per symbol:", rows);
    return failed ? 1 : 0;
}
