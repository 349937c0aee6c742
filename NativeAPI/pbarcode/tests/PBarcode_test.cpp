// Barcode model, generator life cycle, empty generator and factory.
#include <gtest/gtest.h>

#include "BarcodeTestUtil.h"
#include "PBarcode.h"
#include "PEmptyBarcodeGenerator.h"

using namespace bctest;

TEST(PBarcode, DefaultIsEmptyAndInvalid)
{
    PBarcode b;
    // "No type" has to be -1, because 0 is a real type id, EAN-8.
    EXPECT_EQ(b.type(), -1);
    EXPECT_EQ(b.width(), 0u);
    EXPECT_EQ(b.height(), 0u);
    EXPECT_EQ(b.data().size(), 0u);
    EXPECT_EQ(b.displayText().size(), 0u);
    EXPECT_EQ(b.originData().size(), 0u);
    EXPECT_EQ(b.cs().size(), 0u);
    EXPECT_FALSE(b.isValid());
}

TEST(PBarcode, ValidOnlyWithWidthHeightAndType)
{
    // Each failing row spoils one of the three conditions and leaves the other two good, so a
    // failure points at a single check.
    struct {
        int type;
        unsigned int width, height;
        bool valid;
        const char* comment;
    } data[] = {
        {0, 3, 1, true, "smallest usable record"},
        {0, 0, 1, false, "no modules"},
        {0, 3, 0, false, "no rows"},
        {-1, 3, 1, false, "negative type"},
        {24, 80, 5, true, "highest type id"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        PBarcodePrivate r;
        r.type = d.type;
        r.width = d.width;
        r.height = d.height;
        // The same three modules go into each record, even the one of 80 x 5. isValid() therefore
        // looks at type, width and height and does not compare them with the data size.
        r.data = PByteArray("101");
        EXPECT_EQ(PBarcode(r).isValid(), d.valid);
    }
}

TEST(PBarcode, CustomPropsAnswerDefaultForAbsentKey)
{
    PBarcodePrivate r;
    r.customProps.setValue(PString("RSPattern"), PVariant(PString("RSR")));
    PBarcode b(r);
    // The second argument is the default; a stored key wins over it, even when the default is an
    // empty variant.
    EXPECT_EQ(b.customProps(PString("RSPattern"), PVariant()).toStdString(), "RSR");
    EXPECT_EQ(b.customProps(PString("Other"), PVariant(7)).toInt(), 7);
    // The record was copied: a later change of the source does not reach the barcode.
    r.customProps.setValue(PString("RSPattern"), PVariant(PString("S")));
    EXPECT_EQ(b.customProps(PString("RSPattern"), PVariant()).toStdString(), "RSR");
}

TEST(PBarcodeGenerator, SameValueKeepsCachedBarcode)
{
    auto g = generatorFor(1, "400638133393");
    PBarcode first = g->generate();
    ASSERT_TRUE(first.isValid());
    // The value arrives in a new bag, so the cached barcode can survive only if the value itself
    // is compared, not the bag.
    g->setSettings(settingsFor("400638133393"));
    EXPECT_TRUE(sameRecord(first, g->generate()));
    // The flag says that settings were set, not that the value differs. It is still up after
    // generate(), which does not clear it.
    EXPECT_TRUE(g->changed());
}

TEST(PBarcodeGenerator, NewValueRebuildsBarcode)
{
    // Uses one generator for both values, so a stale cache would show up as the first record
    // returned again.
    auto g = generatorFor(0, "9638507");
    PBarcode first = g->generate();
    ASSERT_TRUE(first.isValid());
    g->setSettings(settingsFor("5512345"));
    PBarcode second = g->generate();
    ASSERT_TRUE(second.isValid());
    EXPECT_FALSE(sameRecord(first, second));
    // 5512345: 3*5+5+3*1+2+3*3+4+3*5 = 53, check digit 7 (hand computation).
    EXPECT_EQ(second.displayText().toStdString(), "55123457");
    // originData() is the value as entered, seven digits, while displayText() carries the added
    // check digit.
    EXPECT_EQ(second.originData().toStdString(), "5512345");
    // The earlier handle is immutable.
    EXPECT_EQ(first.displayText().toStdString(), "96385074");
}

TEST(PBarcodeGenerator, EmptyValueAfterValueResets)
{
    auto g = generatorFor(0, "9638507");
    ASSERT_TRUE(g->isValid());
    // Two ways to have no value: the key with an empty string, then a bag without the key. Both
    // must drop the earlier barcode instead of leaving it in the cache.
    g->setSettings(settingsFor(""));
    expectUnusable(*g);
    g->setSettings(PPropertyBag());
    expectUnusable(*g);
}

TEST(PBarcodeGenerator, SettingsAreKeptShared)
{
    auto g = PBarcodeGeneratorsFactory::getGenerator(7);
    // A fresh generator counts as unchanged until its first setSettings().
    EXPECT_FALSE(g->changed());
    PPropertyBag bag = settingsFor("12");
    g->setSettings(bag);
    EXPECT_EQ(g->settings().value(PString("CodeValue"), PVariant()).toStdString(), "12");
    // The type can be changed on a live generator: made for 7, it answers 3 from here on, without
    // new settings.
    g->changeType(3);
    EXPECT_EQ(g->type(), 3);
}

TEST(PEmptyBarcodeGenerator, AlwaysEmpty)
{
    PEmptyBarcodeGenerator g;
    // A usable-looking value must make no difference: this class stays without type, text and
    // barcode whatever the settings hold.
    g.setSettings(settingsFor("123"));
    EXPECT_EQ(g.type(), -1);
    EXPECT_FALSE(g.codeIsRaw());
    EXPECT_EQ(g.codeCS().size(), 0u);
    expectUnusable(g);
}

TEST(PBarcodeGeneratorsFactory, TypeIds)
{
    // Every generator answers the id it was made for; the one Data Matrix class starts at 18
    // until its settings bring "CodeType".
    struct {
        // The id goes to the factory, the type is what the generator answers. They differ for ids
        // out of range (-1) and for Data Matrix ids above 18.
        int id;
        int type;
        const char* comment;
    } data[] = {
        {-1, -1, "negative id gives the empty generator"},
        {25, -1, "id above 24 gives the empty generator"},
        {-2147483647 - 1, -1, "smallest int"},
        {0, 0, "EAN-8"},
        {1, 1, "EAN-13"},
        {3, 3, "Code 39"},
        {5, 5, "Code 16K"},
        {7, 7, "Standard 2 of 5"},
        {8, 8, "Interleaved 2 of 5"},
        {9, 9, "Code 39 Extended"},
        {10, 10, "Code 93"},
        {11, 11, "ITF-14"},
        {13, 13, "Codabar"},
        {14, 14, "EAN-13 + 2"},
        {15, 15, "EAN-13 + 5"},
        {2, 2, "GS1-128"},
        {4, 4, "Code 128"},
        {6, 6, "PDF417"},
        {12, 12, "GS1 DataBar"},
        {16, 16, "QR Code"},
        {17, 17, "GS1 DataBar Expanded Stacked"},
        {18, 18, "Data Matrix ASCII"},
        {20, 18, "Data Matrix Text, before its settings"},
        {24, 18, "GS1 Data Matrix, before its settings"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        auto g = PBarcodeGeneratorsFactory::getGenerator(d.id);
        // An unknown id still yields an object, so callers need not test for null. The ASSERT
        // stops the test before the pointer is used.
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->type(), d.type);
        if (d.type == -1) {
            EXPECT_FALSE(g->isValid());
        }
    }
    // Covers the ids the table leaves out as well: 19, 21, 22 and 23.
    for (int id = 0; id <= 24; ++id)
        EXPECT_NE(PBarcodeGeneratorsFactory::getGenerator(id), nullptr) << id;
}

TEST(PBarcodeGeneratorsFactory, GeneratorsAreIndependent)
{
    // Both generators have the same type and exist together; state shared between them would let
    // the second value overwrite the first one's text.
    auto a = generatorFor(8, "24680");
    auto b = generatorFor(8, "1234");
    EXPECT_NE(a.get(), b.get());
    // Five digits get the check digit 4 appended, four digits are taken as they are.
    EXPECT_EQ(a->codeText().toStdString(), "246804");
    EXPECT_EQ(b->codeText().toStdString(), "1234");
}

TEST(PBarcodeGeneratorsFactory, LookupByNameGivesNothing)
{
    // Unlike the lookup by id, the lookup by name answers null, for a known-looking name as well
    // as an empty one, so its result must be tested before use.
    EXPECT_EQ(PBarcodeGeneratorsFactory::getGenerator(PString("EAN13")), nullptr);
    EXPECT_EQ(PBarcodeGeneratorsFactory::getGenerator(PString()), nullptr);
}

namespace {

// Smallest concrete generator: it overrides only generate() and onChange(), so the other answers
// come from the base class, and it counts how often the base calls onChange().
class CountingGenerator : public PAbstractBarcodeGenerator {
public:
    CountingGenerator() : PAbstractBarcodeGenerator(4) {}
    PBarcode generate() const override { return PBarcode(); }
    void onChange() override { ++changes; }
    int changes = 0;
};

} // namespace

TEST(PBarcodeGenerator, OnChangeRunsOnSettingsAndOnChangedTrue)
{
    CountingGenerator g;
    EXPECT_EQ(g.type(), 4);
    // The base answers "not usable" for everything it does not know.
    EXPECT_FALSE(g.isValid());
    EXPECT_FALSE(g.codeIsRaw());
    EXPECT_EQ(g.codeText().size(), 0u);
    EXPECT_EQ(g.codeCS().size(), 0u);
    g.setSettings(settingsFor("x"));
    // setSettings() runs the hook exactly once per call.
    EXPECT_EQ(g.changes, 1);
    // Clearing the flag must not run the hook; only setting it to true does. The count goes 1, 1,
    // 2 over these steps.
    g.setChanged(false);
    EXPECT_EQ(g.changes, 1);
    EXPECT_FALSE(g.changed());
    g.setChanged(true);
    EXPECT_EQ(g.changes, 2);
    EXPECT_TRUE(g.changed());
}
