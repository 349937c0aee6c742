#pragma once
// What the core asks of a COM layer, where the program has one: the adapter of a COM
// add-in and the reading of a COM add-in library's class names. Without it a site of the
// COM kind is refused and the service takes the location as the class names.
#include <string>

namespace webhost {

class IAdapterContext;

struct ComSupport {
    // A new adapter; reference receives the COM reference the site holds on it. Null in a
    // program without COM whose sites of the COM kind stay without an adapter.
    IAdapterContext* (*createAdapter)(void** reference);
    void (*releaseAdapter)(void* reference);
    // The library and class-name text of a COM add-in named by location, registering the
    // library on the way; loaded tells whether the library could be loaded.
    void (*readLibrary)(const std::u16string& location, std::u16string& library, std::u16string& classNames,
                        bool& loaded);
};

// Null removes it.
void setComSupport(const ComSupport* support);
const ComSupport* comSupport();

} // namespace webhost
