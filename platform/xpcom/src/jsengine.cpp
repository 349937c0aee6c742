// The script engine's stand-in: objects with a class and native methods, Date objects,
// numbers; XPConnect's holder of script objects and the context of the native call.
#include "internal.h"
#include "xpcom/jsapi.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <list>
#include <map>
#include <string>

// Keeps script objects as a class pointer plus a table of native methods, and calls those methods
// by name. A JSContext owns the objects made in it, and pointers to them stay good until
// JS_DestroyContext. JS_NewDateObject builds on JS_NewObject and JS_DefineFunction, storing
// calendar fields that the date getters read back as numbers. XPC_SetCurrentNativeCallContext sets
// one process-wide context, which XPConnect and its call context report to native code.
struct JSObject {
    JSClass* clasp = nullptr;
    std::map<std::string, JSNative> methods;
    struct tm fields {};  // Date objects: local calendar fields
};

// A list keeps its elements in place as it grows, so the pointers JS_NewObject hands out stay
// valid. A vector would move the objects.
struct JSContext {
    std::list<JSObject> objects;
};

namespace {

// Shared by the Date objects, so JS_GetClass gives the same pointer for each of them.
JSClass g_dateClass = {"Date", 0};

JSBool numberAnswer(jsval* rval, double value)
{
    rval->tag = jsval::Number;
    rval->number = value;
    return JS_TRUE;
}

// The expression is evaluated with t bound to the object's fields. The object is not tested here
// because JS_CallFunctionName refuses a null one.
#define DATE_GETTER(name, expr)                                                             \
    JSBool name(JSContext*, JSObject* obj, uintN, jsval*, jsval* rval)                      \
    {                                                                                       \
        const struct tm& t = obj->fields;                                                   \
        return numberAnswer(rval, (expr));                                                  \
    }
// tm_year counts from 1900, so 124 gives 2024. Months need no such shift, since both struct tm and
// script dates count them from 0.
DATE_GETTER(dateFullYear, t.tm_year + 1900)
DATE_GETTER(dateMonth, t.tm_mon)
DATE_GETTER(dateDate, t.tm_mday)
DATE_GETTER(dateHours, t.tm_hour)
DATE_GETTER(dateMinutes, t.tm_min)
DATE_GETTER(dateSeconds, t.tm_sec)
DATE_GETTER(dateDay, t.tm_wday)
#undef DATE_GETTER

std::atomic<JSContext*> g_currentContext{nullptr};

// Holds no context of its own: the global is read when GetJSContext is called, not when this
// object was handed out.
class CallContext final : public nsAXPCNativeCallContext {
public:
    nsresult GetJSContext(JSContext** result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = g_currentContext.load();
        return NS_OK;
    }
};
CallContext g_callContext;

class XPConnect final : public nsIXPConnect {
public:
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return xpcom::queryTable(iid, result, {{NS_GET_IID(nsIXPConnect), this}});
    }
    // The object is a global, so the counts are constants and Release deletes nothing.
    nsrefcnt AddRef() override { return 2; }
    nsrefcnt Release() override { return 1; }
    nsresult GetCurrentNativeCallContext(nsAXPCNativeCallContext** result) override
    {
        // Outside a native call the answer is NS_OK with a null pointer, so callers must test the
        // pointer as well as the result code.
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = g_currentContext.load() ? &g_callContext : nullptr;
        return NS_OK;
    }
};
XPConnect g_xpconnect;

// The reference count covers the holder alone. The script object belongs to its JSContext, so the
// holder must not be used to reach it once that context is destroyed.
class Holder final : public nsIXPConnectJSObjectHolder {
    XPCOM_DECL_REFCOUNT
public:
    explicit Holder(JSObject* obj) : m_object(obj) {}
    nsresult QueryInterface(const nsIID& iid, void** result) override
    {
        return xpcom::queryTable(iid, result, {{NS_GET_IID(nsIXPConnectJSObjectHolder), this}});
    }
    nsresult GetJSObject(JSObject** result) override
    {
        if (!result)
            return NS_ERROR_NULL_POINTER;
        *result = m_object;
        return NS_OK;
    }

private:
    ~Holder() = default;
    JSObject* m_object;
};

} // namespace

namespace xpcom {
namespace layer {
nsresult getXPConnect(nsISupports* outer, const nsIID& iid, void** result)
{
    if (!result)
        return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    if (outer)
        return NS_ERROR_NO_AGGREGATION;
    return g_xpconnect.QueryInterface(iid, result);
}
} // namespace layer
} // namespace xpcom

extern "C" {

XPCOM_API JSClass* JS_GetClass(JSContext*, JSObject* obj) { return obj ? obj->clasp : nullptr; }

XPCOM_API JSBool JS_CallFunctionName(JSContext* cx, JSObject* obj, const char* name, uintN argc, jsval* argv,
                                     jsval* rval)
{
    if (!cx || !obj || !name || !rval)
        return JS_FALSE;
    // A name that was not defined gives JS_FALSE and leaves rval as it was; rval is reset just
    // before a method is called.
    auto it = obj->methods.find(name);
    if (it == obj->methods.end())
        return JS_FALSE;
    *rval = jsval();
    return it->second(cx, obj, argc, argv, rval);
}

XPCOM_API JSBool JS_ValueToNumber(JSContext*, jsval v, jsdouble* result)
{
    if (!result)
        return JS_FALSE;
    switch (v.tag) {
    case jsval::Number: *result = v.number; return JS_TRUE;
    // A true value is reduced to exactly 1, whatever nonzero number it carries.
    case jsval::Boolean: *result = v.number != 0 ? 1 : 0; return JS_TRUE;
    // Undefined converts to NaN and still counts as success, as in script.
    case jsval::Undefined: *result = std::nan(""); return JS_TRUE;
    // Other tags fail and leave the result untouched.
    default: return JS_FALSE;
    }
}

XPCOM_API JSContext* JS_NewContext() { return new JSContext(); }
XPCOM_API void JS_DestroyContext(JSContext* cx) { delete cx; }

XPCOM_API JSObject* JS_NewObject(JSContext* cx, JSClass* clasp)
{
    if (!cx)
        return nullptr;
    cx->objects.emplace_back();
    cx->objects.back().clasp = clasp;
    return &cx->objects.back();
}

// A null function removes the method, and removing one that is not there also succeeds.
XPCOM_API JSBool JS_DefineFunction(JSContext*, JSObject* obj, const char* name, JSNative call)
{
    if (!obj || !name)
        return JS_FALSE;
    if (call)
        obj->methods[name] = call;
    else
        obj->methods.erase(name);
    return JS_TRUE;
}

// The month counts from 0. Example: 2024, 1, 30 means 30 February; mktime turns it into 1 March,
// so getMonth gives 2, getDate 1 and getDay 5.
XPCOM_API JSObject* JS_NewDateObject(JSContext* cx, int year, int month, int day, int hour, int minute, int second)
{
    JSObject* obj = JS_NewObject(cx, &g_dateClass);
    if (!obj)
        return nullptr;
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies; 0 could shift a
    // summer time by an hour.
    t.tm_isdst = -1;
    // Normalises the fields and fills the weekday, as the engine's local time does.
    std::mktime(&t);
    obj->fields = t;
    JS_DefineFunction(cx, obj, "getFullYear", dateFullYear);
    JS_DefineFunction(cx, obj, "getMonth", dateMonth);
    JS_DefineFunction(cx, obj, "getDate", dateDate);
    JS_DefineFunction(cx, obj, "getHours", dateHours);
    JS_DefineFunction(cx, obj, "getMinutes", dateMinutes);
    JS_DefineFunction(cx, obj, "getSeconds", dateSeconds);
    JS_DefineFunction(cx, obj, "getDay", dateDay);
    return obj;
}

// Null marks the end of a native call.
XPCOM_API void XPC_SetCurrentNativeCallContext(JSContext* cx) { g_currentContext.store(cx); }

// Returned with one reference, which the caller must release.
XPCOM_API nsIXPConnectJSObjectHolder* XPC_NewJSObjectHolder(JSObject* obj)
{
    Holder* holder = new Holder(obj);
    holder->AddRef();
    return holder;
}

} // extern "C"
