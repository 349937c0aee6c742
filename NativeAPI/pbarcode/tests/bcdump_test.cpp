// The bcdump developer tool.
#include <gtest/gtest.h>

#include <sstream>

#include "testsupport.h"

namespace {

// Adjacent literals are joined at compile time, so TESSARY_BIN_DIR has to expand to a string
// literal, not to a variable.
const std::string kTool = TESSARY_BIN_DIR "/bcdump";

// Splits at '\n'. A newline at the very end adds no empty element, so the size of the result is
// the number of printed lines; empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

TEST(bcdump, PrintsValidBarcode)
{
    // Seven digits go in and the generator adds the eighth: 3*(9+3+5+7) + (6+8+0) = 86, and 4
    // brings it to 90.
    auto r = testsupport::run({kTool, "--type", "0", "--value", "9638507"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = lines(r.out);
    // Six header lines plus one module row. This has to be an ASSERT, because the checks below
    // index into the vector.
    ASSERT_EQ(out.size(), 7u) << r.out;
    // EAN-8 worked example: text 96385074, check digit 4, 67 modules beginning 1010001011.
    EXPECT_EQ(out[0], "valid: 1");
    EXPECT_EQ(out[1], "type: 0");
    EXPECT_EQ(out[2], "width: 67");
    EXPECT_EQ(out[3], "height: 1");
    EXPECT_EQ(out[4], "text: 96385074");
    EXPECT_EQ(out[5], "cs: 4");
    // 15 characters are the 5 of "row: " and the first 10 modules.
    EXPECT_EQ(out[6].substr(0, 15), "row: 1010001011");
    EXPECT_EQ(out[6].size(), 5u + 67u);
}

TEST(bcdump, PrintsEveryRowOfStackedSymbol)
{
    // Code 16K of "12": two data rows, 80 x 5 modules; no text.
    auto r = testsupport::run({kTool, "--type", "5", "--value", "12", "--set", "Width=300"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = lines(r.out);
    // Six header lines and five module rows, so out[6] is the first row and out[10] the last; both
    // are solid bars.
    ASSERT_EQ(out.size(), 11u) << r.out;
    EXPECT_EQ(out[2], "width: 80");
    EXPECT_EQ(out[3], "height: 5");
    EXPECT_EQ(out[4], "text: ");
    EXPECT_EQ(out[6], "row: " + std::string(80, '1'));
    EXPECT_EQ(out[10], "row: " + std::string(80, '1'));
}

TEST(bcdump, PrintsCustomProperties)
{
    // DataBar Expanded Stacked of a GTIN in the default two rows: 3 pairs, 2 in the first row,
    // 49 x 2 + 4 modules wide; lines R, three separators, R.
    auto r = testsupport::run({kTool, "--type", "17", "--value", "(01)04006381333931"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = lines(r.out);
    // Six header lines, five rows and one property line, which comes after the rows at index 6 + 5
    // = 11.
    ASSERT_EQ(out.size(), 12u) << r.out;
    EXPECT_EQ(out[0], "valid: 1");
    EXPECT_EQ(out[1], "type: 17");
    EXPECT_EQ(out[2], "width: 102");
    EXPECT_EQ(out[3], "height: 5");
    EXPECT_EQ(out[4], "text: (01)04006381333931");
    EXPECT_EQ(out[5], "cs: ");
    for (int i = 6; i < 11; ++i)
        EXPECT_EQ(out[i].size(), 5u + 102u) << i;
    EXPECT_EQ(out[11], "prop: RSPattern=RSSSR");
}

TEST(bcdump, PrintsInvalidValue)
{
    struct {
        const char* type;
        const char* value;
        const char* comment;
    } data[] = {
        {"0", "96385075", "wrong EAN-8 check digit"},
        {"9", "\xC3\xA9", "non-ASCII for Code 39 Extended"},
        {"99", "123", "unknown type id"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        auto r = testsupport::run({kTool, "--type", d.type, "--value", d.value});
        // A value that cannot be encoded is still a successful run that reports "valid: 0"; exit
        // code 2 is kept for bad arguments.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto out = lines(r.out);
        // Only the header lines remain: with width 0 the tool prints no rows, and no properties
        // are expected either.
        ASSERT_EQ(out.size(), 6u) << r.out;
        EXPECT_EQ(out[0], "valid: 0");
        EXPECT_EQ(out[2], "width: 0");
        EXPECT_EQ(out[3], "height: 0");
        EXPECT_EQ(out[4], "text: ");
    }
}

// Each argument list must be refused with exit code 2, nothing on stdout and a single usage line
// on stderr. The CodeValue case counts as a repeated key, since --value has already filled that
// setting.
TEST(bcdump, BadArguments)
{
    const std::vector<std::vector<std::string>> data = {
        {},
        {"--type", "0"},
        {"--value", "123"},
        {"--type", "x", "--value", "123"},
        {"--type", "1.5", "--value", "123"},
        {"--type", "0", "--value"},
        {"--type", "0", "--value", "1", "--set", "NoEquals"},
        {"--type", "0", "--value", "1", "--set", "=x"},
        {"--type", "0", "--value", "1", "--set", "CodeValue=2"},
        {"--type", "0", "--value", "1", "--colour", "red"},
        {"--type", "0", "--type", "1", "--value", "1"},
    };
    for (const auto& args : data) {
        std::vector<std::string> argv = {kTool};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        auto r = testsupport::run(argv);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // rfind with start position 0 can match only at the beginning, so this is a "starts with"
        // test.
        EXPECT_EQ(r.err.rfind("usage: bcdump", 0), 0u) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u);
    }
}
