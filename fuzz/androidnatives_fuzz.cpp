// The natives Java calls with what it received: bytes and errors into the TCP and UDP
// devices, lines into a native logger. A small in-process stand-in of the VM and of the JNI
// function table stands in for Java. Input: records of an operation byte, a length byte and
// that many payload bytes. Handles are live devices and loggers, or numbers from the input
// (which must be ignored).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PAndroidLog.h"
#include "PEvent.h"
#include "PLogger.h"
#include "PString.h"
#include "PTcpSocket.h"
#include "PUdpSocket.h"

// These are declared by hand with C linkage, so the linker matches them by name alone. A changed
// parameter list in the library would still link, and has to be followed here.
extern "C" jint JNI_OnLoad(JavaVM* vm, void*);
extern "C" void Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreData(JNIEnv*, jclass, jlong, jbyteArray);
extern "C" void Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreError(JNIEnv*, jclass, jlong, jint, jstring);
extern "C" void Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreData(JNIEnv*, jclass, jlong, jbyteArray);
extern "C" void Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreError(JNIEnv*, jclass, jlong, jint, jstring);

namespace {

struct FakeString { std::vector<jchar> units; };
struct FakeArray { std::vector<jbyte> bytes; };

// The casts hold because every reference the natives receive here was made from a FakeString or
// FakeArray.
FakeString* asString(jstring s) { return reinterpret_cast<FakeString*>(s); }
FakeArray* asArray(jarray a) { return reinterpret_cast<FakeArray*>(a); }

// Hands out a fresh copy, as a VM may, so a native that keeps the pointer after releasing it
// touches freed memory. The extra unit is left unset because JNI promises no terminator: the
// length comes from GetStringLength.
const jchar* JNICALL getStringChars(JNIEnv*, jstring s, jboolean* isCopy)
{
    if (isCopy != nullptr)
        *isCopy = JNI_TRUE;
    auto* copy = new jchar[asString(s)->units.size() + 1];
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!asString(s)->units.empty())
        std::memcpy(copy, asString(s)->units.data(), asString(s)->units.size() * sizeof(jchar));
    return copy;
}
// Has to be delete[] to match the new[] in getStringChars; a native that forgets the release leaks
// for real.
void JNICALL releaseStringChars(JNIEnv*, jstring, const jchar* chars) { delete[] chars; }
jsize JNICALL getStringLength(JNIEnv*, jstring s) { return static_cast<jsize>(asString(s)->units.size()); }
jsize JNICALL getArrayLength(JNIEnv*, jarray a) { return static_cast<jsize>(asArray(a)->bytes.size()); }
void JNICALL getByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize length, jbyte* out)
{
    // Where a real VM would throw, this aborts, so a native asking for a wrong range is reported
    // as a finding. The sum is made in size_t because two large jsize values would overflow: start
    // 3 and length 2 on 4 bytes gives 5 > 4.
    if (start < 0 || length < 0 || static_cast<size_t>(start) + static_cast<size_t>(length) > asArray(a)->bytes.size())
        std::abort();
    if (length > 0)
        std::memcpy(out, asArray(a)->bytes.data() + start, static_cast<size_t>(length));
}
// None of these functions raises a Java exception, so there is never one pending.
jboolean JNICALL exceptionCheck(JNIEnv*) { return JNI_FALSE; }
void JNICALL exceptionClear(JNIEnv*) {}

// Entries that are not set stay null, so a native that starts using another JNI function crashes
// on the call until the function is added to this table. Table and env are static, so the pointer
// stays valid across runs.
JNIEnv* fakeEnv()
{
    static JNINativeInterface_ table = [] {
        JNINativeInterface_ t;
        std::memset(&t, 0, sizeof t);
        t.GetStringChars = getStringChars;
        t.ReleaseStringChars = releaseStringChars;
        t.GetStringLength = getStringLength;
        t.GetArrayLength = getArrayLength;
        t.GetByteArrayRegion = getByteArrayRegion;
        t.ExceptionCheck = exceptionCheck;
        t.ExceptionClear = exceptionClear;
        return t;
    }();
    static JNIEnv env{&table};
    return &env;
}

// The same environment is given whatever thread or JNI version asks.
jint JNICALL getEnv(JavaVM*, void** env, jint)
{
    *env = fakeEnv();
    return JNI_OK;
}

// GetEnv is the one entry filled in; attaching or detaching a thread through this VM would call a
// null pointer.
JavaVM* fakeVm()
{
    static JNIInvokeInterface_ table = [] {
        JNIInvokeInterface_ t;
        std::memset(&t, 0, sizeof t);
        t.GetEnv = getEnv;
        return t;
    }();
    static JavaVM vm{&table};
    return &vm;
}

// Converts the object's address as passed, without a cast to a base class first. The comparisons
// with stray below use the same conversion, so equal addresses give equal handles.
jlong handleOf(const void* p)
{
    return static_cast<jlong>(reinterpret_cast<intptr_t>(p));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs JNI_OnLoad once per process, before the first native is called;
    // the comma expression discards the version it returns.
    static const bool loaded = (JNI_OnLoad(fakeVm(), nullptr), true);
    (void)loaded;
    JNIEnv* env = fakeEnv();

    // Made once: each holds two 16 MiB buffers. Every run starts them closed and without error.
    static PTcpSocket tcp(PString("127.0.0.1"), 1);
    static PUdpSocket udp;
    static const bool callbacks = [] {
        // The callbacks are set once, since the devices outlive the runs. They convert the event's
        // input and the error to text, so that code is exercised on fuzzed data too.
        for (PIODevice* device : {static_cast<PIODevice*>(&tcp), static_cast<PIODevice*>(&udp)}) {
            device->setCallback([](PEvent* event) { event->value(PString("input")).toStdString(); });
            device->setErrorCallback([](const PError& error) { error.toString().toStdString(); });
        }
        return true;
    }();
    (void)callbacks;
    for (PIODevice* device : {static_cast<PIODevice*>(&tcp), static_cast<PIODevice*>(&udp)}) {
        // State left by the previous input would make a crash depend on the order of inputs. The
        // error is reset after the close, so one that closing might leave is cleared as well.
        device->close();
        device->setLastError(PError());
    }
    // Declared before the logger that writes into it, so it is destroyed after it. The string
    // expected grows in parallel and is compared at the end.
    std::ostringstream logged;
    std::string expected;
    auto logger = std::make_unique<PLogger>(&logged);

    size_t at = 0;
    // A record needs its two header bytes; a single trailing byte is ignored.
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        // The length is cut to what the input still holds: in a 5-byte input starting with a
        // record of length byte 200, min(200, 3) gives 3. Each turn moves on by at least 2 bytes,
        // so the loop ends.
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* payload = data + at + 2;
        at += 2 + length;

        FakeArray bytes;
        bytes.bytes.assign(payload, payload + length);
        FakeString text;
        // Little-endian 16-bit units, with an odd last byte dropped: 5 bytes give 2 units. Any
        // value is allowed, lone surrogates included.
        for (size_t i = 0; i + 1 < length; i += 2)
            text.units.push_back(static_cast<jchar>(payload[i] | (payload[i + 1] << 8)));
        // Shifts the first two payload bytes to the range -32768 to 32767, so negative codes occur
        // as well: bytes 00 80 give 0x8000 - 0x8000 = 0.
        const jint code = length >= 2 ? static_cast<jint>(payload[0] | (payload[1] << 8)) - 0x8000 : 0;
        jlong stray = 0;
        // Payloads under eight bytes leave the other bytes zero, so an empty one tries the null
        // handle.
        std::memcpy(&stray, payload, std::min<size_t>(length, sizeof stray));

        jbyteArray array = reinterpret_cast<jbyteArray>(&bytes);
        jstring string = reinterpret_cast<jstring>(&text);
        switch (op % 8) {
        case 0:
            Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreData(env, nullptr, handleOf(&tcp), array);
            break;
        case 1:
            Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreData(env, nullptr, handleOf(&udp), array);
            break;
        case 2:
            Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreError(env, nullptr, handleOf(&tcp), code, string);
            break;
        case 3:
            Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreError(env, nullptr, handleOf(&udp), code, string);
            break;
        case 4:
            Java_com_vornix_player_PLogger_PLoggerWrite(env, nullptr, handleOf(logger.get()), string);
            // The expected text takes the same conversion through vornstring and PString, so odd
            // units cannot cause a false mismatch. What is checked is the framing, the order and
            // the number of lines.
            expected += "JAVA: " + PString(player::vornstring(text.units.begin(), text.units.end())).toStdString() + "\n\r";
            break;
        case 5:
            // A number that names no live object unless it happens to be one of ours.
            if (stray != handleOf(&tcp) && stray != handleOf(&udp) && stray != handleOf(logger.get())) {
                // Nothing is added to expected here, so a write that reached the live logger
                // through a stray handle would show in the final comparison.
                Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreData(env, nullptr, stray, array);
                Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreError(env, nullptr, stray, code, string);
                Java_com_vornix_player_PLogger_PLoggerWrite(env, nullptr, stray, string);
            }
            break;
        case 6:
            // The wrong kind's natives for a live handle are ignored too.
            Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreData(env, nullptr, handleOf(&tcp), array);
            Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreError(env, nullptr, handleOf(&udp), code, string);
            break;
        default: {
            char sink[256];
            // Takes up to 256 bytes from each device, so reads are interleaved with stores in
            // whatever order the input picks.
            tcp.read(sink, sizeof sink);
            udp.read(sink, sizeof sink);
            tcp.getLastError().toString().toStdString();
            break;
        }
        }
    }
    // Catches lost, doubled or reordered lines. It has to come before the logger is destroyed, so
    // that the text covers exactly the records of the loop.
    if (logged.str() != expected)
        std::abort();
    // A destroyed logger's handle is ignored.
    const jlong gone = handleOf(logger.get());
    // The handle was saved first because get() answers null after the reset. The write below comes
    // after the comparison, so a logger wrongly used after its destruction would show as a memory
    // error, not as a text difference.
    logger.reset();
    FakeString late;
    late.units = {'x'};
    Java_com_vornix_player_PLogger_PLoggerWrite(env, nullptr, gone, reinterpret_cast<jstring>(&late));
    return 0;
}
