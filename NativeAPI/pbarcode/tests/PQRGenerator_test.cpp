/*
 * Drives the QR Code generator with a value and an optional level, then checks the symbol that
 * generate returns. Sizes are compared with the standard's capacities, and contents with what
 * ZXingReader and zbarimg read from a picture. Levels are the numbers 0 to 3 for L, M, Q and H.
 * Tests that use a reader skip themselves when a tool they need is missing.
 */
#include "PQRGenerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BarcodeTestUtil.h"
#include "testsupport.h"

using namespace bctest;

namespace {

PPropertyBag bagOf(const PString& value, const PVariant& ecl = PVariant())
{
    PPropertyBag bag;
    bag.addValue(PString("CodeValue"), PVariant(value));
    // A level of 0 is a valid variant and is passed on; leaving the argument out keeps the key out
    // of the bag.
    if (ecl.isValid())
        bag.addValue(PString("ECL"), ecl);
    return bag;
}

TEST(PQRGenerator, Sizes)
{
    // Capacities of ISO/IEC 18004 (version 1 = 21 modules, version 40 = 177 modules).
    struct Case { std::string value; unsigned ecl; unsigned size; const char* source; } cases[] = {
        {"12345", 1, 21, "5 digits at M: version 1"},
        {std::string(7089, '1'), 0, 177, "7089 digits: version 40 at L"},
        {std::string(7090, '1'), 0, 0, "one digit more does not fit"},
        {std::string(3057, '1'), 3, 177, "3057 digits: version 40 at H"},
        {std::string(3058, '1'), 3, 0, "one digit more does not fit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        PQRGenerator gen;
        gen.setSettings(bagOf(PString(c.value), PVariant(c.ecl)));
        // Validity covers the value and the level, not the capacity. 7090 digits at L pass here,
        // and the overflow shows in generate as an invalid barcode of width and height 0.
        EXPECT_TRUE(gen.isValid());
        const PBarcode barcode = gen.generate();
        EXPECT_EQ(barcode.width(), c.size);
        EXPECT_EQ(barcode.height(), c.size);
        EXPECT_EQ(barcode.isValid(), c.size != 0);
        if (c.size) {
            EXPECT_EQ(barcode.type(), 16);
            // One character for each module, row by row: version 1 gives 21 x 21 = 441. The eighth
            // character is the light separator beside the finder.
            const std::string m = modulesOf(barcode);
            EXPECT_EQ(m.size(), static_cast<size_t>(c.size) * c.size);
            EXPECT_EQ(m.find_first_not_of("01"), std::string::npos);
            // The top-left finder starts with seven dark modules, without a quiet zone.
            EXPECT_EQ(m.substr(0, 8), "11111110");
        }
    }
}

TEST(PQRGenerator, DecodesWithZXingAndZbar)
{
    if (!testsupport::haveTool("ZXingReader") || !testsupport::haveTool("zbarimg"))
        GTEST_SKIP() << "ZXingReader or zbarimg missing";
    std::string twoKB;
    // The sentence has 68 bytes, so 31 copies make 2108 and the surplus of 60 is cut. It is plain
    // ASCII, so the cut cannot split a character.
    while (twoKB.size() < 2048)
        twoKB += "Lorem ipsum dolor sit amet, consectetur adipiscing elit 0123456789. ";
    twoKB.resize(2048);
    struct Case { const char* name; std::string value; unsigned ecl; } cases[] = {
        {"digits", "12345", 1},
        {"url", "https://example.com/path?q=1&r=two", 2},
        {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!", 1},
        {"2k", twoKB, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PQRGenerator gen;
        gen.setSettings(bagOf(PString(c.value), PVariant(c.ecl)));
        const std::string path = writeSymbol(gen.generate(), std::string("qr-") + c.name, 4);
        // Expected: the input itself, as both readers give it back.
        EXPECT_EQ(testsupport::readZXingBytes(path, "QRCode"), c.value);
        const auto zbar = testsupport::readZbar(path);
        // This has to stop the test on failure, since zbar[0] must not be read from an empty list.
        ASSERT_EQ(zbar.size(), 1u);
        EXPECT_EQ(zbar[0], c.value);
    }
}

TEST(PQRGenerator, BoostsLevel)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    // 12345 asked at L still fits version 1 at H (ZXingReader's EC Level line).
    PQRGenerator gen;
    // The requested level is a lower bound: it is raised as long as the symbol does not grow.
    gen.setSettings(bagOf(PString("12345"), PVariant(0)));
    const std::string path = writeSymbol(gen.generate(), "qr-boost", 4);
    EXPECT_EQ(lineOf(testsupport::zxingReport(path, "QRCode"), "EC Level:"), "H");
}

TEST(PQRGenerator, TextsAndValidity)
{
    PQRGenerator gen;
    EXPECT_EQ(gen.type(), 16);
    gen.setSettings(bagOf(PString("")));
    EXPECT_FALSE(gen.isValid());
    EXPECT_FALSE(gen.generate().isValid());

    gen.setSettings(bagOf(PString("abc"), PVariant(2)));
    EXPECT_TRUE(gen.isValid());
    EXPECT_TRUE(gen.codeIsRaw());
    EXPECT_TRUE(gen.codeText().isEmpty());
    EXPECT_TRUE(gen.codeCS().isEmpty());
    const PBarcode barcode = gen.generate();
    EXPECT_TRUE(barcode.displayText().isEmpty());
    EXPECT_EQ(barcode.originData(), PString("abc"));
}

TEST(PQRGenerator, LevelOutOfRangeIsInvalid)
{
    // Only L, M, Q and H exist; other levels are refused, not passed to the encoder.
    const PVariant levels[] = {PVariant(4), PVariant(100), PVariant(-1)};
    // 4 is the first number past H and -1 the first below L.
    for (const auto& level : levels) {
        SCOPED_TRACE(level.toStdString());
        PQRGenerator gen;
        gen.setSettings(bagOf(PString("12345"), level));
        EXPECT_FALSE(gen.isValid());
        // A refused level leaves the value as display text, while a valid symbol has none.
        EXPECT_EQ(gen.codeText(), PString("12345"));
        EXPECT_FALSE(gen.generate().isValid());
    }
}

TEST(PQRGenerator, ZeroUnitKeepsTheRest)
{
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    // The count of 5 is passed along with the units, since a text ended by its first zero would
    // stop at "ab". The expected string below needs its count for the same reason.
    const unsigned short units[] = {'a', 'b', 0, 'c', 'd'};
    PQRGenerator gen;
    gen.setSettings(bagOf(PString(units, 5), PVariant(1)));
    const std::string path = writeSymbol(gen.generate(), "qr-zero", 4);
    EXPECT_EQ(testsupport::readZXingBytes(path, "QRCode"), std::string("ab\0cd", 5));
}

TEST(PQRGenerator, CacheAndChanges)
{
    PQRGenerator gen;
    gen.setSettings(bagOf(PString("cache"), PVariant(1)));
    const PBarcode first = gen.generate();
    gen.setSettings(bagOf(PString("cache"), PVariant(1)));
    EXPECT_EQ(gen.generate().data().constData(), first.data().constData());
    gen.setSettings(bagOf(PString("cache"), PVariant(3)));
    const PBarcode rebuilt = gen.generate();
    ASSERT_TRUE(rebuilt.isValid());
    // Only the address can show the rebuild. Five bytes fit version 1 even at H, so the level is
    // raised to H from both 1 and 3 and the modules come out alike.
    EXPECT_NE(rebuilt.data().constData(), first.data().constData());
}

} // namespace
