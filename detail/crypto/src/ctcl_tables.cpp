#include "ctcl_tables.h"

#include "crypto_proxy.h"
#include "ctcl.h"

// Static initialisation builds these in the order they are defined here; the algorithm
// records read ctclOidGroups and the providers read the families.

const std::map<int32_t, uint32_t> ctclOidGroups = {
    {ctclPublicKey, 3},  // CRYPT_PUBKEY_ALG_OID_GROUP_ID
    {ctclDigest, 1},     // CRYPT_HASH_ALG_OID_GROUP_ID
    {ctclSignature, 4},  // CRYPT_SIGN_ALG_OID_GROUP_ID
};

const std::map<int32_t, std::vector<uint32_t>> ctclProviderVendors = {
    {1, {2, 77, 78}},
    {2, {75, 80, 81}},
};

uint32_t ctclOidGroupOfKind(int32_t kind)
{
    const auto it = ctclOidGroups.find(kind);
    return it == ctclOidGroups.end() ? 0 : it->second;
}

namespace {

CtclAlgorithm row(int32_t kind, uint32_t algId, const char* oid)
{
    return CtclAlgorithm{kind, algId, oid, ctclOidGroupOfKind(kind)};
}

std::vector<CtclAlgorithm> familyRows(int32_t family)
{
    return std::vector<CtclAlgorithm>(ctclAlgorithms.begin() + 3 * (family - 1),
                                      ctclAlgorithms.begin() + 3 * family);
}

const CtclAlgorithmFamily* familyOf(int32_t family)
{
    for (const CtclAlgorithmFamily& f : ctclAlgorithmFamilies)
        if (f.family == family)
            return &f;
    return nullptr;
}

} // namespace

// Signature records carry the digest's ALG_ID, as the providers expect it.
const std::vector<CtclAlgorithm> ctclAlgorithms = {
    row(ctclDigest, 0x801E, "1.2.643.2.2.9"),
    row(ctclPublicKey, 0x2E23, "1.2.643.2.2.19"),
    row(ctclSignature, 0x801E, "1.2.643.2.2.3"),
    row(ctclDigest, 0x8021, "1.2.643.7.1.1.2.2"),
    row(ctclPublicKey, 0x2E49, "1.2.643.7.1.1.1.1"),
    row(ctclSignature, 0x8021, "1.2.643.7.1.1.3.2"),
    row(ctclDigest, 0x8022, "1.2.643.7.1.1.2.3"),
    row(ctclPublicKey, 0x2E3D, "1.2.643.7.1.1.1.2"),
    row(ctclSignature, 0x8022, "1.2.643.7.1.1.3.3"),
};

const std::list<CtclAlgorithmFamily> ctclAlgorithmFamilies = {
    {1, familyRows(1)},
    {2, familyRows(2)},
    {3, familyRows(3)},
};

const std::list<CtclProvider> ctclProviders = {
    {2, "Infotecs Cryptographic Service Provider", familyOf(1)},
    {75, "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", familyOf(1)},
    {80, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", familyOf(2)},
    {81, "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", familyOf(3)},
    {77, "Infotecs GOST 2012/512 Cryptographic Service Provider", familyOf(2)},
    {78, "Infotecs GOST 2012/1024 Cryptographic Service Provider", familyOf(3)},
};

namespace {
const char base64AlphabetText[] = "+/0123456789=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof(base64AlphabetText) == 66, "65 characters and the terminator");
} // namespace

const std::set<char> base64Alphabet(base64AlphabetText, base64AlphabetText + 65);

const std::map<int32_t, std::u16string> ctclMessages = [] {
    std::map<int32_t, std::u16string> messages;
    for (std::size_t i = 0; i < ctclErrorTableSize; ++i)
        messages.emplace(ctclErrorTable[i].code, ctclErrorTable[i].text);
    return messages;
}();

int32_t ctclProviderFamilyOfAlg(uint32_t type)
{
    for (const auto& vendor : ctclProviderVendors)
        for (uint32_t t : vendor.second)
            if (t == type)
                return vendor.first;
    return 0;
}

namespace {

const CtclProvider* providerOfType(uint32_t type)
{
    for (const CtclProvider& p : ctclProviders)
        if (p.type == type)
            return &p;
    return nullptr;
}

void setError(int32_t* error, int32_t code)
{
    if (error)
        *error = code;
}

} // namespace

const CtclProvider* ctclProviderOfHandle(HCRYPTPROV prov, int32_t* error)
{
    setError(error, 0);
    if (prov == 0) {
        setError(error, 1);
        return nullptr;
    }
    DWORD type = 0;
    DWORD size = sizeof(type);
    if (!thread_crypto_proxy().proxyCryptGetProvParam(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0)) {
        setError(error, 35);
        return nullptr;
    }
    const CtclProvider* provider = providerOfType(type);
    if (!provider)
        setError(error, 130);
    return provider;
}

std::string ctclAlgorithmOidOfKind(HCRYPTPROV prov, int32_t kind, int32_t* error)
{
    const CtclProvider* provider = ctclProviderOfHandle(prov, error);
    if (!provider)
        return std::string();
    if (provider->family)
        for (const CtclAlgorithm& a : provider->family->algorithms)
            if (a.kind == kind)
                return a.oid;
    setError(error, 130);
    return std::string();
}

int32_t ctclFamilyOfType(uint32_t type, int32_t* error)
{
    setError(error, 0);
    const CtclProvider* provider = providerOfType(type);
    if (!provider || !provider->family) {
        setError(error, 132);
        return 0;
    }
    return provider->family->family;
}

std::string ctclNameOfType(uint32_t type, int32_t* error)
{
    setError(error, 0);
    const CtclProvider* provider = providerOfType(type);
    if (!provider) {
        setError(error, 132);
        return std::string();
    }
    return provider->name;
}
