// Strings, the allocator, monitors and atomic counters.
#include "xpcom/xpcom.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Each container owns one heap string; mData points at it.
std::u16string* wide(const nsAString& s) { return static_cast<std::u16string*>(s.mData); }
std::string* narrow(const nsACString& s) { return static_cast<std::string*>(s.mData); }

size_t wideLength(const PRUnichar* data)
{
    size_t n = 0;
    while (data[n])
        ++n;
    return n;
}

} // namespace

struct PRMonitor {
    std::recursive_mutex mutex;
};

extern "C" {

XPCOM_API nsresult NS_StringContainerInit(nsAString& container)
{
    container.mData = new (std::nothrow) std::u16string();
    container.mLength = 0;
    container.mFlags = 0;
    return container.mData ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

XPCOM_API void NS_StringContainerFinish(nsAString& container)
{
    delete wide(container);
    container.mData = nullptr;
    container.mLength = 0;
}

XPCOM_API uint32_t NS_StringGetData(const nsAString& string, const PRUnichar** data, PRBool* terminated)
{
    static const PRUnichar empty[1] = {0};
    const std::u16string* text = wide(string);
    if (data)
        *data = text ? text->c_str() : empty;
    if (terminated)
        *terminated = PR_TRUE;
    return text ? static_cast<uint32_t>(text->size()) : 0;
}

XPCOM_API nsresult NS_StringSetData(nsAString& string, const PRUnichar* data, uint32_t length)
{
    std::u16string* text = wide(string);
    if (!text)
        return NS_ERROR_NOT_INITIALIZED;
    try {
        if (!data)
            text->clear();
        else
            text->assign(data, length == NS_STRING_LENGTH_ZERO_TERMINATED ? wideLength(data) : length);
    } catch (const std::bad_alloc&) {
        return NS_ERROR_OUT_OF_MEMORY;
    }
    string.mLength = static_cast<uint32_t>(text->size());
    return NS_OK;
}

XPCOM_API nsresult NS_CStringContainerInit(nsACString& container)
{
    container.mData = new (std::nothrow) std::string();
    container.mLength = 0;
    container.mFlags = 0;
    return container.mData ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

XPCOM_API void NS_CStringContainerFinish(nsACString& container)
{
    delete narrow(container);
    container.mData = nullptr;
    container.mLength = 0;
}

XPCOM_API uint32_t NS_CStringGetData(const nsACString& string, const char** data, PRBool* terminated)
{
    const std::string* text = narrow(string);
    if (data)
        *data = text ? text->c_str() : "";
    if (terminated)
        *terminated = PR_TRUE;
    return text ? static_cast<uint32_t>(text->size()) : 0;
}

XPCOM_API nsresult NS_CStringSetData(nsACString& string, const char* data, uint32_t length)
{
    std::string* text = narrow(string);
    if (!text)
        return NS_ERROR_NOT_INITIALIZED;
    try {
        if (!data)
            text->clear();
        else
            text->assign(data, length == NS_STRING_LENGTH_ZERO_TERMINATED ? std::strlen(data) : length);
    } catch (const std::bad_alloc&) {
        return NS_ERROR_OUT_OF_MEMORY;
    }
    string.mLength = static_cast<uint32_t>(text->size());
    return NS_OK;
}

XPCOM_API void* NS_Alloc(size_t size) { return std::malloc(size ? size : 1); }
XPCOM_API void* NS_Realloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
XPCOM_API void NS_Free(void* block) { std::free(block); }

XPCOM_API PRMonitor* PR_NewMonitor() { return new (std::nothrow) PRMonitor(); }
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
    monitor->mutex.unlock();
    return 0;
}

XPCOM_API int32_t PR_AtomicIncrement(int32_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_ACQ_REL); }
XPCOM_API int32_t PR_AtomicDecrement(int32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_ACQ_REL); }

} // extern "C"
