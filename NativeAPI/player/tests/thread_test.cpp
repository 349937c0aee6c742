/*
 * Exercises the current-thread helpers, the PTime stopwatch and the registry that tracks PObject
 * instances by number. Sleeps are measured with a steady clock against lower bounds, since a
 * thread may wake late. The registry tests follow objects through construction, lookup by guid and
 * destruction, first on one thread and then on four at once.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "PObjectManager.h"
#include "PThread.h"

namespace {
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    // The cast cuts fractions, so 20.9 ms counts as 20; a sleep of a full 20 ms still meets its
    // bound.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
} // namespace

TEST(PCurrentThread, IdIsTheNativeHandle)
{
    EXPECT_TRUE(pthread_equal(PCurrentThread::getId(), pthread_self()));
    PThreadId other{};
    // join makes the write to `other` visible here, and the calling thread is still alive, so its
    // handle cannot have been reused.
    std::thread([&] { other = PCurrentThread::getId(); }).join();
    EXPECT_FALSE(pthread_equal(other, pthread_self()));
}

TEST(PCurrentThread, Sleeps)
{
    // zero and negative return at once; the positive ones take at least their time
    struct Case {
        void (*sleep)(int);
        int amount;
        long long atLeastMs;
    } cases[] = {
        {&PCurrentThread::sleep, 0, 0},
        {&PCurrentThread::sleep, -5, 0},
        {&PCurrentThread::mSleep, -1, 0},
        {&PCurrentThread::nSleep, 0, 0},
        {&PCurrentThread::sleep, 20, 20},
        {&PCurrentThread::mSleep, 20000, 20}, // microseconds
        {&PCurrentThread::nSleep, 20000000, 20}, // nanoseconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        auto start = Clock::now();
        c.sleep(c.amount);
        EXPECT_GE(msSince(start), c.atLeastMs);
    }
}

TEST(PTime, Stopwatch)
{
    PTime never;
    EXPECT_FALSE(never.isRunning());
    EXPECT_EQ(never.elapsed(), 0);

    PTime watch;
    EXPECT_TRUE(watch.start());
    EXPECT_TRUE(watch.isRunning());
    PCurrentThread::sleep(30);
    EXPECT_GE(watch.elapsed(), 30);
    watch.stop();
    EXPECT_FALSE(watch.isRunning());
    // stop clears the reading to 0 instead of freezing the last time, so elapsed must be read
    // first.
    EXPECT_EQ(watch.elapsed(), 0);
}

TEST(PTime, DestroyingACopyStopsAll)
{
    PTime watch;
    watch.start();
    {
        PTime copy(watch);
        EXPECT_TRUE(copy.isRunning());
    }
    // The copy shares the running state with `watch`, so its destructor ends the original's timing
    // too.
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.elapsed(), 0);
}

namespace {
class Derived : public PObject {
public:
    // The PObject base is complete before this body runs, so a true answer here shows that the
    // base constructor registers the object.
    explicit Derived(bool* seenInConstructor) : PObject(42)
    {
        *seenInConstructor = PObjectManager::isValid(this);
    }
};
} // namespace

TEST(PObjectManager, RegistersObjectsForTheirLifetime)
{
    bool duringConstruction = false;
    unsigned long id = 0;
    {
        Derived object(&duringConstruction);
        id = object.guid();
        EXPECT_EQ(id, reinterpret_cast<unsigned long>(static_cast<PObject*>(&object)));
        EXPECT_EQ(object.type(), 42);
        EXPECT_EQ(PObjectManager::getObject(id), &object);
        EXPECT_TRUE(PObjectManager::isValid(&object));
        object.setName(PString("named"));
        EXPECT_EQ(object.name(), PString("named"));
    }
    EXPECT_TRUE(duringConstruction);
    EXPECT_EQ(PObjectManager::getObject(id), nullptr);
}

TEST(PObjectManager, NullAndUnknown)
{
    EXPECT_FALSE(PObjectManager::isValid(nullptr));
    PObjectManager::registerObject(nullptr);
    PObjectManager::unregisterObject(nullptr);
    EXPECT_EQ(PObjectManager::getObject(0), nullptr);
    PObject plain;
    EXPECT_EQ(plain.type(), 0);
    // The guid is the object's address, so one more lies inside `plain` itself, where no other
    // PObject can start.
    const unsigned long unknown = plain.guid() + 1;
    EXPECT_EQ(PObjectManager::getObject(unknown), nullptr);
    EXPECT_EQ(PObjectManager::getObject(unknown), nullptr); // a lookup adds nothing
}

TEST(PObjectManager, ObjectsOnManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                auto object = std::make_unique<PObject>(i);
                EXPECT_TRUE(PObjectManager::isValid(object.get()));
            }
        });
    // A std::thread destroyed while still joinable ends the program, so each one is joined before
    // the vector goes.
    for (auto& t : threads)
        t.join();
}
