#ifndef TESSARY_FUZZ_HOST_VALUES_H
#define TESSARY_FUZZ_HOST_VALUES_H

// Host values for the component-interface targets: made from the input as Tessary hands
// them over, and released as Tessary does after a call.
#include <cstdint>
#include <cstring>
#include <vector>

#include "AddInHost.h"
#include "FuzzReader.h"
#include "tessary/addin.h"

namespace fuzzhost {

inline const uint16_t kTypes[] = {TV_EMPTY, TV_NULL, TV_I2,  TV_I4,  TV_R4,     TV_R8,    TV_DATE, TV_TM,
                           TV_PSTR,  TV_ERROR, TV_BOOL, TV_I1, TV_UI1,   TV_UI2,   TV_UI4,  TV_I8,
                           TV_UI8,   TV_INT,  TV_UINT, TV_HRESULT, TV_PWSTR, TV_BLOB};

// A host value as Tessary hands it over: texts and binaries in the host's memory.
// Input: type index, then a u16 length and the bytes (texts), one byte (boolean), six
// 32-bit fields (calendar time) or eight bytes (numbers).
inline void makeValue(FuzzReader& in, tVariant* value, addinhost::HostMemory& memory, std::vector<const void*>& given)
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

inline const void* blockOf(const tVariant& value)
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
inline void releaseAfterCall(addinhost::HostMemory& memory, const std::vector<const void*>& given, tVariant* values,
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
// A property written with a value the input makes, then released as the host would.
inline void writeProperty(FuzzReader& in, IComponentBase* object, long num, addinhost::HostMemory& memory)
{
    tVariant value;
    std::vector<const void*> given;
    makeValue(in, &value, memory, given);
    object->SetPropVal(num, &value);
    releaseAfterCall(memory, given, &value, 1);
}

// A property read into an empty value, whatever the add-in put there released.
inline void readProperty(IComponentBase* object, long num, addinhost::HostMemory& memory)
{
    tVariant value;
    std::memset(&value, 0, sizeof(value));
    object->GetPropVal(num, &value);
    releaseAfterCall(memory, {}, &value, 1);
}

} // namespace fuzzhost

#endif
