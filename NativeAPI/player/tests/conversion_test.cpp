#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "GarbageMemory.h"
#include "PByteArray.h"
#include "pconversion.h"
#include "testsupport.h"

using player::vornstring;

namespace {
vornstring units(std::initializer_list<unsigned short> list)
{
    return vornstring(list.begin(), list.end());
}
std::string bytes(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}
std::string text(const PByteArray& array)
{
    return std::string(reinterpret_cast<const char*>(array.constData()), array.size());
}
}  // namespace

TEST(Utf, HostToUtf8)
{
    struct {
        vornstring in;
        std::string out;
        const char* why;
    } rows[] = {
        {units({0xD83D, 0xDE00}), bytes({0xF0, 0x9F, 0x98, 0x80}), "pair gives U+1F600 (worked example)"},
        {units({0xD800, 0x0041}), "", "high surrogate + other unit drops both (worked example)"},
        {units({0xDC00, 0x0041}), "A", "lone low surrogate dropped (worked example)"},
        {units({0x0041, 0xD800}), "A", "high surrogate at the end dropped (decoding rule)"},
        {units({0x0420}), bytes({0xD0, 0xA0}), "U+0420 in UTF-8 (Unicode table)"},
        {units({0x20AC}), bytes({0xE2, 0x82, 0xAC}), "euro sign (Unicode table)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(player::_vornstr2str(r.in), r.out);
    }
}

TEST(Utf, Utf8ToWideAndHost)
{
    struct {
        std::string in;
        std::wstring out;
        const char* why;
    } rows[] = {
        {bytes({0xC3, 0x41}), L"", "broken sequence drops the letter A with it (worked example)"},
        {bytes({0xE2, 0x82, 0xAC}), std::wstring(1, wchar_t(0x20AC)), "euro sign (worked example)"},
        {bytes({0xC0, 0x80}), L"", "overlong form (worked example)"},
        {bytes({0xE2, 0x82}), L"", "cut off by the end (decoding rule)"},
        {bytes({0xFF, 0x41}), L"A", "stray byte dropped on its own (decoding rule)"},
        {bytes({0xED, 0xA0, 0x80}), L"", "encoded surrogate dropped (decoding rule)"},
        {bytes({0xF4, 0x90, 0x80, 0x80}), L"", "above U+10FFFF dropped (decoding rule)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(player::str2wstr(r.in), r.out);
    }
    // U+1F600 becomes a surrogate pair (UTF-16 standard).
    EXPECT_EQ(player::str2_vornstr(bytes({0xF0, 0x9F, 0x98, 0x80})), units({0xD83D, 0xDE00}));
}

TEST(Utf, WideForms)
{
    // Worked examples: units widened without combining; invalid code points dropped in UTF-8.
    std::wstring widened = player::_vornstr2wstr(units({0xD83D, 0xDE00}));
    ASSERT_EQ(widened.size(), 2u);
    EXPECT_EQ(widened[0], wchar_t(0xD83D));
    EXPECT_EQ(widened[1], wchar_t(0xDE00));
    EXPECT_EQ(player::wstr2str(widened), "");
    EXPECT_EQ(player::wstr2_vornstr(std::wstring(1, wchar_t(0x1F600))), units({0xF600}));
    EXPECT_EQ(player::wstr2str(std::wstring(1, wchar_t(0x1F600))), bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(player::wstr2str(std::wstring(1, wchar_t(0x110000))), "");
}

TEST(Utf, SConvertPointerAndCount)
{
    const wchar_t text[] = {L'a', L'b', 0, L'c'};
    EXPECT_EQ((player::sConvert<unsigned short, wchar_t>(text, 0)), units({'a', 'b'}));
    EXPECT_EQ((player::sConvert<unsigned short, wchar_t>(text, 4)), units({'a', 'b', 0, 'c'}));
    const wchar_t wide[] = {wchar_t(0x1F600), 0};
    EXPECT_EQ((player::sConvert<unsigned short, wchar_t>(wide, 0)), units({0xF600}));  // cut to 16 bits
}

TEST(Base64, EncodeRfc4648Vectors)
{
    // RFC 4648 section 10 test vectors.
    struct {
        const char* in;
        const char* out;
    } rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(player::base64_encode(std::string(r.in)), r.out);
        EXPECT_EQ(player::base64_encode(reinterpret_cast<const unsigned char*>(r.in), std::strlen(r.in)), r.out);
        EXPECT_EQ(player::base642Raw(std::string(r.out)), r.in);
    }
}

TEST(Base64, DecodeEdgeCases)
{
    struct {
        std::string in;
        std::string out;
        const char* why;
    } rows[] = {
        {"Zg", "f", "unpadded two characters (worked example)"},
        {"Zm8", "fo", "unpadded three characters (worked example)"},
        {"-_-_", bytes({0xFB, 0xFF, 0xBF}), "URL-safe alphabet (worked example)"},
        {"+/+/", bytes({0xFB, 0xFF, 0xBF}), "standard alphabet (worked example)"},
        {"", "", "empty (worked example)"},
        {"Zm9vZ", "foo", "a lone trailing character carries no byte (our choice)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(player::base642Raw(r.in), r.out);
    }
    // Binary round trip over every byte value.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(player::base642Raw(player::raw2Base64(all)), all);
}

TEST(Base64, EncodingMatchesTheBase64Tool)
{
    // Expected texts: coreutils base64 -w0 on the same bytes. Bytes 0..255 put every one of the
    // 64 characters at a group's start; 0..63 and 0..64 end in "==" and "=".
    if (!testsupport::haveTool("base64"))
        GTEST_SKIP() << "base64 missing";
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    const std::string inputs[] = {all, all.substr(0, 64), all.substr(0, 65), all.substr(192)};
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in.size());
        testsupport::RunResult tool = testsupport::run({"base64", "-w0"}, in, 10);
        ASSERT_EQ(tool.exitCode, 0) << tool.err;
        EXPECT_EQ(player::raw2Base64(in), tool.out);
        EXPECT_EQ(text(PByteArray(reinterpret_cast<const unsigned char*>(in.data()), in.size()).toBase64()),
                  tool.out);
    }
}

TEST(Base64, DecoderValueOfEveryByte)
{
    // The decoder's value table: letters, digits, "+" and "-" 62, "/" and "_" 63, "," 63,
    // "." 62, every other byte 0 ("=" too, away from the end). Each byte is decoded as the last
    // character of the group "AAA?" before a group "AAAA", which puts its six bits into the low
    // bits of the third byte.
    auto documented = [](int c) {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+' || c == '-' || c == '.')
            return 62;
        if (c == '/' || c == '_' || c == ',')
            return 63;
        return 0;
    };
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const std::string groups = std::string("AAA") + static_cast<char>(c) + "AAAA";
        EXPECT_EQ(player::base642Raw(groups), bytes({0, 0, static_cast<unsigned char>(documented(c)), 0, 0, 0}));
    }

    // The standard and the URL-safe alphabets against coreutils: every character in one text.
    struct {
        std::vector<std::string> tool;
        const char* alphabet;
    } tools[] = {
        {{"base64", "-d"}, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
        {{"basenc", "--base64url", "-d"}, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
    };
    for (const auto& t : tools) {
        SCOPED_TRACE(t.tool[0]);
        if (!testsupport::haveTool(t.tool[0]))
            continue;
        std::string encoded;
        for (const char* a = t.alphabet; *a; ++a)
            encoded += std::string("AAA") + *a + *a + "AAA";
        testsupport::RunResult tool = testsupport::run(t.tool, encoded, 10);
        ASSERT_EQ(tool.exitCode, 0) << tool.err;
        EXPECT_EQ(player::base642Raw(encoded), tool.out);
    }
}

TEST(Base64, WideForms)
{
    std::wstring text = L"\x0420x";
    std::wstring encoded = player::raw2Base64(text);
    EXPECT_EQ(encoded, L"0KB4");  // UTF-8 D0 A0 78 in Base64, by hand
    EXPECT_EQ(player::base642Raw(encoded), text);
}

TEST(Hex, String2Hex)
{
    const unsigned char data[] = {0x0A, 0xFF};
    // Worked examples.
    EXPECT_EQ(player::string2hex(data, 2, " ", "0x"), "0x0A 0xFF ");
    EXPECT_EQ(player::string2hex(data, 2, "", ""), "0AFF");
    EXPECT_EQ(player::string2hex(nullptr, 2, "", ""), "");
    EXPECT_EQ(player::string2hex(data, 0, "", ""), "");
}

TEST(TextUtilities, Trimed)
{
    // Worked examples.
    EXPECT_EQ(player::trimed(std::string("  a b  ")), "a b");
    EXPECT_EQ(player::trimed(std::string("   ")), "");
    EXPECT_EQ(player::trimed(std::string()), "");
    vornstring cyr = units({0x0420, ' ', 0x0420});
    EXPECT_EQ(player::trimed(cyr), cyr);
    EXPECT_EQ(player::trimed(units({0, '\t', 'x', '\r', '\n', 0})), units({'x'}));
    EXPECT_EQ(player::trimedLeft(std::string(" x ")), "x ");
    EXPECT_EQ(player::trimedRight(std::string(" x ")), " x");
}

TEST(TextUtilities, Split)
{
    // Worked examples.
    std::vector<std::string> pieces = player::split(std::string(",a,,b,"), ',');
    EXPECT_EQ(pieces, (std::vector<std::string>{"", "a", "", "b"}));
    EXPECT_TRUE(player::split(std::string(), ',').empty());
    vornstring abc = units({'a', ';', 'b', ';', 'c'});
    vornstring sep = units({';'});
    EXPECT_EQ(player::split(abc, sep, false), (std::vector<vornstring>{units({'a'}), units({'b'})}));
    EXPECT_EQ(player::split(abc, sep, true), (std::vector<vornstring>{units({'a'}), units({'b'}), units({'c'})}));
    EXPECT_EQ(player::split(abc, units({'#'}), true), (std::vector<vornstring>{abc}));
    EXPECT_TRUE(player::split(abc, units({'#'}), false).empty());
    EXPECT_EQ(player::split(abc, vornstring(), true).size(), 1u);  // ends with an empty separator
}

TEST(TextUtilities, T2s)
{
    // Worked examples: default stream formatting.
    EXPECT_EQ(player::t2s<char>(0.1), "0.1");
    EXPECT_EQ(player::t2s<char>(987654321.0), "9.87654e+08");
    EXPECT_EQ(player::t2s<char>(10000000000.0), "1e+10");
    EXPECT_EQ(player::t2s<char>(-42), "-42");
    EXPECT_EQ(player::t2s<wchar_t>(1.5), L"1.5");
}

namespace {

template <class C>
struct Thousands : std::numpunct<C> {
    C do_thousands_sep() const override { return C('\''); }
    std::string do_grouping() const override { return "\3"; }
};

// Each integer kind as a stream writes it: under the global locale at the time, whatever it is.
template <class C>
std::basic_string<C> streamed(long long value, bool isUnsigned)
{
    std::basic_ostringstream<C> stream;
    if (isUnsigned)
        stream << static_cast<unsigned long long>(value);
    else
        stream << value;
    return stream.str();
}

} // namespace

TEST(TextUtilities, T2sOfIntegersFollowsTheStream)
{
    struct Case {
        const char* name;
        std::locale locale;
    };
    const Case cases[] = {
        {"classic", std::locale::classic()},
        {"digits grouped", std::locale(std::locale(std::locale::classic(), new Thousands<char>), new Thousands<wchar_t>)},
    };
    const std::locale saved = std::locale::global(std::locale::classic());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::locale::global(c.locale);
        for (long long v : {0LL, 7LL, -42LL, 1000LL, -1234567LL, 2147483647LL, -9223372036854775807LL - 1}) {
            SCOPED_TRACE(v);
            EXPECT_EQ(player::t2s<char>(v), streamed<char>(v, false));
            EXPECT_EQ(player::t2s<wchar_t>(v), streamed<wchar_t>(v, false));
            if (v >= -2147483647LL - 1 && v <= 2147483647LL) {
                EXPECT_EQ(player::t2s<wchar_t>(static_cast<int>(v)), streamed<wchar_t>(v, false));
            }
            if (v >= 0) {
                EXPECT_EQ(player::t2s<wchar_t>(static_cast<unsigned long long>(v)), streamed<wchar_t>(v, true));
                EXPECT_EQ(player::t2s<char>(static_cast<unsigned int>(v)), streamed<char>(v, true));
            }
        }
        EXPECT_EQ(player::t2s<char>(static_cast<short>(-5)), "-5");
        EXPECT_EQ(player::t2s<wchar_t>(18446744073709551615ULL), streamed<wchar_t>(-1, true));
    }
    EXPECT_EQ(player::t2s<char>(1234567), "1'234'567");  // the grouping locale is still global here
    std::locale::global(saved);
}

TEST(HostValues, Readers)
{
    tVariant v{};
    int i = 77;
    unsigned long dw = 0;
    v.type = TV_UI2;
    EXPECT_FALSE(player::var2int(v, i));  // worked example: type 15 refused
    EXPECT_EQ(i, 77);
    v.value.i32 = -1;
    ASSERT_TRUE(player::var2dword(v, dw));
    EXPECT_EQ(dw, 0xFFFFul);  // unsigned 16-bit read at its width: 0xFFFF is 65535 (type layout; mended)
    v = tVariant{};
    v.type = TV_R4;
    v.value.r4 = 2.75f;
    ASSERT_TRUE(player::var2int(v, i));
    EXPECT_EQ(i, 2);  // worked example: truncated
    v = tVariant{};
    v.type = TV_UI4;
    v.value.u32 = 0x80000000u;
    ASSERT_TRUE(player::var2dword(v, dw));
    EXPECT_EQ(dw, 0x80000000ul);  // zero-extended
    double d = 0;
    ASSERT_TRUE(player::var2double(v, d));
    EXPECT_EQ(d, 2147483648.0);
    v.type = TV_PWSTR;
    EXPECT_FALSE(player::var2double(v, d));
}

// Which host types each reader takes and how it reads them, row by row from the
// readers' type table (values worked by hand).
TEST(HostValues, ReadersByType)
{
    struct {
        int type;
        uint64_t bits;  // the value area's first 64 bits
        bool intOk;
        int asInt;
        bool dwordOk;
        uint64_t asDword;  // worked at 64 bits; a 32-bit unsigned long keeps the low half
        bool doubleOk;
        double asDouble;
    } rows[] = {
        {TV_I2, 0xFFFFFFFFull, true, -1, true, 0xFFFFFFFFFFFFFFFFull, true, -1.0},
        {TV_I4, 0x7FFFFFFFull, true, 0x7FFFFFFF, true, 0x7FFFFFFFull, true, 2147483647.0},
        {TV_ERROR, 5, true, 5, true, 5, true, 5.0},
        {TV_UI1, 200, true, 200, true, 200, true, 200.0},
        {TV_UI2, 0xFFFFFFFFull, false, 0, true, 0xFFFFull, true, 65535.0},  // u16 0xFFFF (mended)
        {TV_UI4, 0xFFFFFFFFull, false, 0, true, 0xFFFFFFFFull, true, 4294967295.0},
        {TV_I8, 0xFFFFFFFFFFFFFFFEull, false, 0, true, 0xFFFFFFFFFFFFFFFEull, true, -2.0},
        {TV_UI8, 1ull << 40, false, 0, true, 1ull << 40, true, 1099511627776.0},
        {TV_I1, 1, false, 0, false, 0, false, 0},
        {TV_BOOL, 1, false, 0, false, 0, false, 0},
        {TV_INT, 1, false, 0, false, 0, false, 0},
        {TV_PSTR, 0, false, 0, false, 0, false, 0},
        {TV_EMPTY, 0, false, 0, false, 0, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        tVariant v{};
        v.type = static_cast<uint16_t>(r.type);
        v.value.u64 = r.bits;
        int i = 77;
        unsigned long dw = 77;
        double d = 77;
        float f = 77;
        EXPECT_EQ(player::var2int(v, i), r.intOk);
        EXPECT_EQ(i, r.intOk ? r.asInt : 77);  // untouched when refused
        EXPECT_EQ(player::var2dword(v, dw), r.dwordOk);
        EXPECT_EQ(dw, r.dwordOk ? static_cast<unsigned long>(r.asDword) : 77ul);
        EXPECT_EQ(player::var2double(v, d), r.doubleOk);
        EXPECT_EQ(d, r.doubleOk ? r.asDouble : 77.0);
        EXPECT_EQ(player::var2float(v, f), r.doubleOk);
        EXPECT_EQ(f, r.doubleOk ? static_cast<float>(r.asDouble) : 77.0f);
    }
    // Floating values truncated toward zero.
    tVariant v{};
    v.type = TV_R8;
    v.value.r8 = -2.75;
    int i = 0;
    ASSERT_TRUE(player::var2int(v, i));
    EXPECT_EQ(i, -2);
}

// Narrow integer kinds are read at their own width; the bytes above them in the
// value area are stray (here set to a pattern) and must not leak in. Values by hand
// from the type layout: the value area holds the integer from its first byte.
TEST(HostValues, ReadersIgnoreBytesAboveNarrowKinds)
{
    struct {
        int type;
        uint64_t bits;
        bool intOk;
        int asInt;
        uint64_t asDword;  // worked at 64 bits; a 32-bit unsigned long keeps the low half
        double asDouble;
    } rows[] = {
        // i16 0xFFFB is -5; sign-extended to 64 bits for the dword reader.
        {TV_I2, 0x12345678ABCDFFFBull, true, -5, 0xFFFFFFFFFFFFFFFBull, -5.0},
        {TV_I2, 0x12345678ABCD7FFFull, true, 32767, 32767ull, 32767.0},
        // u8 0xC8 is 200.
        {TV_UI1, 0x12345678ABCDEFC8ull, true, 200, 200ull, 200.0},
        // u16 0xFFFB is 65531; the int reader refuses type 15.
        {TV_UI2, 0x12345678ABCDFFFBull, false, 0, 65531ull, 65531.0},
        // 32-bit kinds: only the upper 32 bits are stray; i32 0xFFFFFFFB is -5.
        {TV_I4, 0x12345678FFFFFFFBull, true, -5, 0xFFFFFFFFFFFFFFFBull, -5.0},
        {TV_ERROR, 0x12345678FFFFFFFBull, true, -5, 0xFFFFFFFFFFFFFFFBull, -5.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        tVariant v{};
        v.type = static_cast<uint16_t>(r.type);
        v.value.u64 = r.bits;
        int i = 77;
        unsigned long dw = 77;
        double d = 77;
        float f = 77;
        EXPECT_EQ(player::var2int(v, i), r.intOk);
        EXPECT_EQ(i, r.intOk ? r.asInt : 77);
        ASSERT_TRUE(player::var2dword(v, dw));
        EXPECT_EQ(dw, static_cast<unsigned long>(r.asDword));
        ASSERT_TRUE(player::var2double(v, d));
        EXPECT_EQ(d, r.asDouble);
        ASSERT_TRUE(player::var2float(v, f));
        EXPECT_EQ(f, static_cast<float>(r.asDouble));
    }
}

// Host text beyond the basic plane survives host value -> wide -> UTF-8. Code points
// by hand from UTF-16 (0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00)); UTF-8
// bytes by hand from the four-byte pattern 11110xxx 10xxxxxx 10xxxxxx 10xxxxxx.
TEST(HostValues, Var2wstrJoinsSurrogatePairs)
{
    struct {
        const char* why;
        std::vector<WCHAR_T> units;  // the whole array; len below may be shorter
        uint32_t len;
        std::wstring wide;
        std::string utf8;
    } rows[] = {
        {"A, U+1F600, B", {0x41, 0xD83D, 0xDE00, 0x42}, 4, {L'A', wchar_t(0x1F600), L'B'}, "A\xF0\x9F\x98\x80" "B"},
        {"lowest pair U+10000", {0xD800, 0xDC00}, 2, {wchar_t(0x10000)}, "\xF0\x90\x80\x80"},
        {"highest pair U+10FFFF", {0xDBFF, 0xDFFF}, 2, {wchar_t(0x10FFFF)}, "\xF4\x8F\xBF\xBF"},
        {"two pairs in a row", {0xD83D, 0xDE00, 0xD83D, 0xDE01}, 4, {wchar_t(0x1F600), wchar_t(0x1F601)},
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
        // Lone surrogates stay as they came and are dropped on the way to UTF-8.
        {"high at the end", {0x41, 0xD83D}, 2, {L'A', wchar_t(0xD83D)}, "A"},
        {"high before a letter", {0xD800, 0x41}, 2, {wchar_t(0xD800), L'A'}, "A"},
        {"lone low", {0xDC00, 0x41}, 2, {wchar_t(0xDC00), L'A'}, "A"},
        {"low before high", {0xDE00, 0xD83D}, 2, {wchar_t(0xDE00), wchar_t(0xD83D)}, ""},
        {"high, then a pair", {0xD83D, 0xD83D, 0xDE00}, 3, {wchar_t(0xD83D), wchar_t(0x1F600)}, "\xF0\x9F\x98\x80"},
        // The length ends the text: a pair cut by it is a lone high surrogate.
        {"pair cut by the length", {0xD83D, 0xDE00}, 1, {wchar_t(0xD83D)}, ""},
        {"no surrogates", {0x0420, 0x41}, 2, {wchar_t(0x0420), L'A'}, "\xD0\xA0" "A"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<WCHAR_T> units = r.units;
        tVariant v{};
        v.type = TV_PWSTR;
        v.value.wstr.ptr = units.data();
        v.value.wstr.len = r.len;
        const std::wstring wide = player::var2wstr(&v);
        EXPECT_EQ(wide, r.wide);
        EXPECT_EQ(player::wstr2str(wide), r.utf8);
    }
}

TEST(HostValues, SimpleWriters)
{
    EXPECT_FALSE(player::null2var(nullptr));
    EXPECT_FALSE(player::empty2var(nullptr));
    EXPECT_FALSE(player::int2var(nullptr, 1, TV_I4));
    EXPECT_FALSE(player::bool2var(nullptr, true));
    EXPECT_FALSE(player::double2var(nullptr, 1.0, TV_R8));

    tVariant v{};
    ASSERT_TRUE(player::double2var(&v, 1.25, TV_I4));
    EXPECT_EQ(v.type, TV_R8);  // worked example: any code but 4 writes a double
    EXPECT_EQ(v.value.r8, 1.25);
    ASSERT_TRUE(player::double2var(&v, 1.25, TV_R4));
    EXPECT_EQ(v.type, TV_R4);
    EXPECT_EQ(v.value.r4, 1.25f);
    ASSERT_TRUE(player::int2var(&v, 0x1122334455667788ull, TV_I8));
    EXPECT_EQ(v.type, TV_I8);
    EXPECT_EQ(v.value.u64, 0x1122334455667788ull);
    ASSERT_TRUE(player::bool2var(&v, true));
    EXPECT_EQ(v.type, TV_BOOL);
    EXPECT_TRUE(v.value.b);
    ASSERT_TRUE(player::null2var(&v));
    EXPECT_EQ(v.type, TV_NULL);
}

TEST(HostValues, BlobGoesThroughHostMemory)
{
    GarbageMemory memory;
    tVariant v{};
    const unsigned char data[] = {1, 2, 3};
    ASSERT_TRUE(player::blob2var(&v, data, 3, &memory));
    EXPECT_EQ(v.type, TV_BLOB);
    EXPECT_EQ(v.value.blob.len, 3u);
    ASSERT_TRUE(memory.owns(v.value.blob.ptr));
    EXPECT_EQ(std::memcmp(v.value.blob.ptr, data, 3), 0);
    EXPECT_EQ(v.value.blob.ptr[3], 0);  // a zero byte beyond the data

    tVariant w{};
    EXPECT_FALSE(player::blob2var(&w, data, 0, &memory));  // worked example: size 0
    EXPECT_EQ(w.type, TV_EMPTY);
    EXPECT_FALSE(player::blob2var(&w, static_cast<const unsigned char*>(nullptr), 3, &memory));
    EXPECT_FALSE(player::blob2var(&w, data, 3, nullptr));
    memory.refuse = true;
    EXPECT_FALSE(player::blob2var(&w, data, 3, &memory));
    EXPECT_EQ(w.type, TV_EMPTY);
}

TEST(HostValues, StringsGoThroughHostMemoryZeroTerminated)
{
    GarbageMemory memory;
    tVariant v{};
    ASSERT_TRUE(player::wstr2var(&v, std::wstring(L"ab\0cd", 5), &memory));
    EXPECT_EQ(v.type, TV_PWSTR);
    EXPECT_EQ(v.value.wstr.len, 2u);  // up to the first zero element
    ASSERT_TRUE(memory.owns(v.value.wstr.ptr));
    EXPECT_EQ(memory.sizeOf(v.value.wstr.ptr), 3 * sizeof(WCHAR_T));
    EXPECT_EQ(v.value.wstr.ptr[0], 'a');
    EXPECT_EQ(v.value.wstr.ptr[1], 'b');
    EXPECT_EQ(v.value.wstr.ptr[2], 0);

    tVariant h{};
    ASSERT_TRUE(player::_vornstr2var(&h, units({0xD83D, 0xDE00}), &memory));
    EXPECT_EQ(h.value.wstr.len, 2u);
    EXPECT_EQ(h.value.wstr.ptr[2], 0);

    // Worked example: an empty text answers true, type 22, length 0, pointer untouched.
    tVariant e{};
    WCHAR_T marker = 0;
    e.value.wstr.ptr = &marker;
    e.value.wstr.len = 9;
    const int before = memory.calls;
    ASSERT_TRUE(player::wstr2var(&e, std::wstring(), &memory));
    EXPECT_EQ(e.type, TV_PWSTR);
    EXPECT_EQ(e.value.wstr.len, 0u);
    EXPECT_EQ(e.value.wstr.ptr, &marker);
    EXPECT_EQ(memory.calls, before);

    EXPECT_FALSE(player::wstr2var(&e, L"x", nullptr));
    memory.refuse = true;
    tVariant f{};
    EXPECT_FALSE(player::_vornstr2var(&f, units({'x'}), &memory));
    EXPECT_EQ(f.type, TV_PWSTR);
    EXPECT_EQ(f.value.wstr.len, 0u);
    EXPECT_EQ(f.value.wstr.ptr, nullptr);
}

// Only an empty text skips host memory: a text whose first element is zero is still copied,
// as no units and a terminator, with the pointer stored (or false when the memory is refused).
TEST(HostValues, TextStartingWithZeroStillGoesThroughHostMemory)
{
    struct {
        bool host;  // _vornstr2var, else wstr2var
        bool refuse;
        bool answer;
        const char* why;
    } rows[] = {
        {false, false, true, "wide text: copied up to its first zero element, a one-unit block"},
        {true, false, true, "host text: the same"},
        {false, true, false, "wide text: a refused allocation answers false"},
        {true, true, false, "host text: the same"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        GarbageMemory memory;
        memory.refuse = r.refuse;
        tVariant v{};
        WCHAR_T marker = 7;
        v.value.wstr.ptr = &marker;
        v.value.wstr.len = 9;
        const bool answer = r.host ? player::_vornstr2var(&v, units({0, 'a'}), &memory)
                                   : player::wstr2var(&v, std::wstring(L"\0a", 2), &memory);
        EXPECT_EQ(answer, r.answer);
        EXPECT_EQ(v.type, TV_PWSTR);
        EXPECT_EQ(v.value.wstr.len, 0u);
        EXPECT_EQ(memory.calls, 1);
        if (r.refuse) {
            EXPECT_EQ(v.value.wstr.ptr, nullptr);
        } else {
            ASSERT_TRUE(memory.owns(v.value.wstr.ptr));
            EXPECT_EQ(memory.sizeOf(v.value.wstr.ptr), sizeof(WCHAR_T));
            EXPECT_EQ(v.value.wstr.ptr[0], 0);
        }
    }
}

TEST(HostValues, AllocAndConvert)
{
    GarbageMemory memory;
    unsigned long length = 99;
    // Worked example: no memory manager gives null and still reports the length.
    EXPECT_EQ(player::AllocAndConvert(nullptr, L"abc", &length), nullptr);
    EXPECT_EQ(length, 3u);

    WCHAR_T* copy = player::AllocAndConvert(&memory, L"abc", &length);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(memory.owns(copy));
    EXPECT_EQ(memory.sizeOf(copy), 4 * sizeof(WCHAR_T));
    EXPECT_EQ(copy[0], 'a');
    EXPECT_EQ(copy[2], 'c');
    EXPECT_EQ(copy[3], 0);

    const WCHAR_T host[] = {0x0420, 0};
    WCHAR_T* hostCopy = player::AllocAndConvert(&memory, host);
    ASSERT_NE(hostCopy, nullptr);
    EXPECT_EQ(hostCopy[0], 0x0420);
    EXPECT_EQ(hostCopy[1], 0);

    const WCHAR_T empty[] = {0};
    WCHAR_T* emptyCopy = player::AllocAndConvert(&memory, empty, &length);
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(emptyCopy[0], 0);

    memory.refuse = true;
    EXPECT_EQ(player::AllocAndConvert(&memory, L"abc"), nullptr);
}

TEST(HostValues, Extractors)
{
    WCHAR_T text[] = {0xD83D, 0xDE00, 'x'};
    tVariant v{};
    v.type = TV_PWSTR;
    v.value.wstr.ptr = text;
    v.value.wstr.len = 2;
    std::wstring w = player::var2wstr(&v);
    ASSERT_EQ(w.size(), 1u);  // the value's length, the pair joined (mended)
    EXPECT_EQ(w[0], wchar_t(0x1F600));  // hand computation: 0x10000 + (0x3D << 10) + 0x200
    EXPECT_EQ(player::var2wstr(nullptr), L"");
    v.type = TV_PSTR;
    EXPECT_EQ(player::var2wstr(&v), L"");

    char bytes3[] = {1, 0, 2};
    tVariant b{};
    b.type = TV_BLOB;
    b.value.blob.ptr = bytes3;
    b.value.blob.len = 3;
    PByteArray copy = player::var2blob(&b);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.constData()[2], 2);
    EXPECT_EQ(player::var2blob(nullptr).size(), 0u);
}
