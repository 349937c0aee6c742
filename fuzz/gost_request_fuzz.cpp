// Subject and extension strings as the GOST token's request extension receives them.

#include "gost_crypto.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string privateKey, publicInfo, point;
    static const bool ready = gosttoken::generate(256, std::string(), privateKey, publicInfo, point);
    if (!ready)
        return 0;
    // Strings separated by NUL; an empty string switches from the subject to the extensions.
    std::vector<std::pair<std::string, std::string>> subject, extensions;
    std::vector<std::string> strings;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            strings.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    strings.push_back(current);
    bool inExtensions = false;
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        if (strings[i].empty()) {
            inExtensions = true;
            --i;
            continue;
        }
        (inExtensions ? extensions : subject).emplace_back(strings[i], strings[i + 1]);
    }
    std::string der;
    if (gosttoken::make_request(privateKey, publicInfo, subject, extensions, der) && der.empty())
        __builtin_trap();
    return 0;
}
