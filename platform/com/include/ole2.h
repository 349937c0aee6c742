#ifndef OLE2_STANDIN_H
#define OLE2_STANDIN_H

// The COM and OLE Automation calls of the suite, on POSIX: in-process servers only. A
// server is a shared library exporting DllGetClassObject. A ProgID is found in the per-user
// registry (winreg.h: HKEY_CLASSES_ROOT\<ProgID>\CLSID, then CLSID\{...}\InprocServer32),
// and after it in the table in the file $TESSARY_COM_REGISTRY, one line each:
//   Cognitive.Puma {01234567-89AB-CDEF-0123-456789ABCDEF} /path/to/libserver.so
// Blank lines and lines starting with '#' are skipped.

#include <cstdint>
#include <string>
#include <vector>

#include <oleauto.h>
#include <windows.h>

// The layer is one shared library, so that every server in the process shares its state.
#define COMLAYER_API __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t WORD;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef void* HGLOBAL;
typedef struct HINSTANCE__* HINSTANCE;
typedef double DATE;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003u)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005u)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000Eu)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006u)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007u)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008u)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000Au)
#define DISP_E_BADINDEX ((HRESULT)0x8002000Bu)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000Du)
#define DISP_E_PARAMNOTOPTIONAL ((HRESULT)0x8002000Fu)
#define DISPID_UNKNOWN (-1)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_HANDLE ((HRESULT)0x80070006u)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8u)
#define CO_E_OBJNOTCONNECTED ((HRESULT)0x800401FDu)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define REGDB_E_IIDNOTREG ((HRESULT)0x80040155u)
#define REGDB_E_READREGDB ((HRESULT)0x80040150u)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef const GUID& REFGUID;
inline bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::char_traits<char>::compare(reinterpret_cast<const char*>(a.Data4), reinterpret_cast<const char*>(b.Data4), 8) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

extern COMLAYER_API const IID IID_IUnknown;
extern COMLAYER_API const IID IID_IDispatch;
extern COMLAYER_API const IID IID_IClassFactory;
extern COMLAYER_API const IID IID_NULL;
extern COMLAYER_API const IID IID_IGlobalInterfaceTable;
extern COMLAYER_API const CLSID CLSID_StdGlobalInterfaceTable;

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL 0x17

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

class IDispatch;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
    VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23,
    VT_VOID = 24, VT_HRESULT = 25, VT_PTR = 26, VT_USERDEFINED = 29,
    VT_ARRAY = 0x2000, VT_BYREF = 0x4000, VT_TYPEMASK = 0x0FFF,
};

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
// rgsabound[0] is the rightmost dimension, as Automation lays them out.
struct SAFEARRAY {
    WORD cDims;
    WORD fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        SHORT iVal;
        ULONG ulVal;
        uint16_t uiVal;
        int8_t cVal;
        uint8_t bVal;
        int32_t intVal;
        uint32_t uintVal;
        int64_t llVal;
        uint64_t ullVal;
        float fltVal;
        double dblVal;
        double date;
        HRESULT scode;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        LONG* plVal;
        SHORT* piVal;
        ULONG* pulVal;
        double* pdblVal;
        float* pfltVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
    };
};
typedef VARIANT VARIANTARG;

COMLAYER_API void VariantInit(VARIANT* value);
// Frees what the value owns: strings, arrays, interface references; a reference owns nothing.
COMLAYER_API HRESULT VariantClear(VARIANT* value);
// A deep copy; a reference is copied as the reference.
COMLAYER_API HRESULT VariantCopy(VARIANT* target, const VARIANT* source);
// Follows a reference and copies the value it names.
COMLAYER_API HRESULT VariantCopyInd(VARIANT* target, const VARIANT* source);
// Coerces between the integer, real, boolean, string and empty kinds; a reference is
// followed first. Target and source may be the same variant.
#define VARIANT_NOVALUEPROP 0x1
COMLAYER_API HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, WORD flags, VARTYPE type);

COMLAYER_API SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, const SAFEARRAYBOUND* bounds);
COMLAYER_API SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements);
COMLAYER_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
COMLAYER_API UINT SafeArrayGetDim(SAFEARRAY* array);
COMLAYER_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
COMLAYER_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
// dim counts from 1, leftmost first.
COMLAYER_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
COMLAYER_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// indices leftmost first; the element is copied in or out (strings, variants and
// interfaces deeply, as Automation does).
COMLAYER_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
COMLAYER_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value);
COMLAYER_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
COMLAYER_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
COMLAYER_API HRESULT SafeArrayLock(SAFEARRAY* array);
COMLAYER_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
// The rightmost dimension gets the new bound; new elements are empty, dropped ones freed.
COMLAYER_API HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound);
COMLAYER_API HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);

// Arguments in reverse order, as Automation passes them: rgvarg[0] is the last one.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    ULONG dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    HRESULT scode;
};

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_PROPERTYPUT (-3)
#define LOCALE_USER_DEFAULT 0x0400

class ITypeInfo;

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID locale, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;

protected:
    ~IDispatch() = default;
};

typedef HRESULT (*DllGetClassObjectFunction)(REFCLSID clsid, REFIID iid, void** object);

COMLAYER_API HRESULT CoInitialize(void* reserved);
COMLAYER_API void CoUninitialize();
COMLAYER_API HRESULT OleInitialize(void* reserved);
COMLAYER_API void OleUninitialize();
COMLAYER_API HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);
COMLAYER_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object);
COMLAYER_API HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void* server, REFIID iid, void** object);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back; the text form has 39 units with the terminator.
COMLAYER_API HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid);
COMLAYER_API int StringFromGUID2(REFIID guid, OLECHAR* buffer, int size);

// Libraries loaded by COM. With autoFree the library is one that CoFreeUnusedLibraries may
// unload once its DllCanUnloadNow answers S_OK; CoFreeLibrary unloads at once.
typedef HRESULT (*DllCanUnloadNowFunction)();
COMLAYER_API HINSTANCE CoLoadLibrary(const OLECHAR* path, BOOL autoFree);
COMLAYER_API void CoFreeLibrary(HINSTANCE library);
COMLAYER_API void CoFreeUnusedLibraries();
COMLAYER_API void CoFreeUnusedLibrariesEx(DWORD delay, DWORD reserved);
// The library's own export, found as GetProcAddress finds it.
COMLAYER_API void* CoGetProcAddress(HINSTANCE library, const char* name);

class IGlobalInterfaceTable : public IUnknown {
public:
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
    virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;

protected:
    ~IGlobalInterfaceTable() = default;
};

// Movable global memory. Handles are small numbers, so that a handle fits 32 bits.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
COMLAYER_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
COMLAYER_API void* GlobalLock(HGLOBAL memory);
COMLAYER_API BOOL GlobalUnlock(HGLOBAL memory);
COMLAYER_API size_t GlobalSize(HGLOBAL memory);
COMLAYER_API HGLOBAL GlobalFree(HGLOBAL memory);  // null on success

namespace winstandin {
namespace com {

struct RegistryEntry {
    std::string progId;
    CLSID clsid;
    std::string library;
};
// Parses the ProgID table; lines that do not parse are skipped.
COMLAYER_API std::vector<RegistryEntry> parseRegistry(const std::string& text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal digits in either case.
COMLAYER_API bool parseGuid(const std::string& text, CLSID& clsid);
// Libraries that COM holds loaded now (servers and CoLoadLibrary).
COMLAYER_API int loadedLibraries();
// Whether the library at that path is held by COM.
COMLAYER_API bool isLibraryLoaded(const std::string& path);
// Global memory blocks allocated and not yet freed.
COMLAYER_API int liveGlobalBlocks();
// Appends one code point as UTF-8.
COMLAYER_API void appendUtf8(std::string& out, uint32_t c);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
COMLAYER_API std::string utf8(const std::u16string& text);

} // namespace com
} // namespace winstandin

#endif
