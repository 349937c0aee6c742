// System time and its FILETIME on the proleptic Gregorian calendar.
#include "windows.h"

#include <cerrno>
#include <ctime>

#include <sys/time.h>

#define lastError (*win_last_error_slot())

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
const int64_t unixEpoch = 116444736000000000LL;

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the date (Howard Hinnant's civil-day count).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool valid(const SYSTEMTIME& t)
{
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

int64_t toUnits(const SYSTEMTIME& t)
{
    const int64_t days = daysFromCivil(t.wYear, t.wMonth, t.wDay);
    return unixEpoch + days * 864000000000LL +
           ((t.wHour * 60LL + t.wMinute) * 60LL + t.wSecond) * 10000000LL + t.wMilliseconds * 10000LL;
}

} // namespace

void GetSystemTime(LPSYSTEMTIME time)
{
    if (time == nullptr)
        return;
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct tm utc {};
    const time_t seconds = now.tv_sec;
    ::gmtime_r(&seconds, &utc);
    time->wYear = static_cast<uint16_t>(utc.tm_year + 1900);
    time->wMonth = static_cast<uint16_t>(utc.tm_mon + 1);
    time->wDayOfWeek = static_cast<uint16_t>(utc.tm_wday);
    time->wDay = static_cast<uint16_t>(utc.tm_mday);
    time->wHour = static_cast<uint16_t>(utc.tm_hour);
    time->wMinute = static_cast<uint16_t>(utc.tm_min);
    time->wSecond = static_cast<uint16_t>(utc.tm_sec);
    time->wMilliseconds = static_cast<uint16_t>(now.tv_usec / 1000);
}

int32_t SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime)
{
    if (time == nullptr || fileTime == nullptr || !valid(*time)) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    const uint64_t units = static_cast<uint64_t>(toUnits(*time));
    fileTime->dwLowDateTime = static_cast<DWORD>(units);
    fileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
    return TRUE;
}
