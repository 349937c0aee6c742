/*
 * Turns certificates into plain records and records into JSON text. fill_certificate_record
 * decodes the Base64 value, reads each field out of the CERT_INFO and then looks in the user's
 * "MY" store for a private key link. A field that cannot be read gets an error text in its place,
 * so one bad field does not cost the whole record; a value that is no certificate still throws.
 * The JSON functions follow the same idea, and the chain function sends each certificate of a
 * built chain through this same path.
 */
#include "certificate_record.h"

#include "addon_exception.h"
#include "base64.h"
#include "crypto_context.h"
#include "utf_conversion.h"

#include <vector>

using addon_exception::CryptoException;
using ordered_json = nlohmann::ordered_json;

namespace {

// Stored in a record field in place of a value, so readers of a record must expect it there.
const char16_t* const decodeFailure = u"error decode";

// Widens byte by byte, which is enough for the object identifiers it is used on. The cast through
// unsigned char keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it to 0xFFE9. Null
// gives an empty string.
std::u16string asciiWide(const char* text)
{
    std::u16string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

std::u16string nameText(const CERT_NAME_BLOB& name)
{
    CryptoProxy proxy = loadedThreadProxy();
    CERT_NAME_BLOB blob = name;
    const DWORD length = proxy.proxyCertNameToStrW(certificateEncoding, &blob, CERT_X500_NAME_STR, nullptr, 0);
    if (length == 0)
        return std::u16string();
    std::u16string text;
    try {
        text.assign(length, u'\0');
    } catch (const std::bad_alloc&) {
        return std::u16string();
    }
    proxy.proxyCertNameToStrW(certificateEncoding, &blob, CERT_X500_NAME_STR, &text[0], length);
    // The length reported by the API counts the terminating null; going through c_str() cuts the
    // text there, so no null ends up inside the result.
    return std::u16string(text.c_str());
}

// Gives a fixed text instead of throwing, so a name that cannot be converted does not stop the
// rest of the JSON.
std::string jsonText(const std::u16string& text)
{
    try {
        return wstringToUtf8(text);
    } catch (...) {
        return "error utf8 encode.";
    }
}

// `decoded` tells the two kinds of empty result apart: false for text that is no Base64, true for
// bytes that are no certificate.
ScopedCertificate contextOfValue(CryptoProxy& proxy, const std::string& value, bool& decoded)
{
    std::string der;
    decoded = base64::decode(value, der);
    if (!decoded)
        return ScopedCertificate();
    return ScopedCertificate(proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
}

// The context of a base64 value that must hold a certificate: error 47 when it is no
// base64, 23 when it is no certificate.
ScopedCertificate requiredContext(const std::string& value)
{
    std::string der;
    if (!base64::decode(value, der))
        throw CryptoException(47);
    CryptoProxy proxy = loadedThreadProxy();
    PCCERT_CONTEXT cert = proxy.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    if (!cert)
        throw CryptoException(23);
    return ScopedCertificate(cert);
}

// Runs one assignment and marks its field when it throws. `field` must be the same one that `step`
// assigns, or the marker lands in the wrong place.
template <typename Step>
void guarded(Step step, std::u16string& field)
{
    try {
        step();
    } catch (...) {
        field = decodeFailure;
    }
}

} // namespace

// CryptoAPI stores the number least significant byte first, so the loop runs backwards: the bytes
// 39 30 give "3039". An empty blob gives an empty text.
std::string serial_number_text(const CRYPT_INTEGER_BLOB& serial)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (DWORD i = serial.cbData; i > 0; --i) {
        const unsigned char byte = serial.pbData[i - 1];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Encodes the key bits alone, without the algorithm identifier around them; that goes into the
// record separately.
std::string public_key_text(const CERT_INFO& info)
{
    const CRYPT_BIT_BLOB& key = info.SubjectPublicKeyInfo.PublicKey;
    if (key.cbData == 0 || key.pbData == nullptr)
        return std::string();
    return base64::encode(key.pbData, key.cbData);
}

std::u16string issuer_name_text(const CERT_INFO& info)
{
    return nameText(info.Issuer);
}

std::u16string subject_name_text(const CERT_INFO& info)
{
    return nameText(info.Subject);
}

// Handles the kinds of name that are plain text; a different kind, such as a directory name, gives
// an empty string. The caller still adds that string, so the list keeps one entry for each name.
std::u16string alt_name_text(const CERT_ALT_NAME_ENTRY& entry)
{
    try {
        switch (entry.dwAltNameChoice) {
        case CERT_ALT_NAME_RFC822_NAME:
            return entry.pwszRfc822Name != nullptr ? std::u16string(entry.pwszRfc822Name) : std::u16string();
        case CERT_ALT_NAME_DNS_NAME:
            return entry.pwszDNSName != nullptr ? std::u16string(entry.pwszDNSName) : std::u16string();
        case CERT_ALT_NAME_URL:
            return entry.pwszURL != nullptr ? std::u16string(entry.pwszURL) : std::u16string();
        default:
            return std::u16string();
        }
    } catch (...) {
        return u"error acquire";
    }
}

// An empty list means that the certificate has no such extension or that it names nothing, while
// an extension that cannot be decoded throws error 54. fill_certificate_record relies on this
// difference.
std::vector<std::u16string> crl_distribution_names(const CERT_INFO& info)
{
    CryptoProxy proxy = loadedThreadProxy();
    std::vector<std::u16string> names;
    PCERT_EXTENSION extension = proxy.proxyCertFindExtension(szOID_CRL_DIST_POINTS, info.cExtension, info.rgExtension);
    if (extension == nullptr)
        return names;
    DWORD size = 0;
    if (!proxy.proxyCryptDecodeObject(certificateEncoding, szOID_CRL_DIST_POINTS, extension->Value.pbData,
                                      extension->Value.cbData, 0, nullptr, &size))
        throw CryptoException(54);
    // Eight-byte units keep the decoded structure aligned.
    std::vector<uint64_t> buffer((size + 7) / 8 + 1);
    // The decoded structure holds pointers into this buffer, so the names are copied out as
    // strings before it goes. A size of 20 gives (20 + 7) / 8 + 1 = 4 units, or 32 bytes; a size
    // of 0 still gives one.
    if (!proxy.proxyCryptDecodeObject(certificateEncoding, szOID_CRL_DIST_POINTS, extension->Value.pbData,
                                      extension->Value.cbData, 0, buffer.data(), &size))
        throw CryptoException(54);
    const CRL_DIST_POINTS_INFO* points = reinterpret_cast<const CRL_DIST_POINTS_INFO*>(buffer.data());
    for (DWORD i = 0; i < points->cDistPoint; ++i) {
        const CRL_DIST_POINT& point = points->rgDistPoint[i];
        // FullName is valid only when the choice says so; in the other cases the entries of the
        // CRL issuer stand in for it.
        const CERT_ALT_NAME_INFO& entries = point.DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME
                                                ? point.DistPointName.FullName
                                                : point.CRLIssuer;
        for (DWORD e = 0; e < entries.cAltEntry; ++e)
            names.push_back(alt_name_text(entries.rgAltEntry[e]));
    }
    return names;
}

std::string encoded_certificate_base64(PCCERT_CONTEXT cert)
{
    if (cert == nullptr || cert->pbCertEncoded == nullptr)
        return std::string();
    return base64::encode(cert->pbCertEncoded, cert->cbCertEncoded);
}

// Looks for the same certificate in the given store, because the link to a private key is a
// property of the stored copy and not part of the encoded certificate. Each early return leaves
// the container name and provider as they were; having no link is not an error.
void find_personal_store_link(CertificateRecord& record, const std::u16string& storeName)
{
    CryptoProxy proxy = loadedThreadProxy();
    bool decoded = false;
    ScopedCertificate cert = contextOfValue(proxy, record.value, decoded);
    if (!cert)
        return;
    ScopedStore store(proxy.proxyCertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                               CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
                                               storeName.c_str()));
    if (!store)
        return;
    CERT_ID id {};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    // Both blobs point into memory owned by `cert`, so it may be released only after the search
    // below has returned.
    id.IssuerSerialNumber.Issuer = cert.get()->pCertInfo->Issuer;
    id.IssuerSerialNumber.SerialNumber = cert.get()->pCertInfo->SerialNumber;
    ScopedCertificate found(
        proxy.proxyCertFindCertificateInStore(store.get(), certificateEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr));
    cert.reset();
    if (!found)
        return;
    DWORD size = 0;
    // Certificates stored without a private key link do not have this property, so the function
    // stops here for them.
    if (!proxy.proxyCertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        return;
    std::vector<uint64_t> buffer((size + 7) / 8 + 1);
    if (!proxy.proxyCertGetCertificateContextProperty(found.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
        return;
    const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // The names lie inside `buffer` and must be copied into the record before it goes out of
    // scope.
    record.container_name = info->pwszContainerName != nullptr ? info->pwszContainerName : u"";
    record.provider = make_provider_info(info->pwszProvName != nullptr ? info->pwszProvName : u"",
                                         static_cast<int>(info->dwProvType));
}

// Empty text resets the record and counts as success. Otherwise errors 47 and 23 are thrown before
// any field has changed.
bool fill_certificate_record(CertificateRecord& record, const std::string& text)
{
    if (text.empty()) {
        record = CertificateRecord();
        return true;
    }
    ScopedCertificate cert = requiredContext(text);
    const CERT_INFO& info = *cert.get()->pCertInfo;
    record.public_key = public_key_text(info);
    record.public_key_algorithm = asciiWide(info.SubjectPublicKeyInfo.Algorithm.pszObjId);
    try {
        record.crls = crl_distribution_names(info);
    } catch (...) {
        // One marker entry keeps a failed decoding apart from an empty list, which means that no
        // distribution points are named.
        record.crls.assign(1, decodeFailure);
    }
    guarded([&] { record.issuer_name = issuer_name_text(info); }, record.issuer_name);
    guarded([&] { record.signature_algorithm = asciiWide(info.SignatureAlgorithm.pszObjId); },
            record.signature_algorithm);
    guarded([&] { record.subject_name = subject_name_text(info); }, record.subject_name);
    try {
        record.serial_number = serial_number_text(info.SerialNumber);
    } catch (...) {
        record.serial_number = "error decode";
    }
    // Must come before the next call, which decodes the certificate from record.value.
    record.value = text;
    find_personal_store_link(record, u"MY");
    return true;
}

CertificateRecord certificate_from_value(const std::string& value)
{
    CertificateRecord record;
    fill_certificate_record(record, value);
    return record;
}

// Fills in just the issuer and serial number, the pair that identifies a certificate, and leaves
// the other fields at their defaults. Use it where a CERT_INFO is at hand but no encoded
// certificate.
CertificateRecord certificate_from_cert_info(const CERT_INFO& info)
{
    CertificateRecord record;
    guarded([&] { record.issuer_name = issuer_name_text(info); }, record.issuer_name);
    try {
        record.serial_number = serial_number_text(info.SerialNumber);
    } catch (...) {
        record.serial_number = "error decode";
    }
    return record;
}

// The ordered type keeps members as they were inserted, so the order of these assignments is the
// order in the output.
ordered_json certificate_to_json(const CertificateRecord& record)
{
    ordered_json object;
    object["value"] = record.value;
    object["serial_number"] = record.serial_number;
    object["public_key"] = record.public_key;
    // Starting from an explicit array makes a record without distribution points print [] and not
    // null.
    ordered_json crls = ordered_json::array();
    for (const std::u16string& name : record.crls)
        crls.push_back(jsonText(name));
    object["crls"] = crls;
    object["container_name"] = jsonText(record.container_name);
    object["signature_algorithm"] = jsonText(record.signature_algorithm);
    object["public_key_algorithm"] = jsonText(record.public_key_algorithm);
    object["issuer_name"] = jsonText(record.issuer_name);
    object["subject_name"] = jsonText(record.subject_name);
    try {
        // Parsed back as ordered JSON, so the provider keeps its own member order.
        const ordered_json provider =
            ordered_json::parse(wstringToUtf8(provider_info_to_json(record.provider)), nullptr, false);
        // Parsing with exceptions turned off marks bad text as discarded instead of throwing; the
        // catch below covers the conversions around it.
        if (provider.is_discarded())
            object["provider"] = "discarded provider json structure.";
        else
            object["provider"] = provider;
    } catch (...) {
        object["provider"] = "error serialize.";
    }
    return object;
}

namespace {

std::u16string written(const ordered_json& value)
{
    // Indents by four spaces and leaves characters beyond ASCII unescaped. The replace handler
    // puts a substitute for invalid UTF-8, where the default would throw.
    return utf8ToWstring(value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

std::u16string certificate_json_text(const CertificateRecord& record)
{
    return written(certificate_to_json(record));
}

// The "Certificates" array comes into being with the first record, so an empty list is written as
// null.
std::u16string certificates_json_text(const std::vector<CertificateRecord>& records)
{
    ordered_json root;
    for (const CertificateRecord& record : records)
        root["Certificates"].push_back(certificate_to_json(record));
    return written(root);
}

// Builds the chain with the current user's engine and lists its certificates, starting from the
// end certificate's side. A missing issuer raises error 55; other trust problems, such as an
// expired certificate, do not stop the listing.
std::u16string certificate_chain_json(const CertificateRecord& record)
{
    ScopedCertificate cert = requiredContext(record.value);
    CryptoProxy proxy = loadedThreadProxy();
    CERT_CHAIN_PARA para {};
    para.cbSize = sizeof para;
    ScopedChain chain;
    if (!proxy.proxyCertGetCertificateChain(HCCE_CURRENT_USER, cert.get(), nullptr, nullptr, &para,
                                            CERT_CHAIN_CACHE_END_CERT, nullptr, chain.out()) ||
        !chain || chain.get()->cChain == 0)
        throw CryptoException(55);
    // The test above guarantees at least one simple chain, so the index is valid; with a single
    // chain it is 0.
    const CERT_SIMPLE_CHAIN* last = chain.get()->rgpChain[chain.get()->cChain - 1];
    // A chain that stops short of a self-signed certificate was not built.
    if ((last->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) != 0)
        throw CryptoException(55);
    std::vector<CertificateRecord> records;
    for (DWORD i = 0; i < last->cElement; ++i) {
        try {
            // Going through Base64 gives each element the same treatment as a value from outside,
            // including the key link lookup. An element that throws is left out, so the list can
            // be shorter than the chain.
            records.push_back(certificate_from_value(encoded_certificate_base64(last->rgpElement[i]->pCertContext)));
        } catch (...) {
        }
    }
    return certificates_json_text(records);
}
