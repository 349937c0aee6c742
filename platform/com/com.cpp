// In-process COM servers from a ProgID table, Automation values and movable global memory.
#include "ole2.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include <dlfcn.h>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

std::atomic<int> initialised{0};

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

std::vector<winstandin::com::RegistryEntry> registry()
{
    const char* path = std::getenv("TESSARY_COM_REGISTRY");
    if (!path || !*path)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return winstandin::com::parseRegistry(text);
}

struct GlobalBlock {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

struct GlobalTable {
    std::mutex lock;
    std::map<uintptr_t, GlobalBlock> blocks;
    uintptr_t next = 0;
};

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
    auto take = [&](size_t at, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 4) | static_cast<uint32_t>(digits[at + i]);
        return v;
    };
    clsid.Data1 = take(0, 8);
    clsid.Data2 = static_cast<uint16_t>(take(8, 4));
    clsid.Data3 = static_cast<uint16_t>(take(12, 4));
    for (int i = 0; i < 8; ++i)
        clsid.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
    return true;
}

std::vector<RegistryEntry> parseRegistry(const std::string& text)
{
    std::vector<RegistryEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        RegistryEntry entry;
        std::string guid;
        if (!(fields >> entry.progId) || entry.progId[0] == '#' || !(fields >> guid) || !parseGuid(guid, entry.clsid))
            continue;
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

void VariantInit(VARIANT* value)
{
    if (value) {
        std::memset(value, 0, sizeof *value);
        value->vt = VT_EMPTY;
    }
}

HRESULT VariantClear(VARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    if (value->vt == VT_BSTR)
        SysFreeString(value->bstrVal);
    VariantInit(value);
    return S_OK;
}

HRESULT CoInitialize(void*)
{
    return initialised++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (initialised > 0)
        --initialised;
}

HRESULT OleInitialize(void* reserved) { return CoInitialize(reserved); }
void OleUninitialize() { CoUninitialize(); }

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    const std::string name = utf8(progId);
    for (const auto& entry : registry())
        if (entry.progId == name) {
            *clsid = entry.clsid;
            return S_OK;
        }
    return CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (initialised == 0)
        return CO_E_NOTINITIALIZED;
    if (outer)
        return E_NOTIMPL; // no aggregation
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    for (const auto& entry : registry()) {
        if (entry.clsid != clsid)
            continue;
        // Servers stay loaded for the life of the process, as COM keeps them until it is uninitialised.
        void* module = dlopen(entry.library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return REGDB_E_CLASSNOTREG;
        auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(module, "DllGetClassObject"));
        if (!getClassObject)
            return CO_E_ERRORINDLL;
        IClassFactory* factory = nullptr;
        HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr) || !factory)
            return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
        hr = factory->CreateInstance(nullptr, iid, object);
        factory->Release();
        return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

HGLOBAL GlobalAlloc(UINT, size_t bytes)
{
    std::lock_guard<std::mutex> guard(globals().lock);
    GlobalTable& table = globals();
    // Handles are multiples of 4 below 2^31; a freed number may come back later.
    uintptr_t handle = 0;
    for (int tries = 0; tries < 0x1FFFFFFF; ++tries) {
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
        table.blocks.erase(handle);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(handle);
}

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
    return --it->second.locks > 0;
}

size_t GlobalSize(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(globals().lock);
    auto it = globals().blocks.find(reinterpret_cast<uintptr_t>(memory));
    return it == globals().blocks.end() ? 0 : it->second.bytes.size();
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(globals().lock);
    return globals().blocks.erase(reinterpret_cast<uintptr_t>(memory)) ? nullptr : memory;
}
