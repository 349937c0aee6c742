#ifndef TESSARY_HOST_H
#define TESSARY_HOST_H

// The host's callback interfaces, handed to an add-in object in Init. Slot order is
// part of the binary contract: do not reorder.

#include <cstdint>

#include "tessary/tvariant.h"

class IAddInDefBase {
public:
    virtual ~IAddInDefBase() {}
    virtual bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode) = 0;
    virtual bool Read(const WCHAR_T* name, tVariant* value, long* errorCode, WCHAR_T** errorDescription) = 0;
    virtual bool Write(const WCHAR_T* name, tVariant* value) = 0;
    virtual bool RegisterProfileAs(const WCHAR_T* name) = 0;
    virtual bool SetEventBufferDepth(long depth) = 0;
    virtual long GetEventBufferDepth() = 0;
    virtual bool ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data) = 0;
    virtual void CleanEventBuffer() = 0;
    virtual bool SetStatusLine(const WCHAR_T* text) = 0;
    virtual void ResetStatusLine() = 0;
};

// Common base of the interfaces GetInterface hands out; the add-in converts the
// pointer back to the interface it asked for.
class IInterface {
};

// Argument of IAddInDefBaseEx::GetInterface.
enum Interfaces {
    InterfaceMsgBox = 0,        // IMsgBoxN
    InterfacePlatformInfo = 1,  // IPlatformInfoN
    InterfaceAttachedInfo = 2   // IAttachedInfoN (the Android run time answers its own services here)
};

class IAddInDefBaseEx : public IAddInDefBase {
public:
    virtual ~IAddInDefBaseEx() {}
    virtual IInterface* GetInterface(Interfaces iface) = 0;
};

class IMsgBoxN : public IInterface {
public:
    // answer receives a boolean (true for Yes).
    virtual bool Confirm(const WCHAR_T* text, tVariant* answer) = 0;
    virtual bool Alert(const WCHAR_T* text) = 0;
};

// Valid until the next GetPlatformInfo call.
struct PlatformInfo {
    const WCHAR_T* appVersion;  // zero-terminated UTF-16
    const WCHAR_T* userAgent;   // zero-terminated UTF-16
    int32_t appKind;            // the browser hosts answer 2
};

class IPlatformInfoN : public IInterface {
public:
    virtual const PlatformInfo* GetPlatformInfo() = 0;
};

class IAttachedInfoN : public IInterface {
public:
    virtual const void* GetAttachedInfo() = 0;
};

#endif
