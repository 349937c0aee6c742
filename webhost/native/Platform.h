#pragma once
// What the host asks of its platform layer: its own folder, the dynamic loader and the
// message box.
#include <string>

namespace webhost {
namespace platform {

// The folder of the program's own file, ending in "/"; empty when it cannot be told.
std::string programFolder();
// Whether loading an add-in gives up at once, with nothing logged, when the program's folder
// cannot be told (macOS); elsewhere the empty path goes on to the loader, which refuses it.
bool addInNeedsProgramFolder();

void* loadLibrary(const std::string& path);
void* findSymbol(void* library, const char* name);
void unloadLibrary(void* library);

enum MessageKind { MessageConfirm = 0, MessageAlert = 1 };

// A modal box with the text; answers true only for a confirmation answered Yes.
using MessageBoxFn = bool (*)(const std::string& text, MessageKind kind);
// The program's toolkit sets its box at start-up; without one, or without a display, no
// box is shown and the answer is false.
void setMessageBox(MessageBoxFn box);
bool messageBox(const std::string& text, MessageKind kind);

// Narrow-text helpers; only the blank counts.
std::string ltrim(const std::string& text);
std::string rtrim(const std::string& text);
std::string trim(const std::string& text);

} // namespace platform
} // namespace webhost
