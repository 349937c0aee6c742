#ifndef WINBASE_STANDIN_STRINGAPISET_H
#define WINBASE_STANDIN_STRINGAPISET_H

// Code-page conversions (declared with the rest of the Windows base). The thread's code
// page is its locale's, which is UTF-8 on this platform (file names, the C library), while
// CP_ACP stays the ANSI code page setting of GetACP().

#include "windows.h"

#define CP_THREAD_ACP 3u

#endif
