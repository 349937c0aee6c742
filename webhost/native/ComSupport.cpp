/*
 * Holds a borrowed pointer to the COM function table, null by default.
 */
#include "ComSupport.h"

namespace webhost {

namespace {
const ComSupport* g_support = nullptr;
}

void setComSupport(const ComSupport* support) { g_support = support; }

const ComSupport* comSupport() { return g_support; }

} // namespace webhost
