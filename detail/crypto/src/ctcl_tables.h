#ifndef SIGVAULT_CTCL_TABLES_H
#define SIGVAULT_CTCL_TABLES_H

// The support library's constant tables: GOST algorithms, their families and providers,
// the Base64 alphabet of the lenient reader and the texts of the library's result codes.

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

enum CtclAlgorithmKind : int32_t { ctclPublicKey = 1, ctclDigest = 2, ctclSignature = 3 };

struct CtclAlgorithm {
    int32_t kind;
    uint32_t algId;
    std::string oid;
    uint32_t oidGroup;
};

struct CtclAlgorithmFamily {
    int32_t family;
    std::vector<CtclAlgorithm> algorithms;
};

struct CtclProvider {
    uint32_t type;
    std::string name;
    const CtclAlgorithmFamily* family;  // null when the family number is not in the list
};

extern const std::map<int32_t, uint32_t> ctclOidGroups;
extern const std::map<int32_t, std::vector<uint32_t>> ctclProviderVendors;
extern const std::vector<CtclAlgorithm> ctclAlgorithms;
extern const std::list<CtclAlgorithmFamily> ctclAlgorithmFamilies;
extern const std::list<CtclProvider> ctclProviders;
extern const std::set<char> base64Alphabet;

// The result-code texts of the support library (145 codes); CTCLError and the add-in's
// support-library errors read the same table.
extern const std::map<int32_t, std::u16string> ctclMessages;

uint32_t ctclOidGroupOfKind(int32_t kind);
// The vendor whose provider list holds the type: 1 Infotecs, 2 Crypto-Pro, 0 none.
int32_t ctclProviderFamilyOfAlg(uint32_t type);

// Lookups that report through the support library's error number: 0 when they succeed,
// else the code they set (1, 35, 130, 132).
const CtclProvider* ctclProviderOfHandle(HCRYPTPROV prov, int32_t* error);
std::string ctclAlgorithmOidOfKind(HCRYPTPROV prov, int32_t kind, int32_t* error);
int32_t ctclFamilyOfType(uint32_t type, int32_t* error);
std::string ctclNameOfType(uint32_t type, int32_t* error);

#endif
