// GetVersion, GetTempFolder, GetLastError, GetOSVersion and the per-thread crypto binding.
#include "sigvault_host.h"

#include <cstdlib>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "EntryPoints.h"
#include "capi_fixture.h"

namespace {

using namespace sigvault_host;

// Sets an environment variable for one scope and puts the earlier state back at its end. A null
// value removes the variable for that scope, which the tables below use for their default rows.
struct Env {
    Env(const char* name, const char* value) : name(name)
    {
        // The old text is copied before setenv or unsetenv runs, since either may invalidate the
        // pointer from getenv. The comma keeps both assignments under the if, and the flag tells a
        // variable that was set but empty from one that was not set.
        if (const char* old = std::getenv(name))
            saved = old, had = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Env()
    {
        if (had)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name;
    std::string saved;
    bool had = false;
};

TEST(SigvaultSystem, GetVersion)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    CallResult r = o->call("ПолучитьВерсию", {});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_PWSTR);
    EXPECT_EQ(r.result.text, "3.0.3.33");
    EXPECT_TRUE(r.result.zeroTerminated);

    // Without a memory manager: true, empty, the code-3 record.
    addinhost::EntryPoints entry(SIGVAULT_LIBRARY_PATH);
    // The raw component is used here because this case needs an object that has no memory manager
    // yet.
    IComponentBase* object = nullptr;
    ASSERT_NE(entry.getClassObject(addinhost::toUtf16("Sigvault").c_str(), &object), 0);
    tVariant result = emptyVariant();
    // Methods are called by number on this path: 33 for the version, 32 below for the last error.
    // Renumbering the methods breaks this test even if their names still work.
    EXPECT_TRUE(object->CallAsFunc(33, &result, nullptr, 0));
    EXPECT_EQ(result.type, TV_EMPTY);
    addinhost::HostMemory memory;
    // The manager comes only after the failed call, so the next call can return text, and that
    // text shows the record of the failure was kept.
    object->setMemManager(&memory);
    EXPECT_TRUE(object->CallAsFunc(32, &result, nullptr, 0));
    ASSERT_EQ(result.type, TV_PWSTR);
    EXPECT_EQ(addinhost::toUtf8(result.value.wstr.ptr), storeFailedRecord);
    // The returned string belongs to the caller and goes back to the manager that supplied it.
    memory.release(result.value.wstr.ptr);
    entry.destroyObject(&object);
}

TEST(SigvaultSystem, TempFolderAndLastError)
{
    char dir[] = "/tmp/sigvault-tmp-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    {
        // The variable must be set before the object is made, because construction creates the
        // folder. Being declared first, it is also restored last, after the object is gone.
        Env tmp("TMPDIR", dir);
        auto o = makeObject();
        ASSERT_TRUE(o);
        // The folder: the temporary path, "T8EXT" and the process id, made at construction.
        const std::string expected = std::string(dir) + "/T8EXT" + std::to_string(::getpid());
        CallResult r = o->call("GetTempFolder", {});
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.text, expected);
        struct stat st;
        EXPECT_EQ(::stat(expected.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // A fresh object whose folder was made has no record: a text value with no text, twice.
        for (int i = 0; i < 2; ++i) {
            r = o->call("ПолучитьОшибку", {});
            EXPECT_EQ(r.status, Status::Ok);
            EXPECT_EQ(r.result.type, TV_PWSTR);
            EXPECT_EQ(r.result.text, "");
        }
    }
    capi_fixture::run(std::string("rm -rf ") + dir);

    const std::string constructionRecord = "Sigvault : getTempFolder error ( =-1).";
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide);
        Env tmp("TMPDIR", "/nonexistent/sigvault/tmp");
        // A folder that cannot be made does not stop construction; the failure shows only in the
        // record.
        auto o = makeObject();
        ASSERT_TRUE(o);
        EXPECT_EQ(lastError(*o), constructionRecord);
        // With false, the failed call below replaces the construction record with the code-3 one.
        // With true, the construction record stays, though the call still reports Failed.
        o->setProp("DoNotShowErrorMessage", Value::fromBool(hide));
        CallResult r = o->call("ПолучитьКаталогВременныхФайлов", {});
        EXPECT_EQ(r.status, Status::Failed);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        EXPECT_EQ(lastError(*o), hide ? constructionRecord : storeFailedRecord);
        EXPECT_EQ(errorList(*o), "");
    }
}

TEST(SigvaultSystem, LastObjectRemovesAnEmptyTempFolder)
{
    char dir[] = "/tmp/sigvault-tmp-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    Env tmp("TMPDIR", dir);
    const std::string folder = std::string(dir) + "/T8EXT" + std::to_string(::getpid());
    // Looks at the disk on each call, so the same check serves before and after objects go away.
    auto exists = [&] {
        struct stat st;
        return ::stat(folder.c_str(), &st) == 0;
    };
    {
        // Two objects share the folder; it stays until the second one goes.
        auto first = makeObject();
        auto second = makeObject();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->call("GetTempFolder", {}).result.text, folder);
        EXPECT_TRUE(exists());
        first.reset();
        EXPECT_TRUE(exists());
        EXPECT_EQ(second->call("GetTempFolder", {}).result.text, folder);
    }
    // The first pointer was already reset, so the end of the block destroyed the last object and
    // took the empty folder with it.
    EXPECT_FALSE(exists());
    {
        // A folder that holds something stays, with what it holds.
        auto o = makeObject();
        ASSERT_TRUE(o);
        // The file is written while the object lives, so its destruction meets a folder that is
        // not empty.
        capi_fixture::writeFile(folder + "/kept.txt", "kept");
    }
    EXPECT_TRUE(exists());
    EXPECT_EQ(capi_fixture::readFile(folder + "/kept.txt"), "kept");
    {
        // The next object takes the existing folder again.
        auto o = makeObject();
        ASSERT_TRUE(o);
        EXPECT_EQ(o->call("GetTempFolder", {}).result.text, folder);
    }
    capi_fixture::run(std::string("rm -rf ") + dir);
}

TEST(SigvaultSystem, GetOSVersion)
{
    // Expected: the description rules, "Windows " major ["." minor] " x86_64".
    const struct {
        const char* record;
        const char* text;
    } rows[] = {
        {nullptr, "Windows 10 x86_64"},         // the stand-in's default, 10.0.19045
        {"10.0.22631", "Windows 10 x86_64"},    // Windows 11 reports 10.0
        {"6.3.9600", "Windows 6.3 x86_64"},     // Windows 8.1
        {"6.1.7601", "Windows 6.1 x86_64"},     // Windows 7
        {"no-module", "Cannot get function RtlGetVersion handle."},
        {"no-function", "Cannot get function RtlGetVersion handle."},
        {"status:0xC0000001", "Cannot get windows version."},
        {"raise", "Error call RtlGetVersion."},
    };
    // One object serves all rows, so the version must be looked up again on each call and not kept
    // from the first. A zero minor number is dropped: 10.0 gives "Windows 10", while 6.3 gives
    // "Windows 6.3".
    auto o = makeObject();
    ASSERT_TRUE(o);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.record ? row.record : "default");
        Env record("TESSARY_NTDLL_RECORD", row.record);
        CallResult r = o->call("ПолучитьВерсиюОС", {});
        // The failure rows expect Ok too: their message comes back as the result text, and the
        // error list stays empty.
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.result.text, row.text);
    }
    EXPECT_EQ(errorList(*o), "");
}

TEST(SigvaultSystem, GetOSVersionArchitectureSuffix)
{
    // Expected: x86-64 always " x86_64"; i386 asks IsWow64Process: " x86_64" under WOW64 (an
    // i386 process on this x86-64 kernel), " x86" when not or when the call fails, nothing
    // when the function is missing or raises.
    const struct {
        const char* record;
        const char* i386;
    } rows[] = {
        {nullptr, "Windows 10 x86_64"},
        {"native", "Windows 10 x86"},
        {"fail", "Windows 10 x86"},
        {"no-function", "Windows 10"},
        {"raise", "Windows 10"},
    };
    auto o = makeObject();
    ASSERT_TRUE(o);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.record ? row.record : "default");
        Env record("TESSARY_KERNEL32_RECORD", row.record);
        CallResult r = o->call("GetOSVersion", {});
        EXPECT_EQ(r.status, Status::Ok);
        // Pointer size picks the expectation. In a 64-bit build each row expects the same text, so
        // "no-function" must still give "Windows 10 x86_64"; a 32-bit build expects "Windows 10"
        // there.
        EXPECT_EQ(r.result.text, sizeof(void*) == 8 ? std::string("Windows 10 x86_64") : std::string(row.i386));
    }
    EXPECT_EQ(errorList(*o), "");
}

TEST(SigvaultSystem, ServiceOnAThreadWithoutInitIsCryptoError1)
{
    ASSERT_TRUE(capi_fixture::Root::instance().ok);
    auto o = makeObject();
    ASSERT_TRUE(o);
    // The control case: the same call on the thread that made the object must give a hash, so the
    // failure below can only come from the change of thread.
    CallResult onInitThread =
        o->call("Hash", {Value::fromText("abc"), Value::fromText("1.2.643.7.1.1.2.2"), Value::fromInt(80)});
    EXPECT_FALSE(onInitThread.result.text.empty()) << lastError(*o);
    CallResult other;
    // The join ends the thread before its result is read, so the captured variable and the object
    // are never used by two threads at once.
    std::thread([&] {
        other = o->call("Hash", {Value::fromText("abc"), Value::fromText("1.2.643.7.1.1.2.2"), Value::fromInt(80)});
    }).join();
    EXPECT_EQ(other.status, Status::Ok);
    EXPECT_EQ(other.result.type, TV_EMPTY);
    // CryptoException 1 of the services' table.
    EXPECT_EQ(lastError(*o), "Ошибка криптографии : Системная криптографическая ошибка - 0x. ( =1).");
    // Both error texts are read on the first thread, so they are kept with the object and not with
    // the thread that failed. The list has the bare text and a newline, without the record's
    // prefix and code.
    EXPECT_EQ(errorList(*o), "Системная криптографическая ошибка - 0x.\n");
}

} // namespace
