/*
 * Converts between calendar time and the OLE date, a double whose whole part counts days from 30
 * December 1899 and whose fraction is the time of day. Both directions go through a day number
 * relative to 1 January 1970, shifted by kEpoch. VarUdateFromDate builds on
 * VariantTimeToSystemTime and adds the day of the year. Results are written only after the range
 * checks pass.
 */
#include "oledate.h"

#include <cmath>

namespace {

// Days from 1 January 1970 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so a leap day falls at the end of the year and month lengths
    // follow one formula. For 1 March 2000, era is 5 and yoe, doy and doe are 0, giving 5 * 146097
    // - 719468 = 11017.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: it finds the 400-year era, then the year, the March-based month
// and the day. January and February go back to the following calendar year at the end.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned monthDays(int64_t y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

const int64_t kEpoch = daysFromCivil(1899, 12, 30);
constexpr double kFirst = -657434.0;            // 1 January 100
constexpr double kLast = 2958465.99999999;      // 31 December 9999, just before midnight

} // namespace

int SystemTimeToVariantTime(const SYSTEMTIME* time, double* date)
{
    if (!time || !date)
        return FALSE;
    const SYSTEMTIME& t = *time;
    // The month is checked before monthDays uses it as an index. wDayOfWeek and wMilliseconds are
    // ignored.
    if (t.wYear < 100 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > monthDays(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59)
        return FALSE;
    const int64_t days = daysFromCivil(t.wYear, t.wMonth, t.wDay) - kEpoch;
    // The fraction is a magnitude even before the epoch, so it is subtracted from a negative day:
    // 06:00 on 29 December 1899 is -1.25, not -0.75.
    const double fraction = (t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond) / 86400.0;
    *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return TRUE;
}

int VariantTimeToSystemTime(double date, SYSTEMTIME* time)
{
    // Written as a negated range test so that NaN is refused as well.
    if (!time || !(date >= kFirst && date <= kLast))
        return FALSE;
    int64_t days = static_cast<int64_t>(date);  // towards zero
    int64_t seconds = std::llround(std::fabs(date - static_cast<double>(days)) * 86400.0);
    // Rounding can reach a full day: 1.999999 gives 86400 seconds, which becomes day 2 at 00:00.
    if (seconds >= 86400) {
        seconds -= 86400;
        days += 1;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days + kEpoch, y, m, d);
    // A date just under kLast can round up into the year 10000, which the range test above does
    // not catch.
    if (y > 9999)
        return FALSE;
    time->wYear = static_cast<uint16_t>(y);
    time->wMonth = static_cast<uint16_t>(m);
    time->wDay = static_cast<uint16_t>(d);
    // The remainder is negative for days well before 1970, so the next line adds 7 to bring it
    // into 0 to 6.
    const int64_t weekday = (days + kEpoch + 4) % 7;  // 1 January 1970 was a Thursday
    time->wDayOfWeek = static_cast<uint16_t>(weekday < 0 ? weekday + 7 : weekday);
    time->wHour = static_cast<uint16_t>(seconds / 3600);
    time->wMinute = static_cast<uint16_t>(seconds / 60 % 60);
    time->wSecond = static_cast<uint16_t>(seconds % 60);
    time->wMilliseconds = 0;
    return TRUE;
}

int32_t VarUdateFromDate(double date, uint32_t, UDATE* out)
{
    if (!out || !VariantTimeToSystemTime(date, &out->st))
        return static_cast<int32_t>(0x80070057u);
    // Counts from 1: 1 January gives 1, and 1 March 2024 gives 61.
    out->wDayOfYear = static_cast<uint16_t>(daysFromCivil(out->st.wYear, out->st.wMonth, out->st.wDay) -
                                            daysFromCivil(out->st.wYear, 1, 1) + 1);
    return 0;
}
