// The Linux host programs: one source, built once per program with its names.
#include "AddInServiceEx.h"
#include "BuildConstants.h"
#include "MessageBoxGtk.h"
#include "hosts_chrome.h"

#if !defined(HOST_NAME) || !defined(HOST_COMPONENT)
#error "HOST_NAME and HOST_COMPONENT name the program and its add-in library"
#endif

int main(int argc, char** argv)
{
    using namespace webhost;
#if defined(HOST_GEN_2021)
    // HOST_GEN_2021 picks the generation at compile time; a build without it is Gen2024.
    const HostGeneration generation = HostGeneration::Gen2021;
#else
    const HostGeneration generation = HostGeneration::Gen2024;
#endif
    // Set before hostMain, which runs the whole message loop and returns only with the exit code.
    setBuildConstants({HOST_NAME, HOST_COMPONENT, AddInComponentNative, generation, "/tmp"});
    return hostMain(
        argc, argv, []() { return make_object<AddInServiceEx>(); }, []() { platform::startGtk(); });
}
