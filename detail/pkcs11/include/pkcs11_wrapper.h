#ifndef SIGVAULT_PKCS11_WRAPPER_H
#define SIGVAULT_PKCS11_WRAPPER_H

#include "cryptoki_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace detail {
namespace pkcs11_wrapper {

// One library loaded at run time; frees it when destroyed.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // UTF-16 path; a bare file name is searched the loader's way (RUNPATH of the add-in).
    bool load(const std::u16string& path);
    void free();
    void* module() const { return module_; }

    void* find_function(const std::string& name);
    // As find_function, but a missing function raises PError 1.
    void* get_function(const std::string& name);

private:
    void* module_ = nullptr;
    std::map<std::string, void*> cache_;
};

// The entry points of one Cryptoki library.
struct Pkcs11FunctionTable {
    Pkcs11FunctionTable() = default;
    ~Pkcs11FunctionTable();
    Pkcs11FunctionTable(const Pkcs11FunctionTable&) = delete;
    Pkcs11FunctionTable& operator=(const Pkcs11FunctionTable&) = delete;

    // Frees the module and clears every member.
    void unload();

    CK_C_GenerateKey C_GenerateKey = nullptr;
    CK_C_CloseSession C_CloseSession = nullptr;
    CK_C_FindObjectsInit C_FindObjectsInit = nullptr;
    CK_C_Logout C_Logout = nullptr;
    CK_C_OpenSession C_OpenSession = nullptr;
    CK_C_FindObjectsFinal C_FindObjectsFinal = nullptr;
    CK_C_DecryptInit C_DecryptInit = nullptr;
    CK_C_GetSlotList C_GetSlotList = nullptr;
    CK_C_Login C_Login = nullptr;
    CK_C_GetSlotInfo C_GetSlotInfo = nullptr;
    CK_C_GetAttributeValue C_GetAttributeValue = nullptr;
    CK_C_Initialize C_Initialize = nullptr;
    CK_C_Finalize C_Finalize = nullptr;
    CK_C_FindObjects C_FindObjects = nullptr;
    CK_C_CreateObject C_CreateObject = nullptr;
    CK_C_GetTokenInfo C_GetTokenInfo = nullptr;
    CK_C_DestroyObject C_DestroyObject = nullptr;
    CK_C_GetMechanismList C_GetMechanismList = nullptr;
    CK_C_GetMechanismInfo C_GetMechanismInfo = nullptr;
    CK_C_InitToken C_InitToken = nullptr;
    CK_C_InitPIN C_InitPIN = nullptr;
    CK_C_GenerateKeyPair C_GenerateKeyPair = nullptr;
    CK_C_DigestInit C_DigestInit = nullptr;
    CK_C_Digest C_Digest = nullptr;
    CK_C_SignInit C_SignInit = nullptr;
    CK_C_Sign C_Sign = nullptr;
    CK_C_VerifyInit C_VerifyInit = nullptr;
    CK_C_Verify C_Verify = nullptr;
    void* create_csr = nullptr;
    void* pkcs7_sign = nullptr;
    void* free_buffer = nullptr;
    CK_C_GetFunctionList C_GetFunctionList = nullptr;
    CK_FUNCTION_LIST* function_list = nullptr;
    void* module = nullptr;
};

// Loads the library at the path into the table; false when it cannot be loaded or lacks
// a standard entry point or one of the three vendor extensions.
bool load_function_table(Pkcs11FunctionTable& table, const std::u16string& path);
// The same; an empty path stands for the default library path, which is empty.
bool load_function_table_from(Pkcs11FunctionTable& table, const std::u16string& path);

class PKCS11Backend {
public:
    explicit PKCS11Backend(std::string name) : name_(std::move(name)) {}
    virtual ~PKCS11Backend() = default;
    PKCS11Backend(const PKCS11Backend&) = delete;
    PKCS11Backend& operator=(const PKCS11Backend&) = delete;

    virtual std::string default_settings() const { return std::string(); }
    void set_settings(const std::string& settings);
    std::string settings() const { return settings_; }
    uint32_t state() const { return state_; }
    virtual uint32_t init() = 0;
    virtual bool is_available() const = 0;
    virtual Pkcs11FunctionTable& function_table() = 0;
    virtual DynamicLibrary* extension_library(int32_t id) = 0;

    const std::string& name() const { return name_; }
    bool initialised() const { return (state_ & 1u) != 0; }

    // Held around init and around every operation on the back end's library, so that
    // one thread cannot finalise the library under another.
    std::mutex& lock() { return lock_; }

protected:
    // Steps common to both back ends; true when the table is loaded and bit 0 set.
    bool init_common(Pkcs11FunctionTable& table);

    uint32_t state_ = 0;
    std::string name_;
    std::string settings_;
    std::mutex lock_;
};

class RutokenBackend : public PKCS11Backend {
public:
    RutokenBackend() : PKCS11Backend("rutoken") {}
    std::string default_settings() const override;
    uint32_t init() override;
    bool is_available() const override { return true; }
    Pkcs11FunctionTable& function_table() override { return table_; }
    DynamicLibrary* extension_library(int32_t) override { return nullptr; }

    DynamicLibrary& engine_library() { return engine_; }
    DynamicLibrary& crypto_library() { return crypto_; }

private:
    Pkcs11FunctionTable table_;
    DynamicLibrary engine_;
    DynamicLibrary crypto_;
};

class JacartaBackend : public PKCS11Backend {
public:
    JacartaBackend() : PKCS11Backend("jacarta") {}
    std::string default_settings() const override;
    uint32_t init() override;
    bool is_available() const override { return true; }
    Pkcs11FunctionTable& function_table() override { return table_; }
    DynamicLibrary* extension_library(int32_t id) override;

private:
    Pkcs11FunctionTable table_;
    std::map<int32_t, std::unique_ptr<DynamicLibrary>> extensions_;
};

// The back ends of the process, in registration order: "rutoken", then "jacarta".
class BackendRegistry {
public:
    BackendRegistry();
    std::vector<std::string> names() const;
    std::shared_ptr<PKCS11Backend> find(const std::string& name) const;

private:
    std::vector<std::pair<std::string, std::shared_ptr<PKCS11Backend>>> backends_;
};

BackendRegistry& get_backend_registry();
std::shared_ptr<PKCS11Backend> find_backend(const std::string& name);

// The process-wide table: with an empty path, the "rutoken" back end's library (TokenException 2
// before that back end is initialised); with a path, that library loaded once.
Pkcs11FunctionTable& default_function_table(const std::u16string& path);

} // namespace pkcs11_wrapper

namespace pkcs11 {
// Initialises the back end that the settings' "type" names; true, or raises.
bool init_library(const std::u16string& settings);
} // namespace pkcs11
} // namespace detail

#endif
