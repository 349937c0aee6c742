// Windows command lines: splitting never fails, and quoting any argument list splits back to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>
#include <winprocess.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string line;
    for (size_t i = 0; i + 1 < size; i += 2)
        line += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    std::vector<std::u16string> args = winstandin::splitCommandLine(line);
    if (args.empty())
        __builtin_trap();
    // The first argument has no escapes and cannot hold a quote; the others round-trip.
    args[0].erase(std::remove(args[0].begin(), args[0].end(), u'"'), args[0].end());
    if (winstandin::splitCommandLine(winstandin::joinCommandLine(args)) != args)
        __builtin_trap();
    return 0;
}
