/*
 * Converts values between JSON and COM variants in both directions, one value at a time or a whole
 * one-dimensional safe array. The array functions run on the scalar ones: each element passes
 * through a ComVariant, which frees its contents at the end of its turn. For a type with no
 * counterpart the scalar functions return false and leave the output as it was, and the array
 * functions then decide what stands in that place.
 */
#include "ComVariant.h"

#include "Exceptions.h"

namespace webhost {

BSTR newBstr(const std::u16string& text)
{
    if (text.empty())
        return nullptr;
    // The explicit length keeps null characters inside the text.
    BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out)
        throw com_error(E_OUTOFMEMORY);
    return out;
}

// The stored length is used rather than the terminator, and null reads as empty text, which
// mirrors newBstr.
std::u16string bstrText(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

bool JsonToVariant(const Json::Value& value, VARIANT& out)
{
    switch (value.type()) {
    case Json::stringValue: {
        // Made before out is cleared, so a throw leaves the old value in place. VariantClear reads
        // the old type, so out must already be initialised.
        BSTR text = newBstr(UTF8ToWide(value.asString()));
        VariantClear(&out);
        out.vt = VT_BSTR;
        out.bstrVal = text;
        return true;
    }
    case Json::booleanValue:
        VariantClear(&out);
        out.vt = VT_BOOL;
        out.boolVal = value.asBool() ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case Json::nullValue:
        VariantClear(&out);
        out.vt = VT_NULL;
        return true;
    case Json::intValue: {
        // Read before the clear for the same reason: asInt throws when the number does not fit.
        const LONG number = value.asInt();
        VariantClear(&out);
        out.vt = VT_I4;
        out.lVal = number;
        return true;
    }
    case Json::realValue:
        VariantClear(&out);
        out.vt = VT_R8;
        out.dblVal = value.asDouble();
        return true;
    // Arrays, objects and unsigned values end here, and out is untouched.
    default:
        return false;
    }
}

bool VariantToJson(const VARIANT& value, Json::Value& out)
{
    // The address check stops a variant that refers directly to itself from recursing without end.
    if (value.vt == (VT_BYREF | VT_VARIANT))
        return value.pvarVal && value.pvarVal != &value && VariantToJson(*value.pvarVal, out);
    // Integers of other widths, and values held by reference, go as their value.
    if (value.vt & VT_BYREF) {
        if (!value.byref || (value.vt & VT_ARRAY))
            return false;
        VARIANT plain;
        VariantInit(&plain);
        // Makes an owned copy without the reference: VT_BYREF | VT_I4 pointing at 7 becomes VT_I4
        // with 7, which the switch below then handles.
        if (FAILED(VariantCopyInd(&plain, &value)))
            return false;
        const bool ok = VariantToJson(plain, out);
        VariantClear(&plain);
        return ok;
    }
    switch (value.vt) {
    case VT_BSTR:
        out = Json::Value(wideToUTF8(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)));
        return true;
    case VT_BOOL:
        out = Json::Value(value.boolVal != VARIANT_FALSE);
        return true;
    // Empty becomes {} and VT_NULL becomes null, so the two stay distinct in JSON.
    case VT_EMPTY:
        out = Json::Value(Json::objectValue);
        return true;
    case VT_NULL:
        out = Json::Value();
        return true;
    case VT_I4:
    case VT_INT:
        out = Json::Value(Json::Int(value.lVal));
        return true;
    case VT_I1:
        out = Json::Value(Json::Int(value.cVal));
        return true;
    case VT_UI1:
        out = Json::Value(Json::Int(value.bVal));
        return true;
    case VT_I2:
        out = Json::Value(Json::Int(value.iVal));
        return true;
    case VT_UI2:
        out = Json::Value(Json::Int(value.uiVal));
        return true;
    case VT_UI4:
    case VT_UINT:
        out = Json::Value(Json::UInt(value.ulVal));
        return true;
    case VT_I8:
        out = Json::Value(Json::Int64(value.llVal));
        return true;
    case VT_UI8:
        out = Json::Value(Json::UInt64(value.ullVal));
        return true;
    case VT_R4:
        out = Json::Value(static_cast<double>(value.fltVal));
        return true;
    case VT_R8:
        out = Json::Value(value.dblVal);
        return true;
    default:
        return false;
    }
}

void JsonArrayToSafeArray(const Json::Value& array, SAFEARRAY* target)
{
    if (!target || !array.isArray() || SafeArrayGetDim(target) != 1)
        return;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(target, 1, &lower);
    SafeArrayGetUBound(target, 1, &upper);
    // Computed in 64 bits because extreme bounds would overflow a LONG. Bounds 1 to 3 give 3; an
    // empty array, 0 to -1, gives 0.
    const int64_t length = int64_t(upper) - lower + 1;
    for (Json::ArrayIndex i = 0; i < array.size() && int64_t(i) < length; ++i) {
        ComVariant element;
        // An element that does not convert leaves the target's element as it is.
        if (!JsonToVariant(array[i], element.value))
            continue;
        const LONG index = lower + static_cast<LONG>(i);
        SafeArrayPutElement(target, &index, &element.value);
    }
}

void SafeArrayToJsonArray(SAFEARRAY* source, Json::Value& array)
{
    // Reset first, so a null or multi-dimensional source gives [] rather than the old contents.
    array = Json::Value(Json::arrayValue);
    if (!source || SafeArrayGetDim(source) != 1)
        return;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(source, 1, &lower);
    SafeArrayGetUBound(source, 1, &upper);
    // A 64-bit counter lets the loop end even when upper is the largest LONG.
    for (int64_t i = lower; i <= upper; ++i) {
        const LONG index = static_cast<LONG>(i);
        ComVariant element;
        Json::Value converted;
        if (FAILED(SafeArrayGetElement(source, &index, &element.value)) || !VariantToJson(element.value, converted))
            converted = Json::Value();
        array.append(converted);
    }
}

} // namespace webhost
