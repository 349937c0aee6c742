// In-process COM servers found through the registry, the libraries COM holds, the global
// interface table and movable global memory.
#include "ole2.h"
#include "dispex.h"
#include "ocidl.h"
#include "winreg.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include <dlfcn.h>

// Servers built elsewhere compare these ids byte for byte, so the values must stay exactly as
// published.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_StdGlobalInterfaceTable = {0x00000323, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IErrorLog = {0x3127CA40, 0x446E, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_IDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};
const IID IID_IServiceProvider = {0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};

namespace {

// One count for the whole process, not one per thread. CoGetClassObject and CoCreateInstance
// refuse to work while it is zero.
std::atomic<int> initialised{0};

// Returns an empty string for null, empty or non-ASCII input alike; the callers turn that into
// CO_E_CLASSSTRING.
std::string utf8(const OLECHAR* text)
{
    std::string out;
    for (; text && *text; ++text) {
        if (*text >= 0x80)
            return std::string(); // ProgIDs are ASCII
        out += static_cast<char>(*text);
    }
    return out;
}

// The file is read again on each call, so an edit takes effect at the next lookup. An unset
// variable or an unreadable file gives an empty list.
std::vector<winstandin::com::RegistryEntry> registry()
{
    const char* path = std::getenv("TESSARY_COM_REGISTRY");
    if (!path || !*path)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return winstandin::com::parseRegistry(text);
}

// The bytes are sized once in GlobalAlloc and not resized afterwards, which keeps a pointer handed
// out by GlobalLock valid until the block is freed.
struct GlobalBlock {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

// Maps handle numbers to blocks. The lock guards both the map and next, which holds the last
// number tried.
struct GlobalTable {
    std::mutex lock;
    std::map<uintptr_t, GlobalBlock> blocks;
    uintptr_t next = 0;
};

// Built on first use, so a call from another file's static initialiser finds a ready table.
GlobalTable& globals()
{
    static GlobalTable table;
    return table;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace winstandin {
namespace com {

// Accepts just the 38-character braced form, with hex digits in either case. The output is written
// after the whole text has passed, so a failure leaves clsid unchanged.
bool parseGuid(const std::string& text, CLSID& clsid)
{
    static const char shape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != sizeof shape - 1)
        return false;
    std::vector<int> digits;
    for (size_t i = 0; i < text.size(); ++i) {
        if (shape[i] == 'X') {
            int d = hexDigit(text[i]);
            if (d < 0)
                return false;
            digits.push_back(d);
        } else if (text[i] != shape[i]) {
            return false;
        }
    }
    // Joins n digits, highest first, counting hex digits only and not braces or dashes: 0, 1, 4, 6
    // become 0x0146.
    auto take = [&](size_t at, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 4) | static_cast<uint32_t>(digits[at + i]);
        return v;
    };
    clsid.Data1 = take(0, 8);
    clsid.Data2 = static_cast<uint16_t>(take(8, 4));
    clsid.Data3 = static_cast<uint16_t>(take(12, 4));
    // Each byte takes two digits from position 16 on: byte 0 uses digits 16 and 17, byte 7 uses 30
    // and 31.
    for (int i = 0; i < 8; ++i)
        clsid.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
    return true;
}

// Each line holds a ProgID, a braced GUID and a library path, separated by white space. Comments,
// blank lines and malformed lines are skipped without an error.
std::vector<RegistryEntry> parseRegistry(const std::string& text)
{
    std::vector<RegistryEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Without this, a file with Windows line ends would leave a carriage return at the end of
        // the library path.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        RegistryEntry entry;
        std::string guid;
        if (!(fields >> entry.progId) || entry.progId[0] == '#' || !(fields >> guid) || !parseGuid(guid, entry.clsid))
            continue;
        // The path is the rest of the line, so it may contain spaces. When nothing follows the
        // GUID it stays empty and the entry is dropped.
        std::getline(fields >> std::ws, entry.library);
        if (!entry.library.empty())
            entries.push_back(entry);
    }
    return entries;
}

int liveGlobalBlocks()
{
    std::lock_guard<std::mutex> guard(globals().lock);
    return static_cast<int>(globals().blocks.size());
}

// Writes one code point in one to four bytes; U+20AC becomes E2 82 AC. The caller must keep c
// within 0x10FFFF and replace surrogates, as neither is checked here.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high and a low surrogate form one code point, and ++i consumes the second: D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

} // namespace com
} // namespace winstandin

// S_FALSE is a success too: each call adds one to the count and needs its own CoUninitialize.
HRESULT CoInitialize(void*)
{
    return initialised++ == 0 ? S_OK : S_FALSE;
}

// Reaching zero unloads no library; it only makes object creation fail until the next
// CoInitialize.
void CoUninitialize()
{
    if (initialised > 0)
        --initialised;
}

HRESULT OleInitialize(void* reserved) { return CoInitialize(reserved); }
void OleUninitialize() { CoUninitialize(); }

namespace {

// Widens byte by byte, which is right for ASCII only; CLSIDFromProgID passes a name that utf8 has
// already limited to that. The unsigned type prevents sign extension.
std::u16string wide(const std::string& text)
{
    std::u16string out;
    for (unsigned char c : text)
        out.push_back(c);
    return out;
}

// A text value of a registry key (the default one for a null name); empty when there is none.
std::u16string registryText(HKEY root, const std::u16string& path, const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::u16string();
    DWORD type = 0, size = 0;
    std::u16string out;
    // The first query asks for type and size alone. The size is in bytes, so a value under 2
    // cannot hold even one UTF-16 unit.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2) {
        // The extra zero unit ends the text even if the value was stored without a terminator: 10
        // bytes give a buffer of 6 units. The text is cut at the first zero.
        std::vector<char16_t> buffer(size / 2 + 1, 0);
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS)
            out.assign(buffer.data());
    }
    RegCloseKey(key);
    return out;
}

// 39 units are the 38 characters of the braced form and the terminator.
std::u16string guidText(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

// The server library of a class: the registry's InprocServer32, then the old table.
std::string serverLibrary(REFCLSID clsid)
{
    const std::u16string library = registryText(HKEY_CLASSES_ROOT, u"CLSID\\" + guidText(clsid) + u"\\InprocServer32", nullptr);
    if (!library.empty())
        return winstandin::com::utf8(library);
    // With duplicate entries for a class, the first in the file wins.
    for (const auto& entry : registry())
        if (entry.clsid == clsid)
            return entry.library;
    return std::string();
}

// Each record stands for one dlopen reference, which must be given back by one dlclose when the
// record is removed.
struct LoadedLibrary {
    std::string path;
    void* handle;
    bool server;  // loaded by COM for a class, rather than by CoLoadLibrary
};

struct Libraries {
    std::mutex lock;
    std::vector<LoadedLibrary> loaded;
};

Libraries& libraries()
{
    static Libraries* table = new Libraries;  // outlives the servers' own static objects
    return *table;
}

// The server of that path, loaded once for all its classes.
void* serverHandle(const std::string& path)
{
    // The lock is held over both the search and the load, so two threads asking for the same path
    // cannot record it twice.
    Libraries& table = libraries();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const LoadedLibrary& library : table.loaded)
        if (library.server && library.path == path)
            return library.handle;
    if (path.empty() || path[0] != '/')
        return nullptr;  // a bare name would let the loader search its folders
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
    // keeps the servers' equally named exports out of each other's symbol lookup.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle)
        table.loaded.push_back({path, handle, true});
    return handle;
}

// The process's one global interface table.
class GlobalInterfaceTable : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IGlobalInterfaceTable) {
            *object = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The table lives as long as the process, so the counts are fixed and Release does not delete
    // it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // The table keeps the reference gained from QueryInterface, so the caller may release its own
    // pointer and the object lives until the cookie is revoked.
    HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override
    {
        if (!object || !cookie)
            return E_INVALIDARG;
        IUnknown* held = nullptr;
        // Asked before m_lock is taken, because this runs the object's own code, which may use the
        // table itself.
        const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&held));
        if (FAILED(hr) || !held)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        std::lock_guard<std::mutex> guard(m_lock);
        // The first cookie is 0x100. After 0xFFFFFFFF the numbering restarts there, so 0 is not
        // handed out, and cookies still in use are passed over.
        do
            m_next = m_next + 1 == 0 ? 0x100 : m_next + 1;
        while (m_entries.count(m_next));
        m_entries[m_next] = {held, iid};
        *cookie = m_next;
        return S_OK;
    }
    HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override
    {
        IUnknown* held = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto it = m_entries.find(cookie);
            if (it == m_entries.end())
                return E_INVALIDARG;
            held = it->second.object;
            m_entries.erase(it);
        }
        // Released after the lock is dropped: this may be the last reference, and the object's
        // destructor may call back into the table.
        held->Release();
        return S_OK;
    }
    HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) override
    {
        if (!object)
            return E_INVALIDARG;
        *object = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_entries.find(cookie);
        if (it == m_entries.end())
            return E_INVALIDARG;
        // Holding the lock stops another thread from revoking the entry during the query. The
        // object's QueryInterface must not call back into this table, as the mutex is not
        // recursive.
        return it->second.object->QueryInterface(iid, object);
    }

private:
    struct Entry {
        IUnknown* object;
        IID iid;
    };
    std::mutex m_lock;
    std::map<DWORD, Entry> m_entries;
    DWORD m_next = 0xFF;
};

GlobalInterfaceTable& globalInterfaceTable()
{
    // Never deleted, so interface pointers to it stay valid while static objects are being
    // destroyed.
    static GlobalInterfaceTable* table = new GlobalInterfaceTable;
    return *table;
}

} // namespace

namespace winstandin {
namespace com {

// Counts records, not distinct files: a path loaded twice through CoLoadLibrary with autoFree
// counts twice.
int loadedLibraries()
{
    std::lock_guard<std::mutex> guard(libraries().lock);
    return static_cast<int>(libraries().loaded.size());
}

// Knows only recorded libraries; one loaded through CoLoadLibrary without autoFree is not found
// here.
bool isLibraryLoaded(const std::string& path)
{
    std::lock_guard<std::mutex> guard(libraries().lock);
    for (const LoadedLibrary& library : libraries().loaded)
        if (library.path == path)
            return true;
    return false;
}

} // namespace com
} // namespace winstandin

// Takes a braced GUID only; a ProgID has to go through CLSIDFromProgID.
HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid)
{
    if (!text || !clsid)
        return E_INVALIDARG;
    const std::string narrow = utf8(text);
    return !narrow.empty() && winstandin::com::parseGuid(narrow, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

// The size is in UTF-16 units, and the result includes the terminator. A buffer that is too small
// is left untouched and gives 0.
int StringFromGUID2(REFIID guid, OLECHAR* buffer, int size)
{
    if (!buffer || size < 39)
        return 0;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    for (int i = 0; i < 39; ++i)
        buffer[i] = static_cast<unsigned char>(text[i]);
    return 39;
}

// The system registry comes first, then the table file, where the name must match in case as well.
// A registry value that is no valid GUID ends the search with an error, without a look at the
// table.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    const std::string name = utf8(progId);
    if (name.empty())
        return CO_E_CLASSSTRING;
    // A ProgID is one key name: a backslash would reach another key.
    if (name.find('\\') == std::string::npos) {
        const std::u16string id = registryText(HKEY_CLASSES_ROOT, wide(name) + u"\\CLSID", nullptr);
        if (!id.empty())
            return CLSIDFromString(id.c_str(), clsid);
    }
    for (const auto& entry : registry())
        if (entry.progId == name) {
            *clsid = entry.clsid;
            return S_OK;
        }
    return CO_E_CLASSSTRING;
}

// Goes from class id to library path, to loaded module, to the module's exported factory function.
// A library that fails to load is reported like an unregistered class.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void*, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (initialised == 0)
        return CO_E_NOTINITIALIZED;
    // Other context bits may be set as well, but without the in-process one there is nothing to
    // start.
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    const std::string path = serverLibrary(clsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    void* module = serverHandle(path);
    if (!module)
        return REGDB_E_CLASSNOTREG;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(module, "DllGetClassObject"));
    if (!getClassObject)
        return CO_E_ERRORINDLL;
    const HRESULT hr = getClassObject(clsid, iid, object);
    // A server that reports success with a null pointer is turned into a failure, so
    // CoCreateInstance can use the factory without checking it.
    if (SUCCEEDED(hr) && !*object)
        return CLASS_E_CLASSNOTAVAILABLE;
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (initialised == 0)
        return CO_E_NOTINITIALIZED;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // This class is built in, so it is answered before the lookup and needs no registry entry.
    if (clsid == CLSID_StdGlobalInterfaceTable && (context & CLSCTX_INPROC_SERVER))
        return globalInterfaceTable().QueryInterface(iid, object);
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, iid, object);
    // The factory reference is given back whether or not the creation succeeded; a created object
    // holds its own.
    factory->Release();
    return hr;
}

// Only an absolute path is taken, as for servers. autoFree decides whether the load is recorded
// and so open to CoFreeUnusedLibraries; otherwise the caller must pair it with CoFreeLibrary.
HINSTANCE CoLoadLibrary(const OLECHAR* path, BOOL autoFree)
{
    if (!path)
        return nullptr;
    std::u16string text;
    for (const OLECHAR* p = path; *p; ++p)
        text.push_back(*p);
    const std::string name = winstandin::com::utf8(text);
    if (name.empty() || name[0] != '/')
        return nullptr;
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle && autoFree) {
        std::lock_guard<std::mutex> guard(libraries().lock);
        libraries().loaded.push_back({name, handle, false});
    }
    return static_cast<HINSTANCE>(handle);
}

void CoFreeLibrary(HINSTANCE library)
{
    if (!library)
        return;
    {
        std::lock_guard<std::mutex> guard(libraries().lock);
        auto& loaded = libraries().loaded;
        // Removes at most one record, since the call gives back one reference. Server records are
        // passed over because that reference belongs to COM, not to the caller.
        for (auto it = loaded.begin(); it != loaded.end(); ++it)
            if (!it->server && it->handle == library) {
                loaded.erase(it);
                break;
            }
    }
    // Runs for unrecorded handles too, and outside the lock because the library's finalisers may
    // call back into these functions.
    dlclose(library);
}

void CoFreeUnusedLibraries()
{
    // The library's answer is asked outside the lock: it may create objects of its own.
    std::vector<LoadedLibrary> candidates;
    {
        std::lock_guard<std::mutex> guard(libraries().lock);
        candidates = libraries().loaded;
    }
    for (const LoadedLibrary& library : candidates) {
        const auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(library.handle, "DllCanUnloadNow"));
        // Without the export the library never says it is unused, so it stays.
        if (!canUnload || canUnload() != S_OK)
            continue;
        // Another thread may have removed the record since the copy was made. Only the thread that
        // erases it calls dlclose, so the reference is dropped once.
        bool held = false;
        {
            std::lock_guard<std::mutex> guard(libraries().lock);
            auto& loaded = libraries().loaded;
            for (auto it = loaded.begin(); it != loaded.end(); ++it)
                if (it->handle == library.handle && it->server == library.server) {
                    loaded.erase(it);
                    held = true;
                    break;
                }
        }
        if (held)
            dlclose(library.handle);
    }
}

// Both arguments, the delay among them, are ignored: unused libraries are unloaded at once.
void CoFreeUnusedLibrariesEx(DWORD, DWORD) { CoFreeUnusedLibraries(); }

void* CoGetProcAddress(HINSTANCE library, const char* name)
{
    return library && name ? reinterpret_cast<void*>(GetProcAddress(library, name)) : nullptr;
}

// The handle is a key into the table, not an address, so the memory is reached through GlobalLock.
// The flags are ignored and the bytes start as zero.
HGLOBAL GlobalAlloc(UINT, size_t bytes)
{
    std::lock_guard<std::mutex> guard(globals().lock);
    GlobalTable& table = globals();
    // Handles are multiples of 4 below 2^31; a freed number may come back later.
    uintptr_t handle = 0;
    // The limit is the number of nonzero multiples of 4 below 2^31, so the search ends even when
    // the table is full.
    for (int tries = 0; tries < 0x1FFFFFFF; ++tries) {
        // After 0x7FFFFFFC the sum is 0x80000000, which the mask turns into 0. The next test skips
        // that, because a zero handle means failure.
        table.next = (table.next + 4) & 0x7FFFFFFC;
        if (table.next && !table.blocks.count(table.next)) {
            handle = table.next;
            break;
        }
    }
    if (!handle)
        return nullptr;
    try {
        table.blocks[handle].bytes.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        // The index expression above has already inserted an entry; left in place, it would count
        // as a live block that no caller could free.
        table.blocks.erase(handle);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(handle);
}

// A block of zero bytes gives null, like an unknown handle, and its lock count is not raised.
void* GlobalLock(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(globals().lock);
    auto it = globals().blocks.find(reinterpret_cast<uintptr_t>(memory));
    if (it == globals().blocks.end() || it->second.bytes.empty())
        return nullptr;
    ++it->second.locks;
    return it->second.bytes.data();
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(globals().lock);
    auto it = globals().blocks.find(reinterpret_cast<uintptr_t>(memory));
    if (it == globals().blocks.end() || it->second.locks == 0)
        return FALSE;
    // TRUE means the block is still locked: after two locks the first unlock gives TRUE and the
    // second FALSE. FALSE alone is therefore no sign of an error.
    return --it->second.locks > 0;
}

// Gives the exact size asked for, without rounding; 0 can mean an unknown handle or an empty
// block.
size_t GlobalSize(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(globals().lock);
    auto it = globals().blocks.find(reinterpret_cast<uintptr_t>(memory));
    return it == globals().blocks.end() ? 0 : it->second.bytes.size();
}

// Null means success, and the handle comes back when it is unknown. The lock count is not
// consulted, so pointers from GlobalLock must no longer be in use.
HGLOBAL GlobalFree(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(globals().lock);
    return globals().blocks.erase(reinterpret_cast<uintptr_t>(memory)) ? nullptr : memory;
}
