#ifndef TESSARY_TVARIANT_H
#define TESSARY_TVARIANT_H

// Tessary's host value: the one value type that crosses the component interface.
// Layout is part of the binary contract with the platform and the browser hosts:
// a value area as wide as the calendar time it may hold (56 bytes on x86-64, 44 on i386),
// a 32-bit element count and a 16-bit type code: 64 bytes on x86-64, 52 on i386, where
// 64-bit members sit on 4-byte boundaries. The empty value is the one with every byte zero.

#include <cstddef>
#include <cstdint>
#include <ctime>

// The host's character: one UTF-16 code unit. Host strings are zero-terminated arrays of it.
typedef unsigned short WCHAR_T;

// Type codes of tVariant::type.
enum tVariantType : uint16_t {
    TV_EMPTY = 0,
    TV_NULL = 1,
    TV_I2 = 2,        // 16-bit integer
    TV_I4 = 3,        // 32-bit integer
    TV_R4 = 4,        // float
    TV_R8 = 5,        // double
    TV_DATE = 6,      // date as a floating-point day count
    TV_TM = 7,        // date as broken-down calendar time (struct tm)
    TV_PSTR = 8,      // narrow string: pointer and length in bytes
    TV_ERROR = 10,    // error code, read as a 32-bit integer
    TV_BOOL = 11,
    TV_VARIANT = 12,  // reference to another tVariant
    TV_I1 = 13,       // 8-bit integer
    TV_UI1 = 14,      // unsigned 8-bit
    TV_UI2 = 15,      // unsigned 16-bit
    TV_UI4 = 16,      // unsigned 32-bit
    TV_I8 = 17,       // 64-bit integer
    TV_UI8 = 18,      // unsigned 64-bit
    TV_INT = 19,      // integer
    TV_UINT = 20,     // unsigned integer
    TV_HRESULT = 21,  // result code
    TV_PWSTR = 22,    // wide string: pointer and length in 16-bit units
    TV_BLOB = 23      // binary data: pointer and length in bytes
};

// Interface identifier carried beside an interface pointer.
struct tVariantIID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct tVariant {
    union Value {
        int8_t i8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        float r4;
        double r8;
        double date;
        bool b;
        struct tm tmVal;
        struct {
            char* ptr;
            uint32_t len;       // bytes, without the terminating zero
        } str;                  // TV_PSTR
        struct {
            WCHAR_T* ptr;
            uint32_t len;       // 16-bit units, without the terminating zero
        } wstr;                 // TV_PWSTR
        struct {
            char* ptr;
            uint32_t len;       // bytes
        } blob;                 // TV_BLOB
        tVariant* ref;          // TV_VARIANT
        struct {
            void* ptr;
            tVariantIID iid;
        } iface;
#if UINTPTR_MAX > 0xFFFFFFFFu
        unsigned char raw[56];
#else
        unsigned char raw[44];
#endif
    } value;
    uint32_t elements;  // element count; only ever cleared by the framework
    uint16_t type;      // tVariantType
};

#if UINTPTR_MAX > 0xFFFFFFFFu && defined(__x86_64__)
static_assert(sizeof(tVariant) == 64, "tVariant must be 64 bytes on x86-64");
static_assert(sizeof(tVariant::Value) == 56, "tVariant value area must be 56 bytes on x86-64");
static_assert(offsetof(tVariant, value) == 0, "value area first");
static_assert(offsetof(tVariant, elements) == 56, "element count at 56");
static_assert(offsetof(tVariant, type) == 60, "type code at 60");
#endif
#if defined(__i386__)
static_assert(sizeof(tVariant) == 52, "tVariant must be 52 bytes on i386");
static_assert(sizeof(tVariant::Value) == 44, "tVariant value area must be 44 bytes on i386");
static_assert(offsetof(tVariant, value) == 0, "value area first");
static_assert(offsetof(tVariant, elements) == 44, "element count at 44");
static_assert(offsetof(tVariant, type) == 48, "type code at 48");
#endif

#endif
