// The TCP device of the Android build: a thin owner of one com.vornix.piodevice.PTcpSocket.

#include "PTcpSocket.h"

#include <string>

#include "PJNIHelper.h"
#include "PJavaDevice_p.h"

using namespace player::droid;

// Starts with port 0 and without an address, and open refuses to run while the address is empty.
struct PTcpSocketPrivate : JavaDevicePrivate {
    explicit PTcpSocketPrivate(PTcpSocket* owner) : JavaDevicePrivate(owner, 0) {}
};

PTcpSocket::PTcpSocket() : d(new PTcpSocketPrivate(this))
{
    // Done last, when the private part exists, because from here on a handle can lead to this
    // device.
    addLiveDevice(DeviceKind::Tcp, this);
}

PTcpSocket::PTcpSocket(const PString& address, const unsigned short& port) : d(new PTcpSocketPrivate(this))
{
    d->address = address;
    d->port = port;
    addLiveDevice(DeviceKind::Tcp, this);
}

PTcpSocket::~PTcpSocket()
{
    // Java reaches nothing of this device from here on.
    removeLiveDevice(DeviceKind::Tcp, this);
    // Closing has to come before the Java object is destroyed, since it still calls that object's
    // close method.
    close();
    destroyJavaObject(*d);
}

void PTcpSocket::setAddress(const PString& address)
{
    d->address = address;
}

void PTcpSocket::setPort(const unsigned short& port)
{
    d->port = port;
}

PString PTcpSocket::address() const
{
    return d->address;
}

unsigned short PTcpSocket::port() const
{
    return d->port;
}

// Closes first because open returns true at once for an open device; without this the old
// connection would stay in use under the newly stored address.
bool PTcpSocket::connectToHost(const PString& address, const unsigned short& port, int mode)
{
    close();
    d->address = address;
    d->port = port;
    return open(mode);
}

// Prepares the buffers, then lets openJavaObject connect. Failures are thrown inside the try
// block, collected in error and recorded once at the end, so callers get false and no exception.
// An already open device gives true whatever mode is asked for.
bool PTcpSocket::open(int mode)
{
    if (isOpen())
        return true;
    // An old error has to go first: isOpen demands code 0, so a reconnected device would otherwise
    // still count as closed.
    setLastError(PError());
    PError error;
    try {
        if (d->address.size() == 0)
            P_THROW_NM(2, "no device address set");
        if (!PJNIHelper::isConnected())
            P_THROW_NM(2, "JNI not connected");
        // The buffers are opened before the Java object connects, because data may start to arrive
        // as soon as it does.
        if ((mode & ReadOnly) && !d->readBuffer.open(kBufferMode))
            P_THROW_NM(200, "failed to initialize read Buffer");
        if ((mode & WriteOnly) && !d->writeBuffer.open(kBufferMode))
            P_THROW_NM(200, "failed to initialize write Buffer");
        openJavaObject(*d, "com.vornix.piodevice.PTcpSocket", mode, "Failed to open tcp socket. Check connection.",
                       P_MODULE);
    } catch (const PError& e) {
        error = e;
    } catch (const std::exception& e) {
        error = P_ERROR_NM(2, e.what());
    } catch (...) {
        error = P_ERROR_NM(2, "");
    }
    if (error.code() != 0)
        setLastError(error);
    return error.code() == 0;
}

bool PTcpSocket::close()
{
    closeJavaDevice(*this, *d);
    return true;
}

bool PTcpSocket::isOpen() const
{
    return javaDeviceOpen(*this, *d);
}

unsigned long PTcpSocket::availibleBytes() const
{
    return d->readBuffer.availibleBytes();
}

// After an error, the read that takes the last byte also closes the buffer; skip does the same.
// peek removes nothing and so needs no such step.
unsigned long PTcpSocket::read(char* data, unsigned long size)
{
    unsigned long n = d->readBuffer.read(data, size);
    closeDrainedReadBuffer();
    return n;
}

unsigned long PTcpSocket::peek(char* data, unsigned long size)
{
    return d->readBuffer.peek(data, size);
}

unsigned long PTcpSocket::skip(unsigned long count)
{
    unsigned long n = d->readBuffer.skip(count);
    closeDrainedReadBuffer();
    return n;
}

unsigned long PTcpSocket::write(const char* data, unsigned long length)
{
    return javaWrite(*this, d->javaObject, data, length, P_MODULE);
}

int PTcpSocket::capabilities() const
{
    return 0;
}

bool PTcpSocket::waitForReadyRead(int msecs)
{
    // After a Java error nothing more can arrive: only what is left counts.
    if (PIODevice::getLastError().code() != 0 && d->readBuffer.isOpen())
        return d->readBuffer.availibleBytes() > 0;
    // Also reached after an error once the drained buffer has been closed.
    return d->readBuffer.waitForReadyRead(msecs);
}

// write hands its bytes to Java before it returns and queues nothing here, so there is nothing to
// wait for.
bool PTcpSocket::waitForBytesWriten(int)
{
    return true;
}

PError PTcpSocket::getLastError() const
{
    return javaDeviceError(PIODevice::getLastError(), d->javaObject, P_MODULE);
}

// open returns only once Java has answered, so the current state is final and the timeout is not
// used.
bool PTcpSocket::waitForConnected(int)
{
    return isOpen();
}

// Stores what the buffer takes and returns that count. If it takes 60 of 100 bytes, the warning
// reports 40 of 100 dropped.
unsigned long PTcpSocket::onReceive(const char* data, unsigned long count)
{
    unsigned long stored = d->readBuffer.write(data, count);
    if (stored < count)
        reportWarning("PTcpSocket: read buffer full, " + std::to_string(count - stored) + " of " +
                      std::to_string(count) + " received bytes dropped");
    return stored;
}

unsigned long PTcpSocket::onReceive(const PByteArray& data)
{
    return onReceive(reinterpret_cast<const char*>(data.constData()), data.size());
}

void PTcpSocket::onBytesWriten(const unsigned long&) {}

// The error callback runs first, so it still sees the device in its state before the error. The
// open flag, the buffers and the recorded error then change together inside the exclusive section.
void PTcpSocket::onError(const PError& error)
{
    PIODeviceErrorCallback callback = errorCallback();
    if (callback)
        callback(error);
    exclusiveCallBegin();
    setOpenField(false);
    // What arrived before the connection ended stays readable until it has been read.
    d->readBuffer.exclusiveCallBegin();
    // The test and the close share the buffer's exclusive section, so that no bytes can come in
    // between them.
    if (d->readBuffer.availibleBytes() == 0)
        d->readBuffer.close();
    d->readBuffer.exclusiveCallEnd();
    d->writeBuffer.close();
    // From here on the recorded error makes isOpen false and switches read, skip and
    // waitForReadyRead to using up what is left.
    setLastError(error);
    exclusiveCallEnd();
}

// Without an error an empty buffer is normal and stays open for more data. After an error nothing
// more is expected, so empty means finished.
void PTcpSocket::closeDrainedReadBuffer()
{
    if (PIODevice::getLastError().code() == 0)
        return;
    d->readBuffer.exclusiveCallBegin();
    if (d->readBuffer.availibleBytes() == 0)
        d->readBuffer.close();
    d->readBuffer.exclusiveCallEnd();
}

// The JVM finds this function by its name, built from package, class and method, so renaming
// either side breaks the link. A handle that is no longer live is ignored.
extern "C" JNIEXPORT void JNICALL Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreData(JNIEnv*, jclass,
                                                                                         jlong handle, jbyteArray data)
{
    try {
        withLiveDevice(DeviceKind::Tcp, handle, [data](PIOCustomDevice& device) {
            // The downcast is valid because withLiveDevice has matched the handle's kind with Tcp.
            auto& socket = static_cast<PTcpSocket&>(device);
            const PByteArray bytes = PJNIHelper::jbyteArray2byteArray(data);
            // Stored before the event goes out, so the callback can already read the bytes from
            // the socket. The event carries the whole delivery, even if the buffer had to drop
            // part of it.
            socket.onReceive(bytes);
            deliverReceived(socket, "tcpsocket", bytes);
        });
    } catch (...) {
        // nothing may reach the Java caller
    }
}

extern "C" JNIEXPORT void JNICALL Java_com_vornix_piodevice_PTcpSocket_PTcpSocketStoreError(JNIEnv*, jclass,
                                                                                          jlong handle, jint code,
                                                                                          jstring text)
{
    try {
        withLiveDevice(DeviceKind::Tcp, handle, [code, text](PIOCustomDevice& device) {
            // The Java text is converted inside the try block as well, because a C++ exception
            // must not unwind into the JVM.
            static_cast<PTcpSocket&>(device).onError(P_ERROR_NM(code, PJNIHelper::jstr2str(text)));
        });
    } catch (...) {
    }
}
