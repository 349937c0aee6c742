// Shared opening code of the add-in tests: the built library and a connected CBarcode object.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddInHost.h"

namespace addintest {

inline const char* const kLibrary = ADDIN_LIBRARY_PATH;

// Opens the library into `library` unless it is open already, so a test can share one.
inline std::unique_ptr<addinhost::AddInObject> connect(std::shared_ptr<addinhost::AddInLibrary>& library)
{
    std::string error;
    if (!library)
        library = addinhost::AddInLibrary::open(kLibrary, &error);
    if (!library) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    std::unique_ptr<addinhost::AddInObject> object =
        library->create("CBarcode", addinhost::ConnectOptions(), &error);
    if (!object || !object->connected())
        ADD_FAILURE() << error;
    return object;
}

inline std::unique_ptr<addinhost::AddInObject> connect()
{
    std::shared_ptr<addinhost::AddInLibrary> library;
    return connect(library);
}

// What one GetBarcode call gave: whether a picture came back, its bytes, and Result after it.
struct Picture {
    bool ok = false;
    std::string png;
    int result = -1;
};

// Calls GetBarcode with the object's current settings.
inline Picture getBarcode(addinhost::AddInObject& object)
{
    Picture picture;
    addinhost::CallResult call = object.call("GetBarcode", {});
    picture.ok = call.status == addinhost::Status::Ok && call.hasResult && call.result.type == TV_BLOB;
    picture.png = call.result.bytes;
    addinhost::Value result;
    if (object.getProp("Result", &result) == addinhost::Status::Ok)
        picture.result = static_cast<int>(result.integer);
    return picture;
}

// A wide-text value over `units` as they are, unpaired surrogates included: the vector gets a
// terminator and must outlive the value.
inline tVariant rawWideText(std::vector<WCHAR_T>& units)
{
    const uint32_t length = static_cast<uint32_t>(units.size());
    units.push_back(0);
    tVariant v;
    std::memset(&v, 0, sizeof v);
    v.type = TV_PWSTR;
    v.value.wstr.ptr = units.data();
    v.value.wstr.len = length;
    return v;
}

// The object of the add-in's own code, linked into the test (this process's locale and sinks
// apply to it), initialised with a test host's connection and memory.
struct LocalObject {
    IComponentBase* object = nullptr;
    addinhost::HostConnection connection;
    addinhost::HostMemory memory;

    LocalObject()
    {
        GetClassObject(addinhost::toUtf16("CBarcode").c_str(), &object);
        if (object) {
            object->Init(static_cast<IAddInDefBaseEx*>(&connection));
            object->setMemManager(static_cast<IMemoryManager*>(&memory));
        }
    }
    ~LocalObject()
    {
        if (object)
            DestroyObject(&object);
    }
    LocalObject(const LocalObject&) = delete;
    LocalObject& operator=(const LocalObject&) = delete;
};

} // namespace addintest
