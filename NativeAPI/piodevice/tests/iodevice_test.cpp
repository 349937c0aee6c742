/*
 * Tests what the device base classes do by themselves, using a fake device that supplies only the
 * pure data calls. Its counters show whether a request on a byte array got through to the device
 * or was answered earlier. Further tests cover event values, the rule that callbacks are fixed
 * while a device is open, and the parameters of custom devices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PEvent.h"
#include "PIOCustomDevice.h"
#include "PIODevice.h"

namespace {

// Delivers a fixed text and counts the calls that reach it.
class FakeDevice : public PIOCustomDevice {
public:
    using PIODevice::read;
    using PIODevice::peek;
    using PIODevice::write;

    std::string data = "abcd";
    int reads = 0, writes = 0;

    unsigned long availibleBytes() const override { return data.size(); }
    unsigned long read(char* to, unsigned long size) override
    {
        // peek() comes through here as well, so it is counted too. Nothing is consumed: each call
        // starts again at "abcd".
        ++reads;
        unsigned long n = std::min<unsigned long>(size, data.size());
        std::memcpy(to, data.data(), n);
        return n;
    }
    unsigned long peek(char* to, unsigned long size) override { return read(to, size); }
    unsigned long write(const char*, unsigned long length) override
    {
        // Claims the full length and drops the data, so a write test sees just the count and the
        // length.
        ++writes;
        return length;
    }
    int capabilities() const override { return 0; }
};

std::string text(const PByteArray& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
}

} // namespace

TEST(PEvent, TypesAndValues)
{
    PEvent plain;
    EXPECT_EQ(plain.type(), 0);
    PEvent typed(5);
    EXPECT_EQ(typed.type(), 5);
    PIODeviceEvent device;
    EXPECT_EQ(device.type(), 17);
    EXPECT_FALSE(device.value(PString("never")).isValid());
    device.setValue(PString("n"), PVariant(3));
    // Setting a name again replaces its value, hence 4 and not 3 below.
    device.setValue(PString("n"), PVariant(4));
    EXPECT_EQ(device.value(PString("n")).toInt(), 4);
}

// FakeDevice overrides neither open, close, skip nor the waits, so these answers are the base
// class's own: both waits fail even on an open device and skip() moves nothing.
TEST(PIODevice, BaseOperations)
{
    FakeDevice device;
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.openFlags(), 0);
    EXPECT_EQ(device.getLastError().code(), 0);
    EXPECT_TRUE(device.open(0x3));
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.openFlags(), 0x3);
    EXPECT_FALSE(device.waitForReadyRead(10));
    EXPECT_FALSE(device.waitForBytesWriten(10));
    EXPECT_EQ(device.skip(3), 0u);
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.isOpen());
    device.setLastError(PError(7, PString("seven")));
    EXPECT_EQ(device.getLastError().code(), 7);
}

TEST(PIODevice, ByteArrayReadsAndWrites)
{
    FakeDevice device;
    EXPECT_EQ(device.read(0UL).size(), 0u); // count 0: the device is not asked
    EXPECT_EQ(device.reads, 0);
    // The result must shrink to the 4 bytes delivered, not keep the 10 asked for.
    PByteArray got = device.read(10UL); // delivers 4 of 10
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(text(got), "abcd");
    EXPECT_EQ(text(device.peek(2UL)), "ab");
    // Still the whole text, because the fake device keeps its data after a read.
    EXPECT_EQ(text(device.readAll()), "abcd");
    EXPECT_EQ(device.write(PByteArray()), 0u); // empty: the device is not asked
    EXPECT_EQ(device.writes, 0);
    EXPECT_EQ(device.write(PByteArray("xyz")), 3u);
    EXPECT_EQ(device.writes, 1);
}

TEST(PIODevice, CallbacksChangeOnlyWhileClosed)
{
    FakeDevice device;
    int first = 0, second = 0;
    device.setErrorCallback([&](const PError&) { ++first; });
    device.setCallback([&](PEvent*) { ++first; });
    device.open(1);
    // Setters called on an open device are ignored without a report: the two calls below still
    // reach the first pair, and the message handler stays empty.
    device.setErrorCallback([&](const PError&) { ++second; });
    device.setCallback([&](PEvent*) { ++second; });
    device.setDebugMessageHandler([&](const DebugMessageContext&, const std::string&) { ++second; });
    device.errorCallback()(PError());
    // The null event is acceptable because the lambda never looks at its argument.
    device.callback()(nullptr);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(static_cast<bool>(device.debugMessageHandler()));
    device.close();
    // Once the device is closed the setter works again, so this call raises second from 0 to 1.
    device.setErrorCallback([&](const PError&) { ++second; });
    device.errorCallback()(PError());
    EXPECT_EQ(second, 1);
}

TEST(PIOCustomDevice, Parameters)
{
    FakeDevice device;
    // An unknown name gives back the fallback passed in, here 9.
    EXPECT_EQ(device.parameter(PString("absent"), PVariant(9)).toInt(), 9);
    device.setParameter(PString("speed"), PVariant(115200));
    EXPECT_EQ(device.parameter(PString("speed")).toInt(), 115200);
    // There is no result to compare; the test passes this step if the pair returns without
    // blocking.
    device.exclusiveCallBegin();
    device.exclusiveCallEnd();
}
