// The writable variant: one value of any of the data types, with conversions between the
// numeric types and between the string types.
#include "internal.h"
#include "xpcom/variant.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace xpcom {
namespace layer {

namespace {

typedef nsIDataType DT;

// True for the type tags whose value sits in m_narrow. VTYPE_CHAR belongs here because SetAsChar
// also stores its character as a one-character string, so a char can be read back as text.
bool isNarrowText(PRUint16 t)
{
    return t == DT::VTYPE_CHAR_STR || t == DT::VTYPE_STRING_SIZE_IS || t == DT::VTYPE_CSTRING ||
           t == DT::VTYPE_UTF8STRING || t == DT::VTYPE_CHAR;
}
// The wide counterpart: these tags keep their value in m_wide, and VTYPE_WCHAR is among them
// because SetAsWChar stores a one-unit string. A tag must not appear in both predicates, since
// asWide and asNarrow pick the source string by them.
bool isWideText(PRUint16 t)
{
    return t == DT::VTYPE_WCHAR_STR || t == DT::VTYPE_WSTRING_SIZE_IS || t == DT::VTYPE_DOMSTRING ||
           t == DT::VTYPE_ASTRING || t == DT::VTYPE_WCHAR;
}

// Gives the stride in bytes of one array element, used to step through the raw blocks in
// SetAsArray, GetAsArray and freeArray. Strings and interfaces count as one pointer, because the
// block holds pointers to them and not their contents.
size_t elementSize(PRUint16 type)
{
    switch (type) {
    case DT::VTYPE_INT8: case DT::VTYPE_UINT8: case DT::VTYPE_CHAR: return 1;
    case DT::VTYPE_INT16: case DT::VTYPE_UINT16: case DT::VTYPE_WCHAR: return 2;
    case DT::VTYPE_INT32: case DT::VTYPE_UINT32: case DT::VTYPE_FLOAT: case DT::VTYPE_BOOL: return 4;
    case DT::VTYPE_INT64: case DT::VTYPE_UINT64: case DT::VTYPE_DOUBLE: return 8;
    case DT::VTYPE_ID: return sizeof(nsID);
    case DT::VTYPE_CHAR_STR: case DT::VTYPE_WCHAR_STR: case DT::VTYPE_INTERFACE: case DT::VTYPE_INTERFACE_IS:
        return sizeof(void*);
    // Zero marks a type that cannot be an array element, such as VTYPE_ARRAY itself or
    // VTYPE_CSTRING. SetAsArray relies on this to reject such types, so a stored array has a
    // nonzero element size.
    default: return 0;
    }
}

// Holds a tagged value: m_type says which of the storage members is live, and the getters check it
// before they read. Setters first call begin(), which refuses when the variant is read-only and
// otherwise wipes the old value, then store the new value and its tag. Number getters go through
// integer() or asDouble(), text getters through asWide() or asNarrow(). Nothing converts between
// numbers and text, so asking a string for an integer, or an integer for a string, gives
// NS_ERROR_CANNOT_CONVERT_DATA.
class Variant final : public nsIWritableVariant {
    XPCOM_DECL_REFCOUNT
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return queryTable(iid, result,
                          {{NS_GET_IID(nsIWritableVariant), this}, {NS_GET_IID(nsIVariant), this}});
    }

    nsresult GetDataType(PRUint16* type) override
    {
        if (!type)
            return NS_ERROR_NULL_POINTER;
        *type = m_type;
        return NS_OK;
    }

    // The template argument comes from the pointer type, so one body serves these getters and
    // applies the range limits of the requested type. A stored int32 of 300 read here gives 44,
    // its low eight bits.
    nsresult GetAsInt8(int8_t* v) override { return integer(v); }
    nsresult GetAsInt16(int16_t* v) override { return integer(v); }
    nsresult GetAsInt32(int32_t* v) override { return integer(v); }
    nsresult GetAsInt64(int64_t* v) override { return integer(v); }
    nsresult GetAsUint8(uint8_t* v) override { return integer(v); }
    nsresult GetAsUint16(uint16_t* v) override { return integer(v); }
    nsresult GetAsUint32(uint32_t* v) override { return integer(v); }
    nsresult GetAsUint64(uint64_t* v) override { return integer(v); }
    nsresult GetAsFloat(float* v) override
    {
        // Goes through double, so a 64-bit integer may be rounded on the way and again when
        // narrowed to float.
        double d;
        const nsresult rv = asDouble(d);
        if (NS_SUCCEEDED(rv) && v)
            *v = static_cast<float>(d);
        return v ? rv : NS_ERROR_NULL_POINTER;
    }
    nsresult GetAsDouble(double* v) override
    {
        if (!v)
            return NS_ERROR_NULL_POINTER;
        return asDouble(*v);
    }
    nsresult GetAsBool(PRBool* v) override
    {
        if (!v)
            return NS_ERROR_NULL_POINTER;
        double d;
        const nsresult rv = asDouble(d);
        // Nonzero means true, tested on the double without truncating: 0.5 is true here although
        // GetAsInt32 gives 0 for it. Text is not parsed, so the string "true" fails with a
        // conversion error.
        if (NS_SUCCEEDED(rv))
            *v = d != 0 ? PR_TRUE : PR_FALSE;
        return rv;
    }
    nsresult GetAsChar(char* v) override { return integer(v); }
    nsresult GetAsWChar(PRUnichar* v) override { return integer(v); }
    nsresult GetAsID(nsID* v) override
    {
        if (!v)
            return NS_ERROR_NULL_POINTER;
        if (m_type != DT::VTYPE_ID)
            return NS_ERROR_CANNOT_CONVERT_DATA;
        *v = m_id;
        return NS_OK;
    }
    nsresult GetAsAString(nsAString& v) override
    {
        // The text is built in a local string first, so a failed conversion leaves the caller's
        // string as it was.
        std::u16string w;
        const nsresult rv = asWide(w);
        if (NS_FAILED(rv))
            return rv;
        return NS_StringSetData(v, w.data(), static_cast<uint32_t>(w.size()));
    }
    nsresult GetAsDOMString(nsAString& v) override { return GetAsAString(v); }
    nsresult GetAsACString(nsACString& v) override
    {
        std::string n;
        // False asks for one byte per wide unit, which loses the high byte of characters above
        // U+00FF. GetAsAUTF8String passes true and keeps them.
        const nsresult rv = asNarrow(n, false);
        if (NS_FAILED(rv))
            return rv;
        return NS_CStringSetData(v, n.data(), static_cast<uint32_t>(n.size()));
    }
    nsresult GetAsAUTF8String(nsACString& v) override
    {
        std::string n;
        const nsresult rv = asNarrow(n, true);
        if (NS_FAILED(rv))
            return rv;
        return NS_CStringSetData(v, n.data(), static_cast<uint32_t>(n.size()));
    }
    nsresult GetAsString(char** v) override
    {
        // The length is dropped, so text with an embedded zero looks shorter to a caller who
        // measures it by the terminator. Such callers need GetAsStringWithSize.
        PRUint32 size;
        return GetAsStringWithSize(&size, v);
    }
    nsresult GetAsWString(PRUnichar** v) override
    {
        PRUint32 size;
        return GetAsWStringWithSize(&size, v);
    }
    nsresult GetAsISupports(nsISupports** v) override
    {
        if (!v)
            return NS_ERROR_NULL_POINTER;
        *v = nullptr;
        if (m_type != DT::VTYPE_INTERFACE && m_type != DT::VTYPE_INTERFACE_IS)
            return NS_ERROR_CANNOT_CONVERT_DATA;
        // Asking the object for nsISupports, and not handing out the stored pointer, follows the
        // XPCOM rule that this query gives the object's identity pointer. It also adds the
        // reference that the caller must release.
        if (m_object)
            return m_object->QueryInterface(NS_GET_IID(nsISupports), reinterpret_cast<void**>(v));
        // A stored null interface is a valid value: the call succeeds and leaves the result null,
        // so callers must test the pointer as well as the status.
        return NS_OK;
    }
    // Returns both the object and the interface ID it was stored under. The ID is a separate
    // NS_Alloc block that the caller frees, and the object carries a reference that the caller
    // releases. If the final query fails, the ID block has already been handed over and still
    // needs freeing.
    nsresult GetAsInterface(nsIID** iid, void** v) override
    {
        if (!iid || !v)
            return NS_ERROR_NULL_POINTER;
        *iid = nullptr;
        *v = nullptr;
        if (m_type != DT::VTYPE_INTERFACE && m_type != DT::VTYPE_INTERFACE_IS)
            return NS_ERROR_CANNOT_CONVERT_DATA;
        // A value set by SetAsISupports has no ID of its own, and m_id may still hold one from an
        // earlier value because begin() does not reset it. The tag therefore decides whether m_id
        // can be used.
        const nsIID& which = m_type == DT::VTYPE_INTERFACE_IS ? m_id : NS_GET_IID(nsISupports);
        *iid = static_cast<nsIID*>(NS_Alloc(sizeof(nsIID)));
        if (!*iid)
            return NS_ERROR_OUT_OF_MEMORY;
        **iid = which;
        if (m_object)
            return m_object->QueryInterface(which, v);
        return NS_OK;
    }
    // Builds a deep copy for the caller: the block, its strings and a reference on each non-null
    // interface become the caller's, to be given back in the way freeArray does. An array with
    // zero elements succeeds here, while a variant tagged VTYPE_EMPTY_ARRAY is refused by the type
    // check.
    nsresult GetAsArray(PRUint16* type, nsIID* iid, PRUint32* count, void** elements) override
    {
        if (!type || !count || !elements)
            return NS_ERROR_NULL_POINTER;
        if (m_type != DT::VTYPE_ARRAY)
            return NS_ERROR_CANNOT_CONVERT_DATA;
        const size_t size = elementSize(m_elementType);
        // Room for at least one element is requested, so an empty array does not ask for zero
        // bytes and a null result can be read as out of memory.
        void* block = NS_Alloc(size * (m_count ? m_count : 1));
        if (!block)
            return NS_ERROR_OUT_OF_MEMORY;
        for (PRUint32 i = 0; i < m_count; ++i) {
            char* slot = static_cast<char*>(block) + i * size;
            switch (m_elementType) {
            case DT::VTYPE_CHAR_STR: {
                char* copy = static_cast<char*>(NS_Alloc(m_narrowItems[i].size() + 1));
                if (copy)
                    std::memcpy(copy, m_narrowItems[i].c_str(), m_narrowItems[i].size() + 1);
                // Pointers are moved in and out of the untyped block with memcpy, which avoids
                // assuming its alignment or effective type.
                std::memcpy(slot, &copy, sizeof(copy));
                break;
            }
            case DT::VTYPE_WCHAR_STR: {
                PRUnichar* copy = allocCopy(m_wideItems[i]);
                std::memcpy(slot, &copy, sizeof(copy));
                break;
            }
            case DT::VTYPE_INTERFACE:
            case DT::VTYPE_INTERFACE_IS: {
                nsISupports* item = m_objectItems[i].get();
                // This reference belongs to the caller's copy and is separate from the one held in
                // m_objectItems, so the returned array outlives a later change of this variant.
                if (item)
                    item->AddRef();
                std::memcpy(slot, &item, sizeof(item));
                break;
            }
            default:
                // Plain values lie packed in m_bytes with the same stride as the output. With
                // three VTYPE_INT16 elements, m_bytes has 6 bytes and element 2 starts at offset
                // 4.
                std::memcpy(slot, m_bytes.data() + i * size, size);
            }
        }
        *type = m_elementType;
        // The ID is optional for the caller, who needs it just for interface elements.
        if (iid)
            *iid = m_id;
        *count = m_count;
        *elements = block;
        return NS_OK;
    }
    // Returns a zero-terminated NS_Alloc copy that the caller frees with NS_Free. The size leaves
    // out the terminator: "abc" allocates 4 bytes and reports 3.
    nsresult GetAsStringWithSize(PRUint32* size, char** v) override
    {
        if (!size || !v)
            return NS_ERROR_NULL_POINTER;
        std::string n;
        const nsresult rv = asNarrow(n, false);
        if (NS_FAILED(rv))
            return rv;
        *v = static_cast<char*>(NS_Alloc(n.size() + 1));
        if (!*v)
            return NS_ERROR_OUT_OF_MEMORY;
        std::memcpy(*v, n.data(), n.size());
        (*v)[n.size()] = 0;
        *size = static_cast<PRUint32>(n.size());
        return NS_OK;
    }
    nsresult GetAsWStringWithSize(PRUint32* size, PRUnichar** v) override
    {
        if (!size || !v)
            return NS_ERROR_NULL_POINTER;
        std::u16string w;
        const nsresult rv = asWide(w);
        if (NS_FAILED(rv))
            return rv;
        *v = allocCopy(w);
        if (!*v)
            return NS_ERROR_OUT_OF_MEMORY;
        *size = static_cast<PRUint32>(w.size());
        return NS_OK;
    }

    nsresult GetWritable(PRBool* writable) override
    {
        if (!writable)
            return NS_ERROR_NULL_POINTER;
        *writable = m_writable;
        return NS_OK;
    }
    nsresult SetWritable(PRBool writable) override
    {
        // Locking is one-way: once the flag is false it cannot be raised again, though clearing it
        // twice is harmless. The setters fail from then on, while the getters keep working.
        if (!m_writable && writable)
            return NS_ERROR_FAILURE;
        m_writable = writable ? PR_TRUE : PR_FALSE;
        return NS_OK;
    }
    nsresult SetAsInt8(int8_t v) override { return setSigned(DT::VTYPE_INT8, v); }
    nsresult SetAsInt16(int16_t v) override { return setSigned(DT::VTYPE_INT16, v); }
    nsresult SetAsInt32(int32_t v) override { return setSigned(DT::VTYPE_INT32, v); }
    nsresult SetAsInt64(int64_t v) override { return setSigned(DT::VTYPE_INT64, v); }
    nsresult SetAsUint8(uint8_t v) override { return setUnsigned(DT::VTYPE_UINT8, v); }
    nsresult SetAsUint16(uint16_t v) override { return setUnsigned(DT::VTYPE_UINT16, v); }
    nsresult SetAsUint32(uint32_t v) override { return setUnsigned(DT::VTYPE_UINT32, v); }
    nsresult SetAsUint64(uint64_t v) override { return setUnsigned(DT::VTYPE_UINT64, v); }
    nsresult SetAsFloat(float v) override { return setReal(DT::VTYPE_FLOAT, v); }
    nsresult SetAsDouble(double v) override { return setReal(DT::VTYPE_DOUBLE, v); }
    // Any nonzero PRBool is stored as 1, so reading a bool back as an integer gives 0 or 1.
    nsresult SetAsBool(PRBool v) override { return setUnsigned(DT::VTYPE_BOOL, v ? 1 : 0); }
    nsresult SetAsChar(char v) override
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = DT::VTYPE_CHAR;
        m_narrow.assign(1, v);
        // The character is kept twice, as text for the string getters and as a number for the
        // numeric ones. The cast keeps byte 0xE9 as 233 instead of a sign-extended value where
        // char is signed.
        m_unsigned = static_cast<unsigned char>(v);
        return NS_OK;
    }
    nsresult SetAsWChar(PRUnichar v) override
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = DT::VTYPE_WCHAR;
        m_wide.assign(1, v);
        m_unsigned = v;
        return NS_OK;
    }
    nsresult SetAsID(const nsID& v) override
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = DT::VTYPE_ID;
        m_id = v;
        return NS_OK;
    }
    nsresult SetAsAString(const nsAString& v) override { return setWideFrom(DT::VTYPE_ASTRING, v); }
    nsresult SetAsDOMString(const nsAString& v) override { return setWideFrom(DT::VTYPE_DOMSTRING, v); }
    nsresult SetAsACString(const nsACString& v) override { return setNarrowFrom(DT::VTYPE_CSTRING, v); }
    nsresult SetAsAUTF8String(const nsACString& v) override { return setNarrowFrom(DT::VTYPE_UTF8STRING, v); }
    nsresult SetAsString(const char* v) override
    {
        if (!v)
            return NS_ERROR_NULL_POINTER;
        // The sized setter copies the text but tags it VTYPE_STRING_SIZE_IS. The second call then
        // changes the tag alone and leaves m_narrow intact, so it must come after the copy and
        // must not pass the clear flag.
        const nsresult rv = SetAsStringWithSize(static_cast<PRUint32>(std::strlen(v)), v);
        return NS_FAILED(rv) ? rv : setTypeOnly(DT::VTYPE_CHAR_STR);
    }
    nsresult SetAsWString(const PRUnichar* v) override
    {
        if (!v)
            return NS_ERROR_NULL_POINTER;
        const nsresult rv = SetAsWStringWithSize(static_cast<PRUint32>(text(v).size()), v);
        return NS_FAILED(rv) ? rv : setTypeOnly(DT::VTYPE_WCHAR_STR);
    }
    nsresult SetAsISupports(nsISupports* v) override
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = DT::VTYPE_INTERFACE;
        m_object = v;
        return NS_OK;
    }
    nsresult SetAsInterface(const nsIID& iid, void* v) override
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = DT::VTYPE_INTERFACE_IS;
        m_id = iid;
        // The pointer is held as nsISupports, whatever the ID says, so v must be an XPCOM
        // interface pointer matching iid or null. GetAsInterface later queries it for this ID.
        m_object = static_cast<nsISupports*>(v);
        return NS_OK;
    }
    // Copies the elements into one of four containers chosen by element type: strings, wide
    // strings, interfaces or packed bytes. The caller keeps ownership of its block and of the
    // strings in it.
    nsresult SetAsArray(PRUint16 type, const nsIID* iid, PRUint32 count, void* elements) override
    {
        const size_t size = elementSize(type);
        // Arguments are checked before begin(), so a bad element type or a missing block leaves
        // the old value in place. A null block is accepted when count is zero.
        if (!size || (count && !elements))
            return NS_ERROR_ILLEGAL_VALUE;
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = DT::VTYPE_ARRAY;
        m_elementType = type;
        // Without an ID, the elements are treated as nsISupports, so GetAsArray has a definite ID
        // to report.
        m_id = iid ? *iid : NS_GET_IID(nsISupports);
        m_count = count;
        for (PRUint32 i = 0; i < count; ++i) {
            const char* slot = static_cast<const char*>(elements) + i * size;
            switch (type) {
            case DT::VTYPE_CHAR_STR: {
                const char* item;
                std::memcpy(&item, slot, sizeof(item));
                // A null string is stored as an empty one, because std::string cannot be built
                // from null; it therefore comes back from GetAsArray as an empty string, not as
                // null.
                m_narrowItems.emplace_back(item ? item : "");
                break;
            }
            case DT::VTYPE_WCHAR_STR: {
                const PRUnichar* item;
                std::memcpy(&item, slot, sizeof(item));
                m_wideItems.push_back(text(item));
                break;
            }
            case DT::VTYPE_INTERFACE:
            case DT::VTYPE_INTERFACE_IS: {
                nsISupports* item;
                std::memcpy(&item, slot, sizeof(item));
                m_objectItems.emplace_back(item);
                break;
            }
            default:
                m_bytes.insert(m_bytes.end(), slot, slot + size);
            }
        }
        return NS_OK;
    }
    nsresult SetAsStringWithSize(PRUint32 size, const char* v) override
    {
        if (!v && size)
            return NS_ERROR_NULL_POINTER;
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = DT::VTYPE_STRING_SIZE_IS;
        // The explicit length keeps embedded zero bytes. Null gets this far only with size 0,
        // where the empty literal gives assign a valid pointer.
        m_narrow.assign(v ? v : "", size);
        return NS_OK;
    }
    nsresult SetAsWStringWithSize(PRUint32 size, const PRUnichar* v) override
    {
        if (!v && size)
            return NS_ERROR_NULL_POINTER;
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = DT::VTYPE_WSTRING_SIZE_IS;
        // Null with size 0 needs no assignment, since begin() has already emptied m_wide.
        if (v)
            m_wide.assign(v, size);
        return NS_OK;
    }
    nsresult SetAsVoid() override { return setTypeOnly(DT::VTYPE_VOID, true); }
    nsresult SetAsEmpty() override { return setTypeOnly(DT::VTYPE_EMPTY, true); }
    nsresult SetAsEmptyArray() override { return setTypeOnly(DT::VTYPE_EMPTY_ARRAY, true); }
    // Copies another variant through its public getters, so the source may be a different
    // implementation of nsIVariant. The source's type tag picks a getter of the same type, which
    // avoids a lossy conversion. Values are fetched into locals or fresh blocks before a setter
    // clears this object, so copying a variant onto itself also keeps its value.
    nsresult SetFromVariant(nsIVariant* v) override
    {
        if (!v)
            return NS_ERROR_NULL_POINTER;
        if (!m_writable)
            return NS_ERROR_FAILURE;
        PRUint16 type;
        v->GetDataType(&type);
        switch (type) {
        // The getter runs while the arguments are evaluated, and the lambda captures x by
        // reference, so the setter sees the filled value. If the getter fails, the lambda is not
        // run and x is never read.
        case DT::VTYPE_INT8: { int8_t x; return fromGetter(v->GetAsInt8(&x), [&] { return SetAsInt8(x); }); }
        case DT::VTYPE_INT16: { int16_t x; return fromGetter(v->GetAsInt16(&x), [&] { return SetAsInt16(x); }); }
        case DT::VTYPE_INT32: { int32_t x; return fromGetter(v->GetAsInt32(&x), [&] { return SetAsInt32(x); }); }
        case DT::VTYPE_INT64: { int64_t x; return fromGetter(v->GetAsInt64(&x), [&] { return SetAsInt64(x); }); }
        case DT::VTYPE_UINT8: { uint8_t x; return fromGetter(v->GetAsUint8(&x), [&] { return SetAsUint8(x); }); }
        case DT::VTYPE_UINT16: { uint16_t x; return fromGetter(v->GetAsUint16(&x), [&] { return SetAsUint16(x); }); }
        case DT::VTYPE_UINT32: { uint32_t x; return fromGetter(v->GetAsUint32(&x), [&] { return SetAsUint32(x); }); }
        case DT::VTYPE_UINT64: { uint64_t x; return fromGetter(v->GetAsUint64(&x), [&] { return SetAsUint64(x); }); }
        case DT::VTYPE_FLOAT: { float x; return fromGetter(v->GetAsFloat(&x), [&] { return SetAsFloat(x); }); }
        case DT::VTYPE_DOUBLE: { double x; return fromGetter(v->GetAsDouble(&x), [&] { return SetAsDouble(x); }); }
        case DT::VTYPE_BOOL: { PRBool x; return fromGetter(v->GetAsBool(&x), [&] { return SetAsBool(x); }); }
        case DT::VTYPE_CHAR: { char x; return fromGetter(v->GetAsChar(&x), [&] { return SetAsChar(x); }); }
        case DT::VTYPE_WCHAR: { PRUnichar x; return fromGetter(v->GetAsWChar(&x), [&] { return SetAsWChar(x); }); }
        case DT::VTYPE_ID: { nsID x; return fromGetter(v->GetAsID(&x), [&] { return SetAsID(x); }); }
        case DT::VTYPE_VOID: return SetAsVoid();
        case DT::VTYPE_EMPTY: return SetAsEmpty();
        case DT::VTYPE_EMPTY_ARRAY: return SetAsEmptyArray();
        // The four narrow types share one path, because the sized getter keeps both length and
        // embedded zeros. The sized setter tags the copy VTYPE_STRING_SIZE_IS, so the source's own
        // tag is put back afterwards; for VTYPE_UTF8STRING that tag decides how asWide decodes the
        // bytes.
        case DT::VTYPE_CHAR_STR: case DT::VTYPE_STRING_SIZE_IS: case DT::VTYPE_CSTRING: case DT::VTYPE_UTF8STRING: {
            PRUint32 size;
            char* x = nullptr;
            nsresult rv = v->GetAsStringWithSize(&size, &x);
            if (NS_SUCCEEDED(rv)) {
                rv = SetAsStringWithSize(size, x);
                setTypeOnly(type);
            }
            NS_Free(x);
            return rv;
        }
        case DT::VTYPE_WCHAR_STR: case DT::VTYPE_WSTRING_SIZE_IS: case DT::VTYPE_DOMSTRING: case DT::VTYPE_ASTRING: {
            PRUint32 size;
            PRUnichar* x = nullptr;
            nsresult rv = v->GetAsWStringWithSize(&size, &x);
            if (NS_SUCCEEDED(rv)) {
                rv = SetAsWStringWithSize(size, x);
                setTypeOnly(type);
            }
            NS_Free(x);
            return rv;
        }
        case DT::VTYPE_INTERFACE: case DT::VTYPE_INTERFACE_IS: {
            nsIID* iid = nullptr;
            void* object = nullptr;
            nsresult rv = v->GetAsInterface(&iid, &object);
            if (NS_SUCCEEDED(rv) && iid) {
                // The two tags are kept apart so the copy reports the same data type, and an ID,
                // if there was one, is carried along.
                rv = type == DT::VTYPE_INTERFACE ? SetAsISupports(static_cast<nsISupports*>(object))
                                                 : SetAsInterface(*iid, object);
            }
            // This gives back the reference that GetAsInterface added for the temporary pointer.
            if (object)
                static_cast<nsISupports*>(object)->Release();
            NS_Free(iid);
            return rv;
        }
        case DT::VTYPE_ARRAY: {
            PRUint16 elementType;
            nsIID iid;
            PRUint32 count;
            void* elements = nullptr;
            nsresult rv = v->GetAsArray(&elementType, &iid, &count, &elements);
            if (NS_FAILED(rv))
                return rv;
            rv = SetAsArray(elementType, &iid, count, elements);
            // SetAsArray has made its own copies by now, so the temporary block is released with
            // the type and count it was created with, whether or not the setter succeeded.
            freeArray(elementType, count, elements);
            return rv;
        }
        default:
            return NS_ERROR_CANNOT_CONVERT_DATA;
        }
    }

    // Undoes what GetAsArray allocates: strings are freed, interfaces released, then the block
    // itself goes. Elements must be handled first because their pointers live in the block.
    // Numeric and ID elements own nothing, so for them the loop has no effect.
    static void freeArray(PRUint16 type, PRUint32 count, void* elements)
    {
        const size_t size = elementSize(type);
        for (PRUint32 i = 0; i < count; ++i) {
            void* item;
            const char* slot = static_cast<const char*>(elements) + i * size;
            if (type == DT::VTYPE_CHAR_STR || type == DT::VTYPE_WCHAR_STR) {
                std::memcpy(&item, slot, sizeof(item));
                NS_Free(item);
            } else if (type == DT::VTYPE_INTERFACE || type == DT::VTYPE_INTERFACE_IS) {
                std::memcpy(&item, slot, sizeof(item));
                if (item)
                    static_cast<nsISupports*>(item)->Release();
            }
        }
        NS_Free(elements);
    }

private:
    // A private destructor stops outside code from deleting the object directly or creating it on
    // the stack; its life is governed by the reference count.
    ~Variant() = default;

    template <class F>
    nsresult fromGetter(nsresult rv, F set)
    {
        return NS_FAILED(rv) ? rv : set();
    }

    // Gate and reset for the setters. It returns false without touching anything when the variant
    // is locked, otherwise it drops the old value, including held interfaces, and leaves the tag
    // at VTYPE_EMPTY. m_id and m_elementType keep their old contents, which is harmless while
    // readers check m_type first. A new storage member should be cleared here too, or array
    // elements would pile up across calls.
    bool begin()
    {
        if (!m_writable)
            return false;
        m_type = DT::VTYPE_EMPTY;
        m_signed = 0;
        m_unsigned = 0;
        m_real = 0;
        m_narrow.clear();
        m_wide.clear();
        m_object.reset();
        m_bytes.clear();
        m_narrowItems.clear();
        m_wideItems.clear();
        m_objectItems.clear();
        m_count = 0;
        return true;
    }
    // With clear set, it wipes the value and stores a bare tag, as for void and empty. Without it,
    // the stored value stays and gets a new tag, so the new type must use the same storage member
    // as the old one.
    nsresult setTypeOnly(PRUint16 type, bool clear = false)
    {
        if (clear && !begin())
            return NS_ERROR_FAILURE;
        if (!m_writable)
            return NS_ERROR_FAILURE;
        m_type = type;
        return NS_OK;
    }
    nsresult setSigned(PRUint16 type, int64_t v)
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = type;
        m_signed = v;
        return NS_OK;
    }
    // Bool values share this slot with the unsigned integers, so the numeric readers handle them
    // in the same branch.
    nsresult setUnsigned(PRUint16 type, uint64_t v)
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = type;
        m_unsigned = v;
        return NS_OK;
    }
    nsresult setReal(PRUint16 type, double v)
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = type;
        m_real = v;
        return NS_OK;
    }
    nsresult setWideFrom(PRUint16 type, const nsAString& v)
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = type;
        m_wide = text(v);
        return NS_OK;
    }
    nsresult setNarrowFrom(PRUint16 type, const nsACString& v)
    {
        if (!begin())
            return NS_ERROR_FAILURE;
        m_type = type;
        m_narrow = text(v);
        return NS_OK;
    }

    // Reads a numeric value from the slot its tag selects. Integers beyond 2^53 may be rounded:
    // 9007199254740993 becomes 9007199254740992. On failure d is left unset, so callers must check
    // the status before using it.
    nsresult asDouble(double& d) const
    {
        switch (m_type) {
        case DT::VTYPE_INT8: case DT::VTYPE_INT16: case DT::VTYPE_INT32: case DT::VTYPE_INT64:
            d = static_cast<double>(m_signed);
            return NS_OK;
        case DT::VTYPE_UINT8: case DT::VTYPE_UINT16: case DT::VTYPE_UINT32: case DT::VTYPE_UINT64:
        case DT::VTYPE_BOOL: case DT::VTYPE_CHAR: case DT::VTYPE_WCHAR:
            d = static_cast<double>(m_unsigned);
            return NS_OK;
        case DT::VTYPE_FLOAT: case DT::VTYPE_DOUBLE:
            d = m_real;
            return NS_OK;
        default:
            return NS_ERROR_CANNOT_CONVERT_DATA;
        }
    }

    // Integers convert by truncation; a real outside the target's range cannot be converted.
    template <class T>
    nsresult integer(T* v) const
    {
        if (!v)
            return NS_ERROR_NULL_POINTER;
        switch (m_type) {
        case DT::VTYPE_INT8: case DT::VTYPE_INT16: case DT::VTYPE_INT32: case DT::VTYPE_INT64:
            *v = static_cast<T>(m_signed);
            return NS_OK;
        case DT::VTYPE_UINT8: case DT::VTYPE_UINT16: case DT::VTYPE_UINT32: case DT::VTYPE_UINT64:
        case DT::VTYPE_BOOL: case DT::VTYPE_CHAR: case DT::VTYPE_WCHAR:
            *v = static_cast<T>(m_unsigned);
            return NS_OK;
        case DT::VTYPE_FLOAT: case DT::VTYPE_DOUBLE: {
            // The fraction is dropped before the range test, so for int8 a value of 127.9 becomes
            // 127 and is accepted, while 128.0 is refused. For an unsigned target, -0.5 becomes
            // zero and passes, but -1.0 fails.
            const double t = std::trunc(m_real);
            // Written as a negated "inside the range" test so that NaN, for which both comparisons
            // are false, is refused too.
            if (!(t >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
                  t <= static_cast<double>(std::numeric_limits<T>::max())))
                return NS_ERROR_CANNOT_CONVERT_DATA;
            *v = static_cast<T>(t);
            return NS_OK;
        }
        default:
            return NS_ERROR_CANNOT_CONVERT_DATA;
        }
    }

    nsresult asWide(std::u16string& w) const
    {
        if (isWideText(m_type)) {
            w = m_wide;
            return NS_OK;
        }
        // This test must come before isNarrowText, which also accepts VTYPE_UTF8STRING. The bytes
        // C3 A9 decode here to the single unit U+00E9; the branch below would turn them into two
        // units, U+00C3 and U+00A9.
        if (m_type == DT::VTYPE_UTF8STRING) {
            w = utf8ToWide(m_narrow);
            return NS_OK;
        }
        if (isNarrowText(m_type)) {
            w.clear();
            // Each byte becomes one unit of the same value. Without the unsigned cast, byte 0xE9
            // would be sign-extended to 0xFFE9 where char is signed.
            for (char c : m_narrow)
                w.push_back(static_cast<unsigned char>(c));
            return NS_OK;
        }
        return NS_ERROR_CANNOT_CONVERT_DATA;
    }

    // The utf8 flag matters for wide sources alone; narrow text is returned byte for byte. For
    // U+20AC, true gives the bytes E2 82 AC, while false keeps just the low byte AC.
    nsresult asNarrow(std::string& n, bool utf8) const
    {
        if (isNarrowText(m_type)) {
            n = m_narrow;
            return NS_OK;
        }
        if (isWideText(m_type)) {
            if (utf8) {
                n = wideToUtf8(m_wide);
            } else {
                n.clear();
                for (PRUnichar c : m_wide)
                    n.push_back(static_cast<char>(c));
            }
            return NS_OK;
        }
        return NS_ERROR_CANNOT_CONVERT_DATA;
    }

    PRBool m_writable = PR_TRUE;
    PRUint16 m_type = DT::VTYPE_EMPTY;
    int64_t m_signed = 0;
    uint64_t m_unsigned = 0;
    double m_real = 0;
    // Shared by three uses: the value of a VTYPE_ID, the interface ID of a VTYPE_INTERFACE_IS, and
    // the element ID of an array. Its meaning depends on m_type.
    nsID m_id{};
    std::string m_narrow;
    std::u16string m_wide;
    Ptr<nsISupports> m_object;
    PRUint16 m_elementType = 0;
    // Number of array elements, kept apart from the containers because only one of the four is
    // filled and m_bytes counts bytes, not elements.
    PRUint32 m_count = 0;
    std::vector<char> m_bytes;
    std::vector<std::string> m_narrowItems;
    std::vector<std::u16string> m_wideItems;
    std::vector<Ptr<nsISupports>> m_objectItems;
};

} // namespace

// Creation entry point. The new variant starts out writable and tagged VTYPE_EMPTY, so the value
// getters report a conversion error until something is set.
nsresult newVariant(nsISupports* outer, const nsIID& iid, void** result)
{
    return construct<Variant>(outer, iid, result);
}

} // namespace layer
} // namespace xpcom
