// The exports of advapi32.so that the shared core serves.
#include "capi_core.h"

extern "C" {

// Publishes the Crypt functions under their plain C names and forwards each call to the capi_
// function of the same name. Arguments go through unchanged and in the same order, and the core's
// result is returned as it is. No state, checks or conversions live here, so a change of behaviour
// belongs in the core, while a change of signature has to be made on both sides.
BOOL CryptAcquireContextW(HCRYPTPROV* a, LPCWSTR b, LPCWSTR c, DWORD d, DWORD e)
{
    return capi_CryptAcquireContextW(a, b, c, d, e);
}

BOOL CryptReleaseContext(HCRYPTPROV a, DWORD b)
{
    return capi_CryptReleaseContext(a, b);
}

BOOL CryptGetProvParam(HCRYPTPROV a, DWORD b, BYTE* c, DWORD* d, DWORD e)
{
    return capi_CryptGetProvParam(a, b, c, d, e);
}

BOOL CryptSetProvParam(HCRYPTPROV a, DWORD b, const BYTE* c, DWORD d)
{
    return capi_CryptSetProvParam(a, b, c, d);
}

BOOL CryptDestroyKey(HCRYPTKEY a)
{
    return capi_CryptDestroyKey(a);
}

// The buffer and its length pointer go through untouched, so what happens with a null or short
// buffer is settled in the core.
BOOL CryptSignHashW(HCRYPTHASH a, DWORD b, LPCWSTR c, DWORD d, BYTE* e, DWORD* f)
{
    return capi_CryptSignHashW(a, b, c, d, e, f);
}

BOOL CryptGetHashParam(HCRYPTHASH a, DWORD b, BYTE* c, DWORD* d, DWORD e)
{
    return capi_CryptGetHashParam(a, b, c, d, e);
}

BOOL CryptCreateHash(HCRYPTPROV a, ALG_ID b, HCRYPTKEY c, DWORD d, HCRYPTHASH* e)
{
    return capi_CryptCreateHash(a, b, c, d, e);
}

BOOL CryptHashData(HCRYPTHASH a, const BYTE* b, DWORD c, DWORD d)
{
    return capi_CryptHashData(a, b, c, d);
}

BOOL CryptVerifySignatureW(HCRYPTHASH a, const BYTE* b, DWORD c, HCRYPTKEY d, LPCWSTR e, DWORD f)
{
    return capi_CryptVerifySignatureW(a, b, c, d, e, f);
}

BOOL CryptDestroyHash(HCRYPTHASH a)
{
    return capi_CryptDestroyHash(a);
}

BOOL CryptEnumProviderTypesW(DWORD a, DWORD* b, DWORD c, DWORD* d, LPWSTR e, DWORD* f)
{
    return capi_CryptEnumProviderTypesW(a, b, c, d, e, f);
}

BOOL CryptEnumProvidersW(DWORD a, DWORD* b, DWORD c, DWORD* d, LPWSTR e, DWORD* f)
{
    return capi_CryptEnumProvidersW(a, b, c, d, e, f);
}

BOOL CryptExportKey(HCRYPTKEY a, HCRYPTKEY b, DWORD c, DWORD d, BYTE* e, DWORD* f)
{
    return capi_CryptExportKey(a, b, c, d, e, f);
}

// The narrow form has a core function of its own; the strings are not widened here.
BOOL CryptAcquireContextA(HCRYPTPROV* a, LPCSTR b, LPCSTR c, DWORD d, DWORD e)
{
    return capi_CryptAcquireContextA(a, b, c, d, e);
}

BOOL CryptEnumProvidersA(DWORD a, DWORD* b, DWORD c, DWORD* d, LPSTR e, DWORD* f)
{
    return capi_CryptEnumProvidersA(a, b, c, d, e, f);
}

BOOL CryptGenKey(HCRYPTPROV a, ALG_ID b, DWORD c, HCRYPTKEY* d)
{
    return capi_CryptGenKey(a, b, c, d);
}

BOOL CryptGetUserKey(HCRYPTPROV a, DWORD b, HCRYPTKEY* c)
{
    return capi_CryptGetUserKey(a, b, c);
}

BOOL CryptGetKeyParam(HCRYPTKEY a, DWORD b, BYTE* c, DWORD* d, DWORD e)
{
    return capi_CryptGetKeyParam(a, b, c, d, e);
}

BOOL CryptSetKeyParam(HCRYPTKEY a, DWORD b, const BYTE* c, DWORD d)
{
    return capi_CryptSetKeyParam(a, b, c, d);
}

} // extern "C"
