#ifndef SIGVAULT_CXMLDSIGN_H
#define SIGVAULT_CXMLDSIGN_H

// "Sigvault": the cryptography add-in object as Tessary sees it.

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>

#include "AddInTables.h"
#include "PError.h"
#include "addon_exception.h"
#include "signature_services.h"
#include "tessary/addin.h"

extern const std::u16string sigvaultClassName;
extern const char sigvaultVersion[];

class CXMLDSign : public IComponentBase {
public:
    CXMLDSign();
    ~CXMLDSign() override;
    CXMLDSign(const CXMLDSign&) = delete;
    CXMLDSign& operator=(const CXMLDSign&) = delete;

    // IInitDoneBase
    bool Init(void* connection) override;
    bool setMemManager(void* memory) override;
    long GetInfo() override;
    void Done() override;

    // ILanguageExtenderBase
    bool RegisterExtensionAs(WCHAR_T** name) override;
    long GetNProps() override;
    long FindProp(const WCHAR_T* name) override;
    const WCHAR_T* GetPropName(long num, long alias) override;
    bool GetPropVal(long num, tVariant* value) override;
    bool SetPropVal(long num, tVariant* value) override;
    bool IsPropReadable(long num) override;
    bool IsPropWritable(long num) override;
    long GetNMethods() override;
    long FindMethod(const WCHAR_T* name) override;
    const WCHAR_T* GetMethodName(long num, long alias) override;
    long GetNParams(long num) override;
    bool GetParamDefValue(long num, long param, tVariant* value) override;
    bool HasRetVal(long num) override;
    bool CallAsProc(long num, tVariant* params, long count) override;
    bool CallAsFunc(long num, tVariant* result, tVariant* params, long count) override;

    // LocaleBase
    void SetLocale(const WCHAR_T* locale) override;

    // The last-error record: title " : " text " ( =" code text ").".
    void recordLastError(int code, const std::u16string& title, const std::u16string& text,
                         const std::u16string& codeText);

private:
    // Parameters as Tessary passed them; null past the count.
    struct Params {
        tVariant* values;
        long count;
        tVariant* at(long i) const { return values && i >= 0 && i < count ? &values[i] : nullptr; }
    };

    enum class Catches { Family, FamilyAndPError };

    // The handler frame: runs the body and reports what it raises.
    template <typename Body>
    bool guarded(tVariant* result, Catches catches, Body&& body);

    // Reporting (record unless hidden, one ErrorList line, empty result).
    void report(tVariant* result, int code, const std::u16string& title, const std::u16string& text,
                const std::u16string& codeText, const std::u16string& line);
    void reportFamily(tVariant* result, const addon_exception::AddonException& e);
    void reportPError(tVariant* result, const PError& e);
    void reportEntry1(tVariant* result);
    // A result that could not be handed over: record only.
    void reportRecordOnly(tVariant* result, uint8_t cryptoCode);
    // Stores a text result; reports CryptoException 3 when it cannot.
    void storeText(tVariant* result, const std::u16string& text);
    void storeBool(tVariant* result, bool value);
    // A copy of `text` in host memory with its terminator; null without memory or on refusal.
    WCHAR_T* hostCopy(const std::u16string& text, uint32_t* length = nullptr);
    OidMap wideOidMap() const;

    bool callC14N(tVariant* result, const Params& p);
    bool callHash(tVariant* result, const Params& p);
    bool callSignedInfo(tVariant* result, const Params& p);
    bool callGetSignOIDFromCert(tVariant* result, const Params& p, bool publicKey);
    bool callSign(tVariant* result, const Params& p);
    bool callVerifySign(tVariant* result, const Params& p);
    bool callSignedSignatureTag(tVariant* result, const Params& p);
    bool callCMSSign(tVariant* result, const Params& p);
    bool callCMSVerifySign(tVariant* result, const Params& p);
    bool callXadesTSign(tVariant* result, const Params& p);
    bool callVerificationCertificate(tVariant* result, const Params& p);
    bool callBindCertToContainerAndSystemStore(tVariant* result, const Params& p);
    bool callGetTempFolder(tVariant* result);
    bool callCreateCryptoManager(const Params& p);
    bool callC14nBody(tVariant* result, const Params& p);
    bool callTransformSMEV(tVariant* result, const Params& p);
    bool callGetLastError(tVariant* result);
    bool callGetVersion(tVariant* result);
    bool callGetOSVersion(tVariant* result);
    // Methods whose service is not here: reported as a failing service.
    bool callNotBuilt(tVariant* result);

    // Providers, certificates and stores, containers and requests.
    bool callEnumCryptoProviders(tVariant* result, const Params& p);
    bool callGetListCryptoProviders(tVariant* result);
    bool callGetCryptoProviderProperties(tVariant* result, const Params& p);
    bool callGetNextAlgorithm(tVariant* result, const Params& p);
    bool callEnumCert(tVariant* result, const Params& p);
    bool callFindCertificate(tVariant* result, const Params& p);
    bool callImportCertificate(tVariant* result, const Params& p);
    bool callImportCRu(tVariant* result, const Params& p);
    bool callBindCertToStore(tVariant* result, const Params& p);
    bool callCertContainedInStore(tVariant* result, const Params& p);
    bool callGetCertificateProperties(tVariant* result, const Params& p);
    bool callGetCertificateChain(tVariant* result, const Params& p);
    bool callGetParentalCertificate(tVariant* result, const Params& p);
    bool callCreateContainer(tVariant* result, const Params& p);
    bool callEnumKeyContainers(tVariant* result, const Params& p);
    bool callFindContainers(tVariant* result, const Params& p);
    bool callGetCetificateFromContainer(tVariant* result, const Params& p);
    bool callInstallCertificateToContainer(tVariant* result, const Params& p);
    bool callGetPublicKey(tVariant* result, const Params& p);
    bool callExportKey(tVariant* result, const Params& p);
    bool callCreateRequestCertificate(tVariant* result, const Params& p);
    bool callCreateContainerAndRequestCertificate(tVariant* result);
    // The 22 token methods (44 to 65).
    bool callToken(long num, tVariant* result, const Params& p);
    // Reporting of the token methods: their own line forms.
    void reportToken(tVariant* result, const addon_exception::AddonException& e);
    void reportToken(tVariant* result, const PError& e);
    // A support-library error caught as such: its own title, no code text.
    void reportCtcl(tVariant* result, int32_t code);

    IAddInDefBase* connection_ = nullptr;
    IMemoryManager* memory_ = nullptr;
    std::u16string providerPath_;
    NarrowOidMap oidMap_;
    bool silentMode_ = true;
    std::u16string providerName_;
    int32_t providerType_ = 0;
    std::u16string storeName_;
    std::u16string errorList_;
    bool hideErrors_ = false;
    std::u16string tempFolder_;
    std::u16string lastError_;
    PCCERT_CONTEXT keptCertificate_ = nullptr;
    // The next position of EnumCryptoProviders.
    int providerPosition_ = 0;
};

#endif
