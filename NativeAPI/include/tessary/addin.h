#ifndef TESSARY_ADDIN_H
#define TESSARY_ADDIN_H

// Everything an add-in library and a host need: the interfaces and the C entry
// points every add-in library exports.

#include "tessary/component.h"
#include "tessary/host.h"
#include "tessary/memory_manager.h"
#include "tessary/tvariant.h"

// The project builds with hidden visibility; entry points must be marked.
#if defined(_WIN32)
#define TESSARY_ADDIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define TESSARY_ADDIN_EXPORT __attribute__((visibility("default")))
#else
#define TESSARY_ADDIN_EXPORT
#endif

extern "C" {
// The '|'-separated class names the library offers (zero-terminated UTF-16, owned by the library).
TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames();
// Creates the object for one class name into *object; 0 when nothing was created.
TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T* className, IComponentBase** object);
// Destroys *object and clears it; -1 when *object is empty, else 0.
TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object);
// The host's capabilities in, the library's answer out (-1 refuses Init and the language call).
TESSARY_ADDIN_EXPORT int SetPlatformCapabilities(int capabilities);
// Windows recognition libraries only; no host calls it.
TESSARY_ADDIN_EXPORT int GetAttachType();
}

// Entry-point types for hosts that look the exports up by name.
typedef const WCHAR_T* (*GetClassNamesFn)();
typedef long (*GetClassObjectFn)(const WCHAR_T*, IComponentBase**);
typedef long (*DestroyObjectFn)(IComponentBase**);
typedef int (*SetPlatformCapabilitiesFn)(int);
typedef int (*GetAttachTypeFn)();

#endif
