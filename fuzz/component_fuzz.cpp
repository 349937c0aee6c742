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
#include "FuzzScratch.h"
#include "PString.h"
#include "tessary/addin.h"

namespace {

const uint16_t kTypes[] = {TV_EMPTY, TV_NULL, TV_I2,  TV_I4,  TV_R4,     TV_R8,    TV_DATE, TV_TM,
                           TV_PSTR,  TV_ERROR, TV_BOOL, TV_I1, TV_UI1,   TV_UI2,   TV_UI4,  TV_I8,
                           TV_UI8,   TV_INT,  TV_UINT, TV_HRESULT, TV_PWSTR, TV_BLOB};

// A host value as Tessary hands it over: texts and binaries in the host's memory.
// Input: type index, then a u16 length and the bytes (texts), one byte (boolean), six
// 32-bit fields (calendar time) or eight bytes (numbers).
void makeValue(FuzzReader& in, tVariant* value, addinhost::HostMemory& memory, std::vector<const void*>& given)
{
    std::memset(value, 0, sizeof(*value));
    value->type = kTypes[in.byte() % (sizeof(kTypes) / sizeof(kTypes[0]))];
    tVariant::Value& x = value->value;
    switch (value->type) {
    case TV_EMPTY:
    case TV_NULL:
        break;
    case TV_BOOL:
        x.b = (in.byte() & 1) != 0;
        break;
    case TV_TM: {
        int* fields[] = {&x.tmVal.tm_year, &x.tmVal.tm_mon, &x.tmVal.tm_mday,
                         &x.tmVal.tm_hour, &x.tmVal.tm_min, &x.tmVal.tm_sec};
        for (int* f : fields)
            *f = static_cast<int>(in.u32());
        break;
    }
    case TV_PSTR:
    case TV_BLOB: {
        const std::string bytes = in.text();
        void* block = nullptr;
        if (!memory.AllocMemory(&block, static_cast<unsigned long>(bytes.size() + 1)))
            break;
        std::memcpy(block, bytes.data(), bytes.size());
        static_cast<char*>(block)[bytes.size()] = 0;
        x.str.ptr = static_cast<char*>(block);
        x.str.len = static_cast<uint32_t>(bytes.size());
        given.push_back(block);
        break;
    }
    case TV_PWSTR: {
        // Raw 16-bit units, little-endian: lone surrogates and NULs inside the text included.
        const std::string bytes = in.text();
        const size_t units = bytes.size() / 2;
        void* block = nullptr;
        if (!memory.AllocMemory(&block, static_cast<unsigned long>((units + 1) * sizeof(WCHAR_T))))
            break;
        WCHAR_T* text = static_cast<WCHAR_T*>(block);
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<WCHAR_T>(static_cast<uint8_t>(bytes[2 * i]) |
                                           (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
        text[units] = 0;
        x.wstr.ptr = text;
        x.wstr.len = static_cast<uint32_t>(units);
        given.push_back(block);
        break;
    }
    default: {
        // The numbers, floating point included, as raw bits.
        const uint64_t bits = in.u64();
        std::memcpy(x.raw, &bits, sizeof(bits));
        break;
    }
    }
}

const void* blockOf(const tVariant& value)
{
    switch (value.type) {
    case TV_PSTR:
        return value.value.str.ptr;
    case TV_PWSTR:
        return value.value.wstr.ptr;
    case TV_BLOB:
        return value.value.blob.ptr;
    default:
        return nullptr;
    }
}

// As Tessary does after a call: it frees the values it passed in (whatever the add-in did to
// the slots) and the new blocks the add-in left in the slots.
void releaseAfterCall(addinhost::HostMemory& memory, const std::vector<const void*>& given, tVariant* values,
                      size_t count)
{
    for (const void* block : given)
        if (memory.owns(block))
            memory.release(block);
    for (size_t i = 0; i < count; ++i) {
        const void* block = blockOf(values[i]);
        if (block && memory.owns(block))
            memory.release(block);
        std::memset(&values[i], 0, sizeof(values[i]));
    }
}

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
        case 0: {
            tVariant value;
            std::vector<const void*> given;
            makeValue(in, &value, memory, given);
            object->SetPropVal(num, &value);
            releaseAfterCall(memory, given, &value, 1);
            break;
        }
        case 1: {
            tVariant value;
            std::memset(&value, 0, sizeof(value));
            object->GetPropVal(num, &value);
            releaseAfterCall(memory, {}, &value, 1);
            break;
        }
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
