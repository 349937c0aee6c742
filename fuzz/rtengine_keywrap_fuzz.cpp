// Public-key attributes as a token hands them to the engine's key wrapper.

#include "cryptoki_types.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Lets the engine build a key pair from attributes that a stub token makes up out of the input.
// The entry point stores the input in gInput, wraps a function list whose one filled entry is
// getAttribute as a session, and asks for the key pair. getAttribute answers from gInput and uses
// piece to find the fields, so gInput has to be set before the engine is called.
extern "C" int rt_eng_load_engine();
extern "C" void* rt_eng_p11_session_wrap(CK_FUNCTION_LIST*, CK_SESSION_HANDLE, void*, void*);
extern "C" EVP_PKEY* rt_eng_p11_key_pair_wrap(void*, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE);

namespace {

// Input: key type byte, then value, signature parameters, digest parameters, each after a
// one-byte length.
std::string gInput;

std::string piece(std::size_t index)
{
    // Starts behind the type byte. substr cuts a length that runs past the end, and a missing
    // field is empty: for 00 02 41 42 05 43, piece(0) is 41 42, piece(1) is 43 and piece(2) is
    // empty.
    std::size_t at = 1;
    for (std::size_t i = 0;; ++i) {
        if (at >= gInput.size())
            return std::string();
        std::size_t n = static_cast<unsigned char>(gInput[at]);
        std::string value = gInput.substr(at + 1, n);
        if (i == index)
            return value;
        at += 1 + n;
    }
}

CK_RV getAttribute(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE* t, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        std::string value;
        if (t[i].type == 0x100) {
            CK_ULONG type = gInput.empty() ? 0 : (gInput[0] & 1 ? 0xD4321003UL : 0x30UL);
            if (!gInput.empty() && (gInput[0] & 2))
                type = static_cast<unsigned char>(gInput[0]);
            value.assign(reinterpret_cast<const char*>(&type), sizeof type);
        } else if (t[i].type == 0x11) {
            value = piece(0);
            // Sizes a GOST point may have, so that the key decoder is reached.
            if (!gInput.empty() && (gInput[0] & 4))
                value.resize(gInput[0] & 1 ? 128 : 64, '\x01');
        } else if (t[i].type == 0x250) {
            value = piece(1);
        } else if (t[i].type == 0x251) {
            value = piece(2);
        } else {
            return 0x12;
        }
        // A null pValue asks for the size only; a later call with a buffer gets the bytes, or an
        // error if it is too small.
        if (!t[i].pValue) {
            t[i].ulValueLen = value.size();
        } else {
            if (t[i].ulValueLen < value.size())
                return 0x150;
            std::memcpy(t[i].pValue, value.data(), value.size());
            t[i].ulValueLen = value.size();
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CK_FUNCTION_LIST list = [] {
        CK_FUNCTION_LIST l{};
        l.C_GetAttributeValue = getAttribute;
        return l;
    }();
    static const bool loaded = rt_eng_load_engine() == 1;
    if (!loaded)
        return 0;
    gInput.assign(reinterpret_cast<const char*>(data), size);
    void* session = rt_eng_p11_session_wrap(&list, 1, nullptr, nullptr);
    if (EVP_PKEY* key = rt_eng_p11_key_pair_wrap(session, 2, 3))
        EVP_PKEY_free(key);
    return 0;
}
