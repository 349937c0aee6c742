// The native adapter on its own: memory manager, interfaces, callbacks without a site and a
// call given one value instead of an array.
#include "AdapterNative.h"
#include "AddInSite.h"
#include "HostSession.h"

#include <gtest/gtest.h>

using namespace webhost;
using namespace webhost::testing;

namespace {

// The adapter deletes itself through destroy.
struct AdapterHandle {
    // The handle owns the adapter and calls destroy on it at scope exit, also when a failing
    // ASSERT leaves the test early. A copy would call destroy a second time on the same pointer,
    // so handles stay local. The tests declare the handle after their first session, so the
    // adapter goes before that session does.
    AdapterNative* adapter = new AdapterNative();
    ~AdapterHandle() { adapter->destroy(); }
};

// The name is appended to the tests folder beside the binary folder, so kTestAddIn gives an
// absolute path however the test program is started.
std::u16string libraryPath(const char* relative)
{
    return UTF8ToWide(std::string(TESSARY_BIN_DIR) + "/../tests/" + relative);
}

} // namespace

TEST(WebHostAdapterNative, AllocMemoryByGeneration)
{
    for (HostGeneration generation : {HostGeneration::Gen2024, HostGeneration::Gen2021}) {
        HostSession session(generation, kTestAddIn, "");
        AdapterHandle handle;
        IMemoryManager* memory = handle.adapter;
        // A null address for the result is refused with false; there is nowhere to put the block.
        EXPECT_FALSE(memory->AllocMemory(nullptr, 6));
        void* block = nullptr;
        ASSERT_TRUE(memory->AllocMemory(&block, 6));
        ASSERT_NE(block, nullptr);
        // Rounding and zeroing are checked for 2024 only. For 2021 the test asks for no more than
        // a block and reads nothing from it.
        if (generation == HostGeneration::Gen2024) {
            // 6 bytes asked, 8 zero bytes given (the sanitizer build checks the two extra are ours).
            const unsigned char* bytes = static_cast<unsigned char*>(block);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(bytes[i], 0) << i;
        }
        // FreeMemory takes the address of the pointer so that it can null it as well; a null
        // address is accepted and does nothing visible.
        memory->FreeMemory(&block);
        EXPECT_EQ(block, nullptr);
        memory->FreeMemory(nullptr);
    }
}

TEST(WebHostAdapterNative, InterfacesAndCallbacksWithoutASite)
{
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    AdapterHandle handle;
    IAddInDefBaseEx* host = handle.adapter;
    EXPECT_NE(host->GetInterface(InterfaceMsgBox), nullptr);
    EXPECT_NE(host->GetInterface(InterfacePlatformInfo), nullptr);
    EXPECT_NE(host->GetInterface(InterfaceAttachedInfo), nullptr);
    // A number with no interface behind it answers null.
    EXPECT_EQ(host->GetInterface(static_cast<Interfaces>(3)), nullptr);
    // In 2024 the interface itself exists even without a site; only the information it gives is
    // null.
    EXPECT_EQ(static_cast<IAttachedInfoN*>(host->GetInterface(InterfaceAttachedInfo))->GetAttachedInfo(), nullptr);

    const WCHAR_T text[] = {'x', 0};
    // Starts at 5 so that the 0 expected after Read can only have been written by Read.
    long code = 5;
    tVariant value;
    std::memset(&value, 0, sizeof(value));
    EXPECT_FALSE(host->AddError(1, text, text, 0));
    EXPECT_FALSE(host->Read(text, &value, &code, nullptr));
    EXPECT_EQ(code, 0);  // set also without a site
    EXPECT_FALSE(host->Write(text, &value));
    EXPECT_FALSE(host->RegisterProfileAs(text));
    // Without a site the depth cannot be set and reads as 0, whereas a connected site starts at 1.
    EXPECT_FALSE(host->SetEventBufferDepth(3));
    EXPECT_EQ(host->GetEventBufferDepth(), 0);
    EXPECT_FALSE(host->ExternalEvent(text, text, text));
    EXPECT_FALSE(host->SetStatusLine(text));
    host->ResetStatusLine();
    host->CleanEventBuffer();
    IMsgBoxN* box = static_cast<IMsgBoxN*>(host->GetInterface(InterfaceMsgBox));
    EXPECT_FALSE(box->Confirm(text, &value));
    EXPECT_FALSE(box->Alert(text));
    EXPECT_EQ(static_cast<IPlatformInfoN*>(host->GetInterface(InterfacePlatformInfo))->GetPlatformInfo(), nullptr);
    EXPECT_FALSE(handle.adapter->isComponentLoaded());
    EXPECT_TRUE(handle.adapter->IsParamIn(0, 0));
    EXPECT_FALSE(handle.adapter->IsParamOut(0, 0));

    // The generation is looked up when GetInterface is called, not kept from construction: the
    // same adapter, made under 2024, stops giving this interface once a 2021 session is set up.
    HostSession session2021(HostGeneration::Gen2021, kTestAddIn, "");
    EXPECT_EQ(host->GetInterface(InterfaceAttachedInfo), nullptr);
}

TEST(WebHostAdapterNative, CallWithOneValueInsteadOfAnArray)
{
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    const std::shared_ptr<AddInSite> site = make_object<AddInSite>();
    AdapterHandle handle;
    // The adapter gets a plain pointer, so the site must outlive it; the site is declared before
    // the handle for that reason. It is set before connect, as the add-in may call back while
    // connecting.
    handle.adapter->initialize(site.get());
    handle.adapter->connect(u"CTest", libraryPath(kTestAddIn));
    ASSERT_TRUE(handle.adapter->isComponentLoaded());
    struct Case {
        const char* params;
        const char* back;
        const char* source;
    } cases[] = {
        {R"("x")", R"(["dflt"])", "one value is the first argument; the second is its default; one comes back"},
        {"null", "null", "null: no argument given, nothing written back beyond k = 0"},
        {"{}", "[]", "an empty object counts as no argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The value is parsed as the element of an array and taken out again, so call receives "x"
        // itself and not ["x"].
        Json::Value params = json(std::string("[") + c.params + "]")[0];
        Json::Value result;
        // The arguments are written back into params. For "x" the add-in gets ("x", "dflt"), swaps
        // them to ("dflt", "x"), and one value was sent, so ["dflt"] remains.
        handle.adapter->call(u"Swap", params, result);
        // Swap swaps its two arguments; the answer is cut to k elements, by hand.
        EXPECT_EQ(canon(params), c.back == std::string("null") ? "[]" : canon(json(c.back)));
    }
    EXPECT_EQ(handle.adapter->getInfo(), 2000);
    // The name is both input and output: the add-in's extension name replaces the text put in
    // here.
    std::u16string name = u"kept";
    handle.adapter->registerExtensionAs(name);
    EXPECT_EQ(name, u"TestExt");
    CNPVariant defValue;
    // Method 1 is Swap, whose second parameter has a default. Method 0 is Sum, which has none, so
    // the last check answers false.
    EXPECT_TRUE(handle.adapter->GetParamDefValue(1, 1, defValue));
    EXPECT_EQ(defValue, "dflt");
    EXPECT_FALSE(handle.adapter->GetParamDefValue(0, 0, defValue));
}

TEST(WebHostAdapterNative, LibraryWithoutTheEntryPoint)
{
    // The generation add-in's dependencies aside, any library without GetClassObject will do:
    // the C library's math library has none.
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "");
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/nmhost-log-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(MsgWriter::get()->use_log_file(path));
    // An existing library without the entry point, a missing absolute path and a relative path
    // must end alike: no component, and one log line for each.
    for (const char* library : {"/lib/x86_64-linux-gnu/libm.so.6", "/nonexistent/lib.so", "relative/lib.so"}) {
        SCOPED_TRACE(library);
        AdapterHandle handle;
        handle.adapter->connect(u"CTest", UTF8ToWide(library));
        EXPECT_FALSE(handle.adapter->isComponentLoaded());
        handle.adapter->disconnect();
    }
    std::ifstream in(path);
    size_t failures = 0;
    for (std::string line; std::getline(in, line);)
        failures += line == "Failed GetObject";
    std::remove(path);
    EXPECT_EQ(failures, 3u);
}

TEST(WebHostAdapterNative, RefusedObjectStillUnloads)
{
    // With create=0 the add-in refuses to make the object although its library has loaded.
    HostSession session(HostGeneration::Gen2024, kTestAddIn, "create=0");
    {
        // The inner scope ends the adapter before the record is read, so calls made by destroy
        // would show too. DestroyObject must appear once although destroy follows disconnect.
        AdapterHandle handle;
        handle.adapter->connect(u"CTest", libraryPath(kTestAddIn));
        EXPECT_FALSE(handle.adapter->isComponentLoaded());
        handle.adapter->disconnect();
    }
    // No Done without an object; DestroyObject is exported, so it is called.
    EXPECT_EQ(session.calls(), (std::vector<std::string>{"GetClassObject CTest", "DestroyObject"}));
}
