// The per-thread CryptoAPI proxy over our crypt32.so and advapi32.so.
#include "addon_exception.h"
#include "capi_fixture.h"
#include "crypto_proxy.h"
#include "ctcl.h"
#include "signature_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <thread>

namespace {

using capi_fixture::CapiTest;
using capi_fixture::Root;

// Checks the proxy that gives a thread its CryptoAPI functions. A thread loads its proxy, calls
// services such as hash_data or sign_data, then releases it; a service called outside that span
// raises CryptoException with code 1. The proxies sit in one table keyed by thread id behind a
// mutex, and a successful load also hands the two module handles over, which ctclRecordedModules
// counts. The tests share this table, the library search folder and the main thread, so each must
// put back what it changes.
size_t tableEntries(uint32_t id)
{
    std::lock_guard<std::mutex> lock(cryptoProxyTableMutex);
    return cryptoProxyTable.count(id);
}

TEST(CryptoProxy, ServiceWithoutInitOrAfterDoneRaisesCode1)
{
    ASSERT_TRUE(Root::instance().ok);
    // A thread that never loaded: its proxy is new and empty.
    try {
        hash_data(u"abc", u"1.2.643.7.1.1.2.2", 80);
        FAIL() << "no exception";
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_FALSE(e.isCustom());
    }
    ASSERT_TRUE(load_thread_crypto_proxy());
    EXPECT_NO_THROW(hash_data(u"abc", u"1.2.643.7.1.1.2.2", 80));
    ASSERT_TRUE(release_thread_crypto_proxy());
    try {
        hash_data(u"abc", u"1.2.643.7.1.1.2.2", 80);
        FAIL() << "no exception after release";
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 1);
    }
    // Clears this thread's entry again after the refused call;
    // DoneWithoutProxyAnswersTrueAndLeavesNoEntry runs on the same thread and expects none at its
    // start.
    release_thread_crypto_proxy();
}

TEST_F(CapiTest, SecondLoadLoadsNothingAndHandsTheModulesOverAgain)
{
    const std::vector<HMODULE> first = thread_crypto_proxy().modules();
    ASSERT_EQ(first.size(), 2u);
    const CtclModulesRecord before = ctclRecordedModules();
    EXPECT_EQ(before.crypt32, first[0]);
    EXPECT_EQ(before.advapi32, first[1]);
    ASSERT_TRUE(load_thread_crypto_proxy());
    const CtclModulesRecord after = ctclRecordedModules();
    // The handover counter rises by one on a repeated load while the handles stay the same.
    EXPECT_EQ(after.calls, before.calls + 1);
    EXPECT_EQ(after.crypt32, first[0]);
    EXPECT_EQ(thread_crypto_proxy().modules(), first);
}

TEST(CryptoProxy, DoneWithoutProxyAnswersTrueAndLeavesNoEntry)
{
    const uint32_t id = GetCurrentThreadId();
    EXPECT_EQ(tableEntries(id), 0u);
    EXPECT_TRUE(release_thread_crypto_proxy());
    EXPECT_EQ(tableEntries(id), 0u);
}

TEST(CryptoProxy, WithoutAdvapi32ResolutionStopsAtTheFirstName)
{
    ASSERT_TRUE(Root::instance().ok);
    // A folder holding crypt32.so alone.
    char templ[] = "/tmp/capi-mods-XXXXXX";
    const std::string folder = ::mkdtemp(templ);
    ASSERT_EQ(::symlink(TESSARY_LIB_DIR "/crypt32.so", (folder + "/crypt32.so").c_str()), 0);
    // The search folder holds for the whole process. The checks from here to the restoring call
    // are EXPECTs, so a failed one still reaches it; otherwise later loads would look in a folder
    // that is gone.
    SetDllDirectoryW(capi_fixture::wide(folder).c_str());
    const size_t callsBefore = ctclRecordedModules().calls;
    EXPECT_FALSE(load_thread_crypto_proxy());
    EXPECT_EQ(ctclRecordedModules().calls, callsBefore);
    {
        CryptoProxy proxy;
        EXPECT_FALSE(proxy.load({u"crypt32.dll", u"advapi32.dll"}));
        // crypt32 opened before advapi32 failed, and the proxy keeps that handle: one module of
        // the two asked for, yet isLoaded stays false.
        EXPECT_EQ(proxy.modules().size(), 1u);
        // Row 1, CryptAcquireContextW, lives in advapi32 only; nothing was resolved.
        FARPROC slot = nullptr;
        EXPECT_FALSE(proxy.resolve(CryptoProxy::functionNames[0], slot));
        EXPECT_STREQ(CryptoProxy::functionNames[0], "CryptAcquireContextW");
        EXPECT_FALSE(proxy.isLoaded());
    }
    release_thread_crypto_proxy();
    SetDllDirectoryW(capi_fixture::wide(TESSARY_LIB_DIR).c_str());
    ::unlink((folder + "/crypt32.so").c_str());
    ::rmdir(folder.c_str());
}

std::set<std::string> exportedNames(const std::string& library)
{
    // --defined-only matters to the parsing: an undefined symbol is printed without an address,
    // which would shift the three-field reads below.
    std::istringstream lines(capi_fixture::runOutput("nm -D --defined-only '" + library + "'"));
    std::set<std::string> names;
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        names.insert(name);
    return names;
}

TEST(CryptoProxy, EachModuleExportsExactlyItsNames)
{
    // The function table's documented libraries, plus the support library's own names
    // (CryptSignAndEncodeCertificate, CertFindRDNAttr, CertRDNValueToStrA/W, CryptDecodeObjectEx).
    const std::set<std::string> advapi32 = {
        "CryptAcquireContextW", "CryptAcquireContextA", "CryptReleaseContext", "CryptGetProvParam",
        "CryptSetProvParam", "CryptExportKey", "CryptEnumProvidersA", "CryptGetUserKey", "CryptDestroyKey",
        "CryptSetKeyParam", "CryptImportKey", "CryptDecrypt", "CryptSignHashW", "CryptGetHashParam",
        "CryptCreateHash", "CryptHashData", "CryptGenKey", "CryptGetKeyParam", "CryptEncrypt", "CryptGenRandom",
        "CryptVerifySignatureW", "CryptDestroyHash", "CryptSetHashParam", "CryptEnumProviderTypesW",
        "CryptEnumProvidersW"};
    std::set<std::string> crypt32 = {"CryptSignAndEncodeCertificate", "CertFindRDNAttr", "CertRDNValueToStrA",
                                     "CertRDNValueToStrW", "CryptDecodeObjectEx"};
    // A table name not listed for advapi32 is expected from crypt32, so a name added to
    // functionNames needs an export in one of the libraries.
    for (const char* name : CryptoProxy::functionNames)
        if (advapi32.count(name) == 0)
            crypt32.insert(name);
    EXPECT_EQ(exportedNames(TESSARY_LIB_DIR "/advapi32.so"), advapi32);
    EXPECT_EQ(exportedNames(TESSARY_LIB_DIR "/crypt32.so"), crypt32);
    // The 25 names of advapi32 and the 5 support names leave 51 distinct names for the loop to
    // add: 56 + 25 = 81.
    EXPECT_EQ(crypt32.size() + advapi32.size(), 76u + 5u);
}

TEST(CryptoProxy, NamesNotBuiltFailCleanly)
{
    ASSERT_TRUE(Root::instance().ok);
    ASSERT_TRUE(load_thread_crypto_proxy());
    HMODULE crypt32 = thread_crypto_proxy().modules()[0];
    using RdnValueToStr = DWORD (*)(DWORD, CRYPT_DATA_BLOB*, LPWSTR, DWORD);
    auto toStr = reinterpret_cast<RdnValueToStr>(reinterpret_cast<void*>(GetProcAddress(crypt32, "CertRDNValueToStrW")));
    ASSERT_NE(toStr, nullptr);
    // Clears the last error so that the code read below can only come from this call.
    SetLastError(0);
    EXPECT_EQ(toStr(4, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    // The same through a slot the proxy resolves.
    CryptoProxy proxy(thread_crypto_proxy());
    FARPROC slot = nullptr;
    ASSERT_TRUE(proxy.resolve("CryptGenRandom", slot));
    using GenRandom = BOOL (*)(HCRYPTPROV, DWORD, BYTE*);
    SetLastError(0);
    EXPECT_FALSE(reinterpret_cast<GenRandom>(reinterpret_cast<void*>(slot))(0, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    // Only the module's own exports: the core's entry is not reachable through crypt32.
    EXPECT_EQ(GetProcAddress(crypt32, "capi_CryptCreateHash"), nullptr);
    // The last error still held ERROR_CALL_NOT_IMPLEMENTED, so this code was set by the failed
    // lookup itself.
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    release_thread_crypto_proxy();
}

TEST(CryptoProxy, ThreadsLoadSignAndReleaseAtOnce)
{
    Root& root = Root::instance();
    ASSERT_TRUE(root.ok);
    const std::u16string cert = root.base64("leaf512");
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                if (!load_thread_crypto_proxy())
                    continue;
                // An exception that left the thread function would end the process through
                // std::terminate, so it is swallowed and the round goes uncounted; the release
                // below still runs.
                try {
                    const std::u16string signature = sign_data(u"data", cert, u"", true, OidMap());
                    if (verify_signature(u"data", signature, cert, 81, true, OidMap()))
                        ++good;
                } catch (...) {
                }
                release_thread_crypto_proxy();
            }
        });
    // The threads hold references to cert and good, so they must end before these locals do and
    // before the total is read.
    for (std::thread& t : threads)
        t.join();
    // 6 threads times 3 rounds, each signing and verifying once; a single lost round gives 17.
    EXPECT_EQ(good.load(), 18);
}

} // namespace
