#ifndef CTCL_REQUEST_H
#define CTCL_REQUEST_H

// The request builder and its PEM writer, under ctclCreateCertificateRequest.

#include "ctcl.h"
#include "ctcl_template.h"

#include <string>
#include <vector>

int32_t ctclBuildRequest(const CtclTemplate& record, const WCHAR* container, const WCHAR* provider,
                         DWORD providerType, const WCHAR* requestPath, std::string& failure, DWORD flags);
int32_t ctclWriteRequestPem(const std::vector<BYTE>& der, const WCHAR* path);
// The DER of a request file's text: between the armour lines (an end marker counts only after
// the begin marker; without them, the whole text), line breaks dropped, other characters
// outside Base64 skipped. 2 for nothing between the markers, 1 for no byte.
int32_t ctclRequestBytes(const std::string& text, std::vector<BYTE>& der);
// The file's text: the armour lines around Base64 lines of 76, CR LF between lines only.
std::string ctclRequestPem(const std::vector<BYTE>& der);

#endif
