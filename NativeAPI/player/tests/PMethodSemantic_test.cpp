#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PDebug.h"
#include "PMethodSemantic.h"

namespace {

tVariant variantOf(int type)
{
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    v.type = static_cast<uint16_t>(type);
    return v;
}

TEST(PMethodSemanticTest, FromString)
{
    // Each row is the signature-text rule worked by hand.
    struct Case {
        const char* text;
        int resultType;
        std::vector<int> params;
        int errorCode;
    } cases[] = {
        {"BOOL(STR,REF)", 11, {8, 1}, 0},
        {" INT4 ( STR , WSTR ) ", 3, {8, 22}, 0},
        {"VOID()", 0, {}, 0},
        {"()", 0, {}, 0},
        {"REF()", 1, {}, 0},
        {"BOOL(STR)trailing text", 11, {8}, 0},
        {"BOOL(,STR)", 11, {0, 8}, 0},    // an empty name between commas is VOID
        {"BOOL(STR,)", 11, {8}, 0},       // nothing after the last comma
        // Pieces are cut before they are trimmed: a blank piece is not an empty one.
        {"BOOL(STR, )", 11, {8, 0}, 0},   // a blank after the last comma counts, as VOID
        {"BOOL( )", 11, {0}, 0},          // a blank list is one VOID piece
        {"BOOL(STR,,)", 11, {8, 0}, 0},   // empty between commas counts, empty tail does not
        {"BOOL( ,STR)", 11, {0, 8}, 0},
        {"BOOL(STR, REF, REF)", 11, {8, 1, 1}, 0},
        {"bool(STR)", 0, {}, 100},        // names are case-sensitive
        {"BOOL(STRING)", 0, {}, 100},
        {"BOOL STR", 0, {}, 100},         // no parenthesis
        {"BOOL(STR", 0, {}, 100},         // no closing parenthesis
        {"BOOL)STR(", 0, {}, 100},        // closing before opening
        {"", 0, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PError error(9, "stale");
        PMethodSemantic s = PMethodSemantic::fromString(c.text, &error);
        EXPECT_EQ(error.code(), c.errorCode);
        if (c.errorCode != 0) {
            EXPECT_EQ(error.message().toStdString(), "bad semantic");
        }
        EXPECT_EQ(s.result().type(), c.resultType);
        EXPECT_EQ(s.hasRetValue(), c.resultType > 0);
        ASSERT_EQ(s.parametersCount(), c.params.size());
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            EXPECT_EQ(s.parameter(i).type(), c.params[i]);
            EXPECT_FALSE(s.parameter(i).mandatory());
        }
        EXPECT_TRUE(s.isValid());
    }
}

TEST(PMethodSemanticTest, RejectedSignatureIsReportedLoudly)
{
    testing::internal::CaptureStderr();
    PMethodSemantic s = PMethodSemantic::fromString("BOOL(STRING)");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.parametersCount(), 0u);
    EXPECT_FALSE(s.hasRetValue());
    EXPECT_NE(err.find("BOOL(STRING)"), std::string::npos);
    EXPECT_NE(err.find("bad semantic"), std::string::npos);

    testing::internal::CaptureStderr();
    PMethodSemantic::fromString("BOOL(STR)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Once the debug output is on, the report goes there, once.
    std::vector<std::string> texts;
    DebugMessageHandler previous = pInstallDebugMessageHandler(
        [&](const DebugMessageContext&, const std::string& text) { texts.push_back(text); });
    PDebug::setDebugLevel(0);
    testing::internal::CaptureStderr();
    PMethodSemantic::fromString("BOOL STR");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    pInstallDebugMessageHandler(previous);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("BOOL STR"), std::string::npos);
    EXPECT_NE(texts[0].find("bad semantic"), std::string::npos);
}

TEST(PMethodSemanticTest, DefaultValues)
{
    PMethodSemantic parsed = PMethodSemantic::fromString("BOOL(STR)");
    EXPECT_FALSE(parsed.defValue(0).isValid());
    EXPECT_FALSE(parsed.defValue(1).isValid());

    PMethodSemantic built({PSemanticEntry(TV_I4, false, PVariant(7))}, PSemanticEntry(TV_BOOL, true));
    EXPECT_EQ(built.defValue(0).toInt(), 7);
    EXPECT_FALSE(built.defValue(5).isValid());
}

TEST(PMethodSemanticTest, CheckOneParameter)
{
    PMethodSemantic s = PMethodSemantic::fromString("BOOL(STR)");
    tVariant v = variantOf(TV_R8);
    PError error;
    EXPECT_TRUE(s.check(0, &v, &error));  // text-declared parameters take any value
    EXPECT_FALSE(s.check(1, &v, &error));
    EXPECT_EQ(error.code(), 111);
    EXPECT_FALSE(s.check(0, nullptr, &error));
    EXPECT_EQ(error.code(), 102);
    EXPECT_THROW(s.check(1, &v), PError);
}

TEST(PMethodSemanticTest, CheckAllParameters)
{
    PMethodSemantic s({PSemanticEntry(TV_PWSTR, false), PSemanticEntry(TV_I4, true), PSemanticEntry(TV_I4, true)},
                      PSemanticEntry(TV_BOOL, true));
    tVariant values[3] = {variantOf(TV_PWSTR), variantOf(TV_R8), variantOf(TV_R8)};
    PError error;
    EXPECT_FALSE(s.check(values, &error));
    // The first failing parameter, index 1, type mismatch.
    EXPECT_EQ(error.code(), 103);
    EXPECT_EQ(error.message().toStdString(), "Parameter failed with error: [index = 1] ");
    EXPECT_NE(error.module().toStdString().find("PMethod"), std::string::npos);

    values[1] = variantOf(TV_I4);
    values[2] = variantOf(TV_UI4);
    EXPECT_TRUE(s.check(values, &error));
    EXPECT_EQ(error.code(), 0);

    values[2] = variantOf(TV_PSTR);
    EXPECT_THROW(s.check(values), PError);
}

TEST(PMethodSemanticTest, ErrorPlace)
{
    PError error;
    PMethodSemantic::fromString("BOOL(", &error);
    // The signature errors name the method unit, relative to the source tree.
    EXPECT_EQ(error.module().toStdString(), "NativeAPI/player/PMethod");
#if PLAYER_SCOPED_TRACE
    EXPECT_EQ(error.method().toStdString(), "fromString");
#else
    EXPECT_TRUE(error.method().toStdString().empty());
#endif
}

} // namespace
