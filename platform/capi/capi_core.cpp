// CryptoAPI on OpenSSL 3 with the gost engine. State lives under a root folder
// ($TESSARY_CAPI_ROOT, else ~/.tessary-capi):
//   providers.json                      the provider registry
//   keys/<container>/key.pem            a container's key (PKCS#8, encrypted under its PIN if any)
//   stores/CurrentUser/<name>/*.der     certificates of a user store, *.der.key their key link
//   stores/LocalMachine/<name>/*.der    the same for the machine
// With $TESSARY_CAPI_JOURNAL set, each call appends "function flags" to that file.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "capi_core.h"
#include "capi_integer.h"
#include "capi_utf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <utf8cpp/utf8.h>

namespace {

using capi_utf::wideUtf8;

// Guards the registers of live handles below and the objects they point to. It has to be
// recursive: capi_CertFindCertificateInStore calls capi_CertEnumCertificatesInStore, and
// capi_CryptAcquireCertificatePrivateKey calls capi_CryptAcquireContextW, while the same thread
// already holds it. The helpers in this namespace do not lock, so whoever calls one that touches a
// register must hold the lock first.
std::recursive_mutex coreMutex;

void fail(DWORD code)
{
    SetLastError(code);
}

// Exported functions that call each other leave one line per function entered: a find with
// CERT_FIND_ANY writes CertFindCertificateInStore and then CertEnumCertificatesInStore. Callers
// journal before they check their arguments, so refused calls show up too. A journal that cannot
// be opened is passed over and does not change the result of the call.
void journal(const char* function, DWORD flags)
{
    // The variable is read on each call, so journaling follows the environment as it stands at
    // that moment.
    const char* path = std::getenv("TESSARY_CAPI_JOURNAL");
    if (path == nullptr || *path == '\0')
        return;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s 0x%08x\n", function, static_cast<unsigned>(flags));
    // O_APPEND together with one single write keeps lines whole when threads journal at once,
    // which can happen because capi_CertOIDToAlgId and capi_CertCompareCertificate run without
    // coreMutex.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // snprintf returns the length the text would have had, which may exceed the buffer. The
    // minimum caps the write at 159 bytes, the most that line holds before its terminator.
    if (n > 0)
        (void)!::write(fd, line, static_cast<size_t>(std::min(n, static_cast<int>(sizeof line) - 1)));
    ::close(fd);
}

// Worked out anew on each call, so nothing may assume that two calls answer the same folder if the
// environment changes between them. Without HOME the folder is .tessary-capi under the current
// directory.
std::string root()
{
    const char* r = std::getenv("TESSARY_CAPI_ROOT");
    if (r != nullptr && *r != '\0')
        return r;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.tessary-capi";
}

// Null and text that does not convert both give the empty string. For container and store names
// this is enough as an error signal, since safeName refuses an empty name.
std::string narrowUtf8(LPCWSTR text)
{
    std::string out;
    if (text == nullptr)
        return out;
    // The output is cleared on failure so that no partly converted name reaches a path.
    if (!capi_utf::utf8Of(text, out))
        out.clear();
    return out;
}

// Container and store names become one folder level, nothing more.
bool safeName(const std::string& name)
{
    // A name with a slash, or one of the two dot names, would lead out of the keys or stores
    // folder. An embedded zero byte would cut the path short at c_str(), so that the name checked
    // and the folder opened differ.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Loads the engine once per process; the initialisation of a function-local static is thread-safe,
// so callers without coreMutex may use it. A failed load is remembered as well: the result stays
// null for the life of the process. Callers must cope with null, as capi_CryptCreateHash does by
// falling back to the digest OpenSSL knows by nid.
ENGINE* gostEngine()
{
    static ENGINE* engine = [] {
        ENGINE* e = ENGINE_by_id("gost");
        if (e != nullptr) {
            // ENGINE_by_id gives a structural reference and ENGINE_init a functional one. On
            // success both are kept for as long as the process runs; on failure the structural one
            // is given back here.
            if (ENGINE_init(e) != 1) {
                ENGINE_free(e);
                return static_cast<ENGINE*>(nullptr);
            }
            // Made the default so that OpenSSL calls which take no engine argument, such as
            // decoding a certificate's key or reading a PEM file, find the GOST methods. Code that
            // decodes certificates or keys calls gostEngine() beforehand for this effect and
            // ignores the result.
            ENGINE_set_default(e, ENGINE_METHOD_ALL);
        }
        return e;
    }();
    return engine;
}

// A row of the table that drives three things: looking up an ALG_ID, mapping an OID to an ALG_ID,
// and the PP_ENUMALGS walk. The walk hands out rows in table order, since
// ProviderObject::enumIndex is an index into the table.
struct Algorithm {
    ALG_ID id;
    const char* oid;
    // Zero is what tells a key algorithm from a hash: capi_CryptCreateHash and capi_digest_of_oid
    // refuse rows with 0, capi_CryptImportPublicKeyInfoEx refuses rows without it.
    int nid;        // digest nid for hashes, 0 for keys
    // Reported to callers as dwBitLen by PP_ENUMALGS; no length of a buffer is derived from it
    // here.
    DWORD bits;
    const char* name;
};

// Hash and public-key algorithms with their OIDs; the signature OIDs map to their hash.
const Algorithm algorithms[] = {
    {CALG_GR3411, "1.2.643.2.2.9", NID_id_GostR3411_94, 256, "GOST R 34.11-94"},
    {CALG_GR3411_2012_256, "1.2.643.7.1.1.2.2", NID_id_GostR3411_2012_256, 256, "GR 34.11-2012 256"},
    {CALG_GR3411_2012_512, "1.2.643.7.1.1.2.3", NID_id_GostR3411_2012_512, 512, "GR 34.11-2012 512"},
    {CALG_SHA1, "1.3.14.3.2.26", NID_sha1, 160, "SHA-1"},
    {CALG_GR3410EL, "1.2.643.2.2.19", 0, 512, "GOST R 34.10-2001"},
    {CALG_GR3410_12_256, "1.2.643.7.1.1.1.1", 0, 512, "GR 34.10-2012 256"},
    {CALG_GR3410_12_512, "1.2.643.7.1.1.1.2", 0, 1024, "GR 34.10-2012 512"},
};

// Consulted by capi_CertOIDToAlgId after the main table has no match. A signature OID thus yields
// the hash that goes with it, for example 1.2.643.7.1.1.3.2 gives CALG_GR3411_2012_256, from which
// capi_digest_of_oid finds the digest.
const struct {
    const char* oid;
    ALG_ID id;
} signatureOids[] = {
    {"1.2.643.2.2.3", CALG_GR3411},
    {"1.2.643.7.1.1.3.2", CALG_GR3411_2012_256},
    {"1.2.643.7.1.1.3.3", CALG_GR3411_2012_512},
    {"1.2.840.113549.1.1.5", CALG_SHA1},
};

// Null means the id is not in the table. The pointer refers to static data, so a HashObject may
// keep it for its whole life.
const Algorithm* algorithmById(ALG_ID id)
{
    for (const Algorithm& a : algorithms)
        if (a.id == id)
            return &a;
    return nullptr;
}

// ---- provider registry ----

struct ProviderEntry {
    std::string name;
    DWORD type = 0;
    // Says whether the registry gave a usable version. Without it PP_VERSION fails with
    // NTE_BAD_TYPE, so that a missing version is not reported as 0.
    bool hasVersion = false;
    DWORD version = 0;
    std::string license;
    // An entry with false here is still listed by the enumeration calls, but
    // capi_CryptAcquireContextW refuses it with NTE_PROV_TYPE_NOT_DEF.
    bool openable = true;
    // With false, capi_CryptCreateHash refuses CALG_SHA1 for contexts of this provider.
    bool sha1 = true;
    nlohmann::json settings;  // the whole entry, for the key and container parameters
};

// A registry number as a DWORD. A float that no DWORD holds has none (converting it is
// undefined): the registry reads as malformed then, as with a value of the wrong kind.
DWORD registryDword(const nlohmann::json& value)
{
    if (value.is_number_float()) {
        // The conversion cuts off the fraction, so the open bounds are exact: -0.5 becomes 0 and
        // 4294967295.5 becomes 4294967295, while -1.0 and 4294967296.0 have no DWORD. Writing the
        // test as a negated range also turns away NaN, for which both comparisons are false.
        const double v = value.get<double>();
        if (!(v > -1.0 && v < 4294967296.0))
            throw nlohmann::json::out_of_range::create(406, "number out of the DWORD range", &value);
    }
    return value.get<DWORD>();
}

// Reads the file again on each call, so changes to it show at the next call without a restart. The
// result is all or nothing: a missing file, a syntax error, a missing name or type, or a value of
// the wrong kind in any entry gives an empty list. Callers then see no providers, not an error of
// their own.
std::vector<ProviderEntry> readRegistry()
{
    std::vector<ProviderEntry> entries;
    std::ifstream in(root() + "/providers.json");
    if (!in)
        return entries;
    try {
        const nlohmann::json doc = nlohmann::json::parse(in);
        for (const auto& p : doc.at("providers")) {
            ProviderEntry e;
            e.name = p.at("name").get<std::string>();
            e.type = registryDword(p.at("type"));
            // The version is optional and taken from an unsigned integer alone; in any other form
            // it counts as absent and the entry remains valid.
            if (p.contains("version") && p["version"].is_number_unsigned()) {
                e.hasVersion = true;
                e.version = p["version"].get<DWORD>();
            }
            // Absent members take the defaults given here, but a member present with the wrong
            // type throws and so empties the whole list.
            e.license = p.value("license", std::string());
            e.openable = p.value("openable", true);
            e.sha1 = p.value("sha1", true);
            e.settings = p;
            entries.push_back(e);
        }
    } catch (const nlohmann::json::exception&) {
        // Entries read before the bad one are dropped too, so that the outcome does not depend on
        // where in the file the mistake stands.
        entries.clear();
    }
    return entries;
}

// The first entry of a type, of the name wanted unless that is empty.
const ProviderEntry* providerOf(const std::vector<ProviderEntry>& registry, DWORD type, const std::string& wanted)
{
    for (const ProviderEntry& e : registry)
        if (e.type == type && (wanted.empty() || e.name == wanted))
            return &e;
    return nullptr;
}

// The entry an enumeration call asks for, null with the last error set.
const ProviderEntry* enumeratedProvider(const std::vector<ProviderEntry>& registry, DWORD index, DWORD* reserved,
                                        DWORD flags, DWORD* provType)
{
    if (reserved != nullptr || flags != 0) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty registry ends the walk at index 0 already, with the same code as a walk past its
    // last entry.
    if (index >= registry.size()) {
        fail(ERROR_NO_MORE_ITEMS);
        return nullptr;
    }
    if (provType != nullptr)
        *provType = registry[index].type;
    return &registry[index];
}

// ---- objects behind handles ----

struct KeyObject {
    EVP_PKEY* pkey = nullptr;
    std::string folder;  // the container's, empty for an imported key
    DWORD spec = 0;
    DWORD provType = 0;
    ~KeyObject() { EVP_PKEY_free(pkey); }
};

// The state behind an HCRYPTPROV. The handle is the object's address, valid while the address is
// in the set of live providers.
struct ProviderObject {
    ProviderEntry entry;
    std::string container;  // empty: verify-only
    // One PIN serves both key kinds, as capi_CryptSetProvParam stores either PIN parameter here.
    // It is not checked when set; a wrong one shows when containerKey tries to open the key.
    std::string pin;
    bool machine = false;
    // Position of the PP_ENUMALGS walk, kept between calls and set back by CRYPT_FIRST.
    DWORD enumIndex = 0;
    // Position of the PP_ENUMCONTAINERS walk, separate from enumIndex so that the two walks can be
    // interleaved on one context.
    DWORD containerIndex = 0;
    // Wipes the PIN before the string releases its memory. For an empty PIN the address is that of
    // the string's terminator and the length is 0, so nothing is written.
    ~ProviderObject() { OPENSSL_cleanse(&pin[0], pin.size()); }
};

// The state behind an HCRYPTHASH: it takes data until finishHash closes it, and from then on
// answers from value.
struct HashObject {
    // Not owned. capi_CryptReleaseContext deletes the hashes of a provider before the provider
    // itself, which keeps this pointer from dangling.
    ProviderObject* prov = nullptr;
    const Algorithm* algorithm = nullptr;
    EVP_MD_CTX* ctx = nullptr;
    // Once true, the digest context may not be updated or finalised again, and value holds the
    // result.
    bool finished = false;
    std::vector<unsigned char> value;
    ~HashObject() { EVP_MD_CTX_free(ctx); }
};

// A parsed certificate together with all the memory that its public CERT_CONTEXT points into. The
// pointers in context and info lead to the strings and vectors of the same object, so after
// parseCertificate these must not be resized or reassigned, and the object must not be copied or
// moved.
struct CertObject {
    CERT_CONTEXT context{};
    CERT_INFO info{};
    std::string der;
    std::string serial;  // least significant byte first
    std::string issuer, subject;
    std::string signatureOid, keyOid;
    std::string keyParameters, keyBits;
    // Path of the .der file behind the certificate, empty when it has none. The key link of a
    // stored certificate lies beside it under the same path with .key added.
    std::string storeFile;
    std::string keyLink;  // the key-provider link set on the context itself
    std::vector<std::string> extensionOids, extensionValues;
    std::vector<CERT_EXTENSION> extensions;
    // Starts at 1 for whoever receives the object from parseCertificate, be it a store or a
    // caller. Handing the context out once more adds one, and releaseCert deletes the object when
    // the count reaches 0.
    int references = 1;
};

// Holds one reference on each certificate in the vector, given back by capi_CertCloseStore. The
// order of the vector is the order of enumeration.
struct StoreObject {
    std::vector<CertObject*> certificates;
    std::string folder;  // empty: held in memory only
};

// The registers of live objects. A handle from a caller is accepted if its address is found here,
// so an object must be entered when its handle is given out and removed before it is deleted.
std::set<ProviderObject*> providers;
std::set<HashObject*> hashes;
std::set<KeyObject*> keys;
// Maps the public context pointer to the object around it, because callers hold the address of the
// member context and not that of the CertObject.
std::map<const CERT_CONTEXT*, CertObject*> certificates;
std::set<StoreObject*> stores;

// Turns a handle into an object without reading through it: the address is merely compared with
// those in the set. A null, stale or made-up handle therefore gives null, and the caller picks the
// error code.
template <typename T>
T* lookup(std::set<T*>& live, uintptr_t handle)
{
    T* object = reinterpret_cast<T*>(handle);
    return live.count(object) != 0 ? object : nullptr;
}

CertObject* lookupCert(PCCERT_CONTEXT cert)
{
    auto it = certificates.find(cert);
    return it == certificates.end() ? nullptr : it->second;
}

// Drops one reference. The map entry goes first because its key is the address of a member of the
// object. After the call the pointer may be used only by someone who holds another reference.
void releaseCert(CertObject* cert)
{
    if (--cert->references == 0) {
        certificates.erase(&cert->context);
        delete cert;
    }
}

// Gives the dotted form of an OID, not its name, since the algorithm tables are matched on
// numbers. OBJ_obj2txt returns the full length even if it had to cut the text, so a result of 128
// or more is turned into an empty string instead of a shortened OID.
std::string objectText(const ASN1_OBJECT* object)
{
    char buffer[128];
    const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Runs one of OpenSSL's i2d functions, given as a template argument, and copies the result.
// Passing a null output pointer makes OpenSSL allocate the buffer, which is why it is released
// with OPENSSL_free. Failure gives an empty string.
template <typename T, int (*Encode)(const T*, unsigned char**)>
std::string encodeDer(const T* value)
{
    unsigned char* out = nullptr;
    const int n = Encode(value, &out);
    if (n <= 0)
        return std::string();
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return der;
}

// Lets a blob point into the string without copying. The string must stay where it is and keep its
// size for as long as the blob is in use.
void setBlob(CRYPT_INTEGER_BLOB& blob, std::string& bytes)
{
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(&bytes[0]);
}

// Builds a CertObject in two passes: first all values are copied out of the X509, then, once
// nothing moves any more, the public structures are pointed at them. The new object is entered in
// the certificates map with one reference, which belongs to the caller. Null means the bytes do
// not parse, or the signature or key OID cannot be had; nothing is registered then.
CertObject* parseCertificate(const unsigned char* data, size_t length)
{
    const unsigned char* p = data;
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(length));
    if (x509 == nullptr)
        return nullptr;
    std::unique_ptr<CertObject> cert(new CertObject);
    // d2i_X509 moves p to the end of the certificate, so bytes after it are left out. With 700
    // bytes given and a certificate of 650, der holds 650, and comparisons and file names based on
    // der ignore the rest.
    cert->der.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(p - data));
    bool ok = true;
    cert->serial = capi_integer_blob(X509_get0_serialNumber(x509));
    cert->issuer = encodeDer<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(x509));
    cert->subject = encodeDer<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(x509));
    const ASN1_OBJECT* sigObject = nullptr;
    // The algorithm comes from the signed part of the certificate.
    X509_ALGOR_get0(&sigObject, nullptr, nullptr, X509_get0_tbs_sigalg(x509));
    cert->signatureOid = sigObject != nullptr ? objectText(sigObject) : std::string();
    ASN1_OBJECT* keyObject = nullptr;
    const unsigned char* keyBytes = nullptr;
    int keyLength = 0;
    X509_ALGOR* keyAlgorithm = nullptr;
    if (X509_PUBKEY_get0_param(&keyObject, &keyBytes, &keyLength, &keyAlgorithm, X509_get_X509_PUBKEY(x509)) == 1) {
        cert->keyOid = objectText(keyObject);
        cert->keyBits.assign(reinterpret_cast<const char*>(keyBytes), static_cast<size_t>(keyLength));
        const void* value = nullptr;
        int valueType = 0;
        X509_ALGOR_get0(nullptr, &valueType, &value, keyAlgorithm);
        // Without parameters keyParameters stays empty, and publicKeyOf reads a length of 0 as no
        // parameters. The others are wrapped in an ASN1_TYPE so that they can be encoded again
        // with their tag, the form publicKeyOf decodes.
        if (valueType != V_ASN1_UNDEF && value != nullptr) {
            ASN1_TYPE* parameters = ASN1_TYPE_new();
            if (parameters != nullptr && ASN1_TYPE_set1(parameters, valueType, value) == 1)
                cert->keyParameters = encodeDer<ASN1_TYPE, i2d_ASN1_TYPE>(parameters);
            ASN1_TYPE_free(parameters);
        }
    } else {
        ok = false;
    }
    for (int i = 0; ok && i < X509_get_ext_count(x509); ++i) {
        X509_EXTENSION* ext = X509_get_ext(x509, i);
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
        cert->extensionOids.push_back(objectText(X509_EXTENSION_get_object(ext)));
        cert->extensionValues.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                           static_cast<size_t>(ASN1_STRING_length(value)));
        // Only the critical flag is set here. Pointers to the OID and value have to wait, because
        // a later push_back can move the strings, and a short string keeps its characters inside
        // the moved object itself.
        CERT_EXTENSION entry{};
        entry.fCritical = X509_EXTENSION_get_critical(ext) ? TRUE : FALSE;
        cert->extensions.push_back(entry);
    }
    // Everything needed has been copied by now, which lets the X509 go before the result is
    // judged; the early return below then leaks nothing.
    X509_free(x509);
    if (!ok || cert->signatureOid.empty() || cert->keyOid.empty())
        return nullptr;

    // From here on no string or vector of the object changes its size, so the addresses taken
    // below stay valid until it is deleted.
    CertObject& c = *cert;
    c.info.dwVersion = 2;
    setBlob(c.info.SerialNumber, c.serial);
    c.info.SignatureAlgorithm.pszObjId = &c.signatureOid[0];
    setBlob(c.info.Issuer, c.issuer);
    setBlob(c.info.Subject, c.subject);
    c.info.SubjectPublicKeyInfo.Algorithm.pszObjId = &c.keyOid[0];
    setBlob(c.info.SubjectPublicKeyInfo.Algorithm.Parameters, c.keyParameters);
    c.info.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(c.keyBits.size());
    c.info.SubjectPublicKeyInfo.PublicKey.pbData = reinterpret_cast<BYTE*>(&c.keyBits[0]);
    c.context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    c.context.pbCertEncoded = reinterpret_cast<BYTE*>(&c.der[0]);
    c.context.cbCertEncoded = static_cast<DWORD>(c.der.size());
    for (size_t i = 0; i < c.extensions.size(); ++i) {
        c.extensions[i].pszObjId = &c.extensionOids[i][0];
        setBlob(c.extensions[i].Value, c.extensionValues[i]);
    }
    c.info.cExtension = static_cast<DWORD>(c.extensions.size());
    c.info.rgExtension = c.extensions.empty() ? nullptr : c.extensions.data();
    c.context.pCertInfo = &c.info;
    // Ownership passes from the unique_ptr to the reference count; from now on releaseCert is what
    // deletes the object.
    CertObject* raw = cert.release();
    certificates[&raw->context] = raw;
    return raw;
}

// True means the file could be opened. An empty file gives true with an empty string, so
// openStoreFolder tests for that itself.
bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// A missing store is made unless it must exist already.
HCERTSTORE openStoreFolder(const char* location, const std::string& name, bool create = false)
{
    if (!safeName(name)) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string folder = root() + "/stores/" + location + "/" + name;
    // The folders are made from the outside in, since mkdir creates one level at a time. Results
    // are not checked: a folder that exists already is the usual case, and opendir below reports a
    // folder that could not be made.
    if (create) {
        ::mkdir(root().c_str(), 0700);
        ::mkdir((root() + "/stores").c_str(), 0700);
        ::mkdir((root() + "/stores/" + location).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<std::string> files;
    while (dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // Compares the end of the name, so the key links (.der.key) and the revocation lists
        // (.crl) in the same folder are passed over. The length test also leaves out a file called
        // just .der.
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".der") == 0)
            files.push_back(file);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the enumeration the same each time the folder
    // has the same files.
    std::sort(files.begin(), files.end());
    // The keys of the certificates read need the engine's methods.
    gostEngine();
    std::unique_ptr<StoreObject> store(new StoreObject);
    store->folder = folder;
    for (const std::string& file : files) {
        std::string der;
        if (!readFile(folder + "/" + file, der) || der.empty())
            continue;
        CertObject* cert = parseCertificate(reinterpret_cast<const unsigned char*>(der.data()), der.size());
        if (cert == nullptr)
            continue;
        // Kept so that a later replacement can write to the same file and find the key link beside
        // it.
        cert->storeFile = folder + "/" + file;
        cert->context.hCertStore = store.get();
        store->certificates.push_back(cert);
    }
    StoreObject* raw = store.release();
    stores.insert(raw);
    return raw;
}

// Rebuilds an OpenSSL key from the OID, parameters and key bits of a CERT_PUBLIC_KEY_INFO. The
// parts are put into an X509_PUBKEY, encoded, and decoded again as a whole. The caller owns the
// result; null covers bad input and failed allocation alike. The caller must have loaded the
// engine, as capi_CryptImportPublicKeyInfoEx does.
EVP_PKEY* publicKeyOf(const CERT_PUBLIC_KEY_INFO& info)
{
    if (info.Algorithm.pszObjId == nullptr)
        return nullptr;
    // The final 1 accepts the dotted form alone, so a name such as a curve's short name is not
    // taken for an OID.
    ASN1_OBJECT* object = OBJ_txt2obj(info.Algorithm.pszObjId, 1);
    if (object == nullptr)
        return nullptr;
    int valueType = V_ASN1_UNDEF;
    void* value = nullptr;
    ASN1_TYPE* parameters = nullptr;
    if (info.Algorithm.Parameters.cbData != 0) {
        const unsigned char* p = info.Algorithm.Parameters.pbData;
        parameters = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(info.Algorithm.Parameters.cbData));
        if (parameters == nullptr) {
            ASN1_OBJECT_free(object);
            return nullptr;
        }
    }
    X509_PUBKEY* pub = X509_PUBKEY_new();
    // One byte more than needed, because OPENSSL_malloc(0) gives null and an empty key would then
    // look like a failed allocation.
    unsigned char* bits = static_cast<unsigned char*>(OPENSSL_malloc(info.PublicKey.cbData + 1));
    EVP_PKEY* pkey = nullptr;
    // A boolean carries no pointer in the type's value, and an end-of-contents type is not
    // taken over by the key: no key has such parameters.
    const bool usable =
        parameters == nullptr || (parameters->type != V_ASN1_BOOLEAN && parameters->type != V_ASN1_EOC);
    if (pub != nullptr && bits != nullptr && usable) {
        if (info.PublicKey.cbData != 0)
            std::memcpy(bits, info.PublicKey.pbData, info.PublicKey.cbData);
        // A copy of the parameter value is made because X509_PUBKEY_set0_param takes over what it
        // is given, while parameters is freed as a whole at the end of this function.
        if (parameters != nullptr) {
            valueType = parameters->type;
            if (valueType == V_ASN1_NULL) {
                value = nullptr;
            } else if (valueType == V_ASN1_OBJECT) {
                value = OBJ_dup(parameters->value.object);
            } else {
                // The remaining types are held as an ASN1_STRING whichever union member names
                // them, so a single copy call serves them all.
                ASN1_STRING* s = ASN1_STRING_dup(parameters->value.sequence);
                value = s;
            }
        }
        if (X509_PUBKEY_set0_param(pub, object, valueType, value, bits, static_cast<int>(info.PublicKey.cbData)) != 1) {
            // Not taken over: the parameter copy is still ours.
            if (valueType == V_ASN1_OBJECT)
                ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(value));
            else if (value != nullptr)
                ASN1_STRING_free(static_cast<ASN1_STRING*>(value));
        } else {
            // On success the X509_PUBKEY owns the OID and the bits. Setting both to null turns the
            // frees at the end of the function into no-ops and prevents a double free.
            object = nullptr;
            bits = nullptr;
            // Decoded again from its DER: a key set in parts is not decoded by itself.
            const std::string der = encodeDer<X509_PUBKEY, i2d_X509_PUBKEY>(pub);
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            if (!der.empty())
                pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
        }
    }
    // Shared exit for success and failure: each of these calls accepts null, so whatever was not
    // made or was handed over needs no test.
    OPENSSL_free(bits);
    ASN1_OBJECT_free(object);
    ASN1_TYPE_free(parameters);
    X509_PUBKEY_free(pub);
    return pkey;
}

// OpenSSL's password callback: the PIN goes into the buffer without a terminator and its length is
// the result. An empty PIN, or one longer than the buffer, gives 0 and is not cut to fit.
int pinCallback(char* buffer, int size, int, void* user)
{
    const std::string* pin = static_cast<const std::string*>(user);
    if (pin == nullptr || pin->empty() || static_cast<int>(pin->size()) > size)
        return 0;
    std::memcpy(buffer, pin->data(), pin->size());
    return static_cast<int>(pin->size());
}

// A key file readable by others, or a folder open to them, is not taken.
bool privateToUser(const std::string& path)
{
    struct stat st {};
    // Needs all group and other permission bits to be off and the owner to be the effective user.
    // A mode of 0600 or 0700 passes, while 0640 leaves 040 after the mask and is refused.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0 && st.st_uid == ::geteuid();
}

std::string containerFolder(const ProviderObject& prov);
std::string keyFolder(const ProviderObject& prov, DWORD spec);
bool containerHasKey(const ProviderObject& prov, DWORD spec);

// The private key of the kind `spec`; 0 takes the container's first key.
EVP_PKEY* containerKey(const ProviderObject& prov, DWORD spec = 0)
{
    const std::string folder = containerFolder(prov);
    const std::string keys = spec == 0 ? folder : keyFolder(prov, spec);
    const std::string file = keys + "/key.pem";
    // The container folder, the key's own folder and the file are tested separately, since write
    // access to either folder would let another user swap the file inside it. With spec 0 the
    // first two are the same path.
    if (!privateToUser(folder) || !privateToUser(keys) || !privateToUser(file))
        return nullptr;
    BIO* bio = BIO_new_file(file.c_str(), "r");
    if (bio == nullptr)
        return nullptr;
    // The callback is asked for the PIN when the PEM data is encrypted; a key stored without a PIN
    // is read without it. The const_cast is needed by the void pointer alone, as pinCallback does
    // not change the string.
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, pinCallback, const_cast<std::string*>(&prov.pin));
    BIO_free(bio);
    return pkey;
}

// Closes the digest on the first call and keeps its value, so the hash can be read, signed and
// verified in any order and more than once. OpenSSL's final step must not be run twice on one
// context, which the flag prevents.
bool finishHash(HashObject& hash)
{
    if (hash.finished)
        return true;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.ctx, value, &length) != 1)
        return false;
    hash.value.assign(value, value + length);
    hash.finished = true;
    return true;
}

// The size protocol of CryptoAPI for byte results. With no buffer it answers the size needed and
// succeeds. A 32-byte hash offered 20 bytes sets *dataLen to 32, copies nothing and fails with
// ERROR_MORE_DATA. With room enough it copies, and *dataLen becomes the size used.
bool answerBytes(const void* value, size_t length, BYTE* data, DWORD* dataLen)
{
    if (dataLen == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (data == nullptr) {
        *dataLen = static_cast<DWORD>(length);
        return true;
    }
    if (*dataLen < length) {
        *dataLen = static_cast<DWORD>(length);
        fail(ERROR_MORE_DATA);
        return false;
    }
    if (length != 0)
        std::memcpy(data, value, length);
    *dataLen = static_cast<DWORD>(length);
    return true;
}

bool answerWide(const std::u16string& text, LPWSTR name, DWORD* nameLen)
{
    // The count is in bytes and includes the terminator, so a two-character name needs (2 + 1) * 2
    // = 6. Apart from this the protocol is that of answerBytes.
    const size_t bytes = (text.size() + 1) * sizeof(char16_t);
    if (nameLen == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (name == nullptr) {
        *nameLen = static_cast<DWORD>(bytes);
        return true;
    }
    if (*nameLen < bytes) {
        *nameLen = static_cast<DWORD>(bytes);
        fail(ERROR_MORE_DATA);
        return false;
    }
    std::memcpy(name, text.c_str(), bytes);
    *nameLen = static_cast<DWORD>(bytes);
    return true;
}

// Defined with the store additions at the end of the file.
bool enumContainer(DWORD& index, BYTE* data, DWORD* dataLen, DWORD flags);
PCCERT_CONTEXT findByCertId(HCERTSTORE store, const CERT_ID* id, PCCERT_CONTEXT previous);
// Key sets, key and container parameters: capi_keys.cpp.
bool keyLinkOf(const CertObject& cert, std::string& link);
BOOL acquireKeyset(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags);
bool qualifiedName(LPCWSTR container);
BOOL extraProvParam(ProviderObject& prov, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags);
BOOL extraSetProvParam(ProviderObject& prov, DWORD param, const BYTE* data, DWORD flags);
bool algorithmListed(const ProviderEntry& entry, ALG_ID id);
std::string baseName(const std::string& name);

} // namespace

CAPI_CORE_API void capi_journal(const char* function, DWORD flags)
{
    journal(function, flags);
}

// For entry points that do no work: the call is journaled with flags 0 and the last error is set;
// the caller still has to return its own failure value.
CAPI_CORE_API void capi_not_implemented(const char* function)
{
    journal(function, 0);
    fail(ERROR_CALL_NOT_IMPLEMENTED);
}

// Opens a context on a provider of the wanted type. Calls that create, delete or address machine
// key sets, or that name a container in qualified form, branch off to acquireKeyset. What remains
// is either verify-only or an existing container of the user. The handle is written on success and
// must be given back with capi_CryptReleaseContext.
CAPI_CORE_API BOOL capi_CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                                             DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptAcquireContextW", flags);
    if (prov == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // This test has to come before the flag check below, which would refuse these flags.
    if ((flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET)) != 0 || qualifiedName(container))
        return acquireKeyset(prov, container, provider, provType, flags);
    if ((flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) != 0) {
        fail(NTE_BAD_FLAGS);
        return FALSE;
    }
    const std::vector<ProviderEntry> registry = readRegistry();
    // A null provider name becomes an empty string here, which providerOf reads as the first entry
    // of that type.
    const ProviderEntry* found = providerOf(registry, provType, narrowUtf8(provider));
    if (found == nullptr || !found->openable) {
        fail(NTE_PROV_TYPE_NOT_DEF);
        return FALSE;
    }
    std::unique_ptr<ProviderObject> object(new ProviderObject);
    // Copied because registry is a local vector and found points into it.
    object->entry = *found;
    // A verify-only context may name a container, whose public parts it then reads.
    if ((flags & CRYPT_VERIFYCONTEXT) == 0 || (container != nullptr && *container != 0)) {
        // Without CRYPT_VERIFYCONTEXT a null or empty container arrives here as an empty name,
        // which safeName refuses; the call then fails with NTE_KEYSET_NOT_DEF instead of opening
        // some default container.
        const std::string name = narrowUtf8(container);
        struct stat st {};
        if (!safeName(name) || ::stat((root() + "/keys/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            fail(NTE_KEYSET_NOT_DEF);
            return FALSE;
        }
        object->container = name;
    }
    // The object is entered in the set in the same step that gives out its address, so the handle
    // passes lookup from its first use.
    ProviderObject* raw = object.release();
    providers.insert(raw);
    *prov = reinterpret_cast<HCRYPTPROV>(raw);
    return TRUE;
}

// Ends the context and all hashes created on it; their handles stop being valid even if the caller
// never destroyed them. Imported keys are not touched, as a KeyObject does not refer to its
// provider, and need capi_CryptDestroyKey.
CAPI_CORE_API BOOL capi_CryptReleaseContext(HCRYPTPROV prov, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptReleaseContext", flags);
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr) {
        fail(NTE_BAD_UID);
        return FALSE;
    }
    // Hashes go first because each one points to its provider. The iterator returned by erase
    // carries the loop on, since the erased one may not be advanced.
    for (auto it = hashes.begin(); it != hashes.end();) {
        if ((*it)->prov == object) {
            delete *it;
            it = hashes.erase(it);
        } else {
            ++it;
        }
    }
    providers.erase(object);
    delete object;
    return TRUE;
}

CAPI_CORE_API BOOL capi_CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptGetProvParam", flags);
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr) {
        fail(NTE_BAD_UID);
        return FALSE;
    }
    switch (param) {
    case PP_VERSION:
        if (!object->entry.hasVersion) {
            fail(NTE_BAD_TYPE);
            return FALSE;
        }
        return answerBytes(&object->entry.version, sizeof(DWORD), data, dataLen);
    case PP_PROVTYPE:
        return answerBytes(&object->entry.type, sizeof(DWORD), data, dataLen);
    case PP_NAME:
        // The length includes the terminating zero, so the caller receives a complete C string.
        return answerBytes(object->entry.name.c_str(), object->entry.name.size() + 1, data, dataLen);
    case PP_LICENSE:
        if (object->entry.license.empty()) {
            fail(NTE_BAD_TYPE);
            return FALSE;
        }
        return answerBytes(object->entry.license.c_str(), object->entry.license.size() + 1, data, dataLen);
    // Gives out one table row per call, skipping algorithms that are not listed for this provider.
    // The position lives in the context, so two callers sharing one handle share the walk.
    case PP_ENUMALGS: {
        if ((flags & CRYPT_FIRST) != 0)
            object->enumIndex = 0;
        const size_t count = sizeof algorithms / sizeof algorithms[0];
        while (object->enumIndex < count && !algorithmListed(object->entry, algorithms[object->enumIndex].id))
            ++object->enumIndex;
        if (object->enumIndex >= count) {
            fail(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        const Algorithm& a = algorithms[object->enumIndex];
        PROV_ENUMALGS entry{};
        entry.aiAlgid = a.id;
        entry.dwBitLen = a.bits;
        // szName has 20 bytes. The structure was zeroed and at most 19 are copied, so a terminator
        // remains; the longest names in the table have 17 characters.
        std::strncpy(entry.szName, a.name, sizeof entry.szName - 1);
        entry.dwNameLen = static_cast<DWORD>(std::strlen(entry.szName) + 1);
        if (!answerBytes(&entry, sizeof entry, data, dataLen))
            return FALSE;
        // A size query does not move the walk on, and neither does a buffer that is too small,
        // because that returned above. The next call with a proper buffer therefore gets the same
        // algorithm.
        if (data != nullptr)
            ++object->enumIndex;
        return TRUE;
    }
    case PP_ENUMCONTAINERS:
        return enumContainer(object->containerIndex, data, dataLen, flags) ? TRUE : FALSE;
    default:
        return extraProvParam(*object, param, data, dataLen, flags);
    }
}

// PINs are kept here; all other parameters go to extraSetProvParam. Success for a PIN means that
// it was stored, not that it opens the key.
CAPI_CORE_API BOOL capi_CryptSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptSetProvParam", flags);
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr) {
        fail(NTE_BAD_UID);
        return FALSE;
    }
    if (param != PP_KEYEXCHANGE_PIN && param != PP_SIGNATURE_PIN)
        return extraSetProvParam(*object, param, data, flags);
    // The old PIN is wiped before the assignment, which might otherwise free its memory, or leave
    // the tail of a longer PIN, with the characters still in it.
    OPENSSL_cleanse(&object->pin[0], object->pin.size());
    // A PIN is read up to its zero byte, so the caller must pass a terminated string. Null clears
    // the PIN.
    object->pin = data != nullptr ? std::string(reinterpret_cast<const char*>(data)) : std::string();
    return TRUE;
}

// Starts a hash tied to a context. Keyed hashes and flags are not supported and are refused with
// the same NTE_BAD_ALGID as an unknown or disabled algorithm, or the id of a key algorithm.
CAPI_CORE_API BOOL capi_CryptCreateHash(HCRYPTPROV prov, ALG_ID algid, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptCreateHash", flags);
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr || hash == nullptr) {
        fail(object == nullptr ? NTE_BAD_UID : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Algorithm* algorithm = algorithmById(algid);
    if (key != 0 || flags != 0 || algorithm == nullptr || algorithm->nid == 0 ||
        (algid == CALG_SHA1 && !object->entry.sha1)) {
        fail(NTE_BAD_ALGID);
        return FALSE;
    }
    // SHA-1 is left to OpenSSL's own implementation, so it works without the engine.
    ENGINE* engine = algid == CALG_SHA1 ? nullptr : gostEngine();
    const EVP_MD* md = EVP_get_digestbynid(algorithm->nid);
    // The engine's own digest is preferred to the one found by nid. If neither exists, md stays
    // null and the call fails below with NTE_BAD_ALGID.
    if (engine != nullptr) {
        const EVP_MD* engineMd = ENGINE_get_digest(engine, algorithm->nid);
        if (engineMd != nullptr)
            md = engineMd;
    }
    // Held by a unique_ptr until it is registered, so the failure return below also frees the
    // digest context.
    std::unique_ptr<HashObject> h(new HashObject);
    h->prov = object;
    h->algorithm = algorithm;
    h->ctx = EVP_MD_CTX_new();
    if (md == nullptr || h->ctx == nullptr || EVP_DigestInit_ex(h->ctx, md, engine) != 1) {
        fail(NTE_BAD_ALGID);
        return FALSE;
    }
    HashObject* raw = h.release();
    hashes.insert(raw);
    *hash = reinterpret_cast<HCRYPTHASH>(raw);
    return TRUE;
}

CAPI_CORE_API BOOL capi_CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLen, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptHashData", flags);
    HashObject* h = lookup(hashes, hash);
    // Data after the value has been read is refused, since the digest is closed by then. A null
    // pointer is accepted with length 0, which adds nothing to the hash.
    if (h == nullptr || h->finished || (data == nullptr && dataLen != 0)) {
        fail(h == nullptr ? ERROR_INVALID_PARAMETER : NTE_BAD_HASH);
        return FALSE;
    }
    if (dataLen != 0 && EVP_DigestUpdate(h->ctx, data, dataLen) != 1) {
        fail(NTE_BAD_HASH);
        return FALSE;
    }
    return TRUE;
}

CAPI_CORE_API BOOL capi_CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLen, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptGetHashParam", flags);
    HashObject* h = lookup(hashes, hash);
    if (h == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (param) {
    case HP_ALGID:
        return answerBytes(&h->algorithm->id, sizeof(DWORD), data, dataLen);
    case HP_HASHSIZE: {
        // Asked of the digest context and not of value, so the size is available while data is
        // still being added.
        const DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(h->ctx));
        return answerBytes(&size, sizeof size, data, dataLen);
    }
    case HP_HASHVAL:
        // Asking for the value closes the hash, and so does a mere size query with a null buffer:
        // after either, capi_CryptHashData fails with NTE_BAD_HASH. Callers who only want the
        // length early should use HP_HASHSIZE.
        if (!finishHash(*h)) {
            fail(NTE_BAD_HASH);
            return FALSE;
        }
        return answerBytes(h->value.data(), h->value.size(), data, dataLen);
    default:
        fail(NTE_BAD_TYPE);
        return FALSE;
    }
}

CAPI_CORE_API BOOL capi_CryptDestroyHash(HCRYPTHASH hash)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptDestroyHash", 0);
    HashObject* h = lookup(hashes, hash);
    if (h == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    hashes.erase(h);
    delete h;
    return TRUE;
}

// Signs the hash with a key of the container its provider was opened on. The hash is closed in the
// process, by the length query as well. The signature is given in CryptoAPI's byte order, the
// reverse of what OpenSSL produces, and capi_CryptVerifySignatureW expects it that way.
CAPI_CORE_API BOOL capi_CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags,
                                       BYTE* signature, DWORD* signatureLen)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptSignHashW", flags);
    HashObject* h = lookup(hashes, hash);
    if (h == nullptr || signatureLen == nullptr || description != nullptr || flags != 0) {
        fail(h == nullptr ? NTE_BAD_HASH : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A context without a container has no private key to sign with; key kinds other than the two
    // of CryptoAPI are answered in the same way.
    if (h->prov->container.empty() || (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE)) {
        fail(NTE_NO_KEY);
        return FALSE;
    }
    // Tested apart from opening the key, so that a container without this kind of key reports
    // NTE_NO_KEY and not a wrong PIN.
    if (!containerHasKey(*h->prov, keySpec)) {
        fail(NTE_NO_KEY);
        return FALSE;
    }
    // The key is opened for every call, the length query included, so a wrong PIN shows at once.
    EVP_PKEY* pkey = containerKey(*h->prov, keySpec);
    if (pkey == nullptr) {
        fail(SCARD_W_WRONG_CHV);
        return FALSE;
    }
    BOOL ok = FALSE;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    size_t length = 0;
    // Called with a null output, EVP_PKEY_sign gives the largest signature size, which serves the
    // length query and the check of the caller's buffer.
    if (ctx != nullptr && finishHash(*h) && EVP_PKEY_sign_init(ctx) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &length, h->value.data(), h->value.size()) == 1) {
        if (signature == nullptr) {
            *signatureLen = static_cast<DWORD>(length);
            ok = TRUE;
        } else if (*signatureLen < length) {
            *signatureLen = static_cast<DWORD>(length);
            fail(ERROR_MORE_DATA);
        } else {
            // The signature is made in a buffer of its own because it has to be reversed on the
            // way out, and because the second call may set length to less than the maximum.
            std::vector<unsigned char> out(length);
            if (EVP_PKEY_sign(ctx, out.data(), &length, h->value.data(), h->value.size()) == 1) {
                // OpenSSL's bytes 01 02 03 reach the caller as 03 02 01. Only the length bytes
                // actually produced are turned, so that unused room at the end does not land at
                // the front.
                std::reverse_copy(out.begin(), out.begin() + static_cast<long>(length), signature);
                *signatureLen = static_cast<DWORD>(length);
                ok = TRUE;
            } else {
                fail(NTE_BAD_KEY);
            }
        }
    } else {
        fail(NTE_BAD_KEY);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

// Checks a signature over the hash with an imported public key; the hash is closed by this. One
// false answer covers a signature that does not match and an OpenSSL step that fails, both
// reported as NTE_BAD_SIGNATURE, while bad handles and arguments get codes of their own.
CAPI_CORE_API BOOL capi_CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureLen,
                                              HCRYPTKEY pubKey, LPCWSTR description, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptVerifySignatureW", flags);
    HashObject* h = lookup(hashes, hash);
    KeyObject* key = lookup(keys, pubKey);
    if (h == nullptr || key == nullptr || (signature == nullptr && signatureLen != 0) || description != nullptr) {
        fail(h == nullptr ? NTE_BAD_HASH : NTE_BAD_KEY);
        return FALSE;
    }
    // Undoes the byte order written by capi_CryptSignHashW on a copy, as the caller's buffer is
    // const.
    std::vector<unsigned char> bigEndian(signature, signature + signatureLen);
    std::reverse(bigEndian.begin(), bigEndian.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->pkey, nullptr);
    const bool ok = ctx != nullptr && finishHash(*h) && EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, bigEndian.data(), bigEndian.size(), h->value.data(), h->value.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        fail(NTE_BAD_SIGNATURE);
    return ok ? TRUE : FALSE;
}

// Removes the key from the live set and then deletes it; the destructor frees the EVP_PKEY.
CAPI_CORE_API BOOL capi_CryptDestroyKey(HCRYPTKEY key)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptDestroyKey", 0);
    KeyObject* k = lookup(keys, key);
    if (k == nullptr) {
        fail(NTE_BAD_KEY);
        return FALSE;
    }
    keys.erase(k);
    delete k;
    return TRUE;
}

// Holds no position between calls: the caller counts index up from 0 until ERROR_NO_MORE_ITEMS.
// The registry is read again for each index.
CAPI_CORE_API BOOL capi_CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPWSTR name,
                                            DWORD* nameLen)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptEnumProvidersW", flags);
    const std::vector<ProviderEntry> registry = readRegistry();
    const ProviderEntry* entry = enumeratedProvider(registry, index, reserved, flags, provType);
    if (entry == nullptr)
        return FALSE;
    return answerWide(wideUtf8(entry->name), name, nameLen) ? TRUE : FALSE;
}

CAPI_CORE_API BOOL capi_CryptEnumProviderTypesW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType,
                                                LPWSTR name, DWORD* nameLen)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptEnumProviderTypesW", flags);
    // The set removes duplicates and sorts by number, so index counts distinct types and not
    // registry entries. With entries of types 80, 75 and 80, index 0 gives 75, index 1 gives 80
    // and index 2 ends the walk.
    std::set<DWORD> types;
    for (const ProviderEntry& e : readRegistry())
        types.insert(e.type);
    if (reserved != nullptr || flags != 0) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= types.size()) {
        fail(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    auto it = types.begin();
    std::advance(it, index);
    if (provType != nullptr)
        *provType = *it;
    return answerWide(u"Provider type " + wideUtf8(std::to_string(*it)), name, nameLen) ? TRUE : FALSE;
}

// Parses one encoded certificate that belongs to no store. The caller receives the only reference
// and gives it back with capi_CertFreeCertificateContext. The bytes are copied, so the input
// buffer may go away after the call.
CAPI_CORE_API PCCERT_CONTEXT capi_CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD encodedLen)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertCreateCertificateContext", encoding);
    if ((encoding & X509_ASN_ENCODING) == 0 || encoded == nullptr || encodedLen == 0) {
        fail(encoded == nullptr || encodedLen == 0 ? CRYPT_E_ASN1_BADTAG : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Loaded before parsing so that the key inside the certificate is met with the engine's
    // methods in place.
    gostEngine();
    CertObject* cert = parseCertificate(encoded, encodedLen);
    if (cert == nullptr) {
        fail(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    return &cert->context;
}

CAPI_CORE_API BOOL capi_CertFreeCertificateContext(PCCERT_CONTEXT cert)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertFreeCertificateContext", 0);
    // Null counts as success, so callers can free without a test of their own.
    if (cert == nullptr)
        return TRUE;
    CertObject* object = lookupCert(cert);
    if (object == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    releaseCert(object);
    return TRUE;
}

// Gives back the same pointer with one more reference, not a copy. Each duplicate needs its own
// capi_CertFreeCertificateContext.
CAPI_CORE_API PCCERT_CONTEXT capi_CertDuplicateCertificateContext(PCCERT_CONTEXT cert)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertDuplicateCertificateContext", 0);
    CertObject* object = lookupCert(cert);
    if (object == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ++object->references;
    return cert;
}

// Maps the OID of a hash, key or signature algorithm to an ALG_ID; null and unknown OIDs give 0
// without setting the last error. It reads constant tables alone and so takes no lock. Internal
// callers reach it too, which puts extra lines in the journal.
CAPI_CORE_API DWORD capi_CertOIDToAlgId(LPCSTR oid)
{
    journal("CertOIDToAlgId", 0);
    if (oid == nullptr)
        return 0;
    for (const Algorithm& a : algorithms)
        if (std::strcmp(a.oid, oid) == 0)
            return a.id;
    for (const auto& s : signatureOids)
        if (std::strcmp(s.oid, oid) == 0)
            return s.id;
    return 0;
}

// Opens a store of the current user and makes its folder if there is none, so an unknown but valid
// name gives an empty store, not an error.
CAPI_CORE_API HCERTSTORE capi_CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystem)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertOpenSystemStoreW", 0);
    // The legacy provider handle is not used by the system either.
    (void)prov;
    return openStoreFolder("CurrentUser", narrowUtf8(subsystem), true);
}

CAPI_CORE_API HCERTSTORE capi_CertOpenStore(LPCSTR storeProvider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags,
                                            const void* para)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertOpenStore", flags);
    (void)encoding;
    // Provider names such as this one are small integers cast to a pointer, so they are compared
    // as pointers and must not be read as text.
    if (storeProvider == CERT_STORE_PROV_FILENAME_W && prov == 0)
        return capi_open_file_store(flags, para);
    if (storeProvider != CERT_STORE_PROV_SYSTEM_W || prov != 0 || para == nullptr) {
        fail(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    // Isolates the location from the other flag bits, so that for example
    // CERT_STORE_OPEN_EXISTING_FLAG does not disturb the comparison below.
    const DWORD location = flags & 0x00FF0000u;
    const char* folder = location == CERT_SYSTEM_STORE_CURRENT_USER    ? "CurrentUser"
                         : location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? "LocalMachine"
                                                                       : nullptr;
    if (folder == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return openStoreFolder(folder, narrowUtf8(static_cast<LPCWSTR>(para)),
                           (flags & CERT_STORE_OPEN_EXISTING_FLAG) == 0);
}

// Gives up the store's reference on each certificate. Contexts the caller still holds stay valid
// and must be freed by the caller. Null counts as success.
CAPI_CORE_API BOOL capi_CertCloseStore(HCERTSTORE store, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertCloseStore", flags);
    if (store == nullptr)
        return TRUE;
    StoreObject* object = static_cast<StoreObject*>(store);
    if (stores.count(object) == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (CertObject* cert : object->certificates) {
        // Cleared before the release, because a certificate that lives on would otherwise point to
        // the store deleted below.
        cert->context.hCertStore = nullptr;
        releaseCert(cert);
    }
    stores.erase(object);
    delete object;
    return TRUE;
}

// Walks the store by handing the last context back in: the call uses up the caller's reference on
// previous and returns the next one with a new reference. With two certificates, null gives the
// first, the first gives the second, and the second gives null with CRYPT_E_NOT_FOUND. A caller
// that stops early has to free the last context itself.
CAPI_CORE_API PCCERT_CONTEXT capi_CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertEnumCertificatesInStore", 0);
    StoreObject* object = static_cast<StoreObject*>(store);
    // Only the address is compared here, so a null or closed store is refused without being read.
    if (stores.count(object) == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t next = 0;
    if (previous != nullptr) {
        CertObject* prev = lookupCert(previous);
        auto it = std::find(object->certificates.begin(), object->certificates.end(), prev);
        if (prev == nullptr || it == object->certificates.end()) {
            fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        next = static_cast<size_t>(it - object->certificates.begin()) + 1;
        // The position has been taken by now, and the store holds its own reference, so the
        // certificate stays in the vector.
        releaseCert(prev);
    }
    if (next >= object->certificates.size()) {
        fail(CRYPT_E_NOT_FOUND);
        return nullptr;
    }
    CertObject* cert = object->certificates[next];
    ++cert->references;
    return &cert->context;
}

// Supports two searches: by issuer and serial number through findByCertId, and any certificate,
// which is plain enumeration. In both, previous is used up as in capi_CertEnumCertificatesInStore,
// so the usual find loop works unchanged.
CAPI_CORE_API PCCERT_CONTEXT capi_CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags,
                                                             DWORD findType, const void* findPara,
                                                             PCCERT_CONTEXT previous)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertFindCertificateInStore", findFlags);
    (void)encoding;
    if (findType == CERT_FIND_CERT_ID)
        return findByCertId(store, static_cast<const CERT_ID*>(findPara), previous);
    (void)findPara;
    if (findType != CERT_FIND_ANY) {
        fail(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    return capi_CertEnumCertificatesInStore(store, previous);
}

// Two certificates count as the same when serial number and issuer agree byte for byte. This is
// stricter than findByCertId, which ignores padding zeros in the serial and compares names by
// value. It reads nothing but its arguments, hence no lock, and null gives FALSE without a last
// error.
CAPI_CORE_API BOOL capi_CertCompareCertificate(DWORD encoding, PCERT_INFO first, PCERT_INFO second)
{
    journal("CertCompareCertificate", encoding);
    if (first == nullptr || second == nullptr)
        return FALSE;
    auto same = [](const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
        return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
    };
    return same(first->SerialNumber, second->SerialNumber) && same(first->Issuer, second->Issuer) ? TRUE : FALSE;
}

// Follows the certificate's key link to its container and opens a new context on it. The outputs
// are written on success alone.
CAPI_CORE_API BOOL capi_CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* parameters,
                                                          HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* prov, DWORD* keySpec,
                                                          BOOL* callerFree)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptAcquireCertificatePrivateKey", flags);
    CertObject* object = lookupCert(cert);
    if (object == nullptr || prov == nullptr || parameters != nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string link;
    if (!keyLinkOf(*object, link)) {
        fail(CRYPT_E_NO_KEY_PROPERTY);
        return FALSE;
    }
    // "container type keyspec [flags]" on one line.
    std::istringstream in(link);
    std::string container;
    // linkFlags starts at 0, and since its extraction is not tested, a link without the optional
    // fourth field behaves as one with flags 0.
    DWORD type = 0, spec = 0, linkFlags = 0;
    if (!(in >> container >> type >> spec)) {
        fail(CRYPT_E_NO_KEY_PROPERTY);
        return FALSE;
    }
    in >> linkFlags;
    const std::u16string wideContainer = wideUtf8(container);
    HCRYPTPROV handle = 0;
    // The provider name is null, so the first registry entry of the link's type is used. From the
    // caller's flags only CRYPT_SILENT is passed on, and from the link only CRYPT_MACHINE_KEYSET.
    // On failure the last error is the one set by the acquiring call.
    if (!capi_CryptAcquireContextW(&handle, wideContainer.c_str(), nullptr, type,
                                   (flags & CRYPT_SILENT) | (linkFlags & CRYPT_MACHINE_KEYSET)))
        return FALSE;
    *prov = handle;
    if (keySpec != nullptr)
        *keySpec = spec;
    // The context was opened for this call, so the caller has to release it with
    // capi_CryptReleaseContext.
    if (callerFree != nullptr)
        *callerFree = TRUE;
    return TRUE;
}

// Makes a key handle from the public key information of a certificate. The algorithm is taken from
// the OID; algid may confirm it or be 0, but cannot replace it. The key is independent of the
// provider once made.
CAPI_CORE_API BOOL capi_CryptImportPublicKeyInfoEx(HCRYPTPROV prov, DWORD encoding, PCERT_PUBLIC_KEY_INFO info,
                                                   ALG_ID algid, DWORD flags, void* auxInfo, HCRYPTKEY* key)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptImportPublicKeyInfoEx", flags);
    (void)encoding;
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr || info == nullptr || key == nullptr || auxInfo != nullptr) {
        fail(object == nullptr ? NTE_BAD_UID : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD own = capi_CertOIDToAlgId(info->Algorithm.pszObjId);
    const Algorithm* algorithm = algorithmById(own);
    // Signature and hash OIDs also have an ALG_ID in the tables; the test of nid refuses them
    // here, since only key algorithms have 0 there. A null OID gives own == 0 and ends here as
    // well.
    if (own == 0 || algorithm == nullptr || algorithm->nid != 0 || (algid != 0 && algid != own)) {
        fail(NTE_BAD_ALGID);
        return FALSE;
    }
    gostEngine();
    EVP_PKEY* pkey = publicKeyOf(*info);
    if (pkey == nullptr) {
        fail(NTE_BAD_PUBLIC_KEY);
        return FALSE;
    }
    // folder stays empty, the mark of an imported key.
    KeyObject* k = new KeyObject;
    k->pkey = pkey;
    keys.insert(k);
    *key = reinterpret_cast<HCRYPTKEY>(k);
    return TRUE;
}

// ---- what the message, property and store modules take from the core ----

CAPI_CORE_API EVP_PKEY* capi_provider_private_key(HCRYPTPROV prov, DWORD keySpec)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    ProviderObject* object = lookup(providers, prov);
    if (object == nullptr || object->container.empty()) {
        fail(object == nullptr ? NTE_BAD_UID : NTE_NO_KEY);
        return nullptr;
    }
    // The engine's methods must be in place before the PEM data is decoded into a GOST key.
    gostEngine();
    EVP_PKEY* pkey = containerKey(*object, keySpec == AT_KEYEXCHANGE || keySpec == AT_SIGNATURE ? keySpec : 0);
    if (pkey == nullptr)
        fail(SCARD_W_WRONG_CHV);
    return pkey;
}

// Splits a key link into its parts without opening anything. container, provType and keySpec must
// all point to storage; they are written on success alone. The optional flags field of the link is
// not read.
CAPI_CORE_API BOOL capi_certificate_key_link(PCCERT_CONTEXT cert, char* container, DWORD containerSize,
                                             DWORD* provType, DWORD* keySpec)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    CertObject* object = lookupCert(cert);
    std::string link;
    if (object == nullptr || !keyLinkOf(*object, link)) {
        fail(CRYPT_E_NOT_FOUND);
        return FALSE;
    }
    std::istringstream in(link);
    std::string name;
    DWORD type = 0, spec = 0;
    // The terminator counts: with a buffer of 256 bytes a name of 255 characters fits and one of
    // 256 is refused, not cut.
    if (!(in >> name >> type >> spec) || name.size() + 1 > containerSize) {
        fail(CRYPT_E_NOT_FOUND);
        return FALSE;
    }
    std::memcpy(container, name.c_str(), name.size() + 1);
    *provType = type;
    *keySpec = spec;
    return TRUE;
}

// A key opened for a certificate takes the PIN of a context open on the same container, as a
// provider keeps the PIN entered for a container while its contexts live.
CAPI_CORE_API EVP_PKEY* capi_certificate_private_key(PCCERT_CONTEXT cert)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    char container[256];
    DWORD type = 0, spec = 0;
    if (!capi_certificate_key_link(cert, container, sizeof container, &type, &spec)) {
        fail(CRYPT_E_NO_KEY_PROPERTY);
        return nullptr;
    }
    // A stand-alone object that gives containerKey the container and PIN it needs. It is not
    // entered in the set of live providers, and its destructor wipes the copied PIN.
    ProviderObject probe;
    probe.container = baseName(container);
    if (!safeName(probe.container)) {
        fail(NTE_KEYSET_NOT_DEF);
        return nullptr;
    }
    // Takes the first context with a PIN in the order of the set, which goes by address, so it
    // need not be the one opened last. Without a match the PIN stays empty, which suffices for a
    // key that is not encrypted.
    for (ProviderObject* open : providers)
        if (open->container == probe.container && !open->pin.empty()) {
            probe.pin = open->pin;
            break;
        }
    gostEngine();
    EVP_PKEY* pkey = containerKey(probe, spec == AT_KEYEXCHANGE || spec == AT_SIGNATURE ? spec : 0);
    if (pkey == nullptr)
        fail(SCARD_W_WRONG_CHV);
    return pkey;
}

// Finds the digest for a hash or signature OID, choosing between engine and OpenSSL as
// capi_CryptCreateHash does. Null means an unknown OID or one of a key algorithm. The result is
// not owned by the caller and must not be freed.
CAPI_CORE_API const EVP_MD* capi_digest_of_oid(const char* oid)
{
    const ALG_ID id = capi_CertOIDToAlgId(oid);
    const Algorithm* algorithm = algorithmById(id);
    if (algorithm == nullptr || algorithm->nid == 0)
        return nullptr;
    ENGINE* engine = id == CALG_SHA1 ? nullptr : gostEngine();
    if (engine != nullptr) {
        const EVP_MD* md = ENGINE_get_digest(engine, algorithm->nid);
        if (md != nullptr)
            return md;
    }
    return EVP_get_digestbynid(algorithm->nid);
}

CAPI_CORE_API const char* capi_provider_name_of_type(DWORD type)
{
    // Each thread has its own copy, so the pointer remains valid until the same thread calls again
    // and finds an entry. A caller that needs the name longer has to copy it.
    static thread_local std::string name;
    for (const ProviderEntry& e : readRegistry())
        if (e.type == type) {
            name = e.name;
            return name.c_str();
        }
    return nullptr;
}

// Finds the context whose pCertInfo is exactly this pointer; an equal CERT_INFO at another address
// is not found. All live certificates are searched. No reference is added, so the result is good
// only as long as someone else holds the certificate.
CAPI_CORE_API PCCERT_CONTEXT capi_certificate_of_info(const CERT_INFO* info)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    for (const auto& entry : certificates)
        if (&entry.second->info == info)
            return entry.first;
    return nullptr;
}

// Makes a store without a folder from encoded certificates, which are copied. Entries that do not
// parse are skipped, so the store may hold fewer than count. It is released with
// capi_CertCloseStore like any other.
CAPI_CORE_API HCERTSTORE capi_memory_store(DWORD count, const BYTE* const* encoded, const DWORD* lengths)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    std::unique_ptr<StoreObject> store(new StoreObject);
    for (DWORD i = 0; i < count; ++i) {
        CertObject* cert = parseCertificate(encoded[i], lengths[i]);
        if (cert == nullptr)
            continue;
        cert->context.hCertStore = store.get();
        store->certificates.push_back(cert);
    }
    StoreObject* raw = store.release();
    stores.insert(raw);
    return raw;
}

// Adds a copy of a certificate to a store and, where the store has a folder, writes it and its key
// link to disk. An existing certificate is one with the same issuer and serial number, even if the
// rest differs. The disposition decides whether such a one blocks the call, is returned, is
// replaced, or is left in place beside the new one.
CAPI_CORE_API BOOL capi_CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT cert, DWORD disposition,
                                                         PCCERT_CONTEXT* added)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertAddCertificateContextToStore", disposition);
    if (added != nullptr)
        *added = nullptr;
    StoreObject* object = static_cast<StoreObject*>(store);
    CertObject* source = lookupCert(cert);
    if (stores.count(object) == 0 || source == nullptr || disposition < CERT_STORE_ADD_NEW || disposition > 4) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto existing = std::find_if(object->certificates.begin(), object->certificates.end(), [&](CertObject* c) {
        return capi_CertCompareCertificate(0, &c->info, &source->info) != FALSE;
    });
    const bool found = existing != object->certificates.end();
    if (found && disposition == CERT_STORE_ADD_NEW) {
        fail(CRYPT_E_EXISTS);
        return FALSE;
    }
    if (found && disposition == CERT_STORE_ADD_USE_EXISTING) {
        if (added != nullptr) {
            // The context given out needs a reference of its own besides that of the store.
            ++(*existing)->references;
            *added = &(*existing)->context;
        }
        return TRUE;
    }
    std::string file;
    std::string keyLink;
    // The result is not tested because a certificate without a link is normal: keyLink is then
    // empty and no .key file is written.
    keyLinkOf(*source, keyLink);
    if (found && disposition == CERT_STORE_ADD_REPLACE_EXISTING) {
        CertObject* old = *existing;
        // The replacement goes into the file of the old certificate, so the folder does not end up
        // with both. If the new one brings no key link, that of the old one is carried over, which
        // keeps a renewed certificate tied to its key.
        file = old->storeFile;
        if (keyLink.empty() && !file.empty())
            readFile(file + ".key", keyLink);
        object->certificates.erase(existing);
        // Detached before the release, in case the caller still holds the old context.
        old->context.hCertStore = nullptr;
        releaseCert(old);
    }
    // A fresh file is named after the SHA-1 of the encoding, 40 hex digits. If that name is taken,
    // as when the same certificate is added again with the disposition that permits duplicates,
    // -1, -2 and so on are tried until one is free.
    if (file.empty() && !object->folder.empty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(source->der.data(), source->der.size(), digest, &length, EVP_sha1(), nullptr);
        static const char hex[] = "0123456789abcdef";
        std::string name;
        for (unsigned int i = 0; i < length; ++i) {
            name += hex[digest[i] >> 4];
            name += hex[digest[i] & 15];
        }
        file = object->folder + "/" + name + ".der";
        for (int n = 1; ::access(file.c_str(), F_OK) == 0; ++n)
            file = object->folder + "/" + name + "-" + std::to_string(n) + ".der";
    }
    // A store held in memory has neither an old file nor a folder, so file is still empty and
    // nothing is written.
    if (!file.empty()) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(source->der.data(), static_cast<std::streamsize>(source->der.size()));
        if (!out) {
            fail(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        out.close();
        if (!keyLink.empty())
            std::ofstream(file + ".key", std::ios::trunc) << keyLink;
    }
    // Parsed again instead of sharing the source object, because hCertStore and storeFile belong
    // to one store; the caller's context keeps its own values.
    CertObject* copy =
        parseCertificate(reinterpret_cast<const unsigned char*>(source->der.data()), source->der.size());
    if (copy == nullptr) {
        fail(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    copy->storeFile = file;
    copy->context.hCertStore = object;
    // The reference from parseCertificate becomes the store's; a context returned through added
    // gets a second one below.
    object->certificates.push_back(copy);
    if (added != nullptr) {
        ++copy->references;
        *added = &copy->context;
    }
    return TRUE;
}

// ---- store additions, public-key export and the container walk ----

namespace {

// A revocation list given out to a caller, with the bytes its context points into. There is no
// reference count, so one capi_CertFreeCRLContext ends it.
struct CrlObject {
    CRL_CONTEXT context{};
    std::string der;
};

// Lists the contexts handed out and not yet freed. A store does not hold its revocation lists in
// memory; they exist as files in its folder.
std::set<CrlObject*> crls;

// Names files by content: equal bytes give the same 40 characters. Each byte becomes two digits,
// high half first, so 0xa7 gives 10 and 7, written a7. If the digest fails the result is empty,
// which callers can test for.
std::string sha1Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// extraFlags: O_NOFOLLOW where the file must not be reached through a link.
bool writePrivateFile(const std::string& path, const std::string& bytes, int extraFlags = 0)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extraFlags, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; an error
    // or a result of 0 ends it, and the count then shows the shortfall.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && done == bytes.size();
}

// Integers are compared by value: high-order zero bytes (at the end, least significant first) do not count.
std::string integerValue(const CRYPT_INTEGER_BLOB& blob)
{
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.pbData != nullptr ? blob.cbData : 0);
    // The bytes 05 00 00 become 05, equal to a serial stored as 05. One byte is kept in any case,
    // so that zero written as 00 00 becomes 00 and not an empty string.
    while (bytes.size() > 1 && bytes.back() == '\0')
        bytes.pop_back();
    return bytes;
}

// Compares two encoded names, first byte for byte and then by meaning. The second step decodes
// both and uses X509_NAME_cmp, which works on a canonical form, so the same text held in another
// string type or in other letter case still matches. Two empty names are equal; an empty one
// matches nothing else.
bool sameName(const CERT_NAME_BLOB& a, const CERT_NAME_BLOB& b)
{
    if (a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0))
        return true;
    if (a.cbData == 0 || b.cbData == 0)
        return false;
    const unsigned char* pa = a.pbData;
    const unsigned char* pb = b.pbData;
    X509_NAME* na = d2i_X509_NAME(nullptr, &pa, static_cast<long>(a.cbData));
    X509_NAME* nb = d2i_X509_NAME(nullptr, &pb, static_cast<long>(b.cbData));
    const bool same = na != nullptr && nb != nullptr && X509_NAME_cmp(na, nb) == 0;
    X509_NAME_free(na);
    X509_NAME_free(nb);
    return same;
}

// Looks for a certificate by issuer and serial number, continuing after previous. It uses up
// previous on refusal too, as callers of the find function no longer regard it as theirs.
PCCERT_CONTEXT findByCertId(HCERTSTORE store, const CERT_ID* id, PCCERT_CONTEXT previous)
{
    if (id == nullptr || id->dwIdChoice != CERT_ID_ISSUER_SERIAL_NUMBER) {
        if (previous != nullptr)
            capi_CertFreeCertificateContext(previous);
        fail(id == nullptr ? ERROR_INVALID_PARAMETER : ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    const std::string serial = integerValue(id->IssuerSerialNumber.SerialNumber);
    PCCERT_CONTEXT current = previous;
    // Each step gives the last context back to the enumeration, which releases it, so certificates
    // that do not match need no freeing here. A match is returned with its reference for the
    // caller. At the end the enumeration has set CRYPT_E_NOT_FOUND.
    while ((current = capi_CertEnumCertificatesInStore(store, current)) != nullptr) {
        if (integerValue(current->pCertInfo->SerialNumber) == serial &&
            sameName(current->pCertInfo->Issuer, id->IssuerSerialNumber.Issuer))
            return current;
    }
    return nullptr;
}

// Lists the folders under keys, in sorted order so that an index means the same container on
// successive calls while the set of folders does not change. No keys folder gives an empty list.
std::vector<std::string> containerNames()
{
    std::vector<std::string> names;
    DIR* dir = ::opendir((root() + "/keys").c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        // safeName drops the two dot entries of the listing; stray files are left out by the
        // directory test.
        if (safeName(name) && ::stat((root() + "/keys/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Container names are handed out in the ANSI code page, as the system's providers do.
bool ansiName(const std::string& utf8, std::string& out)
{
    const std::u16string wide = wideUtf8(utf8);
    if (wide.empty())
        return false;
    // The first call only measures. The length is passed explicitly, so n does not count a
    // terminator, and the string is sized to exactly n before the second call fills it.
    const int n = WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, wide.c_str(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    out.assign(static_cast<size_t>(n), '\0');
    return WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, wide.c_str(), static_cast<int>(wide.size()), &out[0], n,
                               nullptr, nullptr) == n;
}

// One step of the container walk. index is the caller's position, kept in the ProviderObject; it
// advances when a name was really delivered, so a size query or a buffer that is too small can be
// followed by another try for the same name.
bool enumContainer(DWORD& index, BYTE* data, DWORD* dataLen, DWORD flags)
{
    // 0x100 is a provider's own bit that callers pass along; it changes nothing here.
    if ((flags & ~(CRYPT_FIRST | CRYPT_NEXT | CRYPT_UNIQUE | CRYPT_FQCN | 0x100u)) != 0 || dataLen == nullptr) {
        fail(NTE_BAD_FLAGS);
        return false;
    }
    std::vector<std::string> names;
    for (const std::string& name : containerNames()) {
        std::string ansi;
        // With CRYPT_FQCN each name carries the reader prefix. It is added before the sizes are
        // worked out, so the size query accounts for it.
        if (ansiName(name, ansi))
            names.push_back((flags & CRYPT_FQCN) != 0 ? "\\\\.\\HDIMAGE\\" + ansi : ansi);
    }
    if ((flags & CRYPT_FIRST) != 0)
        index = 0;
    if (data == nullptr) {
        // The size query answers room for the longest name, so one buffer serves the whole walk.
        if (names.empty() || index >= names.size()) {
            fail(ERROR_NO_MORE_ITEMS);
            return false;
        }
        // With containers a and bcd the query answers 4, the longer name plus its terminator. The
        // calls that follow set *dataLen to 2 and then to 4, the size of the name delivered.
        size_t longest = 0;
        for (const std::string& name : names)
            longest = std::max(longest, name.size() + 1);
        *dataLen = static_cast<DWORD>(longest);
        return true;
    }
    if (index >= names.size()) {
        fail(ERROR_NO_MORE_ITEMS);
        return false;
    }
    if (!answerBytes(names[index].c_str(), names[index].size() + 1, data, dataLen))
        return false;
    ++index;
    return true;
}

} // namespace

// Adds a certificate given as bytes. Unlike capi_CertAddCertificateContextToStore it takes only a
// byte-identical certificate for an existing one: CERT_STORE_ADD_NEW then fails, and each other
// disposition returns the one already there. On success added, if given, receives a reference the
// caller must free.
CAPI_CORE_API BOOL capi_CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded,
                                                         DWORD encodedLen, DWORD disposition, PCCERT_CONTEXT* added)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertAddEncodedCertificateToStore", disposition);
    if (added != nullptr)
        *added = nullptr;
    StoreObject* object = static_cast<StoreObject*>(store);
    if (stores.count(object) == 0 || disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_ALWAYS) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PCCERT_CONTEXT parsed = capi_CertCreateCertificateContext(encoding, encoded, encodedLen);
    if (parsed == nullptr)
        return FALSE;
    CertObject* cert = lookupCert(parsed);
    for (CertObject* existing : object->certificates) {
        if (existing->der != cert->der)
            continue;
        // The newly parsed object is not needed once its twin is found. It is released here,
        // before the branches, and must not be used after this.
        releaseCert(cert);
        if (disposition == CERT_STORE_ADD_NEW) {
            fail(CRYPT_E_EXISTS);
            return FALSE;
        }
        if (added != nullptr) {
            ++existing->references;
            *added = &existing->context;
        }
        return TRUE;
    }
    const std::string name = sha1Hex(cert->der);
    const std::string file = object->folder.empty() ? std::string() : object->folder + "/" + name + ".der";
    // The file is written before the certificate joins the store, so a failed write leaves the
    // store in memory as it was. An empty name means that the digest failed; an empty file means a
    // store without a folder, where nothing is written.
    if (name.empty() || (!file.empty() && !writePrivateFile(file, cert->der))) {
        releaseCert(cert);
        fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    cert->storeFile = file;
    cert->context.hCertStore = object;
    // The reference from parsing passes to the store, so there is no release on this path.
    object->certificates.push_back(cert);
    if (added != nullptr) {
        ++cert->references;
        *added = &cert->context;
    }
    return TRUE;
}

// Stores a revocation list as a .crl file in the store's folder, named by the hash of its bytes. A
// list already there is an error for CERT_STORE_ADD_NEW; otherwise the file is left as it is. A
// context is built only if the caller asks for one.
CAPI_CORE_API BOOL capi_CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded,
                                                 DWORD encodedLen, DWORD disposition, PCCRL_CONTEXT* added)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertAddEncodedCRLToStore", disposition);
    if (added != nullptr)
        *added = nullptr;
    StoreObject* object = static_cast<StoreObject*>(store);
    if (stores.count(object) == 0 || disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_ALWAYS ||
        (encoding & X509_ASN_ENCODING) == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const unsigned char* p = encoded;
    X509_CRL* crl = encoded != nullptr ? d2i_X509_CRL(nullptr, &p, static_cast<long>(encodedLen)) : nullptr;
    if (crl == nullptr) {
        fail(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    // Decoding served to check the bytes and to find their end, which p now marks. Anything behind
    // the list is cut off below, so that it affects neither the file nor its name.
    X509_CRL_free(crl);
    const std::string der(reinterpret_cast<const char*>(encoded), static_cast<size_t>(p - encoded));
    const std::string file = object->folder + "/" + sha1Hex(der) + ".crl";
    struct stat st {};
    // The name is derived from the content, so the presence of the file is enough to tell that the
    // same list was added before.
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (exists && disposition == CERT_STORE_ADD_NEW) {
        fail(CRYPT_E_EXISTS);
        return FALSE;
    }
    if (!exists && !writePrivateFile(file, der)) {
        fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (added != nullptr) {
        CrlObject* c = new CrlObject;
        c->der = der;
        c->context.dwCertEncodingType = encoding;
        // Points into the object's own copy, so the context does not depend on the caller's
        // buffer.
        c->context.pbCrlEncoded = reinterpret_cast<BYTE*>(&c->der[0]);
        c->context.cbCrlEncoded = static_cast<DWORD>(c->der.size());
        c->context.hCertStore = object;
        crls.insert(c);
        *added = &c->context;
    }
    return TRUE;
}

CAPI_CORE_API BOOL capi_CertFreeCRLContext(PCCRL_CONTEXT crl)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CertFreeCRLContext", 0);
    if (crl == nullptr)
        return TRUE;
    // Compares addresses only, so an unknown pointer is refused without being read. The return
    // directly after the erase matters, because the loop's iterator is invalid from then on.
    for (CrlObject* c : crls)
        if (&c->context == crl) {
            crls.erase(c);
            delete c;
            return TRUE;
        }
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Exports a public key as a BLOBHEADER followed by the key's SubjectPublicKeyInfo in DER. A reader
// of the blob must expect DER after the header, not a parameter structure. Encryption under
// another key, other blob types and flags are refused.
CAPI_CORE_API BOOL capi_CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data,
                                       DWORD* dataLen)
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    journal("CryptExportKey", flags);
    KeyObject* k = lookup(keys, key);
    if (k == nullptr || exportKey != 0) {
        fail(NTE_BAD_KEY);
        return FALSE;
    }
    if (blobType != PUBLICKEYBLOB) {
        fail(NTE_BAD_TYPE);
        return FALSE;
    }
    if (flags != 0) {
        fail(NTE_BAD_FLAGS);
        return FALSE;
    }
    const std::string der = encodeDer<EVP_PKEY, i2d_PUBKEY>(k->pkey);
    // The way to an ALG_ID leads through the OID: the key's nid gives the object, the object its
    // dotted text, and the table the id. A key with OID 1.2.643.7.1.1.1.1 thus gets
    // CALG_GR3410_12_256, and one whose OID the table does not have gets 0.
    const ASN1_OBJECT* object = OBJ_nid2obj(EVP_PKEY_get_base_id(k->pkey));
    const std::string oid = object != nullptr ? objectText(object) : std::string();
    if (der.empty() || oid.empty()) {
        fail(NTE_BAD_KEY_STATE);
        return FALSE;
    }
    BLOBHEADER header{};
    header.bType = static_cast<BYTE>(PUBLICKEYBLOB);
    header.bVersion = static_cast<BYTE>(CUR_BLOB_VERSION);
    header.aiKeyAlg = capi_CertOIDToAlgId(oid.c_str());
    std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
    blob += der;
    // The blob is built in full even for a size query, so the size answered is exactly the size
    // delivered.
    return answerBytes(blob.data(), blob.size(), data, dataLen) ? TRUE : FALSE;
}

// Lets other modules put the engine's methods in place before they decode keys or certificates
// themselves. Calling it again costs nothing, as gostEngine loads once.
CAPI_CORE_API void capi_load_gost_engine()
{
    std::lock_guard<std::recursive_mutex> lock(coreMutex);
    gostEngine();
}

// Same translation unit: the key additions share the core's objects.
#include "capi_keys.cpp"
