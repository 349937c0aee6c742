#ifndef SIGVAULT_TESTS_SIGVAULT_HOST_H
#define SIGVAULT_TESTS_SIGVAULT_HOST_H

// "Sigvault" as Tessary loads it: the library through the test host, one object per test.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AddInHost.h"

namespace sigvault_host {

using addinhost::CallResult;
using addinhost::Status;
using addinhost::Value;

inline std::shared_ptr<addinhost::AddInLibrary> library()
{
    static std::shared_ptr<addinhost::AddInLibrary> lib = [] {
        std::string error;
        auto l = addinhost::AddInLibrary::open(SIGVAULT_LIBRARY_PATH, &error);
        if (!l)
            ADD_FAILURE() << error;
        return l;
    }();
    return lib;
}

inline std::unique_ptr<addinhost::AddInObject> makeObject()
{
    std::string error;
    auto lib = library();
    if (!lib)
        return nullptr;
    auto object = lib->create("Sigvault", addinhost::ConnectOptions(), &error);
    if (!object)
        ADD_FAILURE() << error;
    return object;
}

// Reads the text properties ErrorList and the record of GetLastError.
inline std::string errorList(addinhost::AddInObject& o)
{
    Value v;
    o.getProp("ErrorList", &v);
    return v.text;
}

inline std::string lastError(addinhost::AddInObject& o)
{
    return o.call("GetLastError", {}).result.text;
}

inline tVariant emptyVariant()
{
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    return v;
}

// The record and line of add-in error entry 1.
const char entry1Record[] = "Ошибка криптографии : Системная криптографическая ошибка - 0x ( =1).";
const char entry1Line[] = "Системная криптографическая ошибка - 0x\n";
const char storeFailedRecord[] = "Ошибка криптографии : Ошибка возврата параметра. ( =3).";

} // namespace sigvault_host

#endif
