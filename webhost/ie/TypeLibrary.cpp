/*
 * Describes the COM interfaces and classes in constant tables and turns them into type information
 * on request. The tables build on each other: parameter lists go into function lists, these into
 * the interface entries, and those, with the class list, into kTypeLibrary. typeInfoOf creates a
 * type library from that root once and then finds interfaces in it by IID. A new row in a
 * function, interface or class list also needs the count that is written as a number near the end.
 */
#include "TypeLibrary.h"

#include <mutex>

#include "Interfaces.h"

namespace iehost {

namespace {

constexpr uint16_t kIn = PARAMFLAG_FIN;
// FRETVAL marks the out parameter that script receives as the return value; it has to be the last
// of its list.
constexpr uint16_t kResult = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
constexpr WORD kSealed = kDual | TYPEFLAG_FNONEXTENSIBLE;

// Takes the length from the array's type, so a parameter added to a list is counted without
// further change, and a plain pointer does not compile.
template <size_t N>
constexpr UINT countOf(const TessaryTypeParam (&)[N])
{
    return N;
}

const TessaryTypeParam kInit[] = {{u"listener", VT_DISPATCH, 0, kIn, nullptr}};
const TessaryTypeParam kLoadAddIn[] = {
    {u"name", VT_BSTR, 0, kIn, nullptr}, {u"url", VT_BSTR, 0, kIn, nullptr}, {u"type", VT_I2, 0, kIn, nullptr}};
const TessaryTypeParam kCreateInstance[] = {{u"name", VT_BSTR, 0, kIn, nullptr},
                                            {u"ppvObject", VT_USERDEFINED, 2, kResult, &kSiteFace}};
const TessaryTypeParam kReleaseObject[] = {{u"src", VT_UNKNOWN, 0, kIn, nullptr}};
const TessaryTypeParam kSetLocale[] = {{u"locale", VT_BSTR, 0, kIn, nullptr}};

// The number that opens a row is the DISPID. Clients bound early keep it compiled in, so a number
// in use must not be given to another function.
const TessaryTypeFunction kServiceFunctions[] = {
    {1, u"init", u"method init", kInit, countOf(kInit), 0},
    {2, u"loadAddIn", u"method loadAddIn", kLoadAddIn, countOf(kLoadAddIn), 0},
    {3, u"createInstance", u"method createInstance", kCreateInstance, countOf(kCreateInstance), 0},
    {4, u"releaseObject", u"method releaseObject", kReleaseObject, countOf(kReleaseObject), 0},
    {5, u"setLocale", u"method setLocale", kSetLocale, countOf(kSetLocale), 0},
};

const TessaryTypeParam kInitialize[] = {{u"clsid", VT_BSTR, 0, kIn, nullptr},
                                        {u"getInfo", VT_I4, 0, kIn, nullptr},
                                        {u"type", VT_I2, 0, kIn, nullptr},
                                        {u"filename", VT_BSTR, 0, kIn, nullptr}};
const TessaryTypeParam kGetName[] = {{u"name", VT_BSTR, 1, kResult, nullptr}};
const TessaryTypeParam kGetObject[] = {{u"ppOut", VT_UNKNOWN, 1, kResult, nullptr}};
const TessaryTypeParam kGetPropertyValue[] = {{u"name", VT_BSTR, 0, kIn, nullptr},
                                              {u"value", VT_VARIANT, 1, kResult, nullptr}};
const TessaryTypeParam kSetPropertyValue[] = {{u"name", VT_BSTR, 0, kIn, nullptr},
                                              {u"value", VT_VARIANT, 1, kIn, nullptr}};
// Script passes name and params and gets pretVal back as the result: two arguments for three rows.
const TessaryTypeParam kCall[] = {{u"name", VT_BSTR, 0, kIn, nullptr},
                                  {u"params", VT_VARIANT, 1, kIn, nullptr},
                                  {u"pretVal", VT_VARIANT, 1, kResult, nullptr}};
const TessaryTypeParam kGetVersion[] = {{u"vers", VT_I4, 1, kResult, nullptr}};
const TessaryTypeParam kGetInfo[] = {{u"info", VT_BSTR, 1, kResult, nullptr}};

// The hidden flag keeps initialize out of object browsers, yet it can still be called. The
// function done takes no parameters, hence its null list and count 0.
const TessaryTypeFunction kSiteFunctions[] = {
    {1, u"initialize", u"method initialize", kInitialize, countOf(kInitialize), FUNCFLAG_FHIDDEN},
    {2, u"getName", u"method getName", kGetName, countOf(kGetName), 0},
    {3, u"getObject", u"method getObject", kGetObject, countOf(kGetObject), 0},
    {4, u"getPropertyValue", u"method getPropertyValue", kGetPropertyValue, countOf(kGetPropertyValue), 0},
    {5, u"setPropertyValue", u"method setPropertyValue", kSetPropertyValue, countOf(kSetPropertyValue), 0},
    {6, u"call", u"method call", kCall, countOf(kCall), 0},
    {7, u"done", u"method done", nullptr, 0, 0},
    {8, u"getVersion", u"method getVersion", kGetVersion, countOf(kGetVersion), 0},
    {9, u"getInfo", u"method getInfo", kGetInfo, countOf(kGetInfo), 0},
};

const TessaryTypeParam kCallback[] = {{u"res", VT_VARIANT, 1, kIn, nullptr}};
// Numbering goes on at 10 because IAddInSiteEx builds on IAddInSite, whose functions hold 1 to 9.
// A function added there must not take 10.
const TessaryTypeFunction kSiteExFunctions[] = {{10, u"callback", u"method callback", kCallback, countOf(kCallback), 0}};

const TessaryTypeInterface* const kInterfaces[] = {&kServiceFace, &kSiteFace, &kSiteExFace, &kAdapterCOMFace,
                                                   &kAdapterNativeFace};

const TessaryTypeClass kClasses[] = {
    {&CLSID_AddInServiceEx, u"AddInServiceEx", u"AddInServiceEx Class", &kServiceFace, TYPEFLAG_FCANCREATE},
    {&CLSID_AddInSite, u"AddInSite", u"AddInSite Class", &kSiteExFace, TYPEFLAG_FCANCREATE},
    {&CLSID_AdapterCOM, u"AdapterCOM", u"AdapterCOM Class", &kAdapterCOMFace, TYPEFLAG_FCANCREATE},
    {&CLSID_AdapterNative, u"AdapterNative", u"AdapterNative Class", &kAdapterNativeFace, TYPEFLAG_FCANCREATE},
};

} // namespace

// The counts 5, 9 and 1 in these entries are the lengths of the function tables, written by hand.
// The objects are const and would be private to this unit but for the extern declarations in the
// header, which also let the tables above use their addresses before this point.
const TessaryTypeInterface kServiceFace = {&IID_IAddInServiceExTypeLib, u"IAddInServiceEx",
                                           u"IAddInServiceEx Interface", nullptr, kServiceFunctions, 5, kSealed};
// The one interface left extensible.
const TessaryTypeInterface kSiteFace = {&IID_IAddInSite, u"IAddInSite", u"IAddInSite Interface", nullptr,
                                        kSiteFunctions, 9, kDual};
const TessaryTypeInterface kSiteExFace = {&IID_IAddInSiteEx, u"IAddInSiteEx", u"IAddInSiteEx Interface", &kSiteFace,
                                          kSiteExFunctions, 1, kSealed};
const TessaryTypeInterface kAdapterCOMFace = {&IID_IAdapterCOM, u"IAdapterCOM", u"IAdapterCOM Interface", nullptr,
                                              nullptr, 0, kSealed};
const TessaryTypeInterface kAdapterNativeFace = {&IID_IAdapterNative, u"IAdapterNative", u"IAdapterNative Interface",
                                                 nullptr, nullptr, 0, kSealed};

// The 5 and 4 are the lengths of kInterfaces and kClasses. The system kind follows the pointer
// size: 8 bytes give SYS_WIN64, 4 give SYS_WIN32.
const TessaryTypeLibrary kTypeLibrary = {&LIBID_AddInWebLib, u"AddInIELib", u"AddInIE 1.0 Type Library", 1, 0, 0x0409,
                                         sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, kInterfaces, 5, kClasses, 4};

HRESULT typeInfoOf(const TessaryTypeInterface& face, UINT index, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    // Made once from our own tables and kept: the library holds a copy, so it outlives us.
    static ITypeLib* library = nullptr;
    static std::once_flag once;
    // Threads that arrive during the creation wait for it and share its result. If it leaves
    // library null, later calls return E_OUTOFMEMORY as well, since call_once does not run it
    // again.
    std::call_once(once, [] { winstandin::com::createTypeLib(kTypeLibrary, &library); });
    if (!library)
        return E_OUTOFMEMORY;
    return library->GetTypeInfoOfGuid(*face.iid, info);
}

} // namespace iehost
