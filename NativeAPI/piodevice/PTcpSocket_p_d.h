/*
 * Declares the private halves of PTcpSocket: one struct owns the connection, its event loops and
 * the receive thread, the other the address and the two buffers. Both point back to the socket
 * without owning it, and received data return through that pointer.
 */
#ifndef PTCPSOCKET_P_D_H
#define PTCPSOCKET_P_D_H

#include <array>
#include <atomic>
#include <memory>

#include <boost/asio.hpp>
#include <boost/thread.hpp>

#include "PString.h"
#include "PThreadSafeBuffer.h"

class PTcpSocket;

struct PTcpSocketPrivateSpec {
    typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> WorkGuard;

    PTcpSocket* owner;
    boost::asio::io_context loopA;
    boost::system::error_code lastSystemError;
    // Run by the receive thread; a socket opened with the read bit is bound to this loop, while
    // the resolver and write-only sockets use loopA.
    boost::asio::io_context loopB;
    boost::thread receiveThread;
    // Keeps loopB.run() from returning when no receive is pending.
    std::unique_ptr<WorkGuard> work;
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    std::shared_ptr<boost::asio::ip::tcp::resolver> resolver;
    boost::asio::ip::tcp::endpoint remote;
    // One area serves all receives, because the next one starts only after onReceive() has taken
    // the previous bytes.
    std::array<char, 8192> area;

    explicit PTcpSocketPrivateSpec(PTcpSocket* owner) : owner(owner) {}

    // Resolves, connects and starts the receive thread; a failure is thrown as a PError.
    void connect(int mode);
    void asyncRead();
    void onDataArived(const std::shared_ptr<boost::asio::ip::tcp::socket>& from,
                      const boost::system::error_code& error, std::size_t count);
    void shutdown();
    bool hasSocket() const { return socket && socket->is_open(); }
};

struct PTcpSocketPrivate {
    PTcpSocket* owner;
    PString address;
    unsigned short port = 0;
    PThreadSafeBuffer readBuffer{0x1000000};
    PThreadSafeBuffer writeBuffer{0x1000000};
    // The read buffer was left open by a receive error for what it still holds.
    std::atomic<bool> readBufferKept{false};
    std::unique_ptr<PTcpSocketPrivateSpec> spec;

    explicit PTcpSocketPrivate(PTcpSocket* owner) : owner(owner), spec(new PTcpSocketPrivateSpec(owner)) {}
};

#endif
