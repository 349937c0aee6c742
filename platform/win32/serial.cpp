// Serial ports: the device control block on termios.
#include "kernel_object.h"

#include <cerrno>

#include <termios.h>

#include "windows.h"

namespace {

using winstandin::File;
using winstandin::findAs;

// Each row pairs a baud rate with its termios constant. GetCommState searches by constant and
// SetCommState by rate, so a row added to the table below serves both directions.
struct Speed {
    DWORD baud;
    speed_t constant;
};

const Speed speeds[] = {
    {50, B50},       {75, B75},       {110, B110},       {134, B134},       {150, B150},       {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400},
    {460800, B460800}, {921600, B921600},
};

// Tells two failures apart: a handle that is unknown or not a File gives ERROR_INVALID_HANDLE,
// while a File that is not a terminal gives ERROR_INVALID_PARAMETER. The returned pointer shares
// ownership, so the object lasts through the call even if another thread closes the handle.
std::shared_ptr<File> terminal(HANDLE handle)
{
    auto file = findAs<File>(handle);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!file->terminal) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return file;
}

// A terminal and its attributes now, for a call about its control block.
std::shared_ptr<File> terminalState(HANDLE handle, const DCB* dcb, termios& t)
{
    auto file = terminal(handle);
    if (!file || !dcb || ::tcgetattr(file->fd, &t) != 0) {
        // When the handle itself failed, terminal has already set the error, and it must not be
        // overwritten here.
        if (file)
            SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return file;
}

} // namespace

// The two queue sizes are ignored; success means only that the handle is a terminal.
BOOL SetupComm(HANDLE file, DWORD, DWORD)
{
    return terminal(file) ? TRUE : FALSE;
}

BOOL GetCommState(HANDLE handle, LPDCB dcb)
{
    termios t{};
    auto file = terminalState(handle, dcb, t);
    if (!file)
        return FALSE;
    *dcb = DCB();
    dcb->DCBlength = sizeof(DCB);
    dcb->fBinary = 1;
    // The output speed alone is read, since SetCommState gives both directions the same one. A
    // speed outside the table leaves BaudRate as DCB() made it.
    const speed_t speed = ::cfgetospeed(&t);
    for (const Speed& s : speeds)
        if (s.constant == speed)
            dcb->BaudRate = s.baud;
    // The character size is a field of several bits, so it is masked and compared whole rather
    // than tested bit by bit.
    switch (t.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        dcb->Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        dcb->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    dcb->fParity = (t.c_cflag & PARENB) ? 1 : 0;
    dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb->EofChar = static_cast<char>(t.c_cc[VEOF]);
    dcb->XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return TRUE;
}

// Works on a copy of the current attributes. The requested values are checked before that copy is
// changed, and the port sees nothing until tcsetattr, so a refused block leaves the line as it
// was.
BOOL SetCommState(HANDLE handle, LPDCB dcb)
{
    termios t{};
    auto file = terminalState(handle, dcb, t);
    if (!file)
        return FALSE;
    const Speed* speed = nullptr;
    for (const Speed& s : speeds)
        if (s.baud == dcb->BaudRate)
            speed = &s;
    tcflag_t size;
    switch (dcb->ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: size = 0; break;
    }
    if (!speed || !size || dcb->Parity > SPACEPARITY || dcb->StopBits > TWOSTOPBITS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::cfmakeraw(&t);
    // The old bits have to go before new ones are set. cfmakeraw leaves CS8, whose bits include
    // those of CS7, so setting CS7 on top without clearing would still give eight bits.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    t.c_cflag |= size | CLOCAL | CREAD;
    switch (dcb->Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant, and PARODD then picks mark over space. GetCommState
    // decodes the same combinations.
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // 1.5 stop bits is what the line gives for two at five data bits.
    if (dcb->StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    // Raw mode gives this character no effect on input; the slot keeps it for GetCommState to
    // report.
    t.c_cc[VEOF] = static_cast<cc_t>(dcb->EofChar);
    // With both at zero a read returns at once with whatever has arrived, possibly nothing, so
    // waiting has to be done outside the read.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed->constant);
    ::cfsetospeed(&t, speed->constant);
    if (::tcsetattr(file->fd, TCSANOW, &t) != 0) {
        SetLastError(winstandin::errorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts)
{
    auto file = terminal(handle);
    if (!file || !timeouts)
        return FALSE;
    // The same lock covers the copy in SetCommTimeouts, so a reader gets one whole set of
    // timeouts, not a mix of old and new.
    std::lock_guard<std::mutex> guard(file->lock);
    *timeouts = file->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts)
{
    auto file = terminal(handle);
    if (!file || !timeouts)
        return FALSE;
    std::lock_guard<std::mutex> guard(file->lock);
    file->timeouts = *timeouts;
    return TRUE;
}

// The event mask is dropped; as in SetupComm, the call only confirms a terminal.
BOOL SetCommMask(HANDLE handle, DWORD)
{
    return terminal(handle) ? TRUE : FALSE;
}

BOOL PurgeComm(HANDLE handle, DWORD flags)
{
    auto file = terminal(handle);
    if (!file)
        return FALSE;
    // The abort flags count the same as the clear flags for their direction. PURGE_RXABORT with
    // PURGE_TXCLEAR therefore flushes both queues in one call, and flags that name neither
    // direction succeed without a flush.
    const bool rx = flags & (PURGE_RXCLEAR | PURGE_RXABORT), tx = flags & (PURGE_TXCLEAR | PURGE_TXABORT);
    if (rx || tx)
        ::tcflush(file->fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH);
    return TRUE;
}
