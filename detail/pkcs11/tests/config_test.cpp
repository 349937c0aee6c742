// conf.cfg: the UTF-16 reader, the INI reader, the back ends' default settings and the
// library-path probe.

#include "pkcs11_config.h"
#include "pkcs11_fixture.h"
#include "pkcs11_wrapper.h"

using namespace pkcs11test;
using namespace detail::pkcs11;

namespace {

// UTF-16LE bytes of UTF-8 text, optionally behind a byte-order mark.
std::string utf16le(const std::string& utf8, bool bom = true)
{
    // The units are UTF-16, so a character beyond U+FFFF arrives here as two surrogates and
    // becomes four bytes.
    std::u16string units = utf8ToWstring(utf8);
    std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
    // The low byte goes first: 'a' (U+0061) becomes 61 00 and the Cyrillic U+0442 becomes 42 04.
    // Without a mark in front, the pieces can also be joined in the middle of a file.
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

// Points the configuration variable at a file inside a fresh temporary directory. SetUp does not
// create the file, so a test that has not called write() sees the case of a missing configuration.
class ConfCfg : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("VORNT8_CONF_CFG", file().c_str(), 1); }
    void TearDown() override { ::unsetenv("VORNT8_CONF_CFG"); }
    std::string file() const { return dir.path() + "/conf.cfg"; }
    // Takes raw bytes, not text, so that tests can also store an odd byte count or a lone
    // surrogate.
    void write(const std::string& bytes) { writeFile(file(), bytes); }
    TempDir dir;
};

// Built-in Linux settings: the table of back-end defaults with ".so" names.
const std::string kJacartaDefaults = "{\"openssl_engine_library_path\":\"\",\"openssl_path\":\"libcrypto.so.3\","
                                     "\"pkcs11_library_path\":\"jcPKCS11-2.so\",\"type\":\"jacarta\"}";
// The tests compare the settings as whole strings, so the order of the keys and the lack of blanks
// are part of the expectation. Unlike jacarta, rutoken names an engine library by default.
const std::string kRutokenDefaults = "{\"openssl_engine_library_path\":\"rtengine.so\",\"openssl_path\":\"libcrypto.so.3\","
                                     "\"pkcs11_library_path\":\"rtPKCS11ECP.so\",\"type\":\"rutoken\"}";

// The path is put into the JSON without escaping, so it fits paths that have no quotes or
// backslashes.
std::string jacartaWithPath(const std::string& path)
{
    return "{\"openssl_engine_library_path\":\"\",\"openssl_path\":\"libcrypto.so.3\",\"pkcs11_library_path\":\"" +
           path + "\",\"type\":\"jacarta\"}";
}

} // namespace

TEST_F(ConfCfg, DefaultSettingsWithOverrides)
{
    // Expected texts by hand from the default table and the three override keys.
    struct Case {
        const char* comment;
        // False means that there is no file at all, which is a different case from a present file
        // with empty bytes. Both are expected to give the defaults.
        bool present;
        std::string bytes;
        // Overrides carry the back end's name in their key, apart from openssl_x64_path, which the
        // rutoken row uses.
        const char* backend;
        std::string expected;
    } cases[] = {
        {"no file: plain defaults", false, "", "jacarta", kJacartaDefaults},
        {"no file: rutoken defaults", false, "", "rutoken", kRutokenDefaults},
        {"BOM, key before any header, blanks around '='", true,
         utf16le("jacarta_x64_pkcs11_library_path = /opt/jc/libjc.so \r\n"), "jacarta", jacartaWithPath("/opt/jc/libjc.so")},
        {"the same line under another section changes nothing", true,
         utf16le("[other]\njacarta_x64_pkcs11_library_path = /opt/jc/libjc.so\n"), "jacarta", kJacartaDefaults},
        {"explicit [DEFAULT] section", true, utf16le("[DEFAULT]\njacarta_x64_pkcs11_library_path=/x.so\n"), "jacarta",
         jacartaWithPath("/x.so")},
        {"comment after the value", true, utf16le("jacarta_x64_pkcs11_library_path=/a/b.so # the library\n"), "jacarta",
         jacartaWithPath("/a/b.so")},
        {"escaped '#' stays, the escape goes", true, utf16le("jacarta_x64_pkcs11_library_path=/a\\#b.so\n"), "jacarta",
         jacartaWithPath("/a#b.so")},
        {"';' comment", true, utf16le("; note\njacarta_x64_pkcs11_library_path=/c.so;old\n"), "jacarta",
         jacartaWithPath("/c.so")},
        {"a line without '=' leaves the defaults", true,
         utf16le("jacarta_x64_pkcs11_library_path=/x.so\nbroken line\n"), "jacarta", kJacartaDefaults},
        {"unclosed section leaves the defaults", true, utf16le("[DEFAULT\njacarta_x64_pkcs11_library_path=/x.so\n"),
         "jacarta", kJacartaDefaults},
        {"Cyrillic letters of a path are kept", true, utf16le("jacarta_x64_pkcs11_library_path=/opt/токен/jc.so\n"),
         "jacarta", jacartaWithPath("/opt/токен/jc.so")},
        {"an empty value replaces too", true, utf16le("jacarta_x64_pkcs11_library_path=\n"), "jacarta",
         jacartaWithPath("")},
        {"rutoken engine and crypto keys", true,
         utf16le("rutoken_x64_openssl_engine_library_path=/e.so\nopenssl_x64_path=/c.so\n"), "rutoken",
         "{\"openssl_engine_library_path\":\"/e.so\",\"openssl_path\":\"/c.so\",\"pkcs11_library_path\":"
         "\"rtPKCS11ECP.so\",\"type\":\"rutoken\"}"},
        {"keys compare exactly", true, utf16le("Jacarta_x64_pkcs11_library_path=/x.so\n"), "jacarta", kJacartaDefaults},
        {"odd byte count leaves the defaults", true, std::string("\xFF\xFE\x61", 3), "jacarta", kJacartaDefaults},
        {"empty file leaves the defaults", true, "", "jacarta", kJacartaDefaults},
        {"without a BOM", true, utf16le("jacarta_x64_pkcs11_library_path=/n.so\n", false), "jacarta",
         jacartaWithPath("/n.so")},
        // The reader drops every byte-order mark and every unit that cannot stand alone, as it
        // drops every unit of U+00FF and above; only the letters are kept.
        {"a byte-order mark further on goes too", true,
         utf16le("# first part\n") + std::string("\xFF\xFE", 2) + utf16le("jacarta_x64_pkcs11_library_path=/m.so\n", false),
         "jacarta", jacartaWithPath("/m.so")},
        {"an unpaired surrogate in a comment keeps the overrides", true,
         utf16le("# note ") + std::string("\x00\xD8", 2) + utf16le("\njacarta_x64_pkcs11_library_path=/s.so\n", false),
         "jacarta", jacartaWithPath("/s.so")},
        {"an unpaired low surrogate likewise", true,
         utf16le("jacarta_x64_pkcs11_library_path=/t.so ; ") + std::string("\x00\xDC", 2) + utf16le("\n", false),
         "jacarta", jacartaWithPath("/t.so")},
        {"a pair beyond U+FFFF in a comment", true,
         utf16le("# \xF0\x9F\x94\x91\njacarta_x64_pkcs11_library_path=/u.so\n"), "jacarta", jacartaWithPath("/u.so")},
    };
    // Overrides apply as a whole or not at all: in the row with a broken line, the good path
    // before that line is dropped too and the plain defaults come back. Reader errors likewise end
    // in the defaults and do not reach the caller.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.comment);
        ::remove(file().c_str());
        // The file of the previous row was removed just above, so a row without a file really
        // finds none.
        if (row.present)
            write(row.bytes);
        EXPECT_EQ(wstringToUtf8(get_default_backend_settings(u16(row.backend))), row.expected);
    }
    // An unknown or empty name gives an empty string, not an error and not another back end's
    // settings.
    EXPECT_EQ(get_default_backend_settings(u"Rutoken"), u"") << "names compare exactly";
    EXPECT_EQ(get_default_backend_settings(u""), u"");
}

TEST(IniReader, ParsingErrors)
{
    // Messages as the reader's rules spell them, with the 1-based line number.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"a=1\n[open\n", "l.2: ini parsing failed, section not closed"},
        {"[]\n", "l.1: ini parsing failed, section is empty"},
        {"\n\n  # only a comment\nkey value\n", "l.4: ini parsing failed, no '=' found"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        IniReader ini;
        try {
            ini.parse(row.text);
            // Reached when parse() returns normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.error);
        }
    }
    IniReader ini;
    // Fields before the first header go to DEFAULT. The second [s] adds z to the existing section
    // and keeps y, and the blanks around " y = a=b " are trimmed, which leaves the value a=b.
    ini.parse("x = 1\nx = 2\n[s]\n y = a=b \n[s]\nz=\n");
    EXPECT_EQ(ini.section("DEFAULT")->at("x"), "2") << "a repeated field overwrites";
    EXPECT_EQ(ini.section("s")->at("y"), "a=b") << "the value runs from the first '='";
    EXPECT_EQ(ini.section("s")->at("z"), "") << "a section reused";
}

TEST_F(ConfCfg, Utf16FileReader)
{
    // The explicit length 10 is needed because the literal contains zero bytes, at which a plain C
    // string would end. Read in pairs with the low byte first, it gives 0061, 043A, 00FF, D800 and
    // DC00.
    write(std::string("\xFF\xFE", 2) + std::string("a\0\x3A\x04\xFF\x00\0\xD8\0\xDC", 10));
    // BOM removed; 'a', U+043A, U+00FF and the pair D800 DC00 (U+10000) all kept.
    EXPECT_EQ(read_utf16_file(file()), std::u16string(u"a\u043A\u00FF\U00010000"));
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {std::string("abc", 3), "bad utf16 format (odd number of bytes)"},
        {"", "empty file"},
    };
    // The reader itself raises these errors. get_default_backend_settings answers the same kinds
    // of file with the defaults, so the texts can be checked just here.
    for (const Case& row : cases) {
        write(row.bytes);
        try {
            read_utf16_file(file());
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.error);
        }
    }
    try {
        // The directory exists and the file does not, so the failure comes from opening the file.
        read_utf16_file(dir.path() + "/absent.cfg");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No such file or directory") << "the C run time's text for ENOENT";
    }
}

TEST_F(ConfCfg, LibraryPathsProbeEachPiece)
{
    // Both are fixture modules expected to pass the probe. They are given by full path and come
    // back in the answer spelled exactly as in the configuration.
    const std::string ours = libPath("rtPKCS11ECP.so");
    const std::string plain = libPath("pkcs11_fixture_plain_names.so");
    struct Case {
        const char* comment;
        std::string conf;
        // Passing pieces are joined by ';' in the order of the configuration, with nothing left
        // behind for empty or failed ones. A missing entry and an empty value differ: the first
        // gives an empty answer, the second falls back to the default list of bare names.
        std::string expected;
    } cases[] = {
        {"two modules, an empty piece between and after: four pieces, two pass",
         "PKCS11LibraryLocation=\"" + ours + ";;" + plain + ";\"", ours + ";" + plain},
        {"softhsm2 itself and a missing file do not pass",
         "PKCS11LibraryLocation=\"" + std::string(softHsmPath()) + ";" + ours + ";/no/such/module.so\"", ours},
        {"no closing quote: the value runs to the end", "x=1\nPKCS11LibraryLocation=\"" + ours, ours},
        {"text without the entry answers nothing", "something=else\n", ""},
        {"an empty value probes the default list beside the add-in",
         "PKCS11LibraryLocation=\"\"", "jcPKCS11-2.so;rtPKCS11ECP.so"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.comment);
#ifdef PKCS11TEST_ASAN
        // The sanitizer's dlopen wrapper becomes the caller, so the program's RUNPATH is
        // not searched for bare names.
        if (row.expected == "jcPKCS11-2.so;rtPKCS11ECP.so")
            continue;
#endif
        // The rows hold UTF-8 text, converted here with a byte-order mark as the configuration
        // file is UTF-16.
        write(utf16le(row.conf));
        EXPECT_EQ(wstringToUtf8(get_library_paths()), row.expected);
    }
    // The same three bytes give plain defaults in get_default_backend_settings, whereas the
    // library-path probe passes the error on.
    write(std::string("\xFF\xFE\x61", 3));
    EXPECT_THROW(get_library_paths(), std::runtime_error) << "reader errors reach the caller";
}

TEST(LibraryPaths, FailedAndPassedProbesChangeNoBackend)
{
    // The back ends are shared by the whole process, so the checks for an untouched state need one
    // in which no init_library call has run.
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        const std::string conf = dir.path() + "/conf.cfg";
        ::setenv("VORNT8_CONF_CFG", conf.c_str(), 1);
        // One path passes the probe and the other fails it, so a single call covers both outcomes.
        writeFile(conf, utf16le("PKCS11LibraryLocation=\"" + libPath("rtPKCS11ECP.so") + ";" + softHsmPath() + "\""));
        c.eq(wstringToUtf8(get_library_paths()), libPath("rtPKCS11ECP.so"), "answer");
        for (const char* name : {"rutoken", "jacarta"}) {
            // The passing module belongs to rutoken by its name, yet probing must not attach it:
            // state 0, no module and empty settings are what a back end has before init_library.
            auto backend = detail::pkcs11_wrapper::find_backend(name);
            c.eq(backend->state(), 0u, std::string(name) + " state");
            c.that(backend->function_table().module == nullptr, std::string(name) + " has no module");
            c.eq(backend->settings(), std::string(), std::string(name) + " settings");
        }
        return c.failures;
    });
}

TEST(SupportedBackends, RegistryOrder)
{
    // The order is part of the contract checked here, and it is the reverse of the default probe
    // list, which has the jacarta library first.
    EXPECT_EQ(get_supported_backends(), u"rutoken;jacarta");
}
