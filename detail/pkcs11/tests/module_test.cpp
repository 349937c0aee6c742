// Our GOST token module driven by pkcs11-tool and directly: PINs kept only as salted
// hashes, token files readable by the owner alone, PIN checks.

#include "pkcs11_fixture.h"
#include "pkcs11_wrapper.h"

#include <sys/stat.h>

using namespace pkcs11test;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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

class GostModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeGostSlots(dir.path(), {{0, true}});
        tool = "pkcs11-tool --module " + libPath("rtPKCS11ECP.so") + " --slot 0 ";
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
    EXPECT_NE(run(tool + "--login --login-type so --so-pin 12345678 --init-pin --pin 87654321").find("successfully"),
              std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(tokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string content = readFile(tokenFile());
    for (const std::string pin : {"12345678", "87654321"}) {
        EXPECT_EQ(content.find(pin), std::string::npos) << "PIN in the clear";
        EXPECT_EQ(content.find(hexOf(pin)), std::string::npos) << "PIN in hex";
    }

    struct Case {
        std::string args;
        const char* expected;
    } cases[] = {
        {"--login --pin 87654321 --list-objects", nullptr},
        {"--login --pin 00000000 --list-objects", "CKR_PIN_INCORRECT"},
        {"--login --login-type so --so-pin 11111111 --init-pin --pin 22222222", "CKR_PIN_INCORRECT"},
        {"--init-token --label Again --so-pin 99999999", "CKR_PIN_INCORRECT"},
        {"--login --login-type so --so-pin 12345678 --init-pin --pin 123", "CKR_PIN_LEN_RANGE"},
    };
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
    unsigned char label[32];
    std::memset(label, ' ', sizeof label);
    const char forged[] = "x\nso=00:00\nuser=";
    std::memcpy(label, forged, sizeof forged - 1);
    ASSERT_EQ(table.C_Initialize(nullptr), 0ul);
    EXPECT_EQ(table.C_InitToken(0, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("12345678")), 8, label), 0ul);
    EXPECT_EQ(table.C_Finalize(nullptr), 0ul);

    // Read back by a fresh library state: the label whole, the SO PIN still the real one.
    ASSERT_EQ(table.C_Initialize(nullptr), 0ul);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(table.C_GetTokenInfo(0, &info), 0ul);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), std::string(reinterpret_cast<char*>(label), 32));
    EXPECT_EQ(table.C_InitToken(0, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("12345678")), 8, label), 0ul)
        << "the SO PIN still verifies";
    EXPECT_EQ(table.C_Finalize(nullptr), 0ul);
    EXPECT_EQ(table.C_Finalize(nullptr), 0x190ul) << "CKR_CRYPTOKI_NOT_INITIALIZED";
}
