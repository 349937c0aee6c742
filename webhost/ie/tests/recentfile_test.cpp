// The recent file of a dialog, read through a stand-in "WScript.Shell" registered for the user.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <winreg.h>

#include "RecentFile.h"
#include "testsupport.h"

namespace {

const char16_t kShellClass[] = u"{5C3A1E0B-7D41-4F6A-9B2E-3A8C1D5E7F90}";  // TestWScriptShell.cpp
// Ends in a backslash: the tests append an extension such as "txt", or "*", to name one list.
const char16_t kMruKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\OpenSaveMRU\\";

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Creates the key if needed and writes one string value; a null name writes the key's default
// value. The size is in bytes and includes the terminating zero, so "cba" takes (3 + 1) * 2 = 8.
void setText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(key);
}

class IeHostRecentFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testsupport::tempDir();
        setenv("TESSARY_REGISTRY", (m_dir + "/reg").c_str(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override { CoUninitialize(); }
    // Writes the two steps COM follows from a ProgID: to its CLSID, then to the library that
    // serves it. SetUp does not call this, so a test starts without the shell object.
    void registerShell()
    {
        setText(HKEY_CLASSES_ROOT, u"WScript.Shell\\CLSID", nullptr, kShellClass);
        setText(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kShellClass + u"\\InprocServer32", nullptr,
                wide(std::string(TESSARY_LIB_DIR) + "/libie_test_wscript_shell.so"));
    }
    std::u16string file(const std::string& name)
    {
        // The temporary stream is destroyed at the end of this statement, so the file exists and
        // is closed before its path is returned.
        std::ofstream(m_dir + "/" + name) << "x";
        return wide(m_dir + "/" + name);
    }
    HRESULT find(const char16_t* name, std::u16string& found)
    {
        BSTR text = SysAllocString(name);
        BSTR path = nullptr;
        const HRESULT hr = iehost::findRecentDialogFile(text, &path);
        // The text "(null)" keeps a null result apart from an empty string. The copy is made
        // before the BSTR is freed, and SysFreeString accepts null.
        found = path ? std::u16string(path, SysStringLen(path)) : std::u16string(u"(null)");
        SysFreeString(text);
        SysFreeString(path);
        return hr;
    }
    std::string m_dir;
};

TEST_F(IeHostRecentFile, WithoutTheShellObjectItsFailureIsTheAnswer)
{
    std::u16string found;
    // Source: CLSIDFromProgID of an unregistered ProgID answers CO_E_CLASSSTRING (COM's rule).
    EXPECT_EQ(find(u"report.txt", found), CO_E_CLASSSTRING);
    EXPECT_EQ(found, u"(null)");
}

TEST_F(IeHostRecentFile, TheListIsWalkedInItsOrder)
{
    registerShell();
    const std::u16string older = file("old-report.txt");
    const std::u16string newer = file("report.txt");
    const std::u16string table = file("report.csv");
    // The directory "gone" is never created, so this entry names a file that cannot exist.
    const std::u16string gone = wide(m_dir + "/gone/report.txt");
    // "MRUList" names the entries most recent first: c (a missing file), b, then a.
    setText(HKEY_CURRENT_USER, std::u16string(kMruKey) + u"txt", u"MRUList", u"cba");
    setText(HKEY_CURRENT_USER, std::u16string(kMruKey) + u"txt", u"a", newer);
    setText(HKEY_CURRENT_USER, std::u16string(kMruKey) + u"txt", u"b", older);
    setText(HKEY_CURRENT_USER, std::u16string(kMruKey) + u"txt", u"c", gone);
    setText(HKEY_CURRENT_USER, std::u16string(kMruKey) + u"*", u"MRUList", u"a");
    setText(HKEY_CURRENT_USER, std::u16string(kMruKey) + u"*", u"a", table);

    // Sources: the lists written above; 0x80070003 is ERROR_PATH_NOT_FOUND as an HRESULT,
    // 0x80070002 ERROR_FILE_NOT_FOUND, what the stand-in's RegRead answers for a missing value.
    struct Case {
        const char16_t* name;
        HRESULT hr;
        std::u16string path;
        const char* why;
    } cases[] = {
        {u"report.txt", S_OK, older, "b holds the name and exists; c, before it, does not exist"},
        {u"old-report.txt", S_OK, older, "only b holds this name"},
        {u"/report.txt", S_OK, newer, "only a holds it: b has \"-report\""},
        {u"", S_OK, table, "an empty name: the \"*\" list, whose every entry holds it"},
        {u"summary.txt", static_cast<HRESULT>(0x80070003u), u"(null)", "no entry holds the name"},
        {u"report.doc", static_cast<HRESULT>(0x80070002u), u"(null)", "no \"doc\" list: RegRead fails"},
    };
    // Names match as substrings of the whole path. For "/report.txt" the walk passes c, whose file
    // is missing, then b, where a hyphen stands before "report.txt", and ends at a. The last two
    // cases keep a list without a match apart from a list that is absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::u16string found;
        EXPECT_EQ(find(c.name, found), c.hr);
        EXPECT_EQ(found, c.path);
    }
}

} // namespace
