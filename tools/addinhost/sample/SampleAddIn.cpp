// A small add-in used only by the tests: the component base seen through the real
// exported entry points.

#include <cstring>

#include "PError.h"
#include "PMethod.h"
#include "PMethodSemantic.h"
#include "PProperty.h"
#include "PSemanticEntry.h"
#include "PString.h"
#include "PTranslation.h"
#include "PlatformNativeBase.h"
#include "pconversion.h"
#include "tessary/addin.h"

namespace {

// Both the list of offered names and the check in GetClassObject read this array, so the two
// cannot drift apart.
const WCHAR_T kClassNames[] = {'C', 'S', 'a', 'm', 'p', 'l', 'e', 0};

// The order of the add calls fixes the indexes the tests use: Text is property 0 and Greeting
// comes after it; Echo is method 0 and Fail is 1.
class SampleAddIn : public PlatformNativeBaseEx {
public:
    SampleAddIn() : PlatformNativeBaseEx(PString("1.0"), PString("CSample"))
    {
        addProperty(PProperty(PString("Text"), PSemanticEntry(TV_PWSTR, true, PVariant(PString())),
                              [this](tVariant* value, IMemoryManager* memory) {
                                  return player::_vornstr2var(value, text.toVornString(), memory);
                              },
                              [this](const tVariant* value) {
                                  text = PString(value);
                                  return true;
                              }),
                    PString("Текст"));
        // A text of the localisation table, in the language of the default locale.
        getTranslation()->setTr(PString("SAMPLE_GREETING"), PLocale::English, PString("Hello"));
        getTranslation()->setTr(PString("SAMPLE_GREETING"), PLocale::Russian, PString("Привет"));
        addProperty(PProperty(PString("Greeting"), PSemanticEntry(TV_PWSTR, true),
                              [](tVariant* value, IMemoryManager* memory) {
                                  // Looked up on each read, so a new default locale shows at once.
                                  // The text given here differs from both stored greetings, so it
                                  // cannot be mistaken for one of them.
                                  PString text = tr(PString("SAMPLE_GREETING"), PString("Здравствуйте"));
                                  return player::_vornstr2var(value, text.toVornString(), memory);
                              }),
                    PString("Приветствие"));
        // Hands its argument back as it came, texts and binaries copied into host memory.
        addMethod(PMethod(PString("Echo"), PMethodSemantic::fromString("REF(REF)"),
                          [this](tVariant* result, tVariant* params, int64_t, IMemoryManager* memory) {
                              // Read once into a value of its own, which then feeds both the event
                              // and the result.
                              PVariant said = player::var2var(&params[0]);
                              // Without a connection the event is left out and the argument is
                              // still returned.
                              if (IAddInDefBase* host = static_cast<IAddInDefBase*>(connectionObject()))
                                  host->ExternalEvent(PString("CSample").constData(), PString("Echo").constData(),
                                                      said.toPString().constData());
                              return player::make_variant(result, said, memory);
                          }),
                  PString("Повторить"));
        // The handler has no return statement, so its bool result type must be spelled out; it
        // would otherwise be deduced as void.
        addMethod(PMethod(PString("Fail"), PMethodSemantic::fromString("BOOL(WSTR)"),
                          [](tVariant*, tVariant* params, int64_t, IMemoryManager*) -> bool {
                              throw PError(500, PString("sample failure: ") + PString(&params[0]),
                                           PString("sample/SampleAddIn"), PString(), 42);
                          }),
                  PString("Сбой"));
    }

    // Sets the default through a static call, so the choice is not stored in this object.
    void SetLocale(const WCHAR_T* locale) override
    {
        PLocale::setDefaultLocaleId(PLocale::getLocaleIdFromName(PString(locale)));
    }

private:
    PString text;
};

} // namespace

extern "C" {

const WCHAR_T* GetClassNames() { return kClassNames; }

// Creates an object only if *object is null on entry and the name matches exactly; "csample" is
// refused. Zero means nothing was made, and *object is then unchanged.
long GetClassObject(const WCHAR_T* className, IComponentBase** object)
{
    if (!object || *object || !className || PString(className) != PString(kClassNames))
        return 0;
    *object = new SampleAddIn;
    return reinterpret_cast<long>(*object);
}

// Clears the caller's pointer, so a second call with it answers -1 and does not delete again.
long DestroyObject(IComponentBase** object)
{
    if (!object || !*object)
        return -1;
    delete *object;
    *object = nullptr;
    return 0;
}

// Answers 1 whatever value it is given; the EntryPoints test looks for that number.
int SetPlatformCapabilities(int) { return 1; }

}
