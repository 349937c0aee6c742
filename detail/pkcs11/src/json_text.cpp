/*
 * Reads and writes the JSON used for back end settings, and is strict in both directions.
 * parse_json refuses comments and malformed text, string_member accepts string members only, and
 * json_string quotes a text after checking that it is valid UTF-8. Each reports bad input by
 * throwing std::runtime_error, so callers that want a fallback must catch it.
 */
#include "json_text.h"

#include <memory>
#include <sstream>
#include <stdexcept>

namespace detail {
namespace pkcs11 {

// Scans for a "/" outside strings before the real parse: {"p":"/usr"} passes, while {} followed by
// "// x" throws.
Json::Value parse_json(const std::string& text)
{
    // The reader skips comments whatever its settings; outside a string a '/' is no JSON.
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so that an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '/') {
            throw std::runtime_error("comments are not allowed");
        }
    }
    Json::CharReaderBuilder builder;
    // Strict mode also rejects duplicate keys and extra text after the value.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["allowComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        throw std::runtime_error(errors);
    return root;
}

std::string string_member(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        throw std::runtime_error("settings are not a JSON object");
    // A missing member reads as a null value, so it throws the same error as one of the wrong
    // type. An empty string is accepted.
    const Json::Value& value = object[name];
    if (!value.isString())
        throw std::runtime_error(std::string("type error: \"") + name + "\" is not a string");
    return value.asString();
}

namespace {
// Length of the well-formed UTF-8 sequence at p, 0 when there is none.
std::size_t sequenceLength(const unsigned char* p, std::size_t left)
{
    unsigned char c = p[0];
    std::size_t n;
    unsigned long cp;
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values beyond
    // U+10FFFF. Example: 0xD0 0x9F gives 0x10, then 0x10 * 64 + 0x1F = 0x41F.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    // Checked before the following bytes are read, so a sequence cut off at the end is not read
    // past.
    if (left < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values beyond Unicode. 0xE0 0x80 0x80 has the right
    // shape but gives 0, which is below 0x800.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}
} // namespace

// Returns the text with its surrounding quotes, ready to be placed in a JSON document.
std::string json_string(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    while (left) {
        std::size_t n = sequenceLength(p, left);
        if (n == 0)
            throw std::runtime_error("text is not valid UTF-8");
        unsigned char c = *p;
        // Longer sequences are copied as they are, so Cyrillic paths stay readable and are not
        // escaped.
        if (n > 1) {
            out.append(reinterpret_cast<const char*>(p), n);
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c < 0x20) {
            // Below 0x20 the first two digits are always zero; byte 0x1F ends in "1f".
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        p += n;
        left -= n;
    }
    return out + "\"";
}

} // namespace pkcs11
} // namespace detail
