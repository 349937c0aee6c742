#ifndef SIGVAULT_PROVIDER_INFO_H
#define SIGVAULT_PROVIDER_INFO_H

#include <cstdint>
#include <string>

struct ProviderInfo {
    std::u16string name;
    uint32_t type = 0;
    std::u16string path;  // never filled
    std::u16string version;
    bool license = false;
};

ProviderInfo make_provider_info(const std::u16string& name, int type);
std::u16string list_crypto_providers();
std::u16string provider_info_to_json(const ProviderInfo& info);
bool clear_provider_info(ProviderInfo& info);
bool enum_crypto_providers(int index, std::u16string& name);

// 0x401 "4.1", 0x500 "5.0", 0x510 "5.10"; any other digit count, or a nibble above 9, gives "".
std::u16string provider_version_text(uint32_t version);

#endif
