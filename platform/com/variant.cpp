// Automation values: variants, safe arrays and coercion.
#include "ole2.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

// Implements the VARIANT and SAFEARRAY calls: creating, copying, clearing and converting values,
// and reaching array elements by index. Values own what they hold, so a copy duplicates strings
// and arrays and adds a reference to objects, while by-reference variants only borrow. Variants
// and arrays nest, so VariantCopy and SafeArrayCopy call each other through copyElementIn, and
// VariantClear and SafeArrayDestroy do so through freeElements. VariantChangeType first resolves
// references with VariantCopyInd, then hands the plain value to coerce. The array's lock count
// ties the array calls together: while it is not zero, destroying and resizing are refused.
bool isByRef(VARTYPE vt) { return (vt & VT_BYREF) != 0; }

// Element size of a safe array of that type; 0 when the type is not one we store.
ULONG elementSize(VARTYPE type)
{
    switch (type) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// The array's own type, kept beside the header.
struct ArrayBlock {
    // Set once by SafeArrayCreate; the element copying and freeing code chooses its behaviour from
    // this, not from fFeatures.
    VARTYPE type;
    SAFEARRAY array;  // followed by the further bounds
};

// Steps back from the public header to the block that contains it. This works only for headers
// made by SafeArrayCreate, and the result is also the pointer that must be given to free.
ArrayBlock* blockOf(SAFEARRAY* array)
{
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

// Multiplies the lengths of all dimensions, so bounds of 3 and 4 give 12 and a zero length gives
// 0. Returns false if the product would not fit in size_t.
bool elementCount(const SAFEARRAY* array, size_t& count)
{
    count = 1;
    for (UINT i = 0; i < array->cDims; ++i) {
        const size_t n = array->rgsabound[i].cElements;
        // Dividing first detects the overflow before it happens; the test on n avoids dividing by
        // zero.
        if (n && count > std::numeric_limits<size_t>::max() / n)
            return false;
        count *= n;
    }
    return true;
}

// Releases what the elements in the half-open range from..to own. Slots are left null or empty, so
// releasing them a second time does nothing. Plain number types own nothing and are passed over.
void freeElements(SAFEARRAY* array, VARTYPE type, size_t from, size_t to)
{
    char* data = static_cast<char*>(array->pvData);
    for (size_t i = from; i < to; ++i) {
        void* element = data + i * array->cbElements;
        if (type == VT_BSTR) {
            SysFreeString(*static_cast<BSTR*>(element));
            *static_cast<BSTR*>(element) = nullptr;
        } else if (type == VT_VARIANT) {
            VariantClear(static_cast<VARIANT*>(element));
        } else if (type == VT_UNKNOWN || type == VT_DISPATCH) {
            IUnknown*& object = *static_cast<IUnknown**>(element);
            if (object)
                object->Release();
            object = nullptr;
        }
    }
}

// Offset of an element from its indices (leftmost first); false when one is out of range.
bool elementOffset(const SAFEARRAY* array, const LONG* indices, size_t& offset)
{
    // Fails before any arithmetic, so callers report a null index list as a bad index.
    if (!indices)
        return false;
    size_t at = 0;
    // rgsabound[cDims - 1] is the leftmost dimension, the one that varies slowest.
    for (UINT d = 0; d < array->cDims; ++d) {
        const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - d];
        // Widened to 64 bits because subtracting a negative lower bound from a large index can
        // exceed a LONG.
        const int64_t i = int64_t(indices[d]) - bound.lLbound;
        if (i < 0 || i >= int64_t(bound.cElements))
            return false;
        // Each step scales the position so far by the next length. With lengths 2 and 3 and zero
        // lower bounds, indices (1, 2) give 0*2+1 = 1, then 1*3+2 = 5; with 4-byte elements the
        // offset is 20.
        at = at * bound.cElements + size_t(i);
    }
    offset = at * array->cbElements;
    return true;
}

// Replaces one array element with its own copy of the value. The value is the address of the data,
// so for strings and objects it points to the BSTR or interface pointer. The slot must already
// hold a valid or null value, because the old content is released.
HRESULT copyElementIn(VARTYPE type, void* element, const void* value)
{
    switch (type) {
    case VT_BSTR: {
        BSTR text = *static_cast<const BSTR*>(value);
        BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (text && !copy)
            return E_OUTOFMEMORY;
        // The old string goes only after the copy exists, so a failed allocation leaves the
        // element as it was, and a value that points at this same element still works.
        SysFreeString(*static_cast<BSTR*>(element));
        *static_cast<BSTR*>(element) = copy;
        return S_OK;
    }
    case VT_VARIANT: {
        VARIANT copy;
        VariantInit(&copy);
        const HRESULT hr = VariantCopy(&copy, static_cast<const VARIANT*>(value));
        if (FAILED(hr))
            return hr;
        VariantClear(static_cast<VARIANT*>(element));
        // Moves ownership bit by bit: the local copy is deliberately not cleared, since the
        // element now owns its contents.
        std::memcpy(element, &copy, sizeof copy);
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* object = const_cast<IUnknown*>(static_cast<IUnknown* const*>(value)[0]);
        // The new reference is taken before the old one is dropped; if both are the same object,
        // the reverse order could destroy it in between.
        if (object)
            object->AddRef();
        IUnknown*& slot = *static_cast<IUnknown**>(element);
        if (slot)
            slot->Release();
        slot = object;
        return S_OK;
    }
    default:
        std::memcpy(element, value, elementSize(type));
        return S_OK;
    }
}

// Gives the caller its own copy of an element, which the caller must later free, clear or release.
// What the output buffer held before is overwritten without being released.
HRESULT copyElementOut(VARTYPE type, const void* element, void* value)
{
    switch (type) {
    case VT_BSTR: {
        BSTR text = *static_cast<const BSTR*>(element);
        BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (text && !copy)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
        return S_OK;
    }
    case VT_VARIANT:
        // The buffer may hold anything, and VariantCopy clears its target, so it must first be
        // made a valid empty variant.
        VariantInit(static_cast<VARIANT*>(value));
        return VariantCopy(static_cast<VARIANT*>(value), static_cast<const VARIANT*>(element));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* object = *static_cast<IUnknown* const*>(element);
        if (object)
            object->AddRef();
        *static_cast<IUnknown**>(value) = object;
        return S_OK;
    }
    default:
        std::memcpy(value, element, elementSize(type));
        return S_OK;
    }
}

// ---- coercion -------------------------------------------------------------------------

// The value as a double, for the number kinds; false for the others.
bool numberOf(const VARIANT& v, double& out)
{
    // The 64-bit kinds round to the nearest double once they pass 2^53.
    switch (v.vt) {
    case VT_I1: out = v.cVal; return true;
    case VT_UI1: out = v.bVal; return true;
    case VT_I2: out = v.iVal; return true;
    case VT_UI2: out = v.uiVal; return true;
    case VT_I4: out = v.lVal; return true;
    case VT_INT: out = v.intVal; return true;
    case VT_UI4: out = v.ulVal; return true;
    case VT_UINT: out = v.uintVal; return true;
    case VT_I8: out = double(v.llVal); return true;
    case VT_UI8: out = double(v.ullVal); return true;
    case VT_R4: out = v.fltVal; return true;
    case VT_R8: out = v.dblVal; return true;
    case VT_DATE: out = v.date; return true;
    // True counts as -1, so converting it to VT_I2 gives -1, while an unsigned target reports
    // overflow.
    case VT_BOOL: out = v.boolVal ? -1 : 0; return true;
    case VT_EMPTY: out = 0; return true;
    default: return false;
    }
}

// Decides in coerce whether a number is printed as a whole number or with the general format.
bool isInteger(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// Text to a number as Automation reads it: blanks around, an optional sign, digits with an
// optional fraction and exponent; nothing else.
bool parseNumber(BSTR text, double& out)
{
    std::string narrow;
    for (UINT i = 0, n = SysStringLen(text); i < n; ++i) {
        // An embedded zero would end the text early for strtod, so it is refused here along with
        // everything outside ASCII.
        if (text[i] >= 0x80 || text[i] == 0)
            return false;
        narrow.push_back(static_cast<char>(text[i]));
    }
    const size_t first = narrow.find_first_not_of(" \t");
    const size_t last = narrow.find_last_not_of(" \t");
    // Covers empty and all-blank text, and also a null BSTR, whose length is 0. Past this point
    // narrow has at least one character.
    if (first == std::string::npos)
        return false;
    narrow = narrow.substr(first, last - first + 1);
    size_t i = 0;
    if (narrow[i] == '+' || narrow[i] == '-')
        ++i;
    bool digits = false;
    while (i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9')
        ++i, digits = true;
    if (i < narrow.size() && narrow[i] == '.') {
        ++i;
        while (i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9')
            ++i, digits = true;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
    if (!digits)
        return false;
    if (i < narrow.size() && (narrow[i] == 'e' || narrow[i] == 'E')) {
        ++i;
        if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-'))
            ++i;
        bool exponent = false;
        while (i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9')
            ++i, exponent = true;
        if (!exponent)
            return false;
    }
    // Anything left over makes the text invalid, such as "12abc" or "1 2".
    if (i != narrow.size())
        return false;
    // The grammar is checked by hand first because strtod alone would also take hexadecimal, "inf"
    // and "nan". " -1.5e3 " arrives here trimmed and gives -1500.
    out = std::strtod(narrow.c_str(), nullptr);
    // Well-formed text can still be too large: "1e999" becomes infinity and is refused.
    return std::isfinite(out);
}

// Integers round half to even, as Automation's coercion does.
bool toInteger(double value, double low, double high, int64_t& out)
{
    if (!std::isfinite(value))
        return false;
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(value);
    // The range applies to the rounded value: for VT_UI1, 255.4 becomes 255 and passes, while
    // 255.5 becomes 256 and fails. Testing before the cast matters because casting a double
    // outside the int64_t range is undefined.
    if (rounded < low || rounded > high)
        return false;
    out = static_cast<int64_t>(rounded);
    return true;
}

// Whole numbers use "%.0f" so that long ones never switch to exponent form: 1234567890123456 keeps
// its 16 digits, where "%.15g" would print 1.23456789012346e+15. Other numbers get 15 significant
// digits, which hides binary noise, so 0.1 + 0.2 prints as 0.3.
std::u16string textOf(double value, bool integer)
{
    char buffer[64];
    if (integer)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::u16string out;
    for (const char* p = buffer; *p; ++p)
        out.push_back(static_cast<char16_t>(*p));
    return out;
}

// Converts a value that is not by reference into raw storage: out is initialised without being
// cleared, so it must own nothing on entry. Its vt is set only once a conversion has succeeded, so
// after an error it is empty and needs no clearing.
HRESULT coerce(const VARIANT& source, VARTYPE type, VARIANT& out)
{
    VariantInit(&out);
    // Comes before the null and string rules, so null to null and a null BSTR to VT_BSTR succeed
    // as plain copies.
    if (source.vt == type)
        return VariantCopy(&out, &source);
    // Any source can become empty, including VT_NULL, because this is tested before null sources
    // are refused.
    if (type == VT_EMPTY)
        return S_OK;
    if (type == VT_NULL) {
        if (source.vt != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    if (source.vt == VT_NULL)
        return DISP_E_TYPEMISMATCH;
    if (type == VT_BSTR) {
        std::u16string text;
        if (source.vt == VT_BOOL) {
            text = source.boolVal ? u"True" : u"False";
        } else if (source.vt != VT_EMPTY) {
            double number;
            if (!numberOf(source, number))
                return DISP_E_TYPEMISMATCH;
            text = textOf(number, isInteger(source.vt));
        }
        // An empty source reaches this with no text and yields a zero-length string, not a null
        // one.
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    double number;
    if (source.vt == VT_BSTR) {
        if (!source.bstrVal)
            return DISP_E_TYPEMISMATCH;
        // Only these exact spellings are matched as words; other text falls through to
        // parseNumber, so "0" gives false and "2" gives true.
        if (type == VT_BOOL) {
            const std::u16string text(source.bstrVal, SysStringLen(source.bstrVal));
            if (text == u"True" || text == u"true" || text == u"#TRUE#") {
                out.vt = VT_BOOL;
                out.boolVal = VARIANT_TRUE;
                return S_OK;
            }
            if (text == u"False" || text == u"false" || text == u"#FALSE#") {
                out.vt = VT_BOOL;
                out.boolVal = VARIANT_FALSE;
                return S_OK;
            }
        }
        if (!parseNumber(source.bstrVal, number))
            return DISP_E_TYPEMISMATCH;
    } else if (!numberOf(source, number)) {
        return DISP_E_TYPEMISMATCH;
    }
    int64_t i = 0;
    switch (type) {
    case VT_BOOL: out.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_R4:
        // Narrowing a double beyond the float range is undefined, so it is refused first; infinity
        // is caught here as well.
        if (std::fabs(number) > std::numeric_limits<float>::max())
            return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(number);
        break;
    case VT_R8: out.dblVal = number; break;
    case VT_DATE: out.date = number; break;
    case VT_I1: if (!toInteger(number, -128, 127, i)) return DISP_E_OVERFLOW; out.cVal = int8_t(i); break;
    case VT_UI1: if (!toInteger(number, 0, 255, i)) return DISP_E_OVERFLOW; out.bVal = uint8_t(i); break;
    case VT_I2: if (!toInteger(number, -32768, 32767, i)) return DISP_E_OVERFLOW; out.iVal = SHORT(i); break;
    case VT_UI2: if (!toInteger(number, 0, 65535, i)) return DISP_E_OVERFLOW; out.uiVal = uint16_t(i); break;
    case VT_I4:
    case VT_INT:
        if (!toInteger(number, -2147483648.0, 2147483647.0, i))
            return DISP_E_OVERFLOW;
        // intVal and lVal share the same union storage, so one assignment serves both types.
        out.lVal = LONG(i);
        break;
    case VT_UI4:
    case VT_UINT:
        if (!toInteger(number, 0, 4294967295.0, i))
            return DISP_E_OVERFLOW;
        out.ulVal = ULONG(i);
        break;
    case VT_I8:
        if (source.vt == VT_I8) { out.llVal = source.llVal; break; }
        // The upper limit is 2^63 - 1024, the largest double below 2^63. Writing 2^63 - 1 would
        // round up to 2^63, which does not fit in an int64_t.
        if (!toInteger(number, -9223372036854775808.0, 9223372036854774784.0, i))
            return DISP_E_OVERFLOW;
        out.llVal = i;
        break;
    // Reached only after the source was read as a number, so unreadable text reports a type
    // mismatch even for an unsupported target type.
    default:
        return DISP_E_BADVARTYPE;
    }
    out.vt = type;
    return S_OK;
}

} // namespace

// Overwrites the variant without releasing anything, so use it on raw storage and VariantClear on
// a variant that may own something.
void VariantInit(VARIANT* value)
{
    if (value) {
        std::memset(value, 0, sizeof *value);
        value->vt = VT_EMPTY;
    }
}

// Releases what the variant owns and leaves it VT_EMPTY, so a second call is harmless. The variant
// must have been initialised, since vt decides which pointer is released.
HRESULT VariantClear(VARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    // A by-reference variant borrows its data, so only the variant itself is reset.
    if (!isByRef(value->vt)) {
        if (value->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(value->parray);
            // A locked array cannot be destroyed; the variant then keeps it, so the caller can
            // unlock and try again.
            if (FAILED(hr))
                return hr;
        } else if (value->vt == VT_BSTR) {
            SysFreeString(value->bstrVal);
        } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) && value->punkVal) {
            value->punkVal->Release();
        }
    }
    VariantInit(value);
    return S_OK;
}

// Builds a complete duplicate aside and only then replaces the target, so a failed duplication
// leaves the target untouched. The target must be initialised, because its old content is
// released. By-reference variants are copied as they are, and both then refer to the same storage.
HRESULT VariantCopy(VARIANT* target, const VARIANT* source)
{
    if (!target || !source)
        return E_INVALIDARG;
    if (target == source)
        return S_OK;
    VARIANT copy;
    std::memcpy(&copy, source, sizeof copy);
    if (!isByRef(source->vt)) {
        if (source->vt & VT_ARRAY) {
            // Cleared so that a null source array stays null instead of going through
            // SafeArrayCopy.
            copy.parray = nullptr;
            if (source->parray) {
                const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
                if (FAILED(hr))
                    return hr;
            }
        } else if (source->vt == VT_BSTR && source->bstrVal) {
            copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
            source->punkVal->AddRef();
        }
    }
    // Comes after the duplicate is made, because the source may live inside something the target
    // owns, such as an element of its array.
    VariantClear(target);
    std::memcpy(target, &copy, sizeof copy);
    return S_OK;
}

// Like VariantCopy, but a by-reference source is followed, so the target receives its own copy of
// the data referred to. Exactly one level is followed.
HRESULT VariantCopyInd(VARIANT* target, const VARIANT* source)
{
    if (!target || !source)
        return E_INVALIDARG;
    if (!isByRef(source->vt))
        return VariantCopy(target, source);
    if (!source->byref)
        return E_INVALIDARG;
    const VARTYPE base = source->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        const VARIANT* inner = source->pvarVal;
        if (isByRef(inner->vt))
            return E_INVALIDARG;  // a reference to a reference
        return VariantCopy(target, inner);
    }
    // A borrowed view of the referenced data, with no ownership of its own. VariantCopy makes the
    // real duplicate; clearing this view would free data that belongs to the referenced variable.
    VARIANT value;
    VariantInit(&value);
    value.vt = base;
    if (base & VT_ARRAY) {
        value.parray = *source->pparray;
    } else {
        const ULONG size = elementSize(base);
        if (!size)
            return DISP_E_BADVARTYPE;
        // The union members start at the same address, so copying to lVal fills whichever member
        // the type uses; size limits the copy to the bytes the referenced variable really has.
        std::memcpy(&value.lVal, source->byref, size);
    }
    return VariantCopy(target, &value);
}

// Converts through two temporaries, so target and source may be the same variant and the target
// keeps its value when the conversion fails. The flags argument is ignored.
HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, WORD, VARTYPE type)
{
    if (!target || !source)
        return E_INVALIDARG;
    if ((type & (VT_BYREF | VT_ARRAY)) != 0)
        return DISP_E_BADVARTYPE;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = VariantCopyInd(&value, source);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    hr = coerce(value, type, result);
    // Released before the result is checked, so both the success and the failure path free the
    // temporary.
    VariantClear(&value);
    if (FAILED(hr))
        return hr;
    VariantClear(target);
    std::memcpy(target, &result, sizeof result);
    return S_OK;
}

// Allocates the header block and the zeroed element data separately. Returns null for an
// unsupported type, a dimension count outside 1 to 64, missing bounds, too much data or lack of
// memory.
SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, const SAFEARRAYBOUND* bounds)
{
    const ULONG size = elementSize(type);
    // SafeArrayCopy holds the bounds in a fixed array of 64, so the two limits must change
    // together.
    if (!size || dims == 0 || dims > 64 || !bounds)
        return nullptr;
    // SAFEARRAY already has room for one bound, so only dims - 1 more are added.
    const size_t header = offsetof(ArrayBlock, array) + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, header));
    if (!block)
        return nullptr;
    block->type = type;
    SAFEARRAY* array = &block->array;
    array->cDims = static_cast<WORD>(dims);
    array->cbElements = size;
    // The caller's bounds are leftmost first; the header keeps them the other way round.
    for (UINT i = 0; i < dims; ++i)
        array->rgsabound[i] = bounds[dims - 1 - i];
    switch (type) {
    case VT_BSTR: array->fFeatures = FADF_BSTR; break;
    case VT_UNKNOWN: array->fFeatures = FADF_UNKNOWN; break;
    case VT_DISPATCH: array->fFeatures = FADF_DISPATCH; break;
    case VT_VARIANT: array->fFeatures = FADF_VARIANT; break;
    default: break;
    }
    size_t count;
    // The division guards the multiplication after it, and the data is capped at 2^31 - 1 bytes:
    // with 8-byte elements, at most 268435455 of them. Later calls rely on this and do not check
    // the count for overflow again.
    if (!elementCount(array, count) || count > std::numeric_limits<size_t>::max() / size ||
        count * size > 0x7FFFFFFFu) {
        std::free(block);
        return nullptr;
    }
    // An array with no elements is valid and keeps a null pvData.
    if (count) {
        array->pvData = std::calloc(count, size);
        if (!array->pvData) {
            std::free(block);
            return nullptr;
        }
        if (type == VT_VARIANT)
            for (size_t i = 0; i < count; ++i)
                VariantInit(static_cast<VARIANT*>(array->pvData) + i);
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements)
{
    const SAFEARRAYBOUND bound = {elements, lowerBound};
    return SafeArrayCreate(type, 1, &bound);
}

// Frees the elements, then the data, then the header block. A null array counts as success, which
// lets VariantClear handle an array variant without an array.
HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    size_t count = 0;
    elementCount(array, count);
    freeElements(array, blockOf(array)->type, 0, count);
    std::free(array->pvData);
    // The header sits inside the block, so the block's address is what must be freed.
    std::free(blockOf(array));
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type)
{
    if (!array || !type)
        return E_INVALIDARG;
    *type = blockOf(array)->type;
    return S_OK;
}

// Dimensions count from 1, leftmost first, while the header stores them reversed: with three
// dimensions, dim 1 reads rgsabound[2] and dim 3 reads rgsabound[0].
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

// The bound is inclusive: lower bound 1 with 5 elements gives 5. An empty dimension gives one less
// than its lower bound, so 0 becomes -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
    *bound = static_cast<LONG>(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value)
{
    if (!array || !value)
        return E_INVALIDARG;
    size_t offset;
    // An array without elements fails here for every index, so its null pvData is never used.
    if (!elementOffset(array, indices, offset))
        return DISP_E_BADINDEX;
    return copyElementOut(blockOf(array)->type, static_cast<char*>(array->pvData) + offset, value);
}

// Stores a copy, so the caller keeps ownership of the value it passed and must still release it.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value)
{
    if (!array || !value)
        return E_INVALIDARG;
    size_t offset;
    if (!elementOffset(array, indices, offset))
        return DISP_E_BADINDEX;
    return copyElementIn(blockOf(array)->type, static_cast<char*>(array->pvData) + offset, value);
}

// Locks nest: each one needs its own SafeArrayUnlock before the array can be resized or destroyed.
HRESULT SafeArrayLock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    // Refusing an unmatched unlock keeps the count from wrapping below zero, which would leave the
    // array locked.
    if (!array->cLocks)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

// Takes a lock along with the pointer, so SafeArrayRedim and SafeArrayDestroy cannot invalidate it
// until SafeArrayUnaccessData is called. The pointer is null for an array without elements.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

// Resizes the array in place. Elements keep their position in the data, not their index, so a new
// lower bound renumbers them.
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    // Only one-dimensional arrays change their length here.
    if (array->cDims != 1)
        return E_NOTIMPL;
    size_t oldCount;
    elementCount(array, oldCount);
    const size_t newCount = bound->cElements;
    const VARTYPE type = blockOf(array)->type;
    // Applies the same byte limit as SafeArrayCreate, divided so that nothing can overflow.
    if (newCount > 0x7FFFFFFFu / array->cbElements)
        return E_OUTOFMEMORY;
    // The surplus elements must release what they own while they can still be reached; realloc
    // would simply drop them.
    if (newCount < oldCount)
        freeElements(array, type, newCount, oldCount);
    // Zero is handled apart because realloc with size 0 varies between implementations. If growing
    // fails, the old data and bounds are still in place.
    void* data = newCount ? std::realloc(array->pvData, newCount * array->cbElements) : nullptr;
    if (newCount && !data)
        return E_OUTOFMEMORY;
    if (!newCount)
        std::free(array->pvData);
    if (newCount > oldCount) {
        // realloc leaves the added bytes undefined, and later frees need null pointers there.
        // Growing from 3 to 5 elements of 8 bytes clears bytes 24 to 39.
        std::memset(static_cast<char*>(data) + oldCount * array->cbElements, 0,
                    (newCount - oldCount) * array->cbElements);
        if (type == VT_VARIANT)
            for (size_t i = oldCount; i < newCount; ++i)
                VariantInit(static_cast<VARIANT*>(data) + i);
    }
    array->pvData = data;
    array->rgsabound[0] = *bound;
    return S_OK;
}

// Makes a deep copy with its own strings, references and nested arrays. A null source gives a null
// copy and success. The new array starts unlocked even if the source is locked.
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy)
{
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    if (!source)
        return S_OK;
    const VARTYPE type = blockOf(source)->type;
    SAFEARRAYBOUND bounds[64];
    // Turned back to leftmost first, the order SafeArrayCreate expects before it reverses them
    // again.
    for (UINT i = 0; i < source->cDims; ++i)
        bounds[i] = source->rgsabound[source->cDims - 1 - i];
    SAFEARRAY* out = SafeArrayCreate(type, source->cDims, bounds);
    if (!out)
        return E_OUTOFMEMORY;
    size_t count;
    elementCount(source, count);
    for (size_t i = 0; i < count; ++i) {
        // The new slots are zeroed, so copyElementIn finds nothing to release in them.
        const HRESULT hr = copyElementIn(type, static_cast<char*>(out->pvData) + i * out->cbElements,
                                         static_cast<char*>(source->pvData) + i * source->cbElements);
        if (FAILED(hr)) {
            // Elements not yet copied are still null or empty, so destroying a half-filled array
            // frees just the finished copies.
            SafeArrayDestroy(out);
            return hr;
        }
    }
    *copy = out;
    return S_OK;
}
