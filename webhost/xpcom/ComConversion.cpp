/*
 * Carries values both ways between page variants and COM VARIANTs, and maps HRESULTs onto XPCOM
 * result codes. Towards COM the work is recursive: convert picks a COM type from the variant's own
 * data type and hands arrays to arrayToCom, which calls convert again for elements that are
 * variants themselves. A depth counter passed through both bounds that recursion. Towards the
 * page, a flat switch on the VARIANT's type does the work, without arrays or nesting. No state is
 * shared between calls, and the caller's target owns whatever was allocated for it.
 */
#include "ComConversion.h"

#include <cstring>
#include <string>

#include <xpcom/glue.h>

namespace quillfox {

namespace {

typedef nsIDataType DT;

// Counts steps into nested variants, starting at 0, so a variant that contains itself ends the
// recursion instead of exhausting the stack.
const int kMaxNesting = 16;

// The length is passed explicitly, so zero characters inside the text survive. The BSTR belongs to
// the VARIANT it is stored in and is freed by VariantClear.
BSTR wideBstr(const std::u16string& text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Byte by byte, as the 8-bit text's code units.
std::u16string widenBytes(const std::string& bytes)
{
    std::u16string out;
    // The loop variable is unsigned so that byte 0xE9 becomes U+00E9; a signed char would be
    // sign-extended to 0xFFE9.
    for (unsigned char c : bytes)
        out.push_back(c);
    return out;
}

nsresult convert(nsIVariant* page, VARIANT& target, int depth);

// Builds a zero-based, one-dimensional SAFEARRAY of VARIANTs. It is all or nothing: one element
// that can't be converted fails the whole array, and target then stays VT_EMPTY as convert left
// it.
nsresult arrayToCom(nsIVariant* page, VARIANT& target, int depth)
{
    PRUint16 type = 0;
    nsIID iid;
    PRUint32 count = 0;
    void* elements = nullptr;
    if (NS_FAILED(page->GetAsArray(&type, &iid, &count, &elements)) || !elements)
        return NS_OK;  // VT_EMPTY
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
    nsresult rv = array ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
    // Conversion stops at the first failure, while the freeing loop further down runs over the
    // full count, because GetAsArray gave the caller ownership of the elements whether or not they
    // were converted.
    for (PRUint32 i = 0; i < count && NS_SUCCEEDED(rv); ++i) {
        VARIANT item;
        VariantInit(&item);
        switch (type) {
        case DT::VTYPE_INT32:
            item.vt = VT_I4;
            item.lVal = static_cast<const int32_t*>(elements)[i];
            break;
        case DT::VTYPE_DOUBLE:
            item.vt = VT_R8;
            item.dblVal = static_cast<const double*>(elements)[i];
            break;
        case DT::VTYPE_CHAR_STR: {
            // The code page of 8-bit text is UTF-8 here.
            const char* text = static_cast<char* const*>(elements)[i];
            item.vt = VT_BSTR;
            // Array strings are decoded as UTF-8, unlike the single strings in convert, which are
            // widened byte by byte. The bytes C3 A9 give one character, U+00E9, here and two,
            // U+00C3 and U+00A9, there.
            item.bstrVal = wideBstr(xpcom::utf8ToWide(text ? text : ""));
            break;
        }
        case DT::VTYPE_WCHAR_STR: {
            const PRUnichar* text = static_cast<PRUnichar* const*>(elements)[i];
            item.vt = VT_BSTR;
            item.bstrVal = wideBstr(xpcom::text(text));
            break;
        }
        case DT::VTYPE_INTERFACE_IS: {
            nsISupports* object = static_cast<nsISupports* const*>(elements)[i];
            xpcom::Ptr<nsIVariant> inner = xpcom::query<nsIVariant>(object);
            // An element has to be a variant itself and within the nesting limit, otherwise the
            // array is refused. A single interface value in convert is treated more mildly and
            // becomes VT_EMPTY.
            rv = inner && depth < kMaxNesting ? convert(inner.get(), item, depth + 1) : NS_ERROR_INVALID_ARG;
            break;
        }
        default:
            rv = NS_ERROR_INVALID_ARG;
        }
        if (NS_SUCCEEDED(rv)) {
            const LONG index = static_cast<LONG>(i);
            // SafeArrayPutElement stores a copy of the item, so the local one, with its BSTR or
            // nested array, still has to be cleared below.
            SafeArrayPutElement(array, &index, &item);
        }
        VariantClear(&item);
    }
    // The copy's storage.
    for (PRUint32 i = 0; i < count; ++i) {
        if (type == DT::VTYPE_CHAR_STR || type == DT::VTYPE_WCHAR_STR)
            NS_Free(static_cast<void* const*>(elements)[i]);
        else if (type == DT::VTYPE_INTERFACE || type == DT::VTYPE_INTERFACE_IS) {
            // The array copy holds one reference per non-null object, given back here even when
            // the element type was refused above.
            if (nsISupports* object = static_cast<nsISupports* const*>(elements)[i])
                object->Release();
        }
    }
    NS_Free(elements);
    // Destroying the array also clears the elements already stored in it. It is null here when its
    // creation was what failed.
    if (NS_FAILED(rv)) {
        if (array)
            SafeArrayDestroy(array);
        return rv;
    }
    // From here target owns the array, and VariantClear on target destroys it with its elements.
    target.vt = VT_ARRAY | VT_VARIANT;
    target.parray = array;
    return NS_OK;
}

// Whatever fails, target is left VT_EMPTY, since its type is set only once a value is at hand.
nsresult convert(nsIVariant* page, VARIANT& target, int depth)
{
    // VariantClear reads the old type to know what to free, so target must be an initialised
    // VARIANT, never raw memory.
    VariantClear(&target);
    PRUint16 type = DT::VTYPE_EMPTY;
    if (!page || NS_FAILED(page->GetDataType(&type)))
        return NS_ERROR_INVALID_ARG;
    switch (type) {
    case DT::VTYPE_INT8: {
        // The getter's result is not examined in the numeric cases; the initial zero is what the
        // add-in gets if the read fails.
        int8_t v = 0;
        page->GetAsInt8(&v);
        target.vt = VT_I1;
        target.cVal = v;
        return NS_OK;
    }
    case DT::VTYPE_INT16: {
        int16_t v = 0;
        page->GetAsInt16(&v);
        target.vt = VT_I2;
        target.iVal = v;
        return NS_OK;
    }
    case DT::VTYPE_INT32: {
        int32_t v = 0;
        page->GetAsInt32(&v);
        target.vt = VT_I4;
        target.lVal = v;
        return NS_OK;
    }
    case DT::VTYPE_UINT8:
    case DT::VTYPE_CHAR: {
        uint8_t v = 0;
        page->GetAsUint8(&v);
        target.vt = VT_UI1;
        target.bVal = v;
        return NS_OK;
    }
    case DT::VTYPE_UINT16:
    case DT::VTYPE_WCHAR: {
        // Unsigned 16-bit values travel as VT_I2 with the same bits: 40000 arrives as -25536, and
        // values up to 32767 are unchanged.
        uint16_t v = 0;
        page->GetAsUint16(&v);
        target.vt = VT_I2;
        target.iVal = static_cast<SHORT>(v);
        return NS_OK;
    }
    case DT::VTYPE_UINT32: {
        uint32_t v = 0;
        page->GetAsUint32(&v);
        target.vt = VT_I4;
        // The same bits again under a signed type: 3000000000 arrives as -1294967296.
        target.lVal = static_cast<LONG>(v);
        return NS_OK;
    }
    case DT::VTYPE_FLOAT: {
        float v = 0;
        page->GetAsFloat(&v);
        target.vt = VT_R4;
        target.fltVal = v;
        return NS_OK;
    }
    case DT::VTYPE_DOUBLE: {
        double v = 0;
        page->GetAsDouble(&v);
        target.vt = VT_R8;
        target.dblVal = v;
        return NS_OK;
    }
    case DT::VTYPE_BOOL: {
        PRBool v = PR_FALSE;
        page->GetAsBool(&v);
        target.vt = VT_BOOL;
        // COM's true is -1 with all bits set, not 1, so the flag is mapped rather than copied.
        target.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
        return NS_OK;
    }
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_STRING_SIZE_IS: {
        nsCString bytes;
        if (NS_FAILED(page->GetAsACString(bytes)))
            return NS_ERROR_INVALID_ARG;
        target.vt = VT_BSTR;
        target.bstrVal = wideBstr(widenBytes(xpcom::text(bytes)));
        return NS_OK;
    }
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_WSTRING_SIZE_IS: {
        nsString text;
        if (NS_FAILED(page->GetAsAString(text)))
            return NS_ERROR_INVALID_ARG;
        target.vt = VT_BSTR;
        target.bstrVal = wideBstr(xpcom::text(text));
        return NS_OK;
    }
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS: {
        nsIID* iid = nullptr;
        void* raw = nullptr;
        // The getter allocates the interface id and adds a reference to the object. The id isn't
        // needed and is freed at once; the reference is taken over by the smart pointer.
        page->GetAsInterface(&iid, &raw);
        NS_Free(iid);
        xpcom::Ptr<nsISupports> object = xpcom::Ptr<nsISupports>::adopt(static_cast<nsISupports*>(raw));
        xpcom::Ptr<nsIVariant> inner = xpcom::query<nsIVariant>(object.get());
        // An object that is not a variant, or one nested too deeply, is reported as success with
        // target left VT_EMPTY.
        if (inner && depth < kMaxNesting)
            return convert(inner.get(), target, depth + 1);
        return NS_OK;
    }
    case DT::VTYPE_ARRAY:
    case DT::VTYPE_EMPTY_ARRAY:
        // The depth is passed on unchanged; it grows when an element of the array is converted.
        return arrayToCom(page, target, depth);
    case DT::VTYPE_EMPTY:
        target.vt = VT_EMPTY;
        return NS_OK;
    default:
        return NS_ERROR_INVALID_ARG;
    }
}

} // namespace

nsresult pageToComValue(nsIVariant* page, VARIANT& target) { return convert(page, target, 0); }

// The page variant is emptied before value is checked, so an early return never leaves an old
// value in it. The type must match a case exactly: arrays and by-reference VARIANTs are refused.
nsresult comValueToPage(const VARIANT* value, nsIWritableVariant* target)
{
    if (!target)
        return NS_ERROR_INVALID_ARG;
    target->SetAsEmpty();
    if (!value)
        return NS_ERROR_INVALID_ARG;
    switch (value->vt) {
    case VT_EMPTY: return NS_OK;
    case VT_I2: return target->SetAsInt16(value->iVal);
    case VT_I4: return target->SetAsInt32(value->lVal);
    case VT_R4: return target->SetAsFloat(value->fltVal);
    case VT_R8: return target->SetAsDouble(value->dblVal);
    case VT_BSTR:
        // A null BSTR is COM's usual form of the empty string. SysStringLen reads the stored
        // length, so text with zero characters inside is passed whole.
        return target->SetAsWStringWithSize(value->bstrVal ? SysStringLen(value->bstrVal) : 0,
                                            value->bstrVal ? value->bstrVal : u"");
    case VT_BOOL: return target->SetAsBool(value->boolVal == VARIANT_TRUE ? PR_TRUE : PR_FALSE);
    case VT_I1: return target->SetAsInt8(value->cVal);
    case VT_UI1: return target->SetAsUint8(value->bVal);
    case VT_UI2: return target->SetAsUint16(value->uiVal);
    case VT_UI4: return target->SetAsUint32(value->ulVal);
    default: return NS_ERROR_INVALID_ARG;
    }
}

nsresult comResultToXpcom(HRESULT result)
{
    // HRESULT is signed and failures are negative, so the value is compared as unsigned to match
    // the labels.
    switch (static_cast<uint32_t>(result)) {
    case 0u:
        return NS_OK;
    case 0x80004001u:  // E_NOTIMPL
    case 0x80004002u:  // E_NOINTERFACE
    case 0x80004003u:  // E_POINTER
    case 0x80004004u:  // E_ABORT
    case 0x8000FFFFu:  // E_UNEXPECTED
    case 0x8007000Eu:  // E_OUTOFMEMORY
    case 0x80070057u:  // E_INVALIDARG
        return static_cast<nsresult>(result);
    default:
        // Codes specific to COM land here, for instance 0x80020009, which a failed automation call
        // returns.
        return NS_ERROR_FAILURE;
    }
}

} // namespace quillfox
