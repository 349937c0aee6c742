/*
 * Drives a COM add-in for a page and at the same time is the host object that the add-in calls
 * back. On the way in, connect creates the class if the user's settings list it, and calls then go
 * through its language interface, with values turned from JSON to VARIANT and back; failures leave
 * as exceptions. On the way out, the add-in uses the COM interfaces or Invoke, which hand its
 * requests to m_site and answer with an HRESULT. connect must come before other use of the add-in,
 * and disconnect calls Done before the interfaces it was given are let go.
 */
#include "AdapterCOM.h"

#include "AddInSite.h"
#include "BuildConstants.h"
#include "CAddInWebModule.h"
#include "ComVariant.h"
#include "Exceptions.h"
#include "MsgWriter.h"

#include <winreg.h>

#include "tessary/com_host_names.h"

#include <cstring>
#include <vector>

using namespace tessary::com;

namespace webhost {

const IID IID_IAdapterCOM = {0x42750485, 0x0A79, 0x4DD1, {0xB7, 0xE8, 0x23, 0x81, 0x42, 0x89, 0xA3, 0x72}};
// Ends in a backslash because the program's name is appended directly to form the full key.
const char16_t kAllowListKey[] = u"Software\\Tessary\\";
// The value is one string with the names separated by a vertical bar, as in "A.One|B.Two". Spaces
// around a name count as part of it.
const char16_t kAllowListValue[] = u"AllowedProgIDs";

namespace {

// Only A to Z change, by adding 32: Q (81) becomes q (113). Other letters compare exactly,
// independent of the system's locale.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool sameName(const char16_t* a, const char16_t* b)
{
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b))
            return false;
    // The loop ends at the first terminator, so this is true only if both names end together:
    // "abc" against "abcd" compares 0 with d and fails.
    return *a == *b;
}

bool sameName(const std::u16string& a, const std::u16string& b) { return sameName(a.c_str(), b.c_str()); }

// For plain zero-terminated strings, which carry no length as a BSTR does. Null gives the empty
// text.
std::u16string text(const OLECHAR* value)
{
    std::u16string out;
    for (; value && *value; ++value)
        out.push_back(*value);
    return out;
}

// A safe array of variants that is destroyed when it ends; the add-in may put another in
// its place.
struct VariantVector {
    // The elements start at index 0 as VT_EMPTY. A count of 0 gives a valid array without
    // elements, so null here means that memory ran out.
    explicit VariantVector(ULONG n) : array(SafeArrayCreateVector(VT_VARIANT, 0, n))
    {
        if (!array)
            throw com_error(E_OUTOFMEMORY);
    }
    // Destroys whichever array the field points to by now, together with the values in it.
    ~VariantVector() { SafeArrayDestroy(array); }
    // A copy would destroy the same array a second time.
    VariantVector(const VariantVector&) = delete;
    VariantVector& operator=(const VariantVector&) = delete;
    // Points into the current array; do not keep it across a call that gets the address of the
    // field, since that call may exchange the array.
    VARIANT* data() { return static_cast<VARIANT*>(array->pvData); }
    SAFEARRAY* array;
};

// The vector of variants a parameter list stands for: a variant holding one, or a
// reference to such a variant or to the array itself.
SAFEARRAY* parameterArray(VARIANT* params)
{
    if (!params)
        return nullptr;
    // Just one level of reference is followed; a reference to a further reference ends in the null
    // answer below.
    if (params->vt == (VT_BYREF | VT_VARIANT))
        params = params->pvarVal;
    if (!params)
        return nullptr;
    if (params->vt == (VT_ARRAY | VT_VARIANT))
        return params->parray;
    if (params->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT))
        return params->pparray ? *params->pparray : nullptr;
    // Anything else, such as a single number, counts as no list at all.
    return nullptr;
}

} // namespace

// Answers true only when one entry equals the whole name, apart from the case of A to Z. A missing
// key, a value of another type or a failed read leaves the list empty, and the answer is then
// false.
bool isProgIdAllowed(const std::u16string& progId)
{
    // Needed because an empty list, or two bars in a row, contains an empty entry that an empty
    // name would match.
    if (progId.empty())
        return false;
    const std::string program = buildConstants().nameFilePrj;
    const std::u16string key = kAllowListKey + std::u16string(program.begin(), program.end());
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    std::u16string list;
    // The first query asks for type and size only. The size is in bytes, so 2 is the least that
    // can hold one character.
    if (RegQueryValueExW(handle, kAllowListValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size >= 2) {
        // Registry strings need not end in a zero, so one zero unit is added: 20 bytes give 11
        // units. Rounding an odd size down is made good by the same extra unit.
        std::vector<char16_t> buffer(size / 2 + 1, 0);
        if (RegQueryValueExW(handle, kAllowListValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS)
            list = buffer.data();
    }
    RegCloseKey(handle);
    size_t start = 0;
    for (;;) {
        // For "A|B" the first round compares "A" and moves start to 2; the second finds no bar,
        // compares the rest, "B", and ends the search.
        const size_t bar = list.find(u'|', start);
        if (sameName(list.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start), progId))
            return true;
        if (bar == std::u16string::npos)
            return false;
        start = bar + 1;
    }
}

// The module's lock is held for as long as this object lives; the destructor gives it back.
AdapterCOM::AdapterCOM() { CAddInWebModule::get().Lock(); }

AdapterCOM::~AdapterCOM()
{
    // Lets go of the interfaces without calling Done, which is left to disconnect, so nothing here
    // throws.
    release();
    // Both strings are null until GetPlatformInfo has run, which SysFreeString accepts.
    SysFreeString(m_platformInfo.appVersion);
    SysFreeString(m_platformInfo.userAgent);
    CAddInWebModule::get().Unlock();
}

// Each interface has its own pointer inside the object, so the casts pick the right one. IUnknown
// shares the branch of IID_IAdapterCOM because COM requires the same IUnknown pointer at every
// request. IConnectInfo is offered in 2024 hosts only.
HRESULT AdapterCOM::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid == IID_IAdapterCOM || iid == IID_IUnknown)
        *object = static_cast<IAdapterCOM*>(this);
    else if (iid == IID_IDispatch)
        *object = static_cast<IDispatch*>(this);
    else if (iid == IID_IAsyncEvent)
        *object = static_cast<IAsyncEvent*>(this);
    else if (iid == IID_IStatusLine)
        *object = static_cast<IStatusLine*>(this);
    else if (iid == IID_IPropertyProfile)
        *object = static_cast<IPropertyProfile*>(this);
    else if (iid == IID_IContext)
        *object = static_cast<IContext*>(this);
    else if (iid == IID_IErrorLog)
        *object = static_cast<IErrorLog*>(this);
    else if (iid == IID_IExtWndsSupport)
        *object = static_cast<IExtWndsSupport*>(this);
    else if (iid == IID_IMsgBox)
        *object = static_cast<IMsgBox*>(this);
    else if (iid == IID_IPlatformInfo)
        *object = static_cast<IPlatformInfo*>(this);
    else if (iid == IID_IConnectInfo && isGen2024())
        *object = static_cast<IConnectInfo*>(this);
    if (!*object)
        return E_NOINTERFACE;
    // Counts the reference just handed out, which the caller gives back with Release. A refused
    // interface is not counted.
    AddRef();
    return S_OK;
}

ULONG AdapterCOM::AddRef() { return ++m_refs; }

ULONG AdapterCOM::Release()
{
    // The count is copied first, since m_refs is gone once the object has deleted itself.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

// Turns a failing result into an exception for the methods the host calls. Success codes other
// than S_OK, such as S_FALSE, pass. BSTRs and interfaces held by hand must be released before it
// is called.
void AdapterCOM::check(HRESULT hr)
{
    if (FAILED(hr))
        throw lib_exception();
}

// Sets each pointer to null after its release, so a second call does nothing.
void AdapterCOM::release()
{
    if (m_language)
        m_language->Release();
    m_language = nullptr;
    if (m_initDone)
        m_initDone->Release();
    m_initDone = nullptr;
    if (m_object)
        m_object->Release();
    m_object = nullptr;
}

void AdapterCOM::connect(const std::u16string& className, const std::u16string&)
{
    // Kept before the check, as the name is also needed for the log line.
    m_progId = className;
    // A page names the class: only those the user's settings allow are created.
    if (!isProgIdAllowed(m_progId)) {
        logLine("ProgID not allowed: " + wideToUTF8(m_progId.data(), m_progId.size()));
        throw invalid_args();
    }
    // An unknown name, a failed creation and a null object end alike in invalid_args, with
    // m_object set to null so that later releases skip it.
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(m_progId.c_str(), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&m_object))) ||
        !m_object) {
        m_object = nullptr;
        throw invalid_args();
    }
    // Both interfaces are optional. A null pointer is the mark for a missing one, and the methods
    // below test it and answer with 0, false, -1 or an empty name.
    if (FAILED(m_object->QueryInterface(IID_IInitDone, reinterpret_cast<void**>(&m_initDone))))
        m_initDone = nullptr;
    if (FAILED(m_object->QueryInterface(IID_ILanguageExtender, reinterpret_cast<void**>(&m_language))))
        m_language = nullptr;
    // An add-in without the initialisation interface gets neither the host object nor a language,
    // yet its methods can still be called.
    if (!m_initDone)
        return;
    // The add-in gets this object and can ask it for the other host interfaces. If Init fails, the
    // exception leaves the interfaces held; disconnect or the destructor releases them.
    check(m_initDone->Init(static_cast<IAdapterCOM*>(this)));
    // Hosts of the 2021 generation pass the locale on in setLocale instead, once the object
    // exists.
    if (!isGen2024())
        return;
    IUserLanguage* userLanguage = nullptr;
    ILocale* locale = nullptr;
    HRESULT hr = S_OK;
    // The user's language comes first; the locale is set only in an add-in that does not offer
    // IUserLanguage.
    if (SUCCEEDED(m_object->QueryInterface(IID_IUserLanguage, reinterpret_cast<void**>(&userLanguage))) &&
        userLanguage) {
        BSTR language = newBstr(m_userLanguage);
        // The result is kept until the string and the interface are released, because check
        // throws.
        hr = userLanguage->SetUserLanguage(language);
        SysFreeString(language);
        userLanguage->Release();
    } else if (SUCCEEDED(m_object->QueryInterface(IID_ILocale, reinterpret_cast<void**>(&locale))) && locale) {
        BSTR text = newBstr(m_locale);
        hr = locale->SetLocale(text);
        SysFreeString(text);
        locale->Release();
    }
    check(hr);
}

void AdapterCOM::setLocale(const std::u16string& locale)
{
    // Stored in every case: when the call comes before connect, a 2024 host uses the value there.
    m_locale = locale;
    if (isGen2024() || !m_object)
        return;
    ILocale* target = nullptr;
    if (FAILED(m_object->QueryInterface(IID_ILocale, reinterpret_cast<void**>(&target))) || !target)
        return;
    BSTR text = newBstr(m_locale);
    const HRESULT hr = target->SetLocale(text);
    SysFreeString(text);
    target->Release();
    check(hr);
}

long AdapterCOM::getInfo()
{
    // Without the initialisation interface there is nothing to ask.
    if (!m_initDone)
        return 0;
    VariantVector info(3);
    // The result is not looked at. The three elements start empty, so an add-in that fills in
    // nothing yields 0 through the conversion below; the array may come back exchanged or null,
    // hence the test that follows.
    m_initDone->GetInfo(&info.array);
    ComVariant element;
    const LONG index = 0;
    if (!info.array || FAILED(SafeArrayGetElement(info.array, &index, &element.value)))
        return 0;
    ComVariant number;
    // The add-in may give its version as another type: the text "2000" becomes the number 2000.
    if (SUCCEEDED(VariantChangeType(&number.value, &element.value, 0, VT_I4)))
        return number.value.lVal;
    return element.value.lVal;
}

// The name stays as the caller set it if the add-in has no language interface or the call fails.
void AdapterCOM::registerExtensionAs(std::u16string& name)
{
    if (!m_language)
        return;
    BSTR text = nullptr;
    const HRESULT hr = m_language->RegisterExtensionAs(&text);
    if (SUCCEEDED(hr))
        name = bstrText(text);
    // Freed before check, which would otherwise throw past it and leak the string.
    SysFreeString(text);
    check(hr);
}

void AdapterCOM::disconnect()
{
    if (m_language)
        m_language->Release();
    m_language = nullptr;
    HRESULT hr = S_OK;
    if (m_initDone) {
        // Done must run while the add-in's interfaces are still held. Its result waits until the
        // end of the method.
        hr = m_initDone->Done();
        m_initDone->Release();
        m_initDone = nullptr;
    }
    if (m_object)
        m_object->Release();
    m_object = nullptr;
    // Comes after the last Release, since a library can be unloaded only when none of its objects
    // are in use.
    CoFreeUnusedLibraries();
    // A failing Done is told only after every interface is let go, so that nothing stays held.
    check(hr);
}

// A failing Done ends up in the log; by then disconnect has already released everything.
void AdapterCOM::destroy()
{
    // Called from the site's destructor, which must not throw.
    try {
        disconnect();
    } catch (const std::exception& e) {
        logLine(std::string("Done failed: ") + e.what());
    }
}

// Without a language interface the add-in counts as having no properties.
long AdapterCOM::GetNProps()
{
    LONG n = 0;
    if (m_language)
        check(m_language->GetNProps(&n));
    return n;
}

void AdapterCOM::GetPropName(long num, long alias, std::u16string& name)
{
    // Cleared first, so that a failure does not leave the caller with the name from an earlier
    // call.
    name.clear();
    if (!m_language)
        return;
    BSTR text = nullptr;
    const HRESULT hr = m_language->GetPropName(static_cast<LONG>(num), static_cast<LONG>(alias), &text);
    if (SUCCEEDED(hr))
        name = bstrText(text);
    SysFreeString(text);
    check(hr);
}

bool AdapterCOM::IsPropReadable(long num)
{
    // FALSE is also the answer when the add-in has no language interface; getPropVal relies on
    // this.
    BOOL answer = FALSE;
    if (m_language)
        check(m_language->IsPropReadable(static_cast<LONG>(num), &answer));
    return answer != FALSE;
}

bool AdapterCOM::IsPropWritable(long num)
{
    BOOL answer = FALSE;
    if (m_language)
        check(m_language->IsPropWritable(static_cast<LONG>(num), &answer));
    return answer != FALSE;
}

// -1 means not found and is also the answer without a language interface. A null name is looked up
// as the empty text.
long AdapterCOM::FindProp(const char16_t* name)
{
    if (!m_language)
        return -1;
    BSTR text = newBstr(name ? std::u16string(name) : std::u16string());
    LONG num = -1;
    const HRESULT hr = m_language->FindProp(text, &num);
    SysFreeString(text);
    check(hr);
    return num;
}

long AdapterCOM::GetNMethods()
{
    LONG n = 0;
    if (m_language)
        check(m_language->GetNMethods(&n));
    return n;
}

void AdapterCOM::GetMethodName(long num, long alias, std::u16string& name)
{
    name.clear();
    if (!m_language)
        return;
    BSTR text = nullptr;
    const HRESULT hr = m_language->GetMethodName(static_cast<LONG>(num), static_cast<LONG>(alias), &text);
    if (SUCCEEDED(hr))
        name = bstrText(text);
    SysFreeString(text);
    check(hr);
}

long AdapterCOM::GetNParams(long num)
{
    LONG n = 0;
    if (m_language)
        check(m_language->GetNParams(static_cast<LONG>(num), &n));
    return n;
}

// False means only that there is no language interface. A default that has no JSON form is handed
// over as null, with true as the answer.
bool AdapterCOM::GetParamDefValue(long num, long param, CNPVariant& value)
{
    if (!m_language)
        return false;
    ComVariant holder;
    check(m_language->GetParamDefValue(static_cast<LONG>(num), static_cast<LONG>(param), &holder.value));
    if (!VariantToJson(holder.value, value))
        value = Json::Value();
    return true;
}

bool AdapterCOM::HasRetVal(long num)
{
    BOOL answer = FALSE;
    if (m_language)
        check(m_language->HasRetVal(static_cast<LONG>(num), &answer));
    return answer != FALSE;
}

// Works as FindProp does; call relies on the -1 to stop before it uses the language interface.
long AdapterCOM::FindMethod(const char16_t* name)
{
    if (!m_language)
        return -1;
    BSTR text = newBstr(name ? std::u16string(name) : std::u16string());
    LONG num = -1;
    const HRESULT hr = m_language->FindMethod(text, &num);
    SysFreeString(text);
    check(hr);
    return num;
}

void AdapterCOM::getPropVal(const std::u16string& name, CNPVariant& value)
{
    const long num = FindProp(name.c_str());
    // This also guards the pointer used below: without a language interface the answer is false,
    // so the exception comes before m_language is used.
    if (!IsPropReadable(num))
        throw lib_exception("Property is not readable");
    ComVariant holder;
    check(m_language->GetPropVal(static_cast<LONG>(num), &holder.value));
    if (!VariantToJson(holder.value, value))
        value = Json::Value();
}

void AdapterCOM::setPropVal(const std::u16string& name, const CNPVariant& value)
{
    // An unknown name is not told apart here: its -1 goes to IsPropWritable, and the add-in's
    // answer decides.
    const long num = FindProp(name.c_str());
    if (!IsPropWritable(num))
        throw lib_exception("Property is not writable");
    // The holder frees its value even if the add-in refuses the property and check throws.
    ComVariant holder;
    JsonToVariant(value, holder.value);
    check(m_language->SetPropVal(static_cast<LONG>(num), &holder.value));
}

// The page may give an array, a single value or nothing; parameters it left out get the add-in's
// defaults. After the call params holds the values as the add-in left them. If anything throws on
// the way, params and result are unchanged.
void AdapterCOM::call(const std::u16string& name, Json::Value& params, CNPVariant& result)
{
    const long num = FindMethod(name.c_str());
    if (num == -1)
        throw lib_exception("Method not found");
    const long counted = GetNParams(num);
    // A negative count from the add-in is taken as 0, since the cast alone would make it a huge
    // number.
    const ULONG n = counted > 0 ? static_cast<ULONG>(counted) : 0;
    VariantVector args(n);
    size_t k = 0;
    if (params.isArray()) {
        JsonArrayToSafeArray(params, args.array);
        k = params.size();
    } else if (!params.isNull() && !(params.isObject() && params.empty()) && n >= 1) {
        // A value that is not an array becomes the first parameter. Null and {} were sorted out
        // above as nothing given, {} being the JSON form of an empty variant.
        JsonToVariant(params, args.data()[0]);
        k = 1;
    }
    // With three parameters and one given, this fills indexes 1 and 2.
    for (ULONG i = static_cast<ULONG>(k); i < n; ++i) {
        ComVariant value;
        check(m_language->GetParamDefValue(static_cast<LONG>(num), static_cast<LONG>(i), &value.value));
        const LONG index = static_cast<LONG>(i);
        // The array stores its own copy, so value can be freed at the end of each round.
        SafeArrayPutElement(args.array, &index, &value.value);
    }
    const bool hasRetVal = HasRetVal(num);
    ComVariant ret;
    if (hasRetVal)
        check(m_language->CallAsFunc(static_cast<LONG>(num), &ret.value, &args.array));
    else
        check(m_language->CallAsProc(static_cast<LONG>(num), &args.array));
    // A procedure leaves result untouched; a return value without a JSON form becomes null.
    if (hasRetVal && !VariantToJson(ret.value, result))
        result = Json::Value();
    if (n > 0) {
        Json::Value back;
        SafeArrayToJsonArray(args.array, back);
        // Only as many values go back as came in: one given of three returns a list of one,
        // without the defaults. A single value thus comes back as an array with one element.
        back.resize(static_cast<Json::ArrayIndex>(k));
        params = back;
    }
}

// ---- the host object towards the add-in --------------------------------------------------

HRESULT AdapterCOM::SetEventBufferDepth(LONG depth)
{
    // Without a site nobody can take the request, and E_FAIL tells the add-in so. The methods
    // after this one keep the same rule, except the message boxes.
    if (!m_site)
        return E_FAIL;
    m_site->SetEventBufferDepth(depth);
    return S_OK;
}

HRESULT AdapterCOM::GetEventBufferDepth(LONG* depth)
{
    if (!m_site)
        return E_FAIL;
    if (!depth)
        return E_POINTER;
    *depth = static_cast<LONG>(m_site->GetEventBufferDepth());
    return S_OK;
}

HRESULT AdapterCOM::ExternalEvent(BSTR source, BSTR message, BSTR data)
{
    if (!m_site)
        return E_FAIL;
    // The strings stay the add-in's property; the site gets texts made from them.
    m_site->ExternalEvent(bstrText(source), bstrText(message), bstrText(data));
    return S_OK;
}

HRESULT AdapterCOM::SetStatusLine(BSTR line)
{
    if (!m_site)
        return E_FAIL;
    m_site->SetStatusLine(bstrText(line));
    return S_OK;
}

HRESULT AdapterCOM::ResetStatusLine()
{
    if (!m_site)
        return E_FAIL;
    m_site->ResetStatusLine();
    return S_OK;
}

HRESULT AdapterCOM::Read(const OLECHAR* name, VARIANT* value, IErrorLog*)
{
    if (!m_site)
        return E_FAIL;
    if (value)
        VariantClear(value);
    Json::Value read;
    m_site->Read(text(name), read);
    if (value)
        value->vt = VT_NULL;
    return S_OK;
}

HRESULT AdapterCOM::Write(const OLECHAR* name, VARIANT* value)
{
    if (!m_site)
        return E_FAIL;
    Json::Value written;
    // A null pointer or a value without a JSON form is written as JSON null, not refused.
    if (!value || !VariantToJson(*value, written))
        written = Json::Value();
    m_site->Write(text(name), written);
    return S_OK;
}

HRESULT AdapterCOM::RegisterProfileAs(BSTR name)
{
    if (!m_site)
        return E_FAIL;
    m_site->RegisterProfileAs(bstrText(name));
    return S_OK;
}

// Despite sharing its name with the host's method, this one reads through the site and not from
// the add-in's own properties. A BSTR ends in a zero, so it can be passed as a plain string.
HRESULT AdapterCOM::getPropVal(BSTR name, VARIANT* value) { return Read(name, value, nullptr); }

HRESULT AdapterCOM::setPropVal(BSTR name, VARIANT* value) { return Write(name, value); }

// Lets a caller reach the add-in's own methods through the host object. It builds a separate
// argument array, calls the add-in with it and then puts a new list with the results in place of
// the caller's.
HRESULT AdapterCOM::call(BSTR name, VARIANT* params, VARIANT* result)
{
    if (!m_language)
        return DISP_E_MEMBERNOTFOUND;
    LONG num = -1;
    HRESULT hr = m_language->FindMethod(name, &num);
    // A failed search and an unknown name look the same to the caller.
    if (FAILED(hr) || num == -1)
        return DISP_E_MEMBERNOTFOUND;
    LONG n = 0;
    hr = m_language->GetNParams(num, &n);
    if (FAILED(hr))
        return hr;
    SAFEARRAY* given = parameterArray(params);
    SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, n > 0 ? static_cast<ULONG>(n) : 0);
    if (!args)
        return E_OUTOFMEMORY;
    // These bounds describe an empty list, upper - lower + 1 = 0, and stay so unless a list with
    // one dimension was given.
    LONG givenLower = 0, givenUpper = -1;
    if (given && SafeArrayGetDim(given) == 1) {
        SafeArrayGetLBound(given, 1, &givenLower);
        SafeArrayGetUBound(given, 1, &givenUpper);
    }
    // Without a list the arguments stay VT_EMPTY, and the add-in is not asked for defaults.
    if (given) {
        for (LONG i = 0; i < n; ++i) {
            VARIANT value;
            VariantInit(&value);
            // The caller's array need not start at 0. With bounds 1 to 2 and three parameters, i =
            // 0 and 1 read elements 1 and 2, and i = 2 gives 3, past the end, so the default is
            // used.
            const LONG from = givenLower + i;
            if (from <= givenUpper)
                hr = SafeArrayGetElement(given, &from, &value);
            else
                hr = m_language->GetParamDefValue(num, i, &value);
            if (SUCCEEDED(hr))
                hr = SafeArrayPutElement(args, &i, &value);
            // SafeArrayPutElement has made a copy, so the local value is freed whether or not it
            // succeeded.
            VariantClear(&value);
            if (FAILED(hr)) {
                SafeArrayDestroy(args);
                return DISP_E_TYPEMISMATCH;
            }
        }
    }
    BOOL hasRetVal = FALSE;
    m_language->HasRetVal(num, &hasRetVal);
    VARIANT ret;
    VariantInit(&ret);
    hr = hasRetVal ? m_language->CallAsFunc(num, &ret, &args) : m_language->CallAsProc(num, &args);
    if (SUCCEEDED(hr)) {
        if (result && hasRetVal) {
            VariantClear(result);
            // Moves the value with its ownership by copying the bits. ret is then reset, so that
            // the VariantClear at the end does not free what the caller now owns.
            std::memcpy(result, &ret, sizeof ret);
            VariantInit(&ret);
        }
        // The caller's list gets the values after the call, at its own length.
        if (given) {
            const ULONG length = static_cast<ULONG>(givenUpper - givenLower + 1);
            // Keeps the caller's lower bound and length, so its indexes still fit: bounds 1 to 2
            // give two elements starting at 1. If no memory is left, the caller keeps its old
            // list.
            SAFEARRAY* back = SafeArrayCreateVector(VT_VARIANT, givenLower, length);
            if (back) {
                for (LONG i = 0; i < static_cast<LONG>(length) && i < n; ++i) {
                    VARIANT value;
                    VariantInit(&value);
                    SafeArrayGetElement(args, &i, &value);
                    const LONG to = givenLower + i;
                    SafeArrayPutElement(back, &to, &value);
                    VariantClear(&value);
                }
                // Follows the reference just as parameterArray does, to find the variant that
                // stores the array pointer.
                VARIANT* holder = params->vt == (VT_BYREF | VT_VARIANT) ? params->pvarVal : params;
                if (holder->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
                    // The old array is destroyed before its pointer is overwritten, as nothing
                    // else here would free it.
                    SafeArrayDestroy(*holder->pparray);
                    *holder->pparray = back;
                } else {
                    SafeArrayDestroy(holder->parray);
                    holder->parray = back;
                }
            }
        }
    }
    VariantClear(&ret);
    SafeArrayDestroy(args);
    return hr;
}

HRESULT AdapterCOM::AddError(const OLECHAR*, EXCEPINFO* exception)
{
    if (!m_site)
        return E_FAIL;
    if (!exception)
        return E_POINTER;
    // The site answers with a bool, which becomes S_OK or E_FAIL.
    return m_site->AddError(exception->wCode, bstrText(exception->bstrSource), bstrText(exception->bstrDescription),
                            exception->scode)
               ? S_OK
               : E_FAIL;
}

HRESULT AdapterCOM::Confirm(BSTR line, VARIANT* answer)
{
    // Unlike most methods here, a missing site is told as "not implemented".
    if (!m_site)
        return E_NOTIMPL;
    // Starts as false, so a dialog that gives no answer counts as refused; so does an answer that
    // is not a bool.
    Json::Value chosen(false);
    m_site->confirmCB(bstrText(line), chosen);
    if (answer) {
        VariantClear(answer);
        answer->vt = VT_BOOL;
        // VARIANT_TRUE is -1, so a C++ true, which is 1, must not be stored directly.
        answer->boolVal = chosen.isBool() && chosen.asBool() ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
}

HRESULT AdapterCOM::Alert(BSTR line)
{
    if (!m_site)
        return E_NOTIMPL;
    m_site->alertCB(bstrText(line));
    return S_OK;
}

// The add-in gets a pointer into this object and must not free it. The strings in it hold until
// the next call or the end of the object.
HRESULT AdapterCOM::GetPlatformInfo(AppPlatformInfo** info)
{
    if (!m_site)
        return E_FAIL;
    if (!info)
        return E_POINTER;
    std::u16string version, userAgent;
    m_site->getVersionCB(version);
    m_site->getUserAgentCB(userAgent);
    // Even an empty text gives a BSTR that is not null, so null means that memory ran out. Both
    // new strings exist before the old ones are freed, which leaves the old information whole on
    // failure.
    BSTR newVersion = SysAllocStringLen(version.data(), static_cast<UINT>(version.size()));
    BSTR newAgent = SysAllocStringLen(userAgent.data(), static_cast<UINT>(userAgent.size()));
    if (!newVersion || !newAgent) {
        SysFreeString(newVersion);
        SysFreeString(newAgent);
        throw com_error(E_OUTOFMEMORY);
    }
    SysFreeString(m_platformInfo.appVersion);
    SysFreeString(m_platformInfo.userAgent);
    m_platformInfo.appVersion = newVersion;
    m_platformInfo.userAgent = newAgent;
    m_platformInfo.appKind = -1;
    *info = &m_platformInfo;
    return S_OK;
}

HRESULT AdapterCOM::GetConnectInfo(LONG* info)
{
    if (!info)
        return E_POINTER;
    *info = 0;
    return S_OK;
}

HRESULT AdapterCOM::GetTypeInfoCount(UINT* count)
{
    // 0 says that there is no type information; names are resolved through GetIDsOfNames.
    if (count)
        *count = 0;
    return S_OK;
}

HRESULT AdapterCOM::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_FAIL;
}

HRESULT AdapterCOM::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids)
{
    return hostIdsOfNames(names, count, ids);
}

HRESULT AdapterCOM::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT* argError)
{
    SAFEARRAY* args = nullptr;
    UINT given = 0;
    HRESULT hr = hostArguments(member, flags, params, &args, &given, argError);
    if (FAILED(hr))
        return hr;
    // Direct access to the elements; the pointer is good until the array is destroyed below.
    VARIANT* slots = static_cast<VARIANT*>(args->pvData);
    // A C++ exception must not cross the COM boundary, so it becomes a result here. A com_error is
    // caught first to keep its own code.
    try {
        hr = dispatch(member, slots, given, result, argError);
    } catch (const com_error& e) {
        hr = e.hr();
    } catch (const std::exception&) {
        hr = E_FAIL;
    }
    // Runs after success and after a caught exception alike, so dispatch need not free the
    // arguments.
    SafeArrayDestroy(args);
    return hr;
}

// args holds the declared parameters in call order; given of them were passed.
HRESULT AdapterCOM::dispatch(DISPID member, VARIANT* args, UINT given, VARIANT* result, UINT* argError)
{
    switch (member) {
    case DispRegisterProfileAs:
        return RegisterProfileAs(args[0].bstrVal);
    case DispRead: {
        // Never into a result the caller did not give.
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = Read(args[0].bstrVal, &value, nullptr);
        if (result) {
            VariantClear(result);
            // The bits go over with their ownership, so value is not cleared on this path. The
            // calls and property reads below hand over their results in the same way.
            std::memcpy(result, &value, sizeof value);
        } else {
            VariantClear(&value);
        }
        return hr;
    }
    case DispWrite:
        return Write(args[0].bstrVal, &args[1]);
    case DispAddError:
        if (!m_site)
            return 0;
        return m_site->AddError(static_cast<unsigned short>(args[0].iVal), bstrText(args[1].bstrVal),
                                bstrText(args[2].bstrVal), args[3].lVal)
                   ? 1
                   : 0;
    case DispSetEventBufferDepth:
        return SetEventBufferDepth(args[0].lVal);
    case DispGetEventBufferDepth: {
        LONG depth = 0;
        // The depth can be returned only through an argument passed by reference. Without one the
        // site is not asked, and putHostDepth settles the answer.
        if (given < 1 || !(args[0].vt & VT_BYREF))
            return putHostDepth(args[0], given, depth, argError);
        const HRESULT hr = GetEventBufferDepth(&depth);
        if (FAILED(hr))
            return hr;
        return putHostDepth(args[0], given, depth, argError);
    }
    case DispCleanEventBuffer:
        return CleanBuffer();
    case DispExternalEvent:
        return ExternalEvent(args[0].bstrVal, args[1].bstrVal, args[2].bstrVal);
    case DispSetStatusLine:
        return SetStatusLine(args[0].bstrVal);
    case DispResetStatusLine:
        return ResetStatusLine();
    case DispGetAppMainFrame:
    case DispGetAppMDIFrame:
    case DispCreateAddInWindow:
        // This host offers the add-in neither frame windows nor a window of its own.
        return E_NOTIMPL;
    case DispCall: {
        // Takes off one level of reference here, and call can take off another, so the new list
        // lands in the variant that holds the caller's array.
        VARIANT* list = args[1].vt == (VT_BYREF | VT_VARIANT) ? args[1].pvarVal : &args[1];
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = call(args[0].bstrVal, list, &value);
        if (result) {
            VariantClear(result);
            std::memcpy(result, &value, sizeof value);
        } else {
            VariantClear(&value);
        }
        return hr;
    }
    case DispGetPropVal: {
        VARIANT value;
        VariantInit(&value);
        // The argument types choose the COM version of the method, which reads through the site.
        const HRESULT hr = getPropVal(args[0].bstrVal, &value);
        if (result) {
            VariantClear(result);
            std::memcpy(result, &value, sizeof value);
        } else {
            VariantClear(&value);
        }
        return hr;
    }
    case DispSetPropVal:
        return setPropVal(args[0].bstrVal, &args[1]);
    default:
        return E_INVALIDARG;
    }
}

} // namespace webhost
