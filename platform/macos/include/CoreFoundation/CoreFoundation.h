#ifndef COREFOUNDATION_STANDIN_H
#define COREFOUNDATION_STANDIN_H

// The CoreFoundation calls of the macOS host: strings, arrays, URLs of files, bundles and the
// user-notification alert. Objects are reference counted; CFRelease of the last reference
// frees them.
//
// Bundles: the application bundles are the folders "*.app" of the folder tree named by
// $TESSARY_MAC_BUNDLES; a bundle's identifier is the CFBundleIdentifier of its
// Contents/Info.plist, its plug-ins the bundles in Contents/PlugIns.
//
// Alerts are recorded, one line each ("header|message|default|alternate|other|flags"), in
// memory and in the file $TESSARY_MAC_ALERT_LOG when set; the button chosen is the one set
// with macstandin::setAlertResponse, else $TESSARY_MAC_ALERT_RESPONSE (0 default, 1 alternate,
// 2 other, 3 cancel), else the default button.

#include <cstdint>
#include <string>
#include <vector>

typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef unsigned long CFOptionFlags;
typedef double CFTimeInterval;
typedef int32_t SInt32;
typedef unsigned char Boolean;

#define kCFAllocatorDefault ((CFAllocatorRef) nullptr)
#define kCFStringEncodingUTF8 0x08000100u
#define kCFURLPOSIXPathStyle 0

enum {
    kCFUserNotificationStopAlertLevel = 0,
    kCFUserNotificationNoteAlertLevel = 1,
    kCFUserNotificationCautionAlertLevel = 2,
    kCFUserNotificationPlainAlertLevel = 3,
};
enum {
    kCFUserNotificationDefaultResponse = 0,
    kCFUserNotificationAlternateResponse = 1,
    kCFUserNotificationOtherResponse = 2,
    kCFUserNotificationCancelResponse = 3,
};

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

// Null for bytes that are not valid in the encoding (only UTF-8 is served).
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean external);
CFIndex CFStringGetLength(CFStringRef text);  // UTF-16 units
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding);

CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path, long style, Boolean directory);
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, long style);

// Not retained for the caller ("Get" rule).
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef identifier);
CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle);
// The bundles directly in the folder, in name order; bundleType null for any.
CFArrayRef CFBundleCreateBundlesFromDirectory(CFAllocatorRef allocator, CFURLRef directory, CFStringRef bundleType);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);

SInt32 CFUserNotificationDisplayAlert(CFTimeInterval timeout, CFOptionFlags flags, CFURLRef iconURL,
                                      CFURLRef soundURL, CFURLRef localizationURL, CFStringRef alertHeader,
                                      CFStringRef alertMessage, CFStringRef defaultButtonTitle,
                                      CFStringRef alternateButtonTitle, CFStringRef otherButtonTitle,
                                      CFOptionFlags* responseFlags);

namespace macstandin {

// The text of a string as UTF-8; empty for null.
std::string text(CFStringRef string);
// The bundle identifier of an Info.plist text; empty when it names none.
std::string plistIdentifier(const std::string& plist);

struct Alert {
    double timeout;
    CFOptionFlags flags;
    bool icon, sound, localization;
    std::string header, message, defaultButton, alternateButton, otherButton;
    bool hasDefault, hasAlternate, hasOther;
};
const std::vector<Alert>& alerts();
void clearAlerts();
// -1 goes back to the environment's choice.
void setAlertResponse(int response);
// CFString objects alive, for leak checks.
long liveObjects();

} // namespace macstandin

#endif
