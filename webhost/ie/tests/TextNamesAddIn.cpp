// A native add-in for the host tests whose method names are awkward UTF-16: a pair outside
// the basic plane and an unpaired surrogate. Class "CNames", registered as "Names".
#define TESSARY_WITH_USER_LANGUAGE 1
#include "tessary/addin.h"
#include "tessary/memory_manager.h"

#include <cstring>
#include <string>

namespace {

// The pair follows from U+1F600: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give 0xD83D
// and lower ten bits 0x200 give 0xDE00.
const char16_t kSmile[] = {u'S', u'm', u'i', u'l', u'e', 0xD83D, 0xDE00, 0};  // "Smile" U+1F600
// 0xD800 is followed by 'x' and not by a low surrogate, so a strict UTF-16 conversion has no
// character for it.
const char16_t kLone[] = {u'L', 0xD800, u'x', 0};                             // an unpaired high surrogate

struct Method {
    const char16_t* english;
    const char16_t* russian;
};
// The awkward texts are the second names; the first ones are plain ASCII. A host therefore meets
// them when it asks for a name with a nonzero alias.
const Method kMethods[] = {{u"Smile", kSmile}, {u"Lone", kLone}};
// Bounds the index in GetMethodName, so it has to match the number of rows above.
const long kMethodCount = 2;

class NamesAddIn : public IComponentBase {
public:
    bool Init(void*) override { return true; }
    // Has to come before the first name is asked for: without a manager hostText returns null. The
    // pointer is borrowed and not released here.
    bool setMemManager(void* memory) override
    {
        m_memory = static_cast<IMemoryManager*>(memory);
        return true;
    }
    long GetInfo() override { return 2000; }
    void Done() override {}
    bool RegisterExtensionAs(WCHAR_T** name) override
    {
        *name = hostText(u"Names");
        return *name != nullptr;
    }
    long GetNProps() override { return 0; }
    long FindProp(const WCHAR_T*) override { return -1; }
    const WCHAR_T* GetPropName(long, long) override { return nullptr; }
    bool GetPropVal(long, tVariant*) override { return false; }
    bool SetPropVal(long, tVariant*) override { return false; }
    bool IsPropReadable(long) override { return false; }
    bool IsPropWritable(long) override { return false; }
    long GetNMethods() override { return kMethodCount; }
    // Finds no method by name, so the names are reached by counting through GetNMethods and
    // GetMethodName.
    long FindMethod(const WCHAR_T*) override { return -1; }
    const WCHAR_T* GetMethodName(long num, long alias) override
    {
        if (num < 0 || num >= kMethodCount)
            return nullptr;
        return hostText(alias == 0 ? kMethods[num].english : kMethods[num].russian);
    }
    long GetNParams(long) override { return 0; }
    bool GetParamDefValue(long, long, tVariant*) override { return false; }
    bool HasRetVal(long) override { return false; }
    // The methods exist for their names alone; calling one reports failure.
    bool CallAsProc(long, tVariant*, long) override { return false; }
    bool CallAsFunc(long, tVariant*, tVariant*, long) override { return false; }
    void SetLocale(const WCHAR_T*) override {}
    void SetUserLanguage(const WCHAR_T*) override {}

private:
    // Copies a text into a block from the host's manager, because the host frees the names it
    // receives. Returns null when no manager is set or the allocation fails.
    WCHAR_T* hostText(const char16_t* text)
    {
        // Counts UTF-16 units, not characters: kSmile has 7 units, so with the null it takes 16
        // bytes. The units are copied unchanged, which lets the unpaired surrogate reach the host.
        const size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * 2;
        void* block = nullptr;
        if (!m_memory || !m_memory->AllocMemory(&block, static_cast<unsigned long>(bytes)))
            return nullptr;
        std::memcpy(block, text, bytes);
        return static_cast<WCHAR_T*>(block);
    }
    IMemoryManager* m_memory = nullptr;
};

const WCHAR_T kClassNames[] = {'C', 'N', 'a', 'm', 'e', 's', 0};

} // namespace

extern "C" {

// Returns static storage, unlike the names from hostText, so the caller must not free it.
TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames() { return kClassNames; }

TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase** object)
{
    // The caller's pointer must be null on entry; a filled one is refused and not overwritten. The
    // class name is ignored, since there is one class. 1 means created, 0 refused.
    if (!object || *object)
        return 0;
    *object = new NamesAddIn;
    return 1;
}

TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    // Nothing to destroy gives -1. The pointer is set to null after the delete, so a repeated call
    // ends here too.
    if (!object || !*object)
        return -1;
    delete *object;
    *object = nullptr;
    return 0;
}

TESSARY_ADDIN_EXPORT int SetPlatformCapabilities(int) { return 3; }
}
