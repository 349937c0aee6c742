#pragma once
// The constants each build of the host carries. On this platform "X.dll" is "libX.so".
#include <cstdint>

namespace iehost {

struct IeBuildConstants {
    const char16_t* baseName;         // also the AppID
    const char16_t* moduleFileName;
    const char16_t* componentFileName;  // the add-in library loaded next to the host
    const char16_t* productName;
    const char16_t* version;          // file and product version
    bool gen2024;                     // LectorinIE: 2024 builds; StribbonIE: 2021 builds
    int32_t typeComponent;            // 1 COM add-in, 2 native add-in
};

// The rows of every build, i386 ones included.
extern const IeBuildConstants kLectorinIE64;
extern const IeBuildConstants kLectorinIE32;
extern const IeBuildConstants kStribbonIE64;
extern const IeBuildConstants kStribbonIE32;

// The build this library is; each library defines it.
const IeBuildConstants& ieBuild();

} // namespace iehost
