#ifndef WINBASE_STANDIN_OLEDATE_H
#define WINBASE_STANDIN_OLEDATE_H

// COM dates: days since 30 December 1899 with the time of day as the fraction; before that
// day the whole part counts backwards while the fraction still counts forwards (-1.25 is
// 29 December 1899 06:00). Years 100 to 9999, to the nearest second.

#include <cstdint>

#include "windows.h"
#include "winsystime.h"

struct UDATE {
    SYSTEMTIME st;
    uint16_t wDayOfYear;  // 1 January is 1
};

// TRUE on success. The day of the week and the milliseconds of the input are not read.
int SystemTimeToVariantTime(const SYSTEMTIME* time, double* date);
int VariantTimeToSystemTime(double date, SYSTEMTIME* time);
// S_OK, or E_INVALIDARG (0x80070057) for a date out of range.
int32_t VarUdateFromDate(double date, uint32_t flags, UDATE* out);

#endif
