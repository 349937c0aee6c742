// A Parameters document as a caller hands it over: read, written back and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PlatformNativeBaseCEL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PString text(std::string(reinterpret_cast<const char*>(data), size));
    PError error;
    const PPropertyBag bag = readParametersXML(text, &error);
    readParametersXML(writeParametersXML(bag), &error);
    return 0;
}
