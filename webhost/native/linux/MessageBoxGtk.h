#pragma once
// The GTK message box of the Linux hosts (GTK 3 in the 2024 programs, GTK 2 in the 2021 ones).

namespace webhost {
namespace platform {

// Start-up of the program's toolkit: keeps GTK from touching the C locale and installs the
// box. GTK itself starts only when a box is first shown, and only when a display is there.
void startGtk();

} // namespace platform
} // namespace webhost
