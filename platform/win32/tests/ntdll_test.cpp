// The always-loaded "ntdll.dll" and its RtlGetVersion record.
#include <gtest/gtest.h>

#include <winnt_version.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// Checks module lookup, exported functions and the answers two of those exports give when an
// environment variable steers them. Each guard type sets its variable in the constructor (null
// clears it) and unsets it in the destructor, so the enclosing scope decides which answer is in
// force. A test therefore builds the guard first and only then looks up the module or function, or
// calls it. The variables belong to the whole process, so two guards for the same one must not
// overlap.
struct Record {
    explicit Record(const char* value)
    {
        if (value)
            ::setenv("TESSARY_NTDLL_RECORD", value, 1);
        else
            ::unsetenv("TESSARY_NTDLL_RECORD");
    }
    ~Record() { ::unsetenv("TESSARY_NTDLL_RECORD"); }
};

// Looks the module and export up afresh on each call, so the current record applies. A missing
// module and a missing export both come back as null.
RtlGetVersionFn rtlGetVersion()
{
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    FARPROC f = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    return reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(f));
}

TEST(Ntdll, ModuleAndExport)
{
    // Clears any value inherited from the environment, so the lookups below see the default
    // behaviour.
    Record none(nullptr);
    for (const char16_t* name : {u"ntdll.dll", u"NTDLL.DLL", u"ntdll"})
        EXPECT_NE(GetModuleHandleW(name), nullptr);
    // Zeroing the error first shows that the code read afterwards was set by the failed lookup.
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(u"no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtQuerySystemInformation"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    {
        Record r("no-module");
        EXPECT_EQ(GetModuleHandleW(u"ntdll.dll"), nullptr);
    }
    {
        Record r("no-function");
        EXPECT_EQ(rtlGetVersion(), nullptr);
    }
}

TEST(Ntdll, Records)
{
    // Versions: the numbers of the releases they name.
    const struct {
        const char* record;
        NTSTATUS status;
        DWORD major, minor, build;
    } rows[] = {
        {nullptr, STATUS_SUCCESS, 10, 0, 19045},
        {"6.3.9600", STATUS_SUCCESS, 6, 3, 9600},
        {"10", STATUS_SUCCESS, 10, 0, 0},
        {"status:0xC0000001", static_cast<NTSTATUS>(0xC0000001u), 0, 0, 0},
    };
    // The guard dies at the end of each pass, so no row's record leaks into the next one. The
    // record "10" shows that absent minor and build parts read as 0.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.record ? row.record : "default");
        Record r(row.record);
        RtlGetVersionFn f = rtlGetVersion();
        ASSERT_NE(f, nullptr);
        RTL_OSVERSIONINFOW info{};
        // The size has to be filled in before the call, because a wrong one is refused with
        // STATUS_INVALID_PARAMETER, as checked below.
        info.dwOSVersionInfoSize = sizeof(info);
        EXPECT_EQ(f(&info), row.status);
        if (row.status == STATUS_SUCCESS) {
            EXPECT_EQ(info.dwMajorVersion, row.major);
            EXPECT_EQ(info.dwMinorVersion, row.minor);
            EXPECT_EQ(info.dwBuildNumber, row.build);
        }
    }
    RTL_OSVERSIONINFOW wrongSize{};
    wrongSize.dwOSVersionInfoSize = 20;
    EXPECT_EQ(rtlGetVersion()(&wrongSize), STATUS_INVALID_PARAMETER);
    Record raise("raise");
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    EXPECT_THROW(rtlGetVersion()(&info), std::runtime_error);
}

} // namespace

TEST(Kernel32, IsWow64ProcessAsTheRecordSays)
{
    struct Kernel32Record {
        explicit Kernel32Record(const char* value)
        {
            if (value)
                ::setenv("TESSARY_KERNEL32_RECORD", value, 1);
            else
                ::unsetenv("TESSARY_KERNEL32_RECORD");
        }
        ~Kernel32Record() { ::unsetenv("TESSARY_KERNEL32_RECORD"); }
    };
    for (const char16_t* name : {u"kernel32.dll", u"KERNEL32.DLL", u"kernel32"})
        EXPECT_NE(GetModuleHandleW(name), nullptr);
    HMODULE kernel32 = GetModuleHandleW(u"kernel32");
    // Fetches the export on each call and does not test it for null. The "no-function" case below
    // therefore asks GetProcAddress directly.
    auto call = [&](BOOL* wow64) {
        FARPROC f = GetProcAddress(kernel32, "IsWow64Process");
        return reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(f))(GetCurrentProcess(), wow64);
    };
    {
        // This machine's kernel is x86-64: only a 32-bit process runs under WOW64.
        Kernel32Record r(nullptr);
        // 2 is neither TRUE nor FALSE, so a call that left the output untouched would fail the
        // comparison.
        BOOL wow64 = 2;
        EXPECT_EQ(call(&wow64), TRUE);
        EXPECT_EQ(wow64, sizeof(void*) == 4 ? TRUE : FALSE);
    }
    {
        Kernel32Record r("native");
        BOOL wow64 = 2;
        EXPECT_EQ(call(&wow64), TRUE);
        EXPECT_EQ(wow64, FALSE);
    }
    {
        Kernel32Record r("fail");
        BOOL wow64 = 2;
        SetLastError(0);
        EXPECT_EQ(call(&wow64), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    {
        Kernel32Record r("raise");
        BOOL wow64 = 2;
        EXPECT_THROW(call(&wow64), std::exception);
    }
    {
        Kernel32Record r("no-function");
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(kernel32, "IsWow64Process"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }
    // An export of ntdll must not be found through the kernel32 handle.
    EXPECT_EQ(GetProcAddress(kernel32, "RtlGetVersion"), nullptr);
}
