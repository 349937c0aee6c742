#ifndef WINBASE_STANDIN_WINNLS_H
#define WINBASE_STANDIN_WINNLS_H

// The thread locale: each thread starts with the user default, 0x0409 here.

#include <cstdint>

#include "windows.h"

typedef uint32_t LCID;
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#ifndef LOCALE_USER_DEFAULT
#define LOCALE_USER_DEFAULT 0x0400
#endif

LCID GetThreadLocale();
// Locale 0 is refused; the defaults are taken as themselves.
BOOL SetThreadLocale(LCID locale);

#endif
