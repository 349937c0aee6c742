// Stand-in stores, chains, decoded extensions, public-key blobs and the container walk,
// checked against certificates and keys made by the openssl command line.
#include "capi_fixture.h"
#include "crypto_context.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

using capi_fixture::CapiTest;
using capi_fixture::readFile;
using capi_fixture::run;

// The tests work on the shared root, so a store folder added by one would change what the next one
// finds. makeStore() records such folders and TearDown() removes them.
class CapiStores : public CapiTest {
protected:
    CryptoProxy& px() { return thread_crypto_proxy(); }

    std::string folder(const std::string& location, const std::string& name)
    {
        return root().path + "/stores/" + location + "/" + name;
    }
    // A store folder made for one test and removed after it.
    void makeStore(const std::string& location, const std::string& name)
    {
        ::mkdir(folder(location, name).c_str(), 0700);
        // The path is recorded even if the folder was already there, and TearDown() deletes it
        // with its contents. Do not pass a folder of the fixture, such as MY, because later tests
        // need it.
        made.push_back(folder(location, name));
    }
    void TearDown() override
    {
        // Runs after a failed test too. A CA left behind in ROOT, for instance, would break the
        // chain test's first step, which expects no store to hold it.
        for (const std::string& f : made)
            run("rm -rf '" + f + "'");
        CapiTest::TearDown();
    }
    // googletest makes a new fixture object for each test, so the list starts empty.
    std::vector<std::string> made;

    ScopedCertificate context(const std::string& der)
    {
        return ScopedCertificate(px().proxyCertCreateCertificateContext(
            certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    }
    std::string extension(PCCERT_CONTEXT cert, const char* oid)
    {
        // The returned pointer leads into the certificate's own data, so the value is copied. A
        // missing extension and one with an empty value both give an empty string.
        PCERT_EXTENSION e = px().proxyCertFindExtension(oid, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
        return e != nullptr ? std::string(reinterpret_cast<const char*>(e->Value.pbData), e->Value.cbData) : "";
    }
    // T does not steer the decoding, which depends on type. It only sets the least size accepted,
    // so that a caller may read the start of the buffer as a T.
    template <typename T>
    bool decode(LPCSTR type, const std::string& der, std::vector<unsigned char>& buffer)
    {
        DWORD size = 0;
        if (!px().proxyCryptDecodeObject(certificateEncoding, type, reinterpret_cast<const BYTE*>(der.data()),
                                      static_cast<DWORD>(der.size()), CRYPT_DECODE_NOCOPY_FLAG, nullptr, &size))
            return false;
        // Refilling the buffer makes pointers from an earlier decode stale, so finish with one
        // structure before decoding the next into the same buffer.
        buffer.assign(size, 0);
        return px().proxyCryptDecodeObject(certificateEncoding, type, reinterpret_cast<const BYTE*>(der.data()),
                                        static_cast<DWORD>(der.size()), CRYPT_DECODE_NOCOPY_FLAG, buffer.data(),
                                        &size) != FALSE &&
               size >= sizeof(T);
    }
};

TEST_F(CapiStores, KeyUsageAndCrlPointsOfAnOpensslCertificateDecode)
{
    const std::string pki = root().path + "/pki/ext";
    // Both extensions come from the command line, which makes openssl the independent source of
    // the encodings that are decoded below.
    ASSERT_TRUE(run("openssl req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + pki +
                    ".key -out " + pki + ".pem -subj /CN=ext -days 30"
                    " -addext keyUsage=critical,digitalSignature,keyEncipherment"
                    " -addext crlDistributionPoints=URI:http://crl.example.ru/ca.crl,email:crl@example.ru"
                    " && openssl x509 -in " + pki + ".pem -outform DER -out " + pki + ".der"));
    ScopedCertificate cert = context(readFile(pki + ".der"));
    ASSERT_TRUE(cert);
    std::vector<unsigned char> buffer;
    ASSERT_TRUE(decode<CRYPT_BIT_BLOB>(X509_KEY_USAGE, extension(cert.get(), szOID_KEY_USAGE), buffer));
    const CRYPT_BIT_BLOB* usage = reinterpret_cast<const CRYPT_BIT_BLOB*>(buffer.data());
    // digitalSignature (bit 0) and keyEncipherment (bit 2): 1010 0000, five bits unused (X.509 bit order).
    ASSERT_EQ(usage->cbData, 1u);
    EXPECT_EQ(usage->pbData[0], 0xA0);
    EXPECT_EQ(usage->cUnusedBits, 5u);
    // Named by its OID the same structure comes back.
    ASSERT_TRUE(decode<CRYPT_BIT_BLOB>(szOID_KEY_USAGE, extension(cert.get(), szOID_KEY_USAGE), buffer));

    ASSERT_TRUE(decode<CRL_DIST_POINTS_INFO>(X509_CRL_DIST_POINTS, extension(cert.get(), szOID_CRL_DIST_POINTS),
                                              buffer));
    const CRL_DIST_POINTS_INFO* points = reinterpret_cast<const CRL_DIST_POINTS_INFO*>(buffer.data());
    // Two points of one full name each, as `openssl x509 -ext crlDistributionPoints` lists them.
    ASSERT_EQ(points->cDistPoint, 2u);
    // In the order in which the two points are given to openssl above.
    const struct {
        DWORD choice;
        const char16_t* text;
    } expected[] = {{CERT_ALT_NAME_URL, u"http://crl.example.ru/ca.crl"}, {CERT_ALT_NAME_RFC822_NAME, u"crl@example.ru"}};
    for (DWORD i = 0; i < 2; ++i) {
        const CRL_DIST_POINT& point = points->rgDistPoint[i];
        ASSERT_EQ(point.DistPointName.dwDistPointNameChoice, CRL_DIST_POINT_FULL_NAME);
        ASSERT_EQ(point.DistPointName.FullName.cAltEntry, 1u);
        EXPECT_EQ(point.DistPointName.FullName.rgAltEntry[0].dwAltNameChoice, expected[i].choice);
        // The entry is a union in which URL and mail names are both wide string pointers, so
        // pwszURL reads either of them.
        EXPECT_EQ(std::u16string(point.DistPointName.FullName.rgAltEntry[0].pwszURL), expected[i].text);
        // The openssl option names neither a CRL issuer nor reasons, so both optional fields must
        // come back empty.
        EXPECT_EQ(point.CRLIssuer.cAltEntry, 0u);
        EXPECT_EQ(point.ReasonFlags.cbData, 0u);
    }
    // The fixture's leaves have no such extensions.
    ScopedCertificate leaf = context(root().der("leaf256"));
    EXPECT_EQ(px().proxyCertFindExtension(szOID_CRL_DIST_POINTS, leaf.get()->pCertInfo->cExtension,
                                       leaf.get()->pCertInfo->rgExtension),
              nullptr);
}

TEST_F(CapiStores, DecoderRefusalsAndKeyUsageEncoding)
{
    std::vector<unsigned char> buffer;
    SetLastError(0);
    // 04 is the tag of an octet string, where key usage needs a bit string (03).
    EXPECT_FALSE(decode<CRYPT_BIT_BLOB>(X509_KEY_USAGE, std::string("\x04\x01\x00", 3), buffer));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    // The bytes are a valid bit string here, so only the unknown structure type can cause the
    // refusal. Its code differs from the one before, so a leftover error would not pass.
    EXPECT_FALSE(decode<CRYPT_BIT_BLOB>("1.2.3.4", std::string("\x03\x01\x00", 3), buffer));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // An empty bit string decodes to no bytes.
    ASSERT_TRUE(decode<CRYPT_BIT_BLOB>(X509_KEY_USAGE, std::string("\x03\x01\x00", 3), buffer));
    // In 03 01 00 the single content byte is the count of unused bits, which leaves no data bytes.
    EXPECT_EQ(reinterpret_cast<const CRYPT_BIT_BLOB*>(buffer.data())->cbData, 0u);
    // Short buffer: ERROR_MORE_DATA with the size.
    DWORD size = 4;
    unsigned char small[4];
    // The same encoding decodes well in a large buffer, so the size alone is at fault here. The
    // call must also raise size above 4, since the structure itself is larger.
    EXPECT_FALSE(px().proxyCryptDecodeObject(certificateEncoding, X509_KEY_USAGE, reinterpret_cast<const BYTE*>("\x03\x02\x05\xA0"),
                                          4, 0, small, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_GT(size, 4u);

    // The encoder works out the unused bits from the data: A0 gives 5 whether the caller says 5 or
    // 0. For 80 00 the zero byte is dropped, and the remaining 80 has seven unused bits, hence 03
    // 02 07 80. A lone 00 shrinks to the empty bit string.
    const struct {
        std::string bits;
        DWORD unused;
        std::string der;  // DER of the named bit list by hand (X.690 11.2.2: no trailing zero bits)
    } rows[] = {
        {"\xA0", 5, std::string("\x03\x02\x05\xA0", 4)},
        {"\xA0", 0, std::string("\x03\x02\x05\xA0", 4)},
        {std::string("\x80\x80", 2), 7, std::string("\x03\x03\x07\x80\x80", 5)},
        {std::string("\x80\x00", 2), 0, std::string("\x03\x02\x07\x80", 4)},
        {std::string("\x00", 1), 0, std::string("\x03\x01\x00", 3)},
    };
    for (const auto& row : rows) {
        CRYPT_BIT_BLOB blob{static_cast<DWORD>(row.bits.size()), reinterpret_cast<BYTE*>(const_cast<char*>(row.bits.data())),
                            row.unused};
        DWORD length = 0;
        // Without a buffer the call only reports the length, which sizes der for the second call.
        ASSERT_TRUE(px().proxyCryptEncodeObject(certificateEncoding, X509_KEY_USAGE, &blob, nullptr, &length));
        std::string der(length, '\0');
        ASSERT_TRUE(px().proxyCryptEncodeObject(certificateEncoding, X509_KEY_USAGE, &blob,
                                             reinterpret_cast<BYTE*>(&der[0]), &length));
        EXPECT_EQ(der, row.der);
    }
}

TEST_F(CapiStores, ChainsRunToARootOfTheStores)
{
    ScopedCertificate leaf = context(root().der("leaf256"));
    ScopedCertificate ca = context(root().der("ca"));
    // Success of the call means only that a chain was built, even a partial one. Whether it is
    // trusted stands in TrustStatus, which each block checks for itself. The null engine and time
    // stand for the default engine and the present moment.
    auto chainOf = [&](PCCERT_CONTEXT cert, ScopedChain& chain) {
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        return px().proxyCertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para,
                                              CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS, nullptr, chain.out()) != FALSE;
    };
    {
        // No store holds the CA: the chain is the leaf alone and partial.
        ScopedChain chain;
        ASSERT_TRUE(chainOf(leaf.get(), chain));
        EXPECT_EQ(chain.get()->rgpChain[0]->cElement, 1u);
        // Tested as a single bit, since other errors may be set beside it when the issuer is
        // missing.
        EXPECT_NE(chain.get()->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN, 0u);
    }
    // The steps build on each other: no store with the CA, then "CA", then "ROOT" as well. The
    // proxy stays loaded throughout, so each new chain has to take account of files added since
    // the last one.
    makeStore("CurrentUser", "CA");
    capi_fixture::writeFile(folder("CurrentUser", "CA") + "/ca.der", root().der("ca"));
    {
        // In "CA" only: found, but its root is not trusted.
        ScopedChain chain;
        ASSERT_TRUE(chainOf(leaf.get(), chain));
        ASSERT_EQ(chain.get()->rgpChain[0]->cElement, 2u);
        // Compared for equality, so the untrusted root must be the only error; a bad signature or
        // a wrong date would add another bit.
        EXPECT_EQ(chain.get()->TrustStatus.dwErrorStatus, CERT_TRUST_IS_UNTRUSTED_ROOT);
    }
    makeStore("LocalMachine", "ROOT");
    // The CA now lies in two stores, yet the chain must still have two elements. The root is
    // placed under LocalMachine, while the other copy is under CurrentUser.
    capi_fixture::writeFile(folder("LocalMachine", "ROOT") + "/ca.der", root().der("ca"));
    {
        ScopedChain chain;
        ASSERT_TRUE(chainOf(leaf.get(), chain));
        // Element 0 is the certificate asked about and element 1 its issuer.
        const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
        ASSERT_EQ(simple->cElement, 2u);
        EXPECT_EQ(chain.get()->TrustStatus.dwErrorStatus, CERT_TRUST_NO_ERROR);
        const PCCERT_CONTEXT second = simple->rgpElement[1]->pCertContext;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(second->pbCertEncoded), second->cbCertEncoded),
                  root().der("ca"));
        EXPECT_NE(simple->rgpElement[1]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, 0u);
        // The chain's certificate outlives the chain's own reference.
        ScopedCertificate kept(px().proxyCertDuplicateCertificateContext(second));
        // This frees the chain, so simple and second must not be used any more; only kept, with a
        // reference of its own, is still valid.
        chain.reset();
        EXPECT_EQ(kept.get()->cbCertEncoded, root().der("ca").size());
    }
    {
        ScopedChain chain;
        // The CA is self-signed and lies in ROOT, so it forms a complete chain of one element.
        ASSERT_TRUE(chainOf(ca.get(), chain));
        EXPECT_EQ(chain.get()->rgpChain[0]->cElement, 1u);
        EXPECT_EQ(chain.get()->TrustStatus.dwErrorStatus, CERT_TRUST_NO_ERROR);
    }
    // An engine of its own sees the same stores.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = CERT_CHAIN_CACHE_END_CERT;
    // Declared before the chain, so the chain is released first when the test ends.
    ScopedChainEngine engine;
    ASSERT_TRUE(px().proxyCertCreateCertificateChainEngine(&config, engine.out()));
    ScopedChain chain;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // The explicit engine takes the place of the null used in chainOf.
    ASSERT_TRUE(px().proxyCertGetCertificateChain(engine.get(), leaf.get(), nullptr, nullptr, &para, 0, nullptr,
                                               chain.out()));
    EXPECT_EQ(chain.get()->rgpChain[0]->cElement, 2u);
}

// A certificate is time-valid from the very second of its notBefore (a certificate made in the
// second it is checked), up to but not including its notAfter.
TEST_F(CapiStores, ValidityStartsAtTheFirstSecondOfNotBefore)
{
    const std::string der = root().der("leaf256");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves the pointer it is given past the bytes it has read, hence the separate
    // variable p. Parsing with OpenSSL gives the dates independently of the library under test.
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, long(der.size())), X509_free);
    ASSERT_TRUE(x509);
    auto secondsOf = [](const ASN1_TIME* t) {
        std::tm tm{};
        // Certificate times are in UTC, so timegm turns the fields into seconds; mktime would
        // shift them by the local time zone.
        EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
        return static_cast<int64_t>(timegm(&tm));
    };
    const int64_t notBefore = secondsOf(X509_get0_notBefore(x509.get()));
    const int64_t notAfter = secondsOf(X509_get0_notAfter(x509.get()));
    ScopedCertificate leaf = context(der);
    const struct {
        int64_t at;
        bool valid;
        const char* what;
    } rows[] = {{notBefore - 1, false, "a second before notBefore"},
                {notBefore, true, "the second of notBefore"},
                {notAfter - 1, true, "a second before notAfter"},
                {notAfter, false, "the second of notAfter"}};
    // The rows sit one second to either side of both limits: t is valid when notBefore <= t <
    // notAfter.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Seconds since 1970 to 100 ns ticks since 1601.
        const uint64_t ticks = (static_cast<uint64_t>(row.at) + 11644473600ull) * 10000000ull;
        // FILETIME holds the 64-bit count in two halves: the cast keeps the low 32 bits and the
        // shift gives the high ones. For second 0 of 1970 the ticks are 116444736000000000, which
        // makes low 0xD53E8000 and high 0x019DB1DE.
        FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        ScopedChain chain;
        ASSERT_TRUE(px().proxyCertGetCertificateChain(nullptr, leaf.get(), &time, nullptr, &para,
                                                   CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS, nullptr, chain.out()));
        // Only the time bit is looked at, because the CA is in no store during this test and the
        // chain is also partial.
        EXPECT_EQ((chain.get()->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) == 0, row.valid);
    }
}

TEST_F(CapiStores, EncodedCertificateAddedOnceAndKeptInTheFolder)
{
    makeStore("CurrentUser", "ADDRESSBOOK");
    const std::string der = root().der("leaf512");
    // The first round adds to an empty store. The second opens it anew and must find the
    // certificate already there, which shows that it was kept in the folder and not just in
    // memory.
    for (int round = 0; round < 2; ++round) {
        ScopedStore store(px().proxyCertOpenSystemStoreW(0, u"ADDRESSBOOK"));
        ASSERT_TRUE(store);
        PCCERT_CONTEXT added = nullptr;
        ASSERT_TRUE(px().proxyCertAddEncodedCertificateToStore(store.get(), certificateEncoding,
                                                            reinterpret_cast<const BYTE*>(der.data()),
                                                            static_cast<DWORD>(der.size()),
                                                            CERT_STORE_ADD_USE_EXISTING, &added));
        // Takes over the context handed out by the add. It is declared after store, so it is
        // released before the store closes.
        ScopedCertificate own(added);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(added->pbCertEncoded), added->cbCertEncoded), der);
        // A new-only add of the same bytes is refused.
        SetLastError(0);
        EXPECT_FALSE(px().proxyCertAddEncodedCertificateToStore(store.get(), certificateEncoding,
                                                             reinterpret_cast<const BYTE*>(der.data()),
                                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW,
                                                             nullptr));
        // Holds in both rounds, because the add just above has already put the certificate in the
        // store.
        EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    }
    ScopedStore store(px().proxyCertOpenSystemStoreW(0, u"ADDRESSBOOK"));
    int count = 0;
    // Each call frees the context passed to it and returns the next one. Running to null therefore
    // leaves nothing to release, but leaving the loop early would leak c.
    for (PCCERT_CONTEXT c = nullptr; (c = px().proxyCertEnumCertificatesInStore(store.get(), c)) != nullptr;)
        ++count;
    // Four add calls over two rounds leave a single certificate.
    EXPECT_EQ(count, 1);
    // The file is private to the user.
    struct stat st {};
    const std::string listing = capi_fixture::runOutput("ls " + folder("CurrentUser", "ADDRESSBOOK"));
    // The library picks the file name, so it is taken from the first line of the listing.
    ASSERT_EQ(::stat((folder("CurrentUser", "ADDRESSBOOK") + "/" + listing.substr(0, listing.find('\n'))).c_str(), &st), 0);
    // The mask 077 selects the rights of group and others: 0600 leaves 0, while 0644 would leave
    // 044.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(CapiStores, EncodedCrlIsKeptAndBrokenOneRefused)
{
    makeStore("CurrentUser", "CA");
    const std::string pki = root().path + "/pki";
    // openssl ca needs a configuration and a database even to make a CRL. The index file is empty,
    // so the CRL revokes nothing, and the cd makes the relative paths in the configuration
    // resolve.
    ASSERT_TRUE(run("cd " + pki + " && mkdir -p crldb && : > crldb/index.txt && printf '[ca]\\ndefault_ca=d\\n[d]\\n"
                    "database=crldb/index.txt\\ndefault_md=md_gost12_256\\ndefault_crl_days=30\\n' > crl.cnf && "
                    "openssl ca -engine gost -config crl.cnf -gencrl -keyfile ca.key -cert ca.pem -out ca.crl.pem && "
                    "openssl crl -in ca.crl.pem -outform DER -out ca.crl"));
    const std::string crl = readFile(pki + "/ca.crl");
    ScopedStore store(px().proxyCertOpenSystemStoreW(0, u"CA"));
    PCCRL_CONTEXT added = nullptr;
    ASSERT_TRUE(px().proxyCertAddEncodedCRLToStore(store.get(), certificateEncoding, reinterpret_cast<const BYTE*>(crl.data()),
                                                static_cast<DWORD>(crl.size()), CERT_STORE_ADD_USE_EXISTING, &added));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(added->pbCrlEncoded), added->cbCrlEncoded), crl);
    using FreeCrl = BOOL (*)(PCCRL_CONTEXT);
    // The context is released by hand through the function looked up by name, which requires the
    // first of the proxy's modules to export CertFreeCRLContext.
    auto freeCrl = reinterpret_cast<FreeCrl>(
        reinterpret_cast<void*>(GetProcAddress(thread_crypto_proxy().modules()[0], "CertFreeCRLContext")));
    ASSERT_NE(freeCrl, nullptr);
    EXPECT_TRUE(freeCrl(added));
    // Checked after the context is freed: the CRL's file in the store folder does not depend on
    // it.
    EXPECT_NE(capi_fixture::runOutput("ls " + folder("CurrentUser", "CA")).find(".crl"), std::string::npos);
    SetLastError(0);
    // 30 00 is a well-formed empty sequence, so the refusal is due to the missing CRL fields. The
    // length is passed as 2 because the second byte is a NUL.
    EXPECT_FALSE(px().proxyCertAddEncodedCRLToStore(store.get(), certificateEncoding, reinterpret_cast<const BYTE*>("\x30\x00"),
                                                 2, CERT_STORE_ADD_USE_EXISTING, nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

TEST_F(CapiStores, PublicKeyBlobCarriesTheCertificatesKey)
{
    const struct {
        const char* stem;
        ALG_ID algid;  // the stand-in's id of the key's algorithm (wincrypt.h)
    } rows[] = {{"leaf2001", CALG_GR3410EL}, {"leaf256", CALG_GR3410_12_256}, {"leaf512", CALG_GR3410_12_512}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stem);
        ScopedCertificate cert = context(root().der(row.stem));
        ScopedProvider prov;
        // CRYPT_VERIFYCONTEXT opens the provider without a key container. Type 80 serves all three
        // rows, so importing a public key must not depend on the key being of the provider's own
        // type.
        ASSERT_TRUE(px().proxyCryptAcquireContextW(prov.out(), nullptr, nullptr, 80, CRYPT_VERIFYCONTEXT));
        // Declared after prov, so the key is destroyed before its provider is released.
        ScopedKey key;
        ASSERT_TRUE(px().proxyCryptImportPublicKeyInfoEx(prov.get(), certificateEncoding,
                                                      &cert.get()->pCertInfo->SubjectPublicKeyInfo, 0, 0, nullptr,
                                                      key.out()));
        DWORD size = 0;
        ASSERT_TRUE(px().proxyCryptExportKey(key.get(), 0, PUBLICKEYBLOB, 0, nullptr, &size));
        std::string blob(size, '\0');
        ASSERT_TRUE(px().proxyCryptExportKey(key.get(), 0, PUBLICKEYBLOB, 0, reinterpret_cast<BYTE*>(&blob[0]), &size));
        BLOBHEADER header;
        // Guards both the memcpy and the substr below, which need more bytes than the header has.
        ASSERT_GT(blob.size(), sizeof header);
        // Copied out of the string, so that reading the fields does not depend on how the string's
        // bytes are aligned.
        std::memcpy(&header, blob.data(), sizeof header);
        EXPECT_EQ(header.bType, PUBLICKEYBLOB);
        EXPECT_EQ(header.bVersion, CUR_BLOB_VERSION);
        EXPECT_EQ(header.aiKeyAlg, row.algid);
        // openssl x509 -pubkey of the certificate, as DER.
        const std::string pubDer = root().path + "/pki/" + row.stem + ".pub.der";
        ASSERT_TRUE(run("openssl pkey -engine gost -pubin -in " + root().pubkey(row.stem) + " -outform DER -out " + pubDer));
        // What follows the header must be, byte for byte, the DER public key that openssl writes
        // for the same certificate.
        EXPECT_EQ(blob.substr(sizeof header), readFile(pubDer));
        SetLastError(0);
        // The key was imported from a certificate, so there is no private part to export.
        EXPECT_FALSE(px().proxyCryptExportKey(key.get(), 0, 7 /* PRIVATEKEYBLOB */, 0, nullptr, &size));
        EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
    }
}

TEST_F(CapiStores, ContainerWalkListsTheKeyFoldersInAnsi)
{
    ScopedProvider prov;
    ASSERT_TRUE(px().proxyCryptAcquireContextW(prov.out(), nullptr, nullptr, 80, CRYPT_VERIFYCONTEXT));
    DWORD size = 0;
    ASSERT_TRUE(px().proxyCryptGetProvParam(prov.get(), PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST));
    // The fixture's containers; the longest, "machine256", needs 11 bytes.
    EXPECT_EQ(size, 11u);
    std::vector<std::string> names;
    // The size reported without a buffer is that of the longest name, so one buffer serves for the
    // whole walk.
    std::vector<char> buffer(size);
    // CRYPT_FIRST starts the walk over and CRYPT_NEXT goes on with it. The walk ends with a failed
    // call, and the error code tells a normal end from a real failure.
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        // The call writes to length, so it is set to the full buffer size again before each name.
        DWORD length = size;
        if (!px().proxyCryptGetProvParam(prov.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer.data()), &length,
                                      flags)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            break;
        }
        // The name is read up to its NUL, so length is not needed here.
        names.push_back(buffer.data());
    }
    // The comparison fixes the order as well as the names. The walk covers containers of types 75
    // and 81 although the provider is of type 80, and machine256 although its certificate is in a
    // LocalMachine store.
    EXPECT_EQ(names, (std::vector<std::string>{"leaf2001", "leaf256", "leaf512", "machine256"}));
    // A Cyrillic folder name comes in Windows-1251: "Ключ" by its chart is CA EB FE F7.
    const std::string cyrillic = root().path + "/keys/Ключ";
    ::mkdir(cyrillic.c_str(), 0700);
    std::vector<std::string> again;
    // The folder was made after the provider was opened, so starting again with CRYPT_FIRST must
    // read the key folders afresh. The new name needs 5 bytes with its NUL and fits the 11-byte
    // buffer.
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD length = static_cast<DWORD>(buffer.size());
        if (!px().proxyCryptGetProvParam(prov.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer.data()), &length,
                                      flags))
            break;
        again.push_back(buffer.data());
    }
    ::rmdir(cyrillic.c_str());
    // The extra folder is already removed at this point, so a failed check cannot leave it to
    // later tests. The count is asserted first because back() needs a list that is not empty.
    ASSERT_EQ(again.size(), 5u);
    // The name starts with a byte above the ASCII range, so it comes after the four fixture names.
    EXPECT_EQ(again.back(), "\xCA\xEB\xFE\xF7");
}

} // namespace
