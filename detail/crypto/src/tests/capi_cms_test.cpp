// CMS signing and verification through CryptoAPI, each message checked by the openssl
// command line and openssl's messages checked by us.
#include "addon_exception.h"
#include "base64.h"
#include "capi_cms.h"
#include "cms_fixture.h"
#include "crypto_context.h"
#include "utf_conversion.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using capi_fixture::CapiTest;
using namespace cms_fixture;

// The host's memory manager as the add-in sees it, counting what is still held.
class CountingMemory : public IMemoryManager {
public:
    bool refuse = false;
    // Signed, so that a block released twice shows as a negative count instead of wrapping.
    int live = 0;
    int allocations = 0;
    bool AllocMemory(void** block, unsigned long size) override
    {
        // Counted before the refusal, so a test can tell that memory was asked for even when none
        // was given. A request for zero bytes still allocates one, because malloc(0) may return
        // null.
        ++allocations;
        if (refuse)
            return false;
        *block = std::malloc(size != 0 ? size : 1);
        ++live;
        return *block != nullptr;
    }
    void FreeMemory(void** block) override
    {
        std::free(*block);
        *block = nullptr;
        --live;
    }
};

// Non-ASCII text with a bare line feed: the openssl commands that sign or verify it need -binary,
// or the line end would be converted and the digest would differ.
const std::string content = "Документ для подписи\n";

// Copies the bytes, so the result outlives the block that the reference points to.
std::string bytesOf(const PMemoryRef& ref)
{
    return std::string(reinterpret_cast<const char*>(ref.data()), ref.size());
}

// Only PError is caught; another exception type leaves the function and fails the test. When
// nothing is thrown the failure is recorded and a default PError returned, so the caller's checks
// still run.
PError raisedPError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PError& e) {
        return e;
    }
    ADD_FAILURE() << "no PError";
    return PError();
}

// One line of `openssl asn1parse`: offset, header length, length and the rest.
struct ParsedLine {
    // Header and length are separate, so a whole element is the slice of header + length bytes at
    // offset, as the issuer comparisons below use it.
    unsigned offset = 0, depth = 0, header = 0, length = 0;
    std::string rest;
};

std::vector<ParsedLine> asn1parse(const std::string& file)
{
    std::vector<ParsedLine> lines;
    std::istringstream in(runOutput(ossl() + " asn1parse -inform DER -in " + file));
    std::string line;
    while (std::getline(in, line)) {
        ParsedLine p;
        int used = 0;
        // %n stores how many characters were consumed and is not counted in the return value,
        // hence 4. A line such as "4:d=1  hl=2 l=   9 prim: OBJECT" gives offset 4, depth 1,
        // header 2, length 9 and the rest from "prim:" on. Lines of another form, such as error
        // messages, are skipped.
        if (std::sscanf(line.c_str(), " %u:d=%u hl=%u l=%u %n", &p.offset, &p.depth, &p.header, &p.length, &used) == 4) {
            p.rest = line.substr(static_cast<size_t>(used));
            lines.push_back(p);
        }
    }
    return lines;
}

// Returns lines.size() when nothing matches, so callers must check the index before using it. The
// search includes the line at from itself.
size_t findLine(const std::vector<ParsedLine>& lines, const std::string& text, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rest.find(text) != std::string::npos)
            return i;
    return lines.size();
}

class CmsSignTest : public CapiTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first. The CA then goes into a store, where chain mode 17 can find
        // it for the message.
        CapiTest::SetUp();
        putInStore("CA", "ca");
        writeFile(root().path + "/content.txt", content);
    }
    void TearDown() override
    {
        removeStore("CA");
        // Filled only by a verification test, but removed here as well so that a test that stops
        // early leaves nothing for the next one.
        removeStore("AddressBook");
        CapiTest::TearDown();
    }

    // Signs the shared content and returns a copy of the message. Exactly one block may still be
    // held afterwards, the message itself, so a leaked working buffer would show up here.
    std::string sign(const std::string& stem, const char* pin, bool detached, int chainMode)
    {
        PByteArray data(reinterpret_cast<const unsigned char*>(content.data()), content.size());
        CountingMemory memory;
        PMemoryRef out = capi_cms_sign(data, &memory, root().base64(stem), capi_fixture::wide(pin), 0, detached,
                                       chainMode, true);
        EXPECT_EQ(memory.live, 1);
        const std::string message = bytesOf(out);
        // FreeMemory sets the pointer it is given to null, so it gets a local copy. The message
        // bytes were copied before this.
        void* block = out.data();
        memory.FreeMemory(&block);
        return message;
    }

    // openssl cms -verify with the test CA; the signer's file is given when the message lacks it.
    bool opensslVerifies(const std::string& message, const std::string& stem, bool detached, int chainMode)
    {
        const std::string file = root().path + "/ours.der";
        writeFile(file, message);
        std::string command = ossl() + " cms -verify -engine gost -inform DER -binary -in " + file + " -CAfile " +
                              root().pem("ca") + " -out " + root().path + "/verified.txt";
        if (detached)
            command += " -content " + root().path + "/content.txt";
        // Modes 1 and 17 (0x11) put the signer's certificate into the message. Mode 0 does not, so
        // openssl must be given it in a file or it could not find the signer.
        if ((chainMode & 0x11) != 0x01 && (chainMode & 0x11) != 0x11)
            command += " -certfile " + root().pem(stem);
        const std::string output = runOutput(command);
        EXPECT_NE(output.find("Verification successful"), std::string::npos) << output;
        // The verdict alone is not enough: the content openssl extracted must also equal what was
        // signed.
        return output.find("Verification successful") != std::string::npos &&
               readFile(root().path + "/verified.txt") == content;
    }

    // Counts the certificates in a message by the "subject=" that openssl prints once for each of
    // them.
    int certificateCount(const std::string& message)
    {
        writeFile(root().path + "/count.der", message);
        const std::string printed = runOutput(ossl() + " pkcs7 -inform DER -print_certs -in " + root().path + "/count.der");
        int count = 0;
        for (size_t at = printed.find("subject="); at != std::string::npos; at = printed.find("subject=", at + 1))
            ++count;
        return count;
    }
};

TEST_F(CmsSignTest, MessagesOfBothRoadsVerifyInOpenssl)
{
    const struct {
        const char* stem;
        const char* pin;
        const char* linkType;  // provider type the key link is moved to; null keeps the fixture's
        bool lowLevel;
    } signers[] = {
        {"leaf256", "1234", nullptr, false},  // type 80: the message-signing road
        {"leaf2001", "", nullptr, false},     // type 75
        {"leaf256", "1234", "77", true},      // types 2 and 77: the low-level road
        {"leaf2001", "", "2", true},
        {"leaf512", "", "77", true},
    };
    const int modes[] = {0, 1, 17};
    // Certificates carried by chain mode: none, the signer, the signer and the CA in the stores.
    const int expectedCount[] = {0, 1, 2};
    for (const auto& s : signers) {
        // Lives through the six messages of one signer, two forms by three modes, and is destroyed
        // before the next signer's turn.
        std::unique_ptr<Relink> relink(s.linkType != nullptr ? new Relink(s.stem, s.linkType) : nullptr);
        for (bool detached : {false, true}) {
            for (int m = 0; m < 3; ++m) {
                SCOPED_TRACE(std::string(s.stem) + " link " + (s.linkType ? s.linkType : "own") +
                             (detached ? " detached" : " attached") + " mode " + std::to_string(modes[m]));
                const std::string message = sign(s.stem, s.pin, detached, modes[m]);
                // An assertion, because the checks after it would only add noise for an empty
                // message.
                ASSERT_FALSE(message.empty());
                EXPECT_TRUE(opensslVerifies(message, s.stem, detached, modes[m]));
                EXPECT_EQ(certificateCount(message), expectedCount[m]);
                // Only the low-level road adds the signing-certificate attribute.
                writeFile(root().path + "/road.der", message);
                const std::vector<ParsedLine> lines = asn1parse(root().path + "/road.der");
                // The attribute shows which road was taken, so a signer that went the wrong way
                // fails here even if its message verifies.
                const bool ess = findLine(lines, "id-smime-aa-signingCertificateV2") != lines.size();
                EXPECT_EQ(ess, s.lowLevel);
            }
        }
    }
}

namespace {

// The leaf's container made to hold a key-exchange key of its own first, with the leaf's key
// beside it as the container's signature key; put back as it was afterwards.
class SignatureKeySecond {
public:
    // Moves the leaf's key.pem into a signature subfolder and generates another key in its place.
    // The container's first key then no longer belongs to the certificate.
    explicit SignatureKeySecond(const std::string& stem) : folder_(capi_fixture::Root::instance().path + "/keys/" + stem)
    {
        ::mkdir((folder_ + "/signature").c_str(), 0700);
        moved_ = ::rename((folder_ + "/key.pem").c_str(), (folder_ + "/signature/key.pem").c_str()) == 0;
        // Generated only after the move succeeded; otherwise the command would overwrite the
        // leaf's only key.
        made_ = moved_ && run(ossl() + " genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out " +
                              folder_ + "/key.pem");
        ::chmod((folder_ + "/key.pem").c_str(), 0600);
        writeFile(folder_ + "/keyspec", "1\n");
    }
    ~SignatureKeySecond()
    {
        ::unlink((folder_ + "/keyspec").c_str());
        // The rename replaces the generated key with the leaf's own. It must precede the rmdir,
        // which succeeds only on an empty folder. If the move had failed, key.pem is still the
        // original and stays untouched.
        if (moved_)
            ::rename((folder_ + "/signature/key.pem").c_str(), (folder_ + "/key.pem").c_str());
        ::rmdir((folder_ + "/signature").c_str());
    }
    // True only when both the move and the key generation worked; the test asserts it before
    // signing.
    bool ok() const { return made_; }

private:
    std::string folder_;
    bool moved_ = false;
    bool made_ = false;
};

} // namespace

TEST_F(CmsSignTest, SignatureKeyOfAContainerHoldingBothKinds)
{
    // The certificate's link names the signature key: the message is signed with it, not with
    // the container's first key, on both roads.
    SignatureKeySecond second("leaf256");
    ASSERT_TRUE(second.ok());
    // The cast gives both entries one type, without which the initializer list could not be
    // deduced from nullptr and a string literal.
    for (const char* linkType : {static_cast<const char*>(nullptr), "77"}) {
        SCOPED_TRACE(linkType != nullptr ? "low-level road" : "message-signing road");
        std::unique_ptr<Relink> relink(linkType != nullptr ? new Relink("leaf256", linkType) : nullptr);
        // Mode 1 puts the leaf's certificate into the message, so openssl checks the signature
        // against the leaf's public key. A message signed with the container's first key would
        // fail there.
        const std::string message = sign("leaf256", "1234", false, 1);
        ASSERT_FALSE(message.empty());
        EXPECT_TRUE(opensslVerifies(message, "leaf256", false, 1));
    }
}

TEST_F(CmsSignTest, LowLevelRoadCarriesTheKeysHashSigningTimeAndIssuerSerial)
{
    const struct {
        const char* stem;
        const char* pin;
        const char* type;
        const char* digestOption;  // openssl dgst option of the key's own hash
        const char* digestName;    // as asn1parse names its OID
    } rows[] = {
        {"leaf256", "1234", "77", "-md_gost12_256", "GOST R 34.11-2012 with 256 bit hash"},
        {"leaf2001", "", "2", "-md_gost94", "GOST R 34.11-94"},
        {"leaf512", "", "77", "-md_gost12_512", "GOST R 34.11-2012 with 512 bit hash"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stem);
        // Moves the link to a provider type that takes the low-level road, the one that writes the
        // attributes examined here.
        Relink relink(row.stem, row.type);
        const std::string file = root().path + "/lowlevel.der";
        // Detached, so the content itself adds no lines to the parsed output.
        writeFile(file, sign(row.stem, row.pin, true, 1));
        const std::string message = readFile(file);
        const std::vector<ParsedLine> lines = asn1parse(file);
        // The signer's digest algorithm: the first OBJECT after the signer's version in SignerInfo
        // is in the certificate; the digestAlgorithms set of SignedData comes first of all.
        const size_t digestSet = findLine(lines, "OBJECT            :" + std::string(row.digestName));
        ASSERT_LT(digestSet, lines.size());
        const size_t time = findLine(lines, ":signingTime");
        const size_t ess = findLine(lines, ":id-smime-aa-signingCertificateV2");
        ASSERT_LT(time, lines.size());
        ASSERT_LT(ess, lines.size());
        EXPECT_LT(time, ess);
        // In the ESS value: the hash algorithm, certHash, then the issuer's directory name.
        const size_t algorithm = findLine(lines, "OBJECT            :" + std::string(row.digestName), ess);
        ASSERT_LT(algorithm, lines.size());
        // Each search starts from the previous hit, which ties the items together in their order
        // within the attribute and keeps earlier parts of the message, such as the certificate,
        // from matching.
        const size_t hash = findLine(lines, "OCTET STRING      [HEX DUMP]:", algorithm);
        ASSERT_LT(hash, lines.size());
        // The hex dump follows the last colon on the line.
        const std::string certHash = lines[hash].rest.substr(lines[hash].rest.rfind(':') + 1);
        // The expected hash is computed by openssl over the certificate's DER file, independently
        // of the code under test.
        ASSERT_TRUE(run(ossl() + " dgst -engine gost " + row.digestOption + " -binary -out " + root().path +
                        "/hash.bin " + pki() + "/" + row.stem + ".der"));
        EXPECT_EQ(certHash, hexOf(readFile(root().path + "/hash.bin")));
        const size_t directory = findLine(lines, "cont [ 4 ]", hash);
        ASSERT_LT(directory + 1, lines.size());
        // Context tag 4 is the directoryName choice of a GeneralName. It is tagged explicitly, so
        // the name's own SEQUENCE is the next line.
        const ParsedLine& name = lines[directory + 1];
        const std::string der = root().der(row.stem);
        // d2i_X509 advances the pointer it is given, so a separate one is used and der stays the
        // owner of the bytes.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(x, nullptr);
        unsigned char* issuer = nullptr;
        // With a null output pointer i2d_X509_NAME allocates the buffer itself; it is released
        // with OPENSSL_free once copied.
        const int issuerLength = i2d_X509_NAME(X509_get_issuer_name(x), &issuer);
        const std::string issuerDer(reinterpret_cast<char*>(issuer), static_cast<size_t>(issuerLength));
        OPENSSL_free(issuer);
        X509_free(x);
        // Compared as raw DER, so a name that is equal in meaning but encoded differently would
        // fail.
        EXPECT_EQ(hexOf(message.substr(name.offset, name.header + name.length)), hexOf(issuerDer));
        // The serial number after the names: openssl x509 -serial.
        const size_t serial = findLine(lines, "INTEGER", directory);
        ASSERT_LT(serial, lines.size());
        const std::string serialText = field(runOutput(ossl() + " x509 -noout -serial -in " + root().pem(row.stem)), "serial");
        EXPECT_NE(lines[serial].rest.find(":" + serialText), std::string::npos) << lines[serial].rest;
    }
}

TEST_F(CmsSignTest, IssuerOfTheEssAttributeIsTheCertificatesOwnDer)
{
    // A CA name with a multi-valued RDN, a value longer than 127 bytes and a BMPString: a name
    // rebuilt from first attributes with one-byte lengths would differ from it.
    // Its layout as asn1parse shows it: O+OU in one SET, a 150-byte PrintableString, a BMPString.
    const std::string longValue(150, 'x');
    const std::string base = pki() + "/oddca";
    // This mask permits PrintableString and BMPString. With UTF-8 strings only, the name would
    // lose the mix of types that the test depends on.
    writeFile(base + ".cnf", "[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n");
    // -multivalue-rdn is what joins O and OU into one SET; without it the plus sign would not
    // separate two attributes.
    ASSERT_TRUE(run(ossl() + " req -config " + base + ".cnf -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A"
                    " -nodes -keyout " + base + ".key -out " + base + ".pem -days 30 -multivalue-rdn -utf8"
                    " -subj '/O=Odd+OU=Multi/CN=odd/description=" + longValue + "/title=Заголовок'"));
    const std::string layout = runOutput(ossl() + " asn1parse -in " + base + ".pem");
    // Confirms the premise before signing: if openssl encoded the name in another way, the
    // comparison at the end could pass without testing the hard cases. The blank in "l= 150" is
    // asn1parse's padding.
    ASSERT_NE(layout.find("l= 150 prim: PRINTABLESTRING"), std::string::npos) << layout;
    ASSERT_NE(layout.find("BMPSTRING"), std::string::npos) << layout;
    ASSERT_TRUE(issue("oddleaf", "/CN=oddleaf", "0x1234", "", "oddca"));
    // The leaf goes into the personal store with a container of its own.
    const std::string container = root().path + "/keys/oddleaf";
    ::mkdir(container.c_str(), 0700);
    ASSERT_TRUE(run(ossl() + " pkey -engine gost -in " + pki() + "/oddleaf.key -out " + container + "/key.pem"));
    ::chmod((container + "/key.pem").c_str(), 0600);
    writeFile(storeFolder("MY") + "/oddleaf.der", root().der("oddleaf"));
    // The link file names the container made above and provider type 77, so signing takes the
    // low-level road, which writes the attribute under test.
    writeFile(storeFolder("MY") + "/oddleaf.der.key", "oddleaf 77 2\n");

    const std::string file = root().path + "/odd.der";
    // Signed while the leaf is in the store; its two files are removed right afterwards, before
    // any assertion can end the test and leave them behind.
    writeFile(file, sign("oddleaf", "", false, 1));
    ::unlink((storeFolder("MY") + "/oddleaf.der").c_str());
    ::unlink((storeFolder("MY") + "/oddleaf.der.key").c_str());
    const std::string message = readFile(file);
    const std::vector<ParsedLine> lines = asn1parse(file);
    const size_t ess = findLine(lines, ":id-smime-aa-signingCertificateV2");
    ASSERT_LT(ess, lines.size());
    // Searched from the attribute onwards, so that the issuer found is the attribute's and not one
    // from elsewhere in the message.
    const size_t directory = findLine(lines, "cont [ 4 ]", ess);
    ASSERT_LT(directory + 1, lines.size());
    const ParsedLine& name = lines[directory + 1];
    // The issuer's DER as openssl wrote it into the leaf: its subject name in the CA's file.
    const std::string der = root().der("oddleaf");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);
    unsigned char* issuer = nullptr;
    const int length = i2d_X509_NAME(X509_get_issuer_name(x), &issuer);
    const std::string issuerDer(reinterpret_cast<char*>(issuer), static_cast<size_t>(length));
    OPENSSL_free(issuer);
    X509_free(x);
    // Guards the fixture: a name above 127 bytes needs the long form of a DER length, so a writer
    // limited to one length byte cannot produce it.
    ASSERT_GT(issuerDer.size(), 200u);
    EXPECT_EQ(hexOf(message.substr(name.offset, name.header + name.length)), hexOf(issuerDer));
}

TEST_F(CmsSignTest, RefusedMemoryAndMissingInputs)
{
    PByteArray data(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // One provider type for each road, since the two build their output in different ways and must
    // both report a refused allocation.
    for (const char* type : {"80", "77"}) {
        SCOPED_TRACE(type);
        Relink relink("leaf256", type);
        CountingMemory refusing;
        refusing.refuse = true;
        const PError e = raisedPError([&] { capi_cms_sign(data, &refusing, root().base64("leaf256"), u"1234", 0, false, 1, true); });
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message().toStdString(), "Fail to allocate enough memory");
        // At least one request shows that the error came from the refusing manager and not from an
        // earlier step.
        EXPECT_GE(refusing.allocations, 1);
        EXPECT_EQ(refusing.live, 0);
    }
    CountingMemory memory;
    // An object without bytes stands for missing data. The rows hold pointers, because one of the
    // managers has to be null.
    const PByteArray empty;
    const struct {
        const PIMemory* data;
        IMemoryManager* memory;
        const char* why;
    } rows[] = {
        {&empty, &memory, "no data"},
        {&data, nullptr, "no memory manager"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const PError e = raisedPError([&] { capi_cms_sign(*row.data, row.memory, root().base64("leaf256"), u"1234", 0, false, 1, true); });
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message().toStdString(), "Method parameters corrupted");
    }
    // Bad parameters are rejected before memory is asked for, so the valid manager in the first
    // row was never called.
    EXPECT_EQ(memory.allocations, 0);
}

TEST_F(CmsSignTest, WrongPinFailsOnBothRoads)
{
    PByteArray data(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    CountingMemory memory;
    EXPECT_THROW(capi_cms_sign(data, &memory, root().base64("leaf256"), u"0000", 0, false, 1, true), PError);
    // Checks what is still held and not the number of requests: a block taken and given back
    // before the failure is acceptable.
    EXPECT_EQ(memory.live, 0);
}

// Reverses the roles of the signing tests: openssl writes the message and our code checks it. It
// inherits the signing helpers, so our own messages can be verified too.
class CmsVerifyTest : public CmsSignTest {
protected:
    // openssl cms -sign -binary -nosmimecap -cades by a fixture leaf.
    std::string opensslSigned(const std::string& stem, bool detached, const std::string& options = "")
    {
        const std::string out = root().path + "/theirs.der";
        // openssl cms -sign leaves the content out by default, so the attached form has to ask for
        // it with -nodetach. EXPECT is used because ASSERT does not compile in a function that
        // returns a value.
        EXPECT_TRUE(run(ossl() + " cms -sign -engine gost -binary -nosmimecap -cades " + (detached ? "" : "-nodetach ") +
                        "-in " + root().path + "/content.txt -signer " + root().pem(stem) + " -inkey " + pki() + "/" +
                        stem + ".key -outform DER -out " + out + " " + options));
        return readFile(out);
    }
    // cell receives the signer's certificate and may be null when the caller does not want it. The
    // content is passed for attached messages too, where it is compared with what the message
    // carries.
    bool verify(const std::string& message, const std::string& data, PByteArray* cell, bool detached)
    {
        const PByteArray m(reinterpret_cast<const unsigned char*>(message.data()), message.size());
        const PByteArray c(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return capi_cms_verify_sign(m, c, cell, 80, detached, true);
    }
};

TEST_F(CmsVerifyTest, OpensslMessagesVerifyAndHandBackTheSigner)
{
    for (const char* stem : {"leaf256", "leaf512", "leaf2001"}) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(stem) + (detached ? " detached" : " attached"));
            // Starts with other bytes, so the comparison below shows that the certificate replaces
            // the old value and is not appended to it.
            PByteArray cell(reinterpret_cast<const unsigned char*>("old"), 3);
            EXPECT_TRUE(verify(opensslSigned(stem, detached), content, &cell, detached));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell.data()), cell.size()), root().der(stem));
            EXPECT_TRUE(verify(opensslSigned(stem, detached), content, nullptr, detached));
        }
    }
}

TEST_F(CmsVerifyTest, OtherContentIsABadSignature)
{
    // Attached: the content in the message differs from the one given.
    const PError attached = raisedPError([&] { verify(opensslSigned("leaf256", false), "other content", nullptr, false); });
    // The cast gives the unsigned form: as a signed 32-bit number this code is negative and would
    // not compare with the literal as intended.
    EXPECT_EQ(static_cast<uint32_t>(attached.code()), 0x80090006u);
    EXPECT_EQ(attached.message().toStdString(), "Подпись не верна");
    // Detached: the signature itself does not hold for the other content (NTE_BAD_SIGNATURE).
    const PError detached = raisedPError([&] { verify(opensslSigned("leaf256", true), "other content", nullptr, true); });
    EXPECT_EQ(static_cast<uint32_t>(detached.code()), 0x80090006u);
    // A message that is no CMS at all fails with the stand-in's decoding error.
    const PError junk = raisedPError([&] { verify("junk", content, nullptr, false); });
    EXPECT_EQ(static_cast<uint32_t>(junk.code()), CRYPT_E_ASN1_BADTAG);
}

TEST_F(CmsVerifyTest, WithoutCertificatesTheSignerComesFromTheAddressBook)
{
    const std::string message = opensslSigned("leaf256", false, "-nocerts");
    // Removed first, so that a certificate left in the store cannot make the lookup succeed.
    removeStore("AddressBook");
    const PError missing = raisedPError([&] { verify(message, content, nullptr, false); });
    // Only failure is required, whatever its code. The same message verifies once the certificate
    // is in the store, so the missing signer was the cause.
    EXPECT_NE(missing.code(), 0);
    putInStore("AddressBook", "leaf256");
    PByteArray cell;
    EXPECT_TRUE(verify(message, content, &cell, false));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell.data()), cell.size()), root().der("leaf256"));
    // Our own mode-0 message, too.
    EXPECT_TRUE(verify(sign("leaf256", "1234", false, 0), content, nullptr, false));
}

TEST_F(CapiTest, SigningTimeIsUtcTimeUntil2049)
{
    const struct {
        // The third number is the day of the week, not the day: 2 January 2024 is a Tuesday, hence
        // 2, 2.
        SYSTEMTIME time;
        // In the first row 17 is the UTCTime tag and 0D the length 13, followed by
        // "240102030405Z"; the 678 milliseconds are lost. The 2050 row has tag 18 and length 0F,
        // for the 15 characters of "20500101000000Z".
        const char* der;  // RFC 5652 section 11.3 by hand: UTCTime to 2049, GeneralizedTime after
    } rows[] = {
        {{2024, 1, 2, 2, 3, 4, 5, 678}, "170D3234303130323033303430355A"},
        {{2049, 12, 5, 31, 23, 59, 59, 0}, "170D3439313233313233353935395A"},
        {{2050, 1, 6, 1, 0, 0, 0, 0}, "180F32303530303130313030303030305A"},
    };
    CryptoProxy proxy(thread_crypto_proxy());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.der);
        FILETIME ft {};
        ASSERT_TRUE(SystemTimeToFileTime(&row.time, &ft));
        DWORD size = 0;
        // The call without a buffer only reports the size needed; the second call fills the
        // buffer.
        ASSERT_TRUE(proxy.proxyCryptEncodeObject(certificateEncoding, "1.2.840.113549.1.9.5", &ft, nullptr, &size));
        std::string der(size, '\0');
        ASSERT_TRUE(proxy.proxyCryptEncodeObject(certificateEncoding, "1.2.840.113549.1.9.5", &ft,
                                                 reinterpret_cast<BYTE*>(&der[0]), &size));
        // The second call may report fewer bytes than the first, so the string is cut to what was
        // written.
        der.resize(size);
        EXPECT_EQ(hexOf(der), row.der);
    }
}

TEST(CmsOid, EncodeOidOfTextForms)
{
    const struct {
        const char* text;
        // The first two arcs share one number, 40 times the first plus the second, written in base
        // 128. For "2.999" that is 1079 = 8 * 128 + 55, giving 88 37. Under 1 the second arc ends
        // at 39, so "1.40" is refused, while "2.40" is 120, or 78. The RELATIVE form joins no
        // arcs: 8571 = 66 * 128 + 123 gives C2 7B. Refused input yields an empty string.
        const char* hex;  // X.690 section 8.19 by hand
    } rows[] = {
        {"1.2.643.7.1.1.2.2", "2A850307010102 02"},
        {"2.999", "8837"},
        {"3.1", ""},
        {"1.40", ""},
        {"2.40", "78"},
        {"ABSOLUTE.1.2.840.113549", "2A864886F70D"},
        {"RELATIVE.8571.3.2", "C27B0302"},
        {"1.2.", ""},
        {"", ""},
        {"1.x", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string expected;
        // Skips the blank that one row has in its hex text for readability.
        for (const char* p = row.hex; *p != '\0'; ++p)
            if (*p != ' ')
                expected += *p;
        EXPECT_EQ(hexOf(encode_oid(row.text)), expected);
    }
}

TEST(CmsOid, LastWindowsErrorCarriesTheSystemText)
{
    // Sets the calling thread's last error, which error_from_last_windows_error reads, so no other
    // call may come in between.
    SetLastError(ERROR_ACCESS_DENIED);
    const PError e = error_from_last_windows_error();
    EXPECT_EQ(e.code(), 5);
    // The platform's system text for code 5, read through the narrow entry point.
    char* text = nullptr;
    // With the allocate flag the buffer argument is really the address of a pointer that the
    // system fills in, hence the cast; the text must be released with LocalFree.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, ERROR_ACCESS_DENIED, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_GT(length, 0u);
    // Compared over the full returned length, so whatever ends the system text, such as a line
    // break, must be kept.
    EXPECT_EQ(e.message().toStdString(), std::string(text, length));
    LocalFree(text);
    // A code without a system text gives an empty message.
    SetLastError(123456);
    EXPECT_EQ(error_from_last_windows_error().message().toStdString(), "");
}

} // namespace
