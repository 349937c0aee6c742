#ifndef PIODEVICE_H
#define PIODEVICE_H

#include <functional>
#include <memory>

#include "PByteArray.h"
#include "PDebug.h"
#include "PError.h"

class PEvent;

typedef std::function<void(PEvent*)> PIODeviceCallback;
typedef std::function<void(const PError&)> PIODeviceErrorCallback;

struct PIODevicePrivate;

// The abstract byte device: open with mode bits, read, peek, skip, write, wait.
class PIODevice {
public:
    enum OpenMode {
        ReadOnly = 0x1,
        WriteOnly = 0x2,
        ReadWrite = 0x3,
        // set by the sockets on their buffers; nothing tests it
        Unbuffered = 0x10000,
        // a buffer rewinds to position 0 once it has been read empty
        Rewind = 0x20000
    };

    PIODevice();
    virtual ~PIODevice();
    PIODevice(const PIODevice&) = delete;
    PIODevice& operator=(const PIODevice&) = delete;

    virtual bool open(int mode);
    virtual bool close();
    virtual bool isOpen() const;
    virtual unsigned long availibleBytes() const = 0;
    virtual unsigned long read(char* data, unsigned long size) = 0;
    virtual unsigned long peek(char* data, unsigned long size) = 0;
    virtual unsigned long write(const char* data, unsigned long length) = 0;
    virtual int capabilities() const = 0;
    virtual bool waitForReadyRead(int msecs);
    virtual bool waitForBytesWriten(int msecs);
    virtual unsigned long skip(unsigned long count);
    virtual PError getLastError() const;

    int openFlags() const;

    PByteArray read(unsigned long count);
    PByteArray peek(unsigned long count);
    PByteArray readAll();
    unsigned long write(const PByteArray& data);

    void setLastError(const PError& error);

    // Ignored while the device is open.
    void setCallback(const PIODeviceCallback& callback);
    void setErrorCallback(const PIODeviceErrorCallback& callback);
    void setDebugMessageHandler(const DebugMessageHandler& handler);
    PIODeviceCallback callback() const;
    PIODeviceErrorCallback errorCallback() const;
    DebugMessageHandler debugMessageHandler() const;

    // Brackets calls that must not interleave with the device's own state changes.
    void exclusiveCallBegin();
    void exclusiveCallEnd();

protected:
    // The open field alone, for devices whose own threads change it.
    void setOpenField(bool open);
    // A warning to the device's debug message handler and to the debug output.
    void reportWarning(const std::string& text);

private:
    std::unique_ptr<PIODevicePrivate> d;
};

#endif
