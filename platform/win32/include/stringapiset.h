#ifndef WINBASE_STANDIN_STRINGAPISET_H
#define WINBASE_STANDIN_STRINGAPISET_H

// Code-page conversions (declared with the rest of the Windows base); the thread's ANSI
// code page is the process's, GetACP().

#include "windows.h"

#define CP_THREAD_ACP 3u

#endif
