#ifndef GDI_STANDIN_CONTROL_H
#define GDI_STANDIN_CONTROL_H

// Control of the GDI stand-in: where its fonts come from, what it counts and which calls
// it makes fail. The font folder is $TESSARY_GDI_FONT_DIR unless set here.

#include <string>

namespace winstandin {
namespace gdi {

void setFontFolder(const std::string& folder);  // empty: back to the environment
std::string fontFolder();

struct Switches {
    bool noScreenDC = false;        // GetDC answers null
    bool failCreateFont = false;    // CreateFontIndirectA answers null
    bool failCompatibleDC = false;  // CreateCompatibleDC answers null
    bool zeroFontSize = false;      // GetFontData without a buffer answers 0
    bool fontSizeError = false;     // GetFontData without a buffer answers GDI_ERROR
    bool shortRead = false;         // GetFontData with a buffer reads one byte less
    bool reverseOrder = false;      // EnumFontFamiliesExA reports the faces last first
};
void setSwitches(const Switches& switches);
Switches switches();

// Device contexts (screen and memory) and fonts made and not yet released.
int liveDeviceContexts();
int liveFonts();
// Every GDI call since the last reset.
int callCount();
// Switches off, counters to 0; live handles stay counted.
void reset();

} // namespace gdi
} // namespace winstandin

#endif
