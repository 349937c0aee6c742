#ifndef XPCOM_LAYER_JSAPI_H
#define XPCOM_LAYER_JSAPI_H

// The script engine's calls that components use: an object's class, a method called by
// name, a value turned into a number; the holder through which a script object crosses
// as an interface; the context of the native call in progress. The browser side creates
// contexts, objects and Date objects with the calls at the end.

#include "xpcom/xpcom.h"

typedef int JSBool;
typedef unsigned int uintN;
typedef double jsdouble;
#define JS_TRUE 1
#define JS_FALSE 0

struct JSContext;
struct JSObject;

// A script value.
struct jsval {
    enum Tag { Undefined, Number, Boolean, Object } tag = Undefined;
    double number = 0;
    JSObject* object = nullptr;
};

typedef JSBool (*JSNative)(JSContext* cx, JSObject* obj, uintN argc, jsval* argv, jsval* rval);

struct JSClass {
    const char* name;
    uint32_t flags;
};

extern "C" {
XPCOM_API JSClass* JS_GetClass(JSContext* cx, JSObject* obj);
XPCOM_API JSBool JS_CallFunctionName(JSContext* cx, JSObject* obj, const char* name, uintN argc, jsval* argv,
                                     jsval* rval);
XPCOM_API JSBool JS_ValueToNumber(JSContext* cx, jsval v, jsdouble* result);

// Browser side.
XPCOM_API JSContext* JS_NewContext();
XPCOM_API void JS_DestroyContext(JSContext* cx);  // frees the context's objects too
XPCOM_API JSObject* JS_NewObject(JSContext* cx, JSClass* clasp);
XPCOM_API JSBool JS_DefineFunction(JSContext* cx, JSObject* obj, const char* name, JSNative call);
// A "Date" object of local calendar fields (month from 0).
XPCOM_API JSObject* JS_NewDateObject(JSContext* cx, int year, int month, int day, int hour, int minute,
                                     int second);
}

class nsIXPConnectJSObjectHolder : public nsISupports {
public:
    static constexpr nsIID kIID = {0x8916a320, 0xd118, 0x11d3, {0x8f, 0x3a, 0x00, 0x10, 0xa4, 0xe7, 0x3d, 0x9a}};
    virtual nsresult GetJSObject(JSObject** result) = 0;
};

// The native call that script is making at the moment.
class nsAXPCNativeCallContext {
public:
    virtual nsresult GetJSContext(JSContext** result) = 0;
protected:
    ~nsAXPCNativeCallContext() = default;
};

class nsIXPConnect : public nsISupports {
public:
    static constexpr nsIID kIID = {0x390b9513, 0x1b2e, 0x4c33, {0xbc, 0x2a, 0x3f, 0xca, 0x5e, 0xcf, 0xde, 0xbc}};
    // Null (and NS_OK) outside a native call.
    virtual nsresult GetCurrentNativeCallContext(nsAXPCNativeCallContext** result) = 0;
};

extern "C" {
// Browser side: script enters a native call with this context (null when it leaves).
XPCOM_API void XPC_SetCurrentNativeCallContext(JSContext* cx);
// A holder of the script object, as script hands it to a component (a reference for the caller).
XPCOM_API nsIXPConnectJSObjectHolder* XPC_NewJSObjectHolder(JSObject* obj);
}

#endif
