// The host programs built for COM add-ins: the Linux programs with typeComponent 1, which
// initialise COM once for the process.
#include "AddInServiceEx.h"
#include "BuildConstants.h"
#include "ComService.h"
#include "MessageBoxGtk.h"
#include "hosts_chrome.h"

#include <ole2.h>

#if !defined(HOST_NAME) || !defined(HOST_COMPONENT)
#error "HOST_NAME and HOST_COMPONENT name the program and its add-in library"
#endif

int main(int argc, char** argv)
{
    using namespace webhost;
#if defined(HOST_GEN_2021)
    const HostGeneration generation = HostGeneration::Gen2021;
#else
    const HostGeneration generation = HostGeneration::Gen2024;
#endif
    setBuildConstants({HOST_NAME, HOST_COMPONENT, AddInComponentCOM, generation, "/tmp"});
    installComSupport();
    const int code = hostMain(
        argc, argv, []() { return make_object<AddInServiceEx>(); },
        []() {
            CoInitialize(nullptr);
            platform::startGtk();
        });
    CoUninitialize();
    return code;
}
