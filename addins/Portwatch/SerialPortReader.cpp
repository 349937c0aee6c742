/*
 * Opens a serial port exclusively, reads it on a thread of its own and cuts the bytes into codes
 * for the listener. open() sets up the line and starts the thread, run() loops over overlapped
 * reads and passes the bytes to OnData, and close() signals stopEvent and waits for the thread to
 * end. A non-null thread handle marks the port as open. close() must not be called from OnReader,
 * which runs on the very thread it waits for.
 */
#include "SerialPortReader.h"

#include <cstring>

namespace portwatch {

// An unfinished code stays in received until a later call ends it: "46" and then "07\n" give one
// code, "4607".
void SerialPortReaderBase::OnData(const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        if (b == '\r' || b == '\n') {
            if (listener)
                listener->OnReader(received);
            received.clear();
        } else {
            received += static_cast<char16_t>(b);
        }
    }
}

SerialPortReader::~SerialPortReader()
{
    close();
}

HANDLE SerialPortReader::openPort()
{
    return CreateFileW(portName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

bool SerialPortReader::probe()
{
    HANDLE h = openPort();
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

bool SerialPortReader::open()
{
    if (thread)
        return true;
    // Auto-reset: one successful wait consumes the signal, so a wait in run() that sees it has to
    // end the loop.
    stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!stopEvent)
        return false;
    port = openPort();
    if (port == INVALID_HANDLE_VALUE) {
        CloseHandle(stopEvent);
        stopEvent = nullptr;
        return false;
    }
    SetupComm(port, 256, 256);
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    // Fills the fields not set below with the port's current values.
    GetCommState(port, &dcb);
    dcb.BaudRate = static_cast<DWORD>(speed);
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stopBits);
    dcb.EofChar = static_cast<char>(stopChar);
    SetCommState(port, &dcb);
    COMMTIMEOUTS timeouts{};
    // A read ends once 100 ms pass between two bytes; with the total timeouts at zero it waits for
    // the first byte without limit.
    timeouts.ReadIntervalTimeout = 100;
    SetCommTimeouts(port, &timeouts);
    SetCommMask(port, EV_RXCHAR);
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    thread = CreateThread(nullptr, 0, &SerialPortReader::threadMain, this, 0, nullptr);
    if (!thread) {
        CloseHandle(port);
        CloseHandle(stopEvent);
        port = INVALID_HANDLE_VALUE;
        stopEvent = nullptr;
        return false;
    }
    return true;
}

void SerialPortReader::close()
{
    if (!thread)
        return;
    SetEvent(stopEvent);
    WaitForSingleObject(thread, INFINITE);
    // The thread uses the port and stopEvent, so the handles are closed only after it has ended.
    CloseHandle(stopEvent);
    CloseHandle(thread);
    CloseHandle(port);
    stopEvent = nullptr;
    thread = nullptr;
    port = INVALID_HANDLE_VALUE;
}

DWORD SerialPortReader::threadMain(LPVOID self)
{
    static_cast<SerialPortReader*>(self)->run();
    return 0;
}

void SerialPortReader::run()
{
    HANDLE ioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!ioEvent) {
        WaitForSingleObject(stopEvent, INFINITE);
        return;
    }
    // ioEvent comes first because the lowest signalled index wins: bytes already read are
    // delivered before a stop is acted on.
    const HANDLE waits[2] = {ioEvent, stopEvent};
    // A port that keeps failing (a removed adapter, a hung-up line) is retried after a
    // pause on the stop event, so the thread neither spins nor keeps Close waiting.
    auto pauseStopped = [this] { return WaitForSingleObject(stopEvent, kFailurePause) != WAIT_TIMEOUT; };
    for (;;) {
        unsigned char buffer[512];
        std::memset(buffer, 0, sizeof buffer);
        OVERLAPPED overlapped;
        std::memset(&overlapped, 0, sizeof overlapped);
        overlapped.hEvent = ioEvent;
        DWORD count = 0;
        ++reads;
        if (ReadFile(port, buffer, sizeof buffer, &count, &overlapped)) {
            OnData(buffer, count);
            // A read that completes at once skips the wait below, so steady input would hide the
            // stop without this check.
            if (WaitForSingleObject(stopEvent, 0) != WAIT_TIMEOUT)
                break;
        } else if (GetLastError() == ERROR_IO_PENDING) {
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0)
                break;
            if (GetOverlappedResult(port, &overlapped, &count, FALSE))
                OnData(buffer, count);
            else if (pauseStopped())
                break;
        } else if (pauseStopped()) {
            break;
        }
    }
    CloseHandle(ioEvent);
}

} // namespace portwatch
