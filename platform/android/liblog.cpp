// The Android log on a Linux machine: records are kept in memory (and echoed to stderr
// when ANDROIDLOG_ECHO is set) instead of going to logd.

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "androidlog_records.h"

#define LOG_EXPORT __attribute__((visibility("default")))

namespace {

struct Store {
    std::mutex lock;
    std::vector<androidlog::Record> records;
};

Store& store()
{
    static Store* s = new Store; // outlives every static destructor that might still log
    return *s;
}

int keep(int prio, const char* tag, const char* text)
{
    androidlog::Record r{prio, tag ? tag : "", text ? text : ""};
    if (std::getenv("ANDROIDLOG_ECHO"))
        std::fprintf(stderr, "%d/%s: %s\n", r.priority, r.tag.c_str(), r.text.c_str());
    std::lock_guard<std::mutex> guard(store().lock);
    store().records.push_back(std::move(r));
    return 1;
}

} // namespace

extern "C" LOG_EXPORT int __android_log_write(int prio, const char* tag, const char* text)
{
    return keep(prio, tag, text);
}

extern "C" LOG_EXPORT int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
{
    if (!fmt)
        return keep(prio, tag, "");
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0)
        return -1;
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    return keep(prio, tag, text.data());
}

namespace androidlog {

LOG_EXPORT std::vector<Record> records()
{
    std::lock_guard<std::mutex> guard(store().lock);
    return store().records;
}

LOG_EXPORT void clear()
{
    std::lock_guard<std::mutex> guard(store().lock);
    store().records.clear();
}

} // namespace androidlog
