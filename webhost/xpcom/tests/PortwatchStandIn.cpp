// A stand-in of the serial-scanner add-in for the tests: one class "Scanlatch" whatever the
// name asked for, GetInfo 2000, and a reader thread per object that raises every line the
// test writes into the object's pipe as an external event (after the buffer-depth
// handshake). Lines starting with "!" ask for the other callbacks instead. The exported
// standin_* functions let the test steer it and read what it saw.
#include <tessary/addin.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <utf8.h>

// extern "C" keeps the names unmangled, so dlsym finds them by plain text, and default visibility
// exports them even in a build that hides symbols.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The unchecked conversion requires valid UTF-8, so broken sequences are replaced first.
std::u16string wide(const std::string& text)
{
    std::string valid;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    std::u16string out;
    utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

// A null pointer becomes an empty string; other text must end with a zero.
std::string narrow(const WCHAR_T* text)
{
    std::string out;
    if (!text)
        return out;
    std::u16string w(reinterpret_cast<const char16_t*>(text));
    utf8::unchecked::utf16to8(w.begin(), w.end(), std::back_inserter(out));
    return out;
}

// Borrows the string's buffer without copying. A temporary passed in lives to the end of the full
// expression, so the pointer holds for the call it is used in and must not be kept after it.
const WCHAR_T* hostText(const std::u16string& s) { return reinterpret_cast<const WCHAR_T*>(s.c_str()); }

// What the test may ask about one object, kept after the object has gone.
struct Record {
    // -1 without a pipe and again after the object has been destroyed.
    int writeFd = -1;
    std::string className;  // as GetClassObject received it
    std::string locale;
    std::string arguments;  // "type:value;" per argument of the last Count call
    // -1 until Count has been called as a function, which tells "never called" from "called with 0
    // arguments".
    long argumentCount = -1;
    // -1 until a "!read" line has been answered, then 1 or 0.
    int readAnswer = -1;
    long readErrorCode = 0;
    int readValueType = -1;
    bool alive = true;
};

// Guards the records, the class list and the counters. The objects' own state has a separate
// mutex, m_mutex.
std::mutex g_mutex;
// Entries are added and never removed, so an index stays valid after its object has gone and the
// size counts the objects ever created, not the living ones.
std::deque<Record> g_records;
std::u16string g_classNames = u"Scanlatch";
int g_classNamesCalls = 0;
long g_info = 2000;
bool g_initAnswer = true;
int g_doneCalls = 0;
int g_capabilitiesCalls = 0;

struct PropertyRow {
    const char16_t* name;
    bool readable;
    bool writable;
};
// The position is the property number. GetPropVal and SetPropVal address the two event texts as 0
// and 1, so these rows must stay first.
const PropertyRow kProperties[] = {
    {u"EventName", true, true},
    {u"EventDescription", true, true},
    {u"ReadOnly", true, false},
    {u"WriteOnly", false, true},
};
struct MethodRow {
    const char16_t* name;
    long params;
    bool hasResult;
};
// Count must stay at position 0, the number that CallAsProc and CallAsFunc test for.
const MethodRow kMethods[] = {
    {u"Count", 1, true},   // answers how many arguments it received
    {u"Fail", 0, false},   // answers false
};

// Host calls come in on the host's threads while m_reader raises events on its own. m_mutex guards
// the connection and event texts that both sides use.
class Scanlatch final : public IComponentBase {
public:
    // The record at this index must already exist, because the constructor writes the pipe's end
    // into it.
    explicit Scanlatch(size_t index) : m_index(index)
    {
        int fds[2];
        // If no pipe can be made, both descriptors stay -1, no thread starts and writeLine answers
        // false.
        if (::pipe(fds) == 0) {
            m_readFd = fds[0];
            m_writeFd = fds[1];
        }
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_records[m_index].writeFd = m_writeFd;
        }
        // Started last, when the read end it works on is set.
        if (m_readFd >= 0)
            m_reader = std::thread(&Scanlatch::readLines, this);
    }
    ~Scanlatch() override
    {
        // Closing the write end makes the blocked read return 0, which ends the reader thread.
        // Without it the join below would wait forever.
        if (m_writeFd >= 0)
            ::close(m_writeFd);
        if (m_reader.joinable())
            m_reader.join();
        // Closed only after the join, since the thread reads from it until then.
        if (m_readFd >= 0)
            ::close(m_readFd);
        // Taken after the join, because the reader may need this mutex to finish a "!read" line. A
        // record with alive false therefore also means that the thread has ended.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_records[m_index].alive = false;
        g_records[m_index].writeFd = -1;
    }

    bool Init(void* connection) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored even when the configured answer is false; a null connection fails in either case.
        m_connection = static_cast<IAddInDefBase*>(connection);
        return m_connection != nullptr && g_initAnswer;
    }
    bool setMemManager(void* memory) override
    {
        // The strings handed out below are allocated through this manager, so names and property
        // values fail until it is set.
        m_memory = static_cast<IMemoryManager*>(memory);
        return m_memory != nullptr;
    }
    long GetInfo() override { return g_info; }
    void Done() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_doneCalls;
    }

    bool RegisterExtensionAs(WCHAR_T** name) override
    {
        const std::u16string text = u"Scanlatch";
        void* block = nullptr;
        if (!name || !m_memory || !m_memory->AllocMemory(&block, (text.size() + 1) * sizeof(WCHAR_T)) || !block)
            return false;
        std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(WCHAR_T));
        *name = static_cast<WCHAR_T*>(block);
        return true;
    }
    long GetNProps() override { return sizeof(kProperties) / sizeof(kProperties[0]); }
    // Exact, case-sensitive comparison; a null or unknown name gives -1.
    long FindProp(const WCHAR_T* name) override
    {
        for (long i = 0; i < GetNProps(); ++i)
            if (name && std::u16string(reinterpret_cast<const char16_t*>(name)) == kProperties[i].name)
                return i;
        return -1;
    }
    // The second argument is ignored, so each name is the same whatever is passed there.
    const WCHAR_T* GetPropName(long num, long) override
    {
        return num >= 0 && num < GetNProps() ? copy(kProperties[num].name) : nullptr;
    }
    bool GetPropVal(long num, tVariant* value) override
    {
        if (!value || num < 0 || num >= GetNProps() || !kProperties[num].readable)
            return false;
        std::u16string text;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The text is copied under the lock and the host's allocator runs after it. Number 2,
            // ReadOnly, has the constant text.
            text = num == 0 ? m_eventName : num == 1 ? m_eventDescription : u"fixed";
        }
        WCHAR_T* block = copy(text.c_str());
        if (!block)
            return false;
        value->value.wstr.ptr = block;
        // The length leaves out the terminator: "fixed" gives 5, though the block holds 6 units.
        value->value.wstr.len = static_cast<uint32_t>(text.size());
        value->type = TV_PWSTR;
        return true;
    }
    bool SetPropVal(long num, tVariant* value) override
    {
        if (!value || num < 0 || num > 1 || value->type != TV_PWSTR)
            return false;
        // Takes the given length rather than looking for a zero. The new text applies from the
        // next line the reader handles, as handle() copies both texts at its start.
        std::u16string text(reinterpret_cast<const char16_t*>(value->value.wstr.ptr), value->value.wstr.len);
        std::lock_guard<std::mutex> lock(m_mutex);
        (num == 0 ? m_eventName : m_eventDescription) = text;
        return true;
    }
    bool IsPropReadable(long num) override { return num >= 0 && num < GetNProps() && kProperties[num].readable; }
    bool IsPropWritable(long num) override { return num >= 0 && num < GetNProps() && kProperties[num].writable; }
    long GetNMethods() override { return sizeof(kMethods) / sizeof(kMethods[0]); }
    long FindMethod(const WCHAR_T* name) override
    {
        for (long i = 0; i < GetNMethods(); ++i)
            if (name && std::u16string(reinterpret_cast<const char16_t*>(name)) == kMethods[i].name)
                return i;
        return -1;
    }
    const WCHAR_T* GetMethodName(long num, long) override
    {
        return num >= 0 && num < GetNMethods() ? copy(kMethods[num].name) : nullptr;
    }
    long GetNParams(long num) override { return num >= 0 && num < GetNMethods() ? kMethods[num].params : 0; }
    bool GetParamDefValue(long, long, tVariant*) override { return false; }
    bool HasRetVal(long num) override { return num >= 0 && num < GetNMethods() && kMethods[num].hasResult; }
    // Count succeeds without recording its arguments; only CallAsFunc stores them. Fail answers
    // false.
    bool CallAsProc(long num, tVariant*, long) override { return num == 0; }
    bool CallAsFunc(long num, tVariant* result, tVariant* params, long count) override
    {
        if (num != 0 || !result)
            return false;
        std::string described;
        for (long i = 0; i < count; ++i) {
            const tVariant& v = params[i];
            // The type number comes first, then the value: a TV_R8 of 1.5 ends in ":1.500000;". A
            // type not listed below leaves the value empty, so it ends in ":;".
            described += std::to_string(v.type) + ":";
            if (v.type == TV_I4)
                described += std::to_string(v.value.i32);
            else if (v.type == TV_R8)
                described += std::to_string(v.value.r8);
            else if (v.type == TV_PWSTR)
                described += narrow(v.value.wstr.ptr);
            described += ";";
        }
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_records[m_index].arguments = described;
            g_records[m_index].argumentCount = count;
        }
        result->value.i32 = static_cast<int32_t>(count);
        result->type = TV_I4;
        return true;
    }
    void SetLocale(const WCHAR_T* locale) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_records[m_index].locale = narrow(locale);
    }

private:
    // Room for the terminator is included: "Count" needs (5 + 1) * 2 = 12 bytes. Null when no
    // memory manager is set or the allocation fails.
    WCHAR_T* copy(const char16_t* text)
    {
        const size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
        void* block = nullptr;
        if (!m_memory || !m_memory->AllocMemory(&block, static_cast<unsigned long>(bytes)) || !block)
            return nullptr;
        std::memcpy(block, text, bytes);
        return static_cast<WCHAR_T*>(block);
    }

    // Runs on the object's own thread until the write end closes. A read may stop in mid-line, so
    // the rest waits in pending: "ab\ncd" handles "ab" and keeps "cd" for the next read. A last
    // line without a line feed is dropped.
    void readLines()
    {
        std::string pending;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(m_readFd, buffer, sizeof(buffer));
            // A signal only interrupted the wait, so the read is repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            pending.append(buffer, static_cast<size_t>(n));
            size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                handle(line);
            }
        }
    }

    void handle(const std::string& line)
    {
        IAddInDefBase* connection;
        std::u16string name, description;
        {
            // Copies are taken and the lock released before the host is called, so a host that
            // sets a property meanwhile, or from within the call, does not block on this mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            connection = m_connection;
            name = m_eventName;
            description = m_eventDescription;
        }
        // Lines that arrive before Init are dropped.
        if (!connection)
            return;
        // rfind with position 0 tests the prefix only. The substr offsets are the prefix lengths:
        // 6 here, 7 for "!error " and 8 for "!status ". Another line starting with "!" falls
        // through and is raised as an event.
        if (line.rfind("!read ", 0) == 0) {
            tVariant value;
            std::memset(&value, 0, sizeof(value));
            value.type = TV_I4;
            // A marker that shows afterwards whether the host wrote to the variant.
            value.value.i32 = 77;
            long code = 0;
            const bool answer = connection->Read(hostText(wide(line.substr(6))), &value, &code, nullptr);
            // Locked only after Read has returned, so the test can query the records while the
            // host is still working on the answer.
            std::lock_guard<std::mutex> lock(g_mutex);
            g_records[m_index].readAnswer = answer ? 1 : 0;
            g_records[m_index].readErrorCode = code;
            // 77 means the variant came back untouched, otherwise the type is stored. A listener's
            // answer of 41 as an integer is thus recorded as TV_I4.
            g_records[m_index].readValueType = value.type == TV_I4 && value.value.i32 == 77 ? 77 : value.type;
        } else if (line.rfind("!error ", 0) == 0) {
            connection->AddError(7, hostText(u"Scanlatch"), hostText(wide(line.substr(7))), 9);
        } else if (line.rfind("!status ", 0) == 0) {
            connection->SetStatusLine(hostText(wide(line.substr(8))));
        } else if (line == "!reset") {
            connection->ResetStatusLine();
        } else {
            // The depth is only ever raised: 1 becomes 100, while 250 stays.
            if (connection->GetEventBufferDepth() < 100)
                connection->SetEventBufferDepth(100);
            const std::u16string code = wide(line);
            connection->ExternalEvent(hostText(name), hostText(description), hostText(code));
        }
    }

    const size_t m_index;
    std::mutex m_mutex;
    IAddInDefBase* m_connection = nullptr;
    IMemoryManager* m_memory = nullptr;
    std::u16string m_eventName = u"Scanlatch";
    std::u16string m_eventDescription = u"Barcode";
    int m_readFd = -1;
    int m_writeFd = -1;
    std::thread m_reader;
};

// Returns a copy made under the lock, and the fallback for an index out of range. T is deduced
// from both the field and the fallback, so they must match exactly, hence -1L for the long fields.
template <class T>
T recordField(int index, T Record::*field, T fallback)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_records.size())
        return fallback;
    return g_records[index].*field;
}

} // namespace

#ifndef STANDIN_NO_CLASS_NAMES
// The pointer refers to the global string, so it holds until standin_setClassNames replaces the
// list. The count shows how often the component read it.
STANDIN_EXPORT const WCHAR_T* GetClassNames()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_classNamesCalls;
    return hostText(g_classNames);
}
#endif

STANDIN_EXPORT long GetClassObject(const WCHAR_T* className, IComponentBase** object)
{
    // The caller must pass a pointer that is null; an occupied one is refused and adds no record.
    if (!object || *object)
        return 0;
    size_t index;
    {
        // The lock ends before the object is created, because the constructor takes the same
        // mutex.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_records.emplace_back();
        index = g_records.size() - 1;
        g_records[index].className = narrow(className);
    }
    *object = new Scanlatch(index);
    return 1;
}

#ifndef STANDIN_NO_DESTROY_OBJECT
// Deleting waits for the reader thread to end. The caller's pointer is then cleared, so a second
// call with it answers -1.
STANDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    if (!object || !*object)
        return -1;
    delete *object;
    *object = nullptr;
    return 0;
}
#endif

// Present so that a test can tell that nobody calls it.
STANDIN_EXPORT int SetPlatformCapabilities(int)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_capabilitiesCalls;
    return 3;
}

// A null pointer sets an empty list. To affect a load, this has to be called before it, as the two
// setters below.
STANDIN_EXPORT void standin_setClassNames(const char* utf8Names)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_classNames = wide(utf8Names ? utf8Names : "");
}
STANDIN_EXPORT void standin_setInfo(long info) { g_info = info; }
STANDIN_EXPORT void standin_setInitAnswer(int answer) { g_initAnswer = answer != 0; }
STANDIN_EXPORT int standin_classNamesCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_classNamesCalls;
}
STANDIN_EXPORT int standin_doneCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_doneCalls;
}
STANDIN_EXPORT int standin_capabilitiesCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_capabilitiesCalls;
}
STANDIN_EXPORT int standin_objectCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int>(g_records.size());
}
STANDIN_EXPORT int standin_alive(int index) { return recordField(index, &Record::alive, false) ? 1 : 0; }
STANDIN_EXPORT int standin_writeFd(int index) { return recordField(index, &Record::writeFd, -1); }
STANDIN_EXPORT long standin_argumentCount(int index) { return recordField(index, &Record::argumentCount, -1L); }
STANDIN_EXPORT int standin_readAnswer(int index) { return recordField(index, &Record::readAnswer, -1); }
STANDIN_EXPORT long standin_readErrorCode(int index) { return recordField(index, &Record::readErrorCode, 0L); }
STANDIN_EXPORT int standin_readValueType(int index) { return recordField(index, &Record::readValueType, -1); }
// Copies a text field into out (size bytes, zero-terminated); answers its length.
STANDIN_EXPORT int standin_text(int index, const char* which, char* out, int size)
{
    // Stays empty for an unknown field name or index, which gives length 0.
    std::string text;
    if (std::strcmp(which, "locale") == 0)
        text = recordField(index, &Record::locale, std::string());
    else if (std::strcmp(which, "class") == 0)
        text = recordField(index, &Record::className, std::string());
    else if (std::strcmp(which, "arguments") == 0)
        text = recordField(index, &Record::arguments, std::string());
    if (out && size > 0)
        std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
    // The full length, even when the buffer was too small, so an answer of size or more tells that
    // the text was cut.
    return static_cast<int>(text.size());
}
