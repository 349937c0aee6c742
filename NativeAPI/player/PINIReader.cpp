/*
 * Turns INI text into a property bag, reporting trouble as a PError value instead of letting
 * exceptions out of the parser. getSettings() loads the whole file, hands it to parseIniData() and
 * stores both the settings and the outcome. The stored bag doubles as the cache, and setFilePath()
 * empties it. A failure anywhere in the text discards every setting read before it.
 */
#include "PINIReader.h"

#include <exception>
#include <fstream>
#include <sstream>

namespace {

const char kModule[] = "NativeAPI/player/PINIReader";

#if PLAYER_SCOPED_TRACE
const char kParseMethod[] = "parseIniData";
const char kGetMethod[] = "getSettings";
#else
const char kParseMethod[] = "";
const char kGetMethod[] = "";
#endif

// The line is a position in this source, telling which check failed, not a line of the INI text.
PError iniError(int code, const char* message, const char* method, int line)
{
    return PError(code, PString(message), PString(kModule), PString(method), line);
}

std::string trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    const size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

} // namespace

struct PINIReaderPrivate {
    PString path;
    PPropertyBag settings;
    PError lastError;
};

// Walks the text once, gathering key and value characters until a line feed closes the line. "a =
// 1 ; note" yields a and "1"; "a=" and "=1" are ignored, whereas "a" alone or "a=b=c" is an error.
PPropertyBag parseIniData(const std::string& text, PError* error)
{
    // Returns with the error argument untouched, which is why getSettings() rejects an empty file
    // itself.
    if (text.empty())
        return PPropertyBag();
    enum State { Key, Value, Comment };
    PPropertyBag result;
    PError outcome;
    try {
        std::string key, value;
        State state = Key;
        auto endLine = [&](int line) {
            const std::string k = trimmed(key), v = trimmed(value);
            // Still being in Key means no "=" was seen. A comment has already moved the state on,
            // so "word ; note" is skipped without an error.
            if (state == Key && !k.empty())
                throw iniError(100, "wrong ini format", kParseMethod, line);
            if (!k.empty() && !v.empty())
                result.addValue(PString(k), PVariant(v));  // the first occurrence wins
            key.clear();
            value.clear();
            state = Key;
        };
        // A zero byte ends the text early; what precedes it is still closed as a line.
        for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\n') {
                endLine(__LINE__);
                continue;
            }
            if (state == Comment)
                continue;
            switch (c) {
            case ';':
                state = Comment;
                break;
            case '=':
                if (state == Value)
                    throw iniError(100, "wrong ini format", kParseMethod, __LINE__);
                state = Value;
                break;
            case '[':
                if (state == Key)
                    throw iniError(1, "", kParseMethod, __LINE__);  // a section header
                throw iniError(100, "wrong ini format", kParseMethod, __LINE__);
            case ']':
                throw iniError(100, "wrong ini format", kParseMethod, __LINE__);
            default:
                // Bytes outside printable ASCII are dropped, among them tabs and the carriage
                // return of a CRLF ending, so "a<tab>b" reads as "ab".
                if (c >= 0x20 && c <= 0x7E)
                    (state == Key ? key : value).push_back(static_cast<char>(c));
                break;
            }
        }
        // A last line without a line feed is a line all the same.
        endLine(__LINE__);
    } catch (const PError& e) {
        outcome = e;
    } catch (const std::exception& e) {
        outcome = iniError(2, e.what(), kParseMethod, __LINE__);
    } catch (...) {
        outcome = iniError(2, "", kParseMethod, __LINE__);
    }
    if (error)
        *error = outcome;
    return outcome.code() == 0 ? result : PPropertyBag();
}

PINIReader::PINIReader(const PString& path) : d(new PINIReaderPrivate)
{
    setFilePath(path);
}

// Defined here because unique_ptr needs the complete PINIReaderPrivate to delete it.
PINIReader::~PINIReader() = default;

// Clears the cache even when the path is the same, so this call also forces a fresh read.
void PINIReader::setFilePath(const PString& path)
{
    d->path = path;
    d->settings = PPropertyBag();
    d->lastError = PError();
}

PPropertyBag PINIReader::getSettings()
{
    // An empty bag counts as not read yet: after a failure, or for a file holding nothing but
    // comments, the next call opens the file again.
    if (!d->settings.keys().empty())
        return d->settings;
    PError error;
    PPropertyBag parsed;
    try {
        if (d->path.isEmpty())
            throw iniError(2, "bad file path", kGetMethod, __LINE__);
        std::ifstream file(d->path.toStdString());
        if (!file)
            throw iniError(200, "cant access file", kGetMethod, __LINE__);
        std::stringstream content;
        content << file.rdbuf();
        file.close();
        const std::string text = content.str();
        if (text.empty())
            throw iniError(2, "failed to read, or file is empty", kGetMethod, __LINE__);
        parsed = parseIniData(text, &error);
    } catch (const PError& e) {
        error = e;
    } catch (const std::exception& e) {
        error = iniError(2, e.what(), kGetMethod, __LINE__);
    } catch (...) {
        error = iniError(2, "", kGetMethod, __LINE__);
    }
    // Each read reports its own outcome: a good read clears an earlier failure.
    d->lastError = error;
    d->settings = error.code() == 0 ? parsed : PPropertyBag();
    return d->settings;
}

PError PINIReader::lastError() const { return d->lastError; }

// The error receives the outcome on success too, which overwrites an older failure in the caller's
// variable.
PPropertyBag PINIReader::readSettings(const PString& path, PError* error)
{
    PINIReader reader(path);
    PPropertyBag settings = reader.getSettings();
    if (error)
        *error = reader.lastError();
    return settings;
}
