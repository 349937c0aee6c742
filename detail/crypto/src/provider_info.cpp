#include "provider_info.h"

#include "addon_exception.h"
#include "crypto_context.h"
#include "utf_conversion.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

using addon_exception::CryptoException;

namespace {

using ordered_json = nlohmann::ordered_json;

std::string jsonText(const std::u16string& text)
{
    try {
        return wstringToUtf8(text);
    } catch (...) {
        return "error utf8 encode.";
    }
}

ordered_json toJson(const ProviderInfo& info)
{
    ordered_json object;
    object["type"] = info.type;
    object["license"] = info.license;
    object["name"] = jsonText(info.name);
    object["path"] = jsonText(info.path);
    object["version"] = jsonText(info.version);
    return object;
}

std::u16string dump(const ordered_json& value)
{
    return utf8ToWstring(value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool readVersion(CryptoProxy& proxy, HCRYPTPROV prov, uint32_t& version)
{
    DWORD length = 0;
    if (!proxy.proxyCryptGetProvParam(prov, PP_VERSION, nullptr, &length, 0))
        return false;
    DWORD value = 0;
    length = sizeof value;
    if (!proxy.proxyCryptGetProvParam(prov, PP_VERSION, reinterpret_cast<BYTE*>(&value), &length, 0))
        return false;
    version = value;
    return true;
}

bool readLicense(CryptoProxy& proxy, HCRYPTPROV prov, uint32_t type, const std::u16string& version)
{
    // The version text read as a decimal number; none gives no licence.
    const std::string text = wstringToUtf8(version);
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    if ((type == 75 || type == 80 || type == 81) && number >= 4.0) {
        DWORD length = 0;
        if (!proxy.proxyCryptGetProvParam(prov, PP_LICENSE, nullptr, &length, 0))
            return false;
        std::vector<BYTE> value(length);
        if (length == 0 || !proxy.proxyCryptGetProvParam(prov, PP_LICENSE, value.data(), &length, 0))
            return false;
        return length >= 1;
    }
    HCRYPTHASH hash = 0;
    if (!proxy.proxyCryptCreateHash(prov, CALG_SHA1, 0, 0, &hash))
        return false;
    proxy.proxyCryptDestroyHash(hash);
    return true;
}

} // namespace

std::u16string provider_version_text(uint32_t version)
{
    static const char digits[] = "0123456789abcdef";
    std::u16string hex;
    do {
        hex.insert(hex.begin(), static_cast<char16_t>(digits[version & 0xF]));
        version >>= 4;
    } while (version != 0);
    // Versions are written in decimal digits per nibble; one with a letter (0x0A00) is none.
    for (char16_t c : hex)
        if (c > u'9')
            return u"";
    if (hex.size() == 3) {
        if (hex[1] == u'0')
            return hex.substr(0, 1) + u"." + hex.substr(2);
        return hex.substr(0, 1) + u"." + hex.substr(1);
    }
    return u"";
}

ProviderInfo make_provider_info(const std::u16string& name, int type)
{
    CryptoProxy proxy = loadedThreadProxy();
    ProviderInfo info;
    ScopedProvider prov;
    if (!proxy.proxyCryptAcquireContextW(prov.out(), nullptr, nullptr, static_cast<DWORD>(type),
                                         CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        info.name = u"error acquire";
        return info;
    }
    info.name = name;
    info.type = static_cast<uint32_t>(type);
    uint32_t version = 0;
    if (readVersion(proxy, prov.get(), version))
        info.version = provider_version_text(version);
    info.path.clear();
    info.license = readLicense(proxy, prov.get(), info.type, info.version);
    return info;
}

std::u16string provider_info_to_json(const ProviderInfo& info)
{
    return dump(toJson(info));
}

bool clear_provider_info(ProviderInfo& info)
{
    info = ProviderInfo();
    return true;
}

std::u16string list_crypto_providers()
{
    ordered_json list = ordered_json::array();
    CryptoProxy proxy(thread_crypto_proxy());
    if (proxy.isLoaded()) {
        for (DWORD index = 0;; ++index) {
            DWORD type = 0;
            DWORD size = 0;
            if (!proxy.proxyCryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size))
                break;
            std::u16string name(size / sizeof(char16_t) + 1, u'\0');
            DWORD fetched = static_cast<DWORD>(name.size() * sizeof(char16_t));
            if (!proxy.proxyCryptEnumProvidersW(index, nullptr, 0, &type, &name[0], &fetched))
                break;
            name.resize(std::char_traits<char16_t>::length(name.c_str()));
            if (!name.empty())
                list.push_back(toJson(make_provider_info(name, static_cast<int>(type))));
        }
    }
    ordered_json object;
    object["providers"] = list;
    return dump(object);
}

bool enum_crypto_providers(int index, std::u16string& name)
{
    CryptoProxy proxy = loadedThreadProxy();
    DWORD type = 0;
    DWORD size = 0;
    if (index < 0 || !proxy.proxyCryptEnumProvidersW(static_cast<DWORD>(index), nullptr, 0, &type, nullptr, &size))
        return false;
    std::u16string buffer(size / sizeof(char16_t) + 1, u'\0');
    DWORD fetched = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    if (!proxy.proxyCryptEnumProvidersW(static_cast<DWORD>(index), nullptr, 0, &type, &buffer[0], &fetched))
        throw CryptoException(4);
    buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
    name = buffer;
    return true;
}
