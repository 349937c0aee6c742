/*
 * Drives an add-in that is a COM object on behalf of a site, and plays the host towards that
 * add-in. The site's calls go to the interfaces that connect() obtains and keeps in m_object,
 * m_init and m_extender. The add-in calls back through the host interfaces, or by name through
 * Invoke() and hostCall(), and most of those calls pass on to the site's m_listener. initialize()
 * has to run before anything can reach the site, and connect() before members can be asked for;
 * without them these calls answer E_FAIL.
 */
#include "AdapterCOM.h"

#include <vector>

#include "tessary/com_host_names.h"

#include "BuildConstants.h"
#include "DispatchSupport.h"
#include "TypeLibrary.h"
#include "Module.h"

namespace iehost {

using namespace tessary::com;

// Each adapter holds one module lock from here to the last step of its destructor.
AdapterCOM::AdapterCOM() { moduleLock(); }

AdapterCOM::~AdapterCOM()
{
    // After disconnect() the add-in pointers are already null, so the releases below matter for an
    // adapter dropped while still connected. SysFreeString accepts null, so the strings need no
    // test.
    SysFreeString(m_platformInfo.appVersion);
    SysFreeString(m_platformInfo.userAgent);
    if (m_extender)
        m_extender->Release();
    if (m_init)
        m_init->Release();
    if (m_object)
        m_object->Release();
    moduleUnlock();
}

// The public IUnknown goes through aggregation, so that an outer object can take over identity and
// counting. The own... methods below are the adapter's real ones.
HRESULT AdapterCOM::QueryInterface(REFIID iid, void** object) { return aggregation.queryInterface(iid, object); }
ULONG AdapterCOM::AddRef() { return aggregation.addRef(); }
ULONG AdapterCOM::Release() { return aggregation.release(); }

HRESULT AdapterCOM::ownQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Several bases bring their own IUnknown, so the cast has to name one. IUnknown is answered
    // through IDispatch each time, because COM compares these pointers to tell whether two
    // references are the same object.
    if (iid == IID_IUnknown || iid == IID_IAdapterCOM || iid == IID_IDispatch)
        *object = static_cast<IDispatch*>(this);
    else if (iid == IID_IAsyncEvent)
        *object = static_cast<IAsyncEvent*>(this);
    else if (iid == IID_IStatusLine)
        *object = static_cast<IStatusLine*>(this);
    else if (iid == IID_IPropertyProfile)
        *object = static_cast<IPropertyProfile*>(this);
    else if (iid == iehost::IID_IContext)
        *object = static_cast<iehost::IContext*>(this);
    else if (iid == IID_IAdapterDefBase)
        *object = static_cast<IAdapterDefBase*>(this);
    else if (iid == IID_IErrorLog)
        *object = static_cast<IErrorLog*>(this);
    else if (iid == IID_IExtWndsSupport)
        *object = static_cast<IExtWndsSupport*>(this);
    else if (iid == IID_IMsgBox)
        *object = static_cast<IMsgBox*>(this);
    else if (iid == IID_IPlatformInfo)
        *object = static_cast<IPlatformInfo*>(this);
    else if (iid == IID_IConnectInfo && ieBuild().gen2024)
        *object = static_cast<IConnectInfo*>(this);
    else
        return E_NOINTERFACE;
    // Counted through the public AddRef(), not ownAddRef(), so that it takes the same way as the
    // Release() the caller will make.
    AddRef();
    return S_OK;
}

ULONG AdapterCOM::ownAddRef() { return m_refs.addRef(); }

ULONG AdapterCOM::ownRelease() { return m_refs.release(this); }

HRESULT AdapterCOM::GetTypeInfoCount(UINT* count) { return typeInfoCount(count); }

HRESULT AdapterCOM::GetTypeInfo(UINT index, LCID, ITypeInfo** info) { return typeInfoOf(kAdapterCOMFace, index, info); }

HRESULT AdapterCOM::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids)
{
    return hostIdsOfNames(names, count, ids);
}

HRESULT AdapterCOM::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                           UINT* argError)
{
    SAFEARRAY* array = nullptr;
    UINT given = 0;
    HRESULT hr = hostArguments(member, flags, params, &array, &given, argError);
    if (FAILED(hr))
        return hr;
    hr = hostCall(member, static_cast<VARIANT*>(array->pvData), given, result, argError);
    // The array owns the argument strings that hostCall() used by plain pointer, so it can go only
    // after that call has ended.
    SafeArrayDestroy(array);
    return hr;
}

// The result variant takes a value only when the caller gave one.
static void giveResult(VARIANT* result, VARIANT& value)
{
    // The value is moved, not copied: after the assignment the result owns its string or object,
    // and the caller must not clear value. With no result it is cleared here instead.
    if (result) {
        VariantClear(result);
        *result = value;
    } else {
        VariantClear(&value);
    }
}

HRESULT AdapterCOM::hostCall(DISPID member, VARIANT* args, UINT given, VARIANT* result, UINT* argError)
{
    switch (member) {
    case HostRegisterProfileAs:
        return RegisterProfileAs(args[0].bstrVal);
    case HostRead: {
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = Read(args[0].bstrVal, &value, nullptr);
        // Runs whether or not the read succeeded, so a failure also clears what the result held
        // before.
        giveResult(result, value);
        return hr;
    }
    case HostWrite:
        return Write(args[0].bstrVal, &args[1]);
    case HostAddError:
        if (!m_listener)
            return E_FAIL;
        // The code arrives as a signed 16-bit number and goes on as a WORD, so -1 becomes 65535.
        return m_listener->AddError(static_cast<WORD>(args[0].iVal), args[1].bstrVal, args[2].bstrVal, args[3].lVal);
    case HostSetEventBufferDepth:
        return SetEventBufferDepth(args[0].lVal);
    case HostGetEventBufferDepth: {
        LONG depth = 0;
        // The depth is fetched only when the first argument is a reference it can be written
        // through; the other cases go to putHostDepth() with a depth of 0.
        if (given >= 1 && (args[0].vt & VT_BYREF)) {
            const HRESULT hr = GetEventBufferDepth(&depth);
            if (FAILED(hr))
                return hr;
        }
        return putHostDepth(args[0], given, depth, argError);
    }
    case HostCleanEventBuffer:
        return CleanBuffer();
    case HostExternalEvent:
        return ExternalEvent(args[0].bstrVal, args[1].bstrVal, args[2].bstrVal);
    case HostSetStatusLine:
        return SetStatusLine(args[0].bstrVal);
    case HostResetStatusLine:
        return ResetStatusLine();
    // These names are known but have no window to give, so the add-in gets E_NOTIMPL and not the
    // E_INVALIDARG of an unknown member.
    case HostGetAppMainFrame:
    case HostGetAppMDIFrame:
    case HostCreateAddInWindow:
        return E_NOTIMPL;
    case HostCall: {
        // A variant passed by reference is unwrapped one level, so that the array call() puts back
        // lands in the caller's own variable and not in the argument copy.
        VARIANT* list = args[1].vt == (VT_BYREF | VT_VARIANT) ? args[1].pvarVal : &args[1];
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = call(args[0].bstrVal, list, &value);
        giveResult(result, value);
        return hr;
    }
    case HostGetPropVal: {
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = getPropVal(args[0].bstrVal, &value);
        giveResult(result, value);
        return hr;
    }
    case HostSetPropVal:
        return setPropVal(args[0].bstrVal, &args[1]);
    default:
        return E_INVALIDARG;
    }
}

HRESULT AdapterCOM::initialize(IUnknown* site) { return siteListener(site, m_listener); }

HRESULT AdapterCOM::getInfo(LONG* info)
{
    if (!m_init)
        return E_FAIL;
    // The add-in fills an array of three variants that the host makes; its answer is not
    // looked at, element 0 is.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    if (!array)
        return E_OUTOFMEMORY;
    m_init->GetInfo(&array);
    LONG index = 0;
    VARIANT first;
    VariantInit(&first);
    LONG version = 0;
    // Tested again because GetInfo() got the address of the array and may have changed it.
    if (array && SUCCEEDED(SafeArrayGetElement(array, &index, &first))) {
        VARIANT number;
        VariantInit(&number);
        // An element holding the text "2000" gives 2000, just as one holding the number does.
        version = SUCCEEDED(VariantChangeType(&number, &first, 0, VT_I4)) ? number.lVal : first.lVal;
        VariantClear(&number);
    }
    if (info)
        *info = version;
    VariantClear(&first);
    if (array)
        SafeArrayDestroy(array);
    return S_OK;
}

HRESULT AdapterCOM::registerExtensionAs(BSTR* name)
{
    return m_extender ? m_extender->RegisterExtensionAs(name) : E_FAIL;
}

HRESULT AdapterCOM::isComponentLoaded(LONG* loaded)
{
    // Loaded means that the add-in offers ILanguageExtender: one that connected with IInitDone
    // alone is reported as 0.
    if (loaded)
        *loaded = m_extender ? 1 : 0;
    return S_OK;
}

HRESULT AdapterCOM::connect(BSTR progId, BSTR)
{
    m_progId = textOf(progId);
    // COM is started on the thread that connects, and a later connect() skips this after a
    // success. S_FALSE, which says that COM was already started on this thread, counts as success
    // too.
    if (!m_comInitialized)
        m_comInitialized = SUCCEEDED(CoInitialize(nullptr));
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(m_progId.c_str(), &clsid);
    if (FAILED(hr))
        return hr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&m_object));
    if (FAILED(hr))
        return hr;
    // The extender is optional: without it connect() can still succeed, but property and method
    // calls answer E_FAIL.
    if (FAILED(m_object->QueryInterface(IID_ILanguageExtender, reinterpret_cast<void**>(&m_extender))))
        m_extender = nullptr;
    // IInitDone is required. When it is missing, m_object stays held until disconnect() or the
    // destructor releases it.
    hr = m_object->QueryInterface(IID_IInitDone, reinterpret_cast<void**>(&m_init));
    if (FAILED(hr)) {
        m_init = nullptr;
        return hr;
    }
    // The add-in gets the dispatch face, from which it can call by name or query for the other
    // host interfaces. Its answer is not looked at.
    m_init->Init(static_cast<IDispatch*>(this));
    // The 2024 builds send the language here, after Init(): the user language if the add-in takes
    // one, else the locale, never both. The texts must have been stored by setUserLanguage() or
    // setLocale() beforehand.
    if (ieBuild().gen2024) {
        IUserLanguage* language = nullptr;
        ILocale* locale = nullptr;
        if (SUCCEEDED(m_object->QueryInterface(IID_IUserLanguage, reinterpret_cast<void**>(&language)))) {
            Bstr text(m_userLanguage);
            language->SetUserLanguage(text.get());
            language->Release();
        } else if (SUCCEEDED(m_object->QueryInterface(IID_ILocale, reinterpret_cast<void**>(&locale)))) {
            Bstr text(m_locale);
            locale->SetLocale(text.get());
            locale->Release();
        }
    }
    return S_OK;
}

HRESULT AdapterCOM::disconnect()
{
    // Done() goes out while the add-in is still held, and the last reference goes before
    // CoFreeUnusedLibraries(), which can unload only servers with no objects left. Each pointer is
    // nulled so that a second disconnect() or the destructor does not release it again.
    if (m_extender) {
        m_extender->Release();
        m_extender = nullptr;
    }
    if (m_init) {
        m_init->Done();
        m_init->Release();
        m_init = nullptr;
    }
    if (m_object) {
        m_object->Release();
        m_object = nullptr;
    }
    CoFreeUnusedLibraries();
    return S_OK;
}

HRESULT AdapterCOM::setLocale(BSTR text)
{
    m_locale = textOf(text);
    // The 2024 builds only remember the locale for connect(). Older ones pass it on at once, so
    // there connect() has to come first, and an add-in without ILocale makes this call fail.
    if (ieBuild().gen2024)
        return S_OK;
    ILocale* locale = nullptr;
    if (!m_object || FAILED(m_object->QueryInterface(IID_ILocale, reinterpret_cast<void**>(&locale))))
        return E_FAIL;
    const HRESULT hr = locale->SetLocale(text);
    locale->Release();
    return hr;
}

HRESULT AdapterCOM::setUserLanguage(BSTR text)
{
    // Only stored: it takes effect at the next connect() of a 2024 build, and an add-in already
    // connected is not told.
    m_userLanguage = textOf(text);
    return S_OK;
}

HRESULT AdapterCOM::getPropVal(BSTR name, VARIANT* value)
{
    if (!m_extender)
        return E_FAIL;
    LONG number = -1;
    // A failed search and the number -1 both count as no such property.
    if (FAILED(m_extender->FindProp(name, &number)) || number == -1)
        return DISP_E_MEMBERNOTFOUND;
    BOOL readable = FALSE;
    const HRESULT hr = m_extender->IsPropReadable(number, &readable);
    if (FAILED(hr))
        return hr;
    // An unreadable property is not reported as an error: the call succeeds and value keeps what
    // it had.
    if (!readable)
        return S_OK;
    return m_extender->GetPropVal(number, value);
}

HRESULT AdapterCOM::setPropVal(BSTR name, VARIANT* value)
{
    if (!m_extender)
        return E_FAIL;
    LONG number = -1;
    if (FAILED(m_extender->FindProp(name, &number)) || number == -1)
        return DISP_E_MEMBERNOTFOUND;
    BOOL writable = FALSE;
    const HRESULT hr = m_extender->IsPropWritable(number, &writable);
    if (FAILED(hr))
        return hr;
    // Likewise, a value for a read-only property is dropped and the answer is S_OK.
    if (!writable)
        return S_OK;
    return m_extender->SetPropVal(number, value);
}

// Runs a method by name with arguments from a one-dimensional array, then puts the values as they
// are after the call back into params, so that the caller sees changed parameters. The add-in gets
// as many values as it declares: with three declared and two given, the third is its own default;
// with two declared and three given, the third is not passed and comes back empty.
HRESULT AdapterCOM::call(BSTR name, VARIANT* params, VARIANT* result)
{
    if (!m_extender)
        return E_FAIL;
    LONG number = -1;
    if (FAILED(m_extender->FindMethod(name, &number)) || number == -1)
        return DISP_E_MEMBERNOTFOUND;
    LONG n = 0;
    HRESULT hr = m_extender->GetNParams(number, &n);
    if (FAILED(hr))
        return hr;
    SAFEARRAY* given = arrayOf(params);
    LONG k = 0, low = 0;
    if (given && SafeArrayGetDim(given) == 1) {
        LONG high = -1;
        SafeArrayGetLBound(given, 1, &low);
        SafeArrayGetUBound(given, 1, &high);
        // Both bounds are inclusive and the array need not start at 0: bounds 1 and 2 give k = 2,
        // and argument i is read from low + i.
        k = high - low + 1;
    }
    SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n > 0 ? n : 0));
    if (!values)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < n; ++i) {
        VARIANT element;
        VariantInit(&element);
        LONG source = low + i;
        if (i < k)
            SafeArrayGetElement(given, &source, &element);
        else
            m_extender->GetParamDefValue(number, i, &element);
        // SafeArrayPutElement stores a copy, so the local element has to be cleared in each round.
        SafeArrayPutElement(values, &i, &element);
        VariantClear(&element);
    }
    BOOL hasRetVal = FALSE;
    m_extender->HasRetVal(number, &hasRetVal);
    if (hasRetVal) {
        VARIANT ret;
        VariantInit(&ret);
        hr = m_extender->CallAsFunc(number, &ret, &values);
        if (result) {
            VariantClear(result);
            VariantCopy(result, &ret);
        }
        VariantClear(&ret);
    } else {
        hr = m_extender->CallAsProc(number, &values);
    }
    // The add-in was given the address of the array, so it is tested once more. The array handed
    // back has the caller's length k, not n, and starts at 0 whatever its bounds were.
    if (given && values) {
        SAFEARRAY* after = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(k));
        for (LONG i = 0; after && i < k; ++i) {
            VARIANT element;
            VariantInit(&element);
            if (i < n)
                SafeArrayGetElement(values, &i, &element);
            SafeArrayPutElement(after, &i, &element);
            VariantClear(&element);
        }
        if (after) {
            // The new array takes the place of the old one, which is destroyed first, so given
            // must not be used from here on. By reference, that place is the caller's own
            // variable.
            if (params->vt & VT_BYREF) {
                SafeArrayDestroy(*params->pparray);
                *params->pparray = after;
            } else {
                SafeArrayDestroy(params->parray);
                params->parray = after;
            }
        }
    }
    if (values)
        SafeArrayDestroy(values);
    return hr;
}

HRESULT AdapterCOM::GetNProps(LONG* count) { return m_extender ? m_extender->GetNProps(count) : E_FAIL; }

HRESULT AdapterCOM::GetPropName(LONG number, LONG alias, BSTR* name)
{
    return m_extender ? m_extender->GetPropName(number, alias, name) : E_FAIL;
}

HRESULT AdapterCOM::IsPropReadable(LONG number, LONG* readable)
{
    if (!m_extender)
        return E_FAIL;
    // Starts as FALSE, so a call that fails without writing gives 0 along with its error.
    BOOL b = FALSE;
    const HRESULT hr = m_extender->IsPropReadable(number, &b);
    if (readable)
        *readable = b ? 1 : 0;
    return hr;
}

HRESULT AdapterCOM::IsPropWritable(LONG number, LONG* writable)
{
    if (!m_extender)
        return E_FAIL;
    BOOL b = FALSE;
    const HRESULT hr = m_extender->IsPropWritable(number, &b);
    if (writable)
        *writable = b ? 1 : 0;
    return hr;
}

HRESULT AdapterCOM::FindProp(BSTR name, LONG* number) { return m_extender ? m_extender->FindProp(name, number) : E_FAIL; }

HRESULT AdapterCOM::GetNMethods(LONG* count) { return m_extender ? m_extender->GetNMethods(count) : E_FAIL; }

HRESULT AdapterCOM::GetMethodName(LONG number, LONG alias, BSTR* name)
{
    return m_extender ? m_extender->GetMethodName(number, alias, name) : E_FAIL;
}

HRESULT AdapterCOM::GetNParams(LONG number, LONG* count)
{
    return m_extender ? m_extender->GetNParams(number, count) : E_FAIL;
}

HRESULT AdapterCOM::HasParamDefValue(LONG method, LONG param, LONG* has)
{
    if (!m_extender)
        return E_FAIL;
    VARIANT v;
    VariantInit(&v);
    // The default is fetched and thrown away, since only its success matters. A failure therefore
    // shows as 0 with S_OK, not as an error.
    const HRESULT hr = m_extender->GetParamDefValue(method, param, &v);
    VariantClear(&v);
    if (has)
        *has = SUCCEEDED(hr) ? 1 : 0;
    return S_OK;
}

HRESULT AdapterCOM::HasRetVal(LONG number, LONG* has)
{
    if (!m_extender)
        return E_FAIL;
    BOOL b = FALSE;
    const HRESULT hr = m_extender->HasRetVal(number, &b);
    if (has)
        *has = b ? 1 : 0;
    return hr;
}

HRESULT AdapterCOM::FindMethod(BSTR name, LONG* number)
{
    return m_extender ? m_extender->FindMethod(name, number) : E_FAIL;
}

HRESULT AdapterCOM::SetEventBufferDepth(LONG depth) { return m_listener ? m_listener->SetEventBufferDepth(depth) : E_FAIL; }

HRESULT AdapterCOM::GetEventBufferDepth(LONG* depth) { return m_listener ? m_listener->GetEventBufferDepth(depth) : E_FAIL; }

HRESULT AdapterCOM::ExternalEvent(BSTR source, BSTR message, BSTR data)
{
    return m_listener ? m_listener->ExternalEvent(source, message, data) : E_FAIL;
}

HRESULT AdapterCOM::CleanBuffer() { return m_listener ? m_listener->CleanEventBuffer() : E_FAIL; }

HRESULT AdapterCOM::SetStatusLine(BSTR text) { return m_listener ? m_listener->SetStatusLine(text) : E_FAIL; }

HRESULT AdapterCOM::ResetStatusLine() { return m_listener ? m_listener->ResetStatusLine() : E_FAIL; }

HRESULT AdapterCOM::Read(const OLECHAR* name, VARIANT* value, IErrorLog* log)
{
    if (!m_listener)
        return E_FAIL;
    // VariantInit frees nothing, so value must not own a string or object when it comes in.
    if (value)
        VariantInit(value);
    // The name is a plain zero-ended text while the listener takes a BSTR, which carries its
    // length, so a copy is made. A null name becomes an empty text.
    Bstr n(name ? std::u16string(name) : std::u16string());
    const HRESULT hr = m_listener->Read(n.get(), value, nullptr, nullptr);
    if (FAILED(hr) && log) {
        EXCEPINFO e{};
        e.bstrSource = SysAllocString(u"Vorn");
        log->AddError(name, &e);
        SysFreeString(e.bstrSource);
    }
    return hr;
}

HRESULT AdapterCOM::Write(const OLECHAR* name, VARIANT* value)
{
    if (!m_listener)
        return E_FAIL;
    Bstr n(name ? std::u16string(name) : std::u16string());
    return m_listener->Write(n.get(), value);
}

HRESULT AdapterCOM::RegisterProfileAs(BSTR name) { return m_listener ? m_listener->RegisterProfileAs(name) : E_FAIL; }

HRESULT AdapterCOM::AddError(const OLECHAR*, EXCEPINFO* exception)
{
    if (!m_listener || !exception)
        return E_FAIL;
    return m_listener->AddError(exception->wCode, exception->bstrSource, exception->bstrDescription, exception->scode);
}

ISiteEx* AdapterCOM::siteEx()
{
    // The reference returned belongs to the caller, who must release it. Null stands both for no
    // listener and for a listener without this interface.
    ISiteEx* site = nullptr;
    if (!m_listener || FAILED(m_listener->QueryInterface(IID_ISiteEx, reinterpret_cast<void**>(&site))))
        return nullptr;
    return site;
}

HRESULT AdapterCOM::Confirm(BSTR text, VARIANT* answer)
{
    ISiteEx* site = siteEx();
    if (!site)
        return E_FAIL;
    VARIANT got;
    VariantInit(&got);
    const HRESULT hr = site->queryBox(text, &got);
    site->Release();
    if (SUCCEEDED(hr) && answer) {
        // The answer takes over whatever got owns, so got is not cleared on this path.
        VariantClear(answer);
        *answer = got;
    } else {
        VariantClear(&got);
    }
    return hr;
}

HRESULT AdapterCOM::Alert(BSTR text)
{
    ISiteEx* site = siteEx();
    if (!site)
        return E_FAIL;
    const HRESULT hr = site->messageBox(text);
    site->Release();
    return hr;
}

// Hands out the address of m_platformInfo: the struct and its texts stay the adapter's, and the
// texts last until the next call or the end of the adapter. The result is that of the user agent
// alone, so a missing version does not show in it.
HRESULT AdapterCOM::GetPlatformInfo(AppPlatformInfo** info)
{
    ISiteEx* site = siteEx();
    if (!site)
        return E_FAIL;
    VARIANT agent;
    VariantInit(&agent);
    const HRESULT hr = site->getUserAgent(&agent);
    SysFreeString(m_platformInfo.userAgent);
    m_platformInfo.userAgent = nullptr;
    if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&agent, &agent, 0, VT_BSTR))) {
        m_platformInfo.userAgent = agent.bstrVal;
        // The string now belongs to m_platformInfo. Resetting agent without freeing it keeps the
        // VariantClear below from destroying that string.
        VariantInit(&agent);
    }
    VariantClear(&agent);
    SysFreeString(m_platformInfo.appVersion);
    m_platformInfo.appVersion = nullptr;
    site->getVersion(&m_platformInfo.appVersion);
    site->Release();
    m_platformInfo.appKind = -1;
    if (info)
        *info = &m_platformInfo;
    return hr;
}

HRESULT AdapterCOM::GetConnectInfo(LONG* info)
{
    if (info)
        *info = 1;
    return S_OK;
}

} // namespace iehost
