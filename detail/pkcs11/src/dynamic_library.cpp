/*
 * Opens shared libraries and looks up their functions in two ways. DynamicLibrary finds single
 * functions by name on request and remembers their addresses. Pkcs11FunctionTable is filled in one
 * go and is kept only if each required name resolves, so its users can call the entries without
 * testing them one by one. Both own their library handle and close it when destroyed, after which
 * the addresses taken from it must not be used.
 */
#include "pkcs11_wrapper.h"

#include "utf_conversion.h"

#include <PError.h>

#include <dlfcn.h>

namespace detail {
namespace pkcs11_wrapper {

namespace {
// Every failure ends as null, a failed conversion of the path included, so callers have one case
// to test.
void* openLibrary(const std::u16string& path)
{
    // dlopen of an empty name would answer the program itself.
    if (path.empty())
        return nullptr;
    std::string narrow;
    try {
        narrow = wstringToUtf8(path);
    } catch (...) {
        return nullptr;
    }
    // dlopen stops at the first zero character and would open a shorter name than the one given.
    if (narrow.find('\0') != std::string::npos)
        return nullptr;
    // RTLD_LOCAL matters because PKCS#11 modules export the same C_ names; each stays reachable
    // through its own handle only. RTLD_NOW makes a module with unresolved functions fail here,
    // not in a later call.
    return ::dlopen(narrow.c_str(), RTLD_NOW | RTLD_LOCAL);
}
} // namespace

DynamicLibrary::~DynamicLibrary() { free(); }

bool DynamicLibrary::load(const std::u16string& path)
{
    // The old library goes first, so a failed load leaves the object empty and not with its former
    // library.
    free();
    module_ = openLibrary(path);
    return module_ != nullptr;
}

void DynamicLibrary::free()
{
    // The cached addresses point into the library that is about to be closed.
    cache_.clear();
    if (module_)
        ::dlclose(module_);
    module_ = nullptr;
}

// Only hits are cached; a missing name is looked up again each time. Null means no library or no
// such function, and get_function turns both into an exception.
void* DynamicLibrary::find_function(const std::string& name)
{
    if (!module_)
        return nullptr;
    auto it = cache_.find(name);
    if (it != cache_.end())
        return it->second;
    void* address = ::dlsym(module_, name.c_str());
    if (address)
        cache_[name] = address;
    return address;
}

void* DynamicLibrary::get_function(const std::string& name)
{
    void* address = find_function(name);
    if (!address)
        throw PError(1, PString("function not found in library " + name),
                     PString("detail/pkcs11/include/pkcs11_wrapper.h"), PString(), 143);
    return address;
}

Pkcs11FunctionTable::~Pkcs11FunctionTable() { unload(); }

// Clears every pointer before the library is closed, so the table holds none into unmapped code. A
// second call finds module null and closes nothing, which lets load_function_table and the
// destructor call it freely.
void Pkcs11FunctionTable::unload()
{
    void* old = module;
    module = nullptr;
    function_list = nullptr;
    C_GetFunctionList = nullptr;
    create_csr = pkcs7_sign = free_buffer = nullptr;
    C_GenerateKey = nullptr; C_CloseSession = nullptr; C_FindObjectsInit = nullptr; C_Logout = nullptr;
    C_OpenSession = nullptr; C_FindObjectsFinal = nullptr; C_DecryptInit = nullptr; C_GetSlotList = nullptr;
    C_Login = nullptr; C_GetSlotInfo = nullptr; C_GetAttributeValue = nullptr; C_Initialize = nullptr;
    C_Finalize = nullptr; C_FindObjects = nullptr; C_CreateObject = nullptr; C_GetTokenInfo = nullptr;
    C_DestroyObject = nullptr; C_GetMechanismList = nullptr; C_GetMechanismInfo = nullptr; C_InitToken = nullptr;
    C_InitPIN = nullptr; C_GenerateKeyPair = nullptr; C_DigestInit = nullptr; C_Digest = nullptr;
    C_SignInit = nullptr; C_Sign = nullptr; C_VerifyInit = nullptr; C_Verify = nullptr;
    if (old)
        ::dlclose(old);
}

namespace {
// Declared early because load_function_table stands before the definition; both blocks belong to
// the same unnamed namespace.
bool resolve_function_table(Pkcs11FunctionTable& table);
}

// Unloads whatever the table held before trying the new path. On false the table is therefore
// empty, even if it was usable before the call.
bool load_function_table(Pkcs11FunctionTable& table, const std::u16string& path)
{
    table.unload();
    table.module = openLibrary(path);
    if (!table.module)
        return false;
    // A library that lacks an entry point is not kept: a later init with an empty path would
    // otherwise take the half-filled table and call through its null entries.
    if (!resolve_function_table(table)) {
        table.unload();
        return false;
    }
    return true;
}

namespace {
// Needs table.module to be open. On false the entries found so far stay set, and the caller has to
// unload the table.
bool resolve_function_table(Pkcs11FunctionTable& table)
{
    auto resolve = [&table](const char* name) { return ::dlsym(table.module, name); };
    // Views each typed function pointer as a void* slot, so that one loop can fill pointers of
    // different types.
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry standard[] = {
        {"C_GenerateKey", reinterpret_cast<void**>(&table.C_GenerateKey)},
        {"C_CloseSession", reinterpret_cast<void**>(&table.C_CloseSession)},
        {"C_FindObjectsInit", reinterpret_cast<void**>(&table.C_FindObjectsInit)},
        {"C_Logout", reinterpret_cast<void**>(&table.C_Logout)},
        {"C_OpenSession", reinterpret_cast<void**>(&table.C_OpenSession)},
        {"C_FindObjectsFinal", reinterpret_cast<void**>(&table.C_FindObjectsFinal)},
        {"C_DecryptInit", reinterpret_cast<void**>(&table.C_DecryptInit)},
        {"C_GetSlotList", reinterpret_cast<void**>(&table.C_GetSlotList)},
        {"C_Login", reinterpret_cast<void**>(&table.C_Login)},
        {"C_GetSlotInfo", reinterpret_cast<void**>(&table.C_GetSlotInfo)},
        {"C_GetAttributeValue", reinterpret_cast<void**>(&table.C_GetAttributeValue)},
        {"C_Initialize", reinterpret_cast<void**>(&table.C_Initialize)},
        {"C_Finalize", reinterpret_cast<void**>(&table.C_Finalize)},
        {"C_FindObjects", reinterpret_cast<void**>(&table.C_FindObjects)},
        {"C_GetTokenInfo", reinterpret_cast<void**>(&table.C_GetTokenInfo)},
        {"C_DestroyObject", reinterpret_cast<void**>(&table.C_DestroyObject)},
        {"C_GetMechanismList", reinterpret_cast<void**>(&table.C_GetMechanismList)},
        {"C_GetMechanismInfo", reinterpret_cast<void**>(&table.C_GetMechanismInfo)},
        {"C_InitToken", reinterpret_cast<void**>(&table.C_InitToken)},
        {"C_InitPIN", reinterpret_cast<void**>(&table.C_InitPIN)},
        {"C_GenerateKeyPair", reinterpret_cast<void**>(&table.C_GenerateKeyPair)},
        {"C_DigestInit", reinterpret_cast<void**>(&table.C_DigestInit)},
        {"C_Digest", reinterpret_cast<void**>(&table.C_Digest)},
        {"C_SignInit", reinterpret_cast<void**>(&table.C_SignInit)},
        {"C_Sign", reinterpret_cast<void**>(&table.C_Sign)},
        {"C_VerifyInit", reinterpret_cast<void**>(&table.C_VerifyInit)},
        {"C_Verify", reinterpret_cast<void**>(&table.C_Verify)},
        {"C_CreateObject", reinterpret_cast<void**>(&table.C_CreateObject)},
    };
    // Stops at the first name that is missing. An entry added to the table belongs in this list
    // and in unload, or it is left unset here or dangling there.
    for (const Entry& e : standard)
        if (!(*e.slot = resolve(e.name)))
            return false;
    // Each row holds the preferred name and the one tried if that is missing: "freeBuffer" counts
    // only where "C_EX_FreeBuffer" is not found. The rows must keep the order of vendorSlots, as
    // the loop pairs them by index.
    const char* const vendor[][2] = {
        {"C_EX_CreateCSR", "createCSR"}, {"C_EX_PKCS7Sign", "pkcs7Sign"}, {"C_EX_FreeBuffer", "freeBuffer"}};
    void** vendorSlots[] = {&table.create_csr, &table.pkcs7_sign, &table.free_buffer};
    for (int i = 0; i < 3; ++i) {
        *vendorSlots[i] = resolve(vendor[i][0]);
        if (!*vendorSlots[i])
            *vendorSlots[i] = resolve(vendor[i][1]);
        // The vendor functions are as compulsory as the standard ones, so a plain PKCS#11 module
        // without them is rejected.
        if (!*vendorSlots[i])
            return false;
    }
    table.C_GetFunctionList = reinterpret_cast<CK_C_GetFunctionList>(resolve("C_GetFunctionList"));
    if (!table.C_GetFunctionList)
        return false;
    table.C_GetFunctionList(&table.function_list);
    return true;
}
} // namespace

// Puts the default path in place of an empty one, which load_function_table does not do itself.
bool load_function_table_from(Pkcs11FunctionTable& table, const std::u16string& path)
{
    static const std::u16string defaultLibraryPath;
    return load_function_table(table, path.empty() ? defaultLibraryPath : path);
}

} // namespace pkcs11_wrapper
} // namespace detail
