// Strings, the allocator, monitors and atomic counters.
#include "xpcom/xpcom.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Each container owns one heap string of its characters; mData points at it.
template <class Char, class Container>
std::basic_string<Char>* text(const Container& s)
{
    // The cast is unchecked: Char must be the type used at initialization, PRUnichar for nsAString
    // and char for nsACString. A null mData gives null.
    return static_cast<std::basic_string<Char>*>(s.mData);
}

// Char is named by the caller, since it cannot be deduced from the container.
template <class Char, class Container>
nsresult containerInit(Container& container)
{
    // The nothrow form turns a failed allocation into a null that can be reported as a result
    // code.
    container.mData = new (std::nothrow) std::basic_string<Char>();
    container.mLength = 0;
    container.mFlags = 0;
    return container.mData ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

template <class Char, class Container>
void containerFinish(Container& container)
{
    delete text<Char>(container);
    // Clearing the pointer makes a second finish harmless, since deleting null does nothing.
    container.mData = nullptr;
    container.mLength = 0;
}

template <class Char, class Container>
uint32_t getData(const Container& string, const Char** data, PRBool* terminated)
{
    // Shared fallback, so that a container without storage still yields a readable,
    // zero-terminated text instead of null.
    static const Char empty[1] = {0};
    const std::basic_string<Char>* t = text<Char>(string);
    if (data)
        *data = t ? t->c_str() : empty;
    // True in both cases, as c_str() and the fallback each end in a zero.
    if (terminated)
        *terminated = PR_TRUE;
    return t ? static_cast<uint32_t>(t->size()) : 0;
}

template <class Char, class Container>
nsresult setData(Container& string, const Char* data, uint32_t length)
{
    std::basic_string<Char>* t = text<Char>(string);
    if (!t)
        return NS_ERROR_NOT_INITIALIZED;
    try {
        // Null data clears the text whatever the length. With "abc", the zero-terminated marker
        // measures 3 characters, while a length of 2 stores "ab". An explicit length also keeps
        // zeros inside the text, and the caller must have that many characters readable.
        if (!data)
            t->clear();
        else
            t->assign(data, length == NS_STRING_LENGTH_ZERO_TERMINATED ? std::char_traits<Char>::length(data) : length);
    } catch (const std::bad_alloc&) {
        // A failed assign leaves the old text in place, and mLength still matches it because it is
        // updated only afterwards.
        return NS_ERROR_OUT_OF_MEMORY;
    }
    string.mLength = static_cast<uint32_t>(t->size());
    return NS_OK;
}

} // namespace

// Recursive, so a thread already inside may enter again; it must exit as often as it entered
// before another thread gets in.
struct PRMonitor {
    std::recursive_mutex mutex;
};

extern "C" {

XPCOM_API nsresult NS_StringContainerInit(nsAString& container) { return containerInit<PRUnichar>(container); }
XPCOM_API void NS_StringContainerFinish(nsAString& container) { containerFinish<PRUnichar>(container); }

XPCOM_API uint32_t NS_StringGetData(const nsAString& string, const PRUnichar** data, PRBool* terminated)
{
    // Char is deduced here from the type of data.
    return getData(string, data, terminated);
}

XPCOM_API nsresult NS_StringSetData(nsAString& string, const PRUnichar* data, uint32_t length)
{
    return setData(string, data, length);
}

XPCOM_API nsresult NS_CStringContainerInit(nsACString& container) { return containerInit<char>(container); }
XPCOM_API void NS_CStringContainerFinish(nsACString& container) { containerFinish<char>(container); }

XPCOM_API uint32_t NS_CStringGetData(const nsACString& string, const char** data, PRBool* terminated)
{
    return getData(string, data, terminated);
}

XPCOM_API nsresult NS_CStringSetData(nsACString& string, const char* data, uint32_t length)
{
    return setData(string, data, length);
}

// malloc(0) may answer null, which a caller would take for a failure, so at least one byte is
// requested.
XPCOM_API void* NS_Alloc(size_t size) { return std::malloc(size ? size : 1); }
// Size 0 becomes 1 here because realloc with 0 may free the block.
XPCOM_API void* NS_Realloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
XPCOM_API void NS_Free(void* block) { std::free(block); }

XPCOM_API PRMonitor* PR_NewMonitor() { return new (std::nothrow) PRMonitor(); }
// No thread may hold the monitor at this point; destroying a locked mutex is undefined.
XPCOM_API void PR_DestroyMonitor(PRMonitor* monitor) { delete monitor; }
XPCOM_API void PR_EnterMonitor(PRMonitor* monitor)
{
    if (monitor)
        monitor->mutex.lock();
}
XPCOM_API int PR_ExitMonitor(PRMonitor* monitor)
{
    if (!monitor)
        return -1;
    // Only the thread that entered may exit.
    monitor->mutex.unlock();
    return 0;
}

XPCOM_API int32_t PR_AtomicIncrement(int32_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_ACQ_REL); }
// Answers the value after the change, so exactly one thread sees the step from 1 to 0 and deletes
// the object. The ordering lets that thread see what the others wrote before dropping their
// references.
XPCOM_API int32_t PR_AtomicDecrement(int32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_ACQ_REL); }

} // extern "C"
