// The macOS stand-ins: strings, the program's own path, Info.plist identifiers.
#include <CoreFoundation/CoreFoundation.h>
#include <mach-o/dyld.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

// Checks the string, program path and property list helpers against values worked out by hand or
// read from the system. The tests share no state: the first compares the live object count with
// the one at its start, so a missing release or an extra object shows up, and the last two run on
// their own local inputs.
TEST(MacBase, StringsFromUtf8)
{
    const long before = macstandin::liveObjects();
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "Да \xF0\x9F\x98\x80", kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    // by hand: two Cyrillic letters, a blank and one character outside the BMP (two units)
    EXPECT_EQ(CFStringGetLength(s), 5);
    char buffer[16];
    ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(buffer), "Да \xF0\x9F\x98\x80");
    // The text takes 9 bytes in UTF-8 (2 + 2 + 1 + 4) and a terminator, so 16 bytes hold it and 4
    // do not.
    EXPECT_FALSE(CFStringGetCString(s, buffer, 4, kCFStringEncodingUTF8));  // too small
    // Creation gave one reference and this adds a second, so two releases are needed before the
    // count returns to its start.
    CFRetain(s);
    CFRelease(s);
    CFRelease(s);
    EXPECT_EQ(macstandin::liveObjects(), before);
    struct Case {
        const char* bytes;
        const char* why;
    } bad[] = {
        {"\xC3", "cut off"}, {"\xC0\x80", "overlong"}, {"\xED\xA0\x80", "a surrogate"}, {"\xF4\x90\x80\x80", "beyond U+10FFFF"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, c.bytes, kCFStringEncodingUTF8), nullptr);
    }
}

TEST(MacBase, ExecutablePath)
{
    char expected[PATH_MAX];
    // The system's own link supplies the expected path, independent of the function tested.
    ASSERT_NE(::realpath("/proc/self/exe", expected), nullptr);
    char path[1025];
    uint32_t size = sizeof path;
    ASSERT_EQ(_NSGetExecutablePath(path, &size), 0);
    EXPECT_EQ(std::string(path), expected);
    uint32_t small = 2;
    EXPECT_EQ(_NSGetExecutablePath(path, &small), -1);
    EXPECT_EQ(small, std::string(expected).size() + 1);  // the size needed, with the terminator
}

TEST(MacBase, PlistIdentifier)
{
    struct Case {
        const char* plist;
        const char* id;
    } cases[] = {
        // by hand, after the key/string pairs of a property list
        {"<dict><key>CFBundleIdentifier</key>\n\t<string>vorn.ExtCompAdapter</string></dict>", "vorn.ExtCompAdapter"},
        {"<dict><key>CFBundleName</key><string>x</string></dict>", ""},
        {"<key>CFBundleIdentifier</key><integer>1</integer>", ""},
        {"<key>CFBundleIdentifier</key><string>open", ""},
        {"", ""},
    };
    // An absent key, a value that is not a string, an unclosed string and an empty text must each
    // give an empty identifier.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plist);
        EXPECT_EQ(macstandin::plistIdentifier(c.plist), c.id);
    }
}
