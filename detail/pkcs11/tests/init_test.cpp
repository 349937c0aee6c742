// Initialising the back ends from settings texts; each case in a process of its own,
// since a back end initialises once per process.

#include "pkcs11_errors.h"
#include "pkcs11_fixture.h"
#include "pkcs11_wrapper.h"

#include <dlfcn.h>

using namespace pkcs11test;
using detail::pkcs11::init_library;
using detail::pkcs11_wrapper::find_backend;
using detail::pkcs11_wrapper::get_backend_registry;

namespace {

// Asks the dynamic linker whether a library is already mapped into this process. RTLD_NOLOAD makes
// dlopen answer null for a library that is not there instead of loading it, so the question does
// not change the answer.
bool loadedInProcess(const std::string& path)
{
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A successful RTLD_NOLOAD open still adds a reference, which has to be given back or the
    // probe itself would keep the library mapped.
    if (h)
        ::dlclose(h);
    return h != nullptr;
}

// Runs init_library and answers the PError code it raised, 0 for true, -1 otherwise.
int initCode(const std::string& text, PError* raised = nullptr)
{
    // PError alone is caught. An exception of another type leaves this function, and unless the
    // test catches it, runChild ends the child with "unexpected exception".
    try {
        // A false without an exception becomes -1, which no test expects, so it shows up as a
        // mismatch.
        return init_library(u16(text)) ? 0 : -1;
    } catch (const PError& e) {
        // Copied out so that message, method and line can still be compared once the handler has
        // ended.
        if (raised)
            *raised = e;
        return e.code();
    }
}

} // namespace

TEST(InitLibrary, RutokenOnOurModuleOncePerProcess)
{
    // The body reports through Checks and its return value: empty text becomes exit status 0. A
    // gtest failure recorded inside the child would not reach the parent, which sees the exit
    // status and stderr.
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        // static_pointer_cast checks nothing at run time, so the name passed to find_backend must
        // belong to a RutokenBackend. The derived type is used for the engine and crypto libraries
        // below.
        auto rutoken = std::static_pointer_cast<detail::pkcs11_wrapper::RutokenBackend>(find_backend("rutoken"));
        c.eq(rutoken->state(), 0u, "state before init");
        c.eq(initCode(settings("rutoken", libPath("rtPKCS11ECP.so"))), 0, "first init answers true");
        c.eq(rutoken->state() & 1u, 1u, "bit 0 after init");
        // Kept from the first init so that the second one can be shown to leave this very handle
        // in place.
        void* module = rutoken->function_table().module;
        c.that(module != nullptr, "module loaded");
        c.that(rutoken->function_table().create_csr != nullptr, "vendor request extension resolved");
        // Empty OpenSSL paths load nothing and are no error.
        c.that(rutoken->engine_library().module() == nullptr, "no engine library");
        c.that(rutoken->crypto_library().module() == nullptr, "no crypto library");

        // The second init names a library that exists but differs from the first. Bit 0 is already
        // set, so the call answers true without switching. The probe covers what the handle
        // comparison cannot: a library loaded on the side and left mapped.
        const std::string other = libPath("jcPKCS11-2.so");
        c.eq(initCode(settings("rutoken", other)), 0, "second init answers true");
        c.that(rutoken->function_table().module == module, "same module after the second init");
        c.that(!loadedInProcess(other), "the other module was not loaded");
        // After a repeated init, settings() describes the latest request and can name another
        // module than the one in the function table.
        c.eq(rutoken->settings(), settings("rutoken", other), "the new settings text is kept");
        return c.failures;
    });
}

TEST(InitLibrary, FailuresAndFixtures)
{
    // Expected codes: 10101 unknown type, 10102 a module that does not load or lacks an
    // entry point (softhsm2 has no vendor extensions; the fixture drops C_InitPIN; another
    // keeps only the plain "createCSR"/"pkcs7Sign"/"freeBuffer" names and loads).
    struct Case {
        const char* type;
        std::string library;
        int code;
        const char* comment;
    } cases[] = {
        {"etoken", libPath("rtPKCS11ECP.so"), 10101, "no back end of that type"},
        {"Rutoken", libPath("rtPKCS11ECP.so"), 10101, "names compare exactly"},
        {"jacarta", softHsmPath(), 10102, "softhsm2 itself lacks the vendor names"},
        {"jacarta", libPath("pkcs11_fixture_no_initpin.so"), 10102, "no C_InitPIN"},
        {"jacarta", libPath("pkcs11_fixture_no_extensions.so"), 10102, "no request extension at all"},
        {"jacarta", libPath("missing-module.so"), 10102, "file does not exist"},
        {"jacarta", "", 10102, "empty path, nothing loaded before"},
        {"jacarta", libPath("pkcs11_fixture_plain_names.so"), 0, "plain vendor names load"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.comment);
        // Capturing the row by reference works because the death test waits for the child before
        // the loop moves on.
        PKCS11_IN_OWN_PROCESS([&row] {
            Checks c;
            PError e;
            c.eq(initCode(settings(row.type, row.library), &e), row.code, "code");
            // Rows that expect 0 take neither branch; their check ends with the code.
            if (row.code == 10101) {
                c.eq(e.message().toStdString(), std::string("Бэкенд не поддерживается "), "message");
                c.eq(e.method().toStdString(), std::string("detail::pkcs11::init_library"), "method");
                c.eq(e.line(), 868, "line");
            } else if (row.code == 10102) {
                c.eq(e.message().toStdString(), std::string("Бэкенд не инициализирован "), "message");
                c.eq(e.line(), 872, "line");
                // The 10102 rows all name jacarta, so the back end is looked up by that fixed
                // name. State and settings are compared before the two further inits below, which
                // replace the settings text.
                auto jacarta = find_backend("jacarta");
                c.eq(jacarta->state(), 0u, "still uninitialised");
                c.eq(jacarta->settings(), settings(row.type, row.library), "settings replaced");
                c.that(jacarta->function_table().module == nullptr, "no module kept from the failed load");
                c.eq(initCode(settings("jacarta", "")), 10102, "an empty path then finds nothing to keep");
                // A failed init may be retried with other settings.
                c.eq(initCode(settings("jacarta", libPath("jcPKCS11-2.so"))), 0, "retry with the shim");
            }
            return c.failures;
        });
    }
}

TEST(InitLibrary, SettingsThatAreNotWellFormedRaiseTheReadersError)
{
    // One way of failing each: no JSON, JSON that is not an object, a type that is not a string, a
    // missing type, and a comment, which strict JSON does not allow.
    const char* texts[] = {"not json", "[1,2]", "{\"type\":5}", "{\"pkcs11_library_path\":\"x\"}",
                           "{\"type\":\"rutoken\" /* comment */, \"pkcs11_library_path\":\"x\"}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        PKCS11_IN_OWN_PROCESS([text] {
            Checks c;
            // The exception is caught here and not through initCode, which handles PError alone.
            bool threw = false;
            try {
                init_library(u16(text));
            } catch (const std::runtime_error&) {
                threw = true;
            }
            c.that(threw, "std::runtime_error from the JSON reader");
            c.eq(find_backend("rutoken")->state(), 0u, "nothing initialised");
            return c.failures;
        });
    }
}

TEST(InitLibrary, RutokenWithoutOpenSslMembersStaysInitialised)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        // Written by hand because settings() puts both OpenSSL members into its text, if only as
        // empty strings, and this case needs them absent.
        std::string text = "{\"type\":\"rutoken\",\"pkcs11_library_path\":\"" + libPath("rtPKCS11ECP.so") + "\"}";
        bool threw = false;
        try {
            init_library(u16(text));
        } catch (const std::runtime_error&) {
            threw = true;
        }
        c.that(threw, "type error of the missing member");
        c.eq(find_backend("rutoken")->state() & 1u, 1u, "bit 0 was set before the error");
        // The same incomplete text now gives 0: with bit 0 set, init returns before it reads the
        // missing member. Were it read again, the exception would escape initCode and fail the
        // child.
        c.eq(initCode(text), 0, "the next init answers at once");
        return c.failures;
    });
}

TEST(Backends, RegistryOrderAndExtensionLibraries)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        std::vector<std::string> names = get_backend_registry().names();
        c.eq(names.size(), 2u, "two back ends");
        // Checks::eq records a mismatch and carries on, so the indexing needs a guard of its own.
        if (names.size() == 2) {
            c.eq(names[0], std::string("rutoken"), "first");
            c.eq(names[1], std::string("jacarta"), "second");
        }
        auto jacarta = find_backend("jacarta");
        auto* one = jacarta->extension_library(1);
        c.that(one != nullptr && one->module() == nullptr, "id 1 before init: a slot without a module");
        c.that(jacarta->extension_library(2) == nullptr, "id 2: none");
        c.that(find_backend("rutoken")->extension_library(1) == nullptr, "rutoken: none");
        c.eq(initCode(settings("jacarta", libPath("jcPKCS11-2.so"))), 0, "init");
        one = jacarta->extension_library(1);
        c.that(one && one->module() != nullptr, "id 1 after init: the module loaded again");
        c.that(one && one->find_function("C_EX_FreeBuffer") != nullptr, "vendor function through it");
        c.that(one && one->find_function("getNothing") == nullptr, "missing function: null");
        bool threw = false;
        try {
            one->get_function("getNothing");
        } catch (const PError& e) {
            // A PError with another code or text leaves threw false, so the check below fails for
            // a wrong error as well as for none.
            threw = e.code() == 1 && e.message().toStdString() == "function not found in library getNothing";
        }
        c.that(threw, "get_function raises PError 1 with the name");
        return c.failures;
    });
}

TEST(Backends, DefaultFunctionTableIsTheRutokenModule)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        // Stays -1 if nothing is thrown. This part has to run before the init below, which makes
        // the table available for the rest of the process.
        int code = -1;
        try {
            detail::pkcs11_wrapper::default_function_table(std::u16string());
        } catch (const addon_exception::TokenException& e) {
            code = e.code();
        }
        c.eq(code, 2, "TokenException 2 before the rutoken back end is initialised");
        c.eq(initCode(settings("rutoken", libPath("rtPKCS11ECP.so"))), 0, "init");
        auto& table = detail::pkcs11_wrapper::default_function_table(std::u16string());
        // Compares addresses: callers get the back end's own table and not a copy with equal
        // entries.
        c.that(&table == &find_backend("rutoken")->function_table(), "the rutoken back end's table");
        return c.failures;
    });
}
