// EAN-13 decoding of run lists and candidate merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "EanDecoder.h"
#include "RecognitionEngine.h"
#include "LectorinTestImages.h"

using namespace lectorintest;
using lectorin::BarcodeCandidate;
using lectorin::DecodedCode;

namespace {

// zint's 95 modules of an EAN-13 (-b 13) or UPC-A (-b 34) symbol.
std::string modules(int symbology, const std::string& digits)
{
    std::string m = zintModules(symbology, digits);
    if (m.size() >= 95)
        m.resize(95);
    return m;
}

// Runs of a stretch: a light quiet zone, the modules at `px` pixels each, a light quiet zone.
std::vector<lectorin::Run> runsOf(const std::string& mods, int px, int quiet = 12)
{
    std::vector<lectorin::Run> runs;
    auto add = [&runs](bool dark, int length) {
        if (!runs.empty() && runs.back().dark == dark) {
            runs.back().length += length;
            return;
        }
        lectorin::Run r;
        r.dark = dark;
        r.length = length;
        runs.push_back(r);
    };
    add(false, quiet * px);
    for (char c : mods)
        add(c == '1', px);
    add(false, quiet * px);
    return runs;
}

std::string decoded(const std::vector<lectorin::Run>& runs, float* score = nullptr)
{
    DecodedCode code;
    if (!lectorin::decodeRuns(runs, code))
        return "(none)";
    if (score)
        *score = code.score;
    return u8(code.text);
}

} // namespace

TEST(EanDecoder, RunListsFromZintModules)
{
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    // Expected texts are zint's: it adds the check digit (GS1 mod-10) to the 12 digits given,
    // and for UPC-A (11 digits given) the result read as EAN-13 has a leading 0.
    const std::string ean = modules(13, "590123412345");
    const std::string upc = modules(34, "03600029145");
    ASSERT_EQ(ean.size(), 95u);
    ASSERT_EQ(upc.size(), 95u);
    // The check digit 7 (modules 85..91) swapped for the right-hand 1 (modules 50..56): bars
    // that match perfectly but fail the check (5901234123451: 3 x 18 + 23 = 77).
    std::string badCheck = ean;
    badCheck.replace(85, 7, ean.substr(50, 7));

    std::vector<lectorin::Run> reversed = runsOf(ean, 3);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<lectorin::Run> shortRuns = runsOf(ean, 3);
    shortRuns.erase(shortRuns.begin() + 1, shortRuns.begin() + 3);  // 59 runs
    std::vector<lectorin::Run> longRuns = runsOf(ean, 3);
    longRuns.insert(longRuns.begin() + 1, {lectorin::Run{3, 0.0f, true}, lectorin::Run{3, 0.0f, false}});  // 63 runs

    // Scores by hand. Whole-pixel modules match their patterns exactly (0), unless the space
    // before the end guard, in line order, is more than 1.9 % of the stretch and loses a quarter:
    // crossed right to left that space is the first digit's W3 (9 of 357 px, 2.5 %), cut to 7 px,
    // so the group 7, 3, 3, 6 has module 19/7 and scores (7/m - 3)^2 + 2 (3/m - 1)^2 + (6/m - 2)^2
    // = 0.2438. Forward it is the check digit's W2 (6 of 357 px, 1.7 %), left alone.
    struct Case {
        const char* name;
        std::vector<lectorin::Run> runs;
        const char* expected;
        float score;
    } cases[] = {
        {"EAN-13 at 1 px per module", runsOf(ean, 1), "5901234123457", 0.0f},
        {"EAN-13 at 3 px per module", runsOf(ean, 3), "5901234123457", 0.0f},
        {"EAN-13 crossed right to left", reversed, "5901234123457", 0.2438f},
        {"UPC-A", runsOf(upc, 2), "0036000291452", 0.0f},
        {"bad check digit", runsOf(badCheck, 3), "(none)", 0.0f},
        {"59 runs", shortRuns, "(none)", 0.0f},
        {"63 runs", longRuns, "(none)", 0.0f},
        {"no runs", {}, "(none)", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float score = -1.0f;
        EXPECT_EQ(decoded(c.runs, &score), c.expected);
        if (std::string(c.expected) != "(none)") {
            EXPECT_NEAR(score, c.score, 1e-4f);
        }
    }
    EXPECT_EQ(runsOf(ean, 3).size(), 61u);
    EXPECT_EQ(shortRuns.size(), 59u);
    EXPECT_EQ(longRuns.size(), 63u);
}

TEST(EanDecoder, UnevenBarsStillDecodeWithinTheScoreBound)
{
    if (!testsupport::haveTool("zint"))
        GTEST_SKIP() << "zint missing";
    const std::string ean = modules(13, "590123412345");
    ASSERT_EQ(ean.size(), 95u);
    // Every bar one pixel wider and every space one narrower at 4 px per module (ink spread):
    // each group of 2 bars and 2 spaces keeps its 7 modules, so widths 4k +- 1 give a squared
    // error of 4 x (1/4)^2 = 0.25 per digit, 3.0 for twelve digits (hand computation).
    std::vector<lectorin::Run> runs = runsOf(ean, 4);
    for (size_t i = 1; i + 1 < runs.size(); ++i)
        runs[i].length += runs[i].dark ? 1 : -1;
    float score = -1.0f;
    EXPECT_EQ(decoded(runs, &score), "5901234123457");
    EXPECT_NEAR(score, 3.0f, 0.01f);
}

TEST(EanDecoder, FirstDigitFromParity)
{
    // EAN-13 first-digit encodation (the GS1 standard, number sets A and B).
    struct Case {
        const char* parity;
        const char* first;
    } cases[] = {
        {"AAAAAA", "0"}, {"AABABB", "1"}, {"AABBAB", "2"}, {"AABBBA", "3"}, {"ABAABB", "4"},
        {"ABBAAB", "5"}, {"ABBBAA", "6"}, {"ABABAB", "7"}, {"ABABBA", "8"}, {"ABBABA", "9"},
        {"BBBBBB", ""},  {"AAAAA", ""},   {"AAAAAAA", ""}, {"", ""},          {"CCCCCC", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parity);
        EXPECT_EQ(u8(lectorin::firstDigitForParity(u16(c.parity))), c.first);
    }
}

TEST(EanDecoder, CheckDigit)
{
    struct Case {
        const char* code;
        bool ok;
        const char* why;
    } cases[] = {
        {"5901234123457", true, "hand: 3 x (9+1+3+1+3+5) + (5+0+2+4+2+4+7) = 66 + 24 = 90"},
        {"5901234123451", false, "66 + 18 = 84"},
        {"0036000291452", true, "UPC-A 036000291452 with a leading 0: 3 x 12 + 14 = 50"},
        {"590123412345", false, "12 characters"},
        {"590123412345A", false, "not a digit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lectorin::ean13CheckPasses(u16(c.code)), c.ok);
    }
}

TEST(EanDecoder, PatternTexts)
{
    const lectorin::DigitPattern p = lectorin::parseDigitPattern("B3W2B1W1", 0, 'C');
    EXPECT_TRUE(p.elements[0].dark);
    EXPECT_EQ(p.elements[0].width, 3);
    EXPECT_FALSE(p.elements[1].dark);
    EXPECT_EQ(p.elements[1].width, 2);
    EXPECT_EQ(p.elements[3].width, 1);
    for (const char* bad : {"B3W2B1W", "B3W2B1W11", ""}) {
        SCOPED_TRACE(bad);
        try {
            lectorin::parseDigitPattern(bad, 0, 'A');
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "wrong string cw");
        }
    }
    // Each pattern spans 7 modules and alternates colours (GS1 number sets A, B, C).
    for (const auto* set : {&lectorin::leftDigitPatterns(), &lectorin::rightDigitPatterns()}) {
        for (const lectorin::DigitPattern& d : *set) {
            int sum = 0;
            for (int i = 0; i < 4; ++i) {
                sum += d.elements[i].width;
                if (i) {
                    EXPECT_NE(d.elements[i].dark, d.elements[i - 1].dark);
                }
            }
            EXPECT_EQ(sum, 7);
        }
    }
    EXPECT_EQ(lectorin::leftDigitPatterns().size(), 20u);
    EXPECT_EQ(lectorin::rightDigitPatterns().size(), 10u);
}

TEST(EanDecoder, GroupScoresArePruned)
{
    // Runs of digit 0 in set C (3, 2, 1, 1 modules) at 1 px per module: module = 7/7 = 1.
    // Only "B3W2B1W1" scores 0; the cut is 0 x 1.3 + 0.3, so every other pattern goes.
    lectorin::Run group[4] = {{3, 3.0f, true}, {2, 2.0f, false}, {1, 1.0f, true}, {1, 1.0f, false}};
    const std::vector<lectorin::DigitMatch> m = lectorin::scoreDigitGroup(group, lectorin::rightDigitPatterns());
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].digit, 0);
    EXPECT_EQ(m[0].parity, 'C');
    // Widths 2.5, 2.5, 1, 1: C0 (3,2,1,1) scores 0.25 + 0.25 + 0 + 0 = 0.5, C1 (2,2,2,1)
    // 0.25 + 0.25 + 1 + 0 = 1.5; the cut 0.5 x 1.3 + 0.3 = 0.95
    // keeps C0 only; C2 (2,1,2,2) scores 0.25 + 2.25 + 1 + 1 = 4.5 > 2.0 (hand computation).
    lectorin::Run halfway[4] = {{0, 2.5f, true}, {0, 2.5f, false}, {0, 1.0f, true}, {0, 1.0f, false}};
    const std::vector<lectorin::DigitMatch> h = lectorin::scoreDigitGroup(halfway, lectorin::rightDigitPatterns());
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].digit, 0);
    EXPECT_FLOAT_EQ(h[0].score, 0.5f);
    // Light first: no C pattern fits the colours.
    lectorin::Run lightFirst[4] = {{0, 3.0f, false}, {0, 2.0f, true}, {0, 1.0f, false}, {0, 1.0f, true}};
    EXPECT_TRUE(lectorin::scoreDigitGroup(lightFirst, lectorin::rightDigitPatterns()).empty());
}

TEST(EanDecoder, CandidatesMerge)
{
    auto cand = [](int line, int pass, const char* text, float score, int count = 1) {
        BarcodeCandidate c;
        c.start = 10;
        c.end = 200;
        c.line = line;
        c.pass = pass;
        c.text = u16(text);
        c.score = score;
        c.count = count;
        return c;
    };
    struct Expect {
        const char* text;
        int line;
        float score;
        int count;
    };
    struct Case {
        const char* why;
        std::vector<BarcodeCandidate> list;
        BarcodeCandidate found;
        std::vector<Expect> after;
    } cases[] = {
        {"empty list: appended", {}, cand(5, 0, "5901234123457", 1.0f), {{"5901234123457", 5, 1.0f, 1}}},
        {"same text on another pass: merged, smaller score kept",
         {cand(5, 0, "5901234123457", 1.0f)}, cand(900, 1, "5901234123457", 0.5f),
         {{"5901234123457", 5, 0.5f, 2}}},
        {"same text, worse score: count only", {cand(5, 0, "5901234123457", 1.0f)},
         cand(6, 0, "5901234123457", 2.0f), {{"5901234123457", 5, 1.0f, 2}}},
        {"other text, same pass, 199 lines away, better: replaces text, score and line",
         {cand(5, 0, "5901234123457", 2.0f, 3)}, cand(204, 0, "4006381333931", 1.0f),
         {{"4006381333931", 204, 1.0f, 3}}},
        {"other text, same pass, near, worse: dropped", {cand(5, 0, "5901234123457", 1.0f)},
         cand(6, 0, "4006381333931", 2.0f), {{"5901234123457", 5, 1.0f, 1}}},
        {"other text, same pass, 200 lines away: appended", {cand(5, 0, "5901234123457", 1.0f)},
         cand(205, 0, "4006381333931", 2.0f), {{"5901234123457", 5, 1.0f, 1}, {"4006381333931", 205, 2.0f, 1}}},
        {"other text, other pass: appended", {cand(5, 0, "5901234123457", 1.0f)},
         cand(5, 2, "4006381333931", 2.0f), {{"5901234123457", 5, 1.0f, 1}, {"4006381333931", 5, 2.0f, 1}}},
        {"the first record that matches stops the walk",
         {cand(5, 0, "5901234123457", 1.0f), cand(500, 1, "4006381333931", 1.0f)},
         cand(6, 0, "4006381333931", 0.5f),
         {{"4006381333931", 6, 0.5f, 1}, {"4006381333931", 500, 1.0f, 1}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        lectorin::mergeCandidate(c.list, c.found);
        ASSERT_EQ(c.list.size(), c.after.size());
        for (size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(u8(c.list[i].text), c.after[i].text);
            EXPECT_EQ(c.list[i].line, c.after[i].line);
            EXPECT_FLOAT_EQ(c.list[i].score, c.after[i].score);
            EXPECT_EQ(c.list[i].count, c.after[i].count);
        }
    }
}

TEST(EanDecoder, AcceptanceOfMergedCandidates)
{
    // score <= 3.0 on one find, up to 6.0 when found twice (the acceptance rule).
    auto cand = [](const char* text, float score, int count) {
        BarcodeCandidate c;
        c.text = u16(text);
        c.score = score;
        c.count = count;
        return c;
    };
    const std::vector<BarcodeCandidate> list = {
        cand("1111111111116", 3.0f, 1), cand("2222222222222", 3.01f, 1), cand("3333333333338", 5.9f, 2),
        cand("4444444444444", 6.01f, 5), cand("5555555555550", 0.0f, 1),
    };
    EXPECT_EQ(u8(lectorin::acceptedCodes(list)), "1111111111116 3333333333338 5555555555550");
    EXPECT_EQ(u8(lectorin::acceptedCodes({})), "");
}
