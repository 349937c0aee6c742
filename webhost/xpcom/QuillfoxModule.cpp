// The library's one entry point and its component table.
#include <xpcom/glue.h>

#include "AddInServiceFF.h"
#include "AddInSiteFF.h"
#include "ClassCOM.h"
#include "ClassNative.h"
#include "QuillfoxInterfaces.h"

namespace quillfox {
namespace {

const char kDescription[] = "My AddInFF";

// Ties a class identifier and a contract to the function that constructs the object. A class
// without a row here can't be created through the component manager.
const xpcom::ComponentInfo kComponents[] = {
    {kDescription, kServiceCID, QUILLFOX_SERVICE_CONTRACTID, xpcom::construct<AddInServiceFF>},
    {kDescription, kSiteCID, QUILLFOX_SITE_CONTRACTID, xpcom::construct<AddInSiteFF>},
    {kDescription, kNativeCID, QUILLFOX_NATIVE_CONTRACTID, xpcom::construct<ClassNative>},
    {kDescription, kComCID, QUILLFOX_COM_CONTRACTID, xpcom::construct<ClassCOM>},
};

} // namespace
} // namespace quillfox

// The toolkit looks this function up by name, so it needs C linkage and must stay exported.
extern "C" __attribute__((visibility("default"))) nsresult NSGetModule(nsIComponentManager*, nsIFile*,
                                                                         nsIModule** result)
{
    // The row count is computed from the table, so new rows are registered without further
    // changes.
    return xpcom::newGenericModule("module", quillfox::kComponents,
                                   sizeof(quillfox::kComponents) / sizeof(quillfox::kComponents[0]), result);
}
