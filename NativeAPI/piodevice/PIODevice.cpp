/*
 * Provides the state and convenience calls that concrete devices share. The PByteArray forms of
 * read, peek and write allocate or unwrap an array and then go through the virtual pointer forms,
 * so a derived class supplies just those. Callables can be set while the device is closed, and
 * their getters return copies, so a caller invokes them without holding the state lock. The base
 * open() and close() change only the fields here; derived classes manage their own resources
 * around them.
 */
#include "PIODevice.h"

#include <atomic>
#include <mutex>

// The open field and the flags are atomic and the error and the callables sit behind
// a lock of their own: sockets change them from their receive threads.
struct PIODevicePrivate {
    std::atomic<bool> open{false};
    std::atomic<int> openFlags{0};
    mutable std::mutex stateLock;
    PError lastError;
    PIODeviceCallback callback;
    PIODeviceErrorCallback errorCallback;
    DebugMessageHandler debugHandler;
    // Separate from stateLock because it is held across several calls: PTcpSocket::onError() calls
    // setLastError() inside the bracket, which takes stateLock.
    std::mutex callLock;
};

PIODevice::PIODevice() : d(new PIODevicePrivate) {}

PIODevice::~PIODevice() = default;

bool PIODevice::open(int mode)
{
    // Stored before the open field, so a thread that sees the device open also sees the flags of
    // this opening.
    d->openFlags = mode;
    d->open = true;
    // Virtual, so a derived class may still answer false; PTcpSocket also requires a live socket,
    // an open buffer and no recorded error.
    return isOpen();
}

bool PIODevice::close()
{
    d->open = false;
    return true;
}

bool PIODevice::isOpen() const
{
    return d->open;
}

bool PIODevice::waitForReadyRead(int)
{
    return false;
}

bool PIODevice::waitForBytesWriten(int)
{
    return false;
}

unsigned long PIODevice::skip(unsigned long)
{
    return 0;
}

PError PIODevice::getLastError() const
{
    std::lock_guard<std::mutex> guard(d->stateLock);
    return d->lastError;
}

int PIODevice::openFlags() const
{
    return d->openFlags;
}

PByteArray PIODevice::read(unsigned long count)
{
    if (count == 0)
        return PByteArray();
    PByteArray data(count);
    unsigned long n = read(reinterpret_cast<char*>(data.data()), count);
    if (n == 0)
        return PByteArray();
    // A short read is cut to what arrived: asking for 100 bytes when 30 are there gives an array
    // of 30.
    if (n < count)
        return PByteArray(data.constData(), n);
    return data;
}

PByteArray PIODevice::peek(unsigned long count)
{
    if (count == 0)
        return PByteArray();
    PByteArray data(count);
    unsigned long n = peek(reinterpret_cast<char*>(data.data()), count);
    if (n == 0)
        return PByteArray();
    if (n < count)
        return PByteArray(data.constData(), n);
    return data;
}

PByteArray PIODevice::readAll()
{
    return read(availibleBytes());
}

unsigned long PIODevice::write(const PByteArray& data)
{
    if (data.size() == 0)
        return 0;
    return write(reinterpret_cast<const char*>(data.constData()), data.size());
}

void PIODevice::setLastError(const PError& error)
{
    std::lock_guard<std::mutex> guard(d->stateLock);
    d->lastError = error;
}

void PIODevice::setCallback(const PIODeviceCallback& callback)
{
    // Tested before locking because PTcpSocket::isOpen() reads the last error, which takes the
    // same non-recursive stateLock.
    if (isOpen())
        return;
    std::lock_guard<std::mutex> guard(d->stateLock);
    d->callback = callback;
}

void PIODevice::setErrorCallback(const PIODeviceErrorCallback& callback)
{
    if (isOpen())
        return;
    std::lock_guard<std::mutex> guard(d->stateLock);
    d->errorCallback = callback;
}

void PIODevice::setDebugMessageHandler(const DebugMessageHandler& handler)
{
    if (isOpen())
        return;
    std::lock_guard<std::mutex> guard(d->stateLock);
    d->debugHandler = handler;
}

PIODeviceCallback PIODevice::callback() const
{
    std::lock_guard<std::mutex> guard(d->stateLock);
    return d->callback;
}

PIODeviceErrorCallback PIODevice::errorCallback() const
{
    std::lock_guard<std::mutex> guard(d->stateLock);
    return d->errorCallback;
}

DebugMessageHandler PIODevice::debugMessageHandler() const
{
    std::lock_guard<std::mutex> guard(d->stateLock);
    return d->debugHandler;
}

void PIODevice::exclusiveCallBegin()
{
    // Not recursive: the thread that begins must also end, and must not begin again in between.
    d->callLock.lock();
}

void PIODevice::exclusiveCallEnd()
{
    d->callLock.unlock();
}

void PIODevice::setOpenField(bool open)
{
    d->open = open;
}

void PIODevice::reportWarning(const std::string& text)
{
    DebugMessageHandler handler = debugMessageHandler();
    if (handler) {
        DebugMessageContext context;
        context.type = 1;
        context.level = 1;
        try {
            // An exception from the handler is swallowed so that the text still reaches the debug
            // output and the caller, possibly a receive thread, carries on.
            handler(context, text);
        } catch (...) {
        }
    }
    PDebug(1) << text;
}
