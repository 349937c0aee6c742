// The COM adapter's host object as an add-in drives it: names and Invoke with arguments of
// any kind, and the page's JSON values turned into COM variants and back.
#include "AdapterCOM.h"
#include "AddInSite.h"
#include "ComVariant.h"
#include "Exceptions.h"
#include "MsgWriter.h"
#include "ObjectHolder.h"
#include "FuzzReader.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace webhost;

namespace {

// One argument: a kind byte, then its value.
VARIANT argument(FuzzReader& in, std::vector<LONG>& cells, std::vector<VARIANT>& targets)
{
    VARIANT v;
    // Leaves the variant as VT_EMPTY, which is all that kind 0 needs.
    VariantInit(&v);
    switch (in.byte() % 9) {
    case 0:
        break;
    case 1:
        v.vt = VT_NULL;
        break;
    case 2:
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(in.u32());
        break;
    case 3:
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(in.u16());
        break;
    case 4: {
        const std::string text = in.text();
        std::u16string wide;
        // Each pair of bytes makes one unit, low byte first: 0x41 0x00 becomes 'A'. An odd last
        // byte is dropped, and lone surrogates can appear.
        for (size_t i = 0; i + 1 < text.size(); i += 2)
            wide.push_back(static_cast<char16_t>(uint8_t(text[i]) | (uint8_t(text[i + 1]) << 8)));
        v.vt = VT_BSTR;
        // The explicit length keeps zero units inside the text. The string is a copy owned by the
        // variant, freed when the caller clears it.
        v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        break;
    }
    case 5:
        v.vt = VT_BYREF | VT_I4;
        // Points into the caller's vector, so cells and targets must keep their size while
        // arguments exist. Two arguments may share one cell.
        v.plVal = &cells.at(in.byte() % cells.size());
        break;
    case 6:
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = &targets.at(in.byte() % targets.size());
        break;
    case 7:
        v.vt = VT_R8;
        // Dividing by 7 mostly yields fractions: 10 becomes about 1.43.
        v.dblVal = static_cast<double>(static_cast<int64_t>(in.u64())) / 7.0;
        break;
    default:
        v.vt = VT_ARRAY | VT_VARIANT;
        // Lower bounds run from 0 to 2 and lengths from 0 to 3, so empty arrays and arrays not
        // starting at 0 both occur.
        v.parray = SafeArrayCreateVector(VT_VARIANT, static_cast<LONG>(in.byte() % 3), in.byte() % 4);
        break;
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = std::tmpfile();
    // The writer outlives a single input, so it is created on the first one and kept.
    if (!MsgWriter::get())
        MsgWriter::createOn(fileno(sink));
    FuzzReader in(data, size);
    if (in.byte() & 1) {
        // A page value into a variant and back.
        const std::string text = in.rest();
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
            return 0;
        // The array goes also when a text does not convert.
        std::unique_ptr<SAFEARRAY, HRESULT (*)(SAFEARRAY*)> array(SafeArrayCreateVector(VT_VARIANT, 0, 3),
                                                                  SafeArrayDestroy);
        try {
            ComVariant variant;
            if (JsonToVariant(value, variant.value)) {
                Json::Value back;
                VariantToJson(variant.value, back);
            }
            // The array has three slots whatever the page value holds, so shorter and longer lists
            // are both tried.
            JsonArrayToSafeArray(value, array.get());
            Json::Value list;
            SafeArrayToJsonArray(array.get(), list);
        } catch (const std::exception&) {
        }
        return 0;
    }
    std::shared_ptr<AddInSite> site = make_object<AddInSite>();
    AdapterCOM* adapter = new AdapterCOM();
    // The adapter gets a plain pointer, while the shared pointer here keeps the site alive until
    // after the adapter is released.
    adapter->initialize(site.get());
    std::vector<LONG> cells(2, 0);
    std::vector<VARIANT> targets(2);
    for (VARIANT& t : targets)
        VariantInit(&t);
    while (!in.atEnd()) {
        // Member ids run from -1 to 18: byte 0 gives -1, byte 1 gives 0, the default member.
        const DISPID member = static_cast<DISPID>(in.byte() % 20) - 1;
        // The four bits are the method, get, put and put-by-reference flags in any mix; the last
        // one also makes the result pointer null below.
        const WORD flags = in.byte() & 0x0F;
        const UINT count = in.byte() % 6;
        std::vector<VARIANT> args;
        for (UINT i = 0; i < count; ++i)
            args.push_back(argument(in, cells, targets));
        DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, count, 0};
        VARIANT result;
        VariantInit(&result);
        UINT argError = 0;
        adapter->Invoke(member, IID_NULL, 0, flags, &params, (flags & 8) ? nullptr : &result, nullptr, &argError);
        VariantClear(&result);
        // By-reference arguments own nothing. Their targets carry whatever a call stored into the
        // next call and are cleared once, after the loop.
        for (VARIANT& v : args)
            if (!(v.vt & VT_BYREF))
                VariantClear(&v);
    }
    for (VARIANT& t : targets)
        VariantClear(&t);
    // Gives up the reference held since new, before the site is removed from the holder.
    adapter->Release();
    remove_object(site->id());
    return 0;
}
