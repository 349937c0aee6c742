// CTCL's first-use initialisation, in one process from its start: the ready flag, once
// set, lasts for the process, so the steps run in order in one test.
#include "ctcl.h"

#include "capi_fixture.h"

#include <gtest/gtest.h>

using capi_fixture::Root;

namespace {

size_t count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(CtclReady, CodesOfEachStepUntilReadyThenNoSecondResolution)
{
    Root& root = Root::instance();
    ASSERT_TRUE(root.ok);

    // No module handles yet: 150 (code table of CTCL).
    ctclSetModules(nullptr, nullptr);
    EXPECT_EQ(ctclEnsureReady(), 150);
    EXPECT_EQ(ctclLastError(), 150);

    // crypt32 alone lacks CryptAcquireContextA, the table's first row: 151.
    HMODULE crypt32 = LoadLibraryW(u"crypt32.dll");
    ASSERT_NE(crypt32, nullptr);
    ctclSetModules(crypt32, nullptr);
    EXPECT_EQ(ctclEnsureReady(), 151);

    // Both modules, but no GOST provider on the machine: 35 at every call, each probing again.
    ASSERT_TRUE(load_thread_crypto_proxy());
    root.writeProviders(R"({"providers": [{"name": "Microsoft Strong Cryptographic Provider", "type": 24}]})");
    root.clearJournal();
    EXPECT_EQ(ctclEnsureReady(), 35);
    EXPECT_EQ(ctclEnsureReady(), 35);
    EXPECT_EQ(count(root.journalText(), "CryptEnumProvidersA"), 4u);  // a size query and a fetch per probe

    // A GOST provider answering version 0: 206.
    root.writeProviders(R"({"providers": [
      {"name": "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", "type": 75, "version": 0}]})");
    EXPECT_EQ(ctclEnsureReady(), 206);

    // The fixture's registry: the first provider listing GOST R 34.11-94 is of type 75
    // (family 2), whose version is 1280.
    root.defaultProviders();
    EXPECT_EQ(ctclEnsureReady(), 0);
    const CtclProviderRecord detected = ctclDetectedProvider();
    EXPECT_EQ(detected.family, 2u);
    EXPECT_EQ(detected.version, 1280u);

    // Handles that could not resolve the table replace the old ones; CTCL stays ready on the
    // table it has and probes nothing again.
    ctclSetModules(crypt32, nullptr);
    EXPECT_EQ(ctclRecordedModules().crypt32, crypt32);
    EXPECT_EQ(ctclRecordedModules().advapi32, nullptr);
    root.clearJournal();
    EXPECT_EQ(ctclEnsureReady(), 0);
    EXPECT_EQ(root.journalText(), "");
    BSTR name = nullptr;
    DWORD type = 0;
    EXPECT_EQ(ctclFindProviderForAlg(0x8021, &name, &type), 0);
    EXPECT_EQ(type, 75u);  // the first provider that lists GOST R 34.11-2012
    SysFreeString(name);

    // The proxies that loaded the modules let them go; CTCL's table still points into them.
    release_thread_crypto_proxy();
    FreeLibrary(crypt32);
    name = nullptr;
    EXPECT_EQ(ctclFindProviderForAlg(0x8021, &name, &type), 0);
    EXPECT_EQ(type, 75u);
    SysFreeString(name);
}
