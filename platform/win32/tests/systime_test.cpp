#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>

#include <sys/time.h>

namespace {

uint64_t ticks(const FILETIME& t)
{
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

TEST(SystemTime, FileTimeOfKnownDates)
{
    struct Row {
        SYSTEMTIME time;
        uint64_t expected;
        const char* source;
    } rows[] = {
        // The FILETIME epoch itself.
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ull, "definition of FILETIME"},
        // 1970-01-01: 11644473600 s after 1601-01-01 (134774 days, hand computed), times 10^7.
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull, "hand computation"},
        // 2000-02-29 12:34:56.789 UTC: unix time 951827696 (date -u -d '2000-02-29 12:34:56' +%s).
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 116444736000000000ull + 951827696ull * 10000000ull + 7890000ull,
         "GNU date"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        FILETIME out {};
        ASSERT_TRUE(SystemTimeToFileTime(&row.time, &out));
        EXPECT_EQ(ticks(out), row.expected);
    }
}

TEST(SystemTime, RefusesFieldsOutOfRange)
{
    const SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0},  // before the epoch
        {2023, 2, 0, 29, 0, 0, 0, 0},   // no leap day
        {2024, 13, 0, 1, 0, 0, 0, 0},
        {2024, 1, 0, 1, 24, 0, 0, 0},
        {2024, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const SYSTEMTIME& t : bad) {
        SCOPED_TRACE(t.wYear * 10000 + t.wMonth * 100 + t.wDay);
        FILETIME out {};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&t, &out));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(SystemTime, NowAgreesWithTheClock)
{
    // The wall clock read as the stand-in reads it: time() may take a coarser clock that lags
    // behind it by a tick across a second boundary.
    auto wallSeconds = [] {
        timeval t {};
        ::gettimeofday(&t, nullptr);
        return t.tv_sec;
    };
    const time_t before = wallSeconds();
    SYSTEMTIME now {};
    GetSystemTime(&now);
    const time_t after = wallSeconds();
    FILETIME out {};
    ASSERT_TRUE(SystemTimeToFileTime(&now, &out));
    const int64_t unixSeconds = static_cast<int64_t>((ticks(out) - 116444736000000000ull) / 10000000ull);
    EXPECT_GE(unixSeconds, before);
    EXPECT_LE(unixSeconds, after);
    std::tm utc {};
    const time_t read = static_cast<time_t>(unixSeconds);
    gmtime_r(&read, &utc);
    EXPECT_EQ(now.wDayOfWeek, utc.tm_wday);
    EXPECT_EQ(now.wDay, utc.tm_mday);
}

} // namespace
