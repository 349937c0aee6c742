/*
 * Checks a byte array whose copies share one record until a write detaches the writer, and a
 * memory view that works directly on the caller's buffer. Most sharing tests copy an array, change
 * one side through a different write path, then compare both texts. Writing through is the
 * deliberate exception: it leaves the record shared, so the other holders see the change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PByteArray.h"

namespace {
std::string text(const PByteArray& a)
{
    // An empty array may have a null pointer, so it is not passed to std::string; the explicit
    // size keeps embedded zero bytes.
    return a.size() ? std::string(reinterpret_cast<const char*>(a.constData()), a.size()) : std::string();
}
}  // namespace

TEST(PByteArray, ConstructionShapes)
{
    // Worked examples.
    PByteArray none;
    EXPECT_EQ(none.constData(), nullptr);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.isValid());

    PByteArray zeroSized(0ul);
    // A size of zero still yields a non-null pointer here, so validity cannot be judged by the
    // pointer alone.
    EXPECT_NE(zeroSized.constData(), nullptr);
    EXPECT_FALSE(zeroSized.isValid());

    PByteArray three(3ul);
    ASSERT_TRUE(three.isValid());
    EXPECT_EQ(three.size(), 3u);
    // Index 3 is one past the size: it reads the zero byte kept after the data.
    for (unsigned long i = 0; i < 4; ++i)
        EXPECT_EQ(three.constData()[i], 0);

    PByteArray abc("abc");
    EXPECT_EQ(abc.size(), 3u);
    EXPECT_EQ(abc.constData()[3], 0);  // the byte after the data

    const unsigned char data[] = {1, 2};
    // Unlike the size constructor above, a source or fill value with count 0 leaves the pointer
    // null.
    EXPECT_EQ(PByteArray(data, 0).constData(), nullptr);
    EXPECT_EQ(PByteArray(static_cast<unsigned char>(7), 0).constData(), nullptr);
    PByteArray filled(static_cast<unsigned char>(7), 2);
    EXPECT_EQ(filled.constData()[1], 7);
    EXPECT_EQ(filled.constData()[2], 0);
    EXPECT_EQ(abc.mitype(), 7);
}

TEST(PByteArray, WritesDetach)
{
    PByteArray a("abc");
    PByteArray b(a);
    EXPECT_TRUE(a.sharesWith(b));
    b.set(0, 'x');
    EXPECT_EQ(text(a), "abc");
    EXPECT_EQ(text(b), "xbc");

    PByteArray c(a);
    c.clear();
    EXPECT_EQ(text(a), "abc");
    EXPECT_EQ(c.size(), 0u);

    PByteArray d(a);
    // Asking for the mutable pointer is itself what detaches, before the byte is stored.
    d.data()[1] = 'y';
    (*d)[2] = 'z';
    EXPECT_EQ(text(a), "abc");
    EXPECT_EQ(text(d), "ayz");

    PByteArray e(a);
    e[0] = 'q';
    EXPECT_EQ(text(a), "abc");

    PByteArray f(a);
    // Unlike clear(), this keeps the size and overwrites the bytes with zeros.
    f.zero();
    EXPECT_EQ(text(a), "abc");
    EXPECT_EQ(f.constData()[0], 0);
    EXPECT_EQ(f.size(), 3u);

    PByteArray g(a);
    g.set(3, 'n');  // index equal to the size: ignored (worked example)
    EXPECT_EQ(text(g), "abc");
    // An ignored write must not detach either.
    EXPECT_TRUE(g.sharesWith(a));
}

TEST(PByteArray, EmptyArraysWrittenStandAlone)
{
    // Default arrays share one empty record; every write leaves the others empty.
    PByteArray a, b, c, d, e;
    a.add("xy", 2);
    b += PByteArray("z");
    c.zero();
    d.set(0, 'q');
    EXPECT_EQ(e.data(), nullptr);
    EXPECT_EQ(text(a), "xy");
    EXPECT_EQ(text(b), "z");
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(d.size(), 0u);
    // New default arrays are made after the writes to show that the shared empty record itself was
    // not altered.
    EXPECT_EQ(PByteArray().size(), 0u);
    EXPECT_EQ(PByteArray().constData(), nullptr);
    EXPECT_FALSE(PByteArray().isValid());
}

TEST(PByteArray, WriteThroughSharesTheChange)
{
    PByteArray owner(3ul);
    PByteArray painter(owner);
    // This pointer skips the detach, so the byte lands in the record owner also holds.
    painter.writeThroughData()[0] = 0x55;
    EXPECT_EQ(owner.constData()[0], 0x55);
    EXPECT_TRUE(owner.sharesWith(painter));
    EXPECT_EQ(PByteArray().writeThroughData(), nullptr);
}

TEST(PByteArray, Appending)
{
    PByteArray a("abc");
    PByteArray before(a);
    a += PByteArray();
    EXPECT_TRUE(a.sharesWith(before));  // appending nothing changes nothing
    const unsigned char two[] = {'d', 'e'};
    a.add(two, 2);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(text(a), "abcde");
    EXPECT_EQ(a.constData()[5], 0);
    EXPECT_EQ(text(before), "abc");
    // A null source adds nothing, even with a non-zero count.
    a.add(static_cast<const unsigned char*>(nullptr), 4);
    EXPECT_EQ(a.size(), 5u);
    // Source and target are the same bytes, so growing the array must not lose them before they
    // are copied: 5 bytes become 10.
    a += a;  // from itself
    EXPECT_EQ(text(a), "abcdeabcde");
    PByteArray empty;
    empty += PByteArray("xy");
    EXPECT_EQ(text(empty), "xy");
}

TEST(PByteArray, Base64AndHex)
{
    const unsigned char bytes[] = {0x0A, 0xFF};
    // Worked examples.
    EXPECT_EQ(text(PByteArray(bytes, 2).toHex()), "0AFF");
    EXPECT_EQ(text(PByteArray("foo").toBase64()), "Zm9v");
    EXPECT_EQ(PByteArray().toBase64().size(), 0u);
    EXPECT_EQ(PByteArray().toHex().size(), 0u);
    // RFC 4648 vector.
    EXPECT_EQ(text(PByteArray("foobar").toBase64()), "Zm9vYmFy");
}

TEST(PByteArray, Equality)
{
    EXPECT_TRUE(PByteArray("ab") == PByteArray("ab"));
    EXPECT_FALSE(PByteArray("ab") == PByteArray("abc"));
    // A null pointer and a zero-sized block compare equal, since both hold no bytes.
    EXPECT_TRUE(PByteArray() == PByteArray(0ul));
}

TEST(PMemoryRef, Views)
{
    unsigned char buffer[4] = {1, 2, 3, 4};
    PMemoryRef writable(buffer, 4);
    EXPECT_EQ(writable.mitype(), 3);
    EXPECT_TRUE(writable.isValid());
    writable.data()[0] = 9;
    EXPECT_EQ(buffer[0], 9);
    const unsigned char* ro = buffer;
    PMemoryRef readOnly(ro, 4);
    EXPECT_EQ(readOnly.data(), nullptr);
    // The cast selects the const overload, which still gives the address; the non-const one
    // answers null for a read-only view.
    EXPECT_EQ(static_cast<const PMemoryRef&>(readOnly).data(), buffer);
    EXPECT_FALSE(PMemoryRef().isValid());
    PIMemory* base = &writable;
    EXPECT_EQ(base->size(), 4u);
}
