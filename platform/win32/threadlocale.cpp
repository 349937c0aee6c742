/*
 * Keeps one locale id per thread; zero is refused and changes nothing.
 */
#include "winnls.h"

namespace {
thread_local LCID t_locale = 0x0409;
}

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID locale)
{
    if (locale == 0)
        return FALSE;
    t_locale = locale;
    return TRUE;
}
