#ifndef PSEMANTICENTRY_H
#define PSEMANTICENTRY_H

#include <functional>
#include <string>

#include "PError.h"
#include "PSharedDataPtr.h"
#include "PVariant.h"
#include "tessary/tvariant.h"

// Extra check of a host value; it reports a failure by setting a non-zero code in the
// error it is given, or by throwing. Its boolean answer is not consulted.
typedef std::function<bool(const tVariant*, PError*)> PSemanticCheck;

struct PSemanticEntryPrivate {
    int type = 0;
    bool mandatory = false;
    PVariant defValue;
    unsigned long long minimum = 0;
    unsigned long long maximum = 0;
    PSemanticCheck check;
};

// Description of one value crossing the component interface: a property value, a
// method parameter or a method result.
class PSemanticEntry {
public:
    PSemanticEntry();
    PSemanticEntry(int type, bool mandatory, const PVariant& defValue = PVariant());
    PSemanticEntry(int type, const PSemanticCheck& callback, bool mandatory, const PVariant& defValue = PVariant());
    PSemanticEntry(int type, unsigned long minimum, unsigned long maximum, bool mandatory,
                   const PVariant& defValue = PVariant());
    PSemanticEntry(const PSemanticEntry& other) = default;
    PSemanticEntry& operator=(const PSemanticEntry& other) = default;
    ~PSemanticEntry() = default;

    int type() const;
    bool mandatory() const;
    PVariant defValue() const;
    bool isValid() const;

    // With a sink the outcome is always stored there and nothing is thrown;
    // without one a failure is thrown as a PError.
    bool check(const tVariant* value, PError* error = nullptr) const;

    // Host type code of a signature type name: 0 for the empty name, -1 when unknown.
    static int typeByName(const std::string& name);

private:
    PSharedDataPtr<PSemanticEntryPrivate> d;
};

#endif
