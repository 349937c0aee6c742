#include "Trace.h"

namespace portwatch {

// Left empty in both builds; the call sites are what the builds differ in.
void traceHook(const char*) {}

} // namespace portwatch
