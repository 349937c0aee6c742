#pragma once
// The component interface of the small add-ins, done directly: each library describes its
// class in one table and overrides only what its own members do.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tessary/addin.h"

namespace small {

enum class Language { English, Russian };

struct MemberName {
    const char16_t* english;
    const char16_t* russian;
};

struct MethodInfo {
    MemberName name;
    long params;
    bool hasRetVal;
};

// A parameter's default, answered as a 32-bit integer.
struct ParamDefault {
    long method;
    long param;
    int32_t value;
};

struct AddInTable {
    const char16_t* className;
    const char16_t* extensionName;
    const MethodInfo* methods;
    long methodCount;
    const MemberName* props;
    long propCount;
    Language alias0;       // the table GetMethodName and GetPropName answer for alias 0
    Language lookupFirst;  // the table FindMethod and FindProp search first
    const ParamDefault* defaults;
    size_t defaultCount;
    const char16_t* fixedLocale;  // SetLocale's locale whatever is given; null: the given one
};

std::u16string fromHost(const WCHAR_T* text);
std::u16string fromHost(const WCHAR_T* text, size_t units);
// A string value's text; false for another type or a value without a text pointer.
bool stringValue(const tVariant& value, std::u16string& text);

class SmallAddIn : public IComponentBase {
public:
    explicit SmallAddIn(const AddInTable& table);
    ~SmallAddIn() override = default;

    bool Init(void* connection) override;
    bool setMemManager(void* memory) override;
    long GetInfo() override;
    void Done() override;

    bool RegisterExtensionAs(WCHAR_T** name) override;
    long GetNProps() override;
    long FindProp(const WCHAR_T* name) override;
    const WCHAR_T* GetPropName(long num, long alias) override;
    bool GetPropVal(long num, tVariant* value) override;
    bool SetPropVal(long num, tVariant* value) override;
    bool IsPropReadable(long num) override;
    bool IsPropWritable(long num) override;
    long GetNMethods() override;
    long FindMethod(const WCHAR_T* name) override;
    const WCHAR_T* GetMethodName(long num, long alias) override;
    long GetNParams(long num) override;
    bool GetParamDefValue(long num, long param, tVariant* value) override;
    bool HasRetVal(long num) override;
    bool CallAsProc(long num, tVariant* params, long count) override;
    bool CallAsFunc(long num, tVariant* result, tVariant* params, long count) override;

    void SetLocale(const WCHAR_T* locale) override;

protected:
    // Called first by every operation above with the operation's name; does nothing here.
    virtual void trace(const char* operation);
    virtual bool getProp(long num, tVariant* value);
    virtual bool setProp(long num, tVariant* value);
    virtual bool callProc(long num, tVariant* params, long count);
    virtual bool callFunc(long num, tVariant* result, tVariant* params, long count);

    // A copy of the text in host memory, null without a manager or when it refuses.
    WCHAR_T* hostCopy(const std::u16string& text);
    // The text as a wide-string value in host memory; false when it could not be allocated.
    bool putText(tVariant* value, const std::u16string& text);

    IAddInDefBase* connection() const { return host; }
    IMemoryManager* memoryManager() const { return memory; }

private:
    const WCHAR_T* name(const MemberName* names, long count, long num, long alias);

    const AddInTable& table;
    IAddInDefBase* host = nullptr;
    IMemoryManager* memory = nullptr;
};

// The library entry points for one class.
const WCHAR_T* classNames(const AddInTable& table);
template <typename T>
long createObject(IComponentBase** cell)
{
    if (!cell || *cell)
        return 0;
    try {
        *cell = new T;
    } catch (...) {
        return 0;
    }
    return 1;
}
long destroyObject(IComponentBase** cell);

} // namespace small

// The three exported entry points of a library of one class, written once in its exports.cpp.
#define SMALL_ADDIN_EXPORTS(table, Class)                                                                   \
    extern "C" {                                                                                           \
    TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames() { return small::classNames(table); }               \
    TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase** object)                      \
    {                                                                                                      \
        return small::createObject<Class>(object);                                                         \
    }                                                                                                      \
    TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object) { return small::destroyObject(object); } \
    }
