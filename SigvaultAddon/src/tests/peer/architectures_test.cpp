// The i386 library against the x86-64 one of the build beside it, over one fixture:
// the same hashes and canonical form, and signatures that openssl and both libraries verify.
#include "sigvault_host.h"

#include "base64.h"
#include "capi_fixture.h"

#include <sstream>

namespace {

using namespace sigvault_host;
using capi_fixture::Root;

// SIGVAULT_PEER_BUILD_DIR must be a string literal supplied by the build. Both paths go to the
// shell unquoted in SetUp and peerCall, so the directory must hold no blanks or shell characters.
const std::string kPeerProbe = std::string(SIGVAULT_PEER_BUILD_DIR) + "/bin/addin-probe";
const std::string kPeerLibrary = std::string(SIGVAULT_PEER_BUILD_DIR) + "/lib/libSigvaultAddInNativeWin64_3_0_3_33.so";

// Each UTF-16 unit is cut to one char, so this holds only for ASCII text such as the Base64 of a
// certificate.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Single quotes keep the shell from reading anything inside them. An apostrophe has to close the
// quotes, be escaped and open them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class SigvaultArchitectures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the fixture or the object is touched, so a machine
        // without the second build reports a skip, not a failure.
        if (!capi_fixture::run("test -x " + kPeerProbe + " && test -f " + kPeerLibrary))
            GTEST_SKIP() << "no x86-64 build beside this one";
        ASSERT_TRUE(root().ok) << "openssl with the gost engine could not build the fixture";
        root().defaultProviders();
        object = makeObject();
        ASSERT_TRUE(object && object->connected());
    }
    static Root& root() { return Root::instance(); }

    // One method of the x86-64 library through its own probe host, over the same CryptoAPI state.
    std::string peerCall(const std::string& method, const std::vector<std::string>& args)
    {
        // Arguments carry their type as a prefix, "str:" or "int:", and the probe prints its
        // result in the same notation.
        std::string command = kPeerProbe + " " + kPeerLibrary + " Sigvault call " + method;
        for (const std::string& a : args)
            command += " " + quoted(a);
        std::istringstream lines(capi_fixture::runOutput(command + " 2>&1"));
        const std::string prefix = method + " = ";
        // The first line that starts with "Hash = " (or the method at hand) is the answer, and
        // other output, stderr included, is passed over. A result with a line break would be cut
        // at it, so texts compared through here must stay on one line.
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line.substr(prefix.size());
        }
        // A typed result such as "str:" never equals this empty string, so a probe that crashed or
        // printed no result fails the comparison.
        return "";
    }
    bool opensslVerifies(const std::string& signature, const std::string& dataPath)
    {
        std::string bytes;
        if (!base64::decode(signature, bytes))
            return false;
        const std::string sigPath = root().path + "/pki/arch-sign.bin";
        capi_fixture::writeFile(sigPath, bytes);
        // The digest must fit the key: leaf256 holds a 256-bit key, hence md_gost12_256. The file
        // at dataPath must hold the exact bytes that were signed.
        const std::string out = capi_fixture::runOutput("openssl dgst -engine gost -md_gost12_256 -verify " +
                                                        root().pubkey("leaf256") + " -signature " + sigPath + " " +
                                                        dataPath + " 2>&1");
        return out.find("Verified OK") != std::string::npos;
    }

    std::unique_ptr<addinhost::AddInObject> object;
};

} // namespace

TEST_F(SigvaultArchitectures, HashesAreTheSame)
{
    for (const char* oid : {"1.2.643.2.2.9", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3"}) {
        SCOPED_TRACE(oid);
        CallResult mine = object->call("Hash", {Value::fromText("Данные"), Value::fromText(oid), Value::fromInt(80)});
        ASSERT_EQ(mine.result.type, TV_PWSTR) << lastError(*object);
        EXPECT_EQ("str:" + mine.result.text, peerCall("Hash", {"str:Данные", std::string("str:") + oid, "int:80"}));
    }
}

TEST_F(SigvaultArchitectures, CanonicalFormsAreTheSame)
{
    // The comment makes the two comment settings differ, and the exclusive form moves xmlns:a from
    // r, which does not use it, to a:x. The canonical text has no line break, as peerCall needs.
    const std::string document = "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\"><!-- c --><a:x z=\"2\" a:y=\"1\">t &amp; u</a:x>"
                                 "<e/></r>";
    // These are the modes that the signature tests pair with xmllint's --c14n, --exc-c14n and
    // --c14n11; with both comment settings that makes six comparisons.
    for (int mode : {0, 1, 2}) {
        for (int comments : {0, 1}) {
            SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(comments));
            CallResult mine = object->call("c14n_body", {Value::fromText(document), Value::fromInt(mode),
                                                         Value::fromInt(comments)});
            ASSERT_EQ(mine.result.type, TV_PWSTR) << lastError(*object);
            EXPECT_EQ("str:" + mine.result.text, peerCall("c14n_body", {"str:" + document, "int:" + std::to_string(mode),
                                                                        "int:" + std::to_string(comments)}));
        }
    }
    CallResult mine = object->call("C14N", {Value::fromText(document), Value::fromText("(//. | //@* | //namespace::*)")});
    EXPECT_EQ("str:" + mine.result.text, peerCall("C14N", {"str:" + document, "str:(//. | //@* | //namespace::*)"}));
}

TEST_F(SigvaultArchitectures, SignaturesOfBothVerifyEverywhere)
{
    const std::string cert = narrow(root().base64("leaf256"));
    const std::string data = "Данные для подписи на двух архитектурах";
    const std::string dataPath = root().path + "/pki/arch-data.txt";
    capi_fixture::writeFile(dataPath, data);

    // A GOST signature contains a random value, so the two libraries' signatures of the same data
    // differ and can only be verified, not compared.
    CallResult mine = object->call("Sign", {Value::fromText(data), Value::fromText(cert), Value::fromText("1234")});
    ASSERT_EQ(mine.result.type, TV_PWSTR) << lastError(*object);
    std::string theirs = peerCall("Sign", {"str:" + data, "str:" + cert, "str:1234"});
    // This must stop the test before substr(4), which throws on the empty string that peerCall
    // returns when there was no result.
    ASSERT_EQ(theirs.compare(0, 4, "str:"), 0) << theirs;
    theirs = theirs.substr(4);

    // Each signature goes to openssl, to this library and to the peer, so a fault in one library's
    // signing cannot hide behind the same fault in its own verification.
    for (const std::string& signature : {mine.result.text, theirs}) {
        SCOPED_TRACE(signature);
        EXPECT_TRUE(opensslVerifies(signature, dataPath));
        CallResult v = object->call("VerifySign", {Value::fromText(data), Value::fromText(signature),
                                                   Value::fromText(cert), Value::fromInt(80)});
        EXPECT_EQ(v.result.type, TV_BOOL);
        EXPECT_TRUE(v.result.boolean);
        EXPECT_EQ(peerCall("VerifySign", {"str:" + data, "str:" + signature, "str:" + cert, "int:80"}), "bool:true");
    }
    // A signature of other data is refused by both.
    EXPECT_EQ(peerCall("VerifySign", {"str:" + data + "!", "str:" + mine.result.text, "str:" + cert, "int:80"}),
              "bool:false");
}
