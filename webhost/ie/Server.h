#pragma once
// The library's COM entry points behind its five exports.
#include <ole2.h>

namespace iehost {

HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT canUnloadNow();
HRESULT registerServer();
HRESULT unregisterServer();
HRESULT install(BOOL install, const OLECHAR* command);
// The full path of this library.
std::u16string modulePath();

} // namespace iehost
