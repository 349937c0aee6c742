#ifndef PMETHODSEMANTIC_H
#define PMETHODSEMANTIC_H

#include <string>
#include <vector>

#include "PError.h"
#include "PSemanticEntry.h"
#include "PSharedDataPtr.h"
#include "PVariant.h"
#include "tessary/tvariant.h"

struct PMethodSemanticPrivate {
    std::vector<PSemanticEntry> parameters;
    PSemanticEntry result;
};

// Signature of an add-in method: parameter entries in call order and a result entry
// (type 0 for a procedure).
class PMethodSemantic {
public:
    PMethodSemantic();
    PMethodSemantic(const std::vector<PSemanticEntry>& parameters, const PSemanticEntry& result);
    PMethodSemantic(const PMethodSemantic& other) = default;
    PMethodSemantic& operator=(const PMethodSemantic& other) = default;
    ~PMethodSemantic() = default;

    unsigned long parametersCount() const;
    bool hasRetValue() const;
    bool isValid() const;
    // Empty when index is past the last parameter.
    PVariant defValue(unsigned long index) const;
    PSemanticEntry parameter(unsigned long index) const;
    PSemanticEntry result() const;

    // One parameter.
    bool check(unsigned long index, const tVariant* value, PError* error = nullptr) const;
    // All parameters, taken from consecutive values starting at `values`.
    bool check(const tVariant* values, PError* error = nullptr) const;

    // Parses texts such as "BOOL(STR,REF)". A text that does not parse gives the default
    // signature (no parameters, no result); the failure is written to the debug output
    // and to the standard error stream, since it is a fault of the add-in's own tables.
    static PMethodSemantic fromString(const std::string& text);
    // The same, with the parse failure (or a no-error value) stored in *error.
    static PMethodSemantic fromString(const std::string& text, PError* error);

private:
    PSharedDataPtr<PMethodSemanticPrivate> d;
};

#endif
