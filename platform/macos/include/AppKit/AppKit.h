#ifndef APPKIT_STANDIN_H
#define APPKIT_STANDIN_H

// The Cocoa classes of the macOS host's panels, as C++ objects: views, the combo box and
// its delegate, open and save panels and the shared workspace. A panel's runModal answers
// what the hook set with NSSavePanel::setRunModalHook decides (the tests play the user
// there); without a hook it answers NSModalResponseCancel. The workspace records what it
// is asked to start or open.

#include <functional>
#include <string>
#include <vector>

typedef long NSInteger;
typedef long NSModalResponse;

enum : NSModalResponse { NSModalResponseCancel = 0, NSModalResponseOK = 1 };

struct NSRect {
    double x, y, width, height;
};
inline NSRect NSMakeRect(double x, double y, double width, double height) { return NSRect{x, y, width, height}; }

// The window level above everything, for panels that must not hide behind the browser.
int CGShieldingWindowLevel();

class NSView {
public:
    explicit NSView(NSRect frame) : frame(frame) {}
    virtual ~NSView();
    void addSubview(NSView* view) { subviews.push_back(view); }  // owned by this view
    NSRect frame;
    std::vector<NSView*> subviews;
};

class NSComboBox;

class NSComboBoxDelegate {
public:
    virtual ~NSComboBoxDelegate() = default;
    virtual void comboBoxSelectionDidChange(NSComboBox* comboBox) = 0;
};

class NSComboBox : public NSView {
public:
    explicit NSComboBox(NSRect frame) : NSView(frame) {}
    void addItemWithObjectValue(const std::string& item) { items.push_back(item); }
    NSInteger numberOfItems() const { return static_cast<NSInteger>(items.size()); }
    // Tells the delegate, as a selection by the user does.
    void selectItemAtIndex(NSInteger index);
    NSInteger indexOfSelectedItem() const { return selected; }
    std::vector<std::string> items;
    bool editable = true;
    NSInteger selected = -1;
    NSComboBoxDelegate* delegate = nullptr;  // not owned
};

class NSSavePanel {
public:
    using RunModalHook = std::function<NSModalResponse(NSSavePanel& panel)>;
    static void setRunModalHook(RunModalHook hook);

    virtual ~NSSavePanel();
    NSModalResponse runModal();
    // Redraws the file list after a change of the allowed types.
    void validateVisibleColumns() { ++refreshes; }
    virtual bool isOpenPanel() const { return false; }

    std::string title;
    std::string directoryURL;
    std::string nameFieldStringValue;
    int level = 0;
    NSView* accessoryView = nullptr;          // owned by the panel
    NSComboBoxDelegate* delegate = nullptr;   // not owned
    std::vector<std::string> allowedFileTypes;  // empty: every type
    std::string URL;                            // the chosen file, set by the user
    int refreshes = 0;
};

class NSOpenPanel : public NSSavePanel {
public:
    bool isOpenPanel() const override { return true; }
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    std::vector<std::string> URLs;  // the chosen files or folders
};

class NSWorkspace {
public:
    static NSWorkspace& sharedWorkspace();
    bool launchApplicationAtURL(const std::string& path, const std::vector<std::string>& arguments);
    bool openFile(const std::string& path);
    struct Request {
        std::string what;  // "launch" or "open"
        std::string path;
        std::vector<std::string> arguments;
    };
    std::vector<Request> requests;
};

#endif
