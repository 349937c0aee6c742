/*
 * Implements the caller's side of the TCP device and the entry points its receive thread uses.
 * Incoming bytes pass through onReceive() into the read buffer, from which read(), peek(), skip()
 * and waitForReadyRead() are served; write() bypasses the buffers and sends directly on the
 * socket. An error recorded by either path makes isOpen() false, yet bytes already received stay
 * readable until drained. A connection can be started again after close() or an error.
 */
#include "PTcpSocket.h"

#include <string>

#include "PTcpSocket_p_d.h"

PTcpSocket::PTcpSocket() : d(new PTcpSocketPrivate(this)) {}

PTcpSocket::PTcpSocket(const PString& address, const unsigned short& port) : d(new PTcpSocketPrivate(this))
{
    d->address = address;
    d->port = port;
}

PTcpSocket::~PTcpSocket()
{
    // Ends the receive thread before the buffers and the private state it uses are destroyed.
    close();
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

bool PTcpSocket::connectToHost(const PString& address, const unsigned short& port, int mode)
{
    // Needed first because open() returns true at once on an open socket and would keep the old
    // connection.
    close();
    d->address = address;
    d->port = port;
    return open(mode);
}

bool PTcpSocket::close()
{
    // Comes first because it joins the receive thread: after that nothing stores data or reports
    // errors while the buffers close.
    d->spec->shutdown();
    setOpenField(false);
    d->readBuffer.close();
    d->writeBuffer.close();
    return true;
}

bool PTcpSocket::isOpen() const
{
    return d->spec->hasSocket() && PIODevice::isOpen() && (d->readBuffer.isOpen() || d->writeBuffer.isOpen()) &&
           getLastError().code() == 0;
}

unsigned long PTcpSocket::availibleBytes() const
{
    return d->readBuffer.availibleBytes();
}

unsigned long PTcpSocket::read(char* data, unsigned long size)
{
    unsigned long n = d->readBuffer.read(data, size);
    // After an error the read that empties the buffer also closes it: with 10 bytes left, reading
    // 6 keeps it open and reading the last 4 closes it.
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
    if (!isOpen() || !data || length == 0)
        return 0;
    boost::system::error_code ec;
    // May send fewer bytes than asked; the return value tells the caller where to continue.
    std::size_t sent = d->spec->socket->send(boost::asio::buffer(data, length), 0, ec);
    if (ec) {
        // The recorded code makes isOpen() false, so later writes return 0 until the socket is
        // opened again.
        setLastError(PError(ec.value(), PString(ec.message())));
        return 0;
    }
    return static_cast<unsigned long>(sent);
}

int PTcpSocket::capabilities() const
{
    return 0;
}

bool PTcpSocket::waitForReadyRead(int msecs)
{
    // After a receive error nothing more can arrive: only what is left counts.
    if (getLastError().code() != 0 && d->readBuffer.isOpen())
        return d->readBuffer.availibleBytes() > 0;
    return d->readBuffer.waitForReadyRead(msecs);
}

bool PTcpSocket::waitForBytesWriten(int)
{
    return true;
}

PError PTcpSocket::getLastError() const
{
    return PIODevice::getLastError();
}

bool PTcpSocket::waitForConnected(int)
{
    return isOpen();
}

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

void PTcpSocket::onError(const PError& error)
{
    // Called before the error is recorded and outside the exclusive bracket, so the callback
    // learns of the error from its argument, not from getLastError().
    PIODeviceErrorCallback callback = errorCallback();
    if (callback)
        callback(error);
    exclusiveCallBegin();
    setOpenField(false);
    // What arrived before the connection ended stays readable; the buffer closes
    // once it has been read empty (a peer that answers and hangs up loses nothing).
    d->readBuffer.exclusiveCallBegin();
    if (d->readBuffer.availibleBytes() == 0)
        d->readBuffer.close();
    else
        d->readBufferKept = true;
    d->readBuffer.exclusiveCallEnd();
    d->writeBuffer.close();
    setLastError(error);
    exclusiveCallEnd();
}

void PTcpSocket::closeDrainedReadBuffer()
{
    // Without an error an empty buffer is just a pause in the traffic and must stay open for the
    // next bytes.
    if (getLastError().code() == 0)
        return;
    d->readBuffer.exclusiveCallBegin();
    if (d->readBuffer.availibleBytes() == 0)
        d->readBuffer.close();
    d->readBuffer.exclusiveCallEnd();
}
