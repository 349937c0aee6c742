// CTCL's key containers: creation in its modes, and binding a certificate to its key and
// to the personal store. The stand-in journals each call with its flags.
#include "ctcl_request.h"

#include "ctcl_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

using namespace ctcl_test;

namespace {

// The fixture's providers, with parameter 137 answered by the Infotecs ones.
void providersWith137(Root& root, int value)
{
    // The number is spliced into the JSON three times, so all the Infotecs entries give the same
    // answer; the Crypto-Pro entries carry no param137.
    const std::string v = std::to_string(value);
    root.writeProviders(R"({"providers": [
  {"name": "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", "type": 75, "version": 1280},
  {"name": "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "type": 80, "version": 1296},
  {"name": "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", "type": 81, "version": 1025},
  {"name": "Infotecs Cryptographic Service Provider", "type": 2, "version": 4096, "param137": )" + v + R"(},
  {"name": "Infotecs GOST 2012/512 Cryptographic Service Provider", "type": 77, "version": 2560, "param137": )" + v + R"(},
  {"name": "Infotecs GOST 2012/1024 Cryptographic Service Provider", "type": 78, "version": 1281, "param137": )" + v + R"(}
]})");
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> filesOf(const std::string& folder)
{
    // A folder that cannot be opened gives an empty list, so a store that does not exist yet
    // counts as one without files.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(dir);
    }
    // readdir promises no order. Sorting lets two listings be compared with == and gives the new
    // files of a binding a fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

// The journal's lines from the first that starts with `from`.
std::string journalFrom(const std::string& journal, const std::string& from)
{
    const size_t at = journal.find(from);
    return at == std::string::npos ? std::string() : journal.substr(at);
}

class CtclContainer : public CtclTest {
protected:
    void TearDown() override
    {
        // The password is set through a library call and not held by the fixture, so it is cleared
        // here lest it reach the next test.
        ctclSetDefaultContainerPassword(nullptr);
        CtclTest::TearDown();
    }

    // The process number keeps test programs running at the same time from meeting each other's
    // containers.
    std::string unique(const std::string& name) const { return name + "-" + std::to_string(::getpid()); }

    int32_t create(const std::string& name, DWORD type, DWORD flags, std::u16string* answer = nullptr)
    {
        // The answer starts with a value no call returns, so a test can see that a failed creation
        // empties it and does not merely leave it alone.
        std::u16string out = u"stale";
        const int32_t code = ctclCreateContainer(wide(name).c_str(), out, nullptr, type, flags);
        if (answer != nullptr)
            *answer = out;
        return code;
    }

    // Signs a hash with the container's key after giving it `pin`: true when the key opened.
    bool opensWithPin(const std::string& name, DWORD type, DWORD pinParam, const std::string& pin)
    {
        CryptoProxy& p = thread_crypto_proxy();
        HCRYPTPROV prov = 0;
        if (!p.proxyCryptAcquireContextW(&prov, wide(name).c_str(), nullptr, type, CRYPT_SILENT))
            return false;
        HCRYPTHASH hash = 0;
        // 128 bytes hold the longest GOST R 34.10-2012 signature, that of a 512-bit key.
        BYTE signature[128];
        DWORD length = sizeof signature;
        // The chain stops at the first failure, so a PIN refused when set and one refused at
        // signing both end as false. The hash may then not exist, hence the test before it is
        // destroyed.
        const bool ok = p.proxyCryptSetProvParam(prov, pinParam, reinterpret_cast<const BYTE*>(pin.c_str()), 0) &&
                        p.proxyCryptCreateHash(prov, CALG_GR3411, 0, 0, &hash) &&
                        p.proxyCryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0) &&
                        p.proxyCryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, signature, &length);
        if (hash != 0)
            p.proxyCryptDestroyHash(hash);
        p.proxyCryptReleaseContext(prov, 0);
        return ok;
    }

    // User and machine key sets lie in separate folders, so a test can tell from the path which of
    // them a call wrote.
    std::string keyFolder(const std::string& name, bool machine = false) const
    {
        return root().path + (machine ? "/machine-keys/" : "/keys/") + name;
    }

    // A certificate of the fixture CA for the container's key, made from its request.
    std::string certify(const std::string& name, DWORD type, DWORD flags = 0)
    {
        const std::string request = file(name + ".req.pem");
        const std::string cert = file(name + ".cer");
        // EXPECT is used because ASSERT needs a function returning void. After a failure the path
        // is still returned, and the caller notices when it reads the file.
        std::string failure;
        EXPECT_EQ(ctclCreateCertificateRequest(u"CertAttrs:{<2.5.4.3=Bound>}\ndwKeyUsage:{240}", wide(name).c_str(),
                                               nullptr, type, wide(request).c_str(), failure, flags),
                  0);
        // Each certificate of the run gets its own serial number, since issuer and serial together
        // identify a certificate and these all share one issuer.
        static int serial = 0x2001;
        EXPECT_TRUE(capi_fixture::run("openssl x509 -engine gost -req -in '" + request + "' -CA '" + root().pem("ca") +
                                      "' -CAkey '" + root().path + "/pki/ca.key' -set_serial " +
                                      std::to_string(serial++) + " -days 30 -outform DER -out '" + cert + "'"));
        return cert;
    }
};

} // namespace

TEST_F(CtclContainer, NewContainerAnswersItsUniqueName)
{
    const std::string name = unique("fresh");
    std::u16string answer;
    ASSERT_EQ(create(name, 80, 0, &answer), 0);
    // The stand-in names its containers under the reader "HDIMAGE".
    EXPECT_EQ(narrow(answer), "\\\\.\\HDIMAGE\\" + name);
    EXPECT_EQ(readFile(keyFolder(name) + "/keyspec"), "1\n");  // a key-exchange key
    EXPECT_TRUE(ctclContainerExists(answer.c_str(), nullptr, 80));

    // The same name again: 110, no key made and nothing answered.
    const std::string key = readFile(keyFolder(name) + "/key.pem");
    // Cleared so that the search for CryptGenKey sees the second creation alone; the first one did
    // generate a key.
    root().clearJournal();
    EXPECT_EQ(create(name, 80, 0, &answer), 110);
    EXPECT_EQ(answer, u"");
    EXPECT_EQ(root().journalText().find("CryptGenKey"), std::string::npos);
    EXPECT_EQ(readFile(keyFolder(name) + "/key.pem"), key);
}

// Each row makes a container of its own and compares the calls with the listed journal lines. The
// lines must appear in that order, but others may stand between them, so a row names just the
// calls its mode is about.
TEST_F(CtclContainer, CreationModes)
{
    // Expected: the opening and generation flags of the rules for each mode (journal lines
    // "function flags"); CRYPT_NEWKEYSET 0x8, CRYPT_SILENT 0x40, CRYPT_VERIFYCONTEXT
    // 0xF0000000, CRYPT_EXPORTABLE 0x1.
    const struct {
        DWORD type;
        DWORD flags;
        int param137;
        const char* password;
        int32_t code;
        // Flags are combined in one number: 0x48 is a new key set opened silently (0x8 + 0x40),
        // 0x28 a new machine key set (0x8 + 0x20).
        std::vector<std::string> journal;
        const char* row;
    } rows[] = {
        {2, ctclFlagDefaultPassword, 0, "482915", 0,
         {"CryptAcquireContextW 0xf0000000", "CryptSetProvParam 0x00000000", "CryptReleaseContext",
          "CryptAcquireContextW 0x00000048", "CryptSetProvParam 0x00000000", "CryptGenKey 0x00000000"},
         "Infotecs default password: hardware RNG on a verify-only context first, then silent"},
        {2, ctclFlagDefaultPassword, 0, nullptr, 1, {}, "Infotecs default password without the setting"},
        {75, ctclFlagDefaultPassword, 0, "482915", 0,
         {"CryptAcquireContextW 0x00000008", "CryptSetProvParam 0x00000000", "CryptGenKey 0x00000000"},
         "Crypto-Pro default password: not silent, the empty PIN"},
        {77, 0, 12, nullptr, 0, {"CryptAcquireContextW 0x00000008", "CryptGetProvParam", "CryptGenKey 0x00000001"},
         "type 77 answering 12: exportable without the flag"},
        {77, ctclFlagExportable, 0, nullptr, 0, {"CryptAcquireContextW 0x00000008", "CryptGenKey 0x00000000"},
         "type 77 answering 0: not exportable despite the flag"},
        {75, ctclFlagExportable, 12, nullptr, 0, {"CryptAcquireContextW 0x00000008", "CryptGenKey 0x00000001"},
         "type 75: exportable by the flag"},
        {75, 0, 12, nullptr, 0, {"CryptAcquireContextW 0x00000008", "CryptGenKey 0x00000000"},
         "type 75: not exportable without it"},
        {80, ctclFlagMachine, 0, nullptr, 0, {"CryptAcquireContextW 0x00000028", "CryptGenKey 0x00000000"},
         "machine key set"},
        {24, 0, 0, nullptr, 133, {}, "a type outside the provider table"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        // The provider list is written anew for each row, because the answer to parameter 137 is
        // part of it.
        providersWith137(root(), row.param137);
        // A null password removes the one set by the row before, which the row that expects code 1
        // depends on.
        ctclSetDefaultContainerPassword(row.password);
        const std::string name = unique("mode" + std::to_string(n++));
        // Cleared after the setup, so the journal holds nothing but this row's creation.
        root().clearJournal();
        ASSERT_EQ(create(name, row.type, row.flags), row.code);
        // The existence test comes first, with CRYPT_SILENT alone.
        const std::string journal = journalFrom(root().journalText(), "CryptAcquireContextW 0x00000040");
        // A refused row may stop before the existence test, so an empty journal is a failure just
        // for rows that succeed.
        if (row.code == 0) {
            EXPECT_FALSE(journal.empty()) << root().journalText();
        }
        size_t at = 0;
        for (const std::string& line : row.journal) {
            // Each search starts behind the previous match, so the two equal CryptSetProvParam
            // lines of the first row need two separate calls.
            at = journal.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << journal;
            // Adding to npos would wrap round to a small offset and the next search would begin
            // near the start again.
            if (at == std::string::npos)
                break;
            at += line.size();
        }
        if (row.password != nullptr) {
            // The whole journal is searched here, including whatever stands before the existence
            // test.
            EXPECT_EQ(root().journalText().find(row.password), std::string::npos) << "the password is not journalled";
        }
    }
}

TEST_F(CtclContainer, DefaultPasswordIsTheInfotecsContainersPin)
{
    providersWith137(root(), 0);
    ctclSetDefaultContainerPassword("482915");
    const std::string name = unique("pin");
    // Type 2 is the Infotecs provider in the list just written, and the flag makes the creation
    // use the default password as PIN.
    ASSERT_EQ(create(name, 2, ctclFlagDefaultPassword), 0);
    // The key is stored under the PIN it was given, and opens with that PIN alone.
    EXPECT_NE(readFile(keyFolder(name) + "/key.pem").find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    // The right PIN is tried first: opensWithPin also answers false for a container that cannot be
    // opened, so this success gives the refusal below its meaning.
    EXPECT_TRUE(opensWithPin(name, 2, PP_SIGNATURE_PIN, "482915"));
    EXPECT_FALSE(opensWithPin(name, 2, PP_SIGNATURE_PIN, "000000"));
    // A Crypto-Pro container of the same mode carries the empty PIN: its key is in the clear.
    const std::string clear = unique("pin75");
    // The default password is still set at this point, so a key stored in the clear shows that
    // this provider type did not receive it.
    ASSERT_EQ(create(clear, 75, ctclFlagDefaultPassword), 0);
    EXPECT_EQ(readFile(keyFolder(clear) + "/key.pem").find("ENCRYPTED"), std::string::npos);
}

TEST_F(CtclContainer, ExistenceLooksAtTheUsersKeySets)
{
    const std::string name = unique("both");
    // The user's container comes first, so that the machine request after it meets a name already
    // taken.
    ASSERT_EQ(create(name, 80, 0), 0);
    // Asked for machine key sets, the test still finds the user's container: 110.
    EXPECT_EQ(create(name, 80, ctclFlagMachine), 110);
    // The refusal must come before anything is written: no folder appears among the machine key
    // sets.
    EXPECT_FALSE(exists(keyFolder(name, true)));
    // A machine container is not seen by the user's test.
    const std::string machine = unique("machine-only");
    // This works with a fresh name because the existence test finds no user container; the file
    // check then proves where the key went.
    ASSERT_EQ(create(machine, 80, ctclFlagMachine), 0);
    EXPECT_TRUE(exists(keyFolder(machine, true) + "/key.pem"));
    EXPECT_FALSE(ctclContainerExists(wide(machine).c_str(), nullptr, 80));
    // An empty name is refused as a bad parameter.
    EXPECT_EQ(create(u8"", 80, 0), 1);
}

TEST_F(CtclContainer, BindingCodes)
{
    const std::string name = unique("bind-codes");
    // The container has a key but no certificate, so a cert.der found at the end could come from
    // nothing but one of the calls below.
    ASSERT_EQ(create(name, 80, 0), 0);
    const std::string myStore = root().path + "/stores/CurrentUser/MY";
    // The store is listed before the first call because the fixture may have put certificates
    // there already.
    const std::vector<std::string> before = filesOf(myStore);
    const std::string noCertificate = file("no-certificate.txt");
    capi_fixture::writeFile(noCertificate, "no certificate in here\n");
    // Expected codes: CTCL's binding codes.
    const struct {
        // Each row spoils one thing and keeps the rest usable. The rows with an empty or absent
        // container, for instance, name a readable certificate, so their code must come from the
        // container.
        std::string path;
        std::string container;
        int32_t code;
        const char* row;
    } rows[] = {
        {root().path + "/pki/leaf256.der", name, 116, "a certificate of another key"},
        {noCertificate, name, 14, "a file without certificate"},
        {file("missing.cer"), name, 47, "no such file"},
        {"", name, 1, "no path"},
        {root().path + "/pki/leaf256.der", "", 1, "no container"},
        {root().path + "/pki/leaf256.der", unique("absent"), 36, "a container that does not open"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        EXPECT_EQ(ctclBindCertToContainerAndStore(wide(row.path).c_str(), nullptr, 80, wide(row.container).c_str(), 0),
                  row.code);
    }
    // Nothing was written: no certificate on the key, the store as it was.
    EXPECT_FALSE(exists(keyFolder(name) + "/cert.der"));
    // One comparison after the loop covers all the rows, since none of them may add a file.
    EXPECT_EQ(filesOf(myStore), before);
}

TEST_F(CtclContainer, BindingWritesTheKeyAndTheLinkedStoreEntry)
{
    const struct {
        DWORD type;
        DWORD flags;
        const char* store;
        // The link file gives its flags in decimal, so the machine flag 0x20 is expected as 32.
        const char* linkFlags;
        const char* row;
    } rows[] = {
        {80, 0, "CurrentUser", "0", "the user's store"},
        {75, ctclFlagMachine, "LocalMachine", "32", "machine key sets: the machine's store, the link marked 0x20"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const std::string name = unique("bound" + std::to_string(n++));
        ASSERT_EQ(create(name, row.type, row.flags), 0);
        // The certificate has to be made from this container's own key; one of another key is
        // refused with 116, as BindingCodes shows.
        const std::string cert = certify(name, row.type, row.flags);
        const std::string der = readFile(cert);
        ASSERT_FALSE(der.empty());
        const std::string store = root().path + "/stores/" + row.store + "/MY";
        // Listed after the certificate is issued and before it is bound, so the difference is the
        // work of the binding.
        const std::vector<std::string> before = filesOf(store);
        ASSERT_EQ(ctclBindCertToContainerAndStore(wide(cert).c_str(), nullptr, row.type, wide(name).c_str(), row.flags), 0);
        // The machine flag is the one nonzero flag in this table, so any nonzero value selects the
        // machine folder.
        EXPECT_EQ(readFile(keyFolder(name, row.flags != 0) + "/cert.der"), der);
        // One new certificate in the store, with its key link: unique name, type, key
        // exchange (the key's algorithm is of the exchange class), the machine flag.
        std::vector<std::string> added;
        for (const std::string& f : filesOf(store))
            if (std::find(before.begin(), before.end(), f) == before.end())
                added.push_back(f);
        // Two files make one entry: the certificate and its key link.
        ASSERT_EQ(added.size(), 2u);
        // The listing is sorted and the difference keeps that order; the certificate's name sorts
        // before that of its link.
        EXPECT_EQ(readFile(store + "/" + added[0]), der);
        // For the first row the line is the unique name followed by "80 1 0": provider type,
        // key-exchange key, no flag.
        EXPECT_EQ(readFile(store + "/" + added[1]),
                  "\\\\.\\HDIMAGE\\" + name + " " + std::to_string(row.type) + " 1 " + row.linkFlags + "\n");
        // Binding again replaces the entry instead of adding one.
        ASSERT_EQ(ctclBindCertToContainerAndStore(wide(cert).c_str(), nullptr, row.type, wide(name).c_str(), row.flags), 0);
        // Still two files more than before the first binding; a second entry would make it four.
        EXPECT_EQ(filesOf(store).size(), before.size() + 2);
    }
}

namespace {

// CryptGenKey of the CryptoAPI library the proxy loaded (the proxy itself has none).
BOOL genKey(HCRYPTPROV prov, ALG_ID kind, DWORD flags, HCRYPTKEY* key)
{
    using GenKey = BOOL (*)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*);
    // Opening a library that is already loaded gives the same instance, so contexts opened through
    // the proxy are valid for the function found here. The static keeps it to one dlopen per
    // process, and the library stays loaded.
    static void* const library = ::dlopen(TESSARY_LIB_DIR "/advapi32.so", RTLD_NOW);
    const auto fn = reinterpret_cast<GenKey>(library != nullptr ? ::dlsym(library, "CryptGenKey") : nullptr);
    // Without the library or the symbol the answer is FALSE, which callers treat like a failed
    // generation.
    return fn != nullptr ? fn(prov, kind, flags, key) : FALSE;
}

// Opens the container silently, makes its AT_SIGNATURE key beside the key-exchange key and
// answers the context; 0 when either fails.
HCRYPTPROV withSignatureKey(const std::string& name, DWORD type)
{
    CryptoProxy& p = thread_crypto_proxy();
    HCRYPTPROV prov = 0;
    if (!p.proxyCryptAcquireContextW(&prov, wide(name).c_str(), nullptr, type, CRYPT_SILENT))
        return 0;
    HCRYPTKEY key = 0;
    if (!genKey(prov, AT_SIGNATURE, 0, &key)) {
        // On failure the context is released here; on success it passes to the caller, who must
        // release it.
        p.proxyCryptReleaseContext(prov, 0);
        return 0;
    }
    // This frees the handle alone; the key itself stays in the container.
    p.proxyCryptDestroyKey(key);
    return prov;
}

std::string publicKeyBits(HCRYPTPROV prov, DWORD spec)
{
    CryptoProxy& p = thread_crypto_proxy();
    DWORD length = 0;
    if (!p.proxyCryptExportPublicKeyInfo(prov, spec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, nullptr, &length))
        return "";
    // The call writes the structure and the data it points to into one block, so the buffer has
    // the size the first call gave and not that of the structure.
    std::vector<BYTE> buffer(length);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    if (!p.proxyCryptExportPublicKeyInfo(prov, spec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, info, &length))
        return "";
    // The bits lie inside the local buffer, so they are copied out before it goes. An empty string
    // stands for failure, and the caller tests for it.
    return std::string(reinterpret_cast<const char*>(info->PublicKey.pbData), info->PublicKey.cbData);
}

} // namespace

TEST_F(CtclContainer, AContainerHoldsAKeyOfEachKind)
{
    CryptoProxy& p = thread_crypto_proxy();
    const std::string name = unique("two-keys");
    ASSERT_EQ(create(name, 80, 0), 0);
    {
        // Only the key-exchange key so far: the other kind is no key, for signing neither.
        HCRYPTPROV prov = 0;
        // This context belongs to the inner block and is released there, before withSignatureKey
        // opens another on the same container.
        ASSERT_TRUE(p.proxyCryptAcquireContextW(&prov, wide(name).c_str(), nullptr, 80, CRYPT_SILENT));
        HCRYPTKEY key = 0;
        EXPECT_FALSE(p.proxyCryptGetUserKey(prov, AT_SIGNATURE, &key));
        // The error code is read straight after the failed call, since later calls may overwrite
        // it.
        EXPECT_EQ(GetLastError(), DWORD(NTE_NO_KEY));
        HCRYPTHASH hash = 0;
        ASSERT_TRUE(p.proxyCryptCreateHash(prov, CALG_GR3411_2012_256, 0, 0, &hash));
        ASSERT_TRUE(p.proxyCryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
        BYTE signature[128];
        DWORD length = sizeof signature;
        EXPECT_FALSE(p.proxyCryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature, &length));
        EXPECT_EQ(GetLastError(), DWORD(NTE_NO_KEY));
        // The length is both input and output, so it is set again in case the failed call changed
        // it.
        length = sizeof signature;
        // The same hash signs with the other key, which shows that the refusal above was about the
        // missing key and not about the hash.
        EXPECT_TRUE(p.proxyCryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, signature, &length));
        p.proxyCryptDestroyHash(hash);
        p.proxyCryptReleaseContext(prov, 0);
    }
    const HCRYPTPROV prov = withSignatureKey(name, 80);
    ASSERT_NE(prov, 0u);
    // Two keys of their own, each of its kind's algorithm; neither kind is made twice.
    const std::string exchangeBits = publicKeyBits(prov, AT_KEYEXCHANGE);
    const std::string signatureBits = publicKeyBits(prov, AT_SIGNATURE);
    // Both are tested for content first: one failed export would also make the two strings differ.
    EXPECT_FALSE(exchangeBits.empty());
    EXPECT_FALSE(signatureBits.empty());
    EXPECT_NE(exchangeBits, signatureBits);
    const struct {
        DWORD spec;
        // The two kinds have different algorithm identifiers at the same key length: a
        // Diffie-Hellman one for exchange and a plain signature one.
        ALG_ID algorithm;
    } kinds[] = {{AT_KEYEXCHANGE, CALG_DH_GR3410_12_256_SF}, {AT_SIGNATURE, CALG_GR3410_12_256}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.spec);
        HCRYPTKEY key = 0;
        ASSERT_TRUE(p.proxyCryptGetUserKey(prov, kind.spec, &key));
        ALG_ID id = 0;
        DWORD size = sizeof id;
        EXPECT_TRUE(p.proxyCryptGetKeyParam(key, KP_ALGID, reinterpret_cast<BYTE*>(&id), &size, 0));
        EXPECT_EQ(id, kind.algorithm);
        p.proxyCryptDestroyKey(key);
        HCRYPTKEY again = 0;
        // Generating a kind that is already present must fail with NTE_EXISTS and not replace the
        // key.
        EXPECT_FALSE(genKey(prov, kind.spec, 0, &again));
        EXPECT_EQ(GetLastError(), DWORD(NTE_EXISTS));
    }
    p.proxyCryptReleaseContext(prov, 0);
    // Deleting the key set takes both keys.
    HCRYPTPROV gone = 0;
    // With CRYPT_DELETEKEYSET the call deletes the container and yields no usable context, so
    // there is nothing to release afterwards.
    EXPECT_TRUE(p.proxyCryptAcquireContextW(&gone, wide(name).c_str(), nullptr, 80, CRYPT_DELETEKEYSET));
    // The signature key lies in a subfolder of this one, so the missing folder covers both keys.
    EXPECT_FALSE(exists(keyFolder(name)));
}

TEST_F(CtclContainer, BindingInstallsTheCertificatesOfBothKeys)
{
    CryptoProxy& p = thread_crypto_proxy();
    const std::string name = unique("bind-both");
    ASSERT_EQ(create(name, 80, 0), 0);
    // The certificate is requested while the container holds just the key-exchange key, so it
    // belongs to that key beyond doubt.
    const std::string exchangeCert = certify(name, 80);
    const HCRYPTPROV prov = withSignatureKey(name, 80);
    ASSERT_NE(prov, 0u);
    const std::string myStore = root().path + "/stores/CurrentUser/MY";
    // Gives the store's files that are not in the snapshot, in sorted order.
    auto addedSince = [&](const std::vector<std::string>& before) {
        std::vector<std::string> added;
        for (const std::string& f : filesOf(myStore))
            if (std::find(before.begin(), before.end(), f) == before.end())
                added.push_back(f);
        return added;
    };
    // The common start of both link files. What follows is the key kind and the flags: "1 0" for
    // the key-exchange key, "2 0" for the signature key.
    const std::string link = "\\\\.\\HDIMAGE\\" + name + " 80 ";

    // The signature key holds no certificate yet: the key-exchange key's is installed, then 68.
    const std::vector<std::string> before = filesOf(myStore);
    // The nonzero code does not undo the first installation: the files checked next are in the
    // store although the call answered 68.
    EXPECT_EQ(ctclBindCertToContainerAndStore(wide(exchangeCert).c_str(), nullptr, 80, wide(name).c_str(), 0), 68);
    std::vector<std::string> added = addedSince(before);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(readFile(myStore + "/" + added[0]), readFile(exchangeCert));
    EXPECT_EQ(readFile(myStore + "/" + added[1]), link + "1 0\n");

    // A certificate of the fixture CA for the signature key, written onto that key.
    const std::string signatureCert = file(name + ".signature.cer");
    // -force_pubkey puts the container's signature key into the certificate, and the CA signs it,
    // so that key's private half is not needed. The serial 12289 is 0x3001, well above the numbers
    // certify counts up from 0x2001.
    ASSERT_TRUE(capi_fixture::run("openssl x509 -engine gost -new -subj /CN=Signer -force_pubkey '" +
                                  keyFolder(name) + "/signature/public.pem' -CA '" + root().pem("ca") + "' -CAkey '" +
                                  root().path + "/pki/ca.key' -set_serial 12289 -days 30 -outform DER -out '" +
                                  signatureCert + "'"));
    const std::string signatureDer = readFile(signatureCert);
    ASSERT_FALSE(signatureDer.empty());
    HCRYPTKEY key = 0;
    ASSERT_TRUE(p.proxyCryptGetUserKey(prov, AT_SIGNATURE, &key));
    // The binding below is given the path of the key-exchange certificate alone, so it has to find
    // the signature key's certificate in the container, where this call puts it.
    ASSERT_TRUE(p.proxyCryptSetKeyParam(key, KP_CERTIFICATE, reinterpret_cast<const BYTE*>(signatureDer.data()), 0));
    p.proxyCryptDestroyKey(key);
    p.proxyCryptReleaseContext(prov, 0);

    // Now both: the key-exchange entry replaced, the signature key's added with its own kind.
    EXPECT_EQ(ctclBindCertToContainerAndStore(wide(exchangeCert).c_str(), nullptr, 80, wide(name).c_str(), 0), 0);
    // The snapshot is still the one from before the first binding. Four files are thus two
    // certificates and two links, with the key-exchange pair counted once.
    added = addedSince(before);
    ASSERT_EQ(added.size(), 4u);
    std::vector<std::string> certificates, links;
    // The files are told apart by content: one that starts with the link prefix is a link, any
    // other a certificate.
    for (const std::string& f : added)
        (readFile(myStore + "/" + f).compare(0, link.size(), link) == 0 ? links : certificates)
            .push_back(readFile(myStore + "/" + f));
    // The order of the file names does not say which key a certificate belongs to, so both sides
    // are sorted by content before they are compared.
    std::sort(certificates.begin(), certificates.end());
    std::sort(links.begin(), links.end());
    std::vector<std::string> expected = {readFile(exchangeCert), signatureDer};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(certificates, expected);
    EXPECT_EQ(links, (std::vector<std::string>{link + "1 0\n", link + "2 0\n"}));
    // The signature key's certificate is its own file in the container, the first key's untouched.
    EXPECT_EQ(readFile(keyFolder(name) + "/signature/cert.der"), signatureDer);
    EXPECT_EQ(readFile(keyFolder(name) + "/cert.der"), readFile(exchangeCert));
}
