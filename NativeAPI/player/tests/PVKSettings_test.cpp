/*
 * Checks the settings builder through its public calls: pages, groups and parameters are
 * registered in order, then read back along two paths, the XML text from getXML and the value bag
 * from getSettings. The two views differ, since a hidden parameter, or one added before any group,
 * is absent from the XML yet present in the bag. setParameter changes a value by name and leaves
 * its outcome in getLastError, and clear takes the object back to the empty state. Whole documents
 * are compared as exact text, so attribute order, indentation and line ends count too.
 */
#include "PVKSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "testsupport.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The whole variant is zeroed first so that no field beside the type is left indeterminate. The
// tag and the union member must agree: TV_I4 goes with i32.
tVariant intValue(int32_t v)
{
    tVariant value;
    std::memset(&value, 0, sizeof value);
    value.type = TV_I4;
    value.value.i32 = v;
    return value;
}

// A value that is there but holds nothing, which is not the same as a null pointer: setParameter
// answers this one with code 100 and a null pointer with code 2.
tVariant emptyValue()
{
    tVariant value;
    std::memset(&value, 0, sizeof value);
    value.type = TV_EMPTY;
    return value;
}

std::string xmlOf(const PVKSettings& settings)
{
    return settings.getXML().toStdString();
}

// The order matters: a group needs its page, and a parameter added with no group open gets no XML
// element.
void buildPortExample(PVKSettings& settings)
{
    settings.addPage(PString("P"));
    settings.addGroup(PString("G"));
    // In each choice the first string is the stored value and the second the text to show, so COM1
    // with "First port" becomes an Item whose Value is COM1. The default names a value, not a
    // caption. The read-only flag is left out, and no ReadOnly attribute is written then.
    settings.addParameter(PString("Port"), PString("Port"), PString("Serial port"), PXMLParametersBuilder::String,
                          PString("COM1"),
                          PXMLParametersBuilder::ChoiceList{{PString("COM1"), PString("First port")},
                                                            {PString("COM2"), PString("Second port")}});
}

TEST(PVKSettings, EmptyDocument)
{
    PVKSettings settings;
    EXPECT_TRUE(settings.empty());
    // tinyxml2's printed form: the declaration, then the empty root closed in place.
    EXPECT_EQ(xmlOf(settings), std::string(kDeclaration) + "<Settings/>\n");
}

TEST(PVKSettings, ChoiceListDocument)
{
    PVKSettings settings;
    buildPortExample(settings);
    // The documented shape in tinyxml2's printed form (four spaces per level), written by hand.
    const std::string expected = std::string(kDeclaration) +
        "<Settings>\n"
        "    <Page Caption=\"P\">\n"
        "        <Group Caption=\"G\">\n"
        "            <Parameter Name=\"Port\" Caption=\"Port\" Description=\"Serial port\" TypeValue=\"String\" "
        "DefaultValue=\"COM1\">\n"
        "                <ChoiceList>\n"
        "                    <Item Value=\"COM1\">First port</Item>\n"
        "                    <Item Value=\"COM2\">Second port</Item>\n"
        "                </ChoiceList>\n"
        "            </Parameter>\n"
        "        </Group>\n"
        "    </Page>\n"
        "</Settings>\n";
    // Comparing the whole text also catches an extra attribute or element, which a search for
    // fragments would miss.
    EXPECT_EQ(xmlOf(settings), expected);

    // The comparison above has already run, so a machine without the tool still checks the shape
    // and skips just the independent parse.
    if (!testsupport::haveTool("xmllint"))
        GTEST_SKIP() << "xmllint missing";
    const std::string path = testsupport::tempDir() + "/settings.xml";
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before xmllint opens it.
    std::ofstream(path, std::ios::binary) << xmlOf(settings);
    // With --noout the parsed document is not printed, so the exit code is the result and the
    // error text explains a failure.
    const auto r = testsupport::run({"xmllint", "--noout", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(PVKSettings, ReadOnlyHiddenAndOrder)
{
    PVKSettings settings;
    // Before any group: a record, no element.
    settings.addParameter(PString("Early"), PString("E"), PString(""), PXMLParametersBuilder::Number, PString("1"),
                          false);
    settings.addPage(PString("P1"));
    settings.addGroup(PString("G1"));
    // The raw ampersand in the description tests escaping: it has to reach the attribute as an
    // entity.
    settings.addParameter(PString("Flag"), PString("F"), PString("a & b"), PXMLParametersBuilder::Boolean,
                          PString("true"), true);
    // The two trailing flags are read-only, then hidden.
    settings.addParameter(PString("Secret"), PString("S"), PString(""), PXMLParametersBuilder::String, PString("x"),
                          false, true);
    // Caption, type and default all differ from the first Flag, so a replacement would show as
    // "again" in the XML or as "0" in the bag.
    settings.addParameter(PString("Flag"), PString("again"), PString(""), PXMLParametersBuilder::Number,
                          PString("0"), false);
    settings.addPage(PString("P2"));
    settings.addGroup(PString("G2"));
    // The cast passes a number that is no known type. The parameter is still registered and
    // written; only its type word stays empty.
    settings.addParameter(PString("Other"), PString("O"), PString(""), static_cast<PXMLParametersBuilder::ParametersTypes>(7),
                          PString("v"), false);

    const std::string xml = xmlOf(settings);
    EXPECT_NE(xml.find("<Parameter Name=\"Flag\" Caption=\"F\" Description=\"a &amp; b\" TypeValue=\"Boolean\" "
                       "DefaultValue=\"true\" ReadOnly=\"True\"/>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("Early"), std::string::npos);
    EXPECT_EQ(xml.find("Secret"), std::string::npos);
    EXPECT_EQ(xml.find("again"), std::string::npos);  // the first registration wins
    EXPECT_NE(xml.find("TypeValue=\"\""), std::string::npos);  // an unknown type: empty word
    // The second page holds the second group.
    EXPECT_LT(xml.find("Caption=\"P2\""), xml.find("Caption=\"G2\""));
    // Together with the check above this fixes the order G1, P2, G2: a new group goes into the
    // page added last.
    EXPECT_LT(xml.find("Caption=\"G1\""), xml.find("Caption=\"P2\""));

    // All records, hidden ones too, each default as a string value.
    const PPropertyBag bag = settings.getSettings();
    // Five registrations give four records, Early, Flag, Secret and Other, because the repeated
    // Flag is dropped.
    EXPECT_EQ(bag.keys().size(), 4u);
    // Early was declared as a Number, yet its default stays a string: the declared type does not
    // convert the default.
    EXPECT_EQ(bag.value(PString("Early"), PVariant()).type(), PVariant::vtString);
    EXPECT_EQ(bag.value(PString("Flag"), PVariant()).toStdString(), "true");
    EXPECT_EQ(bag.value(PString("Secret"), PVariant()).toStdString(), "x");
    EXPECT_FALSE(settings.empty());
}

TEST(PVKSettings, SetParameter)
{
    PVKSettings settings;
    buildPortExample(settings);
    settings.addParameter(PString("Speed"), PString("S"), PString(""), PXMLParametersBuilder::Number,
                          PString("9600"), false);
    settings.addParameter(PString("Locked"), PString("L"), PString(""), PXMLParametersBuilder::Number, PString("1"),
                          true);
    // The converter is the last argument, so both flags before it must be spelled out. Its answer
    // is what gets stored: 3 goes in and 6 is read back.
    settings.addParameter(PString("Doubled"), PString("D"), PString(""), PXMLParametersBuilder::Number,
                          PString("0"), false, false,
                          [](tVariant* v) { return PVariant(static_cast<int>(v->value.i32 * 2)); });

    tVariant speed = intValue(19200);
    EXPECT_TRUE(settings.setParameter(PString("Speed"), &speed));
    EXPECT_EQ(settings.getSettings().value(PString("Speed"), PVariant()).toInt(), 19200);
    tVariant three = intValue(3);
    EXPECT_TRUE(settings.setParameter(PString("Doubled"), &three));
    EXPECT_EQ(settings.getSettings().value(PString("Doubled"), PVariant()).toInt(), 6);

    tVariant empty = emptyValue();
    // Each case has one cause: Speed is a known name, so only the null or empty value can fail
    // there, and Nope comes with a good value, so only the name can.
    struct Case { const char* name; tVariant* value; int code; const char* message; } cases[] = {
        {"Speed", nullptr, 2, "Parameter value corrupted"},
        {"Nope", &speed, 100, "Wrong parameter name"},
        {"Speed", &empty, 100, "Wrong parameter type/value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_FALSE(settings.setParameter(PString(c.name), c.value));
        EXPECT_EQ(settings.getLastError().code(), c.code);
        EXPECT_EQ(settings.getLastError().message().toStdString(), c.message);
        EXPECT_EQ(settings.getLastError().module().toStdString(), "NativeAPI/player/PVKSettings");
    }
    // Failures leave the values alone.
    EXPECT_EQ(settings.getSettings().value(PString("Speed"), PVariant()).toInt(), 19200);
    // Locked was never set, so it still holds its default, as text.
    EXPECT_EQ(settings.getSettings().value(PString("Locked"), PVariant()).toStdString(), "1");

    // The loop above leaves an error behind, so the zero code checked below shows that clear
    // resets the last error along with the parameters and the XML.
    settings.clear();
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(settings.getLastError().code(), 0);
    EXPECT_EQ(xmlOf(settings), std::string(kDeclaration) + "<Settings/>\n");
}

TEST(PVKSettings, ReadOnlyParameterTakesValuesLikeAnyOther)
{
    // The read-only flag only goes into the XML; setParameter checks neither it nor the type.
    PVKSettings settings;
    settings.addPage(PString("P"));
    settings.addGroup(PString("G"));
    settings.addParameter(PString("Locked"), PString("L"), PString(""), PXMLParametersBuilder::Number, PString("1"),
                          true);
    // The converter turns the number into a boolean, so 1 is stored as true and reads back as
    // "true", where Locked without a converter reads back as digits.
    settings.addParameter(PString("Shown"), PString("S"), PString(""), PXMLParametersBuilder::Boolean,
                          PString("false"), true, false,
                          [](tVariant* v) { return PVariant(v->value.i32 != 0); });
    settings.addParameter(PString("Hidden"), PString("H"), PString(""), PXMLParametersBuilder::String, PString("x"),
                          true, true);

    struct Case { const char* name; int32_t value; const char* expected; } cases[] = {
        {"Locked", 42, "42"},   // no converter: the host value's own conversion
        {"Shown", 1, "true"},   // the converter's answer
        {"Hidden", 7, "7"},     // hidden and read-only alike
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tVariant v = intValue(c.value);
        EXPECT_TRUE(settings.setParameter(PString(c.name), &v));
        EXPECT_EQ(settings.getLastError().code(), 0);
        // The stored values are a number or a boolean by now, so they are turned into text before
        // the comparison.
        EXPECT_EQ(settings.getSettings().value(PString(c.name), PVariant()).toPString().toStdString(), c.expected);
    }
    EXPECT_NE(xmlOf(settings).find("ReadOnly=\"True\""), std::string::npos);
}

} // namespace
