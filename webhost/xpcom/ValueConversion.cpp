/*
 * Converts values between page variants and the tVariant form of native add-ins, singly or as a
 * call's argument list. Text for the add-in is allocated through the IMemoryManager passed in and
 * freed through it too, so a conversion and its release must be given the same manager. Page
 * values go through convert, which unwraps nested variants and recognises script dates; add-in
 * dates go to the page as fixed-form text. Arguments are built by pageToAddInArguments, used for
 * the call and then given to releaseAddInArguments.
 */
#include "ValueConversion.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <xpcom/jsapi.h>
#include <xpcom/threads.h>

namespace quillfox {

namespace {

typedef nsIDataType DT;

// Variants that hold themselves (or each other) stop here.
const int kMaxNesting = 16;

// Only wipes the bytes. A block the value still owns has to be freed first, as releaseAddInValue
// does.
void clear(tVariant& value) { std::memset(&value, 0, sizeof(value)); }

// The target is written after the allocation has succeeded, so on failure it keeps its previous
// content.
bool storeWide(const std::u16string& text, tVariant& target, IMemoryManager& memory)
{
    void* block = nullptr;
    // One extra unit is reserved for the terminator: with two-byte units, "ab" takes (2 + 1) * 2 =
    // 6 bytes. The stored length stays 2.
    const unsigned long bytes = static_cast<unsigned long>((text.size() + 1) * sizeof(WCHAR_T));
    if (!memory.AllocMemory(&block, bytes) || !block)
        return false;
    std::memcpy(block, text.data(), text.size() * sizeof(WCHAR_T));
    static_cast<WCHAR_T*>(block)[text.size()] = 0;
    target.value.wstr.ptr = static_cast<WCHAR_T*>(block);
    target.value.wstr.len = static_cast<uint32_t>(text.size());
    target.type = TV_PWSTR;
    return true;
}

// Drops the fraction and keeps the low 32 bits, as a script's own conversion to a 32-bit integer
// does: -1.9 gives -1, 4294967297 gives 1 and 3000000000 gives -1294967296.
int32_t truncateTo32(double d)
{
    if (!std::isfinite(d))
        return 0;
    const double t = std::trunc(d);
    // Casting a double outside the 64-bit range is undefined, so sizes near that limit of about
    // 9.22e18 are turned into 0 first.
    if (t >= 9.2e18 || t <= -9.2e18)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t))));
}

// A script Date's fields, read through its methods in the context of the native call.
bool scriptDate(nsISupports* object, struct tm& fields)
{
    // A script object reaches native code inside a wrapper; an object without one can't be a Date.
    xpcom::Ptr<nsIXPConnectJSObjectHolder> holder = xpcom::query<nsIXPConnectJSObjectHolder>(object);
    if (!holder)
        return false;
    JSObject* obj = nullptr;
    if (NS_FAILED(holder->GetJSObject(&obj)) || !obj)
        return false;
    xpcom::Ptr<nsIXPConnect> xpc = xpcom::getService<nsIXPConnect>(NS_XPCONNECT_CONTRACTID);
    nsAXPCNativeCallContext* call = nullptr;
    JSContext* cx = nullptr;
    // The context is that of the script call now in progress. Outside such a call there is none,
    // and the date is refused.
    if (!xpc || NS_FAILED(xpc->GetCurrentNativeCallContext(&call)) || !call || NS_FAILED(call->GetJSContext(&cx)) ||
        !cx)
        return false;
    JSClass* clasp = JS_GetClass(cx, obj);
    // The engine's class name tells a real Date from other objects that happen to have similar
    // methods.
    if (!clasp || !clasp->name || std::strcmp(clasp->name, "Date") != 0)
        return false;
    // Fields of tm count years from 1900, so 2024 is stored as 124. Script months start at 0 just
    // as tm_mon does and need no offset.
    struct Field {
        const char* method;
        int* slot;
        int offset;
    } const table[] = {
        {"getFullYear", &fields.tm_year, -1900}, {"getMonth", &fields.tm_mon, 0},
        {"getDate", &fields.tm_mday, 0},         {"getHours", &fields.tm_hour, 0},
        {"getMinutes", &fields.tm_min, 0},       {"getSeconds", &fields.tm_sec, 0},
        {"getDay", &fields.tm_wday, 0},
    };
    for (const Field& field : table) {
        jsval answer;
        jsdouble number = 0;
        // A field whose method fails or answers NaN, as an invalid Date does, keeps the zero the
        // caller put there. The bound of 2e9 leaves room for the offset within an int.
        if (JS_CallFunctionName(cx, obj, field.method, 0, nullptr, &answer) &&
            JS_ValueToNumber(cx, answer, &number) && std::isfinite(number) && std::fabs(number) < 2e9)
            *field.slot = static_cast<int>(number) + field.offset;
    }
    fields.tm_yday = 0;
    fields.tm_isdst = 0;
    return true;
}

// The add-in form of a page value into `out` (cleared first); false when there is none.
bool convert(nsIVariant* page, tVariant& out, IMemoryManager& memory, int depth)
{
    clear(out);
    PRUint16 type = DT::VTYPE_EMPTY;
    if (!page || NS_FAILED(page->GetDataType(&type)))
        return false;
    switch (type) {
    case DT::VTYPE_INT8: case DT::VTYPE_INT16: case DT::VTYPE_INT32: case DT::VTYPE_INT64:
    // Integers of all widths are read as double and then cut to 32 bits, so an unsigned 4294967295
    // reaches the add-in as -1.
    case DT::VTYPE_UINT8: case DT::VTYPE_UINT16: case DT::VTYPE_UINT32: case DT::VTYPE_UINT64: {
        double d = 0;
        page->GetAsDouble(&d);
        out.value.i32 = truncateTo32(d);
        out.type = TV_I4;
        return true;
    }
    case DT::VTYPE_FLOAT: case DT::VTYPE_DOUBLE: {
        double d = 0;
        page->GetAsDouble(&d);
        out.value.r8 = d;
        out.type = TV_R8;
        return true;
    }
    case DT::VTYPE_BOOL: {
        PRBool b = PR_FALSE;
        page->GetAsBool(&b);
        out.value.b = b != 0;
        out.type = TV_BOOL;
        return true;
    }
    // Script undefined arrives as VTYPE_VOID and null as VTYPE_EMPTY; the add-in gets a different
    // type for each.
    case DT::VTYPE_VOID:
        out.type = TV_EMPTY;
        return true;
    case DT::VTYPE_EMPTY:
        out.type = TV_NULL;
        return true;
    case DT::VTYPE_CHAR_STR: case DT::VTYPE_STRING_SIZE_IS: case DT::VTYPE_ASTRING: {
        nsCString bytes;
        if (NS_FAILED(page->GetAsAUTF8String(bytes)))
            return false;
        return storeWide(xpcom::utf8ToWide(xpcom::text(bytes)), out, memory);
    }
    case DT::VTYPE_WCHAR_STR: case DT::VTYPE_WSTRING_SIZE_IS: {
        PRUint32 size = 0;
        PRUnichar* text = nullptr;
        if (NS_FAILED(page->GetAsWStringWithSize(&size, &text)))
            return false;
        // The size comes from the variant, so zero characters inside the text are kept. The
        // getter's buffer is ours and is freed whether or not the storing worked.
        const bool stored = storeWide(std::u16string(text ? text : u"", text ? size : 0), out, memory);
        NS_Free(text);
        return stored;
    }
    case DT::VTYPE_INTERFACE: case DT::VTYPE_INTERFACE_IS: {
        nsIID* iid = nullptr;
        void* raw = nullptr;
        page->GetAsInterface(&iid, &raw);
        NS_Free(iid);
        xpcom::Ptr<nsISupports> object = xpcom::Ptr<nsISupports>::adopt(static_cast<nsISupports*>(raw));
        if (!object)
            return false;
        // Unwrapping comes before the date test: a variant in an interface is converted by its
        // content, up to the nesting limit, and fails beyond it.
        if (xpcom::Ptr<nsIVariant> inner = xpcom::query<nsIVariant>(object.get()))
            return depth < kMaxNesting && convert(inner.get(), out, memory, depth + 1);
        // Zeroed in advance because scriptDate skips the fields it can't read.
        struct tm fields {};
        if (!scriptDate(object.get(), fields))
            return false;
        out.value.tmVal = fields;
        out.type = TV_TM;
        return true;
    }
    // Arrays end up here as well, having no single-value form; argument lists are taken apart in
    // pageToAddInArguments.
    default:
        return false;
    }
}

} // namespace

// Frees the block that belongs to the value's type and then zeroes the value, so a second call
// finds a null pointer and frees nothing.
void releaseAddInValue(tVariant& value, IMemoryManager& memory)
{
    switch (value.type) {
    case TV_PSTR:
    case TV_BLOB:
    case TV_PWSTR: {
        // Wide and narrow text lie in different members of the union, so the type decides which
        // pointer is read.
        void* block = value.type == TV_PWSTR ? static_cast<void*>(value.value.wstr.ptr)
                                             : static_cast<void*>(value.value.str.ptr);
        if (block)
            memory.FreeMemory(&block);
        break;
    }
    // The content of the nested value is released, but not the memory of the nested tVariant
    // itself.
    case TV_VARIANT:
        // A nested value that points at itself is not followed.
        if (value.value.ref && value.value.ref != &value)
            releaseAddInValue(*value.value.ref, memory);
        break;
    default:
        break;
    }
    clear(value);
}

// The target must hold a valid or cleared value, since its old content is released. If the page
// value has no add-in form, the target stays exactly as it was.
void pageToAddIn(nsIVariant* page, tVariant& target, IMemoryManager& memory)
{
    tVariant converted;
    if (!convert(page, converted, memory, 0))
        return;
    // Released after the conversion has succeeded, never before. The plain copy that follows
    // passes ownership of the new block to target.
    releaseAddInValue(target, memory);
    target = converted;
}

// Day 0 is 30 December 1899. For 1.25 the result is 31 December 1899, 06:00; for -1.25 it is 29
// December 1899, also 06:00. On false, fields is left untouched.
bool dayCountToFields(double dayCount, struct tm& fields)
{
    // About 8000 years either side covers every date the fixed form can show.
    if (!std::isfinite(dayCount) || std::fabs(dayCount) > 3.0e6)
        return false;
    // The integer part counts days (negative ones before the epoch); the fraction's size is
    // the time of day whatever its sign.
    double whole = std::trunc(dayCount);
    long long seconds = std::llround(std::fabs(dayCount - whole) * 86400.0);
    // Rounded up to midnight: the next calendar day, whichever side of the epoch.
    if (seconds >= 86400) {
        // A count of 1.999999 has 86399.9 seconds, which round to 86400; without this step the
        // hour would come out as 24 instead of day 2 at 00:00.
        seconds -= 86400;
        whole += 1;
    }
    // Days since 1 January 1970, then the proleptic Gregorian calendar.
    const long long z0 = static_cast<long long>(whole) - 25569;
    // Moves the origin to 1 March of year 0. With years starting in March, the leap day is the
    // last day of a year and the month lengths follow a regular pattern.
    const long long z = z0 + 719468;
    // An era is 400 years or 146097 days. Subtracting 146096 first makes the division round down
    // for negative days: z = -1 belongs to era -1, not 0.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Year within the era, 0 to 399, with the leap days taken out before dividing by 365. For
    // 45351, z is 739250, era 5 and doe 8765, which gives year 23 of the era, so 2023 counted from
    // March.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0. Continuing the example, doy is 365, so mp is 11, the day is
    // 365 - 337 + 1 = 29 and the month is 2.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // the example becomes 29 February 2024.
    if (month <= 2)
        ++year;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    fields = {};
    fields.tm_year = static_cast<int>(year - 1900);
    fields.tm_mon = static_cast<int>(month - 1);
    fields.tm_mday = static_cast<int>(day);
    fields.tm_hour = static_cast<int>(seconds / 3600);
    fields.tm_min = static_cast<int>(seconds / 60 % 60);
    fields.tm_sec = static_cast<int>(seconds % 60);
    // The remainder is negative for days before 1970, hence the added 7: for z0 = -1 the sum is
    // 10, which gives 3, a Wednesday.
    fields.tm_wday = static_cast<int>(((z0 % 7) + 7 + 4) % 7);  // 1 January 1970 was a Thursday
    // Counts from 0 and adds the leap day from March on: 1 March is 59 in a common year and 60 in
    // a leap year.
    fields.tm_yday = before[month - 1] + static_cast<int>(day) - 1 + (leap && month > 2 ? 1 : 0);
    return true;
}

// Gives the 25 characters of the C library's asctime, line break included, such as "Thu Feb 29
// 18:30:00 2024". Fields out of range give an empty string.
std::string fixedDateText(const struct tm& t)
{
    static const char weekdays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long long year = static_cast<long long>(t.tm_year) + 1900;
    // These checks keep the table lookups below within bounds and the text within its buffer.
    // Second 60 is let through for leap seconds.
    if (t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 ||
        t.tm_hour < 0 || t.tm_hour > 23 || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 60 ||
        year < 1000 || year > 9999)
        return std::string();
    char text[32];
    // The day is padded with a blank, not a zero, so the 5th follows the month after two spaces.
    std::snprintf(text, sizeof(text), "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", weekdays[t.tm_wday], months[t.tm_mon],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(year));
    return text;
}

// Takes over text and blob values: their blocks are freed and value is zeroed on return. Numbers,
// flags and dates stay in value unchanged.
xpcom::Ptr<nsIWritableVariant> addInToPage(tVariant& value, IMemoryManager& memory)
{
    xpcom::Ptr<nsIWritableVariant> page = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
    if (!page) {
        // Without a page variant the value is still released, so the caller has nothing to free
        // and must only check for the null result.
        releaseAddInValue(value, memory);
        return page;
    }
    switch (value.type) {
    case TV_EMPTY: page->SetAsEmpty(); break;
    case TV_NULL: page->SetAsVoid(); break;
    // Integers narrower than 32 bits are all widened to a signed 32-bit number, which holds their
    // full range; TV_UI4 needs the unsigned setter for values above 2147483647.
    case TV_I2: page->SetAsInt32(value.value.i16); break;
    case TV_I4: page->SetAsInt32(value.value.i32); break;
    case TV_I1: page->SetAsInt32(value.value.i8); break;
    case TV_UI1: page->SetAsInt32(value.value.u8); break;
    case TV_UI2: page->SetAsInt32(value.value.u16); break;
    case TV_UI4: page->SetAsUint32(value.value.u32); break;
    case TV_R4: page->SetAsDouble(value.value.r4); break;
    case TV_R8: page->SetAsDouble(value.value.r8); break;
    case TV_DATE: {
        struct tm fields;
        // A date that can't be expressed sets nothing, and the page gets the variant as it was
        // created.
        if (dayCountToFields(value.value.date, fields)) {
            const std::string text = fixedDateText(fields);
            if (!text.empty())
                page->SetAsString(text.c_str());
        }
        break;
    }
    case TV_TM: {
        const std::string text = fixedDateText(value.value.tmVal);
        if (!text.empty())
            page->SetAsString(text.c_str());
        break;
    }
    case TV_PSTR:
    case TV_BLOB:
        // Length and bytes are passed together, so a blob with zero bytes inside arrives whole; a
        // null pointer counts as empty.
        page->SetAsStringWithSize(value.value.str.ptr ? value.value.str.len : 0,
                                  value.value.str.ptr ? value.value.str.ptr : "");
        break;
    // Any byte an add-in leaves there: zero is false.
    case TV_BOOL: page->SetAsBool(value.value.u8 != 0 ? PR_TRUE : PR_FALSE); break;
    case TV_PWSTR:
        page->SetAsWStringWithSize(value.value.wstr.ptr ? value.value.wstr.len : 0,
                                   value.value.wstr.ptr ? reinterpret_cast<const PRUnichar*>(value.value.wstr.ptr)
                                                        : u"");
        break;
    default:
        break;
    }
    // This has to follow the switch, as the setters read from the very blocks that are freed here.
    if (value.type == TV_PSTR || value.type == TV_BLOB || value.type == TV_PWSTR)
        releaseAddInValue(value, memory);
    return page;
}

// Accepts an array, a single value or nothing. Slots without a page value stay cleared, so the
// add-in finds at least the declared number of them.
AddInArguments pageToAddInArguments(nsIVariant* params, long declared, IMemoryManager& memory)
{
    AddInArguments args;
    if (declared < 0)
        declared = 0;
    args.count = declared;
    PRUint16 type = DT::VTYPE_EMPTY;
    if (params)
        params->GetDataType(&type);
    if (type != DT::VTYPE_ARRAY && type != DT::VTYPE_EMPTY_ARRAY) {
        // A lone value becomes the first argument. At least one slot is made for it even when none
        // is declared; count then stays 0, and releasing goes by the vector's size instead.
        args.values.resize(declared > 0 ? declared : 1);
        for (tVariant& v : args.values)
            clear(v);
        // This releases the slot's old content before writing, which is why the slots had to be
        // cleared first.
        if (params)
            pageToAddIn(params, args.values[0], memory);
        return args;
    }
    PRUint16 elementType = 0;
    nsIID iid;
    PRUint32 count = 0;
    void* elements = nullptr;
    if (type == DT::VTYPE_EMPTY_ARRAY || NS_FAILED(params->GetAsArray(&elementType, &iid, &count, &elements)) ||
        count == 0) {
        // An array of no elements can still come with an allocated block.
        if (elements)
            NS_Free(elements);
        args.values.resize(declared);
        for (tVariant& v : args.values)
            clear(v);
        return args;
    }
    // The larger number wins: 2 declared and 3 passed give 3 slots; 4 declared and 2 passed give
    // 4, the last two cleared.
    const long n = declared > static_cast<long>(count) ? declared : static_cast<long>(count);
    args.values.resize(n);
    for (tVariant& v : args.values)
        clear(v);
    args.count = n;
    bool stopped = false;
    for (PRUint32 i = 0; i < count; ++i) {
        tVariant& out = args.values[i];
        // All elements share one type, so an unsupported type stops the conversion at the first
        // one. The number stands for no handled type and sends the rest to default, leaving their
        // slots cleared while count stays.
        switch (stopped ? 0xFFFF : elementType) {
        case DT::VTYPE_INT32:
            out.value.i32 = static_cast<const int32_t*>(elements)[i];
            out.type = TV_I4;
            break;
        case DT::VTYPE_DOUBLE:
            out.value.r8 = static_cast<const double*>(elements)[i];
            out.type = TV_R8;
            break;
        case DT::VTYPE_CHAR_STR:
        case DT::VTYPE_STRING_SIZE_IS: {
            const char* item = static_cast<char* const*>(elements)[i];
            // If the allocation fails the slot simply stays cleared, and the remaining arguments
            // are still converted.
            storeWide(xpcom::utf8ToWide(item ? item : ""), out, memory);
            break;
        }
        case DT::VTYPE_WCHAR_STR:
        case DT::VTYPE_WSTRING_SIZE_IS: {
            const PRUnichar* item = static_cast<PRUnichar* const*>(elements)[i];
            storeWide(xpcom::text(item), out, memory);
            break;
        }
        default:
            stopped = true;
        }
    }
    // The copy's own storage: strings one block each, interfaces one reference each.
    for (PRUint32 i = 0; i < count; ++i) {
        // Runs over all elements, converted or not, because the add-in's slots hold their own
        // copies of the text.
        if (elementType == DT::VTYPE_CHAR_STR || elementType == DT::VTYPE_STRING_SIZE_IS ||
            elementType == DT::VTYPE_WCHAR_STR || elementType == DT::VTYPE_WSTRING_SIZE_IS)
            NS_Free(static_cast<void* const*>(elements)[i]);
        else if (elementType == DT::VTYPE_INTERFACE || elementType == DT::VTYPE_INTERFACE_IS) {
            nsISupports* item = static_cast<nsISupports* const*>(elements)[i];
            if (item)
                item->Release();
        }
    }
    NS_Free(elements);
    return args;
}

// Goes through the vector, not count, and must be given the manager that allocated the text.
// Strings the add-in has put into the slots are freed the same way.
void releaseAddInArguments(AddInArguments& arguments, IMemoryManager& memory)
{
    for (tVariant& v : arguments.values)
        releaseAddInValue(v, memory);
    arguments.values.clear();
}

} // namespace quillfox
