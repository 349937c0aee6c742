#ifndef OLE2_STANDIN_H
#define OLE2_STANDIN_H

// The COM and OLE Automation calls of the suite, on POSIX: in-process servers only. A
// server is a shared library exporting DllGetClassObject; ProgIDs map to a CLSID and a
// library through the table in the file $TESSARY_COM_REGISTRY, one line each:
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

enum VARENUM : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11, VT_UI4 = 19,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        SHORT iVal;
        ULONG ulVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        int64_t llVal;
    };
};
typedef VARIANT VARIANTARG;

COMLAYER_API void VariantInit(VARIANT* value);
COMLAYER_API HRESULT VariantClear(VARIANT* value);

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
#define DISPID_PROPERTYPUT (-3)
#define LOCALE_USER_DEFAULT 0x0400

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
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
// Global memory blocks allocated and not yet freed.
COMLAYER_API int liveGlobalBlocks();
// Appends one code point as UTF-8.
COMLAYER_API void appendUtf8(std::string& out, uint32_t c);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
COMLAYER_API std::string utf8(const std::u16string& text);

} // namespace com
} // namespace winstandin

#endif
