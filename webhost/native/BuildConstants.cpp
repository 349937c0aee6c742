/*
 * Keeps one process-wide copy of the constants; setting it replaces the whole struct, whose
 * strings are held by pointer.
 */
#include "BuildConstants.h"

namespace webhost {

namespace {
BuildConstants g_constants = {"nmhost", "", AddInComponentNative, HostGeneration::Gen2024, "/tmp"};
}

const BuildConstants& buildConstants() { return g_constants; }

void setBuildConstants(const BuildConstants& constants) { g_constants = constants; }

} // namespace webhost
