/*
 * The launcher finds android_layer_run_tests by name through dlsym, hence its C linkage and
 * default visibility; it stores the host before GoogleTest runs the cases that use it.
 */
#include <gtest/gtest.h>

#include "androidhost.h"
#include "jvmfixture.h"

namespace jvmtest {

androidhost::AndroidTestHost* g_host = nullptr;

androidhost::AndroidTestHost& host()
{
    return *g_host;
}

} // namespace jvmtest

extern "C" __attribute__((visibility("default"))) int android_layer_run_tests(int argc, char** argv,
                                                                             androidhost::AndroidTestHost* host)
{
    jvmtest::g_host = host;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
