// The site object over the test add-in: its description, the page's four methods and the
// add-in's callbacks as messages.
#include "AddInSite.h"
#include "HostSession.h"
#include "Platform.h"

#include <gtest/gtest.h>

using namespace webhost;
using namespace webhost::testing;

namespace {

// The version and user agent come back in the add-in's Platform answer, so the texts expected
// there must change together with this one.
const char kHello[] = R"({"type":0,"version":"8.3.24","userAgent":"Mozilla/5.0 Test"})";
const char kLoad[] = R"({"type":2,"method":"loadAddIn","params":["Test","here"],"query_id":2})";

// A session with the add-in loaded; answers the site made ahead.
uint32_t loadSite(HostSession& session)
{
    // The order is fixed: hello, then the load that announces the class, then the request for an
    // instance of it.
    session.send(kHello);
    const Json::Value load = session.last(kLoad);
    const Json::Value site =
        session.last(R"({"type":2,"method":"createInstance","params":["Test.TestExt"],"query_id":3})");
    return site["retVal"]["cls_id"].asUInt();
}

// The params text goes into the request as it is, so it has to be a complete JSON array. For
// callExt its first element is the add-in's method name and the arguments follow.
std::string callOn(uint32_t site, const std::string& method, const std::string& params)
{
    return R"({"type":2,"cls_id":)" + std::to_string(site) + R"(,"method":")" + method + R"(","params":)" + params +
           R"(,"query_id":20})";
}

} // namespace

TEST(WebHostAddInSite, DescriptionOfTheTestAddIn)
{
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    session.send(kHello);
    session.send(kLoad);
    const Json::Value site =
        session.last(R"({"type":2,"method":"createInstance","params":["Test.TestExt"],"query_id":3})")["retVal"];
    EXPECT_EQ(site["cls_name"], "AddInSite");
    // These are the site's own methods. The add-in's members do not appear among them or in
    // properties; they are listed under AddnInfo and reached by name through these four.
    EXPECT_EQ(site["methods"], json(R"(["callExt","done","getPropertyValue","setPropertyValue"])"));
    EXPECT_EQ(site["properties"], json("{}"));
    EXPECT_EQ(site["writable_properties"], json("[]"));
    const Json::Value& info = site["AddnInfo"];
    EXPECT_EQ(info["AutoFill"], true);
    // The test add-in's own tables (TestAddIn.cpp), as the description lays them out.
    EXPECT_EQ(info["nMethods"], 8);
    // nMethods is the number the add-in reports and nMethodsActual the number described. They are
    // equal here because no member lacks a name.
    EXPECT_EQ(info["nMethodsActual"], 8);
    EXPECT_EQ(canon(info["methods"][0]),
              canon(json(u8R"({"methodName":["Sum","Сумма"],"hasRetVal":true,"nParams":2,)"
                         u8R"("params":[{"num":0,"hasDefVal":false},{"num":1,"hasDefVal":false}]})")));
    // Swap is the opposite of Sum: no return value, and a default for its second parameter, which
    // the calls with one argument fall back on.
    EXPECT_EQ(canon(info["methods"][1]),
              canon(json(u8R"({"methodName":["Swap","Обмен"],"hasRetVal":false,"nParams":2,)"
                         u8R"("params":[{"num":0,"hasDefVal":false},{"num":1,"hasDefVal":true}]})")));
    EXPECT_EQ(info["nProps"], 4);
    EXPECT_EQ(info["nPropsActual"], 4);
    // The properties cover reading and writing, reading only and writing only. Broken is announced
    // as both, although its reads and writes fail when tried.
    EXPECT_EQ(canon(info["properties"]),
              canon(json(u8R"([{"propName":["Text","Текст"],"redable":true,"writable":true},)"
                         u8R"({"propName":["Counter","Счётчик"],"redable":true,"writable":false},)"
                         u8R"({"propName":["Sink","Приёмник"],"redable":false,"writable":true},)"
                         u8R"({"propName":["Broken","Сломан"],"redable":true,"writable":true}])")));
}

TEST(WebHostAddInSite, MemberCountLimitAndMissingNames)
{
    struct Case {
        const char* config;
        bool autoFill;
        // The first pair is what the add-in reports, the second what is left in the description.
        int nMethods, nProps, actualMethods, actualProps;
        const char* source;
    } cases[] = {
        // 8 own methods and 4 own properties plus the extras
        {"methods=1492;props=496", false, 1500, 500, 0, 0, "1500 + 500 = 2000 > 1999"},
        {"methods=1491;props=496", true, 1499, 500, 1499, 500, "1499 + 500 = 1999"},
        {"methods=10;gap=1", true, 18, 4, 13, 4,
         "extras 8..17: the odd ones 9,11,13,15,17 lack a Russian name, 18 - 5 = 13 kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        HostSession session(HostGeneration::Gen2024, kTestAddIn, c.config);
        session.send(kHello);
        session.send(kLoad);
        const Json::Value info =
            session.last(R"({"type":2,"method":"createInstance","params":["Test.TestExt"],"query_id":3})")["retVal"]
                                                                                                          ["AddnInfo"];
        // The limit is on methods and properties together, and 1999 still passes. Above it
        // AutoFill is false and no member is described, yet the reported totals are still given:
        // 1500 and 500 with both actual counts 0.
        EXPECT_EQ(info["AutoFill"], c.autoFill);
        EXPECT_EQ(info["nMethods"], c.nMethods);
        EXPECT_EQ(info["nProps"], c.nProps);
        EXPECT_EQ(info["nMethodsActual"], c.actualMethods);
        EXPECT_EQ(info["nPropsActual"], c.actualProps);
        // The lists must be as long as their actual counts, so members left out for a missing name
        // leave no empty entry behind.
        EXPECT_EQ(info["methods"].size(), static_cast<Json::ArrayIndex>(c.actualMethods));
        EXPECT_EQ(info["properties"].size(), static_cast<Json::ArrayIndex>(c.actualProps));
    }
}

TEST(WebHostAddInSite, CallExt)
{
    struct Case {
        const char* method;
        const char* params;
        // Swap returns nothing, so its rows leave this null and check only the parameters that
        // come back.
        const char* retVal;  // nullptr: no retVal check
        const char* backParams;
        const char* error;
        const char* source;
    } cases[] = {
        {"callExt", R"(["Sum",1,2])", "3", R"(["Sum",1,2])", nullptr, "1 + 2 by hand"},
        {"callExt", u8R"(["Сумма",40,2])", "42", u8R"(["Сумма",40,2])", nullptr, "the Russian name"},
        {"callExt", R"(["Sum",1,2,3])", "3", R"(["Sum",1,2,null])", nullptr,
         "more arguments than parameters: the rest come back null"},
        {"callExt", R"(["Swap","a","b"])", nullptr, R"(["Swap","b","a"])", nullptr, "by-reference parameters"},
        {"callExt", R"(["Swap","a"])", nullptr, R"(["Swap","dflt"])", nullptr,
         "the second parameter's default, the answer cut to the one sent"},
        {"callExt", R"(["Repeat","ab",3])", R"("ababab")", R"(["Repeat","ab",3])", nullptr, "ab three times"},
        {"callExt", R"(["Fail"])", nullptr, nullptr, "Failed calling method", "the add-in answers false"},
        {"callExt", R"(["Nope"])", nullptr, nullptr, "Method not found", "unknown method"},
        {"callExt", R"([])", nullptr, nullptr, "Invalid arguments", "no name"},
        {"callExt", R"([7])", nullptr, nullptr, "Invalid arguments", "a name that is not a string"},
    };
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    // The rows share one site, so the calls also show that an earlier one leaves the site usable.
    const uint32_t site = loadSite(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<Json::Value> replies = session.send(callOn(site, c.method, c.params));
        // These methods make no callbacks, so the reply is the only message.
        ASSERT_EQ(replies.size(), 1u);
        const Json::Value& reply = replies[0];
        if (c.error) {
            EXPECT_EQ(reply["type"], 11);
            EXPECT_EQ(reply["error_descr"], c.error);
            // An error row has no parameters to compare, so the remaining checks are skipped.
            continue;
        }
        EXPECT_EQ(reply["type"], 3);
        // The method name stays at position 0 and the answer keeps the length that was sent. For
        // ["Sum",1,2,3] the third argument has no parameter, so its place is kept as null and not
        // dropped.
        EXPECT_EQ(canon(reply["params"]), canon(json(c.backParams)));
        if (c.retVal) {
            EXPECT_EQ(canon(reply["retVal"]), canon(json(c.retVal)));
        }
    }
}

TEST(WebHostAddInSite, MethodNamesCompareExactly)
{
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    const uint32_t site = loadSite(session);
    // Empties the record of the loading calls, so the last check sees only what this request
    // causes.
    session.calls();
    // No site method of that name: nothing runs and nothing is answered.
    EXPECT_TRUE(session.send(callOn(site, "CallExt", R"(["Sum",1,2])")).empty());
    // A misspelt site method is met with silence, whereas an unknown add-in method named inside
    // callExt gets the error Method not found.
    EXPECT_TRUE(session.calls().empty());
}

TEST(WebHostAddInSite, Properties)
{
    struct Case {
        const char* method;
        const char* params;
        // A successful write has nothing to return, so its rows expect null here.
        const char* value;  // the reply's retVal
        const char* error;
        const char* source;
    } cases[] = {
        {"setPropertyValue", u8R"(["Text","привет"])", "null", nullptr, "a writable text"},
        {"getPropertyValue", R"(["Text"])", u8R"("привет")", nullptr, "read back"},
        {"getPropertyValue", u8R"(["Текст"])", u8R"("привет")", nullptr, "by its Russian name"},
        {"getPropertyValue", R"(["Counter"])", "1", nullptr, "counts its reads from 1"},
        {"setPropertyValue", R"(["Counter",9])", "null", nullptr, "not writable: silently unchanged"},
        {"getPropertyValue", R"(["Counter"])", "2", nullptr, "not 9: the write did nothing"},
        {"getPropertyValue", R"(["Sink"])", "{}", nullptr, "not readable: the empty value"},
        {"getPropertyValue", R"(["Broken"])", nullptr, "Property error", "the read answers false"},
        {"setPropertyValue", R"(["Broken",1])", nullptr, "Property error", "the write answers false"},
        {"getPropertyValue", R"(["Nope"])", nullptr, "Property not found", "unknown"},
        {"getPropertyValue", R"([])", nullptr, "Invalid arguments", "no name"},
        {"getPropertyValue", R"([5])", nullptr, "Invalid arguments", "a number for a name"},
        {"setPropertyValue", R"(["Text",null])", nullptr, "Invalid arguments", "null counts as missing"},
        {"setPropertyValue", R"(["Text",[]])", nullptr, "Invalid arguments", "[] counts as missing"},
        {"setPropertyValue", R"(["Text",{}])", nullptr, "Invalid arguments", "{} counts as missing"},
    };
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    // The rows depend on their order because they share this site. Text is written before it is
    // read under its two names. Counter gives 1, the write of 9 is ignored, and the next read
    // gives 2; a new site for each row would give 1 again.
    const uint32_t site = loadSite(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Missing arguments, unknown names and failing accesses have three different error texts,
        // so a row also shows which check stopped the request.
        const Json::Value reply = session.last(callOn(site, c.method, c.params));
        if (c.error) {
            EXPECT_EQ(reply["type"], 11);
            EXPECT_EQ(reply["error_descr"], c.error);
        } else {
            EXPECT_EQ(reply["type"], 3);
            EXPECT_EQ(canon(reply["retVal"]), canon(json(c.value)));
        }
    }
}

TEST(WebHostAddInSite, CallbacksBecomeMessages)
{
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    const uint32_t site = loadSite(session);
    // Drops the loading calls; the final comparison expects only the three lines that the Events
    // method records.
    session.calls();
    // The add-in calls back while callExt is still running, so the messages go out before the
    // reply to the call.
    const std::vector<Json::Value> replies = session.send(callOn(site, "callExt", R"(["Events"])"));
    // The callbacks the test add-in makes in its Events method, in order, then the reply.
    const char* expected[][2] = {
        {"addError", u8R"([1006,"Test","Ошибка",7])"},
        {"readValue", R"(["Key",null])"},
        {"writeValue", R"(["Key",42])"},
        {"registerProfileAs", R"(["Profile"])"},
        {"externalEvent", u8R"(["Test","Событие","data"])"},
        {"setStatusLine", R"(["busy"])"},
        {"resetStatusLine", "[]"},
    };
    // Seven callbacks and one reply. This is an ASSERT because the indexes up to 7 below must
    // exist.
    ASSERT_EQ(replies.size(), 8u);
    // Equal ids collapse in a set, so its size at the end shows whether the seven messages had
    // different ones.
    std::set<uint32_t> queryIds;
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i][0]);
        EXPECT_EQ(replies[i]["type"], 15);
        // The message carries the id of the site whose add-in called back, so the page can tell
        // several sites apart.
        EXPECT_EQ(replies[i]["cls_id"].asUInt(), site);
        EXPECT_EQ(replies[i]["method"], expected[i][0]);
        EXPECT_EQ(canon(replies[i]["params"]), canon(json(expected[i][1])));
        queryIds.insert(replies[i]["query_id"].asUInt());
    }
    EXPECT_EQ(queryIds.size(), 7u);  // a fresh query id for each
    EXPECT_EQ(replies[7]["type"], 3);
    // Read answers the null value (type 1) and error code 0; the depth is 1 until set.
    EXPECT_EQ(session.calls(), (std::vector<std::string>{"Read type=1 code=0", "Depth 1", "Depth 16"}));
}

namespace {
// The fake box talks to the test through these two variables: g_boxes records what was shown, and
// g_boxAnswer is what the next box answers.
std::vector<std::pair<std::string, int>> g_boxes;
bool g_boxAnswer = false;
bool fakeBox(const std::string& text, platform::MessageKind kind)
{
    // The kind is stored as a number; the test expects 0 for the confirmation and 1 for the alert.
    g_boxes.emplace_back(text, kind);
    return g_boxAnswer;
}
} // namespace

TEST(WebHostAddInSite, MessageBoxesAndPlatformInformation)
{
    struct Case {
        platform::MessageBoxFn box;
        bool answer;
        const char* method;
        const char* retVal;
        const char* source;
    } cases[] = {
        {nullptr, false, "Ask", "false", "no box: a confirmation is not a Yes"},
        {nullptr, false, "Tell", "true", "no box: the alert still answers true"},
        {&fakeBox, true, "Ask", "true", "Yes"},
        {&fakeBox, false, "Ask", "false", "No"},
        {&fakeBox, false, "Tell", "true", "an alert answers true whatever the user does"},
    };
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    const uint32_t site = loadSite(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Cleared for each row, so the size of 1 checked below means exactly one box for this
        // call.
        g_boxes.clear();
        g_boxAnswer = c.answer;
        // A null function takes the box away, which the first two rows use to run without one.
        platform::setMessageBox(c.box);
        // The percent sign and the Cyrillic letters are there to show that the text is neither
        // treated as a format nor damaged in conversion.
        const Json::Value reply = session.last(callOn(site, "callExt", std::string(R"([")") + c.method + u8R"(","100% да?"])"));
        // The expected value is compared as JSON text, so it has to be a real true or false and
        // not a number.
        EXPECT_EQ(canon(reply["retVal"]), c.retVal);
        // Without a box fakeBox is not called, so there is no record to look at.
        if (c.box != nullptr) {
            ASSERT_EQ(g_boxes.size(), 1u);
            EXPECT_EQ(g_boxes[0].first, u8"100% да?");  // shown unchanged
            EXPECT_EQ(g_boxes[0].second, c.method == std::string("Ask") ? 0 : 1);
        }
    }
    // The box is set outside the session and would outlast it, so it is taken away before other
    // tests run.
    platform::setMessageBox(nullptr);

    const Json::Value info = session.last(callOn(site, "callExt", R"(["Platform"])"));
    // The hello's texts, kind 2, the attachment interface with no information, nothing for 3.
    EXPECT_EQ(info["retVal"], "8.3.24|Mozilla/5.0 Test|2|null|-");
}

TEST(WebHostAddInSite, Generation2021)
{
    HostSession session(HostGeneration::Gen2021, kTestAddIn, "");
    session.send(kHello);
    // The load and the instance request both name this service, because the class announced by the
    // load is known to the service that loaded it.
    const uint32_t service = session.createService();
    const Json::Value load = session.last(HostSession::to(service, kLoad));
    ASSERT_EQ(load["retVal"]["retVal"], true);
    const Json::Value site = session.last(R"({"type":2,"cls_id":)" + std::to_string(service) +
                                          R"(,"method":"createInstance","params":["Test.TestExt"],"query_id":3})");
    const uint32_t id = site["retVal"]["cls_id"].asUInt();
    // The fourth field tells the generations apart: none means the interface itself is missing,
    // while null in 2024 means it exists but has no information.
    const Json::Value info = session.last(callOn(id, "callExt", R"(["Platform"])"));
    // No attachment interface in the 2021 hosts.
    EXPECT_EQ(info["retVal"], "8.3.24|Mozilla/5.0 Test|2|none|-");
}

TEST(WebHostAddInSite, DoneAndEndOfLoop)
{
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    const uint32_t site = loadSite(session);
    session.calls();
    const Json::Value done = session.last(callOn(site, "done", "[]"));
    EXPECT_EQ(done["type"], 3);
    // Done comes first, while the object still exists, and DestroyObject after it.
    EXPECT_EQ(session.calls(), (std::vector<std::string>{"Done", "DestroyObject"}));
    // After done the site stays and finds nothing.
    EXPECT_EQ(session.last(callOn(site, "callExt", R"(["Sum",1,2])"))["error_descr"], "Method not found");
    EXPECT_EQ(session.last(callOn(site, "getPropertyValue", R"(["Text"])"))["error_descr"], "Property not found");
    // A second done is still answered as a normal call, but the add-in was already let go, so the
    // record stays empty.
    EXPECT_EQ(session.last(callOn(site, "done", "[]"))["type"], 3);
    EXPECT_TRUE(session.calls().empty());

    // A second site is released with the registry, as at the end of the loop.
    session.last(R"({"type":2,"method":"createInstance","params":["Test.TestExt"],"query_id":4})");
    // Drops the connecting calls of the new site, leaving only the release to be recorded.
    session.calls();
    // Clearing the registry releases both sites, but the first has already finished its add-in.
    // Only the second adds calls, so there is one Done and one DestroyObject, not two of each.
    ObjectHolder::get().clear();
    EXPECT_EQ(session.calls(), (std::vector<std::string>{"Done", "DestroyObject"}));
}
