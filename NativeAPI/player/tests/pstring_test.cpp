/*
 * Exercises a string of 16-bit units whose copies share one record until a write, chiefly by
 * comparing results with literal texts or raw units. The early tests check that a write detaches
 * the written string from its sharers, and later ones lean on that when they replace text or ask
 * for a hash through copies. The rest pin down edge results: lengths of zero, positions outside
 * the text, empty search strings, moved-from strings and argument tokens. Tables of rows run under
 * SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

#include "PString.h"
#include "PVariant.h"

using player::vornstring;

namespace {
// Spells an expected value unit by unit, for results a byte literal cannot show, such as a
// surrogate pair or a lone unit.
vornstring units(std::initializer_list<unsigned short> list)
{
    return vornstring(list.begin(), list.end());
}
}  // namespace

TEST(PString, CopiesShareUntilWritten)
{
    PString a("abc");
    PString b(a);
    EXPECT_TRUE(a.sharesWith(b));
    b += PString("d");
    EXPECT_FALSE(a.sharesWith(b));
    EXPECT_EQ(a.toStdString(), "abc");
    EXPECT_EQ(b.toStdString(), "abcd");

    PString c(a);
    // The non-const index hands out a reference before anything is assigned, so the string has to
    // detach at the access itself; otherwise the 'x' would also land in a.
    c[0] = 'x';  // writable access detaches too
    EXPECT_EQ(a.toStdString(), "abc");
    EXPECT_EQ(c.toStdString(), "xbc");
}

TEST(PString, EmptyStringsWrittenStandAlone)
{
    // Default strings share one empty record; the first write gives a string its own.
    PString a, b, c, d;
    a += PString("x");
    b.begin();  // writable access of an empty string
    c = PString("y");
    d.toUpperCase();
    EXPECT_EQ(a.toStdString(), "x");
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(c.toStdString(), "y");
    EXPECT_TRUE(d.isEmpty());
    // These strings are made after the four writes above. Had one of them reached the shared empty
    // record, each new default string would start out with that text.
    EXPECT_TRUE(PString().isEmpty());
    EXPECT_EQ(PString().size(), 0u);
    EXPECT_EQ(PString().constData()[0], 0);
    EXPECT_FALSE(a.sharesWith(PString()));
}

TEST(PString, EqualityByUnits)
{
    // The last row pairs 0x0100 with 0x0001: the same two byte values in opposite order, which
    // must still count as different units.
    const struct {
        PString a, b;
        bool equal;
    } cases[] = {
        {PString(), PString(""), true},
        {PString("abc"), PString("abc"), true},
        {PString("abc"), PString("abd"), false},
        {PString("abc"), PString("ab"), false},
        {PString(std::wstring(L"\u0416x")), PString(std::wstring(L"\u0416x")), true},
        {PString(std::wstring(L"\u0416x")), PString(std::wstring(L"\u0417x")), false},
        {PString(1ul, static_cast<unsigned short>(0x0100)), PString(1ul, static_cast<unsigned short>(0x0001)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " / " + c.b.toStdString());
        // Comparing both ways round catches a length check made for one operand only, as with
        // "abc" against its prefix "ab".
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
    PString moved("m");
    PString target(std::move(moved));
    EXPECT_TRUE(moved == PString());  // a moved-from string reads as empty
}

TEST(PString, Construction)
{
    // Worked examples.
    EXPECT_EQ(PString("abc", 2).toStdString(), "ab");
    // A length of 0 means the whole text here, not none of it, so a computed count of 0 does not
    // give an empty string.
    EXPECT_EQ(PString("abc", 0).toStdString(), "abc");
    EXPECT_TRUE(PString(static_cast<const char*>(nullptr)).isEmpty());
    // A single wide character is cut to its low 16 bits, 0x1F600 to 0xF600, while the same
    // character read from UTF-8 below becomes a pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten
    // bits give D83D and lower ten DE00.
    EXPECT_EQ(PString(std::wstring(1, wchar_t(0x1F600))).toVornString(), units({0xF600}));
    PString emoji("\xF0\x9F\x98\x80");
    EXPECT_EQ(emoji.toVornString(), units({0xD83D, 0xDE00}));
    EXPECT_EQ(emoji.toStdString(), "\xF0\x9F\x98\x80");
    // A byte from 0x80 up is no UTF-8 on its own.
    EXPECT_TRUE(PString(3ul, '\xC3').isEmpty());
    EXPECT_EQ(PString(3ul, 'z').toStdString(), "zzz");
    unsigned short er = 0x0420;
    EXPECT_EQ(PString(2ul, er).toVornString(), units({0x0420, 0x0420}));
    // With a bare pointer the text ends at the first zero, giving 2 units; with an explicit length
    // the zero is kept as an ordinary unit, giving 4.
    const unsigned short host[] = {'h', 'i', 0, 'x'};
    EXPECT_EQ(PString(host).size(), 2u);
    EXPECT_EQ(PString(host, 4).size(), 4u);
    EXPECT_EQ(PString(L"wide").toStdString(), "wide");

    // The array has no terminating zero, so the variant's len alone must bound the read; the '!'
    // would show up if it did not.
    WCHAR_T text[] = {'o', 'k', '!'};
    tVariant v{};
    v.type = TV_PWSTR;
    v.value.wstr.ptr = text;
    v.value.wstr.len = 2;
    EXPECT_EQ(PString(&v).toStdString(), "ok");
    // Only the tag changes while the wide pointer stays in place: a value not tagged as wide text
    // gives an empty string.
    v.type = TV_PSTR;
    EXPECT_TRUE(PString(&v).isEmpty());
    EXPECT_TRUE(PString(static_cast<const tVariant*>(nullptr)).isEmpty());
}

TEST(PString, Searching)
{
    PString abc("abc");
    // Worked examples.
    EXPECT_EQ(abc.find(PString(), 2), 2);
    // An empty search text is found at the start position itself, but only inside the string: 2
    // works for three units, 5 does not.
    EXPECT_EQ(abc.find(PString(), 5), -1);
    EXPECT_EQ(abc.find(PString("b"), -1), -1);
    EXPECT_EQ(PString("abcb").rfind(PString("b")), 3);
    EXPECT_EQ(abc.rfind(PString()), 3);
    EXPECT_TRUE(abc.contains(PString()));
    EXPECT_TRUE(abc.endsWith(PString("bc")));
    // Only a proper ending counts, so a text does not end with itself; callers who accept equality
    // must compare for it as well.
    EXPECT_FALSE(abc.endsWith(PString("abc")));
    EXPECT_FALSE(PString().endsWith(PString()));
    EXPECT_EQ(abc.find(PString("c"), 1), 2);
}

TEST(PString, ReplaceAndRemove)
{
    struct {
        const char* text;
        const char* before;
        const char* after;
        const char* expected;
        const char* why;
    } rows[] = {
        {"aa", "a", "aa", "aaaa", "inserted text is not searched again (worked example)"},
        {"x\ny\nz", "\n", "\r\n", "x\r\ny\r\nz", "line feeds to CR LF (worked example)"},
        {"abc", "", "z", "abc", "empty search text (worked example)"},
        {"abcabc", "bc", "", "aa", "replacement by nothing"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        PString s(r.text);
        // This copy shares the text before replace runs, so the second check below proves that
        // replace detaches first.
        PString shared(s);
        s.replace(PString(r.before), PString(r.after));
        EXPECT_EQ(s.toStdString(), r.expected);
        EXPECT_EQ(shared.toStdString(), r.text);
    }
    // Worked examples of remove.
    EXPECT_EQ(PString("abab").remove(PString("ab"), 0, 1).toStdString(), "ab");
    // The last argument caps the number of removals, and 0 removes nothing instead of lifting the
    // cap.
    EXPECT_EQ(PString("abab").remove(PString("ab"), 0, 2).toStdString(), "");
    EXPECT_EQ(PString("abab").remove(PString("ab"), 0, 0).toStdString(), "abab");
    // The argument is a set of characters, not a prefix: 'a' and 'b' are dropped in whatever order
    // they come, and the first character outside the set, such as 'x', stops the removal.
    EXPECT_EQ(PString("abc").removeFromLeft(PString("ba")).toStdString(), "c");
    EXPECT_EQ(PString("xbc").removeFromLeft(PString("ba")).toStdString(), "xbc");
}

TEST(PString, CaseAndTrim)
{
    PString s(units({'A', 'B', 'C', 0x0420}));
    // Worked example: only ASCII letters change in the default locale.
    EXPECT_EQ(s.lowerCased().toVornString(), units({'a', 'b', 'c', 0x0420}));
    EXPECT_EQ(PString("abc").upperCased().toStdString(), "ABC");
    EXPECT_EQ(PString("abc").capitalized().toStdString(), "Abc");
    EXPECT_EQ(PString("  a b  ").trimed().toStdString(), "a b");
    EXPECT_EQ(PString("  a ").trimedLeft().toStdString(), "a ");
    EXPECT_EQ(PString("  a ").trimedRight().toStdString(), "  a");
    PString t(" x ");
    EXPECT_EQ(t.trim().toStdString(), "x");
}

TEST(PString, AccessChecks)
{
    PString s("abc");
    EXPECT_THROW(s.at(-1), std::out_of_range);
    EXPECT_THROW(s.at(3), std::out_of_range);
    EXPECT_EQ(s.at(2), 'c');
    // The count is clipped to what is left, and a start equal to the length gives an empty piece;
    // only a start beyond the length throws.
    EXPECT_EQ(s.substr(1, 5).toStdString(), "bc");
    EXPECT_EQ(s.substr(3, 1).toStdString(), "");
    EXPECT_THROW(s.substr(4, 1), std::out_of_range);
}

TEST(PString, Split)
{
    // Worked examples, as the helpers split.
    auto pieces = PString(",a,,b,").split(static_cast<unsigned short>(','));
    // The pieces are "", "a", "" and "b": inner and leading empty pieces stay, the one after the
    // final comma does not. ASSERT stops the test here because the lines below index the result.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_TRUE(pieces[0].isEmpty());
    EXPECT_EQ(pieces[1].toStdString(), "a");
    EXPECT_EQ(pieces[3].toStdString(), "b");
    // With false the remainder after the last separator, "c", is left out; with true it is kept.
    EXPECT_EQ(PString("a;b;c").split(PString(";"), false).size(), 2u);
    EXPECT_EQ(PString("a;b;c").split(PString(";"), true).size(), 3u);
}

TEST(PString, OrderEqualityAndHash)
{
    EXPECT_TRUE(PString("ab") < PString("abc"));  // proper prefix first
    // Read as signed 16-bit numbers, 0x8000 would be -32768 and sort first.
    EXPECT_TRUE(PString(units({0x7FFF})) < PString(units({0x8000})));  // unsigned units
    EXPECT_TRUE(PString("a") == PString(L"a"));
    EXPECT_EQ(PString("key").hash(), std::hash<std::wstring>()(L"key"));
    std::unordered_set<PString> set{PString("x"), PString("x"), PString("y")};
    EXPECT_EQ(set.size(), 2u);
}

// The hash is kept once asked for: it still follows every write, on the string and on a copy.
TEST(PString, HashFollowsWrites)
{
    const auto wideHash = [](const wchar_t* text) { return std::hash<std::wstring>()(text); };
    PString s("key");
    EXPECT_EQ(s.hash(), wideHash(L"key"));
    EXPECT_EQ(s.hash(), wideHash(L"key"));
    // Copied after the hash was asked for, so a kept value may come along; the append must not
    // leave the copy with the hash of "key".
    PString copy = s;
    EXPECT_EQ(copy.hash(), wideHash(L"key"));
    copy += PString("s");
    EXPECT_EQ(copy.hash(), wideHash(L"keys"));
    EXPECT_EQ(s.hash(), wideHash(L"key"));
    s[0] = 'b';
    EXPECT_EQ(s.hash(), wideHash(L"bey"));
    *s.begin() = 'h';
    EXPECT_EQ(s.hash(), wideHash(L"hey"));
    // The new text is 65 units long, one past the sixty-four it speaks of.
    s.replace(PString("hey"), PString("a long key of more than sixty-four units, hashed from a wide copy"));
    EXPECT_EQ(s.hash(), wideHash(L"a long key of more than sixty-four units, hashed from a wide copy"));
    PString moved = std::move(s);
    EXPECT_EQ(s.hash(), wideHash(L""));  // a moved-from string hashes as empty

    // A unit reference or iterator kept past a hash() still writes into what hash() reads.
    PString held("cat");
    // Both are taken before hash() runs, and the writes through them call no method of the string,
    // so the string gets no notice that a kept hash has gone stale.
    unsigned short& first = held[0];
    PString::iterator last = held.end() - 1;
    EXPECT_EQ(held.hash(), wideHash(L"cat"));
    first = 'b';
    EXPECT_EQ(held.hash(), wideHash(L"bat"));
    *last = 'g';
    EXPECT_EQ(held.hash(), wideHash(L"bag"));
    held += PString("s");
    EXPECT_EQ(held.hash(), wideHash(L"bags"));
}

TEST(PString, Format)
{
    // Substitution must be one pass over the pattern: filling in %1 and then %2 in turn would make
    // "x" of the row that inserts "%2".
    struct {
        PString result;
        const char* expected;
        const char* why;
    } rows[] = {
        {PString::format("%1 of %2", 1, "x"), "1 of x", "worked example"},
        {PString::format("%1%2", "", "b"), "b", "empty first argument (worked example)"},
        {PString::format("100%%", std::vector<PVariant>()), "100%%", "no arguments: unchanged (worked example)"},
        {PString::format("100%%", 1), "100%", "one argument (worked example)"},
        {PString::format("%3", 1), "%3", "missing argument stays (worked example)"},
        {PString::format("%1", "%2", "x"), "%2", "inserted text is not scanned (worked example)"},
        {PString::format("%10", "a"), "a0", "single digits only"},
        {PString::format("%0 %", "a"), "%0 %", "not tokens"},
        {PString::format("%2-%1-%1", "a", 2.5), "2.5-a-a", "any order, repeated"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(r.result.toStdString(), r.expected);
    }
}
