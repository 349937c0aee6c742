// Key containers: opening, the search by certificate, and the install road.
#include "key_containers.h"

#include "addon_exception.h"
#include "capi_fixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using capi_fixture::CapiTest;
using capi_fixture::readFile;
using capi_fixture::run;
using capi_fixture::wide;

namespace {

const char* const strong512 = "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider";

ProviderInfo provider(const char* name, uint32_t type)
{
    ProviderInfo info;
    info.name = wide(name);
    info.type = type;
    return info;
}

std::string utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class KeyContainers : public CapiTest {
protected:
    // A container holding a fresh openssl key, with a certificate of the fixture CA for it.
    std::string makeContainer(const std::string& name, const char* algorithm = "gost2012_256")
    {
        const std::string pki = root().path + "/pki";
        const std::string folder = root().path + "/keys/" + name;
        ::mkdir(folder.c_str(), 0700);
        static int serial = 0x3001;
        EXPECT_TRUE(run("openssl req -engine gost -newkey " + std::string(algorithm) + " -pkeyopt paramset:A -nodes -keyout " +
                        folder + "/key.pem -out " + pki + "/" + name + ".csr -subj /CN=" + name));
        ::chmod((folder + "/key.pem").c_str(), 0600);
        EXPECT_TRUE(run("openssl x509 -engine gost -req -in " + pki + "/" + name + ".csr -CA " + pki + "/ca.pem -CAkey " +
                        pki + "/ca.key -set_serial " + std::to_string(serial++) + " -days 30 -outform DER -out " + pki +
                        "/" + name + ".der"));
        return base64::encode(root().der(name));
    }

    std::string base64Of(const std::string& stem) { return utf8(root().base64(stem)); }
};

} // namespace

TEST_F(KeyContainers, OpeningUnknownAndCertificateLessContainers)
{
    // An unknown name: the record's fixed text and an empty certificate.
    const KeyContainerRecord unknown = open_key_container(provider(strong512, 81), u"no-such-container");
    EXPECT_EQ(unknown.public_key, "Keyset does not exist.");
    EXPECT_EQ(unknown.certificate.value, "");
    const nlohmann::json object = nlohmann::json::parse(utf8(containers_json({unknown})));
    EXPECT_EQ(object[strong512]["containers"][0]["Certificate"], "");

    // The fixture's leaf2001 container: a key in the clear, no certificate on it. Its public
    // key is the blob of the key that openssl shows for the certificate (the blob ends with
    // the key's SubjectPublicKeyInfo DER, our layout).
    const KeyContainerRecord leaf = open_key_container(provider("Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", 75), u"leaf2001");
    EXPECT_EQ(leaf.certificate.value, "");
    std::string blob;
    ASSERT_TRUE(base64::decode(leaf.public_key, blob)) << leaf.public_key;
    ASSERT_TRUE(run("openssl pkey -engine gost -pubin -in " + root().pubkey("leaf2001") + " -outform DER -out " +
                    root().path + "/pki/leaf2001.spki.der"));
    const std::string spki = readFile(root().path + "/pki/leaf2001.spki.der");
    ASSERT_GE(blob.size(), spki.size());
    EXPECT_EQ(blob.substr(blob.size() - spki.size()), spki);
}

TEST_F(KeyContainers, FindContainersOfACertificate)
{
    // Two more containers holding leaf512's key, beside leaf512's own.
    const std::string key = readFile(root().path + "/keys/leaf512/key.pem");
    for (const char* name : {"dup-b", "dup-a"}) {
        const std::string folder = root().path + "/keys/" + name;
        ::mkdir(folder.c_str(), 0700);
        capi_fixture::writeFile(folder + "/key.pem", key);
    }
    // Crypto-Pro 2012 Strong: the key digests decide; type 78: the exported key information.
    for (const ProviderInfo& info : {provider(strong512, 81), provider("Infotecs GOST 2012/1024 Cryptographic Service Provider", 78)}) {
        SCOPED_TRACE(info.type);
        const nlohmann::json found = nlohmann::json::parse(utf8(find_containers(info, base64Of("leaf512"))));
        const std::string providerName = utf8(info.name);
        ASSERT_TRUE(found.contains(providerName)) << found.dump();
        const nlohmann::json& list = found[providerName]["containers"];
        ASSERT_EQ(list.size(), 3u) << found.dump();
        // The walk's order (names sorted), fully qualified; the friendly name is the bare one.
        const char* names[] = {"dup-a", "dup-b", "leaf512"};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(list[i]["FQCN"], std::string("\\\\.\\HDIMAGE\\") + names[i]);
            EXPECT_EQ(list[i]["Friendly name"], names[i]);
            EXPECT_NE(list[i]["Public key"], "Keyset does not exist.");
        }
        // Keys written in sorted order, four spaces deep.
        const std::string text = utf8(find_containers(info, base64Of("leaf512")));
        EXPECT_LT(text.find("\"Certificate\""), text.find("\"FQCN\""));
        EXPECT_LT(text.find("\"Friendly name\""), text.find("\"Public key\""));
        EXPECT_NE(text.find("\n                \"Certificate\""), std::string::npos) << text;
    }
    // A certificate no container holds: "null".
    EXPECT_EQ(find_containers(provider(strong512, 81), base64Of("ca")), u"null");
    // A text that is no certificate: 23.
    try {
        find_containers(provider(strong512, 81), "AAAA");
        FAIL() << "no exception";
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 23);
    }
}

TEST_F(KeyContainers, InstallRoadPutsTheCertificateInMyWithItsLink)
{
    const std::string cert = makeContainer("install-me");
    const ProviderInfo info = provider("Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", 80);
    ASSERT_TRUE(install_certificate_to_container(info, u"install-me", cert));
    // On the key, and opened again: the certificate is the container's.
    const KeyContainerRecord record = open_key_container(info, u"install-me");
    EXPECT_EQ(record.certificate.value, cert);
    EXPECT_EQ(record.certificate.container_name, u"install-me");
    // In MY, with the key link: container, type, signature key (the key's algorithm class).
    const std::string der = readFile(root().path + "/pki/install-me.der");
    bool found = false;
    for (const std::string& link : {std::string("install-me 80 2 0\n")}) {
        const std::string listing = capi_fixture::runOutput("grep -l -x -F '" + link.substr(0, link.size() - 1) + "' " +
                                                            root().path + "/stores/CurrentUser/MY/*.key");
        ASSERT_FALSE(listing.empty()) << "no link file";
        const std::string entry = listing.substr(0, listing.find(".key"));
        found = readFile(entry) == der;
    }
    EXPECT_TRUE(found);
}

TEST_F(KeyContainers, RefusedKeyCertificate)
{
    const std::string older = makeContainer("refusing");
    const std::string newer = makeContainer("refusing-new");
    root().writeProviders(R"({"providers": [
      {"name": "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "type": 80, "version": 1296, "keyCertificates": false}]})");
    const ProviderInfo info = provider("Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", 80);
    const KeyContainerRecord record = open_key_container(info, u"refusing");
    try {
        set_container_certificate(record, older);
        FAIL() << "no exception";
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 39);
    }
    // The key already holds its certificate (written as a provider would have it): the road
    // passes over the refusal and links it.
    capi_fixture::writeFile(root().path + "/keys/refusing/cert.der", readFile(root().path + "/pki/refusing.der"));
    EXPECT_TRUE(install_certificate_to_container(info, u"refusing", older));
    // Another certificate given while the key keeps the older one: 39, not the old one linked.
    try {
        install_certificate_to_container(info, u"refusing", newer);
        FAIL() << "no exception";
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 39);
    }
}

TEST(KeyContainerNames, FriendlyNameIsTheTextAfterTheLastBackslash)
{
    // Expected: the rule's hand application.
    const struct {
        const char16_t* name;
        const char16_t* friendly;
    } rows[] = {
        {u"\\\\.\\HDIMAGE\\my-key", u"my-key"},
        {u"\\\\.\\REGISTRY\\a\\b", u"b"},
        {u"plain", u""},
        {u"", u""},
        {u"trailing\\", u""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(friendly_container_name(row.name), row.friendly) << utf8(row.name);
    EXPECT_EQ(containers_json({}), u"null");
}
