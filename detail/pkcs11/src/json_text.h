#ifndef SIGVAULT_PKCS11_JSON_TEXT_H
#define SIGVAULT_PKCS11_JSON_TEXT_H

#include <json/json.h>

#include <string>

namespace detail {
namespace pkcs11 {

// Strict JSON (no comments); raises std::runtime_error with the reader's message.
Json::Value parse_json(const std::string& text);
// A member that must be a string; raises std::runtime_error otherwise.
std::string string_member(const Json::Value& object, const char* name);

// A JSON string literal of UTF-8 text written as UTF-8; raises std::runtime_error for
// text that is not valid UTF-8.
std::string json_string(const std::string& text);

} // namespace pkcs11
} // namespace detail

#endif
