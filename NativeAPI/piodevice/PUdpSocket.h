#ifndef PUDPSOCKET_H
#define PUDPSOCKET_H

#include <memory>

#include "PIOCustomDevice.h"
#include "PString.h"

struct PUdpSocketPrivate;
struct PUdpSocketPrivateSpec;

// UDP device that sends broadcasts only. The datagrams go to the broadcast destination,
// 255.255.255.255 unless the socket was made with another one.
class PUdpSocket : public PIOCustomDevice {
public:
    PUdpSocket();
    explicit PUdpSocket(const PString& broadcastDestination);
    ~PUdpSocket() override;

    using PIODevice::peek;
    using PIODevice::read;
    using PIODevice::write;

    void setAddress(const PString& address);
    void setPort(const unsigned short& port);
    PString address() const;
    unsigned short port() const;

    // Only the address "BROADCAST" (any case) opens anything; others fail.
    bool bindTo(const PString& address, const unsigned short& port, int mode);
    // Opens for writing only, whatever read and write bits the mode has.
    bool broadcast(const unsigned short& port, int mode);

    bool open(int mode) override;
    bool close() override;
    bool isOpen() const override;
    unsigned long availibleBytes() const override;
    unsigned long read(char* data, unsigned long size) override;
    unsigned long peek(char* data, unsigned long size) override;
    unsigned long write(const char* data, unsigned long length) override;
    int capabilities() const override;
    bool waitForReadyRead(int msecs) override;
    bool waitForBytesWriten(int msecs) override;
    unsigned long skip(unsigned long count) override;
    PError getLastError() const override;

    unsigned long onReceive(const char* data, unsigned long count);
    unsigned long onReceive(const PByteArray& data);
    void onBytesWriten(const unsigned long& count);
    void onError(const PError& error);

private:
    friend struct PUdpSocketPrivateSpec;
    std::unique_ptr<PUdpSocketPrivate> d;
};

#endif
