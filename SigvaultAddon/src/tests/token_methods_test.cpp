// The token methods of "Sigvault" through the test host: the road from an empty GOST token to
// a CMS signature that openssl verifies, by the Russian names, and the English names on a
// softhsm2 slot.
#include "sigvault_host.h"

#include "token_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using namespace sigvault_host;
using pkcs11test::TempDir;
using pkcs11test::run;

const char soPin[] = "12345678";
const char userPin[] = "87654321";
const char wrongPin[] = "00000000";
// The row 0xA0 of the PKCS#11 text table.
const char pinIncorrect[] = "Функции передан PIN-код, который не соответствует тому, который сохранен на токене.";

class SigvaultToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No settings file: the built-in defaults as they stand.
        ::setenv("VORNT8_CONF_CFG", (dir.path() + "/no-conf.cfg").c_str(), 1);
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        object = makeObject();
        ASSERT_TRUE(object && object->connected());
    }
    void TearDown() override
    {
        object.reset();
        ::unsetenv("TMPDIR");
    }
    CallResult call(const std::string& name, const std::vector<Value>& args) { return object->call(name, args); }
    Value text(const std::string& t) { return Value::fromText(t); }
    std::string lines() { return errorList(*object); }
    TempDir dir;
    std::unique_ptr<addinhost::AddInObject> object;
};

// The body of a PEM block as one Base64 line.
std::string pemBody(const std::string& pem)
{
    std::string body;
    std::size_t begin = pem.find('\n'), end = pem.find("-----END");
    for (std::size_t i = begin + 1; i < end; ++i)
        if (pem[i] != '\n' && pem[i] != '\r')
            body += pem[i];
    return body;
}

TEST_F(SigvaultToken, BackendsDefaultsAndLibraryPaths)
{
    EXPECT_EQ(call("PKCS11GetSupportedBackends", {}).result.text, "rutoken;jacarta");
    // The Linux names of the built-in "jacarta" settings, compact, members in name order.
    EXPECT_EQ(call("PKCS11GetDefaultBackendSettings", {text("jacarta")}).result.text,
              "{\"openssl_engine_library_path\":\"\",\"openssl_path\":\"libcrypto.so.3\","
              "\"pkcs11_library_path\":\"jcPKCS11-2.so\",\"type\":\"jacarta\"}");
    // An unknown name: an empty answer, the code-3 record, no line.
    CallResult r = call("PKCS11GetDefaultBackendSettings", {text("etoken")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), storeFailedRecord);
    EXPECT_EQ(lines(), "");
#ifndef PKCS11TEST_ASAN
    // The modules of the default list that load beside the add-in (rtPKCS11.so is not built);
    // probed in a process of its own, since a probe loads the modules into the process.
    EXPECT_EXIT(
        {
            auto probe = makeObject();
            const std::string paths = probe->call("ПолучитьПутиДоБиблиотекPKCS11", {}).result.text;
            std::fprintf(stderr, "%s\n", paths.c_str());
            std::_Exit(paths == "jcPKCS11-2.so;rtPKCS11ECP.so" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
    // Slot identifiers: no colon, a number that is no number, an unknown back end (texts of the
    // PKCS#11-layer error table, a blank, the identifier).
    const struct {
        const char* slot;
        const char* line;
    } slots[] = {
        {"rutoken", "[token:10201] Неверный слот  rutoken\n"},
        {"rutoken:x", "[token:10201] Неверный слот  rutoken:x\n"},
        {"etoken:0", "[token:10202] Не удалось найти бэкенд для слота  etoken:0\n"},
    };
    for (const auto& row : slots) {
        SCOPED_TRACE(row.slot);
        r = call("PKCS11GetSlotInfo", {text(row.slot)});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        EXPECT_EQ(lines(), row.line);
    }
    // A slot as a number: the invalid-argument treatment, before any token call.
    r = call("PKCS11GetSlotList", {Value::fromInt(1)});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), entry1Record);
    EXPECT_EQ(lines(), entry1Line);
}

TEST_F(SigvaultToken, RoadFromAnEmptyTokenToAVerifiedCmsSignature)
{
    const std::string d = dir.path();
    pkcs11test::makeGostSlots(d, {{0, false}});
    pkcs11test::writeFile(d + "/slot0/token", "");
    CallResult r = call("PKCS11ПолучитьНастройкиБэкендаПоУмолчанию", {text("rutoken")});
    ASSERT_EQ(r.status, Status::Ok);
    const std::string defaults = r.result.text;
    EXPECT_EQ(defaults, "{\"openssl_engine_library_path\":\"rtengine.so\",\"openssl_path\":\"libcrypto.so.3\","
                        "\"pkcs11_library_path\":\"rtPKCS11ECP.so\",\"type\":\"rutoken\"}");
#ifdef PKCS11TEST_ASAN
    // The sanitizer's dlopen wrapper becomes the caller, so the program's RUNPATH is not
    // searched for the bare names of the defaults: the same files by their full paths.
    const std::string settings = pkcs11test::settings("rutoken", pkcs11test::libPath("rtPKCS11ECP.so"),
                                                      pkcs11test::libPath("rtengine.so"), "libcrypto.so.3");
#else
    const std::string settings = defaults;
#endif
    r = call("PKCS11Инициализация", {text(settings)});
    ASSERT_EQ(r.result.type, TV_BOOL) << lines();
    EXPECT_TRUE(r.result.boolean);
    r = call("PKCS11ПолучитьСписокСлотов", {Value::fromBool(false)});
    ASSERT_NE(r.result.text.find("\"rutoken:0\""), std::string::npos)
        << r.result.text << lines();
    const std::string slot = "rutoken:0";
    r = call("PKCS11ИнициализацияТокена", {text(slot), text("Road Token"), text(soPin), text(userPin)});
    ASSERT_TRUE(r.result.boolean) << lines();
    // Outside reader: pkcs11-tool reads the label back; the token method drops its blank.
    const std::string module = pkcs11test::libPath("rtPKCS11ECP.so");
    EXPECT_EQ(pkcs11test::noBlanks(pkcs11test::toolTokenField(module, "token label")), "RoadToken");
    EXPECT_NE(call("PKCS11GetTokenInfo", {text(slot)}).result.text.find("\"name\": \"RoadToken\""), std::string::npos);

    r = call("PKCS11СоздатьКлючевуюПару", {text(slot), text(userPin), Value::fromInt(0x1200), text("road")});
    ASSERT_TRUE(r.result.boolean) << lines();
    const std::string keys = call("PKCS11EnumPublicKeys", {text(slot), text(userPin)}).result.text;
    EXPECT_NE(keys.find("\"key_pair_id\": \"road\""), std::string::npos) << keys;
    EXPECT_NE(keys.find("\"public_key_label\": \"road:public key\""), std::string::npos) << keys;
    // A GOST R 34.10-2012 256-bit public key value: 64 bytes (x and y).
    r = call("PKCS11GetPublicKey", {text(slot), text(userPin), text("road")});
    EXPECT_EQ(r.result.type, TV_BLOB);
    EXPECT_EQ(r.result.bytes.size(), 64u);

    // The request, the test CA's certificate for it, the certificate on the token.
    r = call("PKCS11СоздатьCSR", {text(slot), text(userPin), text("road"), text("{\"CN\":\"Road User\",\"C\":\"RU\"}"),
                                  text("{}")});
    ASSERT_EQ(r.result.type, TV_PWSTR) << lines();
    EXPECT_EQ(r.result.text, d + "/road.csr");
    // The file is named by the identifier trimmed, then ".csr" (the request file rule).
    ASSERT_TRUE(call("PKCS11CreateKeyPair", {text(slot), text(userPin), Value::fromInt(0x1200), text(" key1 ")}).result.boolean);
    EXPECT_EQ(call("PKCS11CreateCSR", {text(slot), text(userPin), text(" key1 "), text("{\"CN\":\"K\"}"), text("{}")}).result.text,
              d + "/key1.csr")
        << lines();
    pkcs11test::makeGostCa(d, 256);
    const std::string pem = pkcs11test::issue(d, r.result.text, d + "/road.pem");
    ASSERT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos) << pem;
    r = call("PKCS11ИмпортироватьСертификат", {text(slot), text(userPin), text(pemBody(pem)), text("road")});
    ASSERT_TRUE(r.result.boolean) << lines();
    r = call("PKCS11ListCertificates", {text(slot), text(userPin)});
    const nlohmann::json listed = nlohmann::json::parse(r.result.text);
    ASSERT_EQ(listed.size(), 1u);
    const std::string tokenPem = listed[0].get<std::string>();
    EXPECT_EQ(pemBody(tokenPem), pemBody(pem)) << "the certificate openssl issued";

    // Digest, signature over it, its check; a broken signature answers no Boolean.
    const std::string digest = call("PKCS11Hash", {text(slot), text(userPin), text("road"), text("abc")}).result.text;
    EXPECT_EQ(call("PKCS11Hash", {text(slot), text(userPin), text("road"), Value::fromBlob("abc")}).result.text, digest);
    // Outside check of the token's digest: openssl's GOST R 34.11-2012 256 of "abc", in Base64.
    pkcs11test::writeFile(d + "/abc", "abc");
    const std::string opensslDigest =
        run("sh -c 'openssl dgst -engine gost -md_gost12_256 -binary " + d + "/abc | base64 -w0'");
    EXPECT_NE(opensslDigest.find(digest), std::string::npos) << opensslDigest;
    const std::string signature = call("PKCS11Sign", {text(slot), text(userPin), text("road"), text(digest)}).result.text;
    ASSERT_FALSE(signature.empty()) << lines();
    r = call("PKCS11VerifySign", {text(slot), text(userPin), text("road"), text(signature), text("abc")});
    EXPECT_EQ(r.result.type, TV_BOOL);
    EXPECT_TRUE(r.result.boolean) << lines();
    std::string broken = signature;
    broken[0] = broken[0] == 'A' ? 'B' : 'A';
    r = call("PKCS11VerifySign", {text(slot), text(userPin), text("road"), text(broken), text("abc")});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lines().rfind("[pkcs11:192]", 0), 0u);
    EXPECT_FALSE(call("PKCS11SignWithHash", {text(slot), text(userPin), text("road"), text("a-b\n")}).result.text.empty());

    // CMS attached and detached, verified by openssl cms against the test CA, and by the add-in.
    pkcs11test::writeFile(d + "/data", "road data");
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        r = call("PKCS11CMSSign", {Value::fromInt(0), text(userPin), text(tokenPem), text("road data"), Value::fromInt(0),
                                   Value::fromBool(detached), Value::fromInt(0)});
        ASSERT_EQ(r.result.type, TV_PWSTR) << lines();
        const std::string cms = r.result.text;
        pkcs11test::writeFile(d + "/m.pem", cms);
        const std::string out = run("openssl cms -verify -binary -engine gost -inform PEM -in " + d + "/m.pem -CAfile " +
                                    d + "/ca.pem" + (detached ? " -content " + d + "/data" : std::string()) +
                                    " -out " + d + "/content");
        EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
        EXPECT_EQ(pkcs11test::readAll(d + "/content"), "road data");
        r = call("PKCS11CMSVerifySign", {text(cms), text(detached ? "road data" : "")});
        EXPECT_EQ(r.result.type, TV_BOOL);
        EXPECT_TRUE(r.result.boolean) << lines();
    }
    EXPECT_EQ(lines(), "");
    // A failed verification answers no Boolean: the failure and OpenSSL's reason are in the
    // list, with the PError's token form.
    r = call("PKCS11CMSSign", {Value::fromInt(0), text(userPin), text(tokenPem), text("road data"), Value::fromInt(0),
                               Value::fromBool(true), Value::fromInt(0)});
    ASSERT_EQ(r.result.type, TV_PWSTR) << lines();
    const std::string detachedCms = r.result.text;
    const struct {
        std::string message, data, line;  // the line's beginning
    } refused[] = {
        {detachedCms, "other data", "[token:1] CMS verify error: error:"},
        {"not a message", "", "[token:1] "},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.data);
        r = call("PKCS11CMSVerifySign", {text(row.message), text(row.data)});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        const std::string line = lines();
        EXPECT_EQ(line.rfind(row.line, 0), 0u) << line;
        EXPECT_GT(line.size(), row.line.size() + 1) << line;
        EXPECT_EQ(line.back(), '\n');
        EXPECT_NE(lastError(*object).find(" : "), std::string::npos);
    }

    // Three objects carry the identifier now (two keys and the certificate): 10401.
    r = call("PKCS11DeleteKeyPair", {text(slot), text(userPin), text("road")});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lines().rfind("[token:10401] ", 0), 0u);
    // A signing mechanism is no generator: 10302.
    r = call("PKCS11CreateKeyPair", {text(slot), text(userPin), Value::fromInt(0x1201), text("other")});
    EXPECT_EQ(lines().rfind("[token:10302] ", 0), 0u);
    // A subject that is no JSON: 10501.
    call("PKCS11CreateCSR", {text(slot), text(userPin), text("road"), text("not json"), text("{}")});
    EXPECT_EQ(lines().rfind("[token:10501] ", 0), 0u);

    // A wrong PIN: the token's return value in full in the line, its last two digits as code
    // text; the PIN is in neither channel.
    r = call("PKCS11EnumPublicKeys", {text(slot), text(wrongPin)});
    EXPECT_EQ(r.result.type, TV_EMPTY);
    const std::string line = lines();
    const std::string record = lastError(*object);
    EXPECT_EQ(line, std::string("[pkcs11:160] ") + pinIncorrect + "\n");
    EXPECT_EQ(record, std::string("PKCS11 : ") + pinIncorrect + " ( =60).");
    EXPECT_EQ(line.find(wrongPin), std::string::npos);
    EXPECT_EQ(record.find(wrongPin), std::string::npos);

    // An empty key identifier is refused before any token call, whatever the slot says.
    r = call("PKCS11ImportCertificate", {text("no slot"), text(userPin), text(pemBody(pem)), text("")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lines(), "Cannot find key label.\n");
    EXPECT_EQ(lastError(*object), entry1Record);
}

TEST_F(SigvaultToken, EnglishNamesOnASoftHsmSlot)
{
    pkcs11test::makeSoftHsm(dir.path(), "Soft Token");
    const std::string module = pkcs11test::libPath("jcPKCS11-2.so");
    CallResult r = call("PKCS11Init", {text(pkcs11test::settings("jacarta", module))});
    ASSERT_TRUE(r.result.boolean) << lines();
    // The slot ids as pkcs11-tool lists them.
    const std::vector<unsigned long> ids = pkcs11test::toolSlotIds(pkcs11test::softHsmPath());
    ASSERT_FALSE(ids.empty());
    const std::string slot = "jacarta:" + std::to_string(ids[0]);
    r = call("PKCS11GetSlotList", {Value::fromBool(true)});
    EXPECT_NE(r.result.text.find("\"" + slot + "\""), std::string::npos) << r.result.text;
    r = call("PKCS11GetTokenInfo", {text(slot)});
    const nlohmann::json info = nlohmann::json::parse(r.result.text);
    EXPECT_EQ(info["name"], pkcs11test::noBlanks(pkcs11test::toolTokenField(pkcs11test::softHsmPath(), "token label")));
    EXPECT_EQ(info["name"], "SoftToken");
    r = call("PKCS11GetSlotInfo", {text(slot)});
    EXPECT_NE(r.result.text.find("\"description\""), std::string::npos) << r.result.text;
    r = call("PKCS11GetSupportMechanism", {text(slot)});
    EXPECT_NE(r.result.text.find("\"support_mechanisms\""), std::string::npos) << lines();
    // An empty token: "null" public keys and "[]" certificates.
    EXPECT_EQ(call("PKCS11EnumPublicKeys", {text(slot), text(userPin)}).result.text, "null") << lines();
    EXPECT_EQ(call("PKCS11ListCertificates", {text(slot), text(userPin)}).result.text, "[]") << lines();
    // A GOST generator that softhsm2 does not list: 10302 before the log-in.
    call("PKCS11CreateKeyPair", {text(slot), text(wrongPin), Value::fromInt(0x1200), text("k")});
    EXPECT_EQ(lines().rfind("[token:10302] ", 0), 0u);
    // A wrong PIN reaches softhsm2 and comes back as its return value.
    call("PKCS11EnumPublicKeys", {text(slot), text(wrongPin)});
    EXPECT_EQ(lines(), std::string("[pkcs11:160] ") + pinIncorrect + "\n");
    // Re-initialising the token with the security officer's PIN, then the new user PIN logs in.
    r = call("PKCS11InitToken", {text(slot), text("Renewed"), text(soPin), text("11112222")});
    EXPECT_TRUE(r.result.boolean) << lines();
    const std::vector<unsigned long> after = pkcs11test::toolSlotIds(pkcs11test::softHsmPath());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(call("PKCS11EnumPublicKeys", {text("jacarta:" + std::to_string(after[0])), text("11112222")}).result.text,
              "null")
        << lines();
}

} // namespace
