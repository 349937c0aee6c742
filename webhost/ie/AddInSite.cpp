/*
 * Connects one add-in to a page and carries traffic both ways between them. On the way in, script
 * reaches the methods directly or through Invoke; initialize checks the page and the add-in,
 * connects an adapter created through COM and caches its member list, after which property access
 * and calls are forwarded to the adapter's context. On the way out, callbacks from the add-in are
 * turned into calls by name on the page's listener, and events raised on another thread are queued
 * instead. The container, locale and user language must be set before initialize, which reads
 * them. Dropping the last reference disconnects the adapter before the object is deleted.
 */
#include "AddInSite.h"

#include <json/json.h>
#include <win_module.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "BuildConstants.h"
#include "DispatchSupport.h"
#include "TypeLibrary.h"
#include "EventQueue.h"
#include "Module.h"
#include "Security.h"
#include "Values.h"

namespace iehost {

namespace {

// Used for the name lookup in callListener; the Invoke that follows it passes locale 0.
constexpr LCID kListenerLocale = 0x0800;
// Lists are built only for add-ins with fewer members than this.
constexpr LONG kListLimit = 2000;

// The returned variant owns a fresh BSTR that the caller must clear. A null text becomes an empty
// string, so the listener receives a string argument either way, and the explicit length keeps
// embedded zero characters.
VARIANT textArgument(BSTR text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text ? text : u"", text ? SysStringLen(text) : 0);
    return v;
}

// Hands over ownership without copying: the target's old content is freed, and the source ends as
// VT_EMPTY, so a later VariantClear on it frees nothing. The target must already be an initialized
// variant.
void moveInto(VARIANT* target, VARIANT& source)
{
    VariantClear(target);
    *target = source;
    VariantInit(&source);
}

std::string utf8Of(const std::u16string& text) { return toUtf8(text); }

// With base name X, type 1 gives X.AdapterCOM and type 2 gives X.AdapterNative. Any other type
// gives an empty string, which initialize turns into E_NOTIMPL.
std::u16string adapterProgId(int16_t type)
{
    const std::u16string base = ieBuild().baseName;
    if (type == 1)
        return base + u".AdapterCOM";
    if (type == 2)
        return base + u".AdapterNative";
    return std::u16string();
}

} // namespace

AddInSite* createSiteObject() { return new AddInSite; }

// The creating thread is recorded once and later decides which callbacks run directly. The module
// lock is paired with the unlock in the destructor, so the module counts this object for its whole
// life.
AddInSite::AddInSite() : m_creatorThread(GetCurrentThreadId()) { moduleLock(); }

// Reached from ownRelease after done() has disconnected the adapter, so just the held references
// remain to be dropped. The unlock comes last because the releases above may still run code.
AddInSite::~AddInSite()
{
    if (m_listener)
        m_listener->Release();
    if (m_context)
        m_context->Release();
    if (m_adapter)
        m_adapter->Release();
    if (m_container)
        m_container->Release();
    moduleUnlock();
}

HRESULT AddInSite::QueryInterface(REFIID iid, void** object) { return aggregation.queryInterface(iid, object); }
ULONG AddInSite::AddRef() { return aggregation.addRef(); }
ULONG AddInSite::Release() { return aggregation.release(); }

// IUnknown and IDispatch are answered with the IAddInSite pointer, since the class has several COM
// bases and an identity query must give one and the same pointer. The casts are needed because
// each base has its own address inside the object.
HRESULT AddInSite::ownQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IAddInSite || iid == IID_IDispatch)
        *object = static_cast<IAddInSite*>(this);
    else if (iid == IID_IInnerListener)
        *object = static_cast<IInnerListener*>(this);
    else if (iid == IID_ISiteEx)
        *object = static_cast<ISiteEx*>(this);
    else if (iid == IID_IObjectWithSite)
        *object = static_cast<IObjectWithSite*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG AddInSite::ownAddRef() { return ++m_refs; }

// While done() runs, the count is put back to 1: an AddRef and Release made during the disconnect
// then go 1, 2, 1. Left at 0 they would go 0, 1, 0 and start a second deletion inside the first.
ULONG AddInSite::ownRelease()
{
    const ULONG left = --m_refs;
    if (left == 0) {
        // Keeps the object alive through the add-in's last callbacks.
        m_refs = 1;
        done();
        m_refs = 0;
        delete this;
    }
    // A local copy, because the members no longer exist after the delete.
    return left;
}

HRESULT AddInSite::GetTypeInfoCount(UINT* count) { return typeInfoCount(count); }

HRESULT AddInSite::GetTypeInfo(UINT index, LCID, ITypeInfo** info) { return typeInfoOf(kSiteFace, index, info); }

HRESULT AddInSite::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids)
{
    return idsOfNames(kSiteFace, names, count, ids);
}

// Script's entry point. An id passes three gates before the switch: it must be in the type table,
// the flags must ask for a call or a read, and at least the declared number of input arguments
// must be given. Surplus arguments are ignored. Positions below count from 0 in call order.
HRESULT AddInSite::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                          UINT* argError)
{
    const TessaryTypeFunction* m = memberOf(kSiteFace, member);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    // Script engines may send the method and get flags together, so either one is enough. A plain
    // property put is answered as if the member did not exist.
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
        return DISP_E_MEMBERNOTFOUND;
    const UINT given = params ? params->cArgs : 0;
    if (given < tessaryInParams(*m))
        return DISP_E_PARAMNOTOPTIONAL;
    if (argError)
        *argError = 0;
    std::u16string text1, text2;
    bool null1 = false, null2 = false;
    VARIANT scratch;
    VariantInit(&scratch);
    HRESULT hr = S_OK;
    // The case numbers must agree with the ids in the kSiteFace table. An id that the table knows
    // but no case handles ends in default.
    switch (member) {
    case 1: {
        LONG getInfoFlag = 0, type = 0;
        if (!argText(params, 0, text1, null1) || !argInteger(params, 1, getInfoFlag) || !argInteger(params, 2, type) ||
            !argText(params, 3, text2, null2))
            return DISP_E_TYPEMISMATCH;
        // The null flags keep a null or empty variant apart from an empty string: the former is
        // passed on as a null pointer. The two Bstr objects must outlive the call, which borrows
        // their pointers.
        Bstr clsid(text1), file(text2);
        return initialize(null1 ? nullptr : clsid.get(), getInfoFlag, static_cast<SHORT>(type),
                          null2 ? nullptr : file.get());
    }
    case 2: {
        BSTR name = nullptr;
        hr = getName(&name);
        // The result variant takes over the BSTR, so it is freed here just when the caller wants
        // no result. A null BSTR is a valid empty string in a VT_BSTR variant.
        if (result) {
            VariantClear(result);
            result->vt = VT_BSTR;
            result->bstrVal = name;
        } else {
            SysFreeString(name);
        }
        return hr;
    }
    case 3:
        if (result)
            VariantClear(result);  // always null
        return S_OK;
    case 4: {
        if (!argText(params, 0, text1, null1))
            return DISP_E_TYPEMISMATCH;
        Bstr name(text1);
        hr = getPropertyValue(name.get(), &scratch);
        // The move leaves scratch empty, so the VariantClear below frees the value only if nobody
        // took it.
        if (result)
            moveInto(result, scratch);
        VariantClear(&scratch);
        return hr;
    }
    case 5: {
        if (!argText(params, 0, text1, null1))
            return DISP_E_TYPEMISMATCH;
        Bstr name(text1);
        return setPropertyValue(name.get(), dispArgument(params, 1));
    }
    case 6: {
        if (!argText(params, 0, text1, null1))
            return DISP_E_TYPEMISMATCH;
        Bstr name(text1);
        // The argument is passed on unconverted, because call needs the script's own array object
        // to write changed elements back into it.
        hr = call(name.get(), dispArgument(params, 1), &scratch);
        if (result)
            moveInto(result, scratch);
        VariantClear(&scratch);
        return hr;
    }
    case 7:
        return done();
    case 8: {
        LONG version = -1;
        hr = getVersion(&version);
        if (result) {
            VariantClear(result);
            result->vt = VT_I4;
            result->lVal = version;
        }
        return hr;
    }
    case 9: {
        BSTR info = nullptr;
        hr = getInfo(&info);
        if (result) {
            VariantClear(result);
            result->vt = VT_BSTR;
            result->bstrVal = info;
        } else {
            SysFreeString(info);
        }
        return hr;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// The new container is counted before the old one is released, so setting the same container again
// cannot destroy it in between. Null just drops the current one.
HRESULT AddInSite::SetSite(IUnknown* site)
{
    if (site)
        site->AddRef();
    if (m_container)
        m_container->Release();
    m_container = site;
    return S_OK;
}

HRESULT AddInSite::GetSite(REFIID iid, void** site)
{
    if (!site)
        return E_POINTER;
    *site = nullptr;
    return m_container ? m_container->QueryInterface(iid, site) : E_FAIL;
}

// Works on local pointers and stores them in the members only once the component reports that it
// is loaded. Until then m_context stays null, so property access and calls made during the
// connection return E_FAIL.
HRESULT AddInSite::initialize(BSTR clsid, LONG getInfo, SHORT type, BSTR filename)
{
    // Script can reach this method too: it connects once, only for an allowed page, and only
    // the build's own library or an allowed ProgID.
    if (m_initialized || m_adapter)
        return E_UNEXPECTED;
    if (!pageAllowed(m_container))
        return E_ACCESSDENIED;
    // Type 2 must name exactly the library beside the host, as a full path compared character by
    // character. Type 1 is judged by ProgID, which must be on the allowed list or be served by
    // that same library. Other types pass this block and stop at the empty ProgID below.
    if (type == 2) {
        const std::u16string expected = moduleFolder() + ieBuild().componentFileName;
        if (textOf(filename) != expected)
            return E_ACCESSDENIED;
    } else if (type == 1) {
        const std::u16string progId = textOf(clsid);
        if (!progIdAllowed(progId) && !progIdServedBy(progId, moduleFolder() + ieBuild().componentFileName))
            return E_ACCESSDENIED;
    }
    m_kind = type;
    const std::u16string progId = adapterProgId(type);
    CLSID adapterClass;
    if (progId.empty() || FAILED(CLSIDFromProgID(progId.c_str(), &adapterClass)))
        return E_NOTIMPL;
    IAdapterDefBase* adapter = nullptr;
    HRESULT hr = CoCreateInstance(adapterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IAdapterDefBase,
                                  reinterpret_cast<void**>(&adapter));
    if (FAILED(hr))
        return hr;
    IContext* context = nullptr;
    hr = adapter->QueryInterface(IID_IContext, reinterpret_cast<void**>(&context));
    if (FAILED(hr)) {
        adapter->Release();
        return hr;
    }
    // From here on a second initialize is refused even if connecting fails. The exits above leave
    // the flag unset, so after them the caller may try again.
    m_initialized = true;
    // Drops both local references and passes the code through. It does not disconnect, so exits
    // after connect has been tried must do that first. It must not be used once the members own
    // the pointers.
    auto fail = [&](HRESULT code) {
        context->Release();
        adapter->Release();
        return code;
    };
    // The adapter receives this site before connect, so callbacks made while the add-in is loading
    // already have a target.
    hr = adapter->initialize(static_cast<IAddInSite*>(this));
    if (FAILED(hr))
        return fail(hr);
    // The order of settings depends on the build: gen2024 sends locale and user language before
    // connect, the others send the locale after the component has loaded and no user language at
    // all. An empty locale is skipped, an empty language is still sent.
    const bool gen2024 = ieBuild().gen2024;
    if (gen2024) {
        if (!m_locale.empty()) {
            Bstr locale(m_locale);
            adapter->setLocale(locale.get());
        }
        Bstr language(m_userLanguage);
        adapter->setUserLanguage(language.get());
    }
    Bstr path(textOf(filename));
    // For type 1 the path is withheld and the add-in is identified by clsid alone.
    hr = adapter->connect(clsid, type == 2 ? path.get() : nullptr);
    if (FAILED(hr)) {
        adapter->disconnect();
        return fail(hr);
    }
    LONG loaded = 0;
    hr = adapter->isComponentLoaded(&loaded);
    // A connection without a loaded component is undone but reported as S_OK. The site then stays
    // unconnected, and later property access and calls return E_FAIL.
    if (FAILED(hr) || !loaded) {
        adapter->disconnect();
        return fail(FAILED(hr) ? hr : S_OK);
    }
    if (!gen2024 && !m_locale.empty()) {
        Bstr locale(m_locale);
        adapter->setLocale(locale.get());
    }
    // Ownership passes to the members here and the destructor releases them, so there is no
    // cleanup on the paths below.
    m_adapter = adapter;
    m_context = context;
    m_className = textOf(clsid);
    // The version is asked for on request; otherwise, or if the query fails, m_version keeps -1.
    if (getInfo != 0) {
        LONG version = -1;
        if (SUCCEEDED(adapter->getInfo(&version)))
            m_version = version;
    }
    Bstr registered;
    hr = adapter->registerExtensionAs(registered.out());
    // A failed registration does not undo the connection: the members are still read, and the
    // failure code is what the caller gets. The separate flag tells a registered empty name from
    // no name.
    if (SUCCEEDED(hr)) {
        m_registeredName = registered.text();
        m_hasRegisteredName = true;
    }
    readMembers();
    return hr;
}

// Takes a snapshot of the add-in's members that getInfo later serializes. Members that fail a
// query are skipped, so a list position need not equal the adapter's index: with 5 methods, one
// lacking its second name, m_nMethods is 5 and m_nMethodsActual is 4.
void AddInSite::readMembers()
{
    LONG n = 0;
    if (SUCCEEDED(m_context->GetNMethods(&n)))
        m_nMethods = n;
    if (SUCCEEDED(m_context->GetNProps(&n)))
        m_nProps = n;
    m_methods.clear();
    m_props.clear();
    m_nMethodsActual = m_nPropsActual = 0;
    // Widened to 64 bits so that two large counts cannot overflow the sum. Together 1999 members
    // still get lists, 2000 do not, and getInfo then reports the counts with empty arrays.
    m_autoFill = static_cast<int64_t>(m_nMethods) + m_nProps < kListLimit;
    if (!m_autoFill)
        return;
    for (LONG i = 0; i < m_nMethods; ++i) {
        MethodEntry entry;
        bool named = true;
        for (LONG alias = 0; alias < 2; ++alias) {
            Bstr name;
            if (SUCCEEDED(m_context->GetMethodName(i, alias, name.out())))
                entry.names.push_back(name.text());
            // Both names must arrive and be non-empty. The size test catches a failed query: if
            // alias 0 fails, the size is 0 instead of 1, and named stays false even when alias 1
            // succeeds.
            named = named && entry.names.size() == static_cast<size_t>(alias + 1) && !entry.names.back().empty();
        }
        if (!named)
            continue;
        LONG retVal = 0, params = 0;
        if (FAILED(m_context->HasRetVal(i, &retVal)) || FAILED(m_context->GetNParams(i, &params)))
            continue;
        // Exactly 1 counts as true; other non-zero values count as false.
        entry.hasRetVal = retVal == 1;
        entry.nParams = params;
        // Each pair keeps the parameter's own index, because a parameter whose query fails is left
        // out and the list can be shorter than nParams.
        for (LONG p = 0; p < params; ++p) {
            LONG has = 0;
            if (SUCCEEDED(m_context->HasParamDefValue(i, p, &has)))
                entry.params.emplace_back(p, has == 1);
        }
        m_methods.push_back(std::move(entry));
        ++m_nMethodsActual;
    }
    // Properties follow the same two-name rule as methods, and one whose access queries fail is
    // skipped too.
    for (LONG i = 0; i < m_nProps; ++i) {
        PropEntry entry;
        bool named = true;
        for (LONG alias = 0; alias < 2; ++alias) {
            Bstr name;
            if (SUCCEEDED(m_context->GetPropName(i, alias, name.out())))
                entry.names.push_back(name.text());
            named = named && entry.names.size() == static_cast<size_t>(alias + 1) && !entry.names.back().empty();
        }
        if (!named)
            continue;
        LONG readable = 0, writable = 0;
        if (FAILED(m_context->IsPropReadable(i, &readable)) || FAILED(m_context->IsPropWritable(i, &writable)))
            continue;
        entry.readable = readable == 1;
        entry.writable = writable == 1;
        m_props.push_back(std::move(entry));
        ++m_nPropsActual;
    }
}

// Gives null together with S_OK until a name has been registered. The caller owns the returned
// string.
HRESULT AddInSite::getName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = m_hasRegisteredName ? SysAllocStringLen(m_registeredName.data(), static_cast<UINT>(m_registeredName.size()))
                                : nullptr;
    return S_OK;
}

HRESULT AddInSite::getObject(IUnknown** object)
{
    if (object)
        *object = nullptr;
    return S_OK;
}

HRESULT AddInSite::getPropertyValue(BSTR name, VARIANT* value)
{
    return m_context ? m_context->getPropVal(name, value) : E_FAIL;
}

HRESULT AddInSite::setPropertyValue(BSTR name, VARIANT* value)
{
    return m_context ? m_context->setPropVal(name, value) : E_FAIL;
}

// Copies a script array into a SAFEARRAY of variants, forwards the call, then writes the elements
// back, so values changed by the add-in reach the page. An array [7, "a"] travels as a vector with
// indexes 0 and 1. An argument that is no object, or has no positive length, goes on as VT_EMPTY.
HRESULT AddInSite::call(BSTR name, VARIANT* params, VARIANT* result)
{
    if (!m_context)
        return E_FAIL;
    IDispatchEx* script = nullptr;
    VARIANT passed;
    VariantInit(&passed);
    IDispatch* object = nullptr;
    // The object may come by value or by reference. It is borrowed from the caller's variant,
    // while script below is a counted reference released at the end.
    if (params && params->vt == VT_DISPATCH)
        object = params->pdispVal;
    else if (params && params->vt == (VT_BYREF | VT_DISPATCH) && params->ppdispVal)
        object = *params->ppdispVal;
    if (object) {
        LONG length = jsArrayLength(object);
        if (FAILED(object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&script))))
            script = nullptr;
        // Elements are read and written through IDispatchEx, so an object without it is treated as
        // having no elements.
        if (!script)
            length = 0;
        if (length > 0) {
            std::vector<VARIANT> read;
            for (LONG i = 0; i < length; ++i) {
                VARIANT element;
                VariantInit(&element);
                if (jsArrayGet(script, i, &element))
                    read.push_back(element);
                else
                    VariantClear(&element);
            }
            SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(read.size()));
            for (size_t i = 0; i < read.size(); ++i) {
                LONG index = static_cast<LONG>(i);
                if (array)
                    SafeArrayPutElement(array, &index, &read[i]);
                // SafeArrayPutElement stores its own copy, so the local element must be freed in
                // either case, also when the array could not be created.
                VariantClear(&read[i]);
            }
            if (array) {
                passed.vt = VT_ARRAY | VT_VARIANT;
                passed.parray = array;
            }
        }
    }
    // Noted before the call because the adapter gets a pointer to passed and may replace its
    // content. The type is therefore tested again before anything is copied back.
    const bool built = passed.vt == (VT_ARRAY | VT_VARIANT);
    const HRESULT hr = m_context->call(name, &passed, result);
    if (SUCCEEDED(hr) && built && script && passed.vt == (VT_ARRAY | VT_VARIANT) && passed.parray) {
        LONG low = 0, high = -1;
        SafeArrayGetLBound(passed.parray, 1, &low);
        SafeArrayGetUBound(passed.parray, 1, &high);
        // The lower bound need not be 0, hence the subtraction: bounds 1 to 3 fill script
        // positions 0, 1 and 2. If the bounds cannot be read, the initial 0 and -1 make the loop
        // run zero times.
        for (LONG i = low; i <= high; ++i) {
            VARIANT element;
            VariantInit(&element);
            if (SUCCEEDED(SafeArrayGetElement(passed.parray, &i, &element)))
                jsArrayPut(script, i - low, &element);
            VariantClear(&element);
        }
    }
    VariantClear(&passed);
    if (script)
        script->Release();
    return hr;
}

// Disconnects but keeps the pointers and m_initialized, so the site cannot be initialized again. A
// page that calls this itself causes a second disconnect when the last reference goes.
HRESULT AddInSite::done()
{
    if (m_adapter)
        m_adapter->disconnect();
    return S_OK;
}

HRESULT AddInSite::getVersion(LONG* version)
{
    if (!version)
        return E_POINTER;
    *version = m_version;
    return S_OK;
}

// Serializes the cached lists without asking the adapter. Before a successful initialize it yields
// zero counts, empty arrays and AutoFill false. The key spellings are part of the output, so
// changing one changes what readers must look for.
HRESULT AddInSite::getInfo(BSTR* info)
{
    if (!info)
        return E_POINTER;
    Json::Value methods(Json::arrayValue), props(Json::arrayValue);
    for (const MethodEntry& m : m_methods) {
        Json::Value entry(Json::objectValue);
        Json::Value names(Json::arrayValue);
        for (const auto& n : m.names)
            names.append(utf8Of(n));
        entry["methodName"] = names;
        entry["hasRetVal"] = m.hasRetVal;
        entry["nParams"] = static_cast<Json::Int>(m.nParams);
        Json::Value params(Json::arrayValue);
        for (const auto& p : m.params) {
            Json::Value param(Json::objectValue);
            param["num"] = static_cast<Json::Int>(p.first);
            param["hasDefVal"] = p.second;
            params.append(param);
        }
        entry["params"] = params;
        methods.append(entry);
    }
    for (const PropEntry& p : m_props) {
        Json::Value entry(Json::objectValue);
        Json::Value names(Json::arrayValue);
        for (const auto& n : p.names)
            names.append(utf8Of(n));
        entry["propName"] = names;
        entry["redable"] = p.readable;
        entry["writable"] = p.writable;
        props.append(entry);
    }
    Json::Value body(Json::objectValue);
    body["AutoFill"] = m_autoFill;
    body["nMethods"] = static_cast<Json::Int>(m_nMethods);
    body["nMethodsActual"] = static_cast<Json::Int>(m_nMethodsActual);
    body["methods"] = methods;
    body["nProps"] = static_cast<Json::Int>(m_nProps);
    body["nPropsActual"] = static_cast<Json::Int>(m_nPropsActual);
    body["properties"] = props;
    Json::Value root(Json::objectValue);
    root["AddnInfo"] = body;
    Json::StreamWriterBuilder builder;
    builder["commentStyle"] = "None";
    // Makes jsoncpp write non-ASCII characters as escapes, so the code page conversion below has
    // plain ASCII to deal with.
    builder["emitUTF8"] = false;
    // An empty indentation puts the whole text on one line, and the newline is added below;
    // gen2024 keeps the library's default multi-line layout.
    if (!ieBuild().gen2024)
        builder["indentation"] = "";
    std::string text = Json::writeString(builder, root);
    if (!ieBuild().gen2024)
        text += "\n";
    const std::u16string wide = fromThreadCodePage(text.c_str());
    *info = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return S_OK;
}

// Page listener calls.

HRESULT AddInSite::callListener(const char16_t* method, VARIANT* args, UINT count, VARIANT* result)
{
    if (!m_listener)
        return E_NOINTERFACE;
    // The page's objects live on its thread: message boxes and platform questions asked from
    // another thread fail as profile reads do.
    if (!onCreatorThread())
        return E_FAIL;
    // GetIDsOfNames takes non-const characters, so the name is copied into a local buffer. The id
    // is looked up anew on each call, which keeps it right after the listener is replaced.
    std::u16string name(method);
    OLECHAR* names[] = {&name[0]};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = m_listener->GetIDsOfNames(IID_NULL, names, 1, kListenerLocale, &id);
    if (FAILED(hr))
        return hr;
    // DISPPARAMS holds arguments last first: a, b, c are stored as c, b, a. These are shallow
    // copies, so the caller still owns the values and clears them; clearing them here too would
    // free them twice.
    std::vector<VARIANT> reversed(count);
    for (UINT i = 0; i < count; ++i)
        reversed[count - 1 - i] = args[i];
    DISPPARAMS params = {count ? reversed.data() : nullptr, nullptr, count, 0};
    VARIANT answer;
    VariantInit(&answer);
    EXCEPINFO exception;
    std::memset(&exception, 0, sizeof exception);
    hr = m_listener->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &answer, &exception, nullptr);
    // An empty answer leaves the caller's result as it was.
    if (SUCCEEDED(hr) && result && answer.vt != VT_EMPTY)
        moveInto(result, answer);
    VariantClear(&answer);
    // Exception strings belong to whoever called Invoke. The memset above makes unfilled ones
    // null, which SysFreeString ignores.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
}

// Owns the argument variants for the length of the call, since callListener just borrows them.
HRESULT AddInSite::callWithTexts(const char16_t* method, std::initializer_list<BSTR> texts, VARIANT* result)
{
    std::vector<VARIANT> args;
    for (BSTR t : texts)
        args.push_back(textArgument(t));
    const HRESULT hr = callListener(method, args.data(), static_cast<UINT>(args.size()), result);
    for (VARIANT& v : args)
        VariantClear(&v);
    return hr;
}

// Counts the new listener before releasing the old one, as SetSite does. Null detaches the page,
// and events raised on the creating thread then return E_FAIL.
HRESULT AddInSite::setListener(IDispatch* listener)
{
    if (listener)
        listener->AddRef();
    if (m_listener)
        m_listener->Release();
    m_listener = listener;
    return S_OK;
}

// Stored for initialize to pass on; a change made after that does not reach the connected adapter.
HRESULT AddInSite::setLocale(BSTR text)
{
    m_locale = textOf(text);
    return S_OK;
}

HRESULT AddInSite::setUserLanguage(BSTR text)
{
    m_userLanguage = textOf(text);
    return S_OK;
}

// Built by hand because the arguments mix numbers and texts; their order is the order the listener
// sees.
HRESULT AddInSite::addError(WORD code, BSTR source, BSTR description, LONG result)
{
    VARIANT args[4];
    for (VARIANT& v : args)
        VariantInit(&v);
    args[0].vt = VT_UI2;
    args[0].uiVal = code;
    args[1] = textArgument(source);
    args[2] = textArgument(description);
    args[3].vt = VT_I4;
    args[3].lVal = result;
    const HRESULT hr = callListener(u"addError", args, 4, nullptr);
    for (VARIANT& v : args)
        VariantClear(&v);
    return hr;
}

// The answer goes through a local variant, so value changes only when the call succeeds and brings
// something.
HRESULT AddInSite::readValue(BSTR name, VARIANT* value)
{
    VARIANT answer;
    VariantInit(&answer);
    const HRESULT hr = callWithTexts(u"readValue", {name}, &answer);
    if (SUCCEEDED(hr) && value && answer.vt != VT_EMPTY)
        moveInto(value, answer);
    VariantClear(&answer);
    return hr;
}

HRESULT AddInSite::writeValue(BSTR name, VARIANT* value)
{
    VARIANT args[2];
    args[0] = textArgument(name);
    // Stays VT_EMPTY when no value is given, so the listener still receives two arguments.
    VariantInit(&args[1]);
    if (value)
        VariantCopy(&args[1], value);
    const HRESULT hr = callListener(u"writeValue", args, 2, nullptr);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
    return hr;
}

HRESULT AddInSite::registerProfileAs(BSTR name) { return callWithTexts(u"registerProfileAs", {name}, nullptr); }

HRESULT AddInSite::setStatusLine(BSTR text) { return callWithTexts(u"setStatusLine", {text}, nullptr); }

HRESULT AddInSite::resetStatusLine() { return callListener(u"resetStatusLine", nullptr, 0, nullptr); }

HRESULT AddInSite::externalEvent(BSTR source, BSTR message, BSTR data)
{
    return callWithTexts(u"externalEvent", {source, message, data}, nullptr);
}

// Tests whether the page can supply an object of that name: the object itself is released at once,
// and a failed call or an answer of another type gives E_INVALIDARG.
HRESULT AddInSite::getObject(BSTR name)
{
    VARIANT answer;
    VariantInit(&answer);
    const HRESULT hr = callWithTexts(u"getObject", {name}, &answer);
    const bool object = SUCCEEDED(hr) && answer.vt == VT_DISPATCH;
    VariantClear(&answer);
    return object ? S_OK : E_INVALIDARG;
}

HRESULT AddInSite::registerClassName(BSTR key) { return callWithTexts(u"registerClassName", {key}, nullptr); }

HRESULT AddInSite::messageBox(BSTR text) { return callWithTexts(u"messageBox", {text}, nullptr); }

HRESULT AddInSite::queryBox(BSTR text, VARIANT* answer)
{
    VARIANT got;
    VariantInit(&got);
    const HRESULT hr = callWithTexts(u"queryBox", {text}, &got);
    if (SUCCEEDED(hr) && answer && got.vt != VT_EMPTY)
        moveInto(answer, got);
    VariantClear(&got);
    return hr;
}

HRESULT AddInSite::getUserAgent(VARIANT* value)
{
    // Cleared up front, so a failed call or an empty answer leaves no old value behind.
    if (value)
        VariantClear(value);
    return callListener(u"getUserAgent", nullptr, 0, value);
}

HRESULT AddInSite::createObject(BSTR name, VARIANT* value) { return callWithTexts(u"createObject", {name}, value); }

// Converts the answer to a string in place and hands its BSTR to the caller. The VariantInit after
// that keeps the final VariantClear from freeing it. An answer that cannot be converted leaves
// null, with the listener call's own result code.
HRESULT AddInSite::getVersion(BSTR* version)
{
    VARIANT answer;
    VariantInit(&answer);
    const HRESULT hr = callListener(u"getVersion", nullptr, 0, &answer);
    if (version) {
        *version = nullptr;
        if (SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&answer, &answer, 0, VT_BSTR))) {
            *version = answer.bstrVal;
            VariantInit(&answer);
        }
    }
    VariantClear(&answer);
    return hr;
}

// The add-in's side.

bool AddInSite::onCreatorThread() const { return GetCurrentThreadId() == m_creatorThread; }

// Takes the lock because the add-in may call from threads other than the creating one.
HRESULT AddInSite::SetEventBufferDepth(LONG depth)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_depth = depth;
    return S_OK;
}

HRESULT AddInSite::GetEventBufferDepth(LONG* depth)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (depth)
        *depth = m_depth;
    return S_OK;
}

HRESULT AddInSite::CleanEventBuffer()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return S_OK;
}

// On another thread the texts are copied into the event, since the caller's strings may be gone by
// the time it is handled. S_OK then means queued, not delivered; on the creating thread the
// listener's own result comes back.
HRESULT AddInSite::ExternalEvent(BSTR source, BSTR message, BSTR data)
{
    if (!onCreatorThread()) {
        QueuedEvent event;
        event.kind = QueuedEvent::External;
        event.text1 = textOf(source);
        event.text2 = textOf(message);
        event.text3 = textOf(data);
        event.thread = m_creatorThread;
        getEventQueue()->enqueue(static_cast<ISiteEx*>(this), std::move(event));
        return S_OK;
    }
    return m_listener ? externalEvent(source, message, data) : E_FAIL;
}

// Source and description use text1 and text2 and text3 stays empty, so a queued event must be
// interpreted by its kind.
HRESULT AddInSite::AddError(WORD code, BSTR source, BSTR description, LONG result)
{
    if (!onCreatorThread()) {
        QueuedEvent event;
        event.kind = QueuedEvent::Error;
        event.text1 = textOf(source);
        event.text2 = textOf(description);
        event.code = code;
        event.result = result;
        event.thread = m_creatorThread;
        getEventQueue()->enqueue(static_cast<ISiteEx*>(this), std::move(event));
        return S_OK;
    }
    return m_listener ? addError(code, source, description, result) : E_FAIL;
}

HRESULT AddInSite::SetStatusLine(BSTR text)
{
    if (!onCreatorThread()) {
        QueuedEvent event;
        event.kind = QueuedEvent::StatusLine;
        event.text1 = textOf(text);
        event.thread = m_creatorThread;
        getEventQueue()->enqueue(static_cast<ISiteEx*>(this), std::move(event));
        return S_OK;
    }
    return m_listener ? setStatusLine(text) : E_FAIL;
}

// Has a kind of its own, which keeps a reset apart from a status line set to an empty text.
HRESULT AddInSite::ResetStatusLine()
{
    if (!onCreatorThread()) {
        QueuedEvent event;
        event.kind = QueuedEvent::StatusReset;
        event.thread = m_creatorThread;
        getEventQueue()->enqueue(static_cast<ISiteEx*>(this), std::move(event));
        return S_OK;
    }
    return m_listener ? resetStatusLine() : E_FAIL;
}

// The caller waits for the value, so this cannot be queued and fails on another thread. The last
// two outputs are left untouched.
HRESULT AddInSite::Read(BSTR name, VARIANT* value, LONG*, BSTR*)
{
    if (!onCreatorThread() || !m_listener)
        return E_FAIL;
    return readValue(name, value);
}

// Refused on another thread like Read, unlike the events above, which are queued.
HRESULT AddInSite::Write(BSTR name, VARIANT* value)
{
    if (!onCreatorThread() || !m_listener)
        return E_FAIL;
    return writeValue(name, value);
}

HRESULT AddInSite::RegisterProfileAs(BSTR name)
{
    if (!onCreatorThread() || !m_listener)
        return E_FAIL;
    return registerProfileAs(name);
}

} // namespace iehost
