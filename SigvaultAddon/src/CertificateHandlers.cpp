// Certificate and store methods: searches, properties, chains and imports into stores.
#include "CXMLDSign.h"
#include "HandlerFrame.h"

#include "AddInErrors.h"
#include "VariantGetters.h"
#include "cert_import.h"
#include "cert_search.h"
#include "cert_store_binding.h"
#include "certificate_record.h"
#include "cms_message.h"
#include "crypto_proxy.h"
#include "ctcl.h"

using addon_exception::CryptoException;
using namespace detail::crypto;

namespace {

// True for a wide string value only. A null value gives false, so a parameter past the passed
// count is refused along with one of another type.
bool isWideString(const tVariant* value)
{
    return value && value->type == TV_PWSTR;
}

// Reads the parameter as UTF-8 text and builds the certificate record from it. The membership,
// properties and chain methods all take their certificate this way.
CertificateRecord certificateParameter(const tVariant* value)
{
    return certificate_from_value(variantToUtf8(value));
}

} // namespace

// Reports a support-library error by its numeric code. The message serves both as the text of the
// error record and as the ErrorList line; the code text stays empty.
void CXMLDSign::reportCtcl(tVariant* result, int32_t code)
{
    std::u16string text;
    if (WCHAR* message = ctclErrorText(CTCLError(code))) {
        text = reinterpret_cast<const char16_t*>(message);
        // The message is an array this method owns, so it is copied first and then released with
        // delete[]. When there is no message, the report goes out with an empty text.
        delete[] message;
    }
    report(result, code, supportLibraryErrorTitle, text, std::u16string(), text);
}

bool CXMLDSign::callEnumCert(tVariant* result, const Params& p)
{
    // The type check stands outside the guarded frame: a wrong or missing store name is reported
    // here and the call itself fails, with storeName_ left as it was.
    if (!isWideString(p.at(0))) {
        reportEntry1(result);
        return false;
    }
    return guarded(result, Catches::FamilyAndPError, [&] {
        // The store name is kept in the object before the search runs, so it stays set even when
        // the enumeration gives false or raises. callImportCertificate later takes its target from
        // it.
        storeName_ = variantToWStringLenient(p.at(0));
        storeBool(result, enum_cert(storeName_, providerName_, providerType_));
        return true;
    });
}

// Looks a certificate up by serial number and issuer and remembers the store where it was found.
// Finding nothing is raised as CryptoException 17 rather than returned as false.
bool CXMLDSign::callFindCertificate(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        const std::u16string serial = variantToWStringLenient(p.at(0));
        const std::u16string issuer = variantToWStringLenient(p.at(1));
        std::u16string store;
        if (!find_certificate(serial, issuer, providerName_, providerType_, store))
            throw CryptoException(17);
        // The search fills a local name, and the object takes it only after success. A failed
        // search therefore leaves the earlier storeName_ in force for the methods that rely on it.
        storeName_ = store;
        storeBool(result, true);
        return true;
    });
}

// Imports the certificate file named by the first parameter. Call order matters: callEnumCert or
// callFindCertificate sets the storeName_ that is used here.
bool CXMLDSign::callImportCertificate(tVariant* result, const Params& p)
{
    if (!isWideString(p.at(0)) || !isWideString(p.at(1))) {
        reportEntry1(result);
        return false;
    }
    return guarded(result, Catches::FamilyAndPError, [&] {
        try {
            const std::u16string path = variantToWStringLenient(p.at(0));
            // The target is the store the object last named, not the second parameter; it is
            // checked before any provider is opened.
            variantToWStringLenient(p.at(1));
            if (!is_import_store(storeName_))
                throw CryptoException(26);
            const bool added =
                import_certificate_to_store(path, providerName_, providerType_, storeName_, keptCertificate_);
            // The outcome is given twice, as the Boolean result and as the success of the call, so
            // an import that adds nothing also fails the call.
            storeBool(result, added);
            return added;
        } catch (const CTCLError& e) {
            // Support-library errors are caught inside the body so that they get their own title
            // through reportCtcl. The call then counts as handled and returns true, unlike an
            // import that added nothing.
            reportCtcl(result, e.code());
            return true;
        }
    });
}

bool CXMLDSign::callImportCRu(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        const std::u16string path = variantToWString(p.at(0));
        const std::u16string store = variantToWString(p.at(1));
        storeBool(result, import_crl_to_store(path, store));
        return true;
    });
}

bool CXMLDSign::callBindCertToStore(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        const std::string certificate = variantToUtf8(p.at(0));
        const std::u16string store = variantToWString(p.at(1));
        storeBool(result, bind_cert_to_store(certificate, store));
        return true;
    });
}

bool CXMLDSign::callCertContainedInStore(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        load_thread_crypto_proxy();
        const CertificateRecord record = certificateParameter(p.at(0));
        const std::u16string store = variantToWString(p.at(1));
        storeBool(result, cert_contained_in_store(record, store));
        return true;
    });
}

// Accepts either a binary CMS message or a certificate given as text, and answers with JSON in
// both cases. The type of the value alone decides which path is taken.
bool CXMLDSign::callGetCertificateProperties(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        const tVariant* given = p.at(0);
        if (given && given->type == TV_BLOB) {
            const std::vector<uint8_t> bytes = variantToBytes(given);
            const CmsMessage message = decode_cms_message(std::string(bytes.begin(), bytes.end()));
            std::u16string answer;
            // Type 2 is answered from the signer's certificate and type 3 from the certificates in
            // the message. For a message of another type the answer stays empty and is still
            // stored as a text.
            if (message.type() == 2)
                answer = cms_signer_certificate_json(message);
            else if (message.type() == 3)
                answer = cms_certificates_json(message);
            storeText(result, answer);
            return true;
        }
        storeText(result, certificate_json_text(certificateParameter(given)));
        return true;
    });
}

bool CXMLDSign::callGetCertificateChain(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        storeText(result, certificate_chain_json(certificateParameter(p.at(0))));
        return true;
    });
}

// Finds the issuer of the certificate named by serial number and issuer. The search gets the
// object's store name and the same keptCertificate_ that callImportCertificate passes on, so the
// two methods share that certificate through the object.
bool CXMLDSign::callGetParentalCertificate(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        const std::u16string serial = variantToWStringLenient(p.at(0));
        const std::u16string issuer = variantToWStringLenient(p.at(1));
        // True when an issuer certificate is kept, false for a certificate at the top of its chain.
        storeBool(result, get_parental_certificate(serial, issuer, providerName_, providerType_, storeName_,
                                                   keptCertificate_));
        return true;
    });
}
