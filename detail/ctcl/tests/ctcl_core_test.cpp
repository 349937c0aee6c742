// CTCL's code texts, provider and algorithm tables and provider search.
#include "ctcl.h"

#include "capi_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using capi_fixture::Root;

namespace {

std::u16string text(int32_t code)
{
    std::unique_ptr<WCHAR[]> t(ctclErrorText(CTCLError(code)));
    return t ? std::u16string(t.get()) : std::u16string(u"<null>");
}

// A process whose CTCL is ready on the fixture's providers.
class CtclCore : public capi_fixture::CapiTest {
protected:
    void SetUp() override
    {
        CapiTest::SetUp();
        ASSERT_EQ(ctclEnsureReady(), 0);
    }
};

} // namespace

TEST(CtclErrorText, TableTextsAndTheNumberedFallback)
{
    // Expected texts: CTCL's code table; codes without a row: the prefix and the decimal code.
    const struct {
        int32_t code;
        const char16_t* text;
    } rows[] = {
        {0, u"Операция выполнена успешно"},
        {133, u"ГОСТ не поддерживается"},
        {125, u"Ошибка 125"},
        {-1, u"Ошибка -1"},
        {2147483647, u"Ошибка 2147483647"},
        {-2147483647 - 1, u"Ошибка -2147483648"},
        {35, u"Ошибка получения информации о криптопровайдере"},
        {150, u"Некорректный дескриптор криптобиблиотеки"},
        {151, u"Ошибка получения адресов криптографических функций"},
        {206, u"Ошибка инициализации криптокомпоненты"},
        {404, u"Пользователь отказался от создания контейнера"},
        {1992, u"Ошибка дополнительного криптографического функционала"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(text(row.code), row.text);
    }
}

TEST(CtclErrorText, EveryTextIsAFreshCopy)
{
    std::unique_ptr<WCHAR[]> a(ctclErrorText(CTCLError(1)));
    std::unique_ptr<WCHAR[]> b(ctclErrorText(CTCLError(CTCLError(1))));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(std::u16string(a.get()), u"Неправильное использование параметров");
}

TEST(CtclTables, ProviderTypeSupportByDetectedFamilyAndVersion)
{
    // Expected: the support rule (set 1 always; sets 2 and 3 at family 1 above 1024 or at
    // family 2 from 1024); types outside the provider table never.
    const DWORD types[] = {2, 75, 80, 81, 77, 78, 24};
    const struct {
        uint32_t family, version;
        bool supported[7];
        const char* row;
    } rows[] = {
        {2, 1024, {true, true, true, true, true, true, false}, "Crypto-Pro at 1024: all six"},
        {2, 768, {true, true, false, false, false, false, false}, "Crypto-Pro at 768: set 1 only"},
        {1, 1024, {true, true, false, false, false, false, false}, "Infotecs at exactly 1024"},
        {1, 1025, {true, true, true, true, true, true, false}, "Infotecs at 1025"},
        {0, 0, {true, true, false, false, false, false, false}, "nothing detected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        CtclProviderRecord record;
        record.family = row.family;
        record.version = row.version;
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(ctclProviderTypeSupported(record, types[i]), row.supported[i]) << "type " << types[i];
    }
}

TEST(CtclTables, LookUps)
{
    // Expected: the provider table, the family map and the kind-to-group map.
    const struct {
        DWORD type;
        uint32_t family, set;
        const char* name;
    } rows[] = {
        {2, 1, 1, "Infotecs Cryptographic Service Provider"},
        {75, 2, 1, "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider"},
        {80, 2, 2, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider"},
        {81, 2, 3, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider"},
        {77, 1, 2, "Infotecs GOST 2012/512 Cryptographic Service Provider"},
        {78, 1, 3, "Infotecs GOST 2012/1024 Cryptographic Service Provider"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(ctclProviderFamilyOfType(row.type), row.family);
        EXPECT_EQ(ctclAlgorithmSetOfType(row.type), row.set);
        ASSERT_NE(ctclDefaultProviderName(row.type), nullptr);
        EXPECT_STREQ(ctclDefaultProviderName(row.type), row.name);
    }
    EXPECT_EQ(ctclProviderFamilyOfType(24), 0u);
    EXPECT_EQ(ctclAlgorithmSetOfType(24), 0u);
    EXPECT_EQ(ctclLastError(), 132);
    EXPECT_EQ(ctclDefaultProviderName(1), nullptr);
    EXPECT_EQ(ctclOidGroupOfKind(ctclKindPublicKey), 3u);
    EXPECT_EQ(ctclOidGroupOfKind(ctclKindHash), 1u);
    EXPECT_EQ(ctclOidGroupOfKind(ctclKindSignature), 4u);
    EXPECT_EQ(ctclOidGroupOfKind(9), 0u);
}

TEST(CtclTables, ASuccessfulLookUpClearsTheLastCode)
{
    // Expected: every operation starts by setting the last-error code to 0, so a look-up that
    // finds its row leaves 0 behind even after a failed one left 132.
    const struct {
        bool (*lookUp)();
        const char* row;
    } rows[] = {
        {[] { return ctclAlgorithmSetOfType(80) == 2; }, "algorithm set of type 80"},
        {[] { return ctclDefaultProviderName(2) != nullptr; }, "default provider name of type 2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        EXPECT_EQ(ctclAlgorithmSetOfType(24), 0u);
        ASSERT_EQ(ctclLastError(), 132);
        EXPECT_TRUE(row.lookUp());
        EXPECT_EQ(ctclLastError(), 0);
    }
}

TEST_F(CtclCore, AlgorithmOidOfAnOpenContext)
{
    // Expected: the algorithm sets (GOST R 34.11-94 with 34.10-2001; 34.10-2012 256 and 512).
    const struct {
        DWORD type;
        const char* hash;
        const char* key;
        const char* signature;
    } rows[] = {
        {75, "1.2.643.2.2.9", "1.2.643.2.2.19", "1.2.643.2.2.3"},
        {80, "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.3.2"},
        {81, "1.2.643.7.1.1.2.3", "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.3.3"},
        {78, "1.2.643.7.1.1.2.3", "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.3.3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(thread_crypto_proxy().proxyCryptAcquireContextW(&prov, nullptr, nullptr, row.type, CRYPT_VERIFYCONTEXT));
        EXPECT_STREQ(ctclAlgorithmOid(prov, ctclKindHash), row.hash);
        EXPECT_STREQ(ctclAlgorithmOid(prov, ctclKindPublicKey), row.key);
        EXPECT_STREQ(ctclAlgorithmOid(prov, ctclKindSignature), row.signature);
        EXPECT_EQ(ctclAlgorithmOid(prov, 7), nullptr);
        EXPECT_EQ(ctclLastError(), 130);
        // A found OID clears the code the failed one left.
        EXPECT_STREQ(ctclAlgorithmOid(prov, ctclKindHash), row.hash);
        EXPECT_EQ(ctclLastError(), 0);
        thread_crypto_proxy().proxyCryptReleaseContext(prov, 0);
    }
}

TEST_F(CtclCore, FirstOpenedProviderOfTheTableIsTheFallback)
{
    // No provider lists GOST R 34.11-94 (0x801E); the RSA provider opens first but has no
    // table row, so the first opened table provider, of type 80, answers.
    root().writeProviders(R"({"providers": [
      {"name": "Closed", "type": 75, "version": 1280, "openable": false},
      {"name": "Microsoft Strong Cryptographic Provider", "type": 24, "algorithms": [32772]},
      {"name": "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "type": 80, "version": 1296, "algorithms": [32801]},
      {"name": "Infotecs GOST 2012/512 Cryptographic Service Provider", "type": 77, "version": 2560, "algorithms": [32801]}
    ]})");
    BSTR name = nullptr;
    DWORD type = 0;
    EXPECT_EQ(ctclFindProviderForAlg(0x801E, &name, &type), 0);
    EXPECT_EQ(type, 80u);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    SysFreeString(name);
    // A provider that lists the wanted id answers before any fallback.
    EXPECT_EQ(ctclFindProviderForAlg(0x8021, &name, &type), 0);
    EXPECT_EQ(type, 80u);
    SysFreeString(name);
    // No provider of the table at all: none, and still code 0.
    root().writeProviders(R"({"providers": [{"name": "RSA", "type": 24, "algorithms": [32772]}]})");
    EXPECT_EQ(ctclFindProviderForAlg(0x801E, &name, &type), 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(type, 0u);
}

TEST(CtclObjects, LogPathAndErrorValues)
{
    CTCLGlobal settings;
    CTCLError error(7);
    CTCLLog log(&error, &settings);
    ASSERT_NE(log.path(), nullptr);
    EXPECT_EQ(std::u16string(log.path()), u"atcl.log");
    EXPECT_EQ(CTCLError().code(), 0);
    EXPECT_EQ(CTCLError(error).code(), 7);
}

TEST_F(CtclCore, ThreadsEachGetTheirOwnCodes)
{
    // Entry calls hold one lock: concurrent calls with different failures answer their own.
    const std::string empty = root().path + "/empty-request.pem";
    capi_fixture::writeFile(empty, "");
    const std::u16string emptyPath(empty.begin(), empty.end());
    const std::u16string missing = u"/nonexistent/request.pem";
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::u16string hex;
                const bool first = (t + i) % 2 == 0;
                // Expected: 15 for an empty file, 5 for a missing one (CTCL's file codes).
                if (ctclGetPublicKey(first ? emptyPath.c_str() : missing.c_str(), hex) != (first ? 15 : 5))
                    ++wrong;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}
