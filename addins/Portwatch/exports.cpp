// The library's three entry points.
#include "Scanlatch.h"

SMALL_ADDIN_EXPORTS(portwatch::kScanlatchTable, portwatch::Scanlatch)
