// Every type id through the factory: generate a sample, draw it, read it back where a reader
// of that symbology exists here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BarcodeTestUtil.h"
#include "PBarcodeGeneratorsFactory.h"
#include "testsupport.h"

namespace {

// One sample per type id. The type is used for the factory call, for the CodeType setting and in
// the picture's file name; source appears in the failure trace and says where the expected bytes
// come from.
struct SweepCase {
    int type;
    const char* value;
    int inputDataType;     // -1: not set
    const char* format;    // ZXingReader format, nullptr when no reader here knows the symbology
    std::string expected;  // ZXingReader's bytes: the data as the reader reports it
    const char* source;
};

// Takes each sample through settings, generation, a PGM picture and an outside reader. Cases
// without a reader format stop after the validity and type checks.
TEST(FactorySweep, EveryTypeId)
{
    // Asked once, before the loop. Without the tool the test does not fail; it just skips the
    // read-back, and the generator checks still run.
    const bool haveReader = testsupport::haveTool("ZXingReader");
    const SweepCase cases[] = {
        {0, "9638507", -1, "EAN-8", "96385074", "EAN-8 check digit 4 (weights 3,1 from the left)"},
        {1, "400638133393", -1, "EAN-13", "4006381333931", "EAN-13 check digit 1 (GS1 example)"},
        {2, "(01)04006381333931", -1, "Code128", "0104006381333931", "GS1-128 element string"},
        {3, "CODE39", -1, "Code39", "CODE39", "Code 39 as given"},
        {4, "Code 128 sweep", -1, "Code128", "Code 128 sweep", "Code 128 as given"},
        {5, "Code 16K sweep", -1, nullptr, "", "no Code 16K reader here"},
        {6, "PDF417 sweep", -1, "PDF417", "PDF417 sweep", "PDF417 as given"},
        {7, "9876543", -1, nullptr, "", "no Standard 2 of 5 reader here"},
        {8, "24680", -1, "ITF", "246804", "Interleaved 2 of 5 with check digit 4"},
        {9, "CODE39 EXT", -1, "Code39", "CODE39 EXT", "upper case needs no extension pairs"},
        {10, "CODE93", -1, "Code93", "CODE93", "Code 93 as given"},
        {11, "1234567890123", -1, "ITF", "12345678901231", "GTIN-14 check digit 1"},
        {12, "0401234567890", -1, "DataBar", "04012345678901", "GTIN-14 check digit 1; ZXingReader gives the GTIN alone"},
        {13, "A123456B", -1, "Codabar", "123456", "Codabar; ZXingReader's bytes leave out start and stop"},
        {14, "400638133393112", -1, "EAN-13", "4006381333931 12", "EAN-13 check digit 1, add-on 12 after a space (ZXingReader)"},
        {15, "400638133393112345", -1, "EAN-13", "4006381333931 12345", "EAN-13 check digit 1, add-on 12345"},
        {16, "QR sweep", -1, "QRCode", "QR sweep", "QR as given"},
        {17, "(01)98898765432106(3202)012345", -1, nullptr, "", "ZXingReader reads no stacked DataBar Expanded (zbarimg does, in its own test)"},
        {18, "DM ascii", -1, "DataMatrix", "DM ascii", "Data Matrix as given"},
        {19, "DM base 256", -1, "DataMatrix", "DM base 256", "as given"},
        {20, "dm text", -1, "DataMatrix", "dm text", "as given"},
        {21, "DM C40", -1, "DataMatrix", "DM C40", "as given"},
        {22, "DM X12", -1, "DataMatrix", "DM X12", "as given"},
        {23, "DM EDIFACT", -1, "DataMatrix", "DM EDIFACT", "as given"},
        {24, "(01)04006381333931", 0, "DataMatrix", "0104006381333931", "GS1 element string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.source);
        auto gen = PBarcodeGeneratorsFactory::getGenerator(c.type);
        ASSERT_TRUE(gen);
        PPropertyBag bag;
        bag.addValue(PString("CodeValue"), PVariant(std::string(c.value)));
        bag.addValue(PString("CodeType"), PVariant(c.type));
        // With -1 the key stays out of the bag altogether, which is different from passing a
        // value. Only type 24 sets it here.
        if (c.inputDataType >= 0)
            bag.addValue(PString("InputDataType"), PVariant(c.inputDataType));
        gen->setSettings(bag);
        EXPECT_EQ(gen->type(), c.type);
        // ASSERT leaves the whole test, so a type that fails here also keeps the later ones from
        // running; the EXPECT checks let the loop go on.
        ASSERT_TRUE(gen->isValid());
        const PBarcode barcode = gen->generate();
        ASSERT_TRUE(barcode.isValid());
        EXPECT_EQ(barcode.type(), c.type);
        if (!c.format || !haveReader)
            continue;
        std::vector<std::string> rows = bctest::rowsOf(barcode);
        // A linear symbol comes as a single row of modules. It is repeated so that the picture has
        // bars of some height for the reader to scan; symbols with several rows are drawn as they
        // are.
        if (rows.size() == 1)
            rows = testsupport::repeatRow(rows[0], 40);
        // The type id in the name keeps one case from overwriting the picture of another.
        const std::string path = testsupport::tempDir() + "/sweep" + std::to_string(c.type) + ".pgm";
        // Stacked PDF417 rows want modules three times as high as wide.
        ASSERT_TRUE(testsupport::writePgm(path, rows, 3, c.type == 6 ? 9 : 3, 12));
        EXPECT_EQ(testsupport::readZXingBytes(path, c.format), c.expected);
    }
    // Outside 0..24: the empty generator.
    for (int type : {-1, 25}) {
        // -1 and 25 are the direct neighbours of the valid range. The factory must still return an
        // object here, as the checks below use it without a null test.
        auto gen = PBarcodeGeneratorsFactory::getGenerator(type);
        EXPECT_EQ(gen->type(), -1);
        EXPECT_FALSE(gen->isValid());
    }
}

// Runs 27 type ids with 17 values and 2 input data types, 918 combinations. What is drawn does not
// matter here, only that no call throws and that a valid barcode has consistent modules.
TEST(FactorySweep, OddValuesNeverThrow)
{
    // Whatever the value, a generator answers without throwing, and a barcode it hands out is
    // width x height modules of '0' and '1' (the barcode model's own rule).
    const std::string values[] = {
        "",
        " ",
        std::string("\0", 1),
        std::string("12\0" "34", 5),
        "\xE8",
        "\xE8\xE8",
        "12\xE8\xE8" "34",
        "\x1D\x1D",
        "\xFF\xFE",
        "\xC3",
        "(",
        "()",
        "(01)",
        "(10)\x1D",
        "(01)04006381333931(10)\xE8" "A",
        std::string(3000, '9'),
        std::string(3000, 'a'),
    };
    // Goes one past both ends of the id range, so the empty generator has to withstand the same
    // values.
    for (int type = -1; type <= 25; ++type) {
        // The explicit lengths in the table keep the NUL bytes, which a plain C string would end
        // at. Some literals are split because a hex escape takes in all hex digits that follow:
        // "\xE8" written together with "34" or "A" would be read as one longer escape.
        for (const std::string& value : values) {
            for (int inputDataType : {0, 1}) {
                // The value is cut to 20 characters so that the 3000-character samples do not
                // flood the trace.
                SCOPED_TRACE(std::to_string(type) + " [" + value.substr(0, 20) + "] " + std::to_string(inputDataType));
                auto gen = PBarcodeGeneratorsFactory::getGenerator(type);
                PPropertyBag bag;
                bag.addValue(PString("CodeValue"), PVariant(value));
                bag.addValue(PString("CodeType"), PVariant(type));
                bag.addValue(PString("InputDataType"), PVariant(inputDataType));
                PBarcode barcode;
                // The getters run between setSettings and generate, with their results dropped,
                // since they too must cope with odd values. The barcode is declared outside the
                // block because the checks below still need it.
                ASSERT_NO_THROW({
                    gen->setSettings(bag);
                    gen->isValid();
                    gen->codeText();
                    gen->codeCS();
                    gen->codeIsRaw();
                    barcode = gen->generate();
                });
                // Refusing the value is a correct answer, so an invalid barcode ends this
                // combination without a failure.
                if (!barcode.isValid())
                    continue;
                const std::string modules = bctest::modulesOf(barcode);
                // The cast makes the multiplication at least as wide as size_t, matching the type
                // of modules.size().
                EXPECT_EQ(modules.size(), static_cast<size_t>(barcode.width()) * barcode.height());
                EXPECT_EQ(modules.find_first_not_of("01"), std::string::npos);
            }
        }
    }
}

} // namespace
