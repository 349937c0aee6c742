// The macOS layer's texts: a bundle's Info.plist, a panel's filter text and UTF-8 strings.
#include "MacOSPanels.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The result is dropped, so this call only has to return for any bytes.
    macstandin::plistIdentifier(text);
    std::vector<std::string> descriptions;
    std::vector<std::vector<std::string>> extensions;
    webhost::MacOSPanels::processFilter(text, descriptions, extensions);
    // A description and its extensions belong together by index, so the two lists must have equal
    // length.
    if (descriptions.size() != extensions.size())
        std::abort();
    // Bytes that are not valid UTF-8 give a null string and skip the comparison. A string that was
    // created is owned here and released below.
    if (CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, data, static_cast<CFIndex>(size),
                                                kCFStringEncodingUTF8, false)) {
        if (macstandin::text(s) != text)
            std::abort();
        CFRelease(s);
    }
    return 0;
}
