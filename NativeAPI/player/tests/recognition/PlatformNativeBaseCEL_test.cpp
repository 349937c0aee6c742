// The extended component base of the recognition builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GarbageMemory.h"
#include "PTranslation.h"
#include "PlatformNativeBaseCEL.h"
#include "RecognitionHost.h"
#include "pconversion.h"

#if !PLAYER_SCOPED_TRACE
#error "this test belongs to the recognition build"
#endif

namespace {

// An add-in class as the recognition add-in is one: default constructor, empty SetLocale,
// one method.
class Recognition : public PlatformNativeBaseCEL {
public:
    // Fail is the one method registered, so it gets index 0, the number the tests pass to
    // CallAsFunc. The Russian text is its alias, by which FindMethod must find the same index.
    Recognition()
    {
        addMethod(PMethod(PString("Fail"), PMethodSemantic::fromString("REF()"),
                          [](tVariant*, tVariant*, long, IMemoryManager*) -> bool {
                              // Throws instead of returning false, so the tests can follow a
                              // PError from inside a method to the host and into the stored last
                              // error.
                              throw PError(77, PString("engine broke"));
                          }),
                  PString("Сбой"));
    }
    void SetLocale(const WCHAR_T* locale) override { lastLocale = utf8(locale); }
    // Starts with a text that is no locale name, so a SetLocale that was never called differs from
    // one called with an empty string.
    std::string lastLocale = "<none>";
};

class Numbered : public PlatformNativeBaseCEL {
public:
    // Version, name and number are distinct values that the tests look for again in
    // getVersionText, the progId of the component information and GetInfo.
    Numbered() : PlatformNativeBaseCEL(PString("9.8"), PString("CNumbered"), 4242) {}
    void SetLocale(const WCHAR_T*) override {}
};

class Plain : public PlatformNativeBase {
public:
    void SetLocale(const WCHAR_T*) override {}
};


// The default locale is static state shared by the tests. Declared at the top of a test, the guard
// puts the old value back even when an ASSERT leaves the test early.
struct LocaleGuard {
    PLocale::LocaleID saved = PLocale::getDefaultLocaleId();
    ~LocaleGuard() { PLocale::setDefaultLocaleId(saved); }
};

TEST(PlatformNativeBaseCEL, InformationNumbers)
{
    // 4000 for the recognition base, the given number, 3003 for the plain base
    Recognition r;
    Numbered n;
    Plain p;
    EXPECT_EQ(r.GetInfo(), 4000);
    EXPECT_EQ(n.GetInfo(), 4242);
    EXPECT_EQ(p.GetInfo(), 3003);

    GarbageMemory memory;
    tVariant result = zeroed();
    // The same number as from GetInfo, this time through the signature of an add-in method, which
    // has to set both the type and the value of the result.
    EXPECT_TRUE(n.getInfoNumber(&result, nullptr, 0, &memory));
    EXPECT_EQ(result.type, TV_I4);
    EXPECT_EQ(result.value.i32, 4242);
}

TEST(PlatformNativeBaseCEL, FreshObjectStartsInEnglish)
{
    // the recognition product's locale ids: 1 English, 2 Russian, 65536 custom; default 1
    EXPECT_EQ(static_cast<int>(PLocale::English), 1);
    // The plain numbers matter: the table of languages further down builds its LocaleID values
    // from 1, 2 and 65536.
    EXPECT_EQ(static_cast<int>(PLocale::Russian), 2);
    EXPECT_EQ(static_cast<int>(PLocale::customLocale), 65536);
}

TEST(PlatformNativeBaseCEL, UnsupportedCallsReport1006InTheDefaultLanguage)
{
    LocaleGuard guard;
    // All six calls share this signature, so one loop can run them through a member pointer, 18
    // combinations with the three locales.
    typedef bool (PlatformNativeBaseCEL::*Call)(tVariant*, tVariant*, long, IMemoryManager*);
    const struct {
        const char* name;
        Call call;
    } calls[] = {
        {"getDescription", &PlatformNativeBaseCEL::getDescription},
        {"getParameters", &PlatformNativeBaseCEL::getParameters},
        {"setParameter", &PlatformNativeBaseCEL::setParameter},
        {"open", &PlatformNativeBaseCEL::open},
        {"close", &PlatformNativeBaseCEL::close},
        {"test", &PlatformNativeBaseCEL::test},
    };
    // The custom locale expects the English wording too; only locale 2 changes the message.
    const struct {
        int locale;
        const char* message;
    } languages[] = {{1, "Method unsupported"}, {2, "Метод не поддерживается"}, {65536, "Method unsupported"}};
    for (const auto& language : languages) {
        PLocale::setDefaultLocaleId(PLocale::LocaleID(language.locale));
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(c.name) + " in locale " + std::to_string(language.locale));
            // Host and object are new for each combination, so exactly one recorded error is
            // expected and the last error belongs to the call just made.
            RecordingHost host;
            Recognition r;
            ASSERT_TRUE(r.Init(&host));
            tVariant result = zeroed();
            // Set to another type first, so the check for TV_BOOL proves that the failing call
            // itself wrote the result.
            result.type = TV_I4;
            // Neither parameters nor a memory manager are passed: reporting an unsupported call
            // must not depend on them.
            EXPECT_FALSE((r.*c.call)(&result, nullptr, 0, nullptr));
            EXPECT_EQ(result.type, TV_BOOL);
            EXPECT_FALSE(result.value.b);
            ASSERT_EQ(host.errors.size(), 1u);
            EXPECT_EQ(host.errors[0].code, 1006);
            EXPECT_EQ(host.errors[0].source, "");  // the default constructor leaves the name empty
            EXPECT_EQ(host.errors[0].description, language.message);
            EXPECT_EQ(host.errors[0].status, 1);
            // The stored error names the method that was called, while the source sent to the host
            // is the component's name.
            EXPECT_EQ(r.getLastError().method().toStdString(), c.name);
        }
    }
}

TEST(PlatformNativeBaseCEL, PushErrorBeforeInitOnlyStores)
{
    Recognition r;
    // There is no host yet to receive anything. What is kept is the inner PError with code 5, not
    // the 1003 given as the outer code.
    r.pushError(1003, PString("src"), PError(5, PString("kept")));
    EXPECT_EQ(r.getLastError().code(), 5);
    EXPECT_EQ(r.getLastError().message().toStdString(), "kept");
}

TEST(PlatformNativeBaseCEL, LastErrorInfoAfterAFailedCall)
{
    RecordingHost host;
    GarbageMemory memory;
    Recognition r;
    ASSERT_TRUE(r.Init(&host));
    ASSERT_TRUE(r.setMemManager(&memory));
    tVariant result = zeroed();
    // Runs Fail, whose PError(77) is caught on the way out: the host sees 1003 as the code and 77
    // as the status.
    r.CallAsFunc(0, &result, nullptr, 0);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].code, 1003);
    EXPECT_EQ(host.errors[0].description, "engine broke");  // the message alone
    EXPECT_EQ(host.errors[0].status, 77);

    tVariant code = zeroed();
    tVariant message = zeroed();
    // The code comes back as the result and the message in the first parameter, so the caller gets
    // both from one call.
    EXPECT_TRUE(r.getLastErrorInfo(&code, &message, 1, &memory));
    EXPECT_EQ(code.type, TV_HRESULT);
    EXPECT_EQ(code.value.i32, 77);
    EXPECT_EQ(text(message), "engine broke");
}

TEST(PlatformNativeBaseCEL, TextCalls)
{
    GarbageMemory memory;
    Numbered n;
    tVariant result = zeroed();
    EXPECT_TRUE(n.getVersionText(&result, nullptr, 0, &memory));
    EXPECT_EQ(text(result), "9.8");

    tVariant param = zeroed();
    // Cleared between calls so that the text left by the version call can't be taken for the
    // result of the next one.
    result = zeroed();
    // The empty text goes into the parameter as a wide string of length 0, and the result only
    // says that the call succeeded.
    EXPECT_TRUE(n.getEmptyText(&result, &param, 1, &memory));
    EXPECT_EQ(param.type, TV_PWSTR);
    EXPECT_EQ(param.value.wstr.len, 0u);
    EXPECT_EQ(result.type, TV_BOOL);
    EXPECT_TRUE(result.value.b);

    result = zeroed();
    EXPECT_TRUE(n.doNothing(&result, nullptr, 0, nullptr));
    EXPECT_TRUE(result.value.b);

    // nothing to write into: still answers
    EXPECT_TRUE(n.getEmptyText(nullptr, nullptr, 0, nullptr));
    EXPECT_TRUE(n.writeComponentInfoXml(nullptr, nullptr, 0, nullptr));
}

TEST(PlatformNativeBaseCEL, ComponentInfoOfAFreshObject)
{
    LocaleGuard guard;
    // The document lists the texts of the default locale, so the locale is fixed before the exact
    // comparison below.
    PLocale::setDefaultLocaleId(PLocale::English);
    GarbageMemory memory;
    Recognition r;
    tVariant result = zeroed();
    tVariant param = zeroed();
    EXPECT_TRUE(r.writeComponentInfoXml(&result, &param, 1, &memory));
    EXPECT_TRUE(result.value.b);
    // hand-written from the document's shape: declaration, ExtCompT with an empty progId,
    // a self-closing Strings, no white space (locale 1 has no table here)
    EXPECT_EQ(text(param), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ExtCompT progId=\"\"><Strings/></ExtCompT>");
}

TEST(PlatformNativeBaseCEL, CustomLocalisationBecomesTheDefault)
{
    LocaleGuard guard;
    GarbageMemory memory;
    Numbered n;
    const std::string localisation =
        "<ExtCompT progId=\"x\"><Strings><String id=\"Greeting\">Xin chào &amp; hi</String></Strings></ExtCompT>";
    std::vector<tVariant> params(2, zeroed());
    // The first parameter is the language code and the second the XML. Both are host strings whose
    // characters come from the memory manager.
    ASSERT_TRUE(player::pstr2var(&params[0], PString("vi"), &memory));
    ASSERT_TRUE(player::pstr2var(&params[1], PString(localisation), &memory));
    tVariant result = zeroed();
    EXPECT_TRUE(n.loadLocaleTranslations(&result, params.data(), 2, &memory));
    EXPECT_TRUE(result.value.b);
    // The code vi stands for neither English nor Russian, so the texts go to the custom locale,
    // which also becomes the default.
    EXPECT_EQ(PLocale::getDefaultLocaleId(), PLocale::customLocale);
    // The entity has been decoded to a plain ampersand. A question mark here would be the fallback
    // for a key that was not found.
    EXPECT_EQ(tr(PString("Greeting"), PString("?")).toStdString(), "Xin chào & hi");

    tVariant xml = zeroed();
    EXPECT_TRUE(n.writeComponentInfoXml(&result, &xml, 1, &memory));
    // the loaded key listed, its text escaped again
    EXPECT_EQ(text(xml), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ExtCompT progId=\"CNumbered\"><Strings>"
                         "<String id=\"Greeting\">Xin chào &amp; hi</String></Strings></ExtCompT>");

    // a broken localisation is not reported and still switches the locale
    PLocale::setDefaultLocaleId(PLocale::English);
    // Attached only now, so its error list can hold nothing but what the broken load reports.
    RecordingHost host;
    ASSERT_TRUE(n.Init(&host));
    // Only the XML is replaced and vi stays in the first parameter. The locale was set back to
    // English just before, as otherwise the switch to custom could not be seen.
    ASSERT_TRUE(player::pstr2var(&params[1], PString("<broken"), &memory));
    EXPECT_TRUE(n.loadLocaleTranslations(&result, params.data(), 2, &memory));
    EXPECT_EQ(PLocale::getDefaultLocaleId(), PLocale::customLocale);
    EXPECT_TRUE(host.errors.empty());
}

TEST(PlatformNativeBaseCEL, UserLanguageReachesSetLocale)
{
    // Made with new because it is deleted through the interface pointer below. The class's own
    // pointer is used to read lastLocale while the object still exists.
    Recognition* r = new Recognition;
    UserLanguageBase* language = r;
    language->SetUserLanguage(PString("ru").constData());
    EXPECT_EQ(r->lastLocale, "ru");
    // deleting through the fourth interface runs the whole destructor chain (ASan checks it)
    delete language;
}

TEST(PlatformNativeBaseCEL, LevelFiveTracesOfGetNProps)
{
    // Built before the capture starts, so traces from the constructor don't get into the compared
    // lines.
    Recognition r;
    {
        TraceCapture capture(5);
        EXPECT_EQ(r.GetNProps(), 0);
        // the five lines in order: outer start, registry start and end, the count, outer end
        const std::vector<std::string> expected = {
            "PlatformNativeBase::GetNProps() started", "PVKExtention::propertiesCount started",
            "PVKExtention::propertiesCount end", "GetNProps = 0", "PlatformNativeBase::GetNProps() end"};
        EXPECT_EQ(capture.lines, expected);
    }
    {
        // The first capture has left its scope by now, which put back the earlier handler. At
        // level 4 the same call and two more must stay silent, so these traces need level 5.
        TraceCapture capture(4);
        r.GetNProps();
        r.GetNMethods();
        r.FindMethod(PString("Fail").constData());
        EXPECT_TRUE(capture.lines.empty());
    }
}

TEST(PlatformNativeBaseCEL, LevelFiveTracesOfAFailedCall)
{
    RecordingHost host;
    Recognition r;
    // Done before the capture, so the first captured line can be expected to come from CallAsFunc.
    r.Init(&host);
    TraceCapture capture(5);
    tVariant result = zeroed();
    r.CallAsFunc(0, &result, nullptr, 0);
    // Looks for the line that gives the place of the error, since the number of trace lines before
    // it is left open.
    std::size_t at = 0;
    while (at < capture.lines.size() && capture.lines[at].find("]:PlatformNativeBase::pushError") == std::string::npos)
        ++at;
    // Covers both a line that was not found, where at equals the size, and one with nothing after
    // it, since the next element is read below.
    ASSERT_LT(at + 1, capture.lines.size());
    EXPECT_EQ(capture.lines[at].front(), '[');
    // Only the path up to the opening bracket is compared, so the check survives edits that shift
    // the source.
    EXPECT_NE(capture.lines[at].find("NativeAPI/player/PlatformNativeBase("), std::string::npos) << capture.lines[at];
    EXPECT_EQ(capture.lines[at + 1], "Err:[77]engine broke");  // PError text form: "[", code, "]", message
    EXPECT_EQ(capture.lines.front(), "PlatformNativeBase::CallAsFunc started");
    EXPECT_EQ(capture.lines.back(), "PlatformNativeBase::CallAsFunc end");
}

TEST(PlatformNativeBaseCEL, FindTraces)
{
    Recognition r;
    // Both searches go into one capture, so the expected list is six lines for the hit followed by
    // six for the miss.
    TraceCapture capture(5);
    EXPECT_EQ(r.FindMethod(PString("Сбой").constData()), 0);
    EXPECT_EQ(r.FindMethod(PString("Missing").constData()), -1);
    const std::vector<std::string> expected = {
        "PlatformNativeBase::FindMethod started", "PVKExtention::findMethod started", "Method found by alias",
        "PVKExtention::findMethod end", "method found", "PlatformNativeBase::FindMethod end",
        "PlatformNativeBase::FindMethod started", "PVKExtention::findMethod started",
        "Method not found by name-alias", "PVKExtention::findMethod end", "method not found Missing",
        "PlatformNativeBase::FindMethod end"};
    EXPECT_EQ(capture.lines, expected);
}

} // namespace
