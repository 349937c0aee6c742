// Loading an add-in through the service: the order in which the adapter calls the add-in
// for each capabilities answer, in both generations, and the service's class table.
#include "HostSession.h"

#include <gtest/gtest.h>

using namespace webhost;
using namespace webhost::testing;

namespace {

const char kHello[] = R"({"type":0,"version":"8.3","userAgent":"Chrome"})";
const char kLocale[] = R"({"type":2,"method":"setLocale","params":["ru_RU"],"query_id":1})";
// "Test" becomes the part before the dot in the class names, as in Test.TestExt. The second
// argument must be present but does not choose the library; the session's library does.
const char kLoad[] = R"({"type":2,"method":"loadAddIn","params":["Test","here"],"query_id":2})";

struct OrderCase {
    const char* name;
    HostGeneration generation;
    const char* library;
    // Settings for the test add-in as key=value pairs separated by semicolons. An empty text
    // leaves its defaults.
    const char* config;
    std::vector<std::string> calls;  // the add-in's record from GetClassObject on
    const char* error;               // the type-11 text, or nullptr when loading answers true
    const char* source;
};

// Every sequence is the connection steps worked through by hand for that answer.
const OrderCase kOrder[] = {
    {"answer -1: neither Init nor a language call, still the memory manager", HostGeneration::Gen2024, kTestAddIn,
     "caps=-1",
     {"GetClassObject CTest", "SetPlatformCapabilities 3", "setMemManager", "GetInfo", "RegisterExtensionAs"},
     nullptr, "steps 6 and 10"},
    {"answer 2 (below 3): Init, then the locale", HostGeneration::Gen2024, kTestAddIn, "caps=2",
     {"GetClassObject CTest", "SetPlatformCapabilities 3", "Init", "SetLocale ru_RU", "setMemManager", "GetInfo",
      "RegisterExtensionAs"},
     nullptr, "step 8, answer below 3"},
    {"answer 3: Init, then the user language", HostGeneration::Gen2024, kTestAddIn, "caps=3",
     {"GetClassObject CTest", "SetPlatformCapabilities 3", "Init", "SetUserLanguage ru", "setMemManager", "GetInfo",
      "RegisterExtensionAs"},
     nullptr, "step 8, 3 or more; ru is ru_RU before its first _"},
    {"answer 7: as 3", HostGeneration::Gen2024, kTestAddIn, "caps=7",
     {"GetClassObject CTest", "SetPlatformCapabilities 3", "Init", "SetUserLanguage ru", "setMemManager", "GetInfo",
      "RegisterExtensionAs"},
     nullptr, "step 8, 3 or more"},
    {"no entry point: Init, then the locale", HostGeneration::Gen2024, kTestAddInNoCaps, "",
     {"GetClassObject CTest", "Init", "SetLocale ru_RU", "setMemManager", "GetInfo", "RegisterExtensionAs"},
     nullptr, "step 6, missing entry point"},
    {"Init false: the language call still comes, then the failure", HostGeneration::Gen2024, kTestAddIn,
     "caps=3;init=0",
     {"GetClassObject CTest", "SetPlatformCapabilities 3", "Init", "SetUserLanguage ru", "Done", "DestroyObject"},
     "Unknown exception", "steps 8 and 9; the site that failed is released"},
    {"setMemManager false fails the load", HostGeneration::Gen2024, kTestAddIn, "caps=3;mem=0",
     {"GetClassObject CTest", "SetPlatformCapabilities 3", "Init", "SetUserLanguage ru", "setMemManager", "Done",
      "DestroyObject"},
     "Unknown exception", "step 10"},
    {"2021: capabilities 1 and no language call while connecting", HostGeneration::Gen2021, kTestAddIn, "caps=3",
     {"GetClassObject CTest", "SetPlatformCapabilities 1", "Init", "setMemManager", "SetLocale ru_RU", "GetInfo",
      "RegisterExtensionAs"},
     nullptr, "2021 steps: the locale goes to the object once connected"},
    {"2021: answer -1", HostGeneration::Gen2021, kTestAddIn, "caps=-1",
     {"GetClassObject CTest", "SetPlatformCapabilities 1", "setMemManager", "SetLocale ru_RU", "GetInfo",
      "RegisterExtensionAs"},
     nullptr, "2021 steps with step 7 skipped"},
    {"2021: no entry point", HostGeneration::Gen2021, kTestAddInNoCaps, "",
     {"GetClassObject CTest", "Init", "setMemManager", "SetLocale ru_RU", "GetInfo", "RegisterExtensionAs"},
     nullptr, "2021 steps, missing entry point"},
};

} // namespace

// A session is made for each row, so no loaded name, locale or recorded call carries over from the
// row before.
TEST(WebHostAddInConnect, OrderOfCallsPerCapabilitiesAnswer)
{
    for (const OrderCase& c : kOrder) {
        SCOPED_TRACE(std::string(c.name) + " (" + c.source + ")");
        HostSession session(c.generation, c.library, c.config);
        session.send(kHello);
        // Both requests below are addressed to this one service, so the locale set by the first is
        // in place when the second loads the add-in.
        const uint32_t service = session.createService();
        session.send(HostSession::to(service, kLocale));
        const std::vector<Json::Value> replies = session.send(HostSession::to(service, kLoad));
        ASSERT_FALSE(replies.empty());
        std::vector<std::string> calls = session.calls();
        ASSERT_FALSE(calls.empty());
        // The class names are asked for before an object is made. That call is the same in all
        // rows, so it is checked here and removed, and the table starts at GetClassObject.
        EXPECT_EQ(calls.front(), "GetClassNames");
        calls.erase(calls.begin());
        EXPECT_EQ(calls, c.calls);
        // A failure inside the connection steps reaches the page as an error message of type 11,
        // and the calls compared above then end with Done and DestroyObject.
        if (c.error) {
            EXPECT_EQ(replies.back()["type"], 11);
            EXPECT_EQ(replies.back()["error_descr"], c.error);
        } else {
            EXPECT_EQ(replies.back()["type"], 3);
            // The outer retVal belongs to the reply; the inner one is the result of the load,
            // which stands beside classes_name.
            EXPECT_EQ(replies.back()["retVal"]["retVal"], true);
        }
    }
}

TEST(WebHostAddInConnect, LanguageWithoutSetLocale)
{
    // Without setLocale the user language is empty and the locale falls back on LANG.
    const char* saved = std::getenv("LANG");
    // The text is copied because setenv may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // One answer on each side of the limit of 3: caps=3 leads to SetUserLanguage, caps=1 to
    // SetLocale.
    for (const char* caps : {"caps=3", "caps=1"}) {
        SCOPED_TRACE(caps);
        HostSession session(HostGeneration::Gen2024, kTestAddIn, caps);
        session.send(kHello);
        // The load follows the hello directly, with no setLocale between them.
        session.send(kLoad);
        const std::vector<std::string> calls = session.calls();
        // The language call is the fifth entry, after GetClassNames, GetClassObject,
        // SetPlatformCapabilities and Init, so index 4 needs at least five.
        ASSERT_GE(calls.size(), 5u);
        // hand-derived: "SetUserLanguage " with an empty text, or the LANG value
        EXPECT_EQ(calls[4], std::string(caps) == "caps=3" ? "SetUserLanguage " : "SetLocale de_DE.UTF-8");
    }
    // The environment belongs to the whole process, so later tests would see the change. A
    // variable that was not set is removed again, not left empty.
    if (saved)
        ::setenv("LANG", keep.c_str(), 1);
    else
        ::unsetenv("LANG");
}

TEST(WebHostAddInConnect, RegisterClassNameComesBeforeTheReply)
{
    // The add-in names two classes, CA and CB, and gives the same extension name for both, so the
    // two announcements carry the same text.
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "names=CA|CB;ext=Ext");
    session.send(kHello);
    const std::vector<Json::Value> replies = session.send(kLoad);
    // One announcement for each of the two classes, then the reply: types 15, 15 and 3.
    ASSERT_EQ(replies.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(replies[i]["type"], 15);
        EXPECT_EQ(replies[i]["method"], "registerClassName");
        EXPECT_EQ(replies[i]["params"], json(R"(["Test.Ext"])"));  // name "." extension name
    }
    EXPECT_EQ(replies[2]["type"], 3);
    // There is one entry for each class in the add-in's list; equal names are not merged.
    EXPECT_EQ(replies[2]["retVal"], json(R"({"retVal":true,"classes_name":["Test.Ext","Test.Ext"]})"));
    // Reading the record also empties it. The check after the second load relies on this: it would
    // otherwise still find the calls of the first.
    const std::vector<std::string> calls = session.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetClassObject CA"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetClassObject CB"), calls.end());

    // A second load under the same name answers at once and announces nothing.
    const std::vector<Json::Value> again = session.send(kLoad);
    ASSERT_EQ(again.size(), 1u);
    // The repeated load answers a plain true, not the object with retVal and classes_name that the
    // first load gave.
    EXPECT_EQ(again[0]["retVal"], true);
    // The add-in is not called again, not even for its class names.
    EXPECT_TRUE(session.calls().empty());
}

TEST(WebHostAddInConnect, LoadAddInArguments)
{
    struct Case {
        const char* request;
        const char* expected;  // retVal, or the error text
        const char* source;
    } cases[] = {
        {R"({"type":2,"method":"loadAddIn","params":["Test"],"query_id":5})", "Invalid arguments",
         "the location is required for native add-ins"},
        {R"({"type":2,"method":"loadAddIn","params":[],"query_id":5})", "Invalid arguments", "no name"},
        {R"({"type":2,"method":"loadAddIn","params":[1,"x"],"query_id":5})", "Invalid arguments",
         "a name that is not a string"},
        {R"({"type":2,"method":"loadAddIn","params":["","x"],"query_id":5})", "TestExt",
         "an empty name gives the bare extension name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A new session for each row, because a name that has loaded once is remembered and would
        // be answered without loading.
        HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
        session.send(kHello);
        const Json::Value reply = session.last(c.request);
        // The reply type decides what expected means: the error text for type 11, otherwise the
        // first class name. Only the row with the empty name loads; its result has no dot in
        // front, TestExt and not .TestExt.
        if (reply["type"] == 11)
            EXPECT_EQ(reply["error_descr"], c.expected);
        else
            EXPECT_EQ(reply["retVal"]["classes_name"][0], c.expected);
    }
}

TEST(WebHostAddInConnect, LibraryThatDoesNotLoad)
{
    // The name is joined to the tests folder as it stands, with the .. kept, which is why the log
    // is searched for /tests/../lib/ below.
    HostSession session(HostGeneration::Gen2024, "../lib/libnmhost_no_such_addin.so", "");
    char path[] = "/tmp/nmhost-log-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The log goes to the file before the first request, so both attempts are recorded in it.
    ASSERT_TRUE(MsgWriter::get()->use_log_file(path));
    session.send(kHello);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The name is not remembered, so the second attempt loads again (and fails again).
        const Json::Value reply = session.last(kLoad);
        // A library that cannot be loaded is an ordinary reply with false. A failing Init or
        // setMemManager, by contrast, gives an error of type 11.
        EXPECT_EQ(reply["type"], 3);
        EXPECT_EQ(reply["retVal"], false);
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::remove(path);
    const std::string folder = std::string(TESSARY_BIN_DIR) + "/../tests/";
    size_t loads = 0, failures = 0;
    for (const std::string& line : lines) {
        // rfind with position 0 matches only at the start of the line, so the line must begin with
        // Load and an absolute path and also contain the library's name.
        if (line.rfind("Load /", 0) == 0 && line.find("/tests/../lib/libnmhost_no_such_addin.so") != std::string::npos)
            ++loads;
        if (line == "Failed load addin")
            ++failures;
    }
    // Two attempts must give two loads and two failures. Had the failed name been remembered, the
    // second attempt would have been answered without a Load line.
    EXPECT_EQ(loads, 2u);
    EXPECT_EQ(failures, 2u);
}

TEST(WebHostAddInConnect, CreateInstanceHandsOutSites)
{
    struct Case {
        const char* config;
        bool sameSite;
        const char* source;
    } cases[] = {
        {"info=2000", false, "info outside 1000..1999: the site made ahead once, then new sites"},
        {"info=1000", true, "info 1000: one site for every request"},
        {"info=1999", true, "info 1999: the upper end"},
        {"info=999", false, "info 999: below the range"},
    };
    // The class is asked for by its full name, the name given to loadAddIn, a dot and the
    // extension name.
    const char kCreate[] = R"({"type":2,"method":"createInstance","params":["Test.TestExt"],"query_id":7})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        HostSession session(HostGeneration::Gen2024, kTestAddIn, c.config);
        session.send(kHello);
        const Json::Value load = session.last(kLoad);
        ASSERT_EQ(load["type"], 3);
        // In all rows the first request gets the site made while loading. The rows differ only in
        // the second: with info=1000 it gets the same id again, with info=999 a new one.
        const Json::Value first = session.last(kCreate)["retVal"];
        const Json::Value second = session.last(kCreate)["retVal"];
        ASSERT_EQ(first["cls_name"], "AddInSite");
        EXPECT_EQ(first["cls_id"] == second["cls_id"], c.sameSite);
        // The second site must be connected too; a site without an add-in object would describe
        // itself with AutoFill false.
        EXPECT_EQ(second["AddnInfo"]["AutoFill"], true);
    }
}

TEST(WebHostAddInConnect, CreateInstanceAfterTheSiteWasReleased)
{
    const char kCreate[] = R"({"type":2,"method":"createInstance","params":["Test.TestExt"],"query_id":7})";
    // One value outside 1000..1999 and one inside. Even where one site serves all requests, a
    // released site must not be handed out again, so both have to make a new one.
    for (const char* config : {"info=2000", "info=1500"}) {
        SCOPED_TRACE(config);
        HostSession session(HostGeneration::Gen2024, kTestAddIn, config);
        session.send(kHello);
        const Json::Value load = session.last(kLoad);
        const uint32_t service = load["cls_id"].asUInt();
        // Drops the calls made while loading, so the next reading shows only what the release
        // causes.
        session.calls();
        // The site made ahead has the id after the service's.
        session.send(R"({"type":10,"cls_id":)" + std::to_string(service + 1) + "}");
        EXPECT_EQ(session.calls(), (std::vector<std::string>{"Done", "DestroyObject"}));
        const Json::Value site = session.last(kCreate)["retVal"];
        // With the service at id n and the released site at n + 1, the new site must have another
        // id, be connected and be found in the registry.
        EXPECT_NE(site["cls_id"].asUInt(), service + 1);
        EXPECT_EQ(site["AddnInfo"]["AutoFill"], true);
        EXPECT_NE(get_object(site["cls_id"].asUInt()), nullptr);
    }
}

TEST(WebHostAddInConnect, CreateInstanceErrorsAndUnconnectedClass)
{
    // With create=0 GetClassObject gives no object, so the site exists but has no add-in behind
    // it.
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "create=0");
    session.send(kHello);
    const Json::Value load = session.last(kLoad);
    // GetClassObject refused: the class is still announced, under the empty extension name.
    EXPECT_EQ(load["retVal"]["classes_name"], json(R"(["Test."])"));
    // The class name is Test, a dot and the empty extension name. Creating an instance still
    // succeeds and gives a site whose description is empty.
    const Json::Value site = session.last(R"({"type":2,"method":"createInstance","params":["Test."],"query_id":8})");
    EXPECT_EQ(site["retVal"]["AddnInfo"],
              json(R"({"AutoFill":false,"nMethods":0,"nMethodsActual":0,"methods":[],"nProps":0,"nPropsActual":0,"properties":[]})"));
    const Json::Value unknown =
        session.last(R"({"type":2,"method":"createInstance","params":["Nope"],"query_id":9})");
    // A class that was never announced is an error, unlike the announced class whose object is
    // missing.
    EXPECT_EQ(unknown["error_descr"], "Invalid arguments");
    // The id is a number in the reply; asString turns it into text so that it can be joined into
    // the request.
    const Json::Value call = session.last(R"({"type":2,"cls_id":)" + site["retVal"]["cls_id"].asString() +
                                          R"(,"method":"callExt","params":["Sum",1,2],"query_id":10})");
    // The site's own callExt is found and runs; it is the add-in's Sum that cannot be looked up
    // without an object.
    EXPECT_EQ(call["error_descr"], "Method not found");
}

TEST(WebHostAddInConnect, SetLocaleAndReleaseObject)
{
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    session.send(kHello);
    const uint32_t serviceId = session.createService();
    struct Case {
        const char* locale;
        const char* language;
        const char* source;
    } cases[] = {{"ru_RU", "ru", "text before the first _"}, {"en", "en", "no _"}, {"", "", "empty"},
                 {"pt_BR_x", "pt", "first _ only"}};
    // The locale and the user language are read from the service object itself. The shared pointer
    // also keeps that object alive while the rows run.
    const auto service = std::dynamic_pointer_cast<AddInServiceEx>(get_object(serviceId));
    // The rows run on one service, each replacing what the one before set. The empty text follows
    // en, so it must clear both values and not leave the old ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        session.send(std::string(R"({"type":2,"method":"setLocale","params":[")") + c.locale + R"("],"query_id":3})");
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(wideToUTF8(service->locale().data(), service->locale().size()), c.locale);
        EXPECT_EQ(wideToUTF8(service->userLanguage().data(), service->userLanguage().size()), c.language);
    }
    const Json::Value load = session.last(kLoad);
    // The load reply carries the service's id, and the site made ahead has the next one.
    const uint32_t site = load["cls_id"].asUInt() + 1;
    ASSERT_NE(get_object(site), nullptr);
    struct Release {
        // A std::string, not a literal, because two of the rows are put together with the site's
        // id at run time.
        std::string params;
        const char* expected;
        const char* source;
    } releases[] = {
        {"[\"x\"]", "Invalid arguments", "not an id"},
        {"[]", "Invalid arguments", "no id"},
        {"[" + std::to_string(site) + "]", "true", "an id"},
        {"[{\"cls_id\":" + std::to_string(site) + "}]", "false", "the same id again, as an object"},
    };
    // The order matters. The first two rows are refused and leave the site alone, the third
    // releases it, and the fourth names the same id as an object and gets false, not an error,
    // because nothing is left to release.
    for (const Release& r : releases) {
        SCOPED_TRACE(r.source);
        const Json::Value reply =
            session.last(R"({"type":2,"method":"releaseObject","params":)" + r.params + R"(,"query_id":4})");
        if (reply["type"] == 11)
            EXPECT_EQ(reply["error_descr"], r.expected);
        else
            EXPECT_EQ(reply["retVal"].asBool() ? "true" : "false", std::string(r.expected));
    }
    EXPECT_EQ(get_object(site), nullptr);
    // Releasing through the service also ends the add-in object: DestroyObject is the last call
    // recorded.
    EXPECT_EQ(session.calls().back(), "DestroyObject");
}
