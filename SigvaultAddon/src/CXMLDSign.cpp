/*
 * Implements the add-in component: exported functions create and destroy it, the host connects it
 * with Init and setMemManager, and then reaches properties and methods by number. Text goes out
 * through hostCopy or storeText, which need the host's memory manager, so setMemManager has to
 * come first. CallAsFunc and CallAsProc route numbers to the individual call methods. Failures
 * gather in two places: lastError_ holds the latest message, errorList_ a growing log that is
 * emptied when read.
 */
#include "CXMLDSign.h"

#include <clocale>
#include <cstring>
#include <new>

#include "AddInErrors.h"
#include "crypto_proxy.h"
#include "host_string.h"
#include "utf_conversion.h"

using addon_exception::AddonException;
using addon_exception::CryptoException;
using addon_exception::XMLDSignAddInException;

const std::u16string sigvaultClassName = u"Sigvault";
const char sigvaultVersion[] = "3.0.3.33";

namespace {
int platformCapabilities = 0;

// Changes the type tag alone and accepts null, so error paths can call it without a result slot.
void setEmpty(tVariant* value)
{
    if (value)
        value->type = TV_EMPTY;
}
} // namespace

extern "C" {

// Points into a constant with static lifetime, so the text stays valid while the library is loaded
// and is not a host allocation.
TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    return reinterpret_cast<const WCHAR_T*>(sigvaultClassName.c_str());
}

// A slot that already holds an object is refused, so its pointer is not overwritten. The class
// name is ignored because there is one class; a failed allocation leaves null and returns 0.
TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase** object)
{
    if (!object || *object)
        return 0;
    *object = new (std::nothrow) CXMLDSign;
    return *object ? 1 : 0;
}

TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    if (!object || !*object)
        return -1;
    delete *object;
    *object = nullptr;
    return 0;
}

TESSARY_ADDIN_EXPORT int SetPlatformCapabilities(int capabilities)
{
    platformCapabilities = capabilities;
    return 1;
}

} // extern "C"

// The map starts with one empty pair, so OIDMap reads as "<> <>\n" until the host sets it.
// Arriving as a temp-folder user is paired with the leaving call in the destructor. A failed
// folder does not stop construction; it is left as the last error.
CXMLDSign::CXMLDSign()
{
    oidMap_.clear();
    oidMap_.emplace(std::string(), std::string());
    tempFolderUserArrived();
    tempFolder_ = createTempFolder();
    if (tempFolder_.empty())
        recordLastError(-1, sigvaultClassName, u"getTempFolder error", u"-1");
}

CXMLDSign::~CXMLDSign()
{
    // Covers an object destroyed without Done; after Done the pointer is null and nothing is
    // released twice.
    if (keptCertificate_)
        CertificateDeleter()(keptCertificate_);
    tempFolderUserLeft();
}

// The crypto proxy is loaded for the current thread before the connection is kept, and a failed
// load refuses the component. Done releases the proxy again.
bool CXMLDSign::Init(void* connection)
{
    if (!load_thread_crypto_proxy())
        return false;
    connection_ = static_cast<IAddInDefBase*>(connection);
    return connection_ != nullptr;
}

bool CXMLDSign::setMemManager(void* memory)
{
    memory_ = static_cast<IMemoryManager*>(memory);
    return memory_ != nullptr;
}

long CXMLDSign::GetInfo()
{
    return 2004;
}

void CXMLDSign::Done()
{
    // The kept certificate goes back while the CryptoAPI modules are still loaded.
    if (keptCertificate_) {
        CertificateDeleter()(keptCertificate_);
        keptCertificate_ = nullptr;
    }
    release_thread_crypto_proxy();
}

// A null name or one that cannot be converted to UTF-8 leaves the locale alone, as does a name the
// C library does not know. The locale belongs to the whole process, so other code in the host sees
// the change too.
void CXMLDSign::SetLocale(const WCHAR_T* locale)
{
    if (!locale)
        return;
    std::u16string name(reinterpret_cast<const char16_t*>(locale));
    std::string narrow;
    try {
        narrow = wstringToUtf8(name);
    } catch (...) {
        return;
    }
    std::setlocale(LC_ALL, narrow.c_str());
}

// Copies text into a block from the host's memory manager, terminator included: "Sigvault" needs 9
// units, while length reports 8. Returns null without a memory manager or when allocation fails.
// The component keeps no pointer to the block.
WCHAR_T* CXMLDSign::hostCopy(const std::u16string& text, uint32_t* length)
{
    if (!memory_)
        return nullptr;
    void* block = nullptr;
    if (!memory_->AllocMemory(&block, static_cast<unsigned long>((text.size() + 1) * sizeof(WCHAR_T))) || !block)
        return nullptr;
    std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(WCHAR_T));
    if (length)
        *length = static_cast<uint32_t>(text.size());
    return static_cast<WCHAR_T*>(block);
}

bool CXMLDSign::RegisterExtensionAs(WCHAR_T** name)
{
    if (!memory_ || !name)
        return false;
    WCHAR_T* copy = hostCopy(sigvaultClassName);
    if (!copy)
        return false;
    *name = copy;
    return true;
}

long CXMLDSign::GetNProps()
{
    return propertyCount;
}

long CXMLDSign::FindProp(const WCHAR_T* name)
{
    if (!name)
        return -1;
    return findName(englishPropertyNames, russianPropertyNames, reinterpret_cast<const char16_t*>(name));
}

// Alias 0 is English and 1 is Russian; any other alias or an unknown number gives null before
// anything is allocated.
const WCHAR_T* CXMLDSign::GetPropName(long num, long alias)
{
    if (num < 0 || num >= propertyCount || (alias != 0 && alias != 1))
        return nullptr;
    return hostCopy(alias == 0 ? englishPropertyNames[num] : russianPropertyNames[num]);
}

long CXMLDSign::GetNMethods()
{
    return methodCount;
}

long CXMLDSign::FindMethod(const WCHAR_T* name)
{
    if (!name)
        return -1;
    return findName(englishMethodNames, russianMethodNames, reinterpret_cast<const char16_t*>(name));
}

const WCHAR_T* CXMLDSign::GetMethodName(long num, long alias)
{
    if (num < 0 || num >= methodCount || (alias != 0 && alias != 1))
        return nullptr;
    return hostCopy(alias == 0 ? englishMethodNames[num] : russianMethodNames[num]);
}

long CXMLDSign::GetNParams(long num)
{
    return num >= 0 && num < methodCount ? methodTable[num].params : 0;
}

// Three methods have a default for their last parameter, counted from 0: CreateContainer (11)
// parameter 1 is 65536, CreateRequestCertificate (23) parameter 3 and
// BindCertToContainerAndSystemStore (25) parameter 2 are 0. Their other parameters return false
// and leave the value untouched. For other methods the value is emptied, and GetPublicKey (26)
// alone reports that as a default.
bool CXMLDSign::GetParamDefValue(long num, long param, tVariant* value)
{
    if (!value)
        return false;
    const bool own = num == 11 || num == 23 || num == 25;
    const long defaulted = num == 11 ? 1 : num == 23 ? 3 : 2;
    if (own) {
        if (param != defaulted)
            return false;
        value->type = TV_I4;
        value->value.i32 = num == 11 ? 65536 : 0;
        return true;
    }
    value->type = TV_EMPTY;
    return num == 26;
}

bool CXMLDSign::HasRetVal(long num)
{
    return num >= 0 && num < methodCount && methodTable[num].hasValue;
}

bool CXMLDSign::IsPropReadable(long)
{
    return true;
}

// StoreName (4) and ErrorList (6) are read-only; SetPropVal has no case for them either, so the
// two must change together.
bool CXMLDSign::IsPropWritable(long num)
{
    return num != 4 && num != 6;
}

bool CXMLDSign::GetPropVal(long num, tVariant* value)
{
    if (!value)
        return false;
    // A text that cannot be handed over leaves the value as it was.
    auto giveText = [&](const std::u16string& text) -> bool {
        // Empty text counts as not handed over, so no host block is allocated for it.
        if (!memory_ || text.empty())
            return false;
        uint32_t length = 0;
        WCHAR_T* copy = hostCopy(text, &length);
        if (!copy)
            return false;
        value->value.wstr.ptr = copy;
        value->value.wstr.len = length;
        value->type = TV_PWSTR;
        return true;
    };
    switch (num) {
    case 0:
        // The outcome is ignored on purpose of the contract: a known property reads as true even
        // when its text is empty, and the value is then unchanged.
        giveText(providerPath_);
        return true;
    case 2:
        giveText(providerName_);
        return true;
    case 1:
    case 7:
        value->type = TV_BOOL;
        value->value.b = num == 1 ? silentMode_ : hideErrors_;
        return true;
    case 3:
        value->type = TV_I4;
        value->value.i32 = providerType_;
        return true;
    case 4:
        // Unlike the other text properties this one is preset to a null string, so an empty store
        // name gives the host a text type rather than the value's old content.
        value->type = TV_PWSTR;
        value->value.wstr.ptr = nullptr;
        value->value.wstr.len = 0;
        giveText(storeName_);
        return true;
    case 5:
        if (!oidMap_.empty())
            giveText(oidMapText(oidMap_));
        return true;
    case 6:
        // Emptied only once the host holds the text.
        if (giveText(errorList_))
            errorList_.clear();
        return true;
    default:
        return false;
    }
}

// The type tag must match exactly; nothing is converted, and a mismatch returns false with the
// property unchanged.
bool CXMLDSign::SetPropVal(long num, tVariant* value)
{
    if (!value)
        return false;
    // Stops at the given length or at the first zero, whichever comes first, so the host's text
    // needs no terminator. A null pointer counts as empty text.
    auto wideText = [&]() {
        if (!value->value.wstr.ptr)
            return std::u16string();
        const char16_t* p = reinterpret_cast<const char16_t*>(value->value.wstr.ptr);
        std::size_t n = 0;
        while (n < value->value.wstr.len && p[n] != 0)
            ++n;
        return std::u16string(p, n);
    };
    switch (num) {
    case 0:
        if (value->type != TV_PWSTR)
            return false;
        providerPath_ = wideText();
        load_thread_crypto_proxy();
        return true;
    case 1:
    case 7:
        if (value->type != TV_BOOL)
            return false;
        (num == 1 ? silentMode_ : hideErrors_) = value->value.b;
        return true;
    case 2:
        if (value->type != TV_PWSTR)
            return false;
        providerName_ = wideText();
        return true;
    case 3:
        if (value->type != TV_UINT)
            return false;
        providerType_ = value->value.i32;
        return true;
    case 5: {
        if (value->type != TV_PWSTR)
            return false;
        const std::u16string text = wideText();
        // Refused before parsing, because parseOidMapText would clear the current map.
        if (text.empty())
            return false;
        std::string utf8;
        try {
            utf8 = wstringToUtf8(text);
        } catch (...) {
            // A lone surrogate: the map stays as it was.
            return false;
        }
        parseOidMapText(utf8, oidMap_);
        return !oidMap_.empty();
    }
    default:
        return false;
    }
}

// Replaces the previous message rather than adding to it. The constructor's failure reads
// "Sigvault : getTempFolder error ( =-1).".
void CXMLDSign::recordLastError(int, const std::u16string& title, const std::u16string& text,
                                const std::u16string& codeText)
{
    lastError_ = title + u" : " + text + u" ( =" + codeText + u").";
}

// The common error path. hideErrors_ holds back only the last-error message; the line still goes
// into errorList_, and the result is emptied either way.
void CXMLDSign::report(tVariant* result, int code, const std::u16string& title, const std::u16string& text,
                       const std::u16string& codeText, const std::u16string& line)
{
    if (!hideErrors_)
        recordLastError(code, title, text, codeText);
    errorList_ += line + u"\n";
    setEmpty(result);
}

void CXMLDSign::reportFamily(tVariant* result, const AddonException& e)
{
    report(result, e.code(), e.title(), e.text(), e.codeText(), e.text());
}

// A PError has no title of its own here, so its module name takes that place, and its message
// serves both as text and as log line.
void CXMLDSign::reportPError(tVariant* result, const PError& e)
{
    const std::u16string message = utf8ToWstring(e.message().toStdString());
    report(result, e.code(), utf8ToWstring(e.module().toStdString()), message,
           utf8ToWstring(std::to_string(e.code())), message);
}

void CXMLDSign::reportEntry1(tVariant* result)
{
    reportFamily(result, XMLDSignAddInException(1, true));
}

// Differs from report in leaving errorList_ alone: with errors hidden, the empty result is the
// only trace of the failure.
void CXMLDSign::reportRecordOnly(tVariant* result, uint8_t cryptoCode)
{
    const CryptoException e(cryptoCode);
    if (!hideErrors_)
        recordLastError(e.code(), e.title(), e.text(), e.codeText());
    setEmpty(result);
}

// A text that cannot be placed in the result is recorded as crypto error 3, the same code
// storeBool uses for a missing result.
void CXMLDSign::storeText(tVariant* result, const std::u16string& text)
{
    if (!setVariantWString(result, text, memory_))
        reportRecordOnly(result, 3);
}

void CXMLDSign::storeBool(tVariant* result, bool value)
{
    if (!result) {
        reportRecordOnly(result, 3);
        return;
    }
    result->type = TV_BOOL;
    result->value.b = value;
}

// The map is kept in UTF-8 to match the property's parser; this builds a converted copy, so later
// changes to oidMap_ do not reach it.
OidMap CXMLDSign::wideOidMap() const
{
    OidMap map;
    for (const auto& entry : oidMap_)
        map.emplace(utf8ToWstring(entry.first), utf8ToWstring(entry.second));
    return map;
}

// Only methods 10 and 28, the two rows without a return value, run as procedures. ExportKey gets a
// null result here, so its code has to cope with one.
bool CXMLDSign::CallAsProc(long num, tVariant* params, long count)
{
    // ExportKey is declared without a value, so Tessary calls it as a procedure.
    if (num == 10)
        return callExportKey(nullptr, Params{params, count});
    if (num != 28)
        return false;
    return callCreateCryptoManager(Params{params, count});
}

// Case numbers are row indices of methodTable. False means the call was not carried out as a
// function, either because the number has no route here or because the called method returned
// false.
bool CXMLDSign::CallAsFunc(long num, tVariant* result, tVariant* params, long count)
{
    const Params p{params, count};
    switch (num) {
    case 0:
        return callC14N(result, p);
    case 1:
        return callHash(result, p);
    case 2:
        return callSignedInfo(result, p);
    case 3:
        // Shares its method with case 29; the last argument, false here and true there, tells the
        // two OID queries apart.
        return callGetSignOIDFromCert(result, p, false);
    case 4:
        return callSign(result, p);
    case 5:
        return callVerifySign(result, p);
    case 6:
        return callSignedSignatureTag(result, p);
    case 7:
        return callCMSSign(result, p);
    case 8:
        return callCMSVerifySign(result, p);
    case 9:
        return callXadesTSign(result, p);
    case 10:
        return callExportKey(result, p);
    case 11:
        // raiseSupportLibraryError reports by throwing, and the exception must not cross into the
        // host. The text goes to errorList_ even when errors are hidden, and lastError_ is not
        // changed. Cases 23 and 25 do the same.
        try {
            return callCreateContainer(result, p);
        } catch (const SupportLibraryError& e) {
            errorList_ += e.text + u"\n";
            return false;
        }
    case 12:
        return callEnumCert(result, p);
    case 13:
        return callFindCertificate(result, p);
    case 14:
    // These rows are in the table, so the host finds them by name, but a function call is refused.
    // CreateCryptoManager (28) works through CallAsProc.
    case 22:
    case 28:
        return false;
    case 15:
        return callImportCertificate(result, p);
    case 16:
        return callImportCRu(result, p);
    case 17:
        return callVerificationCertificate(result, p);
    case 18:
        return callEnumCryptoProviders(result, p);
    case 19:
        return callGetNextAlgorithm(result, p);
    case 20:
        return callEnumKeyContainers(result, p);
    case 21:
        return callGetParentalCertificate(result, p);
    case 23:
        try {
            return callCreateRequestCertificate(result, p);
        } catch (const SupportLibraryError& e) {
            errorList_ += e.text + u"\n";
            return false;
        }
    case 24:
        return callCreateContainerAndRequestCertificate(result);
    case 26:
        return callGetPublicKey(result, p);
    case 34:
        return callGetCryptoProviderProperties(result, p);
    case 35:
        return callGetListCryptoProviders(result);
    case 36:
        return callFindContainers(result, p);
    case 37:
        return callGetCetificateFromContainer(result, p);
    case 38:
        return callInstallCertificateToContainer(result, p);
    case 39:
        return callGetCertificateProperties(result, p);
    case 40:
        return callGetCertificateChain(result, p);
    case 41:
        return callBindCertToStore(result, p);
    case 42:
        return callCertContainedInStore(result, p);
    case 25:
        try {
            return callBindCertToContainerAndSystemStore(result, p);
        } catch (const SupportLibraryError& e) {
            errorList_ += e.text + u"\n";
            return false;
        }
    case 27:
        return callGetTempFolder(result);
    case 29:
        return callGetSignOIDFromCert(result, p, true);
    case 30:
        return callC14nBody(result, p);
    case 31:
        return callTransformSMEV(result, p);
    case 32:
        return callGetLastError(result);
    case 33:
        return callGetVersion(result);
    case 43:
        return callGetOSVersion(result);
    default:
        // Numbers 44 to 65 are the PKCS11 rows, which callToken tells apart by number. The upper
        // bound follows methodCount, so a row appended to the table arrives there without a new
        // case; negative and larger numbers return false.
        if (num >= 44 && num < methodCount)
            return callToken(num, result, p);
        return false;
    }
}
