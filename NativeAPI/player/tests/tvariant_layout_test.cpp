/*
 * Pins the binary contract between a component and its host. The layout tests check the size,
 * offsets and type codes of tVariant, and the interface tests check where base classes and virtual
 * functions sit. Component and Host override the operations so that each stores its name in
 * `last`; callSlot then invokes a function by table position and the test compares the stored name
 * with the expected one. A change of member order, width or declaration order in the headers shows
 * up here.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "pconversion.h"
#include "tessary/addin.h"

// Sizes and offsets: the host value's binary layout (value area, then a 32-bit count,
// then the 16-bit type code). The value area is as wide as struct tm, its widest member:
// 56 bytes on x86-64; on i386 9 ints, a long and a pointer, 44 bytes (glibc's <time.h>).
TEST(TVariantLayout, FieldsInPlace)
{
#if defined(__x86_64__)
    // The value takes 56 bytes, the count 4 and the code 2, which makes 62; 8-byte alignment
    // rounds the whole up to 64.
    EXPECT_EQ(sizeof(tVariant), 64u);
    EXPECT_EQ(offsetof(tVariant, value), 0u);
    EXPECT_EQ(offsetof(tVariant, elements), 56u);
    EXPECT_EQ(offsetof(tVariant, type), 60u);
    EXPECT_EQ(sizeof(tVariant::Value), 56u);
#elif defined(__i386__)
    EXPECT_EQ(sizeof(struct tm), 44u);
    EXPECT_EQ(sizeof(tVariant), 52u);  // 44 + 4 + 2, padded to the 4-byte alignment of i386
    EXPECT_EQ(offsetof(tVariant, value), 0u);
    EXPECT_EQ(offsetof(tVariant, elements), 44u);
    EXPECT_EQ(offsetof(tVariant, type), 48u);
    EXPECT_EQ(sizeof(tVariant::Value), 44u);
    EXPECT_EQ(alignof(tVariant), 4u);
    // 64-bit members share the area's start with the 32-bit ones.
    tVariant w{};
    // x86 stores the low half first, so the 32-bit member at the same address reads 0x55667788.
    w.value.u64 = 0x1122334455667788ull;
    EXPECT_EQ(w.value.u32, 0x55667788u);
#else
    GTEST_SKIP() << "layout checked on x86-64 and i386 only";
#endif
    // wchar_t is 4 bytes wide on Linux, so it cannot stand in for the host's 16-bit text unit.
    EXPECT_EQ(sizeof(WCHAR_T), 2u);
    // Strings and binaries: the data pointer first, its 32-bit length right after it.
    tVariant v;
    EXPECT_EQ(reinterpret_cast<char*>(&v.value.wstr.ptr), reinterpret_cast<char*>(&v));
    // No gap lies between pointer and length: the distance is 8 on x86-64 and 4 on i386.
    EXPECT_EQ(reinterpret_cast<char*>(&v.value.wstr.len) - reinterpret_cast<char*>(&v), (long)sizeof(void*));
    EXPECT_EQ(reinterpret_cast<char*>(&v.value.str.len), reinterpret_cast<char*>(&v.value.blob.len));
}

TEST(TVariantLayout, EmptyValueIsAllZeroBytes)
{
    tVariant v;
    // The fill pattern makes a byte that empty2var leaves alone visible.
    std::memset(&v, 0x5A, sizeof v);
    ASSERT_TRUE(player::empty2var(&v));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&v);
    // The loop runs over the full size, so padding counts as well: on x86-64 that includes bytes
    // 62 and 63.
    for (std::size_t i = 0; i < sizeof v; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(v.type, TV_EMPTY);

    // TV_EMPTY is 0, so a value-initialized tVariant is already a valid empty value and needs no
    // call to empty2var.
    tVariant zeroed{};
    EXPECT_EQ(zeroed.type, TV_EMPTY);
}

TEST(TVariantLayout, TypeCodesAreTheHostsNumbers)
{
    // Codes as the host defines them.
    struct {
        // The host sees just the number in the type field, so inserting or reordering an
        // enumerator would make it read the wrong member. The codes run from 0 to 23 with 9 left
        // out.
        int code;
        int expected;
    } rows[] = {{TV_EMPTY, 0},  {TV_NULL, 1},  {TV_I2, 2},    {TV_I4, 3},     {TV_R4, 4},      {TV_R8, 5},
                {TV_DATE, 6},   {TV_TM, 7},    {TV_PSTR, 8},  {TV_ERROR, 10}, {TV_BOOL, 11},   {TV_VARIANT, 12},
                {TV_I1, 13},    {TV_UI1, 14},  {TV_UI2, 15},  {TV_UI4, 16},   {TV_I8, 17},     {TV_UI8, 18},
                {TV_INT, 19},   {TV_UINT, 20}, {TV_HRESULT, 21}, {TV_PWSTR, 22}, {TV_BLOB, 23}};
    for (const auto& r : rows)
        EXPECT_EQ(r.code, r.expected);
}

namespace {
// Each operation records its name, so a call through a raw slot tells which one sits there.
class Component : public IComponentBase {
public:
    // Holds string literals, which live as long as the program, so a test can read the name after
    // the call without copying.
    const char* last = "";
    bool Init(void*) override { return (last = "Init"), true; }
    bool setMemManager(void*) override { return (last = "setMemManager"), true; }
    long GetInfo() override { return (last = "GetInfo"), 0; }
    void Done() override { last = "Done"; }
    bool RegisterExtensionAs(WCHAR_T**) override { return (last = "RegisterExtensionAs"), false; }
    long GetNProps() override { return (last = "GetNProps"), 0; }
    long FindProp(const WCHAR_T*) override { return (last = "FindProp"), -1; }
    const WCHAR_T* GetPropName(long, long) override { return (last = "GetPropName"), nullptr; }
    bool GetPropVal(long, tVariant*) override { return (last = "GetPropVal"), false; }
    bool SetPropVal(long, tVariant*) override { return (last = "SetPropVal"), false; }
    bool IsPropReadable(long) override { return (last = "IsPropReadable"), false; }
    bool IsPropWritable(long) override { return (last = "IsPropWritable"), false; }
    long GetNMethods() override { return (last = "GetNMethods"), 0; }
    long FindMethod(const WCHAR_T*) override { return (last = "FindMethod"), -1; }
    const WCHAR_T* GetMethodName(long, long) override { return (last = "GetMethodName"), nullptr; }
    long GetNParams(long) override { return (last = "GetNParams"), 0; }
    bool GetParamDefValue(long, long, tVariant*) override { return (last = "GetParamDefValue"), false; }
    bool HasRetVal(long) override { return (last = "HasRetVal"), false; }
    bool CallAsProc(long, tVariant*, long) override { return (last = "CallAsProc"), false; }
    bool CallAsFunc(long, tVariant*, tVariant*, long) override { return (last = "CallAsFunc"), false; }
    void SetLocale(const WCHAR_T*) override { last = "SetLocale"; }
#if defined(TESSARY_WITH_USER_LANGUAGE)
    // `override` needs a matching virtual function in a base, so this definition must come and go
    // with the same macro as that function.
    void SetUserLanguage(const WCHAR_T*) override { last = "SetUserLanguage"; }
#endif
};

class Host : public IAddInDefBaseEx {
public:
    const char* last = "";
    bool AddError(unsigned short, const WCHAR_T*, const WCHAR_T*, long) override { return (last = "AddError"), true; }
    bool Read(const WCHAR_T*, tVariant*, long*, WCHAR_T**) override { return (last = "Read"), true; }
    bool Write(const WCHAR_T*, tVariant*) override { return (last = "Write"), true; }
    bool RegisterProfileAs(const WCHAR_T*) override { return (last = "RegisterProfileAs"), true; }
    bool SetEventBufferDepth(long) override { return (last = "SetEventBufferDepth"), true; }
    long GetEventBufferDepth() override { return (last = "GetEventBufferDepth"), 1; }
    bool ExternalEvent(const WCHAR_T*, const WCHAR_T*, const WCHAR_T*) override { return (last = "ExternalEvent"), true; }
    void CleanEventBuffer() override { last = "CleanEventBuffer"; }
    bool SetStatusLine(const WCHAR_T*) override { return (last = "SetStatusLine"), true; }
    void ResetStatusLine() override { last = "ResetStatusLine"; }
    IInterface* GetInterface(Interfaces) override { return (last = "GetInterface"), nullptr; }
};

#if defined(__GNUC__) && defined(__x86_64__)
#define TESSARY_RAW_SLOTS 1
// Calls virtual slot `slot` of the interface at `object` with zero arguments in every
// register; the Itanium ABI puts two destructor entries first.
void callSlot(void* object, int slot)
{
    // On x86-64 the object pointer and the first integer arguments travel in registers. The
    // longest operations take four arguments, such as CallAsFunc, so this one type covers the
    // shorter ones too, whose extra registers are ignored.
    typedef void (*Fn)(void*, long, long, long, long);
    // The first word at `object` is its table pointer. Callers must cast to the wanted base before
    // passing it, because a void pointer keeps the address and loses the type, and a different
    // base means a different table.
    void** table = *reinterpret_cast<void***>(object);
    reinterpret_cast<Fn>(table[slot])(object, 0, 0, 0, 0);
}
#endif
}  // namespace

// The interfaces follow each other in declaration order inside a component object.
TEST(ComponentInterface, BasesInSlotOrder)
{
    Component c;
    IComponentBase* base = &c;
    char* start = reinterpret_cast<char*>(base);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<IInitDoneBase*>(base)), start);
    // Each base takes up one table pointer and no data, so on x86-64 the three start at 0, 8 and
    // 16.
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<ILanguageExtenderBase*>(base)), start + sizeof(void*));
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<LocaleBase*>(base)), start + 2 * sizeof(void*));
}

#if defined(TESSARY_RAW_SLOTS)
// The host reaches operations by slot, so their order is the binary contract.
TEST(ComponentInterface, OperationsInSlotOrder)
{
    Component c;
    const char* initDone[] = {"Init", "setMemManager", "GetInfo", "Done"};
    for (int i = 0; i < 4; ++i) {
        // Slots 0 and 1 hold the destructor entries, so Init is slot 2 and Done slot 5. The zero
        // arguments arrive as null pointers, which the overrides never read.
        callSlot(static_cast<IInitDoneBase*>(&c), 2 + i);
        EXPECT_STREQ(c.last, initDone[i]);
    }
    const char* extender[] = {"RegisterExtensionAs", "GetNProps",     "FindProp",      "GetPropName",
                              "GetPropVal",          "SetPropVal",    "IsPropReadable", "IsPropWritable",
                              "GetNMethods",         "FindMethod",    "GetMethodName", "GetNParams",
                              "GetParamDefValue",    "HasRetVal",     "CallAsProc",    "CallAsFunc"};
    for (int i = 0; i < 16; ++i) {
        // This cast moves the pointer to the second base, whose table counts from its own slot 2;
        // CallAsFunc, the sixteenth name, is slot 17.
        callSlot(static_cast<ILanguageExtenderBase*>(&c), 2 + i);
        EXPECT_STREQ(c.last, extender[i]);
    }
    callSlot(static_cast<LocaleBase*>(&c), 2);
    EXPECT_STREQ(c.last, "SetLocale");
}

TEST(HostInterface, OperationsInSlotOrder)
{
    Host h;
    const char* names[] = {"AddError",           "Read",          "Write",
                           "RegisterProfileAs",  "SetEventBufferDepth", "GetEventBufferDepth",
                           "ExternalEvent",      "CleanEventBuffer",    "SetStatusLine",
                           "ResetStatusLine",    "GetInterface"};
    for (int i = 0; i < 11; ++i) {
        // The eleven names fill slots 2 to 12 of a single table, so GetInterface is reached
        // through the IAddInDefBase pointer as the last one.
        callSlot(static_cast<IAddInDefBase*>(&h), 2 + i);
        EXPECT_STREQ(h.last, names[i]);
    }
}
#endif

TEST(ComponentInterface, UserLanguageReachedThroughTheFourthBase)
{
    class WithLanguage : public IComponentBaseWithUserLanguage {
    public:
        // Changed by SetUserLanguage alone; the other overrides just make the class concrete.
        const char* language = "";
        bool Init(void*) override { return true; }
        bool setMemManager(void*) override { return true; }
        long GetInfo() override { return 0; }
        void Done() override {}
        bool RegisterExtensionAs(WCHAR_T**) override { return false; }
        long GetNProps() override { return 0; }
        long FindProp(const WCHAR_T*) override { return -1; }
        const WCHAR_T* GetPropName(long, long) override { return nullptr; }
        bool GetPropVal(long, tVariant*) override { return false; }
        bool SetPropVal(long, tVariant*) override { return false; }
        bool IsPropReadable(long) override { return false; }
        bool IsPropWritable(long) override { return false; }
        long GetNMethods() override { return 0; }
        long FindMethod(const WCHAR_T*) override { return -1; }
        const WCHAR_T* GetMethodName(long, long) override { return nullptr; }
        long GetNParams(long) override { return 0; }
        bool GetParamDefValue(long, long, tVariant*) override { return false; }
        bool HasRetVal(long) override { return false; }
        bool CallAsProc(long, tVariant*, long) override { return false; }
        bool CallAsFunc(long, tVariant*, tVariant*, long) override { return false; }
        void SetLocale(const WCHAR_T*) override {}
        void SetUserLanguage(const WCHAR_T*) override { language = "set"; }
    };
    WithLanguage object;
    // As a library hands it out: a pointer to its first interface.
    IComponentBase* handed = reinterpret_cast<IComponentBase*>(static_cast<IInitDoneBase*>(&object));
    const WCHAR_T ru[] = {'r', 'u', 0};
    componentUserLanguage(handed)->SetUserLanguage(ru);
    EXPECT_STREQ(object.language, "set");
    // Null gives null back, so a caller has to check the result before using it.
    EXPECT_EQ(componentUserLanguage(nullptr), nullptr);
}
