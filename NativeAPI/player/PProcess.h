#ifndef PPROCESS_H
#define PPROCESS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PError.h"
#include "PString.h"

// Starting outside programs.
class PProcess {
public:
    // Runs the command through the shell (its output discarded) and waits for it. Code 0 when
    // the shell exited with status 0; 65535 + errno when the shell could not be started; 1 when
    // it exited with another status (127 for a command it did not find) or was ended by a signal.
    static PError execCommand(const PString& command);
    // Not supported: always code 1, "Operation is not supported".
    static PError startDetached(const PString& program, const std::vector<PString>& arguments = {});
};

namespace player {

// The calling thread's own engine, seeded once from the system's random device.
std::mt19937_64& randomEngine();
// Uniform in [a, b]; the bounds are swapped when a is above b.
uint32_t randomInt(uint32_t a, uint32_t b);
// a + (b - a) * x, x the engine's next output over 2^64.
double randomReal(double a, double b);
// `length` bytes drawn from the alphabet; empty for an empty alphabet or a length below 1.
std::string randomString(int length, const std::string& alphabet);

enum RandomCharacterClass : unsigned { rcDigits = 1 };
// Bit 0 (rcDigits): digits; no other class is known, so without it the result is empty.
std::string randomString(int length, unsigned classes);

} // namespace player

#endif
