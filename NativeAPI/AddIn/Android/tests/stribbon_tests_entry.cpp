/*
 * Runs the linked GoogleTest tests from one exported C function, which stores the host pointer
 * first because host() dereferences it and so must not run earlier.
 */
#include <gtest/gtest.h>

#include "androidhost.h"
#include "stribbon_jvm.h"

namespace stribbontest {

androidhost::AndroidTestHost* g_host = nullptr;

androidhost::AndroidTestHost& host()
{
    return *g_host;
}

} // namespace stribbontest

extern "C" __attribute__((visibility("default"))) int android_layer_run_tests(int argc, char** argv,
                                                                             androidhost::AndroidTestHost* host)
{
    stribbontest::g_host = host;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
