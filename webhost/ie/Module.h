#pragma once
// The library's lock count: every live object and every server lock holds one.
#include <string>

namespace iehost {

void moduleLock();
void moduleUnlock();
long moduleLockCount();
// The folder the host library lies in, with a final separator.
std::u16string moduleFolder();

} // namespace iehost
