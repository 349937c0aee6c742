#ifndef WINBASE_STANDIN_WINTIME_H
#define WINBASE_STANDIN_WINTIME_H

// FILETIME back to calendar time, and local time to UTC.

#include "winsystime.h"

typedef struct _TIME_ZONE_INFORMATION TIME_ZONE_INFORMATION;

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME time);
// Only the current zone (a null zone) is served: the process's TZ rules for that date.
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     LPSYSTEMTIME universal);

#endif
