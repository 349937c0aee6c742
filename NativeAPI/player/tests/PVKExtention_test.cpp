/*
 * Tests the registry that PVKExtention keeps of properties and methods, each reachable by index,
 * by English name or by alias. A name is tried as an English name first and as an alias second,
 * and properties and methods have separate name spaces. Entries that are not valid take up an
 * index but cannot be found by name. A missing entry is not an error: find answers -1, and get
 * returns an object whose isValid is false.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PDebug.h"
#include "PVKExtention.h"

namespace {

// The getter writes nothing and is there only to make the property valid; without one, lookups by
// name would pass it over.
PProperty property(const char* name)
{
    return PProperty(PString(name), PSemanticEntry(TV_I4, true), [](tVariant*, IMemoryManager*) { return true; });
}

// As with the properties, the handler does no work but has to exist, because a method without one
// is not found by name.
PMethod method(const char* name)
{
    return PMethod(PString(name), PMethodSemantic::fromString("VOID()"),
                   [](tVariant*, tVariant*, int64_t, IMemoryManager*) { return true; });
}

TEST(PVKExtentionTest, Empty)
{
    PVKExtention r;
    EXPECT_EQ(r.propertiesCount(), 0u);
    EXPECT_EQ(r.methodsCount(), 0u);
    EXPECT_FALSE(r.getProperty(PString("A")).isValid());
    // The ul suffix selects the overload that takes an index; an index past the end gives an
    // invalid object and does not throw.
    EXPECT_FALSE(r.getProperty(0ul).isValid());
    EXPECT_FALSE(r.getMethod(PString("A")).isValid());
    EXPECT_EQ(r.findProperty(PString("A")), -1);
    EXPECT_EQ(r.findMethod(PString("")), -1);
    // An unknown name yields an empty alias, so the result alone cannot tell it from a property
    // registered with an empty one.
    EXPECT_EQ(r.propAlias(PString("A")).size(), 0u);
}

TEST(PVKExtentionTest, NamesAndAliases)
{
    PVKExtention r;
    r.addProperty(property("Width"), PString("Ширина"));
    r.addProperty(property("Height"), PString("Высота"));
    r.addMethod(method("Width"), PString("Метод"));  // methods are kept apart from properties

    struct Case {
        const char* name;
        int64_t index;
    } cases[] = {
        {"Width", 0}, {"Ширина", 0}, {"Height", 1}, {"Высота", 1},
        {"width", -1},   // letter case is not folded
        {"ширина", -1},
        {"Width ", -1},  // nor trailing blanks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index is the order of registration, and both names of an entry lead to it: "Width"
        // and its alias give 0, "Height" and its alias give 1. Names are compared exactly.
        EXPECT_EQ(r.findProperty(PString(c.name)), c.index);
    }
    EXPECT_EQ(r.findMethod(PString("Width")), 0);
    EXPECT_EQ(r.findMethod(PString("Метод")), 0);
    // The alias exists, but only among the properties.
    EXPECT_EQ(r.findMethod(PString("Ширина")), -1);
    EXPECT_EQ(r.propAlias(PString("Height")).toStdString(), "Высота");
    EXPECT_EQ(r.propAlias(PString("Высота")).size(), 0u);  // aliases are not English names
    EXPECT_EQ(r.getProperty(1ul).name().toStdString(), "Height");
    EXPECT_FALSE(r.getProperty(2ul).isValid());
}

TEST(PVKExtentionTest, EnglishNameWinsOverAlias)
{
    PVKExtention r;
    // "B" is at once the alias of the first property and the English name of the second. The
    // lookup must give index 1, although the alias was registered earlier.
    r.addProperty(property("A"), PString("B"));
    r.addProperty(property("B"), PString("C"));
    EXPECT_EQ(r.findProperty(PString("B")), 1);
    EXPECT_EQ(r.getProperty(PString("B")).name().toStdString(), "B");
}

TEST(PVKExtentionTest, InvalidEntriesAreCountedButNotFound)
{
    PVKExtention r;
    r.addProperty(PProperty(PString("Blind"), PSemanticEntry(TV_I4, true), PPropertyGetter()), PString("Слепое"));
    EXPECT_EQ(r.propertiesCount(), 1u);
    // Access by index does not filter, so code that walks the registry by count has to check
    // isValid itself.
    EXPECT_EQ(r.getProperty(0ul).name().toStdString(), "Blind");
    EXPECT_EQ(r.findProperty(PString("Blind")), -1);
    EXPECT_EQ(r.findProperty(PString("Слепое")), -1);

    r.addMethod(PMethod(PString("NoHandler"), PMethodSemantic(), PMethodHandler()), PString("Без"));
    EXPECT_EQ(r.methodsCount(), 1u);
    // Counted but not found, under the same rule as for properties: a method without a handler is
    // invalid.
    EXPECT_EQ(r.findMethod(PString("NoHandler")), -1);
}

TEST(PVKExtentionTest, RegisteringANameTwice)
{
    PVKExtention r;
    PProperty first = property("Same");
    r.addProperty(first, PString("Old"));
    r.addProperty(property("Same"), PString("New"));
    // The second registration does not replace the first in the list. Both keep their index, and
    // only the name "Same" moves to the newer one.
    EXPECT_EQ(r.propertiesCount(), 2u);
    EXPECT_EQ(r.findProperty(PString("Same")), 1);
    EXPECT_EQ(r.getProperty(0ul).id(), first.id());
    // The old alias still finds the old object, but the index follows the English name.
    EXPECT_EQ(r.getProperty(PString("Old")).id(), first.id());
    // An alias lookup for an index takes two steps: "Old" leads to the first object, whose English
    // name "Same" now stands for index 1. Going through this index therefore reaches a different
    // object than getProperty with "Old" does.
    EXPECT_EQ(r.findProperty(PString("Old")), 1);
}

TEST(PVKExtentionTest, EmptyAlias)
{
    PVKExtention r;
    r.addProperty(property("X"), PString());
    // An empty alias is stored like any other and can be looked up; it does not mean "no alias".
    EXPECT_EQ(r.findProperty(PString()), 0);
}

TEST(PVKExtentionTest, ChangeAlias)
{
    PVKExtention r;
    r.addProperty(property("A"), PString("Алиас"));
    r.addProperty(property("B"), PString("Бэ"));
    // The first argument must be a registered English name. A failed change leaves the existing
    // aliases as they were.
    EXPECT_FALSE(r.changePropAlias(PString("Z"), PString("x")));
    EXPECT_FALSE(r.changePropAlias(PString("Алиас"), PString("x")));  // an alias is not an English name
    EXPECT_EQ(r.findProperty(PString("Алиас")), 0);

    EXPECT_TRUE(r.changePropAlias(PString("A"), PString("Новый")));
    // The former alias stops working at once, so an entry has one alias at a time.
    EXPECT_EQ(r.findProperty(PString("Алиас")), -1);
    EXPECT_EQ(r.findProperty(PString("Новый")), 0);
    EXPECT_EQ(r.propAlias(PString("A")).toStdString(), "Новый");

    // Taking another property's alias moves it.
    EXPECT_TRUE(r.changePropAlias(PString("A"), PString("Бэ")));
    // The alias belonged to index 1 before; after the change it leads to index 0.
    EXPECT_EQ(r.findProperty(PString("Бэ")), 0);

    r.addMethod(method("M"), PString("Эм"));
    // Methods follow the same steps: the old alias is dropped, the new one is found and
    // methodAlias reports it.
    EXPECT_TRUE(r.changeMethodAlias(PString("M"), PString("Эм2")));
    EXPECT_EQ(r.findMethod(PString("Эм")), -1);
    EXPECT_EQ(r.findMethod(PString("Эм2")), 0);
    EXPECT_EQ(r.methodAlias(PString("M")).toStdString(), "Эм2");
}

#if PLAYER_SCOPED_TRACE
// The recognition builds trace every registry operation at level 5 under its own name.
TEST(PVKExtentionTest, ScopedTraces)
{
    std::vector<std::string> lines;
    // The handler holds a reference to lines, so the previous handler has to be put back before
    // this function ends. The level filter keeps other debug output out of the list.
    DebugMessageHandler previous =
        pInstallDebugMessageHandler([&](const DebugMessageContext& context, const std::string& text) {
            if (context.level == 5)
                lines.push_back(text);
        });
    PDebug::setDebugLevel(5);
    {
        // Created and destroyed inside the block while tracing is still on; otherwise the
        // constructor or destructor lines would be missing.
        PVKExtention r;
        r.addMethod(method("M"), PString("Эм"));
        r.findMethod(PString("Эм"));
        // There is no property P, so this change fails, yet its "end" line is still expected: the
        // trace covers the failing path too.
        r.changePropAlias(PString("P"), PString("x"));
    }
    PDebug::setDebugLevel(0);
    pInstallDebugMessageHandler(previous);
    // Names as the recognition builds spell them.
    const char* expected[] = {"PVKExtention::PVKExtention() started", "PVKExtentionPrivate started",
                              "PVKExtention::addMethod started",      "PVKExtention::findMethod started",
                              "PVKExtention::findMethod end",         "PVKExtention::changePropAlias end",
                              "PVKExtention::~PVKExtention() end",    "~PVKExtentionPrivate() started"};
    for (const char* text : expected) {
        SCOPED_TRACE(text);
        // Only the presence of each line is checked, not its position or how often it occurs.
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(text)), lines.end());
    }
}
#endif

} // namespace
