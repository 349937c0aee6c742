// The component interface as Tessary drives it: one "CBarcode" object made through the
// library's entry points, then property reads and writes and method calls chosen by the
// input, each with a host value whose type and payload come from the input as well.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "AddInHost.h"
#include "FuzzReader.h"
#include "HostValues.h"
#include "FuzzScratch.h"
#include "PString.h"
#include "tessary/addin.h"

namespace {

using fuzzhost::makeValue;
using fuzzhost::readProperty;
using fuzzhost::releaseAfterCall;
using fuzzhost::writeProperty;

bool loggingAllowed(const tVariant& request, std::string* file)
{
    return fuzzscratch::loggingRequestAllowed(PString(&request).toStdString(), file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzscratch::confineLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzscratch::InFolder inScratch;
    FuzzReader in(data, size);
    addinhost::HostMemory memory;
    addinhost::HostConnection connection;
    IComponentBase* object = nullptr;
    const addinhost::HostString className = addinhost::toUtf16("CBarcode");
    if (GetClassObject(className.c_str(), &object) == 0 || !object)
        __builtin_trap();
    object->Init(static_cast<IAddInDefBaseEx*>(&connection));
    object->setMemManager(&memory);

    const long props = object->GetNProps();
    const long methods = object->GetNMethods();
    std::vector<std::string> logFiles;
    bool refused = false;
    for (int step = 0; step < 16 && !in.atEnd() && !refused; ++step) {
        // Input per step: the operation, the index (-1 and the count itself lie just
        // outside the table), then what the operation needs. Operations: 0 write and
        // 1 read a property, 2 CallAsFunc, 3 CallAsProc, 4 GetParamDefValue, 5 let the
        // allocator fail or not, 6 FindProp and FindMethod, 7 GetPropName, 8 GetMethodName.
        const int op = in.byte() % 9;
        const long span = (op <= 1 || op == 7) ? props : methods;
        const long num = static_cast<long>(in.byte() % (span + 2)) - 1;
        switch (op) {
        case 0:
            writeProperty(in, object, num, memory);
            break;
        case 1:
            readProperty(object, num, memory);
            break;
        case 2:
        case 3: {
            const long count = object->GetNParams(num);
            std::vector<tVariant> params(count > 0 ? static_cast<size_t>(count) : 0);
            std::vector<const void*> given;
            for (tVariant& p : params)
                makeValue(in, &p, memory, given);
            if (object->FindMethod(addinhost::toUtf16("SetLogging").c_str()) == num && !params.empty()) {
                std::string file;
                if (!loggingAllowed(params[0], &file)) {
                    refused = true;
                } else if (!file.empty()) {
                    logFiles.push_back(file);
                }
            }
            if (!refused) {
                tVariant result;
                std::memset(&result, 0, sizeof(result));
                if (op == 2)
                    object->CallAsFunc(num, &result, params.empty() ? nullptr : params.data(),
                                       static_cast<long>(params.size()));
                else
                    object->CallAsProc(num, params.empty() ? nullptr : params.data(),
                                       static_cast<long>(params.size()));
                releaseAfterCall(memory, {}, &result, 1);
            }
            releaseAfterCall(memory, given, params.data(), params.size());
            break;
        }
        case 4: {
            tVariant value;
            std::memset(&value, 0, sizeof(value));
            object->GetParamDefValue(num, static_cast<long>(in.byte() % 5) - 1, &value);
            releaseAfterCall(memory, {}, &value, 1);
            break;
        }
        case 5:
            memory.failAllocations((in.byte() & 1) != 0);
            break;
        case 6: {
            // A name to look up, as a property and as a method: raw units, NUL-terminated.
            const std::string bytes = in.text();
            std::vector<WCHAR_T> name(bytes.size() / 2 + 1, 0);
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                name[i / 2] = static_cast<WCHAR_T>(static_cast<uint8_t>(bytes[i]) |
                                                   (static_cast<uint8_t>(bytes[i + 1]) << 8));
            object->FindProp(name.data());
            object->FindMethod(name.data());
            break;
        }
        case 7:
        case 8: {
            // The host frees the names it is given.
            const long alias = in.byte() % 3;
            const WCHAR_T* name = op == 7 ? object->GetPropName(num, alias) : object->GetMethodName(num, alias);
            if (name && memory.owns(name))
                memory.release(name);
            break;
        }
        }
    }
    memory.failAllocations(false);
    object->Done();
    DestroyObject(&object);
    // Every block the host handed out or was handed came back exactly once.
    if (memory.badFrees() != 0 || memory.liveBlocks() != 0)
        __builtin_trap();
    for (const std::string& file : logFiles)
        unlink(file.c_str());
    return refused ? -1 : 0;
}
