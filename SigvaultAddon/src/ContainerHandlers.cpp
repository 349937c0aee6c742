// Key container, key and certificate request methods.
#include "CXMLDSign.h"
#include "HandlerFrame.h"

#include "AddInErrors.h"
#include "VariantGetters.h"
#include "cert_import.h"
#include "cms_message.h"
#include "ctcl.h"
#include "host_string.h"
#include "key_containers.h"
#include "provider_info.h"
#include "provider_walk.h"
#include "utf_conversion.h"

using addon_exception::CryptoException;

namespace {

// One container walk for the whole process.
bool containerWalkStarts = true;

// Marks the value as empty without releasing anything it points to. A null value is ignored, which
// lets callers pass a result that may be absent.
void setEmpty(tVariant* value)
{
    if (value)
        value->type = TV_EMPTY;
}

// A text of the support library: a wide string up to its first NUL, a narrow one in the
// user's locale; any other value is refused.
bool supportText(const tVariant* value, std::u16string& text)
{
    if (!value)
        return false;
    if (value->type == TV_PWSTR) {
        const char16_t* p = reinterpret_cast<const char16_t*>(value->value.wstr.ptr);
        std::size_t n = 0;
        // The length bounds the scan because the text need not end in a NUL. With length 5 and the
        // characters "ab", NUL, "cd", n stops at 2 and the text is "ab"; a null pointer leaves n
        // at 0 and gives an empty text.
        while (p && n < value->value.wstr.len && p[n] != 0)
            ++n;
        text.assign(p ? p : u"", n);
        return true;
    }
    if (value->type == TV_PSTR) {
        // The copy adds the terminator that the conversion needs, since the value carries only a
        // pointer and a length. The conversion gets a plain C string, so it too ends at the first
        // NUL.
        const std::string narrow(value->value.str.ptr ? value->value.str.ptr : "", value->value.str.len);
        text = multibyte_to_wide(narrow.c_str());
        return true;
    }
    return false;
}

// An integer value as it is; any other value is refused.
bool supportInteger(const tVariant* value, DWORD& number)
{
    if (!value)
        return false;
    switch (value->type) {
    case TV_I4:
    case TV_UI4:
    case TV_INT:
    case TV_UINT:
        // The four 32-bit types are read through the same member and keep their bits, so -1
        // becomes 0xFFFFFFFF.
        number = static_cast<DWORD>(value->value.i32);
        return true;
    case TV_I2:
        // The 16-bit value is sign-extended before it becomes unsigned: -1 gives 0xFFFFFFFF, not
        // 0xFFFF.
        number = static_cast<DWORD>(value->value.i16);
        return true;
    default:
        return false;
    }
}

} // namespace

// Creates a key container and returns its unique name. There is no guarded frame here: failures
// are turned into a code and leave through raiseSupportLibraryError at the end.
bool CXMLDSign::callCreateContainer(tVariant* result, const Params& p)
{
    // The code starts as a failure, so a refused parameter skips the creation and is raised as
    // code 1.
    int32_t code = 1;
    std::u16string name, provider = providerName_, unique;
    DWORD type = static_cast<DWORD>(providerType_), flags = 0;
    bool ok = supportText(p.at(0), name);
    // The parameter layout depends on the object's provider. With a provider type set, the
    // parameters are name and flags; with type 0 they are name, provider name, provider type and
    // flags, so the flags move from position 1 to position 3.
    if (ok && providerType_ != 0)
        ok = supportInteger(p.at(1), flags);
    else if (ok)
        // No provider chosen: name, type and flags follow the container name; never read past the count.
        ok = supportText(p.at(1), provider) && supportInteger(p.at(2), type) && supportInteger(p.at(3), flags);
    if (ok) {
        try {
            code = ctclCreateContainer(name.c_str(), unique, provider.c_str(), type, flags);
        } catch (...) {
            code = ctclUnknownError;
        }
    }
    if (code == 0 && !unique.empty()) {
        uint32_t length = 0;
        // The unique name must be copied into host memory before it can be handed over. Without a
        // result, or when the copy is refused, the code becomes ctclNoMemory and takes the failure
        // path below.
        WCHAR_T* copy = result ? hostCopy(unique, &length) : nullptr;
        if (copy) {
            result->type = TV_PWSTR;
            result->value.wstr.ptr = copy;
            result->value.wstr.len = length;
            return true;
        }
        code = ctclNoMemory;
    }
    // The result is emptied first because the next call may throw, and nothing after it would then
    // run.
    setEmpty(result);
    raiseSupportLibraryError(code);
    return true;
}

// Takes one step of the container walk per call. The name goes back through the first parameter,
// which must already be a wide string, while the result says whether a container was found.
bool CXMLDSign::callEnumKeyContainers(tVariant* result, const Params& p)
{
    if (!p.at(0) || p.at(0)->type != TV_PWSTR || !p.at(1) || p.at(1)->type != TV_BOOL) {
        reportEntry1(result);
        return false;
    }
    return guarded(result, Catches::FamilyAndPError, [&] {
        std::string name;
        const bool unique = p.at(1)->value.b;
        // The walk's start flag is shared by all objects in the process, so two objects that
        // enumerate in turn are not independent of each other.
        if (!detail::crypto::enum_key_containers(providerType_, containerWalkStarts, unique ? 1 : 0, name)) {
            // At the end of the walk only the length is cleared: the parameter remains a wide
            // string, now empty, and the call still succeeds with a false result.
            p.at(0)->value.wstr.len = 0;
            storeBool(result, false);
            return true;
        }
        if (!setVariantWString(p.at(0), utf8ToWstring(name), memory_)) {
            // The name could not be placed in host memory, so this is reported by record only,
            // with code 3, and not as the end of the walk.
            reportRecordOnly(result, 3);
            return true;
        }
        storeBool(result, true);
        return true;
    });
}

bool CXMLDSign::callFindContainers(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        const int32_t type = variantToInt32(p.at(0));
        const std::u16string name = variantToWString(p.at(1));
        const std::string certificate = variantToUtf8(p.at(2));
        // The parameters arrive as type and then name, while make_provider_info takes the name
        // first; the container methods below swap them in the same way.
        storeText(result, find_containers(make_provider_info(name, type), certificate));
        return true;
    });
}

bool CXMLDSign::callGetCetificateFromContainer(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        const int32_t type = variantToInt32(p.at(0));
        const std::u16string name = variantToWString(p.at(1));
        const std::u16string container = variantToWString(p.at(2));
        const KeyContainerRecord record = open_key_container(make_provider_info(name, type), container);
        // The record holds the certificate as UTF-8 text, which is widened before it is stored as
        // the result.
        storeText(result, utf8ToWstring(record.certificate.value));
        return true;
    });
}

bool CXMLDSign::callInstallCertificateToContainer(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        const int32_t type = variantToInt32(p.at(0));
        const std::u16string name = variantToWString(p.at(1));
        const std::u16string container = variantToWString(p.at(2));
        const std::string certificate = variantToUtf8(p.at(3));
        storeBool(result, install_certificate_to_container(make_provider_info(name, type), container, certificate));
        return true;
    });
}

// Returns the public key of the named container as hexadecimal text. A thrown CTCLError is
// reported and the call succeeds; a returned failure code empties the result and fails the call.
bool CXMLDSign::callGetPublicKey(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        const std::u16string name = variantToWStringLenient(p.at(0));
        std::u16string hex;
        int32_t code = ctclUnknownError;
        try {
            code = ctclGetPublicKey(name.c_str(), hex);
        } catch (const CTCLError& e) {
            reportCtcl(result, e.code());
            return true;
        }
        // An empty key counts as a failure even with code 0. Nothing is added to the error record
        // on this path.
        if (code != 0 || hex.empty()) {
            setEmpty(result);
            return false;
        }
        storeText(result, hex);
        return true;
    });
}

// Writes the public key blob of the certificate found by serial number and issuer to the given
// path. Success is told by the return value alone, since the body stores nothing in the result.
bool CXMLDSign::callExportKey(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        const std::u16string serial = variantToWStringLenient(p.at(0));
        const std::u16string issuer = variantToWStringLenient(p.at(1));
        const std::u16string path = variantToWStringLenient(p.at(2));
        variantToInt32(p.at(3));
        detail::crypto::export_public_key_blob(providerName_, providerType_, serial, issuer, path);
        return true;
    });
}

// Creates a certificate request through the support library. Failure has three outcomes: a failure
// text, a code that is thrown, or a code that only fails the call.
bool CXMLDSign::callCreateRequestCertificate(tVariant* result, const Params& p)
{
    int32_t code = 1;
    std::string failure;
    std::u16string templateText, container, path, provider = providerName_;
    DWORD type = static_cast<DWORD>(providerType_), flags = 0;
    bool ok = supportText(p.at(0), templateText) && supportText(p.at(1), container);
    // With a provider type set there are four parameters: template, container, path and flags.
    // With type 0 the provider name and type come in between, making six, and the path moves from
    // position 2 to position 4.
    if (ok && providerType_ != 0)
        ok = supportText(p.at(2), path) && supportInteger(p.at(3), flags);
    else if (ok)
        // No provider chosen: provider name and type, then path and flags; never read past the count.
        ok = supportText(p.at(2), provider) && supportInteger(p.at(3), type) && supportText(p.at(4), path) &&
             supportInteger(p.at(5), flags);
    if (ok) {
        try {
            code = ctclCreateCertificateRequest(templateText.c_str(), container.c_str(), provider.c_str(), type,
                                                path.c_str(), failure, flags);
        } catch (...) {
            code = ctclUnknownError;
        }
    }
    // The failure text is tested before the code, so it wins even when the code is 0 or the
    // library threw after filling it. It goes straight to the ErrorList as one line, and the call
    // succeeds with a false result.
    if (!failure.empty()) {
        errorList_ += utf8ToWstring(failure) + u"\n";
        storeBool(result, false);
        return true;
    }
    if (code != 0) {
        // False is stored before the code is raised, so it is already in place when the code turns
        // out not to throw. A refused parameter also arrives here, with code 1 and no failure
        // text.
        storeBool(result, false);
        // A code of the table leaves through the dispatch with the value emptied, as for the
        // other support-library methods; any other code keeps the Boolean false.
        try {
            raiseSupportLibraryError(code);
        } catch (const SupportLibraryError&) {
            setEmpty(result);
            throw;
        }
        return false;
    }
    storeBool(result, true);
    return true;
}

bool CXMLDSign::callCreateContainerAndRequestCertificate(tVariant* result)
{
    // An empty text is a wide string with a null pointer and length 0, so no host memory is needed
    // for it.
    if (result) {
        result->type = TV_PWSTR;
        result->value.wstr.ptr = nullptr;
        result->value.wstr.len = 0;
    }
    return true;
}
