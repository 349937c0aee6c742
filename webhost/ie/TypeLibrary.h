#pragma once
// The type library AddInIELib: the dual interfaces with their DISPIDs, names and parameters,
// and the four classes. The objects' dispatch finds names and checks argument counts in
// these same tables; the library exports them as its type-library resource.
#include <oaidl.h>

namespace iehost {

extern const TessaryTypeInterface kServiceFace;      // IAddInServiceEx (the type library's IID)
extern const TessaryTypeInterface kSiteFace;         // IAddInSite
extern const TessaryTypeInterface kSiteExFace;       // IAddInSiteEx
extern const TessaryTypeInterface kAdapterCOMFace;   // IAdapterCOM
extern const TessaryTypeInterface kAdapterNativeFace;  // IAdapterNative
extern const TessaryTypeLibrary kTypeLibrary;

// The type information of one interface, from the library above.
HRESULT typeInfoOf(const TessaryTypeInterface& face, UINT index, ITypeInfo** info);

} // namespace iehost
