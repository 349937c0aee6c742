#pragma once
// The library's lock count: every live object and every server lock holds one.
#include <string>

namespace iehost {

void moduleLock();
void moduleUnlock();
long moduleLockCount();
// The folder of the host library found by the build's module file name, else the folder of
// the program; with a final separator.
std::u16string moduleFolder();

} // namespace iehost
