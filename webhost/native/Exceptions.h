#pragma once
// Exceptions of the host's own code; the scriptable-object layer turns them into type-11
// error replies.
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <json/json.h>

namespace webhost {

class lib_exception : public std::exception {
public:
    explicit lib_exception(std::string text = std::string(), int code = 0)
        : m_text(std::move(text)), m_code(code) {}
    // A failure without text of its own still reads as something.
    const char* what() const noexcept override { return m_text.empty() ? "Unknown exception" : m_text.c_str(); }
    const std::string& text() const { return m_text; }
    int code() const { return m_code; }

private:
    std::string m_text;
    int m_code;
};

class invalid_args : public lib_exception {
public:
    invalid_args() : lib_exception("Invalid arguments", 1) {}
};

// A text that does not convert between UTF-8 and UTF-16; carries the converter's text
// ("Invalid UTF-8", "Invalid UTF-16", "Invalid code point", "Not enough space").
class conversion_error : public lib_exception {
public:
    explicit conversion_error(const std::string& text) : lib_exception(text) {}
};

// An allocation that failed: the library's own, or the JSON library's, which reports a string
// it cannot copy as its runtime error.
inline bool isOutOfMemory(const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return true;
    return dynamic_cast<const Json::Exception*>(&e) && std::strstr(e.what(), "Failed to allocate");
}

} // namespace webhost
