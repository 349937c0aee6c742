// The SetLogging request: the whole input is the XML text. Log files stay in the scratch
// folder (requests naming any other path are skipped), datagrams go to the loopback address
// only and system-log records nowhere. A MakeBarcode call afterwards sends traces through
// whatever sink the request set up.
#include <cstdint>
#include <string>

#include <unistd.h>

#include "AddInCalls.h"
#include "FuzzScratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzscratch::confineLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzscratch::InFolder inScratch;
    const std::string request(reinterpret_cast<const char*>(data), size);
    // The guard reads the text the add-in will get: UTF-8 through the host's UTF-16.
    const addinhost::HostString wide = addinhost::toUtf16(request);
    const std::string seen = addinhost::toUtf8(wide.c_str(), wide.size());
    std::string file;
    if (!fuzzscratch::loggingRequestAllowed(seen, &file))
        return -1;
    {
        FuzzAddIn addIn;
        addIn.callWithText("SetLogging", request);
        addIn.callWithText("MakeBarcode",
                           "<MakeBarcode><Parameters><CodeType>16</CodeType><CodeValue>log</CodeValue>"
                           "<Width>40</Width><Height>40</Height></Parameters></MakeBarcode>");
    }
    if (!file.empty())
        unlink(file.c_str());
    return 0;
}
