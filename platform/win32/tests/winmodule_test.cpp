// Run-time modules, thread ids and the last error shared with loaded modules.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

std::u16string ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

struct FolderGuard {
    explicit FolderGuard(const std::string& folder) { SetDllDirectoryW(ascii(folder).c_str()); }
    ~FolderGuard() { SetDllDirectoryW(nullptr); }
};

TEST(WinModule, DllNameLoadsTheSharedObjectOfTheFolder)
{
    FolderGuard folder(TESSARY_LIB_DIR);
    // kernel32.so is built beside the other libraries; the .dll suffix matches in any case.
    for (const char16_t* name : {u"kernel32.dll", u"KERNEL32.DLL", u"kernel32.so"}) {
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        EXPECT_NE(GetProcAddress(module, "win_last_error_slot"), nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST(WinModule, Failures)
{
    FolderGuard folder(TESSARY_LIB_DIR);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(u""), nullptr);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    HMODULE module = LoadLibraryW(u"kernel32.dll");
    ASSERT_NE(module, nullptr);
    // What the module merely links to is not its export.
    EXPECT_EQ(GetProcAddress(module, "malloc"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "win_last_error_slot"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(WinModule, ModulesByNameAndTheirFiles)
{
    // The program: its own path, as /proc/self/exe names it.
    char16_t path[4096] = {};
    const uint32_t n = GetModuleFileNameW(nullptr, path, 4096);
    ASSERT_GT(n, 0u);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(std::u16string(path, n), ascii(self));

    // A loaded module by its file name, in any case and as "x.dll"; no reference is added.
    FolderGuard folder(TESSARY_LIB_DIR);
    HMODULE loaded = LoadLibraryW(u"advapi32.dll");
    ASSERT_NE(loaded, nullptr);
    for (const char16_t* name : {u"advapi32.so", u"ADVAPI32.DLL", u"advapi32.dll"}) {
        EXPECT_EQ(GetModuleHandleW(name), loaded);
    }
    const uint32_t m = GetModuleFileNameW(loaded, path, 4096);
    EXPECT_EQ(std::u16string(path, m), ascii(std::string(TESSARY_LIB_DIR) + "/advapi32.so"));
    // Too small a buffer: cut and terminated.
    char16_t small[5] = {u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(GetModuleFileNameW(loaded, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), std::u16string(path, 4));
    EXPECT_TRUE(FreeLibrary(loaded));

    // Names that no loaded module carries, and a folder in the name.
    SetLastError(0);
    for (const char16_t* name : {u"no-such-module.dll", u"", u"lib/kernel32.so"}) {
        EXPECT_EQ(GetModuleHandleW(name), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(WinModule, LastErrorIsOneCellPerThreadForEveryModule)
{
    FolderGuard folder(TESSARY_LIB_DIR);
    HMODULE module = LoadLibraryW(u"kernel32.dll");
    ASSERT_NE(module, nullptr);
    auto slot = reinterpret_cast<uint32_t* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "win_last_error_slot")));
    ASSERT_NE(slot, nullptr);
    SetLastError(1234);
    EXPECT_EQ(*slot(), 1234u);
    *slot() = 87;
    EXPECT_EQ(GetLastError(), 87u);
    std::thread([] { EXPECT_EQ(GetLastError(), 0u); }).join();
    FreeLibrary(module);
}

TEST(WinModule, ThreadIdsDiffer)
{
    const uint32_t mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    uint32_t other = mine;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_NE(mine, 0u);
}

} // namespace

TEST(GetModuleHandleExW, PinnedModuleOutlivesItsLastFree)
{
    SetDllDirectoryW(nullptr);
    HMODULE module = LoadLibraryW(u"" TESSARY_LIB_DIR "/crypt32.so");
    ASSERT_NE(module, nullptr);
    FARPROC entry = GetProcAddress(module, "CertOIDToAlgId");
    ASSERT_NE(entry, nullptr);
    HMODULE holder = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                   reinterpret_cast<const char16_t*>(reinterpret_cast<void*>(entry)), &holder));
    EXPECT_EQ(holder, module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(holder));
    // Still mapped: the entry answers (CertOIDToAlgId of the GOST R 34.11-94 OID is 0x801E).
    using OidToAlgId = uint32_t (*)(const char*);
    EXPECT_EQ(reinterpret_cast<OidToAlgId>(reinterpret_cast<void*>(entry))("1.2.643.2.2.9"), 0x801Eu);
    // An address in no module, and a missing FROM_ADDRESS flag, are refused.
    int local = 0;
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                    reinterpret_cast<const char16_t*>(&local), &holder));
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, u"crypt32.dll", &holder));
}
