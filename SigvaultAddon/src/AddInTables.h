#ifndef SIGVAULT_ADDIN_TABLES_H
#define SIGVAULT_ADDIN_TABLES_H

// The method and property tables of "Sigvault" and the text form of the OIDMap property.

#include <map>
#include <string>
#include <vector>

struct MethodRow {
    const char16_t* english;
    const char16_t* russian;
    long params;
    bool hasValue;
};

constexpr long methodCount = 66;
constexpr long propertyCount = 8;

extern const MethodRow methodTable[methodCount];
extern const std::vector<std::u16string> englishMethodNames;
extern const std::vector<std::u16string> russianMethodNames;
extern const std::vector<std::u16string> englishPropertyNames;
extern const std::vector<std::u16string> russianPropertyNames;

// English names first, then Russian; -1 when neither holds the name.
long findName(const std::vector<std::u16string>& english, const std::vector<std::u16string>& russian,
              const std::u16string& name);

using NarrowOidMap = std::map<std::string, std::string>;

// "<key> <value>\n" per entry, keys in byte order; UTF-8 in, UTF-16 out.
std::u16string oidMapText(const NarrowOidMap& map);
// Reads bracketed pairs from UTF-8 text into an emptied map; the first pair of a key wins.
void parseOidMapText(const std::string& text, NarrowOidMap& map);

#endif
