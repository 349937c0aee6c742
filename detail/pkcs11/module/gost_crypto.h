#ifndef TESSARY_GOST_CRYPTO_H
#define TESSARY_GOST_CRYPTO_H

// GOST R 34.10-2012 / 34.11-2012 through OpenSSL's gost engine, for the token module.

#include <string>
#include <vector>

namespace gosttoken {

// The gost engine, loaded and set as default once; false when it is not installed.
bool engine_ready();

// 256 or 512 bits; false for any other size or a failure of the engine.
bool digest(int bits, const unsigned char* data, std::size_t length, std::string& out);

// A new pair: the private key as DER, the SubjectPublicKeyInfo as DER and the public
// point in the Cryptoki encoding (the key's bit string contents, 64 or 128 bytes).
// paramsDer is the DER of the parameter set's OID; an empty one means CryptoPro-A (256) or
// TC26 512 A (512). False for a set the gost engine does not know for that size.
bool generate(int bits, const std::string& paramsDer, std::string& privateDer, std::string& publicInfo,
              std::string& publicValue);

// Raw signature of a digest, and its check; signatures in the engine's byte order.
bool sign_digest(const std::string& privateDer, const unsigned char* hash, std::size_t length, std::string& out);
bool verify_digest(const std::string& publicInfo, const unsigned char* hash, std::size_t length,
                   const unsigned char* signature, std::size_t signatureLength);

// PKCS#10 request over name/value pairs (subject) and extension name/value pairs, signed
// with the private key; DER out. False with a reason for names the library refuses.
bool make_request(const std::string& privateDer, const std::string& publicInfo,
                  const std::vector<std::pair<std::string, std::string>>& subject,
                  const std::vector<std::pair<std::string, std::string>>& extensions, std::string& der);

// AES-256-GCM under a 32-byte key: out is IV (12) | ciphertext | tag (16), bound to aad.
bool seal(const std::string& key, const std::string& aad, const std::string& plain, std::string& out);
bool unseal(const std::string& key, const std::string& aad, const std::string& sealed, std::string& plain);

} // namespace gosttoken

#endif
