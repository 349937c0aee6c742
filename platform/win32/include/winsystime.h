#ifndef WINBASE_STANDIN_WINSYSTIME_H
#define WINBASE_STANDIN_WINSYSTIME_H

// System time as the cryptography add-in reads it: UTC calendar time and FILETIME, the
// count of 100-nanosecond intervals since 1601-01-01 UTC.

#include <cstdint>

typedef struct _FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;      // 1 to 12
    uint16_t wDayOfWeek;  // 0 Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

void GetSystemTime(LPSYSTEMTIME time);
// Fails (FALSE, ERROR_INVALID_PARAMETER) on a field out of range or a year before 1601.
int32_t SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime);

#endif
