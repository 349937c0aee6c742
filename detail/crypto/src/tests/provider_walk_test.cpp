// Walks over the stand-in's containers and algorithms: ends, restarts, threads, names.
#include "addon_exception.h"
#include "capi_fixture.h"
#include "provider_walk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using capi_fixture::CapiTest;
using namespace detail::crypto;

std::vector<std::string> walkContainers(int flagValue = 0)
{
    std::vector<std::string> names;
    bool first = true;
    std::string name;
    while (enum_key_containers(80, first, flagValue, name)) {
        EXPECT_FALSE(first);
        names.push_back(name);
        if (names.size() > 20)
            break;
    }
    EXPECT_TRUE(first);
    return names;
}

// The fixture's containers, in the stand-in's (sorted) order.
const std::vector<std::string> fixtureContainers = {"leaf2001", "leaf256", "leaf512", "machine256"};

TEST_F(CapiTest, ContainerWalkEndsAndRestarts)
{
    EXPECT_EQ(walkContainers(), fixtureContainers);
    // The flag set again starts from the first entry.
    EXPECT_EQ(walkContainers(), fixtureContainers);
    // A walk left half-way is started over by a first call.
    bool first = true;
    std::string name;
    ASSERT_TRUE(enum_key_containers(80, first, 0, name));
    ASSERT_TRUE(enum_key_containers(80, first, 0, name));
    EXPECT_EQ(name, "leaf256");
    first = true;
    ASSERT_TRUE(enum_key_containers(80, first, 1, name));
    EXPECT_EQ(name, "leaf2001");
    // Walked to its end, the walk gives its provider handle back.
    while (enum_key_containers(80, first, 1, name)) {
    }
    EXPECT_TRUE(first);
}

TEST_F(CapiTest, ContainerNameFromTheAnsiCodePage)
{
    // "Ключ" comes from the stand-in in Windows-1251 and leaves the walk as UTF-8.
    const std::string folder = root().path + "/keys/Ключ";
    ::mkdir(folder.c_str(), 0700);
    const std::vector<std::string> names = walkContainers();
    ::rmdir(folder.c_str());
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names.back(), "Ключ");
}

TEST_F(CapiTest, NoContainersAnswerFalseWithTheFlagSet)
{
    char templ[] = "/tmp/capi-empty-XXXXXX";
    const std::string empty = ::mkdtemp(templ);
    ::mkdir((empty + "/keys").c_str(), 0700);
    capi_fixture::writeFile(empty + "/providers.json", capi_fixture::readFile(root().path + "/providers.json"));
    ::setenv("TESSARY_CAPI_ROOT", empty.c_str(), 1);
    bool first = true;
    std::string name = "kept";
    const bool answer = enum_key_containers(80, first, 0, name);
    ::setenv("TESSARY_CAPI_ROOT", root().path.c_str(), 1);
    capi_fixture::run("rm -rf '" + empty + "'");
    EXPECT_FALSE(answer);
    EXPECT_TRUE(first);
    EXPECT_EQ(name, "kept");
}

TEST_F(CapiTest, WalksOfTwoThreadsDoNotMeet)
{
    std::vector<std::string> seen[2];
    std::atomic<int> turn{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t, &seen, &turn, &done] {
            const bool loaded = load_thread_crypto_proxy();
            bool first = true;
            bool more = loaded;
            // The threads take one step each in turn, so each walk runs across the other's.
            while (more) {
                while (turn.load() != t && done.load() == 0)
                    std::this_thread::yield();
                std::string name;
                more = enum_key_containers(80, first, 0, name);
                if (more)
                    seen[t].push_back(name);
                if (!more)
                    done.fetch_add(1);
                turn.store(1 - t);
            }
            if (loaded)
                release_thread_crypto_proxy();
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(seen[0], fixtureContainers);
    EXPECT_EQ(seen[1], fixtureContainers);
}

TEST_F(CapiTest, WalkFailures)
{
    bool first = true;
    std::string name;
    try {
        enum_key_containers(99, first, 0, name);
        ADD_FAILURE() << "no error";
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 11);
    }
    // Flag values the provider refuses: the size query fails with another error than the end.
    first = true;
    try {
        enum_key_containers(80, first, 5, name);
        ADD_FAILURE() << "no error";
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 32);
    }
    AlgorithmEntry entry;
    first = true;
    try {
        get_next_algorithm(u"No such provider", 80, first, entry);
        ADD_FAILURE() << "no error";
    } catch (const addon_exception::CryptoException& e) {
        EXPECT_EQ(e.code(), 11);
    }
}

TEST(AlgorithmClass, ByTheClassBitsOfTheId)
{
    const struct {
        uint32_t algid;
        int code;  // ALG_CLASS_* of wincrypt: 1<<13 signature, 2<<13 message encryption, 3<<13 data, 4<<13 hash, 5<<13 key exchange
    } rows[] = {
        {0x2E23, 1}, {0x2400, 1}, {0x661E, 3}, {0x801E, 4}, {0x8004, 4}, {0xAA24, 5}, {0x4C04, 0}, {0x0000, 0},
        {0xE000, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.algid);
        EXPECT_EQ(algorithm_class_code(row.algid), row.code);
    }
}

TEST_F(CapiTest, AlgorithmWalkListsTheProvidersAlgorithmsAndRestarts)
{
    // The stand-in's algorithm table (capi_core.cpp), with the class of each id.
    const struct {
        uint32_t algid;
        uint32_t bits;
        const char* name;
        int code;
    } expected[] = {
        {CALG_GR3411, 256, "GOST R 34.11-94", 4},
        {CALG_GR3411_2012_256, 256, "GR 34.11-2012 256", 4},
        {CALG_GR3411_2012_512, 512, "GR 34.11-2012 512", 4},
        {CALG_SHA1, 160, "SHA-1", 4},
        {CALG_GR3410EL, 512, "GOST R 34.10-2001", 1},
        {CALG_GR3410_12_256, 512, "GR 34.10-2012 256", 1},
        {CALG_GR3410_12_512, 1024, "GR 34.10-2012 512", 1},
    };
    for (int round = 0; round < 2; ++round) {
        bool first = true;
        for (const auto& e : expected) {
            SCOPED_TRACE(e.name);
            AlgorithmEntry entry;
            get_next_algorithm(u"", 80, first, entry);
            ASSERT_FALSE(first);
            EXPECT_EQ(entry.algid, e.algid);
            EXPECT_EQ(entry.bitLength, e.bits);
            EXPECT_EQ(entry.name, e.name);
            EXPECT_EQ(entry.classCode, e.code);
        }
        AlgorithmEntry end;
        end.name = "untouched";
        get_next_algorithm(u"", 80, first, end);
        EXPECT_TRUE(first);
        EXPECT_EQ(end.name, "untouched");
    }
}

} // namespace
