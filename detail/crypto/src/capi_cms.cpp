/*
 * Signs data into a CMS message and verifies such messages through CryptoAPI, called by way of a
 * CryptoProxy. Signing sets up a crypto context, asks the provider for its type and takes one of
 * two roads: the single call CryptSignMessage, or the low-level message functions, which add
 * signed attributes and also serve as the fallback. Both roads share findSigner for the
 * certificate and key, messageCertificates for what is embedded and OutputBuffer for the result's
 * memory. Verification gives CryptoAPI a callback that looks up the signer's certificate, and
 * reports failure by throwing.
 */
#include "capi_cms.h"

#include "addon_exception.h"
#include "base64.h"
#include "crypto_context.h"
#include "utf_conversion.h"

#include <AlgorithmIdentifier.h>
#include <ESSCertIDv2.h>
#include <GeneralName.h>
#include <IssuerSerial.h>
#include <SigningCertificateV2.h>
#include <Name.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

using addon_exception::CryptoException;

namespace {

const char* const signingTimeOid = "1.2.840.113549.1.9.5";
const char* const signingCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";

// The method name is fixed to the public entry point, whichever helper throws; the line tells the
// places apart, which is why callers go through the macro below.
PError cmsError(int code, const char* message, int line)
{
    return PError(code, PString(message), P_MODULE, PString("capi_cms_sign"), line);
}

#define CMS_ERROR(code, message) cmsError((code), (message), __LINE__)
PError lastWindowsError(const char* method, int line)
{
    // The error code has to be fetched before anything else runs here, since another API call
    // could overwrite the thread's last error.
    PError e = error_from_last_windows_error();
    e.setInfo(P_MODULE, PString(method), line);
    return e;
}

// A macro so that __func__ and __LINE__ are those of the failing call. In a throw the error is
// read before unwinding starts, so destructors that close handles cannot change it.
#define LAST_WINDOWS_ERROR() lastWindowsError(__func__, __LINE__)

// What signing needs from findSigner. Members are destroyed in reverse order, so an owned provider
// handle is released before the certificate it came from.
struct SignerHandles {
    ScopedCertificate certificate;  // the store's own context
    // Filled only when CryptoAPI says the caller must free the handle; otherwise provider is
    // borrowed and stays valid through the certificate context.
    ScopedProvider ownedProvider;
    HCRYPTPROV provider = 0;
    DWORD keySpec = 0;
};

// The signer's store certificate and its private key, with the PIN set.
void findSigner(CryptoProxy& proxy, const std::u16string& certificate, const std::u16string& pin, bool silent,
                SignerHandles& signer)
{
    std::string der;
    if (!base64::decode(narrowText(certificate), der))
        throw CryptoException(47);
    ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!cert)
        throw CMS_ERROR(2, "Fail to acquire sertificate context");
    // A context built from bare DER has no link to a private key; the store's copy carries that
    // property, so the key is acquired from it and the temporary context is dropped.
    signer.certificate.reset(find_in_personal_store(cert.get()));
    if (!signer.certificate)
        throw CMS_ERROR(2, "Fail to acquire sertificate context");
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    BOOL callerFree = FALSE;
    if (!proxy.proxyCryptAcquireCertificatePrivateKey(signer.certificate.get(), silent ? CRYPT_ACQUIRE_SILENT_FLAG : 0u,
                                                      nullptr, &prov, &signer.keySpec, &callerFree))
        throw CMS_ERROR(2, "Fail to acquire sertificate context");
    signer.provider = prov;
    // Ownership is taken before the PIN is set, so a throw from the text conversion below still
    // releases the handle.
    if (callerFree)
        signer.ownedProvider.reset(prov);
    // An empty PIN leaves the provider to its own way of asking. The PIN is set for both key
    // kinds, so it applies whether keySpec names the exchange or the signature key.
    if (!pin.empty()) {
        std::string utf8 = wstringToUtf8(pin);
        proxy.proxyCryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(utf8.c_str()), 0);
        proxy.proxyCryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(utf8.c_str()), 0);
        std::fill(utf8.begin(), utf8.end(), '\0');
    }
}

// The certificates the message carries, by chain mode; they stay owned by `chain` or the signer.
std::vector<PCCERT_CONTEXT> messageCertificates(CryptoProxy& proxy, const SignerHandles& signer, int chainMode,
                                                ScopedChainEngine& engine, ScopedChain& chain)
{
    std::vector<PCCERT_CONTEXT> certificates;
    // Only bits 0x01 and 0x10 count: 0x01 embeds the signer alone, 0x11 the chain. Bit 0x10
    // without 0x01 falls to the default and embeds nothing, as does 0.
    switch (chainMode & 0x11) {
    case 0x01:
        certificates.push_back(signer.certificate.get());
        break;
    case 0x11: {
        CERT_CHAIN_ENGINE_CONFIG config {};
        config.cbSize = sizeof config;
        config.dwFlags = CERT_CHAIN_CACHE_END_CERT;
        if (!proxy.proxyCertCreateCertificateChainEngine(&config, engine.out()))
            throw CMS_ERROR(23, "CMS Sign: Fail to create Certificate Chain Engine: ");
        CERT_CHAIN_PARA para {};
        para.cbSize = sizeof para;
        if (!proxy.proxyCertGetCertificateChain(nullptr, signer.certificate.get(), nullptr, nullptr, &para, 0, nullptr,
                                                chain.out()))
            throw CMS_ERROR(24, "CMS Sign: Fail to Cert Get Certificate Chain");
        if (chain.get()->cChain == 0)
            throw CMS_ERROR(25, "CMS Sign: Chain Lengt is 0");
        // In a simple chain the elements run from the end certificate up towards the root. The
        // contexts are borrowed, so the caller must keep the chain alive while it uses the list.
        const CERT_SIMPLE_CHAIN* last = chain.get()->rgpChain[chain.get()->cChain - 1];
        for (DWORD i = 0; i < last->cElement; ++i)
            certificates.push_back(last->rgpElement[i]->pCertContext);
        break;
    }
    default:
        break;
    }
    return certificates;
}

DWORD providerType(CryptoProxy& proxy, HCRYPTPROV prov)
{
    DWORD length = 0;
    proxy.proxyCryptGetProvParam(prov, PP_NAME, nullptr, &length, 0);
    std::vector<BYTE> name(length + 1, 0);
    proxy.proxyCryptGetProvParam(prov, PP_NAME, name.data(), &length, 0);
    DWORD type = 0;
    length = sizeof type;
    proxy.proxyCryptGetProvParam(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &length, 0);
    return type;
}

// Owns one block from the caller's memory manager until release hands it over, so a throw between
// allocation and success gives the block back. It cannot be copied, as two owners would free the
// same block.
class OutputBuffer {
public:
    explicit OutputBuffer(IMemoryManager* memory) : memory_(memory) {}
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() { free(); }

    unsigned char* allocate(DWORD size)
    {
        // A second allocation replaces the first, so at most one block is held.
        free();
        if (!memory_->AllocMemory(&block_, size) || block_ == nullptr) {
            // Whatever a failed AllocMemory left in the pointer is forgotten, so the destructor
            // does not try to free it.
            block_ = nullptr;
            throw CMS_ERROR(1, "Fail to allocate enough memory");
        }
        return static_cast<unsigned char*>(block_);
    }
    PMemoryRef release(DWORD size)
    {
        // The size is the final length reported by CryptoAPI, which may be smaller than what was
        // allocated. Clearing block_ afterwards keeps the destructor from freeing memory that the
        // result refers to.
        PMemoryRef out(static_cast<unsigned char*>(block_), size);
        block_ = nullptr;
        return out;
    }
    void free()
    {
        if (block_ != nullptr)
            memory_->FreeMemory(&block_);
        block_ = nullptr;
    }

private:
    IMemoryManager* memory_;
    void* block_ = nullptr;
};

// Signs with one CryptSignMessage call and sets no signed attributes of its own, unlike
// lowLevelRoad. An exception that is not a PError is turned into one with code 1.
PMemoryRef messageRoad(CryptoProxy& proxy, const PIMemory& data, IMemoryManager* memory,
                       const std::u16string& certificate, const std::u16string& pin, bool detached, int chainMode,
                       bool silent)
{
    OutputBuffer output(memory);
    try {
        SignerHandles signer;
        findSigner(proxy, certificate, pin, silent, signer);
        const char* keyOid = signer.certificate.get()->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
        // The hash is chosen from the certificate's public key algorithm; a missing OID is looked
        // up as "", and a key the table lacks ends this road.
        auto mapped = publicKeyHashOidTable.find(keyOid != nullptr ? keyOid : "");
        if (mapped == publicKeyHashOidTable.end())
            throw CryptoException(23);
        ScopedChainEngine engine;
        ScopedChain chain;
        std::vector<PCCERT_CONTEXT> certificates = messageCertificates(proxy, signer, chainMode, engine, chain);
        // A local copy, because pszObjId is a pointer to non-const characters; it must live until
        // the second signing call is done.
        std::string hashOid = mapped->second;
        CRYPT_SIGN_MESSAGE_PARA para {};
        para.cbSize = sizeof para;
        para.dwMsgEncodingType = certificateEncoding;
        para.pSigningCert = signer.certificate.get();
        para.HashAlgorithm.pszObjId = &hashOid[0];
        para.cMsgCert = static_cast<DWORD>(certificates.size());
        para.rgpMsgCert = certificates.empty() ? nullptr : certificates.data();
        para.dwFlags = silent ? CRYPT_MESSAGE_SILENT_KEYSET_FLAG : 0u;
        const BYTE* parts[] = {data.data()};
        DWORD lengths[] = {static_cast<DWORD>(data.size())};
        DWORD size = 0;
        // With no output buffer the call only reports the size needed. The second call gets the
        // same parameters and sets size to the bytes really written.
        if (!proxy.proxyCryptSignMessage(&para, detached ? TRUE : FALSE, 1, parts, lengths, nullptr, &size))
            throw LAST_WINDOWS_ERROR();
        unsigned char* out = output.allocate(size);
        if (!proxy.proxyCryptSignMessage(&para, detached ? TRUE : FALSE, 1, parts, lengths, out, &size))
            throw LAST_WINDOWS_ERROR();
        return output.release(size);
    } catch (const PError&) {
        throw;
    } catch (const std::exception& e) {
        throw CMS_ERROR(1, e.what());
    } catch (...) {
        throw CMS_ERROR(1, "CMS Sign: unexpected error");
    }
}

// Output callback for der_encode, with the target string passed as key. A negative return would
// abort the encoding, so success is 0.
int appendBytes(const void* buffer, size_t size, void* key)
{
    static_cast<std::string*>(key)->append(static_cast<const char*>(buffer), size);
    return 0;
}

// SigningCertificateV2 with one ESSCertIDv2: the hash of the certificate under `hashOid`, and
// the certificate's issuer (its DER as it stands) and serial number.
std::string signingCertificateV2(const std::string& hashOid, const std::string& certHash, const CERT_INFO& info)
{
    // asn1c structures must start zeroed, hence calloc. Once id is in the list it belongs to
    // value, and freeing value releases the whole tree; until then id has to be freed separately.
    SigningCertificateV2_t* value = static_cast<SigningCertificateV2_t*>(std::calloc(1, sizeof(SigningCertificateV2_t)));
    ESSCertIDv2_t* id = static_cast<ESSCertIDv2_t*>(std::calloc(1, sizeof(ESSCertIDv2_t)));
    if (value == nullptr || id == nullptr || ASN_SEQUENCE_ADD(&value->certs.list, id) != 0) {
        std::free(id);
        ASN_STRUCT_FREE(asn_DEF_SigningCertificateV2, value);
        throw std::bad_alloc();
    }
    std::string encoded;
    bool ok = true;
    const std::string oid = encode_oid(hashOid);
    id->hashAlgorithm = static_cast<AlgorithmIdentifier_t*>(std::calloc(1, sizeof(AlgorithmIdentifier_t)));
    // Malformed OID text comes back from encode_oid as an empty string and fails here. The cast
    // works because OBJECT IDENTIFIER and OCTET STRING values both begin with a buffer and its
    // size, and the buffer takes the content octets without tag or length.
    ok = id->hashAlgorithm != nullptr && !oid.empty() &&
         OCTET_STRING_fromBuf(reinterpret_cast<OCTET_STRING_t*>(&id->hashAlgorithm->algorithm), oid.data(),
                              static_cast<int>(oid.size())) == 0 &&
         OCTET_STRING_fromBuf(&id->certHash, certHash.data(), static_cast<int>(certHash.size())) == 0;
    if (ok) {
        id->issuerSerial = static_cast<IssuerSerial_t*>(std::calloc(1, sizeof(IssuerSerial_t)));
        GeneralName_t* name = static_cast<GeneralName_t*>(std::calloc(1, sizeof(GeneralName_t)));
        // After a successful add the name belongs to issuerSerial; if the add or an allocation
        // fails, it is still loose and is freed on its own.
        ok = id->issuerSerial != nullptr && name != nullptr && ASN_SEQUENCE_ADD(&id->issuerSerial->issuer.list, name) == 0;
        if (!ok) {
            std::free(name);
        } else {
            name->present = GeneralName_PR_directoryName;
            // Handing ber_decode the address of the embedded member makes it fill that member in
            // place instead of allocating a new Name.
            void* decoded = &name->choice.directoryName;
            const asn_dec_rval_t r = ber_decode(nullptr, &asn_DEF_Name, &decoded, info.Issuer.pbData, info.Issuer.cbData);
            // The issuer must decode completely: bytes left over after the Name count as a failure
            // too.
            if (r.code != RC_OK || r.consumed != info.Issuer.cbData) {
                ASN_STRUCT_FREE(asn_DEF_SigningCertificateV2, value);
                throw CMS_ERROR(1, "failed to get issuer data");
            }
        }
    }
    if (ok) {
        // CryptoAPI keeps the INTEGER's content octets least significant byte first, its
        // sign byte included.
        std::string serial(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData);
        // Stored octets 34 12 become 12 34, the big-endian order DER wants. No sign octet needs
        // adding, as it is reversed along with the rest.
        std::reverse(serial.begin(), serial.end());
        // An INTEGER needs at least one content octet, so an empty serial is written as zero.
        if (serial.empty())
            serial.assign(1, '\0');
        ok = OCTET_STRING_fromBuf(reinterpret_cast<OCTET_STRING_t*>(&id->issuerSerial->serialNumber), serial.data(),
                                  static_cast<int>(serial.size())) == 0;
    }
    if (ok) {
        const asn_enc_rval_t r = der_encode(&asn_DEF_SigningCertificateV2, value, appendBytes, &encoded);
        ok = r.encoded >= 0;
    }
    ASN_STRUCT_FREE(asn_DEF_SigningCertificateV2, value);
    if (!ok)
        throw CMS_ERROR(1, "CMS Sign: unexpected error");
    return encoded;
}

// Builds the signed message step by step: encode the two attributes, describe the signer, open the
// message, feed the data, read the result. Exceptions other than PError lose their own text and
// become code 1, so a CryptoException from findSigner also arrives in that form.
PMemoryRef lowLevelRoad(CryptoProxy& proxy, CryptoContext& context, const PIMemory& data, IMemoryManager* memory,
                        const std::u16string& certificate, const std::u16string& pin, bool detached, int chainMode,
                        bool silent)
{
    OutputBuffer output(memory);
    HCRYPTMSG msg = nullptr;
    // Holds a reference to msg, so it sees the handle assigned later on; if the message was never
    // opened, msg is still null and nothing is closed.
    struct MessageCloser {
        CryptoProxy& proxy;
        HCRYPTMSG& msg;
        ~MessageCloser()
        {
            if (msg != nullptr)
                proxy.proxyCryptMsgClose(msg);
        }
    } closer{proxy, msg};
    try {
        SignerHandles signer;
        findSigner(proxy, certificate, pin, silent, signer);
        ScopedChainEngine engine;
        ScopedChain chain;
        std::vector<PCCERT_CONTEXT> certificates = messageCertificates(proxy, signer, chainMode, engine, chain);
        const CERT_INFO& info = *signer.certificate.get()->pCertInfo;

        SYSTEMTIME now {};
        GetSystemTime(&now);
        FILETIME fileTime {};
        SystemTimeToFileTime(&now, &fileTime);
        DWORD timeSize = 0;
        // The OID selects the signing-time encoding of the FILETIME, which comes from the UTC
        // system clock. The first call yields the size, the second the bytes.
        if (!proxy.proxyCryptEncodeObject(certificateEncoding, signingTimeOid, &fileTime, nullptr, &timeSize))
            throw LAST_WINDOWS_ERROR();
        std::vector<BYTE> time(timeSize);
        if (!proxy.proxyCryptEncodeObject(certificateEncoding, signingTimeOid, &fileTime, time.data(), &timeSize))
            throw LAST_WINDOWS_ERROR();

        // The key's own hash: a 2001 or 512-bit key cannot sign with the 2012-256 one.
        const std::string hashOid = context.hashOid;
        std::string certHash;
        const std::string der(reinterpret_cast<const char*>(signer.certificate.get()->pbCertEncoded),
                              signer.certificate.get()->cbCertEncoded);
        // hashText delivers the digest as Base64, while the attribute needs the raw octets.
        if (!base64::decode(hashText(context, der, hashOid), certHash))
            throw CMS_ERROR(1, "CMS Sign: unexpected error");
        std::string ess = signingCertificateV2(hashOid, certHash, info);

        // The blobs, OID strings and certificate list are only pointed to by the structures below,
        // so these locals must not be resized or leave scope before the message is opened.
        CRYPT_ATTR_BLOB timeBlob {timeSize, time.data()};
        CRYPT_ATTR_BLOB essBlob {static_cast<DWORD>(ess.size()), reinterpret_cast<BYTE*>(&ess[0])};
        std::string timeOid = signingTimeOid;
        std::string essOid = signingCertificateV2Oid;
        CRYPT_ATTRIBUTE attributes[2] = {{&timeOid[0], 1, &timeBlob}, {&essOid[0], 1, &essBlob}};

        std::string hashAlgorithm = hashOid;
        // The signature algorithm is named by the certificate's public key OID, copied for the
        // same non-const pointer reason as the hash OID.
        std::string keyAlgorithm =
            info.SubjectPublicKeyInfo.Algorithm.pszObjId != nullptr ? info.SubjectPublicKeyInfo.Algorithm.pszObjId : "";
        CMSG_SIGNER_ENCODE_INFO signerInfo {};
        signerInfo.cbSize = sizeof signerInfo;
        signerInfo.pCertInfo = signer.certificate.get()->pCertInfo;
        signerInfo.hCryptProv = signer.provider;
        signerInfo.dwKeySpec = signer.keySpec;
        signerInfo.HashAlgorithm.pszObjId = &hashAlgorithm[0];
        // Must match the length of attributes. With signed attributes present, CryptoAPI adds the
        // content type and message digest attributes itself, and the signature covers the
        // attributes instead of the data directly.
        signerInfo.cAuthAttr = 2;
        signerInfo.rgAuthAttr = attributes;
        signerInfo.HashEncryptionAlgorithm.pszObjId = &keyAlgorithm[0];

        std::vector<CERT_BLOB> blobs;
        for (PCCERT_CONTEXT c : certificates)
            blobs.push_back(CERT_BLOB {c->cbCertEncoded, c->pbCertEncoded});
        CMSG_SIGNED_ENCODE_INFO signedInfo {};
        signedInfo.cbSize = sizeof signedInfo;
        signedInfo.cSigners = 1;
        signedInfo.rgSigners = &signerInfo;
        signedInfo.cCertEncoded = static_cast<DWORD>(blobs.size());
        signedInfo.rgCertEncoded = blobs.empty() ? nullptr : blobs.data();

        // A detached message leaves the content out, yet the data still has to be passed in below
        // for hashing.
        msg = proxy.proxyCryptMsgOpenToEncode(certificateEncoding, detached ? CMSG_DETACHED_FLAG : 0u, CMSG_SIGNED,
                                              &signedInfo, nullptr, nullptr);
        if (msg == nullptr)
            throw LAST_WINDOWS_ERROR();
        // TRUE marks the last piece: the data goes in whole, and this call finishes the message so
        // that its encoding can be read afterwards.
        if (!proxy.proxyCryptMsgUpdate(msg, data.data(), static_cast<DWORD>(data.size()), TRUE))
            throw LAST_WINDOWS_ERROR();
        DWORD size = 0;
        if (!proxy.proxyCryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, nullptr, &size))
            throw LAST_WINDOWS_ERROR();
        unsigned char* out = output.allocate(size);
        // Reads the finished encoded message into the caller's memory, after the call above has
        // asked for its size.
        if (!proxy.proxyCryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, out, &size))
            throw LAST_WINDOWS_ERROR();
        return output.release(size);
    } catch (const PError&) {
        throw;
    } catch (...) {
        throw CMS_ERROR(1, "CMS Sign: unexpected error");
    }
}

} // namespace

// Turns dotted OID text into DER content octets, without tag and length; an empty result means the
// text is malformed. An "ABSOLUTE." or "RELATIVE." prefix selects the kind, and text without a
// prefix is absolute.
std::string encode_oid(const std::string& text)
{
    std::string body = text;
    bool absolute = true;
    if (body.compare(0, 9, "ABSOLUTE.") == 0) {
        body = body.substr(9);
    } else if (body.compare(0, 9, "RELATIVE.") == 0) {
        body = body.substr(9);
        absolute = false;
    }
    std::vector<unsigned long long> arcs;
    size_t start = 0;
    while (true) {
        const size_t dot = body.find('.', start);
        const std::string arc = body.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Nineteen decimal digits always fit in 64 bits, so stoull cannot overflow. The empty
        // check refuses empty text, doubled dots and a leading or trailing dot.
        if (arc.empty() || arc.size() > 19 || arc.find_first_not_of("0123456789") != std::string::npos)
            return std::string();
        arcs.push_back(std::stoull(arc));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    std::vector<unsigned long long> values;
    if (absolute) {
        // The first two arcs share one value, 40 * first + second, so "1.2" becomes 42 (0x2A).
        // Under 0 and 1 the second arc must stay below 40 to keep that reversible; the last test
        // keeps the sum from wrapping. A relative OID has no such merging.
        if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) ||
            arcs[1] > ~0ull - 80)
            return std::string();
        values.push_back(arcs[0] * 40 + arcs[1]);
        values.insert(values.end(), arcs.begin() + 2, arcs.end());
    } else {
        values = arcs;
    }
    std::string out;
    for (unsigned long long v : values) {
        // Ten groups of seven bits are enough for a 64-bit value.
        char groups[10];
        int n = 0;
        do {
            groups[n++] = static_cast<char>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 0) {
            --n;
            // Groups were collected lowest first and go out highest first, with the top bit set on
            // all but the last: 840 is 6 * 128 + 72 and is written as 86 48.
            out += static_cast<char>(groups[n] | (n > 0 ? 0x80 : 0));
        }
    }
    return out;
}

PError error_from_last_windows_error()
{
    const DWORD code = GetLastError();
    std::string message;
    // Failure to obtain or convert the system text must not hide the error itself, so the code is
    // then reported with an empty message.
    try {
        message = wstringToUtf8(systemErrorText(code));
    } catch (...) {
        message.clear();
    }
    return PError(static_cast<int>(code), PString(message));
}

// Picks the road by provider type and returns the encoded message. The two roads differ in output:
// the signing time and signing certificate attributes come from the low-level one alone.
PMemoryRef capi_cms_sign(const PIMemory& data, IMemoryManager* memory, const std::u16string& certificate,
                         const std::u16string& pin, int unused, bool detached, int chainMode, bool silent)
{
    (void)unused;
    CryptoContext context;
    // Runs ahead of the parameter check, so a failure to set up the context is reported before
    // corrupted parameters are. It also supplies the provider handle queried below and the hash
    // OID used by lowLevelRoad.
    init_crypto_context(context, certificate, silent, pin, 75);
    if (!data.isValid() || memory == nullptr)
        throw CMS_ERROR(1, "Method parameters corrupted");
    CryptoProxy proxy = loadedThreadProxy();
    const DWORD type = providerType(proxy, context.prov);
    // Types 2 and 77 go straight to the low-level road.
    if (type != 2 && type != 77) {
        try {
            // If this fails, its handles and output block are released during unwinding, and the
            // other road looks up the signer and sets the PIN afresh.
            return messageRoad(proxy, data, memory, certificate, pin, detached, chainMode, silent);
        } catch (...) {
            // The low-level road follows; only its error reaches the caller.
        }
    }
    return lowLevelRoad(proxy, context, data, memory, certificate, pin, detached, chainMode, silent);
}

// Callback for the verify functions: finds the certificate by issuer and serial number, first
// among those in the message, then in the current user's AddressBook store. The returned context
// is freed by whoever receives it; null means no certificate was found.
PCCERT_CONTEXT get_signer_certificate(void* arg, DWORD encoding, PCERT_INFO signerId, HCERTSTORE messageStore)
{
    if (arg == nullptr || signerId == nullptr)
        return nullptr;
    // arg is the address of the proxy set in pvGetArg, which must outlive the verify call.
    CryptoProxy& proxy = *static_cast<CryptoProxy*>(arg);
    CERT_ID id {};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = signerId->Issuer;
    id.IssuerSerialNumber.SerialNumber = signerId->SerialNumber;
    if (messageStore != nullptr) {
        PCCERT_CONTEXT found =
            proxy.proxyCertFindCertificateInStore(messageStore, encoding, 0, CERT_FIND_CERT_ID, &id, nullptr);
        if (found != nullptr)
            return found;
    }
    HCERTSTORE book = proxy.proxyCertOpenStore(CERT_STORE_PROV_SYSTEM_W, encoding, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                               u"AddressBook");
    if (book == nullptr)
        return nullptr;
    PCCERT_CONTEXT found = proxy.proxyCertFindCertificateInStore(book, encoding, 0, CERT_FIND_CERT_ID, &id, nullptr);
    // Closing with flag 0 is fine while found is still held, because a certificate context keeps
    // its store's memory alive until it is freed.
    proxy.proxyCertCloseStore(book, 0);
    return found;
}

// Returns true or throws; there is no false result. For an attached message, content must equal
// what the message carries; for a detached one it is the data that was signed.
bool capi_cms_verify_sign(const PIMemory& message, const PIMemory& content, PByteArray* signer, int providerType,
                          bool detached, bool silent)
{
    CryptoContext context;
    init_crypto_context(context, std::u16string(), silent, std::u16string(), providerType);
    CryptoProxy proxy = loadedThreadProxy();
    CRYPT_VERIFY_MESSAGE_PARA para {};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = certificateEncoding;
    para.hCryptProv = context.prov;
    para.pfnGetSignerCertificate = get_signer_certificate;
    para.pvGetArg = &proxy;
    // Emptied up front, so a failed verification does not leave an earlier certificate with the
    // caller.
    if (signer != nullptr)
        signer->clear();
    ScopedCertificate signerCert;
    PCCERT_CONTEXT* signerOut = signer != nullptr ? signerCert.out() : nullptr;
    if (!detached) {
        DWORD size = 0;
        // Asks for the content size and passes no place for the signer's certificate, so
        // signerCert is filled once, by the second call.
        if (!proxy.proxyCryptVerifyMessageSignature(&para, 0, message.data(), static_cast<DWORD>(message.size()),
                                                    nullptr, &size, nullptr))
            throw LAST_WINDOWS_ERROR();
        // The extra byte keeps the pointer non-null for empty content; a null buffer would turn
        // the second call into another size query.
        std::vector<BYTE> decoded(size + 1);
        if (!proxy.proxyCryptVerifyMessageSignature(&para, 0, message.data(), static_cast<DWORD>(message.size()),
                                                    decoded.data(), &size, signerOut))
            throw LAST_WINDOWS_ERROR();
        // A valid signature over other content is reported with the bad-signature code as well.
        // memcmp is skipped for size 0, when content may have no buffer to point to.
        if (size != content.size() || (size != 0 && std::memcmp(decoded.data(), content.data(), size) != 0))
            throw PError(static_cast<int>(NTE_BAD_SIGNATURE), PString("Подпись не верна"), P_MODULE,
                         PString(__func__), __LINE__);
    } else {
        const BYTE* parts[] = {content.data()};
        DWORD lengths[] = {static_cast<DWORD>(content.size())};
        if (!proxy.proxyCryptVerifyDetachedMessageSignature(&para, 0, message.data(),
                                                            static_cast<DWORD>(message.size()), 1, parts, lengths,
                                                            signerOut))
            throw LAST_WINDOWS_ERROR();
    }
    if (signer != nullptr && signerCert)
        *signer = PByteArray(signerCert.get()->pbCertEncoded, signerCert.get()->cbCertEncoded);
    return true;
}
