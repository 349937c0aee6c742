// INI text, parsed from memory and read back from a file in the scratch folder.
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "FuzzScratch.h"
#include "PError.h"
#include "PINIReader.h"
#include "PPropertyBag.h"
#include "PString.h"

namespace {

// Parses the input from memory and again from a file, then compares the error codes and the number
// of keys. A parse that reports an error must yield no keys; otherwise printableAndTrimmed has to
// accept each key and value, which means nonempty printable ASCII with no space at either end.
bool printableAndTrimmed(const std::string& s)
{
    if (s.empty() || s.front() == ' ' || s.back() == ' ')
        return false;
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The fuzzer calls this once, before the first input.
    fuzzscratch::folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PError error;
    const PPropertyBag bag = parseIniData(text, &error);
    if (error.code() != 0 && !bag.keys().empty())
        __builtin_trap();
    for (const PString& key : bag.keys()) {
        if (!printableAndTrimmed(key.toStdString()) ||
            !printableAndTrimmed(bag.value(key, PVariant()).toPString().toStdString()))
            __builtin_trap();
    }

    // The file name below is relative, so this object must live until the file is unlinked.
    fuzzscratch::InFolder inScratch;
    const char* const name = "settings.ini";
    if (FILE* file = std::fopen(name, "wb")) {
        std::fwrite(data, 1, size, file);
        // Closing flushes the buffered bytes; the reader would otherwise see a short file.
        std::fclose(file);
        PError fileError;
        const PPropertyBag fromFile = PINIReader::readSettings(PString(name), &fileError);
        // Empty input is left out of the comparison, so the two routes may answer it differently.
        if (!text.empty() &&
            (fileError.code() != error.code() || fromFile.keys().size() != bag.keys().size()))
            __builtin_trap();
        unlink(name);
    }
    return 0;
}
