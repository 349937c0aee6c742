// The five COM entry points of one build, its type library, string table and version block.
#include <winuser.h>

#include "BuildConstants.h"
#include "Server.h"
#include "TypeLibrary.h"

#define IEHOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace iehost {

#if defined(IEHOST_ROW)
const IeBuildConstants& ieBuild() { return IEHOST_ROW; }
#else
// A test build: its own names, the add-in library it loads, its generation and kind.
const IeBuildConstants& ieBuild()
{
    static const IeBuildConstants row = {IEHOST_BASE, IEHOST_MODULE, IEHOST_COMPONENT, u"Test extension for IE",
                                         u"1.0.0.0", IEHOST_GEN2024, IEHOST_TYPE};
    return row;
}
#endif

} // namespace iehost

IEHOST_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return iehost::getClassObject(clsid, iid, object);
}

IEHOST_EXPORT HRESULT DllCanUnloadNow() { return iehost::canUnloadNow(); }

IEHOST_EXPORT HRESULT DllRegisterServer() { return iehost::registerServer(); }

IEHOST_EXPORT HRESULT DllUnregisterServer() { return iehost::unregisterServer(); }

IEHOST_EXPORT HRESULT DllInstall(BOOL install, const OLECHAR* command) { return iehost::install(install, command); }

// Type library 1, as the COM layer's LoadTypeLib reads it.
IEHOST_EXPORT const TessaryTypeLibrary TessaryTypeLibraryResource = iehost::kTypeLibrary;

// String resources, as the COM layer reads them.
IEHOST_EXPORT const TessaryStringResource TessaryStringTable[] = {{100, u"AddInIE"}, {0, nullptr}};

// The version block; "OLESelfRegister" marks the library as self-registering.
IEHOST_EXPORT const TessaryVersionValue TessaryVersionTable[] = {
    {u"FileDescription", iehost::ieBuild().baseName},
    {u"InternalName", iehost::ieBuild().moduleFileName},
    {u"OriginalFilename", iehost::ieBuild().moduleFileName},
    {u"ProductName", iehost::ieBuild().productName},
    {u"FileVersion", iehost::ieBuild().version},
    {u"ProductVersion", iehost::ieBuild().version},
    {u"OLESelfRegister", u""},
    {nullptr, nullptr}};
