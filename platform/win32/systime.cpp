/*
 * Reads the clock as broken-down UTC, and turns such a time into a count of 100-nanosecond ticks
 * since 1601. The conversion checks the ranges, then the day against its month, and only then
 * counts days from 1970 and moves the result to the 1601 epoch. The two entry points share no
 * state.
 */
#include "windows.h"

#include <ctime>

#include <sys/time.h>

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969
    // with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result is
    // 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leapYear(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
constexpr uint64_t unixEpochTicks = 116444736000000000ull;

} // namespace

void GetSystemTime(LPSYSTEMTIME time)
{
    if (time == nullptr)
        return;
    timeval now {};
    ::gettimeofday(&now, nullptr);
    std::tm utc {};
    const time_t seconds = now.tv_sec;
    ::gmtime_r(&seconds, &utc);
    time->wYear = static_cast<uint16_t>(utc.tm_year + 1900);
    time->wMonth = static_cast<uint16_t>(utc.tm_mon + 1);
    time->wDayOfWeek = static_cast<uint16_t>(utc.tm_wday);
    time->wDay = static_cast<uint16_t>(utc.tm_mday);
    time->wHour = static_cast<uint16_t>(utc.tm_hour);
    time->wMinute = static_cast<uint16_t>(utc.tm_min);
    time->wSecond = static_cast<uint16_t>(utc.tm_sec);
    // Comes from the same reading as the seconds, so the two agree; the division drops the rest,
    // making 999999 microseconds 999.
    time->wMilliseconds = static_cast<uint16_t>(now.tv_usec / 1000);
}

int32_t SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime)
{
    static const unsigned monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (time == nullptr || fileTime == nullptr || time->wYear < 1601 || time->wYear > 30827 || time->wMonth < 1 ||
        time->wMonth > 12 || time->wDay < 1 || time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 ||
        time->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Needs the month already checked, as it indexes the table. February has 29 days in 2000 but
    // 28 in 1900.
    const unsigned days = monthDays[time->wMonth - 1] + (time->wMonth == 2 && leapYear(time->wYear) ? 1 : 0);
    if (time->wDay > days) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t day = daysFromCivil(time->wYear, time->wMonth, time->wDay);
    const int64_t seconds = day * 86400 + time->wHour * 3600 + time->wMinute * 60 + time->wSecond;
    // The sum is signed because dates before 1970 give negative seconds: 1601-01-01 is day
    // -134774, which cancels the epoch offset to exactly 0. The year limit of 30827 keeps it
    // within 63 bits.
    const uint64_t ticks = static_cast<uint64_t>(static_cast<int64_t>(unixEpochTicks) + seconds * 10000000 +
                                                 static_cast<int64_t>(time->wMilliseconds) * 10000);
    fileTime->dwLowDateTime = static_cast<uint32_t>(ticks & 0xFFFFFFFFu);
    fileTime->dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return TRUE;
}
