// Encoding helpers: hexadecimal, spaced byte lists, the three Base64 decoders, PEM.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base64.h"
#include "encoding.h"
#include "testsupport.h"

using namespace detail::crypto;

namespace {

// Checks the conversions between bytes and text: hexadecimal, Base64 and PEM. Several helpers are
// called twice, first with a null buffer for the room needed and then to write, and filler behind
// the result shows a write that goes too far. The query may answer more than the write uses, so
// the final length is read from the size cell after the second call, except with base64_to_binary,
// which leaves the cell alone. The Base64 decoders differ in strictness: base64::decode refuses
// irregular text, the lenient one drops what it cannot read, and the stream one stops early or
// answers -1.
std::string bytesOf(const unsigned char* p, std::size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(Base64Codec, Rfc4648TestVectors)
{
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.first);
        EXPECT_EQ(base64::encode(v.first), v.second);
        std::string decoded;
        EXPECT_TRUE(base64::decode(v.second, decoded));
        EXPECT_EQ(decoded, v.first);
    }
    // Every byte value: the alphabet's last digits "+" and "/" come from 0xFB..0xFF (hand computation).
    EXPECT_EQ(base64::encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

TEST(Base64Codec, StrictDecodeRefusesWhatRfc4648DoesNotAllow)
{
    // RFC 4648 sections 3.3 to 3.5: padding required, no foreign characters, zero pad bits.
    const char* refused[] = {
        "Zg", "Zg=", "Zm8", "Z===", "Zm9v\n", "Zm 9v", "Zg==Zg==", "Zm=v", "Zh==", "Zm9=", "=Zg=", "Zm9v-A==",
    };
    // In "Zh==" the digit h is 33, binary 100001; its top two bits finish the byte "f" and the
    // other four, 0001, are not zero. "Zm9=" fails the same way: 9 is 61, binary 111101, and
    // leaves 01.
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        std::string out = "x";
        EXPECT_FALSE(base64::decode(text, out));
    }
}

TEST(EncodingHelpers, SpacedHexAndWordReversal)
{
    // Worked examples of the helpers' documentation.
    const unsigned char bytes[] = {0x0A, 0x1B, 0xFF};
    uint32_t size = 0;
    EXPECT_TRUE(binary_to_spaced_hex(bytes, 3, nullptr, &size));
    // The query answers 3n, here 9, as if each byte took a space; the write reports 3n - 1 = 8,
    // since none follows the last byte.
    EXPECT_EQ(size, 9u);
    std::vector<char16_t> out(size + 1, u'#');
    EXPECT_TRUE(binary_to_spaced_hex(bytes, 3, out.data(), &size));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::u16string(out.data(), 8), u"0a 1b ff");
    EXPECT_EQ(out[8], u'#');  // nothing beyond 3n - 1

    char16_t one[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_TRUE(binary_to_spaced_hex(bytes + 2, 1, one, &size));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(std::u16string(one, 3), u"ff#");

    // An empty range writes nothing (callers pass at least one byte).
    char16_t none[1] = {u'#'};
    EXPECT_TRUE(binary_to_spaced_hex(bytes, 0, none, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(none[0], u'#');

    // Whitespace runs, tabs and line breaks included, separate the words and come back as single
    // spaces, with none at the ends. Text without a word comes back as it was: two blanks stay two
    // blanks.
    const struct {
        std::u16string in, out;
    } words[] = {
        {u"0a 1b ff", u"ff 1b 0a"}, {u"  ", u"  "}, {u"", u""}, {u"\t0a\r\n1b ", u"1b 0a"}, {u"ab", u"ab"},
    };
    for (const auto& w : words)
        EXPECT_EQ(reverse_words(w.in), w.out);
}

TEST(EncodingHelpers, SpacedHexToBinaryReadsPairsAndSkipsBadPieces)
{
    // Bytes: the hexadecimal pairs read by hand; full-width letters count as digits.
    struct Row {
        std::u16string text;
        std::string bytes;
    } rows[] = {
        {u"0a 1b ff", "\x0a\x1b\xff"},
        {u"0A 1B FF", "\x0a\x1b\xff"},
        {u"\uFF41\uFF42 \uFF26\uFF26", "\xab\xff"},
        {u"a 1b", "\x1b"},         // short piece: no byte
        {u"zz 1b", "\x1b"},        // no hexadecimal digits: no byte
        {u"a b c d e", ""},        // short pieces cannot overrun the answered size
        {u"", ""},
    };
    for (const Row& row : rows) {
        // The bytes are not printable, so a failing row is named by its byte count in dots: three
        // for the first.
        SCOPED_TRACE(std::string(row.bytes.size(), '.'));
        uint32_t size = 0;
        const uint32_t length = static_cast<uint32_t>(row.text.size());
        EXPECT_TRUE(spaced_hex_to_binary(row.text.c_str(), length, nullptr, &size));
        // Half the length is an upper bound, not the count: "0a 1b ff" has 8 characters, so 4 are
        // offered and 3 written. For "a b c d e" the bound is 9 / 2 = 4, fewer than its five
        // pieces, so a byte per short piece would overrun it.
        EXPECT_EQ(size, length / 2);
        std::vector<unsigned char> out(size + 1, 0xEE);
        EXPECT_TRUE(spaced_hex_to_binary(row.text.c_str(), length, out.data(), &size));
        EXPECT_EQ(bytesOf(out.data(), size), row.bytes);
        EXPECT_LE(size, length / 2);
        EXPECT_EQ(out[length / 2], 0xEE);
    }
}

TEST(EncodingHelpers, WriteHexDigitsAndSplit)
{
    // Digits by hand.
    char16_t out[9] = {};
    write_hex_digits(0xA0, 4, out);
    EXPECT_EQ(std::u16string(out, 4), u"00a0");
    // More digits than asked for are cut from the top: the low two of 12345678 remain. Fewer are
    // filled up with zeros, as in 00a0 above.
    write_hex_digits(0x12345678, 2, out);
    EXPECT_EQ(std::u16string(out, 2), u"78");
    write_hex_digits(0xDEADBEEF, 8, out);
    EXPECT_EQ(std::u16string(out, 8), u"deadbeef");

    // Empty pieces are dropped, so the leading, doubled and trailing commas yield nothing and two
    // pieces remain.
    const std::vector<std::u16string> pieces = split_wide(u",a,,bc,", u",");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], u"a");
    EXPECT_EQ(pieces[1], u"bc");
    EXPECT_TRUE(split_wide(u"", u",").empty());
    EXPECT_EQ(split_wide(u"abc", u",").size(), 1u);
}

TEST(EncodingHelpers, LenientDecoder)
{
    // Worked examples of the helpers' documentation, then leftovers computed by hand.
    struct Row {
        std::string text;
        std::string bytes;
    } rows[] = {
        {"QUJD", "ABC"}, {"QUI=", "AB"}, {"QUI", "AB"}, {"QQ==", "A"}, {"QQ", "A"},
        {"QU\r\nJD", "ABC"}, {"-----", ""}, {"", ""},
        {"QUJDR", "ABC"},   // one leftover character carries no byte
        {"QUJD=", "ABC"},   // nor does a lone "=" after the last group
        {"R", ""},
        {"QU JD", "ABC"},     // blanks dropped
        {"Q*U*J*D", "ABC"},   // foreign characters dropped
    };
    // Each digit brings 6 bits: two left over make one byte, three make two, and a single one
    // makes none. So "QUI" gives AB without its padding, while the R of "QUJDR" vanishes.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decode_base64_lenient(row.text), row.bytes);
    }
}

int streamDecode(const std::string& text, unsigned char* out, std::size_t capacity)
{
    std::istringstream in(text);
    return decode_base64_stream(in, out, capacity);
}

TEST(EncodingHelpers, StrictStreamDecoder)
{
    // Counts: worked examples of the helpers' documentation, the rest by hand.
    struct Row {
        std::string text;
        int written;
        std::string bytes;
    } rows[] = {
        {"QUJD\r\nRA==", 4, "ABCD"},
        {"QUJDR", -1, ""},
        {"QUJD-", 3, "ABC"},
        {"\r\n\r\nQUJD", 3, "ABC"},
        {"=QUJD", 0, ""},
        {"Q=", -1, ""},
        {"QQ=A", -1, ""},
        {"QUI=", 2, "AB"},
        {"QUJD\xC3", 3, "ABC"},
    };
    // Where the odd character falls decides the result. At a group boundary it ends the decoding
    // with the count so far: 3 for "QUJD-", 0 for "=QUJD". Inside a group, as in "Q=" or "QQ=A",
    // or when the text ends there, as in "QUJDR", the answer is -1.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        unsigned char out[16];
        std::memset(out, 0, sizeof out);
        const int n = streamDecode(row.text, out, sizeof out);
        EXPECT_EQ(n, row.written);
        // A count of -1 passed to bytesOf would turn into an enormous size_t, so the bytes are
        // compared only when some were written.
        if (n > 0) {
            EXPECT_EQ(bytesOf(out, n), row.bytes);
        }
    }
    // A group crossing the capacity is cut there; nothing beyond is written.
    unsigned char small[4] = {0, 0, 0xEE, 0xEE};
    EXPECT_EQ(streamDecode("QUJD", small, 2), 2);
    EXPECT_EQ(bytesOf(small, 2), "AB");
    EXPECT_EQ(small[2], 0xEE);
}

TEST(EncodingHelpers, BinaryToStringSizesAndForms)
{
    // Sizes: worked examples of the helpers' documentation.
    std::vector<unsigned char> data(49);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    struct Row {
        uint32_t n;
        int form;
        uint32_t query, written;
    } rows[] = {{48, 1, 66, 64}, {49, 1, 70, 68}, {48, 0, 122, 120}, {49, 2, 49, 49}};
    // Form 1 is bare Base64: 48 bytes make 16 groups, 64 characters, and the query adds 2. Form 0
    // adds 27 characters of header, 25 of footer and two line breaks: 64 + 27 + 25 + 4 = 120,
    // again queried with 2 more. Form 2 keeps the byte count.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n * 10 + row.form);
        uint32_t size = 0;
        ASSERT_TRUE(binary_to_string(data.data(), row.n, row.form, nullptr, &size));
        EXPECT_EQ(size, row.query);
        std::vector<char> out(size + 1, '#');
        ASSERT_TRUE(binary_to_string(data.data(), row.n, row.form, out.data(), &size));
        EXPECT_EQ(size, row.written);
        EXPECT_EQ(out[row.written], '#');
        const std::string text(out.data(), size);
        const std::string b64 = base64::encode(data.data(), row.n);
        if (row.form == 1) {
            EXPECT_EQ(text, b64);
        } else if (row.form == 0) {
            EXPECT_EQ(text, "-----BEGIN CERTIFICATE-----\r\n" + b64 + "\r\n-----END CERTIFICATE-----");
        }
    }
    // Too little room, and an unknown form, answer false and write nothing.
    char out[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    uint32_t size = 7;
    EXPECT_FALSE(binary_to_string(data.data(), 48, 1, out, &size));
    size = 7;
    EXPECT_FALSE(binary_to_string(data.data(), 48, 2, out, &size));
    EXPECT_EQ(out[0], '#');
    EXPECT_FALSE(binary_to_string(data.data(), 3, 3, nullptr, &size));
}

std::string toDer(const std::string& text)
{
    uint32_t size = 0;
    // The query answers the whole text length, which is enough for each form: DER keeps its length
    // and Base64 shrinks.
    certificate_text_to_binary(text.data(), static_cast<uint32_t>(text.size()), nullptr, &size);
    EXPECT_EQ(size, text.size());
    std::vector<unsigned char> out(size + 1, 0);
    EXPECT_TRUE(certificate_text_to_binary(text.data(), static_cast<uint32_t>(text.size()), out.data(), &size));
    return bytesOf(out.data(), size);
}

TEST(EncodingHelpers, CertificateTextGivesOpensslDer)
{
    if (!testsupport::haveTool("openssl"))
        GTEST_SKIP() << "openssl missing";
    const std::string dir = testsupport::tempDir();
    const std::string pem = dir + "/cert.pem", der = dir + "/cert.der", key = dir + "/key.pem";
    auto r = testsupport::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-subj", "/CN=Sigvault test", "-days", "2", "-keyout", key, "-out", pem},
                              "", 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = testsupport::run({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der}, "", 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string pemText = testsupport::readFile(pem);
    const std::string derBytes = testsupport::readFile(der);  // openssl x509 -outform DER
    ASSERT_FALSE(derBytes.empty());

    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    const std::size_t b = pemText.find(begin), e = pemText.find(end);
    // Both markers must be found before the subtraction below, since npos would give a meaningless
    // offset and length.
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    const std::string body = pemText.substr(b + begin.size(), e - b - begin.size());
    std::string oneLine;
    for (char c : body)
        if (c != '\r' && c != '\n')
            oneLine += c;
    std::string crlf;
    for (char c : pemText)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const struct {
        const char* name;
        std::string text;
    } forms[] = {
        {"PEM", pemText}, {"PEM with CR LF", crlf}, {"Base64 with line breaks", body},
        {"Base64 on one line", oneLine}, {"DER", derBytes},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // Only the leading bytes are compared, as many as openssl's DER has.
        EXPECT_EQ(toDer(form.text).substr(0, derBytes.size()), derBytes);
    }
}

TEST(EncodingHelpers, Base64ToBinaryStaysInsideItsLength)
{
    // Size query: (length / 4) * 3, plus 3 for a partial group (by hand).
    uint32_t size = 0;
    EXPECT_TRUE(base64_to_binary("QUJD", 4, nullptr, &size));
    EXPECT_EQ(size, 3u);
    // 6 characters are one full group and a part of one: 3 + 3 = 6, though decoding them gives
    // only 4 bytes.
    EXPECT_TRUE(base64_to_binary("QUJDRA", 6, nullptr, &size));
    EXPECT_EQ(size, 6u);
    // A length shorter than the text: only that much is read.
    const char text[] = "QUJDQUJDQUJDQUJDQUJDQUJD";
    std::vector<unsigned char> out(4, 0xEE);
    size = 77;
    EXPECT_TRUE(base64_to_binary(text, 4, out.data(), &size));
    EXPECT_EQ(size, 77u);  // the size cell is left alone
    EXPECT_EQ(bytesOf(out.data(), 3), "ABC");
    EXPECT_EQ(out[3], 0xEE);
    // A fifth character alone holds 6 bits, less than a byte, and is refused here where the
    // lenient decoder drops it.
    EXPECT_FALSE(base64_to_binary("QUJDR", 5, out.data(), &size));
}

} // namespace
