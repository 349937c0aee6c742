// The host core as a program, with the probe service in place of the add-in service.
// NMHOST_CORE_LOG_DIR, when set, replaces /tmp as the folder of the log file, so that
// tests can run side by side.
#include "BuildConstants.h"
#include "ProbeService.h"
#include "hosts_chrome.h"

#include <cstdlib>

#ifndef NMHOST_CORE_NAME
#define NMHOST_CORE_NAME "nmhost-core"
#endif

int main(int argc, char** argv)
{
    using namespace webhost;
    const char* logFolder = std::getenv("NMHOST_CORE_LOG_DIR");
#if defined(NMHOST_CORE_2021)
    const HostGeneration generation = HostGeneration::Gen2021;
#else
    const HostGeneration generation = HostGeneration::Gen2024;
#endif
    setBuildConstants({NMHOST_CORE_NAME, "", AddInComponentNative, generation, logFolder ? logFolder : "/tmp"});
    return hostMain(argc, argv, []() { return make_object<ProbeService>(); });
}
