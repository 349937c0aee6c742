// EAN-8, EAN-13 and EAN-13 with add-ons.
#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"
#include "PEAN13Generator.h"

using namespace bctest;

namespace {
// Type numbers passed to generatorFor. The valid add-on values below are the 13 EAN-13 digits
// followed by 2 or 5 add-on digits, so 15 or 18 characters.
const int kEAN8 = 0, kEAN13 = 1, kAddon2 = 14, kAddon5 = 15;
}

// Each row goes through a fresh generator, and expectLinearRecord compares the outcome with the
// row. The check digit weighs digits 3 and 1 alternately from the right: 9638507 gives
// 27+6+9+8+15+0+21 = 86, so 4 completes it to 90; 400638133393 gives 89, so 1.
TEST(PEANGenerators, Validation)
{
    struct {
        int type;
        // Length counts in bytes. The non-ASCII EAN-8 row is 6 digits plus 2 bytes, the full
        // length of 8, so it can fail on its characters alone; the Cyrillic EAN-13 row likewise
        // reaches 12 bytes.
        const char* value;
        bool valid;
        // Among the valid rows this is true exactly where the value already carries its check
        // digit.
        bool raw;
        const char* text;
        // Stays empty for rejected EAN-8 and EAN-13 values. A rejected add-on value still gives
        // "1" if it has the full 15 or 18 bytes and its first 12 are digits.
        const char* cs;
        const char* comment;
    } data[] = {
        {kEAN8, "9638507", true, false, "96385074", "4", "worked example: check digit 4"},
        {kEAN8, "96385074", true, true, "96385074", "4", "carries its check digit"},
        {kEAN8, "96385075", false, false, "", "", "wrong check digit"},
        {kEAN8, "963850", false, false, "", "", "too short"},
        {kEAN8, "963850745", false, false, "", "", "too long"},
        {kEAN8, "96385A7", false, false, "", "", "letter"},
        {kEAN8, "963850\xC3\xA9", false, false, "", "", "non-ASCII last character"},
        {kEAN8, "", false, false, "", "", "empty"},
        {kEAN13, "400638133393", true, false, "4006381333931", "1", "worked example: check digit 1"},
        {kEAN13, "4006381333931", true, true, "4006381333931", "1", "carries its check digit"},
        {kEAN13, "4006381333932", false, false, "", "", "wrong check digit"},
        {kEAN13, "40063813339", false, false, "", "", "too short"},
        {kEAN13, "40063813339310", false, false, "", "", "too long"},
        {kEAN13, "40063813339O", false, false, "", "", "letter O for zero"},
        {kEAN13, "4006381333\xD0\x97", false, false, "", "", "Cyrillic letter, two UTF-8 bytes"},
        {kEAN13, "", false, false, "", "", "empty"},
        // Add-ons: the value must carry the EAN-13 check digit; the check digit shows even when the
        // rest of a full-length value is wrong.
        {kAddon2, "400638133393112", true, true, "400638133393112", "1", "worked example"},
        {kAddon2, "400638133393212", false, false, "", "1", "wrong EAN-13 check digit"},
        {kAddon2, "40063813339312", false, false, "", "", "14 digits: check digit missing"},
        {kAddon2, "4006381333931123", false, false, "", "", "too long"},
        {kAddon2, "40063813339311A", false, false, "", "1", "letter in the add-on"},
        {kAddon2, "4006381333931\xC3\xA9", false, false, "", "1", "non-ASCII add-on: 15 bytes, first 12 digits"},
        {kAddon2, "", false, false, "", "", "empty"},
        {kAddon5, "400638133393152495", true, true, "400638133393152495", "1", "worked example add-on 52495"},
        {kAddon5, "400638133393052495", false, false, "", "1", "wrong EAN-13 check digit"},
        {kAddon5, "4006381333931524", false, false, "", "", "too short"},
        {kAddon5, "4006381333931524951", false, false, "", "", "too long"},
        {kAddon5, "4006381333931524x5", false, false, "", "1", "letter in the add-on"},
        {kAddon5, "40063813339315249\xC3\xA9", false, false, "", "", "non-ASCII: 19 bytes"},
        {kAddon5, "", false, false, "", "", "empty"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(std::string(d.comment) + ": " + d.value);
        expectLinearRecord(*generatorFor(d.type, d.value), d.type, d.value, d.valid, d.raw, d.text, d.cs);
    }
}

// Compares a slice of the module row with known patterns, so a wrong digit set or guard shows at
// its exact place instead of merely making the symbol unreadable.
TEST(PEANGenerators, Encodation)
{
    struct {
        int type;
        const char* value;
        // Total modules: EAN-8 is 3 + 4 x 7 + 5 + 4 x 7 + 3 = 67 and EAN-13 is 95. Two add-on
        // digits add a gap of 7, a guard of 4, two digits of 7 and a separator of 2, giving 122;
        // five digits give 95 + 7 + 4 + 35 + 8 = 149.
        unsigned int width;
        // Zero-based start of the slice: 3 skips the left guard of an EAN-13, and 95 is the first
        // module after its right guard.
        std::size_t at;
        const char* modules;
        const char* comment;
    } data[] = {
        {kEAN8, "9638507", 67, 0, "1010001011", "worked example: guard, then 9 in set A"},
        {kEAN8, "9638507", 67, 31, "01010", "centre guard after four digits (3 + 4 x 7)"},
        // Leading 0: every left digit in set A (UPC-A case); ISO/IEC 15420 set A of 0 1 2 3 4 5.
        {kEAN13, "001234567890", 95, 3, "000110100110010010011011110101000110110001", "leading 0"},
        // Leading 4 (ABAABB): A0 B0 A6 A3 B8 B1 (ISO/IEC 15420 sets).
        {kEAN13, "400638133393", 95, 3, "0001101" "0100111" "0101111" "0111101" "0001001" "0110011", "leading 4"},
        // Add-on 12: 12 mod 4 = 0, both digits in set A (the GS1 add-on rule).
        {kAddon2, "400638133393112", 122, 95, "0000000" "1011" "0011001" "01" "0010011", "add-on 12: AA"},
        // Add-on 34: 34 mod 4 = 2, first digit in set B, second in set A.
        {kAddon2, "400638133393134", 122, 95, "0000000" "1011" "0100001" "01" "0100011", "add-on 34: BA"},
        // Add-on 52495: checksum 3*5+9*2+3*4+9*9+3*5 = 141, row 1: B A B A A.
        {kAddon5, "400638133393152495", 149, 95,
         "0000000" "1011" "0111001" "01" "0010011" "01" "0011101" "01" "0001011" "01" "0110001", "add-on 52495"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(std::string(d.comment) + ": " + d.value);
        PBarcode b = generatorFor(d.type, d.value)->generate();
        ASSERT_TRUE(b.isValid());
        EXPECT_EQ(b.width(), d.width);
        const std::string row = rowOf(b);
        EXPECT_EQ(row.substr(d.at, std::string(d.modules).size()), d.modules);
        // EAN-8 and EAN-13 must end in the guard 101. An add-on ends in a digit, so the slice
        // starts at the row's end and compares as an empty string.
        EXPECT_EQ(row.substr(row.size() - (d.type == kEAN8 || d.type == kEAN13 ? 3 : 0)),
                  d.type == kEAN8 || d.type == kEAN13 ? "101" : "");
    }
}

TEST(PEANGenerators, ReadBackByOutsideReaders)
{
    struct {
        int type;
        const char* value;
        const char* format;
        const char* zxing;
        // Null where zbar is not asked, which here is the case for the add-on rows.
        const char* zbar;
    } data[] = {
        {kEAN8, "9638507", "EAN-8", "96385074", "96385074"},
        {kEAN8, "55123457", "EAN-8", "55123457", "55123457"},
        {kEAN13, "400638133393", "EAN-13", "4006381333931", "4006381333931"},
        {kEAN13, "001234567890", "EAN-13", "0012345678905", "0012345678905"},
        {kEAN13, "978020137962", "EAN-13", "9780201379624", "9780201379624"},
        // ZXingReader writes the add-on after a space.
        {kAddon2, "400638133393112", "EAN-13", "4006381333931 12", nullptr},
        {kAddon2, "978020137962499", "EAN-13", "9780201379624 99", nullptr},
        {kAddon5, "400638133393152495", "EAN-13", "4006381333931 52495", nullptr},
        {kAddon5, "978020137962490000", "EAN-13", "9780201379624 90000", nullptr},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.value);
        PBarcode b = generatorFor(d.type, d.value)->generate();
        // A fatal check leaves the whole test, so the remaining rows are not read after an invalid
        // barcode.
        ASSERT_TRUE(b.isValid());
        // Comparing with a one-element list also fails if the reader finds nothing or reports a
        // second symbol.
        EXPECT_EQ(readBack(b, Reader::ZXing, d.format), std::vector<std::string>{d.zxing});
        if (d.zbar) {
            EXPECT_EQ(readBack(b, Reader::Zbar), std::vector<std::string>{d.zbar});
        }
    }
}

TEST(PEANGenerators, GetEan13CS)
{
    EXPECT_EQ(getEan13CS("400638133393"), "1");
    // The thirteenth digit is ignored: this value ends in 9, yet the result is computed from the
    // first 12 digits.
    EXPECT_EQ(getEan13CS("4006381333939"), "1");
    EXPECT_EQ(getEan13CS("40063813339"), "");
    EXPECT_EQ(getEan13CS("40063813339x"), "");
    // 0 x 12: sum 0, check digit 0.
    EXPECT_EQ(getEan13CS("000000000000"), "0");
}

TEST(PEANGenerators, SameValueKeepsBarcode)
{
    for (int type : {kEAN8, kEAN13, kAddon2, kAddon5}) {
        SCOPED_TRACE(type);
        // The type check differs in length, so each type needs a value of its own that it accepts.
        const char* value = type == kEAN8 ? "9638507" : type == kEAN13 ? "400638133393"
                            : type == kAddon2                           ? "400638133393112"
                                                                        : "400638133393152495";
        auto g = generatorFor(type, value);
        PBarcode first = g->generate();
        // Equal settings are applied again between the two calls; the record must come out the
        // same as before.
        g->setSettings(settingsFor(value));
        EXPECT_TRUE(sameRecord(first, g->generate()));
    }
}
