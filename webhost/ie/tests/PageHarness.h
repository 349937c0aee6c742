/*
 * Gives the tests both sides of the boundary between page and host: objects the host calls as if
 * they belonged to the page, and helpers that call the host the way script does. Calls into the
 * host go through scriptCall, which packs Var arguments; calls coming back land in
 * RecordingListener, whose list the tests read. What a timer delivers shows up there once
 * pumpUntil runs on the page's thread. The dispatch objects start with one reference that belongs
 * to their creator, who must release it. The registry helpers and HostLibrary prepare a host
 * before its first call.
 */
#pragma once
// What the browser's script engine offers the host: script arrays behind IDispatchEx, a page
// listener that records its calls, and the add-in side's memory manager.
#include <dispex.h>
#include <ole2.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessary/memory_manager.h"

namespace iehost_test {

// The reference count and the no-type-information answers of a scripted test object.
template <class Interface>
class CountedDispatch : public Interface {
public:
    // Must stay virtual: Release deletes through this base, and the derived destructor has to run.
    virtual ~CountedDispatch() = default;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The new count is kept in a local because the member is gone once the object has deleted
        // itself.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

private:
    // Starts at 1, so a creator that hands the object on still has to release its own reference.
    // Atomic, since objects may be referenced from several threads.
    std::atomic<ULONG> m_refs{1};
};

// Counts the blocks handed out and not yet given back, so a test can compare `live` before and
// after a conversion to find a leak. The counter is a plain int and expects use from one thread at
// a time.
class CountingMemory : public IMemoryManager {
public:
    bool AllocMemory(void** block, unsigned long size) override
    {
        *block = std::malloc(size ? size : 1);
        // A request for 0 bytes was raised to 1 above, because malloc(0) may return null and that
        // would read here as a failed allocation.
        if (*block)
            ++live;
        return *block != nullptr;
    }
    void FreeMemory(void** block) override
    {
        // The caller's pointer is set to null after freeing, so a second call with the same
        // variable does nothing and `live` is not lowered twice.
        if (*block) {
            std::free(*block);
            *block = nullptr;
            --live;
        }
    }
    int live = 0;
};

// A script array: members named "0", "1", ... and "length", one more than the highest index.
class ScriptArray : public CountedDispatch<IDispatchEx> {
public:
    ScriptArray() = default;
    virtual ~ScriptArray()
    {
        // The map owns its VARIANTs as plain structs, so texts and object references in them must
        // be cleared by hand.
        for (auto& m : m_members)
            VariantClear(&m.second);
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // After withoutDispatchEx the array still answers for IDispatch but refuses IDispatchEx,
        // like an object that cannot create members by name.
        if (iid == IID_IUnknown || iid == IID_IDispatch || (iid == IID_IDispatchEx && m_withEx)) {
            *object = static_cast<IDispatchEx*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override
    {
        if (count != 1)
            return DISP_E_UNKNOWNNAME;
        // Passes no flags, so a lookup through plain IDispatch finds existing members and creates
        // none.
        return GetDispID(names[0], 0, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* e,
                   UINT*) override
    {
        return InvokeEx(id, locale, flags, params, result, e, nullptr);
    }
    // Turns a member name into its id, which is the index plus one: "0" gives 1 and "4" gives 5.
    // With fdexNameEnsure a missing index is created as an empty value, and this alone already
    // changes the length: an array holding 0 and 1 has length 5 after "4" was ensured, while 2 and
    // 3 stay absent.
    HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) override
    {
        const std::u16string n(name ? name : u"");
        if (n == u"length") {
            *id = kLength;
            return S_OK;
        }
        const int index = indexOf(n);
        if (index < 0)
            return DISP_E_UNKNOWNNAME;
        if (!m_members.count(index)) {
            if (!(flags & fdexNameEnsure))
                return DISP_E_UNKNOWNNAME;
            VARIANT empty;
            VariantInit(&empty);
            m_members[index] = empty;
        }
        *id = index + 1;
        return S_OK;
    }
    HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                     IServiceProvider*) override
    {
        // "length" is computed on each read and has no entry in the map, so it is answered before
        // the member lookup.
        if (id == kLength && (flags & DISPATCH_PROPERTYGET)) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = length();
            return S_OK;
        }
        // Takes back the one that GetDispID added. An index marked unreadable fails here for puts
        // as well as gets, although its name still resolves and it still counts towards the
        // length.
        auto it = m_members.find(id - 1);
        if (it == m_members.end() || m_unreadable.count(id - 1))
            return DISP_E_MEMBERNOTFOUND;
        if (flags & DISPATCH_PROPERTYPUT) {
            if (!params || params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            // VariantCopy releases the old value of the member and stores a copy, so the caller
            // goes on owning the argument.
            return VariantCopy(&it->second, &params->rgvarg[0]);
        }
        if (!result)
            return E_POINTER;
        // Treats the result as uninitialised storage: whatever it held is overwritten without
        // being released.
        VariantInit(result);
        return VariantCopy(result, &it->second);
    }
    HRESULT DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
    HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
    HRESULT GetNameSpaceParent(IUnknown** parent) override
    {
        *parent = nullptr;
        return E_NOTIMPL;
    }

    // Appends a copy, so the caller keeps its own value and must clear it. The local copy is not
    // cleared, because its contents now belong to the map.
    void push(const VARIANT& value)
    {
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, &value);
        m_members[length()] = copy;
    }
    void pushInt(int32_t value)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        push(v);
    }
    void pushText(const char16_t* text)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
        push(v);
        // push made its own copy of the text, so this one has to be freed. pushInt needs no such
        // step, since an integer owns nothing.
        VariantClear(&v);
    }
    // The map is sorted by index, so the last key decides: members 0 and 5 give 6, and an empty
    // array gives 0.
    int32_t length() const { return m_members.empty() ? 0 : m_members.rbegin()->first + 1; }
    // Returns a pointer into the array's own storage, to be read but not cleared, or null for an
    // index that was never set. It allows a test to look at a value without going through
    // dispatch.
    const VARIANT* at(int index) const
    {
        auto it = m_members.find(index);
        return it == m_members.end() ? nullptr : &it->second;
    }
    // Makes a gap that is visible in the length but fails when accessed, for testing how a reader
    // treats an element it cannot fetch.
    void makeUnreadable(int index) { m_unreadable[index] = true; }
    void withoutDispatchEx() { m_withEx = false; }

private:
    static constexpr DISPID kLength = 100000;
    static int indexOf(const std::u16string& n)
    {
        // Six digits at most keep the value at or below 999999, so the sum below cannot overflow
        // an int.
        if (n.empty() || n.size() > 6)
            return -1;
        int v = 0;
        for (char16_t c : n) {
            if (c < u'0' || c > u'9')
                return -1;
            // For "42" this gives 4, then 4 * 10 + 2 = 42. Leading zeros are accepted, so "07" and
            // "7" name the same member.
            v = v * 10 + (c - u'0');
        }
        return v;
    }
    std::map<int, VARIANT> m_members;
    std::map<int, bool> m_unreadable;
    bool m_withEx = true;
};

} // namespace iehost_test

#include <registry_keys.h>
#include <winreg.h>
#include <winuser.h>
#include <win_module.h>

#include <chrono>
#include <dlfcn.h>
#include <functional>

namespace iehost_test {

// Text of a value for comparison in tests. A BSTR is taken by its stored length, so embedded nulls
// survive; other types are converted on a copy, which leaves the argument unchanged. A null BSTR
// and a value that cannot be converted both give an empty text.
inline std::u16string text16(const VARIANT& v)
{
    if (v.vt == VT_BSTR)
        return v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
    VARIANT copy;
    VariantInit(&copy);
    std::u16string out;
    // Recurses once at most, because the converted copy is a BSTR and takes the first branch.
    if (SUCCEEDED(VariantChangeType(&copy, &v, 0, VT_BSTR)))
        out = text16(copy);
    VariantClear(&copy);
    return out;
}

inline std::string narrow(const std::u16string& text) { return winstandin::com::utf8(text); }

// Owns a VARIANT.
struct Var {
    Var() { VariantInit(&v); }
    explicit Var(int32_t i)
    {
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = i;
    }
    explicit Var(const char16_t* s)
    {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
    }
    // Adds a reference for this object, which VariantClear gives back in the destructor. The
    // caller's own reference is untouched.
    explicit Var(IDispatch* d)
    {
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = d;
        if (d)
            d->AddRef();
    }
    // Without a copying constructor two Vars would share one BSTR or reference and both would
    // release it. Vectors of arguments rely on this.
    Var(const Var& o)
    {
        VariantInit(&v);
        VariantCopy(&v, &o.v);
    }
    Var& operator=(const Var& o)
    {
        // Assigning a Var to itself would otherwise clear the value before it is copied.
        if (this != &o) {
            VariantClear(&v);
            VariantCopy(&v, &o.v);
        }
        return *this;
    }
    ~Var() { VariantClear(&v); }
    VARIANT v;
};

// A call of the page's script: by name through IDispatch only, arguments in call order.
inline HRESULT scriptCall(IDispatch* object, const char16_t* method, std::vector<Var> args, Var* result = nullptr)
{
    // A writable copy, because GetIDsOfNames takes non-const name pointers.
    std::u16string name(method);
    OLECHAR* names[] = {&name[0]};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0x0400, &id);
    // An unknown name ends the call here, with `result` left as it was.
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> reversed;
    // DISPPARAMS holds arguments last first, so for ("a", "b") rgvarg[0] is "b". The entries are
    // plain struct copies that borrow from `args`; clearing them would release the same values
    // twice.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(it->v);
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    Var answer;
    hr = object->Invoke(id, IID_NULL, 0x0400, DISPATCH_METHOD, &params, &answer.v, nullptr, nullptr);
    // The answer is copied even when Invoke failed, so the returned HRESULT has to be checked
    // before the result is trusted.
    if (result)
        *result = answer;
    return hr;
}

// The page's listener: records each call with its arguments as text and the calling thread,
// and answers what the test sets.
class RecordingListener : public CountedDispatch<IDispatch> {
public:
    virtual ~RecordingListener() = default;
    struct Call {
        std::string method;
        std::vector<std::string> args;
        std::vector<VARTYPE> types;
        uint32_t thread;
    };
    // The position in this list plus one is the DISPID, so addError is 1 and readValue is 2.
    // GetIDsOfNames and Invoke both read it, which keeps names and ids in step.
    static const std::vector<std::u16string>& allNames()
    {
        static const std::vector<std::u16string> names = {
            u"addError",     u"readValue",   u"writeValue",      u"registerProfileAs", u"setStatusLine",
            u"resetStatusLine", u"externalEvent", u"getObject",   u"registerClassName", u"messageBox",
            u"queryBox",     u"getUserAgent", u"createObject",   u"getVersion",        u"getWindow"};
        return names;
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT, LCID, DISPID* ids) override
    {
        const std::u16string n(names[0]);
        // A name put into `missing` is reported as unknown, as if the page's listener did not
        // implement that method.
        if (missing.count(n))
            return DISP_E_UNKNOWNNAME;
        for (size_t i = 0; i < allNames().size(); ++i)
            if (allNames()[i] == n) {
                ids[0] = static_cast<DISPID>(i + 1);
                return S_OK;
            }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // The id is checked against the list before it is used as an index; valid ids run from 1
        // to the size of the list.
        if (id < 1 || static_cast<size_t>(id) > allNames().size())
            return DISP_E_MEMBERNOTFOUND;
        Call call;
        call.method = narrow(allNames()[id - 1]);
        call.thread = GetCurrentThreadId();
        // Walks from the last entry to the first, which restores call order: with two arguments it
        // reads rgvarg[1], then rgvarg[0].
        for (UINT i = params ? params->cArgs : 0; i > 0; --i) {
            call.args.push_back(narrow(text16(params->rgvarg[i - 1])));
            call.types.push_back(params->rgvarg[i - 1].vt);
        }
        std::function<void()> hook;
        {
            // Covers just the append and the copying of the hook. The hook runs after the lock is
            // released, because it may pump messages or call recorded(), and a second lock of this
            // mutex on the same thread would hang.
            std::lock_guard<std::mutex> hold(lock);
            calls.push_back(call);
            hook = onCall;
        }
        if (hook)
            hook();
        // Looked up after the hook has run, so a hook can still set the answer to the call in
        // progress. Without an answer the result stays untouched and the call still succeeds.
        auto it = answers.find(call.method);
        if (it != answers.end() && result) {
            VariantClear(result);
            VariantCopy(result, &it->second.v);
        }
        return S_OK;
    }
    // Returns a copy, so a test can walk through it while other calls are being added.
    std::vector<Call> recorded()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    std::vector<Call> recorded(const std::string& method)
    {
        std::vector<Call> out;
        // Goes through the overload above, which takes the lock; holding it here too would
        // deadlock.
        for (const Call& c : recorded())
            if (c.method == method)
                out.push_back(c);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.clear();
    }

    std::mutex lock;
    std::vector<Call> calls;
    std::map<std::string, Var> answers;
    std::set<std::u16string> missing;
    // Runs inside Invoke, on the calling thread. It is copied for each call, so replacing it
    // affects later calls and not the one running.
    std::function<void()> onCall;
};

// The page's container: its IDispatch tells the page address as the property "URL".
class PageContainer : public CountedDispatch<IDispatch> {
public:
    explicit PageContainer(const char16_t* url) : m_url(url) {}
    virtual ~PageContainer() = default;
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT, LCID, DISPID* ids) override
    {
        if (std::u16string(names[0]) != u"URL")
            return DISP_E_UNKNOWNNAME;
        ids[0] = 1;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // "URL" can just be read: a method call or a put on it gets the same answer as an unknown
        // member.
        if (id != 1 || !(flags & DISPATCH_PROPERTYGET) || !result)
            return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(m_url.c_str());
        return S_OK;
    }

private:
    std::u16string m_url;
};

// Runs the thread's message loop until the condition holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 2000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        // A short pause keeps the loop from using a whole processor while nothing arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Writes a text value for the current user under the host's own key, creating the key when needed.
inline void setUserSetting(const std::u16string& base, const char16_t* name, const std::u16string& value)
{
    HKEY key = nullptr;
    const std::u16string path = u"Software\\Tessary\\" + base;
    RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    // The size is in bytes and includes the terminating null: "ab" takes (2 + 1) * 2 = 6.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(key);
}

using winstandin::com::keyExists;

// Reads a text value, or the key's default value when `name` is null. A missing key, a missing
// value and one too long for the buffer all give an empty text, so a test cannot tell them apart
// here.
inline std::u16string defaultValue(HKEY root, const std::u16string& path, const char16_t* name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::u16string();
    char16_t buffer[2048] = {};
    // Two bytes are held back and the buffer starts zeroed, so at most 2047 units are filled and
    // the text ends in a null even if it was stored without one.
    DWORD size = sizeof buffer - 2, type = 0;
    std::u16string out;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS)
        out = buffer;
    RegCloseKey(key);
    return out;
}

// A host library loaded as the browser loads it, for its exports.
struct HostLibrary {
    explicit HostLibrary(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW)) {}
    ~HostLibrary()
    {
        if (handle)
            dlclose(handle);
    }
    // The cast checks nothing, so F has to match the signature of the export exactly.
    template <typename F>
    F entry(const char* name)
    {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    HRESULT install(BOOL on, const OLECHAR* command)
    {
        return entry<HRESULT (*)(BOOL, const OLECHAR*)>("DllInstall")(on, command);
    }
    void* handle;
};

} // namespace iehost_test
