// The UDP device of the Android build: a thin owner of one com.vornix.piodevice.PUdpSocket.

#include "PUdpSocket.h"

#include <string>

#include "PJNIHelper.h"
#include "PJavaDevice_p.h"

using namespace player::droid;

// Starts with port 5000, so setting an address is enough before open.
struct PUdpSocketPrivate : JavaDevicePrivate {
    explicit PUdpSocketPrivate(PUdpSocket* owner) : JavaDevicePrivate(owner, 5000) {}
};

PUdpSocket::PUdpSocket() : d(new PUdpSocketPrivate(this))
{
    addLiveDevice(DeviceKind::Udp, this);
}

// The Java side resolves "BROADCAST" itself: the destination is not used here.
PUdpSocket::PUdpSocket(const PString&) : d(new PUdpSocketPrivate(this))
{
    // Registered after the private part exists, so that a handle leads to a usable device.
    addLiveDevice(DeviceKind::Udp, this);
}

PUdpSocket::~PUdpSocket()
{
    // Java reaches nothing of this device from here on.
    removeLiveDevice(DeviceKind::Udp, this);
    // Must run before destroyJavaObject, because it calls the Java object's close method.
    close();
    destroyJavaObject(*d);
}

void PUdpSocket::setAddress(const PString& address)
{
    d->address = address;
}

void PUdpSocket::setPort(const unsigned short& port)
{
    d->port = port;
}

PString PUdpSocket::address() const
{
    return d->address;
}

unsigned short PUdpSocket::port() const
{
    return d->port;
}

// Stores the new target and opens. As open does nothing on an open device, a caller who wants
// another address or port has to close the socket first.
bool PUdpSocket::bindTo(const PString& address, const unsigned short& port, int mode)
{
    d->address = address;
    d->port = port;
    return open(mode);
}

bool PUdpSocket::broadcast(const unsigned short& port, int mode)
{
    d->port = port;
    // A marker, not a real address: it travels in the option string and also satisfies the test
    // for an empty address in open.
    d->address = PString("BROADCAST");
    // Clears both direction bits and sets only the write bit, so a read-write mode becomes
    // write-only and the other flags pass through. This open therefore does not open the read
    // buffer.
    return open((mode & ~ReadWrite) | WriteOnly);
}

// Records success or failure in error and lets no exception out. An already open socket returns
// true without looking at mode.
bool PUdpSocket::open(int mode)
{
    if (isOpen())
        return true;
    // isOpen requires an empty error record, so an earlier failure must be cleared or the reopened
    // socket would not count as open.
    setLastError(PError());
    PError error;
    try {
        if (d->address.size() == 0)
            P_THROW_NM(2, "no device address set");
        if (!PJNIHelper::isConnected())
            P_THROW_NM(2, "JNI not connected");
        // Opened ahead of the Java object so that data arriving right after its open has somewhere
        // to go.
        if ((mode & ReadOnly) && !d->readBuffer.open(kBufferMode))
            P_THROW_NM(200, "failed to initialize read Buffer");
        if ((mode & WriteOnly) && !d->writeBuffer.open(kBufferMode))
            P_THROW_NM(200, "failed to initialize write Buffer");
        openJavaObject(*d, "com.vornix.piodevice.PUdpSocket", mode, "Failed to open udp socket. Check connection.",
                       P_MODULE);
    } catch (const PError& e) {
        error = e;
    } catch (const std::exception& e) {
        error = P_ERROR_NM(2, e.what());
    } catch (...) {
        error = P_ERROR_NM(2, "unexpected socket error");
    }
    if (error.code() != 0) {
        // Undoes a partial open, such as a read buffer that opened before the write buffer failed.
        // The error is recorded after the close, so that closing cannot replace it.
        close();
        setLastError(error);
    }
    return error.code() == 0;
}

bool PUdpSocket::close()
{
    closeJavaDevice(*this, *d);
    return true;
}

bool PUdpSocket::isOpen() const
{
    return javaDeviceOpen(*this, *d);
}

unsigned long PUdpSocket::availibleBytes() const
{
    return d->readBuffer.availibleBytes();
}

// No check for a drained buffer is needed here or in skip, because onError closes the read buffer
// at once.
unsigned long PUdpSocket::read(char* data, unsigned long size)
{
    return d->readBuffer.read(data, size);
}

unsigned long PUdpSocket::peek(char* data, unsigned long size)
{
    return d->readBuffer.peek(data, size);
}

unsigned long PUdpSocket::skip(unsigned long count)
{
    return d->readBuffer.skip(count);
}

// Passes the bytes to Java as one array in one call; the result is either length or 0.
unsigned long PUdpSocket::write(const char* data, unsigned long length)
{
    return javaWrite(*this, d->javaObject, data, length, P_MODULE);
}

int PUdpSocket::capabilities() const
{
    return 0;
}

bool PUdpSocket::waitForReadyRead(int msecs)
{
    return d->readBuffer.waitForReadyRead(msecs);
}

// Nothing is queued on the native side, so there is no wait; the answer is just whether the socket
// is open.
bool PUdpSocket::waitForBytesWriten(int)
{
    return isOpen();
}

// May call into Java when no error is recorded, unlike the base version that isOpen relies on.
PError PUdpSocket::getLastError() const
{
    return javaDeviceError(PIODevice::getLastError(), d->javaObject, P_MODULE);
}

// Only the bytes go into the buffer, without sender or length, so two deliveries of 10 and 20
// bytes can be read as 30. A receiver that needs them apart has to use the events.
unsigned long PUdpSocket::onReceive(const char* data, unsigned long count)
{
    unsigned long stored = d->readBuffer.write(data, count);
    if (stored < count)
        reportWarning("PUdpSocket: read buffer full, " + std::to_string(count - stored) + " of " +
                      std::to_string(count) + " received bytes dropped");
    return stored;
}

unsigned long PUdpSocket::onReceive(const PByteArray& data)
{
    return onReceive(reinterpret_cast<const char*>(data.constData()), data.size());
}

void PUdpSocket::onBytesWriten(const unsigned long&) {}

// The callback runs before anything changes, so it is the last chance to read bytes that are still
// buffered. After that both buffers are closed together with the open flag, and the error is
// recorded.
void PUdpSocket::onError(const PError& error)
{
    PIODeviceErrorCallback callback = errorCallback();
    if (callback)
        callback(error);
    exclusiveCallBegin();
    setOpenField(false);
    d->readBuffer.close();
    d->writeBuffer.close();
    setLastError(error);
    exclusiveCallEnd();
}

// Bound by its name to the static native method of the Java class, so both sides must be renamed
// together. Does nothing for a handle that is not a live UDP device.
extern "C" JNIEXPORT void JNICALL Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreData(JNIEnv*, jclass,
                                                                                         jlong handle, jbyteArray data)
{
    try {
        withLiveDevice(DeviceKind::Udp, handle, [data](PIOCustomDevice& device) {
            // Valid because the table lists this handle as Udp.
            auto& socket = static_cast<PUdpSocket&>(device);
            const PByteArray bytes = PJNIHelper::jbyteArray2byteArray(data);
            // The buffer is filled before the event, so a callback that reads from the socket
            // finds the new bytes there.
            socket.onReceive(bytes);
            deliverReceived(socket, "udpsocket", bytes);
        });
    } catch (...) {
        // nothing may reach the Java caller
    }
}

extern "C" JNIEXPORT void JNICALL Java_com_vornix_piodevice_PUdpSocket_PUdpSocketStoreError(JNIEnv*, jclass,
                                                                                          jlong handle, jint code,
                                                                                          jstring text)
{
    try {
        withLiveDevice(DeviceKind::Udp, handle, [code, text](PIOCustomDevice& device) {
            // Runs under the table's lock, and so does the error callback inside onError; that
            // callback must therefore not destroy the socket.
            static_cast<PUdpSocket&>(device).onError(P_ERROR_NM(code, PJNIHelper::jstr2str(text)));
        });
    } catch (...) {
    }
}
