// Key sets and their keys: creation and deletion of containers, machine key sets, key
// generation, the user keys with their parameters (algorithm, certificate, a digest of the
// public key), public-key export, container parameters and request signing. Included at
// the end of capi_core.cpp: it works on the core's objects.
//
// A container folder (keys/<name>, machine-keys/<name> for machine key sets) holds
//   key.pem     the private key (PKCS#8, under the PIN if one was set when it was made)
//   public.pem  its public key, readable without the PIN
//   keyspec     "1" or "2": AT_KEYEXCHANGE or AT_SIGNATURE; without it the key answers both
//   cert.der    the certificate written on the key (KP_CERTIFICATE)
// A key of the other kind, made after the first, has the same files in the subfolder
// "exchange" or "signature".
// A provider entry of providers.json may carry "algorithms" (the ALG_IDs PP_ENUMALGS lists),
// "param137" (the answer of parameter 137), "keyCertificates": false (KP_CERTIFICATE refused)
// and "digest211": false (parameter 211 missing, 212 answers).

#include "capi_request.h"

#include <cerrno>

#include <openssl/sha.h>

namespace {

// Keeps key containers as folders of files and serves them through handles: a context is opened or
// made on a folder, keys are generated in it or read from it, and certificates and signed requests
// are built on those keys. Handles are the addresses of objects in the shared sets providers, keys
// and stores, and a handle is looked up there before use. A context comes first, then its key,
// then the key's parameters. Queries work from the public key where they can; signing opens the
// private key with the PIN of the context.
const char* const readerPrefix = "\\\\.\\HDIMAGE\\";
const DWORD noSuchCertificate = 0x8010002Cu;  // SCARD_E_NO_SUCH_CERTIFICATE

// The container name becomes part of a path, so acquireKeyset runs safeName on it first. With an
// empty name the result would be the folder that holds the containers, hence the tests for an
// empty container in the entries below.
std::string containerFolder(const ProviderObject& prov)
{
    return root() + (prov.machine ? "/machine-keys/" : "/keys/") + prov.container;
}

bool qualifiedName(LPCWSTR container)
{
    static const char16_t prefix[] = u"\\\\.\\";
    if (container == nullptr)
        return false;
    for (size_t i = 0; prefix[i] != 0; ++i)
        if (container[i] != prefix[i])
            return false;
    return true;
}

// "\\.\<reader>\<name>" names the container <name>.
std::string baseName(const std::string& name)
{
    // In \\.\HDIMAGE\box the search from index 4 finds the backslash at 11, and the name is box. A
    // prefix without a second backslash has no name and gives an empty string.
    if (name.compare(0, 4, "\\\\.\\") != 0)
        return name;
    const size_t slash = name.find('\\', 4);
    return slash == std::string::npos ? std::string() : name.substr(slash + 1);
}

bool keyLinkOf(const CertObject& cert, std::string& link)
{
    link = cert.keyLink;
    if (link.empty() && !cert.storeFile.empty())
        readFile(cert.storeFile + ".key", link);
    return !link.empty();
}

// A provider without an algorithms array allows every id, while an empty array allows none.
bool algorithmListed(const ProviderEntry& entry, ALG_ID id)
{
    const auto it = entry.settings.find("algorithms");
    if (it == entry.settings.end() || !it->is_array())
        return true;
    for (const auto& a : *it)
        if (a.is_number_unsigned() && a.get<ALG_ID>() == id)
            return true;
    return false;
}

// A value that is not a JSON boolean counts as absent: the string "false" gives the default.
bool setting(const ProviderEntry& entry, const char* name, bool otherwise)
{
    const auto it = entry.settings.find(name);
    return it != entry.settings.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

bool removeFolder(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        if (file == "." || file == "..")
            continue;
        // A link is removed, never followed; a folder (a second key's) is emptied first.
        const std::string path = folder + "/" + file;
        // unlink refuses a folder with EISDIR on Linux and EPERM elsewhere, which is what leads to
        // the recursion.
        if (::unlink(path.c_str()) != 0 && (errno == EISDIR || errno == EPERM))
            removeFolder(path);
    }
    ::closedir(dir);
    // Files that could not be removed are not reported one by one: they keep the folder from being
    // empty, so rmdir fails and the answer is false.
    return ::rmdir(folder.c_str()) == 0;
}

// Key files are never written through a link.
bool writePrivate(const std::string& path, const std::string& bytes)
{
    return writePrivateFile(path, bytes, O_NOFOLLOW);
}

// Handles contexts that name a key set. A verify-only request is stripped of its reader prefix and
// handed to capi_CryptAcquireContextW; the others resolve the provider, check the name and then
// delete, create or open the folder. A handle comes out of the last two; deletion sets *prov to 0.
BOOL acquireKeyset(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags)
{
    const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_SILENT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET;
    // CRYPT_VERIFYCONTEXT has several bits set, so it is tested with an equality; a plain nonzero
    // test would also accept part of it. Creation and deletion exclude each other, and neither
    // goes with a verify-only context.
    if ((flags & ~known) != 0 || ((flags & CRYPT_NEWKEYSET) != 0 && (flags & CRYPT_DELETEKEYSET) != 0) ||
        ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT && (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) != 0)) {
        fail(NTE_BAD_FLAGS);
        return FALSE;
    }
    if ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
        const std::u16string name = wideUtf8(baseName(narrowUtf8(container)));
        // A prefix with no name behind it is refused, and so is a name that is still qualified
        // after one prefix was taken off. A null container stays null in the call below.
        if (container != nullptr && *container != 0 && (name.empty() || qualifiedName(name.c_str()))) {
            fail(NTE_KEYSET_NOT_DEF);
            return FALSE;
        }
        return capi_CryptAcquireContextW(prov, container != nullptr ? name.c_str() : nullptr, provider, provType,
                                         flags & ~CRYPT_MACHINE_KEYSET);
    }
    const std::vector<ProviderEntry> registry = readRegistry();
    const ProviderEntry* found = providerOf(registry, provType, narrowUtf8(provider));
    if (found == nullptr || !found->openable) {
        fail(NTE_PROV_TYPE_NOT_DEF);
        return FALSE;
    }
    std::unique_ptr<ProviderObject> object(new ProviderObject);
    object->entry = *found;
    object->machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    object->container = baseName(narrowUtf8(container));
    if (!safeName(object->container)) {
        fail(NTE_BAD_KEYSET_PARAM);
        return FALSE;
    }
    const std::string folder = containerFolder(*object);
    struct stat st {};
    const bool exists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if ((flags & CRYPT_DELETEKEYSET) != 0) {
        if (!exists || !removeFolder(folder)) {
            fail(NTE_KEYSET_NOT_DEF);
            return FALSE;
        }
        *prov = 0;
        return TRUE;
    }
    if ((flags & CRYPT_NEWKEYSET) != 0) {
        if (exists) {
            fail(NTE_EXISTS);
            return FALSE;
        }
        ::mkdir((root() + (object->machine ? "/machine-keys" : "/keys")).c_str(), 0700);
        // The parent is made just before with its result ignored, since it may exist already; if
        // it really is missing, this call fails. The mode 0700 matters later: containerPublicKey
        // asks privateToUser about the folder before it reads keys.
        if (::mkdir(folder.c_str(), 0700) != 0) {
            fail(NTE_BAD_KEYSET);
            return FALSE;
        }
    } else if (!exists) {
        fail(NTE_KEYSET_NOT_DEF);
        return FALSE;
    }
    ProviderObject* raw = object.release();
    providers.insert(raw);
    *prov = reinterpret_cast<HCRYPTPROV>(raw);
    return TRUE;
}

// Answers the key bits alone, without the algorithm or its parameters; this is what the key
// digests are taken over. The bytes belong to pub and are copied before it is freed. A failure
// gives an empty string.
std::string keyBits(EVP_PKEY* pkey)
{
    X509_PUBKEY* pub = nullptr;
    std::string bits;
    if (X509_PUBKEY_set(&pub, pkey) == 1) {
        const unsigned char* bytes = nullptr;
        int length = 0;
        if (X509_PUBKEY_get0_param(nullptr, &bytes, &length, nullptr, pub) == 1)
            bits.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    X509_PUBKEY_free(pub);
    return bits;
}

std::string sha256(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Looks at the first character alone, so the newline capi_CryptGenKey writes does no harm. A
// missing file or other content gives 0, which keyFolder takes as a key for both kinds or no key
// yet.
DWORD keySpecOf(const std::string& folder)
{
    std::string spec;
    if (!readFile(folder + "/keyspec", spec))
        return 0;
    return spec.compare(0, 1, "1") == 0 ? AT_KEYEXCHANGE : spec.compare(0, 1, "2") == 0 ? AT_SIGNATURE : 0;
}

// The folder of the container's key of the kind `spec`: the container's own when its first key
// is of that kind (or answers both, or there is none yet), else the subfolder of the kind.
std::string keyFolder(const ProviderObject& prov, DWORD spec)
{
    const std::string folder = containerFolder(prov);
    const DWORD first = keySpecOf(folder);
    if (first == 0 || first == spec)
        return folder;
    return folder + (spec == AT_KEYEXCHANGE ? "/exchange" : "/signature");
}

bool containerHasKey(const ProviderObject& prov, DWORD spec)
{
    struct stat st {};
    return ::stat((keyFolder(prov, spec) + "/key.pem").c_str(), &st) == 0;
}

// The public key of the kind `spec` (0: the first key): public.pem, else the private key
// opened with the PIN.
EVP_PKEY* containerPublicKey(const ProviderObject& prov, DWORD spec = 0)
{
    // The engine is loaded before the PEM is parsed, as OpenSSL needs it to build GOST keys.
    gostEngine();
    const std::string folder = containerFolder(prov);
    const std::string keys = spec == 0 ? folder : keyFolder(prov, spec);
    if (!privateToUser(folder) || !privateToUser(keys))
        return nullptr;
    // A file that is missing or does not parse is not an error; the private key then serves, which
    // may need the PIN. The caller frees the result.
    if (BIO* bio = BIO_new_file((keys + "/public.pem").c_str(), "r")) {
        EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (pkey != nullptr)
            return pkey;
    }
    return containerKey(prov, spec);
}

// The same GOST key answers a key-agreement identifier or a signature one according to the kind
// stored in the handle. Other keys give CALG_RSA_SIGN for AT_SIGNATURE and 0 otherwise, which
// capi_CryptGetKeyParam turns into NTE_BAD_KEY.
ALG_ID keyAlgorithm(const KeyObject& key)
{
    const int id = EVP_PKEY_get_base_id(key.pkey);
    const bool exchange = key.spec == AT_KEYEXCHANGE;
    if (id == NID_id_GostR3410_2001)
        return exchange ? CALG_DH_EL_SF : CALG_GR3410EL;
    if (id == NID_id_GostR3410_2012_256)
        return exchange ? CALG_DH_GR3410_12_256_SF : CALG_GR3410_12_256;
    if (id == NID_id_GostR3410_2012_512)
        return exchange ? CALG_DH_GR3410_12_512_SF : CALG_GR3410_12_512;
    return key.spec == AT_SIGNATURE ? CALG_RSA_SIGN : 0;
}

int keyNidOfType(DWORD type)
{
    switch (type) {
    case 2:
    case 75: return NID_id_GostR3410_2001;
    case 77:
    case 80: return NID_id_GostR3410_2012_256;
    case 78:
    case 81: return NID_id_GostR3410_2012_512;
    default: return 0;
    }
}

BOOL extraProvParam(ProviderObject& prov, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags)
{
    (void)flags;
    switch (param) {
    case PP_CONTAINER:
    case PP_UNIQUE_CONTAINER: {
        if (prov.container.empty()) {
            fail(NTE_BAD_KEYSET);
            return FALSE;
        }
        // The unique name is the plain one behind readerPrefix: box becomes \\.\HDIMAGE\box, which
        // baseName turns back into box.
        const std::string name = param == PP_CONTAINER ? prov.container : readerPrefix + prov.container;
        return answerBytes(name.c_str(), name.size() + 1, data, dataLen);
    }
    case PP_KEYSET_TYPE_EXTRA: {
        const auto it = prov.entry.settings.find("param137");
        if (it == prov.entry.settings.end() || !it->is_number_unsigned()) {
            fail(NTE_BAD_TYPE);
            return FALSE;
        }
        const DWORD value = it->get<DWORD>();
        return answerBytes(&value, sizeof value, data, dataLen);
    }
    case PP_CONTAINER_KEY_DIGEST:
    case PP_CONTAINER_KEY_DIGEST_OLD: {
        // A provider's settings can switch off PP_CONTAINER_KEY_DIGEST and leave
        // PP_CONTAINER_KEY_DIGEST_OLD answering, so the digest211 test applies to the first alone.
        if (prov.container.empty() ||
            (param == PP_CONTAINER_KEY_DIGEST && !setting(prov.entry, "digest211", true))) {
            fail(NTE_BAD_TYPE);
            return FALSE;
        }
        // No kind is given, so the first key of the container is meant. The digest equals
        // KP_KEY_DIGEST for that key, as both hash keyBits, and callers can match a container with
        // a key by it.
        EVP_PKEY* pkey = containerPublicKey(prov);
        if (pkey == nullptr) {
            fail(NTE_NO_KEY);
            return FALSE;
        }
        const std::string digest = sha256(keyBits(pkey));
        EVP_PKEY_free(pkey);
        return answerBytes(digest.data(), digest.size(), data, dataLen);
    }
    default:
        fail(NTE_BAD_TYPE);
        return FALSE;
    }
}

BOOL extraSetProvParam(ProviderObject& prov, DWORD param, const BYTE* data, DWORD flags)
{
    (void)prov;
    (void)data;
    if (param == PP_USE_HARDWARE_RNG && flags == 0)
        return TRUE;
    fail(NTE_BAD_TYPE);
    return FALSE;
}

std::string ansiOf(const std::string& utf8)
{
    const std::u16string wide = wideUtf8(utf8);
    std::string out;
    if (wide.empty())
        return out;
    // The first call measures and the second writes. The explicit length leaves the NUL out of n,
    // and the caller adds it through c_str().
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n > 0) {
        out.assign(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    }
    return out;
}

std::u16string wideOfAnsi(LPCSTR text)
{
    std::u16string out;
    if (text == nullptr || *text == '\0')
        return out;
    // With a length of -1 the count includes the NUL: abc gives 4, and the resize below cuts the
    // string back to 3.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n > 0) {
        out.assign(static_cast<size_t>(n), u'\0');
        MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
        out.resize(static_cast<size_t>(n - 1));
    }
    return out;
}

// Takes over pkey, so the caller must not free it after this. The object has to be in keys for
// lookup to accept the handle. The folder is where capi_CryptSetKeyParam will put the certificate
// of this key.
KeyObject* newKey(EVP_PKEY* pkey, const std::string& folder, DWORD spec, DWORD type)
{
    KeyObject* k = new KeyObject;
    k->pkey = pkey;
    k->folder = folder;
    k->spec = spec;
    k->provType = type;
    keys.insert(k);
    return k;
}

// Maps the signature algorithm's OID to the digest it is built on; 0 for null or an OID outside
// the table, which makes the request fail with NTE_BAD_ALGID.
int digestOfSignature(const char* oid)
{
    static const struct {
        const char* oid;
        int nid;
    } table[] = {
        {"1.2.643.2.2.3", NID_id_GostR3411_94},
        {"1.2.643.7.1.1.3.2", NID_id_GostR3411_2012_256},
        {"1.2.643.7.1.1.3.3", NID_id_GostR3411_2012_512},
        {"1.2.840.113549.1.1.5", NID_sha1},
    };
    for (const auto& row : table)
        if (oid != nullptr && std::strcmp(row.oid, oid) == 0)
            return row.nid;
    return 0;
}

const EVP_MD* digestByNid(int nid)
{
    ENGINE* engine = gostEngine();
    if (engine != nullptr && nid != NID_sha1)
        if (const EVP_MD* md = ENGINE_get_digest(engine, nid))
            return md;
    return EVP_get_digestbynid(nid);
}

// The signature over `tbs`. A digest the key does not sign with (SHA-1 with a GOST key) is
// computed apart, its value widened with leading zeros to the key's digest size (32 or 64
// bytes, the only sizes the engine signs) and signed: our layout, which no verifier knows.
bool signBytes(EVP_PKEY* pkey, int digestNid, const std::string& tbs, std::string& signature)
{
    const EVP_MD* md = digestByNid(digestNid);
    if (md == nullptr)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    // The first EVP_DigestSign call, without a buffer, answers the largest size; the second
    // answers the real one, and the string is cut to it.
    bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, md, gostEngine(), pkey) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size()) == 1;
    if (ok) {
        signature.assign(length, '\0');
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                            reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size()) == 1;
        signature.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (ok)
        return true;
    // Reached after any failure above, not just a refused digest, so the work starts over from the
    // plain digest.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(tbs.data(), tbs.size(), digest, &digestLength, md, nullptr) != 1)
        return false;
    const unsigned int wanted = EVP_PKEY_get_base_id(pkey) == NID_id_GostR3410_2012_512 ? 64 : 32;
    if (digestLength > wanted)
        return false;
    // For SHA-1 and a wanted size of 32, the 20 bytes move to offset 12 and the first 12 become
    // zero. Source and target overlap, which calls for memmove, and the move must come before the
    // clearing.
    std::memmove(digest + (wanted - digestLength), digest, digestLength);
    std::memset(digest, 0, wanted - digestLength);
    digestLength = wanted;
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, gostEngine());
    ok = pctx != nullptr && EVP_PKEY_sign_init(pctx) == 1 &&
         EVP_PKEY_sign(pctx, nullptr, &length, digest, digestLength) == 1;
    if (ok) {
        signature.assign(length, '\0');
        ok = EVP_PKEY_sign(pctx, reinterpret_cast<unsigned char*>(&signature[0]), &length, digest, digestLength) == 1;
        signature.resize(length);
    }
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

} // namespace

CAPI_CORE_API BOOL capi_CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType,
                                             DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptAcquireContextA", flags);
    const std::u16string wideContainer = wideOfAnsi(container), wideProvider = wideOfAnsi(provider);
    // A null name stays null and does not become an empty string, so the wide call can tell the
    // two apart.
    return capi_CryptAcquireContextW(prov, container != nullptr ? wideContainer.c_str() : nullptr,
                                     provider != nullptr ? wideProvider.c_str() : nullptr, provType, flags);
}

CAPI_CORE_API BOOL capi_CryptEnumProvidersA(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPSTR name,
                                            DWORD* nameLen)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptEnumProvidersA", flags);
    const std::vector<ProviderEntry> registry = readRegistry();
    const ProviderEntry* entry = enumeratedProvider(registry, index, reserved, flags, provType);
    if (entry == nullptr)
        return FALSE;
    const std::string ansi = ansiOf(entry->name);
    return answerBytes(ansi.c_str(), ansi.size() + 1, reinterpret_cast<BYTE*>(name), nameLen);
}

// Generates a key and stores it before a handle exists: the files are written first, and the
// handle is given out when the three of them are in place. The provider type fixes the algorithm;
// algid just picks the kind. The handle keeps the whole generated pair.
CAPI_CORE_API BOOL capi_CryptGenKey(HCRYPTPROV prov, ALG_ID algid, DWORD flags, HCRYPTKEY* key)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptGenKey", flags);
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr || key == nullptr) {
        fail(object == nullptr ? NTE_BAD_UID : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int nid = keyNidOfType(object->entry.type);
    if (object->container.empty() || (algid != AT_KEYEXCHANGE && algid != AT_SIGNATURE) || nid == 0) {
        fail(object->container.empty() ? NTE_BAD_KEYSET : NTE_BAD_ALGID);
        return FALSE;
    }
    if ((flags & ~CRYPT_EXPORTABLE) != 0) {
        fail(NTE_BAD_FLAGS);
        return FALSE;
    }
    // Has to be settled before keyspec is written below, because keyFolder reads that file: the
    // first key lands in the container's folder, a key of the other kind in its subfolder.
    const std::string folder = keyFolder(*object, algid);
    // A first key without keyspec answers both kinds, so it blocks a new key of either kind.
    if (containerHasKey(*object, algid)) {
        fail(NTE_EXISTS);
        return FALSE;
    }
    if (folder != containerFolder(*object) && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(NTE_BAD_KEYSET);
        return FALSE;
    }
    ENGINE* engine = gostEngine();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(nid, engine);
    EVP_PKEY* pkey = nullptr;
    const bool made = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
                      EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0 && EVP_PKEY_keygen(ctx, &pkey) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!made) {
        EVP_PKEY_free(pkey);
        fail(NTE_BAD_ALGID);
        return FALSE;
    }
    // The private key under the PIN that is set, the public key beside it.
    std::string privatePem, publicPem;
    BIO* bio = BIO_new(BIO_s_mem());
    // Without a PIN on the context the private key is written as unencrypted PKCS#8; with one, the
    // PIN set at this moment is the one later needed to open it.
    const bool encrypted = !object->pin.empty();
    bool ok = bio != nullptr &&
              PEM_write_bio_PKCS8PrivateKey(bio, pkey, encrypted ? EVP_aes_256_cbc() : nullptr, nullptr, 0,
                                            nullptr, encrypted ? const_cast<char*>(object->pin.c_str()) : nullptr) == 1;
    // One memory BIO serves both texts. The private PEM is copied out and the BIO emptied before
    // the public key is written, or public.pem would contain the private key too.
    if (ok) {
        char* p = nullptr;
        const long n = BIO_get_mem_data(bio, &p);
        privatePem.assign(p, static_cast<size_t>(n));
        (void)BIO_reset(bio);
        ok = PEM_write_bio_PUBKEY(bio, pkey) == 1;
        const long m = BIO_get_mem_data(bio, &p);
        publicPem.assign(p, static_cast<size_t>(m));
    }
    BIO_free(bio);
    ok = ok && writePrivate(folder + "/key.pem", privatePem) && writePrivate(folder + "/public.pem", publicPem) &&
         writePrivate(folder + "/keyspec", algid == AT_KEYEXCHANGE ? "1\n" : "2\n");
    // Wiped whether the files were written or not, since the text may be the unencrypted key.
    OPENSSL_cleanse(&privatePem[0], privatePem.size());
    if (!ok) {
        EVP_PKEY_free(pkey);
        fail(NTE_BAD_KEYSET);
        return FALSE;
    }
    *key = reinterpret_cast<HCRYPTKEY>(newKey(pkey, folder, algid, object->entry.type));
    return TRUE;
}

CAPI_CORE_API BOOL capi_CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptGetUserKey", keySpec);
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr || key == nullptr) {
        fail(object == nullptr ? NTE_BAD_UID : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (object->container.empty() || (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE)) {
        fail(NTE_NO_KEY);
        return FALSE;
    }
    const std::string folder = keyFolder(*object, keySpec);
    // Tested apart because containerPublicKey would accept a public.pem with no private key beside
    // it.
    if (!containerHasKey(*object, keySpec)) {
        fail(NTE_NO_KEY);
        return FALSE;
    }
    // The handle normally holds just the public half, so that no PIN is asked for here; signing
    // opens the private key again through containerKey.
    EVP_PKEY* pkey = containerPublicKey(*object, keySpec);
    if (pkey == nullptr) {
        fail(NTE_NO_KEY);
        return FALSE;
    }
    *key = reinterpret_cast<HCRYPTKEY>(newKey(pkey, folder, keySpec, object->entry.type));
    return TRUE;
}

CAPI_CORE_API BOOL capi_CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptGetKeyParam", flags);
    KeyObject* k = lookup(keys, key);
    if (k == nullptr) {
        fail(NTE_BAD_KEY);
        return FALSE;
    }
    switch (param) {
    case KP_ALGID: {
        const ALG_ID id = keyAlgorithm(*k);
        if (id == 0) {
            fail(NTE_BAD_KEY);
            return FALSE;
        }
        return answerBytes(&id, sizeof id, data, dataLen);
    }
    case KP_CERTIFICATE: {
        std::string der;
        if (k->folder.empty() || !readFile(k->folder + "/cert.der", der) || der.empty()) {
            fail(noSuchCertificate);
            return FALSE;
        }
        return answerBytes(der.data(), der.size(), data, dataLen);
    }
    case KP_KEY_DIGEST: {
        const std::string digest = sha256(keyBits(k->pkey));
        return answerBytes(digest.data(), digest.size(), data, dataLen);
    }
    default:
        fail(NTE_BAD_TYPE);
        return FALSE;
    }
}

CAPI_CORE_API BOOL capi_CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptSetKeyParam", flags);
    KeyObject* k = lookup(keys, key);
    if (k == nullptr) {
        fail(NTE_BAD_KEY);
        return FALSE;
    }
    if (param != KP_CERTIFICATE || k->folder.empty() || flags != 0) {
        fail(NTE_BAD_TYPE);
        return FALSE;
    }
    bool accepted = true;
    // The handle knows its provider by type alone, so one entry of that type with keyCertificates
    // false is enough to refuse.
    for (const ProviderEntry& e : readRegistry())
        if (e.type == k->provType && !setting(e, "keyCertificates", true))
            accepted = false;
    if (!accepted || data == nullptr) {
        fail(accepted ? NTE_BAD_DATA : NTE_BAD_TYPE);
        return FALSE;
    }
    // The certificate's own length, read from its DER.
    const unsigned char* p = data;
    X509* x509 = d2i_X509(nullptr, &p, 1 << 20);
    if (x509 == nullptr) {
        fail(NTE_BAD_DATA);
        return FALSE;
    }
    X509_free(x509);
    // The call is given no length. d2i_X509 left p just behind the certificate, so p - data
    // supplies it: 900 for a certificate of 900 bytes.
    const std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(p - data));
    if (!writePrivate(k->folder + "/cert.der", der)) {
        fail(NTE_BAD_KEYSET);
        return FALSE;
    }
    return TRUE;
}

CAPI_CORE_API BOOL capi_CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov, DWORD keySpec, DWORD encoding,
                                                 PCERT_PUBLIC_KEY_INFO info, DWORD* infoLen)
{
    // coreMutex has to be recursive: this entry calls capi_CryptGetUserKey, which takes it again,
    // while holding it.
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptExportPublicKeyInfo", keySpec);
    (void)encoding;
    if (infoLen == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HCRYPTKEY handle = 0;
    if (!capi_CryptGetUserKey(prov, keySpec, &handle))
        return FALSE;
    KeyObject* k = lookup(keys, handle);
    X509_PUBKEY* pub = nullptr;
    ASN1_OBJECT* object = nullptr;
    const unsigned char* bits = nullptr;
    int bitsLength = 0;
    X509_ALGOR* algorithm = nullptr;
    std::string oidText, parameters, keyBytes;
    bool ok = X509_PUBKEY_set(&pub, k->pkey) == 1 &&
              X509_PUBKEY_get0_param(&object, &bits, &bitsLength, &algorithm, pub) == 1;
    if (ok) {
        oidText = objectText(object);
        keyBytes.assign(reinterpret_cast<const char*>(bits), static_cast<size_t>(bitsLength));
        const void* value = nullptr;
        int valueType = 0;
        X509_ALGOR_get0(nullptr, &valueType, &value, algorithm);
        // Absent parameters give an empty blob. Others are wrapped in an ASN1_TYPE so that the DER
        // comes out with its tag; the set1 call copies, so freeing t leaves the algorithm
        // untouched.
        if (valueType != V_ASN1_UNDEF) {
            ASN1_TYPE* t = ASN1_TYPE_new();
            if (t != nullptr && ASN1_TYPE_set1(t, valueType, value) == 1)
                parameters = encodeDer<ASN1_TYPE, i2d_ASN1_TYPE>(t);
            ASN1_TYPE_free(t);
        }
        ok = !oidText.empty();
    }
    // object, bits and algorithm point into pub, so what is needed has been copied to strings by
    // now. The temporary handle goes too, before either outcome is reported.
    X509_PUBKEY_free(pub);
    capi_CryptDestroyKey(handle);
    if (!ok) {
        fail(NTE_BAD_KEY);
        return FALSE;
    }
    // One block holds the structure, the OID with its NUL, the parameters and the key bits. With S
    // for the structure's size, an OID of 17 characters, 21 bytes of parameters and 66 of key,
    // parAt is S+18, bitsAt S+39 and total S+105. No padding is needed between byte data.
    const size_t oidAt = sizeof(CERT_PUBLIC_KEY_INFO);
    const size_t parAt = oidAt + oidText.size() + 1;
    const size_t bitsAt = parAt + parameters.size();
    const size_t total = bitsAt + keyBytes.size();
    if (info == nullptr) {
        *infoLen = static_cast<DWORD>(total);
        return TRUE;
    }
    if (*infoLen < total) {
        *infoLen = static_cast<DWORD>(total);
        fail(ERROR_MORE_DATA);
        return FALSE;
    }
    BYTE* base = reinterpret_cast<BYTE*>(info);
    std::memcpy(base + oidAt, oidText.c_str(), oidText.size() + 1);
    std::memcpy(base + parAt, parameters.data(), parameters.size());
    std::memcpy(base + bitsAt, keyBytes.data(), keyBytes.size());
    info->Algorithm.pszObjId = reinterpret_cast<LPSTR>(base + oidAt);
    info->Algorithm.Parameters.cbData = static_cast<DWORD>(parameters.size());
    info->Algorithm.Parameters.pbData = parameters.empty() ? nullptr : base + parAt;
    info->PublicKey.cbData = static_cast<DWORD>(keyBytes.size());
    info->PublicKey.pbData = base + bitsAt;
    info->PublicKey.cUnusedBits = 0;
    *infoLen = static_cast<DWORD>(total);
    return TRUE;
}

CAPI_CORE_API BOOL capi_CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov, DWORD keySpec,
                                                      DWORD encoding, LPCSTR structType, const void* info,
                                                      PCRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm,
                                                      const void* hashAuxInfo, BYTE* encoded, DWORD* encodedLen)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptSignAndEncodeCertificate", keySpec);
    (void)encoding;
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr || info == nullptr || signatureAlgorithm == nullptr || hashAuxInfo != nullptr ||
        encodedLen == nullptr || structType != X509_CERT_REQUEST_TO_BE_SIGNED) {
        fail(object == nullptr ? NTE_BAD_UID : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int digestNid = digestOfSignature(signatureAlgorithm->pszObjId);
    std::string algorithmOid;
    if (digestNid == 0 || !capi_der::oid(signatureAlgorithm->pszObjId, algorithmOid)) {
        fail(NTE_BAD_ALGID);
        return FALSE;
    }
    std::string tbs;
    if (!capi_encode::encodeRequestToBeSigned(info, tbs))
        return FALSE;
    HCRYPTKEY user = 0;
    if (!capi_CryptGetUserKey(prov, keySpec, &user))
        return FALSE;
    // The size query signs nothing: it answers with a signature of the key's size, and the
    // private key (and its PIN) is wanted only when the request is signed.
    const KeyObject* publicKey = lookup(keys, user);
    // Read before the handle is destroyed. EVP_PKEY_get_size is the upper bound of a signature, so
    // the size answered is enough for the real one.
    const int signatureSize = publicKey != nullptr ? EVP_PKEY_get_size(publicKey->pkey) : 0;
    capi_CryptDestroyKey(user);
    std::string signature;
    if (encoded == nullptr) {
        if (signatureSize <= 0) {
            fail(NTE_BAD_KEY);
            return FALSE;
        }
        signature.assign(static_cast<size_t>(signatureSize), '\0');
    } else {
        EVP_PKEY* pkey = containerKey(*object, keySpec);
        if (pkey == nullptr) {
            fail(SCARD_W_WRONG_CHV);
            return FALSE;
        }
        const bool ok = signBytes(pkey, digestNid, tbs, signature);
        EVP_PKEY_free(pkey);
        if (!ok) {
            fail(NTE_BAD_KEY);
            return FALSE;
        }
    }
    std::string parameters;
    if (signatureAlgorithm->Parameters.cbData != 0)
        parameters.assign(reinterpret_cast<const char*>(signatureAlgorithm->Parameters.pbData),
                          signatureAlgorithm->Parameters.cbData);
    // A signed request is a SEQUENCE of the body, the algorithm and a BIT STRING. The zero byte
    // before the signature says that no bits are unused: a signature of 64 bytes gives 65 content
    // bytes, so the BIT STRING starts with 03 41 00.
    const std::string der = capi_der::tlv(0x30, tbs + capi_der::tlv(0x30, algorithmOid + parameters) +
                                                     capi_der::tlv(0x03, std::string(1, '\0') + signature));
    return answerBytes(der.data(), der.size(), encoded, encodedLen) ? TRUE : FALSE;
}

// A certificate file (DER, or PEM certificates) opened as a store of its certificates.
CAPI_CORE_API HCERTSTORE capi_open_file_store(DWORD flags, const void* para)
{
    (void)flags;
    if (para == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string bytes;
    if (!readFile(narrowUtf8(static_cast<LPCWSTR>(para)), bytes)) {
        fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    gostEngine();
    std::unique_ptr<StoreObject> store(new StoreObject);
    // Something that does not parse is skipped, so a file without a usable certificate opens as an
    // empty store. The back link takes the store's address, which release() below does not change.
    auto add = [&](const unsigned char* der, size_t length) {
        if (CertObject* cert = parseCertificate(der, length)) {
            cert->context.hCertStore = store.get();
            store->certificates.push_back(cert);
        }
    };
    // 0x30 is the SEQUENCE tag that starts a DER certificate; other content is tried as PEM. A DER
    // file gives one certificate at most, a PEM file as many as can be read in a row.
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x30) {
        add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } else if (BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))) {
        while (X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            const std::string der = encodeDer<X509, i2d_X509>(x509);
            X509_free(x509);
            if (!der.empty())
                add(reinterpret_cast<const unsigned char*>(der.data()), der.size());
        }
        BIO_free(bio);
    }
    StoreObject* raw = store.release();
    stores.insert(raw);
    return raw;
}

// The key-provider link: kept on the context, and beside its file when it comes from a store.
CAPI_CORE_API BOOL capi_CertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD flags,
                                                          const void* data)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertSetCertificateContextProperty", flags);
    CertObject* object = lookupCert(cert);
    if (object == nullptr || flags != 0) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (propId != CERT_KEY_PROV_INFO_PROP_ID) {
        fail(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    std::string link;
    if (data != nullptr) {
        const CRYPT_KEY_PROV_INFO* info = static_cast<const CRYPT_KEY_PROV_INFO*>(data);
        const std::string container = narrowUtf8(info->pwszContainerName);
        // The fields of the link are separated by spaces, so whitespace in the name would shift
        // those behind it. Container box, type 80, kind 1 and the machine flag 0x20 give the line
        // box 80 1 32.
        if (container.empty() || container.find_first_of(" \t\r\n") != std::string::npos) {
            fail(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        link = container + " " + std::to_string(info->dwProvType) + " " + std::to_string(info->dwKeySpec) + " " +
               std::to_string(info->dwFlags & CRYPT_MACHINE_KEYSET) + "\n";
    }
    object->keyLink = link;
    if (!object->storeFile.empty()) {
        const std::string file = object->storeFile + ".key";
        // The file has to follow the object: keyLinkOf falls back to it when the object's link is
        // empty, so a file left behind would bring a removed link back. A file that was not there
        // counts as removed.
        if (link.empty() ? (::unlink(file.c_str()) != 0 && errno != ENOENT) : !writePrivate(file, link)) {
            fail(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return TRUE;
}
