#ifndef PJAVADEVICE_P_H
#define PJAVADEVICE_P_H

// What the Java-backed TCP and UDP devices of the Android build share: their private part,
// the table of live devices that Java may name by handle, and the calls into Java.

#include <jni.h>

#include <functional>
#include <string>

#include "PError.h"
#include "PIOCustomDevice.h"
#include "PJNIClassObject.h"
#include "PString.h"
#include "PThreadSafeBuffer.h"

namespace player {
namespace droid {

enum class DeviceKind { Tcp, Udp };

// The buffer mode of both buffers: read, write and the two buffer options.
constexpr int kBufferMode = 0x30003;
constexpr unsigned long kBufferCapacity = 0x1000000;

struct JavaDevicePrivate {
    PIOCustomDevice* owner;
    PString address;
    unsigned short port;
    PThreadSafeBuffer readBuffer{kBufferCapacity};
    PThreadSafeBuffer writeBuffer{kBufferCapacity};
    PJNIClassObject* javaObject = nullptr;

    JavaDevicePrivate(PIOCustomDevice* owner, unsigned short port) : owner(owner), port(port) {}
};

// A device is in the table from its construction until the start of its destruction;
// use() runs under the table's lock, so a destructor waits for a running native call.
void addLiveDevice(DeviceKind kind, PIOCustomDevice* device);
void removeLiveDevice(DeviceKind kind, PIOCustomDevice* device);
bool withLiveDevice(DeviceKind kind, jlong handle, const std::function<void(PIOCustomDevice&)>& use);

// "timeout=...;address=...;port=...;flags=...;"
std::string optionString(const PIOCustomDevice& device, const PString& address, unsigned short port, int flags);

// The whole open of a Java device but the steps before the Java object (already done by the
// caller); raises the failure, under `module` (the device's source). `javaClass` is the dotted
// class name.
void openJavaObject(JavaDevicePrivate& d, const char* javaClass, int flags, const char* failedText,
                    const PString& module);

// The Android getLastError: recorded error, else the Java message, else the last Java call's error.
PError javaDeviceError(const PError& recorded, PJNIClassObject* javaObject, const PString& module);

bool javaObjectValid(const PJNIClassObject* javaObject);
unsigned long javaWrite(PIOCustomDevice& device, PJNIClassObject* javaObject, const char* data,
                        unsigned long length, const PString& module);
void javaClose(PJNIClassObject* javaObject);
// close() and isOpen() of both devices; PIODevice's own parts are called by name.
void closeJavaDevice(PIODevice& device, JavaDevicePrivate& d);
bool javaDeviceOpen(const PIODevice& device, const JavaDevicePrivate& d);
// The destructor's last step: the Java object goes.
void destroyJavaObject(JavaDevicePrivate& d);

// The received-bytes event.
void deliverReceived(PIOCustomDevice& device, const char* id, const PByteArray& bytes);

} // namespace droid
} // namespace player

#endif
