#ifndef ADDINHOST_H
#define ADDINHOST_H

// A test host that plays Tessary towards an add-in library: it loads the library,
// drives one object through the component interface in the platform's order, is the
// object's callback object and memory manager, and records what the object reports.
// For the suite's tests only; no add-in ships it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessary/addin.h"

namespace addinhost {

typedef std::basic_string<WCHAR_T> HostString;

// UTF-8 <-> UTF-16. Broken input is replaced by U+FFFD rather than dropped, so a test sees it.
HostString toUtf16(const std::string& text);
std::string toUtf8(const WCHAR_T* text);
std::string toUtf8(const WCHAR_T* text, std::size_t units);

// The host's allocator. Blocks are filled with a non-zero pattern, as a real allocator
// does not clear them, so a missing terminator shows.
class HostMemory : public IMemoryManager {
public:
    HostMemory() = default;
    ~HostMemory() override;
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;

    bool AllocMemory(void** block, unsigned long size) override;
    void FreeMemory(void** block) override;

    // Frees a block handed to the host; unknown pointers count as bad frees.
    void release(const void* block);
    // Makes every later AllocMemory answer false (true) or succeed again (false).
    void failAllocations(bool fail) { failing = fail; }

    bool owns(const void* block) const;
    // Size of a live block, 0 when the pointer is not the start of one.
    std::size_t blockSize(const void* block) const;
    // Units before the first zero unit inside the block, -1 when there is none.
    long textUnits(const void* block, std::size_t unitSize = sizeof(WCHAR_T)) const;
    bool isZeroTerminated(const void* block, std::size_t unitSize = sizeof(WCHAR_T)) const
    {
        return textUnits(block, unitSize) >= 0;
    }

    std::size_t liveBlocks() const { return blocks.size(); }
    std::size_t allocations() const { return allocCount; }
    std::size_t failedAllocations() const { return failedCount; }
    std::size_t badFrees() const { return badFreeCount; }

private:
    std::map<const void*, std::size_t> blocks;
    bool failing = false;
    std::size_t allocCount = 0;
    std::size_t failedCount = 0;
    std::size_t badFreeCount = 0;
};

struct RecordedError {
    unsigned short code = 0;
    std::string source;
    std::string description;
    long status = 0;
};

struct RecordedEvent {
    std::string source;
    std::string message;
    std::string data;
};

struct RecordedMessageBox {
    enum Kind { Alert, Confirm };
    Kind kind = Alert;
    std::string text;
};

// The callback object handed to Init, with the interfaces it hands out.
class HostConnection : public IAddInDefBaseEx, public IMsgBoxN, public IPlatformInfoN, public IAttachedInfoN {
public:
    HostConnection();
    ~HostConnection() override = default;

    // IAddInDefBase
    bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode) override;
    bool Read(const WCHAR_T* name, tVariant* value, long* errorCode, WCHAR_T** errorDescription) override;
    bool Write(const WCHAR_T* name, tVariant* value) override;
    bool RegisterProfileAs(const WCHAR_T* name) override;
    bool SetEventBufferDepth(long depth) override;
    long GetEventBufferDepth() override;
    bool ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data) override;
    void CleanEventBuffer() override;
    bool SetStatusLine(const WCHAR_T* text) override;
    void ResetStatusLine() override;
    // IAddInDefBaseEx
    IInterface* GetInterface(Interfaces iface) override;
    // IMsgBoxN
    bool Confirm(const WCHAR_T* text, tVariant* answer) override;
    bool Alert(const WCHAR_T* text) override;
    // IPlatformInfoN
    const PlatformInfo* GetPlatformInfo() override;
    // IAttachedInfoN
    const void* GetAttachedInfo() override;

    const std::vector<RecordedError>& errors() const { return errorList; }
    const std::vector<RecordedEvent>& events() const { return eventList; }
    const std::vector<RecordedMessageBox>& messageBoxes() const { return boxList; }
    const std::string& statusLine() const { return status; }
    void clearRecords();

    // What Confirm answers (Yes by default).
    void setConfirmAnswer(bool yes) { confirmAnswer = yes; }
    // Called with one line per recorded callback, as addin-probe prints them.
    void setEcho(const std::function<void(const std::string&)>& echo) { this->echo = echo; }

private:
    void say(const std::string& line);

    std::vector<RecordedError> errorList;
    std::vector<RecordedEvent> eventList;
    std::vector<RecordedMessageBox> boxList;
    std::string status;
    long depth = 1;
    bool confirmAnswer = true;
    HostString appVersion;
    HostString userAgent;
    PlatformInfo info;
    std::function<void(const std::string&)> echo;
};

// A host value in C++ terms. Texts are UTF-8 (type 8 holds the bytes as they are).
struct Value {
    int type = TV_EMPTY;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;   // TV_PSTR, TV_PWSTR
    std::string bytes;  // TV_BLOB
    // Where the value came from host memory: its block size and whether the text's
    // terminator lies inside the block (TV_PSTR, TV_PWSTR).
    std::size_t blockSize = 0;
    bool zeroTerminated = false;

    static Value empty() { return Value(); }
    static Value null();
    static Value fromBool(bool v);
    static Value fromInt(int32_t v);        // TV_I4
    static Value fromInt64(int64_t v);      // TV_I8
    static Value fromDouble(double v);      // TV_R8
    static Value fromText(const std::string& utf8);   // TV_PWSTR, as Tessary passes strings
    static Value fromNarrow(const std::string& bytes); // TV_PSTR
    static Value fromBlob(const std::string& bytes);   // TV_BLOB

    // Typed text, the syntax addin-probe reads: "str:abc", "int:5", "bool:true", ...
    std::string toString() const;
};

// Parses the typed syntax ("int:5", "bool:true", "str:...", "file:PATH", ...; plain text
// is a string). False with a reason for bad input.
bool parseValue(const std::string& text, Value* value, std::string* error);

// Reads a host value; strings and binaries are copied (host memory is not freed here).
Value fromVariant(const tVariant& variant, const HostMemory* memory = nullptr);
// Fills a host value, strings and binaries in host memory.
bool toVariant(const Value& value, tVariant* variant, HostMemory& memory);
// Frees the text or binary block of a host value when the memory manager owns it.
void releaseVariant(tVariant* variant, HostMemory& memory);

// A text the object handed over (a name), with its host-memory facts.
struct HostText {
    bool isNull = true;
    std::string text;
    std::size_t blockSize = 0;
    bool zeroTerminated = false;
};

enum class Status {
    Ok,          // the object answered true
    Failed,      // the object answered false
    NotFound,    // FindProp / FindMethod answered -1
    NotReadable,
    NotWritable
};
const char* statusText(Status status);

struct CallResult {
    Status status = Status::NotFound;
    long index = -1;
    bool hasResult = false;
    Value result;
    std::vector<Value> params;  // the parameters after the call
};

struct ConnectOptions {
    int capabilities = 1;    // passed to SetPlatformCapabilities where exported
    bool haveLocale = false; // call SetLocale with `locale` after Init
    std::string locale;
};

class AddInLibrary;

// One add-in object, connected to its own host connection and memory.
class AddInObject {
public:
    ~AddInObject();
    AddInObject(const AddInObject&) = delete;
    AddInObject& operator=(const AddInObject&) = delete;

    IComponentBase* component() const { return object; }
    HostConnection& host() { return *connection; }
    HostMemory& memory() { return *hostMemory; }

    long classObjectAnswer() const { return classObject; }
    bool capabilitiesCalled() const { return capsCalled; }
    int capabilitiesAnswer() const { return capsAnswer; }
    bool initCalled() const { return initWasCalled; }
    bool initAnswer() const { return initResult; }
    bool memManagerAnswer() const { return memResult; }
    // Tessary fails the connection unless Init (when called) and setMemManager answered true.
    bool connected() const { return object && (!initWasCalled || initResult) && memResult; }

    // Done and DestroyObject; answers DestroyObject (-2 when it is not exported). Once only.
    long close();

    long getInfo();
    HostText registerExtensionAs(bool* answer = nullptr);
    long findProp(const std::string& name);
    long findMethod(const std::string& name);
    HostText propName(long num, long alias);
    HostText methodName(long num, long alias);

    // By name, as Tessary: FindProp, then IsPropReadable / IsPropWritable, then the call.
    Status getProp(const std::string& name, Value* value);
    Status setProp(const std::string& name, const Value& value);
    // By index, without the access checks.
    Status getPropAt(long num, Value* value);
    Status setPropAt(long num, const Value& value);

    // By name, as Tessary: FindMethod, GetNParams, HasRetVal; missing trailing arguments
    // come from GetParamDefValue; then CallAsFunc or CallAsProc.
    CallResult call(const std::string& name, const std::vector<Value>& args);
    // By index with exactly these arguments; asFunction picks CallAsFunc.
    CallResult callAt(long num, const std::vector<Value>& args, bool asFunction);

private:
    friend class AddInLibrary;
    AddInObject(std::shared_ptr<AddInLibrary> library);

    HostText takeText(const WCHAR_T* text);
    Value takeValue(tVariant* variant);
    CallResult invoke(long num, std::vector<tVariant>& params, bool asFunction);

    std::shared_ptr<AddInLibrary> library;
    std::unique_ptr<HostConnection> connection;
    std::unique_ptr<HostMemory> hostMemory;
    IComponentBase* object = nullptr;
    long classObject = 0;
    bool capsCalled = false;
    int capsAnswer = 0;
    bool initWasCalled = false;
    bool initResult = false;
    bool memResult = false;
    bool closed = false;
};

// A loaded add-in library. Objects keep it loaded.
class AddInLibrary : public std::enable_shared_from_this<AddInLibrary> {
public:
    // Loads the library and asks it for its class names.
    static std::shared_ptr<AddInLibrary> open(const std::string& path, std::string* error = nullptr);
    ~AddInLibrary();
    AddInLibrary(const AddInLibrary&) = delete;
    AddInLibrary& operator=(const AddInLibrary&) = delete;

    const std::string& path() const { return libraryPath; }
    // GetClassNames as it answered, and split at '|'.
    const std::string& classNames() const { return names; }
    std::vector<std::string> classList() const;
    bool exports(const std::string& symbol) const;

    // GetClassObject, SetPlatformCapabilities (where exported; -1 skips Init and the
    // locale), Init, SetLocale (when asked), setMemManager. Null, with a reason, when the
    // library made no object; otherwise the object, whose answers tell how far it got.
    std::unique_ptr<AddInObject> create(const std::string& className, const ConnectOptions& options = ConnectOptions(),
                                        std::string* error = nullptr);

private:
    AddInLibrary() = default;
    void* symbol(const char* name) const;

    friend class AddInObject;
    void* handle = nullptr;
    std::string libraryPath;
    std::string names;
};

} // namespace addinhost

#endif
