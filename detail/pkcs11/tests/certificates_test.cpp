// Certificates on the token: the objects the layer creates, read back with pkcs11-tool.

#include "base64.h"
#include "token_fixture.h"

#include <dlfcn.h>

using namespace pkcs11test;
using namespace detail::pkcs11;

namespace {

// An X.509 certificate of openssl: /CN=Cert Subject, serial 0x1234ab.
std::string makeCertificate(const std::string& dir)
{
    // The doubled backslash puts a single one on the command line, which keeps the space inside
    // the -subj argument. With -nodes the key is written unencrypted, so openssl asks for no
    // passphrase.
    run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + dir + "/k.pem -subj /CN=Cert\\ Subject -set_serial "
        "0x1234ab -days 3 -out " + dir + "/cert.pem");
    // cert.pem stays in the directory, because the tests convert the same file to DER later and
    // compare or store it.
    return readAll(dir + "/cert.pem");
}

// Hands back the command's output as raw DER. Such bytes may include zeros, so use the string by
// its length and not as C text.
std::string derOf(const std::string& pemFile) { return run("sh -c 'openssl x509 -in " + pemFile + " -outform DER'"); }

} // namespace

TEST(TokenCertificates, ObjectsOnBothBackEnds)
{
    // Environment variables and initialised back ends belong to the whole process, so the body
    // goes through PKCS11_IN_OWN_PROCESS and reports by returning its failures.
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        const std::string d = dir.path();
        makeGostToken(d);
        makeSoftHsm(d, "Hsm");
        const std::string record = d + "/record";
        ::setenv("TESSARY_SHIM_TARGET", ourModule().c_str(), 1);
        ::setenv("TESSARY_SHIM_RECORD", record.c_str(), 1);
        // Both back ends are pointed at the same recording library and the same record file. Their
        // calls therefore land in one text, and one token ends up holding both certificates.
        init_library(u16(settings("rutoken", libPath("pkcs11_fixture_recording.so"))));
        init_library(u16(settings("jacarta", libPath("pkcs11_fixture_recording.so"))));
        const std::string pem = makeCertificate(d);
        // The order of the two imports is part of the expected record: the shorter rutoken
        // template comes first, then the jacarta one with its two extra attributes.
        c.that(import_certificate("rutoken:0", kUserPin, "k1", pem), "rutoken import");
        c.that(import_certificate("jacarta:0", kUserPin, "k2", pem), "jacarta import");
        // CKA_VALUE 11, CLASS 0, ID 102, TOKEN 1, PRIVATE 2, CERTIFICATE_TYPE 80, CATEGORY 87;
        // jacarta adds SERIAL_NUMBER 82 and SUBJECT 101.
        c.eq(readAll(record), std::string("CreateObject 11,0,102,1,2,80,87\nCreateObject 11,0,102,1,2,80,87,82,101\n"),
             "templates");
        // The PEM text with its 64-character lines stored the DER that openssl reads from it.
        const std::string der = derOf(d + "/cert.pem");
        const std::vector<std::string> listed = list_certificates("rutoken:0", kUserPin);
        c.eq(listed.size(), 2u, "both certificates listed");
        // The same certificate was imported under k1 and k2, so both entries must carry identical
        // text. The listing does not merge duplicates.
        for (const std::string& text : listed)
            c.eq(text, "-----BEGIN CERTIFICATE-----\n" + base64::encode(der) + "\n-----END CERTIFICATE-----\n",
                 "one-line PEM of the DER");
        return c.failures;
    });
}

TEST(TokenCertificates, JacartaSubjectAndSerialOnSoftHsm)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        const std::string d = dir.path();
        makeSoftHsm(d, "Hsm");
        initJacarta();
        const std::string hsm = softHsmReference();
        const std::string pem = makeCertificate(d);
        c.that(import_certificate(hsm, kUserPin, "k1", pem), "import");
        const std::string objects =
            run(pkcs11Tool() + " --module " + std::string(softHsmPath()) + " --login --pin " + kUserPin + " -O");
        // pkcs11-tool decodes CKA_SUBJECT as a DN.
        c.that(objects.find("subject:    DN: CN=Cert Subject") != std::string::npos, "subject\n" + objects);
        // 6b31 is the id k1 in hex: 'k' is 0x6b and '1' is 0x31.
        c.that(objects.find("ID:         6b31") != std::string::npos, "id");
        // This pkcs11-tool does not print CKA_SERIAL_NUMBER: read from softhsm2 directly, it
        // holds the serial given to openssl (0x1234ab).
        CK_FUNCTION_LIST* list = nullptr;
        void* module = ::dlopen(softHsmPath(), RTLD_NOW | RTLD_LOCAL);
        // A failed dlopen leaves get null and list stays null. The check below then records the
        // failure and the block that uses the function list is skipped.
        auto get = module ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList")) : nullptr;
        c.that(get && get(&list) == 0 && list, "softhsm2 function list");
        if (list) {
            list->C_Initialize(nullptr);
            CK_SESSION_HANDLE s = 0;
            list->C_OpenSession(toolSlotIds(softHsmPath()).at(0), 6, nullptr, nullptr, &s);
            // C_Login takes the PIN length as a separate argument, so the 8 must change together
            // with kUserPin.
            list->C_Login(s, 1, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin)), 8);
            CK_ULONG cls = 1;
            // The search filters on the object class and takes one handle. It has to run while the
            // imported certificate is the sole one on the token, before pkcs11-tool adds another
            // below.
            CK_ATTRIBUTE find{0x0, &cls, sizeof cls};
            CK_OBJECT_HANDLE object = 0;
            CK_ULONG n = 0;
            list->C_FindObjectsInit(s, &find, 1);
            list->C_FindObjects(s, &object, 1, &n);
            list->C_FindObjectsFinal(s);
            unsigned char serial[16];
            // The length goes in as the buffer size, 16, and comes back in ulValueLen as the size
            // of the value. Here that is 3 for the bytes 12 34 ab, and hex() must see just those.
            CK_ATTRIBUTE a{0x82, serial, sizeof serial};
            c.eq(list->C_GetAttributeValue(s, object, &a, 1), 0ul, "serial read");
            c.eq(hex(std::string(reinterpret_cast<char*>(serial), a.ulValueLen)), std::string("1234ab"), "serial");
            list->C_Finalize(nullptr);
        }
        // Written by pkcs11-tool, without a category: not a token-user certificate.
        run("sh -c 'openssl x509 -in " + d + "/cert.pem -outform DER > " + d + "/c.der'");
        // The second certificate holds the same DER under another id, 02, so the listing below can
        // tell the two apart by the category alone.
        run(pkcs11Tool() + " --module " + std::string(softHsmPath()) + " --login --pin " + kUserPin + " -w " + d +
            "/c.der --type cert --id 02 --label other");
        c.eq(list_certificates(hsm, kUserPin).size(), 1u, "only the token-user certificate");
        return c.failures;
    });
}

TEST(TokenCertificates, ListingAndCategories)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        init_library(u16(settings("rutoken", ourModule())));
        // An empty token gives an empty list, not an error.
        c.eq(list_certificates("rutoken:0", kUserPin).size(), 0u, "no certificates");
        // 1000 bytes: 333 groups of 3 and one of 1, 1336 Base64 characters (hand computation).
        std::string blob(1000, '\0');
        // The cast keeps the low byte of i * 7. As 7 is odd, the bytes run through 256 different
        // values before they repeat, so zeros and values above 0x7F are stored as well.
        for (std::size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<char>(i * 7);
        // The input is bare Base64 without PEM armour, and its bytes are no X.509 certificate; the
        // rutoken import is expected to store them all the same.
        c.that(import_certificate("rutoken:0", kUserPin, "big", base64::encode(blob)), "1000 bytes stored");
        // An authority certificate (category 2) created directly.
        auto& table = detail::pkcs11_wrapper::find_backend("rutoken")->function_table();
        // These calls go to the module through the back end's own table. Login, session and
        // initialisation are therefore undone below, before list_certificates uses that module
        // again.
        table.C_Initialize(nullptr);
        CK_SESSION_HANDLE s = 0;
        table.C_OpenSession(0, 6, nullptr, nullptr, &s);
        table.C_Login(s, 1, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin)), 8);
        CK_ULONG cls = 1, type = 0, category = 2;
        CK_BBOOL yes = 1, no = 0;
        char value[] = "authority";
        // The value length 9 leaves out the terminating zero of the text. The count 6 given to
        // C_CreateObject must match the number of entries here.
        CK_ATTRIBUTE t[] = {{0x11, value, 9}, {0x0, &cls, sizeof cls}, {0x1, &yes, 1}, {0x2, &no, 1},
                            {0x80, &type, sizeof type}, {0x87, &category, sizeof category}};
        CK_OBJECT_HANDLE object = 0;
        c.eq(table.C_CreateObject(s, t, 6, &object), 0ul, "authority certificate created");
        table.C_Logout(s);
        table.C_CloseSession(s);
        table.C_Finalize(nullptr);

        const std::vector<std::string> listed = list_certificates("rutoken:0", kUserPin);
        // The one entry left is the 1000-byte value stored first.
        c.eq(listed.size(), 1u, "category 2 is not listed");
        if (!listed.empty()) {
            std::istringstream lines(listed[0]);
            std::string first, middle, last;
            std::getline(lines, first);
            // getline cuts at line ends, so a body wrapped at 64 characters would give 64 here,
            // and the third line would be more Base64 instead of the footer.
            std::getline(lines, middle);
            std::getline(lines, last);
            c.eq(middle.size(), 1336u, "one line of Base64");
            c.eq(last, std::string("-----END CERTIFICATE-----"), "three lines");
        }
        return c.failures;
    });
}

TEST(TokenCertificates, JacartaWithoutCertificateDescription)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeSoftHsm(dir.path(), "Hsm");
        init_library(u16(settings("jacarta", libPath("pkcs11_fixture_no_certinfo.so"))));
        const std::string hsm = softHsmReference();
        std::string message;
        // The missing function is reported by the import, with its name in the message.
        c.eq(errorCode([&] { import_certificate(hsm, kUserPin, "k1", "MAMCAQE="); }, &message), 1, "PError 1");
        c.eq(message, std::string("function not found in library getCertificateInfoEx"), "names the function");
        // Listing still works on this back end, as it does not need the function the import asks
        // for.
        c.eq(list_certificates(hsm, kUserPin).size(), 0u, "refused before C_CreateObject");
        const std::string objects =
            run(pkcs11Tool() + " --module " + std::string(softHsmPath()) + " --login --pin " + kUserPin + " -O");
        // The listing leaves out certificates of other categories, so it could hide a partly
        // written object. pkcs11-tool shows objects without that filter, which makes this the
        // stronger check.
        c.that(objects.find("Object") == std::string::npos, "pkcs11-tool finds no object\n" + objects);
        return c.failures;
    });
}
