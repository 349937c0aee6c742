/*
 * Loads an add-in from a shared library, drives it for the site through its C++ member table, and
 * serves as its host and memory manager. Site calls arrive with BSTR and VARIANT values, are
 * converted to the add-in's own texts and tVariant, and the answers are converted back; calls from
 * the add-in take the opposite way to m_listener. Memory that crosses the border goes through
 * AllocMemory() and FreeMemory(), so that both sides use one heap. initialize() supplies the
 * listener, connect() the object, and disconnect() ends the object before it closes the library.
 */
#include "AdapterNative.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "BuildConstants.h"
#include "DispatchSupport.h"
#include "TypeLibrary.h"
#include "Module.h"
#include "Values.h"

namespace iehost {

namespace {

// No copy is made: the pointer is good only while text lives unchanged, so a temporary may be
// passed only within the same expression.
const WCHAR_T* hostText(const std::u16string& text) { return reinterpret_cast<const WCHAR_T*>(text.c_str()); }

// Copies up to the closing zero, one unit at a time; null gives an empty text.
std::u16string ownText(const WCHAR_T* text)
{
    std::u16string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char16_t>(*text));
    return out;
}

// The length is passed along, so a null or empty text gives an empty BSTR and not a null one.
BSTR bstrOf(const WCHAR_T* text)
{
    const std::u16string own = ownText(text);
    return SysAllocStringLen(own.data(), static_cast<UINT>(own.size()));
}

// The union is cleared along with the type, so a value that the add-in leaves alone holds no stray
// pointer when it is converted or released later.
tVariant zeroed()
{
    tVariant t;
    std::memset(&t, 0, sizeof t);
    return t;
}

// One member-table question: fails without an object; asks only when there is somewhere
// to put the answer.
template <class Ask>
HRESULT answerOf(IComponentBase* object, LONG* out, Ask ask)
{
    if (!object)
        return E_FAIL;
    if (out)
        *out = ask(object);
    return S_OK;
}

// A name the add-in allocated: copied out when wanted, always freed through the adapter.
void takeName(IMemoryManager& memory, const WCHAR_T* text, BSTR* name)
{
    // With no text the caller's name is left untouched.
    if (!text)
        return;
    if (name)
        *name = bstrOf(text);
    void* block = const_cast<WCHAR_T*>(text);
    memory.FreeMemory(&block);
}

} // namespace

AdapterNative::AdapterNative() { moduleLock(); }

AdapterNative::~AdapterNative() { moduleUnlock(); }

HRESULT AdapterNative::QueryInterface(REFIID iid, void** object) { return aggregation.queryInterface(iid, object); }
ULONG AdapterNative::AddRef() { return aggregation.addRef(); }
ULONG AdapterNative::Release() { return aggregation.release(); }

HRESULT AdapterNative::ownQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IUnknown is answered through IDispatch each time, so that the object keeps one identity
    // whichever base is asked.
    if (iid == IID_IUnknown || iid == IID_IAdapterNative || iid == IID_IDispatch)
        *object = static_cast<IDispatch*>(this);
    else if (iid == IID_IContext)
        *object = static_cast<IContext*>(this);
    else if (iid == IID_IAdapterDefBase)
        *object = static_cast<IAdapterDefBase*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG AdapterNative::ownAddRef() { return m_refs.addRef(); }

ULONG AdapterNative::ownRelease() { return m_refs.release(this); }

HRESULT AdapterNative::GetTypeInfoCount(UINT* count) { return typeInfoCount(count); }

HRESULT AdapterNative::GetTypeInfo(UINT index, LCID, ITypeInfo** info) { return typeInfoOf(kAdapterNativeFace, index, info); }

HRESULT AdapterNative::initialize(IUnknown* site) { return siteListener(site, m_listener); }

HRESULT AdapterNative::getInfo(LONG* info)
{
    if (!m_object)
        return E_FAIL;
    if (info)
        *info = static_cast<LONG>(m_object->GetInfo());
    return S_OK;
}

HRESULT AdapterNative::registerExtensionAs(BSTR* name)
{
    if (!m_object)
        return E_FAIL;
    WCHAR_T* text = nullptr;
    // The name is freed below through FreeMemory(), so the add-in must have taken it from this
    // adapter's AllocMemory(). A success without a text gives an empty name.
    if (!m_object->RegisterExtensionAs(&text))
        return E_FAIL;
    if (name)
        *name = bstrOf(text);
    if (text) {
        void* block = text;
        FreeMemory(&block);
    }
    return S_OK;
}

HRESULT AdapterNative::isComponentLoaded(LONG* loaded)
{
    if (loaded)
        *loaded = m_object ? 1 : 0;
    return S_OK;
}

HRESULT AdapterNative::connect(BSTR className, BSTR path)
{
    // Without a class name the one from an earlier call stays in use, whereas a path is needed
    // each time.
    if (className)
        m_className = textOf(className);
    if (!path)
        return E_FAIL;
    m_path = textOf(path);
    // A library that is still open is used again, whatever the new path. RTLD_NOW makes a library
    // with unresolved functions fail here and not in a later call, and RTLD_LOCAL keeps its
    // symbols from being used to resolve those of other libraries.
    if (!m_library)
        m_library = dlopen(toThreadCodePage(m_path.data(), m_path.size()).c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto getClassObject =
        m_library ? reinterpret_cast<GetClassObjectFn>(dlsym(m_library, "GetClassObject")) : nullptr;
    if (!getClassObject) {
        if (m_library)
            dlclose(m_library);
        m_library = nullptr;
        return E_FAIL;
    }
    // A count of 0 and a null object both mean that the class is not there. The library stays open
    // for another try, until disconnect().
    if (getClassObject(hostText(m_className), &m_object) == 0 || !m_object) {
        m_object = nullptr;
        return E_FAIL;
    }
    const bool gen2024 = ieBuild().gen2024;
    const auto capabilities = reinterpret_cast<SetPlatformCapabilitiesFn>(dlsym(m_library, "SetPlatformCapabilities"));
    // The function is optional, and an add-in without it counts as answering 0. The answer -1
    // skips Init() and the language, but the memory manager is still set.
    const int answer = capabilities ? capabilities(gen2024 ? 3 : 1) : 0;
    bool initAnswer = true;
    if (answer != -1) {
        // The cast to the exact base must come before the one to void*: the add-in turns the
        // pointer back without knowing this class, and another base would have another address.
        initAnswer = m_object->Init(static_cast<void*>(static_cast<IAddInDefBaseEx*>(this)));
        if (gen2024) {
            // In a 2024 build an answer of 3 gets the user language, and an answer of 1 or 0 gets
            // the locale. Older builds send nothing here, as setLocale() passes the locale on
            // itself.
            if (answer >= 3)
                componentUserLanguage(m_object)->SetUserLanguage(hostText(m_userLanguage));
            else
                m_object->SetLocale(hostText(m_locale));
        }
    }
    if (!initAnswer)
        return E_FAIL;
    // The memory manager is set after Init(), so the add-in cannot count on AllocMemory() while
    // Init() runs.
    return m_object->setMemManager(static_cast<void*>(static_cast<IMemoryManager*>(this))) ? S_OK : E_FAIL;
}

HRESULT AdapterNative::disconnect()
{
    if (!m_library)
        return S_OK;
    // Done(), then the destruction, then dlclose: the object's code lies in the library, so the
    // library must go last.
    if (m_object)
        m_object->Done();
    const auto destroyObject = reinterpret_cast<DestroyObjectFn>(dlsym(m_library, "DestroyObject"));
    if (destroyObject) {
        if (m_object)
            destroyObject(&m_object);
        m_object = nullptr;
        dlclose(m_library);
        m_library = nullptr;
    } else {
        // Without DestroyObject the object is only forgotten and the library stays loaded; the
        // next connect() finds m_library set and uses it again.
        m_object = nullptr;
    }
    return S_OK;
}

HRESULT AdapterNative::setLocale(BSTR text)
{
    m_locale = textOf(text);
    // Older builds tell a connected add-in at once. Otherwise the text waits in m_locale, and S_OK
    // is answered either way.
    if (!ieBuild().gen2024 && m_object)
        m_object->SetLocale(hostText(m_locale));
    return S_OK;
}

HRESULT AdapterNative::setUserLanguage(BSTR text)
{
    // Read only by connect(), so it has to be set before that call to have an effect.
    m_userLanguage = textOf(text);
    return S_OK;
}

HRESULT AdapterNative::getPropVal(BSTR name, VARIANT* value)
{
    if (!m_object)
        return E_FAIL;
    const std::u16string own = textOf(name);
    const long number = m_object->FindProp(hostText(own));
    if (number == -1)
        return DISP_E_MEMBERNOTFOUND;
    // Unlike AdapterCOM, which answers S_OK here, an unreadable property is a failure.
    if (!m_object->IsPropReadable(number))
        return E_FAIL;
    tVariant t = zeroed();
    const bool ok = m_object->GetPropVal(number, &t);
    // The add-in may have allocated a text for the value, so when nobody wants it, it still has to
    // be released.
    if (value)
        variantFromPlatform(t, value, this);
    else
        releasePlatformValue(t, this);
    return ok ? S_OK : E_FAIL;
}

HRESULT AdapterNative::setPropVal(BSTR name, VARIANT* value)
{
    if (!m_object)
        return E_FAIL;
    const std::u16string own = textOf(name);
    const long number = m_object->FindProp(hostText(own));
    if (number == -1)
        return DISP_E_MEMBERNOTFOUND;
    if (!m_object->IsPropWritable(number))
        return E_FAIL;
    tVariant t = zeroed();
    platformFromVariant(value, t, this);
    const bool ok = m_object->SetPropVal(number, &t);
    // Released whether or not the add-in took the value, because the conversion may have allocated
    // memory for it.
    releasePlatformValue(t, this);
    return ok ? S_OK : E_FAIL;
}

// Runs a method by name in the same steps as AdapterCOM, but with a plain array of tVariant. The
// values after the call go back into params in an array of the caller's length: with two
// parameters declared and three arguments given, the third is not passed and comes back empty.
HRESULT AdapterNative::call(BSTR name, VARIANT* params, VARIANT* result)
{
    if (!m_object)
        return E_FAIL;
    const std::u16string own = textOf(name);
    const long number = m_object->FindMethod(hostText(own));
    if (number == -1)
        return DISP_E_MEMBERNOTFOUND;
    const long n = m_object->GetNParams(number);
    // Starting from zeroed values means that an argument that cannot be read, or a default that
    // the add-in does not supply, reaches the method as a cleared value.
    std::vector<tVariant> values(n > 0 ? static_cast<size_t>(n) : 0, zeroed());
    SAFEARRAY* given = arrayOf(params);
    LONG k = 0, low = 0;
    if (given && SafeArrayGetDim(given) == 1) {
        LONG high = -1;
        SafeArrayGetLBound(given, 1, &low);
        SafeArrayGetUBound(given, 1, &high);
        k = high - low + 1;
    }
    for (long i = 0; i < n; ++i) {
        if (i < k) {
            VARIANT element;
            VariantInit(&element);
            // The given array may start at another bound: from 1, argument 0 is read at index 1.
            LONG index = low + static_cast<LONG>(i);
            if (SUCCEEDED(SafeArrayGetElement(given, &index, &element)))
                platformFromVariant(&element, values[i], this);
            VariantClear(&element);
        } else {
            // Parameters the caller left out get the add-in's own default: with three declared and
            // one given, these are numbers 1 and 2.
            m_object->GetParamDefValue(number, i, &values[i]);
        }
    }
    bool ok;
    if (m_object->HasRetVal(number)) {
        tVariant ret = zeroed();
        // A method without parameters gets a null array and a length of 0.
        ok = m_object->CallAsFunc(number, &ret, values.empty() ? nullptr : values.data(), n);
        if (result)
            variantFromPlatform(ret, result, this);
        else
            releasePlatformValue(ret, this);
    } else {
        ok = m_object->CallAsProc(number, values.empty() ? nullptr : values.data(), n);
    }
    // This has to come before the release below, since the conversion reads from values. The new
    // array starts at 0, and if it cannot be made the caller keeps the old one.
    if (given && n > 0) {
        SAFEARRAY* after = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(k));
        for (LONG i = 0; after && i < k; ++i) {
            VARIANT element;
            VariantInit(&element);
            if (i < n)
                variantFromPlatform(values[i], &element, this);
            SafeArrayPutElement(after, &i, &element);
            VariantClear(&element);
        }
        if (after) {
            if (params->vt & VT_BYREF) {
                // This destroys the array that given points to, so given is not to be used
                // afterwards.
                SafeArrayDestroy(*params->pparray);
                *params->pparray = after;
            } else {
                SafeArrayDestroy(params->parray);
                params->parray = after;
            }
        }
    }
    for (tVariant& v : values)
        releasePlatformValue(v, this);
    return ok ? S_OK : E_FAIL;
}

HRESULT AdapterNative::GetNProps(LONG* count)
{
    return answerOf(m_object, count, [](IComponentBase* o) { return o->GetNProps(); });
}

HRESULT AdapterNative::GetPropName(LONG number, LONG alias, BSTR* name)
{
    if (!m_object)
        return E_FAIL;
    takeName(*this, m_object->GetPropName(number, alias), name);
    return S_OK;
}

HRESULT AdapterNative::IsPropReadable(LONG number, LONG* readable)
{
    return answerOf(m_object, readable, [number](IComponentBase* o) { return o->IsPropReadable(number) ? 1 : 0; });
}

HRESULT AdapterNative::IsPropWritable(LONG number, LONG* writable)
{
    return answerOf(m_object, writable, [number](IComponentBase* o) { return o->IsPropWritable(number) ? 1 : 0; });
}

HRESULT AdapterNative::FindProp(BSTR name, LONG* number)
{
    // The temporary text lives to the end of the expression, so it covers the whole call. An
    // unknown name is no error here: -1 goes out with S_OK, whereas getPropVal() turns it into
    // DISP_E_MEMBERNOTFOUND.
    return answerOf(m_object, number, [name](IComponentBase* o) { return o->FindProp(hostText(textOf(name))); });
}

HRESULT AdapterNative::GetNMethods(LONG* count)
{
    return answerOf(m_object, count, [](IComponentBase* o) { return o->GetNMethods(); });
}

HRESULT AdapterNative::GetMethodName(LONG number, LONG alias, BSTR* name)
{
    if (!m_object)
        return E_FAIL;
    takeName(*this, m_object->GetMethodName(number, alias), name);
    return S_OK;
}

HRESULT AdapterNative::GetNParams(LONG number, LONG* count)
{
    return answerOf(m_object, count, [number](IComponentBase* o) { return o->GetNParams(number); });
}

HRESULT AdapterNative::HasParamDefValue(LONG method, LONG param, LONG* has)
{
    if (!m_object)
        return E_FAIL;
    tVariant t = zeroed();
    // The default is really fetched just to learn whether there is one, so whatever it allocated
    // must be released.
    const bool answer = m_object->GetParamDefValue(method, param, &t);
    releasePlatformValue(t, this);
    if (has)
        *has = answer ? 1 : 0;
    return S_OK;
}

HRESULT AdapterNative::HasRetVal(LONG number, LONG* has)
{
    return answerOf(m_object, has, [number](IComponentBase* o) { return o->HasRetVal(number) ? 1 : 0; });
}

HRESULT AdapterNative::FindMethod(BSTR name, LONG* number)
{
    return answerOf(m_object, number, [name](IComponentBase* o) { return o->FindMethod(hostText(textOf(name))); });
}

// Tessary's callbacks: through the site's inner listener, whose thread rule decides.

bool AdapterNative::AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode)
{
    if (!m_listener)
        return false;
    Bstr s(ownText(source)), d(ownText(description));
    return SUCCEEDED(m_listener->AddError(code, s.get(), d.get(), static_cast<LONG>(scode)));
}

// The error code and text pointers are ignored and left as they were; the add-in learns of a
// failure from the result alone.
bool AdapterNative::Read(const WCHAR_T* name, tVariant* value, long*, WCHAR_T**)
{
    if (!m_listener)
        return false;
    Bstr n(ownText(name));
    VARIANT answer;
    VariantInit(&answer);
    const HRESULT hr = m_listener->Read(n.get(), &answer, nullptr, nullptr);
    // On failure the add-in's value is not touched. On success the conversion gets this adapter as
    // the memory manager.
    if (SUCCEEDED(hr) && value)
        platformFromVariant(&answer, *value, this);
    VariantClear(&answer);
    return SUCCEEDED(hr);
}

bool AdapterNative::Write(const WCHAR_T* name, tVariant* value)
{
    if (!m_listener || !value)
        return false;
    Bstr n(ownText(name));
    VARIANT v;
    VariantInit(&v);
    // The value stays the add-in's: texts are converted from duplicates, never freed here.
    const tVariant copy = *value;
    switch (copy.type) {
    case TV_PWSTR:
        v.vt = VT_BSTR;
        // The stated length is used, not the closing zero, so zeros inside the text survive. A
        // null pointer gives an empty text whatever the length says.
        v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(copy.value.wstr.ptr ? copy.value.wstr.ptr
                                                                                           : reinterpret_cast<const WCHAR_T*>(u"")),
                                      copy.value.wstr.ptr ? copy.value.wstr.len : 0);
        break;
    case TV_PSTR:
    case TV_BLOB: {
        // Converted from a duplicate, so the add-in's block stays its own.
        tVariant dup = copy;
        void* block = nullptr;
        // A narrow text is measured up to its zero, which is copied too, so "abc" takes 4 bytes; a
        // null one takes 1 byte for the zero alone. A blob goes by its stated length.
        const size_t bytes = copy.type == TV_PSTR ? (copy.value.str.ptr ? std::strlen(copy.value.str.ptr) + 1 : 1)
                                                  : copy.value.blob.len;
        // An empty blob still asks for one byte. If there is no memory, nothing is written to the
        // site.
        if (!AllocMemory(&block, static_cast<unsigned long>(bytes ? bytes : 1)))
            return false;
        if (copy.type == TV_PSTR) {
            std::memcpy(block, copy.value.str.ptr ? copy.value.str.ptr : "", bytes);
            dup.value.str.ptr = static_cast<char*>(block);
        } else {
            if (bytes)
                std::memcpy(block, copy.value.blob.ptr, bytes);
            dup.value.blob.ptr = static_cast<char*>(block);
        }
        // Here dup points to a block from this adapter's own AllocMemory(), so the conversion may
        // dispose of it.
        variantFromPlatform(dup, &v, this);
        break;
    }
    default:
        {
            tVariant plain = copy;
            variantFromPlatform(plain, &v, this);
        }
        break;
    }
    const HRESULT hr = m_listener->Write(n.get(), &v);
    VariantClear(&v);
    return SUCCEEDED(hr);
}

bool AdapterNative::RegisterProfileAs(const WCHAR_T* name)
{
    if (!m_listener)
        return false;
    Bstr n(ownText(name));
    return SUCCEEDED(m_listener->RegisterProfileAs(n.get()));
}

bool AdapterNative::SetEventBufferDepth(long depth)
{
    return m_listener && SUCCEEDED(m_listener->SetEventBufferDepth(static_cast<LONG>(depth)));
}

long AdapterNative::GetEventBufferDepth()
{
    LONG depth = 0;
    // A failure gives 0, which the add-in cannot tell from a real depth of 0.
    if (!m_listener || FAILED(m_listener->GetEventBufferDepth(&depth)))
        return 0;
    return depth;
}

bool AdapterNative::ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data)
{
    if (!m_listener)
        return false;
    Bstr s(ownText(source)), m(ownText(message)), d(ownText(data));
    return SUCCEEDED(m_listener->ExternalEvent(s.get(), m.get(), d.get()));
}

void AdapterNative::CleanEventBuffer()
{
    if (m_listener)
        m_listener->CleanEventBuffer();
}

bool AdapterNative::SetStatusLine(const WCHAR_T* text)
{
    if (!m_listener)
        return false;
    Bstr t(ownText(text));
    return SUCCEEDED(m_listener->SetStatusLine(t.get()));
}

void AdapterNative::ResetStatusLine()
{
    if (m_listener)
        m_listener->ResetStatusLine();
}

// The pointers are parts of this adapter and no reference is counted for them, so they are good
// only as long as it lives. Each needs its own cast, because each base lies at another address.
// Null tells the add-in that the interface is not offered, as with InterfaceAttachedInfo before
// the 2024 builds.
IInterface* AdapterNative::GetInterface(Interfaces iface)
{
    switch (iface) {
    case InterfaceMsgBox:
        return static_cast<IMsgBoxN*>(this);
    case InterfacePlatformInfo:
        return static_cast<IPlatformInfoN*>(this);
    case InterfaceAttachedInfo:
        return ieBuild().gen2024 ? static_cast<IAttachedInfoN*>(this) : nullptr;
    default:
        return nullptr;
    }
}

// The block comes zero-filled from calloc. A request for 10 bytes takes 12 in a 2024 build and 10
// in an older one, and a request for 0 still gets a real block, so null always means failure.
bool AdapterNative::AllocMemory(void** block, unsigned long size)
{
    if (!block)
        return false;
    // The 2024 builds add two zeroed bytes, so a text the add-in forgets to end is ended.
    const size_t extra = ieBuild().gen2024 ? 2 : 0;
    // A count whose extra bytes do not fit cannot be had: it must not wrap to a small block.
    if (size > std::numeric_limits<size_t>::max() - extra) {
        *block = nullptr;
        return false;
    }
    *block = std::calloc(1, size + extra ? size + extra : 1);
    return *block != nullptr;
}

void AdapterNative::FreeMemory(void** block)
{
    // Nulling the caller's pointer makes a second call with the same variable do nothing.
    if (block && *block) {
        std::free(*block);
        *block = nullptr;
    }
}

// The caller must release what this returns, as the three methods below do right after their last
// call on the site.
ISiteEx* AdapterNative::siteEx()
{
    ISiteEx* site = nullptr;
    if (!m_listener || FAILED(m_listener->QueryInterface(IID_ISiteEx, reinterpret_cast<void**>(&site))))
        return nullptr;
    return site;
}

bool AdapterNative::Confirm(const WCHAR_T* text, tVariant* answer)
{
    ISiteEx* site = siteEx();
    if (!site)
        return false;
    Bstr t(ownText(text));
    VARIANT got;
    VariantInit(&got);
    const HRESULT hr = site->queryBox(t.get(), &got);
    site->Release();
    // Converted before got is cleared. After a failure the add-in's answer is left as it was.
    if (SUCCEEDED(hr) && answer)
        platformFromVariant(&got, *answer, this);
    VariantClear(&got);
    return SUCCEEDED(hr);
}

bool AdapterNative::Alert(const WCHAR_T* text)
{
    ISiteEx* site = siteEx();
    if (!site)
        return false;
    Bstr t(ownText(text));
    const HRESULT hr = site->messageBox(t.get());
    site->Release();
    return SUCCEEDED(hr);
}

// The texts are kept in members because the add-in gets bare pointers to them; they are good until
// the next call changes them. Without a user agent from the site the answer is null and the
// earlier texts stay.
const PlatformInfo* AdapterNative::GetPlatformInfo()
{
    ISiteEx* site = siteEx();
    if (!site)
        return nullptr;
    VARIANT agent;
    VariantInit(&agent);
    HRESULT hr = site->getUserAgent(&agent);
    if (FAILED(hr)) {
        site->Release();
        return nullptr;
    }
    m_userAgent.clear();
    if (SUCCEEDED(VariantChangeType(&agent, &agent, 0, VT_BSTR)))
        m_userAgent = textOf(agent.bstrVal);
    VariantClear(&agent);
    Bstr version;
    site->getVersion(version.out());
    site->Release();
    m_version = version.text();
    // The pointers are taken only once both texts have their final content, since assigning to a
    // string may move its buffer.
    m_platformInfo.appVersion = hostText(m_version);
    m_platformInfo.userAgent = hostText(m_userAgent);
    m_platformInfo.appKind = 2;
    return &m_platformInfo;
}

} // namespace iehost
