#pragma once
// The scanner's port: settings, framing of received bytes into codes, and the reader
// thread that reads the port until it is closed.
#include <atomic>
#include <cstdint>
#include <string>

#include <windows.h>
#include <winserial.h>

namespace portwatch {

class IReader {
public:
    virtual ~IReader() = default;
    // One code, on the reader thread; empty when two line ends follow each other.
    virtual void OnReader(const std::u16string& code) = 0;
};

class ISerialPortReader {
public:
    virtual ~ISerialPortReader() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Whether the port can be opened now; nothing is kept open.
    virtual bool probe() = 0;
};

class SerialPortReaderBase : public ISerialPortReader {
public:
    explicit SerialPortReaderBase(IReader* listener) : listener(listener) {}

    int32_t dataBits = 8;
    int32_t parity = 0;
    int32_t speed = 9600;
    int32_t stopBits = 0;
    int8_t stopChar = 0;
    std::u16string portName = u"COM1";

    // CR and LF end a code; every other byte is one character, 0x80 to 0xFF as U+0080 to U+00FF.
    void OnData(const unsigned char* bytes, size_t count);

protected:
    IReader* listener;
    std::u16string received;
};

class SerialPortReader : public SerialPortReaderBase {
public:
    explicit SerialPortReader(IReader* listener) : SerialPortReaderBase(listener) {}
    ~SerialPortReader() override;

    bool open() override;
    void close() override;
    bool isOpen() const override { return thread != nullptr; }
    bool probe() override;

    // Reads started by the reader thread since the object was made.
    unsigned long readsStarted() const { return reads.load(); }
    // The pause after a failed read, during which only the stop event is heard.
    static constexpr DWORD kFailurePause = 250;

private:
    HANDLE openPort();
    static DWORD threadMain(LPVOID self);
    void run();

    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE thread = nullptr;
    HANDLE stopEvent = nullptr;
    std::atomic<unsigned long> reads{0};
};

} // namespace portwatch
