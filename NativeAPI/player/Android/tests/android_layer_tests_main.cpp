// Launcher of the Android layer's tests: creates the VM, lets it load the test library
// (which calls the library's JNI_OnLoad), runs the cases and fails on any -Xcheck:jni report.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "androidhost.h"

// The library with the cases, and optionally a library under test that the VM loads first.
#ifndef ANDROID_TEST_LIBRARY
#define ANDROID_TEST_LIBRARY "libplayer_android_tests.so"
#endif
#ifndef ANDROID_TEST_SUBJECT
#define ANDROID_TEST_SUBJECT ""
#endif

#if defined(__SANITIZE_ADDRESS__)
// The VM handles its own SIGSEGV (implicit null checks) and never frees everything at exit.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";
}
#endif

namespace {

std::string libDir()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        std::string exe(path, static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        const size_t parent = slash == std::string::npos ? std::string::npos : exe.rfind('/', slash - 1);
        if (parent != std::string::npos) {
            const std::string dir = exe.substr(0, parent) + "/lib";
            if (access((dir + "/androidhost.jar").c_str(), R_OK) == 0)
                return dir;
        }
    }
    return TESSARY_LIB_DIR;
}

bool bootLoad(androidhost::AndroidTestHost& host, const std::string& library)
{
    JNIEnv* env = nullptr;
    host.vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    jclass boot = env->FindClass("com/vornix/androidhost/Boot");
    jmethodID load = boot != nullptr ? env->GetStaticMethodID(boot, "load", "(Ljava/lang/String;)V") : nullptr;
    jstring path = load != nullptr ? env->NewStringUTF(library.c_str()) : nullptr;
    if (path != nullptr)
        env->CallStaticVoidMethod(boot, load, path);
    const bool ok = path != nullptr && !env->ExceptionCheck();
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    if (path != nullptr)
        env->DeleteLocalRef(path);
    if (boot != nullptr)
        env->DeleteLocalRef(boot);
    return ok;
}

bool hasCheckReport(const std::string& output)
{
    // "Warning:" is how the VM reports a signal handler replaced behind its back.
    return output.find("WARNING") != std::string::npos || output.find("FATAL ERROR") != std::string::npos ||
           output.find("Warning: ") != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = libDir();
    std::string error;
    androidhost::AndroidTestHost* host = androidhost::startHost(dir + "/androidhost.jar", dir, &error);
    if (host == nullptr) {
        std::fprintf(stderr, "cannot start the VM: %s\n", error.c_str());
        return 2;
    }
    const std::string subject = ANDROID_TEST_SUBJECT;
    if (!subject.empty() && !bootLoad(*host, dir + "/" + subject)) {
        std::fprintf(stderr, "Boot.load failed for %s\n", subject.c_str());
        return 2;
    }
    const std::string library = dir + "/" + ANDROID_TEST_LIBRARY;
    if (!bootLoad(*host, library)) {
        std::fprintf(stderr, "Boot.load failed for %s\n", library.c_str());
        return 2;
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto run = handle != nullptr
        ? reinterpret_cast<androidhost::RunTestsFunction>(dlsym(handle, "android_layer_run_tests")) : nullptr;
    if (run == nullptr) {
        std::fprintf(stderr, "no test entry in %s\n", library.c_str());
        return 2;
    }
    int rc = run(argc, argv, host);
    if (hasCheckReport(host->vmOutput())) {
        std::fprintf(stderr, "the VM reported JNI misuse (see its output above)\n");
        rc = rc == 0 ? 1 : rc;
    }
    std::fflush(nullptr);
    // Skipping DestroyJavaVM: daemon threads attached by the cases may still be inside the VM.
    _exit(rc);
}
