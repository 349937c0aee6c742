#pragma once
// Values between page script (VARIANTs, BSTRs, script objects) and the add-in's tVariant.
#include <dispex.h>
#include <ole2.h>

#include "tessary/memory_manager.h"
#include "tessary/tvariant.h"

namespace iehost {

// Empties `out` first. Texts and binary data of the add-in are freed with the manager and the
// value left empty.
void variantFromPlatform(tVariant& value, VARIANT* out, IMemoryManager* memory);
// Releases what `out` held first. A text carrying the binary marker becomes binary data.
void platformFromVariant(const VARIANT* value, tVariant& out, IMemoryManager* memory);
// Frees the storage of texts and binary data, following a reference; the type stays.
void releasePlatformValue(tVariant& value, IMemoryManager* memory);

// Script arrays: a page's array as an object. 0 when "length" cannot be read.
int32_t jsArrayLength(IDispatch* array);
bool jsArrayGet(IDispatchEx* array, int32_t index, VARIANT* out);
// Creates the member when it is missing; `value` is cleared afterwards.
bool jsArrayPut(IDispatchEx* array, int32_t index, VARIANT* value);

// UTF-16 and the thread's 8-bit code page.
std::u16string fromThreadCodePage(const char* text);
std::string toThreadCodePage(const char16_t* text, size_t length);
// UTF-16 to UTF-8, for names placed into JSON.
std::string toUtf8(const std::u16string& text);

} // namespace iehost
