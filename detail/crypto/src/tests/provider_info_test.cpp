// Provider descriptions, their JSON and the provider enumeration over the stand-in registry.
#include "addon_exception.h"
#include "capi_fixture.h"
#include "provider_info.h"
#include "utf_conversion.h"

#include <gtest/gtest.h>

namespace {

using capi_fixture::CapiTest;

// Holds the provider descriptions, their JSON and the lookup by index against a registry that a
// test can replace with writeProviders. The version rule is checked first as a plain function. The
// fixture tests then follow a registry entry through make_provider_info into the JSON of
// list_crypto_providers, comparing results as UTF-8. A registry has to be written before the call
// that reads it, and tests that write none rely on the fixture's default. The last test stands
// outside the fixture, where the list is empty but a direct probe throws.
std::string u8(const std::u16string& s)
{
    return wstringToUtf8(s);
}

TEST(ProviderVersion, Text)
{
    // The version rule worked by hand: three hex digits, a middle 0 becomes the point; a
    // nibble above 9 (0x0A00, 0x4a1) is no version.
    const struct {
        // 0x401 has the digits 4, 0, 1 and gives "4.1". 0x510 has no middle 0 to replace, so the
        // point goes in after the first digit: "5.10". 0x50 has too few digits and 0x1000 too
        // many, and both give an empty text.
        uint32_t version;
        const char* text;
    } rows[] = {
        {0x401, "4.1"}, {0x500, "5.0"}, {0x510, "5.10"}, {0x1000, ""}, {0x0A00, ""}, {0x50, ""}, {0x4a1, ""},
    };
    for (const auto& row : rows) {
        // The trace prints the number in decimal, so a failure at 0x510 shows up as 1296.
        SCOPED_TRACE(row.version);
        EXPECT_EQ(u8(provider_version_text(row.version)), row.text);
    }
}

TEST_F(CapiTest, NoProvidersGiveAnEmptyList)
{
    root().writeProviders(R"({"providers": []})");
    // Four-space indentation, as written by hand from the JSON rules.
    EXPECT_EQ(u8(list_crypto_providers()), "{\n    \"providers\": []\n}");
}

TEST_F(CapiTest, RegistryTypeThatNoDwordHoldsReadsAsMalformed)
{
    const std::string empty = "{\n    \"providers\": []\n}";
    const struct {
        // JSON source text, spliced in unquoted: the row with its own quotes is a string, the
        // others are numbers.
        const char* type;
        // 4294967296 is 2^32, one more than a DWORD holds. 80.0 has a zero fraction and still
        // reads as 80.
        bool listed;
    } rows[] = {
        {"99999999999999999980", false}, {"1e20", false}, {"-1e10", false}, {"4294967296.0", false},
        {"\"80\"", false}, {"80.0", true}, {"80", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        root().writeProviders(std::string(R"({"providers": [{"name": "P", "type": )") + row.type + "}]}");
        const std::string list = u8(list_crypto_providers());
        if (row.listed)
            EXPECT_NE(list.find("\"type\": 80"), std::string::npos) << list;
        else
            EXPECT_EQ(list, empty);
    }
}

TEST_F(CapiTest, ProviderJsonMembersInOrder)
{
    // The registry's order is name, type, version, license, which the output does not follow. 1296
    // is 0x510, hence "5.10" below, and the licence text "L" comes out as a plain true.
    root().writeProviders(
        R"({"providers": [{"name": "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "type": 80, "version": 1296, "license": "L"}]})");
    const char* expected =
        "{\n"
        "    \"providers\": [\n"
        "        {\n"
        "            \"type\": 80,\n"
        "            \"license\": true,\n"
        "            \"name\": \"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider\",\n"
        "            \"path\": \"\",\n"
        "            \"version\": \"5.10\"\n"
        "        }\n"
        "    ]\n"
        "}";
    EXPECT_EQ(u8(list_crypto_providers()), expected);
}

TEST_F(CapiTest, VersionsAndLicences)
{
    // The default registry of the fixture.
    const struct {
        const char16_t* name;
        int type;
        const char* version;
        bool license;
        // Goes into the trace, so a failing row names the rule it stands for.
        const char* why;
    } rows[] = {
        {u"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", 75, "5.0", true, "parameter 158 answered"},
        {u"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", 80, "5.10", true, "parameter 158 answered"},
        {u"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", 81, "4.1", false,
         "parameter 158 refused"},
        {u"Infotecs Cryptographic Service Provider", 2, "", false, "0x1000: no version, so no licence"},
        {u"Infotecs GOST 2012/512 Cryptographic Service Provider", 77, "", false, "0x0A00: no version"},
        {u"Infotecs GOST 2012/1024 Cryptographic Service Provider", 78, "5.1", false, "no SHA-1 hash"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const ProviderInfo info = make_provider_info(row.name, row.type);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.type, static_cast<uint32_t>(row.type));
        EXPECT_EQ(u8(info.version), row.version);
        EXPECT_EQ(info.license, row.license);
        EXPECT_TRUE(info.path.empty());
    }
    // The same name and type as the fourth row, but 1280 is 0x500 and reads as "5.0", so the
    // licence is found. The registry is replaced only now because the rows above need the default
    // one.
    root().writeProviders(R"({"providers": [{"name": "Infotecs Cryptographic Service Provider", "type": 2, "version": 1280}]})");
    EXPECT_TRUE(make_provider_info(u"Infotecs Cryptographic Service Provider", 2).license) << "SHA-1 hash made";
}

TEST_F(CapiTest, UnopenableTypeAndSharedDefault)
{
    root().writeProviders(R"({"providers": [
  {"name": "Broken", "type": 75, "version": 1280, "openable": false},
  {"name": "First 80", "type": 80, "version": 1280},
  {"name": "Second 80", "type": 80, "version": 1025}
]})");
    const ProviderInfo broken = make_provider_info(u"Broken", 75);
    // A provider that cannot be opened is reported through its name, with no exception, and the
    // other fields stay empty or zero.
    EXPECT_EQ(u8(broken.name), "error acquire");
    EXPECT_EQ(broken.type, 0u);
    EXPECT_TRUE(broken.version.empty());
    EXPECT_FALSE(broken.license);
    // The probe opens the type's default, so the second provider reports the first one's version.
    EXPECT_EQ(u8(make_provider_info(u"Second 80", 80).version), "5.0");
    const std::string list = u8(list_crypto_providers());
    // The failed provider keeps a place in the list and does not stop the ones after it.
    EXPECT_NE(list.find("\"name\": \"error acquire\""), std::string::npos);
    EXPECT_NE(list.find("\"name\": \"Second 80\""), std::string::npos);
}

TEST_F(CapiTest, EnumerationByIndex)
{
    std::u16string name;
    ASSERT_TRUE(enum_crypto_providers(0, name));
    EXPECT_EQ(u8(name), "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider");
    // Index 5 is the last of the six default providers, so 6 below is the first one past the end.
    ASSERT_TRUE(enum_crypto_providers(5, name));
    EXPECT_EQ(u8(name), "Infotecs GOST 2012/1024 Cryptographic Service Provider");
    // A marker: a false answer must leave the caller's string as it was.
    name = u"kept";
    EXPECT_FALSE(enum_crypto_providers(6, name));
    EXPECT_EQ(name, u"kept");
    EXPECT_FALSE(enum_crypto_providers(-1, name));
}

TEST_F(CapiTest, Utf8FailureTextAndClear)
{
    ProviderInfo info;
    // A lone high surrogate, which has no UTF-8 form. The error text then replaces the name in the
    // JSON, and the call does not throw.
    info.name = std::u16string(1, char16_t(0xD800));
    info.type = 75;
    EXPECT_NE(u8(provider_info_to_json(info)).find("\"name\": \"error utf8 encode.\""), std::string::npos);
    EXPECT_TRUE(clear_provider_info(info));
    EXPECT_TRUE(info.name.empty());
    EXPECT_EQ(info.type, 0u);
}

TEST(ProviderInfoWithoutProxy, ListEmptyProbeRaises)
{
    // Without a working root the empty list below would prove nothing.
    ASSERT_TRUE(capi_fixture::Root::instance().ok);
    EXPECT_EQ(u8(list_crypto_providers()), "{\n    \"providers\": []\n}");
    try {
        make_provider_info(u"x", 75);
        FAIL();
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 1);
    }
    // This test made no load call of its own, so the release has to return normally here too.
    release_thread_crypto_proxy();
}

} // namespace
