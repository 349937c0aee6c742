// The read loop: framing, parsing, dispatch by type, the default service, hello.
#include "BuildConstants.h"
#include "GenerationScope.h"
#include "FrameCapture.h"
#include "ProbeService.h"
#include "hosts_chrome.h"

#include <gtest/gtest.h>

using namespace webhost;
using webhost::testing::Generation;
using webhost::testing::FrameCapture;
using webhost::testing::json;

namespace {

std::string frame(const std::string& body)
{
    const uint32_t length = static_cast<uint32_t>(body.size());
    std::string out(reinterpret_cast<const char*>(&length), 4);
    return out + body;
}

// Runs the loop over the frames and answers the messages written.
std::vector<Json::Value> run(FrameCapture& capture, const std::string& input, HostLoop* loop = nullptr)
{
    HostLoop own([]() { return make_object<ProbeService>(); });
    MemorySource source(input.data(), input.size());
    (loop ? *loop : own).run(source);
    return capture.messages();
}

const char kHello[] = R"({"type":0,"version":"8.3","userAgent":"test"})";

} // namespace

TEST(WebHostHostLoop, TypesAndDroppedMessages)
{
    FrameCapture capture;
    const std::string input = frame(kHello) +
                              frame(R"({"type":"2","method":"echo","params":[1],"query_id":1})") +  // text type
                              frame(R"({"type":2,"method":"echo","params":[)") +                     // broken JSON
                              frame(R"([{"type":2}])") +                                             // root not an object
                              frame(R"({"method":"echo","params":[1]})") +                           // no type
                              frame(R"({"type":99,"query_id":3})") +                                 // unknown type
                              frame(R"({"type":2,"cls_id":-1,"method":"echo","params":[]})") +      // id out of range
                              frame(R"({"type":2,"query_id":-4,"method":"echo","params":[]})") +    // query id out of range
                              frame(R"({"type":2.9,"method":"echo","params":[2],"query_id":5})") +   // real type truncated
                              frame(std::string(R"({"type":2,"method":"echo","params":[3],"query_id":6})") + '\0' +
                                    "trailing bytes") +
                              frame(std::string(R"({"type":2,"method":"echo",)") + '\0' + R"("params":[4]})");
    const auto m = run(capture, input);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0]["type"], 1);
    EXPECT_EQ(m[1]["query_id"], 5);
    EXPECT_EQ(m[1]["retVal"], json("[2]"));
    EXPECT_EQ(m[2]["query_id"], 6) << "the body ends at its first zero byte";
}

TEST(WebHostHostLoop, EndMessageStopsTheLoop)
{
    FrameCapture capture;
    const auto m = run(capture, frame(kHello) + frame(R"({"type":12})") + frame(kHello));
    EXPECT_EQ(m.size(), 1u);
}

TEST(WebHostHostLoop, FramingLimits)
{
    const struct {
        std::string tail;
        const char* why;
    } cases[] = {
        {std::string("\xFF\xFF\xFF\xFF", 4) + "{}", "a length of 4 GiB is read past until the input ends"},
        {frame(std::string(kMaxFrameLength + 1, ' ')).substr(0, 4), "one byte over the cap, no body"},
        {std::string("\x40\x00\x00\x00", 4) + R"({"type":0})", "a body cut short is the end of input"},
        {std::string("\x01\x00", 2), "a length cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FrameCapture capture;
        const auto m = run(capture, frame(kHello) + c.tail);
        ASSERT_EQ(m.size(), 1u) << "only the hello is answered";
    }
    // A frame at the cap itself is taken (spaces around an object are valid JSON).
    FrameCapture capture;
    std::string body(kMaxFrameLength, ' ');
    const std::string hello = kHello;
    body.replace(0, hello.size(), hello);
    EXPECT_EQ(run(capture, frame(body)).size(), 1u);
}

TEST(WebHostHostLoop, AFrameOverTheCapIsAnsweredAndTheSessionGoesOn)
{
    FrameCapture capture;
    HostLoop loop([]() { return make_object<ProbeService>(); });
    run(capture, frame(kHello), &loop);
    const uint32_t service = loop.defaultService()->id();
    const std::string id = std::to_string(service);
    const struct {
        std::string head;
        uint32_t clsId, errorNum, queryId;
        const char* why;
    } cases[] = {
        {R"({"type":2,"cls_id":)" + id + R"(,"method":"echo","params":["x"],"query_id":7})", service, 2, 7,
         "members before the padding"},
        {R"({"query_id":8,"params":[{"query_id":99,"type":5}],"method":"echo","type":2})", service, 2, 8,
         "nested members are not the message's"},
        {R"({"method":"echo","params":["\"query_id\":98"],"type":2,"query_id":9})", service, 2, 9,
         "a member name inside a string is text"},
        {R"(["type",2])", service, 0, 0, "a root that is no object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const size_t before = capture.messages().size();
        // One byte over the cap: blanks after the object are valid JSON.
        std::string body = c.head + std::string(kMaxFrameLength + 1 - c.head.size(), ' ');
        run(capture, frame(body) + frame(R"({"type":2,"method":"echo","params":[1],"query_id":50})"), &loop);
        const auto m = capture.messages();
        ASSERT_EQ(m.size(), before + 2);
        const Json::Value& error = m[before];
        EXPECT_EQ(error["type"], 11);
        EXPECT_EQ(error["error_descr"], "Message too long");
        EXPECT_EQ(error["cls_id"].asUInt(), c.clsId);
        EXPECT_EQ(error["error_num"].asUInt(), c.errorNum);
        EXPECT_EQ(error["query_id"].asUInt(), c.queryId);
        EXPECT_EQ(m[before + 1]["query_id"], 50) << "the next message is read and answered";
        EXPECT_EQ(m[before + 1]["type"], 3);
    }
}

TEST(WebHostHostLoop, TopLevelNumbersInPieces)
{
    using namespace std::string_literals;
    const struct {
        std::string text;
        int type, target, query;  // -1: not found
        const char* why;
    } cases[] = {
        {R"({"type":2,"cls_id":4,"query_id":3})", 2, 4, 3, "all three"},
        {R"( { "type" : 8 , "destroy" : 6 })", 8, 6, -1, "blanks; destroy as the target"},
        {R"({"destroy":6,"cls_id":5,"type":10})", 10, 5, -1, "cls_id before destroy"},
        {R"({"type":2.9,"query_id":-1})", 2, -1, -1, "a real truncated; a negative number is none"},
        {R"({"type":"2","query_id":4294967296})", -1, -1, -1, "a text; beyond 32 bits"},
        {R"({"a":{"type":1},"b":["query_id",1],"c":"\"type\":3"})", -1, -1, -1, "nested and quoted"},
        {R"({"ty\u0070e":1})", -1, -1, -1, "an escaped name"},
        {"{\"type\":2\0,\"query_id\":5}"s, 2, -1, -1, "the text ends at a zero byte"},
        {R"({"type":1} {"query_id":5})", 1, -1, -1, "text after the root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // One character at a time: a piece may end anywhere.
        TopLevelNumbers numbers;
        for (char ch : c.text)
            numbers.feed(&ch, 1);
        EXPECT_EQ(numbers.type() ? int(*numbers.type()) : -1, c.type);
        EXPECT_EQ(numbers.targetId() ? int(*numbers.targetId()) : -1, c.target);
        EXPECT_EQ(numbers.queryId() ? int(*numbers.queryId()) : -1, c.query);
    }
}

TEST(WebHostHostLoop, DefaultServiceAndTargets)
{
    FrameCapture capture;
    HostLoop loop([]() { return make_object<ProbeService>(); });
    const auto m = run(capture,
                       frame(kHello) + frame(kHello) +
                           frame(R"({"type":2,"method":"echo","params":[],"query_id":1})") +
                           frame(R"({"type":4,"create":"addinserviceex","query_id":2})") +
                           frame(R"({"type":4,"create":"AddInServiceEx","query_id":3})"),
                       &loop);
    ASSERT_EQ(m.size(), 5u);
    // Two hellos give two services with consecutive ids; the second is the default one,
    // which also answers a create whose letter case differs; an exact create makes a third.
    const uint32_t second = m[2]["cls_id"].asUInt();
    EXPECT_EQ(m[3]["cls_id"].asUInt(), second);
    EXPECT_EQ(m[3]["type"], 5);
    EXPECT_EQ(m[4]["cls_id"].asUInt(), second + 1);
    EXPECT_EQ(get_object(second - 1)->id(), second - 1) << "the first service stays registered";

    // {"type":10,"destroy":id} releases; calls then fall back to the default service,
    // and with no default service left nothing answers.
    const uint32_t third = second + 1;
    const std::string released = frame(R"({"type":10,"destroy":)" + std::to_string(second) + "}") +
                                 frame(R"({"type":2,"cls_id":)" + std::to_string(second) +
                                       R"(,"method":"echo","params":[],"query_id":9})") +
                                 frame(R"({"type":10,"cls_id":)" + std::to_string(third) + "}") +
                                 frame(R"({"type":2,"method":"echo","params":[],"query_id":10})") +
                                 frame(R"({"type":4,"query_id":11})");
    const auto after = run(capture, released, &loop);
    EXPECT_EQ(get_object(second), nullptr);
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[5]["cls_id"].asUInt(), third) << "the call went to the default service";
    EXPECT_EQ(loop.defaultService(), nullptr);
}

TEST(WebHostHostLoop, NoTargetId)
{
    FrameCapture capture;
    // 4294967295 counts as no target id: the default service answers.
    const auto m = run(capture, frame(kHello) +
                                    frame(R"({"type":2,"cls_id":4294967295,"method":"echo","params":[],"query_id":1})"));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1]["type"], 3);
    // Before any hello there is nothing to hand a call to.
    FrameCapture fresh;
    EXPECT_TRUE(run(fresh, frame(R"({"type":2,"method":"echo","params":[],"query_id":1})")).empty());
}

TEST(WebHostHostLoop, HelloTextsAndWindowClasses)
{
    // Tokens are looked for in this order: Firefox, YaBrowser, Edg, Chromium, Chrome.
    const struct {
        const char* userAgent;
        const char* windowClass;
    } cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "MozillaWindowClass"},
        {"Mozilla/5.0 Chrome/122.0.0.0 YaBrowser/24.4.0.0 Safari/537.36", "YandexBrowser_WidgetWin_1"},
        {"Mozilla/5.0 Chrome/124.0.0.0 Safari/537.36 Edg/124.0.2478.51", "Chrome_WidgetWin_1"},
        {"Mozilla/5.0 Chromium/120.0 Safari/537.36", "Chrome_WidgetWin_1"},
        {"Mozilla/5.0 Chrome/124.0.0.0 Safari/537.36", "Chrome_WidgetWin_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userAgent);
        FrameCapture capture;
        g_wndClassName = nullptr;
        Json::Value hello = json(kHello);
        hello["userAgent"] = c.userAgent;
        hello["version"] = 83;
        Json::StreamWriterBuilder b;
        run(capture, frame(Json::writeString(b, hello)));
        ASSERT_NE(g_wndClassName, nullptr);
        EXPECT_STREQ(g_wndClassName, c.windowClass);
        EXPECT_EQ(g_userAgent, c.userAgent);
        EXPECT_EQ(g_version, "83") << "a number in decimal";
    }
    // No known token keeps the class; an array has no text form and is ignored; the reply
    // is the same whatever the hello carries.
    FrameCapture capture;
    const auto m = run(capture, frame(R"({"type":0,"userAgent":"curl/8","version":[1]})"));
    EXPECT_STREQ(g_wndClassName, "Chrome_WidgetWin_1");
    EXPECT_EQ(g_version, "83");
    ASSERT_EQ(capture.frames().size(), 1u);
    EXPECT_EQ(capture.frames()[0], "{\n\t\"retVal\" : true,\n\t\"type\" : 1\n}");
}

TEST(WebHostHostLoop, Generation2021)
{
    Generation g(HostGeneration::Gen2021);
    FrameCapture capture;
    HostLoop loop([]() { return make_object<ProbeService>(); });
    g_wndClassName = nullptr;
    run(capture,
        frame(R"({"type":0,"userAgent":"Mozilla/5.0 YaBrowser/24 Chrome/122"})") +
            frame(R"({"type":4,"create":"Other","query_id":1})") +
            frame(R"({"type":4,"create":"AddInServiceEx","query_id":2})"),
        &loop);
    ASSERT_EQ(capture.frames().at(0), "{\"retVal\":true,\"type\":1}");
    // Two window classes only; a create of another name gets no answer; the new service
    // answers for itself and is no default service.
    EXPECT_STREQ(g_wndClassName, "Chrome_WidgetWin_1");
    auto m = capture.messages();
    ASSERT_EQ(m.size(), 2u);
    const uint32_t created = m[1]["cls_id"].asUInt();
    EXPECT_EQ(m[1]["type"], 5);
    EXPECT_EQ(m[1]["query_id"], 2);
    EXPECT_EQ(loop.defaultService(), nullptr);

    // Ids come from "cls_id" alone, 0 when it is absent: "destroy" names nothing.
    const std::string id = std::to_string(created);
    run(capture,
        frame(R"({"type":2,"destroy":)" + id + R"(,"method":"echo","params":[],"query_id":3})") +
            frame(R"({"type":10,"destroy":)" + id + "}") +
            frame(R"({"type":2,"cls_id":)" + id + R"(,"method":"echo","params":[],"query_id":4})"),
        &loop);
    m = capture.messages();
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m.back()["query_id"], 4);
    EXPECT_EQ(m.back()["cls_id"].asUInt(), created) << "still registered";
    for (const auto& reply : m) {
        if (reply["query_id"] == 3) {
            EXPECT_EQ(reply["cls_id"].asUInt(), 0u);
        }
    }
}

TEST(WebHostHostLoop, Generation2021UsesWhatTheReaderBuilt)
{
    Generation g(HostGeneration::Gen2021);
    FrameCapture capture;
    HostLoop loop([]() { return make_object<ProbeService>(); });
    run(capture, frame(R"({"type":4,"create":"AddInServiceEx","query_id":1})"), &loop);
    ASSERT_EQ(capture.messages().size(), 1u);
    const std::string id = capture.messages()[0]["cls_id"].asString();
    // The reader's verdict is not asked: a message cut short or with junk after its members is
    // used when what was built is an object with a numeric "type".
    const size_t before = capture.messages().size();
    run(capture,
        frame(R"({"type":2,"cls_id":)" + id + R"(,"method":"echo","params":[5],"query_id":2,)") +  // cut short
            frame(R"({"type":2,"cls_id":)" + id + R"(,"method":"echo","params":[6],"query_id":3 junk)") +
            frame(R"({"type":"2","cls_id":)" + id + R"(,"method":"echo","params":[7],"query_id":4,)") +  // text type
            frame(R"({"cls_id":)" + id + R"(,"method":"echo","params":[8],"query_id":5,)") +  // no type
            frame(R"(not json)") + frame(R"({"type":12, "x": )"),  // an end message, cut short, still ends
        &loop);
    const auto m = capture.messages();
    ASSERT_EQ(m.size(), before + 2);
    EXPECT_EQ(m[before]["query_id"], 2);
    EXPECT_EQ(m[before]["retVal"], json("[5]"));
    EXPECT_EQ(m[before + 1]["query_id"], 3);
    EXPECT_EQ(m[before + 1]["retVal"], json("[6]"));
    // The loop ended at the type-12 message: what follows is not read.
    run(capture, frame(R"({"type":2,"cls_id":)" + id + R"(,"method":"echo","params":[9],"query_id":6})"), &loop);
    EXPECT_EQ(capture.messages().size(), before + 3) << "a new run reads again";

    // The 2024 hosts drop what their reader refuses.
    Generation g2024(HostGeneration::Gen2024);
    FrameCapture fresh;
    const auto dropped = run(fresh, frame(kHello) + frame(R"({"type":2,"method":"echo","params":[5],"query_id":2,)"));
    EXPECT_EQ(dropped.size(), 1u);
}
