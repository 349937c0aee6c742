#ifndef SIGVAULT_PKCS11_CONFIG_H
#define SIGVAULT_PKCS11_CONFIG_H

#include <map>
#include <string>

namespace detail {
namespace pkcs11 {

// Tessary's settings file: /opt/vornt8/conf/conf.cfg, or the file that the environment
// variable VORNT8_CONF_CFG names.
std::string conf_cfg_path();

// The file's UTF-16LE content without byte-order marks or unpaired surrogates. Raises
// std::runtime_error for a file that cannot be opened, an odd byte count, an empty file or a
// failed read.
std::u16string read_utf16_file(const std::string& path);
// The same for bytes already in memory (no file errors).
std::u16string decode_utf16_bytes(const std::string& bytes);

// Sections of an INI text ("DEFAULT" for fields before any header). Raises
// std::runtime_error "l.<n>: ini parsing failed, ..." for a malformed line.
class IniReader {
public:
    using Section = std::map<std::string, std::string>;
    void parse(const std::string& text);
    const std::map<std::string, Section>& sections() const { return sections_; }
    const Section* section(const std::string& name) const;

private:
    std::map<std::string, Section> sections_;
};

// The value of PKCS11LibraryLocation="...", and whether the entry is there at all.
bool library_location(const std::u16string& text, std::u16string& value);

// The default settings of a back end with the overrides of conf.cfg, as compact JSON.
std::string backend_settings_with_overrides(const std::string& name);

std::u16string get_library_paths();
std::u16string get_supported_backends();
std::u16string get_default_backend_settings(const std::u16string& name);

} // namespace pkcs11
} // namespace detail

#endif
