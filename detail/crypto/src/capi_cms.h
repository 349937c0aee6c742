#ifndef SIGVAULT_CAPI_CMS_H
#define SIGVAULT_CAPI_CMS_H

// CMS signed messages made and checked through CryptoAPI.

#include "crypto_proxy.h"

#include "PByteArray.h"
#include "PError.h"
#include "tessary/memory_manager.h"

#include <string>

// The message is allocated with `memory`; the caller hands it on to the host.
PMemoryRef capi_cms_sign(const PIMemory& data, IMemoryManager* memory, const std::u16string& certificate,
                         const std::u16string& pin, int unused, bool detached, int chainMode, bool silent);
// True when the signature holds; the signer's DER goes to `signer` when given. No trust is checked.
bool capi_cms_verify_sign(const PIMemory& message, const PIMemory& content, PByteArray* signer, int providerType,
                          bool detached, bool silent);
// The verification callback: the message's own certificates first, then the user's address book.
PCCERT_CONTEXT get_signer_certificate(void* proxy, DWORD encoding, PCERT_INFO signerId, HCERTSTORE messageStore);
// Contents octets of the DER object identifier; empty for a text that is none.
std::string encode_oid(const std::string& text);
PError error_from_last_windows_error();

#endif
