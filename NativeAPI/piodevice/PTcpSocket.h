#ifndef PTCPSOCKET_H
#define PTCPSOCKET_H

#include <memory>

#include "PIOCustomDevice.h"
#include "PString.h"

struct PTcpSocketPrivate;
struct PTcpSocketPrivateSpec;

// TCP client device. Opened with the read bit it runs a receive thread that stores
// what arrives in a 16 MiB read buffer; writes go to the network at once.
// Neither the error callback nor anything else on the receive thread may close or
// destroy the socket: close() waits for that thread.
class PTcpSocket : public PIOCustomDevice {
public:
    PTcpSocket();
    PTcpSocket(const PString& address, const unsigned short& port);
    ~PTcpSocket() override;

    using PIODevice::peek;
    using PIODevice::read;
    using PIODevice::write;

    void setAddress(const PString& address);
    void setPort(const unsigned short& port);
    PString address() const;
    unsigned short port() const;

    bool connectToHost(const PString& address, const unsigned short& port, int mode);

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
    virtual bool waitForConnected(int msecs);

    // Received data enter the socket here. Bytes that do not fit are dropped and
    // reported as a warning to the device's debug message handler and the debug output.
    unsigned long onReceive(const char* data, unsigned long count);
    unsigned long onReceive(const PByteArray& data);
    void onBytesWriten(const unsigned long& count);
    void onError(const PError& error);

private:
    void closeDrainedReadBuffer();
    friend struct PTcpSocketPrivateSpec;
    std::unique_ptr<PTcpSocketPrivate> d;
};

#endif
