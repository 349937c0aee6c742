/*
 * Drives a COM add-in object on behalf of a page: calls arriving through the component-model
 * interface become calls on the object's IInitDone and ILanguageExtender, and the add-in's
 * callbacks travel back to the site. connect has to come first, since the property and method
 * calls work through the interface pointers it fetches. initialize supplies the site that the
 * callbacks load, and disconnect gives back the interfaces and the COM starts. Values cross as
 * VARIANTs on one side and page variants on the other, and the temporary VARIANTs are cleared here
 * after use.
 */
#include "ClassCOM.h"

#include <cstring>

#include "ComConversion.h"

#include <xpcom/threads.h>

namespace quillfox {

using namespace tessary::com;

namespace {

// comIid reinterprets one form as the other in place, so with different sizes COM would read the
// wrong bytes.
static_assert(sizeof(nsIID) == sizeof(IID), "the two identifier forms share one layout");

// The result refers to the caller's identifier without copying it, so it lasts only as long as
// that does.
const IID& comIid(const nsIID& iid) { return reinterpret_cast<const IID&>(iid); }

// Returns a new BSTR that the caller must free, here through OwnedBstr. Null text is turned into
// an empty string.
BSTR bstr(const PRUnichar* text) { return SysAllocString(text ? text : u""); }

// Takes the length from the BSTR's own prefix, so characters after an embedded zero are kept. In
// COM a null BSTR also means the empty string, and it reads as one here.
std::u16string bstrText(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// Frees the BSTR when it goes.
struct OwnedBstr {
    // Takes ownership of the string. Null is allowed, because SysFreeString ignores it, so an
    // output the add-in left unset needs no test.
    explicit OwnedBstr(BSTR b) : value(b) {}
    ~OwnedBstr() { SysFreeString(value); }
    // A copy would free the same string twice.
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    BSTR value;
};

} // namespace

ClassCOM::ClassCOM() = default;

// A pointer still held means the add-in has to be shut down before the adapter goes. endCom then
// covers a connect that started COM but got no object.
ClassCOM::~ClassCOM()
{
    if (m_object || m_language || m_initDone)
        disconnect();
    endCom();
}

uint32_t ClassCOM::AddRef() { return m_refCount.increment(); }

uint32_t ClassCOM::Release()
{
    // Kept in a local because the member no longer exists once delete has run.
    const uint32_t count = m_refCount.decrement();
    if (count == 0) {
        // The destructor can call Done on the add-in, which may take and drop a reference to this
        // adapter meanwhile. Stabilizing the count first keeps such a pair from reaching zero and
        // deleting the object again.
        m_refCount.stabilize();
        delete this;
    }
    return count;
}

// The base identifier is the same in both models: asked through an interface of the
// component model it answers that model's base, asked through a COM interface COM's.
nsresult ClassCOM::QueryInterface(const nsIID& iid, void** result)
{
    // Tested before the COM table, which would answer this identifier with the IDispatch base, a
    // different subobject with a different method table. A null result falls through and gets
    // E_POINTER from the COM overload.
    if (result && iid.Equals(NS_GET_IID(nsISupports))) {
        *result = static_cast<IAdapterFF*>(this);
        AddRef();
        return NS_OK;
    }
    return static_cast<nsresult>(QueryInterface(comIid(iid), result));
}

// Success adds a reference that the caller has to release; an unknown identifier leaves *object
// null. The casts matter, since the bases sit at different addresses inside the object.
HRESULT ClassCOM::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Several bases derive from IUnknown, so one has to stand for the object's identity. It must
    // stay the same one, because COM clients compare IUnknown pointers to tell whether two
    // interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IDispatch)
        *object = static_cast<IDispatch*>(this);
    else if (iid == comIid(NS_GET_IID(IAdapterFF)))
        *object = static_cast<IAdapterFF*>(this);
    else if (iid == comIid(NS_GET_IID(IAdapterBaseFF)))
        *object = static_cast<IAdapterBaseFF*>(this);
    else if (iid == IID_IAsyncEvent)
        *object = static_cast<IAsyncEvent*>(this);
    else if (iid == IID_IStatusLine)
        *object = static_cast<IStatusLine*>(this);
    else if (iid == IID_IErrorLog)
        *object = static_cast<IErrorLog*>(this);
    else if (iid == IID_IPropertyBag || iid == IID_IPropertyProfile)
        *object = static_cast<IPropertyProfile*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

// Balances the successful CoInitialize calls counted by connect: after three connects in a row it
// runs CoUninitialize three times, and a further call does nothing. COM keeps its own count per
// thread, so this belongs on the thread that connected.
void ClassCOM::endCom()
{
    for (; m_comStarts > 0; --m_comStarts)
        CoUninitialize();
}

// ---- IAdapterFF ---------------------------------------------------------------------------

PRBool ClassCOM::initialize(ISiteCallbackFF* site)
{
    // The site callbacks load this pointer, possibly on another thread, hence the atomic. While it
    // is null they return E_FAIL.
    m_site.store(site);
    return PR_TRUE;
}

// Succeeds when the add-in offers ILanguageExtender, which the property and method calls need. An
// object without it is kept until disconnect, and further connects return PR_FALSE. The second
// argument is not used, as the ProgID alone finds the class.
PRBool ClassCOM::connect(const PRUnichar* progId, const PRUnichar*)
{
    m_progId = xpcom::text(progId);
    // S_FALSE, meaning COM was already started on this thread, is a success too and needs its own
    // CoUninitialize. A failed start must not be counted, or endCom would undo one that belongs to
    // somebody else.
    if (SUCCEEDED(CoInitialize(nullptr)))
        ++m_comStarts;
    // A repeated connect keeps the existing object, though it has added one more COM start for
    // endCom to undo.
    if (m_object)
        return m_language ? PR_TRUE : PR_FALSE;
    if (FAILED(CLSIDFromProgID(m_progId.c_str(), &m_classId)))
        return PR_FALSE;
    if (FAILED(CoCreateInstance(m_classId, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&m_object))) ||
        !m_object) {
        m_object = nullptr;
        return PR_FALSE;
    }
    m_object->QueryInterface(IID_IInitDone, reinterpret_cast<void**>(&m_initDone));
    m_object->QueryInterface(IID_ILanguageExtender, reinterpret_cast<void**>(&m_language));
    // The add-in receives the adapter as IDispatch and reaches the event, status line, error and
    // profile interfaces from there through QueryInterface.
    if (m_initDone)
        m_initDone->Init(static_cast<IDispatch*>(this));
    return m_language ? PR_TRUE : PR_FALSE;
}

// Can be repeated, since released pointers are set to null, and a later connect may create a new
// object. Done comes before the reference it is called through is released, and
// CoFreeUnusedLibraries before endCom, because it needs COM still running.
nsresult ClassCOM::disconnect()
{
    if (m_language) {
        m_language->Release();
        m_language = nullptr;
    }
    if (m_initDone) {
        m_initDone->Done();
        m_initDone->Release();
        m_initDone = nullptr;
    }
    if (m_object) {
        m_object->Release();
        m_object = nullptr;
    }
    CoFreeUnusedLibraries();
    endCom();
    return NS_OK;
}

PRBool ClassCOM::isComponentLoaded() { return m_language ? PR_TRUE : PR_FALSE; }

// Has the add-in fill a three-element array and returns element 0 as a number: a string "2000"
// there comes back as 2000. A missing interface, a failed call or a value that does not convert
// gives 0.
PRInt32 ClassCOM::getInfo()
{
    if (!m_initDone)
        return 0;
    SAFEARRAY* info = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    if (!info)
        return 0;
    PRInt32 version = 0;
    // The array goes by address, so the add-in may fill it or put another in its place. Whichever
    // is there afterwards is read and destroyed.
    if (SUCCEEDED(m_initDone->GetInfo(&info)) && info) {
        VARIANT first;
        VariantInit(&first);
        const LONG index = 0;
        if (SUCCEEDED(SafeArrayGetElement(info, &index, &first)) &&
            SUCCEEDED(VariantChangeType(&first, &first, 0, VT_I4)))
            version = first.lVal;
        VariantClear(&first);
    }
    if (info)
        SafeArrayDestroy(info);
    return version;
}

nsresult ClassCOM::registerExtensionAs(nsAString& name)
{
    if (!m_language)
        return NS_ERROR_FAILURE;
    BSTR text = nullptr;
    const HRESULT hr = m_language->RegisterExtensionAs(&text);
    // Owned before the result is examined, so a string that comes along with a failure code is
    // freed too. In that case name stays as it was.
    OwnedBstr owned(text);
    if (SUCCEEDED(hr))
        xpcom::assign(name, bstrText(text));
    return NS_OK;
}

nsresult ClassCOM::setLocale(const PRUnichar* locale)
{
    if (!m_object)
        return NS_ERROR_FAILURE;
    // Support for ILocale is optional: an object without it ignores the locale and the answer is
    // still NS_OK.
    ILocale* target = nullptr;
    if (SUCCEEDED(m_object->QueryInterface(IID_ILocale, reinterpret_cast<void**>(&target))) && target) {
        OwnedBstr text(bstr(locale));
        target->SetLocale(text.value);
        target->Release();
    }
    return NS_OK;
}

nsresult ClassCOM::reserved24(nsISupports*) { return NS_OK; }

nsID ClassCOM::getClassId() { return nsID{}; }

// ---- IAdapterBaseFF ----------------------------------------------------------------------

nsresult ClassCOM::getNProps(PRInt32* count)
{
    if (!count)
        return NS_ERROR_NULL_POINTER;
    if (!m_language)
        return NS_ERROR_FAILURE;
    LONG n = 0;
    m_language->GetNProps(&n);
    *count = n;
    return NS_OK;
}

nsresult ClassCOM::getPropName(PRInt32 number, PRInt32 alias, nsAString& name)
{
    if (!m_language)
        return NS_ERROR_FAILURE;
    BSTR text = nullptr;
    // The string alone decides: if none comes back, name keeps its value, whereas getMethodName
    // makes it empty.
    m_language->GetPropName(number, alias, &text);
    OwnedBstr owned(text);
    if (text)
        xpcom::assign(name, bstrText(text));
    return NS_OK;
}

nsresult ClassCOM::isPropReadable(PRInt32 number, PRBool* flag)
{
    if (!flag)
        return NS_ERROR_NULL_POINTER;
    if (!m_language)
        return NS_ERROR_FAILURE;
    // Starts as FALSE, so a query that fails without setting it reads as not readable, while the
    // converted HRESULT reports the failure.
    BOOL readable = FALSE;
    const HRESULT hr = m_language->IsPropReadable(number, &readable);
    *flag = readable ? PR_TRUE : PR_FALSE;
    return comResultToXpcom(hr);
}

nsresult ClassCOM::isPropWritable(PRInt32 number, PRBool* flag)
{
    if (!flag)
        return NS_ERROR_NULL_POINTER;
    if (!m_language)
        return NS_ERROR_FAILURE;
    BOOL writable = FALSE;
    const HRESULT hr = m_language->IsPropWritable(number, &writable);
    *flag = writable ? PR_TRUE : PR_FALSE;
    return comResultToXpcom(hr);
}

PRInt32 ClassCOM::findProp(const PRUnichar* name)
{
    if (!m_language)
        return -1;
    // Stays -1 unless the add-in writes a number, so a failed lookup reads as not found. A null
    // name is looked up as an empty string.
    LONG number = -1;
    OwnedBstr text(bstr(name));
    m_language->FindProp(text.value, &number);
    return number;
}

nsresult ClassCOM::getNMethods(PRInt32* count)
{
    if (!count)
        return NS_ERROR_NULL_POINTER;
    if (!m_language)
        return NS_ERROR_FAILURE;
    LONG n = 0;
    const HRESULT hr = m_language->GetNMethods(&n);
    *count = n;
    return comResultToXpcom(hr);
}

nsresult ClassCOM::getMethodName(PRInt32 number, PRInt32 alias, nsAString& name)
{
    if (!m_language)
        return NS_ERROR_FAILURE;
    BSTR text = nullptr;
    m_language->GetMethodName(number, alias, &text);
    OwnedBstr owned(text);
    xpcom::assign(name, bstrText(text));
    return NS_OK;
}

nsresult ClassCOM::getNParams(PRInt32 number, PRInt32* count)
{
    if (!count)
        return NS_ERROR_NULL_POINTER;
    if (!m_language)
        return NS_ERROR_FAILURE;
    LONG n = 0;
    m_language->GetNParams(number, &n);
    *count = n;
    return NS_OK;
}

// Parameters are reported as input only, whatever the method; in keeping with that, call copies
// nothing back into params.
PRBool ClassCOM::isParamIn(PRInt32, PRInt32) { return PR_TRUE; }
PRBool ClassCOM::isParamOut(PRInt32, PRInt32) { return PR_FALSE; }

// The return value tells whether the default is something other than VT_EMPTY. *value receives a
// page variant in both cases, provided one can be created.
PRBool ClassCOM::getParamDefValue(PRInt32 method, PRInt32 param, nsIVariant** value)
{
    if (value)
        *value = nullptr;
    if (!m_language || !value)
        return PR_FALSE;
    xpcom::Ptr<nsIWritableVariant> page = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
    VARIANT def;
    VariantInit(&def);
    m_language->GetParamDefValue(method, param, &def);
    const bool present = def.vt != VT_EMPTY;
    if (page)
        comValueToPage(&def, page.get());
    VariantClear(&def);
    *value = page.forget();
    return present ? PR_TRUE : PR_FALSE;
}

PRBool ClassCOM::hasRetVal(PRInt32 number)
{
    if (!m_language)
        return PR_FALSE;
    BOOL has = FALSE;
    m_language->HasRetVal(number, &has);
    return has ? PR_TRUE : PR_FALSE;
}

PRInt32 ClassCOM::findMethod(const PRUnichar* name)
{
    if (!m_language)
        return -1;
    LONG number = -1;
    OwnedBstr text(bstr(name));
    m_language->FindMethod(text.value, &number);
    return number;
}

nsresult ClassCOM::reserved14() { return NS_OK; }

// Asks for readability first, so GetPropVal is not called on a property that cannot be read.
// Success is judged by the VARIANT's type: a property that reads as VT_EMPTY still yields a page
// variant but reports PR_FALSE.
nsresult ClassCOM::getPropVal(PRInt32 number, nsIVariant** value, PRBool* success)
{
    if (!value || !success)
        return NS_ERROR_NULL_POINTER;
    *value = nullptr;
    *success = PR_FALSE;
    if (!m_language)
        return NS_ERROR_FAILURE;
    VARIANT v;
    VariantInit(&v);
    BOOL readable = FALSE;
    if (SUCCEEDED(m_language->IsPropReadable(number, &readable)) && readable &&
        SUCCEEDED(m_language->GetPropVal(number, &v))) {
        xpcom::Ptr<nsIWritableVariant> page = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
        if (page)
            comValueToPage(&v, page.get());
        *value = page.forget();
    }
    *success = v.vt != VT_EMPTY ? PR_TRUE : PR_FALSE;
    VariantClear(&v);
    return NS_OK;
}

nsresult ClassCOM::setPropVal(PRInt32 number, nsIVariant* value, PRBool* success)
{
    if (!success)
        return NS_ERROR_NULL_POINTER;
    *success = PR_FALSE;
    if (!m_language)
        return NS_ERROR_FAILURE;
    VARIANT v;
    VariantInit(&v);
    pageToComValue(value, v);
    BOOL writable = FALSE;
    // Compared with S_OK exactly, because S_FALSE would pass SUCCEEDED. A property that is not
    // writable leaves *success false while the method returns NS_OK.
    if (SUCCEEDED(m_language->IsPropWritable(number, &writable)) && writable)
        *success = m_language->SetPropVal(number, &v) == S_OK ? PR_TRUE : PR_FALSE;
    VariantClear(&v);
    return NS_OK;
}

// Runs a method by name: findMethod gives its number, hasRetVal chooses between CallAsFunc and
// CallAsProc, and params becomes the SAFEARRAY that both take.
nsresult ClassCOM::call(const PRUnichar* method, nsIVariant* params, nsIVariant** result)
{
    if (result)
        *result = nullptr;
    if (!m_language)
        return NS_ERROR_FAILURE;
    const PRInt32 number = findMethod(method);
    const bool hasResult = hasRetVal(number);
    PRInt32 count = 0;
    getNParams(number, &count);

    VARIANT args;
    VariantInit(&args);
    SAFEARRAY* array = nullptr;
    if (params)
        pageToComValue(params, args);
    if ((args.vt & VT_ARRAY) && args.parray) {
        // Still owned by args; this is a second pointer to the same array, which the cleanup below
        // has to respect.
        array = args.parray;
    } else if (args.vt == VT_EMPTY) {
        // The page gave no arguments. A method declaring 2 parameters gets an array with zero
        // elements, and one declaring 0 gets a null pointer.
        if (count != 0)
            array = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    } else {
        // One value that is not an array: the first and only argument.
        array = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        const LONG index = 0;
        // SafeArrayPutElement stores a copy, so args and the array are freed separately later.
        if (array)
            SafeArrayPutElement(array, &index, &args);
    }
    VARIANT answer;
    VariantInit(&answer);
    // The array is passed by address, which lets the add-in replace it.
    const HRESULT hr = hasResult ? m_language->CallAsFunc(number, &answer, array ? &array : nullptr)
                                 : m_language->CallAsProc(number, array ? &array : nullptr);
    // A procedure leaves the result VARIANT empty, and the page gets it so.
    if (result) {
        xpcom::Ptr<nsIWritableVariant> page = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
        if (page)
            comValueToPage(&answer, page.get());
        *result = page.forget();
    }
    // The array once: through the VARIANT that holds it, or on its own.
    if ((args.vt & VT_ARRAY) && args.parray) {
        // Writes back the pointer as it is after the call, so that VariantClear destroys the
        // current array and not one the add-in has already replaced.
        args.parray = array;
        VariantClear(&args);
    } else {
        VariantClear(&args);
        if (array)
            SafeArrayDestroy(array);
    }
    VariantClear(&answer);
    // S_OK becomes 1 and S_FALSE 0. Both have the failure bit clear, so either passes
    // NS_SUCCEEDED.
    if (hr == S_OK)
        return 1;
    if (hr == S_FALSE)
        return 0;
    return comResultToXpcom(hr);
}

// ---- COM callbacks ---------------------------------------------------------------------------

HRESULT ClassCOM::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ClassCOM::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_FAIL;
}

// IDispatch serves as the handle given to Init. Members cannot be called by name or number through
// it, so the add-in has to query for the typed interfaces.
HRESULT ClassCOM::GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT ClassCOM::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

HRESULT ClassCOM::SetEventBufferDepth(LONG depth)
{
    // Loaded once into a local, so that the null test and the call use the same pointer even if
    // initialize stores another in between. The other site callbacks do the same.
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    site->setEventBufferDepth(depth);
    return S_OK;
}

HRESULT ClassCOM::GetEventBufferDepth(LONG* depth)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    if (!depth)
        return E_POINTER;
    *depth = site->getEventBufferDepth();
    return S_OK;
}

HRESULT ClassCOM::ExternalEvent(BSTR source, BSTR message, BSTR data)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    // The converted strings are temporaries that live until the end of this statement, so the site
    // must copy what it wants to keep. Null BSTRs arrive as empty strings.
    site->externalEvent(bstrText(source).c_str(), bstrText(message).c_str(), bstrText(data).c_str());
    return S_OK;
}

HRESULT ClassCOM::CleanBuffer()
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    site->cleanEventBuffer();
    return S_OK;
}

HRESULT ClassCOM::SetStatusLine(BSTR text)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    site->setStatusLine(bstrText(text).c_str());
    return S_OK;
}

HRESULT ClassCOM::ResetStatusLine()
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    site->resetStatusLine();
    return S_OK;
}

HRESULT ClassCOM::AddError(const OLECHAR*, EXCEPINFO* exception)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    if (!exception)
        return E_POINTER;
    // The property name is not passed on. The site's yes or no becomes S_OK or E_FAIL.
    const bool answer = site->addError(exception->wCode, bstrText(exception->bstrSource).c_str(),
                                       bstrText(exception->bstrDescription).c_str(), exception->scode);
    return answer ? S_OK : E_FAIL;
}

HRESULT ClassCOM::Read(const OLECHAR* propertyName, VARIANT* value, IErrorLog* errorLog)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    // Emptied before the site is asked, so the caller finds VT_EMPTY if the read fails or yields
    // no value.
    if (value)
        VariantInit(value);
    xpcom::Ptr<nsIVariant> page;
    PRInt32 code = 0;
    nsString description;
    if (site->read(propertyName, page.out(), &code, description)) {
        if (value && page)
            pageToComValue(page.get(), *value);
        return S_OK;
    }
    // A failed read is described to the caller's log, if it gave one, with the site's code in
    // scode.
    if (errorLog) {
        EXCEPINFO error{};
        error.bstrSource = SysAllocString(u"Vorn");
        const std::u16string text = xpcom::text(description);
        error.bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        error.scode = code;
        errorLog->AddError(propertyName, &error);
        // The strings belong to this method and not to the log, and may go only once AddError has
        // returned.
        SysFreeString(error.bstrSource);
        SysFreeString(error.bstrDescription);
    }
    return E_FAIL;
}

HRESULT ClassCOM::Write(const OLECHAR* propertyName, VARIANT* value)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    // The site takes page variants, so the value is converted into a new one. The caller's VARIANT
    // is not cleared here.
    xpcom::Ptr<nsIWritableVariant> page = xpcom::createInstance<nsIWritableVariant>(NS_VARIANT_CONTRACTID);
    if (page)
        comValueToPage(value, page.get());
    return site->write(propertyName, page.get()) ? S_OK : E_FAIL;
}

HRESULT ClassCOM::RegisterProfileAs(BSTR name)
{
    ISiteCallbackFF* site = m_site.load();
    if (!site)
        return E_FAIL;
    return site->registerProfileAs(bstrText(name).c_str()) ? 1 : 0;
}

} // namespace quillfox
