// The library's three entry points.
#include "Pastewell.h"

SMALL_ADDIN_EXPORTS(pastewell::kPastewellTable, pastewell::CPastewellAddInNative)
