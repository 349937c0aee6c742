/*
 * Fixes the binary boundary between component libraries and the shared layer: fixed-width types,
 * pure virtual interfaces and C-linkage functions. A component obtains a manager, names a class by
 * identifier or contract, and receives an object through a void** whose real type is given by the
 * interface identifier passed along; it then owes a Release. Strings cross as small structs whose
 * storage is reached through the exported functions, and failures travel as result codes. Field
 * layouts, constants and virtual method order must therefore match in every library built against
 * them.
 */
#ifndef XPCOM_LAYER_XPCOM_H
#define XPCOM_LAYER_XPCOM_H

// The browser's component model as its components see it: reference-counted interfaces
// named by 128-bit identifiers, result codes, the component and service managers, strings,
// the allocator, monitors and atomic counters. One browser-side library (libxpcomlayer.so)
// implements the exported functions; every component of the process shares it.

#include <cstddef>
#include <cstdint>

// Keeps a function exported even when the library is built with hidden visibility as its default.
#define XPCOM_API __attribute__((visibility("default")))

typedef uint32_t nsresult;
typedef uint32_t nsrefcnt;
// A 32-bit integer, not a C++ bool, so an out parameter of type PRBool* needs a PRBool variable
// behind it.
typedef int32_t PRBool;
// Always 16 bits, whereas wchar_t has 32 on Linux; literals for it are written u"...".
typedef char16_t PRUnichar;
typedef int32_t PRInt32;
typedef uint32_t PRUint32;
typedef int16_t PRInt16;
typedef uint16_t PRUint16;

#define PR_TRUE 1
#define PR_FALSE 0

// Result codes. The failures that COM shares carry the COM values.
#define NS_OK ((nsresult)0)
#define NS_ERROR_NOT_IMPLEMENTED ((nsresult)0x80004001u)
#define NS_ERROR_NO_INTERFACE ((nsresult)0x80004002u)
#define NS_ERROR_NULL_POINTER ((nsresult)0x80004003u)
#define NS_ERROR_ABORT ((nsresult)0x80004004u)
#define NS_ERROR_FAILURE ((nsresult)0x80004005u)
#define NS_ERROR_UNEXPECTED ((nsresult)0x8000FFFFu)
#define NS_ERROR_OUT_OF_MEMORY ((nsresult)0x8007000Eu)
#define NS_ERROR_INVALID_ARG ((nsresult)0x80070057u)
#define NS_ERROR_NO_AGGREGATION ((nsresult)0x80040110u)
#define NS_ERROR_FACTORY_NOT_REGISTERED ((nsresult)0x80040154u)
#define NS_ERROR_NOT_INITIALIZED ((nsresult)0xC1F30001u)
// Has the same value as NS_ERROR_INVALID_ARG, so the two cannot be told apart and cannot both be
// cases of one switch.
#define NS_ERROR_ILLEGAL_VALUE ((nsresult)0x80070057u)
#define NS_ERROR_CANNOT_CONVERT_DATA ((nsresult)0x80460001u)
#define NS_ERROR_FILE_TARGET_DOES_NOT_EXIST ((nsresult)0x80520006u)
// Tests only the top bit: 0x80004005 & 0x80000000 is nonzero, a failure. A code with that bit
// clear is a success even if it is not NS_OK, so comparing with NS_OK is the stricter test.
#define NS_FAILED(rv) (((rv) & 0x80000000u) != 0)
#define NS_SUCCEEDED(rv) (((rv) & 0x80000000u) == 0)

// The fields take 4 + 2 + 2 + 8 = 16 bytes without padding. It stays a plain aggregate so that the
// kIID constants can be brace-initialized at compile time.
struct nsID {
    uint32_t m0;
    uint16_t m1;
    uint16_t m2;
    uint8_t m3[8];

    // Compares field by field and stops at the first difference, the wider fields first.
    bool Equals(const nsID& other) const
    {
        if (m0 != other.m0 || m1 != other.m1 || m2 != other.m2)
            return false;
        for (int i = 0; i < 8; ++i)
            if (m3[i] != other.m3[i])
                return false;
        return true;
    }
};
typedef nsID nsIID;
typedef nsID nsCID;

// Every interface names its identifier as kIID; this reads it.
#define NS_GET_IID(T) (T::kIID)

// The root of the interfaces. Its three methods come first in each derived interface's table, so
// any interface pointer can be queried and counted in the same way.
class nsISupports {
public:
    static constexpr nsIID kIID = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // A pointer handed out carries its own reference. construct in glue.h relies on this: it
    // releases its own reference straight after the query, and the object lives on only if the
    // query succeeded.
    virtual nsresult QueryInterface(const nsIID& iid, void** result) = 0;
    virtual nsrefcnt AddRef() = 0;
    // Answers the count that remains. At 0 an object using XPCOM_DECL_REFCOUNT has deleted itself,
    // so the pointer must not be used again.
    virtual nsrefcnt Release() = 0;
protected:
    // Protected, so that delete on an nsISupports* does not compile, and not virtual, so that it
    // adds no entries to the method table.
    ~nsISupports() = default;
};

// ---- strings: opaque containers reached through the layer's functions -----------------

// A wide string; what its fields mean is the layer's business.
class nsAString {
public:
    // Null until the container is initialized. While it is null, reading gives an empty text of
    // length 0 and setting answers NS_ERROR_NOT_INITIALIZED.
    void* mData = nullptr;
    // Counts characters, not bytes: u"abc" gives 3. It is refreshed on each successful set, while
    // NS_StringGetData takes the length from the stored text itself.
    uint32_t mLength = 0;
    uint32_t mFlags = 0;
};
// An 8-bit string (UTF-8 where text).
class nsACString {
public:
    void* mData = nullptr;
    uint32_t mLength = 0;
    uint32_t mFlags = 0;
};

extern "C" {
// Call it once for each container and pair it with NS_StringContainerFinish. It overwrites mData
// without freeing what was there.
XPCOM_API nsresult NS_StringContainerInit(nsAString& container);
XPCOM_API void NS_StringContainerFinish(nsAString& container);
// The data and length; the data stays valid until the string changes.
XPCOM_API uint32_t NS_StringGetData(const nsAString& string, const PRUnichar** data, PRBool* terminated);
// Replaces the text; length UINT32_MAX means a zero-terminated text.
XPCOM_API nsresult NS_StringSetData(nsAString& string, const PRUnichar* data, uint32_t length);
XPCOM_API nsresult NS_CStringContainerInit(nsACString& container);
XPCOM_API void NS_CStringContainerFinish(nsACString& container);
XPCOM_API uint32_t NS_CStringGetData(const nsACString& string, const char** data, PRBool* terminated);
XPCOM_API nsresult NS_CStringSetData(nsACString& string, const char* data, uint32_t length);

// ---- allocator -------------------------------------------------------------------------
XPCOM_API void* NS_Alloc(size_t size);
// On failure it answers null and the old block stays valid, so keep the old pointer until the
// result is checked.
XPCOM_API void* NS_Realloc(void* block, size_t size);
XPCOM_API void NS_Free(void* block);

// ---- monitors and atomic counters --------------------------------------------------------
struct PRMonitor;
XPCOM_API PRMonitor* PR_NewMonitor();
XPCOM_API void PR_DestroyMonitor(PRMonitor* monitor);
XPCOM_API void PR_EnterMonitor(PRMonitor* monitor);
XPCOM_API int PR_ExitMonitor(PRMonitor* monitor);  // 0 on success
XPCOM_API int32_t PR_AtomicIncrement(int32_t* value);
XPCOM_API int32_t PR_AtomicDecrement(int32_t* value);
}

// Equals UINT32_MAX, so this one value cannot serve as a real length.
#define NS_STRING_LENGTH_ZERO_TERMINATED 0xFFFFFFFFu

// Owning forms of the opaque strings.
class nsString : public nsAString {
public:
    nsString() { NS_StringContainerInit(*this); }
    // With a length, only that many characters are taken: nsString(u"abcdef", 3) holds "abc". A
    // null text gives an empty string.
    explicit nsString(const PRUnichar* text, uint32_t length = NS_STRING_LENGTH_ZERO_TERMINATED)
    {
        NS_StringContainerInit(*this);
        NS_StringSetData(*this, text, length);
    }
    // A member-wise copy would share mData, and both destructors would then delete the same heap
    // string.
    nsString(const nsString&) = delete;
    nsString& operator=(const nsString&) = delete;
    ~nsString() { NS_StringContainerFinish(*this); }
};
class nsCString : public nsACString {
public:
    nsCString() { NS_CStringContainerInit(*this); }
    nsCString(const nsCString&) = delete;
    nsCString& operator=(const nsCString&) = delete;
    ~nsCString() { NS_CStringContainerFinish(*this); }
};

// ---- component model -------------------------------------------------------------------

class nsIFile : public nsISupports {
public:
    static constexpr nsIID kIID = {0x09b160f8, 0xe5cc, 0x4b09, {0x93, 0x6f, 0xe8, 0x92, 0xf4, 0x28, 0x84, 0x6f}};
    virtual nsresult GetNativePath(nsACString& path) = 0;
};

class nsIFactory : public nsISupports {
public:
    static constexpr nsIID kIID = {0x00000001, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // A non-null outer asks for aggregation; classes built with construct in glue.h refuse it with
    // NS_ERROR_NO_AGGREGATION.
    virtual nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) = 0;
    virtual nsresult LockFactory(PRBool lock) = 0;
};

// Creates a new object for each request, where the service manager hands out one shared instance.
// A class is named either by its identifier or by its contract text.
class nsIComponentManager : public nsISupports {
public:
    static constexpr nsIID kIID = {0x48cb6c22, 0x11aa, 0x4a39, {0xb0, 0x39, 0x18, 0x0e, 0x84, 0x6f, 0x79, 0x30}};
    virtual nsresult GetClassObject(const nsCID& cid, const nsIID& iid, void** result) = 0;
    virtual nsresult GetClassObjectByContractID(const char* contract, const nsIID& iid, void** result) = 0;
    virtual nsresult CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid, void** result) = 0;
    virtual nsresult CreateInstanceByContractID(const char* contract, nsISupports* outer, const nsIID& iid,
                                                void** result) = 0;
};

class nsIServiceManager : public nsISupports {
public:
    static constexpr nsIID kIID = {0x9a082f8d, 0x7e10, 0x4974, {0xbd, 0xbe, 0xba, 0x27, 0x2a, 0x8a, 0x60, 0x44}};
    virtual nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) = 0;
    virtual nsresult GetServiceByContractID(const char* contract, const nsIID& iid, void** result) = 0;
    virtual nsresult IsServiceInstantiated(const nsCID& cid, const nsIID& iid, PRBool* result) = 0;
    virtual nsresult IsServiceInstantiatedByContractID(const char* contract, const nsIID& iid,
                                                       PRBool* result) = 0;
};

// Through which a module records its classes while it registers itself.
class nsIComponentRegistrar : public nsISupports {
public:
    static constexpr nsIID kIID = {0xe3688386, 0x1723, 0x4509, {0x8b, 0x84, 0x07, 0x10, 0x20, 0x07, 0x20, 0x50}};
    virtual nsresult AutoRegister(nsIFile* location) = 0;
    virtual nsresult AutoUnregister(nsIFile* location) = 0;
    virtual nsresult RegisterFactory(const nsCID& cid, const char* className, const char* contract,
                                     nsIFactory* factory) = 0;
    virtual nsresult UnregisterFactory(const nsCID& cid, nsIFactory* factory) = 0;
    // Records where the class can be loaded from instead of a factory object, so no factory has to
    // exist at registration.
    virtual nsresult RegisterFactoryLocation(const nsCID& cid, const char* className, const char* contract,
                                             nsIFile* location, const char* loaderString, const char* type) = 0;
};

class nsIModule : public nsISupports {
public:
    static constexpr nsIID kIID = {0x82cc7bd4, 0xef2d, 0x4b61, {0xb4, 0x89, 0x87, 0x01, 0xcc, 0x6b, 0x5a, 0x10}};
    virtual nsresult GetClassObject(nsIComponentManager* manager, const nsCID& cid, const nsIID& iid,
                                    void** result) = 0;
    // Receives the same location, loaderString and type that RegisterFactoryLocation takes, so a
    // module can pass them on unchanged.
    virtual nsresult RegisterSelf(nsIComponentManager* manager, nsIFile* location, const char* loaderString,
                                  const char* type) = 0;
    virtual nsresult UnregisterSelf(nsIComponentManager* manager, nsIFile* location,
                                    const char* loaderString) = 0;
    virtual nsresult CanUnload(nsIComponentManager* manager, PRBool* result) = 0;
};

// The one entry point of a component library.
typedef nsresult (*nsGetModuleProc)(nsIComponentManager* manager, nsIFile* location, nsIModule** result);

extern "C" {
// The managers of the running layer (a reference is added); NS_ERROR_NOT_INITIALIZED before start.
XPCOM_API nsresult NS_GetComponentManager(nsIComponentManager** result);
XPCOM_API nsresult NS_GetServiceManager(nsIServiceManager** result);
XPCOM_API nsresult NS_GetComponentRegistrar(nsIComponentRegistrar** result);
}

#endif
