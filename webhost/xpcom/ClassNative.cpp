/*
 * Drives an add-in object that lives in a shared library: connect loads the library, creates the
 * object through GetClassObject and gives it the adapter as both callback host and allocator. Page
 * calls then go to the object, and its callbacks go to the site held in an atomic pointer. Text
 * the add-in returns is freed here with the allocator it was given. The object has to be destroyed
 * before its library is closed; if the library exports no DestroyObject, object, library and
 * adapter are recorded and the library is left open.
 */
#include "ClassNative.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

#include "ValueConversion.h"

namespace quillfox {

namespace {

// Views the same buffer under the other side's character type without copying, so null stays null
// and the result lives as long as the argument. This relies on both types having the same size.
const WCHAR_T* host(const PRUnichar* text) { return reinterpret_cast<const WCHAR_T*>(text); }
const PRUnichar* page(const WCHAR_T* text) { return reinterpret_cast<const PRUnichar*>(text); }

// Copies up to the terminating zero, so the result stays valid after the add-in's block is freed.
std::u16string hostText(const WCHAR_T* text)
{
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

// Adapters whose objects outlive them, with those objects and libraries, for the rest of
// the process.
struct KeptAdapter {
    ClassNative* adapter;
    IComponentBase* object;
    void* library;
};
// Guards g_kept, because adapters may disconnect on different threads. Entries are added and not
// taken out again.
std::mutex g_keptMutex;
std::vector<KeptAdapter> g_kept;

// Its address is what counts: dladdr uses it to find the library that contains this code.
void keepComponentMapped() {}

} // namespace

ClassNative::ClassNative() = default;

// The object goes first, as its code is in the library. unload then closes a library that was
// loaded without yielding an object; after a complete disconnect the handle is null and nothing
// happens.
ClassNative::~ClassNative()
{
    if (m_object)
        disconnect();
    unload();
}

nsresult ClassNative::QueryInterface(const nsIID& iid, void** result)
{
    return xpcom::queryTable(iid, result,
                             {{NS_GET_IID(IAdapterFF), static_cast<IAdapterFF*>(this)},
                              {NS_GET_IID(IAdapterBaseFF), static_cast<IAdapterBaseFF*>(this)}});
}

// Clears the handle, so a repeated call closes nothing twice. No object from the library may be in
// use by then, since its code can be unmapped here.
void ClassNative::unload()
{
    if (m_library)
        ::dlclose(m_library);
    m_library = nullptr;
}

// Takes over text the add-in allocated through AllocMemory: copies it out, then frees it. The
// order matters, because the block is the source of the copy. Null text gives an empty result and
// frees nothing.
void ClassNative::copyAddInText(const WCHAR_T* text, nsAString& out)
{
    xpcom::assign(out, hostText(text));
    if (text) {
        void* block = const_cast<WCHAR_T*>(text);
        FreeMemory(&block);
    }
}

// ---- IAdapterFF ---------------------------------------------------------------------------

PRBool ClassNative::initialize(ISiteCallbackFF* site)
{
    m_site.store(site);
    return PR_TRUE;
}

PRInt32 ClassNative::getInfo() { return m_object ? static_cast<PRInt32>(m_object->GetInfo()) : 0; }

nsresult ClassNative::registerExtensionAs(nsAString& name)
{
    if (!m_object)
        return NS_ERROR_FAILURE;
    WCHAR_T* text = nullptr;
    // If the add-in answers false, name keeps its value and the method still returns NS_OK.
    if (m_object->RegisterExtensionAs(&text))
        copyAddInText(text, name);
    return NS_OK;
}

PRBool ClassNative::isComponentLoaded() { return m_object ? PR_TRUE : PR_FALSE; }

// An empty class name keeps the one from an earlier call. A library that is already loaded is used
// again, even if a different path is given.
PRBool ClassNative::connect(const PRUnichar* className, const PRUnichar* libraryPath)
{
    if (className && *className)
        m_className = className;
    if (!libraryPath || !*libraryPath)
        return PR_FALSE;
    m_libraryPath = libraryPath;
    if (!m_library) {
        const std::string path = xpcom::wideToUtf8(m_libraryPath);
        // Only a full path, so that the loader never searches for the file.
        if (!path.empty() && path[0] == '/')
            m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    const auto getClassObject =
        m_library ? reinterpret_cast<GetClassObjectFn>(::dlsym(m_library, "GetClassObject")) : nullptr;
    // With nothing loaded yet, a relative path such as "addin.so", a failed dlopen and a missing
    // export all end here as a null function.
    if (!getClassObject) {
        unload();
        return PR_FALSE;
    }
    if (m_object)
        return PR_TRUE;  // connected already
    // The factory reports failure by returning 0; the pointer is tested too, since the next calls
    // go through it. The library stays loaded, so a later connect can try another class name.
    if (getClassObject(host(m_className.c_str()), &m_object) == 0 || !m_object)
        return PR_FALSE;
    // Callbacks can arrive from this call on, so initialize should have stored the site before;
    // without one they find no site and report failure or do nothing.
    if (!m_object->Init(static_cast<IAddInDefBase*>(this)))
        return PR_FALSE;
    // Hands over AllocMemory and FreeMemory, the pair that copyAddInText depends on when it frees
    // the add-in's text.
    return m_object->setMemManager(static_cast<IMemoryManager*>(this)) ? PR_TRUE : PR_FALSE;
}

// Either destroys the object and closes the library, or moves both to g_kept. Both members are
// null after that, so connect can load afresh. Without an object it changes nothing, and a loaded
// library stays loaded.
nsresult ClassNative::disconnect()
{
    if (!m_object || !m_library)
        return NS_OK;
    const auto destroyObject = reinterpret_cast<DestroyObjectFn>(::dlsym(m_library, "DestroyObject"));
    if (destroyObject) {
        // Must run before unload, which may unmap both this function and the object's methods.
        destroyObject(&m_object);
        m_object = nullptr;
        unload();
        return NS_OK;
    }
    // The object lives on and may still call this adapter from its own threads: it is cut
    // off from the site and keeps the adapter (and its library) for the rest of the process.
    m_site.store(nullptr);
    // The add-in was given plain pointers to this adapter and no counted reference, so one is
    // taken on its behalf. Nothing in this path gives it back.
    AddRef();
    // This library's code must stay mapped as long as the object may call it.
    Dl_info self{};
    // The handle is not kept, as there will be no matching dlclose; RTLD_NODELETE holds the
    // mapping even if other users close theirs.
    if (::dladdr(reinterpret_cast<void*>(&keepComponentMapped), &self) && self.dli_fname)
        ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NODELETE);
    {
        std::lock_guard<std::mutex> lock(g_keptMutex);
        g_kept.push_back(KeptAdapter{this, m_object, m_library});
    }
    // g_kept now has both. With the members null, the destructor leaves the object and its library
    // alone.
    m_object = nullptr;
    m_library = nullptr;
    return NS_OK;
}

nsresult ClassNative::reserved24(nsISupports*) { return NS_OK; }

nsID ClassNative::getClassId() { return nsID{}; }

nsresult ClassNative::setLocale(const PRUnichar* locale)
{
    if (!m_object)
        return NS_ERROR_FAILURE;
    // Stands in for a null locale. Being static, it stays valid after the call returns.
    static const WCHAR_T empty[1] = {0};
    m_object->SetLocale(locale ? host(locale) : empty);
    return NS_OK;
}

// ---- IAdapterBaseFF ----------------------------------------------------------------------

nsresult ClassNative::getNProps(PRInt32* count)
{
    if (!count)
        return NS_ERROR_NULL_POINTER;
    if (!m_object)
        return NS_ERROR_FAILURE;
    *count = static_cast<PRInt32>(m_object->GetNProps());
    return NS_OK;
}

nsresult ClassNative::getPropName(PRInt32 number, PRInt32 alias, nsAString& name)
{
    if (!m_object)
        return NS_ERROR_FAILURE;
    copyAddInText(m_object->GetPropName(number, alias), name);
    return NS_OK;
}

nsresult ClassNative::isPropReadable(PRInt32 number, PRBool* flag)
{
    if (!flag)
        return NS_ERROR_NULL_POINTER;
    if (!m_object)
        return NS_ERROR_FAILURE;
    *flag = m_object->IsPropReadable(number) ? PR_TRUE : PR_FALSE;
    return NS_OK;
}

nsresult ClassNative::isPropWritable(PRInt32 number, PRBool* flag)
{
    if (!flag)
        return NS_ERROR_NULL_POINTER;
    if (!m_object)
        return NS_ERROR_FAILURE;
    *flag = m_object->IsPropWritable(number) ? PR_TRUE : PR_FALSE;
    return NS_OK;
}

PRInt32 ClassNative::findProp(const PRUnichar* name)
{
    // A null name gives -1 without asking the add-in, the same answer as when there is no object.
    if (!m_object || !name)
        return -1;
    return static_cast<PRInt32>(m_object->FindProp(host(name)));
}

nsresult ClassNative::getNMethods(PRInt32* count)
{
    if (!count)
        return NS_ERROR_NULL_POINTER;
    if (!m_object)
        return NS_ERROR_FAILURE;
    *count = static_cast<PRInt32>(m_object->GetNMethods());
    return NS_OK;
}

nsresult ClassNative::getMethodName(PRInt32 number, PRInt32 alias, nsAString& name)
{
    if (!m_object)
        return NS_ERROR_FAILURE;
    copyAddInText(m_object->GetMethodName(number, alias), name);
    return NS_OK;
}

nsresult ClassNative::getNParams(PRInt32 number, PRInt32* count)
{
    if (!count)
        return NS_ERROR_NULL_POINTER;
    if (!m_object)
        return NS_ERROR_FAILURE;
    *count = static_cast<PRInt32>(m_object->GetNParams(number));
    return NS_OK;
}

// Parameters are reported as input only, whatever the method; call likewise returns nothing
// through params.
PRBool ClassNative::isParamIn(PRInt32, PRInt32) { return PR_TRUE; }
PRBool ClassNative::isParamOut(PRInt32, PRInt32) { return PR_FALSE; }

PRBool ClassNative::getParamDefValue(PRInt32 method, PRInt32 param, nsIVariant** value)
{
    if (value)
        *value = nullptr;
    if (!m_object || !value)
        return PR_FALSE;
    tVariant def;
    // Zeroed so that fields the add-in does not set have a defined value when the type is tested
    // and converted.
    std::memset(&def, 0, sizeof(def));
    m_object->GetParamDefValue(method, param, &def);
    // Taken before the conversion, so the answer does not depend on the state in which addInToPage
    // leaves def.
    const bool present = def.type != TV_EMPTY;
    xpcom::Ptr<nsIWritableVariant> converted = addInToPage(def, *this);
    *value = converted.forget();
    return present ? PR_TRUE : PR_FALSE;
}

PRBool ClassNative::hasRetVal(PRInt32 number) { return m_object && m_object->HasRetVal(number) ? PR_TRUE : PR_FALSE; }

PRInt32 ClassNative::findMethod(const PRUnichar* name)
{
    if (!m_object || !name)
        return -1;
    return static_cast<PRInt32>(m_object->FindMethod(host(name)));
}

nsresult ClassNative::reserved14() { return NS_OK; }

nsresult ClassNative::getPropVal(PRInt32 number, nsIVariant** value, PRBool* success)
{
    if (!value || !success)
        return NS_ERROR_NULL_POINTER;
    *value = nullptr;
    *success = PR_FALSE;
    if (!m_object)
        return NS_ERROR_FAILURE;
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    if (m_object->IsPropReadable(number) && m_object->GetPropVal(number, &v)) {
        const bool present = v.type != TV_EMPTY;
        xpcom::Ptr<nsIWritableVariant> converted = addInToPage(v, *this);
        *value = converted.forget();
        *success = present ? PR_TRUE : PR_FALSE;
    } else {
        // Nothing was converted, but GetPropVal may have filled part of v before failing, so it is
        // released here. *value stays null.
        releaseAddInValue(v, *this);
    }
    return NS_OK;
}

nsresult ClassNative::setPropVal(PRInt32 number, nsIVariant* value, PRBool* success)
{
    if (!success)
        return NS_ERROR_NULL_POINTER;
    *success = PR_FALSE;
    if (!m_object)
        return NS_ERROR_FAILURE;
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    pageToAddIn(value, v, *this);
    // The value has been converted by now, so the release below is needed for a property that is
    // not writable as well.
    if (m_object->IsPropWritable(number)) {
        *success = m_object->SetPropVal(number, &v) ? PR_TRUE : PR_FALSE;
        // The type is examined after the call: even when the add-in accepts the value, TV_EMPTY in
        // v is reported as PR_FALSE.
        if (*success)
            *success = v.type != TV_EMPTY ? PR_TRUE : PR_FALSE;
    }
    releaseAddInValue(v, *this);
    return NS_OK;
}

nsresult ClassNative::call(const PRUnichar* method, nsIVariant* params, nsIVariant** result)
{
    if (result)
        *result = nullptr;
    if (!m_object)
        return NS_ERROR_FAILURE;
    const long number = m_object->FindMethod(host(method ? method : u""));
    // Negative means the add-in knows no such method. Stopping here keeps that number away from
    // the calls below.
    if (number < 0)
        return NS_ERROR_INVALID_ARG;
    const bool hasResult = m_object->HasRetVal(number);
    tVariant answer;
    std::memset(&answer, 0, sizeof(answer));
    PRInt32 declared = 0;
    getNParams(number, &declared);
    // The declared parameter count is handed over along with the page's params. If no values
    // result, the add-in gets a null array pointer, with the count passed separately.
    AddInArguments args = pageToAddInArguments(params, declared, *this);
    tVariant* array = args.values.empty() ? nullptr : args.values.data();
    const bool ok = hasResult ? m_object->CallAsFunc(number, &answer, array, args.count)
                              : m_object->CallAsProc(number, array, args.count);
    // A procedure leaves *result null. For a function the answer is converted whatever ok says, so
    // a failed call can still carry a result.
    if (hasResult && result) {
        xpcom::Ptr<nsIWritableVariant> converted = addInToPage(answer, *this);
        *result = converted.forget();
    }
    releaseAddInValue(answer, *this);
    // The add-in was given the storage inside args, so it can be released only after the call.
    releaseAddInArguments(args, *this);
    return ok ? NS_OK : NS_ERROR_FAILURE;
}

// ---- IAddInDefBase ----------------------------------------------------------------------

bool ClassNative::AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode)
{
    // Loaded once, so the test and the call use the same pointer. It is null after a disconnect
    // that found no DestroyObject, which is how late callbacks from the surviving object end here.
    ISiteCallbackFF* site = m_site.load();
    return site && site->addError(code, page(source), page(description), static_cast<PRInt32>(scode));
}

// Returns the site's answer, but passes on its code and any value it gave even when that answer is
// false. The last parameter is not filled, so the site's description goes no further.
bool ClassNative::Read(const WCHAR_T* name, tVariant* value, long* errorCode, WCHAR_T**)
{
    if (errorCode)
        *errorCode = 0;
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return false;
    xpcom::Ptr<nsIVariant> pageValue;
    PRInt32 code = 0;
    nsString description;
    const PRBool answer = site->read(page(name), pageValue.out(), &code, description);
    if (errorCode)
        *errorCode = code;
    if (pageValue && value)
        pageToAddIn(pageValue.get(), *value, *this);
    return answer != 0;
}

bool ClassNative::Write(const WCHAR_T* name, tVariant* value)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return false;
    // Stands in for a null value, so that the conversion has a variant to read.
    tVariant empty;
    std::memset(&empty, 0, sizeof(empty));
    xpcom::Ptr<nsIWritableVariant> converted = addInToPage(value ? *value : empty, *this);
    return site->write(page(name), converted.get()) != 0;
}

bool ClassNative::RegisterProfileAs(const WCHAR_T* name)
{
    ISiteCallbackFF* site = m_site.load();
    return site && site->registerProfileAs(page(name));
}

bool ClassNative::SetEventBufferDepth(long depth)
{
    ISiteCallbackFF* site = m_site.load();
    return site && site->setEventBufferDepth(static_cast<PRInt32>(depth));
}

long ClassNative::GetEventBufferDepth()
{
    ISiteCallbackFF* site = m_site.load();
    return site ? site->getEventBufferDepth() : 0;
}

bool ClassNative::ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return false;
    // The text goes through uncopied, so the site may rely on it only during this call. The true
    // below says that there was a site, not what it did with the event.
    site->externalEvent(page(source), page(message), page(data));
    return true;
}

void ClassNative::CleanEventBuffer()
{
    if (ISiteCallbackFF* site = m_site.load())
        site->cleanEventBuffer();
}

bool ClassNative::SetStatusLine(const WCHAR_T* text)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return false;
    site->setStatusLine(page(text));
    return true;
}

void ClassNative::ResetStatusLine()
{
    if (ISiteCallbackFF* site = m_site.load())
        site->resetStatusLine();
}

// ---- IMemoryManager ------------------------------------------------------------------------

bool ClassNative::AllocMemory(void** block, unsigned long size)
{
    if (!block)
        return false;
    *block = std::calloc(size ? size : 1, 1);
    // Size 0 is allocated as one byte, because calloc may return null for a zero size and that
    // would look like a failure. The block starts zeroed.
    return *block != nullptr;
}

// Takes blocks from AllocMemory, which come from calloc and so match free. The caller's pointer is
// set to null, so a second call with the same variable frees null, which does nothing.
void ClassNative::FreeMemory(void** block)
{
    if (!block)
        return;
    std::free(*block);
    *block = nullptr;
}

} // namespace quillfox
