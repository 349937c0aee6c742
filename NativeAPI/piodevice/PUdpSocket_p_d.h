#ifndef PUDPSOCKET_P_D_H
#define PUDPSOCKET_P_D_H

#include <memory>

#include <boost/asio.hpp>
#include <boost/thread.hpp>

#include "PString.h"
#include "PThreadSafeBuffer.h"

class PUdpSocket;

struct PUdpSocketPrivateSpec {
    typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> WorkGuard;

    boost::asio::io_context loop;
    boost::asio::io_context receiveLoop;
    boost::thread receiveThread;
    std::unique_ptr<WorkGuard> work;
    std::shared_ptr<boost::asio::ip::udp::socket> socket;
    boost::asio::ip::udp::endpoint broadcastEndpoint;
    boost::system::error_code lastSystemError;

    // Opens the socket and the buffers; a failure is thrown. Answers the mode actually used.
    int connect(PUdpSocket* owner, int mode);
    void shutdown();
    bool hasSocket() const { return socket && socket->is_open(); }
};

struct PUdpSocketPrivate {
    PUdpSocket* owner;
    PString address;
    unsigned short port = 5000;
    // Where "broadcasts" go: the limited broadcast address unless told otherwise.
    PString destination{"255.255.255.255"};
    PThreadSafeBuffer readBuffer{0x1000000};
    PThreadSafeBuffer writeBuffer{0x1000000};
    std::unique_ptr<PUdpSocketPrivateSpec> spec;

    explicit PUdpSocketPrivate(PUdpSocket* owner) : owner(owner), spec(new PUdpSocketPrivateSpec) {}
};

#endif
