#ifndef PLATFORMNATIVEBASE_H
#define PLATFORMNATIVEBASE_H

#include <mutex>

#include "PError.h"
#include "PString.h"
#include "PVKExtention.h"
#include "tessary/component.h"
#include "tessary/memory_manager.h"

class PlatformNativeBasePrivate;

// Tessary's component interface over the property and method registry. The host
// reaches entries by index; failures of the property and method operations are
// reported through the host's AddError (code 1003) and never escape.
// An add-in class registers its entries in its constructor and implements SetLocale.
class PlatformNativeBase : public IComponentBase, public PVKExtention {
public:
    PlatformNativeBase();
    PlatformNativeBase(const PString& version, const PString& name);
    ~PlatformNativeBase() override;

    // IInitDoneBase
    bool Init(void* connection) override;
    bool setMemManager(void* memory) override;
    long GetInfo() override;
    void Done() override;

    // ILanguageExtenderBase
    bool RegisterExtensionAs(WCHAR_T** name) override;
    long GetNProps() override;
    long FindProp(const WCHAR_T* name) override;
    const WCHAR_T* GetPropName(long num, long alias) override;
    bool GetPropVal(long num, tVariant* value) override;
    bool SetPropVal(long num, tVariant* value) override;
    bool IsPropReadable(long num) override;
    bool IsPropWritable(long num) override;
    long GetNMethods() override;
    long FindMethod(const WCHAR_T* name) override;
    const WCHAR_T* GetMethodName(long num, long alias) override;
    long GetNParams(long num) override;
    bool GetParamDefValue(long num, long param, tVariant* value) override;
    bool HasRetVal(long num) override;
    bool CallAsProc(long num, tVariant* params, long count) override;
    bool CallAsFunc(long num, tVariant* result, tVariant* params, long count) override;

#if defined(TESSARY_WITH_USER_LANGUAGE)
    // UserLanguageBase: the language goes to SetLocale unchanged.
    void SetUserLanguage(const WCHAR_T* language) override;
#endif

    virtual bool isInitialized() const;

    // Keeps the error as the last error and hands it to the host's AddError.
    void pushError(int code, const PString& source, const PError& error);
    void pushError(int code, const PError& error);
    void setLastError(const PError& error);
    PError getLastError() const;

    PString version() const;
    PString componentName() const;

protected:
    // Host memory copy of text up to its first zero unit, or null.
    WCHAR_T* toHost(const PString& text) const;
    IMemoryManager* memoryManager() const { return memory; }
    void* connectionObject() const { return connection; }

private:
    PProperty propertyAt(long num, int line, const char* operation) const;
    PMethod methodAt(long num, int line, const char* operation) const;

    void* connection = nullptr;
    IMemoryManager* memory = nullptr;
    PlatformNativeBasePrivate* d;
};

// The component base with a lock for exclusive calls into one object.
class PlatformNativeBaseEx : public PlatformNativeBase {
public:
    PlatformNativeBaseEx();
    PlatformNativeBaseEx(const PString& version, const PString& name);
    ~PlatformNativeBaseEx() override;

    // Not recursive: pair each begin with one end on the same thread, never nested.
    void exclusiveCallBegin();
    void exclusiveCallEnd();

private:
    std::mutex* exclusive;
};

#endif
