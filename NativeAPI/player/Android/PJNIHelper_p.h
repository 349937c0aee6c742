#ifndef PJNIHELPER_P_H
#define PJNIHELPER_P_H

// Bridge state shared by the bridge's sources; not for callers.

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "PError.h"
#include "PJNIClass.h"
#include "PString.h"
#include "PThread.h"

class IAddInDefBaseEx;
class IAndroidRunTimeN;

struct PJNIHelperInternalData {
    jclass classRef = nullptr;
    jobject objectRef = nullptr;
    PString className;
    uint32_t id = 0;
};

struct PJNIHelperPrivate {
    std::mutex sectionMutex;
    std::atomic<bool> owned{false};
    std::atomic<PThreadId> owner{};
    IAddInDefBaseEx* connection = nullptr;
    IAndroidRunTimeN* android = nullptr;
    jobject activity = nullptr;  // the bridge's own global reference
    PJNIClass libLoader;
    std::set<PString> loadedLibraries;
    std::map<PString, PJNIHelperInternalData> classes;
    std::map<uint32_t, PJNIHelperInternalData> objects;
    uint32_t lastObjectId = 0;
    PError lastError;
};

namespace player {
namespace jni {

// Use only inside the exclusive section.
PJNIHelperPrivate& state();
bool connectedLocked();
// Files a global reference under a fresh id (never 0, never one in use); section taken inside.
uint32_t addObject(jobject globalRef, const PString& className);

// The error of the exception being handled, by the bridge's conventions: a PError as it is,
// a standard exception as code 2 with its text, anything else code 2 with `unexpected`.
PError caughtError(const char* unexpected);

} // namespace jni
} // namespace player

#endif
