/*
 * Loads an add-in library, creates one object from it and lets the page call that object by
 * property and method name, with values converted between JSON and tVariant on the way. In the
 * other direction it is the host the object talks to: it supplies memory and interfaces, and
 * forwards events, messages and errors to the site. The site, and the locale or language for a
 * 2024-generation host, must be set before connect, which hands them to or needs them for the new
 * object. After that m_object decides whether a query reaches the add-in or gets a neutral answer,
 * and m_library whether there is anything to disconnect.
 */
#include "AdapterNative.h"

#include "AddInSite.h"
#include "BuildConstants.h"
#include "Exceptions.h"
#include "MsgWriter.h"
#include "Platform.h"
#include "Utils.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace webhost {

namespace {

// No copy is made: the pointer is good only while the string lives and is not changed, so it must
// not be taken from a temporary that ends before its use.
const WCHAR_T* hostText(const std::u16string& text) { return reinterpret_cast<const WCHAR_T*>(text.c_str()); }

// Zeroed platform values whose buffers are released when they end, whatever is thrown.
struct VariantArray {
    // With every byte zero an entry that is never filled is an empty value, which the destructor
    // can clear like the others.
    explicit VariantArray(size_t count) : values(count)
    {
        for (tVariant& value : values)
            std::memset(&value, 0, sizeof(value));
    }
    ~VariantArray()
    {
        for (tVariant& value : values)
            clearVariant(value);
    }
    // A vector keeps its entries side by side, so call can pass data() to the add-in as a plain
    // array.
    std::vector<tVariant> values;
};

} // namespace

AdapterNative::AdapterNative() = default;

AdapterNative::~AdapterNative()
{
    if (m_library)
        disconnect();
}

void AdapterNative::initialize(AddInSite* site) { m_site = site; }

// An empty class name keeps the earlier one, and an empty path only records the name. Some
// failures return quietly without an object, while a refused Init or memory manager throws
// lib_exception.
void AdapterNative::connect(const std::u16string& className, const std::u16string& libraryPath)
{
    if (!className.empty())
        m_className = className;
    if (libraryPath.empty())
        return;
    // A library that is already loaded is used again, whatever path is given this time.
    if (!m_library)
        m_library = platform::loadLibrary(wideToUTF8(libraryPath.data(), libraryPath.size()));
    const auto getClassObject = reinterpret_cast<GetClassObjectFn>(platform::findSymbol(m_library, "GetClassObject"));
    if (!getClassObject) {
        logLine("Failed GetObject");
        platform::unloadLibrary(m_library);
        // The handle is cleared after unloading so that the destructor does not go through
        // disconnect with a library that is gone.
        m_library = nullptr;
        return;
    }
    if (getClassObject(hostText(m_className), &m_object) == 0)
        return;
    if (!m_object)
        return;  // the library claimed an object and wrote none

    const bool gen2024 = isGen2024();
    const auto setCapabilities =
        reinterpret_cast<SetPlatformCapabilitiesFn>(platform::findSymbol(m_library, "SetPlatformCapabilities"));
    // The answer is 0 when the library does not export the function. Then Init still runs; only an
    // exported function that answers -1 makes the code skip Init and the locale, and setMemManager
    // follows in either case.
    const int answer = setCapabilities ? setCapabilities(gen2024 ? 3 : 1) : 0;
    bool initCalled = false;
    bool initAnswer = true;
    if (!setCapabilities || answer != -1) {
        initCalled = true;
        // The inner cast picks the IAddInDefBaseEx part of this object before the type is lost in
        // void*. With several base classes a direct cast could give a different address, and the
        // add-in would call through the wrong table.
        initAnswer = m_object->Init(static_cast<void*>(static_cast<IAddInDefBaseEx*>(this)));
        if (gen2024) {
            // The language goes only to an add-in that answered 3 or more. One that answered 1, or
            // has no such function, gets the locale instead.
            if (setCapabilities && answer >= 3)
                componentUserLanguage(m_object)->SetUserLanguage(hostText(m_userLanguage));
            else
                m_object->SetLocale(hostText(m_locale));
        }
    }
    // The object and library stay recorded when this throws, so a later disconnect or the
    // destructor can still end them.
    if (initCalled && !initAnswer)
        throw lib_exception();
    if (!m_object->setMemManager(static_cast<void*>(static_cast<IMemoryManager*>(this))))
        throw lib_exception();
}

// An older-generation host passes a new locale to the living object at once. For the 2024
// generation it is only stored, and connect reads it.
void AdapterNative::setLocale(const std::u16string& locale)
{
    m_locale = locale;
    if (!isGen2024() && m_object)
        m_object->SetLocale(hostText(m_locale));
}

void AdapterNative::setUserLanguage(const std::u16string& language) { m_userLanguage = language; }

long AdapterNative::getInfo() { return m_object ? m_object->GetInfo() : 0; }

// The name is left as it was when there is no object or the add-in declines, unlike the name
// queries below, which clear it first.
void AdapterNative::registerExtensionAs(std::u16string& name)
{
    if (!m_object)
        return;
    WCHAR_T* text = nullptr;
    if (!m_object->RegisterExtensionAs(&text))
        return;
    copyText(text, name, true);
}

// The order matters: the object's code lives in the library, so Done and DestroyObject must run
// before unloading. Without a DestroyObject export the library stays loaded and only the object
// pointer is dropped.
void AdapterNative::disconnect()
{
    if (!m_library)
        return;
    if (m_object)
        m_object->Done();
    const auto destroyObject = reinterpret_cast<DestroyObjectFn>(platform::findSymbol(m_library, "DestroyObject"));
    if (destroyObject) {
        destroyObject(&m_object);
        m_object = nullptr;
        platform::unloadLibrary(m_library);
        m_library = nullptr;
    } else {
        m_object = nullptr;
    }
}

// The adapter deletes itself, so it must have been created with new, and the caller may not touch
// it afterwards.
void AdapterNative::destroy()
{
    if (m_library)
        disconnect();
    delete this;
}

// Without an object (never created, or after done) the queries find nothing, so the page's
// calls end in the errors of an unknown name.
long AdapterNative::GetNProps() { return m_object ? m_object->GetNProps() : 0; }

// FreeMemory clears the pointer it is given, but here that is a local copy. The caller's own
// pointer still holds the old address and must not be used again.
void AdapterNative::releaseText(const WCHAR_T* text)
{
    void* block = const_cast<WCHAR_T*>(text);
    FreeMemory(&block);
}

// Names come in blocks of this adapter's memory manager; they are released once copied.
void AdapterNative::copyText(const WCHAR_T* text, std::u16string& out, bool release)
{
    // The copy has to be made first, because the release ends the block that text points to.
    out = ownText(text);
    if (text && release)
        releaseText(text);
}

void AdapterNative::GetPropName(long num, long alias, std::u16string& name)
{
    name.clear();
    if (m_object)
        copyText(m_object->GetPropName(num, alias), name, true);
}

bool AdapterNative::IsPropReadable(long num) { return m_object && m_object->IsPropReadable(num); }

bool AdapterNative::IsPropWritable(long num) { return m_object && m_object->IsPropWritable(num); }

// -1 means not found, both from the add-in and when there is no object, so callers need a single
// check.
long AdapterNative::FindProp(const char16_t* name)
{
    return m_object ? m_object->FindProp(reinterpret_cast<const WCHAR_T*>(name)) : -1;
}

long AdapterNative::GetNMethods() { return m_object ? m_object->GetNMethods() : 0; }

void AdapterNative::GetMethodName(long num, long alias, std::u16string& name)
{
    name.clear();
    if (m_object)
        copyText(m_object->GetMethodName(num, alias), name, true);
}

long AdapterNative::GetNParams(long num) { return m_object ? m_object->GetNParams(num) : 0; }

// The add-in's answer and the conversion are separate: a value that cannot be converted becomes
// JSON null, while the returned flag is still what the add-in said.
bool AdapterNative::GetParamDefValue(long num, long param, CNPVariant& value)
{
    if (!m_object)
        return false;
    VariantArray holder(1);
    const bool answer = m_object->GetParamDefValue(num, param, &holder.values[0]);
    if (!VariantToNPVariant(holder.values[0], value))
        value = Json::Value();
    return answer;
}

bool AdapterNative::HasRetVal(long num) { return m_object && m_object->HasRetVal(num); }

long AdapterNative::FindMethod(const char16_t* name)
{
    return m_object ? m_object->FindMethod(reinterpret_cast<const WCHAR_T*>(name)) : -1;
}

void AdapterNative::getPropVal(const std::u16string& name, CNPVariant& value)
{
    const long num = FindProp(name.c_str());
    if (num == -1)
        throw lib_exception("Property not found");
    VariantArray holder(1);
    // Reaching this line proves that an object exists, since FindProp gives -1 without one. A
    // property that is not readable raises no error; the zeroed holder is converted instead.
    if (IsPropReadable(num) && !m_object->GetPropVal(num, &holder.values[0]))
        throw lib_exception("Property error");
    if (!VariantToNPVariant(holder.values[0], value))
        value = Json::Value();
}

void AdapterNative::setPropVal(const std::u16string& name, const CNPVariant& value)
{
    VariantArray holder(1);
    // The value is converted before the name is looked up; the holder releases its buffers even
    // when the lookup throws. A property that is not writable is passed over without an error.
    NPVariantToVariant(value, holder.values[0]);
    const long num = FindProp(name.c_str());
    if (num == -1)
        throw lib_exception("Property not found");
    if (IsPropWritable(num) && !m_object->SetPropVal(num, &holder.values[0]))
        throw lib_exception("Property error");
}

void AdapterNative::call(const std::u16string& name, Json::Value& params, CNPVariant& result)
{
    const long num = FindMethod(name.c_str());
    if (num == -1)
        throw lib_exception("Method not found");
    const bool hasRetVal = HasRetVal(num);
    const long counted = GetNParams(num);
    // A negative count from the add-in would turn into a huge size in the cast, so it is taken as
    // 0.
    const size_t n = counted > 0 ? static_cast<size_t>(counted) : 0;
    VariantArray ret(1);
    VariantArray args(n);

    // k counts the arguments the page gave. For a method of three parameters called with [1, 2], k
    // is 2, the third comes from the add-in's default, and two values go back to the page.
    size_t k = 0;
    if (params.isArray()) {
        jsArrayTotVariantArray(params, args.values);
        k = params.size();
    } else if (!params.isNull() && !((params.isArray() || params.isObject()) && params.empty()) && n >= 1) {
        // A single value that is not in an array serves as the first argument. Null and an empty
        // object count as no arguments at all.
        NPVariantToVariant(params, args.values[0]);
        k = 1;
    }
    // The answer is not checked: where the add-in writes no default, the argument stays the empty
    // value.
    for (size_t i = k; i < n; ++i)
        m_object->GetParamDefValue(num, static_cast<long>(i), &args.values[i]);

    tVariant* array = n ? args.values.data() : nullptr;
    bool answer;
    if (hasRetVal)
        answer = m_object->CallAsFunc(num, &ret.values[0], array, static_cast<long>(n));
    else
        answer = m_object->CallAsProc(num, array, static_cast<long>(n));
    // A procedure leaves result untouched. For a function it is set even if the call failed,
    // because the failure is raised only at the end.
    if (hasRetVal && !VariantToNPVariant(ret.values[0], result))
        result = Json::Value();
    if (n > 0) {
        Json::Value back;
        tVariantArrayTojsArray(args.values, back);
        // The add-in may have changed its arguments, so they are returned through params, cut to
        // the k that the page passed. A single value of 7 therefore comes back as an array of one
        // element.
        back.resize(static_cast<Json::ArrayIndex>(k));
        params = back;
    }
    if (!answer)
        throw lib_exception("Failed calling method");
}

bool AdapterNative::AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode)
{
    if (!m_site)
        return false;
    return m_site->AddError(code, ownText(source), ownText(description), scode);
}

bool AdapterNative::Read(const WCHAR_T* name, tVariant* value, long* errorCode, WCHAR_T**)
{
    // The code is set before the site is checked, so the add-in never reads an unset one, even
    // when the answer is false.
    if (errorCode)
        *errorCode = 0;
    if (!m_site)
        return false;
    Json::Value read;
    m_site->Read(ownText(name), read);
    if (value) {
        std::memset(value, 0, sizeof(*value));
        value->type = TV_NULL;
    }
    return true;
}

bool AdapterNative::Write(const WCHAR_T* name, tVariant* value)
{
    if (!m_site)
        return false;
    Json::Value written;
    // A null pointer or a value without a JSON counterpart is written as JSON null, so the site
    // gets the write in either case.
    if (!value || !VariantToNPVariant(*value, written))
        written = Json::Value();
    m_site->Write(ownText(name), written);
    return true;
}

bool AdapterNative::RegisterProfileAs(const WCHAR_T* name)
{
    if (!m_site)
        return false;
    m_site->RegisterProfileAs(ownText(name));
    return true;
}

bool AdapterNative::SetEventBufferDepth(long depth)
{
    if (!m_site)
        return false;
    m_site->SetEventBufferDepth(depth);
    return true;
}

long AdapterNative::GetEventBufferDepth() { return m_site ? m_site->GetEventBufferDepth() : 0; }

bool AdapterNative::ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data)
{
    if (!m_site)
        return false;
    m_site->ExternalEvent(ownText(source), ownText(message), ownText(data));
    return true;
}

bool AdapterNative::SetStatusLine(const WCHAR_T* text)
{
    if (!m_site)
        return false;
    m_site->SetStatusLine(ownText(text));
    return true;
}

void AdapterNative::ResetStatusLine()
{
    if (m_site)
        m_site->ResetStatusLine();
}

// Each cast selects the part of this object that implements the requested interface, so the add-in
// can cast the result back to that type. An unknown request, or attached info on an older host,
// gives null.
IInterface* AdapterNative::GetInterface(Interfaces iface)
{
    switch (iface) {
    case InterfaceMsgBox:
        return static_cast<IMsgBoxN*>(this);
    case InterfacePlatformInfo:
        return static_cast<IPlatformInfoN*>(this);
    case InterfaceAttachedInfo:
        return isGen2024() ? static_cast<IAttachedInfoN*>(this) : nullptr;
    default:
        return nullptr;
    }
}

// The size is in bytes. For a 2024 host a request of 6 bytes, three UTF-16 units, takes 8 and
// zeroes them all; otherwise the block has the exact size and its contents are not set.
bool AdapterNative::AllocMemory(void** block, unsigned long size)
{
    if (!block)
        return false;
    if (isGen2024()) {
        // Two zero bytes more, so that a UTF-16 text of size bytes is always terminated.
        if (size > std::numeric_limits<size_t>::max() - 2) {
            *block = nullptr;
            return false;
        }
        *block = std::malloc(static_cast<size_t>(size) + 2);
        if (*block)
            std::memset(*block, 0, static_cast<size_t>(size) + 2);
    } else {
        *block = std::malloc(size);
    }
    return *block != nullptr;
}

// Clearing the caller's pointer makes a second call harmless, as free ignores null. The block must
// come from AllocMemory, which uses the matching malloc.
void AdapterNative::FreeMemory(void** block)
{
    if (!block)
        return;
    std::free(*block);
    *block = nullptr;
}

bool AdapterNative::Confirm(const WCHAR_T* text, tVariant* answer)
{
    if (!m_site)
        return false;
    // The choice starts as false, and anything but a boolean true from the site also counts as
    // false. The return value says only whether there was a site to ask.
    Json::Value chosen(false);
    m_site->confirmCB(ownText(text), chosen);
    if (answer) {
        std::memset(answer, 0, sizeof(*answer));
        answer->value.b = chosen.isBool() && chosen.asBool();
        answer->type = TV_BOOL;
    }
    return true;
}

bool AdapterNative::Alert(const WCHAR_T* text)
{
    if (!m_site)
        return false;
    m_site->alertCB(ownText(text));
    return true;
}

// The returned structure points into m_version and m_userAgent, so both are filled before their
// addresses are taken. The pointers hold until the next call or the end of the adapter.
const PlatformInfo* AdapterNative::GetPlatformInfo()
{
    if (!m_site)
        return nullptr;
    m_site->getVersionCB(m_version);
    m_site->getUserAgentCB(m_userAgent);
    m_platformInfo.appVersion = hostText(m_version);
    m_platformInfo.userAgent = hostText(m_userAgent);
    m_platformInfo.appKind = 2;
    return &m_platformInfo;
}

} // namespace webhost
