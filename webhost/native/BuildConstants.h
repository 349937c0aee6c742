#pragma once
// The constants each host program is built with: its own file name, the add-in library it
// looks for beside itself, the kind of add-in it accepts and the generation it follows.
#include <cstdint>

namespace webhost {

enum AddInComponentType : int32_t {
    AddInComponentCOM = 1,
    AddInComponentNative = 2,
    AddInComponentJava = 3
};

// The two generations of the hosts differ in the reply text (indented or compact), the
// JSON reader, target ids and the default service, and how strictly text converts.
enum class HostGeneration { Gen2021, Gen2024 };

struct BuildConstants {
    const char* nameFilePrj;
    const char* nameFileComponent;
    AddInComponentType typeComponent;
    HostGeneration generation;
    const char* logFolder;  // the log is <logFolder>/<nameFilePrj>.txt when that file exists
};

// Set once by the program before anything else runs; until then a 2024 host without an
// add-in library name.
const BuildConstants& buildConstants();
void setBuildConstants(const BuildConstants& constants);

inline bool isGen2024() { return buildConstants().generation == HostGeneration::Gen2024; }

} // namespace webhost
