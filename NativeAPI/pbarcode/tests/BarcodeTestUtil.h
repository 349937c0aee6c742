#ifndef BARCODETESTUTIL_H
#define BARCODETESTUTIL_H

// Shared helpers of the encoder tests: build a generator for a value, read the module rows,
// hand them to outside readers and to zint.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PBarcodeGeneratorsFactory.h"
#include "PPropertyBag.h"
#include "testsupport.h"

namespace bctest {

inline PPropertyBag settingsFor(const std::string& value)
{
    PPropertyBag bag;
    bag.addValue(PString("CodeValue"), PVariant(PString(value)));
    return bag;
}

inline std::unique_ptr<PAbstractBarcodeGenerator> generatorFor(int type, const std::string& value)
{
    auto g = PBarcodeGeneratorsFactory::getGenerator(type);
    g->setSettings(settingsFor(value));
    return g;
}

inline std::vector<std::string> rowsOf(const PBarcode& b)
{
    std::vector<std::string> rows;
    const PByteArray data = b.data();
    if (b.width() == 0 || data.size() < static_cast<unsigned long>(b.width()) * b.height())
        return rows;
    const char* bytes = reinterpret_cast<const char*>(data.constData());
    for (unsigned int r = 0; r < b.height(); ++r)
        rows.emplace_back(bytes + static_cast<std::size_t>(r) * b.width(), b.width());
    return rows;
}

inline std::string rowOf(const PBarcode& b)
{
    auto rows = rowsOf(b);
    return rows.empty() ? std::string() : rows[0];
}

// Every module of a barcode, the rows one after another.
inline std::string modulesOf(const PBarcode& b)
{
    return std::string(reinterpret_cast<const char*>(b.data().constData()), b.data().size());
}

inline std::string pgmPath(const std::string& name)
{
    return testsupport::tempDir() + "/" + name + ".pgm";
}

// Draws a two-dimensional symbol, square modules of `moduleSize` pixels and four light modules
// around, and gives the picture's path.
inline std::string writeSymbol(const PBarcode& b, const std::string& name, int moduleSize)
{
    const std::string path = pgmPath(name);
    EXPECT_TRUE(testsupport::writePgm(path, rowsOf(b), moduleSize, moduleSize, 4));
    return path;
}

// The rest of the report line at `key`, without the spaces after it; empty when there is none.
inline std::string lineOf(const std::string& report, const std::string& key)
{
    const std::size_t at = report.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = report.find_first_not_of(' ', at + key.size());
    return report.substr(start, report.find('\n', start) - start);
}

// Draws the rows (a linear symbol repeated 40 times) and asks a reader for the texts.
enum class Reader { ZXing, Zbar };

inline std::vector<std::string> readBack(const PBarcode& b, Reader reader, const std::string& format = std::string())
{
    static int counter = 0;
    const std::string path = testsupport::tempDir() + "/symbol" + std::to_string(++counter) + ".pgm";
    std::vector<std::string> rows = rowsOf(b);
    if (rows.size() == 1)
        rows = testsupport::repeatRow(rows[0], 40);
    if (!testsupport::writePgm(path, rows, 3, 3, 12))
        return {};
    return reader == Reader::ZXing ? testsupport::readZXing(path, format) : testsupport::readZbar(path);
}

// zint --dump rows as module strings; each hex digit gives four modules, so a row may end
// with up to three padding modules beyond the symbol's width.
inline std::vector<std::string> zintRows(int symbology, const std::string& value)
{
    auto r = testsupport::run({"zint", "-b", std::to_string(symbology), "-d", value, "--dump"});
    std::vector<std::string> rows;
    if (r.exitCode != 0)
        return rows;
    std::string row;
    for (char c : r.out) {
        if (c == '\n') {
            if (!row.empty())
                rows.push_back(row);
            row.clear();
            continue;
        }
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        for (int bit = 3; bit >= 0; --bit)
            row += (v >> bit) & 1 ? '1' : '0';
    }
    if (!row.empty())
        rows.push_back(row);
    return rows;
}

// zint's row equals ours when it starts with it and only light padding follows.
inline bool sameModules(const std::string& ours, const std::string& zint)
{
    return zint.size() >= ours.size() && zint.size() < ours.size() + 4 && zint.compare(0, ours.size(), ours) == 0
           && zint.find('1', ours.size()) == std::string::npos;
}

// A row as its elements, '1' for a narrow (one-module) and '2' for a wider bar or space, so that
// symbols drawn with different wide-to-narrow ratios compare. Trailing light modules are dropped.
inline std::string narrowWide(const std::string& row)
{
    std::string out;
    std::size_t end = row.find_last_of('1');
    if (end == std::string::npos)
        return out;
    for (std::size_t i = 0; i <= end;) {
        std::size_t j = i;
        while (j <= end && row[j] == row[i])
            ++j;
        out += j - i == 1 ? '1' : '2';
        i = j;
    }
    return out;
}

// An unusable value: no text, no check characters where the symbology says so, empty barcode.
inline void expectUnusable(const PAbstractBarcodeGenerator& g)
{
    EXPECT_FALSE(g.isValid());
    EXPECT_EQ(g.codeText().toStdString(), "");
    PBarcode b;
    EXPECT_NO_THROW(b = g.generate());
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(b.type(), -1);
    EXPECT_EQ(b.width(), 0u);
    EXPECT_EQ(b.height(), 0u);
    EXPECT_EQ(b.data().size(), 0u);
}

// A linear generator's answers for `value`; when valid, its one-row barcode of `type` carries the
// same texts and the value as origin data, otherwise it must be unusable. Gives the barcode.
inline PBarcode expectLinearRecord(const PAbstractBarcodeGenerator& g, int type, const std::string& value, bool valid,
                                   bool raw, const std::string& text, const std::string& cs)
{
    EXPECT_EQ(g.isValid(), valid);
    EXPECT_EQ(g.codeIsRaw(), raw);
    EXPECT_EQ(g.codeText().toStdString(), text);
    EXPECT_EQ(g.codeCS().toStdString(), cs);
    if (!valid) {
        expectUnusable(g);
        return PBarcode();
    }
    PBarcode b = g.generate();
    EXPECT_EQ(b.type(), type);
    EXPECT_EQ(b.height(), 1u);
    EXPECT_EQ(b.displayText().toStdString(), text);
    EXPECT_EQ(b.cs().toStdString(), cs);
    EXPECT_EQ(b.originData().toStdString(), value);
    return b;
}

inline bool sameRecord(const PBarcode& a, const PBarcode& b)
{
    return a.data().constData() != nullptr && a.data().constData() == b.data().constData();
}

} // namespace bctest

#endif
