// The GOST token's object file as the module finds it on disk: loaded, searched and read.

#include "cryptoki_types.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Stores the input as slot 0's objects file and drives the module through its Cryptoki functions:
// initialise, search, read attributes, try to sign, finalise. The folder is set up once per
// process and named in TESSARY_TOKEN_DIR, while the objects file is replaced on each run.
// Finalising at the end of a run lets the next C_Initialize succeed and meet the new file.
#define GOST_DECLARE(name, args) extern "C" CK_RV name args;
TESSARY_CRYPTOKI_FUNCTIONS(GOST_DECLARE)
#undef GOST_DECLARE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        // The process id keeps fuzzers running side by side out of each other's folders.
        std::string dir = std::string(base && *base ? base : "/tmp") + "/gost_objects_fuzz." + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        ::mkdir((dir + "/slot0").c_str(), 0700);
        // The token file, even empty, is what makes slot 0 hold a token.
        std::ofstream(dir + "/slot0/token") << "";
        ::setenv("TESSARY_TOKEN_DIR", dir.c_str(), 1);
        return dir;
    }();
    {
        // The enclosing block closes the stream, so the bytes are on disk before the module
        // starts.
        std::ofstream out(folder + "/slot0/objects", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (C_Initialize(nullptr) != 0)
        __builtin_trap();
    CK_SESSION_HANDLE session = 0;
    // A search template of no attributes matches any object the session may see.
    if (C_OpenSession(0, 6, nullptr, nullptr, &session) == 0 && C_FindObjectsInit(session, nullptr, 0) == 0) {
        CK_OBJECT_HANDLE objects[16];
        CK_ULONG found = 0;
        C_FindObjects(session, objects, 16, &found);
        C_FindObjectsFinal(session);
        for (CK_ULONG i = 0; i < found && i < 16; ++i) {
            // Null value pointers make the first call report lengths only; the second call fetches
            // the values.
            CK_ATTRIBUTE a[] = {{0x0, nullptr, 0}, {0x3, nullptr, 0}, {0x11, nullptr, 0}, {0x100, nullptr, 0}};
            C_GetAttributeValue(session, objects[i], a, 4);
            std::vector<std::vector<unsigned char>> values;
            // ~0UL marks an attribute that cannot be given. Those and lengths of 1 MiB or more are
            // asked for again with a null pointer and length 0.
            for (CK_ATTRIBUTE& x : a)
                if (x.ulValueLen != ~0UL && x.ulValueLen < (1u << 20)) {
                    values.emplace_back(x.ulValueLen);
                    // The pointer stays good when values grows, since moving an inner vector keeps
                    // its heap block.
                    x.pValue = values.back().data();
                } else {
                    x.ulValueLen = 0;
                }
            C_GetAttributeValue(session, objects[i], a, 4);
            // Signing with whatever the file claims is a key must fail cleanly or work.
            CK_MECHANISM m{0x1201, nullptr, 0};
            if (C_SignInit(session, &m, objects[i]) == 0) {
                unsigned char digest[32] = {1}, signature[128];
                CK_ULONG length = sizeof signature;
                C_Sign(session, digest, sizeof digest, signature, &length);
            }
        }
    }
    C_Finalize(nullptr);
    return 0;
}
