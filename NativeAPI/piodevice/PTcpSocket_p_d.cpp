#include "PTcpSocket_p_d.h"

#include <exception>
#include <string>

#include "PError.h"
#include "PTcpSocket.h"
#include "PTranslation.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
const int kBufferMode = 0x30003;

PError socketError(int code, const PString& message, int line)
{
    return PError(code, message, P_MODULE, PString(), line);
}
} // namespace

void PTcpSocketPrivateSpec::connect(int mode)
{
    PTcpSocketPrivate* p = owner->d.get();
    boost::system::error_code ec;

    resolver = std::make_shared<tcp::resolver>(loopA);
    tcp::resolver::results_type results =
        resolver->resolve(p->address.toStdString(), std::to_string(p->port), ec);
    if (ec || results.empty())
        throw socketError(200, "Not resolved", 156);
    remote = results.begin()->endpoint();

    socket = std::make_shared<tcp::socket>((mode & PIODevice::ReadOnly) ? loopB : loopA);
    socket->open(remote.protocol(), ec);
    if (!ec)
        socket->connect(remote, ec);
    if (ec) {
        lastSystemError = ec;
        throw socketError(ec.value(), PString(ec.message()), 171);
    }
    if (!socket->is_open())
        throw socketError(200, "failed to open connection", 174);

    if (mode & PIODevice::ReadOnly) {
        p->readBuffer.open(kBufferMode);
        if (!p->readBuffer.isOpen())
            throw socketError(200, "failed to initialize read Buffer", 179);
    }
    if (mode & PIODevice::WriteOnly) {
        p->writeBuffer.open(kBufferMode);
        if (!p->writeBuffer.isOpen())
            throw socketError(200, "failed to initialize write Buffer", 184);
    }
    // Neither bit: a connection nobody can use is not an open socket.
    if (!(mode & PIODevice::ReadWrite))
        throw socketError(200, "failed to open connection", 174);

    if (mode & PIODevice::ReadOnly) {
        work.reset(new WorkGuard(loopB.get_executor()));
        asyncRead();
        receiveThread = boost::thread([this] { loopB.run(); });
    }
}

void PTcpSocketPrivateSpec::asyncRead()
{
    std::shared_ptr<tcp::socket> current = socket;
    if (!current)
        return;
    current->async_receive(asio::buffer(area),
                           [this, current](const boost::system::error_code& error, std::size_t count) {
                               onDataArived(current, error, count);
                           });
}

void PTcpSocketPrivateSpec::onDataArived(const std::shared_ptr<tcp::socket>& from,
                                         const boost::system::error_code& error, std::size_t count)
{
    // A completion of an earlier connection, left in the loop when it was closed.
    if (from != socket || !hasSocket())
        return;
    if (count == 0 || error) {
        lastSystemError = error;
        std::string text = tr(PString("VK_SID_KEYBOARD_OPEN_STATUS_NOT_READY"),
                              PString("Не удалось открыть порт "))
                               .toStdString();
        text += "(" + std::to_string(error.value()) + ")" + error.message();
        owner->onError(socketError(200, PString(text), 78));
        return;
    }
    owner->onReceive(area.data(), static_cast<unsigned long>(count));
    asyncRead();
}

void PTcpSocketPrivateSpec::shutdown()
{
    loopB.stop();
    if (receiveThread.joinable()) {
        if (receiveThread.get_id() == boost::this_thread::get_id())
            receiveThread.detach(); // closing from its own thread: a usage error, but no hang
        else
            receiveThread.join();
    }
    work.reset();
    loopB.restart();
    if (socket) {
        boost::system::error_code ignored;
        socket->cancel(ignored);
        socket->close(ignored);
        socket.reset();
    }
    resolver.reset();
}

// The error trap lives here so that its errors name this module, as the others do.
bool PTcpSocket::open(int mode)
{
    if (isOpen())
        return true;
    // Starting over after a receive error: the old receive thread may still run the event
    // loop and report, so it is stopped and joined, and the old connection released, first.
    d->spec->shutdown();
    // What the ended connection left unread does not carry over to the new one.
    if (d->readBufferKept.exchange(false))
        d->readBuffer.close();
    setLastError(PError());
    PError failure;
    try {
        d->spec->connect(mode);
        PIODevice::open(mode);
        return true;
    } catch (const PError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = socketError(2, PString(error.what()), 203);
    } catch (...) {
        failure = socketError(2, PString("unexpected socket error"), 207);
    }
    close();
    setLastError(failure);
    return false;
}

