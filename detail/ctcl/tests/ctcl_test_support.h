#ifndef CTCL_TEST_SUPPORT_H
#define CTCL_TEST_SUPPORT_H

// The fixture's CryptoAPI root with CTCL ready on it, and helpers for request files.

#include "ctcl.h"

#include "capi_fixture.h"

#include <string>

#include <unistd.h>

namespace ctcl_test {

using capi_fixture::Root;
using capi_fixture::readFile;
using capi_fixture::runOutput;
using capi_fixture::wide;

class CtclTest : public capi_fixture::CapiTest {
protected:
    void SetUp() override
    {
        CapiTest::SetUp();
        ASSERT_EQ(ctclEnsureReady(), 0);
        folder = root().path + "/requests";
        ::mkdir(folder.c_str(), 0700);
    }

    // A container of its own per test program and name, made once.
    std::string container(const std::string& name, DWORD type, DWORD flags = 0)
    {
        const std::string full = name + "-" + std::to_string(::getpid());
        std::u16string unique;
        const int32_t code = ctclCreateContainer(wide(full).c_str(), unique, nullptr, type, flags);
        EXPECT_TRUE(code == 0 || code == 110) << code;
        return full;
    }

    std::string file(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
};

inline std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

} // namespace ctcl_test

#endif
