/*
 * Keeps two records: which names have loaded, and for each class key what is needed to build a
 * site again. Locale and language are held here and copied into each new site. Page calls arrive
 * by name in methodsProc and go on to the private handlers.
 */
#pragma once
// The service object: loads the host's add-in library, announces its classes and hands
// out site objects for them.
#include "ScriptableClass.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace webhost {

class AddInSite;

class AddInServiceEx : public ScriptableClass<AddInServiceEx> {
public:
    struct ClassEntry {
        int32_t info;
        std::u16string className;
        std::u16string library;
        int32_t kind;
        // Stays set after the hand-out when info is 1000 to 1999, since such a class gives out one
        // shared site.
        uint32_t siteId;  // a site made ahead and not yet handed out, or 0
    };

    AddInServiceEx();
    ~AddInServiceEx() override;
    bool methodsProc(int mode, const std::string& name, Json::Value& params, Json::Value& result) override;

    // Does not look at m_loaded; loadAddIn checks that first, so a direct call loads again.
    bool addIn(const std::u16string& name, const std::u16string& location, int32_t kind);
    std::shared_ptr<AddInSite> createAddInSite();

    const std::map<std::u16string, ClassEntry>& classTable() const { return m_classes; }
    const std::u16string& locale() const { return m_locale; }
    const std::u16string& userLanguage() const { return m_userLanguage; }

private:
    void init(Json::Value& params, Json::Value& result);
    void loadAddIn(Json::Value& params, Json::Value& result);
    void createInstance(Json::Value& params, Json::Value& result);
    void releaseObject(Json::Value& params, Json::Value& result);
    void setLocale(Json::Value& params, Json::Value& result);

    std::shared_ptr<AddInSite> siteMadeAhead(uint32_t id) const;
    std::shared_ptr<AddInSite> newSite(const ClassEntry& entry, bool fetchInfo);

    std::set<std::u16string> m_loaded;
    // Keyed by the announced text: the load name and the extension name joined by a dot.
    std::map<std::u16string, ClassEntry> m_classes;
    std::u16string m_locale;
    std::u16string m_userLanguage;
};

} // namespace webhost
