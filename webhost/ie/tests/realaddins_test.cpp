// The two products with their real add-in libraries, checked by outside tools: ZXingReader
// reads the generation add-in's picture, zint draws the picture the recognition add-in reads.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "BuildConstants.h"
#include "Interfaces.h"
#include "PageHarness.h"
#include "testsupport.h"

using namespace iehost_test;

namespace {

// Runs each product library the way a page would: the fixture installs it, creates its service
// object, sites it in a page container and gives it a listener, after which the tests load an
// add-in and call it by name through dispatch. Program output is judged by separate tools, so an
// error shared by writer and reader cannot hide. The fixture owns the library, the service and the
// listener. A test first checks that its add-in and tool exist and skips if not, and only then
// opens the product.
const char16_t kMarker[] = u"6B765706-BAA6-4262-9A0D-985DB1774C92";

class IeProducts : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testsupport::tempDir();
        // Set before COM starts and before anything is installed, so that the registrations land
        // under this test's own temporary directory.
        setenv("TESSARY_REGISTRY", (m_dir + "/reg").c_str(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override
    {
        // Both pointers are still null when a test skipped before open(). The releases come before
        // CoUninitialize, and m_library is destroyed later, with the fixture, so the object's code
        // is still held while it is released.
        if (m_service)
            m_service->Release();
        if (m_listener)
            m_listener->Release();
        CoUninitialize();
    }
    // Returns the pointer kept in m_service without adding a reference, so callers must not
    // release it. The checks are EXPECT because the ASSERT macros work only in functions that
    // return void.
    IDispatch* open(const std::u16string& base)
    {
        m_library = std::make_unique<HostLibrary>(std::string(TESSARY_LIB_DIR) + "/lib" + narrow(base) + ".so");
        EXPECT_NE(m_library->handle, nullptr);
        EXPECT_EQ(m_library->install(TRUE, u"user"), S_OK);
        // The same origin as the page address given to the container below. It is stored before
        // the service gets its site.
        setUserSetting(base, u"AllowedOrigins", u"https://shop.example");
        CLSID clsid;
        EXPECT_EQ(CLSIDFromProgID((base + u".AddInServiceEx").c_str(), &clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&m_service)),
                  S_OK);
        iehost::IObjectWithSite* withSite = nullptr;
        m_service->QueryInterface(iehost::IID_IObjectWithSite, reinterpret_cast<void**>(&withSite));
        auto* container = new PageContainer(u"https://shop.example/");
        withSite->SetSite(container);
        // Drops the test's own reference. A COM object that is given a site holds its own
        // reference to it.
        container->Release();
        withSite->Release();
        // Handed over before any add-in is loaded, so that registerClassName is recorded. The test
        // keeps its reference to read the records afterwards.
        m_listener = new RecordingListener;
        EXPECT_EQ(scriptCall(m_service, u"init", {Var(static_cast<IDispatch*>(m_listener))}), S_OK);
        return m_service;
    }
    // The add-in library the build's row names, in build/lib.
    bool componentBuilt(const iehost::IeBuildConstants& row)
    {
        std::ifstream in(std::string(TESSARY_LIB_DIR) + "/" + narrow(row.componentFileName));
        return in.good();
    }

    std::string m_dir;
    std::unique_ptr<HostLibrary> m_library;
    IDispatch* m_service = nullptr;
    RecordingListener* m_listener = nullptr;
};

} // namespace

TEST_F(IeProducts, GenerationPictureIsAPngThatZXingReads)
{
    if (!componentBuilt(iehost::IEHOST_STRIBBON_ROW) || !testsupport::haveTool("ZXingReader"))
        GTEST_SKIP() << "generation add-in or ZXingReader missing";
    IDispatch* service = open(iehost::IEHOST_STRIBBON_ROW.baseName);
    ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u"Stribbon"), Var(u""), Var(2)}), S_OK);
    ASSERT_EQ(m_listener->recorded("registerClassName").size(), 1u);
    // The name the add-in announces is the one createInstance is asked for below.
    EXPECT_EQ(m_listener->recorded("registerClassName")[0].args[0], "Stribbon.Barcode");
    Var site;
    ASSERT_EQ(scriptCall(service, u"createInstance", {Var(u"Stribbon.Barcode")}, &site), S_OK);
    ASSERT_EQ(site.v.vt, VT_DISPATCH);
    // CodeType 16 is QR Code, as the add-in's own tests read back with ZXingReader.
    struct Prop {
        const char16_t* name;
        Var value;
    } props[] = {{u"CodeType", Var(16)}, {u"CodeValue", Var(u"Hello QR")}, {u"Width", Var(300)}, {u"Height", Var(300)}};
    for (const Prop& p : props)
        ASSERT_EQ(scriptCall(site.v.pdispVal, u"setPropertyValue", {Var(p.name), p.value}), S_OK);
    Var picture;
    // The empty second value stands for "no parameters": call takes a name and params, and both
    // have to be passed.
    ASSERT_EQ(scriptCall(site.v.pdispVal, u"call", {Var(u"GetBarcode"), Var()}, &picture), S_OK);
    ASSERT_EQ(picture.v.vt, VT_BSTR);
    const std::u16string text = text16(picture.v);
    // 36 is the length of the marker, a GUID without braces. A shorter text fails here too, so the
    // substr(36) below starts within the text.
    ASSERT_EQ(text.compare(0, 36, kMarker), 0);
    // The marker's Base64 back to bytes through the host's own decoding path is what the page
    // would do; here the outside tool decodes it.
    const std::string base64 = narrow(text.substr(36));
    const std::string b64Path = m_dir + "/qr.b64", pngPath = m_dir + "/qr.png";
    {
        // The inner block closes the file, and so flushes it, before base64 opens it.
        std::ofstream out(b64Path);
        out << base64;
    }
    const auto decoded = testsupport::run({"base64", "-d", "-i", b64Path});
    ASSERT_EQ(decoded.exitCode, 0);
    // The eight-byte PNG signature. It holds no zero byte, so the comparison with a C string
    // covers all of it.
    ASSERT_EQ(decoded.out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    {
        // Binary mode keeps the bytes as they are, and the block again closes the file before the
        // reader starts.
        std::ofstream out(pngPath, std::ios::binary);
        out << decoded.out;
    }
    const auto read = testsupport::readZXing(pngPath);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], "Hello QR");
    scriptCall(site.v.pdispVal, u"done", {});
}

TEST_F(IeProducts, RecognitionReadsAZintEan13)
{
    if (!componentBuilt(iehost::IEHOST_LECTORIN_ROW) || !testsupport::haveTool("zint"))
        GTEST_SKIP() << "recognition add-in or zint missing";
    const std::string picture = m_dir + "/ean13.png";
    // zint draws the EAN-13 of 400638133393; its check digit is 1 by hand: 4006381333931.
    const auto drawn = testsupport::run({"zint", "-b", "13", "-d", "400638133393", "--scale=3", "-o", picture});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    IDispatch* service = open(iehost::IEHOST_LECTORIN_ROW.baseName);
    ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u"Lectorin"), Var(u""), Var(2)}), S_OK);
    Var site;
    ASSERT_EQ(scriptCall(service, u"createInstance", {Var(u"Lectorin.AddInNativeExtension")}, &site), S_OK);
    ASSERT_EQ(site.v.vt, VT_DISPATCH);
    Var version;
    ASSERT_EQ(scriptCall(site.v.pdispVal, u"call", {Var(u"Version"), Var()}, &version), S_OK);
    EXPECT_EQ(text16(version.v), u"2.1.0.4");
    auto* args = new ScriptArray;
    // Widens byte by byte, which is exact for ASCII paths.
    const std::u16string path16(picture.begin(), picture.end());
    args->pushText(path16.c_str());
    args->pushInt(1);
    Var answer;
    ASSERT_EQ(scriptCall(site.v.pdispVal, u"call", {Var(u"RecognizeBarcodes"), Var(static_cast<IDispatch*>(args))},
                         &answer),
              S_OK);
    // The thirteenth digit is not in what zint was given. The digits in odd places sum to 20 and
    // those in even places to 23, and 20 + 3 * 23 = 89 needs 1 to reach 90. The search is for a
    // substring, so the rest of the answer's format is left open.
    EXPECT_NE(narrow(text16(answer.v)).find("4006381333931"), std::string::npos);
    args->Release();
    scriptCall(site.v.pdispVal, u"done", {});
}
