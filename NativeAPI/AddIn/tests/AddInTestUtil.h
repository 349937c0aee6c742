// Shared opening code of the add-in tests: the built library and a connected CBarcode object.
#pragma once

#include <memory>
#include <string>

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

} // namespace addintest
