#ifndef OLEAUTO_STANDIN_H
#define OLEAUTO_STANDIN_H

// OLE Automation strings: UTF-16 units after a 32-bit byte count, terminated by a zero unit.

#include <cstdint>

#include "windows.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef uint32_t UINT;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // null text: length units left zero
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

#endif
