/*
 * Holds what the page sees of one add-in object, and the adapter behind it. setLocale and
 * setUserLanguage only store, so they have to come before initialize, which reads them and fills
 * the tables that toJson reports. The private handlers serve the page, the public callbacks serve
 * the adapter. The site owns the adapter and ends it in its destructor.
 */
#pragma once
// The scriptable object through which the page reaches one add-in object.
#include "ScriptableClass.h"

#include <cstdint>
#include <string>
#include <vector>

namespace webhost {

class IAdapterContext;

class AddInSite : public ScriptableClass<AddInSite> {
public:
    enum Msgs { MsgConfirm = 0, MsgAlert = 1 };

    struct ParamInfo {
        int32_t num;
        bool hasDefVal;
    };
    struct MethodInfo {
        // A stored method has exactly two names, both non-empty, as initialize skips the others.
        std::vector<std::u16string> names;  // English, then Russian
        // The count the add-in reports; params has one entry for each number from 0 to nParams -
        // 1.
        int32_t nParams;
        bool hasRetVal;
        std::vector<ParamInfo> params;
    };
    struct PropInfo {
        std::vector<std::u16string> names;
        bool readable;
        bool writable;
    };

    AddInSite();
    ~AddInSite() override;

    void setLocale(const std::u16string& locale) { m_locale = locale; }
    void setUserLanguage(const std::u16string& language) { m_userLanguage = language; }
    void initialize(const std::u16string& className, bool fetchInfo, int32_t kind, const std::u16string& library);

    bool methodsProc(int mode, const std::string& name, Json::Value& params, Json::Value& result) override;
    Json::Value toJson() override;

    // Stays -1 unless initialize was told to fetch it and got as far as a connected object.
    int32_t info() const { return m_info; }
    const std::u16string& extensionName() const { return m_extensionName; }
    const std::u16string& locale() const { return m_locale; }
    bool isConnected() const;

    // Callbacks of the adapter: each sends one type-15 message to the page.
    bool AddError(unsigned short code, const std::u16string& source, const std::u16string& description, long scode);
    bool Read(const std::u16string& name, Json::Value& value);
    bool Write(const std::u16string& name, const Json::Value& value);
    bool RegisterProfileAs(const std::u16string& name);
    bool ExternalEvent(const std::u16string& source, const std::u16string& message, const std::u16string& data);
    bool SetStatusLine(const std::u16string& text);
    void ResetStatusLine();
    // Kept in the site, without a message to the page.
    bool SetEventBufferDepth(long depth);
    long GetEventBufferDepth() const { return m_eventBufferDepth; }
    void CleanEventBuffer() {}

    // These two open a platform message box and return true whatever the user picks.
    bool confirmCB(const std::u16string& text, Json::Value& value);
    bool alertCB(const std::u16string& text);
    bool messages(const std::u16string& text, Msgs kind);
    void getVersionCB(std::u16string& out);
    void getUserAgentCB(std::u16string& out);

private:
    void getPropertyValue(Json::Value& params, Json::Value& result);
    void setPropertyValue(Json::Value& params, Json::Value& result);
    void callExt(Json::Value& params, Json::Value& result);
    void done(Json::Value& params, Json::Value& result);
    void callback(const char* method, const Json::Value& params);
    IAdapterContext& adapter();
    void fillLocale();

    std::u16string m_locale;
    std::u16string m_userLanguage;
    // Filled by the adapter's registerExtensionAs; empty when initialize returns before that step.
    std::u16string m_extensionName;
    IAdapterContext* m_adapter = nullptr;
    // The COM reference on a COM adapter, released after its destroy.
    void* m_comReference = nullptr;
    // Set along with the COM adapter and null for a native one, so the destructor tests it before
    // the call.
    void (*m_releaseComReference)(void*) = nullptr;
    int32_t m_info = -1;
    long m_eventBufferDepth = 1;
    // Counts as the add-in reports them, kept even when they exceed the limit and the tables stay
    // empty.
    uint32_t m_nMethods = 0;
    uint32_t m_nProps = 0;
    uint32_t m_nMethodsActual = 0;
    uint32_t m_nPropsActual = 0;
    std::vector<MethodInfo> m_methods;
    std::vector<PropInfo> m_props;
    bool m_autoFill = false;
};

} // namespace webhost
