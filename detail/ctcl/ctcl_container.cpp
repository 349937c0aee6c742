// Key-container contexts of CTCL, container creation and the binding of a certificate to
// its container key and to the personal store.
#include "ctcl_internal.h"

#include <cstring>

using namespace ctcl;

namespace {

// True for an Infotecs type whose provider is left open (null or empty) or named exactly as the
// table names that type. ctclAcquireContext picks the PIN parameter and the creation steps by it.
// Type 75 gives false even with a null name, because its family is 2.
bool defaultInfotecs(const WCHAR* provider, DWORD type)
{
    if (ctclProviderFamilyOfType(type) != 1)
        return false;
    if (provider == nullptr || *provider == 0)
        return true;
    const char* standard = ctclDefaultProviderName(type);
    return standard != nullptr && toAnsi(provider) == standard;
}

// Folds null and empty into null, since CryptAcquireContextW takes a null provider name as the
// default provider of the given type.
const WCHAR* orNull(const WCHAR* text) { return text != nullptr && *text != 0 ? text : nullptr; }

// Must run before the CryptoAPI calls of an entry point: ctclEnsureReady fills the function table
// and the provider record that the type check then reads.
void ensureReadyAndSupported(DWORD type)
{
    const int32_t code = ctclEnsureReady();
    if (code != 0)
        raise(code);
    if (!ctclProviderTypeSupported(ctclDetectedProvider(), type))
        raise(ctclNoGost);
}

DWORD dword(const std::vector<BYTE>& bytes)
{
    DWORD value = 0;
    // A value shorter than four bytes fills the low bytes and leaves the rest zero; a longer one
    // is cut to its first four.
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
    return value;
}

std::u16string ansiText(const std::vector<BYTE>& bytes)
{
    // The length is bounded by the buffer, so a value that comes without a terminating zero is not
    // read past its end.
    const std::string text(reinterpret_cast<const char*>(bytes.data()),
                           strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return fromAnsi(text.c_str());
}

// Writes the key's certificate, linked to its key, into the MY store.
void installKeyCertificate(HCRYPTPROV prov, HCRYPTKEY key, DWORD flags)
{
    // The certificate is read back from the key itself, so the key must already carry one;
    // setContainerCertificate puts it on the exchange key earlier in the binding.
    const std::vector<BYTE> der = keyParam(key, KP_CERTIFICATE, 68);
    Certificate cert(fn<CreateCertificateContext>(fnCertCreateCertificateContext)(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    if (cert.get() == nullptr)
        raise(69);
    std::u16string providerName = ansiText(provParam(prov, PP_NAME, 70));
    std::u16string uniqueName = ansiText(provParam(prov, PP_UNIQUE_CONTAINER, 70));
    DWORD algorithm = 0, size = sizeof algorithm;
    if (!fn<GetKeyParam>(fnCryptGetKeyParam)(key, KP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &size, 0))
        raise(68);
    DWORD type = 0;
    size = sizeof type;
    if (!fn<GetProvParam>(fnCryptGetProvParam)(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0))
        raise(70);
    CRYPT_KEY_PROV_INFO link{};
    // The link holds bare pointers into the two strings, which therefore have to stay alive and
    // unchanged until the property is set below.
    link.pwszContainerName = &uniqueName[0];
    link.pwszProvName = &providerName[0];
    link.dwProvType = type;
    link.dwFlags = (flags & ctclFlagMachine) != 0 ? CRYPT_MACHINE_KEYSET : 0;
    // The top three bits of an ALG_ID are its class, and 0x2000 is the signature class. For
    // example 0x2E23 & 0xE000 = 0x2000 gives AT_SIGNATURE, while 0xAA24 & 0xE000 = 0xA000 gives
    // AT_KEYEXCHANGE.
    link.dwKeySpec = (algorithm & 0xE000) == 0x2000 ? AT_SIGNATURE : AT_KEYEXCHANGE;
    // The key link has to be set before the certificate is added, because the store takes a copy
    // of the context together with its properties.
    if (!fn<SetCertificateContextProperty>(fnCertSetCertificateContextProperty)(cert.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                                                                 0, &link))
        raise(71);
    // The store location follows the same machine flag as link.dwFlags, so a certificate in the
    // machine store points to a machine keyset and one in the user store to a user keyset.
    const DWORD location = (flags & ctclFlagMachine) != 0 ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    Store store(fn<OpenStore>(fnCertOpenStore)(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_OPEN_EXISTING_FLAG,
                                               u"MY"));
    if (store.get() == nullptr)
        raise(47);
    // Replacing an existing entry means that binding the same certificate again leaves one copy,
    // with the new key link.
    if (!fn<AddCertificateContextToStore>(fnCertAddCertificateContextToStore)(store.get(), cert.get(),
                                                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        raise(72);
    if (!store.close(CERT_CLOSE_STORE_FORCE_FLAG))
        raise(66);
}

// The certificate goes onto the key-exchange key, but only when it carries that key.
void setContainerCertificate(PCCERT_CONTEXT cert, const WCHAR* provider, DWORD type, const WCHAR* container,
                             DWORD flags)
{
    Context context;
    const int32_t code = ctclAcquireContext(context.out(), provider, type, container, flags);
    if (code != 0)
        raise(code);
    DWORD size = 0;
    const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // The first call asks for the size alone; the second fills the buffer. The structure's inner
    // pointers refer to that same buffer, so `exported` must outlive `info`.
    if (!fn<ExportPublicKeyInfo>(fnCryptExportPublicKeyInfo)(context.get(), AT_KEYEXCHANGE, encoding, nullptr, &size) ||
        size == 0)
        raise(19);
    std::vector<BYTE> exported = buffer(size);
    PCERT_PUBLIC_KEY_INFO info = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(exported.data());
    if (!fn<ExportPublicKeyInfo>(fnCryptExportPublicKeyInfo)(context.get(), AT_KEYEXCHANGE, encoding, info, &size))
        raise(19);
    const CRYPT_BIT_BLOB& mine = info->PublicKey;
    const CRYPT_BIT_BLOB& theirs = cert->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    // Lengths are compared first, so memcmp never reads beyond the shorter key. A mismatch stops
    // with 116 before anything is written to the container.
    if (mine.cbData != theirs.cbData || (mine.cbData != 0 && std::memcmp(mine.pbData, theirs.pbData, mine.cbData) != 0))
        raise(116);
    Key key;
    if (!fn<GetUserKey>(fnCryptGetUserKey)(context.get(), AT_KEYEXCHANGE, key.out()))
        raise(90);
    // CryptSetKeyParam takes no length here; the provider finds the end of the certificate from
    // its DER encoding.
    if (!fn<SetKeyParam>(fnCryptSetKeyParam)(key.get(), KP_CERTIFICATE, cert->pbCertEncoded, 0))
        raise(117);
    // The key handle has to go before the context it was obtained from.
    key.destroy(67);
    context.release();
}

// Copies the certificates of the exchange key and of the signature key to the MY store. Either key
// may be absent, but not both: then the result is 90. A failure on the second key does not take
// back the first certificate.
void installContainerCertificates(const WCHAR* provider, DWORD type, const WCHAR* container, DWORD flags)
{
    Context context;
    const int32_t code = ctclAcquireContext(context.out(), provider, type, container, flags);
    if (code != 0)
        raise(code);
    bool any = false;
    {
        Key exchange;
        if (fn<GetUserKey>(fnCryptGetUserKey)(context.get(), AT_KEYEXCHANGE, exchange.out())) {
            any = true;
            installKeyCertificate(context.get(), exchange.get(), flags);
            exchange.destroy(67);
        }
    }
    {
        Key signature;
        if (fn<GetUserKey>(fnCryptGetUserKey)(context.get(), AT_SIGNATURE, signature.out())) {
            any = true;
            installKeyCertificate(context.get(), signature.get(), flags);
        } else if (!any) {
            raise(90);
        }
        signature.destroy(85);
    }
    context.release();
}

} // namespace

int32_t ctclAcquireContext(HCRYPTPROV* prov, const WCHAR* provider, DWORD type, const WCHAR* container, DWORD flags)
{
    // The lock is recursive, so ctclCreateContainer and the binding can call this while they
    // already hold it.
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    return guarded([&] {
        // A null container is accepted for a verify-only context alone, which is opened without a
        // container.
        if (prov == nullptr || type == 0 || (container == nullptr && (flags & ctclFlagVerifyOnly) == 0))
            raise(ctclBadParameters);
        *prov = 0;
        const bool infotecs = defaultInfotecs(provider, type);
        const DWORD base = (flags & ctclFlagMachine) != 0 ? CRYPT_MACHINE_KEYSET : 0;
        // Without the verify-only or default-password flag this stays free of CRYPT_SILENT, so the
        // provider may show its own dialogs. With flags 0x00020001 (default password, machine) it
        // becomes CRYPT_MACHINE_KEYSET | CRYPT_SILENT.
        DWORD open = base;
        bool withPin = false;
        std::string pin;
        if ((flags & ctclFlagVerifyOnly) != 0) {
            open = base | CRYPT_VERIFYCONTEXT;
        } else if ((flags & ctclFlagDefaultPassword) != 0) {
            withPin = true;
            if (infotecs) {
                // No built-in password: a deployment sets the one its containers were made with.
                pin = defaultContainerPassword();
                if (pin.empty())
                    raise(ctclBadParameters);
            }
            open = (flags & ctclFlagNewKeyset) != 0 ? base : base | CRYPT_SILENT;
        }
        if ((flags & ctclFlagNewKeyset) != 0) {
            open |= CRYPT_NEWKEYSET;
            if (infotecs && withPin) {
                // The provider is prepared through a separate context without a container, so a
                // refusal ends with 36 or 115 before a container is created.
                Context verify;
                if (!fn<AcquireContextW>(fnCryptAcquireContextW)(verify.out(), nullptr, orNull(provider), type,
                                                                 CRYPT_VERIFYCONTEXT))
                    raise(36);
                if (!fn<SetProvParam>(fnCryptSetProvParam)(verify.get(), PP_USE_HARDWARE_RNG, nullptr, 0))
                    raise(115);
                verify.release();
                open |= CRYPT_SILENT;
            }
        }
        if ((flags & ctclFlagDeleteKeyset) != 0)
            open |= CRYPT_DELETEKEYSET | CRYPT_SILENT;
        // The handle stays in `context` until the last step, which moves it to *prov and zeroes it
        // here. A raise before that leaves *prov at 0.
        Context context;
        if (!fn<AcquireContextW>(fnCryptAcquireContextW)(context.out(),
                                                         (flags & ctclFlagVerifyOnly) != 0 ? nullptr : container,
                                                         orNull(provider), type, open))
            raise(36);
        // CRYPT_DELETEKEYSET removes the container and gives no usable handle, so there is nothing
        // to set a PIN on.
        if (withPin && (flags & ctclFlagDeleteKeyset) == 0) {
            const DWORD param = infotecs ? PP_SIGNATURE_PIN : PP_KEYEXCHANGE_PIN;
            const bool set = fn<SetProvParam>(fnCryptSetProvParam)(context.get(), param,
                                                                   reinterpret_cast<const BYTE*>(pin.c_str()), 0);
            // The result is kept in `set` first, so that the PIN copy is wiped whether or not the
            // provider accepted it.
            std::fill(pin.begin(), pin.end(), '\0');
            if (!set)
                raise(115);
        }
        *prov = context.get();
        *context.out() = 0;
    });
}

// Tests by opening the container silently; a failure to open, whatever its reason, answers false.
bool ctclContainerExists(const WCHAR* container, const WCHAR* provider, DWORD type)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    Context context;
    if (!fn<AcquireContextW>(fnCryptAcquireContextW)(context.out(), container, orNull(provider), type, CRYPT_SILENT))
        return false;
    context.release();
    return true;
}

int32_t ctclCreateContainer(const WCHAR* container, std::u16string& uniqueName, const WCHAR* provider, DWORD type,
                            DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    // Collected locally and handed over after the guarded block, so the caller's string is
    // overwritten on failure too and keeps no old name.
    std::u16string unique;
    const int32_t code = guarded([&] {
        ensureReadyAndSupported(type);
        if (container == nullptr || *container == 0)
            raise(ctclBadParameters);
        Bstr name(container), providerName(orNull(provider));
        if (ctclContainerExists(name.get(), providerName.get(), type))
            raise(110);
        Context context;
        const int32_t opened = ctclAcquireContext(context.out(), providerName.get(), type, name.get(),
                                                  flags | ctclFlagNewKeyset);
        if (opened != 0)
            raise(opened);
        DWORD generation = 0;
        // For Infotecs the keyset type decides and the caller's exportable flag is not read: a
        // value of 12 gives CRYPT_EXPORTABLE, others 0. Other families follow the flag.
        if (ctclProviderFamilyOfType(type) == 1)
            generation = dword(provParam(context.get(), PP_KEYSET_TYPE_EXTRA, 70)) == 12 ? CRYPT_EXPORTABLE : 0;
        else
            generation = (flags & ctclFlagExportable) != 0 ? CRYPT_EXPORTABLE : 0;
        Key key;
        // A key pair is generated when the new container has no exchange key yet. If it already
        // has one, that key is kept and the unique name stays empty.
        if (!fn<GetUserKey>(fnCryptGetUserKey)(context.get(), AT_KEYEXCHANGE, key.out())) {
            if (!fn<GenKey>(fnCryptGenKey)(context.get(), AT_KEYEXCHANGE, generation, key.out()))
                raise(112);
            unique = ansiText(provParam(context.get(), PP_UNIQUE_CONTAINER, 70));
        }
        key.destroy(67);
        context.release();
    });
    uniqueName = unique;
    return code;
}

int32_t ctclBindCertToContainerAndStore(const WCHAR* certificatePath, const WCHAR* provider, DWORD type,
                                        const WCHAR* container, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    return guarded([&] {
        ensureReadyAndSupported(type);
        if (container == nullptr || *container == 0 || certificatePath == nullptr || *certificatePath == 0)
            raise(ctclBadParameters);
        Bstr path(certificatePath), name(container), providerName(orNull(provider));
        Certificate cert;
        {
            Store file(fn<OpenStore>(fnCertOpenStore)(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                      0, CERT_STORE_READONLY_FLAG, path.get()));
            if (file.get() == nullptr)
                raise(47);
            // Takes the first certificate of the file; further ones are not looked at.
            cert.reset(fn<EnumCertificatesInStore>(fnCertEnumCertificatesInStore)(file.get(), nullptr));
            if (cert.get() == nullptr)
                raise(14);
            // Closed without the force flag because `cert` is still used below, and its context
            // keeps the store's memory alive until it is freed.
            if (!file.close(0))
                raise(66);
        }
        // The container comes first: the next step reads the certificates back from the
        // container's keys, not from the file.
        setContainerCertificate(cert.get(), providerName.get(), type, name.get(), flags);
        cert.reset();
        installContainerCertificates(providerName.get(), type, name.get(), flags);
    });
}
