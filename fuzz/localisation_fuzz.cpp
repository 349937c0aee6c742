// Localisation documents of both layouts loaded into a table of their own, then listed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PTranslation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PTranslation table;
    table.loadTrForLocale(65536, PString(text));
    PError error;
    table.load(text, &error);
    const int locales[] = {1, 2, 65536};
    for (int locale : locales)
        for (const PString& key : table.keys(locale))
            table.tr(key, PString(), PLocale::LocaleID(locale));
    return 0;
}
