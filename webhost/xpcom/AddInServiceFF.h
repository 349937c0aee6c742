#ifndef QUILLFOX_ADDIN_SERVICE_FF_H
#define QUILLFOX_ADDIN_SERVICE_FF_H

// The page's way in: loads the scanner add-in library that lies beside the component,
// announces its classes and hands out sites for them.

#include <list>
#include <map>
#include <set>
#include <string>

#include <xpcom/glue.h>
#include <xpcom/threads.h>

#include "AddInSiteFF.h"
#include "QuillfoxInterfaces.h"

namespace quillfox {

// File names of the component and of the add-in library beside it.
extern const char* const kComponentFileName;
extern const char* const kAddInFileName;

// The folder (with a trailing slash) of the component's own file when it bears the
// component's name, else that of the running program.
std::string componentFolder();

class AddInServiceFF final : public IAddInServiceFF {
    XPCOM_DECL_REFCOUNT
public:
    AddInServiceFF();

    nsresult QueryInterface(const nsIID& iid, void** result) override;
    nsresult init(IAddInListenerFF* listener) override;
    nsresult loadAddIn(const PRUnichar* name, const PRUnichar* location, PRInt32 type, PRBool* loaded) override;
    nsresult createInstance(const PRUnichar* className, IAddInSiteFF** site) override;
    nsresult releaseObject(IAddInSiteFF* site) override;
    nsresult setLocale(const PRUnichar* locale) override;
    nsresult reserved6(nsISupports* a) override;
    nsresult reserved7(nsISupports* a, nsISupports* b, nsISupports* c) override;
    nsresult reserved8(nsISupports* a) override;

private:
    ~AddInServiceFF();

    struct ClassEntry {
        PRUint32 version = 0;
        std::u16string className;
        std::u16string libraryPath;
        PRInt32 kind = KindNative;
        xpcom::Ptr<IAddInSiteFF> firstSite;
        std::list<xpcom::Ptr<IAddInSiteFF>> liveSites;
    };

    bool loadLibraryClasses(const std::u16string& prefix);
    xpcom::Ptr<IAddInSiteFF> newSite();

    xpcom::Ptr<IAddInListenerFF> m_listener;
    std::u16string m_locale;
    std::map<std::u16string, ClassEntry> m_classes;
    std::set<std::u16string> m_locations;
    xpcom::Ptr<nsITimer> m_timer;
    xpcom::Ptr<SiteEventPump> m_pump;
};

} // namespace quillfox

#endif
