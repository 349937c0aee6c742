// GS1 Application Identifier table and the bracketed-text parser.
#include <type_traits>

#include <gtest/gtest.h>

#include "GS1.h"
#include "PError.h"

namespace {

// Kept as a string of its own and joined with +, because a hex escape takes in all hex digits that
// follow: written in one literal, the leading 01 of an AI would become part of the escape.
const std::string FNC1 = "\xE8";
// Expected between two fields when the first has its separator flag set, and never after the last
// field.
const std::string GS = "\x1D";

} // namespace

// Built once at library load; nothing can change it afterwards.
static_assert(std::is_const<std::remove_reference<decltype(g_gs1CodeCodeSectionTable)>::type>::value,
              "the AI table is read-only");

// The rows below are only samples; the total also notices a key lost or added elsewhere in the
// table.
TEST(GS1Table, Size)
{
    // 683 keys: the AI list, ranges spelled out key by key.
    EXPECT_EQ(g_gs1CodeCodeSectionTable.size(), 683u);
}

// Checks the lengths and separator flag the parser depends on, by sample rows, by keys that must
// be absent and by a sweep over the measure keys.
TEST(GS1Table, Rows)
{
    // A field holds exactly `fixed` characters followed by up to `variable` more: 253 takes 13 and
    // then 0 to 17. The separator flag is independent of the lengths, since 8001 has a fixed
    // length only and still needs one.
    struct {
        const char* key;
        int fixed;
        int variable;
        int separator;
        const char* comment;
    } data[] = {
        {"00", 18, 0, 0, "SSCC"},
        {"01", 14, 0, 0, "GTIN"},
        {"02", 14, 0, 0, "content"},
        {"10", 0, 20, 1, "batch"},
        {"21", 0, 20, 1, "serial"},
        {"22", 0, 20, 1, "CPV"},
        {"253", 13, 17, 1, "fixed and variable part"},
        {"255", 13, 12, 1, "fixed and variable part"},
        {"8003", 14, 16, 1, "fixed and variable part"},
        {"7007", 6, 6, 1, "fixed and variable part"},
        {"421", 3, 9, 1, "fixed and variable part"},
        {"8001", 14, 0, 1, "fixed length with separator"},
        {"8006", 18, 0, 1, "fixed length with separator"},
        {"7003", 10, 0, 1, "fixed length with separator"},
        {"3940", 4, 0, 1, "fixed length with separator"},
        {"422", 3, 0, 1, "fixed length with separator"},
        {"410", 13, 0, 0, "GLN family, first"},
        {"417", 13, 0, 0, "GLN family, last"},
        {"3109", 6, 0, 0, "last key of 310n"},
        {"3379", 6, 0, 0, "end of the 3230 group"},
        {"3699", 6, 0, 0, "end of the 3600 group"},
        {"402", 0, 17, 1, "variable length here"},
        {"7001", 0, 13, 1, "variable length here"},
        {"7240", 0, 20, 1, "variable"},
        {"91", 0, 90, 1, "company internal"},
        {"99", 0, 90, 1, "company internal"},
        {"90", 0, 30, 1, "mutually agreed"},
        {"8110", 0, 70, 1, "coupon"},
        {"8112", 0, 70, 1, "coupon"},
        {"8200", 0, 70, 1, "URL"},
        {"8009", 0, 50, 1, "sensor"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(std::string(d.key) + " " + d.comment);
        const auto it = g_gs1CodeCodeSectionTable.find(d.key);
        // ASSERT leaves the whole test on a missing key, so the end iterator is not dereferenced
        // below; the remaining rows then go unchecked.
        ASSERT_NE(it, g_gs1CodeCodeSectionTable.end());
        EXPECT_EQ(it->second.fixedLength, d.fixed);
        EXPECT_EQ(it->second.variableLength, d.variable);
        EXPECT_EQ(it->second.separator, d.separator);
    }

    // Lookup is by exact key only; 3380-3399 and the letter-keyed 703s/723s rows are absent.
    for (const char* key : {"3380", "3399", "310", "31", "7030", "7239", "0", "100", "9999"}) {
        // 310 is absent although 3109 is present: the fourth digit belongs to the key, and a
        // shorter prefix finds nothing.
        SCOPED_TRACE(key);
        EXPECT_EQ(g_gs1CodeCodeSectionTable.count(key), 0u);
    }

    // Every measure key from 3100 to 3699 has its separator flag clear.
    for (const auto& row : g_gs1CodeCodeSectionTable)
        if (row.first.size() == 4 && row.first >= "3100" && row.first <= "3699") {
            // Among four-character keys string order equals numeric order; without the length test
            // a key such as 330 would also fall between the bounds. The rows 3109, 3379 and 3699
            // above make sure that the loop has something to check.
            SCOPED_TRACE(row.first);
            EXPECT_EQ(row.second.separator, 0);
            EXPECT_EQ(row.second.fixedLength, 6);
        }
}

TEST(GS1Table, Texts)
{
    // at() throws on a missing key, which fails the test instead of adding an empty row. The texts
    // are C strings, so STREQ is needed to compare characters and not pointers.
    const GS1CodeSection& sscc = g_gs1CodeCodeSectionTable.at("00");
    EXPECT_STREQ(sscc.aiText, "00");
    EXPECT_STREQ(sscc.title, "SSCC");
    EXPECT_STREQ(sscc.description, "Serial Shipping Container Code (SSCC)");
    // A family whose last digit is the decimal point shows its pattern.
    EXPECT_STREQ(g_gs1CodeCodeSectionTable.at("3105").aiText, "310n");
    EXPECT_STREQ(g_gs1CodeCodeSectionTable.at("3105").title, "NET WEIGHT (kg)");
    // Texts are filled only up to key 3229.
    EXPECT_STREQ(g_gs1CodeCodeSectionTable.at("3230").title, "");
    // A key without texts has empty strings, not null pointers; STREQ tells the two apart.
    EXPECT_STREQ(g_gs1CodeCodeSectionTable.at("8001").aiText, "");
}

TEST(GS1Parser, Conversions)
{
    // Text and raw are std::string because one row holds a zero character, which a plain C string
    // would cut off; its explicit lengths 13 and 9 count that character. The same two AIs in both
    // orders show the separator rule: (10)ABC(17)201231 needs one, (17)201231(10)ABC does not.
    struct {
        std::string text;
        std::string raw;
        const char* comment;
    } data[] = {
        {"(01)04006381333931", FNC1 + "0104006381333931", "GTIN with exactly fourteen digits"},
        {"(00)106141411234567897(10)ABC", FNC1 + "00106141411234567897" + "10ABC",
         "SSCC then batch: no separator after a fixed field, none after the last"},
        {"(10)12345678901234567890", FNC1 + "1012345678901234567890", "batch of twenty characters"},
        {"(10)(21)ABC", FNC1 + "10" + GS + "21ABC", "empty batch followed by a serial"},
        {"(10)ABC(17)201231", FNC1 + "10ABC" + GS + "17201231", "separator after the variable batch"},
        {"(17)201231(10)ABC", FNC1 + "1720123110ABC", "date first: no separator at all"},
        {"(01)04006381333931(10)", FNC1 + "010400638133393110", "empty last field"},
        {"  (01)04006381333931\t ", FNC1 + "0104006381333931", "blanks around are dropped"},
        {"(8001)12345678901234(10)A", FNC1 + "800112345678901234" + GS + "10A", "fixed field with separator flag"},
        {"(253)1234567890123ABC(10)A", FNC1 + "2531234567890123ABC" + GS + "10A", "fixed and variable part"},
        {"(3103)001250", FNC1 + "3103001250", "four-digit AI"},
        // The digits of AI 7240 are written like those of every other AI; without them a reader
        // would take the data for an AI of its own.
        {"(7240)ABC", FNC1 + "7240ABC", "AI 7240 keeps its digits"},
        {"(10)A(B)(12345)(21)C", FNC1 + "10A(B)(12345)" + GS + "21C",
         "brackets that are no AI pattern stay data of the batch"},
        {std::string("(10)AB\0(21)CD", 13), FNC1 + "10" + std::string("AB\0(21)CD", 9),
         "a zero character ends the search for the next AI"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        // Starts with a code and message already set, to show that success clears both.
        PError error(5, PString("stale"));
        EXPECT_EQ(text2gs1raw(d.text, &error), d.raw);
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.message().toStdString(), "");
        // The error object is optional; the result must be the same without it.
        EXPECT_EQ(text2gs1raw(d.text, nullptr), d.raw);
    }
}

TEST(GS1Parser, BadInput)
{
    // Code 0 with "Not gs1 code" marks text that does not have the bracketed form or whose first
    // AI is unknown; code 100 marks a recognised text that breaks a rule. As success also gives
    // code 0, the message is what tells them apart. In a size message the first number is the
    // length of the text and the second is the data's start plus the fixed length plus 1:
    // (00)123456 has 10 characters and 4 + 18 + 1 = 23. A short field followed by more text passes
    // the size test and fails as not numeric, because the next bracket is taken for data.
    struct {
        std::string text;
        int code;
        const char* message;
        const char* comment;
    } data[] = {
        {"", 100, "Empty code string", "empty text"},
        {"  \t ", 100, "Empty code string", "blanks only"},
        {"0104006381333931", 0, "Not gs1 code", "no brackets"},
        {"x(01)04006381333931", 0, "Not gs1 code", "does not begin with a bracket"},
        {"(310)123456", 0, "Not gs1 code", "first AI not in the table"},
        {"(7030)123ABC", 0, "Not gs1 code", "letter-keyed row is not a digit key"},
        {"(0104006381333931", 0, "Not gs1 code", "missing closing bracket"},
        {"(01)04006381333931(10ABC", 0, "Not gs1 code", "missing closing bracket of a later AI"},
        {"(01)040063813339310", 0, "Not gs1 code", "fifteenth digit starts no bracket"},
        {"(01)040063813339310(10)A", 0, "Not gs1 code", "stray digit between fields"},
        {"(1)23", 0, "Not gs1 code", "one-digit AI"},
        {"(12345)678", 0, "Not gs1 code", "five-digit AI"},
        {"((01)04006381333931", 0, "Not gs1 code", "first match is not at the start"},
        {"(01)0400638133393", 100, "Unsuffisient code size [17,19]", "thirteen characters for (01)"},
        {"(00)123456", 100, "Unsuffisient code size [10,23]", "SSCC too short"},
        {"(10)ABC(01)123", 100, "Unsuffisient code size [14,26]", "later fixed field too short: needs 11 + 14 + 1"},
        {"(10)123456789012345678901", 100, "Vary code part exeed standart", "batch of 21 characters"},
        {"(30)123456789", 100, "Vary code part exeed standart", "count of nine digits"},
        {"(01)04006381333931(4321)12", 100, "No such gs1 code: 4321", "later AI unknown"},
        {"(10)A(3380)123456", 100, "No such gs1 code: 3380", "later AI unknown"},
        // Digit-only fields: a letter, a group separator or a bracket is refused.
        {"(01)0400638133393A", 100, "Not numeric gs1 code data: 01", "letter in a GTIN"},
        {"(01)040063813339\x1D" "1", 100, "Not numeric gs1 code data: 01", "separator inside a GTIN"},
        {"(01)0400638133393(10)ABC", 100, "Not numeric gs1 code data: 01", "GTIN one digit short"},
        {"(17)2012A1", 100, "Not numeric gs1 code data: 17", "letter in a date"},
        {"(30)12A", 100, "Not numeric gs1 code data: 30", "letter in a count"},
        {"(10)A(3103)00125O", 100, "Not numeric gs1 code data: 3103", "letter O in a weight"},
        {"(253)123456789012XABC", 100, "Not numeric gs1 code data: 253", "letter in the fixed part"},
    };
    for (const auto& d : data) {
        // The text is part of the trace because several rows share the same comment or message.
        SCOPED_TRACE(std::string(d.comment) + ": " + d.text);
        PError error;
        std::string raw;
        EXPECT_NO_THROW(raw = text2gs1raw(d.text, &error));
        EXPECT_EQ(raw, d.text);  // a failing text comes back as given, blanks included
        EXPECT_EQ(error.code(), d.code);
        EXPECT_EQ(error.message().toStdString(), d.message);
        EXPECT_EQ(error.module().toStdString(), "NativeAPI/pbarcode/GS1");
        EXPECT_EQ(error.method().toStdString(), "");
        // Only a positive source line is asked for, so that edits to the parser do not break the
        // test.
        EXPECT_GT(error.line(), 0);
        // Failure must also work with no error object to fill.
        EXPECT_NO_THROW(raw = text2gs1raw(d.text, nullptr));
        EXPECT_EQ(raw, d.text);
    }
}

TEST(GS1Parser, BlanksKeptOnFailure)
{
    PError error;
    // The given text has 19 characters with its blanks, yet the message counts 17: sizes are
    // measured after trimming, while the returned text is the untrimmed original.
    EXPECT_EQ(text2gs1raw(" (01)0400638133393 ", &error), " (01)0400638133393 ");
    EXPECT_EQ(error.code(), 100);
    EXPECT_EQ(error.message().toStdString(), "Unsuffisient code size [17,19]");
}

TEST(GS1Parser, ReverseNotImplemented)
{
    PError error;
    EXPECT_EQ(gs1raw2text(FNC1 + "0104006381333931", &error), "");
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(error.message().toStdString(), "not yet implemented");
    EXPECT_NO_THROW(gs1raw2text("", nullptr));
}
