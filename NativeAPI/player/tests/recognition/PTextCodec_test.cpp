// Code-page encodings: the Vietnamese tables and the system code pages through iconv.
#include <gtest/gtest.h>

#include <iconv.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PTextCodec.h"
#include "RecognitionHost.h"

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// glibc's own conversion of one character, or "<none>" when it has no single result.
std::string glibc(wchar_t c, const char* codePage)
{
    iconv_t cd = iconv_open(codePage, "WCHAR_T");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "<no converter>";
    char in[sizeof(wchar_t)];
    std::memcpy(in, &c, sizeof c);
    char out[16];
    char* ip = in;
    char* op = out;
    size_t il = sizeof in, ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    const size_t f = iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || f == static_cast<size_t>(-1))
        return "<none>";
    return std::string(out, op);
}

std::string encodeWith(int id, const std::wstring& text)
{
    PEncodingFactory factory;
    std::unique_ptr<PEncoding> e(factory.create(id));
    return e ? e->encode(text) : std::string("<none>");
}

TEST(VietnameseEncodings, WorkedExamples)
{
    const std::wstring duong = L"Đường";
    // hexadecimal bytes as the code pages' own tables give them
    const struct {
        int id;
        std::wstring text;
        const char* bytes;
    } cases[] = {
        {cpTcvn3, duong, "A7 AD EA 6E 67"},
        {cpVni, duong, "D1 F6 F4 F8 6E 67"},
        {cpVps, duong, "F1 DC A9 6E 67"},
        {cpViscii, duong, "D0 DF B6 6E 67"},
        {cpVilat, duong, "44 75 6F 6E 67"},  // Duong
        {cpTcvn3, L"Ấ", "A2 CA"},
        {cpTcvn3Short, L"Ấ", "A2"},
        {cpTcvn3Low, L"Ấ", "CA"},
        {cpTcvn3Low, L"Ă", "A8"},
        {cpTcvn3Low, L"Đ", "AE"},
        {cpTcvn3, L"Ằ", "A1 BB"},
        {cpTcvn3, L"Ỳ", "59 FA"},
        {cpTcvn3Short, L"Ỳ", "59"},
        {cpTcvn3, L"ABC", "41 42 43"},
        {cpTcvn3Low, L"ABC", "61 62 63"},
        {cpVni, L"à", "61 F8"},
        {cpVniShort, L"à", "F8"},
        {cpVni, L"ấ", "61 E1"},
        {cpVni, L"Ặ", "41 CB"},
        {cpVni, L"ờ", "F4 F8"},
        {cpVni, L"Ự", "D6 CF"},
        {cpVni, L"ì", "EC"},
        {cpVni, L"Ỵ", "CE"},
        {cpVniShort, L"ấ", "E1"},
        {cpVniShort, L"ờ", "F8"},
        {cpVniShort, L"ơ", "F4"},
        {cpVilat, L"Ấự", "41 75"},
        {cpVilat, L"đ", "64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.bytes);
        EXPECT_EQ(hex(encodeWith(c.id, c.text)), c.bytes);
    }
}

TEST(VietnameseEncodings, EveryTableEdge)
{
    const int ids[] = {cpTcvn3, cpTcvn3Short, cpTcvn3Low, cpVni, cpVniShort, cpVps, cpViscii, cpVilat};
    for (int id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(encodeWith(id, L""), "");
        EXPECT_EQ(hex(encodeWith(id, L"\u20AC")), "3F");  // not in the table: "?"
        EXPECT_EQ(hex(encodeWith(id, L"\u00A0")), "A0");
        EXPECT_EQ(hex(encodeWith(id, std::wstring(1, static_cast<wchar_t>(-5)))), "3F");  // not ASCII
        PEncodingFactory factory;
        std::unique_ptr<PEncoding> e(factory.create(id));
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->canEncode());
        EXPECT_FALSE(e->canDecode());
        EXPECT_EQ(e->decode("\xD0\xDF"), L"");
        EXPECT_NE(e->lastError().code(), 0);
    }
}

TEST(VietnameseEncodings, TablesHaveTheirShape)
{
    const PCodeTable* tables[] = {&tcvn3Table(), &tcvn3ShortTable(), &tcvn3LowTable(), &vniTable(),
                                  &vniShortTable(), &vpsTable(), &visciiTable(), &vilatTable()};
    for (const PCodeTable* t : tables) {
        EXPECT_EQ(t->size(), 135u);  // no-break space, Đ, đ and 132 vowel letters
        for (const auto& entry : *t)
            EXPECT_EQ(entry.first, tables[0]->count(entry.first) ? entry.first : -1);  // the same keys
    }
    int two = 0;
    for (const auto& entry : vniTable())
        two += entry.second.size() == 2;
    EXPECT_EQ(two, 116);  // 116 two-byte keys, 19 one-byte keys
    std::set<std::string> vps;
    for (const auto& entry : vpsTable())
        vps.insert(entry.second);
    EXPECT_EQ(vps.size(), 135u);  // all VPS values differ
}

TEST(VietnameseEncodings, VisciiAgreesWithGlibc)
{
    for (const auto& entry : visciiTable()) {
        SCOPED_TRACE(static_cast<int>(entry.first));
        if (entry.first == 0x00A0)
            continue;  // VISCII has no no-break space; the table lends it Õ's byte
        EXPECT_EQ(hex(entry.second), hex(glibc(entry.first, "VISCII")));
    }
}

TEST(VietnameseEncodings, TcvnAgreesWithGlibcWhereItHasOneByte)
{
    // glibc's TCVN5712-1 also codes the toned capitals, which TCVN3 writes in two bytes;
    // every key that TCVN3 writes in one byte must agree
    int compared = 0;
    for (const auto& entry : tcvn3Table()) {
        if (entry.second.size() != 1)
            continue;
        SCOPED_TRACE(static_cast<int>(entry.first));
        EXPECT_EQ(hex(entry.second), hex(glibc(entry.first, "TCVN5712-1")));
        ++compared;
    }
    EXPECT_EQ(compared, 75);  // 67 small letters, 7 capitals, the no-break space
    // TCVN3_LOW writes every letter as its small form; glibc's C.UTF-8 knows the case mapping
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale for the case mapping";
    for (const auto& entry : tcvn3LowTable()) {
        SCOPED_TRACE(static_cast<int>(entry.first));
        EXPECT_EQ(hex(entry.second), hex(glibc(static_cast<wchar_t>(std::towlower(entry.first)), "TCVN5712-1")));
    }
    std::setlocale(LC_CTYPE, "C");
}

TEST(SystemEncodings, Cyrillic)
{
    const std::wstring text = L"Привет, мир";
    // CP1251 bytes of the text: glibc iconv -t CP1251 gives CF F0 E8 E2 E5 F2 2C 20 EC E8 F0
    PError error;
    const std::string bytes1251 = encodeToCodePage(text, cp1251, &error);
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(hex(bytes1251), "CF F0 E8 E2 E5 F2 2C 20 EC E8 F0");
    EXPECT_EQ(decodeFromCodePage(bytes1251, cp1251), text);

    // KOI8-R (RFC 1489): П F0, р D2, и C9, в D7, е C5, т D4
    const std::string koi = encodeToCodePage(L"Привет", cpKoi8r);
    EXPECT_EQ(hex(koi), "F0 D2 C9 D7 C5 D4");
    EXPECT_EQ(decodeFromCodePage(koi, cpKoi8r), L"Привет");

    // CP866 (DOS Cyrillic): П 8F, р E0
    EXPECT_EQ(hex(encodeToCodePage(L"Пр", cp866)), "8F E0");

    // CP1257 has no Cyrillic letters: the whole result is empty, and says why
    EXPECT_EQ(encodeToCodePage(text, cp1257, &error), "");
    EXPECT_EQ(error.code(), 4);

    EXPECT_EQ(encodeToCodePage(L"Đường", cpUtf8), "\xC4\x90\xC6\xB0\xE1\xBB\x9D\x6E\x67");  // UTF-8 by hand
    EXPECT_EQ(decodeFromCodePage("\xC4\x90\xC6\xB0\xE1\xBB\x9D\x6E\x67", cpUtf8), L"Đường");
    EXPECT_EQ(decodeFromCodePage("\xC4", cpUtf8, &error), L"");  // a cut sequence
    EXPECT_NE(error.code(), 0);
}

TEST(SystemEncodings, Cp1258KeepsTheLastLetter)
{
    // CP1258 writes ư as FD and the tone as a combining byte: ừ is FD CC (glibc's CP1258)
    EXPECT_EQ(hex(encodeToCodePage(L"ừ", cp1258)), "FD CC");
    // glibc holds back the last letter for a following tone; it must still come out
    EXPECT_EQ(decodeFromCodePage("\x61", cp1258), L"a");
    EXPECT_EQ(decodeFromCodePage("\xFD\xCC", cp1258), L"ừ");
}

TEST(SystemEncodings, UnknownAndEmpty)
{
    PError error;
    // glibc has no converter named CP20127: a clear failure, not an empty success
    EXPECT_EQ(encodeToCodePage(L"abc", cp20127, &error), "");
    EXPECT_EQ(error.code(), 3);
    EXPECT_NE(error.message().toStdString().find("CP20127"), std::string::npos);
    EXPECT_EQ(decodeFromCodePage("abc", cp20127, &error), L"");
    EXPECT_EQ(error.code(), 3);

    const int ids[] = {cpNone, 12345};
    for (int id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(encodeToCodePage(L"abc", id, &error), "");
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(decodeFromCodePage("abc", id, &error), L"");
        EXPECT_EQ(error.code(), 1);
    }
    EXPECT_EQ(encodeToCodePage(L"", cp1251), "");
    EXPECT_EQ(decodeFromCodePage("", cp1251), L"");
}

TEST(SystemEncodings, DecodeOpensOnlyItsOwnScope)
{
    // decode does not ask canDecode: no scope of canDecode stands inside its own.
    PEncodingFactory factory;
    std::unique_ptr<PEncoding> cp1251(factory.create(1251));
    ASSERT_TRUE(cp1251);
    std::vector<std::string> lines;
    {
        TraceCapture capture(5);
        EXPECT_EQ(cp1251->decode(std::string("\xC6")), std::wstring(1, wchar_t(0x0416))); // CP1251 C6 is Ж
        lines = capture.lines;
    }
    const std::vector<std::string> expected = {"PEncoding::decode started", "PEncoding::decode end"};
    EXPECT_EQ(lines, expected);
    std::unique_ptr<PEncoding> none(factory.create(0));
    EXPECT_TRUE(none->decode(std::string("abc")).empty()); // identifier 0 still gives nothing
}

TEST(SystemEncodings, DecodeGoesByTheConverterNameAlone)
{
    // decode hands the record's converter name to iconv without asking canDecode, so a
    // record whose identifier is not above 0 still decodes; encode goes through canEncode.
    // Expected texts: iconv(1) -f CP1251 / -f KOI8-R of the same bytes.
    const struct {
        int id;
        const char* converter;
        const char* bytes;
        std::wstring text;
    } cases[] = {
        {-1, "CP1251", "\xC0\xE1", L"\u0410\u0431"},  // Аб
        {0, "KOI8-R", "\xE1", L"\u0410"},             // А
        {-20866, "KOI8-R", "abc", L"abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        PEncodingPrivate record;
        record.id = c.id;
        record.converterName = c.converter;
        PEncoding encoding(record);
        EXPECT_FALSE(encoding.canDecode());
        EXPECT_EQ(encoding.decode(c.bytes), c.text);
        EXPECT_EQ(encoding.lastError().code(), 0);
        EXPECT_EQ(encoding.encode(L"abc"), "");
        EXPECT_NE(encoding.lastError().code(), 0);
    }
    PEncodingPrivate unnamed;
    unnamed.id = 1251;
    EXPECT_EQ(PEncoding(unnamed).decode("abc"), L"");  // no converter name: nothing
}

TEST(EncodingFactory, Identifiers)
{
    PEncodingFactory factory;
    const std::vector<int> expected = {0,      775,    866,    1251,   1257,   1258,   20127,  20866,  65001,
                                       101258, 111258, 121258, 201258, 211258, 311258, 411258, 511258};
    EXPECT_EQ(factory.encodings(), expected);
    EXPECT_TRUE(factory.hasEncoding(0));
    EXPECT_FALSE(factory.hasEncoding(12345));
    EXPECT_EQ(factory.create(12345), nullptr);
    EXPECT_EQ(factory.create(std::string("CP1251")), nullptr);

    std::unique_ptr<PEncoding> none(factory.create(0));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->canEncode());
    EXPECT_FALSE(none->canDecode());
    EXPECT_EQ(none->encode(L"x"), "");
    EXPECT_EQ(none->decode("x"), L"");  // never handed to iconv with an empty name

    std::unique_ptr<PEncoding> cp(factory.create(1251));
    ASSERT_TRUE(cp);
    EXPECT_TRUE(cp->canEncode());
    EXPECT_TRUE(cp->canDecode());
    EXPECT_NE(dynamic_cast<PVISCII*>(std::unique_ptr<PEncoding>(factory.create(cpViscii)).get()), nullptr);
}

} // namespace
