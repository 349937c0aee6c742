/*
 * Keeps the registered PKCS#11 back ends and brings one up from JSON settings. init_library picks
 * the back end by the "type" member and, under that back end's lock, stores the text and calls
 * init, which reads it again from settings_. init loads the function table first and the
 * additional libraries after it. The registry is shared by the whole process, so the tables and
 * the state of a back end are too.
 */
#include "pkcs11_wrapper.h"

#include "json_text.h"
#include "pkcs11_errors.h"
#include "utf_conversion.h"

namespace detail {
namespace pkcs11_wrapper {

void PKCS11Backend::set_settings(const std::string& settings)
{
    if (&settings != &settings_)
        settings_ = settings;
}

// False means that "type" names another back end or that the table did not load. Malformed
// settings do not return false: parse_json and string_member throw.
bool PKCS11Backend::init_common(Pkcs11FunctionTable& table)
{
    Json::Value root = pkcs11::parse_json(settings_);
    if (pkcs11::string_member(root, "type") != name_)
        return false;
    std::u16string path = utf8ToWstring(pkcs11::string_member(root, "pkcs11_library_path"));
    // A table that is already loaded is kept when the settings give no path; a given path replaces
    // it.
    if (!table.module || !path.empty())
        if (!load_function_table_from(table, path))
            return false;
    // A state other than 0 makes later init calls return at once, without loading anything again.
    state_ |= 1u;
    return true;
}

uint32_t RutokenBackend::init()
{
    if (state_ != 0)
        return state_;
    // state_ is still 0 here, which init_library reports as error 10102.
    if (!init_common(table_))
        return state_;
    Json::Value root = pkcs11::parse_json(settings_);
    // The results are not checked, so init succeeds without these two libraries.
    engine_.load(utf8ToWstring(pkcs11::string_member(root, "openssl_engine_library_path")));
    crypto_.load(utf8ToWstring(pkcs11::string_member(root, "openssl_path")));
    return 1;
}

uint32_t JacartaBackend::init()
{
    if (state_ != 0)
        return state_;
    if (!init_common(table_))
        return state_;
    Json::Value root = pkcs11::parse_json(settings_);
    // Loaded aside first, so that slot 1 receives only a library that did open.
    auto library = std::make_unique<DynamicLibrary>();
    if (library->load(utf8ToWstring(pkcs11::string_member(root, "pkcs11_library_path"))))
        extensions_[1] = std::move(library);
    return 1;
}

// Only id 1 exists. For it the answer is not null, but the library may be unloaded: then
// find_function gives null and get_function throws. The back end keeps ownership.
DynamicLibrary* JacartaBackend::extension_library(int32_t id)
{
    if (id != 1)
        return nullptr;
    std::unique_ptr<DynamicLibrary>& slot = extensions_[1];
    if (!slot)
        slot = std::make_unique<DynamicLibrary>();
    return slot.get();
}

BackendRegistry::BackendRegistry()
{
    // This order is also the order of names().
    backends_.emplace_back("rutoken", std::make_shared<RutokenBackend>());
    backends_.emplace_back("jacarta", std::make_shared<JacartaBackend>());
}

std::vector<std::string> BackendRegistry::names() const
{
    std::vector<std::string> names;
    for (const auto& entry : backends_)
        names.push_back(entry.first);
    return names;
}

std::shared_ptr<PKCS11Backend> BackendRegistry::find(const std::string& name) const
{
    for (const auto& entry : backends_)
        if (entry.first == name)
            return entry.second;
    return nullptr;
}

BackendRegistry& get_backend_registry()
{
    static BackendRegistry registry;
    return registry;
}

std::shared_ptr<PKCS11Backend> find_backend(const std::string& name) { return get_backend_registry().find(name); }

Pkcs11FunctionTable& default_function_table(const std::u16string& path)
{
    if (path.empty()) {
        std::shared_ptr<PKCS11Backend> rutoken = find_backend("rutoken");
        if (rutoken && rutoken->initialised() && rutoken->function_table().module)
            return rutoken->function_table();
        throw addon_exception::TokenException(2);
    }
    static Pkcs11FunctionTable table;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // A failed load leaves module null, so the next call tries again.
    if (!table.module && !load_function_table_from(table, path))
        throw addon_exception::TokenException(2);
    return table;
}

} // namespace pkcs11_wrapper

namespace pkcs11 {

bool init_library(const std::u16string& settings)
{
    const std::string text = wstringToUtf8(settings);
    Json::Value root = parse_json(text);
    std::shared_ptr<pkcs11_wrapper::PKCS11Backend> backend = pkcs11_wrapper::find_backend(string_member(root, "type"));
    if (!backend)
        throw make_pkcs11_error(10101, "", "detail::pkcs11::init_library", 868);
    // Held over both steps, so that another init_library call cannot exchange the settings before
    // init has read them.
    std::lock_guard<std::mutex> guard(backend->lock());
    backend->set_settings(text);
    if (backend->init() == 0)
        throw make_pkcs11_error(10102, "", "detail::pkcs11::init_library", 872);
    return true;
}

} // namespace pkcs11
} // namespace detail
