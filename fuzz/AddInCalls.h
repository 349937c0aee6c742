// Shared by the fuzz targets that talk to a "CBarcode" object: make one through the library's
// entry points with the test host's connection and memory, and call a method by name.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "AddInHost.h"
#include "tessary/addin.h"

class FuzzAddIn {
public:
    FuzzAddIn()
    {
        const addinhost::HostString className = addinhost::toUtf16("CBarcode");
        if (GetClassObject(className.c_str(), &object) == 0 || !object)
            __builtin_trap();
        object->Init(static_cast<IAddInDefBaseEx*>(&connection));
        object->setMemManager(&memory);
    }
    ~FuzzAddIn()
    {
        object->Done();
        DestroyObject(&object);
    }
    FuzzAddIn(const FuzzAddIn&) = delete;
    FuzzAddIn& operator=(const FuzzAddIn&) = delete;

    // CallAsFunc with a wide-text request and empty out parameters; answers the text left in
    // the first out parameter (UTF-8).
    std::string callWithText(const char* method, const std::string& requestUtf8)
    {
        const long num = object->FindMethod(addinhost::toUtf16(method).c_str());
        const long count = object->GetNParams(num);
        if (num < 0 || count < 1)
            __builtin_trap();
        std::vector<tVariant> params(static_cast<size_t>(count));
        for (tVariant& p : params)
            std::memset(&p, 0, sizeof(p));
        addinhost::toVariant(addinhost::Value::fromText(requestUtf8), &params[0], memory);
        tVariant result;
        std::memset(&result, 0, sizeof(result));
        object->CallAsFunc(num, &result, params.data(), count);
        std::string answer;
        if (count > 1)
            answer = addinhost::fromVariant(params[1], &memory).text;
        addinhost::releaseVariant(&result, memory);
        for (tVariant& p : params)
            addinhost::releaseVariant(&p, memory);
        return answer;
    }

    IComponentBase* object = nullptr;
    addinhost::HostMemory memory;
    addinhost::HostConnection connection;
};
