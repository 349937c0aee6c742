// The ProgID table, Automation strings and values, global memory and object creation.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <ole2.h>

#include "testsupport.h"

namespace com = winstandin::com;

TEST(ComLayer, GuidsAndTheProgIdTable)
{
    CLSID id;
    // The last digit is a lower-case 'a' among capitals, so this also checks that both cases are
    // read; it ends up in the byte 0x5A.
    ASSERT_TRUE(com::parseGuid("{6B3E2F10-4C1D-4F7A-9A51-2D770E3C815a}", id));
    // Source: the text form's fields, read by hand: Data1, Data2, Data3, then 8 bytes.
    EXPECT_EQ(id.Data1, 0x6B3E2F10u);
    EXPECT_EQ(id.Data2, 0x4C1D);
    EXPECT_EQ(id.Data3, 0x4F7A);
    EXPECT_EQ(id.Data4[0], 0x9A);
    EXPECT_EQ(id.Data4[7], 0x5A);
    // In turn: no braces, a last group two digits short, an underscore for a hyphen, a letter that
    // is no hex digit, and no text.
    for (const char* bad : {"6B3E2F10-4C1D-4F7A-9A51-2D770E3C815A", "{6B3E2F10-4C1D-4F7A-9A51-2D770E3C815}",
                            "{6B3E2F10_4C1D-4F7A-9A51-2D770E3C815A}", "{6B3E2F1G-4C1D-4F7A-9A51-2D770E3C815A}", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(com::parseGuid(bad, id));
    }
    // Two of the lines must survive. The comment, the blank line, the bad class id and the entry
    // without a library are skipped; a trailing carriage return is cut off, and the path runs to
    // the end of its line, blanks included.
    const auto entries = com::parseRegistry(
        "# comment\n\nA.B {00000001-0000-0000-0000-000000000000} /lib/one.so\r\n"
        "Broken {xyz} /lib/two.so\nNoLibrary {00000002-0000-0000-0000-000000000000}\n"
        "C.D {00000003-0000-0000-0000-000000000000} /a path/with blanks.so\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].progId, "A.B");
    EXPECT_EQ(entries[0].library, "/lib/one.so");
    EXPECT_EQ(entries[1].clsid.Data1, 3u);
    EXPECT_EQ(entries[1].library, "/a path/with blanks.so");
}

TEST(ComLayer, Strings)
{
    BSTR s = SysAllocString(u"Puma");
    ASSERT_NE(s, nullptr);
    // Source: 4 UTF-16 units are 8 bytes, and the text keeps its terminating zero unit.
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(SysStringByteLen(s), 8u);
    EXPECT_EQ(s[4], 0);
    SysFreeString(s);
    BSTR blank = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(blank), 3u);
    EXPECT_EQ(blank[0], 0);
    SysFreeString(blank);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocStringLen(u"", 0x7FFFFFFF), nullptr); // beyond what a length prefix holds

    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"x");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(ComLayer, GlobalMemoryHandlesFit32Bits)
{
    // The test compares against this count and not against zero, since blocks from elsewhere in
    // the process may be alive.
    const int before = com::liveGlobalBlocks();
    HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 64);
    HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    EXPECT_LE(reinterpret_cast<uintptr_t>(a), 0xFFFFFFFFu);
    // The 32-bit number, widened again, is the same handle.
    HGLOBAL back = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a))));
    EXPECT_EQ(GlobalSize(back), 64u);
    auto* p = static_cast<unsigned char*>(GlobalLock(back));
    ASSERT_NE(p, nullptr);
    p[63] = 7;
    // FALSE is the expected answer here: GlobalUnlock returns it when the lock count has dropped
    // to zero.
    EXPECT_FALSE(GlobalUnlock(back));
    EXPECT_EQ(GlobalFree(a), nullptr);
    // Failure is reported by returning the handle, success by null. No block is allocated in
    // between, so the old number cannot have been given out again.
    EXPECT_EQ(GlobalFree(a), a); // a second free fails
    EXPECT_EQ(GlobalLock(a), nullptr);
    GlobalFree(b);
    EXPECT_EQ(com::liveGlobalBlocks(), before);
}

TEST(ComLayer, CreationFailures)
{
    const std::string dir = testsupport::tempDir();
    const std::string table = dir + "/registry.txt";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the first lookup reads it.
    std::ofstream(table) << "Missing.Library {00000009-0000-0000-0000-000000000000} " << dir << "/none.so\n";
    setenv("TESSARY_COM_REGISTRY", table.c_str(), 1);
    CLSID id;
    EXPECT_EQ(CLSIDFromProgID(u"No.Such", &id), CO_E_CLASSSTRING);
    ASSERT_EQ(CLSIDFromProgID(u"Missing.Library", &id), S_OK);
    // A value other than null, so the check below shows that a failed creation clears the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(id, nullptr, CLSCTX_ALL, IID_IDispatch, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoCreateInstance(id, nullptr, CLSCTX_ALL, IID_IDispatch, &object), REGDB_E_CLASSNOTREG);
    CLSID other = id;
    // Two ways to the same error: above, the class is in the table but its library does not exist;
    // here the class is not in the table at all.
    other.Data1 = 10;
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IDispatch, &object), REGDB_E_CLASSNOTREG);
    CoUninitialize();
    unsetenv("TESSARY_COM_REGISTRY");
    EXPECT_EQ(CLSIDFromProgID(u"Missing.Library", &id), CO_E_CLASSSTRING);
}

TEST(ComLayer, Utf8FromUtf16)
{
    // Source: UTF-8 byte patterns worked by hand for U+0041, U+00E9, U+20AC, U+1F600.
    EXPECT_EQ(com::utf8(u"A\u00e9\u20ac\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // An unpaired surrogate becomes U+FFFD.
    EXPECT_EQ(com::utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    std::string out;
    // The largest two-byte code point: eleven one bits split into 110 11111 and 10 111111, which
    // are DF and BF.
    com::appendUtf8(out, 0x7FF);
    EXPECT_EQ(out, "\xDF\xBF");
}
