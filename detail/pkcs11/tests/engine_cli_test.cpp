// The token engine from the outside: the openssl command line loads it as a dynamic engine,
// and a program that loads no engine itself signs through it with a token key.

#include "pkcs11_fixture.h"

using namespace pkcs11test;

namespace {

// The openssl command line; in the i386 build, whose engine library the x86-64 openssl program
// cannot load (and openssl:i386 would replace it), our engine_cli with the same commands and
// lines over the i386 libcrypto's dynamic engine loader.
#ifdef TESSARY_OPENSSL_CLI
const std::string kOpenssl = "env OPENSSL_CONF=/dev/null " TESSARY_OPENSSL_CLI " ";
#else
const std::string kOpenssl = "env OPENSSL_CONF=/dev/null openssl ";
#endif

std::string engine() { return libPath("rtengine.so"); }

} // namespace

TEST(EngineCommandLine, OpensslLoadsTheLibrary)
{
    const std::string out = run(kOpenssl + "engine -t -c " + engine());
    EXPECT_NE(out.find("Loaded: (rtengine)"), std::string::npos) << out;
    EXPECT_NE(out.find("[ available ]"), std::string::npos) << out;
    EXPECT_NE(out.find("gost2012_256"), std::string::npos) << out;
    EXPECT_NE(out.find("md_gost12_512"), std::string::npos) << out;
}

// Its digests are the gost engine's: the same value from both (the gost engine is the check).
TEST(EngineCommandLine, DigestsMatchTheGostEngine)
{
    TempDir dir;
    writeFile(dir.path() + "/data", "abc");
    for (const char* md : {"-md_gost12_256", "-md_gost12_512"}) {
        SCOPED_TRACE(md);
        std::string ours = run(kOpenssl + "dgst -engine " + engine() + " " + md + " -r " + dir.path() + "/data");
        std::string gost = run(kOpenssl + "dgst -engine gost " + md + " -r " + dir.path() + "/data");
        ours = ours.substr(ours.find('\n') + 1);
        gost = gost.substr(gost.find('\n') + 1);
        EXPECT_EQ(ours, gost);
        EXPECT_GT(ours.size(), 64u);
    }
}

TEST(EngineCommandLine, ProgramUsingNothingElseFirstSigns)
{
    TempDir dir;
    makeGostSlots(dir.path(), {{0, true}});
    const std::string tool = pkcs11Tool() + " --module " + libPath("rtPKCS11ECP.so") + " --slot 0 ";
    run(tool + "--init-token --label Engine --so-pin 12345678");
    run(tool + "--login --login-type so --so-pin 12345678 --init-pin --pin 87654321");
    run(tool + "--login --pin 87654321 --keypairgen --key-type GOSTR3410-2012-256:A --id 6b31 --label k1");
    const std::string out = run("env TESSARY_TOKEN_DIR=" + dir.path() + " OPENSSL_CONF=/dev/null " +
                                std::string(TESSARY_BIN_DIR) + "/rtengine_first_use " + libPath("rtPKCS11ECP.so") +
                                " " + engine() + " 87654321 k1; echo exit=$?");
    EXPECT_NE(out.find("signed\nexit=0"), std::string::npos) << out;
}

// engine_cli, which runs the cases above in the i386 build, prints openssl's own lines.
TEST(EngineCommandLine, StandInPrintsTheLinesOfOpenssl)
{
#ifdef TESSARY_OPENSSL_CLI
    GTEST_SKIP() << "the openssl program is x86-64 and loads no engine library of this build";
#else
    TempDir dir;
    writeFile(dir.path() + "/data", "abc");
    const std::string standIn = "env OPENSSL_CONF=/dev/null " TESSARY_ENGINE_CLI " ";
    const std::string commands[] = {
        "engine -t -c " + engine(),
        "engine -t -c gost",
        "dgst -engine " + engine() + " -md_gost12_256 -r " + dir.path() + "/data",
        "dgst -engine gost -md_gost12_512 -r " + dir.path() + "/data",
        "engine -t -c " + dir.path() + "/no-such-engine.so; echo exit=$?",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::string ours = run(standIn + command), theirs = run(kOpenssl + command);
        if (command.find("no-such") != std::string::npos) {
            EXPECT_NE(ours.find("exit=1"), std::string::npos) << ours;
            EXPECT_NE(theirs.find("exit=1"), std::string::npos) << theirs;
        } else {
            EXPECT_EQ(ours, theirs);
        }
    }
#endif
}
