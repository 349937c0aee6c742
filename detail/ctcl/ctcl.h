#ifndef CTCL_H
#define CTCL_H

// CTCL: the add-in's CryptoAPI support library. Entry points answer a CTCL code
// (0 success); ctclErrorText gives its Russian text.

#include <windows.h>
#include <wincrypt.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <string>

class CTCLError {
public:
    CTCLError();
    explicit CTCLError(int32_t code);
    CTCLError(const CTCLError& other);
    CTCLError& operator=(const CTCLError& other) = default;
    virtual ~CTCLError();
    int32_t code() const { return code_; }
    void setCode(int32_t code) { code_ = code; }

private:
    int32_t code_;
};

// Settings holder; its folder is never set, so the log lands in "atcl.log".
class CTCLGlobal {
public:
    CTCLGlobal();
    virtual ~CTCLGlobal();
    const std::u16string& folder() const { return folder_; }

private:
    std::u16string folder_;
};

// Keeps the log file's path; nothing is written to it.
class CTCLLog {
public:
    CTCLLog(CTCLError* error, CTCLGlobal* settings);
    virtual ~CTCLLog();
    const WCHAR* path() const { return path_; }

private:
    CTCLError* error_;
    WCHAR* path_;
};

class CTCLCrypt {
public:
    CTCLCrypt(CTCLError* error, CTCLLog* log);
    virtual ~CTCLCrypt();

private:
    CTCLError* error_;
    CTCLLog* log_;
};

struct CtclProviderRecord {
    uint32_t family = 0;   // 0 none, 1 Infotecs, 2 Crypto-Pro
    uint32_t version = 0;  // PP_VERSION of that family's provider
};

// Algorithm kinds.
enum : uint32_t { ctclKindPublicKey = 1, ctclKindHash = 2, ctclKindSignature = 3 };

// Codes used by name.
enum : int32_t {
    ctclOk = 0,
    ctclBadParameters = 1,
    ctclNoMemory = 2,
    ctclFreeFailed = 3,
    ctclUnknownError = 62,
    ctclNoGost = 133,
};

// Flag word bits.
enum : DWORD {
    ctclFlagMachine = 0x00000001u,
    ctclFlagExportable = 0x00010000u,
    ctclFlagDefaultPassword = 0x00020000u,
    ctclFlagNoPin = 0x00100000u,
    ctclFlagVerifyOnly = 0x01000000u,
    ctclFlagNewKeyset = 0x02000000u,
    ctclFlagNumeric = 0x04000000u,
    ctclFlagDeleteKeyset = 0x08000000u,
    ctclFlagRsaSignatureOid = 0x20000000u,
};

// Module handles from the thread's CryptoAPI proxy (crypt32 first); a later call replaces them.
void ctclSetModules(HMODULE crypt32, HMODULE advapi32);
struct CtclModulesRecord {
    HMODULE crypt32 = nullptr;
    HMODULE advapi32 = nullptr;
    std::size_t calls = 0;
};
CtclModulesRecord ctclRecordedModules();

// The result-code texts (145 codes), in code order; the add-in's support-library errors
// read the same table.
struct CtclErrorRow {
    int32_t code;
    const char16_t* text;
};
extern const CtclErrorRow ctclErrorTable[];
extern const std::size_t ctclErrorTableSize;

// A newly allocated text (free with delete[]).
WCHAR* ctclErrorText(const CTCLError& error);

int32_t ctclLastError();
int32_t ctclEnsureReady();
void ctclDetectProvider(CtclProviderRecord& record, bool probe);
CtclProviderRecord ctclDetectedProvider();
int32_t ctclFindProviderForAlg(ALG_ID algorithm, BSTR* name, DWORD* type);
uint32_t ctclProviderFamilyOfType(DWORD type);
uint32_t ctclAlgorithmSetOfType(DWORD type);
const char* ctclDefaultProviderName(DWORD type);
bool ctclProviderTypeSupported(const CtclProviderRecord& record, DWORD type);
const char* ctclAlgorithmOid(HCRYPTPROV prov, uint32_t kind);
DWORD ctclOidGroupOfKind(uint32_t kind);

// The default container password (six decimal digits), a deployment setting with no built-in
// value; null or empty clears it.
void ctclSetDefaultContainerPassword(const char* password);

// Entry points.
int32_t ctclCreateCertificateRequest(const WCHAR* templateText, const WCHAR* container, const WCHAR* provider,
                                     DWORD providerType, const WCHAR* requestPath, std::string& failure,
                                     DWORD flags);
int32_t ctclGetPublicKey(const WCHAR* requestPath, std::u16string& hex);
int32_t ctclCreateContainer(const WCHAR* container, std::u16string& uniqueName, const WCHAR* provider,
                            DWORD providerType, DWORD flags);
int32_t ctclBindCertToContainerAndStore(const WCHAR* certificatePath, const WCHAR* provider, DWORD providerType,
                                        const WCHAR* container, DWORD flags);

// Container contexts (the caller releases the context with CryptReleaseContext).
int32_t ctclAcquireContext(HCRYPTPROV* prov, const WCHAR* provider, DWORD providerType, const WCHAR* container,
                           DWORD flags);
bool ctclContainerExists(const WCHAR* container, const WCHAR* provider, DWORD providerType);

#endif
