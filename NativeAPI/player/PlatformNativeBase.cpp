/*
 * Implements the calls through which a host reads and writes an extension's properties and runs
 * its methods, addressed by index. An index is turned into a property or method object by
 * propertyAt or methodAt, which throw when it is unknown. The calls that use an index run inside
 * envelope(), which turns exceptions into a failure answer and passes the error to pushError. Init
 * supplies the connection that errors are sent to, and setMemManager the allocator for returned
 * text; setMemManager has to come before calls that return names. The Ex class adds a lock for
 * exclusive calls.
 */
#include "PlatformNativeBase.h"

#include <exception>

#include "PDebug.h"
#include "pconversion.h"
#include "tessary/host.h"

class PlatformNativeBasePrivate {
public:
    PString version;
    // Serves both as the name given in RegisterExtensionAs and as the default source of reported
    // errors.
    PString name;
    PError lastError;
};

namespace {

#if PLAYER_SCOPED_TRACE
// Errors carry the name of the failing call in scoped-trace builds and empty text in the others.
const char* methodText(const char* operation) { return operation; }
#else
const char* methodText(const char*) { return ""; }
#endif

// The number is appended to the text: "no prop found for index " with 7 gives "no prop found for
// index 7".
PError indexError(const char* what, long num, const char* operation, int line)
{
    return PError(2, PString(what) + PString(player::t2s<char>(num)), P_MODULE,
                  PString(methodText(operation)), line);
}

// Answers `failure` (read when the body fails, so the body may change it) when the body
// did not finish; every failure goes to the host.
template <class R, class Body>
R envelope(PlatformNativeBase* base, const char* operation, int catchLine, const R& failure, Body body)
{
    PError error;
    // R must be default-constructible; this value is replaced on both the normal and the failing
    // path.
    R result{};
    try {
        result = body();
    } catch (const PError& e) {
        error = e;
        result = failure;
    } catch (...) {
        error = PError(2, PString(), P_MODULE, PString(methodText(operation)), catchLine);
        result = failure;
    }
    // Reporting waits until the handlers are done and is outside the try block, so an exception
    // thrown by pushError itself would reach the caller. A PError with code 0 counts as no error
    // here, though the answer is still the failure value.
    if (error.code() != 0)
        base->pushError(1003, error);
    return result;
}

} // namespace

PlatformNativeBase::PlatformNativeBase()
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::PlatformNativeBase 0");
    d = new PlatformNativeBasePrivate;
}

PlatformNativeBase::PlatformNativeBase(const PString& version, const PString& name)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::PlatformNativeBase 1");
    d = new PlatformNativeBasePrivate;
    d->version = version;
    d->name = name;
}

PlatformNativeBase::~PlatformNativeBase()
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::~PlatformNativeBase");
    delete d;
}

bool PlatformNativeBase::Init(void* connection)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::Init");
    // Borrowed, not owned: nothing here deletes it. A null connection leaves the object
    // uninitialized, and pushError then just stores errors.
    this->connection = connection;
    return isInitialized();
}

bool PlatformNativeBase::setMemManager(void* memory)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::setMemManager");
    // A cast from void* is not checked, so the caller must pass a pointer that was an
    // IMemoryManager* before.
    this->memory = static_cast<IMemoryManager*>(memory);
    return this->memory != nullptr;
}

long PlatformNativeBase::GetInfo()
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetInfo()");
    return 3003;
}

void PlatformNativeBase::Done() {}

bool PlatformNativeBase::isInitialized() const { return connection != nullptr; }

bool PlatformNativeBase::RegisterExtensionAs(WCHAR_T** name)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::RegisterExtensionAs");
    // Without an allocator toHost() could give no text, so the call is refused before the caller's
    // pointer is written.
    if (!memory || !name)
        return false;
    *name = toHost(d->name);
    return true;
}

long PlatformNativeBase::GetNProps()
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetNProps()");
    const long count = static_cast<long>(propertiesCount());
    PLAYER_TRACE_LINE("GetNProps = " << count);
    return count;
}

long PlatformNativeBase::FindProp(const WCHAR_T* name)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::FindProp");
    // Null is answered like an unknown name, before a PString is built from it.
    if (!name)
        return -1;
    return static_cast<long>(findProperty(PString(name)));
}

const WCHAR_T* PlatformNativeBase::GetPropName(long num, long alias)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetPropName");
    // The result type is spelled out because it would otherwise be deduced from nullptr. A null
    // answer means either an unknown index, which is also reported, or no memory manager, which is
    // not.
    return envelope<const WCHAR_T*>(this, "GetPropName", __LINE__, nullptr, [&]() -> const WCHAR_T* {
        PProperty property = propertyAt(num, __LINE__, "GetPropName");
        return toHost(alias == 0 ? property.name() : propAlias(property.name()));
    });
}

bool PlatformNativeBase::GetPropVal(long num, tVariant* value)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetPropVal");
    // Once the property is found a failing accessor is reported and the read still answers
    // true; a getter that answers false has no value to give, and the read fails.
    bool failure = false;
    return envelope(this, "GetPropVal", __LINE__, failure, [&]() {
        PProperty property = propertyAt(num, __LINE__, "GetPropVal");
        // Set after the lookup on purpose: an unknown index throws while this is still false, a
        // throwing getter after it has become true. envelope() holds a reference to the variable
        // and so reads the current value.
        failure = true;
        return property.getValue(value, memory, nullptr);
    });
}

bool PlatformNativeBase::SetPropVal(long num, tVariant* value)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::SetPropVal");
    // Works as in GetPropVal: an unknown index answers false, a setter that throws is reported but
    // answers true, and a setter that refuses without throwing answers false with no error
    // reported.
    bool failure = false;
    return envelope(this, "SetPropVal", __LINE__, failure, [&]() {
        PProperty property = propertyAt(num, __LINE__, "SetPropVal");
        failure = true;
        // A refused write (no setter, or the setter said no) is not a success.
        return property.setValue(value, nullptr);
    });
}

bool PlatformNativeBase::IsPropReadable(long num)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::IsPropReadable");
    // An unknown index answers false like an unreadable property, but also reports an error to the
    // host.
    return envelope(this, "IsPropReadable", __LINE__, false,
                    [&]() { return propertyAt(num, __LINE__, "IsPropReadable").isReadable(); });
}

bool PlatformNativeBase::IsPropWritable(long num)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::IsPropWritable");
    return envelope(this, "IsPropWritable", __LINE__, false,
                    [&]() { return propertyAt(num, __LINE__, "IsPropWritable").isWritable(); });
}

long PlatformNativeBase::GetNMethods()
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetNMethods()");
    const long count = static_cast<long>(methodsCount());
    PLAYER_TRACE_LINE("GetNMethods = " << count);
    return count;
}

long PlatformNativeBase::FindMethod(const WCHAR_T* name)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::FindMethod");
    if (!name)
        return -1;
    const long found = static_cast<long>(findMethod(PString(name)));
    // A negative index means the name was not found; it is passed on to the caller unchanged.
    PLAYER_TRACE_LINE((found < 0 ? "method not found " + PString(name).toStdString() : std::string("method found")));
    return found;
}

const WCHAR_T* PlatformNativeBase::GetMethodName(long num, long alias)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetMethodName");
    return envelope<const WCHAR_T*>(this, "GetMethodName", __LINE__, nullptr, [&]() -> const WCHAR_T* {
        PMethod method = methodAt(num, __LINE__, "GetMethodName");
        // An alias value of 0 asks for the method's own name, any other value for what methodAlias
        // makes of it.
        return toHost(alias == 0 ? method.name() : methodAlias(method.name()));
    });
}

long PlatformNativeBase::GetNParams(long num)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetNParams");
    // The L suffix matters: the result type is deduced from this argument, and a plain -1 would
    // push the long count through an int.
    return envelope(this, "GetNParams", __LINE__, -1L, [&]() {
        return static_cast<long>(methodAt(num, __LINE__, "GetNParams").semantics().parametersCount());
    });
}

bool PlatformNativeBase::GetParamDefValue(long num, long param, tVariant* value)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::GetParamDefValue");
    if (value)
        value->type = TV_EMPTY;
    return envelope(this, "GetParamDefValue", __LINE__, false, [&]() {
        PMethod method = methodAt(num, __LINE__, "GetParamDefValue");
        // Checked before the cast, which would turn -1 into the largest unsigned long.
        if (param < 0)
            return false;
        PVariant def = method.semantics().defValue(static_cast<unsigned long>(param));
        // A parameter without a default is an ordinary answer, so it gives false and reports no
        // error.
        if (def.type() == PVariant::vtEmpty)
            return false;
        return player::make_variant(value, def, memory);
    });
}

bool PlatformNativeBase::HasRetVal(long num)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::HasRetVal");
    return envelope(this, "HasRetVal", __LINE__, false,
                    [&]() { return methodAt(num, __LINE__, "HasRetVal").hasRetValue(); });
}

bool PlatformNativeBase::CallAsProc(long num, tVariant* params, long count)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::CallAsProc");
    bool failure = false;
    return envelope(this, "CallAsProc", __LINE__, failure, [&]() {
        PMethod method = methodAt(num, __LINE__, "CallAsProc");
        // A method that returns a value is refused here. The throw comes before failure can
        // change, so the answer is false in all builds.
        if (method.hasRetValue())
            throw indexError("no proc-method found for index ", num, "CallAsProc", __LINE__);
#if !PLAYER_SCOPED_TRACE
        // From here on an exception inside the method is reported to the host, yet the call
        // answers true. Scoped-trace builds keep false for that case.
        failure = true;
#endif
        return method.call(nullptr, params, count, memory, nullptr);
    });
}

bool PlatformNativeBase::CallAsFunc(long num, tVariant* result, tVariant* params, long count)
{
    PLAYER_TRACE_SCOPE("PlatformNativeBase::CallAsFunc");
    bool failure = false;
    return envelope(this, "CallAsFunc", __LINE__, failure, [&]() {
        PMethod method = methodAt(num, __LINE__, "CallAsFunc");
#if !PLAYER_SCOPED_TRACE
        failure = true;
#endif
        // The answer of call() is dropped: a call that returns without throwing counts as success,
        // whereas CallAsProc passes that answer on.
        method.call(result, params, count, memory, nullptr);
        return true;
    });
}

#if defined(TESSARY_WITH_USER_LANGUAGE)
void PlatformNativeBase::SetUserLanguage(const WCHAR_T* language)
{
    SetLocale(language);
}
#endif

void PlatformNativeBase::pushError(int code, const PString& source, const PError& error)
{
#if PLAYER_SCOPED_TRACE
    PDebug(5).write("[%s(%d)]:%s", P_MODULE.toStdString().c_str(), __LINE__, "PlatformNativeBase::pushError");
    PDebug(5) << "Err:" << error.toString().toStdString();
#endif
    // Stored before the connection test, so getLastError() has the error even when no host is
    // connected.
    setLastError(error);
    if (!connection)
        return;
    IAddInDefBase* host = static_cast<IAddInDefBase*>(connection);
#if PLAYER_SCOPED_TRACE
    // Scoped-trace builds send the message alone, others the full error text. The local variable
    // keeps the characters alive while AddError reads them.
    const PString description = error.message();
#else
    const PString description = error.toString();
#endif
    // The narrowing keeps the low 16 bits, so codes must stay within 65535; 1003 from envelope()
    // fits.
    host->AddError(static_cast<unsigned short>(code), source.constData(), description.constData(), error.code());
}

void PlatformNativeBase::pushError(int code, const PError& error) { pushError(code, d->name, error); }

void PlatformNativeBase::setLastError(const PError& error) { d->lastError = error; }

// Holds the latest error stored; a later successful call does not reset it.
PError PlatformNativeBase::getLastError() const { return d->lastError; }

PString PlatformNativeBase::version() const { return d->version; }

PString PlatformNativeBase::componentName() const { return d->name; }

// The characters are allocated through the memory manager and not by this object. Without a
// manager the answer is null, which the name calls pass on.
WCHAR_T* PlatformNativeBase::toHost(const PString& text) const
{
    if (!memory)
        return nullptr;
    return player::AllocAndConvert(memory, text.constData(), nullptr);
}

// Throws instead of answering an invalid property, so call it inside an envelope() body. The
// caller passes its own line and name, which makes the error point to the calling method and not
// to this helper.
PProperty PlatformNativeBase::propertyAt(long num, int line, const char* operation) const
{
    // Compared as unsigned, so a negative index is out of range.
    PProperty property = getProperty(static_cast<unsigned long>(num));
    if (!property.isValid())
        throw indexError("no prop found for index ", num, operation, line);
    return property;
}

PMethod PlatformNativeBase::methodAt(long num, int line, const char* operation) const
{
    // As in propertyAt, a negative number becomes a very large unsigned index, for which getMethod
    // has to answer an invalid method.
    PMethod method = getMethod(static_cast<unsigned long>(num));
    if (!method.isValid())
        throw indexError("no method found for index ", num, operation, line);
    return method;
}

PlatformNativeBaseEx::PlatformNativeBaseEx() : exclusive(new std::mutex) {}

PlatformNativeBaseEx::PlatformNativeBaseEx(const PString& version, const PString& name)
    : PlatformNativeBase(version, name), exclusive(new std::mutex)
{
}

// The mutex must be unlocked by now; destroying a locked std::mutex is undefined behaviour.
PlatformNativeBaseEx::~PlatformNativeBaseEx() { delete exclusive; }

// Pairs with exclusiveCallEnd() on the same thread. The mutex is not recursive, so a second begin
// by the thread that holds it is not allowed, and code that throws between the two leaves it
// locked.
void PlatformNativeBaseEx::exclusiveCallBegin() { exclusive->lock(); }

void PlatformNativeBaseEx::exclusiveCallEnd() { exclusive->unlock(); }
