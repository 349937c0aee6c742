/*
 * Stores properties and methods in two instances of one template, Table, and forwards the public
 * calls to them. Registration appends an entry to a vector, which fixes its host index, and files
 * it in maps for lookup by name and by alias. A host typically turns a name into an index with the
 * find calls and then works with the index. There is no removal and no locking, so an index stays
 * valid for the object's lifetime, and calls from several threads need outside synchronisation.
 */
#include "PVKExtention.h"

#include <algorithm>
#include <map>
#include <vector>

#include "PDebug.h"

namespace {

// Unit by unit as unsigned 16-bit values, a proper prefix first: exact lookups.
struct UnitOrder {
    // Upper and lower case are different names, and no language rules apply: "Z" (0x5A) sorts
    // before "a" (0x61), and "ab" before "abc".
    bool operator()(const PString& a, const PString& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};

// T needs name(), isValid() and a default constructor whose result counts as invalid, because that
// object is the answer for "not found". Entries are stored by value in the vector and in both
// lookup maps, so a change to one copy would not show in the others.
template <class T>
struct Table {
    std::vector<T> ordered;
    std::map<PString, T, UnitOrder> byName;
    std::map<PString, T, UnitOrder> byAlias;
    std::map<PString, PString, UnitOrder> aliases;
    std::map<PString, uint64_t, UnitOrder> indexes;

    void add(const T& entry, const PString& alias)
    {
        // A name registered twice takes two positions: the count grows, at() still reaches the
        // older entry, and lookups by name give the newer one. An alias used twice finds the entry
        // added last.
        ordered.push_back(entry);
        const PString name = entry.name();
        byName[name] = entry;
        byAlias[alias] = entry;
        aliases[name] = alias;
        // Must follow the push_back: with two entries already stored, the third gets 3 - 1 = 2.
        indexes[name] = ordered.size() - 1;
    }

    T get(const PString& name) const
    {
        // Names are searched before aliases, so a text that is the name of one entry and the alias
        // of another finds the first.
        auto it = byName.find(name);
        if (it != byName.end())
            return it->second;
        it = byAlias.find(name);
        return it != byAlias.end() ? it->second : T();
    }

    int64_t find(const PString& name) const
    {
        T entry = get(name);
        if (!entry.isValid())
            return -1;
        // The index is filed under the English name only. Taking the name from the entry found
        // makes an alias lead to the same index.
        auto it = indexes.find(entry.name());
        return it == indexes.end() ? -1 : static_cast<int64_t>(it->second);
    }

    // The range check lets an index from the host be passed on unchecked.
    T at(unsigned long index) const { return index < ordered.size() ? ordered[index] : T(); }

    PString alias(const PString& name) const
    {
        auto it = aliases.find(name);
        return it == aliases.end() ? PString() : it->second;
    }

    bool changeAlias(const PString& name, const PString& alias)
    {
        auto it = aliases.find(name);
        if (it == aliases.end())
            return false;
        // Copied, because it->second is overwritten below.
        const PString old = it->second;
        T entry = byName[name];
        // The old alias is erased before the new one is written. In the reverse order, setting an
        // alias to its present value would delete the entry just stored, and the lookup by alias
        // would fail.
        byAlias.erase(old);
        byAlias[alias] = entry;
        it->second = alias;
        return true;
    }
};

} // namespace

class PVKExtentionPrivate {
public:
    PVKExtentionPrivate() { PLAYER_TRACE_SCOPE("PVKExtentionPrivate"); }
    ~PVKExtentionPrivate() { PLAYER_TRACE_SCOPE("~PVKExtentionPrivate()"); }

    Table<PProperty> properties;
    Table<PMethod> methods;
};

PVKExtention::PVKExtention()
{
    PLAYER_TRACE_SCOPE("PVKExtention::PVKExtention()");
    d = new PVKExtentionPrivate;
}

PVKExtention::~PVKExtention()
{
    PLAYER_TRACE_SCOPE("PVKExtention::~PVKExtention()");
    delete d;
}

void PVKExtention::addProperty(const PProperty& property, const PString& alias)
{
    PLAYER_TRACE_SCOPE("PVKExtention::addProperty");
    d->properties.add(property, alias);
}

void PVKExtention::addMethod(const PMethod& method, const PString& alias)
{
    PLAYER_TRACE_SCOPE("PVKExtention::addMethod");
    d->methods.add(method, alias);
}

PProperty PVKExtention::getProperty(const PString& name) const
{
    PLAYER_TRACE_SCOPE("PVKExtention::getProperty");
    return d->properties.get(name);
}

PMethod PVKExtention::getMethod(const PString& name) const
{
    PLAYER_TRACE_SCOPE("PVKExtention::getMethod");
    return d->methods.get(name);
}

int64_t PVKExtention::findProperty(const PString& name)
{
    PLAYER_TRACE_SCOPE("PVKExtention::findProperty");
    const int64_t found = d->properties.find(name);
    // get() prefers names, so the presence of the text in byName tells which way the entry was
    // found. A miss writes no line here, while findMethod traces that as well.
    if (found >= 0)
        PLAYER_TRACE_LINE((d->properties.byName.count(name) ? "prop get by name" : "prop get by alias"));
    return found;
}

int64_t PVKExtention::findMethod(const PString& name)
{
    PLAYER_TRACE_SCOPE("PVKExtention::findMethod");
    const int64_t found = d->methods.find(name);
    PLAYER_TRACE_LINE((found < 0 ? "Method not found by name-alias"
                                 : (d->methods.byName.count(name) ? "Method found by name" : "Method found by alias")));
    return found;
}

PProperty PVKExtention::getProperty(const unsigned long& index) const
{
    PLAYER_TRACE_SCOPE("PVKExtention::getProperty");
    return d->properties.at(index);
}

PMethod PVKExtention::getMethod(const unsigned long& index) const
{
    PLAYER_TRACE_SCOPE("PVKExtention::getMethod");
    return d->methods.at(index);
}

unsigned long PVKExtention::propertiesCount() const
{
    PLAYER_TRACE_SCOPE("PVKExtention::propertiesCount");
    return d->properties.ordered.size();
}

unsigned long PVKExtention::methodsCount() const
{
    PLAYER_TRACE_SCOPE("PVKExtention::methodsCount");
    return d->methods.ordered.size();
}

PString PVKExtention::propAlias(const PString& name) const
{
    PLAYER_TRACE_SCOPE("PVKExtention::propAlias");
    return d->properties.alias(name);
}

PString PVKExtention::methodAlias(const PString& name) const
{
    PLAYER_TRACE_SCOPE("PVKExtention::methodAlias");
    return d->methods.alias(name);
}

bool PVKExtention::changePropAlias(const PString& name, const PString& alias)
{
    PLAYER_TRACE_SCOPE("PVKExtention::changePropAlias");
    // The entry keeps its index and its English name; the old alias stops finding it at once.
    return d->properties.changeAlias(name, alias);
}

bool PVKExtention::changeMethodAlias(const PString& name, const PString& alias)
{
    PLAYER_TRACE_SCOPE("PVKExtention::changeMethodAlias");
    return d->methods.changeAlias(name, alias);
}
