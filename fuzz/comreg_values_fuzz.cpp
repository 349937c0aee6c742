// The registry's value files and key folder names, as they are read back from disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <winreg.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace com = winstandin::com;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<com::RegistryValue> values;
    if (com::parseValues(text, values)) {
        // What was read is written back and read again unchanged.
        std::vector<com::RegistryValue> again;
        if (!com::parseValues(com::formatValues(values), again) || again.size() != values.size())
            std::abort();
        for (size_t i = 0; i < values.size(); ++i)
            if (again[i].name != values[i].name || again[i].type != values[i].type || again[i].data != values[i].data)
                std::abort();
    }
    std::u16string name;
    if (com::keyNameOfFolder(text, name)) {
        std::u16string back;
        if (!com::keyNameOfFolder(com::keyFolderName(name), back))
            std::abort();
    }
    return 0;
}
