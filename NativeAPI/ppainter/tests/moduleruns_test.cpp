// Module rows painted as runs of dark modules give the very pixels of module-by-module
// painting. The expected picture is built here by hand from the layout rules: the module
// size, the row heights and the centring (left = W / 2 - SW / 2, top = H / 2 - SH / 2);
// at 90 degrees it is the 0-degree picture turned counter-clockwise, which holds exactly
// on canvases with even sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BarcodeRenderer.h"
#include "PBarcodeGeneratorsFactory.h"

namespace {

struct Grid {
    unsigned int width = 0, height = 0;
    std::vector<char> dark;
    void set(unsigned int x, unsigned int y)
    {
        if (x < width && y < height)
            dark[std::size_t(y) * width + x] = 1;
    }
};

Grid gridOf(const PImage& image)
{
    Grid g{image.width(), image.height(), std::vector<char>(std::size_t(image.width()) * image.height(), 0)};
    for (unsigned int y = 0; y < g.height; ++y)
        for (unsigned int x = 0; x < g.width; ++x)
            if (image.getPixel(int(x), int(y)) == 0xFF000000u)
                g.set(x, y);
    return g;
}

Grid turnedLeft(const Grid& in)
{
    Grid out{in.height, in.width, std::vector<char>(in.dark.size(), 0)};
    for (unsigned int y = 0; y < out.height; ++y)
        for (unsigned int x = 0; x < out.width; ++x)
            out.dark[std::size_t(y) * out.width + x] = in.dark[std::size_t(x) * in.width + (in.width - 1 - y)];
    return out;
}

unsigned int even(unsigned int n)
{
    return n + n % 2;
}

struct RunCase {
    const char* name;
    int type;
    const char* value;
    unsigned int module; // pixels per module wanted
};

PBarcode generate(int type, const char* value)
{
    auto generator = PBarcodeGeneratorsFactory::getGenerator(type);
    PPropertyBag bag;
    bag.addValue(PString("CodeValue"), PVariant(std::string(value)));
    bag.addValue(PString("CodeType"), PVariant(type));
    generator->setSettings(bag);
    EXPECT_TRUE(generator->isValid());
    return generator->generate();
}

// The canvas at 0 degrees and the expected picture on it, from the layout rules.
Grid expectedAt0(const PBarcode& b, int type, unsigned int m, unsigned int& w, unsigned int& h)
{
    const unsigned int bw = b.width(), bh = b.height();
    const std::string data(reinterpret_cast<const char*>(b.data().constData()), std::size_t(bw) * bh);
    std::vector<unsigned int> rowHeights;
    if (type == 5) {
        // Code 16K: separators u = m high, data rows share the rest; a tall canvas keeps u = fw / bw.
        w = even(m * bw + 10);
        h = even(bh * 8 * m + 10);
        const unsigned int nS = (bh - 2) / 2 + 2, nR = (bh - 2) / 2 + 1;
        const unsigned int hD = (h - nS * m) / nR;
        for (unsigned int i = 0; i < bh; ++i)
            rowHeights.push_back(i % 2 == 0 ? m : hD);
    } else {
        const unsigned int mh = type == 6 ? 4 * m : m; // PDF417 rows are four modules high
        w = even(m * bw + 10);
        h = even(mh * bh + 10);
        rowHeights.assign(bh, mh);
    }
    unsigned int sh = 0;
    for (unsigned int r : rowHeights)
        sh += r;
    const unsigned int left = w / 2 - (bw * m) / 2, top = h / 2 - sh / 2;
    Grid g{w, h, std::vector<char>(std::size_t(w) * h, 0)};
    unsigned int y = top;
    for (unsigned int i = 0; i < bh; ++i) {
        for (unsigned int j = 0; j < bw; ++j)
            if (data[std::size_t(i) * bw + j] != '0')
                for (unsigned int dy = 0; dy < rowHeights[i]; ++dy)
                    for (unsigned int dx = 0; dx < m; ++dx)
                        g.set(left + j * m + dx, y + dy);
        y += rowHeights[i];
    }
    return g;
}

} // namespace

TEST(ModuleRuns, RunsPaintTheSamePixelsAsModules)
{
    const RunCase cases[] = {
        {"QR Code, 1 pixel", 16, "Runs of dark modules", 1},
        {"QR Code, 3 pixels", 16, "Runs of dark modules", 3},
        {"Data Matrix, 2 pixels", 18, "Data Matrix runs 0123456789", 2},
        {"Data Matrix, 5 pixels", 18, "Data Matrix runs 0123456789", 5},
        {"PDF417, 1 pixel", 6, "PDF417 runs of modules", 1},
        {"PDF417, 2 pixels", 6, "PDF417 runs of modules", 2},
        {"Code 16K, 1 pixel", 5, "Code 16K runs 0123456789", 1},
        {"Code 16K, 3 pixels", 5, "Code 16K runs 0123456789", 3},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PBarcode barcode = generate(c.type, c.value);
        ASSERT_TRUE(barcode.isValid());
        unsigned int w = 0, h = 0;
        const Grid expected0 = expectedAt0(barcode, c.type, c.module, w, h);
        for (int angle : {0, 90}) {
            SCOPED_TRACE("angle " + std::to_string(angle));
            PPropertyBag bag;
            bag.addValue(PString("CodeType"), PVariant(c.type));
            bag.addValue(PString("Width"), PVariant(angle == 90 ? h : w));
            bag.addValue(PString("Height"), PVariant(angle == 90 ? w : h));
            bag.addValue(PString("CanvasRotation"), PVariant(angle));
            auto renderer = PBarcodeRenderersFactory::getRenderer(barcode.type());
            renderer->setBarcode(barcode);
            renderer->setSettings(bag);
            const PImage image = renderer->render();
            ASSERT_EQ(image.note("ErrorText").toStdString(), "");
            const Grid got = gridOf(image);
            const Grid expected = angle == 90 ? turnedLeft(expected0) : expected0;
            ASSERT_EQ(got.width, expected.width);
            ASSERT_EQ(got.height, expected.height);
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < got.dark.size(); ++i)
                wrong += got.dark[i] != expected.dark[i];
            EXPECT_EQ(wrong, 0u);
        }
    }
}
