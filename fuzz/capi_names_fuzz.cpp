// X.500 names through the stand-in's text forms: DER to text and back, and any UTF-16 text
// to DER, with output buffers exactly as large as the size queries answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capi_core.h"

namespace {

const DWORD forms[] = {CERT_X500_NAME_STR, CERT_OID_NAME_STR, CERT_SIMPLE_NAME_STR,
                       CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                       CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG | CERT_NAME_STR_NO_PLUS_FLAG,
                       CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG,
                       CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG};

bool toName(const std::u16string& text, DWORD form, std::vector<BYTE>& der)
{
    DWORD size = 0;
    LPCWSTR error = nullptr;
    if (!capi_CertStrToNameW(X509_ASN_ENCODING, text.c_str(), form, nullptr, nullptr, &size, &error)) {
        if (error != nullptr && (error < text.c_str() || error > text.c_str() + text.size()))
            __builtin_trap();
        return false;
    }
    der.assign(size, 0);
    if (!capi_CertStrToNameW(X509_ASN_ENCODING, text.c_str(), form, nullptr, der.data(), &size, nullptr) ||
        size != der.size())
        __builtin_trap();
    return true;
}

std::u16string toText(std::vector<BYTE>& der, DWORD form)
{
    CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
    const DWORD size = capi_CertNameToStrW(X509_ASN_ENCODING, &blob, form, nullptr, 0);
    if (size == 0)
        __builtin_trap();
    std::vector<char16_t> text(size);
    if (capi_CertNameToStrW(X509_ASN_ENCODING, &blob, form, text.data(), size) != size || text[size - 1] != 0)
        __builtin_trap();
    return std::u16string(text.data(), size - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const DWORD form = forms[data[0] % (sizeof forms / sizeof forms[0])];
    std::vector<BYTE> der(data + 1, data + size);
    const std::u16string text = toText(der, form);
    std::vector<BYTE> again;
    // A text we wrote for a name of string values reads back (simple texts carry no keys;
    // a value that is no string, written "#" and its DER, may be of a type no name entry takes).
    if (!text.empty() && (form & 0xFFFFu) != CERT_SIMPLE_NAME_STR && (form & CERT_NAME_STR_NO_QUOTING_FLAG) == 0 &&
        text.find(u"=#") == std::u16string::npos && !toName(text, form, again))
        __builtin_trap();

    std::u16string wide;
    for (size_t i = 1; i + 1 < size; i += 2)
        wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    std::vector<BYTE> parsed;
    if (toName(wide, form, parsed))
        toText(parsed, form);
    return 0;
}
