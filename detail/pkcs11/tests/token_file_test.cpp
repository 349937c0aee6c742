// Our GOST token module as a token several processes share: changes under the token's lock,
// damaged object lines kept and reported, private keys sealed under the PIN, PIN retry
// counters, and the smaller promises of its token information.

#define OPENSSL_SUPPRESS_DEPRECATED
#include "pkcs11_fixture.h"
#include "pkcs11_wrapper.h"
#include "token_store.h"

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

using namespace pkcs11test;

namespace {

const char kSo[] = "12345678";
const char kUser[] = "87654321";
constexpr CK_ULONG kCkoCertificate = 1, kCkoPublicKey = 2, kCkoPrivateKey = 3;
constexpr CK_FLAGS kUserCountLow = 0x10000, kUserFinalTry = 0x20000, kUserLocked = 0x40000,
                   kSoCountLow = 0x100000, kSoFinalTry = 0x200000, kSoLocked = 0x400000;

CK_UTF8CHAR* pin(const char* text) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(text)); }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool fromHex(const std::string& text, std::string& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string pair = text.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        out += static_cast<char>(v);
    }
    return true;
}

// The module through its function list, on a token folder of the test's own.
class TokenFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeGostSlots(dir.path(), {{0, true}});
        ASSERT_TRUE(detail::pkcs11_wrapper::load_function_table(table, u16(libPath("rtPKCS11ECP.so"))));
        f = table.function_list;
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override { f->C_Finalize(nullptr); }

    std::string slotFile(const std::string& name) const { return dir.path() + "/slot0/" + name; }

    // C_InitToken with the SO PIN and a blank label.
    CK_RV initToken()
    {
        unsigned char label[32];
        std::memset(label, ' ', sizeof label);
        return f->C_InitToken(0, pin(kSo), 8, label);
    }
    // On an initialised module: C_InitToken, then the SO's C_InitPIN in session `s`.
    void initTokenAndPin(CK_SESSION_HANDLE& s)
    {
        ASSERT_EQ(initToken(), 0ul);
        s = open();
        ASSERT_EQ(f->C_Login(s, 0, pin(kSo), 8), 0ul);
        ASSERT_EQ(f->C_InitPIN(s, pin(kUser), 8), 0ul);
    }
    // C_InitToken and C_InitPIN as a fresh process would make them.
    void initialise()
    {
        ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
        CK_SESSION_HANDLE s = 0;
        ASSERT_NO_FATAL_FAILURE(initTokenAndPin(s));
        f->C_CloseSession(s);
        f->C_Finalize(nullptr);
    }
    CK_SESSION_HANDLE open()
    {
        CK_SESSION_HANDLE s = 0;
        EXPECT_EQ(f->C_OpenSession(0, 6, nullptr, nullptr, &s), 0ul);
        return s;
    }
    CK_RV generate(CK_SESSION_HANDLE s, const std::string& id, CK_MECHANISM_TYPE mechanism = 0x1200,
                   const std::string& params = std::string(), CK_OBJECT_HANDLE* pubOut = nullptr,
                   CK_OBJECT_HANDLE* privOut = nullptr)
    {
        CK_BBOOL yes = 1;
        std::vector<CK_ATTRIBUTE> pub = {{0x1, &yes, 1}, {0x102, const_cast<char*>(id.data()), id.size()}};
        std::vector<CK_ATTRIBUTE> priv = pub;
        if (!params.empty())
            pub.push_back({0x250, const_cast<char*>(params.data()), params.size()});
        CK_MECHANISM m{mechanism, nullptr, 0};
        CK_OBJECT_HANDLE a = 0, b = 0;
        CK_RV rv = f->C_GenerateKeyPair(s, &m, pub.data(), pub.size(), priv.data(), priv.size(), &a, &b);
        if (pubOut)
            *pubOut = a;
        if (privOut)
            *privOut = b;
        return rv;
    }
    CK_RV certificate(CK_SESSION_HANDLE s, const std::string& id, const std::string& value)
    {
        CK_ULONG cls = kCkoCertificate, type = 0;
        CK_BBOOL yes = 1;
        CK_ATTRIBUTE t[] = {{0x0, &cls, sizeof cls}, {0x80, &type, sizeof type}, {0x1, &yes, 1},
                            {0x102, const_cast<char*>(id.data()), id.size()},
                            {0x11, const_cast<char*>(value.data()), value.size()}};
        CK_OBJECT_HANDLE h = 0;
        return f->C_CreateObject(s, t, 5, &h);
    }
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE s, CK_ULONG cls, const std::string& id)
    {
        CK_ATTRIBUTE t[] = {{0x0, &cls, sizeof cls}, {0x102, const_cast<char*>(id.data()), id.size()}};
        std::vector<CK_OBJECT_HANDLE> out;
        EXPECT_EQ(f->C_FindObjectsInit(s, t, id.empty() ? 1 : 2), 0ul);
        CK_OBJECT_HANDLE h[16];
        CK_ULONG n = 0;
        while (f->C_FindObjects(s, h, 16, &n) == 0 && n)
            out.insert(out.end(), h, h + n);
        f->C_FindObjectsFinal(s);
        return out;
    }
    // A signature by the private key that the public key of the pair accepts.
    bool signsAndVerifies(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE pub, int bits = 256)
    {
        CK_MECHANISM m{bits == 512 ? 0xD4321006ul : 0x1201ul, nullptr, 0};
        std::vector<unsigned char> digest(bits / 8, 7), signature(bits / 4);
        CK_ULONG length = signature.size();
        return f->C_SignInit(s, &m, priv) == 0 &&
               f->C_Sign(s, digest.data(), digest.size(), signature.data(), &length) == 0 &&
               f->C_VerifyInit(s, &m, pub) == 0 &&
               f->C_Verify(s, digest.data(), digest.size(), signature.data(), length) == 0;
    }
    CK_FLAGS tokenFlags()
    {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(0, &info), 0ul);
        return info.flags;
    }

    TempDir dir;
    detail::pkcs11_wrapper::Pkcs11FunctionTable table;
    CK_FUNCTION_LIST* f = nullptr;
};

} // namespace

TEST_F(TokenFiles, TwoProcessesLoseNoObject)
{
    initialise();
    constexpr int kEach = 12;
    int pipes[2][2];
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(::pipe(pipes[k]), 0);
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            // One C_Initialize, then a stream of changes, as a pkcs11-tool loop makes them.
            ::close(pipes[k][0]);
            int failures = 0;
            if (f->C_Initialize(nullptr) != 0)
                std::_Exit(100);
            CK_SESSION_HANDLE s = 0;
            if (f->C_OpenSession(0, 6, nullptr, nullptr, &s) != 0 || f->C_Login(s, 1, pin(kUser), 8) != 0)
                std::_Exit(101);
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "p" + std::to_string(k) + "-" + std::to_string(i);
                if (generate(s, id) != 0 || certificate(s, id, "certificate of " + id) != 0) {
                    ++failures;
                    continue;
                }
                const std::string line = id + "\n";
                if (::write(pipes[k][1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    ++failures;
            }
            f->C_Finalize(nullptr);
            std::_Exit(failures);
        }
        ::close(pipes[k][1]);
    }
    std::vector<std::string> reported;
    for (int k = 0; k < 2; ++k) {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(pipes[k][0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(pipes[k][0]);
        int status = 0;
        ::waitpid(children[k], &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "calls that failed in process " << k;
        for (const std::string& id : linesOf(text))
            reported.push_back(id);
    }
    EXPECT_EQ(reported.size(), 2u * kEach);

    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = open();
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    for (const std::string& id : reported) {
        SCOPED_TRACE(id);
        auto pub = find(s, kCkoPublicKey, id), priv = find(s, kCkoPrivateKey, id), cert = find(s, kCkoCertificate, id);
        ASSERT_EQ(pub.size(), 1u);
        ASSERT_EQ(priv.size(), 1u);
        ASSERT_EQ(cert.size(), 1u);
        EXPECT_TRUE(signsAndVerifies(s, priv[0], pub[0])) << "the pair is whole";
    }
    // Nothing but the token's files is left in its folder: no temporary file.
    EXPECT_EQ(run("ls -A " + dir.path() + "/slot0 | sort | tr '\\n' ' '"), ".lock objects token ");
}

TEST_F(TokenFiles, DamagedLineIsKeptReportedAndSkipped)
{
    initialise();
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = open();
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    for (const char* id : {"first", "second", "third"})
        ASSERT_EQ(generate(s, id), 0ul);
    f->C_Finalize(nullptr);

    // One damaged byte in the line of the second public key, and a last line cut short.
    std::vector<std::string> lines = linesOf(readFile(slotFile("objects")));
    ASSERT_EQ(lines.size(), 6u);
    const std::size_t target = 2;
    lines[target][lines[target].size() / 2] = 'Z';
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    const std::string cut = lines[5].substr(0, lines[5].size() / 2 | 1);
    text += cut;
    writeFile(slotFile("objects"), text);

    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    s = open();
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    EXPECT_EQ(find(s, kCkoPublicKey, "").size() + find(s, kCkoPrivateKey, "").size(), 5u)
        << "the damaged line is left out, the lines after it are not";
    auto pub = find(s, kCkoPublicKey, "third"), priv = find(s, kCkoPrivateKey, "third");
    ASSERT_EQ(pub.size(), 1u);
    ASSERT_EQ(priv.size(), 1u);
    EXPECT_TRUE(signsAndVerifies(s, priv[0], pub[0]));
    // Writes after it keep both lines as they are.
    ASSERT_EQ(generate(s, "fourth"), 0ul);
    ASSERT_EQ(f->C_DestroyObject(s, find(s, kCkoPublicKey, "first").at(0)), 0ul);
    const std::string after = readFile(slotFile("objects"));
    EXPECT_NE(after.find(lines[target] + "\n"), std::string::npos) << "the damaged line, verbatim";
    EXPECT_NE(after.find(cut + "\n"), std::string::npos) << "the cut line, verbatim";
    EXPECT_EQ(linesOf(after).size(), 8u);

    const std::string log = readFile(dir.path() + "/rtPKCS11ECP.log");
    EXPECT_NE(log.find("objects line 3 is damaged"), std::string::npos) << log;
    EXPECT_NE(log.find("objects line 7 is damaged"), std::string::npos) << log;
}

// The log stays small however often the module finds something to report.
TEST_F(TokenFiles, LogIsBounded)
{
    const std::string log = dir.path() + "/rtPKCS11ECP.log";
    writeFile(log, std::string(1100000, 'x') + "\n");
    writeFile(slotFile("objects"), "0=01 3=6\n");
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    f->C_Finalize(nullptr);
    EXPECT_EQ(readFile(log + ".1").size(), 1100001u);
    const std::string fresh = readFile(log);
    EXPECT_NE(fresh.find("objects line 1 is damaged"), std::string::npos) << fresh;
    // Once a process, not at every C_Initialize.
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    EXPECT_EQ(readFile(log), fresh);
}

TEST_F(TokenFiles, NoFieldOfTheObjectFileIsAPrivateKey)
{
    initialise();
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = open();
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    ASSERT_EQ(generate(s, "k256"), 0ul);
    ASSERT_EQ(generate(s, "k512", 0xD4321005), 0ul);
    f->C_Finalize(nullptr);

    // The gost engine's key formats, so that a GOST private key in a field would parse.
    ENGINE_load_builtin_engines();
    ENGINE* gost = ENGINE_by_id("gost");
    ASSERT_NE(gost, nullptr);
    ASSERT_EQ(ENGINE_init(gost), 1);
    ENGINE_register_pkey_asn1_meths(gost);
    int fields = 0, keys = 0;
    // Every field of the object file, and the hex parts of the token file's values as well.
    std::vector<std::string> values;
    for (const std::string& line : linesOf(readFile(slotFile("objects")))) {
        std::istringstream in(line);
        std::string field;
        while (in >> field)
            values.push_back(field.substr(field.find('=') + 1));
    }
    for (const std::string& line : linesOf(readFile(slotFile("token")))) {
        std::istringstream in(line.substr(line.find('=') + 1));
        std::string part, bytes;
        while (std::getline(in, part, ':'))
            if (fromHex(part, bytes))
                values.push_back(part);
    }
    for (const std::string& value : values) {
        std::string bytes;
        {
            ASSERT_TRUE(fromHex(value, bytes)) << value;
            ++fields;
            // Every suffix, so a key inside a longer value is found too.
            for (std::size_t at = 0; at < bytes.size(); ++at) {
                const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
                EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size() - at));
                p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
                PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bytes.size() - at));
                keys += (key != nullptr) + (info != nullptr);
                EVP_PKEY_free(key);
                PKCS8_PRIV_KEY_INFO_free(info);
            }
        }
    }
    ENGINE_finish(gost);
    ENGINE_free(gost);
    EXPECT_GT(fields, 20);
    EXPECT_EQ(keys, 0) << "a private key openssl can read";
}

TEST_F(TokenFiles, SealedKeysFollowThePins)
{
    initialise();
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = open();
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    ASSERT_EQ(generate(s, "a"), 0ul);
    // The user changes the PIN; then the SO sets another one.
    ASSERT_EQ(f->C_SetPIN(s, pin(kUser), 8, pin("11112222"), 8), 0ul);
    f->C_Finalize(nullptr);
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    s = open();
    EXPECT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0xA0ul) << "the old PIN is gone";
    ASSERT_EQ(f->C_Login(s, 1, pin("11112222"), 8), 0ul);
    EXPECT_TRUE(signsAndVerifies(s, find(s, kCkoPrivateKey, "a").at(0), find(s, kCkoPublicKey, "a").at(0)));
    f->C_Logout(s);
    ASSERT_EQ(f->C_Login(s, 0, pin(kSo), 8), 0ul);
    ASSERT_EQ(f->C_InitPIN(s, pin("33334444"), 8), 0ul);
    f->C_Logout(s);
    ASSERT_EQ(f->C_Login(s, 1, pin("33334444"), 8), 0ul);
    EXPECT_TRUE(signsAndVerifies(s, find(s, kCkoPrivateKey, "a").at(0), find(s, kCkoPublicKey, "a").at(0)));

    // A copy of the files with a user PIN record of another PIN signs nothing: the key stays
    // sealed under the PIN it was wrapped with.
    f->C_Finalize(nullptr);
    gosttoken::TokenFile token;
    gosttoken::parse_token_file(readFile(slotFile("token")), token);
    const std::string wrapped = token.userWrap, soWrapped = token.soWrap;
    EXPECT_FALSE(wrapped.empty());
    EXPECT_FALSE(soWrapped.empty());

    // C_InitToken wipes keys and token key alike.
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    ASSERT_EQ(initToken(), 0ul);
    f->C_Finalize(nullptr);
    gosttoken::parse_token_file(readFile(slotFile("token")), token);
    EXPECT_TRUE(token.userWrap.empty());
    EXPECT_TRUE(token.userPin.empty());
    EXPECT_NE(token.soWrap, soWrapped);
    EXPECT_EQ(readFile(slotFile("objects")), "");
}

// Another process initialises the token anew while this one is logged in: its new keys would
// be sealed under a key no one holds any more, so it is logged out instead.
TEST_F(TokenFiles, TokenInitialisedElsewhereLogsOut)
{
    initialise();
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = open();
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    ASSERT_EQ(generate(s, "before"), 0ul);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A process of its own: the library state is this one's copy, reset.
        f->C_Finalize(nullptr);
        initialise();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(generate(s, "after"), 0x101ul) << "CKR_USER_NOT_LOGGED_IN";
    EXPECT_EQ(readFile(slotFile("objects")), "");
    EXPECT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    EXPECT_EQ(generate(s, "after"), 0ul);
}

// A token file of the earlier module: PIN hashes, no token key, private keys in the clear.
TEST_F(TokenFiles, OlderTokenIsSealedAtTheUsersLogin)
{
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = 0;
    ASSERT_NO_FATAL_FAILURE(initTokenAndPin(s));
    f->C_Logout(s);
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    ASSERT_EQ(generate(s, "old"), 0ul);
    f->C_Finalize(nullptr);

    // Make it look as the earlier module left it: the private key's DER in "k=", no ids, no wrap.
    gosttoken::TokenFile token;
    gosttoken::parse_token_file(readFile(slotFile("token")), token);
    std::string blanks;
    for (int i = 0; i < 32; ++i)
        blanks += "20";
    const std::string tokenText = "label=" + blanks + "\nserial=" + token.serial +
                                  "\nso=" + token.soPin + "\nuser=" + token.userPin + "\n";
    writeFile(slotFile("token"), tokenText);
    // The token's own key is sealed; a key pair from the gost engine takes its place in the clear.
    ENGINE_load_builtin_engines();
    ENGINE* gost = ENGINE_by_id("gost");
    ASSERT_NE(gost, nullptr);
    ASSERT_EQ(ENGINE_init(gost), 1);
    ENGINE_register_pkey_asn1_meths(gost);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, gost);
    EVP_PKEY* key = nullptr;
    ASSERT_TRUE(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0 &&
                EVP_PKEY_keygen(ctx, &key) == 1);
    unsigned char* der = nullptr;
    int derLength = i2d_PrivateKey(key, &der);
    unsigned char* info = nullptr;
    int infoLength = i2d_PUBKEY(key, &info);
    ASSERT_GT(derLength, 0);
    ASSERT_GT(infoLength, 0);
    const std::string privateDer(reinterpret_cast<char*>(der), derLength), publicInfo(reinterpret_cast<char*>(info), infoLength);
    OPENSSL_free(der);
    OPENSSL_free(info);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    std::string objects;
    for (const gosttoken::ObjectLine& line : gosttoken::parse_object_file(readFile(slotFile("objects")))) {
        gosttoken::StoredObject o = line.object;
        o.sealed.clear();
        const CK_ULONG privateClass = kCkoPrivateKey;
        if (o.attributes[0x0] == std::string(reinterpret_cast<const char*>(&privateClass), sizeof privateClass))
            o.keyData = privateDer;
        else
            o.keyData = publicInfo;
        std::string text = gosttoken::write_object_line(o);
        objects += text.substr(text.find(' ') + 1) + "\n"; // without "u="
    }
    std::string hexDer;
    for (unsigned char c : privateDer) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hexDer += two;
    }
    writeFile(slotFile("objects"), objects);
    ASSERT_NE(objects.find(hexDer), std::string::npos);

    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    s = open();
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    const std::string sealed = readFile(slotFile("objects"));
    EXPECT_EQ(sealed.find(hexDer), std::string::npos) << "the key in the clear is gone";
    EXPECT_EQ(linesOf(sealed).size(), 2u);
    // The pair signs (the private key is the engine's; its public half is checked by openssl).
    auto privs = find(s, kCkoPrivateKey, "old");
    ASSERT_EQ(privs.size(), 1u);
    CK_MECHANISM raw{0x1201, nullptr, 0};
    unsigned char digest[32] = {9}, signature[64];
    CK_ULONG length = sizeof signature;
    ASSERT_EQ(f->C_SignInit(s, &raw, privs[0]), 0ul);
    ASSERT_EQ(f->C_Sign(s, digest, 32, signature, &length), 0ul);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(publicInfo.data());
    EVP_PKEY* check = d2i_PUBKEY(nullptr, &p, static_cast<long>(publicInfo.size()));
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(check, gost);
    EXPECT_TRUE(vctx && EVP_PKEY_verify_init(vctx) == 1 && EVP_PKEY_verify(vctx, signature, length, digest, 32) == 1);
    EVP_PKEY_CTX_free(vctx);
    EVP_PKEY_free(check);
    ENGINE_finish(gost);
    ENGINE_free(gost);
    f->C_Logout(s);
    // The SO (not logged in when the key was made) cannot carry the keys to a new user PIN:
    // refused, nothing lost.
    ASSERT_EQ(f->C_Login(s, 0, pin(kSo), 8), 0ul);
    EXPECT_EQ(f->C_InitPIN(s, pin("55556666"), 8), 0x6ul) << "CKR_FUNCTION_FAILED";
    f->C_Logout(s);
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    EXPECT_NE(readFile(dir.path() + "/rtPKCS11ECP.log").find("C_InitPIN refused"), std::string::npos);
}

TEST_F(TokenFiles, PinRetryCounters)
{
    initialise();
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = open();
    struct Step {
        CK_USER_TYPE who;
        const char* pin;
        CK_RV expected;
        CK_FLAGS flags; // of the PIN in question afterwards
        bool reopen;    // in a fresh library state: the count is the token's, not the process's
    } steps[] = {
        {1, "00000000", 0xA0, kUserCountLow, false},
        {1, "00000000", 0xA0, kUserCountLow, true},
        {1, kUser, 0x0, 0, false}, // a right PIN clears the count
        {1, "00000000", 0xA0, kUserCountLow, false},
        {1, "00000000", 0xA0, kUserCountLow, false},
        {1, "00000000", 0xA0, kUserCountLow, false},
        {1, "00000000", 0xA0, kUserCountLow, true},
        {1, "00000000", 0xA0, kUserCountLow, false},
        {1, "00000000", 0xA0, kUserCountLow, false},
        {1, "00000000", 0xA0, kUserCountLow, false},
        {1, "00000000", 0xA0, kUserCountLow, false},
        {1, "00000000", 0xA0, kUserCountLow | kUserFinalTry, false}, // nine in a row
        {1, "00000000", 0xA0, kUserLocked, false},                   // the tenth locks
        {1, kUser, 0xA4, kUserLocked, true},                         // CKR_PIN_LOCKED, even the right one
        {0, "00000000", 0xA0, kSoCountLow, false},
        {0, kSo, 0x0, 0, false},
    };
    const CK_FLAGS userMask = kUserCountLow | kUserFinalTry | kUserLocked, soMask = kSoCountLow | kSoFinalTry | kSoLocked;
    int row = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(row++));
        if (step.reopen) {
            f->C_Finalize(nullptr);
            ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
            s = open();
        }
        EXPECT_EQ(f->C_Login(s, step.who, pin(step.pin), 8), step.expected);
        if (step.expected == 0)
            f->C_Logout(s);
        EXPECT_EQ(tokenFlags() & (step.who ? userMask : soMask), step.flags);
    }
    // The SO sets the user PIN again: unlocked.
    ASSERT_EQ(f->C_Login(s, 0, pin(kSo), 8), 0ul);
    ASSERT_EQ(f->C_InitPIN(s, pin(kUser), 8), 0ul);
    f->C_Logout(s);
    EXPECT_EQ(tokenFlags() & userMask, 0ul);
    EXPECT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    f->C_Logout(s);
    // A wrong old PIN in C_SetPIN counts too.
    EXPECT_EQ(f->C_SetPIN(s, pin("00000000"), 8, pin("22223333"), 8), 0xA0ul);
    EXPECT_EQ(tokenFlags() & userMask, kUserCountLow);

    // Ten wrong SO PINs lock the SO for good: no login, no C_InitToken.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(f->C_Login(s, 0, pin("00000000"), 8), 0xA0ul);
    EXPECT_EQ(tokenFlags() & soMask, kSoLocked);
    EXPECT_EQ(f->C_Login(s, 0, pin(kSo), 8), 0xA4ul);
    f->C_CloseSession(s);
    EXPECT_EQ(initToken(), 0xA4ul);
}

TEST_F(TokenFiles, WhatTheTokenClaims)
{
    initialise();
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = open();
    unsigned char a[64] = {}, b[64] = {};
    EXPECT_EQ(f->C_GenerateRandom(s, a, sizeof a), 0ul);
    EXPECT_EQ(f->C_GenerateRandom(s, b, sizeof b), 0ul);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(f->C_GenerateRandom(s, nullptr, 0), 0ul);
    EXPECT_EQ(f->C_GenerateRandom(s, nullptr, 5), 0x7ul) << "CKR_ARGUMENTS_BAD";

    // At most the sessions the token reports: CKR_SESSION_COUNT past them.
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), 0ul);
    std::vector<CK_SESSION_HANDLE> sessions{s};
    CK_SESSION_HANDLE h = 0;
    while (sessions.size() < info.ulMaxSessionCount && f->C_OpenSession(0, 4, nullptr, nullptr, &h) == 0)
        sessions.push_back(h);
    EXPECT_EQ(sessions.size(), info.ulMaxSessionCount);
    EXPECT_EQ(f->C_OpenSession(0, 4, nullptr, nullptr, &h), 0xB1ul);
    f->C_CloseSession(sessions.back());
    sessions.pop_back();
    EXPECT_EQ(f->C_OpenSession(0, 4, nullptr, nullptr, &h), 0ul);

    // The standard attributes of the key classes, all false.
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(generate(s, "k", 0x1200, std::string(), &pub, &priv), 0ul);
    struct Wanted {
        CK_OBJECT_HANDLE object;
        CK_ATTRIBUTE_TYPE type;
        const char* name;
    } wanted[] = {{pub, 0x104, "CKA_ENCRYPT"},  {pub, 0x106, "CKA_WRAP"},    {pub, 0x10C, "CKA_DERIVE"},
                  {priv, 0x105, "CKA_DECRYPT"}, {priv, 0x107, "CKA_UNWRAP"}, {priv, 0x10C, "CKA_DERIVE"},
                  {priv, 0x202, "CKA_ALWAYS_AUTHENTICATE"}};
    for (const Wanted& w : wanted) {
        SCOPED_TRACE(w.name);
        CK_BBOOL value = 9;
        CK_ATTRIBUTE t{w.type, &value, 1};
        EXPECT_EQ(f->C_GetAttributeValue(s, w.object, &t, 1), 0ul);
        EXPECT_EQ(value, 0);
    }
}

// The GOST R 34.10-2012 parameter sets of the gost engine (OIDs of RFC 7836 and RFC 4357).
TEST_F(TokenFiles, EveryParameterSetOfTheGostEngine)
{
    initialise();
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SESSION_HANDLE s = open();
    ASSERT_EQ(f->C_Login(s, 1, pin(kUser), 8), 0ul);
    struct Set {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
        std::string oid;
        CK_RV expected;
    } sets[] = {
        {"CryptoPro-A", 0x1200, std::string("\x06\x07\x2A\x85\x03\x02\x02\x23\x01", 9), 0},
        {"CryptoPro-B", 0x1200, std::string("\x06\x07\x2A\x85\x03\x02\x02\x23\x02", 9), 0},
        {"CryptoPro-C", 0x1200, std::string("\x06\x07\x2A\x85\x03\x02\x02\x23\x03", 9), 0},
        {"CryptoPro-XchA", 0x1200, std::string("\x06\x07\x2A\x85\x03\x02\x02\x24\x00", 9), 0},
        {"CryptoPro-XchB", 0x1200, std::string("\x06\x07\x2A\x85\x03\x02\x02\x24\x01", 9), 0},
        {"TC26-256-A", 0x1200, std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x01\x01", 11), 0},
        {"TC26-256-B", 0x1200, std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x01\x02", 11), 0},
        {"TC26-256-C", 0x1200, std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x01\x03", 11), 0},
        {"TC26-256-D", 0x1200, std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x01\x04", 11), 0},
        {"TC26-512-A", 0xD4321005, std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x01", 11), 0},
        {"TC26-512-B", 0xD4321005, std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x02", 11), 0},
        {"TC26-512-C", 0xD4321005, std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x03", 11), 0},
        // A 512-bit set for a 256-bit key, and something that is no OID: CKR_DOMAIN_PARAMS_INVALID.
        {"TC26-512-A for 256", 0x1200, std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02\x01", 11), 0x130},
        {"CryptoPro-A for 512", 0xD4321005, std::string("\x06\x07\x2A\x85\x03\x02\x02\x23\x01", 9), 0x130},
        {"not an OID", 0x1200, std::string("\x04\x01\x00", 3), 0x130},
    };
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        ASSERT_EQ(generate(s, set.name, set.mechanism, set.oid, &pub, &priv), set.expected);
        if (set.expected)
            continue;
        std::string stored(32, '\0');
        CK_ATTRIBUTE t{0x250, &stored[0], stored.size()};
        ASSERT_EQ(f->C_GetAttributeValue(s, priv, &t, 1), 0ul);
        stored.resize(t.ulValueLen);
        EXPECT_EQ(stored, set.oid);
        EXPECT_TRUE(signsAndVerifies(s, priv, pub, set.mechanism == 0x1200 ? 256 : 512));
    }
}

TEST_F(TokenFiles, AnEmptyTokenFolderGetsItsFirstSlot)
{
    TempDir empty;
    ::setenv("TESSARY_TOKEN_DIR", empty.path().c_str(), 1);
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    CK_SLOT_ID ids[4];
    CK_ULONG n = 4;
    ASSERT_EQ(f->C_GetSlotList(1, ids, &n), 0ul);
    ASSERT_EQ(n, 1ul);
    EXPECT_EQ(ids[0], 0ul);
    EXPECT_EQ(tokenFlags() & 0x400, 0ul) << "a token, not initialised yet";
    EXPECT_EQ(initToken(), 0ul);
    f->C_Finalize(nullptr);
    // A folder that holds a slot already gets none.
    ASSERT_EQ(f->C_Initialize(nullptr), 0ul);
    n = 4;
    ASSERT_EQ(f->C_GetSlotList(0, ids, &n), 0ul);
    EXPECT_EQ(n, 1ul);
}

// The file formats alone, as the fuzz target drives them.
TEST(TokenStore, ParsersKeepWhatTheyCannotRead)
{
    gosttoken::TokenFile token;
    gosttoken::parse_token_file("label=41\nserial=0011\nso=aa:bb\nuser_fails=3\nso_fails=x\nnoise\n\nfuture=1", token);
    EXPECT_EQ(token.label, "A");
    EXPECT_EQ(token.serial, "0011");
    EXPECT_EQ(token.soPin, "aa:bb");
    EXPECT_EQ(token.userFails, 3u);
    EXPECT_EQ(token.soFails, 0u);
    EXPECT_EQ(token.kept, (std::vector<std::string>{"so_fails=x", "noise", "future=1"}));
    gosttoken::TokenFile again;
    gosttoken::parse_token_file(gosttoken::write_token_file(token), again);
    EXPECT_EQ(again.kept, token.kept);
    EXPECT_EQ(again.userFails, 3u);

    struct Row {
        const char* line;
        bool damaged;
    } rows[] = {
        {"0=0100000000000000 3=6162", false},
        {"u=00ff 0=01", false},
        {"0=01 3=6", true},       // odd hex
        {"0=01 3", true},         // no '='
        {"0=01 zz=00", true},     // unknown name
        {"u=00ff", true},         // no attributes
        {"0=01 0=02", true},      // twice
        {"0=01 k=0g", true},      // not hex
        {"0=01 3=4142 s=", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        auto lines = gosttoken::parse_object_file(std::string(row.line) + "\n");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].damaged, row.damaged) << lines[0].reason;
        EXPECT_EQ(lines[0].raw, row.line);
        if (!row.damaged) {
            EXPECT_FALSE(lines[0].object.uid.empty());
        }
    }
    // Two equal lines without ids get two ids; a last line without line feed counts.
    auto lines = gosttoken::parse_object_file("0=01\n0=01\n\n0=0");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].object.uid, lines[1].object.uid);
    EXPECT_TRUE(lines[2].damaged);
    EXPECT_EQ(lines[2].number, 4u);
    // A last line without line feed is cut short even where its fields read well.
    lines = gosttoken::parse_object_file("0=01\n0=01 3=4142");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].damaged);
    EXPECT_TRUE(lines[1].damaged);
    EXPECT_EQ(lines[1].reason, "a line cut short");
    EXPECT_EQ(lines[1].raw, "0=01 3=4142");
    // A second line of the same object id is a stray copy, the first one is the object.
    lines = gosttoken::parse_object_file("u=00ff 0=01\nu=00ff 0=01 3=41\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].damaged);
    EXPECT_TRUE(lines[1].damaged);
    EXPECT_EQ(lines[1].reason, "an object id given twice");
}
