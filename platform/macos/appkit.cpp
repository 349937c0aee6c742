// The panel classes: nothing is drawn; runModal lets the hook play the user.
#include "AppKit/AppKit.h"

#include <mutex>

namespace {
NSSavePanel::RunModalHook& hook()
{
    static NSSavePanel::RunModalHook h;
    return h;
}
} // namespace

int CGShieldingWindowLevel() { return 2147483628; }

NSView::~NSView()
{
    for (NSView* view : subviews)
        delete view;
}

void NSComboBox::selectItemAtIndex(NSInteger index)
{
    if (index < 0 || index >= numberOfItems())
        return;
    selected = index;
    if (delegate)
        delegate->comboBoxSelectionDidChange(this);
}

void NSSavePanel::setRunModalHook(RunModalHook h) { hook() = std::move(h); }

NSSavePanel::~NSSavePanel() { delete accessoryView; }

NSModalResponse NSSavePanel::runModal() { return hook() ? hook()(*this) : NSModalResponseCancel; }

NSWorkspace& NSWorkspace::sharedWorkspace()
{
    static NSWorkspace workspace;
    return workspace;
}

bool NSWorkspace::launchApplicationAtURL(const std::string& path, const std::vector<std::string>& arguments)
{
    requests.push_back({"launch", path, arguments});
    return true;
}

bool NSWorkspace::openFile(const std::string& path)
{
    requests.push_back({"open", path, {}});
    return true;
}
