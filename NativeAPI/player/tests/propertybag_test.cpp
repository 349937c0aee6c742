/*
 * Checks two copy-on-write containers: a map from keys to values, and a property bag that can be
 * built from such a map. Copies share a record until one side writes, which the tests show by
 * writing one side and reading both, and by asking sharesWith. The bag splits writing in two:
 * addValue inserts only absent keys, setValue replaces only present ones. Its assign differs from
 * operator= in that the target gets equal entries in a record of its own and keeps that record
 * when assigned again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "KeyValue.h"
#include "PPropertyBag.h"

TEST(KeyValue, CopyOnWrite)
{
    KeyValue<PString, PVariant> map;
    EXPECT_TRUE(map.keys().empty());
    EXPECT_EQ(map.value(PString("absent"), PVariant(5)).toInt(), 5);
    EXPECT_FALSE(map.contains(PString("absent")));  // the default is never inserted

    map.setValue(PString("a"), PVariant(1));
    KeyValue<PString, PVariant> copy(map);
    EXPECT_TRUE(copy.sharesWith(map));
    // The first write separates copy from map; the later ones work on a record copy already owns.
    // The map therefore still answers 1 for "a" and has no "b".
    copy.setValue(PString("a"), PVariant(2));
    copy.setValue(PString("b"), PVariant(3));
    EXPECT_EQ(map.value(PString("a"), PVariant()).toInt(), 1);
    EXPECT_FALSE(map.value(PString("b"), PVariant()).isValid());
    EXPECT_EQ(copy.value(PString("a"), PVariant()).toInt(), 2);

    copy.setValue(PString("a"), PVariant(4));
    EXPECT_EQ(copy.size(), 2u);  // one entry per key, holding the last value
    EXPECT_EQ(copy.value(PString("a"), PVariant()).toInt(), 4);

    // Clearing a map that shares its record must drop only its own share, so the source keeps its
    // one entry.
    KeyValue<PString, PVariant> cleared(map);
    cleared.clear();
    EXPECT_EQ(cleared.size(), 0u);
    EXPECT_EQ(map.size(), 1u);

    // Maps can be values of other maps. The {} passed as default is an empty inner table, so a
    // missing outer key would lead to the inner default and not to a failure.
    KeyValue<int, KeyValue<PString, PString>> byLocale;
    KeyValue<PString, PString> table;
    table.setValue(PString("sid"), PString("text"));
    byLocale.setValue(1, table);
    EXPECT_EQ(byLocale.value(1, {}).value(PString("sid"), PString()).toStdString(), "text");
}

TEST(KeyValue, LookupsAtEverySize)
{
    // Small maps are searched entry by entry, larger ones by hash: the same answers.
    KeyValue<PString, PVariant> map;
    // Every earlier key is looked up again after each insertion, so an entry lost while the map
    // grows or changes its way of searching is noticed at the size where it happens.
    for (int n = 1; n <= 20; ++n) {
        map.setValue(PString(("key" + std::to_string(n)).c_str()), PVariant(n));
        SCOPED_TRACE(n);
        for (int k = 1; k <= n; ++k) {
            const PString key(("key" + std::to_string(k)).c_str());
            EXPECT_TRUE(map.contains(key));
            EXPECT_EQ(map.value(key, PVariant(-1)).toInt(), k);
        }
        // Near misses: "key0" has the length of a stored key, "key" is a prefix of them all, and
        // "key21" is one past the last number.
        EXPECT_FALSE(map.contains(PString("key0")));
        EXPECT_FALSE(map.contains(PString("key")));
        EXPECT_EQ(map.value(PString("key21"), PVariant(-1)).toInt(), -1);
    }
}

TEST(PPropertyBag, AddValueFirstWins)
{
    PPropertyBag bag;
    EXPECT_TRUE(bag.addValue(PString("Font"), PVariant("default")));
    // The refused call answers false and leaves the first value in place, so defaults added later
    // cannot override a value that is already there.
    EXPECT_FALSE(bag.addValue(PString("Font"), PVariant("other")));
    EXPECT_EQ(bag.value(PString("Font"), PVariant()).toStdString(), "default");
}

TEST(PPropertyBag, SetValueOnlyReplaces)
{
    PPropertyBag bag;
    bag.setValue(PString("Width"), PVariant(10));
    EXPECT_FALSE(bag.contains(PString("Width")));  // absent keys are not inserted
    bag.addValue(PString("Width"), PVariant(10));
    bag.setValue(PString("Width"), PVariant(20));
    EXPECT_EQ(bag.value(PString("Width"), PVariant(0)).toInt(), 20);
    EXPECT_EQ(bag.value(PString("width"), PVariant(-1)).toInt(), -1);  // keys are case-sensitive
}

TEST(PPropertyBag, WritingACopyLeavesTheOriginal)
{
    PPropertyBag original;
    original.addValue(PString("CodeType"), PVariant(-1));
    PPropertyBag copy(original);
    EXPECT_TRUE(copy.sharesWith(original));
    EXPECT_EQ(copy.value(PString("CodeType"), PVariant()).toInt(), -1);
    EXPECT_TRUE(copy.sharesWith(original));  // reading does not detach

    // setValue works here because the key came over with the copy; addValue then inserts a new
    // one. The original must see neither the replaced value nor the added key.
    copy.setValue(PString("CodeType"), PVariant(4));
    copy.addValue(PString("CodeValue"), PVariant("123"));
    EXPECT_EQ(original.value(PString("CodeType"), PVariant()).toInt(), -1);
    EXPECT_FALSE(original.contains(PString("CodeValue")));
    EXPECT_EQ(copy.value(PString("CodeType"), PVariant()).toInt(), 4);

    PPropertyBag assigned;
    assigned = original;
    assigned.addValue(PString("x"), PVariant(true));
    EXPECT_FALSE(original.contains(PString("x")));
}

TEST(PPropertyBag, BuiltFromAMap)
{
    KeyValue<PString, PVariant> map;
    map.setValue(PString("tag"), PVariant("addin"));
    // The bag holds the map's entries as they are at this moment. Later writes to the map do not
    // reach the bag, nor do the bag's reach the map.
    PPropertyBag bag(map);
    EXPECT_EQ(bag.value(PString("tag"), PVariant()).toStdString(), "addin");
    map.setValue(PString("tag"), PVariant("changed"));
    map.setValue(PString("flags"), PVariant(1));
    EXPECT_EQ(bag.value(PString("tag"), PVariant()).toStdString(), "addin");
    EXPECT_FALSE(bag.contains(PString("flags")));

    bag.addValue(PString("more"), PVariant(2));
    EXPECT_FALSE(map.contains(PString("more")));
    auto keys = bag.keys();
    // Sorted so that the check does not depend on the order in which the bag lists its keys.
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].toStdString(), "more");
    EXPECT_EQ(keys[1].toStdString(), "tag");
}

namespace {

// Builds a bag from a list of entries. Since addValue keeps the first value, a name repeated in
// the list would keep its first entry.
PPropertyBag bagOf(const std::vector<std::pair<const char*, PVariant>>& entries)
{
    PPropertyBag bag;
    for (const auto& e : entries)
        bag.addValue(PString(e.first), e.second);
    return bag;
}

// Lists the entries as "key=value" in the bag's own key order. It is deliberately left unsorted:
// comparing two listings checks the order as well as the contents.
std::vector<std::string> listing(const PPropertyBag& bag)
{
    std::vector<std::string> lines;
    for (const PString& key : bag.keys())
        lines.push_back(key.toStdString() + "=" + bag.value(key).toStdString());
    return lines;
}

} // namespace

// assign: the target ends as a copy of the source would be (entries, their order), owns its
// record, and a write to either side afterwards leaves the other alone.
TEST(PPropertyBag, AssignMakesAnEqualBagOfItsOwn)
{
    const PPropertyBag settings = bagOf({{"CodeType", PVariant(1)}, {"CodeValue", PVariant("590123412345")},
                                         {"Width", PVariant(300)}, {"Font", PVariant("default")}});
    struct Case {
        const char* name;
        PPropertyBag target;
    };
    // Starting states for the target: entries to add, to replace, to remove, and a record still
    // shared with the source. Each has to end up equal to settings.
    std::vector<Case> cases = {
        {"empty target", PPropertyBag()},
        {"same keys, other values", bagOf({{"CodeType", PVariant(6)}, {"CodeValue", PVariant("x")},
                                           {"Width", PVariant(1)}, {"Font", PVariant("other")}})},
        {"a key the source lacks", bagOf({{"CodeType", PVariant(6)}, {"Extra", PVariant(1)}})},
        {"fewer keys", bagOf({{"Width", PVariant(2)}})},
        {"more keys", bagOf({{"CodeType", PVariant(6)}, {"CodeValue", PVariant("x")}, {"Width", PVariant(1)},
                             {"Font", PVariant("other")}, {"Extra", PVariant(1)}})},
        {"a share of the source", settings},
    };
    // Filled by assign and not by copying settings, because a copy would share the source's record
    // and repeat the case above.
    cases.push_back({"a copy already equal", PPropertyBag()});
    cases.back().target.assign(settings);
    const PPropertyBag copy = settings;
    // Taken by reference: a copy of the case would hold a second share of the target's record, and
    // the isShared check would fail.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.target.assign(settings);
        EXPECT_EQ(listing(c.target), listing(copy));
        // Equal contents are not enough, since a plain copy would give those too; the target must
        // hold a separate record that nobody else shares.
        EXPECT_FALSE(c.target.sharesWith(settings));
        EXPECT_FALSE(c.target.isShared());

        // Assigned again as the add-in does every call: the record stays where it is.
        const PPropertyBagPrivate* record = c.target.record();
        c.target.assign(settings);
        EXPECT_EQ(c.target.record(), record);
        EXPECT_EQ(listing(c.target), listing(copy));

        // Width goes to 7 in the target while settings keeps 300. The assign from source below
        // then has to bring the target back to 300.
        c.target.setValue(PString("Width"), PVariant(7));
        EXPECT_EQ(settings.value(PString("Width")).toInt(), 300);
        // source shares the record of settings until its own write further down. By then the
        // target has been assigned, so it keeps "590123412345".
        PPropertyBag source = settings;
        c.target.assign(source);
        source.setValue(PString("CodeValue"), PVariant("400638133393"));
        EXPECT_EQ(c.target.value(PString("CodeValue")).toStdString(), "590123412345");
        EXPECT_EQ(c.target.value(PString("Width")).toInt(), 300);
    }
}

TEST(PPropertyBag, AssignFollowsKeysAddedAndRemoved)
{
    PPropertyBag settings = bagOf({{"a", PVariant(1)}, {"b", PVariant(2)}});
    PPropertyBag target;
    target.assign(settings);
    settings.addValue(PString("c"), PVariant(3));
    // The source gained "c" since the last assign, so the target must grow from two entries to
    // three.
    target.assign(settings);
    EXPECT_EQ(listing(target), listing(settings));

    PPropertyBag fewer = bagOf({{"b", PVariant(5)}});
    // Here the target must shrink: "a" and "c" disappear and "b" changes from 2 to 5, leaving just
    // "b=5".
    target.assign(fewer);
    EXPECT_EQ(listing(target), std::vector<std::string>{"b=5"});

    target.assign(PPropertyBag(KeyValue<PString, PVariant>()));
    EXPECT_TRUE(target.keys().empty());
    // After release the bag still answers reads as an empty one, and the next addValue gives it
    // contents again.
    target.release();
    EXPECT_TRUE(target.keys().empty());
    EXPECT_FALSE(target.contains(PString("b")));
    EXPECT_TRUE(target.addValue(PString("b"), PVariant(6)));  // a released bag takes writes again
    EXPECT_EQ(fewer.value(PString("b")).toInt(), 5);
}

TEST(PPropertyBag, EmptyBagsShareARecordUntilWritten)
{
    PPropertyBag a;
    PPropertyBag b;
    EXPECT_TRUE(a.sharesWith(b));
    EXPECT_TRUE(a.keys().empty());
    // The write must detach a from the record shared by empty bags. Otherwise "k" would appear in
    // b and in default bags created later.
    EXPECT_TRUE(a.addValue(PString("k"), PVariant(1)));
    EXPECT_FALSE(a.sharesWith(b));
    EXPECT_FALSE(b.contains(PString("k")));
    EXPECT_TRUE(PPropertyBag().keys().empty());
    // A fresh default bag is asked afterwards because it would reveal an entry written into the
    // shared empty record.
    b.setValue(PString("k"), PVariant(2));  // absent: nothing is inserted, in any bag
    EXPECT_FALSE(PPropertyBag().contains(PString("k")));
}
