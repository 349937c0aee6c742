/*
 * Decodes a DER certificate with OpenSSL and writes its serial number and encoded subject name as
 * the hexadecimal text described in the header.
 */
#include "certificate_info.h"

#include <openssl/bn.h>
#include <openssl/x509.h>

namespace gosttoken {

bool certificate_info_text(const unsigned char* der, std::size_t length, std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    // The upper bound keeps the cast to long positive where long has 32 bits.
    if (!der || length == 0 || length > 0x7FFFFFFF)
        return false;
    const unsigned char* p = der;
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(length));
    if (!certificate)
        return false;
    bool ok = false;
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    unsigned char* subject = nullptr;
    int subjectLength = i2d_X509_NAME(X509_get_subject_name(certificate), &subject);
    if (serial && subjectLength > 0) {
        std::string bytes(static_cast<std::size_t>(BN_num_bytes(serial)), '\0');
        BN_bn2bin(serial, reinterpret_cast<unsigned char*>(&bytes[0]));
        // A zero serial number has no bytes in a BIGNUM, so it is given one here and prints as 00.
        if (bytes.empty())
            bytes.assign(1, '\0');
        text = "Serial Number: ";
        for (unsigned char c : bytes) {
            text += digits[c >> 4];
            text += digits[c & 15];
        }
        text += "\nSubject:\n    ";
        // Every DER byte is escaped, printable or not: 0x30 becomes \30.
        for (int i = 0; i < subjectLength; ++i) {
            text += '\\';
            text += digits[subject[i] >> 4];
            text += digits[subject[i] & 15];
        }
        ok = true;
    }
    OPENSSL_free(subject);
    BN_free(serial);
    X509_free(certificate);
    return ok;
}

} // namespace gosttoken
