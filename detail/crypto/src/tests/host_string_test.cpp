// Text results handed to the host, and the add-in's temporary folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "AddInHost.h"
#include "host_string.h"
#include "testsupport.h"
#include "utf_conversion.h"

namespace {

// Checks two services: putting a text into a tVariant in memory taken from the host, and making
// the add-in's temporary folder. The first copies the UTF-16 text with a closing zero unit into a
// block the receiver must release, and answers false when there is nothing to copy or no block to
// be had. The second derives one path from TMPDIR and the process id, and answers an empty text
// when the folder there cannot be made or is not private. TmpdirScope lends each folder test its
// own TMPDIR.
TEST(SetVariantWString, EmptyTextAnswersFalseTypedAsWideString)
{
    addinhost::HostMemory memory;
    tVariant v;
    std::memset(&v, 0, sizeof v);
    v.value.wstr.len = 9;
    EXPECT_FALSE(setVariantWString(&v, u"", &memory));
    EXPECT_EQ(v.type, 22);
    EXPECT_EQ(v.value.wstr.len, 0u);
    EXPECT_EQ(memory.allocations(), 0u);
}

TEST(SetVariantWString, TextOfNCharactersTakesTwoNPlusTwoBytes)
{
    // Sizes: (n + 1) * 2 by hand; the host's blocks are not cleared, so the zero unit shows.
    for (const std::u16string& text : {std::u16string(u"a"), std::u16string(u"Привет"), std::u16string(u"\U00010348x")}) {
        addinhost::HostMemory memory;
        tVariant v;
        std::memset(&v, 0, sizeof v);
        ASSERT_TRUE(setVariantWString(&v, text, &memory));
        EXPECT_EQ(v.type, 22);
        EXPECT_EQ(v.value.wstr.len, text.size());
        // size() counts UTF-16 units, so the last text is 3 long, a surrogate pair and x, and
        // takes 2 * 3 + 2 = 8 bytes.
        EXPECT_EQ(memory.blockSize(v.value.wstr.ptr), 2 * text.size() + 2);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(v.value.wstr.ptr);
        EXPECT_EQ(bytes[2 * text.size()], 0);
        EXPECT_EQ(bytes[2 * text.size() + 1], 0);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.value.wstr.ptr), v.value.wstr.len), text);
        memory.release(v.value.wstr.ptr);
    }
}

TEST(SetVariantWString, RefusedAllocationAndMissingPartsAnswerFalse)
{
    addinhost::HostMemory memory;
    memory.failAllocations(true);
    tVariant v;
    std::memset(&v, 0, sizeof v);
    v.value.wstr.ptr = reinterpret_cast<WCHAR_T*>(&v);
    EXPECT_FALSE(setVariantWString(&v, u"text", &memory));
    EXPECT_EQ(v.value.wstr.ptr, nullptr);
    EXPECT_EQ(v.value.wstr.len, 0u);
    EXPECT_EQ(v.type, 22);

    tVariant untouched;
    std::memset(&untouched, 0, sizeof untouched);
    // Without a memory manager the variant is left as it was, type 0, whereas the refused
    // allocation above still set the type and cleared pointer and length.
    EXPECT_FALSE(setVariantWString(&untouched, u"text", nullptr));
    EXPECT_EQ(untouched.type, 0);
    EXPECT_FALSE(setVariantWString(nullptr, u"text", &memory));
}

// Points TMPDIR at a folder for one scope and puts the former state back, keeping unset apart from
// empty. The old value is copied because setenv may invalidate the pointer getenv gave.
struct TmpdirScope {
    std::string saved;
    bool had;
    explicit TmpdirScope(const std::string& value)
    {
        const char* v = std::getenv("TMPDIR");
        had = v != nullptr;
        if (had)
            saved = v;
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirScope()
    {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

std::string expectedFolder(const std::string& tmp)
{
    return tmp + "/T8EXT" + std::to_string(::getpid());
}

TEST(CreateTempFolder, TwiceGivesOnePrivatePath)
{
    // The folder's name depends only on TMPDIR and the process id, so tests in this one process
    // need separate parents to start without it.
    const std::string tmp = testsupport::tempDir() + "/twice";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    TmpdirScope scope(tmp);
    const std::string first = wstringToUtf8(createTempFolder());
    // Name: the temporary folder, "T8EXT" and the process id.
    EXPECT_EQ(first, expectedFolder(tmp));
    struct stat st;
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(wstringToUtf8(createTempFolder()), first);
}

TEST(CreateTempFolder, UnusableTemporaryFolderGivesEmpty)
{
    const std::string base = testsupport::tempDir();
    const std::string file = base + "/plainfile";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    for (const std::string& tmp : {base + "/does/not/exist", file}) {
        SCOPED_TRACE(tmp);
        TmpdirScope scope(tmp);
        EXPECT_TRUE(createTempFolder().empty());
    }
    // Root is not bound by the 0500 mode and could create the folder, so the case holds only for
    // other users.
    if (::geteuid() != 0) {
        const std::string readOnly = base + "/readonly";
        ASSERT_EQ(::mkdir(readOnly.c_str(), 0500), 0);
        TmpdirScope scope(readOnly);
        EXPECT_TRUE(createTempFolder().empty());
    }
}

TEST(CreateTempFolder, RefusesALinkOrAFolderOthersCanWrite)
{
    const std::string base = testsupport::tempDir();
    const std::string target = base + "/elsewhere";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);

    const std::string linked = base + "/linked";
    ASSERT_EQ(::mkdir(linked.c_str(), 0700), 0);
    // The link points at a 0700 folder of the same owner, so being a link is the only ground for
    // refusal.
    ASSERT_EQ(::symlink(target.c_str(), expectedFolder(linked).c_str()), 0);
    {
        TmpdirScope scope(linked);
        EXPECT_TRUE(createTempFolder().empty());
    }

    const std::string shared = base + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(expectedFolder(shared).c_str(), 0700), 0);
    // chmod sets the bits exactly; a mode given to mkdir would be cut by the umask.
    ASSERT_EQ(::chmod(expectedFolder(shared).c_str(), 0777), 0);
    {
        TmpdirScope scope(shared);
        EXPECT_TRUE(createTempFolder().empty());
    }

    // Giving a folder to another owner needs root. Its mode stays 0700, so only the owner differs.
    if (::geteuid() == 0) {
        const std::string foreign = base + "/foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(expectedFolder(foreign).c_str(), 0700), 0);
        ASSERT_EQ(::chown(expectedFolder(foreign).c_str(), 65534, 65534), 0);
        TmpdirScope scope(foreign);
        EXPECT_TRUE(createTempFolder().empty());
    }
}

} // namespace
