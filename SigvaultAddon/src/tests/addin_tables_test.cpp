// The add-in's exception family, its error tables and line forms, the host value getters,
// the framework members of this build and the GOST and support-library tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <utf8cpp/utf8.h>

#include "AddInErrors.h"
#include "VariantGetters.h"
#include "crypto_context.h"
#include "ctcl_tables.h"
#include "pkcs11_errors.h"
#include "pkcs11_tables.h"
#include "utf_conversion.h"

namespace {

using addon_exception::PKCS11Exception;
using addon_exception::TokenException;
using addon_exception::XMLDSignAddInException;

// Expected strings are written as UTF-8 literals, so every UTF-16 result goes through here before
// it is compared. It also lets gtest print a readable text when a comparison fails.
std::string u8(const std::u16string& s)
{
    return wstringToUtf8(s);
}

TEST(SigvaultErrors, AddInExceptionTable)
{
    // Rows: the add-in's own error table.
    const struct {
        uint8_t index;
        bool custom;
        const char* title;
        const char* text;
        int code;
        const char* codeText;
    } rows[] = {
        {1, false, "Ошибка криптографии", "Системная криптографическая ошибка - 0x", 1, "1"},
        {3, false, "Неправильный параметр", "Неправильный тип параметра ", 3, "3"},
        {8, false, "Неправильный параметр", "Неправильный тип параметра ", 8, "8"},
        {8, true, "Ошибка криптографии", "Системная криптографическая ошибка - 0x", 1, "1"},  // custom: entry 1
        {0, false, "", "", 0, "0"},
    };
    for (const auto& row : rows) {
        // The index is a uint8_t, which a stream would print as a character, so it is widened to
        // int for the trace.
        SCOPED_TRACE(int(row.index));
        XMLDSignAddInException e(row.index, row.custom);
        EXPECT_EQ(u8(e.title()), row.title);
        EXPECT_EQ(u8(e.text()), row.text);
        EXPECT_EQ(e.code(), row.code);
        EXPECT_EQ(u8(e.codeText()), row.codeText);
        // index() gives back the constructor argument even when the custom flag switches the texts
        // to entry 1. The row {8, true} therefore reports code 1 but index 8, and callers must not
        // treat the two as the same number.
        EXPECT_EQ(e.index(), row.index);
    }
}

TEST(SigvaultErrors, TokenExceptionsAndLineForms)
{
    // Texts: the PKCS#11 and token tables; lines: "[pkcs11:" / "[token:" forms.
    const struct {
        // The short code text keeps the last two decimal digits of the value, leading zero
        // included: 0xA0 is 160 and gives "60", 0x69 is 105 and gives "05", while 4 stays "4". The
        // line form prints the whole value as a signed 32-bit number, so 0x80000000 appears as
        // -2147483648 although its short text, "48", comes from the unsigned 2147483648.
        uint32_t rv;
        const char* text;
        const char* codeText;
        const char* line;
    } rows[] = {
        {0xA0, "Функции передан PIN-код, который не соответствует тому, который сохранен на токене.", "60",
         "[pkcs11:160] Функции передан PIN-код, который не соответствует тому, который сохранен на токене.\n"},
        {0x4, "PKCS11 unknown exception", "4", "[pkcs11:4] PKCS11 unknown exception\n"},
        {0x69, "Невозможно зашифровать ключ.", "05", "[pkcs11:105] Невозможно зашифровать ключ.\n"},
        {0x6A, "Невозможно зашифровать ключ.", "06", "[pkcs11:106] Невозможно зашифровать ключ.\n"},
        {0x80000000u, "CKR_VENDOR_DEFINED", "48", "[pkcs11:-2147483648] CKR_VENDOR_DEFINED\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rv);
        PKCS11Exception e(row.rv);
        EXPECT_EQ(u8(e.title()), "PKCS11");
        EXPECT_EQ(u8(e.text()), row.text);
        EXPECT_EQ(u8(e.codeText()), row.codeText);
        EXPECT_EQ(u8(tokenErrorLine(e)), row.line);
    }
    TokenException unknown(13);
    EXPECT_EQ(u8(unknown.title()), "Token");
    EXPECT_EQ(u8(unknown.text()), "Token detail unknown exception");
    // A TokenException has the title "Token", yet its line still starts with "[pkcs11:". The
    // "[token:" form belongs to the PError overload checked next, which uses the code and the
    // message and leaves the module name out of the line.
    EXPECT_EQ(u8(tokenErrorLine(TokenException(7))), "[pkcs11:7] Ошибка поиска объекта на токене.\n");
    const PError token(10401, PString("Объект не найден на слоте rutoken:0"), PString("detail::pkcs11::hash"),
                       PString(), 1);
    EXPECT_EQ(u8(tokenErrorLine(token)), "[token:10401] Объект не найден на слоте rutoken:0\n");
}

TEST(SigvaultErrors, SupportLibraryTable)
{
    // 145 codes: 0..124, 126..134, 150, 151, 201..206, 404, 1991, 1992.
    EXPECT_EQ(ctclMessages.size(), 145u);
    // The absent codes sit on the edges of the runs: 125 is the gap between 124 and 126, 135 and
    // 149 enclose the next gap, 152 and 200 the one after it, and 207 and -1 lie just outside. The
    // size adds up as 125 + 9 + 2 + 6 + 1 + 2 = 145.
    for (int32_t absent : {125, 135, 149, 152, 200, 207, -1})
        EXPECT_EQ(ctclMessages.count(absent), 0u) << absent;
    const struct {
        int32_t code;
        const char* text;
    } rows[] = {
        {0, "Операция выполнена успешно"},
        {1, "Неправильное использование параметров"},
        {124, "Контейнер не найден"},
        {126, "Ошибка создания контекста списка отзыва"},
        {404, "Пользователь отказался от создания контейнера"},
        {1992, "Ошибка дополнительного криптографического функционала"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        try {
            // Each code that has a row raises, including 0, whose text reports success. A caller
            // must therefore test for success before calling this function.
            raiseSupportLibraryError(row.code);
            ADD_FAILURE() << "nothing raised";
        } catch (const SupportLibraryError& e) {
            EXPECT_EQ(u8(e.text), std::string("Дополнительный криптографический функционал : ") + row.text);
        }
    }
    // A code without a row returns normally, so control carries on after the call as if nothing
    // had happened.
    EXPECT_NO_THROW(raiseSupportLibraryError(125));
    EXPECT_EQ(u8(supportLibraryErrorTitle), "Ошибка криптографии (Quorvane)");
}

tVariant make(uint16_t type)
{
    tVariant v;
    // The value member is a union, so the whole structure is zeroed before the type is set. Tests
    // then fill in just the member they need, and pointers and lengths they leave alone are null
    // and zero.
    std::memset(&v, 0, sizeof(v));
    v.type = type;
    return v;
}

// Turns the outcome of a getter into a string: the exception's message, or an empty string when
// nothing was raised. The second handler is needed because utfcpp's exceptions do not derive from
// std::invalid_argument. Other exception types pass through and fail the test.
template <typename F>
std::string raisedBy(F f)
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    } catch (const utf8::exception& e) {
        return e.what();
    }
    return "";
}

TEST(SigvaultGetters, Integers)
{
    // Values worked by hand from the accepted types.
    tVariant v = make(TV_I2);
    v.value.i16 = -1;
    EXPECT_EQ(variantToInt32(&v), -1);
    v = make(TV_UI1);
    v.value.u8 = 255;
    EXPECT_EQ(variantToInt32(&v), 255);
    v = make(TV_I1);
    v.value.i8 = -5;
    EXPECT_EQ(variantToInt32(&v), -5);
    v = make(TV_UI2);
    v.value.u16 = 65535;
    EXPECT_EQ(variantToInt32(&v), 65535);
    // Fractions are cut towards zero, not rounded down: 2.9 gives 2 and -2.9 gives -2, where a
    // floor would give -3.
    for (double d : {2.9, -2.9}) {
        v = make(TV_R8);
        v.value.r8 = d;
        EXPECT_EQ(variantToInt32(&v), static_cast<int>(std::trunc(d)));
    }
    v = make(TV_R4);
    v.value.r4 = 7.5f;
    EXPECT_EQ(variantToInt32(&v), 7);
    // These five types are read through the same 32 bits and answered as signed. A TV_UI4 holding
    // the bits of -7 comes back as -7, not as 4294967289.
    for (uint16_t t : {TV_I4, TV_ERROR, TV_UI4, TV_INT, TV_UINT}) {
        v = make(t);
        v.value.i32 = -7;
        EXPECT_EQ(variantToInt32(&v), -7) << t;
    }
    // The 64-bit getter widens a 32-bit integer without its sign: the bits of -1 are 0xFFFFFFFF
    // and give 4294967295. A floating-point value keeps its sign, as -3.5 shows below by giving
    // -3.
    v = make(TV_I4);
    v.value.i32 = -1;
    EXPECT_EQ(variantToInt64(&v), 4294967295LL);
    v = make(TV_R8);
    v.value.r8 = -3.5;
    EXPECT_EQ(variantToInt64(&v), -3);
    for (uint16_t t : {TV_EMPTY, TV_I8, TV_UI8, TV_BOOL, TV_PWSTR, TV_BLOB, TV_DATE}) {
        v = make(t);
        EXPECT_EQ(raisedBy([&] { variantToInt32(&v); }), "Invalid variant cast type") << t;
    }
    // Even the 64-bit getter refuses the 64-bit type TV_I8; its input has to be one of the
    // narrower types or a floating-point number.
    v = make(TV_I8);
    EXPECT_EQ(raisedBy([&] { variantToInt64(&v); }), "Invalid variant cast type");
    // Floating-point values with no 32-bit integer are refused rather than converted.
    const struct {
        // The limit applies after the fraction is dropped: 2147483647.9 becomes 2147483647 and
        // fits, while 2147483648.0 is one too many. Such values have to be refused before the
        // cast, because converting an out-of-range or NaN double to an integer is undefined in
        // C++.
        double value;
        bool accepted;
    } limits[] = {{2147483647.9, true}, {-2147483648.9, true}, {2147483648.0, false}, {-2147483649.0, false},
                  {NAN, false}, {INFINITY, false}, {1e300, false}};
    for (const auto& row : limits) {
        v = make(TV_R8);
        v.value.r8 = row.value;
        EXPECT_EQ(raisedBy([&] { variantToInt32(&v); }).empty(), row.accepted) << row.value;
    }
    v = make(TV_R4);
    v.value.r4 = NAN;
    EXPECT_EQ(raisedBy([&] { variantToInt64(&v); }), "Invalid variant cast type");
    EXPECT_EQ(raisedBy([] { variantToInt32(nullptr); }), "Invalid variant cast type");
}

TEST(SigvaultGetters, TextsBytesAndBooleans)
{
    // The literal is split in two because "d" is a hexadecimal digit: written together, the escape
    // would read on and become \xD800d. The variant stores a bare pointer into this string, so the
    // string must outlive the calls and must not be resized.
    std::u16string text = u"abc\xD800" u"d";  // a lone high surrogate inside
    tVariant w = make(TV_PWSTR);
    w.value.wstr.ptr = reinterpret_cast<WCHAR_T*>(&text[0]);
    w.value.wstr.len = 3;
    EXPECT_EQ(u8(variantToWString(&w)), "abc") << "the length, not the terminator, bounds the text";
    EXPECT_EQ(variantToUtf8(&w), "abc");
    std::u16string lowOnly = u"x\xDC00y";
    w.value.wstr.ptr = reinterpret_cast<WCHAR_T*>(&lowOnly[0]);
    w.value.wstr.len = 3;
    EXPECT_EQ(raisedBy([&] { variantToUtf8(&w); }), "Invalid UTF-16");
    EXPECT_EQ(u8(variantToWStringLenient(&w)), "xy");

    // The string has eight bytes: "h", two for "é", "llo", the stray 0xFF and "!". A length of 6
    // ends just before the stray byte, so the first conversion succeeds, and the full length
    // brings it in.
    std::string bytes = "h\xC3\xA9llo\xFF!";
    tVariant n = make(TV_PSTR);
    n.value.str.ptr = &bytes[0];
    n.value.str.len = 6;
    EXPECT_EQ(u8(variantToWString(&n)), "héllo");
    n.value.str.len = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(raisedBy([&] { variantToWString(&n); }), "Invalid UTF-8");
    EXPECT_EQ(u8(variantToWStringLenient(&n)), "héllo!") << "the broken byte skipped";
    // For narrow text the UTF-8 getter hands the bytes on without checking them, so the 0xFF that
    // made variantToWString raise comes through unchanged. Callers cannot rely on its result being
    // valid UTF-8.
    EXPECT_EQ(variantToUtf8(&n), bytes);

    tVariant b = make(TV_BLOB);
    b.value.blob.ptr = &bytes[0];
    b.value.blob.len = 3;
    EXPECT_EQ(variantToUtf8(&b), "h\xC3\xA9");
    EXPECT_EQ(variantToBytes(&b), (std::vector<uint8_t>{'h', 0xC3, 0xA9}));
    // Bytes are taken from a blob but not from narrow text, although variantToUtf8 accepts both.
    EXPECT_EQ(raisedBy([&] { variantToBytes(&n); }), "Invalid variant cast type");

    tVariant e = make(TV_EMPTY);
    // An empty variant counts as empty text for variantToWString alone among the three text
    // getters; the lenient and the UTF-8 ones raise for it.
    EXPECT_EQ(variantToWString(&e), u"");
    EXPECT_EQ(raisedBy([&] { variantToWStringLenient(&e); }), "Invalid variant cast type");
    EXPECT_EQ(raisedBy([&] { variantToUtf8(&e); }), "Invalid variant cast type");
    tVariant t = make(TV_BOOL);
    t.value.b = true;
    EXPECT_TRUE(variantToBool(&t));
    EXPECT_EQ(raisedBy([&] { variantToWString(&t); }), "Invalid variant cast type");
    tVariant i = make(TV_I4);
    EXPECT_EQ(raisedBy([&] { variantToBool(&i); }), "Invalid variant cast type");
    EXPECT_EQ(raisedBy([] { variantToBool(nullptr); }), "Invalid variant cast type");
    EXPECT_EQ(raisedBy([] { variantToWString(nullptr); }), "Invalid variant cast type");
}

TEST(SigvaultFramework, ErrorTextByLevel)
{
    // Forms: module ":" method ":" line "[code]  " message, by level.
    const PError e(3, PString("message"), PString("module"), PString("method"), 12);
    const struct {
        unsigned level;
        const char* text;
    } rows[] = {
        {0, "message"},
        {1, "[3]  message"},
        {2, "module:[3]  message"},
        {3, "module:method:[3]  message"},
        {4, "module:method:12[3]  message"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(e.toString(row.level).toStdString(), row.text) << row.level;
    EXPECT_EQ(PString::printf("%s-%05d %x", "ключ", 42, 255).toStdString(), "ключ-00042 ff");
    EXPECT_EQ((PString("a") + PString("б")).toStdString(), "aб");
}

TEST(SigvaultFramework, CopyWideText)
{
    char16_t* buffer = nullptr;
    // With a null slot and a count of 0 the function allocates the buffer itself and returns the
    // units written, terminator included: 3 + 1 = 4. The caller owns that buffer and frees it with
    // delete[].
    EXPECT_EQ(copyWideText(&buffer, u"abc", 0), 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    delete[] buffer;
    char16_t fixed[6];
    std::fill(fixed, fixed + 6, u'x');
    // The function takes the address of a pointer, which an array cannot supply, hence the extra
    // variable. With a count given it writes exactly that many units into the caller's buffer. A
    // longer source is cut without a terminator, so the result has to be read with an explicit
    // length.
    char16_t* slot = fixed;
    EXPECT_EQ(copyWideText(&slot, u"abcdef", 3), 3);
    EXPECT_EQ(std::u16string(fixed, 3), u"abc");
    EXPECT_EQ(fixed[3], u'x') << "nothing beyond the count";
    std::fill(fixed, fixed + 6, u'x');
    EXPECT_EQ(copyWideText(&slot, u"ab", 5), 5);
    EXPECT_EQ(std::u16string(fixed, 5), std::u16string(u"ab\0\0\0", 5)) << "zero-filled";
}

TEST(SigvaultGostTables, DigestsAndProviders)
{
    // Rows: the GOST key and digest identifiers of RFC 4357, RFC 7091 and R 1323565.1.024.
    const struct {
        const char* key;
        const char* digest;
    } digests[] = {
        {"1.2.643.2.2.20", "1.2.643.2.2.9"},
        {"1.2.643.2.2.19", "1.2.643.2.2.9"},
        {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},
        {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"},
    };
    EXPECT_EQ(publicKeyDigestOids.size(), 4u);
    for (const auto& row : digests)
        EXPECT_EQ(publicKeyDigestOids.at(row.key), row.digest);
    EXPECT_EQ(publicKeyDigestOids.count("1.2.840.113549.1.1.1"), 0u) << "RSA has no row";

    // Starts at -1 so that the 0 checked after a successful lookup proves the function wrote it.
    // An unknown type sets 132 and answers with 0 or an empty name.
    int32_t error = -1;
    EXPECT_EQ(ctclFamilyOfType(81, &error), 3);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ctclNameOfType(81, &error), "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    EXPECT_EQ(ctclNameOfType(80, &error), ctclNameOfType(81, &error)) << "one name for two types";
    EXPECT_EQ(ctclFamilyOfType(24, &error), 0);
    EXPECT_EQ(error, 132);
    EXPECT_EQ(ctclNameOfType(24, &error), "");
    EXPECT_EQ(error, 132);
    const struct {
        uint32_t type;
        int32_t vendor;
    } vendors[] = {{2, 1}, {77, 1}, {78, 1}, {75, 2}, {80, 2}, {81, 2}, {24, 0}, {1, 0}};
    for (const auto& row : vendors)
        EXPECT_EQ(ctclProviderFamilyOfAlg(row.type), row.vendor) << row.type;
    EXPECT_EQ(ctclOidGroupOfKind(ctclPublicKey), 3u);
    EXPECT_EQ(ctclOidGroupOfKind(ctclDigest), 1u);
    EXPECT_EQ(ctclOidGroupOfKind(ctclSignature), 4u);
    EXPECT_EQ(ctclOidGroupOfKind(9), 0u);
    ASSERT_EQ(ctclAlgorithms.size(), 9u);
    // Signature records carry the digest's ALG_ID.
    EXPECT_EQ(ctclAlgorithms[5].oid, "1.2.643.7.1.1.3.2");
    EXPECT_EQ(ctclAlgorithms[5].algId, 0x8021u);
    EXPECT_EQ(ctclAlgorithms[5].oidGroup, 4u);
    EXPECT_EQ(ctclAlgorithms[7].algId, 0x2E3Du);
    EXPECT_EQ(ctclAlgorithms[7].oidGroup, 3u);
    ASSERT_EQ(ctclAlgorithmFamilies.size(), 3u);
    for (const CtclAlgorithmFamily& f : ctclAlgorithmFamilies)
        EXPECT_EQ(f.algorithms.size(), 3u);
    ASSERT_EQ(ctclProviders.size(), 6u);
    // A null family has to stop the test here, since the check after the loop dereferences the
    // first provider's family.
    for (const CtclProvider& p : ctclProviders)
        ASSERT_NE(p.family, nullptr) << p.type;
    EXPECT_EQ(ctclProviders.front().family->algorithms[1].oid, "1.2.643.2.2.19");
    int32_t noHandle = 0;
    EXPECT_EQ(ctclProviderOfHandle(0, &noHandle), nullptr);
    EXPECT_EQ(noHandle, 1);
}

TEST(SigvaultGostTables, Base64AlphabetAndTokenTexts)
{
    // RFC 4648 table 1 and the pad.
    EXPECT_EQ(base64Alphabet.size(), 65u);
    for (char c : std::string("AZaz09+/="))
        EXPECT_EQ(base64Alphabet.count(c), 1u) << c;
    // The URL-safe characters, white space and the dot are not part of the set, so text containing
    // line breaks has characters outside the alphabet. The 65 entries are 26 + 26 letters, 10
    // digits, "+", "/" and "=".
    for (char c : std::string("-_ \r\n\t."))
        EXPECT_EQ(base64Alphabet.count(c), 0u) << int(c);
    EXPECT_EQ(detail::pkcs11::pkcs11_error_message(10103), "Расширения не инициализированы или не установлены ");
    EXPECT_EQ(detail::pkcs11::pkcs11_error_message(10999), "");
}

} // namespace
