// A host for the small add-ins' tests: thread-safe event records, a memory manager that can
// refuse, and the library's entry points.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AddInHost.h"
#include "tessary/addin.h"

namespace smalltest {

using addinhost::toUtf16;
using addinhost::toUtf8;

struct Event {
    std::string source, message, data;
};

// Records what a library reports. The overrides that touch the records take the lock, so calls may
// come from another thread; a test that reads the fields directly while the library may still call
// must take it too.
class Host : public IAddInDefBase {
public:
    bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // The texts are converted into strings of our own, so the record does not depend on the
        // library's buffers after the call.
        errors.push_back({code, toUtf8(source), toUtf8(description)});
        return true;
    }
    bool Read(const WCHAR_T*, tVariant*, long*, WCHAR_T**) override { return false; }
    bool Write(const WCHAR_T*, tVariant*) override { return false; }
    bool RegisterProfileAs(const WCHAR_T*) override { return false; }
    bool SetEventBufferDepth(long d) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // depthSets keeps each request in order, depth just the last; neither limits how many
        // events are stored.
        depthSets.push_back(d);
        depth = d;
        return true;
    }
    long GetEventBufferDepth() override
    {
        std::lock_guard<std::mutex> guard(lock);
        return depth;
    }
    bool ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back({toUtf8(source), toUtf8(message), toUtf8(data)});
        changed.notify_all();
        return true;
    }
    void CleanEventBuffer() override {}
    bool SetStatusLine(const WCHAR_T*) override { return false; }
    void ResetStatusLine() override {}

    // Waits, at most `seconds`, until `count` events have come; answers the events.
    std::vector<Event> waitEvents(size_t count, int seconds = 5)
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is tested before the first wait, so events that came earlier count. On a
        // timeout fewer than count events come back, so the caller must check the size.
        changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return events.size() >= count; });
        return events;
    }
    std::vector<Event> takeEvents()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Event> out;
        // The swap empties the record, so a later waitEvents counts from zero again.
        out.swap(events);
        return out;
    }

    struct Error {
        unsigned short code;
        std::string source, description;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<Error> errors;
    std::vector<long> depthSets;
    long depth = 1;
};

// Keeps each block it hands out in live until FreeMemory, so the destructor can free what a test
// did not. Texts the library returned in such blocks are therefore good only while this object
// lives.
class Memory : public IMemoryManager {
public:
    ~Memory() override
    {
        for (void* b : live)
            std::free(b);
    }
    bool AllocMemory(void** block, unsigned long size) override
    {
        // A refusal leaves the caller's pointer as it was.
        if (refuse)
            return false;
        *block = std::malloc(size ? size : 1);
        std::memset(*block, 0x5A, size); // no terminator for free
        live.insert(*block);
        sizes.push_back(size);
        return true;
    }
    void FreeMemory(void** block) override
    {
        // Taken out of live as well, or the destructor would free it a second time.
        live.erase(*block);
        std::free(*block);
        *block = nullptr;
    }
    bool refuse = false;
    std::set<void*> live;
    std::vector<unsigned long> sizes;
};

struct Library {
    // RTLD_NOW makes a library with an unresolved symbol fail here and not in the middle of a
    // test; RTLD_LOCAL keeps apart libraries that export the same three names.
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle) {
            names = reinterpret_cast<GetClassNamesFn>(dlsym(handle, "GetClassNames"));
            create = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "GetClassObject"));
            destroy = reinterpret_cast<DestroyObjectFn>(dlsym(handle, "DestroyObject"));
        }
    }
    ~Library()
    {
        // Objects made by the library must be gone by now, as their code is unloaded with it.
        if (handle)
            dlclose(handle);
    }
    // A failed dlopen leaves the three pointers null, so this covers it too.
    bool complete() const { return names && create && destroy; }
    void* handle;
    GetClassNamesFn names = nullptr;
    GetClassObjectFn create = nullptr;
    DestroyObjectFn destroy = nullptr;
};

// One connected object of a library.
struct Object {
    Object(Library& library) : library(library)
    {
        library.create(nullptr, &object);
        if (object) {
            object->Init(static_cast<IAddInDefBase*>(&host));
            object->setMemManager(static_cast<IMemoryManager*>(&memory));
        }
    }
    ~Object()
    {
        // The destructor body runs before the members are destroyed, so host and memory still
        // exist while the object goes.
        if (object)
            library.destroy(&object);
    }
    IComponentBase* operator->() const { return object; }

    std::string text(const WCHAR_T* t) { return t ? toUtf8(t) : std::string("<null>"); }
    // FindProp by name then GetPropVal; the value's text or number as a string.
    tVariant prop(const std::string& name)
    {
        // An unknown name leaves the value empty. A text placed in host memory dies with this
        // Object.
        tVariant v{};
        const addinhost::HostString n = toUtf16(name);
        const long index = object->FindProp(n.c_str());
        if (index >= 0)
            object->GetPropVal(index, &v);
        return v;
    }
    bool setInt(const std::string& name, int32_t value)
    {
        tVariant v{};
        v.type = TV_I4;
        v.value.i32 = value;
        // An unknown name gives the index -1, which the range check in SmallAddIn::SetPropVal
        // answers with false.
        return object->SetPropVal(object->FindProp(toUtf16(name).c_str()), &v);
    }
    bool setText(const std::string& name, const std::string& value)
    {
        addinhost::HostString text = toUtf16(value);
        tVariant v{};
        v.type = TV_PWSTR;
        // Points into the local text, so it is valid just for this call.
        v.value.wstr.ptr = &text[0];
        v.value.wstr.len = static_cast<uint32_t>(text.size());
        return object->SetPropVal(object->FindProp(toUtf16(name).c_str()), &v);
    }
    bool setBool(const std::string& name, bool value)
    {
        tVariant v{};
        v.type = TV_BOOL;
        v.value.b = value;
        return object->SetPropVal(object->FindProp(toUtf16(name).c_str()), &v);
    }
    bool proc(const std::string& name)
    {
        return object->CallAsProc(object->FindMethod(toUtf16(name).c_str()), nullptr, 0);
    }

    Library& library;
    Host host;
    Memory memory;
    IComponentBase* object = nullptr;
};

// The prefix keeps the types apart: the number 1 gives "int:1" and the text 1 gives "str:1".
inline std::string valueText(const tVariant& v)
{
    switch (v.type) {
    case TV_I4: return "int:" + std::to_string(v.value.i32);
    case TV_BOOL: return v.value.b ? "bool:true" : "bool:false";
    case TV_PWSTR: return "str:" + toUtf8(v.value.wstr.ptr, v.value.wstr.len);
    case TV_EMPTY: return "empty";
    default: return "type:" + std::to_string(v.type);
    }
}

} // namespace smalltest
