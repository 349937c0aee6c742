// Page values of any data type through the Firefox component's conversions: to a native
// add-in's value, to method arguments, to a COM VARIANT, and back; and add-in values (dates
// with any fields) to page values.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xpcom/browser.h>
#include <xpcom/glue.h>
#include <xpcom/threads.h>

#include "ComConversion.h"
#include "FuzzReader.h"
#include "ValueConversion.h"

namespace {

// Turns the input into one page value and one add-in value and runs both through the conversions.
// pageValue builds the page variant, which goes to an add-in value and back, to an argument list,
// and to a COM VARIANT and back; addInValue then makes a value for the add-in-to-page direction
// alone. One FuzzReader feeds every step in turn, so the order of reads is the input format.
// HeapMemory is the allocator shared by addInValue and the add-in conversions, and what they fill
// is released through it before the run ends.
class HeapMemory final : public IMemoryManager {
public:
    bool AllocMemory(void** block, unsigned long size) override
    {
        // A request above 1 MiB fails and leaves *block as it was, so the input cannot make a
        // conversion use up the memory.
        if (!block || size > (1u << 20))
            return false;
        *block = std::calloc(size ? size : 1, 1);
        // At least one byte is requested, so null means failure even for size 0.
        return *block != nullptr;
    }
    void FreeMemory(void** block) override
    {
        if (block) {
            std::free(*block);
            *block = nullptr;
        }
    }
};

xpcom::Ptr<nsIWritableVariant> newVariant()
{
    return xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
}

// One page value from the input; nested values one level deep.
xpcom::Ptr<nsIWritableVariant> pageValue(FuzzReader& in, int depth)
{
    xpcom::Ptr<nsIWritableVariant> v = newVariant();
    const uint8_t kind = in.byte();
    // Every byte maps to a case: 0 to 26 are listed and 27 takes the default, so byte 55 (55 % 28
    // = 27) gives an empty variant.
    switch (kind % 28) {
    case 0: v->SetAsInt8(static_cast<int8_t>(in.byte())); break;
    case 1: v->SetAsInt16(static_cast<int16_t>(in.u16())); break;
    case 2: v->SetAsInt32(static_cast<int32_t>(in.u32())); break;
    case 3: v->SetAsInt64(static_cast<int64_t>(in.u64())); break;
    case 4: v->SetAsUint8(in.byte()); break;
    case 5: v->SetAsUint16(in.u16()); break;
    case 6: v->SetAsUint32(in.u32()); break;
    case 7: v->SetAsUint64(in.u64()); break;
    // The bits are copied, not converted, so NaN and infinities can occur.
    case 8: { uint32_t bits = in.u32(); float f; std::memcpy(&f, &bits, 4); v->SetAsFloat(f); break; }
    case 9: { uint64_t bits = in.u64(); double d; std::memcpy(&d, &bits, 8); v->SetAsDouble(d); break; }
    case 10: v->SetAsBool(in.byte()); break;
    case 11: v->SetAsChar(static_cast<char>(in.byte())); break;
    case 12: v->SetAsWChar(in.u16()); break;
    case 13: v->SetAsVoid(); break;
    // Items in braces are evaluated left to right, which keeps the order of these reads fixed.
    case 14: v->SetAsID(nsID{in.u32(), in.u16(), in.u16(), {}}); break;
    // The setter is chosen by the reduced kind, because the raw byte may be 43 and still land here
    // as 15.
    case 15: case 25: { const std::string t = in.text(); nsString s(xpcom::utf8ToWide(t).c_str()); kind % 28 == 15 ? v->SetAsDOMString(s) : v->SetAsAString(s); break; }
    case 16: { const std::string t = in.text(); v->SetAsString(t.c_str()); break; }
    case 17: { const std::u16string t = xpcom::utf8ToWide(in.text()); v->SetAsWString(t.c_str()); break; }
    case 18: case 19:
        // Values at depth 0 and 1 may hold another one; at depth 2 the variant stays as newVariant
        // made it, which ends the recursion.
        if (depth < 2) {
            xpcom::Ptr<nsIWritableVariant> inner = pageValue(in, depth + 1);
            if (kind % 28 == 18)
                v->SetAsISupports(inner.get());
            else
                v->SetAsInterface(NS_GET_IID(nsIVariant), inner.get());
        }
        break;
    case 20: {
        const uint8_t elementKind = in.byte() % 5;
        const size_t count = in.byte() % 8;
        std::vector<int32_t> ints;
        std::vector<double> reals;
        std::vector<std::string> texts;
        std::vector<std::u16string> wides;
        std::vector<xpcom::Ptr<nsIWritableVariant>> items;
        std::vector<const char*> textPtrs;
        std::vector<const PRUnichar*> widePtrs;
        std::vector<nsISupports*> itemPtrs;
        for (size_t i = 0; i < count; ++i) {
            switch (elementKind) {
            case 0: ints.push_back(static_cast<int32_t>(in.u32())); break;
            case 1: { uint64_t bits = in.u64(); double d; std::memcpy(&d, &bits, 8); reals.push_back(d); break; }
            case 2: texts.push_back(in.text()); break;
            case 3: wides.push_back(xpcom::utf8ToWide(in.text())); break;
            default: items.push_back(depth < 2 ? pageValue(in, depth + 1) : newVariant()); break;
            }
        }
        // Pointers are taken only once the vectors have stopped growing, since a reallocation
        // moves the strings and can leave earlier c_str() results dangling.
        for (const auto& t : texts) textPtrs.push_back(t.c_str());
        for (const auto& w : wides) widePtrs.push_back(w.c_str());
        for (const auto& p : items) itemPtrs.push_back(p.get());
        switch (elementKind) {
        case 0: v->SetAsArray(nsIDataType::VTYPE_INT32, nullptr, count, ints.data()); break;
        case 1: v->SetAsArray(nsIDataType::VTYPE_DOUBLE, nullptr, count, reals.data()); break;
        case 2: v->SetAsArray(nsIDataType::VTYPE_CHAR_STR, nullptr, count, textPtrs.data()); break;
        case 3: v->SetAsArray(nsIDataType::VTYPE_WCHAR_STR, nullptr, count, widePtrs.data()); break;
        default: v->SetAsArray(nsIDataType::VTYPE_INTERFACE_IS, &nsIVariant::kIID, count, itemPtrs.data()); break;
        }
        break;
    }
    // The length is passed along, so a zero byte inside the text does not end it as it would in
    // case 16.
    case 21: { const std::string t = in.text(); v->SetAsStringWithSize(t.size(), t.data()); break; }
    case 22: { const std::u16string t = xpcom::utf8ToWide(in.text()); v->SetAsWStringWithSize(t.size(), t.data()); break; }
    case 23: case 24: { const std::string t = in.text(); nsCString s; NS_CStringSetData(s, t.data(), t.size()); kind % 28 == 23 ? v->SetAsAUTF8String(s) : v->SetAsACString(s); break; }
    case 26: v->SetAsEmptyArray(); break;
    default: v->SetAsEmpty(); break;
    }
    return v;
}

// An add-in value from the input, its storage from the memory manager.
tVariant addInValue(FuzzReader& in, IMemoryManager& memory)
{
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    v.type = in.byte() % 24;
    switch (v.type) {
    case TV_PSTR: case TV_BLOB: case TV_PWSTR: {
        const std::string bytes = in.text();
        const bool wide = v.type == TV_PWSTR;
        // An odd last byte of wide text is dropped: 7 bytes give 3 units, so 6 bytes are copied
        // into a block of 8. The two spare bytes stay zero, as the block comes from calloc, and
        // end the text in either width; len does not count them.
        const size_t units = wide ? bytes.size() / 2 : bytes.size();
        void* block = nullptr;
        if (!memory.AllocMemory(&block, static_cast<unsigned long>(units * (wide ? 2 : 1) + 2)))
            return tVariant{};
        std::memcpy(block, bytes.data(), units * (wide ? 2 : 1));
        v.value.str.ptr = static_cast<char*>(block);
        v.value.str.len = static_cast<uint32_t>(units);
        break;
    }
    case TV_VARIANT: v.type = TV_EMPTY; break;  // a pointer the input cannot make
    default:
        // Raw bytes fill the value whatever its type, so numbers and date fields can be far out of
        // range.
        for (size_t i = 0; i < sizeof(v.value.raw); ++i)
            v.value.raw[i] = in.byte();
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // XPCOM is started once per process and kept for later inputs; if that fails, each run returns
    // at once.
    static const bool started = [] {
        nsIServiceManager* manager = nullptr;
        return NS_SUCCEEDED(NS_InitXPCOM(&manager));
    }();
    if (!started)
        return 0;
    FuzzReader in(data, size);
    HeapMemory memory;

    xpcom::Ptr<nsIWritableVariant> page = pageValue(in, 0);
    tVariant value;
    std::memset(&value, 0, sizeof(value));
    quillfox::pageToAddIn(page.get(), value, memory);
    quillfox::addInToPage(value, memory);
    quillfox::releaseAddInValue(value, memory);

    quillfox::AddInArguments args = quillfox::pageToAddInArguments(page.get(), in.byte() % 6, memory);
    quillfox::releaseAddInArguments(args, memory);

    VARIANT com;
    // VariantInit marks the VARIANT empty, so VariantClear is valid even if the conversion stores
    // nothing. It is cleared only after comValueToPage has read it.
    VariantInit(&com);
    quillfox::pageToComValue(page.get(), com);
    xpcom::Ptr<nsIWritableVariant> back = newVariant();
    quillfox::comValueToPage(&com, back.get());
    VariantClear(&com);

    tVariant fromAddIn = addInValue(in, memory);
    quillfox::addInToPage(fromAddIn, memory);
    quillfox::releaseAddInValue(fromAddIn, memory);
    return 0;
}
