// The MakeBarcode request: the whole input is the XML text, as the host passes it.
#include <cstdint>
#include <string>

#include "AddInCalls.h"
#include "FuzzScratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzscratch::confineLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAddIn addIn;
    const std::string answer =
        addIn.callWithText("MakeBarcode", std::string(reinterpret_cast<const char*>(data), size));
    // Whatever the request, the answer is a well-formed document.
    PXmlDocument document;
    if (!answer.empty() && !document.setContent(answer))
        __builtin_trap();
    return 0;
}
