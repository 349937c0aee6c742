// The macOS layer: the filter text, the panels and their delegate, the workspace, the alert
// as message box, the bundle lookup and the program's own folder.
#include "MacOSPanels.h"
#include "Platform.h"

#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "testsupport.h"

using namespace webhost;

namespace {
using Lists = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

// Answers runModal in place of a user while the scope lasts. The destructor also runs when an
// ASSERT leaves the test early, so no later panel calls a hook whose captured locals are gone.
struct HookScope {
    explicit HookScope(NSSavePanel::RunModalHook hook) { NSSavePanel::setRunModalHook(std::move(hook)); }
    ~HookScope() { NSSavePanel::setRunModalHook(nullptr); }
};

// Relies on attachFilter's layout, where the combo box is the first subview of the accessory view;
// the cast itself checks nothing. Null when the panel has no such view.
NSComboBox* comboOf(NSSavePanel& panel)
{
    return panel.accessoryView && !panel.accessoryView->subviews.empty()
               ? static_cast<NSComboBox*>(panel.accessoryView->subviews[0])
               : nullptr;
}
} // namespace

TEST(MacOSPanels, ProcessFilter)
{
    // In the expected lists {{}} is one pair with an empty list, while {} is no pair at all;
    // processFilter has to keep the two apart. The source text is printed when a case fails.
    struct Case {
        const char* filter;
        Texts descriptions;
        Lists extensions;
        const char* source;
    } cases[] = {
        {"Pictures|*.png;*.bmp", {"Pictures"}, {{"png", "bmp"}}, "one description, two patterns"},
        {"All files|*.*", {"All files"}, {{}}, "an extension beginning with a star: every type"},
        {"Text|txt", {"Text"}, {{}}, "a pattern without star and full stop: every type"},
        {"Mixed|*.png;*.*", {"Mixed"}, {{}}, "one such pattern empties the pair's list"},
        {"", {}, {}, "an empty filter gives no lists"},
        {"A|*.a|B|*.b;*.c", {"A", "B"}, {{"a"}, {"b", "c"}}, "two pairs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Texts descriptions;
        Lists extensions;
        MacOSPanels::processFilter(c.filter, descriptions, extensions);
        EXPECT_EQ(descriptions, c.descriptions) << c.source;
        EXPECT_EQ(extensions, c.extensions) << c.source;
    }
}

// Plays a user who changes the filter while the panel is open. The changes are made inside the
// hook because the delegate exists only while chooseFiles runs.
TEST(MacOSPanels, SelectionChangeSetsThePanelsTypes)
{
    std::vector<Lists> seen;
    // Starts at a value the count cannot reach, so a hook that never ran or left early shows up in
    // the last check.
    int refreshes = -1;
    HookScope hook([&](NSSavePanel& panel) {
        NSComboBox* box = comboOf(panel);
        EXPECT_NE(box, nullptr);
        if (!box)
            return NSModalResponseCancel;
        // The accessory view and its combo box as the panel is built.
        EXPECT_EQ(panel.accessoryView->frame.width, 420);
        EXPECT_EQ(panel.accessoryView->frame.height, 32);
        EXPECT_EQ(box->frame.x, 0);
        EXPECT_EQ(box->frame.y, 2);
        EXPECT_EQ(box->frame.width, 400);
        EXPECT_EQ(box->frame.height, 26);
        EXPECT_FALSE(box->editable);
        EXPECT_EQ(box->items, (Texts{"Pictures", "All"}));
        EXPECT_EQ(panel.level, CGShieldingWindowLevel());
        // A copy is stored, since the next selection overwrites the panel's types.
        seen.push_back({panel.allowedFileTypes});  // the filter index chose item 0
        box->selectItemAtIndex(1);                 // the user picks "All"
        seen.push_back({panel.allowedFileTypes});
        box->selectItemAtIndex(0);
        seen.push_back({panel.allowedFileTypes});
        refreshes = panel.refreshes;
        // The cast holds because chooseFiles runs an NSOpenPanel. The two URLs are what the user
        // is taken to have marked before pressing OK.
        static_cast<NSOpenPanel&>(panel).URLs = {"/tmp/a.png", "/tmp/b.bmp"};
        return NSModalResponseOK;
    });
    Texts paths;
    int chosen = -1;
    ASSERT_TRUE(MacOSPanels::chooseFiles("Open", "/tmp", true, "Pictures|*.png;*.bmp|All|*.*", paths, 0, chosen));
    EXPECT_EQ(paths, (Texts{"/tmp/a.png", "/tmp/b.bmp"}));
    // The box was put back to item 0 before the OK, and chooseFiles reads the index only after the
    // panel has closed.
    EXPECT_EQ(chosen, 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0][0], (Texts{"png", "bmp"}));
    EXPECT_EQ(seen[1][0], Texts{});  // no restriction
    EXPECT_EQ(seen[2][0], (Texts{"png", "bmp"}));
    // One comes from the preselection in attachFilter, two from the hook's own selections.
    EXPECT_EQ(refreshes, 3);  // refreshed after each change
}

// Runs the three choosing functions against the same user answers. The middle case shows that OK
// alone is not enough: without a URL all three answer false.
TEST(MacOSPanels, PanelAnswers)
{
    struct Case {
        const char* name;
        NSModalResponse response;
        Texts urls;
        bool expected;
    } cases[] = {
        {"OK with files", NSModalResponseOK, {"/x/one.txt"}, true},
        {"OK without a choice", NSModalResponseOK, {}, false},
        {"cancelled", NSModalResponseCancel, {"/x/one.txt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags start opposite to what an open panel for single files must show, so the check
        // after chooseFiles fails if the hook was never called.
        bool wasOpen = false, files = false, folders = true, several = true;
        std::string title, folder, name;
        // One hook serves all three calls and overwrites the captured values, so they have to be
        // checked before the next panel runs.
        HookScope hook([&](NSSavePanel& panel) {
            wasOpen = panel.isOpenPanel();
            title = panel.title;
            folder = panel.directoryURL;
            name = panel.nameFieldStringValue;
            // A save panel is no NSOpenPanel, so the cast may be made only after isOpenPanel has
            // said yes.
            if (wasOpen) {
                auto& open = static_cast<NSOpenPanel&>(panel);
                files = open.canChooseFiles;
                folders = open.canChooseDirectories;
                several = open.allowsMultipleSelection;
                open.URLs = c.urls;
            }
            // selectNameForSave reads this single URL, the other two functions read the list; both
            // are filled from the same case.
            panel.URL = c.urls.empty() ? std::string() : c.urls[0];
            return c.response;
        });
        Texts paths;
        int chosen = 7;
        // An empty filter makes a combo box without items, so the filter index 3 is out of range
        // and attachFilter must pass over it without harm to the answer.
        EXPECT_EQ(MacOSPanels::chooseFiles("Pick", "/x", false, "", paths, 3, chosen), c.expected);
        EXPECT_TRUE(wasOpen && files && !folders && !several);
        EXPECT_EQ(title, "Pick");
        EXPECT_EQ(folder, "/x");
        std::string saved;
        EXPECT_EQ(MacOSPanels::selectNameForSave("Save", "/y", "report.pdf", "PDF|*.pdf", saved, 0, chosen),
                  c.expected);
        EXPECT_FALSE(wasOpen);
        EXPECT_EQ(name, "report.pdf");
        // Only a successful call writes its results. The filter "PDF|*.pdf" has one item,
        // preselected by index 0, hence the 0 expected in chosen.
        if (c.expected) {
            EXPECT_EQ(saved, c.urls[0]);
            EXPECT_EQ(chosen, 0);
        }
        std::string dir;
        EXPECT_EQ(MacOSPanels::selectDirectory("Folder", dir), c.expected);
        // The hook's values now come from the folder panel, where files and folders have changed
        // places against chooseFiles.
        EXPECT_TRUE(wasOpen && !files && folders && !several);
        if (c.expected) {
            EXPECT_EQ(dir, c.urls[0]);
        }
    }
}

TEST(MacOSPanels, Workspace)
{
    NSWorkspace& workspace = NSWorkspace::sharedWorkspace();
    // The workspace is shared by the whole process, so requests left by other tests would upset
    // the count of two.
    workspace.requests.clear();
    EXPECT_TRUE(MacOSPanels::launchApp("/Applications/Tool.app", {"-a", "b c"}));
    EXPECT_TRUE(MacOSPanels::openDocument("/tmp/doc.pdf"));
    ASSERT_EQ(workspace.requests.size(), 2u);
    EXPECT_EQ(workspace.requests[0].what, "launch");
    EXPECT_EQ(workspace.requests[0].path, "/Applications/Tool.app");
    // The argument with a blank stays one element: the list is handed on as it is, not joined into
    // a command line.
    EXPECT_EQ(workspace.requests[0].arguments, (Texts{"-a", "b c"}));
    EXPECT_EQ(workspace.requests[1].what, "open");
    EXPECT_EQ(workspace.requests[1].path, "/tmp/doc.pdf");
}

// Goes through platform::messageBox, whose function pointer starts out at alertBox, and so covers
// the whole way from the message kind to the alert. The last row answers with the alternate button
// on purpose: without buttons the result is true whatever was pressed.
TEST(MacOSLayer, AlertAndConfirmationAsRecorded)
{
    struct Case {
        platform::MessageKind kind;
        int response;  // the button the user chooses
        bool expected;
        bool buttons;
        const char* source;
    } cases[] = {
        {platform::MessageConfirm, kCFUserNotificationDefaultResponse, true, true, "default button Yes answers true"},
        {platform::MessageConfirm, kCFUserNotificationAlternateResponse, false, true, "No answers false"},
        {platform::MessageConfirm, kCFUserNotificationCancelResponse, false, true, "closed: not a Yes"},
        {platform::MessageAlert, kCFUserNotificationAlternateResponse, true, false, "an alert answers true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Clears the record for each case, so that the single alert examined below belongs to this
        // one.
        macstandin::clearAlerts();
        macstandin::setAlertResponse(c.response);
        EXPECT_EQ(platform::messageBox("Продолжить?", c.kind), c.expected);
        ASSERT_EQ(macstandin::alerts().size(), 1u);
        const macstandin::Alert& alert = macstandin::alerts()[0];
        EXPECT_EQ(alert.timeout, 0);  // no time-out
        EXPECT_EQ(alert.flags, static_cast<CFOptionFlags>(kCFUserNotificationNoteAlertLevel));
        EXPECT_FALSE(alert.icon || alert.sound || alert.localization);
        // alertBox passes an empty title, which cfText turns into an empty string rather than
        // null.
        EXPECT_EQ(alert.header, "");
        // Text outside ASCII shows that the UTF-8 bytes come through cfText unchanged.
        EXPECT_EQ(alert.message, "Продолжить?");
        EXPECT_EQ(alert.hasDefault, c.buttons);
        EXPECT_EQ(alert.hasAlternate, c.buttons);
        EXPECT_FALSE(alert.hasOther);
        if (c.buttons) {
            EXPECT_EQ(alert.defaultButton, "Yes");
            EXPECT_EQ(alert.alternateButton, "No");
        }
    }
    macstandin::setAlertResponse(-1);
}

namespace {
// Turns a folder into a bundle by giving it an Info.plist with the identifier. The path stands in
// single quotes in a shell command, so it must not contain one itself. A failed ASSERT leaves this
// helper only; the calling test goes on.
void makeBundle(const std::string& path, const std::string& id)
{
    ASSERT_EQ(std::system(("mkdir -p '" + path + "/Contents'").c_str()), 0);
    // The unnamed stream is closed at the end of the statement, so the file is complete before a
    // lookup reads it.
    std::ofstream(path + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n<key>CFBundleIdentifier</key>\n<string>" << id
        << "</string>\n</dict></plist>\n";
}
} // namespace

TEST(MacOSLayer, ExtensionRefIsTheFirstPlugIn)
{
    const std::string root = testsupport::tempDir();
    // Points the bundle lookup at the temporary folder and therefore has to come before the first
    // getExtensionRef.
    setenv("TESSARY_MAC_BUNDLES", root.c_str(), 1);
    // No such application yet: null.
    EXPECT_EQ(getExtensionRef(), nullptr);
    // A neighbour with another identifier, which the lookup has to pass over.
    makeBundle(root + "/Applications/Other.app", "vorn.Other");
    makeBundle(root + "/Applications/Vorn/Adapter.app", "vorn.ExtCompAdapter");
    // The application without plug-ins: null.
    EXPECT_EQ(getExtensionRef(), nullptr);
    // B is made before A, so an answer of A cannot come from the order of creation.
    makeBundle(root + "/Applications/Vorn/Adapter.app/Contents/PlugIns/B.plugin", "vorn.B");
    makeBundle(root + "/Applications/Vorn/Adapter.app/Contents/PlugIns/A.plugin", "vorn.A");
    // The name sorts before "A.plugin", so this folder would be the answer if it were counted as a
    // bundle.
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/Applications/Vorn/Adapter.app/Contents/PlugIns/0-not-a-bundle'").c_str()), 0);
    const void* first = getExtensionRef();
    ASSERT_NE(first, nullptr);
    // The first bundle in name order; the folder without Info.plist is none.
    EXPECT_EQ(macstandin::text(CFBundleGetIdentifier(static_cast<CFBundleRef>(const_cast<void*>(first)))), "vorn.A");
    CFRelease(first);
    // Keeps later tests in this process from looking into this test's folder.
    unsetenv("TESSARY_MAC_BUNDLES");
}

TEST(MacOSLayer, ProgramFolderAndLibraries)
{
    char expected[PATH_MAX];
    // Resolves the ".." and any links, so that the two paths can be compared as plain text; the
    // slash is added below because programFolder ends its answer with one.
    ASSERT_NE(::realpath(TESSARY_BIN_DIR "/../tests", expected), nullptr);
    EXPECT_EQ(platform::programFolder(), std::string(expected) + "/");
    EXPECT_EQ(platform::loadLibrary("libm.so.6"), nullptr);  // only full paths
}
