#pragma once
// The COM forms of the service's library loading and of the site's adapter, handed to the
// core with setComSupport.
#include <string>

namespace webhost {

void installComSupport();

// The Windows form of reading a COM add-in library (see ComSupport).
void readComLibrary(const std::u16string& location, std::u16string& library, std::u16string& classNames,
                    bool& loaded);

} // namespace webhost
