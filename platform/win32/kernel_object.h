// Kernel objects behind handles, shared by the process, file and serial calls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "winprocess.h"

namespace winstandin {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // A descriptor that becomes readable when the object may have been signalled; -1 for none.
    virtual int waitFd() = 0;
    // Whether the object is signalled now; an auto-reset object is reset by a true answer.
    virtual bool acquire() = 0;
    // A second descriptor to watch (an overlapped read's device), -1 for none; `ready` is
    // called when it becomes readable or hangs up.
    virtual int ioFd() { return -1; }
    virtual void ioReady() {}
};

HANDLE registerObject(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> findObject(HANDLE handle);
template <typename T>
std::shared_ptr<T> findAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(findObject(handle));
}

// An overlapped read waiting for its device; completes when the device becomes readable.
struct PendingIo {
    virtual ~PendingIo() = default;
    virtual int fd() = 0;
    virtual void complete() = 0;
};

class Event : public KernelObject {
public:
    Event(bool manualReset, bool initial);
    ~Event() override;
    bool valid() const { return fd >= 0; }
    void set();
    void reset();
    int waitFd() override { return fd; }
    bool acquire() override;
    int ioFd() override;
    void ioReady() override;
    // The event's pending overlapped read; null clears it.
    void setPending(std::shared_ptr<PendingIo> io);

private:
    int fd = -1;
    bool manual;
    std::mutex lock;
    std::shared_ptr<PendingIo> pending;
};

DWORD errorFromErrno(int error);

} // namespace winstandin

#include "winserial.h"

namespace winstandin {

class File : public KernelObject {
public:
    ~File() override;
    int waitFd() override { return -1; }
    bool acquire() override { return false; }

    int fd = -1;
    bool overlapped = false;
    bool terminal = false;
    bool exclusive = false; // TIOCEXCL set by this handle
    std::mutex lock;
    COMMTIMEOUTS timeouts{};
};

std::string narrowText(const std::u16string& text); // throws utf8::exception on broken text

} // namespace winstandin
