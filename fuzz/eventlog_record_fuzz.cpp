// Kept Event Log records read back by the recorder.
#include <cstddef>
#include <cstdint>
#include <string>

#include <winevtlog.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    winstandin::eventlog::Event event;
    winstandin::eventlog::parseEvent(std::string(reinterpret_cast<const char*>(data), size), event);
    return 0;
}
