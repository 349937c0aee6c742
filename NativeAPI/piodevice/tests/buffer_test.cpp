/*
 * Checks the storage rules of PBuffer, then the same rules and the waiting of PThreadSafeBuffer.
 * The first group runs on one thread and follows the read and write positions through small
 * buffers, where each count can be worked out by hand. The second adds threads that write or close
 * while another waits. Those tests use short sleeps to make the waiter likely to be blocked first,
 * yet their expected results hold in either order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "PBuffer.h"
#include "PThreadSafeBuffer.h"

namespace {
std::string text(const PByteArray& bytes)
{
    // The size is passed along, so zero bytes inside the data do not cut the string short.
    return std::string(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
}
const int RW = PIODevice::ReadWrite;
const int Rewind = PIODevice::Rewind;
} // namespace

TEST(PBuffer, CapacityLimitsWrites)
{
    PBuffer buffer(8);
    ASSERT_TRUE(buffer.open(RW));
    EXPECT_EQ(buffer.write("0123456789", 10), 8u); // capacity 8 keeps 8 of 10
    EXPECT_EQ(buffer.write("x", 1), 0u);            // no wrap-around
    EXPECT_EQ(buffer.availibleBytes(), 8u);
    EXPECT_EQ(buffer.availibleSpace(), 0u);
    EXPECT_EQ(text(buffer.readAll()), "01234567");
}

// A full buffer takes new data after being emptied only if it was opened with the Rewind bit.
TEST(PBuffer, RewindRule)
{
    struct Case {
        int mode;
        unsigned long secondWrite;
    } cases[] = {
        {RW | Rewind, 8}, // read empty: both positions back to 0
        {RW, 0},          // without the bit the buffer stays full
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        PBuffer buffer(8);
        buffer.open(c.mode);
        buffer.write("01234567", 8);
        char out[8];
        EXPECT_EQ(buffer.read(out, 8), 8u);
        EXPECT_EQ(buffer.write("abcdefgh", 8), c.secondWrite);
    }
    PBuffer skipping(4);
    skipping.open(RW | Rewind);
    skipping.write("abcd", 4);
    // Asking for 10 skips just the 4 bytes present. That empties the buffer, so skip() has to
    // rewind it as read() does, or the next write would store 0.
    EXPECT_EQ(skipping.skip(10), 4u);
    EXPECT_EQ(skipping.write("wxyz", 4), 4u);
}

TEST(PBuffer, CloseAndReopen)
{
    PBuffer buffer(16);
    buffer.open(RW);
    buffer.write("hello", 5);
    char two[2];
    // Two bytes are consumed so that the checks below can show that buffer() and a reopen for
    // reading ignore the old read position.
    buffer.read(two, 2);
    EXPECT_TRUE(buffer.close());
    EXPECT_FALSE(buffer.close()); // not open any more
    EXPECT_EQ(text(buffer.buffer()), "hello");
    buffer.open(PIODevice::ReadOnly); // the same data again from the start
    EXPECT_EQ(text(buffer.readAll()), "hello");
    buffer.close();
    buffer.open(PIODevice::WriteOnly | PIODevice::ReadOnly); // the write bit discards it
    EXPECT_EQ(buffer.availibleBytes(), 0u);
}

// Opened for reading with nothing written, all 4 bytes of capacity count as data. Opening with the
// write bit gives 0 instead, as CloseAndReopen shows.
TEST(PBuffer, NeverWrittenOffersTheWholeStorage)
{
    PBuffer buffer(4);
    buffer.open(PIODevice::ReadOnly);
    EXPECT_EQ(buffer.availibleBytes(), 4u);
    EXPECT_EQ(buffer.read(4UL).size(), 4u);
}

TEST(PBuffer, DataConstructorAndSetData)
{
    PBuffer buffer(PByteArray("abcdef"), 4);
    EXPECT_EQ(buffer.capacity(), 4u);
    EXPECT_EQ(text(buffer.buffer()), "abcd"); // cut to the capacity
    // The new data replace the old ones instead of being appended, so "xy" remains, not "abcdxy"
    // or its first 4 bytes.
    buffer.setData(PByteArray("xy"));
    EXPECT_EQ(text(buffer.buffer()), "xy");
    buffer.open(PIODevice::ReadOnly);
    EXPECT_EQ(text(buffer.readAll()), "xy");
}

TEST(PBuffer, SetCapasity)
{
    PBuffer buffer(8);
    buffer.open(RW);
    buffer.write("abcdef", 6);
    // Six bytes are stored and none read; the cut to 3 lowers the write position from 6 to 3,
    // which leaves "abc" to read.
    buffer.setCapasity(3); // below the write position: data cut, positions lowered
    EXPECT_EQ(buffer.capacity(), 3u);
    EXPECT_EQ(buffer.availibleBytes(), 3u);
    EXPECT_EQ(text(buffer.readAll()), "abc");
    buffer.setCapasity(10); // larger: content kept at the start
    EXPECT_EQ(buffer.capacity(), 10u);
    buffer.close();
    buffer.open(PIODevice::ReadOnly);
    EXPECT_EQ(text(buffer.read(3UL)), "abc");
}

TEST(PBuffer, ModeBits)
{
    PBuffer buffer(8);
    buffer.open(PIODevice::WriteOnly);
    EXPECT_EQ(buffer.write("abcd", 4), 4u);
    char out[4];
    EXPECT_EQ(buffer.read(out, 4), 0u); // no read bit
    EXPECT_EQ(buffer.peek(out, 4), 0u);
    // The refused read and peek above consumed nothing, so all 4 bytes are still there and
    // skipping 2 leaves 2.
    EXPECT_EQ(buffer.skip(2), 2u); // skip needs no read bit
    EXPECT_EQ(buffer.availibleBytes(), 2u);
    buffer.close();
    buffer.open(PIODevice::ReadOnly);
    EXPECT_EQ(buffer.write("x", 1), 0u); // no write bit
    PBuffer closed(4);
    EXPECT_EQ(closed.read(out, 4), 0u);
    EXPECT_EQ(closed.skip(4), 0u);
    EXPECT_EQ(closed.availibleBytes(), 0u);
    EXPECT_FALSE(closed.waitForReadyRead(0)); // a plain buffer cannot be waited on
}

TEST(PThreadSafeBuffer, SameRulesUnderTheLock)
{
    PThreadSafeBuffer buffer(8);
    ASSERT_TRUE(buffer.open(RW | Rewind));
    EXPECT_EQ(buffer.write("0123456789", 10), 8u);
    // Peeking moves no position: "012" is still there for skip(3) to drop, and readAll() then gets
    // the other five bytes.
    EXPECT_EQ(text(buffer.peek(3UL)), "012");
    EXPECT_EQ(buffer.skip(3), 3u);
    EXPECT_EQ(text(buffer.readAll()), "34567");
    EXPECT_EQ(buffer.write("ab", 2), 2u); // rewound
    EXPECT_EQ(text(buffer.buffer()), "ab");
}

TEST(PThreadSafeBuffer, WaitWithoutWriter)
{
    PThreadSafeBuffer buffer(8);
    EXPECT_FALSE(buffer.waitForReadyRead(0)); // closed
    buffer.open(RW);
    EXPECT_FALSE(buffer.waitForReadyRead(0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(buffer.waitForReadyRead(100)); // returns after its time-out
    // Only the lower bound is checked, since a busy machine may return much later than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    buffer.write("x", 1);
    EXPECT_TRUE(buffer.waitForReadyRead(0));
    EXPECT_TRUE(buffer.waitForBytesWriten(0));
    PThreadSafeBuffer writeOnly(8);
    writeOnly.open(PIODevice::WriteOnly);
    EXPECT_FALSE(writeOnly.waitForReadyRead(10)); // no read bit
}

TEST(PThreadSafeBuffer, WaitEndsWhenAWriterWrites)
{
    PThreadSafeBuffer buffer(8);
    buffer.open(RW);
    std::thread writer([&] {
        // If the write should still come before the wait, the wait finds data and is true at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        buffer.write("abc", 3);
    });
    EXPECT_TRUE(buffer.waitForReadyRead(5000)); // well before the time-out
    writer.join();
    EXPECT_EQ(text(buffer.readAll()), "abc");
}

TEST(PThreadSafeBuffer, WaitEndsWhenClosed)
{
    // The limited and the unlimited wait must both be woken by close(). With -1 no time-out could
    // end the wait, so a missing wake-up would hang the test.
    for (int timeout : {5000, -1}) {
        SCOPED_TRACE(timeout);
        PThreadSafeBuffer buffer(8);
        buffer.open(RW);
        std::atomic<bool> waiting{false};
        std::thread closer([&] {
            while (!waiting)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            buffer.close();
        });
        // Set just before the wait begins; the closer then sleeps 10 ms more to let this thread
        // block.
        waiting = true;
        EXPECT_FALSE(buffer.waitForReadyRead(timeout));
        closer.join();
    }
}

// Readers and a writer on their own threads; every byte written arrives once.
TEST(PThreadSafeBuffer, ConcurrentReaderAndWriter)
{
    PThreadSafeBuffer buffer(64);
    // Rewind is essential here: 20000 bytes pass through 64, and space comes back only when the
    // reader has emptied the buffer. Without it the writer would stall after byte 64.
    buffer.open(RW | Rewind);
    const int total = 20000;
    std::thread writer([&] {
        int sent = 0;
        while (sent < total) {
            // The letter follows from the position, so byte 27 (sent = 26) is 'a' again. A lost or
            // doubled byte shifts the pattern the reader expects.
            char c = static_cast<char>('a' + sent % 26);
            // When the buffer is full nothing is stored and sent stays put, so the same byte is
            // tried again.
            if (buffer.write(&c, 1) == 1)
                ++sent;
            else
                std::this_thread::yield();
        }
    });
    int received = 0;
    bool ordered = true;
    while (received < total) {
        if (!buffer.waitForReadyRead(1000))
            continue;
        char chunk[16];
        unsigned long n = buffer.read(chunk, sizeof chunk);
        // received runs on across chunks: after a first chunk of 16 bytes the next one must start
        // with 'q'.
        for (unsigned long i = 0; i < n; ++i, ++received)
            ordered &= chunk[i] == static_cast<char>('a' + received % 26);
    }
    writer.join();
    EXPECT_TRUE(ordered);
}
