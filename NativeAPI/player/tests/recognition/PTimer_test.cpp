// The framework timer. Moments are checked with generous bounds: these tests say when calls
// happen relative to each other and to the interval, never how fast anything is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PTimer.h"

namespace {

// Runs PTimer through starts, restarts, stops, moves and one-shot series, and checks how many
// callbacks arrive and in what order of time. A Recorder supplies the callback and stamps each
// call in milliseconds since its own creation, while eventually() polls until a timer goes
// inactive or a counter reaches its target. Calls arrive while the test thread sleeps, so what the
// two share is atomic or locked. Each test declares the recorder or counter before the timer that
// uses it, so the timer is destroyed first.
typedef std::chrono::steady_clock Clock;

struct Recorder {
    Clock::time_point origin = Clock::now();
    std::mutex lock;
    std::vector<long> at;  // ms after origin
    std::atomic<int> calls{0};

    // The returned callback keeps a pointer to this Recorder, so the Recorder has to stay in place
    // until the timer can no longer call.
    PTimer::Callback callback()
    {
        return [this]() {
            std::lock_guard<std::mutex> guard(lock);
            at.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count()));
            // Counted after the moment is stored, so a test that has seen calls reach 2 finds at
            // least two entries in moments().
            ++calls;
        };
    }
    // Hands out a copy made under the lock, so the result can be walked while a series is still
    // adding moments.
    std::vector<long> moments()
    {
        std::lock_guard<std::mutex> guard(lock);
        return at;
    }
};

// Waits (bounded) until the condition holds.
template <class Condition>
bool eventually(Condition condition, int seconds = 20)
{
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    // The condition is tried before the clock, so one that already holds returns true without
    // sleeping, and one that turns true during the last sleep still counts.
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(PTimer, IntervalAndCountGiveTheMoments)
{
    // With immediate 0 the factor k runs from 1 to 3, with immediate 1 from 0 to 2. The immediate
    // call is thus part of the count of 3, not an extra one.
    const struct {
        int immediate;
        std::vector<long> nominal;  // the series' moments in ms: k * interval (by hand)
    } cases[] = {{0, {100, 200, 300}}, {1, {0, 100, 200}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.immediate);
        Recorder r;
        PTimer timer(r.callback());
        int interval = 100, count = 3;
        ASSERT_TRUE(timer.start(interval, c.immediate, count));
        ASSERT_TRUE(eventually([&]() { return !timer.isActive(); }));
        const std::vector<long> at = r.moments();
        ASSERT_EQ(at.size(), 3u);
        // Moments are cut to whole milliseconds, so a call after 99.9 ms is recorded as 99; the
        // lower bound gives way by 1 ms for that.
        for (std::size_t i = 0; i < at.size(); ++i) {
            // never early; late by at most a generous margin
            EXPECT_GE(at[i], c.nominal[i] - 1) << i;
            EXPECT_LT(at[i], c.nominal[i] + 2000) << i;
            if (i > 0) {
                // Measured from the previous actual call, so a late call may not be followed by a
                // hurried one: after a call at 180 the next must come at 270 or later.
                EXPECT_GE(at[i] - at[i - 1], 90) << i;  // a full interval between calls
            }
        }
        // Longer than one interval, so a fourth call would have happened by the time the count is
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(r.calls, 3);  // the series is over
    }
}

TEST(PTimer, RefusedStarts)
{
    Recorder r;
    PTimer empty;
    int interval = 10, count = 1;
    EXPECT_FALSE(empty.start(interval, 0, count));  // no callback

    PTimer timer(r.callback());
    int zero = 0, endless = -1;
    EXPECT_FALSE(timer.start(zero, 0, endless));  // endless without pause
    PTimer fresh(r.callback());
    // The interval of 10 is a valid one, so the refusal below comes from the count alone.
    fresh.setCount(0);
    int none = 0;
    EXPECT_FALSE(fresh.start(interval, 0, none));  // a count of 0 given keeps the stored 0

    int longInterval = 60000, endless2 = -1;
    // The same timer refused a start above; a refusal leaves it able to start with valid values. A
    // minute's interval keeps the callback from running during the checks.
    ASSERT_TRUE(timer.start(longInterval, 0, endless2));
    EXPECT_TRUE(timer.isActive());
    int again = 10, once = 1;
    EXPECT_FALSE(timer.start(again, 0, once));  // already running
    timer.setInterval(5);
    EXPECT_EQ(timer.interval(), 60000);  // ignored while running
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(timer.isStopped());
    EXPECT_EQ(r.calls, 0);
}

TEST(PTimer, ZeroIntervalCallsInARow)
{
    Recorder r;
    PTimer timer(r.callback());
    int interval = 0, count = 5;
    EXPECT_TRUE(timer.start(interval, 0, count));
    // Both parts are needed: the fifth call is counted before it returns, so the timer may still
    // be active at that point.
    ASSERT_TRUE(eventually([&]() { return r.calls == 5 && !timer.isActive(); }));
    // The series has already ended by itself; stop() must still be accepted and leave the timer
    // reporting stopped.
    timer.stop();
    EXPECT_EQ(r.calls, 5);
    EXPECT_TRUE(timer.isStopped());
}

TEST(PTimer, StopDuringALongWaitReturns)
{
    Recorder r;
    PTimer timer(r.callback());
    int interval = 600000, count = -1;  // ten minutes
    ASSERT_TRUE(timer.start(interval, 0, count));
    timer.stop();  // would block for ten minutes if it waited out the interval
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(r.calls, 0);
}

TEST(PTimer, RestartCallsAtOnceThenWaitsAFullInterval)
{
    Recorder r;
    PTimer timer(r.callback());
    int interval = 300, count = -1;
    ASSERT_TRUE(timer.start(interval, 0, count));
    EXPECT_TRUE(timer.restart(1));
    // The series is endless, so the test waits for the two calls it compares and then stops it. A
    // further call may slip in before that, hence the check for at least 2.
    ASSERT_TRUE(eventually([&]() { return r.calls >= 2; }));
    timer.stop();
    const std::vector<long> at = r.moments();
    ASSERT_GE(at.size(), 2u);
    EXPECT_LT(at[0], 290);              // at once, not after the first interval
    EXPECT_GE(at[1] - at[0], 290);      // then a whole interval

    // on a series of one call the restart call is the series
    Recorder one;
    PTimer single(one.callback());
    int longInterval = 60000, count1 = 1;
    // With a minute's interval and a wait of 20 seconds, only the call made by restart can end
    // this series in time.
    ASSERT_TRUE(single.start(longInterval, 0, count1));
    EXPECT_TRUE(single.restart(1));
    ASSERT_TRUE(eventually([&]() { return !single.isActive(); }));
    EXPECT_EQ(one.calls, 1);
}

TEST(PTimer, RestartOfAnIdleTimerStarts)
{
    Recorder r;
    PTimer timer(r.callback(), 20);
    // restart takes neither interval nor count here, so the 20 ms come from the constructor and
    // the 2 from this setter.
    timer.setCount(2);
    EXPECT_TRUE(timer.restart(1));
    ASSERT_TRUE(eventually([&]() { return !timer.isActive(); }));
    EXPECT_EQ(r.calls, 2);
}

TEST(PTimer, ThrowingCallbackDoesNotEndTheProcessOrTheSeries)
{
    std::atomic<int> calls{0};
    PTimer timer([&]() {
        // Counted before the throw, so all three calls show up although each one fails.
        ++calls;
        throw std::runtime_error("callback failure");
    });
    int interval = 5, count = 3;
    ASSERT_TRUE(timer.start(interval, 1, count));
    ASSERT_TRUE(eventually([&]() { return !timer.isActive(); }));
    EXPECT_EQ(calls, 3);
}

TEST(PTimer, StopFromTheCallbackEndsTheSeries)
{
    std::atomic<int> calls{0};
    // Created without a callback because the callback refers to the timer itself and can be set
    // only once the timer exists.
    PTimer timer;
    timer.setCallback([&]() {
        // Here stop() runs inside the very call it ends, so a stop that waited for the running
        // callback to finish would hang.
        if (++calls == 2)
            timer.stop();
    });
    int interval = 5, count = -1;
    ASSERT_TRUE(timer.start(interval, 0, count));
    ASSERT_TRUE(eventually([&]() { return !timer.isActive(); }));
    timer.stop();
    EXPECT_EQ(calls, 2);
}

TEST(PTimer, MoveKeepsTheSeries)
{
    Recorder r;
    PTimer first(r.callback());
    int interval = 10, count = 2;
    ASSERT_TRUE(first.start(interval, 0, count));
    // Moved while the series is running: the new object takes over the rest of the two calls, and
    // the old one reports inactive at once.
    PTimer second(std::move(first));
    EXPECT_FALSE(first.isActive());
    ASSERT_TRUE(eventually([&]() { return !second.isActive(); }));
    EXPECT_EQ(r.calls, 2);

    // assignment stops the replaced series
    Recorder other;
    PTimer endless(other.callback());
    int longInterval = 600000, forever = -1;
    ASSERT_TRUE(endless.start(longInterval, 0, forever));
    endless = PTimer();
    EXPECT_FALSE(endless.isActive());
}

TEST(PTimer, ShotCallsTheGivenNumberOfTimes)
{
    std::atomic<int> calls{0};
    int interval = 50, count = 2;
    // No timer object comes back, so the test can follow the series only through the counter,
    // which the callback holds by reference.
    PTimer::shot([&]() { ++calls; }, interval, count, 0);
    ASSERT_TRUE(eventually([&]() { return calls == 2; }));
    // Four intervals of 50 ms, enough for a surplus third call to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(calls, 2);

    std::atomic<int> burst{0};
    int zero = 0, five = 5;
    PTimer::shot([&]() { ++burst; }, zero, five, 0);
    ASSERT_TRUE(eventually([&]() { return burst == 5; }));

    // refused: nothing runs
    std::atomic<int> never{0};
    int none = 0, endless = -1;
    // The last argument asks for an immediate call in all three refused shots, so even that first
    // call must not happen. The reasons in turn are a count of 0, an endless series without pause
    // and an empty callback.
    PTimer::shot([&]() { ++never; }, interval, none, 1);
    PTimer::shot([&]() { ++never; }, zero, endless, 1);
    PTimer::shot(PTimer::Callback(), interval, count, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(never, 0);
}

} // namespace
