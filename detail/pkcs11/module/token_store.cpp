/*
 * Converts a token's settings and its stored objects between text and structs; it works on strings
 * and opens no file itself. Settings are one key=value per line, objects one line each of
 * space-separated name=hex fields. A bad line does not stop either parser: an unread settings line
 * is kept raw and written back, while a bad object line is returned as damaged with its raw text
 * and a reason. The writers use the same hex form the parsers accept, so a format change has to be
 * made on both sides.
 */
#include "token_store.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace gosttoken {

namespace {

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Iterating as unsigned char keeps bytes of 0x80 and above from becoming negative indexes into
    // digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Upper case is refused, so a byte string has exactly one accepted spelling. Object ids rely on
// this, as they are compared as text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The pair "4a" gives 4 * 16 + 10 = 74. An empty text succeeds with an empty result; a bad digit
// midway leaves the bytes decoded so far in out, so callers use it only on success.
bool fromHex(const std::string& text, std::string& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

bool isHexWord(const std::string& text, std::size_t maxLength)
{
    if (text.empty() || text.size() > maxLength)
        return false;
    for (char c : text)
        if (hexDigit(c) < 0)
            return false;
    return true;
}

// Four digits at most bounds the value at 9999, so the arithmetic cannot overflow. On failure out
// keeps its previous value.
bool readCount(const std::string& text, unsigned& out)
{
    if (text.empty() || text.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out = v;
    return true;
}

// 64-bit FNV-1a, used to derive ids for object lines that carry none. Changing it would change
// those ids for the same text.
std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// A final line feed adds no empty entry, but blank lines in between are returned: "a\n\nb\n" gives
// "a", "", "b". parse_object_file needs them to number lines correctly.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One object line; false with a reason when any field does not read.
bool parseObject(const std::string& line, StoredObject& object, std::string& reason)
{
    std::istringstream fields(line);
    std::string field;
    while (fields >> field) {
        std::size_t eq = field.find('=');
        if (eq == std::string::npos) {
            reason = "a field without '='";
            return false;
        }
        const std::string name = field.substr(0, eq);
        std::string value;
        if (!fromHex(field.substr(eq + 1), value)) {
            reason = "a value that is not hex";
            return false;
        }
        // None of k, s and u is a hex digit, so these names cannot collide with an attribute type,
        // which is written in hex.
        if (name == "k") {
            object.keyData = value;
        } else if (name == "s") {
            object.sealed = value;
        } else if (name == "u") {
            if (value.empty()) {
                reason = "an empty object id";
                return false;
            }
            // The id is stored as its hex text, not as decoded bytes; decoding served only to
            // validate it.
            object.uid = field.substr(eq + 1);
        } else if (isHexWord(name, 16)) {
            unsigned long type = std::strtoul(name.c_str(), nullptr, 16);
            // The check is on the number, not the spelling, so "1" and "01" on one line count as
            // the same attribute.
            if (object.attributes.count(type)) {
                reason = "an attribute given twice";
                return false;
            }
            object.attributes[type] = value;
        } else {
            reason = "an unknown field name";
            return false;
        }
    }
    if (object.attributes.empty()) {
        reason = "no attributes";
        return false;
    }
    return true;
}

} // namespace

void parse_token_file(const std::string& text, TokenFile& out)
{
    // Starting from a fresh struct gives keys absent from the text their defaults instead of
    // values from an earlier parse.
    out = TokenFile();
    for (const std::string& line : splitLines(text)) {
        std::size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        std::string bytes;
        bool ok = true;
        // A condition that fails after its key matched, such as a label that is not hex or a
        // serial over 16 characters, falls through to the last branch, so the line is kept. When a
        // key is repeated, the last readable line wins.
        if (key == "label" && fromHex(value, bytes))
            out.label = bytes;
        else if (key == "serial" && value.size() <= 16)
            out.serial = value;
        else if (key == "so")
            out.soPin = value;
        else if (key == "user")
            out.userPin = value;
        else if (key == "so_wrap")
            out.soWrap = value;
        else if (key == "user_wrap")
            out.userWrap = value;
        else if (key == "key_id")
            out.keyId = value;
        else if (key == "so_fails")
            ok = readCount(value, out.soFails);
        else if (key == "user_fails")
            ok = readCount(value, out.userFails);
        else
            ok = false;
        // Lines without '=' have an empty key and end up here too; only empty lines are dropped.
        if (!ok && !line.empty())
            out.kept.push_back(line);
    }
}

std::string write_token_file(const TokenFile& token)
{
    std::ostringstream text;
    // The label is hex encoded, so it may hold any byte, even a line feed. The other strings go
    // out verbatim and must not contain one.
    text << "label=" << toHex(token.label) << "\nserial=" << token.serial << "\nso=" << token.soPin
         << "\nuser=" << token.userPin << "\n";
    if (!token.soWrap.empty())
        text << "so_wrap=" << token.soWrap << "\n";
    if (!token.userWrap.empty())
        text << "user_wrap=" << token.userWrap << "\n";
    if (!token.keyId.empty())
        text << "key_id=" << token.keyId << "\n";
    text << "so_fails=" << token.soFails << "\nuser_fails=" << token.userFails << "\n";
    for (const std::string& line : token.kept)
        text << line << "\n";
    return text.str();
}

std::vector<ObjectLine> parse_object_file(const std::string& text)
{
    std::vector<ObjectLine> out;
    std::map<std::string, unsigned> seen;
    std::size_t number = 0;
    const std::vector<std::string> raws = splitLines(text);
    // Every line is written with its line feed: a last line without one is a write cut short,
    // however well its first fields read.
    const bool lastCut = !text.empty() && text.back() != '\n';
    std::set<std::string> uids;
    for (const std::string& raw : raws) {
        // Blank lines are counted before being skipped, so number matches the position in the text
        // and can be compared with raws.size() below.
        ++number;
        if (raw.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        ObjectLine line;
        line.raw = raw;
        line.number = number;
        line.damaged = !parseObject(raw, line.object, line.reason);
        if (!line.damaged && lastCut && number == raws.size()) {
            line.damaged = true;
            line.reason = "a line cut short";
        }
        // The first line of an object id is the object; a later one is a stray copy.
        if (!line.damaged && !line.object.uid.empty() && !uids.insert(line.object.uid).second) {
            line.damaged = true;
            line.reason = "an object id given twice";
        }
        // Parsing may have stopped halfway, so the partly filled object is cleared; raw still
        // holds the full line.
        if (line.damaged) {
            line.object = StoredObject();
        } else if (line.object.uid.empty()) {
            char uid[32];
            // Sixteen hash digits plus an eight-digit counter make 24 characters, which fit the
            // buffer. The counter separates identical lines: the first ends in 00000000, the
            // second in 00000001. The same text therefore yields the same ids on every parse, and
            // the result is valid hex for a later u field.
            std::snprintf(uid, sizeof uid, "%016llx%08x", static_cast<unsigned long long>(fnv1a(raw)),
                          seen[raw]++);
            line.object.uid = uid;
        }
        out.push_back(line);
    }
    return out;
}

// The line feed is left to the caller, and without it parse_object_file reports the last line as
// cut short. The object needs a uid and at least one attribute, or the line will be read back as
// damaged.
std::string write_object_line(const StoredObject& object)
{
    std::string line = "u=" + object.uid;
    for (const auto& a : object.attributes) {
        char type[24];
        std::snprintf(type, sizeof type, "%lx", a.first);
        line += " " + std::string(type) + "=" + toHex(a.second);
    }
    // Empty keyData and sealed are left out, which reads back as the same empty strings.
    if (!object.keyData.empty())
        line += " k=" + toHex(object.keyData);
    if (!object.sealed.empty())
        line += " s=" + toHex(object.sealed);
    return line;
}

} // namespace gosttoken
