/*
 * Declares a move-only owner of a decoded CryptoAPI message and the functions that read
 * certificates from it. A message comes from decode_cms_message, which throws CryptoException on
 * failure, and is then passed by reference to the readers, which leave ownership with the caller.
 */
#ifndef SIGVAULT_CMS_MESSAGE_H
#define SIGVAULT_CMS_MESSAGE_H

// A CMS message decoded by CryptoAPI and what GetCertificateProperties reads from it.

#include "certificate_record.h"

#include <cstdint>
#include <string>
#include <vector>

class CmsMessage {
public:
    CmsMessage() = default;
    // Takes ownership of handle: the destructor closes it.
    CmsMessage(HCRYPTMSG handle, uint8_t type) : handle_(handle), type_(type) {}
    CmsMessage(CmsMessage&& other) noexcept;
    CmsMessage& operator=(CmsMessage&& other) noexcept;
    CmsMessage(const CmsMessage&) = delete;
    CmsMessage& operator=(const CmsMessage&) = delete;
    ~CmsMessage();

    HCRYPTMSG handle() const { return handle_; }
    // The caller must close the returned handle or give it to another owner; type_ stays as it
    // was.
    HCRYPTMSG release()
    {
        HCRYPTMSG h = handle_;
        handle_ = nullptr;
        return h;
    }
    // 1 data, 2 signed, 3 enveloped; 0 before decoding.
    uint8_t type() const { return type_; }

private:
    HCRYPTMSG handle_ = nullptr;
    uint8_t type_ = 0;
};

CmsMessage decode_cms_message(const std::string& bytes);
std::vector<CertificateRecord> cms_embedded_certificates(const CmsMessage& message);
std::vector<CertificateRecord> cms_recipients(const CmsMessage& message);
std::string cms_signer_serial(const CmsMessage& message);
std::u16string cms_certificates_json(const CmsMessage& message);
std::u16string cms_signer_certificate_json(const CmsMessage& message);

std::u16string multibyte_to_wide(const char* text);
std::u16string wide_text_to_string(const char16_t* text);

#endif
