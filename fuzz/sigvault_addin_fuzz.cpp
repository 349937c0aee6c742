// "Sigvault" as Tessary drives it: the library loaded as the host loads it, one object, then
// property reads and writes and calls of every method (fewer parameters than declared
// included), each host value's type and payload chosen by the input. The CryptoAPI stand-in
// and the temporary folder live in a private root.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "AddInHost.h"
#include "FuzzReader.h"
#include "HostValues.h"
#include "tessary/addin.h"

namespace {

using fuzzhost::makeValue;
using fuzzhost::readProperty;
using fuzzhost::releaseAfterCall;
using fuzzhost::writeProperty;

struct Library {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    DestroyObjectFn destroyObject = nullptr;

    Library()
    {
        handle = dlopen(SIGVAULT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "%s\n", dlerror());
            __builtin_trap();
        }
        getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "GetClassObject"));
        destroyObject = reinterpret_cast<DestroyObjectFn>(dlsym(handle, "DestroyObject"));
        if (!getClassObject || !destroyObject)
            __builtin_trap();
    }
};

std::string privateRoot;

void removeRoot()
{
    if (!privateRoot.empty())
        std::system(("rm -rf '" + privateRoot + "'").c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sigvault-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        __builtin_trap();
    privateRoot = pattern;
    std::atexit(removeRoot);
    // An empty store root and a temporary folder inside it.
    ::setenv("TESSARY_CAPI_ROOT", privateRoot.c_str(), 1);
    ::setenv("TMPDIR", privateRoot.c_str(), 1);
    ::unsetenv("TESSARY_CAPI_JOURNAL");
    // Init and Done load and unload the CryptoAPI modules; held open here they stay mapped,
    // as libFuzzer's counters of their code need.
    std::string folder = SIGVAULT_LIBRARY_PATH;
    folder = folder.substr(0, folder.rfind('/') + 1);
    for (const char* module : {"libcapi_core.so", "crypt32.so", "advapi32.so"})
        if (!dlopen((folder + module).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            std::fprintf(stderr, "%s\n", dlerror());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Library library;
    FuzzReader in(data, size);
    addinhost::HostMemory memory;
    addinhost::HostConnection connection;
    IComponentBase* object = nullptr;
    if (library.getClassObject(nullptr, &object) == 0 || !object)
        __builtin_trap();
    object->Init(static_cast<IAddInDefBaseEx*>(&connection));
    object->setMemManager(&memory);

    const long props = object->GetNProps();
    const long methods = object->GetNMethods();
    for (int step = 0; step < 12 && !in.atEnd(); ++step) {
        // Per step: the operation, the index (-1 and the count lie just outside), then what
        // the operation needs. 0 write, 1 read a property, 2 CallAsFunc, 3 CallAsProc,
        // 4 GetParamDefValue, 5 allocator on or off, 6 a name lookup, 7 and 8 the names.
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
            // Up to the declared count; the host may pass fewer.
            const long declared = object->GetNParams(num);
            const long count = declared > 0 ? static_cast<long>(in.byte() % (declared + 1)) : 0;
            std::vector<tVariant> params(static_cast<size_t>(count));
            std::vector<const void*> given;
            for (tVariant& p : params)
                makeValue(in, &p, memory, given);
            tVariant result;
            std::memset(&result, 0, sizeof(result));
            tVariant* first = params.empty() ? nullptr : params.data();
            if (op == 2)
                object->CallAsFunc(num, &result, first, count);
            else
                object->CallAsProc(num, first, count);
            releaseAfterCall(memory, {}, &result, 1);
            releaseAfterCall(memory, given, params.data(), params.size());
            break;
        }
        case 4: {
            tVariant value;
            std::memset(&value, 0, sizeof(value));
            object->GetParamDefValue(num, static_cast<long>(in.byte() % 8) - 1, &value);
            releaseAfterCall(memory, {}, &value, 1);
            break;
        }
        case 5:
            memory.failAllocations((in.byte() & 1) != 0);
            break;
        case 6: {
            const std::string bytes = in.text();
            std::vector<WCHAR_T> name(bytes.size() / 2 + 1, 0);
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                name[i / 2] = static_cast<WCHAR_T>(static_cast<uint8_t>(bytes[i]) |
                                                   (static_cast<uint8_t>(bytes[i + 1]) << 8));
            object->FindProp(name.data());
            object->FindMethod(name.data());
            break;
        }
        default: {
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
    library.destroyObject(&object);
    // Every block the host handed out or was handed came back exactly once.
    if (memory.badFrees() != 0 || memory.liveBlocks() != 0)
        __builtin_trap();
    return 0;
}
