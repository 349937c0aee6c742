// Provider and algorithm methods: the providers of the machine and the algorithms of one.
#include "CXMLDSign.h"
#include "HandlerFrame.h"

#include "VariantGetters.h"
#include "certificate_record.h"
#include "crypto_context.h"
#include "host_string.h"
#include "provider_info.h"
#include "provider_walk.h"
#include "utf_conversion.h"

using addon_exception::CryptoException;

namespace {

// One algorithm walk for the whole process, as the provider keeps one context for it.
bool algorithmWalkStarts = true;

// The value must not be null; both callers test their parameters before they get here.
void setInteger(tVariant* value, int32_t number)
{
    value->type = TV_I4;
    value->value.i32 = number;
}

} // namespace

bool CXMLDSign::callEnumCryptoProviders(tVariant* result, const Params& p)
{
    // Answers false without reporting anything, before guarded is entered.
    if (!p.values)
        return false;
    return guarded(result, Catches::FamilyAndPError, [&] {
        std::u16string name;
        DWORD type = 0;
        const bool found = enum_crypto_providers(providerPosition_, name);
        if (found) {
            DWORD size = 0;
            // Asks again for the same position, this time for the type. With a null name buffer
            // the function only writes the needed length into size, which is not used.
            loadedThreadProxy().proxyCryptEnumProvidersW(static_cast<DWORD>(providerPosition_), nullptr, 0, &type,
                                                         nullptr, &size);
            // Returns before the position moves on, so the next call tries the same provider
            // again.
            if (!setVariantWString(p.at(0), name, memory_)) {
                reportRecordOnly(result, 3);
                return true;
            }
        }
        // Each call steps on; after the last provider the walk starts again.
        providerPosition_ = found ? providerPosition_ + 1 : 0;
        if (tVariant* out = p.at(1))
            setInteger(out, static_cast<int32_t>(type));
        // The provider just found becomes the current one for callGetNextAlgorithm and
        // callBindCertToContainerAndSystemStore. The closing call clears it, after which the
        // latter needs its five-parameter form.
        providerName_ = found ? name : std::u16string();
        providerType_ = static_cast<int32_t>(type);
        storeBool(result, found);
        return true;
    });
}

bool CXMLDSign::callGetListCryptoProviders(tVariant* result)
{
    return guarded(result, Catches::Family, [&] {
        storeText(result, list_crypto_providers());
        return true;
    });
}

bool CXMLDSign::callGetCryptoProviderProperties(tVariant* result, const Params& p)
{
    return guarded(result, Catches::Family, [&] {
        const CertificateRecord record = certificate_from_value(variantToUtf8(p.at(0)));
        storeText(result, provider_info_to_json(record.provider));
        return true;
    });
}

bool CXMLDSign::callGetNextAlgorithm(tVariant* result, const Params& p)
{
    return guarded(result, Catches::FamilyAndPError, [&] {
        // All four outputs are tested before the walk moves, so a refused call does not skip an
        // algorithm. The false returned here passes through guarded unchanged.
        for (long i = 0; i < 4; ++i)
            if (!p.at(i)) {
                reportRecordOnly(result, 3);
                return false;
            }
        detail::crypto::AlgorithmEntry entry;
        // The flag goes in to say whether to begin, and is read again afterwards: if it is true
        // then, no entry was delivered and the next call begins anew.
        detail::crypto::get_next_algorithm(providerName_, providerType_, algorithmWalkStarts, entry);
        if (algorithmWalkStarts) {
            // At the end of the walk the three numbers become 0, while the name parameter keeps
            // what it held.
            setInteger(p.at(0), 0);
            setInteger(p.at(2), 0);
            setInteger(p.at(3), 0);
            storeBool(result, false);
            return true;
        }
        setInteger(p.at(0), static_cast<int32_t>(entry.algid));
        if (!entry.name.empty() && !setVariantWString(p.at(1), utf8ToWstring(entry.name), memory_)) {
            reportRecordOnly(result, 3);
            return false;
        }
        setInteger(p.at(2), static_cast<int32_t>(entry.bitLength));
        setInteger(p.at(3), detail::crypto::algorithm_class_code(entry.algid));
        storeBool(result, true);
        return true;
    });
}
