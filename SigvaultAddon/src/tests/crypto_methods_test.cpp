// Provider, certificate and store, container and request methods of "Sigvault" on a fresh
// copy of the CryptoAPI stand-in's state per test, checked with openssl where it can.
#include "sigvault_host.h"

#include "capi_fixture.h"

#include <unistd.h>

namespace {

using namespace sigvault_host;
using capi_fixture::Root;
using capi_fixture::readFile;
using capi_fixture::runOutput;

const char gost2012[] = "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
const char supportPrefix[] = "Дополнительный криптографический функционал : ";

// Each test works on its own folder, so stores, containers and files it changes do not reach the
// next test. The environment variable TESSARY_CAPI_ROOT points to that folder while the test runs
// and back to the shared root afterwards. A failed ASSERT in SetUp skips the test body, but
// TearDown still runs.
class SigvaultCrypto : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Root::instance().ok) << "openssl with the gost engine could not build the fixture";
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a string constant.
        char templ[] = "/tmp/sigvault-state-XXXXXX";
        state = ::mkdtemp(templ);
        // The trailing "/." copies the contents of the root, hidden files included, into the
        // existing folder. Without it the root would end up as a subfolder and the paths built
        // from the state folder would miss.
        ASSERT_TRUE(capi_fixture::run("cp -a '" + Root::instance().path + "/.' '" + state + "'"));
        ::setenv("TESSARY_CAPI_ROOT", state.c_str(), 1);
        Root::instance().defaultProviders();
        // The provider list is copied a second time because the folder was filled before
        // defaultProviders ran. The object is made last, when the files and the environment
        // variable are in place.
        capi_fixture::writeFile(state + "/providers.json", readFile(Root::instance().path + "/providers.json"));
        object = makeObject();
        ASSERT_TRUE(object && object->connected());
    }
    void TearDown() override
    {
        // The object goes first, while its folder still exists and the environment still names it.
        object.reset();
        ::setenv("TESSARY_CAPI_ROOT", Root::instance().path.c_str(), 1);
        capi_fixture::run("rm -rf '" + state + "'");
    }
    // Points into the test's own copy, so a test may add files such as empty.pem here without
    // touching the shared fixture.
    std::string pki(const std::string& name) const { return state + "/pki/" + name; }
    std::string base64(const std::string& stem) const { return base64::encode(readFile(pki(stem + ".der"))); }
    void chooseProvider(const char* name, int type)
    {
        // This answers Ok for an unknown provider as well: "No Such Provider" with type 99 passes
        // here and fails later, with code 11, when a method needs the provider's context. The
        // ASSERT leaves this helper alone; the calling test carries on after a failure.
        CallResult r = object->call("CreateCryptoManager", {Value::fromText(name), Value::fromText(""), Value::fromInt(type)});
        ASSERT_EQ(r.status, Status::Ok);
    }
    std::string text(const char* property)
    {
        // A fresh value is used for each read because a property can leave its target untouched;
        // the result is then an empty string, not the text of an earlier read.
        Value v;
        object->getProp(property, &v);
        return v.text;
    }
    std::string state;
    std::unique_ptr<addinhost::AddInObject> object;
};

TEST_F(SigvaultCrypto, CreateCryptoManagerPropertiesFolderAndMap)
{
    chooseProvider(gost2012, 80);
    EXPECT_EQ(text("CryptoProviderName"), gost2012);
    Value v;
    object->getProp("CryptoProviderType", &v);
    EXPECT_EQ(v.integer, 80);
    // The folder "T8EXT" and the process id in the system temporary folder (hand-built name).
    const std::string folder = object->call("GetTempFolder", {}).result.text;
    const std::string expected = "T8EXT" + std::to_string(::getpid());
    EXPECT_NE(folder.find(expected), std::string::npos) << folder;
    // The method has to create the folder, not just compose its name. For process 4321 the name
    // contains "T8EXT4321".
    EXPECT_TRUE(capi_fixture::run("test -d '" + folder + "'")) << folder;
    EXPECT_EQ(text("OIDMap"), "<> <>\n");
}

TEST_F(SigvaultCrypto, EnumCryptoProvidersStepsThroughTheRegistry)
{
    // Names and types as the fixture's providers.json lists them.
    const struct {
        const char* name;
        int type;
    } registry[] = {
        {"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", 75},
        {"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", 80},
        {"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", 81},
        {"Infotecs Cryptographic Service Provider", 2},
        {"Infotecs GOST 2012/512 Cryptographic Service Provider", 77},
        {"Infotecs GOST 2012/1024 Cryptographic Service Provider", 78},
    };
    // Two rounds show that the position resets itself: six calls give the six providers, the
    // seventh answers false, and the eighth starts again with the first.
    for (int round = 0; round < 2; ++round) {
        for (const auto& row : registry) {
            SCOPED_TRACE(row.name);
            // Both arguments are outputs. They go in with values that match no row, so a parameter
            // the method failed to write would show up.
            CallResult r = object->call("EnumCryptoProviders", {Value::fromText("old"), Value::fromInt(-1)});
            ASSERT_EQ(r.status, Status::Ok);
            EXPECT_TRUE(r.result.boolean);
            ASSERT_EQ(r.params.size(), 2u);
            EXPECT_EQ(r.params[0].text, row.name);
            EXPECT_EQ(r.params[1].integer, row.type);
            // Enumerating is not free of side effects: each step also makes the provider it
            // returns the object's current one, replacing whatever CreateCryptoManager had chosen.
            EXPECT_EQ(text("CryptoProviderName"), row.name);
        }
        CallResult end = object->call("EnumCryptoProviders", {Value::fromText("old"), Value::fromInt(-1)});
        EXPECT_EQ(end.result.type, TV_BOOL);
        EXPECT_FALSE(end.result.boolean) << "after the last provider";
    }
    EXPECT_EQ(errorList(*object), "");
}

TEST_F(SigvaultCrypto, GetNextAlgorithmGivesEachOnceThenFalseThenRestarts)
{
    chooseProvider(gost2012, 80);
    // The stand-in's algorithm table (platform/capi/capi_core.cpp) with the class kind of each id.
    const struct {
        int32_t algid;
        const char* name;
        int32_t bits;
        // The kind is the class held in the top three bits of a CryptoAPI algorithm id: 0x801E
        // shifted right by 13 is 4, a hash, and 0x2E23 shifted the same way is 1, a signature.
        int32_t kind;
    } algorithms[] = {
        {0x801E, "GOST R 34.11-94", 256, 4},      {0x8021, "GR 34.11-2012 256", 256, 4},
        {0x8022, "GR 34.11-2012 512", 512, 4},    {0x8004, "SHA-1", 160, 4},
        {0x2E23, "GOST R 34.10-2001", 512, 1},    {0x2E49, "GR 34.10-2012 256", 512, 1},
        {0x2E3D, "GR 34.10-2012 512", 1024, 1},
    };
    const std::vector<Value> outs = {Value::fromInt(0), Value::fromText("kept"), Value::fromInt(0), Value::fromInt(0)};
    for (int round = 0; round < 2; ++round) {
        for (const auto& a : algorithms) {
            SCOPED_TRACE(a.name);
            CallResult r = object->call("ПолучитьСледующийАлгоритм", outs);
            ASSERT_EQ(r.status, Status::Ok);
            ASSERT_TRUE(r.result.boolean);
            EXPECT_EQ(r.params[0].integer, a.algid);
            EXPECT_EQ(r.params[1].text, a.name);
            EXPECT_EQ(r.params[2].integer, a.bits);
            EXPECT_EQ(r.params[3].integer, a.kind);
        }
        // The loop uses the Russian name and this call the English one, yet it continues from the
        // same position: both names lead to one method and one enumeration state. The false answer
        // also rewinds it, as the second round shows.
        CallResult end = object->call("GetNextAlgorithm", outs);
        EXPECT_EQ(end.result.type, TV_BOOL);
        EXPECT_FALSE(end.result.boolean);
        EXPECT_EQ(end.params[0].integer, 0);
        EXPECT_EQ(end.params[1].text, "kept") << "the name keeps its value at the end";
    }
}

TEST_F(SigvaultCrypto, EnumCertAndImportCertificateIntoTheNamedStore)
{
    chooseProvider(gost2012, 80);
    // Before any store is named: code 26.
    const std::string caPath = pki("ca.pem");
    // The second parameter does not choose the store. The name comes from an earlier EnumCert, so
    // without one the import reports code 26 even though "ROOT" is passed here. The status is
    // still Ok and the result empty, so the failure shows in the error record alone.
    CallResult r = object->call("ImportCertificate", {Value::fromText(caPath), Value::fromText("ROOT")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    const std::string record = lastError(*object);
    EXPECT_NE(record.find("( =26)."), std::string::npos) << record;
    // Reading the list empties it, so that the later checks for an empty list see just the errors
    // of their own calls.
    errorList(*object);

    // A store that does not exist: false, made empty, and named.
    r = object->call("EnumCert", {Value::fromText("NoSuchStore")});
    EXPECT_EQ(r.result.type, TV_BOOL);
    EXPECT_FALSE(r.result.boolean);
    EXPECT_EQ(text("StoreName"), "NoSuchStore");

    r = object->call("EnumCert", {Value::fromText("CA")});
    EXPECT_EQ(text("StoreName"), "CA");
    // Into "CA" whatever the second parameter says; the file the stand-in keeps is the
    // certificate openssl made (same DER).
    r = object->call("ИмпортироватьСертификат", {Value::fromText(caPath), Value::fromText("MY")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_TRUE(r.result.boolean);
    const std::string listing = runOutput("ls '" + state + "/stores/CurrentUser/CA'");
    EXPECT_NE(listing.find(".der"), std::string::npos) << listing;
    EXPECT_EQ(errorList(*object), "");

    // An empty file: false without an error; a missing one: code 27.
    capi_fixture::writeFile(pki("empty.pem"), "");
    // Status and error list are independent of each other. An empty file gives Failed and false
    // but records nothing, while a missing file gives Ok and records an error, so a caller has to
    // look at both.
    r = object->call("ImportCertificate", {Value::fromText(pki("empty.pem")), Value::fromText("")});
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(r.result.type, TV_BOOL);
    EXPECT_FALSE(r.result.boolean);
    EXPECT_EQ(errorList(*object), "");
    r = object->call("ImportCertificate", {Value::fromText(pki("missing.pem")), Value::fromText("")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_NE(lastError(*object).find("( =27)."), std::string::npos) << lastError(*object);

    // EnumCert takes a wide string only.
    r = object->call("EnumCert", {Value::fromInt(3)});
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(lastError(*object), entry1Record);
    // The argument's type is checked before the name is stored, so a refused call leaves the store
    // selected earlier in place.
    EXPECT_EQ(text("StoreName"), "CA");
}

TEST_F(SigvaultCrypto, ImportCertificateNamesTheStoreBeforeItOpensTheProvider)
{
    // The store name is checked first (code 26), the provider's context after it (code 11):
    // an object with no store named answers 26 whatever provider it holds, even none.
    const struct {
        const char* provider;  // nullptr: no CreateCryptoManager
        int type;
    } rows[] = {{nullptr, 0}, {"No Such Provider", 99}, {gost2012, 80}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // The old object's Done releases the thread's binding: it goes first.
        object.reset();
        // Assigning over a live object would make the new one first and end the old one
        // afterwards, which would release the binding the new one had just taken.
        object = makeObject();
        ASSERT_TRUE(object && object->connected());
        if (row.provider)
            chooseProvider(row.provider, row.type);
        CallResult r = object->call("ImportCertificate", {Value::fromText(pki("ca.pem")), Value::fromText("ROOT")});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        // The two records differ in form. The last error holds the title, " : ", the text and the
        // code in brackets, whereas the error list holds the text and a line feed.
        EXPECT_EQ(lastError(*object), "Ошибка криптографии : Неправильное имя хранилища сертификата. ( =26).");
        EXPECT_EQ(errorList(*object), "Неправильное имя хранилища сертификата.\n");
    }
    // A store named, an unknown provider: now the context's code 11.
    chooseProvider("No Such Provider", 99);
    // EnumCert stores the name even though the provider is unknown, which lets the import get past
    // code 26. Whatever this call adds to the list is dropped before the import runs.
    object->call("EnumCert", {Value::fromText("CA")});
    errorList(*object);
    object->call("ImportCertificate", {Value::fromText(pki("ca.pem")), Value::fromText("ROOT")});
    EXPECT_NE(lastError(*object).find("( =11)."), std::string::npos) << lastError(*object);
}

TEST_F(SigvaultCrypto, BindCertToStoreOfAMissingStore)
{
    CallResult r = object->call("BindCertToStore", {Value::fromText(base64("leaf256")), Value::fromText("NoSuchStore")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    const std::string record = lastError(*object);
    // The framework error of the certificate module: its source file "Certificate" as title,
    // then the system's text of ERROR_FILE_NOT_FOUND (the stand-in's FormatMessage wording).
    const std::size_t title = record.find("Certificate : ");
    ASSERT_NE(title, std::string::npos) << record;
    // Anything in front of the title must be free of spaces, which rules out a second message or
    // another title there.
    EXPECT_EQ(record.substr(0, title).find(' '), std::string::npos) << "only a source path before it: " << record;
    EXPECT_NE(record.find("The file was not found."), std::string::npos) << record;
    const std::string line = errorList(*object);
    EXPECT_FALSE(line.empty());
    // The list entry ends in a line feed that the last-error record does not have at that place,
    // so it is cut off before the search.
    EXPECT_NE(record.find(line.substr(0, line.size() - 1)), std::string::npos) << line;
    // The same missing store is no error for this method: it answers false, where BindCertToStore
    // above returns an empty value and records an error.
    r = object->call("CertContainedInStore", {Value::fromText(base64("leaf256")), Value::fromText("NoSuchStore")});
    EXPECT_EQ(r.result.type, TV_BOOL);
    EXPECT_FALSE(r.result.boolean);
}

TEST_F(SigvaultCrypto, ChainInTheOrderOpensslShowsAndTheParent)
{
    chooseProvider(gost2012, 80);
    ::mkdir((state + "/stores/CurrentUser/ROOT").c_str(), 0700);
    // A store is a folder of DER files, so writing the CA certificate here puts it in the user's
    // ROOT store, where the chain and the parent lookup can find the issuer.
    capi_fixture::writeFile(state + "/stores/CurrentUser/ROOT/ca.der", readFile(pki("ca.der")));
    // Outside reader: openssl verify -show_chain lists depth 0, then 1.
    const std::string shown = runOutput("openssl verify -engine gost -show_chain -CAfile '" + pki("ca.pem") + "' '" +
                                        pki("leaf256.pem") + "'");
    const std::size_t depth0 = shown.find("depth=0: CN = leaf256"), depth1 = shown.find("depth=1: CN = Test-GOST-CA");
    ASSERT_TRUE(depth0 != std::string::npos && depth1 != std::string::npos && depth0 < depth1) << shown;
    CallResult r = object->call("GetCertificateChain", {Value::fromText(base64("leaf256"))});
    ASSERT_EQ(r.status, Status::Ok);
    const std::string& json = r.result.text;
    // Comparing positions in the JSON text is enough to check the order: the leaf has to come
    // before its issuer, as in openssl's listing.
    const std::size_t leaf = json.find("\"subject_name\": \"CN=leaf256\"");
    const std::size_t ca = json.find("\"subject_name\": \"CN=Test-GOST-CA\"");
    EXPECT_TRUE(leaf != std::string::npos && ca != std::string::npos && leaf < ca) << json;

    // The leaf's issuer is kept (true); the root has none (false, no error).
    r = object->call("GetParentalCertificate", {Value::fromText("10 02"), Value::fromText("CN=Test-GOST-CA")});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_BOOL);
    EXPECT_TRUE(r.result.boolean) << errorList(*object);
    // openssl prints "serial=" followed by unbroken hex digits, while the method expects pairs
    // with spaces between them. The prefix and the line end are cut off and the rest is split, so
    // "1002" would become "10 02".
    std::string serial = runOutput("openssl x509 -noout -serial -in '" + pki("ca.pem") + "'");
    serial = serial.substr(serial.find('=') + 1);
    serial = serial.substr(0, serial.find('\n'));
    std::string spaced;
    for (std::size_t i = 0; i < serial.size(); i += 2)
        spaced += (i ? " " : "") + serial.substr(i, 2);
    // The root names itself as issuer, so its own serial number with that name selects the root
    // certificate, which has no further parent.
    r = object->call("GetParentalCertificate", {Value::fromText(spaced), Value::fromText("CN=Test-GOST-CA")});
    EXPECT_EQ(r.result.type, TV_BOOL);
    EXPECT_FALSE(r.result.boolean);
    EXPECT_EQ(errorList(*object), "");
}

TEST_F(SigvaultCrypto, ContainerErrorsAndKeys)
{
    chooseProvider(gost2012, 80);
    const std::string code1 = std::string(supportPrefix) + "Неправильное использование параметров\n";
    // Texts of the support-library table.
    const struct {
        // An empty name and an argument of the wrong type end in the same message, code 1; a name
        // that is already taken has a message of its own. All three answer Failed with an empty
        // result.
        std::vector<Value> args;
        std::string line;
    } rows[] = {
        {{Value::fromText(""), Value::fromInt(0x100000)}, code1},
        {{Value::fromInt(5), Value::fromInt(0x100000)}, code1},
        {{Value::fromText("leaf256"), Value::fromInt(0x100000)}, std::string(supportPrefix) + "Контейнер уже существует\n"},
    };
    // Read before the loop so that the comparison after it can show that these failures reach the
    // error list and leave the last-error record alone.
    const std::string record = lastError(*object);
    for (const auto& row : rows) {
        CallResult r = object->call("CreateContainer", row.args);
        EXPECT_EQ(r.status, Status::Failed);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        EXPECT_EQ(errorList(*object), row.line);
    }
    EXPECT_EQ(lastError(*object), record) << "no last error for the support library";

    // No container holds the RSA certificate's key.
    CallResult r = object->call("FindContainers", {Value::fromInt(80), Value::fromText(gost2012), Value::fromText(base64("rsa"))});
    // Finding nothing is answered with the four-letter text "null", not with an empty value or an
    // error.
    EXPECT_EQ(r.result.text, "null");

    // GetPublicKey without its parameter: entry 1, true, empty.
    r = object->callAt(26, {}, true);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*object), entry1Record);
    errorList(*object);

    // ExportKey into a folder that does not exist: code 20, also called as a procedure.
    for (bool asFunction : {true, false}) {
        // Method 10 is declared with four parameters and no return value. Called either way it
        // answers Ok, so a failed export can be noticed only through the error records.
        r = object->callAt(10, {Value::fromText("10 02"), Value::fromText("CN=Test-GOST-CA"),
                                Value::fromText(state + "/no/such/folder/key.bin"), Value::fromInt(0)},
                           asFunction);
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_NE(lastError(*object).find("( =20)."), std::string::npos) << lastError(*object);
        EXPECT_FALSE(errorList(*object).empty());
    }
}

TEST_F(SigvaultCrypto, NoProviderTypeAndOnlyTheDeclaredParameters)
{
    // CryptoProviderType 0: the provider would follow in parameters the methods do not declare;
    // with only the declared ones nothing past them is read and code 1 is reported.
    const std::string code1 = std::string(supportPrefix) + "Неправильное использование параметров\n";
    CallResult r = object->call("CreateContainer", {Value::fromText("fresh"), Value::fromInt(0x100000)});
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*object), code1);
    r = object->call("CreateRequestCertificate", {Value::fromText("CertAttrs:{<2.5.4.3=N>}"), Value::fromText("leaf256"),
                                                 Value::fromText(state + "/r.pem"), Value::fromInt(0)});
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*object), code1);
    // The refusal comes before any output is written, so no request file is left behind.
    EXPECT_FALSE(capi_fixture::run("test -e '" + state + "/r.pem'"));
    // With all of them, the provider comes from the parameters after the container name.
    const std::string container = "six-" + std::to_string(::getpid());
    // The call goes by number and passes more arguments than the method declares. Provider name
    // and type follow the container name and push the flags from position 1 to position 3. In the
    // request call below they push the file path from position 2 to 4 and the flags from 3 to 5.
    r = object->callAt(11, {Value::fromText(container), Value::fromText(gost2012), Value::fromInt(80), Value::fromInt(0x100000)},
                       true);
    ASSERT_EQ(r.status, Status::Ok) << errorList(*object);
    r = object->callAt(23, {Value::fromText("CertAttrs:{<2.5.4.3=Six>}\r\ndwKeyUsage:{240}"), Value::fromText(container),
                            Value::fromText(gost2012), Value::fromInt(80), Value::fromText(state + "/r.pem"),
                            Value::fromInt(0x100000)},
                       true);
    EXPECT_EQ(r.status, Status::Ok) << errorList(*object);
    const std::string verify = runOutput("openssl req -engine gost -in '" + state + "/r.pem' -noout -verify");
    EXPECT_NE(verify.find("verify OK"), std::string::npos) << verify;
}

TEST_F(SigvaultCrypto, CreateRequestCertificateVerifiesInOpenssl)
{
    chooseProvider(gost2012, 80);
    const std::string container = "request-" + std::to_string(::getpid());
    CallResult made = object->call("СоздатьКонтейнер", {Value::fromText(container), Value::fromInt(0x100000)});
    ASSERT_EQ(made.status, Status::Ok) << errorList(*object);
    EXPECT_EQ(made.result.type, TV_PWSTR);
    const std::string path = state + "/request.pem";
    CallResult r = object->call("CreateRequestCertificate",
                                {Value::fromText("CertAttrs:{<2.5.4.3=Road User>,<2.5.4.6=RU>}\r\ndwKeyUsage:{240}"),
                                 Value::fromText(container), Value::fromText(path), Value::fromInt(0x100000)});
    ASSERT_EQ(r.status, Status::Ok) << errorList(*object);
    EXPECT_TRUE(r.result.boolean);
    const std::string file = readFile(path);
    // Armour lines and 76-character body lines, CR LF between them (the request file form).
    ASSERT_EQ(file.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\r\n", 0), 0u) << file;
    const std::string end = "-----END NEW CERTIFICATE REQUEST-----\r\n";
    // Guards the subtractions below: the sizes are unsigned, so a file shorter than the closing
    // line would give a huge number instead of a negative one.
    ASSERT_GE(file.size(), end.size());
    EXPECT_EQ(file.substr(file.size() - end.size()), end);
    // Starts after the opening armour line; the loop then stops where the closing line begins, so
    // it visits body lines alone.
    std::size_t at = file.find("\r\n") + 2;
    while (at < file.size() - end.size()) {
        const std::size_t next = file.find("\r\n", at);
        // Has to stop the test: with no line end found, next + 2 would wrap round to 1 and the
        // loop would start over near the beginning of the file.
        ASSERT_NE(next, std::string::npos);
        EXPECT_LE(next - at, 76u);
        // A following line that starts before the closing armour means that this is not the last
        // body line, so it must be full. A body of 200 characters would be split into 76, 76 and
        // 48, and the final 48 would be exempt.
        if (file.find("\r\n", next + 2) < file.size() - end.size() + 1 && next + 2 < file.size() - end.size())
            EXPECT_EQ(next - at, 76u) << "every body line but the last is full";
        at = next + 2;
    }
    // Outside check: openssl verifies the signature with the request's key and reads the subject.
    const std::string verify = runOutput("openssl req -engine gost -in '" + path + "' -noout -verify -subject -nameopt RFC2253");
    EXPECT_NE(verify.find("verify OK"), std::string::npos) << verify;
    EXPECT_NE(verify.find("subject=C=RU,CN=Road User"), std::string::npos) << verify;

    // An empty template: code 1, false; the stub answers a wide string without text.
    r = object->call("CreateRequestCertificate",
                     {Value::fromText(""), Value::fromText(container), Value::fromText(path), Value::fromInt(0)});
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*object), std::string(supportPrefix) + "Неправильное использование параметров\n");
    r = object->call("CreateContainerAndRequestCertificate", {});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_PWSTR);
}

} // namespace
