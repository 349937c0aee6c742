// The serial-scanner library itself beside the component: a code written to a pty pair made
// by socat reaches the page's listener on the main thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "Background.h"
#include "PageHarness.h"
#include "testsupport.h"

using namespace harness;
using namespace quillfox;

TEST(QuillfoxRealScanner, CodeFromAPtyReachesThePage)
{
    // Skipped rather than failed where the tools are not installed.
    if (!testsupport::haveTool("socat") || !testsupport::haveTool("timeout"))
        GTEST_SKIP() << "socat is missing";
    const std::string ptyDir = testsupport::tempDir();
    const std::string port = ptyDir + "/port", peer = ptyDir + "/peer";
    smalltest::Background socat({"socat", "pty,raw,echo=0,link=" + port, "pty,raw,echo=0,link=" + peer}, 60);
    ASSERT_TRUE(socat.started());
    // socat creates the links some time after it starts, so both must exist before the port is
    // named to the scanner.
    ASSERT_TRUE(smalltest::waitUntil(
        [&] { return std::filesystem::exists(port) && std::filesystem::exists(peer); }));

    const std::string folder = componentFolder(QUILLFOX_PORTWATCH_LIBRARY);
    Browser browser(folder + "/libQuillfox.so");
    Ptr<IAddInServiceFF> service = browser.service();
    Ptr<RecordingListener> listener = newListener();
    service->init(listener.get());
    PRBool loaded = PR_FALSE;
    ASSERT_EQ(service->loadAddIn(u"", u"scanner", 0, &loaded), NS_OK);
    Ptr<IAddInSiteFF> site;
    ASSERT_EQ(service->createInstance(u"Scanlatch", site.out()), NS_OK);
    Ptr<nsIWritableVariant> path = newVariant();
    path->SetAsString(port.c_str());
    // The port is set before Claim is called, and the code is written only after both have
    // succeeded.
    ASSERT_EQ(site->setPropertyValue(u"Port", path.get()), NS_OK);
    Ptr<nsIVariant> none;
    ASSERT_EQ(site->call(u"Claim", nullptr, none.out()), NS_OK);

    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    const int fd = ::open(peer.c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The CR ends the code on the line and is not part of the text the page gets.
    const std::string code = "4607123456789\r";
    ASSERT_EQ(::write(fd, code.data(), code.size()), static_cast<ssize_t>(code.size()));
    ::close(fd);

    // The listener is called from the main thread's events, so the test must run them here; merely
    // sleeping would let nothing arrive.
    ASSERT_TRUE(browser.runUntil([&] { return !listener->callsOf("externalEvent").empty(); }, 10000));
    const ListenerCall call = listener->callsOf("externalEvent")[0];
    // The scanner's default event texts and the code without its CR.
    EXPECT_EQ(call.first, u"Scanlatch");
    EXPECT_EQ(call.second, u"Barcode");
    EXPECT_EQ(call.third, u"4607123456789");
    // This thread started the Browser and is the main thread, so the scanner's event must have
    // been handed over to it.
    EXPECT_EQ(call.thread, std::this_thread::get_id());
    site->call(u"Close", nullptr, none.out());
}
