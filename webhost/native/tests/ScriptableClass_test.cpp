// Scriptable objects: replies to calls and descriptions, errors, callbacks, the registry.
#include "FrameCapture.h"
#include "ProbeService.h"
#include "ScriptableClass.h"

#include <gtest/gtest.h>

using namespace webhost;
using webhost::testing::FrameCapture;
using webhost::testing::canon;
using webhost::testing::json;

namespace {

// Hands one message to the object the way the loop does: a host failure becomes a type-11 reply.
void deliver(ScriptableClassBase& object, const std::string& text)
{
    Json::Value message = json(text);
    try {
        object.translateMsg(message);
    } catch (const lib_exception& e) {
        object.sendError(message["type"].asInt(), e.what());
    }
}

} // namespace

TEST(WebHostRegistry, IdsCountEveryObjectAndReleaseRemoves)
{
    FrameCapture capture;
    auto first = make_object<ProbeService>();
    auto second = make_object<ProbeService>();
    auto third = make_object<ProbeService>();
    EXPECT_EQ(second->id(), first->id() + 1);
    EXPECT_EQ(third->id(), first->id() + 2);
    EXPECT_EQ(get_object(second->id()), second);

    std::weak_ptr<ProbeService> watch = second;
    second.reset();
    remove_object(watch.lock()->id());
    EXPECT_TRUE(watch.expired()) << "the registry was the last owner";
    remove_object(12345678);  // an unknown id is ignored
    auto fourth = make_object<ProbeService>();
    EXPECT_EQ(fourth->id(), first->id() + 3) << "ids are never reused";
}

TEST(WebHostReplies, CallEchoesTheRequestWithResults)
{
    FrameCapture capture;
    auto probe = make_object<ProbeService>();
    deliver(*probe, R"({"type":2,"cls_id":5,"method":"byRef","params":["in",2],"query_id":3,"mine":{"k":[1]}})");
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    // Members: the request's, with "type" 3, our id, the parameters after the call.
    Json::Value expected = json(R"({"type":3,"method":"byRef","params":["changed",2],"query_id":3,
        "mine":{"k":[1]},"retVal":null,"properties":{},"writable_properties":[]})");
    expected["cls_id"] = probe->id();
    EXPECT_EQ(canon(messages[0]), canon(expected));
}

TEST(WebHostReplies, ClassNamesAnswerOnlyForTheCallThatAnnounced)
{
    FrameCapture capture;
    auto probe = make_object<ProbeService>();
    deliver(*probe, R"({"type":2,"method":"announce","params":["A.B","C"],"query_id":10})");
    deliver(*probe, R"({"type":2,"method":"echo","params":[1],"query_id":11})");
    const auto m = capture.messages();
    ASSERT_EQ(m.size(), 4u);
    // The callbacks come before the answer of the call that made them; their query ids are
    // the request's plus the callback counter plus 1.
    EXPECT_EQ(m[0]["type"], 15);
    EXPECT_EQ(m[0]["method"], "registerClassName");
    EXPECT_EQ(m[0]["params"], json(R"(["A.B"])"));
    EXPECT_EQ(m[0]["query_id"], 11);
    EXPECT_EQ(m[1]["query_id"], 12);
    EXPECT_EQ(m[2]["type"], 3);
    EXPECT_EQ(m[2]["retVal"], json(R"({"retVal":true,"classes_name":["A.B","C"]})"));
    EXPECT_EQ(m[3]["retVal"], json("[1]"));
}

TEST(WebHostReplies, CallbackQueryIds)
{
    FrameCapture capture;
    auto probe = make_object<ProbeService>();
    // After query_id 10: 11, 12; after 20 (two callbacks made so far): 23.
    deliver(*probe, R"({"type":2,"method":"announce","params":["a","b"],"query_id":10})");
    deliver(*probe, R"({"type":2,"method":"announce","params":["c"],"query_id":20})");
    std::vector<uint32_t> ids;
    for (const auto& m : capture.messages())
        if (m["type"] == 15)
            ids.push_back(m["query_id"].asUInt());
    EXPECT_EQ(ids, (std::vector<uint32_t>{11, 12, 23}));
}

TEST(WebHostReplies, Describe)
{
    FrameCapture capture;
    auto probe = make_object<ProbeService>();
    deliver(*probe, R"({"type":4})");
    deliver(*probe, R"({"type":4,"query_id":7})");
    const auto m = capture.messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_FALSE(m[0].isMember("query_id"));
    EXPECT_EQ(m[1]["query_id"], 7);
    EXPECT_EQ(m[1]["type"], 5);
    EXPECT_EQ(m[1]["cls_id"].asUInt(), probe->id());
    EXPECT_EQ(m[1]["cls_name"], "ProbeService");
    // Ascending byte order of the names ProbeService registers.
    EXPECT_EQ(m[1]["methods"], json(R"(["announce","binary","byRef","echo","fail","failOther","repeat",
        "roundTrip","spawn","storm"])"));
    EXPECT_EQ(m[1]["properties"], json("{}"));
    EXPECT_EQ(m[1]["writable_properties"], json("[]"));
}

TEST(WebHostErrors, BadCallsAndFailingMethods)
{
    // error_num: the operation code once a call is under way (1); a reader that refuses its
    // member before that leaves the number given, here the message type 2.
    const struct {
        const char* message;
        const char* descr;
        int errorNum;
    } cases[] = {
        {R"({"type":2,"params":[],"query_id":4})", "Invalid arguments", 1},
        {R"({"type":2,"method":"","params":[],"query_id":4})", "Invalid arguments", 1},
        {R"({"type":2,"method":"echo","query_id":4})", "Invalid arguments", 1},
        {R"({"type":2,"method":5,"params":[],"query_id":4})", "Invalid arguments", 2},
        {R"({"type":2,"method":"echo","params":{},"query_id":4})", "Invalid arguments", 2},
        {R"({"type":2,"method":"echo","params":null,"query_id":4})", "Invalid arguments", 2},
        {R"({"type":2,"method":"fail","params":["broken here"],"query_id":4})", "broken here", 1},
        {R"({"type":2,"method":"fail","params":[],"query_id":4})", "Unknown exception", 1},
        {R"({"type":2,"method":"failOther","params":[],"query_id":4})", "Unknown error", 1},
        {R"({"type":2,"method":"repeat","params":["x",-1],"query_id":4})", "Invalid arguments", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FrameCapture capture;
        auto probe = make_object<ProbeService>();
        deliver(*probe, c.message);
        const auto m = capture.messages();
        ASSERT_EQ(m.size(), 1u);
        Json::Value expected = json(R"({"type":11,"query_id":4})");
        expected["cls_id"] = probe->id();
        expected["error_descr"] = c.descr;
        expected["error_num"] = c.errorNum;
        EXPECT_EQ(canon(m[0]), canon(expected));
    }
}

TEST(WebHostErrors, SilentCases)
{
    // No reply: an unknown method, properties of objects without properties, and a call
    // whose "properties" is an object (ignored) still answers.
    FrameCapture capture;
    auto probe = make_object<ProbeService>();
    deliver(*probe, R"({"type":2,"method":"noSuchMethod","params":[],"query_id":1})");
    deliver(*probe, R"({"type":8,"property":"Anything"})");
    deliver(*probe, R"({"type":6,"property":"Anything","value":3})");
    EXPECT_TRUE(capture.messages().empty());
    deliver(*probe, R"({"type":2,"method":"echo","params":[],"properties":{"x":1},"query_id":1})");
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0]["type"], 3);
    // A property message without a name is refused; the number is the message type when no
    // operation is under way.
    auto fresh = make_object<ProbeService>();
    deliver(*fresh, R"({"type":8,"query_id":2})");
    const auto m = capture.messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1]["type"], 11);
    EXPECT_EQ(m[1]["error_num"], 8);
    EXPECT_EQ(m[1]["error_descr"], "Invalid arguments");
}

TEST(WebHostReplies, ConversionErrorsReachThePage)
{
    FrameCapture capture;
    auto probe = make_object<ProbeService>();
    // The reader's exception for an integer beyond 32 bits is not a host failure: "Unknown error".
    deliver(*probe, R"({"type":2,"method":"roundTrip","params":[2147483648],"query_id":1})");
    // A lone low surrogate decodes to U+DC00, which is no code point for UTF-16.
    deliver(*probe, R"({"type":2,"method":"roundTrip","params":["\udc00"],"query_id":2})");
    const auto m = capture.messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]["error_descr"], "Unknown error");
    EXPECT_EQ(m[1]["error_descr"], "Invalid code point");
}
