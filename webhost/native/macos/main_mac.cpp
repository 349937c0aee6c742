// StribbonChrMac64: the 2021 host over the macOS layer. There is no COM here: a site of the
// COM kind stays without an adapter.
#include "AddInServiceEx.h"
#include "BuildConstants.h"
#include "ComSupport.h"
#include "hosts_chrome.h"

int main(int argc, char** argv)
{
    using namespace webhost;
    static const ComSupport noCom = {nullptr, nullptr, nullptr};
    setComSupport(&noCom);
    setBuildConstants({"StribbonChrMac64", "libStribbonNativeMac64_10_0_2_4.dylib", AddInComponentNative,
                       HostGeneration::Gen2021, "/tmp"});
    return hostMain(argc, argv, []() { return make_object<AddInServiceEx>(); });
}
