#pragma once
// The file of a name that the user recently chose in an open or save dialog, from the
// dialogs' recent-file lists read through the shell's scripting object "WScript.Shell".
#include <ole2.h>

namespace iehost {

// S_OK with the path; 0x80070003 when no listed file holds the name and exists; the
// HRESULT of a shell object that cannot be made or of a failing "RegRead".
HRESULT findRecentDialogFile(BSTR name, BSTR* path);

} // namespace iehost
