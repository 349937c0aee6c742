// The method handlers of "Sigvault": parameters, one service, the answer, the catches.
#include "CXMLDSign.h"
#include "HandlerFrame.h"

#include <stdexcept>

#include "AddInErrors.h"
#include "PByteArray.h"
#include "base64.h"
#include "capi_cms.h"
#include "ctcl.h"
#include "pconversion.h"
#include "VariantGetters.h"
#include "crypto_proxy.h"
#include "host_string.h"
#include "smev_transform.h"
#include "utf_conversion.h"
#include "winnt_version.h"
#include "xades.h"
#include "xml_doc.h"
#include "xmldsig.h"

using addon_exception::AddonException;
using addon_exception::CryptoException;

namespace {

// A null value is let through, because callBindCertToContainerAndSystemStore calls this from its
// catch blocks without testing result first.
void setEmpty(tVariant* value)
{
    if (value)
        value->type = TV_EMPTY;
}

// The bytes of a binary value, in place; a value without a block holds none.
PMemoryRef blobView(const tVariant* value)
{
    // The type tag is not tested here, so callers must have seen TV_BLOB before they call; for
    // another type the union's blob member would hold unrelated bits.
    if (!value->value.blob.ptr)
        return PMemoryRef();
    return PMemoryRef(reinterpret_cast<const unsigned char*>(value->value.blob.ptr), value->value.blob.len);
}

// Data given as text or as its UTF-8 bytes; any other type is refused.
std::u16string dataText(const tVariant* value)
{
    // Narrower than variantToWString on purpose of type: TV_PSTR and TV_EMPTY fall through to the
    // throw, as does a null value. A blob without a block still counts as given and yields an
    // empty text.
    if (value && value->type == TV_PWSTR)
        return variantToWString(value);
    if (value && value->type == TV_BLOB)
        return utf8ToWstring(value->value.blob.ptr ? std::string(value->value.blob.ptr, value->value.blob.len)
                                                   : std::string());
    throwInvalidVariant();
}

} // namespace

// The call answers true although nothing ran, just as guarded does after an exception; the caller
// learns of the failure from the reported entry 1.
bool CXMLDSign::callNotBuilt(tVariant* result)
{
    reportEntry1(result);
    return true;
}

bool CXMLDSign::callC14N(tVariant* result, const Params& p)
{
    // Parameters are read in order before the service runs, so a wrong type stops the call early.
    // The getters raise std::invalid_argument, which is no AddonException, so guarded reports it
    // through its last catch as entry 1.
    return guarded(result, Catches::Family, [&] {
        const std::u16string document = variantToWString(p.at(0));
        const std::u16string expression = variantToWString(p.at(1));
        storeText(result, detail::crypto::canonicalizeXPathNodes(document, expression));
        return true;
    });
}

bool CXMLDSign::callC14nBody(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        const std::u16string document = variantToWString(p.at(0));
        const int32_t mode = variantToInt32(p.at(1));
        // Must be a number: variantToInt32 has no case for TV_BOOL, so a true or false given here
        // ends the call with entry 1. Neither number is checked for its range before it is passed
        // on.
        const int32_t comments = variantToInt32(p.at(2));
        storeText(result, detail::crypto::canonicalizeXmlDocument(document, mode, comments));
        return true;
    });
}

bool CXMLDSign::callTransformSMEV(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        storeText(result, detail::crypto::transformSmev(variantToWString(p.at(0))));
        return true;
    });
}

bool CXMLDSign::callHash(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        // The data may be text or UTF-8 bytes, but an empty value is refused. The OID read next
        // goes through variantToWString, where TV_EMPTY is accepted and becomes an empty text.
        const std::u16string data = dataText(p.at(0));
        const std::u16string oid = variantToWString(p.at(1));
        const int32_t providerType = variantToInt32(p.at(2));
        storeText(result, hash_data(data, oid, providerType));
        return true;
    });
}

bool CXMLDSign::callSign(tVariant* result, const Params& p)
{
    // PError is named here so that a failure raised as one keeps its own code and message; with
    // Catches::Family guarded would reduce it to entry 1.
    return guarded(result, Catches::FamilyAndPError, [&] {
        const std::u16string data = dataText(p.at(0));
        const std::u16string certificate = variantToWString(p.at(1));
        const std::u16string pin = variantToWString(p.at(2));
        const std::u16string signature = sign_data(data, certificate, pin, silentMode_, wideOidMap());
        // An empty signature without an exception counts as a failure too. It is recorded with
        // code 1, and the handler still answers true.
        if (signature.empty())
            reportRecordOnly(result, 1);
        else
            storeText(result, signature);
        return true;
    });
}

bool CXMLDSign::callVerifySign(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        // Text only: unlike callSign, which reads its data through dataText, a TV_BLOB is refused
        // here.
        const std::u16string data = variantToWString(p.at(0));
        const std::u16string signature = variantToWString(p.at(1));
        const std::u16string certificate = variantToWString(p.at(2));
        const int32_t providerType = variantToInt32(p.at(3));
        // A signature that does not match is an ordinary answer of false. Only an exception is
        // reported as an error, so the caller can tell a failed check from a check that could not
        // be made.
        storeBool(result, verify_signature(data, signature, certificate, providerType, silentMode_, wideOidMap()));
        return true;
    });
}

bool CXMLDSign::callGetSignOIDFromCert(tVariant* result, const Params& p, bool publicKey)
{
    return guarded(result, Catches::Family, [&] {
        const std::u16string certificate = variantToWString(p.at(0));
        std::u16string oid;
        // Both lookups fill the same oid and share the failure path below; publicKey only picks
        // which OID of the certificate is read.
        const bool found = publicKey ? get_public_key_algorithm_oid_from_cert(certificate, oid)
                                     : get_sign_oid_from_cert(certificate, oid);
        // Success needs both a true return and a non-empty OID, so the caller is not handed an
        // empty text as if it were an answer.
        if (!found || oid.empty())
            reportRecordOnly(result, 1);
        else
            storeText(result, oid);
        return true;
    });
}

// Has its own catches instead of guarded, because here the return value carries the verdict:
// verify_certificate's answer is returned directly and nothing is stored in result. A family
// exception or a PError therefore has to answer false, where guarded would answer true.
bool CXMLDSign::callVerificationCertificate(tVariant* result, const Params& p)
{
    try {
        // The lenient getter drops malformed characters instead of failing on them, but it refuses
        // an empty value, which variantToWString would take as an empty text.
        const std::u16string first = variantToWStringLenient(p.at(0));
        const std::u16string second = variantToWStringLenient(p.at(1));
        return verify_certificate(first, second, wideOidMap(), silentMode_);
    } catch (const AddonException& e) {
        reportFamily(result, e);
        return false;
    } catch (const PError& e) {
        reportPError(result, e);
        return false;
    } catch (...) {
        // Reached for a parameter of the wrong type, among others. This is the one failure path
        // here that answers true, so the reported entry 1 is the only sign of it.
        reportEntry1(result);
        return true;
    }
}

bool CXMLDSign::callSignedInfo(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        storeText(result, detail::crypto::makeSignedInfo(variantToWString(p.at(0))));
        return true;
    });
}

bool CXMLDSign::callSignedSignatureTag(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        // All four must be wide strings, although the text getter would take an empty value.
        for (long i = 0; i < 4; ++i)
            if (!p.at(i) || p.at(i)->type != TV_PWSTR)
                throwInvalidVariant();
        const std::u16string document = variantToWString(p.at(0));
        const std::u16string tagName = variantToWString(p.at(1));
        const std::u16string certificate = variantToWString(p.at(2));
        const std::u16string pin = variantToWString(p.at(3));
        // Declared outside the inner block so that the builder is destroyed before the answer is
        // stored, while its text lives on.
        std::u16string signature;
        {
            detail::crypto::XMLDSign builder(document, tagName, certificate, pin, false, false, silentMode_);
            signature = builder.makeSignedSignatureTag();
        }
        storeText(result, signature);
        return true;
    });
}

bool CXMLDSign::callXadesTSign(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        // A call without a parameter array stops here with its own message, before a getter is
        // asked for a value.
        if (!p.values)
            P_THROW(1, "Method parameters corrupted");
        const std::u16string document = variantToWString(p.at(0));
        const std::u16string tagName = variantToWString(p.at(1));
        const std::u16string identifier = variantToWString(p.at(2));
        const std::u16string certificate = variantToWString(p.at(3));
        const std::u16string pin = variantToWString(p.at(4));
        const std::u16string signingTime = variantToWString(p.at(5));
        // Only TV_BOOL is accepted, so the number 1 is refused. It is the last parameter of the
        // call but the fourth argument of xadesTSign, and the signing time likewise moves ahead of
        // certificate and PIN; take care when reordering either list.
        const bool enveloped = variantToBool(p.at(6));
        // Keys are always acquired silently here.
        storeText(result, detail::crypto::xadesTSign(document, tagName, identifier, enveloped, signingTime,
                                                     certificate, pin, true));
        return true;
    });
}

bool CXMLDSign::callCMSSign(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        if (!p.values)
            P_THROW(1, "Method parameters corrupted");
        // Binary data is signed in place; a wide text as its UTF-8 bytes; anything else, a
        // narrow text included, is no data.
        const tVariant* given = p.at(0);
        // Lives in the same scope as data because data may point into its buffer. Moving it into
        // the branch below would leave data dangling when capi_cms_sign reads it.
        std::string textBytes;
        PMemoryRef data;
        if (given && given->type == TV_BLOB) {
            data = blobView(given);
        } else if (given && given->type == TV_PWSTR) {
            textBytes = variantToUtf8(given);
            data = PMemoryRef(reinterpret_cast<const unsigned char*>(textBytes.data()),
                              static_cast<unsigned long>(textBytes.size()));
        }
        // The certificate is passed on as text in either form: a wide text as it stands, binary
        // content as its Base64. A missing value, another type or a blob without a block leaves
        // the text empty, and capi_cms_sign is still called.
        const tVariant* cert = p.at(1);
        std::u16string certificate;
        if (cert && cert->type == TV_PWSTR)
            certificate = variantToWString(cert);
        else if (cert && cert->type == TV_BLOB && cert->value.blob.ptr)
            certificate = utf8ToWstring(base64::encode(reinterpret_cast<const unsigned char*>(cert->value.blob.ptr),
                                                       cert->value.blob.len));
        const std::u16string pin = variantToWString(p.at(2));
        // Converted and passed on despite its name, so a value that is not a number still refuses
        // the call.
        const int32_t unused = variantToInt32(p.at(3));
        const bool detached = variantToBool(p.at(4));
        const int32_t include = variantToInt32(p.at(5));
        // memory_ goes in so that the message is built in a block of the host's memory manager;
        // both ways out below depend on that.
        PMemoryRef message =
            capi_cms_sign(data, memory_, certificate, pin, unused, detached, include, silentMode_);
        // Tested only after signing. With nowhere to put the message, the block has to be released
        // here, since no one else holds it.
        if (!result) {
            void* block = message.data();
            memory_->FreeMemory(&block);
            reportRecordOnly(result, 3);
            return true;
        }
        // The block is handed over without a copy and must not be freed here: from now on it
        // belongs to whoever receives the result.
        result->type = TV_BLOB;
        result->value.blob.ptr = reinterpret_cast<char*>(message.data());
        result->value.blob.len = static_cast<uint32_t>(message.size());
        return true;
    });
}

namespace {

// The provider type of CMSVerifySign: numbers only, reals toward zero.
int32_t numericParameter(const tVariant* value)
{
    // The list is narrower than that of variantToInt32, which would also take TV_I1, TV_UI2,
    // TV_UI4, TV_INT and TV_UINT. For example, a TV_R8 of 2.9 gives 2, while a TV_UI4 or a text
    // ends in the exception at the bottom.
    if (value) {
        switch (value->type) {
        case TV_I2:
        case TV_I4:
        case TV_ERROR:
        case TV_UI1:
        case TV_R4:
        case TV_R8:
            // A listed type can still fail: NaN or a real outside the 32-bit range raises
            // std::invalid_argument. It is swallowed so that such a value ends in the same
            // exception as a wrong type.
            try {
                return variantToInt32(value);
            } catch (const std::invalid_argument&) {
            }
            break;
        default:
            break;
        }
    }
    throw addon_exception::XMLDSignAddInException(5, false);
}

} // namespace

bool CXMLDSign::callCMSVerifySign(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        if (!p.values)
            P_THROW(1, "Method parameters corrupted");
        // The signer's certificate out parameter starts empty; Tessary frees what it held.
        tVariant* signerOut = p.at(4);
        // Done ahead of the checks below, so a call they refuse also leaves no certificate from an
        // earlier call behind.
        if (signerOut)
            signerOut->type = TV_EMPTY;
        // The message must be binary: any other value is no CMS message.
        const tVariant* message = p.at(0);
        if (!message || message->type != TV_BLOB)
            throwInvalidVariant();
        const PMemoryRef messageBytes = blobView(message);
        const tVariant* detachedValue = p.at(1);
        // Tested by hand rather than through variantToBool, whose std::invalid_argument would not
        // say which parameter was wrong; the flag has exception number 3 and the provider type
        // number 5.
        if (!detachedValue || detachedValue->type != TV_BOOL)
            throw addon_exception::XMLDSignAddInException(3, false);
        const bool detached = detachedValue->value.b;
        const tVariant* given = p.at(2);
        // Backs content when the data is text, so it must stay alive until capi_cms_verify_sign
        // returns. Content of any other type, or none, is not refused but leaves the view empty.
        std::string textBytes;
        PMemoryRef content;
        if (given && given->type == TV_BLOB) {
            content = blobView(given);
        } else if (given && given->type == TV_PWSTR) {
            textBytes = variantToUtf8(given);
            content = PMemoryRef(reinterpret_cast<const unsigned char*>(textBytes.data()),
                                 static_cast<unsigned long>(textBytes.size()));
        }
        const int32_t providerType = numericParameter(p.at(3));
        PByteArray signer;
        const bool valid =
            capi_cms_verify_sign(messageBytes, content, &signer, providerType, detached, silentMode_);
        // Depends on whether a certificate was found, not on valid: a message whose signature
        // fails can still hand out its signer's certificate.
        if (signerOut && signer.size() != 0)
            player::blob2var(signerOut, signer.constData(), signer.size(), memory_);
        storeBool(result, valid);
        return true;
    });
}

namespace {

// The support library's binding of a certificate file to a container and the system store.
int32_t bindCertToContainerAndStore(const std::u16string& certificate, const std::u16string& providerName,
                                    int32_t providerType, const std::u16string& container, int32_t flags)
{
    // Refused without calling the library, with the same code 1 that the handler uses for bad
    // parameters.
    if (certificate.empty() || container.empty())
        return 1;
    // An empty provider name is passed as a null pointer, not as an empty string. The casts keep
    // the characters as they are, since WCHAR is also 16 bits wide on Windows.
    return ctclBindCertToContainerAndStore(reinterpret_cast<const WCHAR*>(certificate.c_str()),
                                           providerName.empty() ? nullptr
                                                                : reinterpret_cast<const WCHAR*>(providerName.c_str()),
                                           static_cast<DWORD>(providerType),
                                           reinterpret_cast<const WCHAR*>(container.c_str()),
                                           static_cast<DWORD>(flags));
}

// A text parameter of the support library: narrow texts in the system code page.
bool supportText(const tVariant* value, std::u16string& text)
{
    // A missing or unsuitable value gives false instead of an exception, so the handler keeps its
    // code 1 and goes through the library's error path.
    if (!value)
        return false;
    if (value->type == TV_PWSTR) {
        text = variantToWString(value);
        return true;
    }
    // Handled apart from wide text because variantToWString would read the same bytes as UTF-8.
    if (value->type == TV_PSTR) {
        text = ansi_to_wide(value->value.str.ptr ? std::string(value->value.str.ptr, value->value.str.len) : std::string());
        return true;
    }
    return false;
}

} // namespace

bool CXMLDSign::callBindCertToContainerAndSystemStore(tVariant* result, const Params& p)
{
    // Declared outside the try so that the last catch can see how far the call got.
    int32_t code = 0;
    try {
        // Starts from the provider kept in the object, which callCreateCryptoManager and
        // callEnumCryptoProviders set.
        std::u16string providerName = providerName_;
        int32_t providerType = providerType_;
        int32_t flags = 0;
        std::u16string certificate, container;
        // Set before the parameters are looked at, so each refusal below, such as too few
        // parameters or a certificate that is no text, leaves code 1. Only the library's own
        // answer replaces it.
        code = 1;
        if (p.count >= 3 && p.values) {
            bool ok = true;
            // The stored provider type decides the layout. If it is nonzero, three parameters are
            // enough and the third holds the flags. If it is zero, five are needed: with four, ok
            // becomes false and the code stays 1.
            if (providerType_ != 0) {
                flags = variantToInt32(p.at(2));
            } else if (p.count >= 5) {
                // Provider name, type and flags come as parameters 2 to 4.
                ok = supportText(p.at(2), providerName);
                if (ok) {
                    providerType = variantToInt32(p.at(3));
                    flags = variantToInt32(p.at(4));
                }
            } else {
                ok = false;
            }
            if (ok && supportText(p.at(0), certificate) && supportText(p.at(1), container))
                code = bindCertToContainerAndStore(certificate, providerName, providerType, container, flags);
        }
        // The answer is stored before the error is raised; when raising throws a
        // SupportLibraryError, the catch below replaces the stored false with an empty value.
        storeBool(result, code == 0);
        if (code == 0)
            return true;
        raiseSupportLibraryError(code);
        return false;
    } catch (const SupportLibraryError&) {
        // Unlike the guarded handlers, this one lets the error out to its caller, and only clears
        // the answer on the way.
        setEmpty(result);
        throw;
    } catch (...) {
        // A flags value that is no number arrives here with code 1. Code 0 is possible when
        // copying the stored provider name failed, or when storing the answer failed after a
        // successful bind.
        setEmpty(result);
        // Failing before any code of its own still names an error, never code 0's text.
        raiseSupportLibraryError(code == 0 ? 1 : code);
        return false;
    }
}

bool CXMLDSign::callGetTempFolder(tVariant* result)
{
    // A failed copy answers false and is recorded with code 3, unlike most text answers here,
    // which go through storeText.
    if (setVariantWString(result, tempFolder_, memory_))
        return true;
    reportRecordOnly(result, 3);
    return false;
}

bool CXMLDSign::callGetLastError(tVariant* result)
{
    // Reading does not clear lastError_, so repeated calls give the same text. Without a result
    // there is nothing to fill, and the call still answers true.
    if (!result)
        return true;
    result->type = TV_PWSTR;
    if (lastError_.empty()) {
        result->value.wstr.ptr = nullptr;
        result->value.wstr.len = 0;
        return true;
    }
    uint32_t length = 0;
    // A failed copy gives the same null text as no error at all. It is not reported, so the stored
    // error is left as it was.
    if (WCHAR_T* copy = hostCopy(lastError_, &length)) {
        result->value.wstr.ptr = copy;
        result->value.wstr.len = length;
    } else {
        result->value.wstr.ptr = nullptr;
        result->value.wstr.len = 0;
    }
    return true;
}

bool CXMLDSign::callGetVersion(tVariant* result)
{
    storeText(result, utf8ToWstring(sigvaultVersion));
    return true;
}

namespace {

// The i386 build's architecture: " x86_64" under WOW64, " x86" on a 32-bit system or when the
// call fails, nothing when the function is missing or raises.
[[maybe_unused]] std::string wow64Suffix()
{
    // GetModuleHandleW adds no reference to the module, so nothing has to be released. The 64-bit
    // branch of osVersionText does not call this function, hence the maybe_unused mark.
    HMODULE kernel32 = GetModuleHandleW(u"kernel32");
    FARPROC address = kernel32 ? GetProcAddress(kernel32, "IsWow64Process") : nullptr;
    if (!address)
        return "";
    BOOL wow64 = FALSE;
    try {
        if (!reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(address))(GetCurrentProcess(), &wow64))
            return " x86";
    } catch (...) {
        return "";
    }
    return wow64 ? " x86_64" : " x86";
}

// Each failure is returned as a sentence instead of being thrown, so callGetOSVersion stores it as
// an ordinary answer and records no error.
std::u16string osVersionText()
{
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    FARPROC address = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (!address)
        return u"Cannot get function RtlGetVersion handle.";
    RTL_OSVERSIONINFOW info{};
    // Has to be filled in before the call, because the function learns from it which structure it
    // was given.
    info.dwOSVersionInfoSize = sizeof(info);
    NTSTATUS status;
    try {
        status = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(address))(&info);
    } catch (...) {
        return u"Error call RtlGetVersion.";
    }
    if (status != STATUS_SUCCESS)
        return u"Cannot get windows version.";
    // A minor version of 0 is left out: 10.0 on a 64-bit build gives "Windows 10 x86_64", and 6.1
    // gives "Windows 6.1 x86_64". The build number is not used, so Windows 11, which also reports
    // 10.0, reads as Windows 10.
    std::string text = "Windows " + std::to_string(info.dwMajorVersion);
    if (info.dwMinorVersion != 0)
        text += "." + std::to_string(info.dwMinorVersion);
#if defined(__x86_64__) || defined(_M_X64)
    text += " x86_64";
#else
    text += wow64Suffix();
#endif
    return utf8ToWstring(text);
}

} // namespace

bool CXMLDSign::callGetOSVersion(tVariant* result)
{
    return guarded(result, Catches::Family, [&] {
        storeText(result, osVersionText());
        return true;
    });
}

bool CXMLDSign::callCreateCryptoManager(const Params& p)
{
    // Parameters go into locals first, so a refused call leaves the manager set up before it
    // untouched. There is no result to fill, so the catches report with a null one and answer
    // false.
    std::u16string name;
    int32_t type = 0;
    try {
        name = variantToWString(p.at(0));
        // The text is dropped; the call only refuses a value that is neither text nor empty.
        variantToWString(p.at(1));
        type = variantToInt32(p.at(2));
    } catch (const AddonException& e) {
        reportFamily(nullptr, e);
        return false;
    } catch (const PError& e) {
        reportPError(nullptr, e);
        return false;
    } catch (...) {
        reportEntry1(nullptr);
        return false;
    }
    // Runs outside the try and before the fields are set, so if it throws, the exception reaches
    // the caller and the old provider stays in place.
    load_thread_crypto_proxy();
    providerType_ = type;
    providerName_ = name;
    tempFolder_ = createTempFolder();
    // Entries from an earlier manager do not carry over; the map starts again with a single pair.
    oidMap_.clear();
    oidMap_.emplace(std::string(), std::string());
    // A missing temporary folder is recorded as the last error but does not fail the call.
    if (tempFolder_.empty())
        recordLastError(1006, sigvaultClassName, u"getTempFolder error", u"-1");
    return true;
}
