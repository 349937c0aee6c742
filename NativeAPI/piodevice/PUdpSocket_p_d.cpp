/*
 * Opens and tears down the broadcast socket behind PUdpSocket. open() clears the last error and
 * calls connect(), which checks address and mode, creates the socket and opens the write buffer. A
 * failure there is an exception, which open() turns into a stored PError after calling close().
 * close() in turn runs shutdown(), which leaves the spec ready for another open.
 */
#include "PUdpSocket_p_d.h"

#include <exception>
#include <string>

#include "PError.h"
#include "PTranslation.h"
#include "PUdpSocket.h"

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
const int kBufferMode = 0x30003;

PError socketError(int code, const PString& message, int line)
{
    return PError(code, message, P_MODULE, PString(), line);
}

PString localised(const char* english, const char* russian)
{
    // The text is chosen when the error is made, so a later change of locale leaves it as it is.
    return PString(PLocale::getDefaultLocaleId() == PLocale::LocaleID(1) ? russian : english);
}
} // namespace

int PUdpSocketPrivateSpec::connect(PUdpSocket* owner, int mode)
{
    PUdpSocketPrivate* p = owner->d.get();
    if (p->address.upperCased() != PString("BROADCAST"))
        throw socketError(200,
                          localised("Only the BROADCAST address can be opened",
                                    "Открыть можно только адрес BROADCAST"),
                          __LINE__);

    if (!(mode & PIODevice::WriteOnly))
        throw socketError(200,
                          localised("Broadcast enabled only in write mode", "Вещание возможно только в режиме записи"),
                          76);
    boost::system::error_code ec;
    socket = std::make_shared<udp::socket>(loop);
    socket->open(udp::v4(), ec);
    if (ec) {
        lastSystemError = ec;
        throw socketError(ec.value(), PString(ec.message()), 81);
    }
    // These overloads throw, so a failure reaches open() as a std::exception and gets code 2, not
    // the system's number. Without the broadcast option the system refuses sends to a broadcast
    // address.
    socket->set_option(asio::socket_base::reuse_address(true));
    socket->set_option(asio::socket_base::broadcast(true));
    // Takes an IPv4 literal and throws on other text, such as "not an address". The port is copied
    // here, so a later setPort() counts from the next open.
    broadcastEndpoint = udp::endpoint(asio::ip::make_address_v4(p->destination.toStdString()), p->port);
    mode &= ~PIODevice::ReadOnly;

    if (mode & PIODevice::ReadOnly) {
        p->readBuffer.open(kBufferMode);
        if (!p->readBuffer.isOpen())
            throw socketError(200, "failed to initialize read Buffer", 93);
    }
    // write() does not use this buffer, but isOpen() needs it open.
    if (mode & PIODevice::WriteOnly) {
        p->writeBuffer.open(kBufferMode);
        if (!p->writeBuffer.isOpen())
            throw socketError(200, "failed to initialize write Buffer", 98);
    }
    if (mode & PIODevice::ReadOnly) {
        work.reset(new WorkGuard(receiveLoop.get_executor()));
        if (receiveThread.joinable())
            receiveThread.detach();
        receiveThread = boost::thread([this] { receiveLoop.run(); });
    }
    return mode;
}

void PUdpSocketPrivateSpec::shutdown()
{
    receiveLoop.stop();
    if (receiveThread.joinable()) {
        // A thread cannot join itself, so a call from the receive thread detaches it instead.
        if (receiveThread.get_id() == boost::this_thread::get_id())
            receiveThread.detach();
        else
            receiveThread.join();
    }
    work.reset();
    // A stopped io_context runs nothing more until it is restarted.
    receiveLoop.restart();
    if (socket) {
        boost::system::error_code ignored;
        socket->cancel(ignored);
        socket->close(ignored);
        socket.reset();
    }
}

// The error trap lives here so that its errors name this module.
bool PUdpSocket::open(int mode)
{
    if (isOpen())
        return false;
    // isOpen() demands error code 0, so an old error would make a successful open look closed.
    setLastError(PError());
    PError failure;
    try {
        int used = d->spec->connect(this, mode);
        PIODevice::open(used);
        return true;
    } catch (const PError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = socketError(2, PString(error.what()), 116);
    } catch (...) {
        failure = socketError(2, PString("unexpected socket error"), 120);
    }
    close();
    setLastError(failure);
    return false;
}
