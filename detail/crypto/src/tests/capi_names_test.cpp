// Names as text, name strings of certificates and OID information in the stand-in,
// checked against names the openssl command line encodes.
#include "capi_fixture.h"
#include "crypto_context.h"
#include "utf_conversion.h"

#include <gtest/gtest.h>

namespace {

using capi_fixture::CapiTest;
using capi_fixture::run;
using capi_fixture::wide;

// The tests run a name in a circle: certificate() has openssl encode it, subjectOf() takes out its
// DER, nameToStr() makes text of it and strToName() encodes that text again for comparison with
// the first DER.
class CapiNames : public CapiTest {
protected:
    // Returns by value, so a test keeps the result in a local variable before passing it to
    // subjectOf(), whose non-const reference cannot bind to a temporary.
    CryptoProxy proxy() { return CryptoProxy(thread_crypto_proxy()); }

    // A self-signed certificate with the given openssl subject; its DER.
    std::string certificate(const std::string& stem, const std::string& subject, const std::string& extra = "")
    {
        const std::string pki = root().path + "/pki/" + stem;
        // EXPECT is used because ASSERT cannot leave a function that returns a value. The single
        // quotes carry spaces, double quotes and backslashes of the subject through the shell, so
        // the subject itself must hold no single quote; -utf8 is needed for the Cyrillic subjects.
        EXPECT_TRUE(run("openssl req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " +
                        pki + ".key -out " + pki + ".pem -days 30 -utf8 " + extra + " -subj '" + subject + "'"));
        EXPECT_TRUE(run("openssl x509 -in " + pki + ".pem -outform DER -out " + pki + ".der"));
        return capi_fixture::readFile(pki + ".der");
    }

    std::u16string nameToStr(const CERT_NAME_BLOB& name, DWORD type)
    {
        CryptoProxy p = proxy();
        // The call takes a non-const pointer, hence the copy. It copies only the size and the
        // pointer, so the bytes still belong to the caller.
        CERT_NAME_BLOB copy = name;
        // With no buffer the call returns the number of characters needed, including the NUL.
        // "CN=Test-GOST-CA" gives 16, the second call must return 16 again, and the resize below
        // leaves the 15 characters of the name.
        const DWORD size = p.proxyCertNameToStrW(certificateEncoding, &copy, type, nullptr, 0);
        std::u16string text(size, u'\0');
        EXPECT_EQ(p.proxyCertNameToStrW(certificateEncoding, &copy, type, &text[0], size), size);
        text.resize(size - 1);
        return text;
    }

    bool strToName(const std::u16string& text, DWORD type, std::string& der, size_t* errorAt = nullptr)
    {
        CryptoProxy p = proxy();
        DWORD size = 0;
        LPCWSTR error = nullptr;
        if (!p.proxyCertStrToNameW(certificateEncoding, text.c_str(), type, nullptr, nullptr, &size, &error)) {
            // The error pointer points into text, so the difference is a character index. When the
            // call sets no pointer, errorAt keeps the caller's value.
            if (errorAt != nullptr && error != nullptr)
                *errorAt = static_cast<size_t>(error - text.c_str());
            return false;
        }
        // The first call only measured the encoding; size now tells the second call how much room
        // der has.
        der.assign(size, '\0');
        return p.proxyCertStrToNameW(certificateEncoding, text.c_str(), type, nullptr,
                                     reinterpret_cast<BYTE*>(&der[0]), &size, nullptr) != FALSE;
    }
};

std::string subjectOf(CryptoProxy& p, const std::string& der, std::u16string* display = nullptr)
{
    ScopedCertificate cert(p.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    // An empty result means that the DER did not parse as a certificate, so callers can test for
    // it before using the bytes.
    if (!cert)
        return std::string();
    if (display != nullptr) {
        // The size counts the NUL, as in nameToStr(), and the resize below removes it.
        const DWORD size = p.proxyCertGetNameStringW(cert.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        display->assign(size, u'\0');
        p.proxyCertGetNameStringW(cert.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, &(*display)[0], size);
        display->resize(size - 1);
    }
    const CERT_NAME_BLOB& s = cert.get()->pCertInfo->Subject;
    // The subject's bytes belong to the certificate context, which cert releases on return, so
    // they are copied out.
    return std::string(reinterpret_cast<const char*>(s.pbData), s.cbData);
}

TEST_F(CapiNames, TextOfOpensslNamesReadsBackToTheirDer)
{
    // The expected texts show the renamed keys (ST becomes S, emailAddress becomes E), inner
    // quotes doubled within a quoted value, quotes around a value with a comma, and the prefix
    // "OID." before a type given by number.
    const struct {
        const char* stem;
        const char* subject;       // as given to openssl req -subj
        const char16_t* expected;  // CERT_X500_NAME_STR by hand: encoded order, quotes around separators
        const char16_t* display;   // simple display name: CN, else OU, else O
    } rows[] = {
        {"n_plain", "/CN=Test-GOST-CA", u"CN=Test-GOST-CA", u"Test-GOST-CA"},
        {"n_ru", "/C=RU/ST=77 Москва/O=ООО \"Ромашка\"/CN=Иван Петров/emailAddress=ivan@example.ru",
         u"C=RU, S=77 Москва, O=\"ООО \"\"Ромашка\"\"\", CN=Иван Петров, E=ivan@example.ru", u"Иван Петров"},
        {"n_comma", "/O=Org\\, Inc/OU=Unit", u"O=\"Org, Inc\", OU=Unit", u"Unit"},
        {"n_oid", "/1.2.643.100.1=1027700132195/CN=Firm", u"OID.1.2.643.100.1=1027700132195, CN=Firm", u"Firm"},
        {"n_dc", "/DC=ru/DC=example/CN=host", u"DC=ru, DC=example, CN=host", u"host"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stem);
        const std::string der = certificate(row.stem, row.subject);
        CryptoProxy p = proxy();
        std::u16string display;
        const std::string subject = subjectOf(p, der, &display);
        ASSERT_FALSE(subject.empty());
        EXPECT_EQ(display, row.display);
        // The blob only points into subject, which must therefore live as long as the blob is
        // used. The const_cast is there because the structure has no const pointer.
        CERT_NAME_BLOB blob{static_cast<DWORD>(subject.size()),
                            reinterpret_cast<BYTE*>(const_cast<char*>(subject.data()))};
        const std::u16string text = nameToStr(blob, CERT_X500_NAME_STR);
        // Compared as UTF-8 so that a failed check prints the names as readable text.
        EXPECT_EQ(wstringToUtf8(text), wstringToUtf8(row.expected));
        std::string back;
        ASSERT_TRUE(strToName(text, CERT_X500_NAME_STR, back));
        // Equal bytes mean equal string tags as well as equal text, so the encoder must pick the
        // same ASN.1 string types as openssl did.
        EXPECT_EQ(back, subject);
    }
}

TEST_F(CapiNames, ReverseFlagAndMultiValuedRdns)
{
    // openssl -multivalue-rdn: one RDN of two values, then the CN.
    const std::string der = certificate("n_multi", "/O=Org+OU=Unit/CN=Leaf", "-multivalue-rdn");
    CryptoProxy p = proxy();
    const std::string subject = subjectOf(p, der);
    CERT_NAME_BLOB blob{static_cast<DWORD>(subject.size()), reinterpret_cast<BYTE*>(const_cast<char*>(subject.data()))};
    // The reverse flag turns round the order of the RDNs but not the order within one: "O=Org +
    // OU=Unit" moves to the end as a whole.
    const struct {
        DWORD type;
        const char16_t* expected;  // by hand from the subject's RDN order
    } rows[] = {
        {CERT_X500_NAME_STR, u"O=Org + OU=Unit, CN=Leaf"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, u"CN=Leaf, O=Org + OU=Unit"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG, u"O=Org + OU=Unit; CN=Leaf"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG, u"O=Org + OU=Unit\r\nCN=Leaf"},
        {CERT_OID_NAME_STR, u"2.5.4.10=Org + 2.5.4.11=Unit, 2.5.4.3=Leaf"},
        {CERT_SIMPLE_NAME_STR, u"Org + Unit, Leaf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        const std::u16string text = nameToStr(blob, row.type);
        EXPECT_EQ(wstringToUtf8(text), wstringToUtf8(row.expected));
        // The simple form drops the attribute types, so "Org + Unit, Leaf" cannot be turned back
        // into a name.
        if (row.type != CERT_SIMPLE_NAME_STR) {
            std::string back;
            // The text is read with the flags it was written with; the reversed text therefore has
            // to be turned round again to give the original DER.
            ASSERT_TRUE(strToName(text, row.type, back));
            EXPECT_EQ(back, subject);
        }
    }
}

TEST_F(CapiNames, ValuesTheTextCannotCarryGoByTheirDer)
{
    // The lengths are given explicitly because the encodings contain NUL bytes, at which a string
    // built from a bare literal would stop. In the first row the value is 0C 03 61 00 62: tag,
    // length 3, then the three content bytes.
    const struct {
        std::string der;           // a name encoded by hand (X.690)
        const char16_t* expected;  // "#" and the value's DER in hexadecimal
    } rows[] = {
        // CN UTF8String "a", NUL, "b": a NUL would end the text.
        {std::string("\x30\x0E\x31\x0C\x30\x0A\x06\x03\x55\x04\x03\x0C\x03\x61\x00\x62", 16), u"CN=#0C03610062"},
        // O BMPString "Я", NUL (UTF-16 big-endian units).
        {std::string("\x30\x0F\x31\x0D\x30\x0B\x06\x03\x55\x04\x0A\x1E\x04\x04\x2F\x00\x00", 17), u"O=#1E04042F0000"},
    };
    for (const auto& row : rows) {
        CERT_NAME_BLOB blob{static_cast<DWORD>(row.der.size()), reinterpret_cast<BYTE*>(const_cast<char*>(row.der.data()))};
        const std::u16string text = nameToStr(blob, CERT_X500_NAME_STR);
        EXPECT_EQ(wstringToUtf8(text), wstringToUtf8(row.expected));
        std::string back;
        ASSERT_TRUE(strToName(text, CERT_X500_NAME_STR, back));
        // The hexadecimal form includes the tag, so reading it back restores a BMPString as a
        // BMPString.
        EXPECT_EQ(back, row.der);
    }
}

TEST_F(CapiNames, BrokenTextsAreRefusedWithTheirPlace)
{
    // In the second row the unknown key XX starts at index 6, after "CN=a, ". In the fourth the
    // quoted value ends at index 5, and the stray "b" that follows the space is at 7.
    const struct {
        const char16_t* text;
        size_t errorAt;  // by hand: start of the faulty key or value
    } rows[] = {
        {u"CN", 0},
        {u"CN=a, XX=b", 6},
        {u"CN=\"open", 3},
        {u"CN=\"a\" b", 7},
        {u"OID.1..2=x", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(wstringToUtf8(row.text));
        std::string der;
        // Larger than any index in the rows, so a refusal that reports no place fails the
        // comparison below.
        size_t errorAt = 999;
        // Clears the code left by an earlier call, so the value checked below was set by this one.
        SetLastError(0);
        EXPECT_FALSE(strToName(row.text, CERT_X500_NAME_STR, der, &errorAt));
        EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_X500_STRING);
        EXPECT_EQ(errorAt, row.errorAt);
    }
}

TEST_F(CapiNames, ShortBufferGetsWhatFitsAndItsNul)
{
    CryptoProxy p = proxy();
    const std::string subject = subjectOf(p, root().der("ca"));
    CERT_NAME_BLOB blob{static_cast<DWORD>(subject.size()), reinterpret_cast<BYTE*>(const_cast<char*>(subject.data()))};
    // Filled with a marker so that a write past the stated size can be seen.
    char16_t buffer[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    // "CN=Test-GOST-CA" is 15 characters: 16 with the NUL.
    EXPECT_EQ(p.proxyCertNameToStrW(certificateEncoding, &blob, CERT_X500_NAME_STR, nullptr, 0), 16u);
    // A size of 4 leaves room for three characters and the NUL, so the text is cut to "CN=" and
    // the return value counts the NUL.
    EXPECT_EQ(p.proxyCertNameToStrW(certificateEncoding, &blob, CERT_X500_NAME_STR, buffer, 4), 4u);
    EXPECT_EQ(std::u16string(buffer), u"CN=");
    // The first unit beyond the stated size still holds the marker.
    EXPECT_EQ(buffer[4], u'x');
}

TEST_F(CapiNames, OidInformationOfTheCertificatesAlgorithms)
{
    CryptoProxy p = proxy();
    // A signature OID maps to the id of its hash, so the second and third rows share an algorithm
    // id and differ only in their group.
    const struct {
        const char* oid;
        DWORD group;
        ALG_ID algid;  // the stand-in's own algorithm ids (wincrypt.h)
    } rows[] = {
        {"1.2.643.2.2.3", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_GR3411},
        {"1.2.643.7.1.1.3.2", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_GR3411_2012_256},
        {"1.2.643.7.1.1.2.2", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411_2012_256},
        {"1.2.643.7.1.1.1.1", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GR3410_12_256},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.oid);
        // Group 0 searches without regard to the group.
        PCCRYPT_OID_INFO info = p.proxyCryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(row.oid), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->dwGroupId, row.group);
        EXPECT_EQ(info->Algid, row.algid);
        // Pointers are compared, not contents: narrowing by the right group, or searching by the
        // entry's own name, must lead to the very same record.
        EXPECT_EQ(p.proxyCryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(row.oid), row.group), info);
        EXPECT_EQ(p.proxyCryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, const_cast<char16_t*>(info->pwszName), 0), info);
    }
    // An OID that is not in the table gives null.
    EXPECT_EQ(p.proxyCryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.2.3.4"), 0), nullptr);
    // Right OID, wrong group.
    EXPECT_EQ(p.proxyCryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.2.643.2.2.3"),
                                      CRYPT_HASH_ALG_OID_GROUP_ID),
              nullptr);
}

} // namespace
