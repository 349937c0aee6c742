/*
 * Sits between one AddInSite and one native object: the site calls down through the
 * IAdapterContext part, and the object calls back through the Tessary bases. The site makes it
 * with new, then calls initialize, connect and the member queries in that order, and ends it
 * through destroy instead of delete. Text changes form on the way, u16string on the site's side
 * and WCHAR_T pointers on the object's.
 */
#pragma once
// The adapter to a native add-in library: loads it, makes one object through its entry
// points and plays Tessary's callback interfaces towards that object.
#include "IAdapterContext.h"

#include "tessary/addin.h"

#include <string>

namespace webhost {

class AdapterNative : public IAddInDefBaseEx,
                      public IMemoryManager,
                      public IAdapterContext,
                      public IPlatformInfoN,
                      public IMsgBoxN,
                      public IAttachedInfoN {
public:
    AdapterNative();
    ~AdapterNative() override;

    // IAdapterContext
    void initialize(AddInSite* site) override;
    void connect(const std::u16string& className, const std::u16string& libraryPath) override;
    // connect returns nothing, so the site asks here right afterwards and stops setting up when
    // the object is missing.
    bool isComponentLoaded() override { return m_object != nullptr; }
    // May run while m_object is still null: under isGen2024() the site sets locale and user
    // language before connect, otherwise it sets the locale after it.
    void setLocale(const std::u16string& locale) override;
    void setUserLanguage(const std::u16string& language) override;
    long getInfo() override;
    void registerExtensionAs(std::u16string& name) override;
    void disconnect() override;
    void destroy() override;
    long GetNProps() override;
    // alias picks the name: the site asks for 0 and 1, and skips a property for which either comes
    // back empty.
    void GetPropName(long num, long alias, std::u16string& name) override;
    bool IsPropReadable(long num) override;
    bool IsPropWritable(long num) override;
    long FindProp(const char16_t* name) override;
    long GetNMethods() override;
    void GetMethodName(long num, long alias, std::u16string& name) override;
    long GetNParams(long num) override;
    bool IsParamIn(long, long) override { return true; }
    bool IsParamOut(long, long) override { return false; }
    bool GetParamDefValue(long num, long param, CNPVariant& value) override;
    bool HasRetVal(long num) override;
    long FindMethod(const char16_t* name) override;
    void getPropVal(const std::u16string& name, CNPVariant& value) override;
    void setPropVal(const std::u16string& name, const CNPVariant& value) override;
    // params goes both ways: whatever it holds on return is put back into the site's own parameter
    // list.
    void call(const std::u16string& name, Json::Value& params, CNPVariant& result) override;

    // IAddInDefBase / IAddInDefBaseEx
    bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode) override;
    bool Read(const WCHAR_T* name, tVariant* value, long* errorCode, WCHAR_T** errorDescription) override;
    bool Write(const WCHAR_T* name, tVariant* value) override;
    bool RegisterProfileAs(const WCHAR_T* name) override;
    bool SetEventBufferDepth(long depth) override;
    long GetEventBufferDepth() override;
    bool ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data) override;
    void CleanEventBuffer() override {}
    bool SetStatusLine(const WCHAR_T* text) override;
    void ResetStatusLine() override;
    // The interface bases may sit at different addresses within the object, so a pointer handed
    // out here has to be converted to the base asked for, not reinterpreted.
    IInterface* GetInterface(Interfaces iface) override;

    // IMemoryManager
    bool AllocMemory(void** block, unsigned long size) override;
    void FreeMemory(void** block) override;

    // IMsgBoxN
    bool Confirm(const WCHAR_T* text, tVariant* answer) override;
    bool Alert(const WCHAR_T* text) override;

    // IPlatformInfoN
    const PlatformInfo* GetPlatformInfo() override;

    // IAttachedInfoN (2024 hosts)
    const void* GetAttachedInfo() override { return nullptr; }

private:
    void releaseText(const WCHAR_T* text);
    void copyText(const WCHAR_T* text, std::u16string& out, bool release);

    // Borrowed, not owned: the site passes itself to initialize and calls destroy from its own
    // destructor.
    AddInSite* m_site = nullptr;
    void* m_library = nullptr;
    std::u16string m_className;
    IComponentBase* m_object = nullptr;
    std::u16string m_version;
    std::u16string m_userAgent;
    std::u16string m_locale;
    std::u16string m_userLanguage;
    PlatformInfo m_platformInfo{};
};

} // namespace webhost
