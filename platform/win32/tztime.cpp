// FILETIME to calendar time, and local time of the process's zone (TZ) to UTC.
#include "windows.h"

#include <cerrno>
#include <ctime>

#include <sys/time.h>

#define lastError (*win_last_error_slot())

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
const int64_t unixEpoch = 116444736000000000LL;

// A century year is a leap year only when 400 divides it: 2000 is one, 1900 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the date (Howard Hinnant's civil-day count).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Counts from 0000-03-01, so that the leap day ends a counted year. Day 0 becomes 719468: era
    // 4, day 135080 of the era, year 369 of it, day 306 of that year, which gives 1 January 1970.
    z += 719468;
    // The subtraction makes the division round down for negative counts as well.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the counted year that began the March before, so they belong to
    // the next calendar year.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

void fromUnits(int64_t units, SYSTEMTIME& t)
{
    const int64_t sinceEpoch = units - unixEpoch;
    int64_t days = sinceEpoch / 864000000000LL;
    int64_t rest = sinceEpoch % 864000000000LL;
    // Division rounds towards zero, so an instant before 1970 leaves a negative rest. Twelve hours
    // before the epoch gives day 0 and minus twelve hours, corrected here to day -1 at 12:00.
    if (rest < 0) {
        rest += 864000000000LL;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(d);
    // The remainder lies between -6 and 6, so adding 11 keeps it positive and also makes day 0 a
    // 4. For 1601-01-01, day -134774 leaves -3, and 8 % 7 is 1, a Monday.
    t.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t.wHour = static_cast<uint16_t>(rest / 36000000000LL);
    t.wMinute = static_cast<uint16_t>(rest / 600000000LL % 60);
    t.wSecond = static_cast<uint16_t>(rest / 10000000LL % 60);
    t.wMilliseconds = static_cast<uint16_t>(rest / 10000LL % 1000);
}

// The month is tested before daysInMonth uses it as an array index. The day of the week is not
// looked at.
bool valid(const SYSTEMTIME& t)
{
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

} // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME time)
{
    if (fileTime == nullptr || time == nullptr) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    const uint64_t units = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    // Values with the top bit set would turn negative in the signed arithmetic of fromUnits.
    if (units > 0x7FFFFFFFFFFFFFFFULL) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    fromUnits(static_cast<int64_t>(units), *time);
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     LPSYSTEMTIME universal)
{
    // A null zone stands for the process's own zone, the one kind served here.
    if (zone != nullptr || local == nullptr || universal == nullptr || !valid(*local)) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // mktime reads the zone's rules for that very date, daylight saving included.
    struct tm tm {};
    tm.tm_year = local->wYear - 1900;
    tm.tm_mon = local->wMonth - 1;
    tm.tm_mday = local->wDay;
    tm.tm_hour = local->wHour;
    tm.tm_min = local->wMinute;
    tm.tm_sec = local->wSecond;
    // A negative value leaves it to mktime to decide whether daylight saving applies.
    tm.tm_isdst = -1;
    ::tzset();
    errno = 0;
    const time_t seconds = ::mktime(&tm);
    // One second before the epoch is also -1, so the result alone proves no failure; errno is
    // cleared first to tell the two apart.
    if (seconds == static_cast<time_t>(-1) && errno != 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    fromUnits(unixEpoch + static_cast<int64_t>(seconds) * 10000000LL + local->wMilliseconds * 10000LL, *universal);
    return TRUE;
}
