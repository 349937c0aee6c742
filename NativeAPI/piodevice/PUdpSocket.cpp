/*
 * Sends UDP broadcasts through a boost::asio socket held in the private spec. An open, made
 * directly or through bindTo() or broadcast(), uses the stored address, port and destination, so
 * these must be set beforehand. write() sends straight to the endpoint fixed by that open, while
 * the read calls only drain readBuffer, which onReceive() fills.
 */
#include "PUdpSocket.h"

#include <string>

#include "PUdpSocket_p_d.h"

PUdpSocket::PUdpSocket() : d(new PUdpSocketPrivate(this)) {}

PUdpSocket::PUdpSocket(const PString& broadcastDestination) : d(new PUdpSocketPrivate(this))
{
    d->destination = broadcastDestination;
}

PUdpSocket::~PUdpSocket()
{
    // Runs while d still exists, since close() needs the spec and both buffers.
    close();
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

bool PUdpSocket::bindTo(const PString& address, const unsigned short& port, int mode)
{
    d->address = address;
    d->port = port;
    return open(mode);
}

bool PUdpSocket::broadcast(const unsigned short& port, int mode)
{
    d->port = port;
    d->address = PString("BROADCAST");
    // Replacing both bits turns a ReadOnly request into WriteOnly; connect() would refuse the
    // former with error 200.
    return open((mode & ~ReadWrite) | WriteOnly);
}

bool PUdpSocket::close()
{
    d->spec->shutdown();
    setOpenField(false);
    d->readBuffer.close();
    d->writeBuffer.close();
    return true;
}

bool PUdpSocket::isOpen() const
{
    // A stored error alone makes the device count as closed, until the next open() clears it. The
    // hasSocket() part lets write() use the socket pointer without a null check of its own.
    return d->spec->hasSocket() && PIODevice::isOpen() && (d->readBuffer.isOpen() || d->writeBuffer.isOpen()) &&
           getLastError().code() == 0;
}

unsigned long PUdpSocket::availibleBytes() const
{
    return d->readBuffer.availibleBytes();
}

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

unsigned long PUdpSocket::write(const char* data, unsigned long length)
{
    if (!isOpen() || !data)
        return 0;
    boost::system::error_code ec;
    // One call sends one datagram at once, bypassing writeBuffer; a failed send answers 0.
    std::size_t sent = d->spec->socket->send_to(boost::asio::buffer(data, length), d->spec->broadcastEndpoint, 0, ec);
    return ec ? 0 : static_cast<unsigned long>(sent);
}

int PUdpSocket::capabilities() const
{
    return 0;
}

bool PUdpSocket::waitForReadyRead(int msecs)
{
    return d->readBuffer.waitForReadyRead(msecs);
}

bool PUdpSocket::waitForBytesWriten(int)
{
    return isOpen();
}

PError PUdpSocket::getLastError() const
{
    return PIODevice::getLastError();
}

unsigned long PUdpSocket::onReceive(const char* data, unsigned long count)
{
    unsigned long stored = d->readBuffer.write(data, count);
    // With room for 40 of 100 bytes, 40 are kept and the warning says 60 of 100 were dropped.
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

void PUdpSocket::onError(const PError& error)
{
    // The callback runs before any state changes, so inside it the socket still answers as it did
    // before the error.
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
