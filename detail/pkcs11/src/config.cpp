/*
 * Finds the settings and library paths for the back ends in a UTF-16 configuration file, with
 * built-in values to fall back on. The file is read in two ways: as INI text, whose DEFAULT
 * section overrides single paths of a back end's settings, and as plain text searched for one
 * quoted list of libraries. The settings come out as JSON text with the members that the back
 * ends' init reads. Library candidates are tried out by really loading them, and only those that
 * load are returned.
 */
#include "pkcs11_config.h"

#include "json_text.h"
#include "pkcs11_tables.h"
#include "pkcs11_wrapper.h"
#include "utf_conversion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace detail {
namespace pkcs11 {

namespace {
const char kConfCfg[] = "/opt/vornt8/conf/conf.cfg";
const char16_t kDefaultLibraryList[] = u"rtPKCS11.so;jcPKCS11-2.so;rtPKCS11ECP.so";
const char kBlanks[] = " \t\n\r\f\v";

// Blanks inside the text stay; a text of blanks alone gives an empty string.
std::string trim(const std::string& text)
{
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::string();
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}
} // namespace

std::string conf_cfg_path()
{
    const char* redirected = std::getenv("VORNT8_CONF_CFG");
    // A variable that is set but empty counts as not set.
    return redirected && *redirected ? redirected : kConfCfg;
}

// Takes the low byte first: the bytes 0x1F 0x04 give 0x041F. An odd last byte would be ignored,
// though read_utf16_file rejects such files beforehand.
std::u16string decode_utf16_bytes(const std::string& bytes)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    // Byte-order marks go wherever they stand, and so do surrogates without their other half
    // (they would spoil the whole text's conversion); letters beyond U+00FF (Cyrillic paths) stay.
    std::u16string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u == 0xFEFF)
            continue;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A complete pair is copied whole and the increment steps over its second half. After
            // a lone first half the loop goes on with the next unit, which is judged by itself.
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                text.push_back(u);
                text.push_back(units[++i]);
            }
            continue;
        }
        if (u >= 0xDC00 && u <= 0xDFFF)
            continue;
        text.push_back(u);
    }
    return text;
}

std::u16string read_utf16_file(const std::string& path)
{
    // Opened at the end, so that tellg gives the length in bytes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // errno may be 0 when the stream fails to open; "no such file" is reported then.
    if (!in)
        throw std::runtime_error(std::strerror(errno ? errno : ENOENT));
    std::streamoff length = in.tellg();
    if (length < 0)
        throw std::runtime_error("error reading file");
    if (length % 2)
        throw std::runtime_error("bad utf16 format (odd number of bytes)");
    if (length == 0)
        throw std::runtime_error("empty file");
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.seekg(0);
    if (!in.read(&bytes[0], length))
        throw std::runtime_error("error reading file");
    return decode_utf16_bytes(bytes);
}

// Null tells a missing section from an empty one. The pointer leads into sections_, so the reader
// must outlive it.
const IniReader::Section* IniReader::section(const std::string& name) const
{
    auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : &it->second;
}

// Adds to what sections_ already holds: a section named twice is merged, and a later key replaces
// an equal earlier one. On an error it throws with the line number, and the lines before it stay
// stored.
void IniReader::parse(const std::string& text)
{
    static const char* const prefixes[] = {"#", ";"};
    Section* current = nullptr;
    std::size_t start = 0;
    for (int lineNo = 1; start <= text.size(); ++lineNo) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // One past the size ends the loop after a last line without line feed. A text that ends in
        // a line feed gives one more, empty line, which is skipped below.
        start = end == std::string::npos ? text.size() + 1 : end + 1;

        for (const char* prefix : prefixes) {
            std::size_t from = 0;
            for (;;) {
                std::size_t at = line.find(prefix, from);
                if (at == std::string::npos)
                    break;
                // A backslash keeps the marker as text and is itself removed; the search goes on
                // behind the marker. With ";" as prefix, "a\;b;c" first becomes "a;b;c" and is
                // then cut to "a;b".
                if (at > 0 && line[at - 1] == '\\') {
                    line.erase(at - 1, 1);
                    from = at;
                    continue;
                }
                line.erase(at);
                break;
            }
        }
        line = trim(line);
        if (line.empty())
            continue;
        const std::string where = "l." + std::to_string(lineNo) + ": ini parsing failed, ";
        if (line[0] == '[') {
            // Whatever follows the bracket on the line is ignored.
            std::size_t close = line.find(']');
            if (close == std::string::npos)
                throw std::runtime_error(where + "section not closed");
            if (close == 1)
                throw std::runtime_error(where + "section is empty");
            current = &sections_[line.substr(1, close - 1)];
            continue;
        }
        // The first "=" divides the line, so a value may contain more of them: "path = a=b" gives
        // "path" and "a=b".
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error(where + "no '=' found");
        // Keys before the first section header go to DEFAULT, the section that
        // backend_settings_with_overrides reads.
        if (!current)
            current = &sections_["DEFAULT"];
        (*current)[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
}

// Matches the key exactly, with no blanks around "=". Without the key the result is false and
// value is unchanged; without a closing quote the value runs to the end of the text.
bool library_location(const std::u16string& text, std::u16string& value)
{
    static const std::u16string key = u"PKCS11LibraryLocation=\"";
    std::size_t at = text.find(key);
    if (at == std::u16string::npos)
        return false;
    std::size_t from = at + key.size();
    std::size_t close = text.find(u'"', from);
    value = text.substr(from, close == std::u16string::npos ? std::u16string::npos : close - from);
    return true;
}

// Gives the settings as JSON text, or an empty string for a name without built-in values.
std::string backend_settings_with_overrides(const std::string& name)
{
    const BackendDefaults* defaults = backend_default_settings(name);
    if (!defaults)
        return std::string();
    std::string engine = defaults->openssl_engine_library_path;
    std::string openssl = defaults->openssl_path;
    std::string library = defaults->pkcs11_library_path;
    try {
        IniReader ini;
        // Members are replaced only after the whole file has parsed, so one malformed line
        // anywhere leaves all the built-in values in place.
        ini.parse(wstringToUtf8(read_utf16_file(conf_cfg_path())));
        if (const IniReader::Section* section = ini.section("DEFAULT")) {
            auto take = [section](const std::string& key, std::string& member) {
                auto it = section->find(key);
                if (it != section->end())
                    member = it->second;
            };
            // For "rutoken" the key is "rutoken_x64_pkcs11_library_path". The OpenSSL key below
            // carries no back end name, so one entry serves every back end.
            take(name + "_" + "x64" + "_pkcs11_library_path", library);
            take(name + "_" + "x64" + "_openssl_engine_library_path", engine);
            take(std::string("openssl_") + "x64" + "_path", openssl);
        }
    } catch (...) {
        // Without a readable file the built-in values stand.
    }
    try {
        return "{\"openssl_engine_library_path\":" + json_string(engine) + ",\"openssl_path\":" +
               json_string(openssl) + ",\"pkcs11_library_path\":" + json_string(library) +
               ",\"type\":" + json_string(defaults->type) + "}";
    } catch (...) {
        // json_string throws on text that is not valid UTF-8. One such override therefore drops
        // the others as well, and the settings consist of built-in values only.
        return "{\"openssl_engine_library_path\":" + json_string(defaults->openssl_engine_library_path) +
               ",\"openssl_path\":" + json_string(defaults->openssl_path) + ",\"pkcs11_library_path\":" +
               json_string(defaults->pkcs11_library_path) + ",\"type\":" + json_string(defaults->type) + "}";
    }
}

// Returns the candidates that load, in their order and joined by ";". A file without the key gives
// an empty answer at once; no file, or an empty value, leads to the default list. A file that
// exists but cannot be read throws.
std::u16string get_library_paths()
{
    std::u16string candidates;
    const std::string path = conf_cfg_path();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!library_location(read_utf16_file(path), candidates))
            return std::u16string();
    }
    if (candidates.empty())
        candidates = kDefaultLibraryList;

    std::u16string answer;
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = candidates.find(u';', start);
        std::u16string piece = candidates.substr(start, sep == std::u16string::npos ? std::u16string::npos : sep - start);
        bool passes = false;
        try {
            // A scratch table: a probe never touches the registered back ends.
            pkcs11_wrapper::Pkcs11FunctionTable scratch;
            // Loading demands every entry point, not just that the file opens. An empty piece, as
            // in "a;;b", fails because openLibrary refuses it. The scratch table closes the
            // library again when it goes out of scope.
            passes = pkcs11_wrapper::load_function_table(scratch, piece);
        } catch (...) {
            passes = false;
        }
        if (passes)
            answer += piece + u";";
        if (sep == std::u16string::npos)
            break;
        start = sep + 1;
    }
    // Each accepted piece brought its own separator: if only a and c of "a;b;c" load, "a;c;"
    // becomes "a;c".
    if (!answer.empty())
        answer.pop_back();
    return answer;
}

std::u16string get_supported_backends()
{
    std::string joined;
    for (const std::string& name : pkcs11_wrapper::get_backend_registry().names())
        joined += (joined.empty() ? "" : ";") + name;
    return utf8ToWstring(joined);
}

// An unknown name gives an empty string, not an error.
std::u16string get_default_backend_settings(const std::u16string& name)
{
    std::shared_ptr<pkcs11_wrapper::PKCS11Backend> backend = pkcs11_wrapper::find_backend(wstringToUtf8(name));
    return backend ? utf8ToWstring(backend->default_settings()) : std::u16string();
}

} // namespace pkcs11

namespace pkcs11_wrapper {
std::string RutokenBackend::default_settings() const { return pkcs11::backend_settings_with_overrides(name_); }
std::string JacartaBackend::default_settings() const { return pkcs11::backend_settings_with_overrides(name_); }
} // namespace pkcs11_wrapper
} // namespace detail
