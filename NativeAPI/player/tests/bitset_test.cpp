#include <gtest/gtest.h>

#include <string>

#include "PBitset.h"

namespace {
std::string text(const PBitset& set)
{
    return set.toString().toStdString();
}
} // namespace

TEST(PBitset, OwnedBitsAndOrder)
{
    struct Case {
        int order;
        unsigned char byte1;      // byte 1 after setting bit 11 of a 12-bit set
        const char* byte1AsText;  // the same byte from 0x80 down
    } cases[] = {
        {0, 0x08, "00001000"}, // least significant first: 11 mod 8 = 3 -> 0x08
        {1, 0x10, "00010000"}, // most significant first: 7 - 3 = 4 -> 0x10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        PBitset set(12UL);
        set.setOrder(c.order);
        EXPECT_EQ(set.size(), 12u);
        ASSERT_EQ(set.record()->storage.size(), 2u); // ceil(12 / 8) zero bytes
        EXPECT_EQ(text(set), "000000000000");
        set.set(11, true);
        EXPECT_EQ(set.record()->readable[1], c.byte1);
        EXPECT_EQ(set.record()->readable[0], 0);
        EXPECT_TRUE(set.isSet(11));
        EXPECT_FALSE(set.isSet(10));
        EXPECT_EQ(text(set), std::string("0000") + c.byte1AsText);
        PBitset copy = set;
        set.set(11, false);
        EXPECT_FALSE(copy.isSet(11)); // the copy shares the bits
    }
}

TEST(PBitset, CallersBuffer)
{
    unsigned char buffer[3] = {0, 0, 0};
    PBitset set(buffer, 3);
    EXPECT_EQ(set.size(), 24u);
    set.setOrder(1);
    set.set(0, true);
    EXPECT_EQ(buffer[0], 0x80); // bit 0 under order 1 is the 0x80 bit, seen at once
    set.setOrder(0);
    set.set(9, true);
    EXPECT_EQ(buffer[1], 0x02); // order 0: 9 mod 8 = 1 -> 0x02
    buffer[2] = 0x01;
    EXPECT_TRUE(set.isSet(16)); // the caller's change is seen through the set
}

TEST(PBitset, ReadOnlyBuffer)
{
    const unsigned char bytes[1] = {0x05};
    PBitset set(bytes, 1);
    EXPECT_TRUE(set.isSet(0));
    EXPECT_TRUE(set.isSet(2));
    set.set(1, true);
    EXPECT_FALSE(set.isSet(1));
    EXPECT_EQ(bytes[0], 0x05);
}

TEST(PBitset, OutOfRangeAndEmpty)
{
    PBitset set(12UL);
    set.set(12, true); // index equal to the size
    EXPECT_FALSE(set.isSet(12));
    EXPECT_EQ(text(set), "000000000000");

    unsigned char none[1] = {0xFF};
    for (const PBitset& empty : {PBitset(), PBitset(0UL), PBitset(none, 0)}) {
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_FALSE(empty.isSet(0));
        EXPECT_EQ(text(empty), "");
    }
}

TEST(PBitset, CopiesShareBits)
{
    PBitset a(16UL);
    PBitset b;
    b = a;
    a.set(3, true);
    EXPECT_TRUE(b.isSet(3));
}

TEST(PBitset, OrderKeepsLowEightBits)
{
    PBitset set(8UL);
    set.setOrder(257); // 257 & 0xFF = 1
    EXPECT_EQ(set.order(), 1);
    set.setOrder(2); // any other value reads as order 0 for addressing
    set.set(0, true);
    EXPECT_EQ(set.order(), 2);
    EXPECT_EQ(text(set), "00000001");
}

TEST(PBitset, ToStringIsByteWise)
{
    struct Case {
        std::string bytes;
        unsigned long bits;
        std::string expected;
    } cases[] = {
        {std::string("\x01\x80", 2), 16, "0000000110000000"}, // worked example
        {std::string("\x05", 1), 4, "0101"},                  // 4 low bits of 0x05
        {std::string("\x0A\xFF", 2), 12, "101011111111"},     // low 4 bits of 0x0A, then 0xFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        PBitset set(c.bits);
        ASSERT_EQ(set.record()->storage.size(), c.bytes.size());
        for (size_t b = 0; b < c.bytes.size(); ++b)
            set.record()->writable[b] = static_cast<unsigned char>(c.bytes[b]);
        EXPECT_EQ(text(set), c.expected);
        set.setOrder(1); // the text does not depend on the order setting
        EXPECT_EQ(text(set), c.expected);
    }
}

TEST(PBitset, MakeSubsetSizesOnly)
{
    PBitset source(16UL);
    for (unsigned long i = 0; i < 16; ++i)
        source.set(i, true);
    PBitset sub = source.makeSubset(2, 10);
    EXPECT_EQ(sub.size(), 8u);
    EXPECT_EQ(sub.order(), 0);
    EXPECT_EQ(text(sub), "00000000");
}
