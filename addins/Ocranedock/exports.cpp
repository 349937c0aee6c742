// The library's three entry points.
#include "Ocranedock.h"

SMALL_ADDIN_EXPORTS(ocranedock::kOcranedockTable, ocranedock::COcranedockAddInNative)
