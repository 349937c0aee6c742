/*
 * Loads a shared library in the constructor, resolves its symbols once and closes it in the
 * destructor, so the function pointers may be called only while this object lives. If the load
 * fails every pointer stays null and complete() answers false.
 */
#ifndef ADDINHOST_ENTRYPOINTS_H
#define ADDINHOST_ENTRYPOINTS_H

// An add-in library's four exported entry points, looked up with dlsym for the life of the object.

#include <dlfcn.h>

#include "tessary/addin.h"

namespace addinhost {

struct EntryPoints {
    void* handle = nullptr;
    GetClassNamesFn getClassNames = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    DestroyObjectFn destroyObject = nullptr;
    SetPlatformCapabilitiesFn setPlatformCapabilities = nullptr;

    explicit EntryPoints(const char* path)
    {
        // RTLD_NOW makes an unresolved symbol fail here, not at some later call; RTLD_LOCAL keeps
        // the library's symbols from resolving those of other libraries.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        getClassNames = reinterpret_cast<GetClassNamesFn>(dlsym(handle, "GetClassNames"));
        getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "GetClassObject"));
        destroyObject = reinterpret_cast<DestroyObjectFn>(dlsym(handle, "DestroyObject"));
        setPlatformCapabilities =
            reinterpret_cast<SetPlatformCapabilitiesFn>(dlsym(handle, "SetPlatformCapabilities"));
    }
    ~EntryPoints()
    {
        if (handle)
            dlclose(handle);
    }
    // A copy would pass the same handle to dlclose twice.
    EntryPoints(const EntryPoints&) = delete;
    EntryPoints& operator=(const EntryPoints&) = delete;
    bool complete() const { return getClassNames && getClassObject && destroyObject && setPlatformCapabilities; }
};

} // namespace addinhost

#endif
