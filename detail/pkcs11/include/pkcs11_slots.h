#ifndef SIGVAULT_PKCS11_SLOTS_H
#define SIGVAULT_PKCS11_SLOTS_H

#include "pkcs11_wrapper.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace detail {
namespace pkcs11 {

using pkcs11_wrapper::PKCS11Backend;
using pkcs11_wrapper::Pkcs11FunctionTable;

// The initialise arguments of every token operation: OS locking, no callbacks.
CK_C_INITIALIZE_ARGS* Pkcs11InitArgs();

// A resolved slot reference; holds the back end's lock for the whole operation.
struct SlotTarget {
    std::shared_ptr<PKCS11Backend> backend;
    CK_SLOT_ID slot = 0;
    std::unique_lock<std::mutex> hold;
};

// "name:id": 10201 for a reference without two pieces or whose id is not decimal digits
// fitting 32 bits, 10202 for an unknown back end, 10203 for one not initialised. The
// messages end in a blank and the reference.
SlotTarget resolve_slot(const std::string& reference, const std::string& method, int line);

void refresh_slot_list(Pkcs11FunctionTable& table, const std::string& backendName);

class SessionGuard {
public:
    SessionGuard() = default;
    explicit SessionGuard(Pkcs11FunctionTable& table) : table_(&table) {}
    ~SessionGuard() { close(); }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

    CK_RV initialize(CK_C_INITIALIZE_ARGS* args);
    CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags);
    CK_RV login(CK_USER_TYPE user, const std::string& pin);
    void close() noexcept;

    CK_SESSION_HANDLE session() const { return session_; }

private:
    Pkcs11FunctionTable* table(); // the given table, or the default one
    Pkcs11FunctionTable* table_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
    bool initialised_ = false;
    bool open_ = false;
    bool loggedIn_ = false;
};

CK_RV find_objects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count,
                   std::vector<CK_OBJECT_HANDLE>& found, Pkcs11FunctionTable* table);
// Reads CKA_KEY_TYPE; a value of another size than a CK_ULONG is refused.
CK_RV get_key_type(Pkcs11FunctionTable* table, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_KEY_TYPE& keyType);

std::unique_ptr<CK_MECHANISM> digest_mechanism_for(CK_KEY_TYPE keyType);
std::unique_ptr<CK_MECHANISM> sign_mechanism_for(CK_KEY_TYPE keyType);
std::unique_ptr<CK_MECHANISM> sign_with_hash_mechanism_for(CK_KEY_TYPE keyType);

std::string private_key_label(const std::string& id);
std::string public_key_label(const std::string& id);

std::vector<std::string> split_string(const std::string& text, char separator);
std::string strip_certificate_armour(const std::string& pem);

// From the certificate text of the JaCarta library: the hexadecimal serial number after
// "Serial Number:", and the indented block after "Subject:" with its \xx escapes decoded.
std::string parse_serial_number(const char* text, std::size_t length);
std::string parse_subject(const char* text, std::size_t length);

// {"available slot number": [...]} of every initialised back end, or "null".
std::string get_slot_list(bool tokenPresent);

} // namespace pkcs11
} // namespace detail

#endif
