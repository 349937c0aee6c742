#pragma once
// The panels, workspace calls and alerts the macOS layer offers; every text is UTF-8.
#include <AppKit/AppKit.h>

#include <string>
#include <vector>

namespace webhost {

// Gives the panel the extensions of the item chosen in the combo box.
class CustomPanelDelegate : public NSComboBoxDelegate {
public:
    CustomPanelDelegate(NSSavePanel* panel, std::vector<std::vector<std::string>> lists)
        : m_panel(panel), m_lists(std::move(lists)) {}
    void comboBoxSelectionDidChange(NSComboBox* comboBox) override;
    const std::vector<std::vector<std::string>>& lists() const { return m_lists; }

private:
    NSSavePanel* m_panel;
    std::vector<std::vector<std::string>> m_lists;
};

namespace MacOSPanels {

// "Description|*.a;*.b|Description|*.c": one combo box item and one list of extensions per
// pair. A pattern other than "*.ext", or one whose extension begins with "*", empties its
// pair's list, which then allows every file type.
void processFilter(const std::string& filter, std::vector<std::string>& descriptions,
                   std::vector<std::vector<std::string>>& extensions);

bool chooseFiles(const std::string& title, const std::string& folder, bool allowSeveral, const std::string& filter,
                 std::vector<std::string>& paths, int filterIndex, int& chosenFilterIndex);
bool selectNameForSave(const std::string& title, const std::string& folder, const std::string& defaultName,
                       const std::string& filter, std::string& path, int filterIndex, int& chosenFilterIndex);
bool selectDirectory(const std::string& title, std::string& path);
bool launchApp(const std::string& application, const std::vector<std::string>& arguments);
bool openDocument(const std::string& path);
// With buttons: true when the default button was chosen; without: true.
bool messageBox(const std::string& title, const std::string& message, bool withButtons,
                const std::string& defaultButton, const std::string& alternateButton);

} // namespace MacOSPanels

// The first plug-in bundle of the application bundle "vorn.ExtCompAdapter"; null when there
// is none. The caller releases it.
const void* getExtensionRef();

} // namespace webhost
