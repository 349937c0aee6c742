/*
 * Builds and runs the open, save and folder panels, hands programs and documents to the workspace,
 * shows alerts and looks up a plug-in bundle. For a file panel the filter text becomes
 * descriptions and extension lists of equal length; the descriptions fill a combo box, and the
 * chosen index selects the list that CustomPanelDelegate puts on the panel. Panel, box and
 * delegate are tied by plain pointers, so the delegate has to outlive runModal. Paths are written
 * only after the panel was confirmed with OK.
 */
#include "MacOSPanels.h"

#include <CoreFoundation/CoreFoundation.h>

#include <memory>

namespace webhost {

namespace {

// Keeps empty pieces: "a||b" gives three parts, and empty text gives one empty part, so the result
// always has an element.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

// A string from UTF-8 bytes; text that is not UTF-8 gives an empty string rather than none.
CFStringRef cfText(const std::string& text)
{
    // Whichever string is returned, the caller owns it and has to release it.
    CFStringRef out = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    return out ? out : CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8);
}

// The accessory view with the filter's combo box; the panel owns it.
NSComboBox* addFilterBox(NSSavePanel& panel, const std::vector<std::string>& descriptions)
{
    auto* view = new NSView(NSMakeRect(0, 0, 420, 32));
    auto* box = new NSComboBox(NSMakeRect(0, 2, 400, 26));
    box->editable = false;
    for (const std::string& item : descriptions)
        box->addItemWithObjectValue(item);
    view->addSubview(box);
    panel.accessoryView = view;
    return box;
}

} // namespace

void CustomPanelDelegate::comboBoxSelectionDidChange(NSComboBox* comboBox)
{
    // A missing box counts as no selection, and an index without a list is passed over; both leave
    // the panel's types as they were.
    const NSInteger index = comboBox ? comboBox->indexOfSelectedItem() : -1;
    if (!m_panel || index < 0 || static_cast<size_t>(index) >= m_lists.size())
        return;
    m_panel->allowedFileTypes = m_lists[static_cast<size_t>(index)];
    // Makes the panel judge the files already on show again by the new types.
    m_panel->validateVisibleColumns();
}

namespace MacOSPanels {

void processFilter(const std::string& filter, std::vector<std::string>& descriptions,
                   std::vector<std::vector<std::string>>& extensions)
{
    descriptions.clear();
    extensions.clear();
    if (filter.empty())
        return;
    const std::vector<std::string> parts = split(filter, '|');
    // Even parts are descriptions, odd ones their patterns. In "A|*.a|B" the last description has
    // no partner: its patterns are empty text, which splits into one empty piece, fails the "*."
    // test and leaves an empty list, so both outputs keep the same length.
    for (size_t i = 0; i < parts.size(); i += 2) {
        descriptions.push_back(parts[i]);
        std::vector<std::string> list;
        const std::string patterns = i + 1 < parts.size() ? parts[i + 1] : std::string();
        for (const std::string& pattern : split(patterns, ';')) {
            // Stopping here matters as much as clearing: without the break, "*.png;*.*;*.bmp"
            // would go on and end with bmp alone instead of no restriction.
            if (pattern.compare(0, 2, "*.") != 0 || (pattern.size() > 2 && pattern[2] == '*')) {
                list.clear();
                break;
            }
            list.push_back(pattern.substr(2));
        }
        extensions.push_back(list);
    }
}

namespace {

// The combo box and its delegate for a panel with a filter; the delegate lives as long as
// the panel runs.
std::unique_ptr<CustomPanelDelegate> attachFilter(NSSavePanel& panel, const std::string& filter, int filterIndex,
                                                  NSComboBox*& box)
{
    std::vector<std::string> descriptions;
    std::vector<std::vector<std::string>> lists;
    processFilter(filter, descriptions, lists);
    box = addFilterBox(panel, descriptions);
    std::unique_ptr<CustomPanelDelegate> delegate(new CustomPanelDelegate(&panel, lists));
    box->delegate = delegate.get();
    panel.delegate = delegate.get();
    // The delegates are in place before this selection, so it already reaches
    // comboBoxSelectionDidChange and gives the panel its first types. An index outside the items,
    // such as 0 with an empty filter, selects nothing.
    if (filterIndex >= 0 && filterIndex < box->numberOfItems())
        box->selectItemAtIndex(filterIndex);
    return delegate;
}

} // namespace

bool chooseFiles(const std::string& title, const std::string& folder, bool allowSeveral, const std::string& filter,
                 std::vector<std::string>& paths, int filterIndex, int& chosenFilterIndex)
{
    NSOpenPanel panel;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = false;
    panel.allowsMultipleSelection = allowSeveral;
    panel.title = title;
    panel.directoryURL = folder;
    // The shielding level lies above that of ordinary windows, so the browser's window does not
    // cover the panel.
    panel.level = CGShieldingWindowLevel();
    NSComboBox* box = nullptr;
    // The result must be kept in a variable: dropped at once, the delegate would be destroyed
    // before runModal and leave the box and the panel with dangling pointers.
    const auto delegate = attachFilter(panel, filter, filterIndex, box);
    if (panel.runModal() != NSModalResponseOK)
        return false;
    // Appends, so paths the caller already had in the list stay in front.
    for (const std::string& url : panel.URLs)
        paths.push_back(url);
    chosenFilterIndex = static_cast<int>(box->indexOfSelectedItem());
    return !panel.URLs.empty();
}

bool selectNameForSave(const std::string& title, const std::string& folder, const std::string& defaultName,
                       const std::string& filter, std::string& path, int filterIndex, int& chosenFilterIndex)
{
    NSSavePanel panel;
    panel.title = title;
    panel.directoryURL = folder;
    panel.nameFieldStringValue = defaultName;
    panel.level = CGShieldingWindowLevel();
    NSComboBox* box = nullptr;
    const auto delegate = attachFilter(panel, filter, filterIndex, box);
    // An OK without a URL counts as a cancel; path and chosenFilterIndex then keep the caller's
    // values.
    if (panel.runModal() != NSModalResponseOK || panel.URL.empty())
        return false;
    path = panel.URL;
    chosenFilterIndex = static_cast<int>(box->indexOfSelectedItem());
    return true;
}

bool selectDirectory(const std::string& title, std::string& path)
{
    NSOpenPanel panel;
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.title = title;
    if (panel.runModal() != NSModalResponseOK || panel.URLs.empty())
        return false;
    path = panel.URLs.front();
    return true;
}

bool launchApp(const std::string& application, const std::vector<std::string>& arguments)
{
    NSWorkspace::sharedWorkspace().launchApplicationAtURL(application, arguments);
    // True means that the request was handed to the workspace.
    return true;
}

bool openDocument(const std::string& path)
{
    NSWorkspace::sharedWorkspace().openFile(path);
    return true;
}

bool messageBox(const std::string& title, const std::string& message, bool withButtons,
                const std::string& defaultButton, const std::string& alternateButton)
{
    CFStringRef header = cfText(title);
    CFStringRef text = cfText(message);
    // Null titles leave the alert with the system's own single default button.
    CFStringRef yes = withButtons ? cfText(defaultButton) : nullptr;
    CFStringRef no = withButtons ? cfText(alternateButton) : nullptr;
    // Preset to cancel, so that a display call that fails without writing a response is not taken
    // for a Yes.
    CFOptionFlags response = kCFUserNotificationCancelResponse;
    CFUserNotificationDisplayAlert(0, kCFUserNotificationNoteAlertLevel, nullptr, nullptr, nullptr, header, text, yes,
                                   no, nullptr, &response);
    // CFRelease must not be given null, which the two button texts are in an alert without
    // buttons.
    for (CFStringRef s : {header, text, yes, no})
        if (s)
            CFRelease(s);
    return withButtons ? response == kCFUserNotificationDefaultResponse : true;
}

} // namespace MacOSPanels

const void* getExtensionRef()
{
    CFStringRef id = CFStringCreateWithCString(kCFAllocatorDefault, "vorn.ExtCompAdapter", kCFStringEncodingUTF8);
    CFBundleRef app = CFBundleGetBundleWithIdentifier(id);
    // The identifier came from a Create call and is released here; the bundle came from a Get call
    // and is not ours to release.
    CFRelease(id);
    if (!app)
        return nullptr;
    CFURLRef plugIns = CFBundleCopyBuiltInPlugInsURL(app);
    if (!plugIns)
        return nullptr;
    CFArrayRef bundles = CFBundleCreateBundlesFromDirectory(kCFAllocatorDefault, plugIns, nullptr);
    CFRelease(plugIns);
    const void* first = nullptr;
    // The array holds the bundle, so it takes a reference of its own before the array is released;
    // without it the returned pointer could dangle.
    if (bundles && CFArrayGetCount(bundles) > 0)
        first = CFRetain(CFArrayGetValueAtIndex(bundles, 0));
    if (bundles)
        CFRelease(bundles);
    return first;
}

} // namespace webhost
