// A caller of the token engine that loads nothing of OpenSSL's engines itself and calls the
// engine library's four functions alone (load, get the engine, wrap the token session and
// the key pair), then signs a digest with the token key through OpenSSL.
// Arguments: module path, engine path, user PIN, key-pair id. Exit 0 and "signed" on success.

#define OPENSSL_SUPPRESS_DEPRECATED
#include "cryptoki_types.h"

#include <openssl/engine.h>
#include <openssl/evp.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace cryptoki;

namespace {
// Each failing step in main passes its own code, so the exit status alone tells how far the run
// got.
int fail(int code, const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    return code;
}

// Answers 0 for both a failed search and no match; Cryptoki reserves 0 as the invalid handle, so
// main needs a single test.
CK_OBJECT_HANDLE findKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_ULONG cls, const std::string& id)
{
    // An object has to match both entries, the class and the id. The const_cast is there because
    // the attribute structure has a non-const pointer; a search template is input to the module.
    CK_ATTRIBUTE t[] = {{0x0, &cls, sizeof cls}, {0x102, const_cast<char*>(id.data()), id.size()}};
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG n = 0;
    if (f->C_FindObjectsInit(s, t, 2) != 0)
        return 0;
    // At most one handle is asked for, so if several objects share the id, the first one reported
    // is used.
    f->C_FindObjects(s, &h, 1, &n);
    // A session holds one active search at a time. Without this call the second findKey in main
    // could not start its own.
    f->C_FindObjectsFinal(s);
    return n == 1 ? h : 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return fail(64, "usage: rtengine_first_use MODULE ENGINE PIN ID");
    // RTLD_LOCAL keeps the symbols of both libraries out of the global scope, so every entry point
    // is fetched with dlsym. RTLD_NOW makes an unresolved symbol fail here instead of in the
    // middle of signing.
    void* engineLibrary = ::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!engineLibrary || !module)
        return fail(3, "cannot load the engine or the module");
    auto load = reinterpret_cast<int (*)()>(::dlsym(engineLibrary, "rt_eng_load_engine"));
    auto get0 = reinterpret_cast<ENGINE* (*)()>(::dlsym(engineLibrary, "rt_eng_get0_engine"));
    auto sessionWrap = reinterpret_cast<void* (*)(CK_FUNCTION_LIST*, CK_SESSION_HANDLE, void*, void*)>(
        ::dlsym(engineLibrary, "rt_eng_p11_session_wrap"));
    auto keyWrap = reinterpret_cast<EVP_PKEY* (*)(void*, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)>(
        ::dlsym(engineLibrary, "rt_eng_p11_key_pair_wrap"));
    auto functionList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(::dlsym(module, "C_GetFunctionList"));
    if (!load || !get0 || !sessionWrap || !keyWrap || !functionList)
        return fail(4, "a function is missing");
    // The engine has to be loaded before get0 is asked for it.
    if (load() != 1)
        return fail(5, "rt_eng_load_engine did not load the engine");
    ENGINE* engine = get0();
    if (!engine)
        return fail(6, "no engine");

    CK_FUNCTION_LIST* f = nullptr;
    CK_SESSION_HANDLE s = 0;
    const std::string pin = argv[3], id = argv[4];
    // The steps depend on each other from left to right: functionList fills f, which the rest call
    // through, and C_Login needs the session that C_OpenSession stored in s.
    if (functionList(&f) != 0 || f->C_Initialize(nullptr) != 0 || f->C_OpenSession(0, 6, nullptr, nullptr, &s) != 0 ||
        f->C_Login(s, 1, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size()) != 0)
        return fail(7, "no session on the token");
    // The lookup comes after the login because a token hides private objects from a session that
    // is not logged in.
    const CK_OBJECT_HANDLE priv = findKey(f, s, 3, id), pub = findKey(f, s, 2, id);
    if (!priv || !pub)
        return fail(8, "no key pair of that id");
    EVP_PKEY* key = keyWrap(sessionWrap(f, s, nullptr, nullptr), priv, pub);
    if (!key)
        return fail(9, "rt_eng_p11_key_pair_wrap answered NULL");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    unsigned char digest[32], signature[64];
    // A fixed pattern 1, 4, 7 up to 94 (3 * 31 + 1), so each run signs the same input and no value
    // overflows a byte.
    for (int i = 0; i < 32; ++i)
        digest[i] = static_cast<unsigned char>(3 * i + 1);
    // Goes in as the buffer's capacity and comes back as the signature's real length, which
    // C_Verify is then given.
    std::size_t length = sizeof signature;
    if (!ctx || EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, signature, &length, digest, sizeof digest) != 1)
        return fail(10, "OpenSSL does not sign with the wrapped key");
    // The check bypasses OpenSSL and the engine: the module verifies the signature itself with the
    // token's public key, so a wrapped key that signs with something else is caught.
    CK_MECHANISM m{0x1201, nullptr, 0};
    if (f->C_VerifyInit(s, &m, pub) != 0 || f->C_Verify(s, digest, 32, signature, length) != 0)
        return fail(11, "the token refuses the signature");
    // The wrapped key was built over session s, so the OpenSSL objects go first, then the login,
    // the session and the module.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    f->C_Logout(s);
    f->C_CloseSession(s);
    f->C_Finalize(nullptr);
    std::printf("signed\n");
    return 0;
}
