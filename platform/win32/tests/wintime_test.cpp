// FILETIME to calendar time, local time of the process's zone to UTC, and the system version.
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

FILETIME fileTime(uint64_t units)
{
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(units);
    f.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return f;
}

class Zone {
public:
    explicit Zone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~Zone()
    {
        ::unsetenv("TZ");
        ::tzset();
    }
};

} // namespace

TEST(FileTimeToSystemTime, KnownInstants)
{
    // Expected: 116444736000000000 units is 1970-01-01 00:00 UTC, a Thursday (the Unix epoch
    // in FILETIME units); 0 is 1601-01-01, a Monday; one more day and 1.5 s step on by hand.
    const struct {
        uint64_t units;
        uint16_t year, month, day, dayOfWeek, hour, minute, second, millis;
    } rows[] = {
        {116444736000000000ULL, 1970, 1, 1, 4, 0, 0, 0, 0},
        {0, 1601, 1, 1, 1, 0, 0, 0, 0},
        {116444736000000000ULL + 864000000000ULL + 15000000ULL, 1970, 1, 2, 5, 0, 0, 1, 500},
        // 2024-02-29 12:34:56 UTC is Unix time 1709210096 (date -u -d @1709210096).
        {116444736000000000ULL + 1709210096ULL * 10000000ULL, 2024, 2, 29, 4, 12, 34, 56, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.units);
        SYSTEMTIME t{};
        const FILETIME f = fileTime(row.units);
        ASSERT_TRUE(FileTimeToSystemTime(&f, &t));
        EXPECT_EQ(t.wYear, row.year);
        EXPECT_EQ(t.wMonth, row.month);
        EXPECT_EQ(t.wDay, row.day);
        EXPECT_EQ(t.wDayOfWeek, row.dayOfWeek);
        EXPECT_EQ(t.wHour, row.hour);
        EXPECT_EQ(t.wMinute, row.minute);
        EXPECT_EQ(t.wSecond, row.second);
        EXPECT_EQ(t.wMilliseconds, row.millis);
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&t, &back));
        EXPECT_EQ(back.dwLowDateTime, f.dwLowDateTime);
        EXPECT_EQ(back.dwHighDateTime, f.dwHighDateTime);
    }
    const FILETIME tooLate = fileTime(0x8000000000000000ULL);
    SYSTEMTIME t{};
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &t));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(TzSpecificLocalTimeToSystemTime, TheProcessZoneRules)
{
    // Expected offsets: tzdata (UTC; Moscow UTC+3 all year since 2014; Berlin UTC+1 in
    // winter and UTC+2 in summer; New York UTC-5 in January).
    const struct {
        const char* zone;
        uint16_t month, day, hour;
        uint16_t utcDay, utcHour;
    } rows[] = {
        {"UTC", 2, 29, 0, 29, 0},
        {"Europe/Moscow", 3, 1, 12, 1, 9},
        {"Europe/Moscow", 7, 1, 1, 30, 22},
        {"Europe/Berlin", 1, 15, 12, 15, 11},
        {"Europe/Berlin", 7, 15, 12, 15, 10},
        {"America/New_York", 1, 15, 22, 16, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.month) + "/" + std::to_string(row.day));
        Zone zone(row.zone);
        SYSTEMTIME local{};
        local.wYear = 2024;
        local.wMonth = row.month;
        local.wDay = row.day;
        local.wHour = row.hour;
        local.wMinute = 30;
        SYSTEMTIME utc{};
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
        EXPECT_EQ(utc.wDay, row.utcDay);
        EXPECT_EQ(utc.wHour, row.utcHour);
        EXPECT_EQ(utc.wMinute, 30);
    }
    // 29 February of a common year is no date.
    Zone utcZone("UTC");
    SYSTEMTIME bad{};
    bad.wYear = 2025;
    bad.wMonth = 2;
    bad.wDay = 29;
    SYSTEMTIME out{};
    EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(nullptr, &bad, &out));
}

TEST(GetVersionExW, BothStructureSizesAndNoOther)
{
    OSVERSIONINFOEXW extended{};
    extended.dwOSVersionInfoSize = sizeof extended;
    // Expected: the structures' documented sizes, 284 and 276 bytes.
    EXPECT_EQ(sizeof(OSVERSIONINFOEXW), 284u);
    EXPECT_EQ(sizeof(OSVERSIONINFOW), 276u);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)));
    EXPECT_EQ(extended.dwPlatformId, 2u);
    EXPECT_EQ(extended.dwMajorVersion, 10u);
    OSVERSIONINFOW basic{};
    basic.dwOSVersionInfoSize = sizeof basic;
    ASSERT_TRUE(GetVersionExW(&basic));
    EXPECT_EQ(basic.dwBuildNumber, extended.dwBuildNumber);
    OSVERSIONINFOW wrong{};
    wrong.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExW(&wrong));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
