#pragma once
// Values between the page's JSON and the platform's tVariant, the Base64 coder and the
// UTF-8 / UTF-16 conversions.
#include "tessary/tvariant.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace webhost {

// The page's value: a JSON value.
using CNPVariant = Json::Value;

// A JSON string that starts with this text carries binary data as Base64 after it.
extern const char BinaryMarker[];
constexpr size_t kBinaryMarkerLength = 36;

extern const char kBase64Encode[];
extern const signed char kBase64Decode[256];
extern const char kBase64EndLine[];

// Strict in the 2024 hosts (malformed input throws conversion_error); in the 2021 hosts
// malformed input becomes U+FFFD.
std::u16string UTF8ToWide(const std::string& text);
void UTF8ToWide(const std::string& text, std::u16string& out, bool append);
std::string wideToUTF8(const char16_t* text, size_t length);
void wideToUTF8(const char16_t* text, size_t length, std::string& out, bool append);
// 8-bit platform text; on Linux it is UTF-8 already.
std::string ANSIToUTF8(const char* text);
void ANSIToUTF8(const char* text, std::string& out, bool append);
// A zero-terminated platform text copied as it is; empty for null.
std::u16string ownText(const WCHAR_T* text);

// Lines of at most 64 characters separated by CR LF.
std::string encode_base64(const uint8_t* bytes, size_t length);
// CR and LF are skipped; malformed text gives no bytes.
std::vector<uint8_t> decode_base64(const char* text, size_t length);

// JSON to platform value; false when the value is of a kind that does not convert (the
// output is then untouched). Text that does not convert throws conversion_error, an
// integer outside 32 bits the JSON library's exception.
bool NPVariantToVariant(const Json::Value& value, tVariant& out);
// Platform value to JSON; false when the type does not convert.
bool VariantToNPVariant(const tVariant& value, Json::Value& out);
void jsArrayTotVariantArray(const Json::Value& array, std::vector<tVariant>& values);
void tVariantArrayTojsArray(const std::vector<tVariant>& values, Json::Value& array);

// Releases the buffer of a text or binary value (following a reference to the value it
// names) and empties the variant. Buffers come from malloc, as the host's memory manager's do.
void clearVariant(tVariant& value);

// A platform value that releases its buffer when it ends.
class CtVariant {
public:
    CtVariant();
    ~CtVariant();
    CtVariant(const CtVariant&) = delete;
    CtVariant& operator=(const CtVariant&) = delete;

    void clear() { clearVariant(m_value); }
    tVariant& get() { return m_value; }
    const tVariant& get() const { return m_value; }
    tVariant* operator&() { return &m_value; }

private:
    tVariant m_value;
};

} // namespace webhost
