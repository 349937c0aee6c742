// The GOST module's token file slot<N>/token (label, serial, PIN hashes) as the module finds it
// on disk, read through the Cryptoki interface only. Byte 0: N (0 to 3; the other three
// readers stay empty) and, bit 2, a login as the security officer instead of the user with
// the tests' PINs; the rest is the file. A login that works changes the PIN, which writes the
// file back: read again, the token must show the same label and serial.
#include "cryptoki_types.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#define GOST_DECLARE(name, args) extern "C" CK_RV name args;
TESSARY_CRYPTOKI_FUNCTIONS(GOST_DECLARE)
#undef GOST_DECLARE

namespace {

constexpr int kReaders = 4;

bool tokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& info)
{
    std::memset(&info, 0, sizeof info);
    return C_GetTokenInfo(slot, &info) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string dir = std::string(base && *base ? base : "/tmp") + "/gost_token_fuzz." + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        for (int i = 0; i < kReaders; ++i)
            ::mkdir((dir + "/slot" + std::to_string(i)).c_str(), 0700);
        ::setenv("TESSARY_TOKEN_DIR", dir.c_str(), 1);
        return dir;
    }();
    if (size == 0)
        return 0;
    const CK_SLOT_ID slot = data[0] % kReaders;
    const bool so = (data[0] & 4) != 0;
    for (int i = 0; i < kReaders; ++i) {
        const std::string reader = folder + "/slot" + std::to_string(i);
        ::unlink((reader + "/token").c_str());
        ::unlink((reader + "/objects").c_str());
    }
    {
        std::ofstream out(folder + "/slot" + std::to_string(slot) + "/token", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    if (C_Initialize(nullptr) != 0)
        __builtin_trap();
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    if (C_GetSlotList(1, slots, &count) != 0 || count != 1 || slots[0] != slot)
        __builtin_trap();  // the one token file makes the one token present
    CK_TOKEN_INFO before, after;
    if (!tokenInfo(slot, before))
        __builtin_trap();
    CK_SESSION_HANDLE session = 0;
    bool rewritten = false;
    if (C_OpenSession(slot, 6, nullptr, nullptr, &session) == 0) {
        CK_UTF8CHAR soPin[] = "12345678", userPin[] = "87654321", next[] = "11223344";
        CK_UTF8CHAR* pin = so ? soPin : userPin;
        if (C_Login(session, so ? 0 : 1, pin, 8) == 0) {
            rewritten = C_SetPIN(session, pin, 8, next, 8) == 0;
            C_Logout(session);
        }
        C_CloseSession(session);
    }
    C_Finalize(nullptr);
    if (rewritten) {
        if (C_Initialize(nullptr) != 0 || !tokenInfo(slot, after) ||
            std::memcmp(before.label, after.label, sizeof before.label) != 0 ||
            std::memcmp(before.serialNumber, after.serialNumber, sizeof before.serialNumber) != 0)
            __builtin_trap();
        C_Finalize(nullptr);
    }
    return 0;
}
