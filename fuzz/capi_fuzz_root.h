// A private CryptoAPI root for the fuzz targets that go through the add-in's proxy: the
// stand-in modules of this build, one provider, an empty personal store.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "crypto_proxy.h"

inline bool loadFuzzCryptoProxy()
{
    static const bool loaded = [] {
        std::string base = "/tmp";
        if (const char* tmp = std::getenv("TMPDIR"))
            base = tmp;
        std::string templ = base + "/capi-fuzz-XXXXXX";
        const std::string root = ::mkdtemp(&templ[0]);
        for (const char* dir : {"/stores", "/stores/CurrentUser", "/stores/CurrentUser/MY", "/keys"})
            ::mkdir((root + dir).c_str(), 0700);
        std::ofstream(root + "/providers.json") << R"({"providers": [{"name": "Fuzz", "type": 80, "version": 1280}]})";
        ::setenv("TESSARY_CAPI_ROOT", root.c_str(), 1);
        const std::string lib = TESSARY_LIB_DIR;
        SetDllDirectoryW(std::u16string(lib.begin(), lib.end()).c_str());
        return load_thread_crypto_proxy();
    }();
    return loaded;
}
