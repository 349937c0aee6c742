// XML building in the generation build, whose fresh documents hold no tree.
#include <gtest/gtest.h>

#include "PXmlNodes.h"
#include "PlatformNativeBaseCEL.h"

namespace {

TEST(XmlBuildingPlain, FreshDocumentBuildsNothing)
{
    PXmlDocument doc;
    EXPECT_FALSE(doc.isValid());
    // Without a tree the document cannot make elements, so the result is an invalid handle rather
    // than an error.
    EXPECT_FALSE(doc.createElement(PString("a")).isValid());
    EXPECT_TRUE(doc.toString().isEmpty());

    // Parsing gives the document its tree; the same createElement call now yields a usable
    // element.
    ASSERT_TRUE(doc.setContent(std::string("<r/>")));
    PXmlElement child = doc.createElement(PString("c"));
    EXPECT_TRUE(doc.firstChildElement(PString("r")).appendChild(child).isValid());
    // No declaration appears here because the parsed text had none.
    EXPECT_EQ(doc.toString().toStdString(), "<r><c/></r>");
}

TEST(XmlBuildingPlain, ParametersDocumentStillHasItsDeclaration)
{
    PPropertyBag bag;
    bag.addValue(PString("k"), PVariant(std::string("v")));
    // hand-written: declaration, Parameters, one Parameter
    EXPECT_EQ(writeParametersXML(bag).toStdString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters><Parameter Name=\"k\" Value=\"v\"/></Parameters>");
    // Reading the written text back must recover the value under its key.
    EXPECT_EQ(readParametersXML(writeParametersXML(bag)).value(PString("k")).toStdString(), "v");
}

} // namespace
