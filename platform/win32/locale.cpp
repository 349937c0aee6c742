// The C run-time locale with a wide name.
#include <clocale>
#include <string>

#include <utf8cpp/utf8.h>

#include "windows.h"
#include "winfile.h"

WCHAR* _wsetlocale(int category, const WCHAR* locale)
{
    // The result points into this per-thread buffer, so the next call on the same thread
    // overwrites it.
    static thread_local std::u16string answer;
    std::string name;
    if (locale) {
        const std::u16string wide(locale);
        try {
            utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(name));
        } catch (const utf8::exception&) {
            return nullptr;
        }
    }
    // A null locale only queries; a name changes the locale of the whole process, although the
    // answer is kept per thread.
    const char* current = std::setlocale(category, locale ? name.c_str() : nullptr);
    if (!current)
        return nullptr;
    const std::string text(current);
    answer.clear();
    try {
        utf8::utf8to16(text.begin(), text.end(), std::back_inserter(answer));
    } catch (const utf8::exception&) {
        return nullptr;
    }
    return &answer[0];
}
