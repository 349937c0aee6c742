/*
 * Carries calls between the native socket devices and their Java objects in both directions.
 * Towards Java, openJavaObject creates the object with the device's address as its handle, and
 * javaWrite and javaClose then call its methods. On the way back, native methods pass that handle
 * to withLiveDevice, which looks it up in one table shared by all devices before anything is
 * dereferenced. A device therefore has to be in the table before it is opened and leave it before
 * it is torn down.
 */
#include "PJavaDevice_p.h"

#include <map>
#include <mutex>
#include <sstream>

#include "PEvent.h"
#include "PJNIConversion.h"
#include "PJNIHelper.h"

namespace player {
namespace droid {

namespace {

// Maps a device's address, as Java holds it, to its kind. The kind is kept so that a handle of one
// class is not accepted by the native methods of the other.
struct LiveDevices {
    std::mutex lock;
    std::map<jlong, DeviceKind> devices;
};

// Allocated once and not deleted, so the table and its mutex outlive static destruction; a device
// or Java thread that is still active at process exit can go on using them.
LiveDevices& liveDevices()
{
    static LiveDevices* table = new LiveDevices;
    return *table;
}

// Takes the base class pointer on purpose: withLiveDevice casts the number back to
// PIOCustomDevice, so the address has to be that of the same base.
jlong handleOf(const PIOCustomDevice* device)
{
    return static_cast<jlong>(reinterpret_cast<intptr_t>(device));
}

} // namespace

void addLiveDevice(DeviceKind kind, PIOCustomDevice* device)
{
    std::lock_guard<std::mutex> guard(liveDevices().lock);
    liveDevices().devices[handleOf(device)] = kind;
}

void removeLiveDevice(DeviceKind, PIOCustomDevice* device)
{
    std::lock_guard<std::mutex> guard(liveDevices().lock);
    liveDevices().devices.erase(handleOf(device));
}

// Returns false without calling use for a zero, unknown or wrong-kind handle. The mutex is not
// recursive, so use, and any callback reached from it, must not create or destroy a device on the
// same thread: both take this lock.
bool withLiveDevice(DeviceKind kind, jlong handle, const std::function<void(PIOCustomDevice&)>& use)
{
    if (handle == 0)
        return false;
    std::lock_guard<std::mutex> guard(liveDevices().lock);
    auto it = liveDevices().devices.find(handle);
    if (it == liveDevices().devices.end() || it->second != kind)
        return false;
    use(*reinterpret_cast<PIOCustomDevice*>(static_cast<intptr_t>(handle)));
    return true;
}

// With address BROADCAST, port 5000, flags 1 and no timeout parameter, the text is
// "timeout=5000;address=BROADCAST;port=5000;flags=1;".
std::string optionString(const PIOCustomDevice& device, const PString& address, unsigned short port, int flags)
{
    std::ostringstream options;
    options << "timeout=" << device.parameter(PString("timeout"), PVariant(5000)).toStdString() << ";"
            << "address=" << address.toStdString() << ";"
            << "port=" << port << ";"
            << "flags=" << flags << ";";
    return options.str();
}

void openJavaObject(JavaDevicePrivate& d, const char* javaClass, int flags, const char* failedText,
                    const PString& module)
{
    // The Java object survives close(), so a later open reuses it and creation happens only once.
    if (d.javaObject == nullptr) {
        d.javaObject = PJNIHelper::createClassObj(PString(javaClass), "(Landroid/app/Activity;J)V",
                                                  PJNIHelper::getActivity(), handleOf(d.owner));
        if (d.javaObject == nullptr) {
            PError error = PJNIHelper::getLastError();
            if (error.code() == 0)
                throw PError(2, PString("Java object not created"), module, PString(), __LINE__);
            throw error;
        }
    }
    if (!d.javaObject->isValid()) {
        PError error = PJNIHelper::getLastError();
        if (error.code() == 0)
            throw PError(2, PString("Java object not valid"), module, PString(), __LINE__);
        throw error;
    }
    const std::string options = optionString(*d.owner, d.address, d.port, flags);
    jstring text = PJNIHelper::str2jstr(PString(options));
    const bool opened = d.javaObject->callBooleanMethod(PString("open"), "(Ljava/lang/String;)Z", text);
    if (text != nullptr) {
        // Frees the local reference by hand: on a native thread that does not return to Java, it
        // would otherwise stay until the thread detaches.
        if (JNIEnv* env = getJniEnv())
            env->DeleteLocalRef(text);
    }
    if (opened) {
        // The base is marked open only after Java has agreed. The qualified name keeps the call
        // from going back into the device's own open, which is what called this function.
        d.owner->PIODevice::open(flags);
        return;
    }
    const PError error = d.owner->getLastError();
    if (error.code() != 0)
        throw error;
    throw PError(200, PString(failedText), module, PString(), __LINE__);
}

PError javaDeviceError(const PError& recorded, PJNIClassObject* javaObject, const PString& module)
{
    PError answer = recorded;
    if (answer.code() == 0 && javaObject != nullptr) {
        const PString message = javaObject->callStringMethod(PString("getLastErrorMessage"), "()Ljava/lang/String;");
        if (message.size() != 0)
            answer = PError(2, message, module, PString(), __LINE__);
    }
    // The code is tested again because the Java message above may already have filled the answer.
    if (answer.code() == 0 && javaObject != nullptr)
        answer = javaObject->lastError();
    return answer;
}

bool javaObjectValid(const PJNIClassObject* javaObject)
{
    return javaObject != nullptr && javaObject->isValid();
}

// All or nothing: returns length if Java took the bytes, otherwise 0. Failures are recorded as the
// device's last error and do not leave as exceptions. The bytes go straight to Java and do not
// pass through writeBuffer.
unsigned long javaWrite(PIOCustomDevice& device, PJNIClassObject* javaObject, const char* data,
                        unsigned long length, const PString& module)
{
    try {
        if (!device.isOpen())
            throw PError(200, PString("device not opened"), module, PString(), __LINE__);
        JNIEnv* env = getJniEnv();
        if (env == nullptr)
            throw PError(2, PString("JNI is not availble"), module, PString(), __LINE__);
        // Lengths beyond a Java array's, or missing bytes, make no array: nothing is handed over.
        if (length > 0x7fffffffUL)
            return 0;
        jbyteArray bytes = ::byteArray2jbyteArray(env, data, static_cast<unsigned>(length));
        if (bytes == nullptr)
            return 0;
        const bool taken = javaObject->callBooleanMethod(PString("write"), "([B)Z", bytes);
        // Released at once, since many writes may happen before the thread returns to Java and
        // local references are limited.
        env->DeleteLocalRef(bytes);
        return taken ? length : 0;
    } catch (const PError& e) {
        device.setLastError(e);
    } catch (const std::exception& e) {
        device.setLastError(PError(2, PString(e.what()), module, PString(), __LINE__));
    } catch (...) {
        device.setLastError(PError(2, PString(), module, PString(), __LINE__));
    }
    return 0;
}

void javaClose(PJNIClassObject* javaObject)
{
    if (javaObjectValid(javaObject))
        javaObject->callVoidMethod(PString("close"), "()V");
}

// Java is closed first, before the buffers that its data goes to. The Java object itself is kept
// for the next open.
void closeJavaDevice(PIODevice& device, JavaDevicePrivate& d)
{
    javaClose(d.javaObject);
    d.readBuffer.close();
    d.writeBuffer.close();
    device.PIODevice::close();
}

// All conditions must hold, so a recorded error alone makes the device count as closed, even while
// its read buffer still holds data. The base getLastError is used because the devices' own version
// may call into Java.
bool javaDeviceOpen(const PIODevice& device, const JavaDevicePrivate& d)
{
    return javaObjectValid(d.javaObject) && device.PIODevice::isOpen() &&
           (d.readBuffer.isOpen() || d.writeBuffer.isOpen()) && device.PIODevice::getLastError().code() == 0;
}

void destroyJavaObject(JavaDevicePrivate& d)
{
    if (d.javaObject != nullptr)
        PJNIHelper::destroyClassObj(d.javaObject);
    d.javaObject = nullptr;
}

// Runs the callback on the calling thread. The event lives on this stack frame, so a receiver must
// copy what it wants to keep.
void deliverReceived(PIOCustomDevice& device, const char* id, const PByteArray& bytes)
{
    PIODeviceCallback callback = device.callback();
    if (!callback)
        return;
    PIODeviceEvent event;
    event.setValue(PString("id"), PVariant(PString(id)));
    // Both kinds say "tcp": receivers tell them apart by the id.
    event.setValue(PString("type"), PVariant(PString("tcp")));
    event.setValue(PString("state"), PVariant(0));
    event.setValue(PString("keyboard_input"), PVariant(PByteArray()));
    event.setValue(PString("input"), PVariant(bytes));
    callback(&event);
}

} // namespace droid
} // namespace player
