/*
 * Supplies the function table through which COM adapters are created, released and libraries read,
 * and hands it over in installComSupport. Reading a library loads it, asks it to register itself,
 * takes its class names from a string resource and unloads it.
 */
#include "ComService.h"

#include "AdapterCOM.h"
#include "ComSupport.h"

#include <winuser.h>

namespace webhost {

namespace {

using DllInstallFn = HRESULT (*)(BOOL install, const OLECHAR* commandLine);
using DllRegisterServerFn = HRESULT (*)();

constexpr int kClassNamesBuffer = 1024;

IAdapterContext* createAdapter(void** reference)
{
    AdapterCOM* adapter = new AdapterCOM();
    *reference = static_cast<IAdapterCOM*>(adapter);
    return adapter;
}

// The void pointer was made from IAdapterCOM*, so it must be cast back to exactly that type;
// another base may lie at a different address.
void releaseAdapter(void* reference) { static_cast<IAdapterCOM*>(reference)->Release(); }

const ComSupport kSupport = {createAdapter, releaseAdapter, readComLibrary};

} // namespace

void readComLibrary(const std::u16string& location, std::u16string& library, std::u16string& classNames,
                    bool& loaded)
{
    CLSID clsid;
    if (!location.empty() && SUCCEEDED(CLSIDFromProgID(location.c_str(), &clsid)))
        library = location;
    loaded = false;
    HINSTANCE module = CoLoadLibrary(library.c_str(), TRUE);
    if (!module) {
        classNames = library;
        return;
    }
    loaded = true;
    const auto install = reinterpret_cast<DllInstallFn>(CoGetProcAddress(module, "DllInstall"));
    // DllRegisterServer is the fallback when DllInstall is absent or returns nonzero. Its result
    // is not used, so loaded means only that the library loaded.
    if (!install || install(TRUE, u"user") != 0) {
        if (const auto registerServer = reinterpret_cast<DllRegisterServerFn>(CoGetProcAddress(module, "DllRegisterServer")))
            registerServer();
    }
    char16_t buffer[kClassNamesBuffer] = {};
    // A length of zero means no such string, and the library name then stands in for the class
    // names.
    const int length = LoadStringW(module, 100, buffer, kClassNamesBuffer);
    classNames = length > 0 ? std::u16string(buffer, static_cast<size_t>(length)) : library;
    CoFreeLibrary(module);
}

void installComSupport() { setComSupport(&kSupport); }

} // namespace webhost
