#ifndef WINBASE_STANDIN_STRINGAPISET_H
#define WINBASE_STANDIN_STRINGAPISET_H

// Code-page conversions. Every 8-bit code page of this platform is UTF-8, so CP_ACP,
// CP_THREAD_ACP and CP_UTF8 convert alike; bytes that are no UTF-8 and unpaired
// surrogates become U+FFFD, as the system does without WC_ERR_INVALID_CHARS.

#include "windows.h"

#define CP_ACP 0u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

// A length of -1 converts up to and with the terminator. Size 0 answers the units needed;
// a buffer too small answers 0 with ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(uint32_t codePage, DWORD flags, LPCSTR text, int length, LPWSTR buffer, int size);
int WideCharToMultiByte(uint32_t codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size,
                        LPCSTR defaultChar, BOOL* usedDefault);

#endif
