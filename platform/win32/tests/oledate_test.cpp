// COM dates against the figures Automation documents and spreadsheet serial numbers.
#include <cmath>

#include <gtest/gtest.h>

#include <oledate.h>

namespace {

// Converts between floating-point day counts and calendar fields in both directions, and checks
// the limits of the range. Each table row pairs a date with its expected fields and day of the
// year, and its source text labels any failure. The first test runs every row forwards and then
// back to the number. The second covers rounding, the first and last valid days, and input that
// must be refused.
struct DateCase {
    double date;
    SYSTEMTIME time;  // wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond
    uint16_t dayOfYear;
    const char* source;
};

// The whole part counts days from 30 December 1899 and the size of the fraction is the time of
// day. So -1.25 is one day back, then 0.25 * 24 = 6 hours forward: 29 December, 06:00.
const DateCase kDates[] = {
    {0.0, {1899, 12, 6, 30, 0, 0, 0, 0}, 364, "the DATE epoch, a Saturday"},
    {2.0, {1900, 1, 1, 1, 0, 0, 0, 0}, 1, "documented DATE example: 1 January 1900, a Monday"},
    {2.5, {1900, 1, 1, 1, 12, 0, 0, 0}, 1, "documented DATE example: noon"},
    {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}, 363, "documented DATE example: before the epoch the fraction counts forwards"},
    {-4.0, {1899, 12, 2, 26, 0, 0, 0, 0}, 360, "documented DATE example"},
    {35065.0, {1996, 1, 1, 1, 0, 0, 0, 0}, 1, "documented DATE example: 1 January 1996, a Monday"},
    {45291.0 + 86398.0 / 86400.0, {2023, 12, 0, 31, 23, 59, 58, 0}, 365,
     "spreadsheet serial 45292 is 1 January 2024; 31 December 2023 was a Sunday; 23:59:58 by hand"},
    {45351.5, {2024, 2, 4, 29, 12, 0, 0, 0}, 60, "leap day 2024, a Thursday; day 31 + 29 by hand"},
};

} // namespace

TEST(OleDate, SplitsAndJoinsTheDocumentedDates)
{
    for (const DateCase& c : kDates) {
        SCOPED_TRACE(c.source);
        UDATE u{};
        ASSERT_EQ(VarUdateFromDate(c.date, 0, &u), 0);
        EXPECT_EQ(u.st.wYear, c.time.wYear);
        EXPECT_EQ(u.st.wMonth, c.time.wMonth);
        EXPECT_EQ(u.st.wDay, c.time.wDay);
        EXPECT_EQ(u.st.wDayOfWeek, c.time.wDayOfWeek);
        EXPECT_EQ(u.st.wHour, c.time.wHour);
        EXPECT_EQ(u.st.wMinute, c.time.wMinute);
        EXPECT_EQ(u.st.wSecond, c.time.wSecond);
        EXPECT_EQ(u.wDayOfYear, c.dayOfYear);
        double back = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &back));
        // Fractions such as 86398/86400 have no exact binary form, hence a tolerance. 1e-9 of a
        // day is under a tenth of a millisecond.
        EXPECT_NEAR(back, c.date, 1e-9);
    }
}

TEST(OleDate, RoundsToTheSecondAndKeepsTheRange)
{
    SYSTEMTIME t{};
    // Half a second short of midnight rounds into the next day (hand computation).
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.4 / 86400.0, &t));
    // Day 1.0 is 31 December 1899. The input is 23:59:59.6 on the 30th, so rounding the seconds
    // has to carry through minutes and hours into the day.
    EXPECT_EQ(t.wDay, 31);
    EXPECT_EQ(t.wHour, 0);
    // The last and first days Automation dates reach: 31 December 9999 and 1 January 100.
    ASSERT_TRUE(VariantTimeToSystemTime(2958465.0, &t));
    EXPECT_EQ(t.wYear, 9999);
    ASSERT_TRUE(VariantTimeToSystemTime(-657434.0, &t));
    EXPECT_EQ(t.wYear, 100);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 1);
    // One day past each limit, and NaN, which compares false with both limits and so slips through
    // a plain "too small or too large" test.
    for (double bad : {2958466.0, -657435.0, std::nan("")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(VariantTimeToSystemTime(bad, &t));
        UDATE u{};
        EXPECT_EQ(VarUdateFromDate(bad, 0, &u), static_cast<int32_t>(0x80070057u));
    }
    const SYSTEMTIME badTimes[] = {
        {99, 1, 0, 1, 0, 0, 0, 0},     // before year 100
        {2023, 2, 0, 29, 0, 0, 0, 0},  // 2023 is no leap year
        {2023, 13, 0, 1, 0, 0, 0, 0},
        {2023, 1, 0, 0, 0, 0, 0, 0},
        {2023, 1, 0, 1, 24, 0, 0, 0},
        {2023, 1, 0, 1, 0, 60, 0, 0},
    };
    // Each row breaks a single field, so a refusal can be traced to that field's check.
    for (const SYSTEMTIME& bad : badTimes) {
        double date = 7;
        EXPECT_FALSE(SystemTimeToVariantTime(&bad, &date));
    }
}
