// An add-in library for the host tests. It records every call the host makes of it, one
// line each, in the file named by NMHOST_TEST_ADDIN_LOG, and takes its answers from
// NMHOST_TEST_ADDIN ("caps=3;init=1;mem=1;info=2000;ext=TestExt;methods=0;props=0;names=|;askDelay=0;alloc="),
// read when the object is created. Built a second time without SetPlatformCapabilities, and
// a third without GetClassNames.
#define TESSARY_WITH_USER_LANGUAGE 1
#include "tessary/addin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Splits NMHOST_TEST_ADDIN at ';' and each item at its first '='. Items without '=' are dropped, a
// repeated key keeps its last value, and an unset variable gives an empty map. "caps=3;init=1"
// yields caps as "3" and init as "1".
std::map<std::string, std::string> config()
{
    std::map<std::string, std::string> out;
    const char* text = std::getenv("NMHOST_TEST_ADDIN");
    std::string all = text ? text : "";
    size_t at = 0;
    // The last item sets at to size + 1, which ends the loop; an empty text takes one pass and
    // adds nothing.
    while (at <= all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string item = all.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            out[item.substr(0, eq)] = item.substr(eq + 1);
        at = end + 1;
    }
    return out;
}

// Parses the environment again on each call, so a setting read after construction follows later
// changes. A key with an empty value returns the empty text, not the fallback.
std::string setting(const char* key, const char* fallback)
{
    const auto all = config();
    const auto it = all.find(key);
    return it == all.end() ? fallback : it->second;
}

std::string narrow(const WCHAR_T* text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

std::u16string fromUtf8(const std::string& text)
{
    // Enough for the test texts: ASCII and two-byte sequences.
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xC0 && i + 1 < text.size()) {
            // Joins five bits of the lead byte with six of the next: C3 A9 gives 3 << 6 | 0x29,
            // which is U+00E9.
            out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Opens and closes the file for each line, so a line can be read as soon as the call returns and
// survives a later crash of the host. Without a path, or if the file cannot be opened, the line is
// dropped.
void record(const std::string& line)
{
    const char* path = std::getenv("NMHOST_TEST_ADDIN_LOG");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

struct Method {
    std::string english;
    std::string russian;
    long params;
    bool retVal;
};

// A row's index is the method number that FindMethod returns and that CallAsProc and CallAsFunc
// test for, so reordering rows means changing those too. CallAsProc handles the rows with retVal
// false, CallAsFunc the others.
const Method kMethods[] = {
    {"Sum", "Сумма", 2, true},          // a + b
    {"Swap", "Обмен", 2, false},        // swaps its two parameters; the second has a default
    {"Events", "События", 0, false},    // every callback of the host once
    {"Ask", "Спросить", 1, true},       // the answer of a confirmation box
    {"Tell", "Сообщить", 1, true},      // what Alert answered
    {"Platform", "Платформа", 0, true}, // "version|userAgent|kind|attached"
    {"Fail", "Сбой", 0, true},          // answers false
    {"Repeat", "Повтор", 2, true},      // text repeated n times
};
// Extra methods are numbered from here on: with methods=2 they are 8 and 9, named M8 and M9.
const long kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

struct Prop {
    const char* english;
    const char* russian;
    bool readable;
    bool writable;
};

// Indexes are the numbers tested in GetPropVal and SetPropVal. Broken, number 3, has no branch in
// either, which is how it comes to answer false.
const Prop kProps[] = {
    {"Text", "Текст", true, true},
    {"Counter", "Счётчик", true, false},
    {"Sink", "Приёмник", false, true},
    {"Broken", "Сломан", true, true},  // reads and writes answer false
};
const long kPropCount = sizeof(kProps) / sizeof(kProps[0]);

// The component the host drives. Most settings are fixed at construction, while the host's
// pointers arrive through setMemManager and Init. Texts handed out as names or values need the
// memory manager first, and Events, Ask, Tell and Platform go through m_host, so Init must come
// before them.
class TestAddIn : public IComponentBase {
public:
    // A flag is true only for exactly "1", and atol turns text that is no number into 0. The alloc
    // and askDelay settings are not kept here but read where they are used.
    TestAddIn()
        : m_init(setting("init", "1") == "1"), m_mem(setting("mem", "1") == "1"),
          m_info(std::atol(setting("info", "2000").c_str())), m_ext(setting("ext", "TestExt")),
          m_extraMethods(std::atol(setting("methods", "0").c_str())),
          m_extraProps(std::atol(setting("props", "0").c_str())), m_russianGap(setting("gap", "0") == "1")
    {
    }

    bool Init(void* connection) override
    {
        record("Init");
        // The untyped pointer is first taken as IAddInDefBase, then downcast, so the compiler can
        // adjust the address if the base does not lie at the start of the extended interface.
        m_host = static_cast<IAddInDefBaseEx*>(static_cast<IAddInDefBase*>(connection));
        return m_init;
    }
    bool setMemManager(void* memory) override
    {
        record("setMemManager");
        m_memory = static_cast<IMemoryManager*>(memory);
        // alloc=N: asks the host for a block of N bytes at once and records the answer.
        if (const std::string size = setting("alloc", ""); !size.empty() && m_memory) {
            // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal: alloc=0x100
            // asks for 256 bytes.
            const unsigned long bytes = std::strtoul(size.c_str(), nullptr, 0);
            void* block = nullptr;
            const bool ok = m_memory->AllocMemory(&block, bytes);
            record("Alloc " + std::to_string(bytes) + (ok ? " true" : " false"));
            if (ok)
                m_memory->FreeMemory(&block);
        }
        return m_mem;
    }
    long GetInfo() override
    {
        record("GetInfo");
        return m_info;
    }
    // Only logs; the object itself lives until DestroyObject deletes it.
    void Done() override { record("Done"); }

    bool RegisterExtensionAs(WCHAR_T** name) override
    {
        record("RegisterExtensionAs");
        *name = hostText(fromUtf8(m_ext));
        return *name != nullptr;
    }
    long GetNProps() override { return kPropCount + m_extraProps; }
    // Matches either language exactly, including case. Only the fixed rows are searched, so extra
    // properties from props=N can be listed by number but not found by name.
    long FindProp(const WCHAR_T* name) override
    {
        const std::u16string wanted = own(name);
        for (long i = 0; i < kPropCount; ++i)
            if (wanted == fromUtf8(kProps[i].english) || wanted == fromUtf8(kProps[i].russian))
                return i;
        return -1;
    }
    const WCHAR_T* GetPropName(long num, long alias) override
    {
        if (num < kPropCount)
            return hostText(fromUtf8(alias == 0 ? kProps[num].english : kProps[num].russian));
        // With props=2 the extra numbers 4 and 5 are P4 and P5 under alias 0, but share one
        // Russian name under any other alias.
        if (num < GetNProps())
            return hostText(alias == 0 ? u"P" + fromUtf8(std::to_string(num)) : u"П");
        return nullptr;
    }
    bool GetPropVal(long num, tVariant* value) override
    {
        if (num == 0)
            return setText(value, m_text);
        if (num == 1) {
            value->type = TV_I4;
            // Counts up before answering, so the first read gives 1 and the second 2, and the
            // value shows how often the property was read.
            value->value.i32 = ++m_counter;
            return true;
        }
        return false;
    }
    bool SetPropVal(long num, tVariant* value) override
    {
        if (num == 0 && value->type == TV_PWSTR) {
            // Copies by the given length, so the text needs no closing zero, and m_text stays
            // valid after the host releases its buffer.
            m_text.assign(reinterpret_cast<const char16_t*>(value->value.wstr.ptr), value->value.wstr.len);
            return true;
        }
        // Sink takes a value of any type, logs the write and keeps nothing.
        if (num == 2) {
            record("Sink");
            return true;
        }
        return false;
    }
    bool IsPropReadable(long num) override { return num < kPropCount ? kProps[num].readable : num < GetNProps(); }
    bool IsPropWritable(long num) override { return num < kPropCount ? kProps[num].writable : false; }

    long GetNMethods() override { return kMethodCount + m_extraMethods; }
    long FindMethod(const WCHAR_T* name) override
    {
        const std::u16string wanted = own(name);
        for (long i = 0; i < kMethodCount; ++i)
            if (wanted == fromUtf8(kMethods[i].english) || wanted == fromUtf8(kMethods[i].russian))
                return i;
        return -1;
    }
    const WCHAR_T* GetMethodName(long num, long alias) override
    {
        if (num < kMethodCount)
            return hostText(fromUtf8(alias == 0 ? kMethods[num].english : kMethods[num].russian));
        // With gap=1 the odd number 9 answers null for its Russian name, while 8 still has one.
        if (num < GetNMethods()) {
            // With gap=1 every second extra method lacks its Russian name.
            if (alias == 1 && m_russianGap && num % 2 == 1)
                return nullptr;
            return hostText(alias == 0 ? u"M" + fromUtf8(std::to_string(num)) : u"М");
        }
        return nullptr;
    }
    long GetNParams(long num) override { return num < kMethodCount ? kMethods[num].params : 0; }
    bool GetParamDefValue(long num, long param, tVariant* value) override
    {
        // Both numbers count from zero: this is the second parameter of Swap.
        if (num == 1 && param == 1)
            return setText(value, u"dflt");
        return false;
    }
    bool HasRetVal(long num) override { return num < kMethodCount ? kMethods[num].retVal : false; }
    bool CallAsProc(long num, tVariant* params, long count) override
    {
        if (num == 1 && count == 2) {
            // Whole structures change places, pointers included, so no text is copied and each
            // block still belongs to one slot.
            std::swap(params[0], params[1]);
            return true;
        }
        if (num == 2) {
            m_host->AddError(1006, hostLiteral(u"Test"), hostLiteral(u"Ошибка"), 7);
            tVariant read;
            std::memset(&read, 0, sizeof(read));
            // A start value that shows in the log as code=99 if the host leaves the code unset,
            // which tells that apart from a 0 it wrote.
            long code = 99;
            WCHAR_T* description = nullptr;
            m_host->Read(hostLiteral(u"Key"), &read, &code, &description);
            record("Read type=" + std::to_string(read.type) + " code=" + std::to_string(code));
            tVariant written;
            std::memset(&written, 0, sizeof(written));
            written.type = TV_I4;
            written.value.i32 = 42;
            m_host->Write(hostLiteral(u"Key"), &written);
            m_host->RegisterProfileAs(hostLiteral(u"Profile"));
            // Logged before and after the change, so a test can see whether the host kept the new
            // depth of 16.
            record("Depth " + std::to_string(m_host->GetEventBufferDepth()));
            m_host->SetEventBufferDepth(16);
            record("Depth " + std::to_string(m_host->GetEventBufferDepth()));
            m_host->ExternalEvent(hostLiteral(u"Test"), hostLiteral(u"Событие"), hostLiteral(u"data"));
            m_host->CleanEventBuffer();
            m_host->SetStatusLine(hostLiteral(u"busy"));
            m_host->ResetStatusLine();
            return true;
        }
        return false;
    }
    bool CallAsFunc(long num, tVariant* result, tVariant* params, long count) override
    {
        switch (num) {
        case 0:
            if (count != 2 || params[0].type != TV_I4 || params[1].type != TV_I4)
                return false;
            result->type = TV_I4;
            // Adding as unsigned makes overflow wrap instead of being undefined: 2147483647 + 1
            // gives -2147483648.
            result->value.i32 = static_cast<int32_t>(static_cast<uint32_t>(params[0].value.i32) +
                                                     static_cast<uint32_t>(params[1].value.i32));
            return true;
        case 3:
        case 4: {
            IMsgBoxN* box = static_cast<IMsgBoxN*>(m_host->GetInterface(InterfaceMsgBox));
            // The copy supplies the closing zero that the box calls rely on, since a parameter
            // carries its length instead. A parameter that is not wide text becomes an empty
            // question.
            const std::u16string text = params[0].type == TV_PWSTR
                                            ? std::u16string(reinterpret_cast<const char16_t*>(params[0].value.wstr.ptr),
                                                             params[0].value.wstr.len)
                                            : std::u16string();
            if (num == 4) {
                result->type = TV_BOOL;
                result->value.b = box->Alert(reinterpret_cast<const WCHAR_T*>(text.c_str()));
                return true;
            }
            // askDelay=N: the dialog comes N seconds late, as on a cold, loaded machine.
            if (const int delay = std::atoi(setting("askDelay", "0").c_str()); delay > 0)
                std::this_thread::sleep_for(std::chrono::seconds(delay));
            tVariant answer;
            std::memset(&answer, 0, sizeof(answer));
            const bool ok = box->Confirm(reinterpret_cast<const WCHAR_T*>(text.c_str()), &answer);
            record("Confirm answer type=" + std::to_string(answer.type));
            result->type = TV_BOOL;
            // True only if the call succeeded and left a boolean true; the zeroed answer keeps
            // this false when the host writes nothing.
            result->value.b = ok && answer.type == TV_BOOL && answer.value.b;
            return true;
        }
        case 5: {
            IPlatformInfoN* info = static_cast<IPlatformInfoN*>(m_host->GetInterface(InterfacePlatformInfo));
            // This local hides the function record for the rest of the block, so no log line can
            // be written from here.
            const PlatformInfo* record = info->GetPlatformInfo();
            std::u16string text = own(record->appVersion) + u"|" + own(record->userAgent) + u"|" +
                                  fromUtf8(std::to_string(record->appKind)) + u"|";
            IInterface* attached = m_host->GetInterface(InterfaceAttachedInfo);
            // Tells three cases apart: "none" if the host has no such interface, "null" if the
            // interface has no info to give, "info" otherwise.
            text += attached ? (static_cast<IAttachedInfoN*>(attached)->GetAttachedInfo() ? u"info" : u"null") : u"none";
            // A fifth part follows the four named in the method table: "|3" if the host answers
            // for interface number 3, "|-" if it returns null.
            text += m_host->GetInterface(static_cast<Interfaces>(3)) ? u"|3" : u"|-";
            return setText(result, text);
        }
        case 7: {
            // Refuses anything but a wide text and a count from 0 to 4000000; a count of 0 gives
            // an empty text.
            if (count != 2 || params[0].type != TV_PWSTR || params[1].type != TV_I4 || params[1].value.i32 < 0 ||
                params[1].value.i32 > 4000000)
                return false;
            const std::u16string unit(reinterpret_cast<const char16_t*>(params[0].value.wstr.ptr),
                                      params[0].value.wstr.len);
            std::u16string text;
            for (int i = 0; i < params[1].value.i32; ++i)
                text += unit;
            return setText(result, text);
        }
        // Fail, number 6, has no case of its own and gets its false here, as do the extra methods.
        default:
            return false;
        }
    }

    void SetLocale(const WCHAR_T* locale) override { record("SetLocale " + narrow(locale)); }
    void SetUserLanguage(const WCHAR_T* language) override { record("SetUserLanguage " + narrow(language)); }

private:
    // Null gives an empty text, so looking up a null name ends in -1.
    static std::u16string own(const WCHAR_T* text)
    {
        std::u16string out;
        for (; text && *text; ++text)
            out.push_back(static_cast<char16_t>(*text));
        return out;
    }
    // Changes only the pointer type. The literal has static storage, so it stays valid after the
    // call, but it is not a block of the memory manager and must not be freed as one.
    static const WCHAR_T* hostLiteral(const char16_t* text) { return reinterpret_cast<const WCHAR_T*>(text); }

    // A text in a block of the host's memory manager, as the host expects of every text.
    WCHAR_T* hostText(const std::u16string& text)
    {
        // Two bytes per unit plus two for the closing zero: "TestExt" needs 16. Null comes back if
        // no manager was set or it refuses the block, and callers pass that on as a failure.
        void* block = nullptr;
        if (!m_memory || !m_memory->AllocMemory(&block, static_cast<unsigned long>((text.size() + 1) * 2)))
            return nullptr;
        std::memcpy(block, text.c_str(), (text.size() + 1) * 2);
        return static_cast<WCHAR_T*>(block);
    }
    bool setText(tVariant* value, const std::u16string& text)
    {
        WCHAR_T* block = hostText(text);
        if (!block)
            return false;
        // Filled in only once the block exists, so a failed allocation leaves the value untouched.
        // The length leaves out the closing zero.
        value->type = TV_PWSTR;
        value->value.wstr.ptr = block;
        value->value.wstr.len = static_cast<uint32_t>(text.size());
        return true;
    }

    // Borrowed from the host through Init and not deleted here; it is stored even when init=0
    // makes Init answer false.
    IAddInDefBaseEx* m_host = nullptr;
    IMemoryManager* m_memory = nullptr;
    bool m_init;
    bool m_mem;
    long m_info;
    std::string m_ext;
    long m_extraMethods;
    long m_extraProps;
    bool m_russianGap;
    std::u16string m_text;
    int32_t m_counter = 0;
};

const WCHAR_T kClassNames[] = {'C', 'T', 'e', 's', 't', 0};

} // namespace

extern "C" {

#if !defined(TEST_ADDIN_NO_CLASS_NAMES)
TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    record("GetClassNames");
    // Static, so the returned pointer outlives the call; the next call with names set overwrites
    // the text.
    static std::u16string names;
    const std::string configured = setting("names", "");
    if (configured.empty())
        return kClassNames;
    // "-" stands for an empty list, because an empty setting already selects the built-in name.
    names = fromUtf8(configured == "-" ? std::string() : configured);
    return reinterpret_cast<const WCHAR_T*>(names.c_str());
}
#endif

TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T* className, IComponentBase** object)
{
    record("GetClassObject " + narrow(className));
    // Any create value but "1" makes creation fail on purpose. A pointer that is already set is
    // refused rather than overwritten, and the attempt has been logged by then in either case.
    if (setting("create", "1") != "1" || !object || *object)
        return 0;
    *object = new TestAddIn;
    return 1;
}

TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    record("DestroyObject");
    if (!object || !*object)
        return -1;
    // Pairs with the new in GetClassObject. Clearing the caller's pointer afterwards makes a
    // second call answer -1 instead of deleting twice.
    delete *object;
    *object = nullptr;
    return 0;
}

#if !defined(TEST_ADDIN_NO_CAPABILITIES)
// Logs what the host offers, but the answer depends on the caps setting alone, 3 if it is absent.
TESSARY_ADDIN_EXPORT int SetPlatformCapabilities(int capabilities)
{
    record("SetPlatformCapabilities " + std::to_string(capabilities));
    return std::atoi(setting("caps", "3").c_str());
}
#endif
}
