// The per-user registry, in-process servers, library unloading, the global interface table,
// thread timers, string resources, variants and safe arrays.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "tessary/com_addin.h"
#include "winreg.h"
#include "winuser.h"

#include "testsupport.h"

namespace com = winstandin::com;

namespace {

const std::string kTestAddIn = TESSARY_LIB_DIR "/libcom_test_addin.so";

// A registry folder of its own for each test.
class Registry : public ::testing::Test {
protected:
    // Each test starts with an empty registry and an empty call record. TESSARY_COM_REGISTRY is
    // removed so that a table left in the environment cannot supply a ProgID the test expects to
    // be missing.
    void SetUp() override
    {
        m_dir = testsupport::tempDir();
        setenv("TESSARY_REGISTRY", m_dir.c_str(), 1);
        unsetenv("TESSARY_COM_REGISTRY");
        m_log = m_dir + "/calls.txt";
        setenv("COM_TEST_ADDIN_LOG", m_log.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TESSARY_REGISTRY");
        unsetenv("COM_TEST_ADDIN_LOG");
    }
    // Reads the whole record again on each call. That works while the add-in is loaded, because it
    // closes the file after every line.
    std::vector<std::string> calls()
    {
        std::ifstream in(m_log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    std::string m_dir;
    std::string m_log;
};

// Failures come back as marker texts, so a single comparison tells a missing key from a missing
// value. A null name reads the key's default value. Texts that do not fit into 256 units are
// reported as missing too.
std::u16string queryText(HKEY root, const char16_t* path, const char16_t* name)
{
    HKEY key;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<no key>";
    char16_t buffer[256] = {};
    DWORD size = sizeof buffer, type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return u"<no value>";
    return buffer;
}

LSTATUS setText(HKEY key, const char16_t* name, const std::u16string& text)
{
    // The size is in bytes and includes the terminator: four units give (4 + 1) * 2 = 10, the
    // number checked in the first test.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

bool mapped(const std::string& path)
{
    // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle adds
    // a reference, which dlclose takes back, so asking does not change whether the library stays
    // loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

TEST_F(Registry, ValuesAndSubkeyRemovalSurviveAReopen)
{
    HKEY key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vorn\\Host", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(setText(key, nullptr, u"default"), ERROR_SUCCESS);
    EXPECT_EQ(setText(key, u"Name", u"Тест"), ERROR_SUCCESS);
    const DWORD number = 0x01020304;
    EXPECT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    HKEY sub;
    // Creates both levels in one call. The inner one is needed later, where RegDeleteKeyW must
    // refuse Child because it has a subkey.
    ASSERT_EQ(RegCreateKeyExW(key, u"Child\\Grandchild", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(setText(sub, u"x", u"y"), ERROR_SUCCESS);
    RegCloseKey(sub);
    ASSERT_EQ(RegCreateKeyExW(key, u"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(key);

    // Reopened, under names in other letter cases: key and value names ignore case.
    EXPECT_EQ(queryText(HKEY_CURRENT_USER, u"software\\VORN\\host", nullptr), u"default");
    EXPECT_EQ(queryText(HKEY_CURRENT_USER, u"Software\\Vorn\\Host", u"NAME"), u"Тест");
    EXPECT_EQ(queryText(HKEY_CURRENT_USER, u"Software\\Vorn\\Host\\child\\grandchild", u"X"), u"y");
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vorn\\Host", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, got = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(got, number);
    // A buffer too small for the value: its size and ERROR_MORE_DATA.
    BYTE small[2];
    // The size is both input and output: it says how large the buffer is and comes back as what
    // the value needs, so it must be set anew before each query.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);  // by hand: four UTF-16 units and the terminator
    // A key with subkeys is not deleted by RegDeleteKeyW; the tree goes with RegDeleteTreeW.
    EXPECT_EQ(RegDeleteKeyW(key, u"Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(key, u"Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key, u"Other"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"Number"), ERROR_SUCCESS);
    // The second removal shows that the first one took effect; the checks after the key is closed
    // show that it lasts.
    EXPECT_EQ(RegDeleteValueW(key, u"Number"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    EXPECT_EQ(queryText(HKEY_CURRENT_USER, u"Software\\Vorn\\Host\\Child", nullptr), u"<no key>");
    EXPECT_EQ(queryText(HKEY_CURRENT_USER, u"Software\\Vorn\\Host\\Other", nullptr), u"<no key>");
    EXPECT_EQ(queryText(HKEY_CURRENT_USER, u"Software\\Vorn\\Host", u"Number"), u"<no value>");
    EXPECT_EQ(queryText(HKEY_CURRENT_USER, u"Software\\Vorn\\Host", u"Name"), u"Тест");
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vorn\\Host", 0, KEY_READ, &key), ERROR_SUCCESS);
    char16_t name[32];
    DWORD length = 32;
    // Child and Other were the two subkeys, so the enumeration has to end at index 0 already.
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(Registry, KeyNamesThatAreNoFolders)
{
    HKEY key;
    struct Case {
        const char16_t* path;
        LSTATUS expected;
    } cases[] = {
        // by hand: empty parts and over-long names are refused; ".." is an ordinary name
        {u"a\\\\b", ERROR_BADKEY},
        {u"\\a", ERROR_BADKEY},
        {u"..", ERROR_SUCCESS},
        {u"a/b", ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(com::utf8(c.path));
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  c.expected);
        // The key is set, and has to be closed, just in the cases that succeed.
        if (c.expected == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    // ".." and "a/b" stay inside the registry folder, each one key below HKEY_CURRENT_USER.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[64];
        // The length is overwritten with the length of the name found, so it is set back to the
        // buffer size for each key.
        DWORD length = 64;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    RegCloseKey(key);
    // The comparison covers the order as well as the names, and it also shows that the refused
    // paths left no key behind, not even an "a" for the first part of "a\\\\b".
    EXPECT_EQ(names, (std::vector<std::u16string>{u"..", u"a/b"}));
}

TEST(RegistryFiles, ValueLines)
{
    struct Case {
        const char* text;
        bool ok;
        size_t count;
    } cases[] = {
        // by hand, after the format in winreg.h
        {"@ 1 610000\nName 4 04030201\n", true, 2},
        {"", true, 0},
        {"@ 1\n", true, 1},               // no data
        {"@ 1 610\n", false, 0},          // odd digits
        {"@ x 00\n", false, 0},           // type not a number
        {"@ 99999999999 00\n", false, 0}, // type beyond 32 bits
        {"A 1 00\na 1 00\n", false, 0},   // the same name twice, ignoring case
        {"%ZZ 1 00\n", false, 0},         // not a percent form
        {"@ 1 00 extra\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<com::RegistryValue> values;
        EXPECT_EQ(com::parseValues(c.text, values), c.ok);
        // After a refusal the contents of the vector are not checked; the count column is
        // meaningless in those rows.
        if (c.ok) {
            EXPECT_EQ(values.size(), c.count);
        }
    }
    // Written and read back: the first value has an empty name, the second a name with a blank and
    // a slash, characters that must be kept apart from the separators of the line.
    std::vector<com::RegistryValue> values = {{u"", REG_SZ, {0x61, 0}}, {u"Mixed Case/Name", REG_DWORD, {1, 2, 3, 4}}};
    std::vector<com::RegistryValue> back;
    ASSERT_TRUE(com::parseValues(com::formatValues(values), back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, u"Mixed Case/Name");
    EXPECT_EQ(back[1].data, values[1].data);
}

TEST_F(Registry, UnregisteredClassAndServerRegistration)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    CLSID id;
    // Asked before registration, so that the same call succeeding further down can be put down to
    // DllInstall.
    EXPECT_EQ(CLSIDFromProgID(u"AddIn.Full", &id), CO_E_CLASSSTRING);
    // A class id that nothing registered: REGDB_E_CLASSNOTREG.
    const CLSID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    const std::u16string path(kTestAddIn.begin(), kTestAddIn.end());
    HINSTANCE library = CoLoadLibrary(path.c_str(), TRUE);
    ASSERT_NE(library, nullptr);
    auto install = reinterpret_cast<HRESULT (*)(BOOL, const OLECHAR*)>(CoGetProcAddress(library, "DllInstall"));
    ASSERT_NE(install, nullptr);
    // Registers the four classes in the folder of this test, since TESSARY_REGISTRY is already set
    // when the library is loaded.
    EXPECT_EQ(install(TRUE, u"user"), S_OK);
    // The class names of string 100, read as a host reads them (at most size - 1 units).
    char16_t names[64];
    // By hand: 4 + 6 + 10 + 9 letters and three bars make 32; the terminator is not counted.
    EXPECT_EQ(LoadStringW(library, 100, names, 64), 32);
    EXPECT_EQ(std::u16string(names), u"Full|NoInit|LocaleOnly|EmptyInfo");
    // Five units hold four letters and the terminator, so the text is cut and the result is what
    // was copied.
    EXPECT_EQ(LoadStringW(library, 100, names, 5), 4);
    EXPECT_EQ(std::u16string(names), u"Full");
    EXPECT_EQ(LoadStringW(library, 101, names, 64), 0);
    const char16_t* direct = nullptr;
    // With a size of 0 nothing is copied: the pointer is set to the string inside the library and
    // the result is its length. The pointer must not be used after CoFreeLibrary below.
    EXPECT_EQ(LoadStringW(library, 100, reinterpret_cast<LPWSTR>(&direct), 0), 32);
    EXPECT_EQ(std::u16string(direct, 4), u"Full");
    CoFreeLibrary(library);

    for (const char16_t* progId : {u"AddIn.Full", u"AddIn.NoInit", u"AddIn.LocaleOnly", u"AddIn.EmptyInfo"}) {
        SCOPED_TRACE(com::utf8(progId));
        ASSERT_EQ(CLSIDFromProgID(progId, &id), S_OK);
        ASSERT_EQ(CoCreateInstance(id, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
        tessary::com::ILanguageExtender* language = nullptr;
        // ILanguageExtender is the one add-in interface that all four variants offer, so it can be
        // asked for in the loop.
        EXPECT_EQ(object->QueryInterface(tessary::com::IID_ILanguageExtender, reinterpret_cast<void**>(&language)), S_OK);
        LONG n = 0;
        language->GetNMethods(&n);
        // By hand: Sum, Twice, Fail, Notify, CallHost, Platform, SelfSum and Ask.
        EXPECT_EQ(n, 8);
        language->Release();
        object->Release();
    }
    // The server entry written by DllRegisterServer names the library.
    OLECHAR text[39];
    // After the loop id still holds the class of its last round, AddIn.EmptyInfo, so this checks
    // the entry of that class.
    StringFromGUID2(id, text, 39);
    EXPECT_EQ(queryText(HKEY_CLASSES_ROOT, (u"CLSID\\" + std::u16string(text) + u"\\InprocServer32").c_str(), nullptr),
              path);
    CoFreeUnusedLibraries();
    CoUninitialize();
}

TEST_F(Registry, LibraryUnloadsOnlyAfterDllCanUnloadNowAnswersOk)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::u16string path(kTestAddIn.begin(), kTestAddIn.end());
    HINSTANCE library = CoLoadLibrary(path.c_str(), FALSE);
    ASSERT_NE(library, nullptr);
    reinterpret_cast<HRESULT (*)()>(CoGetProcAddress(library, "DllRegisterServer"))();
    // The library has to be gone before the object is created; otherwise the mapped() checks below
    // would say nothing about what CoCreateInstance loads.
    CoFreeLibrary(library);
    ASSERT_FALSE(mapped(kTestAddIn));

    CLSID id;
    ASSERT_EQ(CLSIDFromProgID(u"AddIn.Full", &id), S_OK);
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_TRUE(mapped(kTestAddIn));
    // Two independent views: mapped() asks the dynamic loader, isLibraryLoaded asks the COM
    // layer's own bookkeeping.
    EXPECT_TRUE(com::isLibraryLoaded(kTestAddIn));
    // An object alive: the library answers S_FALSE and stays.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(mapped(kTestAddIn));
    // The last line of the record is the library's answer to the call just made, and it shows that
    // the library was asked and not merely kept.
    EXPECT_EQ(calls().back(), "DllCanUnloadNow S_FALSE");
    // The single reference goes, the object is destroyed and the library's object count falls to
    // zero, so the next round may unload it.
    object->Release();
    CoFreeUnusedLibraries();
    // The record is a file, so it can still be read although the library that wrote it has been
    // unloaded.
    EXPECT_EQ(calls().back(), "DllCanUnloadNow S_OK");
    EXPECT_FALSE(com::isLibraryLoaded(kTestAddIn));
    EXPECT_FALSE(mapped(kTestAddIn));
    CoUninitialize();
}

TEST(ComServers, GlobalInterfaceTable)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IGlobalInterfaceTable* table = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                               reinterpret_cast<void**>(&table)),
              S_OK);
    IGlobalInterfaceTable* again = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                     reinterpret_cast<void**>(&again));
    EXPECT_EQ(table, again);  // one table per process

    // A bare object whose count can be read directly. It lives on the stack with a count starting
    // at 1, and Release does not delete it, so the test can look at refs after the table has let
    // go.
    struct Counted : IUnknown {
        HRESULT QueryInterface(REFIID iid, void** object) override
        {
            if (iid != IID_IUnknown)
                return *object = nullptr, E_NOINTERFACE;
            *object = this;
            AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
        ULONG refs = 1;
    } object;
    DWORD cookie = 0;
    ASSERT_EQ(table->RegisterInterfaceInGlobal(&object, IID_IUnknown, &cookie), S_OK);
    EXPECT_EQ(object.refs, 2u);  // the table holds one reference
    IUnknown* got = nullptr;
    std::thread([&]() { table->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&got)); }).join();
    EXPECT_EQ(got, &object);
    // The table gave out a reference of its own with the pointer. Without this release the count
    // after the revocation would be 2 instead of 1.
    got->Release();
    IDispatch* wrong = nullptr;
    EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(object.refs, 1u);
    // A cookie ends with its revocation: revoking it again and fetching through it both give
    // E_INVALIDARG.
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&got)), E_INVALIDARG);
    table->Release();
    again->Release();
    CoUninitialize();
}

namespace {
// Atomic because the test also dispatches a message on a second thread, where the procedure would
// write them if it were called.
std::atomic<int> g_fired{0};
std::atomic<DWORD> g_firedOn{0};
void onTimer(HWND, UINT message, UINT_PTR, DWORD)
{
    if (message == WM_TIMER) {
        ++g_fired;
        g_firedOn = GetCurrentThreadId();
    }
}
} // namespace

TEST(ComMessages, TenMillisecondTimerFiresThroughDispatchMessageOnItsOwnThread)
{
    // Set to zero here because the counters are globals and would keep their values if the test is
    // repeated in one process.
    g_fired = 0;
    // Without a window the id passed in is ignored and a new one is returned. That id must be used
    // for the comparison and for KillTimer.
    const UINT_PTR id = SetTimer(nullptr, 0, 10, onTimer);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(com::threadTimers(), 1);

    // Another thread's queue has no such timer: its loop sees nothing in 100 ms, and a
    // message carrying this timer's id and procedure dispatched there calls nothing.
    std::thread other([&]() {
        MSG message;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        // 100 ms is ten periods of the timer, long enough for a stray message to show up.
        // PeekMessageW returns at once, so the loop needs the short sleep.
        while (std::chrono::steady_clock::now() < end) {
            EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Laid out like a real timer message, with the id in wParam and the procedure in lParam.
        // It must not lead to a call, because the timer belongs to the other thread.
        const MSG forged = {nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(&onTimer), 0, {0, 0}};
        DispatchMessageW(&forged);
        EXPECT_FALSE(KillTimer(nullptr, id));
    });
    other.join();
    // The timer has long been due by now, but its own thread has not fetched messages yet, so
    // nothing has run.
    EXPECT_EQ(g_fired, 0);

    // Its own thread: the first WM_TIMER comes after about 10 ms and runs through DispatchMessage.
    MSG message;
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.wParam, id);
    EXPECT_EQ(g_fired, 0);  // not before it is dispatched
    DispatchMessageW(&message);
    EXPECT_EQ(g_fired, 1);
    EXPECT_EQ(g_firedOn, GetCurrentThreadId());
    // The timer repeats without being set again, so a second message arrives and the count goes to
    // 2.
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    DispatchMessageW(&message);
    EXPECT_EQ(g_fired, 2);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
    EXPECT_EQ(com::threadTimers(), 0);

    // A posted message from another thread, then the quit message.
    const DWORD self = GetCurrentThreadId();
    // The thread is joined before the queue is read. The message waits there, so GetMessageW finds
    // it without blocking.
    std::thread([self]() { EXPECT_TRUE(PostThreadMessageW(self, WM_APP + 1, 7, 8)); }).join();
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_APP + 1);
    EXPECT_EQ(message.wParam, 7u);
    PostQuitMessage(3);
    // GetMessageW returns FALSE for the quit message, which ends an ordinary message loop; the
    // exit code 3 arrives in wParam.
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
    EXPECT_EQ(message.wParam, 3u);
    // Expects a refusal for an id that belongs to no thread.
    EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, WM_APP, 0, 0));
}

TEST(ComValues, VariantChangeType)
{
    struct Case {
        VARIANT in;
        VARTYPE to;
        HRESULT expected;
        const char16_t* text;  // the result as text, compared after a change to VT_BSTR
    };
    auto i4 = [](LONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I4; x.lVal = v; return x; };
    auto r8 = [](double v) { VARIANT x; VariantInit(&x); x.vt = VT_R8; x.dblVal = v; return x; };
    // The string is allocated while the table is built and belongs to that row; the loop clears
    // each input at its end.
    auto str = [](const char16_t* v) { VARIANT x; VariantInit(&x); x.vt = VT_BSTR; x.bstrVal = SysAllocString(v); return x; };
    VARIANT empty;
    VariantInit(&empty);
    VARIANT null = empty;
    null.vt = VT_NULL;
    Case cases[] = {
        // by hand, after Automation's coercion rules
        {str(u"42"), VT_I4, S_OK, u"42"},
        {str(u" -7 "), VT_I2, S_OK, u"-7"},
        {str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {str(u""), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {str(u"1.5"), VT_R8, S_OK, u"1.5"},
        {str(u"70000"), VT_I2, DISP_E_OVERFLOW, nullptr},
        {i4(70000), VT_I2, DISP_E_OVERFLOW, nullptr},
        {r8(2.5), VT_I4, S_OK, u"2"},  // half to even
        {r8(3.5), VT_I4, S_OK, u"4"},
        {i4(0), VT_BOOL, S_OK, u"False"},
        {i4(5), VT_BOOL, S_OK, u"True"},
        {empty, VT_I4, S_OK, u"0"},
        {null, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {i4(-1), VT_UI4, DISP_E_OVERFLOW, nullptr},
    };
    // Each result is checked twice: its type directly, its value as text. One column can thus
    // describe integers, doubles and truth values alike.
    for (Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.vt) + " to " + std::to_string(c.to));
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &c.in, 0, c.to), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            VARIANT text;
            VariantInit(&text);
            // Changed from out and not from the input, so the text shows what the first conversion
            // made: 2.5 goes to 2 and then to "2".
            ASSERT_EQ(VariantChangeType(&text, &out, 0, VT_BSTR), S_OK);
            EXPECT_EQ(std::u16string(text.bstrVal, SysStringLen(text.bstrVal)), c.text);
            VariantClear(&text);
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY);  // untouched on failure
        }
        VariantClear(&out);
        VariantClear(&c.in);
    }
    // Through a reference, and in place.
    VARIANT target = i4(12);
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &target;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.bstrVal), u"12");
    // Source and target are the same variant, so the string must be read before it is replaced.
    // The result is the integer, and nothing is left to free.
    ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 12);
    LONG plain = 9;
    // The same variant now refers to a bare LONG instead of a whole VARIANT; the type says which
    // pointer member is valid.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &plain;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 9.0);
    VariantClear(&ref);  // a reference owns nothing
    EXPECT_EQ(target.lVal, 12);
}

TEST(ComValues, SafeArrays)
{
    // Lower bound 1 and three elements, so the valid indices are 1, 2 and 3. Dimensions also count
    // from 1, which is why dimension 2 is refused below.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    ASSERT_NE(array, nullptr);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 3);
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"kept");
    LONG index = 2;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &text), S_OK);
    VariantClear(&text);  // the array holds its own copy
    VARIANT got;
    // The target need not be initialised, since the element is written over it. What comes back is
    // another copy, cleared separately.
    EXPECT_EQ(SafeArrayGetElement(array, &index, &got), S_OK);
    EXPECT_EQ(std::u16string(got.bstrVal), u"kept");
    VariantClear(&got);
    index = 0;
    // Index 0 lies just below the lower bound and index 4 just above the upper one, so both edges
    // of the range are tried.
    EXPECT_EQ(SafeArrayGetElement(array, &index, &got), DISP_E_BADINDEX);
    index = 4;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &text), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    // One element from lower bound 1, which makes the new upper bound 1 and cuts off indices 2 and
    // 3.
    const SAFEARRAYBOUND shorter = {1, 1};
    EXPECT_EQ(SafeArrayRedim(array, &shorter), S_OK);  // frees the string at index 2
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(upper, 1);
    index = 2;
    // The copy still has its string although the original lost its own in the Redim, so
    // SafeArrayCopy must have copied the strings and not the pointers.
    EXPECT_EQ(SafeArrayGetElement(copy, &index, &got), S_OK);
    EXPECT_EQ(std::u16string(got.bstrVal), u"kept");
    VariantClear(&got);

    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
    // SafeArrayAccessData locks the array, and a locked array is not destroyed. The array
    // therefore stays valid, and the same call succeeds after the lock is released.
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);

    // Two dimensions, indices leftmost first: element [1][2] of a 2 x 3 array of I4 sits at
    // 1 * 3 + 2 = 5 (by hand, row-major over the indices as given).
    const SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
    SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(grid, nullptr);
    // Read as row 1, column 2. The upper bounds checked below are 1 and 2, as both dimensions
    // start at 0.
    const LONG at[2] = {1, 2};
    const LONG value = 77;
    EXPECT_EQ(SafeArrayPutElement(grid, at, &value), S_OK);
    EXPECT_EQ(static_cast<LONG*>(grid->pvData)[5], 77);
    EXPECT_EQ(SafeArrayGetUBound(grid, 1, &upper), S_OK);
    EXPECT_EQ(upper, 1);
    EXPECT_EQ(SafeArrayGetUBound(grid, 2, &upper), S_OK);
    EXPECT_EQ(upper, 2);
    SafeArrayDestroy(grid);

    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    // The variant takes over the copy made above, so there is no SafeArrayDestroy for it.
    holder.parray = copy;
    EXPECT_EQ(VariantClear(&holder), S_OK);  // frees the array with its string
    // An element type that is not supported gives null and no array.
    EXPECT_EQ(SafeArrayCreateVector(static_cast<VARTYPE>(36), 0, 1), nullptr);
}
