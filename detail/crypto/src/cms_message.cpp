/*
 * Decodes a CMS message through CryptoAPI and turns the certificates it names into records and
 * JSON text. decode_cms_message returns a CmsMessage that owns the open handle, and the reading
 * functions query that handle, so the message must live until they return. The type stored at
 * decoding picks the path: a signed message is read for the certificates it carries, an enveloped
 * one for its recipients. The loops skip an entry that cannot be read and go on with the next. The
 * two text functions at the end stand apart and convert C strings to UTF-16.
 */
#include "cms_message.h"

#include "addon_exception.h"
#include "base64.h"
#include "crypto_context.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <vector>

using addon_exception::CryptoException;

CmsMessage::CmsMessage(CmsMessage&& other) noexcept : handle_(other.handle_), type_(other.type_)
{
    // Without this both objects would close the same handle.
    other.handle_ = nullptr;
}

CmsMessage& CmsMessage::operator=(CmsMessage&& other) noexcept
{
    if (this != &other) {
        // The handle held here before passes to other, whose destructor closes it, so nothing has
        // to be closed in this operator.
        std::swap(handle_, other.handle_);
        std::swap(type_, other.type_);
    }
    return *this;
}

CmsMessage::~CmsMessage()
{
    if (handle_ == nullptr)
        return;
    // loadedThreadProxy is not used here: it throws when the proxy is not loaded, and an exception
    // leaving a destructor ends the program.
    CryptoProxy proxy(thread_crypto_proxy());
    if (proxy.isLoaded())
        proxy.proxyCryptMsgClose(handle_);
}

namespace {

// A parameter in the size-query convention, in eight-byte units so structures stay aligned.
bool readParam(CryptoProxy& proxy, HCRYPTMSG msg, DWORD param, DWORD index, std::vector<uint64_t>& out, DWORD& size)
{
    size = 0;
    if (!proxy.proxyCryptMsgGetParam(msg, param, index, nullptr, &size))
        return false;
    // One unit more than size / 8 covers the remainder: 20 bytes get 3 units, which is 24 bytes. A
    // size of 0 still gets one unit, so data() is not null and the second call is not taken for
    // another size query.
    out.assign(size / 8 + 1, 0);
    return proxy.proxyCryptMsgGetParam(msg, param, index, out.data(), &size) != FALSE;
}

bool readCount(CryptoProxy& proxy, HCRYPTMSG msg, DWORD param, DWORD& count)
{
    DWORD size = sizeof count;
    return proxy.proxyCryptMsgGetParam(msg, param, 0, &count, &size) != FALSE;
}

} // namespace

CmsMessage decode_cms_message(const std::string& bytes)
{
    if (bytes.empty())
        throw CryptoException(56);
    CryptoProxy proxy = loadedThreadProxy();
    HCRYPTMSG handle = proxy.proxyCryptMsgOpenToDecode(certificateEncoding, 0, 0, 0, nullptr, nullptr);
    if (handle == nullptr)
        throw CryptoException(57);
    // Owns the handle from here on, so each throw below closes it. At the return, release() passes
    // it to the final object, which keeps it from being closed twice.
    CmsMessage message(handle, 0);
    // TRUE marks the last piece: the whole message goes in with this one update, and its
    // parameters are read after it.
    if (!proxy.proxyCryptMsgUpdate(handle, reinterpret_cast<const BYTE*>(bytes.data()),
                                   static_cast<DWORD>(bytes.size()), TRUE))
        throw CryptoException(57);
    DWORD type = 0;
    DWORD size = sizeof type;
    if (!proxy.proxyCryptMsgGetParam(handle, CMSG_TYPE_PARAM, 0, &type, &size))
        throw CryptoException(58);
    return CmsMessage(message.release(), static_cast<uint8_t>(type & 0xFF));
}

std::vector<CertificateRecord> cms_embedded_certificates(const CmsMessage& message)
{
    std::vector<CertificateRecord> records;
    CryptoProxy proxy = loadedThreadProxy();
    DWORD count = 0;
    // A count that cannot be read gives the same empty list as a message without certificates.
    if (!readCount(proxy, message.handle(), CMSG_CERT_COUNT_PARAM, count))
        return records;
    for (DWORD i = 0; i < count; ++i) {
        std::vector<uint64_t> buffer;
        DWORD size = 0;
        if (!readParam(proxy, message.handle(), CMSG_CERT_PARAM, i, buffer, size))
            continue;
        try {
            records.push_back(certificate_from_value(base64::encode(reinterpret_cast<const unsigned char*>(buffer.data()), size)));
        } catch (...) {
        }
    }
    return records;
}

std::vector<CertificateRecord> cms_recipients(const CmsMessage& message)
{
    std::vector<CertificateRecord> records;
    CryptoProxy proxy = loadedThreadProxy();
    DWORD count = 0;
    if (!readCount(proxy, message.handle(), CMSG_RECIPIENT_COUNT_PARAM, count))
        return records;
    for (DWORD i = 0; i < count; ++i) {
        std::vector<uint64_t> buffer;
        DWORD size = 0;
        if (!readParam(proxy, message.handle(), CMSG_RECIPIENT_INFO_PARAM, i, buffer, size))
            continue;
        try {
            // The blobs in this CERT_INFO point into buffer, so it may be used only while buffer
            // is alive.
            records.push_back(certificate_from_cert_info(*reinterpret_cast<const CERT_INFO*>(buffer.data())));
        } catch (...) {
        }
    }
    return records;
}

namespace {

// The first signer's issuer (DER) and serial number text; false when it cannot be read.
bool signerId(const CmsMessage& message, std::string& issuer, std::string& serial)
{
    CryptoProxy proxy = loadedThreadProxy();
    std::vector<uint64_t> buffer;
    DWORD size = 0;
    if (!readParam(proxy, message.handle(), CMSG_SIGNER_INFO_PARAM, 0, buffer, size))
        return false;
    const CMSG_SIGNER_INFO* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    serial = serial_number_text(info->SerialNumber);
    // Copied out because Issuer points into buffer, which ends with this function. A null pointer
    // gives an empty issuer.
    issuer.assign(reinterpret_cast<const char*>(info->Issuer.pbData), info->Issuer.pbData != nullptr ? info->Issuer.cbData : 0);
    return true;
}

} // namespace

std::string cms_signer_serial(const CmsMessage& message)
{
    std::string issuer, serial;
    return signerId(message, issuer, serial) ? serial : std::string();
}

std::u16string cms_certificates_json(const CmsMessage& message)
{
    // A signed message with no readable certificate still gives the JSON text for an empty list,
    // while a type not handled here gives an empty string.
    if (message.type() == CMSG_SIGNED)
        return certificates_json_text(cms_embedded_certificates(message));
    if (message.type() == CMSG_ENVELOPED)
        return certificates_json_text(cms_recipients(message));
    return std::u16string();
}

std::u16string cms_signer_certificate_json(const CmsMessage& message)
{
    if (message.type() != CMSG_SIGNED)
        return std::u16string();
    std::string issuer, serial;
    if (!signerId(message, issuer, serial) || serial.empty())
        return std::u16string();
    CryptoProxy proxy = loadedThreadProxy();
    DWORD count = 0;
    if (!readCount(proxy, message.handle(), CMSG_CERT_COUNT_PARAM, count))
        return std::u16string();
    // The signer is named by issuer and serial number: a serial alone may belong to another CA.
    for (DWORD i = 0; i < count; ++i) {
        std::vector<uint64_t> buffer;
        DWORD size = 0;
        if (!readParam(proxy, message.handle(), CMSG_CERT_PARAM, i, buffer, size))
            continue;
        ScopedCertificate cert(proxy.proxyCertCreateCertificateContext(
            certificateEncoding, reinterpret_cast<const BYTE*>(buffer.data()), size));
        if (!cert)
            continue;
        const CERT_INFO& info = *cert.get()->pCertInfo;
        const std::string certIssuer(reinterpret_cast<const char*>(info.Issuer.pbData), info.Issuer.cbData);
        // Issuers are compared as encoded DER bytes, serial numbers as the text that
        // serial_number_text makes of both sides.
        if (certIssuer != issuer || serial_number_text(info.SerialNumber) != serial)
            continue;
        try {
            return certificate_json_text(
                certificate_from_value(base64::encode(reinterpret_cast<const unsigned char*>(buffer.data()), size)));
        } catch (...) {
            continue;
        }
    }
    return std::u16string();
}

std::u16string multibyte_to_wide(const char* text)
{
    if (text == nullptr)
        return std::u16string();
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the next setlocale call may overwrite the string that current points
    // to.
    const std::string saved = current != nullptr ? current : "C";
    // mbstowcs reads text by the locale of the environment. The setting holds for the whole
    // process until it is put back below.
    std::setlocale(LC_ALL, "");
    std::u16string out;
    const size_t length = std::mbstowcs(nullptr, text, 0);
    // mbstowcs answers -1 for bytes that are invalid in this locale. The result is then empty, and
    // the locale is still restored.
    if (length != static_cast<size_t>(-1)) {
        std::vector<wchar_t> buffer(length + 1, L'\0');
        std::mbstowcs(buffer.data(), text, length + 1);
        for (size_t i = 0; i < length && buffer[i] != L'\0'; ++i) {
            const uint32_t c = static_cast<uint32_t>(buffer[i]);
            if (c >= 0x10000) {
                // Above U+FFFF a surrogate pair is needed: for U+1F600 the offset is 0xF600, its
                // upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
                out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                out += static_cast<char16_t>(c);
            }
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
    return out;
}

std::u16string wide_text_to_string(const char16_t* text)
{
    return text != nullptr ? std::u16string(text) : std::u16string();
}
