// Bytes from a serial scanner, cut into codes; and a loader's result page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Ocranedock.h"
#include "SerialPortReader.h"

namespace {
// Feeds the input to the serial reader in two calls, so that a code can straddle them, and traps
// if the codes reported hold more UTF-16 units than the input has bytes.
struct Counter : portwatch::IReader {
    size_t units = 0;
    void OnReader(const std::u16string& code) override { units += code.size(); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Counter counter;
    portwatch::SerialPortReader reader(&counter);
    reader.OnData(data, size / 2);
    // An odd byte goes here: 5 bytes split into 2 and 3.
    reader.OnData(data + size / 2, size - size / 2);
    if (counter.units > size)
        __builtin_trap();
    const std::string page(reinterpret_cast<const char*>(data), size);
    if (ocranedock::htmlBody(page).size() > size)
        __builtin_trap();
    return 0;
}
