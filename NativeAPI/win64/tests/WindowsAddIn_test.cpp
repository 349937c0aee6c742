// The Windows-layer library: its font list comes from GDI and its text is drawn in GDI's fonts.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "AddInHost.h"
#include "WinFontTestUtil.h"
#include "testsupport.h"

using namespace addinhost;

namespace {

// These tests load the Windows add-in library, create a "CBarcode" object and check that fonts
// come from GDI. The helper connectWithFonts points the library at a folder with two DejaVu faces,
// opens it and returns the object, leaving the library in the caller's pointer. One test reads the
// font list through properties and calls. The other renders the same barcode in three fonts
// through barcodeIn and reads one image back with ZXingReader.
std::unique_ptr<AddInObject> connectWithFonts(std::shared_ptr<AddInLibrary>& library)
{
    // The library's GDI lists the fixture folder; set before its first font lookup.
    static const std::string folder = winfonttest::fontFolder("addin", {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"});
    // The folder is a function-local static, so both tests share one copy and the variable names
    // the same path on every call.
    setenv("TESSARY_GDI_FONT_DIR", folder.c_str(), 1);
    std::string error;
    library = AddInLibrary::open(ADDIN_WIN_LIBRARY_PATH, &error);
    if (!library) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    auto object = library->create("CBarcode", ConnectOptions(), &error);
    if (!object || !object->connected())
        ADD_FAILURE() << error;
    return object;
}

// Uses EXPECT rather than ASSERT because ASSERT macros need a void function; a refused property is
// reported and the remaining steps still run.
std::string barcodeIn(AddInObject& object, const std::string& font)
{
    EXPECT_EQ(object.setProp("CodeType", Value::fromInt(1)), Status::Ok);
    EXPECT_EQ(object.setProp("CodeValue", Value::fromText("4006381333931")), Status::Ok);
    EXPECT_EQ(object.setProp("Width", Value::fromInt(400)), Status::Ok);
    EXPECT_EQ(object.setProp("Height", Value::fromInt(200)), Status::Ok);
    EXPECT_EQ(object.setProp("TextVisible", Value::fromBool(true)), Status::Ok);
    EXPECT_EQ(object.setProp("FontSize", Value::fromInt(24)), Status::Ok);
    EXPECT_EQ(object.setProp("Font", Value::fromText(font)), Status::Ok);
    CallResult call = object.call("GetBarcode", {});
    EXPECT_EQ(call.result.type, TV_BLOB);
    return call.result.bytes;
}

} // namespace

TEST(WindowsAddIn, FontListIsGdis)
{
    std::shared_ptr<AddInLibrary> library;
    auto object = connectWithFonts(library);
    ASSERT_TRUE(object);
    Value count;
    ASSERT_EQ(object->getProp("FontCount", &count), Status::Ok);
    // Source: the built-in font and the two fixture faces.
    EXPECT_EQ(count.integer, 3);
    // Source: fc-scan's full names of the two files, in ascending "family:name" order.
    const struct {
        int index;
        const char* name;
    } at[] = {{0, "default"}, {1, "DejaVu Sans"}, {2, "DejaVu Sans Bold"}, {3, "default"}};
    // Index 3 is one past the last font and answers "default", the same name as index 0.
    for (const auto& c : at) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(object->call("FontAt", {Value::fromInt(c.index)}).result.text, c.name);
    }
    const struct {
        const char* name;
        bool found;
    } find[] = {{"DejaVu Sans Bold", true}, {"DejaVu Sans", true}, {"DejaVuSans-Bold", false}, {"dejavu sans bold", false}};
    // Lookup takes the exact full name: the file's base name and a lower-case spelling both miss.
    for (const auto& c : find) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(object->call("FindFont", {Value::fromText(c.name)}).result.toString(), c.found ? "bool:true" : "bool:false");
    }
}

TEST(WindowsAddIn, BarcodeTextInAGdiFont)
{
    std::shared_ptr<AddInLibrary> library;
    auto object = connectWithFonts(library);
    ASSERT_TRUE(object);
    const std::string bold = barcodeIn(*object, "DejaVu Sans Bold");
    const std::string regular = barcodeIn(*object, "DejaVu Sans");
    const std::string builtIn = barcodeIn(*object, "default");
    ASSERT_FALSE(bold.empty());
    // The three fonts draw the human-readable digits differently.
    EXPECT_NE(bold, regular);
    EXPECT_NE(bold, builtIn);
    Value result;
    ASSERT_EQ(object->getProp("Result", &result), Status::Ok);
    EXPECT_EQ(result.integer, 0);

    const std::string path = testsupport::tempDir() + "/bold.png";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before ZXingReader opens it.
    std::ofstream(path, std::ios::binary) << bold;
    if (!testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "ZXingReader missing";
    // Source: ZXingReader reads the symbol back.
    const std::vector<std::string> read = testsupport::readZXing(path, "EAN-13");
    // A hard stop here, since read[0] on an empty list would be undefined.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], "4006381333931");
}
