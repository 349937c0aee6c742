// A COM add-in for the tests. Its string 100 names four variants, registered as the ProgIDs
// "AddIn." + name, each its own class:
//   Full        the initialisation, language-extension, locale and user-language interfaces
//   NoInit      the language-extension interface only
//   LocaleOnly  initialisation, language extension and locale
//   EmptyInfo   as Full, but GetInfo leaves element 0 empty
// Every call the host makes of it is one line in the file named by COM_TEST_ADDIN_LOG.
// COM_TEST_ADDIN takes "init=fail", "done=fail" (separated by ';'), read when an object is made.
// Each interface is a part with a count of its own, so that the record tells which one a
// host released.
#include "tessary/com_addin.h"
#include "registry_keys.h"
#include "winreg.h"
#include "winuser.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>

using namespace tessary::com;

// The macro gives C linkage and default visibility, so a host can look the symbols up by their
// plain names. The extern matters for the table below as well: a const array at namespace scope
// would otherwise have internal linkage and not be exported.
#define EXPORT extern "C" __attribute__((visibility("default")))

// The names must match kVariantNames, because registerServer builds the ProgIDs from that array
// and not from this string. The entry with a null text ends the table.
EXPORT const TessaryStringResource TessaryStringTable[] = {
    {100, u"Full|NoInit|LocaleOnly|EmptyInfo"},
    {0, nullptr},
};

namespace {

using winstandin::com::writeText;

// With g_locks this decides the answer of DllCanUnloadNow. AddIn and Factory raise it in their
// constructors; AddIn lowers it in its destructor and Factory in its last Release. A missed
// decrement would keep the library loaded.
std::atomic<long> g_objects{0};  // objects and class factories alive
std::atomic<long> g_locks{0};

// The enumerators index kVariantNames and feed classId, so a variant inserted in the middle would
// change the class ids of those after it. VariantCount must stay last, since it bounds the loops
// over the classes.
enum Variant { Full, NoInit, LocaleOnly, EmptyInfo, VariantCount };
const char16_t* const kVariantNames[] = {u"Full", u"NoInit", u"LocaleOnly", u"EmptyInfo"};
// The classes: {C0A1D5E0-5A1E-4C3B-9D7E-00000000000n}, n the variant's number + 1.
CLSID classId(int variant)
{
    return CLSID{0xC0A1D5E0, 0x5A1E, 0x4C3B, {0x9D, 0x7E, 0, 0, 0, 0, 0, static_cast<uint8_t>(variant + 1)}};
}

// Copying ends at n units or at a zero unit, whichever comes first, and a null pointer gives an
// empty string. Units from 0x80 up become '?', so the record stays ASCII: u"Aé" gives "A?", and a
// surrogate pair gives two question marks.
std::string narrow(const char16_t* text, size_t n = std::string::npos)
{
    std::string out;
    for (size_t i = 0; text && i < n && text[i]; ++i)
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return out;
}
std::string narrow(BSTR text) { return text ? narrow(text, SysStringLen(text)) : std::string(); }

// The file is opened for appending and closed again for each line, so a test can read the record
// while the library is still loaded. The path is looked up on each call; without one, or when the
// file does not open, the line is dropped.
void record(const std::string& line)
{
    const char* path = std::getenv("COM_TEST_ADDIN_LOG");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool option(const char* item)
{
    const char* all = std::getenv("COM_TEST_ADDIN");
    if (!all)
        return false;
    // Both the list and the item are wrapped in ';' so that whole items are compared.
    // "init=fail;done=fail" becomes ";init=fail;done=fail;", which contains ";done=fail;", while
    // "xinit=fail" does not match "init=fail".
    const std::string text = std::string(";") + all + ";";
    return text.find(std::string(";") + item + ";") != std::string::npos;
}

BSTR bstr(const char16_t* text) { return SysAllocString(text); }

struct Member {
    const char16_t* en;
    const char16_t* ru;
};
// Rows stand in the order of the enum below, because FindProp returns the row index as the
// property number and GetPropName indexes by it.
const Member kProps[] = {{u"Text", u"Текст"}, {u"Secret", u"Секрет"}, {u"Fixed", u"Фиксированное"}};
enum { PropText, PropSecret, PropFixed, PropCount };
// The row index is the method number. kMethods, the enum, kParams and kRetVal must keep the same
// order and length: a new method needs an entry in each of them and a case in CallAsProc or
// CallAsFunc.
const Member kMethods[] = {
    {u"Sum", u"Сумма"},          // (a, b = 10) -> a + b
    {u"Twice", u"Удвоить"},      // (ref x): x becomes 2x
    {u"Fail", u"Сбой"},          // () -> fails
    {u"Notify", u"Оповестить"},  // () calls back through the interfaces
    {u"CallHost", u"ВызватьХост"},  // (name, a1..a4) -> "hr result" through IDispatch by name
    {u"Platform", u"Платформа"},    // () -> "kind|version|agent|connect"
    {u"SelfSum", u"СвояСумма"},     // (a, b) -> Sum through the host's IContext
    {u"Ask", u"Спросить"},          // (text) -> the host's confirmation
};
enum { MSum, MTwice, MFail, MNotify, MCallHost, MPlatform, MSelfSum, MAsk, MethodCount };
const LONG kParams[] = {2, 1, 0, 0, 5, 0, 2, 1};
// False stands at Twice and Notify, the two methods CallAsProc carries out. The others are
// dispatched by CallAsFunc, where Fail ends in the default branch.
const bool kRetVal[] = {true, false, true, false, true, true, true, true};

// Compares with ASCII letters folded to lower case; other letters, such as the Russian names, must
// match exactly. "SUM" equals "Sum" because 'U' + 32 is 'u'. A null name matches nothing.
bool sameName(BSTR name, const char16_t* text)
{
    if (!name)
        return false;
    const UINT n = SysStringLen(name);
    for (UINT i = 0; i < n; ++i) {
        char16_t a = name[i], b = text[i];
        // The text ended before the name did. Returning here also keeps the loop from reading past
        // the terminator of the text.
        if (!b)
            return false;
        if (a >= u'A' && a <= u'Z')
            a = static_cast<char16_t>(a + 32);
        if (b >= u'A' && b <= u'Z')
            b = static_cast<char16_t>(b + 32);
        if (a != b)
            return false;
    }
    // The name is used up, so the text must end here too: "Su" against "Sum" reaches text[2],
    // which is 'm', and fails.
    return text[n] == 0;
}

// Converts by Automation's rules, so the string "42" gives 42. On failure out keeps its old value
// and the error is returned. The temporary holds a plain integer after success and needs no
// clearing.
HRESULT toLong(const VARIANT& in, LONG& out)
{
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = VariantChangeType(&v, &in, 0, VT_I4);
    if (SUCCEEDED(hr))
        out = v.lVal;
    return hr;
}

class AddIn;

// One interface of the object, with a count of its own.
template <class Interface>
class Part : public Interface {
public:
    // A part is a member of its AddIn and keeps a plain back pointer. It holds no reference to the
    // owner, as that would be a cycle; its lifetime is that of the whole object.
    Part(AddIn* owner, const char* name) : m_owner(owner), m_name(name) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    AddIn* owner() const { return m_owner; }
    // References the host holds on this interface alone. The sum over the parts is mirrored in
    // AddIn::refs, which also includes the reference the factory holds while creating the object.
    ULONG refs = 0;

private:
    AddIn* m_owner;
    const char* m_name;
};

class InitDonePart : public Part<IInitDone> {
public:
    using Part::Part;
    HRESULT Init(IDispatch* connection) override;
    HRESULT Done() override;
    HRESULT GetInfo(SAFEARRAY** info) override;
};

class LanguagePart : public Part<ILanguageExtender> {
public:
    using Part::Part;
    HRESULT RegisterExtensionAs(BSTR* name) override;
    HRESULT GetNProps(LONG* count) override
    {
        *count = PropCount;
        return S_OK;
    }
    HRESULT FindProp(BSTR name, LONG* num) override;
    HRESULT GetPropName(LONG num, LONG alias, BSTR* name) override;
    HRESULT GetPropVal(LONG num, VARIANT* value) override;
    HRESULT SetPropVal(LONG num, VARIANT* value) override;
    // The answer has to agree with GetPropVal, which fails for PropSecret; likewise IsPropWritable
    // has to agree with SetPropVal, which refuses PropFixed.
    HRESULT IsPropReadable(LONG num, BOOL* readable) override
    {
        *readable = num != PropSecret;
        return S_OK;
    }
    HRESULT IsPropWritable(LONG num, BOOL* writable) override
    {
        *writable = num != PropFixed;
        return S_OK;
    }
    HRESULT GetNMethods(LONG* count) override
    {
        *count = MethodCount;
        return S_OK;
    }
    HRESULT FindMethod(BSTR name, LONG* num) override;
    HRESULT GetMethodName(LONG num, LONG alias, BSTR* name) override;
    HRESULT GetNParams(LONG num, LONG* count) override
    {
        *count = num >= 0 && num < MethodCount ? kParams[num] : 0;
        return S_OK;
    }
    HRESULT GetParamDefValue(LONG num, LONG param, VARIANT* value) override;
    HRESULT HasRetVal(LONG num, BOOL* has) override
    {
        *has = num >= 0 && num < MethodCount && kRetVal[num];
        return S_OK;
    }
    HRESULT CallAsProc(LONG num, SAFEARRAY** params) override;
    HRESULT CallAsFunc(LONG num, VARIANT* result, SAFEARRAY** params) override;
};

class LocalePart : public Part<ILocale> {
public:
    using Part::Part;
    HRESULT SetLocale(BSTR locale) override
    {
        record("SetLocale " + narrow(locale));
        return S_OK;
    }
};

class UserLanguagePart : public Part<IUserLanguage> {
public:
    using Part::Part;
    HRESULT SetUserLanguage(BSTR language) override
    {
        record("SetUserLanguage " + narrow(language));
        return S_OK;
    }
};

class IdentityPart : public Part<IUnknown> {
public:
    using Part::Part;
};

// The object behind the five parts. It holds the state they share: the host's connection, the Text
// property, the failure switches and the total reference count that decides its lifetime. The host
// never sees this class itself, just pointers to the parts.
class AddIn {
public:
    explicit AddIn(int variant)
        : variant(variant), identity(this, "IUnknown"), initDone(this, "IInitDone"),
          language(this, "ILanguageExtender"), locale(this, "ILocale"), userLanguage(this, "IUserLanguage")
    {
        ++g_objects;
        // The switches are read once, here. Changing COM_TEST_ADDIN later affects objects made
        // afterwards and not this one.
        failInit = option("init=fail");
        failDone = option("done=fail");
        record("Create " + narrow(kVariantNames[variant]));
    }
    ~AddIn()
    {
        // Covers a host that lets go of the object without calling Done, which would have released
        // the connection and set it to null.
        if (connection)
            connection->Release();
        SysFreeString(text);
        record("Destroy");
        // Lowered after the cleanup and the last record line, so the object counts as alive for
        // DllCanUnloadNow until then.
        --g_objects;
    }

    // The one place that decides which interfaces a variant offers. Each part forwards its
    // QueryInterface here, so a request for IUnknown yields the address of the identity part
    // whichever interface it starts from, as COM's identity rule demands. On refusal *object is
    // left null.
    HRESULT query(REFIID iid, void** object)
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        const bool init = variant != NoInit;
        if (iid == IID_IUnknown)
            *object = static_cast<IUnknown*>(&identity);
        else if (iid == IID_ILanguageExtender)
            *object = static_cast<ILanguageExtender*>(&language);
        else if (iid == IID_IInitDone && init)
            *object = static_cast<IInitDone*>(&initDone);
        else if (iid == IID_ILocale && init)
            *object = static_cast<ILocale*>(&locale);
        else if (iid == IID_IUserLanguage && (variant == Full || variant == EmptyInfo))
            *object = static_cast<IUserLanguage*>(&userLanguage);
        if (!*object)
            return E_NOINTERFACE;
        // The call is virtual and lands in the AddRef of the part just chosen, which raises both
        // that part's count and the object's. Calling addRef directly would leave the part at
        // zero, and the host's later Release would be recorded as one too many.
        static_cast<IUnknown*>(*object)->AddRef();
        return S_OK;
    }
    ULONG addRef() { return ++refs; }
    ULONG release()
    {
        // The remaining count is kept in a local because refs is gone once the object has deleted
        // itself.
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

    // A callback interface of the host object; null when it has none.
    template <class Interface>
    Interface* host(REFIID iid)
    {
        // The pointer comes back with a reference that the caller must release. The result is null
        // before Init and after Done too, since there is then no connection to ask.
        Interface* out = nullptr;
        if (!connection || FAILED(connection->QueryInterface(iid, reinterpret_cast<void**>(&out))))
            return nullptr;
        return out;
    }

    int variant;
    ULONG refs = 0;
    bool failInit = false;
    bool failDone = false;
    IDispatch* connection = nullptr;
    // Owned by the object: SetPropVal replaces it and the destructor frees it. Null means that
    // Text has not been given a string yet.
    BSTR text = nullptr;
    IdentityPart identity;
    InitDonePart initDone;
    LanguagePart language;
    LocalePart locale;
    UserLanguagePart userLanguage;
};

template <class Interface>
HRESULT Part<Interface>::QueryInterface(REFIID iid, void** object)
{
    return m_owner->query(iid, object);
}

template <class Interface>
ULONG Part<Interface>::AddRef()
{
    ++refs;
    return m_owner->addRef();
}

template <class Interface>
ULONG Part<Interface>::Release()
{
    // A release beyond the part's own count is noted and goes no further. The total is left alone,
    // so references held through other parts keep the object alive.
    if (refs == 0) {
        record(std::string("Overreleased ") + m_name);
        return 0;
    }
    // The line has to be written before the owner's release, because that call may delete the
    // object together with this part and its m_name.
    if (--refs == 0)
        record(std::string("Released ") + m_name);
    // The result is the count of the whole object, not of this interface: it can be above zero
    // although the line "Released" has just been written.
    return m_owner->release();
}

HRESULT InitDonePart::Init(IDispatch* connection)
{
    record("Init " + std::string(connection ? "host" : "null"));
    if (!connection)
        return E_POINTER;
    // The new connection is referenced before the old one is released, so a second Init with the
    // same pointer cannot drop its last reference in between.
    connection->AddRef();
    if (owner()->connection)
        owner()->connection->Release();
    owner()->connection = connection;
    // A failing Init still keeps the connection. It is released by Done or, if the host does not
    // call that, by the destructor.
    return owner()->failInit ? E_FAIL : S_OK;
}

HRESULT InitDonePart::Done()
{
    record("Done");
    // Setting the pointer to null keeps the destructor from releasing the connection again, makes
    // a second Done harmless and turns later host() calls into null results.
    if (owner()->connection) {
        owner()->connection->Release();
        owner()->connection = nullptr;
    }
    return owner()->failDone ? E_FAIL : S_OK;
}

HRESULT InitDonePart::GetInfo(SAFEARRAY** info)
{
    record("GetInfo");
    // The array belongs to the host, which has to create it with an element 0; here it is only
    // filled.
    if (!info || !*info)
        return E_POINTER;
    if (owner()->variant == EmptyInfo)
        return S_OK;
    VARIANT version;
    VariantInit(&version);
    version.vt = VT_I4;
    version.lVal = 2000;
    const LONG index = 0;
    return SafeArrayPutElement(*info, &index, &version);
}

HRESULT LanguagePart::RegisterExtensionAs(BSTR* name)
{
    // The name is "TestCom" plus the variant, for example "TestComNoInit". The string is newly
    // allocated and passes to the caller.
    record("RegisterExtensionAs");
    *name = bstr((std::u16string(u"TestCom") + kVariantNames[owner()->variant]).c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT LanguagePart::FindProp(BSTR name, LONG* num)
{
    *num = -1;
    // An unknown name is no error: the number stays -1 and the result is S_OK. Either language
    // finds the same number, so "Text" and "Текст" both give 0.
    for (LONG i = 0; i < PropCount; ++i)
        if (sameName(name, kProps[i].en) || sameName(name, kProps[i].ru))
            *num = i;
    return S_OK;
}

HRESULT LanguagePart::GetPropName(LONG num, LONG alias, BSTR* name)
{
    *name = nullptr;
    // A number out of range yields a null name with S_OK, so a caller has to test the name and not
    // the result.
    if (num < 0 || num >= PropCount)
        return S_OK;
    *name = bstr(alias ? kProps[num].ru : kProps[num].en);
    return S_OK;
}

HRESULT LanguagePart::GetPropVal(LONG num, VARIANT* value)
{
    record("GetPropVal " + std::to_string(num));
    // The variant is initialised, not cleared, so the caller must pass one that owns nothing. It
    // is left empty when the property cannot be read.
    VariantInit(value);
    switch (num) {
    case PropText:
        value->vt = VT_BSTR;
        // The caller gets a copy of its own, made by length so that embedded zero units survive.
        // An unset Text is returned as a VT_BSTR with a null pointer, which Automation treats as
        // an empty string.
        value->bstrVal = owner()->text ? SysAllocStringLen(owner()->text, SysStringLen(owner()->text)) : nullptr;
        return S_OK;
    case PropFixed:
        value->vt = VT_I4;
        value->lVal = 42;
        return S_OK;
    default:
        return E_FAIL;  // not readable
    }
}

HRESULT LanguagePart::SetPropVal(LONG num, VARIANT* value)
{
    record("SetPropVal " + std::to_string(num));
    if (num == PropFixed || num < 0 || num >= PropCount)
        return E_FAIL;
    VARIANT text;
    VariantInit(&text);
    // Conversion goes into a separate variant, leaving the caller's value unchanged. A number is
    // accepted too: 12 is stored as "12". If the conversion fails, the old Text remains.
    const HRESULT hr = VariantChangeType(&text, value, 0, VT_BSTR);
    if (FAILED(hr))
        return hr;
    if (num == PropText) {
        SysFreeString(owner()->text);
        // The converted string moves into the object, so this branch must not clear the variant.
        // The other branch keeps nothing and clears it.
        owner()->text = text.bstrVal;
    } else {
        record("Secret " + narrow(text.bstrVal));
        VariantClear(&text);
    }
    return S_OK;
}

HRESULT LanguagePart::FindMethod(BSTR name, LONG* num)
{
    *num = -1;
    for (LONG i = 0; i < MethodCount; ++i)
        if (sameName(name, kMethods[i].en) || sameName(name, kMethods[i].ru))
            *num = i;
    return S_OK;
}

HRESULT LanguagePart::GetMethodName(LONG num, LONG alias, BSTR* name)
{
    *name = nullptr;
    if (num < 0 || num >= MethodCount)
        return S_OK;
    *name = bstr(alias ? kMethods[num].ru : kMethods[num].en);
    return S_OK;
}

HRESULT LanguagePart::GetParamDefValue(LONG num, LONG param, VARIANT* value)
{
    VariantInit(value);
    // Parameters count from 0, so 1 is b. For the rest the variant stays VT_EMPTY, which says that
    // there is no default.
    if (num == MSum && param == 1) {
        value->vt = VT_I4;
        value->lVal = 10;
    }
    return S_OK;
}

// Element i of the call's vector.
VARIANT argument(SAFEARRAY* params, LONG i)
{
    // The result is a copy that the caller must clear. It stays VT_EMPTY when there is no array or
    // the index lies outside it, and callHost relies on that to find the end of the arguments.
    VARIANT v;
    VariantInit(&v);
    LONG lower = 0;
    if (params && SUCCEEDED(SafeArrayGetLBound(params, 1, &lower))) {
        // The vector need not start at 0: with a lower bound of 1, argument 0 is read at index 1.
        const LONG index = lower + i;
        SafeArrayGetElement(params, &index, &v);
    }
    return v;
}

std::u16string textOf(const VARIANT& v)
{
    VARIANT t;
    VariantInit(&t);
    // A value without a text form and a null string both give an empty result, so callers cannot
    // tell these from a real empty string.
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR)) || !t.bstrVal)
        return std::u16string();
    std::u16string out(t.bstrVal, SysStringLen(t.bstrVal));
    VariantClear(&t);
    return out;
}

void setText(VARIANT* result, const std::string& text)
{
    VariantInit(result);
    // Each char is widened by itself, which is correct for ASCII. The host's texts reach this
    // point through narrow and therefore meet that condition.
    std::u16string wide(text.begin(), text.end());
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

HRESULT notify(AddIn* addIn)
{
    // Each interface is optional: a missing one skips its block and the rest still run. The
    // results of the callbacks are ignored, so the method returns S_OK whatever the host answers.
    // Strings passed in stay owned here and are freed after the call.
    if (IAsyncEvent* events = addIn->host<IAsyncEvent>(IID_IAsyncEvent)) {
        BSTR s = bstr(u"TestCom"), m = bstr(u"Ping"), d = bstr(u"data");
        events->ExternalEvent(s, m, d);
        SysFreeString(s), SysFreeString(m), SysFreeString(d);
        events->Release();
    }
    if (IStatusLine* status = addIn->host<IStatusLine>(IID_IStatusLine)) {
        BSTR t = bstr(u"Busy");
        status->SetStatusLine(t);
        SysFreeString(t);
        status->ResetStatusLine();
        status->Release();
    }
    if (IErrorLog* log = addIn->host<IErrorLog>(IID_IErrorLog)) {
        EXCEPINFO e{};
        e.wCode = 1001;
        e.bstrSource = bstr(u"TestCom");
        e.bstrDescription = bstr(u"Logged");
        e.scode = 7;
        log->AddError(nullptr, &e);
        SysFreeString(e.bstrSource), SysFreeString(e.bstrDescription);
        log->Release();
    }
    if (IPropertyProfile* profile = addIn->host<IPropertyProfile>(IID_IPropertyProfile)) {
        BSTR name = bstr(u"Profile");
        profile->RegisterProfileAs(name);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = 5;
        profile->Write(name, &v);
        VARIANT read;
        VariantInit(&read);
        profile->Read(name, &read, nullptr);
        // Records which type the host gives back for the VT_I4 written above; if the type is kept,
        // the line reads "Read type 3".
        record("Read type " + std::to_string(read.vt));
        VariantClear(&read);
        SysFreeString(name);
        profile->Release();
    }
    return S_OK;
}

HRESULT callHost(AddIn* addIn, SAFEARRAY* params, VARIANT* result)
{
    if (!addIn->connection)
        return E_FAIL;
    const VARIANT nameArg = argument(params, 0);
    std::u16string name = textOf(nameArg);
    // A bitwise copy that shares the string with the const nameArg. Clearing the copy frees it
    // once, and nameArg must not be used afterwards.
    VARIANT tmp = nameArg;
    VariantClear(&tmp);
    OLECHAR* names[] = {&name[0]};
    DISPID id = 0;
    HRESULT hr = addIn->connection->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    std::string answer;
    // A failed lookup is reported as text with S_OK, so the script can see the code. An unknown
    // name answered in the usual way reads "80020006 id -1".
    if (FAILED(hr)) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%08X id %d", static_cast<unsigned>(hr), static_cast<int>(id));
        setText(result, buffer);
        return S_OK;
    }
    // The arguments given (empty ones left out), last first as Automation passes them.
    VARIANT args[4];
    UINT count = 0;
    for (LONG i = 1; i <= 4; ++i) {
        VARIANT v = argument(params, i);
        // The first empty argument ends the list: (name, 1, empty, 3) passes just the 1.
        if (v.vt == VT_EMPTY)
            break;
        args[count++] = v;
    }
    VARIANT reversed[4];
    // Arguments 1, 2, 3 are sent as 3, 2, 1. These are bitwise copies sharing their contents with
    // args, so one of the two arrays may be cleared, and that is args.
    for (UINT i = 0; i < count; ++i)
        reversed[i] = args[count - 1 - i];
    DISPPARAMS dp{reversed, nullptr, count, 0};
    VARIANT out;
    VariantInit(&out);
    UINT argError = 0xFFFFFFFFu;
    hr = addIn->connection->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &out, nullptr, &argError);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%08X id %d", static_cast<unsigned>(hr), static_cast<int>(id));
    answer = buffer;
    // The start value shows whether Invoke set an index. The number counts in the reversed array,
    // so "arg 0" means the last argument of the script's call.
    if (argError != 0xFFFFFFFFu)
        answer += " arg " + std::to_string(argError);
    if (out.vt != VT_EMPTY && out.vt != VT_NULL)
        answer += " result " + narrow(textOf(out).c_str());
    VariantClear(&out);
    for (UINT i = 0; i < count; ++i)
        VariantClear(&args[i]);
    setText(result, answer);
    return S_OK;
}

HRESULT platform(AddIn* addIn, VARIANT* result)
{
    std::string answer;
    if (IPlatformInfo* info = addIn->host<IPlatformInfo>(IID_IPlatformInfo)) {
        AppPlatformInfo* got = nullptr;
        if (SUCCEEDED(info->GetPlatformInfo(&got)) && got)
            answer = std::to_string(got->appKind) + "|" + narrow(got->appVersion) + "|" + narrow(got->userAgent);
        info->Release();
    }
    if (IConnectInfo* connect = addIn->host<IConnectInfo>(IID_IConnectInfo)) {
        // The start value stays visible in the answer if the host leaves the variable alone.
        LONG value = -5;
        connect->GetConnectInfo(&value);
        answer += "|" + std::to_string(value);
        connect->Release();
    }
    setText(result, answer);
    return S_OK;
}

HRESULT selfSum(AddIn* addIn, SAFEARRAY* params, VARIANT* result)
{
    IContext* context = addIn->host<IContext>(IID_IContext);
    if (!context)
        return E_FAIL;
    SAFEARRAY* inner = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    for (LONG i = 0; i < 2; ++i) {
        VARIANT v = argument(params, i);
        // The array takes a copy of the element, so v is cleared right after.
        SafeArrayPutElement(inner, &i, &v);
        VariantClear(&v);
    }
    VARIANT list;
    VariantInit(&list);
    list.vt = VT_ARRAY | VT_VARIANT;
    list.parray = inner;
    BSTR name = bstr(u"Sum");
    const HRESULT hr = context->call(name, &list, result);
    SysFreeString(name);
    // The variant owns the inner array, so clearing it destroys the array and its elements. This
    // must wait until the host's call has returned.
    VariantClear(&list);
    context->Release();
    return hr;
}

HRESULT ask(AddIn* addIn, SAFEARRAY* params, VARIANT* result)
{
    IMsgBox* box = addIn->host<IMsgBox>(IID_IMsgBox);
    if (!box)
        return E_FAIL;
    const VARIANT textArg = argument(params, 0);
    const std::u16string text = textOf(textArg);
    VARIANT tmp = textArg;
    VariantClear(&tmp);
    BSTR t = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const HRESULT hr = box->Confirm(t, result);
    SysFreeString(t);
    box->Release();
    return hr;
}

HRESULT LanguagePart::CallAsProc(LONG num, SAFEARRAY** params)
{
    record("CallAsProc " + narrow(num >= 0 && num < MethodCount ? kMethods[num].en : u"?"));
    switch (num) {
    case MTwice: {
        VARIANT x = argument(params ? *params : nullptr, 0);
        LONG value = 0;
        HRESULT hr = toLong(x, value);
        VariantClear(&x);
        if (FAILED(hr))
            return hr;
        VARIANT doubled;
        VariantInit(&doubled);
        doubled.vt = VT_I4;
        doubled.lVal = value * 2;
        LONG lower = 0;
        // The result goes back into the host's own array at the first element; that is how a
        // by-reference parameter returns its value. An x of 21 leaves 42 there as VT_I4.
        SafeArrayGetLBound(*params, 1, &lower);
        return SafeArrayPutElement(*params, &lower, &doubled);
    }
    case MNotify:
        return notify(owner());
    default:
        return E_FAIL;
    }
}

HRESULT LanguagePart::CallAsFunc(LONG num, VARIANT* result, SAFEARRAY** params)
{
    record("CallAsFunc " + narrow(num >= 0 && num < MethodCount ? kMethods[num].en : u"?"));
    SAFEARRAY* list = params ? *params : nullptr;
    switch (num) {
    case MSum: {
        // A missing b arrives as VT_EMPTY and converts to 0. The default of 10 is not applied
        // here; the host has to fill it in from GetParamDefValue. So (5, 10) gives 15, but 5 with
        // an empty b gives 5.
        VARIANT a = argument(list, 0), b = argument(list, 1);
        LONG x = 0, y = 0;
        HRESULT hr = toLong(a, x);
        if (SUCCEEDED(hr))
            hr = toLong(b, y);
        VariantClear(&a), VariantClear(&b);
        if (FAILED(hr))
            return hr;
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = x + y;
        return S_OK;
    }
    case MCallHost:
        return callHost(owner(), list, result);
    case MPlatform:
        return platform(owner(), result);
    case MSelfSum:
        return selfSum(owner(), list, result);
    case MAsk:
        return ask(owner(), list, result);
    default:
        return E_FAIL;  // Fail, and anything unknown
    }
}

// Counts in g_objects like an AddIn, so a factory still held by a host also keeps the library
// loaded. The count starts at zero; whoever makes a factory must call AddRef before handing it on.
class Factory : public IClassFactory {
public:
    explicit Factory(int variant) : m_variant(variant) { ++g_objects; }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
            return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            --g_objects;
            delete this;
        }
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        AddIn* addIn = new AddIn(m_variant);
        // The temporary reference keeps the object alive during query. On success the count goes
        // 1, 2, 1 and the caller's reference remains; on E_NOINTERFACE it goes 1, 0, and the
        // object is deleted, leaving "Create" and "Destroy" in the record.
        addIn->addRef();
        const HRESULT hr = addIn->query(iid, object);
        addIn->release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }

private:
    // Private, so a factory can be destroyed by its own Release and not by an outside delete or on
    // the stack.
    virtual ~Factory() = default;
    int m_variant;
    std::atomic<ULONG> m_refs{0};
};

std::string ownPath()
{
    Dl_info info;
    // Looks up the shared object that contains the function record, which is this library. The
    // result is the path under which the loader knows it, or an empty string on failure.
    if (!dladdr(reinterpret_cast<void*>(&record), &info) || !info.dli_fname)
        return std::string();
    return info.dli_fname;
}

std::u16string guidText(const CLSID& id)
{
    // A GUID in braces has 32 digits, 4 hyphens and 2 braces, 38 units, and the terminator makes
    // 39.
    OLECHAR text[39];
    StringFromGUID2(id, text, 39);
    return text;
}

HRESULT registerServer()
{
    const std::string path = ownPath();
    if (path.empty())
        return E_UNEXPECTED;
    const std::u16string library(path.begin(), path.end());
    // Four values per class tie the ProgID to the class id and the class id to this library. The
    // first failed write ends the loop with E_FAIL, and what was written before it stays.
    for (int v = 0; v < VariantCount; ++v) {
        const std::u16string progId = std::u16string(u"AddIn.") + kVariantNames[v];
        const std::u16string clsid = guidText(classId(v));
        if (writeText(HKEY_CLASSES_ROOT, progId, nullptr, progId) != ERROR_SUCCESS ||
            writeText(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr, clsid) != ERROR_SUCCESS ||
            writeText(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InprocServer32", nullptr, library) != ERROR_SUCCESS ||
            writeText(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel", u"Apartment") !=
                ERROR_SUCCESS)
            return E_FAIL;
    }
    return S_OK;
}

HRESULT unregisterServer()
{
    for (int v = 0; v < VariantCount; ++v) {
        // The results are ignored, so removing classes that are not registered also gives S_OK.
        // Deleting the tree takes the CLSID and InprocServer32 subkeys along.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::u16string(u"AddIn.") + kVariantNames[v]).c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + guidText(classId(v))).c_str());
    }
    return S_OK;
}

} // namespace

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    for (int v = 0; v < VariantCount; ++v)
        if (clsid == classId(v)) {
            Factory* factory = new Factory(v);
            // The same pattern as in CreateInstance: the reference held here makes the last
            // Release delete the factory if QueryInterface refuses the interface.
            factory->AddRef();
            const HRESULT hr = factory->QueryInterface(iid, object);
            factory->Release();
            return hr;
        }
    return CLASS_E_CLASSNOTAVAILABLE;
}

EXPORT HRESULT DllCanUnloadNow()
{
    const bool unused = g_objects == 0 && g_locks == 0;
    record(std::string("DllCanUnloadNow ") + (unused ? "S_OK" : "S_FALSE"));
    return unused ? S_OK : S_FALSE;
}

EXPORT HRESULT DllRegisterServer()
{
    record("DllRegisterServer");
    return registerServer();
}

EXPORT HRESULT DllUnregisterServer()
{
    record("DllUnregisterServer");
    return unregisterServer();
}

EXPORT HRESULT DllInstall(BOOL install, const OLECHAR* commandLine)
{
    // The line is written before the failure switch is looked at, so a refused call is on record
    // too. Installing with u"user" gives "DllInstall 1 user".
    record(std::string("DllInstall ") + (install ? "1 " : "0 ") + narrow(commandLine));
    if (option("install=fail"))
        return E_FAIL;
    return install ? registerServer() : unregisterServer();
}
