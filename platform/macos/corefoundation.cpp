// CoreFoundation strings, arrays, file URLs, bundles in a folder tree and the recorded
// user-notification alert; the program's own path.
#include "CoreFoundation/CoreFoundation.h"
#include "mach-o/dyld.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<long> g_live{0};

struct Object {
    enum Kind { String, Array, Url, Bundle } kind;
    std::atomic<long> refs{1};
    explicit Object(Kind k) : kind(k) { ++g_live; }
    virtual ~Object() { --g_live; }
};

struct StringObject : Object {
    explicit StringObject(std::string t) : Object(String), text(std::move(t)) {}
    std::string text;  // UTF-8
};

struct ArrayObject : Object {
    ArrayObject() : Object(Array) {}
    ~ArrayObject() override
    {
        for (CFTypeRef value : values)
            CFRelease(value);
    }
    std::vector<CFTypeRef> values;  // retained
};

struct UrlObject : Object {
    explicit UrlObject(std::string p) : Object(Url), path(std::move(p)) {}
    std::string path;
};

struct BundleObject : Object {
    BundleObject(std::string p, std::string id) : Object(Bundle), path(std::move(p)), identifier(std::move(id)) {}
    ~BundleObject() override;
    std::string path;
    std::string identifier;
    CFStringRef identifierString = nullptr;  // made on first request, kept with the bundle
};

BundleObject::~BundleObject()
{
    if (identifierString)
        CFRelease(identifierString);
}

const Object* object(CFTypeRef ref) { return static_cast<const Object*>(ref); }

const StringObject* string(CFStringRef ref)
{
    const Object* o = object(ref);
    return o && o->kind == Object::String ? static_cast<const StringObject*>(o) : nullptr;
}

// UTF-8 that is well formed, with no encoded surrogates and nothing beyond U+10FFFF.
bool wellFormed(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80)
            n = 1, cp = c;
        else if ((c & 0xE0) == 0xC0)
            n = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            n = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            n = 4, cp = c & 0x07;
        else
            return false;
        if (i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                out.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // An Info.plist is small; a larger file is not read whole.
    std::string text;
    char buffer[4096];
    while (in && text.size() < (1u << 20)) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return text;
}

// A folder is a bundle when it has Contents/Info.plist.
BundleObject* bundleAt(const std::string& path)
{
    const std::string plist = path + "/Contents/Info.plist";
    if (!isFolder(path) || ::access(plist.c_str(), R_OK) != 0)
        return nullptr;
    return new BundleObject(path, macstandin::plistIdentifier(readFile(plist)));
}

// Bundles found by identifier stay for the life of the process, as the system's do.
std::mutex g_bundlesLock;
std::vector<BundleObject*>& knownBundles()
{
    static auto* all = new std::vector<BundleObject*>;
    return *all;
}

void findApplications(const std::string& folder, int depth, const std::string& identifier, BundleObject*& found)
{
    if (found || depth > 8)
        return;
    for (const std::string& name : entries(folder)) {
        const std::string path = folder + "/" + name;
        if (!isFolder(path))
            continue;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) {
            if (BundleObject* bundle = bundleAt(path)) {
                if (bundle->identifier == identifier) {
                    found = bundle;
                    return;
                }
                CFRelease(bundle);
            }
            continue;  // no applications inside applications
        }
        findApplications(path, depth + 1, identifier, found);
    }
}

std::mutex g_alertsLock;
std::vector<macstandin::Alert>& alertRecord()
{
    static auto* all = new std::vector<macstandin::Alert>;
    return *all;
}
std::atomic<int> g_response{-1};

} // namespace

CFTypeRef CFRetain(CFTypeRef ref)
{
    if (ref)
        ++const_cast<Object*>(object(ref))->refs;
    return ref;
}

void CFRelease(CFTypeRef ref)
{
    if (!ref)
        return;
    Object* o = const_cast<Object*>(object(ref));
    if (--o->refs == 0)
        delete o;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (!text || encoding != kCFStringEncodingUTF8)
        return nullptr;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(text), static_cast<CFIndex>(std::strlen(text)),
                                   encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex length, CFStringEncoding encoding,
                                    Boolean)
{
    if ((!bytes && length) || length < 0 || encoding != kCFStringEncodingUTF8)
        return nullptr;
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    if (!wellFormed(text))
        return nullptr;
    return reinterpret_cast<CFStringRef>(static_cast<Object*>(new StringObject(std::move(text))));
}

CFIndex CFStringGetLength(CFStringRef ref)
{
    const StringObject* s = string(ref);
    if (!s)
        return 0;
    CFIndex units = 0;
    for (size_t i = 0; i < s->text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s->text[i]);
        if ((c & 0xC0) != 0x80)
            units += (c & 0xF8) == 0xF0 ? 2 : 1;
    }
    return units;
}

Boolean CFStringGetCString(CFStringRef ref, char* buffer, CFIndex size, CFStringEncoding encoding)
{
    const StringObject* s = string(ref);
    if (!s || !buffer || encoding != kCFStringEncodingUTF8 || size <= 0 ||
        s->text.size() + 1 > static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, s->text.c_str(), s->text.size() + 1);
    return true;
}

CFIndex CFArrayGetCount(CFArrayRef ref)
{
    const Object* o = object(ref);
    return o && o->kind == Object::Array ? static_cast<CFIndex>(static_cast<const ArrayObject*>(o)->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef ref, CFIndex index)
{
    const Object* o = object(ref);
    if (!o || o->kind != Object::Array)
        return nullptr;
    const auto& values = static_cast<const ArrayObject*>(o)->values;
    return index >= 0 && static_cast<size_t>(index) < values.size() ? values[static_cast<size_t>(index)] : nullptr;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, long, Boolean)
{
    const StringObject* s = string(path);
    if (!s)
        return nullptr;
    return reinterpret_cast<CFURLRef>(static_cast<Object*>(new UrlObject(s->text)));
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, long)
{
    const Object* o = object(url);
    if (!o || o->kind != Object::Url)
        return nullptr;
    const std::string& path = static_cast<const UrlObject*>(o)->path;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(path.data()),
                                   static_cast<CFIndex>(path.size()), kCFStringEncodingUTF8, false);
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef identifier)
{
    const StringObject* id = string(identifier);
    const char* root = std::getenv("TESSARY_MAC_BUNDLES");
    if (!id || !root || !*root)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_bundlesLock);
    for (BundleObject* bundle : knownBundles())
        if (bundle->identifier == id->text && isFolder(bundle->path))
            return reinterpret_cast<CFBundleRef>(static_cast<Object*>(bundle));
    BundleObject* found = nullptr;
    findApplications(root, 0, id->text, found);
    if (found)
        knownBundles().push_back(found);
    return reinterpret_cast<CFBundleRef>(static_cast<Object*>(found));
}

CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef ref)
{
    const Object* o = object(ref);
    if (!o || o->kind != Object::Bundle)
        return nullptr;
    return reinterpret_cast<CFURLRef>(
        static_cast<Object*>(new UrlObject(static_cast<const BundleObject*>(o)->path + "/Contents/PlugIns")));
}

CFArrayRef CFBundleCreateBundlesFromDirectory(CFAllocatorRef, CFURLRef directory, CFStringRef)
{
    const Object* o = object(directory);
    if (!o || o->kind != Object::Url)
        return nullptr;
    const std::string folder = static_cast<const UrlObject*>(o)->path;
    auto* array = new ArrayObject;
    for (const std::string& name : entries(folder))
        if (BundleObject* bundle = bundleAt(folder + "/" + name))
            array->values.push_back(static_cast<Object*>(bundle));
    return reinterpret_cast<CFArrayRef>(static_cast<Object*>(array));
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef ref)
{
    const Object* o = object(ref);
    if (!o || o->kind != Object::Bundle)
        return nullptr;
    return reinterpret_cast<CFURLRef>(static_cast<Object*>(new UrlObject(static_cast<const BundleObject*>(o)->path)));
}

CFStringRef CFBundleGetIdentifier(CFBundleRef ref)
{
    const Object* o = object(ref);
    if (!o || o->kind != Object::Bundle)
        return nullptr;
    // Kept with the bundle, as a "Get" answer is.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto* bundle = const_cast<BundleObject*>(static_cast<const BundleObject*>(o));
    if (!bundle->identifierString)
        bundle->identifierString =
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(bundle->identifier.data()),
                                    static_cast<CFIndex>(bundle->identifier.size()), kCFStringEncodingUTF8, false);
    return bundle->identifierString;
}

SInt32 CFUserNotificationDisplayAlert(CFTimeInterval timeout, CFOptionFlags flags, CFURLRef iconURL, CFURLRef soundURL,
                                      CFURLRef localizationURL, CFStringRef alertHeader, CFStringRef alertMessage,
                                      CFStringRef defaultButtonTitle, CFStringRef alternateButtonTitle,
                                      CFStringRef otherButtonTitle, CFOptionFlags* responseFlags)
{
    macstandin::Alert alert{timeout,
                            flags,
                            iconURL != nullptr,
                            soundURL != nullptr,
                            localizationURL != nullptr,
                            macstandin::text(alertHeader),
                            macstandin::text(alertMessage),
                            macstandin::text(defaultButtonTitle),
                            macstandin::text(alternateButtonTitle),
                            macstandin::text(otherButtonTitle),
                            defaultButtonTitle != nullptr,
                            alternateButtonTitle != nullptr,
                            otherButtonTitle != nullptr};
    {
        std::lock_guard<std::mutex> guard(g_alertsLock);
        alertRecord().push_back(alert);
    }
    if (const char* log = std::getenv("TESSARY_MAC_ALERT_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s|%s|%s|%s|%s|%lu\n", alert.header.c_str(), alert.message.c_str(),
                         alert.hasDefault ? alert.defaultButton.c_str() : "-",
                         alert.hasAlternate ? alert.alternateButton.c_str() : "-",
                         alert.hasOther ? alert.otherButton.c_str() : "-", static_cast<unsigned long>(flags));
            std::fclose(f);
        }
    }
    int response = g_response;
    if (response < 0) {
        const char* chosen = std::getenv("TESSARY_MAC_ALERT_RESPONSE");
        response = chosen && *chosen >= '0' && *chosen <= '3' && !chosen[1] ? *chosen - '0'
                                                                            : kCFUserNotificationDefaultResponse;
    }
    if (responseFlags)
        *responseFlags = static_cast<CFOptionFlags>(response);
    return 0;
}

int _NSGetExecutablePath(char* buf, uint32_t* bufsize)
{
    if (!bufsize)
        return -1;
    std::vector<char> path(PATH_MAX);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        return -1;
    if (!buf || *bufsize < static_cast<uint32_t>(n) + 1) {
        *bufsize = static_cast<uint32_t>(n) + 1;
        return -1;
    }
    std::memcpy(buf, path.data(), static_cast<size_t>(n));
    buf[n] = 0;
    return 0;
}

namespace macstandin {

std::string text(CFStringRef ref)
{
    const StringObject* s = string(ref);
    return s ? s->text : std::string();
}

std::string plistIdentifier(const std::string& plist)
{
    const std::string key = "<key>CFBundleIdentifier</key>";
    const size_t at = plist.find(key);
    if (at == std::string::npos)
        return std::string();
    size_t i = at + key.size();
    while (i < plist.size() && (plist[i] == ' ' || plist[i] == '\t' || plist[i] == '\r' || plist[i] == '\n'))
        ++i;
    const std::string open = "<string>", close = "</string>";
    if (plist.compare(i, open.size(), open) != 0)
        return std::string();
    i += open.size();
    const size_t end = plist.find(close, i);
    if (end == std::string::npos)
        return std::string();
    const std::string id = plist.substr(i, end - i);
    return id.find('<') == std::string::npos && wellFormed(id) ? id : std::string();
}

const std::vector<Alert>& alerts() { return alertRecord(); }

void clearAlerts()
{
    std::lock_guard<std::mutex> guard(g_alertsLock);
    alertRecord().clear();
}

void setAlertResponse(int response) { g_response = response; }

long liveObjects() { return g_live; }

} // namespace macstandin
