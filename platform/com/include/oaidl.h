#ifndef OAIDL_STANDIN_H
#define OAIDL_STANDIN_H

// Type information of Automation servers, on POSIX. A server's type library resource is the
// description it exports as "TessaryTypeLibraryResource" (a TessaryTypeLibrary below); LoadTypeLib
// reads it from the module, copying everything, and hands out ITypeLib and ITypeInfo over
// the copy. The dual interfaces are described as dispatch interfaces (TKIND_DISPATCH): the
// functions script calls, an out-and-retval parameter becoming the function's result.

#include "ole2.h"

typedef LONG MEMBERID;
typedef DWORD HREFTYPE;
typedef LONG SCODE;
typedef uint16_t USHORT;
typedef int INT;
#define MEMBERID_NIL DISPID_UNKNOWN

#define TYPE_E_ELEMENTNOTFOUND ((HRESULT)0x8002802Bu)
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801Du)
#define TYPE_E_CANTLOADLIBRARY ((HRESULT)0x80029C4Au)
#define TYPE_E_REGISTRYACCESS ((HRESULT)0x8002801Cu)

enum TYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS, TKIND_ALIAS,
                TKIND_UNION };
enum FUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };
enum CALLCONV { CC_CDECL = 1, CC_STDCALL = 4 };
enum SYSKIND { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };

#define PARAMFLAG_NONE 0x0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
#define PARAMFLAG_FRETVAL 0x8
#define TYPEFLAG_FCANCREATE 0x2
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000
#define FUNCFLAG_FHIDDEN 0x40
#define IMPLTYPEFLAG_FDEFAULT 0x1

struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;  // VT_PTR
        HREFTYPE hreftype;  // VT_USERDEFINED
    };
    VARTYPE vt;
};
struct PARAMDESC {
    void* pparamdescex;
    uint16_t wParamFlags;
};
struct ELEMDESC {
    TYPEDESC tdesc;
    PARAMDESC paramdesc;
};
struct FUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    OLECHAR* lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
};
struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

class ITypeLib;

class ITypeInfo : public IUnknown {
public:
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT GetTypeComp(void** comp) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
    virtual HRESULT GetVarDesc(UINT index, void** desc) = 0;
    // The member's name, then its parameters' names (the result parameter left out).
    virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* type) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
    // names[0] a member (any ASCII case), the others its parameters, answered as positions.
    virtual HRESULT GetIDsOfNames(OLECHAR** names, UINT count, MEMBERID* ids) = 0;
    // Through the instance's IDispatch::Invoke.
    virtual HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argError) = 0;
    // MEMBERID_NIL: the type itself.
    virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) = 0;
    virtual HRESULT GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name, WORD* ordinal) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE type, ITypeInfo** info) = 0;
    virtual HRESULT AddressOfMember(MEMBERID id, INVOKEKIND kind, void** address) = 0;
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT GetMops(MEMBERID id, BSTR* mops) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual void ReleaseVarDesc(void* desc) = 0;

protected:
    ~ITypeInfo() = default;
};

class ITypeLib : public IUnknown {
public:
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
    virtual HRESULT GetTypeComp(void** comp) = 0;
    // Index -1: the library itself.
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) = 0;
    virtual HRESULT IsName(OLECHAR* name, ULONG hash, BOOL* found) = 0;
    virtual HRESULT FindName(OLECHAR* name, ULONG hash, ITypeInfo** infos, MEMBERID* ids, USHORT* found) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

protected:
    ~ITypeLib() = default;
};

extern COMLAYER_API const IID IID_ITypeInfo;
extern COMLAYER_API const IID IID_ITypeLib;

// The resource. A parameter's type is `vt` under `pointers` levels of VT_PTR; VT_USERDEFINED
// names one of the library's interfaces by `type`.
struct TessaryTypeInterface;
struct TessaryTypeParam {
    const char16_t* name;
    VARTYPE vt;
    uint16_t pointers;
    uint16_t flags;  // PARAMFLAG_*
    const TessaryTypeInterface* type;
};
struct TessaryTypeFunction {
    DISPID id;
    const char16_t* name;
    const char16_t* help;
    const TessaryTypeParam* params;
    UINT paramCount;
    WORD funcFlags;  // FUNCFLAG_*
};
struct TessaryTypeInterface {
    const IID* iid;
    const char16_t* name;
    const char16_t* help;
    const TessaryTypeInterface* base;  // null: IDispatch
    const TessaryTypeFunction* functions;
    UINT functionCount;
    WORD typeFlags;  // TYPEFLAG_*
};
struct TessaryTypeClass {
    const CLSID* clsid;
    const char16_t* name;
    const char16_t* help;
    const TessaryTypeInterface* defaultInterface;
    WORD typeFlags;
};
struct TessaryTypeLibrary {
    const GUID* libid;
    const char16_t* name;
    const char16_t* help;
    WORD major;
    WORD minor;
    LCID lcid;
    SYSKIND syskind;
    const TessaryTypeInterface* const* interfaces;
    UINT interfaceCount;
    const TessaryTypeClass* classes;
    UINT classCount;
};

// The parameters script passes: all but the out-and-retval one.
inline UINT tessaryInParams(const TessaryTypeFunction& f)
{
    UINT n = 0;
    for (UINT i = 0; i < f.paramCount; ++i)
        if (!(f.params[i].flags & PARAMFLAG_FRETVAL))
            ++n;
    return n;
}

enum REGKIND { REGKIND_DEFAULT, REGKIND_REGISTER, REGKIND_NONE };
// The type library resource of a module; TYPE_E_CANTLOADLIBRARY when it has none.
COMLAYER_API HRESULT LoadTypeLib(const OLECHAR* path, ITypeLib** lib);
COMLAYER_API HRESULT LoadTypeLibEx(const OLECHAR* path, REGKIND kind, ITypeLib** lib);
// Through HKEY_CLASSES_ROOT\TypeLib\{libid}\<major>.<minor>\<lcid>\win64 (win32 in i386 builds).
COMLAYER_API HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, BSTR* path);
COMLAYER_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// The user's TypeLib\{libid}\<version> (help text, 0\win64 or 0\win32 = path, FLAGS, HELPDIR)
// and Interface\{iid} of each dual interface (name, ProxyStubClsid32, TypeLib with Version).
COMLAYER_API HRESULT RegisterTypeLibForUser(ITypeLib* lib, const OLECHAR* path, const OLECHAR* helpDir);
// Removes that version's keys and the Interface keys naming the library, then the library's
// key when no version is left.
COMLAYER_API HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND kind);

namespace winstandin {
namespace com {
// A library over a description in memory (copied), as LoadTypeLib makes from a module.
COMLAYER_API HRESULT createTypeLib(const TessaryTypeLibrary& description, ITypeLib** lib);
} // namespace com
} // namespace winstandin

#endif
