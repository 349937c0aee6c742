/*
 * Finds slots, opens token sessions and searches objects for the PKCS#11 operations, and parses
 * certificate text. A "backend:slot" reference, as listed by get_slot_list, is turned by
 * resolve_slot into a locked back end and a slot number. SessionGuard then expects initialize,
 * open_session and login in that order, and close undoes the steps that succeeded. Most token
 * functions hand back the library's return code, while bad references raise exceptions.
 */
#include "pkcs11_slots.h"

#include "json_text.h"
#include "pkcs11_errors.h"

#include <cctype>
#include <cstring>

namespace detail {
namespace pkcs11 {

using namespace cryptoki;

// Returns one shared static object, refilled on each call, so the caller does not free it.
// CKF_OS_LOCKING_OK with null mutex callbacks lets the library use the system's own locks.
CK_C_INITIALIZE_ARGS* Pkcs11InitArgs()
{
    static CK_C_INITIALIZE_ARGS args;
    args = CK_C_INITIALIZE_ARGS{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    return &args;
}

namespace {
PError slotError(int code, const std::string& reference, const std::string& method, int line)
{
    return PError(code, PString(pkcs11_error_message(code) + " " + reference), PString(), PString(method), line);
}

// Decimal digits only, and no more than a 32-bit slot id holds: anything else must not
// quietly name slot 0.
bool parseSlotId(const std::string& text, CK_SLOT_ID& id)
{
    if (text.empty())
        return false;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // value is at most 0xFFFFFFFF before this step, so the product cannot overflow 64 bits.
        // "4294967295" is accepted, "4294967296" is refused, and "007" gives 7.
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Leading zeros are fine; the value itself must fit.
        if (value > 0xFFFFFFFFULL)
            return false;
    }
    id = static_cast<CK_SLOT_ID>(value);
    return true;
}
} // namespace

// The slot number is checked before the back end, so a reference wrong in both parts reports
// 10201. "rutoken:" has no second piece and fails the same way; pieces after the second are
// ignored.
SlotTarget resolve_slot(const std::string& reference, const std::string& method, int line)
{
    std::vector<std::string> pieces = split_string(reference, ':');
    SlotTarget target;
    if (pieces.size() < 2 || !parseSlotId(pieces[1], target.slot))
        throw slotError(10201, reference, method, line);
    target.backend = pkcs11_wrapper::find_backend(pieces[0]);
    if (!target.backend)
        throw slotError(10202, reference, method, line);
    // The lock is taken before initialised() is read, and it passes to the caller inside the
    // result, which keeps the back end locked for as long as the caller holds on to it. If the
    // check throws, destroying target unlocks it.
    target.hold = std::unique_lock<std::mutex>(target.backend->lock());
    if (!target.backend->initialised())
        throw slotError(10203, reference, method, line);
    return target;
}

// Runs the usual two-step slot query for "jacarta" and drops the result; other back ends are left
// alone. A failed query finalizes the library and is not reported to the caller.
void refresh_slot_list(Pkcs11FunctionTable& table, const std::string& backendName)
{
    if (backendName != "jacarta")
        return;
    CK_ULONG count = 0;
    if (table.C_GetSlotList(kTrue, nullptr, &count) != CKR_OK) {
        table.C_Finalize(nullptr);
        return;
    }
    // At least one element, so that data() is not null; a null pointer would make the second call
    // another count query.
    std::vector<CK_SLOT_ID> slots(count ? count : 1);
    if (table.C_GetSlotList(kTrue, slots.data(), &count) != CKR_OK)
        table.C_Finalize(nullptr);
}

Pkcs11FunctionTable* SessionGuard::table()
{
    if (table_)
        return table_;
    return &pkcs11_wrapper::default_function_table(std::u16string());
}

// Only CKR_OK marks the guard as initialised. If the library was already initialised elsewhere,
// that code is returned and close will not finalize it.
CK_RV SessionGuard::initialize(CK_C_INITIALIZE_ARGS* args)
{
    CK_RV rv = table()->C_Initialize(args);
    if (rv == CKR_OK)
        initialised_ = true;
    return rv;
}

CK_RV SessionGuard::open_session(CK_SLOT_ID slot, CK_FLAGS flags)
{
    // Calls out of order are refused here without reaching the library.
    if (!initialised_)
        return CKR_GENERAL_ERROR;
    CK_RV rv = table()->C_OpenSession(slot, flags, nullptr, nullptr, &session_);
    if (rv == CKR_OK)
        open_ = true;
    return rv;
}

CK_RV SessionGuard::login(CK_USER_TYPE user, const std::string& pin)
{
    if (!initialised_ || !open_)
        return CKR_GENERAL_ERROR;
    // C_Login takes a non-const pointer, hence the cast. The length is passed separately, so the
    // PIN needs no terminating zero.
    CK_RV rv = table()->C_Login(session_, user, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                                pin.size());
    if (rv == CKR_OK)
        loggedIn_ = true;
    return rv;
}

// Runs in the reverse order of the setup, because logout needs an open session and closing one
// needs an initialised library. Each step depends on its own flag, so a partly opened guard is
// handled too, and clearing the flags makes a second call do nothing.
void SessionGuard::close() noexcept
{
    Pkcs11FunctionTable* t = nullptr;
    try {
        t = table();
    } catch (...) {
        return;
    }
    if (loggedIn_)
        t->C_Logout(session_);
    if (open_)
        t->C_CloseSession(session_);
    if (initialised_)
        t->C_Finalize(nullptr);
    loggedIn_ = open_ = initialised_ = false;
}

// Appends to found without clearing it, and handles collected before an error stay there. A null
// table selects the default one.
CK_RV find_objects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count,
                   std::vector<CK_OBJECT_HANDLE>& found, Pkcs11FunctionTable* table)
{
    Pkcs11FunctionTable& t = table ? *table : pkcs11_wrapper::default_function_table(std::u16string());
    CK_RV rv = t.C_FindObjectsInit(session, templ, count);
    if (rv != CKR_OK)
        return rv;
    for (;;) {
        CK_OBJECT_HANDLE handle = 0;
        CK_ULONG returned = 0;
        rv = t.C_FindObjects(session, &handle, 1, &returned);
        if (rv != CKR_OK) {
            // A search stays active on the session until C_FindObjectsFinal, and a new
            // C_FindObjectsInit would be refused meanwhile, so it is ended on the error path as
            // well.
            t.C_FindObjectsFinal(session);
            return rv;
        }
        if (returned == 0)
            return t.C_FindObjectsFinal(session);
        found.push_back(handle);
    }
}

// Asks for the length first and reads the value only if it is exactly one CK_ULONG, since a longer
// one would not fit in value. keyType is written on success alone.
CK_RV get_key_type(Pkcs11FunctionTable* table, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_KEY_TYPE& keyType)
{
    if (!table)
        throw addon_exception::TokenException(3);
    CK_ATTRIBUTE attribute{CKA_KEY_TYPE, nullptr, 0};
    CK_RV rv = table->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK)
        return rv;
    if (attribute.ulValueLen != sizeof(CK_ULONG))
        return 0x13; // CKR_ATTRIBUTE_VALUE_INVALID
    CK_ULONG value = 0;
    attribute.pValue = &value;
    rv = table->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK)
        return rv;
    if (attribute.type != CKA_KEY_TYPE || attribute.ulValueLen != sizeof(CK_ULONG))
        return 0x13;
    keyType = value;
    return CKR_OK;
}

namespace {
// The caller owns the result. A key type other than the two GOST R 34.10 ones gives null, which
// callers must check before use.
std::unique_ptr<CK_MECHANISM> mechanism(CK_KEY_TYPE keyType, CK_MECHANISM_TYPE for256, CK_MECHANISM_TYPE for512)
{
    if (keyType == CKK_GOSTR3410)
        return std::unique_ptr<CK_MECHANISM>(new CK_MECHANISM{for256, nullptr, 0});
    if (keyType == CKK_GOSTR3410_512)
        return std::unique_ptr<CK_MECHANISM>(new CK_MECHANISM{for512, nullptr, 0});
    return nullptr;
}
} // namespace

// This and the two functions below differ only in their pair of mechanisms; a CKK_GOSTR3410_512
// key gets CKM_GOSTR3411_12_512 here.
std::unique_ptr<CK_MECHANISM> digest_mechanism_for(CK_KEY_TYPE keyType)
{
    return mechanism(keyType, CKM_GOSTR3411_12_256, CKM_GOSTR3411_12_512);
}
std::unique_ptr<CK_MECHANISM> sign_mechanism_for(CK_KEY_TYPE keyType)
{
    return mechanism(keyType, CKM_GOSTR3410, CKM_GOSTR3410_512);
}
std::unique_ptr<CK_MECHANISM> sign_with_hash_mechanism_for(CK_KEY_TYPE keyType)
{
    return mechanism(keyType, CKM_GOSTR3410_WITH_GOSTR3411_12_256, CKM_GOSTR3410_WITH_GOSTR3411_12_512);
}

std::string private_key_label(const std::string& id) { return id + ":private key"; }
std::string public_key_label(const std::string& id) { return id + ":public key"; }

// Empty pieces in the middle are kept but an empty last one is dropped: "a::b" gives "a", "", "b",
// while "a:" gives just "a" and an empty text gives none.
std::vector<std::string> split_string(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos)
            break;
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

// Removes the first match of each marker line, line feeds included; a marker that differs in any
// byte stays. Line breaks inside the base64 body are left for the decoder.
std::string strip_certificate_armour(const std::string& pem)
{
    std::string text = pem;
    static const std::string begin = "-----BEGIN CERTIFICATE-----\n";
    static const std::string end = "\n-----END CERTIFICATE-----\n";
    std::size_t at = text.find(begin);
    if (at != std::string::npos)
        text.erase(at, begin.size());
    at = text.find(end);
    if (at != std::string::npos)
        text.erase(at, end.size());
    return text;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The cast matters because std::isspace is undefined for negative values, which bytes above 0x7F
// have where char is signed.
bool isBlankByte(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
} // namespace

// Reads pairs of hex digits after the label up to the next blank and steps over other characters:
// "Serial Number: 01:a3:ff" gives the three bytes 01 A3 FF. A missing label gives an empty string.
std::string parse_serial_number(const char* text, std::size_t length)
{
    static const std::string key = "Serial Number:";
    std::string bytes;
    if (!text || length < key.size())
        return bytes;
    const std::string all(text, length);
    std::size_t at = all.find(key);
    if (at == std::string::npos)
        return bytes;
    std::size_t i = at + key.size();
    while (i < all.size() && isBlankByte(all[i]))
        ++i;
    while (i < all.size() && !isBlankByte(all[i])) {
        if (i + 1 < all.size() && hexValue(all[i]) >= 0 && hexValue(all[i + 1]) >= 0) {
            bytes += static_cast<char>(hexValue(all[i]) * 16 + hexValue(all[i + 1]));
            i += 2;
        } else {
            ++i;
        }
    }
    return bytes;
}

// Takes the lines below "Subject:" that share the indent of the first one, keeping their line
// breaks. The block ends at a line with a different indent or at the end of the text.
std::string parse_subject(const char* text, std::size_t length)
{
    std::string bytes;
    if (!text)
        return bytes;
    const std::string all(text, length);
    std::size_t at = all.find("Subject:");
    if (at == std::string::npos)
        return bytes;
    std::size_t i = all.find('\n', at);
    if (i == std::string::npos)
        return bytes;
    ++i;
    std::size_t indent = 0;
    while (i + indent < all.size() && all[i + indent] == ' ')
        ++indent;
    for (;;) {
        // A line of the block opens with exactly the block's blanks.
        std::size_t blanks = 0;
        while (i + blanks < all.size() && all[i + blanks] == ' ')
            ++blanks;
        if (blanks != indent || i + blanks >= all.size())
            return bytes;
        i += blanks;
        while (i < all.size() && all[i] != '\n' && all[i] != '\r') {
            // A backslash with two hex digits stands for one byte, so \D0\98 becomes the bytes D0
            // 98. Any other backslash is copied as it is.
            if (all[i] == '\\') {
                if (i + 2 >= all.size())
                    return bytes;
                if (hexValue(all[i + 1]) >= 0 && hexValue(all[i + 2]) >= 0) {
                    bytes += static_cast<char>(hexValue(all[i + 1]) * 16 + hexValue(all[i + 2]));
                    i += 3;
                    continue;
                }
            }
            bytes += all[i++];
        }
        if (i >= all.size())
            return bytes;
        bytes += all[i];
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n')
            bytes += all[++i];
        ++i;
    }
}

// Each back end is locked, initialised, queried and finalized before the next one is touched. One
// that is not ready or returns an error is skipped, so the rest are still listed. If no slot is
// found, the result is the JSON text null.
std::string get_slot_list(bool tokenPresent)
{
    std::vector<std::string> references;
    for (const std::string& name : pkcs11_wrapper::get_backend_registry().names()) {
        std::shared_ptr<PKCS11Backend> backend = pkcs11_wrapper::find_backend(name);
        std::lock_guard<std::mutex> hold(backend->lock());
        if (!backend->initialised())
            continue;
        Pkcs11FunctionTable& table = backend->function_table();
        if (table.C_Initialize(nullptr) != CKR_OK)
            continue;
        CK_ULONG count = 0;
        if (table.C_GetSlotList(tokenPresent ? kTrue : kFalse, nullptr, &count) != CKR_OK) {
            table.C_Finalize(nullptr);
            continue;
        }
        std::vector<CK_SLOT_ID> slots(count ? count : 1);
        if (table.C_GetSlotList(tokenPresent ? kTrue : kFalse, slots.data(), &count) != CKR_OK) {
            table.C_Finalize(nullptr);
            continue;
        }
        table.C_Finalize(nullptr);
        // count is the value from the second call and may differ from the first; the size test
        // keeps the index inside the vector.
        for (CK_ULONG i = 0; i < count && i < slots.size(); ++i)
            references.push_back(name + ":" + std::to_string(slots[i]));
    }
    if (references.empty())
        return "null";
    std::string text = "{\n    \"available slot number\": [";
    for (std::size_t i = 0; i < references.size(); ++i)
        text += (i ? ",\n        " : "\n        ") + json_string(references[i]);
    return text + "\n    ]\n}";
}

} // namespace pkcs11
} // namespace detail
