// The mask our QR Code generator picks against qrcodegen's own choice (qrcodegen_Mask_AUTO,
// the penalty rule of ISO/IEC 18004): the symbols must be identical, module for module.
#include "PQRGenerator.h"

#include <gtest/gtest.h>

#include <qrcodegen.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "BarcodeTestUtil.h"

namespace {

// qrcodegen's symbol with its automatic mask, as a row-major string of '0' and '1', and the
// mask it chose (read back from the format bits).
std::string autoSymbol(const std::string& data, int level, int* mask)
{
    std::vector<uint8_t> temp(qrcodegen_BUFFER_LEN_MAX), qr(qrcodegen_BUFFER_LEN_MAX);
    const auto ecl = static_cast<qrcodegen_Ecc>(level);
    bool ok;
    if (data.find('\0') == std::string::npos) {
        ok = qrcodegen_encodeText(data.c_str(), temp.data(), qr.data(), ecl, qrcodegen_VERSION_MIN,
                                  qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true);
    } else {
        std::copy(data.begin(), data.end(), temp.begin());
        ok = qrcodegen_encodeBinary(temp.data(), data.size(), qr.data(), ecl, qrcodegen_VERSION_MIN,
                                    qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true);
    }
    if (!ok)
        return {};
    const int n = qrcodegen_getSize(qr.data());
    std::string modules;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            modules.push_back(qrcodegen_getModule(qr.data(), x, y) ? '1' : '0');
    // ISO/IEC 18004: format bits 12..10 (after the 0x5412 mask) are the mask pattern; bits
    // 14..10 sit at (8, 0..5), (8, 7), (8, 8), (7, 8) as qrcodegen draws them, bits 10..14 at
    // x = 4..0 of row 8.
    int bits = 0;
    for (int i = 10; i < 15; ++i)
        bits |= (modules[8 * n + (14 - i)] == '1') << i;
    *mask = ((bits ^ 0x5412) >> 10) & 7;
    return modules;
}

std::string randomValue(std::mt19937& rng)
{
    static const std::string numeric = "0123456789";
    static const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    static const std::string text = "abcdefghijklmnopqrstuvwxyz ABC 0123456789 .,;!?()";
    const int kind = static_cast<int>(rng() % 5);
    // Lengths over the whole range of versions, short ones more often.
    size_t length = 1 + rng() % (rng() % 4 == 0 ? 2900 : 120);
    std::string value;
    const std::string& set = kind == 0 ? numeric : kind == 1 ? alnum : text;
    while (value.size() < length) {
        if (kind == 3 && rng() % 4 == 0)
            value += "\xD0\x96"; // Cyrillic capital Zhe in UTF-8: byte mode
        else
            value += set[rng() % set.size()];
    }
    if (kind == 4 && rng() % 3 == 0)
        value[rng() % value.size()] = '\0';
    return value;
}

TEST(PQRMask, SameSymbolAsAutomaticMask)
{
    std::mt19937 rng(18004);
    std::set<int> masksSeen;
    for (int i = 0; i < 400; ++i) {
        const std::string value = randomValue(rng);
        const int level = static_cast<int>(rng() % 4);
        int mask = -1;
        const std::string expected = autoSymbol(value, level, &mask);
        SCOPED_TRACE("case " + std::to_string(i) + " level " + std::to_string(level) + " length " +
                     std::to_string(value.size()));
        PPropertyBag bag;
        // Values with a zero unit are ASCII: pass them unit by unit so the zero stays.
        PString text(value);
        if (value.find('\0') != std::string::npos) {
            const std::vector<unsigned short> units(value.begin(), value.end());
            text = PString(units.data(), static_cast<unsigned long>(units.size()));
        }
        bag.addValue(PString("CodeValue"), PVariant(text));
        bag.addValue(PString("ECL"), PVariant(level));
        PQRGenerator gen;
        gen.setSettings(bag);
        const PBarcode barcode = gen.generate();
        if (expected.empty()) {
            EXPECT_FALSE(barcode.isValid());
            continue;
        }
        ASSERT_TRUE(barcode.isValid());
        EXPECT_EQ(bctest::modulesOf(barcode), expected);
        masksSeen.insert(mask);
    }
    // The comparison means something only if qrcodegen chose each of the eight masks somewhere.
    EXPECT_EQ(masksSeen.size(), 8u);
}

} // namespace
