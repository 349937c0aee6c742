// Our GOST token module driven by pkcs11-tool and directly: PINs kept only as salted
// hashes, token files readable by the owner alone, PIN checks.

#include "pkcs11_fixture.h"
#include "pkcs11_wrapper.h"

#include <sys/stat.h>

using namespace pkcs11test;

namespace {

// Reads a file whole and in binary. One that cannot be opened gives empty text, in which a search
// for a PIN finds nothing, so the tests assert stat on the file before they read it.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lowercase hex, two digits a byte: "12" becomes "3132". The loop variable is unsigned because a
// negative char, shifted right, would index before the table.
std::string hexOf(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Gives each test a token folder of its own with one blank token in slot 0. The tests load the
// module into a table of their own or run the tool, and do not initialise a back end, so they need
// no child process.
class GostModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Also sets TESSARY_TOKEN_DIR, which the tool processes inherit, so the tool and the
        // module loaded here work on the same files.
        makeGostSlots(dir.path(), {{0, true}});
        // Ends in a blank so that a test can append its options directly.
        tool = pkcs11Tool() + " --module " + libPath("rtPKCS11ECP.so") + " --slot 0 ";
    }
    std::string tokenFile() const { return dir.path() + "/slot0/token"; }
    TempDir dir;
    std::string tool;
};

} // namespace

TEST_F(GostModule, PinsAreHashedAndFilesPrivate)
{
    // Outcomes as pkcs11-tool reports them (its messages name the Cryptoki codes).
    EXPECT_NE(run(tool + "--init-token --label 'Work Token' --so-pin 12345678").find("successfully"), std::string::npos);
    // Setting the user PIN needs the SO login, and that needs the SO PIN from the command before,
    // so the order is fixed.
    EXPECT_NE(run(tool + "--login --login-type so --so-pin 12345678 --init-pin --pin 87654321").find("successfully"),
              std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(tokenFile().c_str(), &st), 0);
    // The mask strips the file type bits. The fixture created this file with the default mode,
    // commonly 0644, so 0600 has to come from the module's own writing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string content = readFile(tokenFile());
    for (const std::string pin : {"12345678", "87654321"}) {
        EXPECT_EQ(content.find(pin), std::string::npos) << "PIN in the clear";
        EXPECT_EQ(content.find(hexOf(pin)), std::string::npos) << "PIN in hex";
    }

    struct Case {
        std::string args;
        // Null means that the command has to succeed, which is read from the absence of a CKR_
        // name in its output.
        const char* expected;
    } cases[] = {
        {"--login --pin 87654321 --list-objects", nullptr},
        {"--login --pin 00000000 --list-objects", "CKR_PIN_INCORRECT"},
        {"--login --login-type so --so-pin 11111111 --init-pin --pin 22222222", "CKR_PIN_INCORRECT"},
        {"--init-token --label Again --so-pin 99999999", "CKR_PIN_INCORRECT"},
        {"--login --login-type so --so-pin 12345678 --init-pin --pin 123", "CKR_PIN_LEN_RANGE"},
    };
    // Each row is a new process, so no login carries over. The last row logs in with the right SO
    // PIN, which leaves the three-character user PIN as the cause of its refusal. The
    // re-initialisation as "Again" must fail, or the label check after the loop would not find
    // "Work Token".
    for (const Case& row : cases) {
        std::string out = run(tool + row.args);
        SCOPED_TRACE(row.args + "\n" + out);
        if (row.expected)
            EXPECT_NE(out.find(row.expected), std::string::npos);
        else
            EXPECT_EQ(out.find("CKR_"), std::string::npos);
    }
    EXPECT_NE(run(tool + "-T").find("Work Token"), std::string::npos) << "failed attempts changed nothing";
}

TEST_F(GostModule, LabelCannotForgeTheTokenFile)
{
    detail::pkcs11_wrapper::Pkcs11FunctionTable table;
    ASSERT_TRUE(detail::pkcs11_wrapper::load_function_table(table, u16(libPath("rtPKCS11ECP.so"))));
    // Cryptoki labels are 32 bytes, filled up with blanks and without a terminating null.
    unsigned char label[32];
    std::memset(label, ' ', sizeof label);
    // Written to the token file as it stands, this label would add so= and user= lines of its own.
    // It has 16 bytes without the terminator, so 16 blanks follow it.
    const char forged[] = "x\nso=00:00\nuser=";
    std::memcpy(label, forged, sizeof forged - 1);
    ASSERT_EQ(table.C_Initialize(nullptr), 0ul);
    // 8 is the length of the PIN, which is passed without relying on a terminator. The const_cast
    // is needed because Cryptoki declares the parameter as a pointer to non-const.
    EXPECT_EQ(table.C_InitToken(0, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("12345678")), 8, label), 0ul);
    EXPECT_EQ(table.C_Finalize(nullptr), 0ul);

    // Read back by a fresh library state: the label whole, the SO PIN still the real one.
    ASSERT_EQ(table.C_Initialize(nullptr), 0ul);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(table.C_GetTokenInfo(0, &info), 0ul);
    // Both strings are built with an explicit length, so all 32 bytes count, the line breaks and
    // the padding included.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), std::string(reinterpret_cast<char*>(label), 32));
    // An initialised token checks the SO PIN first. Had the so= line in the label been taken for
    // the record, this call would be refused.
    EXPECT_EQ(table.C_InitToken(0, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("12345678")), 8, label), 0ul)
        << "the SO PIN still verifies";
    EXPECT_EQ(table.C_Finalize(nullptr), 0ul);
    EXPECT_EQ(table.C_Finalize(nullptr), 0x190ul) << "CKR_CRYPTOKI_NOT_INITIALIZED";
}

TEST_F(GostModule, KeysStayOnTheTokenAndObjectFilesArePrivate)
{
    run(tool + "--init-token --label Keys --so-pin 12345678");
    run(tool + "--login --login-type so --so-pin 12345678 --init-pin --pin 87654321");
    detail::pkcs11_wrapper::Pkcs11FunctionTable table;
    ASSERT_TRUE(detail::pkcs11_wrapper::load_function_table(table, u16(libPath("rtPKCS11ECP.so"))));
    ASSERT_EQ(table.C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = 0;
    // Flags 6 are CKF_SERIAL_SESSION (4) and CKF_RW_SESSION (2); creating token objects needs the
    // read-write session.
    ASSERT_EQ(table.C_OpenSession(0, 6, nullptr, nullptr, &s), 0ul);
    CK_UTF8CHAR pin[] = "87654321";
    CK_BBOOL yes = 1;
    char id[] = "a";
    // 0x1 is CKA_TOKEN and 0x102 CKA_ID. With CKA_TOKEN true the keys outlive the session, which
    // the file checks and the tool's listing at the end depend on.
    CK_ATTRIBUTE pub[] = {{0x1, &yes, 1}, {0x102, id, 1}};
    CK_ATTRIBUTE priv[] = {{0x1, &yes, 1}, {0x102, id, 1}};
    CK_MECHANISM gen{0x1200, nullptr, 0};
    CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
    // CKR_USER_NOT_LOGGED_IN 0x101 before the login.
    EXPECT_EQ(table.C_GenerateKeyPair(s, &gen, pub, 2, priv, 2, &hPub, &hPriv), 0x101ul);
    ASSERT_EQ(table.C_Login(s, 1, pin, 8), 0ul);
    ASSERT_EQ(table.C_GenerateKeyPair(s, &gen, pub, 2, priv, 2, &hPub, &hPriv), 0ul);
    // A parameter set of the other key size (here TC26 512 A) gives CKR_DOMAIN_PARAMS_INVALID 0x130.
    unsigned char tc26a[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01};
    CK_ATTRIBUTE otherParams[] = {{0x250, tc26a, sizeof tc26a}};
    // Separate handles, so the refused call cannot disturb hPub and hPriv, which the rest of the
    // test uses.
    CK_OBJECT_HANDLE h1 = 0, h2 = 0;
    EXPECT_EQ(table.C_GenerateKeyPair(s, &gen, otherParams, 1, priv, 2, &h1, &h2), 0x130ul);

    unsigned char value[256];
    CK_ATTRIBUTE read{0x11, value, sizeof value};
    EXPECT_EQ(table.C_GetAttributeValue(s, hPriv, &read, 1), 0x11ul) << "CKR_ATTRIBUTE_SENSITIVE";
    // Cryptoki reports an attribute it will not reveal with the length CK_UNAVAILABLE_INFORMATION,
    // all bits set. The length is therefore set back before the next read, where it states the
    // buffer size.
    EXPECT_EQ(read.ulValueLen, ~0ul);
    read.ulValueLen = sizeof value;
    EXPECT_EQ(table.C_GetAttributeValue(s, hPub, &read, 1), 0ul);
    EXPECT_EQ(read.ulValueLen, 64ul);

    // Return values of the PKCS#11 standard for misuse.
    unsigned char digest[32] = {1}, signature[64];
    CK_MECHANISM raw{0x1201, nullptr, 0};
    CK_ULONG length = sizeof signature;
    // A refused C_SignInit starts no operation, so the next one can follow at once.
    EXPECT_EQ(table.C_SignInit(s, &raw, hPub), 0x63ul) << "CKR_KEY_TYPE_INCONSISTENT: a public key";
    ASSERT_EQ(table.C_SignInit(s, &raw, hPriv), 0ul);
    EXPECT_EQ(table.C_Sign(s, digest, 31, signature, &length), 0x21ul) << "CKR_DATA_LEN_RANGE";
    ASSERT_EQ(table.C_SignInit(s, &raw, hPriv), 0ul) << "the failed C_Sign ended the operation";
    length = 10;
    // The call writes the needed length, 64, into length. The repeat below uses it unchanged and
    // needs no new C_SignInit.
    EXPECT_EQ(table.C_Sign(s, digest, 32, signature, &length), 0x150ul) << "CKR_BUFFER_TOO_SMALL keeps it";
    EXPECT_EQ(length, 64ul);
    EXPECT_EQ(table.C_Sign(s, digest, 32, signature, &length), 0ul);
    ASSERT_EQ(table.C_VerifyInit(s, &raw, hPub), 0ul);
    EXPECT_EQ(table.C_Verify(s, digest, 32, signature, 64), 0ul);
    // C_Verify ends its operation whatever the outcome, so each attempt starts with a new
    // C_VerifyInit. The flipped bit stays for the last one: a signature both wrong and short gives
    // the length error, so the length is judged first.
    signature[5] ^= 1;
    ASSERT_EQ(table.C_VerifyInit(s, &raw, hPub), 0ul);
    EXPECT_EQ(table.C_Verify(s, digest, 32, signature, 64), 0xC0ul) << "CKR_SIGNATURE_INVALID";
    ASSERT_EQ(table.C_VerifyInit(s, &raw, hPub), 0ul);
    EXPECT_EQ(table.C_Verify(s, digest, 32, signature, 63), 0xC1ul) << "CKR_SIGNATURE_LEN_RANGE";

    // Private objects are hidden once the user logs out.
    CK_ULONG privateClass = 3;
    CK_ATTRIBUTE findPrivate{0x0, &privateClass, sizeof privateClass};
    // C_FindObjectsFinal has to close each search, as a session holds one at a time and the next
    // call could not start its own.
    auto countPrivate = [&] {
        CK_OBJECT_HANDLE found[4];
        CK_ULONG n = 0;
        table.C_FindObjectsInit(s, &findPrivate, 1);
        table.C_FindObjects(s, found, 4, &n);
        table.C_FindObjectsFinal(s);
        return n;
    };
    // One private key after three generation calls: those refused for the missing login and for
    // the parameter set left none behind.
    EXPECT_EQ(countPrivate(), 1ul);
    ASSERT_EQ(table.C_Logout(s), 0ul);
    EXPECT_EQ(countPrivate(), 0ul);
    table.C_CloseSession(s);
    table.C_Finalize(nullptr);

    const std::string objects = dir.path() + "/slot0/objects";
    struct stat st;
    ASSERT_EQ(::stat(objects.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string content = readFile(objects);
    EXPECT_EQ(content.find("87654321"), std::string::npos);
    EXPECT_EQ(content.find(hexOf("87654321")), std::string::npos);
    // pkcs11-tool, a process of its own, finds both keys in the file.
    std::string listed = run(tool + "--login --pin 87654321 -O");
    EXPECT_NE(listed.find("Private Key Object"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Public Key Object"), std::string::npos) << listed;
}

// pkcs11-tool's own self-test on an initialised token with a logged-in user, and its
// listings without a warning about missing attributes of the key classes.
TEST_F(GostModule, Pkcs11ToolSelfTestPasses)
{
    run(tool + "--init-token --label Selftest --so-pin 12345678");
    run(tool + "--login --login-type so --so-pin 12345678 --init-pin --pin 87654321");
    for (const char* type : {"GOSTR3410-2012-256:A", "GOSTR3410-2012-256:B", "GOSTR3410-2012-512:C"})
        EXPECT_EQ(run(tool + "--login --pin 87654321 --keypairgen --key-type " + type + " --id 01 --label k").find("error"),
                  std::string::npos)
            << type;
    // run() returns text and drops the exit status, so the shell prints it. It is the status of
    // timeout, which passes on the tool's own.
    const std::string out = run(tool + "--login --pin 87654321 --test; echo exit=$?");
    EXPECT_NE(out.find("seems to be OK"), std::string::npos) << out;
    EXPECT_NE(out.find("No errors"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    const std::string listed = run(tool + "--login --pin 87654321 -O");
    // Without the first letter the search matches both "Warning" and "warning".
    EXPECT_EQ(listed.find("arning"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("CKR_"), std::string::npos) << listed;
}

TEST(GostModuleSlots, SerialNumberWithoutARecordedOne)
{
    // Expected: "5e50" followed by the slot id in the remaining twelve hex digits, the same in
    // the i386 build, whose unsigned long has 32 bits.
    TempDir dir;
    // The gap between 0 and 3 tells the slot id from the position in the list, which would be 1
    // for the second slot.
    makeGostSlots(dir.path(), {{0, true}, {3, true}});
    detail::pkcs11_wrapper::Pkcs11FunctionTable table;
    ASSERT_TRUE(detail::pkcs11_wrapper::load_function_table(table, u16(libPath("rtPKCS11ECP.so"))));
    ASSERT_EQ(table.C_Initialize(nullptr), 0ul);
    const struct {
        CK_SLOT_ID slot;
        const char* serial;
    } rows[] = {{0, "5e50000000000000"}, {3, "5e50000000000003"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.slot);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(table.C_GetTokenInfo(row.slot, &info), 0ul);
        // serialNumber is a fixed field of 16 characters without a terminator, so the string takes
        // its length from the field: 4 for "5e50" and 12 for the id.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber), row.serial);
    }
    EXPECT_EQ(table.C_Finalize(nullptr), 0ul);
}
