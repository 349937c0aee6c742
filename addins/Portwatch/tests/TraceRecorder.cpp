/*
 * Collects the names given to traceHook() in one list under a mutex, a null name as empty text;
 * takeTraced() hands the list over and leaves it empty.
 */
#include "TraceRecorder.h"

#include <mutex>

#include "Trace.h"

namespace portwatch {

namespace {
std::mutex lock;
std::vector<std::string> traced;
} // namespace

void traceHook(const char* operation)
{
    std::lock_guard<std::mutex> guard(lock);
    traced.push_back(operation ? operation : "");
}

std::vector<std::string> takeTraced()
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    out.swap(traced);
    return out;
}

} // namespace portwatch
