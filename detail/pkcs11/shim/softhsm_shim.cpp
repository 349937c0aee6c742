// A JaCarta-style module over softhsm2: the standard entry points forward to softhsm2,
// and the vendor names softhsm2 lacks are added. Fixture builds rename or drop exports
// (see CMakeLists.txt).

#include "certificate_info.h"
#include "cryptoki_types.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// C linkage keeps the names unmangled, so a caller's dlsym finds them by their plain names;
// default visibility exports them even from a build that hides its symbols.
#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TESSARY_SOFTHSM_MODULE
// Only a fallback: a build that defines the macro itself chooses the library to load.
#define TESSARY_SOFTHSM_MODULE "/usr/lib/softhsm/libsofthsm2.so"
#endif

namespace {

const char kSoftHsmPath[] = TESSARY_SOFTHSM_MODULE;

// The module behind the shim: softhsm2, or in the recording build the one that
// TESSARY_SHIM_TARGET names.
void* targetModule()
{
    // The initialiser runs once for the process, also with several threads calling. A failed load
    // is therefore remembered as null and not tried again, and a change of TESSARY_SHIM_TARGET
    // after the first call has no effect.
    static void* module = [] {
        const char* path = kSoftHsmPath;
#ifdef SHIM_RECORD
        if (const char* chosen = std::getenv("TESSARY_SHIM_TARGET"))
            path = chosen;
#endif
        // RTLD_LOCAL keeps the target's C_ functions out of the global scope, where they would
        // share names with the exports here.
        return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }();
    return module;
}

// Asks the target for its function list once and keeps the answer. Null stands for a library that
// did not load, a missing C_GetFunctionList or a call that failed; the entry points below turn it
// into 0x6.
CK_FUNCTION_LIST* shimTarget()
{
    static CK_FUNCTION_LIST* target = [] {
        CK_FUNCTION_LIST* list = nullptr;
        void* module = targetModule();
        if (!module)
            return list;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
        if (!get || get(&list) != 0)
            list = nullptr;
        // Null here may also mean that the call succeeded without setting a list.
        return list;
    }();
    return target;
}

} // namespace

#include "shim_forwarders.inc"

// Hands out the target's own table, not one made of the exports here. Calls made through that
// table go straight to the target, so the recording versions below see only callers that look the
// functions up by name.
SHIM_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** ppFunctionList)
{
    if (!ppFunctionList)
        return 0x7; // CKR_ARGUMENTS_BAD
    CK_FUNCTION_LIST* target = shimTarget();
    // 0x6 is CKR_FUNCTION_FAILED.
    if (!target)
        return 0x6;
    *ppFunctionList = target;
    return 0;
}

#ifdef SHIM_RECORD
namespace {
// One line per call in the file that TESSARY_SHIM_RECORD names.
void record(const std::string& line)
{
    const char* path = std::getenv("TESSARY_SHIM_RECORD");
    if (!path)
        return;
    // The file is opened for appending and closed again for each line, so earlier lines are kept
    // and a line has left the process before the recorded call goes on.
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Lists only the attribute types, in hex and without their values: types 0x0 and 0x161 give
// "0,161".
std::string types(const CK_ATTRIBUTE* t, CK_ULONG n)
{
    std::string text;
    // Enough for a comma, the 16 digits of a 64-bit type and the terminator, 18 bytes in all.
    char buffer[24];
    for (CK_ULONG i = 0; i < n; ++i) {
        std::snprintf(buffer, sizeof buffer, "%s%lx", i ? "," : "", static_cast<unsigned long>(t[i].type));
        text += buffer;
    }
    return text;
}

// Joins the entries with "|". A null entry, or each entry of a null list, shows as "<null>", so a
// null list with n=2 gives "<null>|<null>".
std::string strings(char** list, CK_ULONG n)
{
    std::string text;
    for (CK_ULONG i = 0; i < n; ++i)
        text += std::string(i ? "|" : "") + (list && list[i] ? list[i] : "<null>");
    return text;
}
} // namespace

SHIM_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM* pMechanism, CK_ATTRIBUTE* pPublic,
                                    CK_ULONG ulPublic, CK_ATTRIBUTE* pPrivate, CK_ULONG ulPrivate,
                                    CK_OBJECT_HANDLE* phPublic, CK_OBJECT_HANDLE* phPrivate)
{
    // Recorded before the call is forwarded, so a call that the target refuses leaves its line
    // too.
    record("GenerateKeyPair pub=" + types(pPublic, ulPublic) + " priv=" + types(pPrivate, ulPrivate));
    CK_FUNCTION_LIST* target = shimTarget();
    if (!target)
        return 0x6;
    return target->C_GenerateKeyPair(hSession, pMechanism, pPublic, ulPublic, pPrivate, ulPrivate, phPublic, phPrivate);
}

SHIM_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount,
                                 CK_OBJECT_HANDLE* phObject)
{
    record("CreateObject " + types(pTemplate, ulCount));
    CK_FUNCTION_LIST* target = shimTarget();
    if (!target)
        return 0x6;
    return target->C_CreateObject(hSession, pTemplate, ulCount, phObject);
}

typedef CK_RV (*CreateCsr)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, char**, CK_ULONG, CK_BYTE**, CK_ULONG*,
                           CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG, char**, CK_ULONG);
SHIM_EXPORT CK_RV SHIM_CSR_NAME(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hPublic, char** dn, CK_ULONG dnCount,
                                CK_BYTE** ppCsr, CK_ULONG* pulCsr, CK_OBJECT_HANDLE hPrivate, CK_ATTRIBUTE* attributes,
                                CK_ULONG attributeCount, char** exts, CK_ULONG extCount)
{
    record("CreateCSR dn=" + strings(dn, dnCount) + " n=" + std::to_string(dnCount) + " ext=" +
           strings(exts, extCount) + " m=" + std::to_string(extCount) +
           " attributes=" + std::to_string(attributeCount));
    // Looked up by the C_EX_ name, whatever name SHIM_CSR_NAME gives this export.
    auto forward = reinterpret_cast<CreateCsr>(::dlsym(targetModule(), "C_EX_CreateCSR"));
    if (forward)
        return forward(hSession, hPublic, dn, dnCount, ppCsr, pulCsr, hPrivate, attributes, attributeCount, exts,
                       extCount);
    // A target without requests answers a fixed short DER value.
    static const unsigned char fixed[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    *ppCsr = static_cast<CK_BYTE*>(std::malloc(sizeof fixed));
    std::memcpy(*ppCsr, fixed, sizeof fixed);
    *pulCsr = sizeof fixed;
    return 0;
}
#endif

#ifndef SHIM_NO_VENDOR_EXTENSIONS
#ifndef SHIM_RECORD
// Answers without looking at its arguments. The name still has to exist for a caller such as
// resolve_function_table, which turns down a library where neither C_EX_CreateCSR nor createCSR is
// found.
SHIM_EXPORT CK_RV SHIM_CSR_NAME(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, char**, CK_ULONG, CK_BYTE**, CK_ULONG*,
                                CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG, char**, CK_ULONG)
{
    return 0x54; // CKR_FUNCTION_NOT_SUPPORTED
}
#endif
SHIM_EXPORT CK_RV SHIM_PKCS7_NAME(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE**,
                                  CK_ULONG*, CK_ULONG)
{
    return 0x54;
}
// Counterpart of the malloc in getCertificateInfoEx. free ignores null, so a null buffer also
// answers 0.
SHIM_EXPORT CK_RV SHIM_FREE_NAME(CK_BYTE* buffer)
{
    std::free(buffer);
    return 0;
}
#ifndef SHIM_NO_CERTIFICATE_INFO
// Returns the certificate's text in a malloc buffer that the caller must release. infoLength
// leaves out the terminator: a text of 10 bytes takes an 11-byte buffer and reports 10.
SHIM_EXPORT CK_RV getCertificateInfoEx(const CK_BYTE* certificate, CK_ULONG length, CK_CHAR** info,
                                       CK_ULONG* infoLength)
{
    if (!certificate || !info || !infoLength)
        return 0x7;
    std::string text;
    // A certificate that yields no text gets the same code as a null argument.
    if (!gosttoken::certificate_info_text(certificate, length, text))
        return 0x7;
    *info = static_cast<CK_CHAR*>(std::malloc(text.size() + 1));
    // 0x2 is CKR_HOST_MEMORY; infoLength is left untouched on this path.
    if (!*info)
        return 0x2;
    std::memcpy(*info, text.c_str(), text.size() + 1);
    *infoLength = text.size();
    return 0;
}
#if !defined(SHIM_FREE_IS_FREEBUFFER)
SHIM_EXPORT CK_RV freeBuffer(CK_CHAR* buffer)
{
    std::free(buffer);
    return 0;
}
#endif
#endif
#endif
