/*
 * Describes one value by type, length limits and an optional callback, and tests host values
 * against that description. The constructors fill a copy-on-write record, check reads it, and
 * typeByName turns signature names into the type codes the record holds. Failures are gathered in
 * one local error, which check stores or throws at its end.
 */
#include "PSemanticEntry.h"

#include <exception>
#include <map>

namespace {

#if PLAYER_SCOPED_TRACE
const char* const kCheckMethod = "check";
#else
const char* const kCheckMethod = "";
#endif

typedef std::map<std::string, int> TypeTable;

TypeTable makeTypeTable()
{
    return TypeTable{
        {"VOID", TV_EMPTY},     {"REF", TV_NULL},       {"INT2", TV_I2},      {"INT4", TV_I4},
        {"INT", TV_I4},         {"FLOAT", TV_R4},       {"REAL", TV_R4},      {"DOUBLE", TV_R8},
        {"STR", TV_PSTR},       {"BOOL", TV_BOOL},      {"VARIANT", TV_VARIANT}, {"UINT2", TV_UI2},
        {"UINT4", TV_UI4},      {"UINT", TV_UI4},       {"INT8", TV_I8},      {"UINT8", TV_UI8},
        {"RESULT", TV_HRESULT}, {"WSTR", TV_PWSTR},     {"BLOB", TV_BLOB},
    };
}

#if PLAYER_SCOPED_TRACE
// The recognition builds fill the table while the library loads.
const TypeTable gTypeTable = makeTypeTable();
const TypeTable& typeTable() { return gTypeTable; }
#else
const TypeTable& typeTable()
{
    static const TypeTable table = makeTypeTable();
    return table;
}
#endif

// Group 0 means the type has no relatives and must match exactly; types with the same non-zero
// group stand in for each other. Expected 2 and actual 20 agree, both being in group 1, while 2
// and 4 do not.
int typeGroup(int type)
{
    switch (type) {
    case 2: case 3: case 10: case 15: case 16: case 17: case 18: case 19: case 20: case 21:
        return 1;
    case 11: case 13: case 14:
        return 2;
    case 4: case 5:
        return 3;
    case 8: case 23:
        return 4;
    default:
        return 0;
    }
}

bool typesAgree(int expected, int actual)
{
    if (expected == actual)
        return true;
    int group = typeGroup(expected);
    return group != 0 && group == typeGroup(actual);
}

// A minimum of 0 sets no lower bound, and the maximum counts only when it exceeds the minimum.
// With 2 and 10, lengths 1 and 11 fail; with 0 and 0 every length passes.
bool lengthOutOfRange(unsigned long long length, unsigned long long minimum, unsigned long long maximum)
{
    if (minimum != 0 && length < minimum)
        return true;
    return maximum > minimum && length > maximum;
}

} // namespace

PSemanticEntry::PSemanticEntry() = default;

PSemanticEntry::PSemanticEntry(int type, bool mandatory, const PVariant& defValue)
{
    PSemanticEntryPrivate* p = d.writableRecord();
    p->type = type;
    p->mandatory = mandatory;
    p->defValue = defValue;
}

PSemanticEntry::PSemanticEntry(int type, const PSemanticCheck& callback, bool mandatory, const PVariant& defValue)
    : PSemanticEntry(type, mandatory, defValue)
{
    // The delegated constructor leaves this entry the sole owner, so this writes to the same
    // record without copying it.
    d.writableRecord()->check = callback;
}

PSemanticEntry::PSemanticEntry(int type, unsigned long minimum, unsigned long maximum, bool mandatory,
                               const PVariant& defValue)
    : PSemanticEntry(type, mandatory, defValue)
{
    PSemanticEntryPrivate* p = d.writableRecord();
    p->minimum = minimum;
    p->maximum = maximum;
}

int PSemanticEntry::type() const { return d.record()->type; }
bool PSemanticEntry::mandatory() const { return d.record()->mandatory; }
PVariant PSemanticEntry::defValue() const { return d.record()->defValue; }
// The codes typeByName gives for an empty or unknown name, 0 and -1, both make an entry invalid.
bool PSemanticEntry::isValid() const { return d.record()->type > 0; }

bool PSemanticEntry::check(const tVariant* value, PError* error) const
{
    const PSemanticEntryPrivate* p = d.record();
    PError working;
    try {
        if (!value) {
            working = P_ERROR_M(102, "", kCheckMethod);
        } else if (p->mandatory) {
            const int vt = value->type;
            if (!typesAgree(p->type, vt)) {
                working = P_ERROR_M(103, "", kCheckMethod);
            } else if (vt == TV_PSTR || vt == TV_BLOB || vt == TV_PWSTR) {
                unsigned long long length = vt == TV_PSTR ? value->value.str.len
                                            : vt == TV_BLOB ? value->value.blob.len
                                                            : value->value.wstr.len;
                if (lengthOutOfRange(length, p->minimum, p->maximum))
                    working = P_ERROR_M(104, "", kCheckMethod);
            } else if (!((vt >= 2 && vt <= 7) || (vt >= 9 && vt <= 21) || vt == 24 || vt == 0xFFF ||
                         vt == 0x1000 || vt == 0x2000 || vt == 0x4000 || vt == 0x8000 || vt == 0xFFFF)) {
                working = P_ERROR_M(102, "", kCheckMethod);
            }
            // The callback sees only values that passed the tests above, so it can rely on a
            // non-null value of an agreeing type.
            if (working.code() == 0 && p->check)
                p->check(value, &working);
        }
    } catch (const PError& e) {
        working = e;
    } catch (...) {
        working = P_ERROR_M(2, "", kCheckMethod);
    }
    // This stands after the handlers because a throw inside the try block would be caught there. A
    // success overwrites the sink too, so no older error survives in it.
    if (error)
        *error = working;
    else if (working.code() != 0)
        throw working;
    return working.code() == 0;
}

// The match is exact and case-sensitive: INT4 is found, int4 gives -1.
int PSemanticEntry::typeByName(const std::string& name)
{
    if (name.empty())
        return 0;
    const TypeTable& table = typeTable();
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second;
}
