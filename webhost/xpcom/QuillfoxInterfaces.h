/*
 * Defines the vocabulary through which the page, the sites and the adapters talk. A service
 * creates sites, a site offers an add-in's properties and methods to the page, and an adapter
 * implements the same member operations against the real add-in. Callbacks run the other way, from
 * adapter to site through ISiteCallbackFF, and IAddInListenerFF has matching operations on the
 * page's side. The shared operations are written once as macros and expanded both as pure
 * declarations and as overrides, so the order of the entries in a macro is the order of the
 * virtual table.
 */
#ifndef QUILLFOX_INTERFACES_H
#define QUILLFOX_INTERFACES_H

// The interfaces of the Firefox component, in slot order, with their identifiers and the
// contracts of its four components. Operations that return a plain value (not a result
// code) are used only between the component's own objects.

#include <xpcom/variant.h>
#include <xpcom/xpcom.h>

namespace quillfox {

// Our domain in the contract identifiers.
#define QUILLFOX_CONTRACT_DOMAIN "@vornix.com"
// Adjacent string literals are joined, so each contract is the domain, a path and the version
// after the semicolon. The module's component table registers these same strings.
#define QUILLFOX_SERVICE_CONTRACTID QUILLFOX_CONTRACT_DOMAIN "/Quill;1"
#define QUILLFOX_SITE_CONTRACTID QUILLFOX_CONTRACT_DOMAIN "/BarCodeSite;1"
#define QUILLFOX_NATIVE_CONTRACTID QUILLFOX_CONTRACT_DOMAIN "/ClassNative;1"
#define QUILLFOX_COM_CONTRACTID QUILLFOX_CONTRACT_DOMAIN "/ClassCOM;1"

// Class identifiers pair with the contracts above in the module's table; the two must stay matched
// there, or a contract would create a different class.
constexpr nsCID kServiceCID = {0xc1d13019, 0x1692, 0x4d48, {0x9a, 0x71, 0x39, 0xc1, 0xa4, 0xe0, 0x96, 0xbb}};
constexpr nsCID kSiteCID = {0x00394cd0, 0x1669, 0x42b5, {0xae, 0xf8, 0x6b, 0x44, 0x50, 0x46, 0xf5, 0x51}};
constexpr nsCID kNativeCID = {0x72f9d18c, 0xe096, 0x4def, {0x96, 0x0a, 0xcb, 0x5f, 0x80, 0x28, 0x7a, 0x90}};
constexpr nsCID kComCID = {0x4334af4e, 0x04e4, 0x4280, {0xa2, 0xcb, 0x36, 0xfc, 0x5e, 0x08, 0x1f, 0x62}};

// Kinds of add-in.
enum : PRInt32 { KindCOM = 1, KindNative = 2 };

// Declared ahead because the service hands out sites, and the site hands out events, before those
// interfaces are defined.
class IAddInSiteFF;
class IEventDataFF;

// The page's listener.
class IAddInListenerFF : public nsISupports {
public:
    // The identifier stands for the exact order and signatures of the methods below. Changing them
    // under the same identifier would let callers built against the old layout call the wrong
    // slot.
    static constexpr nsIID kIID = {0x85d9cff9, 0xd92e, 0x4218, {0x91, 0x94, 0x50, 0xf4, 0xfc, 0xd5, 0xd6, 0x19}};
    // The return value is taken by the result code, so the listener's own yes or no comes back
    // through answer.
    virtual nsresult addError(PRUint16 code, const PRUnichar* source, const PRUnichar* description, PRInt32 scode,
                              PRBool* answer) = 0;
    // The value comes back as an interface pointer, which by XPCOM convention carries a reference
    // the receiver must release; the error text is written into the caller's string.
    virtual nsresult readValue(const PRUnichar* name, PRInt32* errorCode, nsAString& errorDescription,
                               nsIVariant** value) = 0;
    virtual nsresult writeValue(const PRUnichar* name, nsIVariant* value, PRBool* answer) = 0;
    virtual nsresult registerProfileAs(const PRUnichar* name, PRBool* answer) = 0;
    virtual nsresult setStatusLine(const PRUnichar* text) = 0;
    virtual nsresult resetStatusLine() = 0;
    virtual nsresult externalEvent(const PRUnichar* source, const PRUnichar* message, const PRUnichar* data) = 0;
    // Never called by the component.
    virtual nsresult reserved8(nsISupports* value) = 0;
    // The digits in the reserved names count the slots after those of nsISupports. Removing this
    // ninth one would move registerClassName from the tenth slot to the ninth.
    virtual nsresult reserved9(nsISupports* value) = 0;
    virtual nsresult registerClassName(const PRUnichar* name) = 0;
};

// Its life cycle runs from init with the page's listener, through loadAddIn, to createInstance,
// with releaseObject as the counterpart for a site obtained that way.
class IAddInServiceFF : public nsISupports {
public:
    static constexpr nsIID kIID = {0x45723357, 0xcfa2, 0x4cf1, {0xa2, 0xc7, 0xab, 0x3e, 0xba, 0x12, 0x33, 0xb0}};
    virtual nsresult init(IAddInListenerFF* listener) = 0;
    virtual nsresult loadAddIn(const PRUnichar* name, const PRUnichar* location, PRInt32 type, PRBool* loaded) = 0;
    virtual nsresult createInstance(const PRUnichar* className, IAddInSiteFF** site) = 0;
    virtual nsresult releaseObject(IAddInSiteFF* site) = 0;
    virtual nsresult setLocale(const PRUnichar* locale) = 0;
    // Slots six to eight keep their places in the table; the differing argument counts are part of
    // the layout too.
    virtual nsresult reserved6(nsISupports* a) = 0;
    virtual nsresult reserved7(nsISupports* a, nsISupports* b, nsISupports* c) = 0;
    virtual nsresult reserved8(nsISupports* a) = 0;
};

// The member operations shared by the site (for the page) and the adapters: declared
// pure here, overridden by the classes that implement them.
#define QUILLFOX_ADAPTER_MEMBER_LIST(head, tail)                                                          \
    head nsresult getNProps(PRInt32* count) tail;                                                         \
    head nsresult getPropName(PRInt32 number, PRInt32 alias, nsAString& name) tail;                       \
    head nsresult isPropReadable(PRInt32 number, PRBool* flag) tail;                                      \
    head nsresult isPropWritable(PRInt32 number, PRBool* flag) tail;                                      \
    head PRInt32 findProp(const PRUnichar* name) tail;                                                    \
    head nsresult getNMethods(PRInt32* count) tail;                                                       \
    head nsresult getMethodName(PRInt32 number, PRInt32 alias, nsAString& name) tail;                     \
    head nsresult getNParams(PRInt32 number, PRInt32* count) tail;                                        \
    head PRBool isParamIn(PRInt32 method, PRInt32 param) tail;                                            \
    head PRBool isParamOut(PRInt32 method, PRInt32 param) tail;                                           \
    head PRBool getParamDefValue(PRInt32 method, PRInt32 param, nsIVariant** value) tail;                 \
    head PRBool hasRetVal(PRInt32 number) tail;                                                           \
    head PRInt32 findMethod(const PRUnichar* name) tail;                                                  \
    head nsresult reserved14() tail;                                                                      \
    head nsresult getPropVal(PRInt32 number, nsIVariant** value, PRBool* success) tail;                   \
    head nsresult setPropVal(PRInt32 number, nsIVariant* value, PRBool* success) tail;                    \
    head nsresult call(const PRUnichar* method, nsIVariant* params, nsIVariant** result) tail;
// With virtual and = 0 the list yields pure declarations. Its entries take slots 1 to 17, which is
// why the placeholder in it is called reserved14.
#define QUILLFOX_ADAPTER_MEMBERS QUILLFOX_ADAPTER_MEMBER_LIST(virtual, = 0)
// With an empty head and override as tail the same list declares the implementations. A signature
// changed in the list changes both sides together, and a hand-written mismatch fails to compile.
#define QUILLFOX_ADAPTER_OVERRIDES QUILLFOX_ADAPTER_MEMBER_LIST(, override)

// Holds just the member operations, so that IAdapterFF can append its own after them.
class IAdapterBaseFF : public nsISupports {
public:
    static constexpr nsIID kIID = {0xf79f2af4, 0xa6d4, 0x4772, {0x8a, 0xcb, 0xae, 0xf1, 0x99, 0x17, 0x77, 0x4f}};
    QUILLFOX_ADAPTER_MEMBERS
};

// Repeats the member operations as slots of its own instead of deriving from IAdapterBaseFF. A
// site therefore can't be passed where an adapter is expected, although the first 17 operations
// look alike.
class IAddInSiteFF : public nsISupports {
public:
    static constexpr nsIID kIID = {0x451d8366, 0x1864, 0x42da, {0xb1, 0xb9, 0xf0, 0xdb, 0x46, 0x90, 0x7d, 0x3a}};
    QUILLFOX_ADAPTER_MEMBERS
    virtual PRBool initialize(const PRUnichar* className, PRBool readVersion, PRInt32 kind,
                              const PRUnichar* libraryPath) = 0;
    virtual nsresult getName(nsAString& name) = 0;
    virtual nsresult getObject(nsISupports** object) = 0;
    virtual PRInt32 getVersion() = 0;
    virtual nsID getClassId() = 0;
    virtual nsresult setListener(IAddInListenerFF* listener) = 0;
    virtual IAddInListenerFF* getListener() = 0;
    virtual nsresult getPropertyValue(const PRUnichar* name, nsIVariant** value) = 0;
    virtual nsresult setPropertyValue(const PRUnichar* name, nsIVariant* value) = 0;
    virtual nsresult setLocale(const PRUnichar* locale) = 0;
    // The event comes back as an object, whose three texts are then read through IEventDataFF.
    virtual nsresult getEvent(IEventDataFF** event) = 0;
    virtual nsresult done() = 0;
};

// Through which an adapter hands the add-in's callbacks to its site; any thread.
class ISiteCallbackFF : public nsISupports {
public:
    // The ten operations correspond one to one to the IAddInDefBase methods that ClassNative
    // overrides, with PRUnichar text and page variants in place of the add-in's own types.
    static constexpr nsIID kIID = {0x52a60c47, 0x6f1e, 0x491f, {0x94, 0x28, 0xf9, 0xae, 0x29, 0x46, 0xf3, 0x18}};
    virtual PRBool setEventBufferDepth(PRInt32 depth) = 0;
    virtual PRInt32 getEventBufferDepth() = 0;
    virtual nsresult cleanEventBuffer() = 0;
    virtual nsresult externalEvent(const PRUnichar* source, const PRUnichar* message, const PRUnichar* data) = 0;
    virtual PRBool addError(PRUint16 code, const PRUnichar* source, const PRUnichar* description, PRInt32 scode) = 0;
    // Carries the same data as the listener's readValue, but reports success as a plain flag
    // rather than a result code.
    virtual PRBool read(const PRUnichar* name, nsIVariant** value, PRInt32* errorCode,
                        nsAString& errorDescription) = 0;
    virtual PRBool write(const PRUnichar* name, nsIVariant* value) = 0;
    virtual PRBool registerProfileAs(const PRUnichar* name) = 0;
    virtual PRBool setStatusLine(const PRUnichar* text) = 0;
    virtual nsresult resetStatusLine() = 0;
};

// The operations of an adapter beyond the members, likewise.
#define QUILLFOX_ADAPTER_FF_LIST(head, tail)                                                              \
    head PRBool initialize(ISiteCallbackFF* site) tail;                                                   \
    head PRInt32 getInfo() tail;                                                                          \
    head nsresult registerExtensionAs(nsAString& name) tail;                                              \
    head PRBool isComponentLoaded() tail;                                                                 \
    head PRBool connect(const PRUnichar* className, const PRUnichar* libraryPath) tail;                   \
    head nsresult disconnect() tail;                                                                      \
    head nsresult reserved24(nsISupports* value) tail;                                                    \
    head nsID getClassId() tail;                                                                          \
    head nsresult setLocale(const PRUnichar* locale) tail;
// A concrete adapter needs this list and QUILLFOX_ADAPTER_OVERRIDES together, as in ClassNative;
// with one of them missing it would stay abstract.
#define QUILLFOX_ADAPTER_FF_OVERRIDES QUILLFOX_ADAPTER_FF_LIST(, override)

// Derivation puts these operations behind the 17 inherited ones: initialize is slot 18 and the
// placeholder slot 24, as its name says. Adding a member operation to the base would shift them
// all.
class IAdapterFF : public IAdapterBaseFF {
public:
    static constexpr nsIID kIID = {0x699e1f39, 0x01ed, 0x4668, {0x84, 0x57, 0xb6, 0x8d, 0x82, 0xf0, 0xf8, 0xde}};
    QUILLFOX_ADAPTER_FF_LIST(virtual, = 0)
};

// Holds the same three texts that externalEvent takes as arguments, so one event can be handed
// over as a single object.
class IEventDataFF : public nsISupports {
public:
    static constexpr nsIID kIID = {0xef330073, 0x22ec, 0x42ef, {0x9b, 0x45, 0xda, 0xa6, 0x7f, 0xd8, 0x5d, 0x66}};
    virtual nsresult getSource(nsAString& value) = 0;
    virtual nsresult getMessage(nsAString& value) = 0;
    virtual nsresult getData(nsAString& value) = 0;
};

} // namespace quillfox

#endif
