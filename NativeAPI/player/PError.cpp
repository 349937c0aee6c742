/*
 * Holds an error's code, text and origin in a record that copies share, and reports it either into
 * a caller's sink or as an exception. Readers go through readable(), which tolerates an object
 * without a record, and setters go through writableRecord(). The module text comes from
 * sourceModule(), which makes a compiler's file path independent of the build directory.
 */
#include "PError.h"

#include <cstring>
#include <string>

#include "pconversion.h"

namespace {
// A moved-from error reads as the default one.
const PErrorPrivate& readable(const PSharedDataPtr<PErrorPrivate>& d)
{
    static const PErrorPrivate none;
    return d.record() ? *d.record() : none;
}
}  // namespace

// Cuts the path in three steps: the prefix, any leading "./", then the extension.
// "/tmp/x/NativeAPI/player/PMethod.cpp" becomes "NativeAPI/player/PMethod". A path matching no
// known root keeps its directories, and null gives an empty text.
PString player::sourceModule(const char* file)
{
    std::string path = file ? file : "";
    std::string::size_type start = std::string::npos;
#ifdef TESSARY_SOURCE_ROOT
    const char* root = TESSARY_SOURCE_ROOT;
    const std::size_t rootLength = std::strlen(root);
    if (rootLength > 0 && path.compare(0, rootLength, root) == 0)
        start = rootLength;
#endif
    if (start == std::string::npos) {
        // A path spelt another way (a moved tree, a relative path): from the top-level
        // source folder on, the add-in folders first.
        static const char* const tops[] = {"NativeAPI/", "tools/", "testsupport/"};
        for (const char* top : tops) {
            if (path.compare(0, std::strlen(top), top) == 0) {
                start = 0;
                break;
            }
            // The last occurrence counts, so a parent directory of the same name higher up is cut
            // away too. The added slash restricts the match to whole folder names.
            const std::string::size_type at = path.rfind(std::string("/") + top);
            if (at != std::string::npos) {
                start = at + 1;
                break;
            }
        }
    }
    if (start != std::string::npos)
        path.erase(0, start);
    while (path.compare(0, 2, "./") == 0)
        path.erase(0, 2);
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type dot = path.rfind('.');
    // The dot must lie in the file name and not begin it: "a.b/c" and "dir/.conf" stay whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > 0 && path[dot - 1] != '/')
        path.erase(dot);
    return PString(path);
}

// A no-error value is made on every call path: it shares one record until written.
PError::PError() : d(sharedEmptyRecord<PErrorPrivate>()) {}

PError::PError(int code, const PString& message) : d(std::make_shared<PErrorPrivate>())
{
    setError(code, message);
}

PError::PError(int code, const PString& message, const PString& module, const PString& method, int line)
    : d(std::make_shared<PErrorPrivate>())
{
    setError(code, message);
    setInfo(module, method, line);
}

void PError::setError(int code, const PString& message)
{
    PErrorPrivate* p = d.writableRecord();
    p->code = code;
    p->message = message;
}

void PError::setInfo(const PString& module, const PString& method, int line)
{
    PErrorPrivate* p = d.writableRecord();
    p->module = module;
    p->method = method;
    p->line = line;
}

// Lets go of the record instead of blanking it, so copies that share it keep their error.
void PError::clear()
{
    d = PSharedDataPtr<PErrorPrivate>(sharedEmptyRecord<PErrorPrivate>());
}

int PError::code() const
{
    return readable(d).code;
}

int PError::line() const
{
    return readable(d).line;
}

PString PError::message() const
{
    return readable(d).message;
}

PString PError::module() const
{
    return readable(d).module;
}

PString PError::method() const
{
    return readable(d).method;
}

PString PError::toString() const
{
    const PErrorPrivate* p = &readable(d);
    PString text;
    if (!p->module.isEmpty()) {
        text += p->module;
        text += PString(":");
    }
    if (!p->method.isEmpty()) {
        text += p->method;
        text += PString(":");
    }
    if (p->line > 0)
        text += PString(player::t2s<char>(p->line));
    text += PString("[");
    text += PString(player::t2s<char>(p->code));
    text += PString("]");
    text += p->message;
    return text;
}

// Without a sink a success passes silently, so the false answer occurs only when a sink was given.
bool pSetError(PError* sink, const PError& error)
{
    if (sink) {
        *sink = error;
        return error.code() == 0;
    }
    if (error.code() != 0)
        throw error;
    return true;
}

bool pClearError(PError* sink)
{
    if (sink)
        *sink = PError();
    return true;
}
