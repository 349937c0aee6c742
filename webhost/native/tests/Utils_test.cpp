// Value conversion between the platform's tVariant and JSON, the Base64 coder and the
// UTF-8 / UTF-16 conversions.
#include "BuildConstants.h"
#include "GenerationScope.h"
#include "Date.h"
#include "Exceptions.h"
#include "Utils.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace webhost;
using webhost::testing::Generation;

namespace {

// 36 characters: 32 hexadecimal digits and 4 hyphens. A string that starts with it and is longer
// stands for binary data, with the Base64 text from the 37th character on.
const std::string kMarker = "6B765706-BAA6-4262-9A0D-985DB1774C92";

// The cast keeps the low 8 bits, so the pattern starts again at 0 after 255: byte 256 is 0 and
// byte 767 is 255. Long inputs thus hold all byte values.
std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// An empty vector may hand over a null pointer here, together with length 0.
std::string encode(const std::vector<uint8_t>& bytes) { return encode_base64(bytes.data(), bytes.size()); }

// The length goes along with the pointer, so the coder is given no need for a terminating zero.
std::vector<uint8_t> decode(const std::string& text) { return decode_base64(text.data(), text.size()); }

// Characters from 0x80 up become the same 8 bits as an unsigned byte, whether char is signed or
// not.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Drops CR and LF one by one, not as pairs, which leaves the bare Base64 text to compare with a
// reference that has no line breaks.
std::string stripLineBreaks(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// A parse error marks the test as failed but does not stop it, since EXPECT_TRUE goes on; the
// caller then works with whatever the reader left in the value.
Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    // newCharReader hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Valid only for a TV_PWSTR variant, because it reads the wstr member of the union. The stored
// length decides where the text ends, not a terminator; the cast bridges the platform's own 16-bit
// character type.
std::u16string wide(const tVariant& v) { return std::u16string(reinterpret_cast<const char16_t*>(v.value.wstr.ptr), v.value.wstr.len); }

} // namespace

TEST(WebHostBase64, RfcVectors)
{
    // RFC 4648 section 10 test vectors.
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Each row is checked both ways, so an error made alike in coder and decoder still shows
        // against the fixed text.
        EXPECT_EQ(encode(bytesOf(c.bytes)), c.text);
        EXPECT_EQ(decode(c.text), bytesOf(c.bytes));
    }
}

TEST(WebHostBase64, LineBreaks)
{
    // Expected texts: Python 3 base64.b64encode of bytes 0, 1, 2, ..., broken by hand into
    // lines of 64 characters as the encoder's rule says.
    const std::string b48 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v";
    const std::string b96second = "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f";
    // 48 bytes make 48 / 3 * 4 = 64 characters. A rest is broken only when it is longer than 64,
    // so this one stays a single line without CR LF.
    EXPECT_EQ(encode(counting(48)), b48) << "64 characters: no line break";
    // The 49th byte is 48 (0x30): its upper six bits give 12, the letter M, and the two bits left
    // over give A, then two padding characters.
    EXPECT_EQ(encode(counting(49)), b48 + "\r\nMA==") << "a line of 64 and the rest";
    // 128 characters are more than 64, so both full lines get CR LF and the tail after them is
    // empty.
    EXPECT_EQ(encode(counting(96)), b48 + "\r\n" + b96second + "\r\n") << "two lines, each with CR LF";
}

TEST(WebHostBase64, LongTextsAgainstCoreutils)
{
    // The reference comes from an outside program, so the test is skipped, not failed, on a
    // machine that lacks it.
    if (!testsupport::haveTool("base64"))
        GTEST_SKIP() << "base64 (coreutils) not installed";
    // Line shapes by hand from the rule: full 1024-character blocks go out as 16 lines with
    // CR LF; a rest of more than 64 characters as lines of 64 with CR LF and the tail without.
    const struct {
        // The sizes sit around the 1024-character block, which 768 bytes fill exactly. 816 bytes
        // leave a rest of exactly 64, which stays unbroken; 1000 bytes give 1336 characters, a
        // rest of 312, that is four lines of 64 and one of 56.
        size_t bytes;
        std::vector<size_t> lines;  // lengths of the lines; the last has no CR LF unless it is 0
    } cases[] = {
        {0, {0}},
        {1, {4}},
        {767, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 0}},  // 1020 + 4 padding = 1024
        {768, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 0}},
        {769, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 4}},
        {816, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}},  // 1024 + 64
        {1000, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 56}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::vector<uint8_t> bytes = counting(c.bytes);
        const std::string text = encode(bytes);
        // "-w 0" turns off the tool's own line wrapping, so its output is one line that can be
        // compared after the encoder's breaks are removed.
        const auto reference = testsupport::run({"base64", "-w", "0"}, std::string(bytes.begin(), bytes.end()));
        // Without a successful run the comparison below would say nothing about the encoder.
        ASSERT_EQ(reference.exitCode, 0);
        EXPECT_EQ(stripLineBreaks(text), reference.out);
        std::vector<size_t> lines;
        size_t at = 0;
        // Cuts the text at each CR LF and records what follows the last one, even when that is
        // empty. A text that ends in CR LF therefore yields a final 0, and an empty text yields
        // the single entry 0.
        for (;;) {
            const size_t end = text.find("\r\n", at);
            if (end == std::string::npos) {
                lines.push_back(text.size() - at);
                break;
            }
            lines.push_back(end - at);
            at = end + 2;
        }
        EXPECT_EQ(lines, c.lines);
        // The text goes in with its line breaks, which shows that the decoder accepts what the
        // encoder writes.
        EXPECT_EQ(decode(text), bytes);
    }
}

TEST(WebHostBase64, Decoding)
{
    // Hand computation from the RFC 4648 alphabet: Q=16, U=20, J=9, D=3 give 0x41 0x42 0x43.
    const struct {
        const char* text;
        // Failure and empty input look the same to the caller: both give no bytes. A group cut
        // short discards the groups before it as well, as the row "QUJDQ*" shows, while an end
        // between two groups keeps them.
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"QUJD", {0x41, 0x42, 0x43}, "one group"},
        {"QQ==", {0x41}, "two padding characters"},
        {"QUI=", {0x41, 0x42}, "one padding character"},
        {"QQ=A", {}, "a character after padding in the fourth position"},
        {"Q===", {}, "padding in the second position"},
        {"QU\r\nJ\nD\r", {0x41, 0x42, 0x43}, "CR and LF skipped anywhere"},
        {"QUJ", {}, "input ends inside a group"},
        {"QUJD=QUJD", {0x41, 0x42, 0x43}, "padding in the first position ends with success"},
        {"QUJD*QUJD", {0x41, 0x42, 0x43}, "a character outside the alphabet ends the input"},
        {"QUJDQ*", {}, "ends inside a group at a character outside the alphabet"},
        {"", {}, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decode(c.text), c.bytes);
    }
}

TEST(WebHostTextConversion, StrictUtf8AndUtf16)
{
    // Code units from the Unicode standard: U+20AC is 0x20AC; U+1D11E is D834 DD1E.
    EXPECT_EQ(UTF8ToWide("A\xE2\x82\xAC\xF0\x9D\x84\x9E"), std::u16string({0x41, 0x20AC, 0xD834, 0xDD1E}));
    // No terminator follows the four units, so the count is passed on its own. U+1D11E less
    // 0x10000 is 0xD11E; its upper ten bits, 0x34, added to 0xD800 give D834, and its lower ten,
    // 0x11E, added to 0xDC00 give DD1E.
    const char16_t units[] = {0x41, 0x20AC, 0xD834, 0xDD1E};
    EXPECT_EQ(wideToUTF8(units, 4), "A\xE2\x82\xAC\xF0\x9D\x84\x9E");

    // Texts: the UTF-8/UTF-16 library's exceptions as the host reports them.
    const struct {
        std::string utf8;
        const char* error;
    } bad8[] = {
        {"\xFF", "Invalid UTF-8"},
        {"a\xC3", "Not enough space"},
        {"\xED\xA0\x80", "Invalid code point"},      // U+D800 written as UTF-8
        {"\xF4\x90\x80\x80", "Invalid code point"},  // above U+10FFFF
        {"\xC0\x80", "Invalid UTF-8"},               // overlong
    };
    for (const auto& c : bad8) {
        SCOPED_TRACE(c.error);
        try {
            UTF8ToWide(c.utf8);
            // Reached only when nothing was thrown. An exception of another type would leave the
            // try block and fail the test too.
            ADD_FAILURE() << "no exception";
        } catch (const conversion_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // D834 opens a surrogate pair, but 0x42 is not a second half, so the unit stands alone.
    const char16_t lone[] = {0x41, 0xD834, 0x42};
    try {
        wideToUTF8(lone, 3);
        ADD_FAILURE() << "no exception";
    } catch (const lib_exception& e) {
        EXPECT_STREQ(e.what(), "Invalid UTF-16");
    }
}

TEST(WebHostTextConversion, LenientIn2021Hosts)
{
    // Must come before the conversions: the same kinds of malformed text throw in the strict test
    // above.
    Generation g(HostGeneration::Gen2021);
    // U+FFFD (EF BF BD) for what does not convert; pairs still join (U+1D11E).
    EXPECT_EQ(UTF8ToWide("a\xFF" "b"), std::u16string({0x61, 0xFFFD, 0x62}));
    const char16_t lone[] = {0x41, 0xD834, 0x42, 0xD834, 0xDD1E};
    // The literal is split because B is a hexadecimal digit and would otherwise be read as part of
    // the escape before it. The lone unit becomes one U+FFFD, and the B after it is kept.
    EXPECT_EQ(wideToUTF8(lone, 5), "A\xEF\xBF\xBD" "B\xF0\x9D\x84\x9E");
}

TEST(WebHostJsonToVariant, Kinds)
{
    // One holder serves all cases. It is cleared after text and binary results, which hold a
    // pointer to their data, before the next conversion writes into it.
    CtVariant v;
    // The marker alone is text (not longer than 36 characters).
    ASSERT_TRUE(NPVariantToVariant(Json::Value(kMarker), v.get()));
    EXPECT_EQ(v.get().type, TV_PWSTR);
    EXPECT_EQ(wide(v.get()), UTF8ToWide(kMarker));
    // The zero unit stands one past the stored length and is not counted in it.
    EXPECT_EQ(v.get().value.wstr.ptr[v.get().value.wstr.len], 0) << "terminated";
    v.clear();

    // Behind the marker, malformed Base64 is no failure: the conversion still answers true and
    // gives a binary value of 0 bytes.
    const struct {
        std::string text;
        std::vector<uint8_t> bytes;
    } binaries[] = {
        {kMarker + "QUJD", {0x41, 0x42, 0x43}},
        {kMarker + "QQ==", {0x41}},
        {kMarker + "QQ=A", {}},
        {kMarker + "Q===", {}},
    };
    for (const auto& c : binaries) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(NPVariantToVariant(Json::Value(c.text), v.get()));
        EXPECT_EQ(v.get().type, TV_BLOB);
        // Stops here on a wrong length, so that the next line does not read a range of the wrong
        // size.
        ASSERT_EQ(v.get().value.blob.len, c.bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(v.get().value.blob.ptr, v.get().value.blob.ptr + v.get().value.blob.len), c.bytes);
        v.clear();
    }

    // An empty object and JSON null stay apart: the first gives TV_EMPTY, the second TV_NULL. The
    // opposite direction keeps the same pairs.
    ASSERT_TRUE(NPVariantToVariant(parse("{}"), v.get()));
    EXPECT_EQ(v.get().type, TV_EMPTY);
    ASSERT_TRUE(NPVariantToVariant(Json::Value(), v.get()));
    EXPECT_EQ(v.get().type, TV_NULL);
    ASSERT_TRUE(NPVariantToVariant(parse("2147483647"), v.get()));
    EXPECT_EQ(v.get().type, TV_I4);
    EXPECT_EQ(v.get().value.i32, 2147483647);
    ASSERT_TRUE(NPVariantToVariant(parse("-2147483648"), v.get()));
    // Written as a difference because 2147483648 alone does not fit in an int.
    EXPECT_EQ(v.get().value.i32, -2147483647 - 1);
    ASSERT_TRUE(NPVariantToVariant(parse("1.5"), v.get()));
    EXPECT_EQ(v.get().type, TV_R8);
    EXPECT_EQ(v.get().value.r8, 1.5);
    ASSERT_TRUE(NPVariantToVariant(parse("true"), v.get()));
    EXPECT_EQ(v.get().type, TV_BOOL);
    EXPECT_TRUE(v.get().value.b);

    // An object without "date" leaves the output as it was and answers true.
    v.get().type = TV_I4;
    // 77 is a value that no input below could produce, so finding it again proves that the output
    // was not touched.
    v.get().value.i32 = 77;
    EXPECT_TRUE(NPVariantToVariant(parse("{\"a\":1}"), v.get()));
    EXPECT_EQ(v.get().type, TV_I4);
    EXPECT_EQ(v.get().value.i32, 77);
    // Unsigned values (above the signed 64-bit range) and arrays do not convert.
    EXPECT_FALSE(NPVariantToVariant(parse("18446744073709551615"), v.get()));
    EXPECT_FALSE(NPVariantToVariant(parse("[1,2]"), v.get()));
    EXPECT_EQ(v.get().value.i32, 77);
    // Outside 32 bits the JSON library refuses.
    EXPECT_THROW(NPVariantToVariant(parse("2147483648"), v.get()), Json::Exception);
    // Malformed text: the conversion error.
    std::string badText = "a";
    // 0xFF occurs nowhere in valid UTF-8.
    badText += '\xFF';
    EXPECT_THROW(NPVariantToVariant(Json::Value(badText), v.get()), conversion_error);
}

TEST(WebHostJsonToVariant, Date)
{
    // 29 February 2024: months from 0 (1 = February), years from 1900 (124).
    CtVariant v;
    // Hour, minute and second are left out of the input on purpose; they must come out as 0.
    ASSERT_TRUE(NPVariantToVariant(parse("{\"date\":{\"year\":2024,\"month\":2,\"day\":29}}"), v.get()));
    EXPECT_EQ(v.get().type, TV_TM);
    const struct tm& t = v.get().value.tmVal;
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_mday, 29);
    EXPECT_EQ(t.tm_hour, 0);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_sec, 0);
    // Weekday and day of the year are set to 0, not worked out: 29 February 2024 was a Thursday
    // (4) and day 59 counted from 0.
    EXPECT_EQ(t.tm_wday, 0);
    EXPECT_EQ(t.tm_yday, 0);
    EXPECT_EQ(t.tm_isdst, 0);
}

TEST(WebHostVariantToJson, Types)
{
    // A plain tVariant, since the pointers put into it below lead to local arrays that it must not
    // free.
    tVariant v;
    Json::Value out;
    std::memset(&v, 0, sizeof(v));
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value(Json::objectValue)) << "empty gives {}";
    v.type = TV_NULL;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_TRUE(out.isNull());
    v.type = TV_INT;
    v.value.i32 = -5;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value(-5));
    v.type = TV_UI4;
    // Above 2147483647, so a detour through a signed 32-bit number would turn it negative.
    v.value.u32 = 4000000000u;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_TRUE(out.isUInt());
    EXPECT_EQ(out.asUInt(), 4000000000u);
    v.type = TV_R4;
    // 0.25 is exact in binary, so widening from float to double allows a comparison for equality.
    v.value.r4 = 0.25f;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out.asDouble(), 0.25);
    v.type = TV_BOOL;
    // Set through the byte member, because a byte other than 0 and 1 must also count as true.
    v.value.u8 = 2;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value(true));

    // 8-bit text is UTF-8 up to the first zero byte, never past the stored length.
    char narrow[] = {'a', 'b', 0, 'c', 'd', 'e'};
    v.type = TV_PSTR;
    v.value.str.ptr = narrow;
    v.value.str.len = 6;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value("ab"));
    char unterminated[] = {'x', 'y', 'z'};
    v.value.str.ptr = unterminated;
    // The array has no zero byte, so only the length stops the reading, before the z.
    v.value.str.len = 2;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value("xy"));

    // UTF-16 text: the stored number of units.
    WCHAR_T units[] = {0x41, 0x20AC, 0x42, 0};
    v.type = TV_PWSTR;
    v.value.wstr.ptr = units;
    // Two of the three characters: the 0x42 behind them must not appear.
    v.value.wstr.len = 2;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value("A\xE2\x82\xAC"));
    v.value.wstr.len = 0;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value(""));

    // Binary: the marker and the Base64 text; 0 bytes give the marker alone.
    char bytes[] = {0x41, 0x42, 0x43};
    v.type = TV_BLOB;
    v.value.blob.ptr = bytes;
    v.value.blob.len = 3;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value(kMarker + "QUJD"));
    v.value.blob.len = 0;
    ASSERT_TRUE(VariantToNPVariant(v, out));
    EXPECT_EQ(out, Json::Value(kMarker));

    // Types without a JSON form: 16-bit integer, floating-point date, reference.
    for (uint16_t type : {uint16_t(TV_I2), uint16_t(TV_DATE), uint16_t(TV_VARIANT), uint16_t(TV_I8)}) {
        SCOPED_TRACE(type);
        // The prefilled text shows that a refused type leaves the output alone.
        Json::Value untouched("keep");
        v.type = type;
        EXPECT_FALSE(VariantToNPVariant(v, untouched));
        EXPECT_EQ(untouched, Json::Value("keep"));
    }
}

TEST(WebHostVariantToJson, WideTextCountReadAsSigned)
{
    // The count of a UTF-16 text is a 32-bit number; 0 or less (read as signed) gives the
    // empty string, whatever the units hold.
    WCHAR_T units[] = {0x41, 0x42, 0};
    const struct {
        uint32_t len;
        const char* text;
        const char* why;
    } cases[] = {
        {2, "AB", "the stored count"},
        {1, "A", "fewer than the units hold"},
        {0, "", "0"},
        {0xFFFFFFFFu, "", "-1"},
        {0x80000000u, "", "the lowest signed count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both generations must agree here, although they differ in how they treat malformed text.
        for (HostGeneration generation : {HostGeneration::Gen2024, HostGeneration::Gen2021}) {
            Generation g(generation);
            tVariant v;
            std::memset(&v, 0, sizeof(v));
            v.type = TV_PWSTR;
            v.value.wstr.ptr = units;
            v.value.wstr.len = c.len;
            Json::Value out;
            ASSERT_TRUE(VariantToNPVariant(v, out));
            EXPECT_EQ(out, Json::Value(c.text));
        }
    }
}

TEST(WebHostRoundTrip, DatesWithFullYearsAndMonthsOneToTwelve)
{
    // Every month of a few years, page -> platform -> page.
    for (int year : {1, 1900, 1970, 2000, 2024, 9999}) {
        for (int month = 1; month <= 12; ++month) {
            SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month));
            Json::Value page(Json::objectValue);
            page["date"]["year"] = year;
            page["date"]["month"] = month;
            // Day 28 exists in every month. All six fields are given because the way back writes
            // all six, and the objects are compared whole.
            page["date"]["day"] = 28;
            page["date"]["hour"] = 23;
            page["date"]["minute"] = 59;
            page["date"]["second"] = 58;
            CtVariant v;
            ASSERT_TRUE(NPVariantToVariant(page, v.get()));
            // Year 1 is stored as -1899, so years before 1900 are negative.
            EXPECT_EQ(v.get().value.tmVal.tm_year, year - 1900);
            EXPECT_EQ(v.get().value.tmVal.tm_mon, month - 1);
            Json::Value back;
            ASSERT_TRUE(VariantToNPVariant(v.get(), back));
            EXPECT_EQ(back, page);
        }
    }
    // Extremes wrap instead of overflowing and still come back unchanged.
    Json::Value page = parse("{\"date\":{\"year\":-2147483648,\"month\":-2147483648,\"day\":0,"
                             "\"hour\":0,\"minute\":0,\"second\":0}}");
    CtVariant v;
    // The year becomes -2147483648 - 1900, which wraps to 2147481748, and the month wraps to
    // 2147483647; adding 1900 and 1 on the way back wraps again to the starting values.
    ASSERT_TRUE(NPVariantToVariant(page, v.get()));
    Json::Value back;
    ASSERT_TRUE(VariantToNPVariant(v.get(), back));
    EXPECT_EQ(back, page);
}

TEST(WebHostRoundTrip, BinaryAndText)
{
    // The sizes cover the marker alone, every padding length, a text without and with line breaks,
    // the edges of a 1024-character block and many blocks in a row.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(48), size_t(96), size_t(767), size_t(768),
                     size_t(769), size_t(100000)}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> bytes = counting(n);
        tVariant v;
        std::memset(&v, 0, sizeof(v));
        v.type = TV_BLOB;
        // The variant borrows the vector's memory, so it is not cleared and bytes must outlive it.
        v.value.blob.ptr = reinterpret_cast<char*>(bytes.data());
        v.value.blob.len = static_cast<uint32_t>(n);
        Json::Value page;
        ASSERT_TRUE(VariantToNPVariant(v, page));
        CtVariant back;
        ASSERT_TRUE(NPVariantToVariant(page, back.get()));
        if (n == 0) {
            // The marker alone comes back as text.
            EXPECT_EQ(back.get().type, TV_PWSTR);
            continue;
        }
        ASSERT_EQ(back.get().type, TV_BLOB);
        EXPECT_EQ(std::vector<uint8_t>(back.get().value.blob.ptr, back.get().value.blob.ptr + back.get().value.blob.len), bytes);
    }
}

TEST(WebHostArrayConversion, LengthsAndFailures)
{
    // Three places for four elements: the 9 has nowhere to go and is dropped.
    std::vector<tVariant> values(3);
    for (tVariant& v : values)
        std::memset(&v, 0, sizeof(v));
    // Element i into element i below both lengths; an unsigned element stays empty.
    jsArrayTotVariantArray(parse("[7, 18446744073709551615, \"x\", 9]"), values);
    EXPECT_EQ(values[0].type, TV_I4);
    EXPECT_EQ(values[1].type, TV_EMPTY);
    EXPECT_EQ(values[2].type, TV_PWSTR);
    // A type without a JSON form becomes null in the array, which keeps the later elements at
    // their own index.
    values[1].type = TV_I2;
    Json::Value array;
    tVariantArrayTojsArray(values, array);
    EXPECT_EQ(array, parse("[7, null, \"x\"]"));
    // These are plain tVariants in a vector, so the text made for the third one has to be released
    // by hand.
    for (tVariant& v : values)
        clearVariant(v);
}
