/*
 * Declares a tagged value as two interfaces, one that reads it and one that adds the setters. A
 * reader asks for the tag first and then calls the getter that fits it; the value comes back
 * through an out parameter and the nsresult tells whether it is there. Tag numbers and the order
 * of the virtual methods are a binary contract between separately built libraries, so a method
 * inserted in the middle would make existing components call the wrong one.
 */
#ifndef XPCOM_LAYER_VARIANT_H
#define XPCOM_LAYER_VARIANT_H

// Script values as the component model carries them. The writable variant is created
// through the component manager by NS_VARIANT_CONTRACTID.

#include "xpcom/xpcom.h"

// The tags are 16 bits wide to match the PRUint16 that GetDataType, GetAsArray and SetAsArray
// carry. Being unscoped inside the struct, they are written nsIDataType::VTYPE_INT32 and convert
// to PRUint16 without a cast.
struct nsIDataType {
    enum : PRUint16 {
        VTYPE_INT8 = 0,
        VTYPE_INT16 = 1,
        VTYPE_INT32 = 2,
        VTYPE_INT64 = 3,
        // Each unsigned tag is its signed counterpart plus 4: VTYPE_INT32 is 2 and VTYPE_UINT32 is
        // 6.
        VTYPE_UINT8 = 4,
        VTYPE_UINT16 = 5,
        VTYPE_UINT32 = 6,
        VTYPE_UINT64 = 7,
        VTYPE_FLOAT = 8,
        VTYPE_DOUBLE = 9,
        VTYPE_BOOL = 10,
        VTYPE_CHAR = 11,
        VTYPE_WCHAR = 12,
        VTYPE_VOID = 13,
        VTYPE_ID = 14,
        VTYPE_DOMSTRING = 15,
        VTYPE_CHAR_STR = 16,
        VTYPE_WCHAR_STR = 17,
        VTYPE_INTERFACE = 18,
        VTYPE_INTERFACE_IS = 19,
        VTYPE_ARRAY = 20,
        VTYPE_STRING_SIZE_IS = 21,
        VTYPE_WSTRING_SIZE_IS = 22,
        VTYPE_UTF8STRING = 23,
        VTYPE_CSTRING = 24,
        VTYPE_ASTRING = 25,
        // The run of tags ends at 25 and these two sit at 254 and 255, so a table indexed by tag
        // cannot be sized by counting the enumerators.
        VTYPE_EMPTY_ARRAY = 254,
        VTYPE_EMPTY = 255
    };
};

// The nsISupports destructor is not virtual, so a holder ends its use with Release and must not
// delete through this pointer.
class nsIVariant : public nsISupports {
public:
    static constexpr nsIID kIID = {0xe9fbfc50, 0x98d6, 0x4731, {0x95, 0x3b, 0x35, 0x24, 0xd6, 0xaf, 0xd8, 0x97}};
    virtual nsresult GetDataType(PRUint16* type) = 0;
    virtual nsresult GetAsInt8(int8_t* value) = 0;
    virtual nsresult GetAsInt16(int16_t* value) = 0;
    virtual nsresult GetAsInt32(int32_t* value) = 0;
    virtual nsresult GetAsInt64(int64_t* value) = 0;
    virtual nsresult GetAsUint8(uint8_t* value) = 0;
    virtual nsresult GetAsUint16(uint16_t* value) = 0;
    virtual nsresult GetAsUint32(uint32_t* value) = 0;
    virtual nsresult GetAsUint64(uint64_t* value) = 0;
    virtual nsresult GetAsFloat(float* value) = 0;
    virtual nsresult GetAsDouble(double* value) = 0;
    virtual nsresult GetAsBool(PRBool* value) = 0;
    virtual nsresult GetAsChar(char* value) = 0;
    virtual nsresult GetAsWChar(PRUnichar* value) = 0;
    virtual nsresult GetAsID(nsID* value) = 0;
    // The caller supplies the container, and it must be initialized, as an nsString is:
    // NS_StringSetData refuses a bare nsAString whose mData is null.
    virtual nsresult GetAsAString(nsAString& value) = 0;
    virtual nsresult GetAsDOMString(nsAString& value) = 0;
    virtual nsresult GetAsACString(nsACString& value) = 0;
    virtual nsresult GetAsAUTF8String(nsACString& value) = 0;
    // Copies in blocks from NS_Alloc, which the caller frees with NS_Free.
    virtual nsresult GetAsString(char** value) = 0;
    virtual nsresult GetAsWString(PRUnichar** value) = 0;
    virtual nsresult GetAsISupports(nsISupports** value) = 0;
    // The identifier comes back beside the pointer because a void* does not say which interface it
    // may be cast to.
    virtual nsresult GetAsInterface(nsIID** iid, void** value) = 0;
    // A copy of the elements in one NS_Alloc block (strings each in their own block,
    // interfaces with a reference added).
    virtual nsresult GetAsArray(PRUint16* type, nsIID* iid, PRUint32* count, void** elements) = 0;
    virtual nsresult GetAsStringWithSize(PRUint32* size, char** value) = 0;
    virtual nsresult GetAsWStringWithSize(PRUint32* size, PRUnichar** value) = 0;
};

// Extends the reading interface by single inheritance, so a writable variant can be passed
// wherever an nsIVariant is expected.
class nsIWritableVariant : public nsIVariant {
public:
    static constexpr nsIID kIID = {0x5586a590, 0x8c82, 0x11d5, {0x90, 0xf3, 0x00, 0x10, 0xa4, 0xe7, 0x3d, 0x9a}};
    virtual nsresult GetWritable(PRBool* writable) = 0;
    virtual nsresult SetWritable(PRBool writable) = 0;
    virtual nsresult SetAsInt8(int8_t value) = 0;
    virtual nsresult SetAsInt16(int16_t value) = 0;
    virtual nsresult SetAsInt32(int32_t value) = 0;
    virtual nsresult SetAsInt64(int64_t value) = 0;
    virtual nsresult SetAsUint8(uint8_t value) = 0;
    virtual nsresult SetAsUint16(uint16_t value) = 0;
    virtual nsresult SetAsUint32(uint32_t value) = 0;
    virtual nsresult SetAsUint64(uint64_t value) = 0;
    virtual nsresult SetAsFloat(float value) = 0;
    virtual nsresult SetAsDouble(double value) = 0;
    virtual nsresult SetAsBool(PRBool value) = 0;
    virtual nsresult SetAsChar(char value) = 0;
    virtual nsresult SetAsWChar(PRUnichar value) = 0;
    virtual nsresult SetAsID(const nsID& value) = 0;
    virtual nsresult SetAsAString(const nsAString& value) = 0;
    virtual nsresult SetAsDOMString(const nsAString& value) = 0;
    virtual nsresult SetAsACString(const nsACString& value) = 0;
    virtual nsresult SetAsAUTF8String(const nsACString& value) = 0;
    virtual nsresult SetAsString(const char* value) = 0;
    virtual nsresult SetAsWString(const PRUnichar* value) = 0;
    virtual nsresult SetAsISupports(nsISupports* value) = 0;
    // The value loses its type here, so the caller must pass a pointer to exactly the interface
    // that iid names; another base of the same object may lie at a different address.
    virtual nsresult SetAsInterface(const nsIID& iid, void* value) = 0;
    // The elements are untyped, so type must describe what the block really holds. Here iid is a
    // pointer, unlike the reference in SetAsInterface, so the signature allows null.
    virtual nsresult SetAsArray(PRUint16 type, const nsIID* iid, PRUint32 count, void* elements) = 0;
    virtual nsresult SetAsStringWithSize(PRUint32 size, const char* value) = 0;
    virtual nsresult SetAsWStringWithSize(PRUint32 size, const PRUnichar* value) = 0;
    virtual nsresult SetAsVoid() = 0;
    virtual nsresult SetAsEmpty() = 0;
    virtual nsresult SetAsEmptyArray() = 0;
    // Takes the reading interface, so the source need not be writable.
    virtual nsresult SetFromVariant(nsIVariant* value) = 0;
};

#endif
