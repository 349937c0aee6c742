// Certificate search over the system stores, the readability test and the certificate texts.
#include "addon_exception.h"
#include "capi_fixture.h"
#include "cert_search.h"
#include "utf_conversion.h"

#include <gtest/gtest.h>

namespace {

using addon_exception::CryptoException;
using capi_fixture::run;
using namespace detail::crypto;

const std::u16string gostProvider = u"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";

class CertSearch : public capi_fixture::CapiTest {
protected:
    std::string folder(const std::string& location, const std::string& name)
    {
        return root().path + "/stores/" + location + "/" + name;
    }
    void put(const std::string& location, const std::string& name, const std::string& file, const std::string& der)
    {
        ::mkdir(folder(location, name).c_str(), 0700);
        made.push_back(folder(location, name) + "/" + file);
        capi_fixture::writeFile(made.back(), der);
    }
    void makeStore(const std::string& location, const std::string& name)
    {
        ::mkdir(folder(location, name).c_str(), 0700);
        folders.push_back(folder(location, name));
    }
    void TearDown() override
    {
        for (const std::string& f : made)
            ::unlink(f.c_str());
        for (const std::string& f : folders)
            ::rmdir(f.c_str());
        CapiTest::TearDown();
    }
    // A certificate made by openssl, signed by the fixture's CA.
    std::string issued(const std::string& stem, const std::string& serial, const std::string& extensions = "")
    {
        const std::string pki = root().path + "/pki/";
        const std::string ext = pki + stem + ".ext";
        capi_fixture::writeFile(ext, extensions);
        EXPECT_TRUE(run("openssl req -engine gost -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + pki + stem +
                        ".key -out " + pki + stem + ".csr -subj /CN=" + stem + " < /dev/null"));
        EXPECT_TRUE(run("openssl x509 -engine gost -req -in " + pki + stem + ".csr -CA " + pki + "ca.pem -CAkey " + pki +
                        "ca.key -set_serial " + serial + " -days 30 -outform DER -out " + pki + stem + ".der" +
                        (extensions.empty() ? "" : " -extfile " + ext)));
        return root().der(stem);
    }
    std::vector<std::string> made, folders;
};

TEST_F(CertSearch, UserStoreBeforeMachineStoreAndSerialOrder)
{
    // leaf2001 also in the machine's "MY", there without its key link.
    put("LocalMachine", "MY", "copy.der", root().der("leaf2001"));
    HCRYPTPROV prov = 0;
    PCCERT_CONTEXT cert = nullptr;
    std::u16string store;
    // Serial 0x1001 (openssl x509 -set_serial 4097), most significant byte first.
    ASSERT_TRUE(find_certificate_in_stores(prov, cert, u"10 01", u" CN=Test-GOST-CA ", gostProvider, 80, store));
    EXPECT_EQ(store, u"MY");
    CryptoProxy proxy(thread_crypto_proxy());
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE keyProv = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    // Only the user's copy has the key: the user's store answered.
    EXPECT_TRUE(proxy.proxyCryptAcquireCertificatePrivateKey(cert, 0, nullptr, &keyProv, &spec, &callerFree));
    proxy.proxyCryptReleaseContext(keyProv, 0);
    // Least significant byte first finds nothing; the cell is emptied.
    EXPECT_FALSE(find_certificate_in_stores(prov, cert, u"01 10", u"CN=Test-GOST-CA", gostProvider, 80, store));
    EXPECT_EQ(cert, nullptr);
    // A machine-only certificate names its store too.
    store.clear();
    ASSERT_TRUE(find_certificate_in_stores(prov, cert, u"10 04", u"CN=Test-GOST-CA", gostProvider, 80, store));
    EXPECT_EQ(store, u"MY");
    EXPECT_FALSE(find_certificate_in_stores(prov, cert, u"", u"CN=Test-GOST-CA", gostProvider, 80, store));
    EXPECT_FALSE(find_certificate_in_stores(prov, cert, u"10 01", u"", gostProvider, 80, store));
    proxy.proxyCertFreeCertificateContext(cert);
    proxy.proxyCryptReleaseContext(prov, 0);

    std::u16string name;
    EXPECT_TRUE(find_certificate(u"10 02", u"CN=Test-GOST-CA", gostProvider, 80, name));
    EXPECT_EQ(name, u"MY");
}

TEST_F(CertSearch, IssuerIsTrimmedOfEveryWhiteSpace)
{
    // The issuer text loses the white space around it (blank, tab, line feed, vertical tab,
    // form feed, carriage return) before it is encoded.
    const char16_t* const issuers[] = {
        u" CN=Test-GOST-CA",   u"CN=Test-GOST-CA\t", u"\r\nCN=Test-GOST-CA\r\n",
        u"\vCN=Test-GOST-CA", u"CN=Test-GOST-CA\v", u"\fCN=Test-GOST-CA\f",
        u" \t\v\f\r\nCN=Test-GOST-CA\n\r\f\v\t ",
    };
    for (const char16_t* issuer : issuers) {
        SCOPED_TRACE(wstringToUtf8(issuer));
        HCRYPTPROV prov = 0;
        PCCERT_CONTEXT cert = nullptr;
        std::u16string store;
        // leaf2001, serial 0x1001 in the user's "MY".
        EXPECT_TRUE(find_certificate_in_stores(prov, cert, u"10 01", issuer, gostProvider, 80, store));
        EXPECT_EQ(store, u"MY");
        CryptoProxy proxy(thread_crypto_proxy());
        if (cert != nullptr)
            proxy.proxyCertFreeCertificateContext(cert);
        if (prov != 0)
            proxy.proxyCryptReleaseContext(prov, 0);
    }
}

TEST_F(CertSearch, SerialsAreFoundAsTheirRecordShowsThem)
{
    // Serials of each kind in the user's "MY", searched by the spaced text of their octets
    // (most significant first, as the certificate record shows them) and, for the positive
    // one, also without its sign byte: CryptoAPI compares integers by value.
    const struct {
        const char* stem;
        const char* serial;        // openssl x509 -set_serial
        const char16_t* text;      // the content octets by hand
        const char16_t* alsoFound; // another writing of the same integer, or null
    } rows[] = {
        {"found05", "5", u"05", nullptr},
        {"foundA201", "0xA201", u"00 A2 01", u"A2 01"},
        {"foundNeg", "-0x5EFF", u"A1 01", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stem);
        put("CurrentUser", "MY", std::string(row.stem) + ".der", issued(row.stem, row.serial));
        std::u16string name;
        EXPECT_TRUE(find_certificate(row.text, u"CN=Test-GOST-CA", gostProvider, 80, name));
        if (row.alsoFound) {
            EXPECT_TRUE(find_certificate(row.alsoFound, u"CN=Test-GOST-CA", gostProvider, 80, name));
        }
    }
    // The negative serial is no positive one of the same magnitude.
    std::u16string name;
    EXPECT_THROW(find_certificate(u"5E FF", u"CN=Test-GOST-CA", gostProvider, 80, name), CryptoException);
}

TEST_F(CertSearch, FailuresOfTheSearchServices)
{
    std::u16string store;
    const struct {
        const char16_t* serial;
        const char16_t* issuer;
        const char16_t* provider;
        int type;
        int code;  // rows of the error table
    } rows[] = {
        {u"10 01", u"CN=\"Test-GOST-CA\"", gostProvider.c_str(), 80, 17},  // a double quote finds nothing
        {u"01 10", u"CN=Test-GOST-CA", gostProvider.c_str(), 80, 17},
        {u"10 01", u"CN=Other", gostProvider.c_str(), 80, 17},
        {u"10 01", u"CN=Test-GOST-CA", u"No such provider", 80, 11},
        // Type 78's provider has no SHA-1: the thumbprint, and with it the test, fails.
        {u"10 01", u"CN=Test-GOST-CA", u"Infotecs GOST 2012/1024 Cryptographic Service Provider", 78, 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        try {
            find_certificate(row.serial, row.issuer, row.provider, row.type, store);
            ADD_FAILURE() << "no error";
        } catch (const CryptoException& e) {
            EXPECT_EQ(e.code(), row.code);
        }
    }
}

TEST_F(CertSearch, ParentOfALeafIsItsCaAndOfARootNothing)
{
    put("CurrentUser", "ROOT", "ca.der", root().der("ca"));
    CryptoProxy proxy(thread_crypto_proxy());
    std::u16string store;
    PCCERT_CONTEXT parent = nullptr;
    ASSERT_TRUE(get_parental_certificate(u"10 02", u"CN=Test-GOST-CA", gostProvider, 80, store, parent));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parent->pbCertEncoded), parent->cbCertEncoded), root().der("ca"));
    // The root's serial as openssl x509 -serial shows it, spaced by bytes.
    std::string hex = capi_fixture::runOutput("openssl x509 -in " + root().pem("ca") + " -noout -serial");
    hex = hex.substr(7, hex.size() - 8);
    std::u16string spaced;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        spaced += (i ? u" " : u"") + capi_fixture::wide(hex.substr(i, 2));
    const PCCERT_CONTEXT kept = parent;
    EXPECT_FALSE(get_parental_certificate(spaced, u"CN=Test-GOST-CA", gostProvider, 80, store, parent));
    EXPECT_EQ(store, u"ROOT");
    EXPECT_EQ(parent, kept);
    proxy.proxyCertFreeCertificateContext(parent);
    // A leaf whose CA no store holds has no parent either.
    ::unlink(made.back().c_str());
    parent = nullptr;
    EXPECT_FALSE(get_parental_certificate(u"10 02", u"CN=Test-GOST-CA", gostProvider, 80, store, parent));
    EXPECT_EQ(parent, nullptr);
}

TEST_F(CertSearch, EnumCertOfEmptyFullAndMissingStores)
{
    makeStore("CurrentUser", "ADDRESSBOOK");
    EXPECT_FALSE(enum_cert(u"ADDRESSBOOK", gostProvider, 80));
    EXPECT_TRUE(enum_cert(u"MY", gostProvider, 80));
    try {
        // A missing store is made, as the system does; a name that is no store name does not open.
        enum_cert(u"NO/SUCH", gostProvider, 80);
        ADD_FAILURE() << "no error";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.code(), 15);
    }
}

TEST_F(CertSearch, ReadabilityReadsExtensionsAndRefusesAnEmptyKeyUsage)
{
    CryptoProxy proxy(thread_crypto_proxy());
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(proxy.proxyCryptAcquireContextW(&prov, nullptr, nullptr, 80, CRYPT_VERIFYCONTEXT));
    const struct {
        const char* stem;
        const char* extensions;  // openssl x509 -extfile lines
        bool readable;
    } rows[] = {
        {"r_plain", "", true},
        {"r_points", "keyUsage=digitalSignature\ncrlDistributionPoints=URI:http://crl.example.ru/a.crl,email:a@b.ru\n",
         true},
        {"r_issuer", "crlDistributionPoints=dp\n[dp]\nCRLissuer=URI:http://issuer.example.ru/\nreasons=keyCompromise\n", true},
        // A key usage with no bit set (DER 03 01 00): no usage at all.
        {"r_empty", "2.5.29.15=critical,DER:03:01:00\n", false},
        {"r_zero", "2.5.29.15=critical,DER:03:02:00:00\n", false},
        // Points that do not decode: the size query is refused already, which the test lets pass.
        {"r_broken", "2.5.29.31=DER:04:00\n", true},
    };
    int serial = 0x2001;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stem);
        const std::string der = issued(row.stem, std::to_string(serial++), row.extensions);
        ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
            certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
        ASSERT_TRUE(cert);
        EXPECT_EQ(check_certificate_readable(prov, cert.get()), row.readable);
    }
    proxy.proxyCryptReleaseContext(prov, 0);
}

TEST_F(CertSearch, IssuerNameAndSerialTexts)
{
    CryptoContext context;
    const struct {
        const char* serial;        // openssl x509 -set_serial
        const char* expectedHex;   // the INTEGER's content octets (X.690), by hand
    } rows[] = {
        {"266", "010A"},
        {"4097", "1001"},
        {"1", "01"},
        {"5", "05"},          // one byte
        {"0xA201", "00A201"}, // positive with a high first byte: the 00 in front is part of the octets
        {"-0x5EFF", "A101"},  // negative: two's complement, the first byte high
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.serial);
        const std::string der = issued(std::string("s") + row.serial, row.serial);
        const std::u16string text = capi_fixture::wide(base64::encode(der));
        std::string hex;
        certificate_serial_hex(context, hex, text);
        EXPECT_EQ(hex, row.expectedHex);
        std::u16string issuer;
        certificate_issuer_name(context, issuer, text);
        EXPECT_EQ(issuer, u"CN=Test-GOST-CA");
    }
    std::string hex = "x";
    std::u16string issuer = u"x";
    // Not a certificate: empty texts.
    certificate_serial_hex(context, hex, u"AAAA");
    certificate_issuer_name(context, issuer, u"AAAA");
    EXPECT_EQ(hex, "");
    EXPECT_EQ(issuer, u"");
    for (const char16_t* bad : {u"AAA", u"AA\r\nAA", u"AA=A"}) {
        try {
            certificate_serial_hex(context, hex, bad);
            ADD_FAILURE() << "no error";
        } catch (const CryptoException& e) {
            EXPECT_EQ(e.code(), 47);
        }
        EXPECT_THROW(certificate_issuer_name(context, issuer, bad), CryptoException);
    }
}

} // namespace
