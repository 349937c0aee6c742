// Certificate and CRL import into the stores and the public-key export, checked against
// files the openssl command line makes.
#include "addon_exception.h"
#include "capi_fixture.h"
#include "cert_import.h"
#include "utf_conversion.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace {

using capi_fixture::readFile;
using capi_fixture::cryptoCode;
using capi_fixture::run;
using namespace detail::crypto;

// Goes with provider type 80 in the calls below, apart from the one that names a provider that
// does not exist.
const std::u16string gostProvider = u"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";

// Gives each test its own system stores: a store is a folder under the fixture's root, so a test
// sets one up with makeStore, imports into it and counts the files that appear there.
class CertImport : public capi_fixture::CapiTest {
protected:
    std::string folder(const std::string& name) { return root().path + "/stores/CurrentUser/" + name; }
    // The mkdir result is not looked at and the folder is recorded either way, so a store named
    // here is deleted whole after the test, even if it was there before.
    void makeStore(const std::string& name)
    {
        ::mkdir(folder(name).c_str(), 0700);
        made.push_back(folder(name));
    }
    void TearDown() override
    {
        // Imports leave files in the folders, so a plain rmdir would fail; rm -rf takes the
        // contents too.
        for (const std::string& f : made)
            run("rm -rf '" + f + "'");
        CapiTest::TearDown();
    }
    // Gives 0 for a folder that cannot be opened, so a missing store counts as an empty one.
    int filesIn(const std::string& name, const std::string& suffix)
    {
        int n = 0;
        if (DIR* dir = ::opendir(folder(name).c_str())) {
            while (dirent* e = ::readdir(dir)) {
                const std::string f = e->d_name;
                // The size test comes first so that the subtraction cannot wrap. For "a.der" and
                // ".der", 5 > 4 and the comparison starts at position 1; a file named just ".der"
                // is not counted.
                n += f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0;
            }
            ::closedir(dir);
        }
        return n;
    }
    std::u16string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = root().path + "/pki/" + name;
        capi_fixture::writeFile(path, bytes);
        return utf8ToWstring(path);
    }
    std::vector<std::string> made;
};

TEST_F(CertImport, StoreNamesAreTakenExactly)
{
    makeStore("CA");
    PCCERT_CONTEXT cert = nullptr;
    const std::u16string path = file("ca.import.der", root().der("ca"));
    // The same file, provider and type are accepted with "CA" below, so the name alone brings code
    // 26: other letter case, a trailing blank, an unknown name and an empty one are all refused.
    for (const char16_t* name : {u"My", u"my", u"MY ", u"CERTS", u""})
        EXPECT_EQ(cryptoCode([&] { import_certificate_to_store(path, gostProvider, 80, name, cert); }), 26);
    EXPECT_TRUE(import_certificate_to_store(path, gostProvider, 80, u"CA", cert));
    CryptoProxy proxy(thread_crypto_proxy());
    proxy.proxyCertFreeCertificateContext(cert);
}

TEST_F(CertImport, PemBase64AndDerGiveOneCertificateAndATwiceImportedFileOneCopy)
{
    makeStore("ADDRESSBOOK");
    const std::string der = root().der("leaf2001");
    const std::string pem = readFile(root().pem("leaf2001"));  // openssl x509 output
    const std::string bare = base64::encode(der);
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {{"l.pem", pem}, {"l.b64", bare}, {"l.der", der}, {"l.pem.crlf", [&] {
                     std::string crlf;
                     for (char c : pem)
                         crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                     return crlf;
                 }()}};
    CryptoProxy proxy(thread_crypto_proxy());
    PCCERT_CONTEXT cert = nullptr;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::u16string path = file(row.name, row.bytes);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(import_certificate_to_store(path, gostProvider, 80, u"ADDRESSBOOK", cert));
            ASSERT_NE(cert, nullptr);
            // Whatever form the file had, the context holds the DER bytes.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded), der);
        }
        // The store is not emptied between rows, so after the last row this single file stands for
        // eight imports in four encodings.
        EXPECT_EQ(filesIn("ADDRESSBOOK", ".der"), 1);
    }
    proxy.proxyCertFreeCertificateContext(cert);
}

TEST_F(CertImport, FileFailures)
{
    makeStore("CA");
    PCCERT_CONTEXT cert = nullptr;
    // An empty file is reported by the return value, while an unreadable path and undecodable
    // content throw codes 27 and 29.
    EXPECT_FALSE(import_certificate_to_store(file("empty.cer", ""), gostProvider, 80, u"CA", cert));
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(cryptoCode([&] { import_certificate_to_store(u"/nonexistent/x.cer", gostProvider, 80, u"CA", cert); }), 27);
    EXPECT_EQ(cryptoCode([&] { import_certificate_to_store(file("junk.cer", "not a certificate"), gostProvider, 80, u"CA",
                                                       cert); }),
              29);
    // A missing store is made, as the system does; a file in the store's place keeps it from opening.
    const std::string rootStore = root().path + "/stores/CurrentUser/ROOT";
    // This path is not recorded in made, so the test unlinks it itself. The check in between is an
    // EXPECT, which carries on after a failure and lets the unlink run.
    capi_fixture::writeFile(rootStore, "");
    EXPECT_EQ(cryptoCode([&] { import_certificate_to_store(file("x.der", root().der("ca")), gostProvider, 80, u"ROOT",
                                                       cert); }),
              15);
    ::unlink(rootStore.c_str());
    // The store exists and the certificate is good, which leaves the provider name as the cause of
    // code 11.
    EXPECT_EQ(cryptoCode([&] { import_certificate_to_store(file("x.der", root().der("ca")), u"No such", 80, u"CA", cert); }),
              11);
    std::unique_ptr<unsigned char[]> bytes;
    EXPECT_EQ(read_whole_file(file("three", "abc"), bytes), 3u);
    // The length is given explicitly, so the check does not rely on a terminating zero after the
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), 3), "abc");
    // A folder is no certificate file.
    EXPECT_EQ(cryptoCode([&] { read_whole_file(utf8ToWstring(root().path), bytes); }), 27);
}

TEST_F(CertImport, DerLengthOfEveryForm)
{
    const std::string der = root().der("ca");
    std::unique_ptr<unsigned char[]> out;
    for (const std::string& text : {readFile(root().pem("ca")), base64::encode(der), der}) {
        // The result is the length of the DER in out, not of the input text; comparing a string of
        // exactly n bytes checks length and content together.
        const uint32_t n = certificate_to_der(reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<uint32_t>(text.size()), out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), n), der);
    }
}

TEST_F(CertImport, ExportedBlobCarriesTheKeyOpensslShows)
{
    const std::string blob = root().path + "/pki/leaf256.blob";
    ASSERT_TRUE(export_public_key_blob(gostProvider, 80, u"10 02", u"CN=Test-GOST-CA", utf8ToWstring(blob)));
    const std::string bytes = readFile(blob);
    const std::string pubDer = root().path + "/pki/leaf256.pub.der";
    // openssl x509 -pubkey of the certificate, as DER.
    ASSERT_TRUE(run("openssl pkey -engine gost -pubin -in " + root().pubkey("leaf256") + " -outform DER -out " + pubDer));
    // Must stop the test when it fails: the lines below read byte 0 and cut at the header's size,
    // and substr throws if that lies past the end.
    ASSERT_GT(bytes.size(), sizeof(BLOBHEADER));
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), PUBLICKEYBLOB);
    // Behind the header comes the whole DER public key structure as openssl writes it, not just
    // the bare key bytes.
    EXPECT_EQ(bytes.substr(sizeof(BLOBHEADER)), readFile(pubDer));

    // Found only in "ROOT", without a key: code 22.
    makeStore("ROOT");
    // Writing the file straight into the folder adds the certificate with no key linked to it.
    capi_fixture::writeFile(folder("ROOT") + "/ca.der", root().der("ca"));
    std::string hex = capi_fixture::runOutput("openssl x509 -in " + root().pem("ca") + " -noout -serial");
    // Drops "serial=" (7 characters) and the final line feed: "serial=1001\n" has 12 characters,
    // so 4 are kept, "1001".
    hex = hex.substr(7, hex.size() - 8);
    std::u16string spaced;
    // Puts a blank before every pair but the first: "1001" becomes "10 01", the form the search
    // takes.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        spaced += (i ? u" " : u"") + capi_fixture::wide(hex.substr(i, 2));
    EXPECT_EQ(cryptoCode([&] { export_public_key_blob(gostProvider, 80, spaced, u"CN=Test-GOST-CA", utf8ToWstring(blob)); }),
              22);
    EXPECT_EQ(cryptoCode([&] { export_public_key_blob(gostProvider, 80, u"77 77", u"CN=Test-GOST-CA", utf8ToWstring(blob)); }),
              17);
    // Serial and issuer are those of the successful export above, so only the output path can fail
    // here.
    EXPECT_EQ(cryptoCode([&] { export_public_key_blob(gostProvider, 80, u"10 02", u"CN=Test-GOST-CA",
                                                  u"/nonexistent/k.blob"); }),
              20);
}

TEST_F(CertImport, CrlFileIntoAStore)
{
    makeStore("CA");
    const std::string pki = root().path + "/pki";
    // The configuration names its database by a relative path, hence the cd first. The empty index
    // makes a CRL with no revoked entries, and the doubled backslashes leave the line breaks for
    // printf to expand.
    ASSERT_TRUE(run("cd " + pki + " && mkdir -p crldb2 && : > crldb2/index.txt && printf '[ca]\\ndefault_ca=d\\n[d]\\n"
                    "database=crldb2/index.txt\\ndefault_md=md_gost12_256\\ndefault_crl_days=30\\n' > crl2.cnf && "
                    "openssl ca -engine gost -config crl2.cnf -gencrl -keyfile ca.key -cert ca.pem -out ca2.crl.pem && "
                    "openssl crl -in ca2.crl.pem -outform DER -out ca2.crl"));
    const std::u16string path = utf8ToWstring(pki + "/ca2.crl");
    EXPECT_TRUE(import_crl_to_store(path, u"CA"));
    // A repeated import succeeds as well, and the count below shows that it adds no second file.
    EXPECT_TRUE(import_crl_to_store(path, u"CA"));
    EXPECT_EQ(filesIn("CA", ".crl"), 1);
    // Undecodable content gives false here, unlike the certificate import, which throws code 29
    // for it; an unreadable path throws in both.
    EXPECT_FALSE(import_crl_to_store(file("not.crl", "garbage"), u"CA"));
    EXPECT_EQ(cryptoCode([&] { import_crl_to_store(u"/nonexistent/x.crl", u"CA"); }), 53);
    EXPECT_EQ(cryptoCode([&] { import_crl_to_store(path, u"NO/SUCH"); }), 15);
}

} // namespace
