/*
 * Answers queries about a slot, its token and its mechanisms as hand-built JSON text. A query
 * resolves the slot reference to a back end and slot number, initialises the library, refreshes
 * the slot list and then asks the PKCS#11 function table. The token and slot queries finalise the
 * library themselves, while the mechanism query, with its several throwing exits, leaves that to a
 * SessionGuard. No session is opened and no PIN is needed.
 */
#include "pkcs11_info.h"

#include "json_text.h"
#include "pkcs11_errors.h"
#include "pkcs11_slots.h"
#include "pkcs11_tables.h"

#include <cctype>
#include <utility>
#include <vector>

namespace detail {
namespace pkcs11 {

using namespace cryptoki;

namespace {

// The whole fixed-width field with every C-locale white-space byte removed.
std::string textField(const CK_UTF8CHAR* field, std::size_t size)
{
    // PKCS#11 pads these fields with blanks and adds no terminator, so the loop runs by size.
    // Inner blanks go too: "My Token" comes back as "MyToken".
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = field[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            continue;
        text += static_cast<char>(c);
    }
    return text;
}

// Counters are 32-bit signed: "unavailable" reads -1.
std::string numberField(CK_ULONG value) { return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))); }

using Members = std::vector<std::pair<std::string, std::string>>; // name, JSON value

// Names are escaped here but values are inserted as they are, so callers must pass text through
// json_string first. Members keep the given order. The indent is that of the closing brace; the
// opening brace gets none because it follows text already written.
std::string object(const Members& members, const std::string& indent)
{
    std::string text = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
        text += (i ? ",\n" : "\n") + indent + "    " + json_string(members[i].first) + ": " + members[i].second;
    return text + "\n" + indent + "}";
}

} // namespace

std::string get_token_info(const std::string& slotReference)
{
    SlotTarget target = resolve_slot(slotReference, "detail::pkcs11::get_token_info", 0);
    Pkcs11FunctionTable& table = target.backend->function_table();
    check_rv(table.C_Initialize(nullptr));
    refresh_slot_list(table, "jacarta");
    CK_TOKEN_INFO info{};
    CK_RV rv = table.C_GetTokenInfo(target.slot, &info);
    // Finalising comes before the check, so a failed query does not leave the library initialised.
    // The result of this call is dropped, and the caller sees that of the query.
    table.C_Finalize(nullptr);
    check_rv(rv);
    // The casts in numberField also turn large counters negative: 3000000000 is printed as
    // -1294967296.
    return object({{"name", json_string(textField(info.label, sizeof info.label))},
                   {"manufacturer_id", json_string(textField(info.manufacturerID, sizeof info.manufacturerID))},
                   {"model", json_string(textField(info.model, sizeof info.model))},
                   {"serial_number", json_string(textField(info.serialNumber, sizeof info.serialNumber))},
                   {"max_pin_len", numberField(info.ulMaxPinLen)},
                   {"min_pin_len", numberField(info.ulMinPinLen)},
                   {"total_public_memory", numberField(info.ulTotalPublicMemory)},
                   {"free_public_memory", numberField(info.ulFreePublicMemory)},
                   {"total_private_memory", numberField(info.ulTotalPrivateMemory)},
                   {"free_private_memory", numberField(info.ulFreePrivateMemory)}},
                  "");
}

std::string get_slot_info(const std::string& slotReference)
{
    SlotTarget target = resolve_slot(slotReference, "detail::pkcs11::get_slot_info", 0);
    Pkcs11FunctionTable& table = target.backend->function_table();
    check_rv(table.C_Initialize(nullptr));
    refresh_slot_list(table, "jacarta");
    CK_SLOT_INFO info{};
    CK_RV rv = table.C_GetSlotInfo(target.slot, &info);
    table.C_Finalize(nullptr);
    check_rv(rv);
    return object({{"description", json_string(textField(info.slotDescription, sizeof info.slotDescription))},
                   {"manufacturer_id", json_string(textField(info.manufacturerID, sizeof info.manufacturerID))}},
                  "");
}

std::string get_support_mechanisms(const std::string& slotReference)
{
    const std::string method = "detail::pkcs11::get_support_mechanisms";
    SlotTarget target = resolve_slot(slotReference, method, 0);
    Pkcs11FunctionTable& table = target.backend->function_table();
    SessionGuard guard(table);
    check_rv(guard.initialize(Pkcs11InitArgs()));
    refresh_slot_list(table, "jacarta");
    CK_ULONG count = 0;
    // With a null buffer the call reports just the number of mechanisms, which sizes the vector
    // for the second call.
    check_rv(table.C_GetMechanismList(target.slot, nullptr, &count));
    if (count == 0)
        throw PError(10301, PString(pkcs11_error_message(10301) + " " + slotReference), PString(), PString(method), 0);
    std::vector<CK_MECHANISM_TYPE> types(count);
    check_rv(table.C_GetMechanismList(target.slot, types.data(), &count));
    // The second call writes count again; the clamp keeps the loop below inside the vector.
    if (count > types.size())
        count = types.size();
    if (count == 0)
        return "null";

    std::vector<std::string> entries;
    CK_RV last = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_MECHANISM_INFO info{};
        last = table.C_GetMechanismInfo(target.slot, types[i], &info);
        if (last != CKR_OK)
            continue;
        const uint32_t type = static_cast<uint32_t>(types[i]);
        // Eight blanks match the depth of the array elements, so the closing brace lines up with
        // the opening one.
        entries.push_back(object({{"type", std::to_string(type)},
                                  {"name", json_string(mechanism_name(type))},
                                  {"flags", json_string(mechanism_flags_text(static_cast<uint32_t>(info.flags)))}},
                                 "        "));
    }
    check_rv(last);
    std::string text = "{\n    \"support_mechanisms\": [";
    if (entries.empty())
        return text + "]\n}";
    for (std::size_t i = 0; i < entries.size(); ++i)
        text += (i ? ",\n        " : "\n        ") + entries[i];
    return text + "\n    ]\n}";
}

} // namespace pkcs11
} // namespace detail
