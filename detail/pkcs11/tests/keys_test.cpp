// Token initialisation and GOST key pairs, read back with pkcs11-tool.

#include "token_fixture.h"

using namespace pkcs11test;
using namespace detail::pkcs11;

namespace {

// Lists a slot's objects with the user logged in, so private keys appear too. The tool is a
// process of its own and sees what the token has stored, not what this process holds in memory.
// The slot is the numeric id as text, without the back end's name.
std::string toolObjects(const std::string& module, const std::string& slot)
{
    return run(pkcs11Tool() + " --module " + module + " --slot " + slot + " --login --pin " + kUserPin + " -O");
}

} // namespace

TEST(InitToken, LabelsAndNewPins)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        // runChild calls _Exit only after the body has returned, so this destructor still runs and
        // removes the folder in the child.
        TempDir dir;
        makeGostToken(dir.path());
        // Sets SOFTHSM2_CONF for this process and for the tools it starts, so it has to come
        // before softhsm2 is first used, here or by pkcs11-tool.
        makeSoftHsm(dir.path(), "Hsm");
        init_library(u16(settings("rutoken", ourModule())));
        initJacarta();
        // softhsm2 picks the slot id of an initialised token itself, so it is asked for rather
        // than assumed. With no slot listed, at(0) throws and the child fails with that message.
        const std::string hsmSlot = std::to_string(toolSlotIds(softHsmPath()).at(0));
        // 31 ASCII bytes then "Ж" (two bytes): a cut at 32 bytes would split it.
        const std::string straddling = std::string(31, 'a') + "\xD0\x96";
        struct Case {
            std::string label;
            std::string shown; // pkcs11-tool's "token label", blanks removed
            const char* comment;
        } cases[] = {
            {"Main", "Main", "padded with 28 blanks"},
            {std::string(40, 'L'), std::string(32, 'L'), "cut after 32 bytes"},
            {straddling, std::string(31, 'a'), "the letter that would be split is left out"},
        };
        const std::pair<std::string, std::string> targets[] = {{"rutoken:0", ourModule()},
                                                               {"jacarta:" + hsmSlot, softHsmPath()}};
        // Counts on across both targets: two targets by three rows give 55550000 to 55550005. Each
        // round has its own eight-digit PIN, so a login cannot succeed on a PIN left by the round
        // before.
        int n = 0;
        for (const auto& target : targets)
            for (const Case& row : cases) {
                const std::string pin = "5555000" + std::to_string(n++);
                // Each round initialises the same token again. The SO PIN stays the same
                // throughout because a token that is already initialised checks it before it
                // accepts the new label.
                c.that(init_token(target.first, pin, row.label, kSoPin), row.comment);
                c.eq(noBlanks(toolTokenField(target.second, "token label")), row.shown,
                     target.first + " " + row.comment);
                // pkcs11-tool takes the bare slot id, while the layer takes it behind the back
                // end's name.
                const std::string slot = target.first == "rutoken:0" ? "0" : hsmSlot;
                // Both new PINs log in (pkcs11-tool names any refusal with its CKR_ code).
                std::string user = run(pkcs11Tool() + " --module " + target.second + " --slot " + slot +
                                       " --login --pin " + pin + " -O");
                c.that(user.find("CKR_") == std::string::npos, "user PIN logs in: " + user);
                // --init-pin sets the user PIN to the value it already has, so the command
                // exercises the SO login and leaves the PIN as it was.
                std::string so = run(pkcs11Tool() + " --module " + target.second + " --slot " + slot +
                                     " --login --login-type so --so-pin " + kSoPin + " --init-pin --pin " + pin);
                c.that(so.find("CKR_") == std::string::npos, "SO PIN logs in: " + so);
            }
        return c.failures;
    });
}

TEST(KeyPair, TemplatesAndObjectsAnotherClientFinds)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        // Lies inside the temporary folder and is removed with it. Target and record are put into
        // the environment before init_library loads the recording module.
        const std::string record = dir.path() + "/record";
        ::setenv("TESSARY_SHIM_TARGET", ourModule().c_str(), 1);
        ::setenv("TESSARY_SHIM_RECORD", record.c_str(), 1);
        // Both back ends on the recording module over our token.
        init_library(u16(settings("rutoken", libPath("pkcs11_fixture_recording.so"))));
        // Both back ends now reach slot 0 of one token through the same library. That is why k2,
        // made through jacarta:0, can be read and deleted through rutoken:0 further down.
        init_library(u16(settings("jacarta", libPath("pkcs11_fixture_recording.so"))));
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "256-bit pair");
        c.that(create_key_pair("jacarta:0", kUserPin, 0xD4321005, "k2"), "512-bit pair");
        // Attribute types in template order: CKA_CLASS 0, LABEL 3, ID 102, PRIVATE 2, TOKEN 1,
        // KEY_TYPE 100, GOSTR3410_PARAMS 250, GOSTR3411_PARAMS 251, and SIGN 108 on jacarta.
        const std::string eight = "0,3,102,2,1,100,250,251";
        // The whole file is compared, so an additional key generation or attribute fails as surely
        // as a missing one. The first line belongs to k1 on rutoken, the second to k2 on jacarta;
        // they differ in the 108 at the end of the private template.
        c.eq(readAll(record), "GenerateKeyPair pub=" + eight + " priv=" + eight + "\nGenerateKeyPair pub=" + eight +
                                  " priv=" + eight + ",108\n",
             "recorded templates");

        // One listing serves the label, id and access checks below. It is a snapshot, so the check
        // after the deletion takes a new one.
        const std::string objects = toolObjects(ourModule(), "0");
        for (const char* label : {"k1:public key", "k1:private key", "k2:public key", "k2:private key"})
            c.that(objects.find(std::string("label:      ") + label) != std::string::npos,
                   std::string("pkcs11-tool lists ") + label + "\n" + objects);
        // pkcs11-tool prints ids in hexadecimal: "k1" is 6b31, "k2" 6b32.
        c.eq(countOf(objects, "ID:         6b31"), 2, "both keys of k1 carry the id");
        c.eq(countOf(objects, "ID:         6b32"), 2, "both keys of k2 carry the id");
        // A public key is two coordinates of the key's size: 2 x 32 bytes make 64 here, and 2 x 64
        // make 128 for k2.
        c.eq(get_public_key("rutoken:0", kUserPin, "k1").size(), 64u, "256-bit point, PKCS#11 GOST encoding");
        c.eq(get_public_key("rutoken:0", kUserPin, "k2").size(), 128u, "512-bit point");
        // The private keys are sensitive and never extractable, as pkcs11-tool reads them.
        c.eq(countOf(objects, "sensitive, always sensitive, never extractable"), 2, "private key access\n" + objects);
        // The token holds four key objects by now, but the answer has two entries, as the private
        // halves are not listed. The comparison is exact, so indentation and member order count as
        // well.
        const std::string keys = enum_public_keys("rutoken:0", kUserPin);
        c.eq(keys,
             std::string("{\n    \"public_keys\": [\n        {\n            \"public_key_label\": \"k1:public key\",\n"
                         "            \"key_pair_id\": \"k1\",\n            \"key_type\": \"GOST R 34.10-2012-256\"\n"
                         "        },\n        {\n            \"public_key_label\": \"k2:public key\",\n"
                         "            \"key_pair_id\": \"k2\",\n            \"key_type\": \"GOST R 34.10-2012-512\"\n"
                         "        }\n    ]\n}"),
             "key list in the layout of the layer's JSON answers");
        c.that(delete_key_pair("rutoken:0", kUserPin, "k2"), "delete k2");
        // Searched without the "ID:" prefix, so a leftover of either half would be found. Deleting
        // by id has to take the count from 2 to 0.
        c.eq(countOf(toolObjects(ourModule(), "0"), "6b32"), 0, "pkcs11-tool finds no k2 object");
        return c.failures;
    });
}

TEST(KeyPair, Failures)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        makeSoftHsm(dir.path(), "Hsm");
        init_library(u16(settings("rutoken", ourModule())));
        initJacarta();
        const std::string hsm = softHsmReference();
        // k1 has to exist so that the rows which use it with a wrong PIN can fail on the PIN alone
        // and not on a missing key.
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "pair");
        // Eight digits like a valid PIN, so the refusal concerns its value and not its length.
        const std::string wrong = "00000000";
        // CKR_PIN_INCORRECT is 0xA0 = 160 (PKCS#11 return values).
        struct Case {
            std::function<void()> body;
            // Either a code of the layer's own, such as 10302, or rvCode of the value that the
            // Cryptoki call returned.
            int expected;
            const char* comment;
        } cases[] = {
            {[&] { create_key_pair("rutoken:0", kUserPin, 0x1201, "x"); }, 10302, "listed but no generator"},
            {[&] { create_key_pair("rutoken:0", wrong, 0x1201, "x"); }, rvCode(0xA0),
             "0x1201 is refused after the login"},
            {[&] { create_key_pair(hsm, wrong, 0x1200, "x"); }, 10302,
             "softhsm2 does not list 0x1200: refused before any session, so the wrong PIN is never tried"},
            {[&] { create_key_pair("rutoken:0", wrong, 0x1200, "x"); }, rvCode(0xA0), "wrong PIN"},
            {[&] { delete_key_pair("rutoken:0", wrong, "k1"); }, rvCode(0xA0), "wrong PIN"},
            {[&] { enum_public_keys("rutoken:0", wrong); }, rvCode(0xA0), "wrong PIN"},
            {[&] { get_public_key("rutoken:0", wrong, "k1"); }, rvCode(0xA0), "wrong PIN"},
            {[&] { get_public_key("rutoken:0", kUserPin, "none"); }, 10401, "no such key"},
            {[&] { delete_key_pair("rutoken:0", kUserPin, "none"); }, 10401, "nothing to delete"},
        };
        // The checks after each row call the module directly, past the layer, to see the state in
        // which the layer left it.
        auto& table = detail::pkcs11_wrapper::find_backend("rutoken")->function_table();
        for (const Case& row : cases) {
            c.eq(errorCode(row.body), row.expected, row.comment);
            // Finalised afterwards: a new C_Initialize succeeds (0), not 0x191 (already initialised).
            c.eq(table.C_Initialize(nullptr), 0ul, std::string(row.comment) + ": finalised");
            // Undoes the probe. Without it the next row's operation would meet a library that is
            // already initialised.
            table.C_Finalize(nullptr);
        }
        std::string message;
        errorCode([&] { get_public_key("rutoken:0", kUserPin, "none"); }, &message);
        c.eq(message, pkcs11_error_message(10401) + " rutoken:0", "message: table text, blank, reference");

        // A certificate object with the id of k1: three objects, so nothing is destroyed.
        c.that(import_certificate("rutoken:0", kUserPin, "k1", "MAMCAQE="), "a certificate object of k1");
        c.eq(countOf(toolObjects(ourModule(), "0"), "ID:         6b31"), 3, "three objects of k1");
        c.eq(errorCode([&] { delete_key_pair("rutoken:0", kUserPin, "k1"); }), 10401, "three objects");
        // Counted again by a new tool process: 3 shows that the deletion was refused before the
        // first object was destroyed, not halfway through.
        c.eq(countOf(toolObjects(ourModule(), "0"), "ID:         6b31"), 3, "nothing destroyed");

        // Public keys: none on softhsm2 gives "null"; an EC key of pkcs11-tool lists with "" key type.
        c.eq(enum_public_keys(hsm, kUserPin), std::string("null"), "no public keys");
        run(pkcs11Tool() + " --module " + std::string(softHsmPath()) + " --login --pin " + kUserPin +
            " --keypairgen --key-type EC:prime256v1 --id 01 --label ec");
        c.eq(enum_public_keys(hsm, kUserPin),
             std::string("{\n    \"public_keys\": [\n        {\n            \"public_key_label\": \"ec\",\n"
                         "            \"key_pair_id\": \"\\u0001\",\n            \"key_type\": \"\"\n        }\n"
                         "    ]\n}"),
             "EC key of another type");
        return c.failures;
    });
}

TEST(LayerErrors, EmptyModuleAndTheOperationsName)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        init_library(u16(settings("rutoken", ourModule())));
        // The rows on k1 need the key to be there, so that what they meet is the bad argument and
        // not a failed lookup.
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "pair");
        // The layer's errors carry no module and the operation's full name as method.
        struct Case {
            std::function<void()> body;
            int code;
            const char* method;
        } cases[] = {
            {[] { create_key_pair("rutoken:0", kUserPin, 0x1201, "x"); }, 10302, "detail::pkcs11::create_key_pair"},
            {[] { get_public_key("rutoken:0", kUserPin, "none"); }, 10401, "detail::pkcs11::get_public_key"},
            {[] { delete_key_pair("rutoken:0", kUserPin, "none"); }, 10401, "detail::pkcs11::delete_key_pair"},
            {[] { sign("rutoken:0", kUserPin, "k1", "@@@@"); }, 10001, "detail::pkcs11::sign"},
            {[] { sign_with_hash("rutoken:0", kUserPin, "none", "abc"); }, 10401, "detail::pkcs11::sign_with_hash"},
            {[] { verify_sign("rutoken:0", kUserPin, "k1", "@@@@", "abc"); }, 10001, "detail::pkcs11::verify_sign"},
            {[] { verify_sign("rutoken:0", "00000000", "k1", "", "abc"); }, 10002, "detail::pkcs11::verify_sign"},
            {[] { create_csr("rutoken:0", kUserPin, "none", u"{}", u"{}"); }, 10401, "detail::pkcs11::create_csr"},
            {[] { create_csr("rutoken:0", kUserPin, "k1", u"x", u"{}"); }, 10501, "detail::pkcs11::create_csr"},
            {[] { create_csr("rutoken:0", kUserPin, "k1", u"{}", u"x"); }, 10502, "detail::pkcs11::create_csr"},
            {[] { get_public_key("rutoken", kUserPin, "k1"); }, 10201, "detail::pkcs11::get_public_key"},
        };
        // Some rows also fix the order of checks. verify_sign with an empty signature and a wrong
        // PIN gives 10002, so the signature is judged before the login. create_csr tells its two
        // texts apart: 10501 when the first is not JSON, 10502 when the second is not.
        for (const Case& row : cases) {
            int code = 0;
            // An empty module is the expected result, so the starting value must not be empty;
            // otherwise a row that raises nothing would pass the module check.
            std::string module = "<none raised>", method;
            try {
                row.body();
            } catch (const PError& e) {
                code = e.code();
                module = e.module().toStdString();
                method = e.method().toStdString();
            }
            c.eq(code, row.code, row.method);
            c.eq(module, std::string(), std::string(row.method) + " module");
            c.eq(method, std::string(row.method), std::string(row.method) + " method");
        }
        return c.failures;
    });
}
