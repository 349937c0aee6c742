/*
 * Answers the component interface out of one AddInTable: names, counts, parameter defaults and a
 * fixed locale are read from the table, while the work of properties and methods goes to the hooks
 * getProp, setProp, callProc and callFunc, which refuse until a subclass overrides them. The table
 * is held by reference and must outlive the object. Names and texts go out as copies in blocks
 * from the host's memory manager, so setMemManager must come before the calls that return them.
 * Each interface operation calls trace before it does anything else.
 */
#include "SmallAddIn.h"

#include <new>

#include <windows.h>
#include <winfile.h>

namespace small {

namespace {

// The index of the first exact match in the table searched first, then in the other.
template <typename Entry, typename NameOf>
long findName(const AddInTable& table, const WCHAR_T* name, const Entry* entries, long count, NameOf nameOf)
{
    if (!name)
        return -1;
    const std::u16string wanted = fromHost(name);
    const Language second = table.lookupFirst == Language::English ? Language::Russian : Language::English;
    // Language is the outer loop, so a match in the first table wins at any index. With
    // lookupFirst Russian, a Russian name at index 5 is found before an equal English name at
    // index 0.
    for (Language language : {table.lookupFirst, second})
        for (long i = 0; i < count; ++i) {
            const MemberName n = nameOf(entries[i]);
            if (wanted == (language == Language::English ? n.english : n.russian))
                return i;
        }
    return -1;
}

} // namespace

std::u16string fromHost(const WCHAR_T* text)
{
    std::u16string out;
    for (; text && *text; ++text)
        out += static_cast<char16_t>(*text);
    return out;
}

// Reads exactly the given number of units, so a zero unit inside the text is kept and no
// terminator is needed; null gives an empty string.
std::u16string fromHost(const WCHAR_T* text, size_t units)
{
    std::u16string out;
    for (size_t i = 0; text && i < units; ++i)
        out += static_cast<char16_t>(text[i]);
    return out;
}

bool stringValue(const tVariant& value, std::u16string& text)
{
    if (value.type != TV_PWSTR || !value.value.wstr.ptr)
        return false;
    text = fromHost(value.value.wstr.ptr, value.value.wstr.len);
    return true;
}

SmallAddIn::SmallAddIn(const AddInTable& table) : table(table) {}

bool SmallAddIn::Init(void* connection)
{
    trace("Init");
    // The void pointer must have been made from an IAddInDefBase pointer, as this cast cannot
    // adjust the address of a derived class. A null connection is stored too and answered with
    // false.
    host = static_cast<IAddInDefBase*>(connection);
    return host != nullptr;
}

bool SmallAddIn::setMemManager(void* manager)
{
    trace("setMemManager");
    memory = static_cast<IMemoryManager*>(manager);
    return memory != nullptr;
}

long SmallAddIn::GetInfo()
{
    trace("GetInfo");
    return 2000;
}

void SmallAddIn::Done()
{
    trace("Done");
}

bool SmallAddIn::RegisterExtensionAs(WCHAR_T** name)
{
    trace("RegisterExtensionAs");
    if (!name || !memory)
        return false;
    *name = hostCopy(table.extensionName);
    return *name != nullptr;
}

long SmallAddIn::GetNProps()
{
    trace("GetNProps");
    return table.propCount;
}

long SmallAddIn::FindProp(const WCHAR_T* name)
{
    trace("FindProp");
    return findName(table, name, table.props, table.propCount, [](const MemberName& n) { return n; });
}

const WCHAR_T* SmallAddIn::GetPropName(long num, long alias)
{
    trace("GetPropName");
    return name(table.props, table.propCount, num, alias);
}

bool SmallAddIn::GetPropVal(long num, tVariant* value)
{
    trace("GetPropVal");
    // The index and the pointer are checked here and in SetPropVal, so the getProp and setProp
    // overrides can rely on both.
    if (num < 0 || num >= table.propCount || !value)
        return false;
    return getProp(num, value);
}

bool SmallAddIn::SetPropVal(long num, tVariant* value)
{
    trace("SetPropVal");
    if (num < 0 || num >= table.propCount || !value)
        return false;
    return setProp(num, value);
}

bool SmallAddIn::IsPropReadable(long num)
{
    trace("IsPropReadable");
    return num >= 0 && num < table.propCount;
}

bool SmallAddIn::IsPropWritable(long num)
{
    trace("IsPropWritable");
    return num >= 0 && num < table.propCount;
}

long SmallAddIn::GetNMethods()
{
    trace("GetNMethods");
    return table.methodCount;
}

long SmallAddIn::FindMethod(const WCHAR_T* name)
{
    trace("FindMethod");
    return findName(table, name, table.methods, table.methodCount, [](const MethodInfo& m) { return m.name; });
}

const WCHAR_T* SmallAddIn::GetMethodName(long num, long alias)
{
    trace("GetMethodName");
    if (num < 0 || num >= table.methodCount || (alias != 0 && alias != 1) || !memory)
        return nullptr;
    const MemberName& n = table.methods[num].name;
    // With alias0 Russian, alias 0 gives true == false, so the Russian name, and alias 1 gives
    // false == false, so the English one.
    const bool english = (alias == 0) == (table.alias0 == Language::English);
    return hostCopy(english ? n.english : n.russian);
}

long SmallAddIn::GetNParams(long num)
{
    trace("GetNParams");
    return num >= 0 && num < table.methodCount ? table.methods[num].params : 0;
}

bool SmallAddIn::GetParamDefValue(long num, long param, tVariant* value)
{
    trace("GetParamDefValue");
    if (!value)
        return false;
    *value = tVariant();
    // The value was emptied above, so a miss hands back an empty value and not the caller's old
    // content.
    for (size_t i = 0; i < table.defaultCount; ++i)
        if (table.defaults[i].method == num && table.defaults[i].param == param) {
            value->type = TV_I4;
            value->value.i32 = table.defaults[i].value;
            return true;
        }
    return false;
}

bool SmallAddIn::HasRetVal(long num)
{
    trace("HasRetVal");
    return num >= 0 && num < table.methodCount && table.methods[num].hasRetVal;
}

bool SmallAddIn::CallAsProc(long num, tVariant* params, long count)
{
    trace("CallAsProc");
    // Unlike the property calls, the arguments go on unchecked here and in CallAsFunc, so an
    // override must itself reject an index such as the -1 of a failed FindMethod.
    return callProc(num, params, count);
}

bool SmallAddIn::CallAsFunc(long num, tVariant* result, tVariant* params, long count)
{
    trace("CallAsFunc");
    return callFunc(num, result, params, count);
}

void SmallAddIn::SetLocale(const WCHAR_T* locale)
{
    trace("SetLocale");
    const std::u16string name = table.fixedLocale ? std::u16string(table.fixedLocale) : fromHost(locale);
    _wsetlocale(LC_ALL, name.c_str());
}

void SmallAddIn::trace(const char*) {}

bool SmallAddIn::getProp(long, tVariant*) { return false; }
bool SmallAddIn::setProp(long, tVariant*) { return false; }
bool SmallAddIn::callProc(long, tVariant*, long) { return false; }
bool SmallAddIn::callFunc(long, tVariant*, tVariant*, long) { return false; }

WCHAR_T* SmallAddIn::hostCopy(const std::u16string& text)
{
    if (!memory)
        return nullptr;
    // Starts null so that a manager that answers true without setting it still counts as a
    // failure. The size includes the terminator: "Claim" takes (5 + 1) * 2 = 12 bytes.
    void* block = nullptr;
    if (!memory->AllocMemory(&block, static_cast<unsigned long>((text.size() + 1) * sizeof(WCHAR_T))) || !block)
        return nullptr;
    WCHAR_T* out = static_cast<WCHAR_T*>(block);
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<WCHAR_T>(text[i]);
    // The manager need not hand out zeroed memory, so the terminator is written here.
    out[text.size()] = 0;
    return out;
}

bool SmallAddIn::putText(tVariant* value, const std::u16string& text)
{
    // Copying first leaves the value untouched when the allocation fails.
    WCHAR_T* copy = hostCopy(text);
    if (!copy)
        return false;
    *value = tVariant();
    value->type = TV_PWSTR;
    value->value.wstr.ptr = copy;
    value->value.wstr.len = static_cast<uint32_t>(text.size());
    return true;
}

const WCHAR_T* SmallAddIn::name(const MemberName* names, long count, long num, long alias)
{
    if (num < 0 || num >= count || (alias != 0 && alias != 1))
        return nullptr;
    const bool english = (alias == 0) == (table.alias0 == Language::English);
    return hostCopy(english ? names[num].english : names[num].russian);
}

const WCHAR_T* classNames(const AddInTable& table)
{
    // The table's name is static already; only its unit type differs from the host's.
    static_assert(sizeof(char16_t) == sizeof(WCHAR_T), "one UTF-16 unit");
    return reinterpret_cast<const WCHAR_T*>(table.className);
}

// 0 means success here, while createObject answers 0 for failure. The cell is emptied after the
// delete, so a second call with it gives -1 instead of deleting twice.
long destroyObject(IComponentBase** cell)
{
    if (!cell || !*cell)
        return -1;
    delete *cell;
    *cell = nullptr;
    return 0;
}

} // namespace small
