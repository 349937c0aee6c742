#ifndef TESSARY_COMPONENT_H
#define TESSARY_COMPONENT_H

// The component interface an add-in object implements. The slot order of every
// interface is part of the binary contract: do not reorder.

#include "tessary/tvariant.h"

class IInitDoneBase {
public:
    virtual ~IInitDoneBase() {}
    // connection: the host's IAddInDefBase (IAddInDefBaseEx where offered).
    virtual bool Init(void* connection) = 0;
    // memory: the host's IMemoryManager.
    virtual bool setMemManager(void* memory) = 0;
    virtual long GetInfo() = 0;
    virtual void Done() = 0;
};

class ILanguageExtenderBase {
public:
    virtual ~ILanguageExtenderBase() {}
    virtual bool RegisterExtensionAs(WCHAR_T** name) = 0;
    virtual long GetNProps() = 0;
    virtual long FindProp(const WCHAR_T* name) = 0;
    virtual const WCHAR_T* GetPropName(long num, long alias) = 0;
    virtual bool GetPropVal(long num, tVariant* value) = 0;
    virtual bool SetPropVal(long num, tVariant* value) = 0;
    virtual bool IsPropReadable(long num) = 0;
    virtual bool IsPropWritable(long num) = 0;
    virtual long GetNMethods() = 0;
    virtual long FindMethod(const WCHAR_T* name) = 0;
    virtual const WCHAR_T* GetMethodName(long num, long alias) = 0;
    virtual long GetNParams(long num) = 0;
    virtual bool GetParamDefValue(long num, long param, tVariant* value) = 0;
    virtual bool HasRetVal(long num) = 0;
    virtual bool CallAsProc(long num, tVariant* params, long count) = 0;
    virtual bool CallAsFunc(long num, tVariant* result, tVariant* params, long count) = 0;
};

class LocaleBase {
public:
    virtual ~LocaleBase() {}
    virtual void SetLocale(const WCHAR_T* locale) = 0;
};

class UserLanguageBase {
public:
    virtual ~UserLanguageBase() {}
    // language: the user-interface language code, zero-terminated UTF-16.
    virtual void SetUserLanguage(const WCHAR_T* language) = 0;
};

// Recognition-product builds (and any build defining TESSARY_WITH_USER_LANGUAGE)
// give the component base its fourth interface.
#if !defined(TESSARY_WITH_USER_LANGUAGE) && defined(PLAYER_SCOPED_TRACE)
#if PLAYER_SCOPED_TRACE
#define TESSARY_WITH_USER_LANGUAGE 1
#endif
#endif

#if defined(TESSARY_WITH_USER_LANGUAGE)
class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase, public UserLanguageBase {
public:
    virtual ~IComponentBase() {}
};
#else
class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
public:
    virtual ~IComponentBase() {}
};
#endif

// Host side: the shape of a component base that carries UserLanguageBase. A host may
// use it only for objects whose library answered SetPlatformCapabilities with 3 or more.
class IComponentBaseWithUserLanguage
    : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase, public UserLanguageBase {
public:
    virtual ~IComponentBaseWithUserLanguage() {}
};

// The UserLanguageBase part of an object handed out by GetClassObject; see above for
// when this is valid.
inline UserLanguageBase* componentUserLanguage(IComponentBase* object)
{
    if (!object)
        return nullptr;
#if defined(TESSARY_WITH_USER_LANGUAGE)
    return static_cast<UserLanguageBase*>(object);
#else
    // Both shapes lay their first three interfaces out alike, so the pointer is the same object.
    return static_cast<UserLanguageBase*>(reinterpret_cast<IComponentBaseWithUserLanguage*>(object));
#endif
}

#endif
