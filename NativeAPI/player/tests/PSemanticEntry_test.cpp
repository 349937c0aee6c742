/*
 * Pins down the rules by which a PSemanticEntry accepts or rejects one variant. A check first
 * rejects null, and for a mandatory entry goes on to type agreement and the length range; an
 * optional entry takes a value of another type. A callback can add its own verdict, but only after
 * the type has passed. Results arrive as a bool and a code in the sink, which is cleared on
 * success, or as a thrown PError when there is no sink.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "PSemanticEntry.h"

namespace {

// The length goes into the field that belongs to the type, wide string, binary or narrow string,
// while the data pointer stays zero. Length checks can therefore be tested without any buffer, as
// long as they look only at the length.
tVariant variantOf(int type, uint32_t length = 0)
{
    tVariant v;
    std::memset(&v, 0, sizeof(v));
    v.type = static_cast<uint16_t>(type);
    if (type == TV_PWSTR)
        v.value.wstr.len = length;
    else if (type == TV_BLOB)
        v.value.blob.len = length;
    else
        v.value.str.len = length;
    return v;
}

TEST(PSemanticEntryTest, TypeByName)
{
    // The type-name table of the signature text, names matched exactly.
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"VOID", 0},  {"REF", 1},     {"INT2", 2},    {"INT4", 3},   {"INT", 3},     {"FLOAT", 4},  {"REAL", 4},
        {"DOUBLE", 5}, {"STR", 8},    {"BOOL", 11},   {"VARIANT", 12}, {"UINT2", 15}, {"UINT4", 16}, {"UINT", 16},
        {"INT8", 17}, {"UINT8", 18},  {"RESULT", 21}, {"WSTR", 22},  {"BLOB", 23},
        {"", 0},        // the empty name is VOID
        {"int", -1},    // lower case is unknown
        {" INT", -1},   // a leading blank is not trimmed here
        {"STRING", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unknown name gives -1 and not 0, because 0 is already the code of VOID and of the
        // empty name. Several names share a code: INT and INT4 are both 3, FLOAT and REAL both 4.
        EXPECT_EQ(PSemanticEntry::typeByName(c.name), c.code);
    }
}

TEST(PSemanticEntryTest, MandatoryTypeAgreement)
{
    // Expected answers follow the agreement groups: integers, booleans and bytes,
    // floating point, narrow string and binary; other codes agree only with themselves.
    struct Case {
        int entryType;
        int valueType;
        int code;
        const char* why;
    } cases[] = {
        {TV_I4, TV_UI8, 0, "unsigned 64-bit is an integer"},
        {TV_I4, TV_HRESULT, 0, "a result code is an integer"},
        {TV_I4, TV_R8, 103, "double is not an integer"},
        {TV_BOOL, TV_BOOL, 0, "boolean"},
        {TV_BOOL, TV_I1, 0, "8-bit integer with booleans"},
        {TV_BOOL, TV_UI1, 0, "unsigned 8-bit with booleans"},
        {TV_R4, TV_R8, 0, "float takes double"},
        {TV_PSTR, TV_BLOB, 0, "narrow string takes binary"},
        {TV_PWSTR, TV_PSTR, 103, "wide string takes only itself"},
        {TV_VARIANT, TV_I4, 103, "variant takes only itself"},
        {TV_NULL, TV_NULL, 102, "a mandatory REF rejects every value"},
        {TV_EMPTY, TV_EMPTY, 102, "a mandatory VOID rejects every value"},
        {TV_NULL, TV_I4, 103, "REF disagrees with an integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Mandatory is set because agreement between types is enforced only then.
        PSemanticEntry entry(c.entryType, true);
        tVariant v = variantOf(c.valueType);
        // The sink starts with code 7, so the rows that expect 0 also prove that a pass clears it.
        PError error(7, "stale");
        // Answer and code must agree: true goes with 0, false with 102 or 103. For example, INT4
        // against UI8 passes because both are integers, while INT4 against R8 gives 103.
        EXPECT_EQ(entry.check(&v, &error), c.code == 0);
        EXPECT_EQ(error.code(), c.code);
    }
}

TEST(PSemanticEntryTest, LengthRange)
{
    // Bounds: the minimum applies when not 0, the maximum only when above the minimum.
    struct Case {
        // Traced for a few rows: 5 and 0 with length 300 passes, as 0 is not above 5 and sets no
        // upper limit. 0 and 10 with length 11 fails, and 10 passes because the limit is
        // inclusive. 10 and 10 with length 20 passes, since a maximum equal to the minimum is
        // ignored.
        unsigned long minimum;
        unsigned long maximum;
        int type;
        uint32_t length;
        bool passes;
        const char* why;
    } cases[] = {
        {5, 0, TV_PSTR, 3, false, "below the minimum"},
        {5, 0, TV_PSTR, 300, true, "no maximum when it is 0"},
        {0, 10, TV_PSTR, 11, false, "above the maximum"},
        {0, 10, TV_PSTR, 10, true, "the maximum itself"},
        {10, 10, TV_PSTR, 20, true, "maximum equal to minimum is not applied"},
        {2, 4, TV_BLOB, 5, false, "binary length in bytes"},
        {2, 4, TV_PWSTR, 1, false, "wide length in characters"},
        {2, 4, TV_PWSTR, 3, true, "wide length inside the range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PSemanticEntry entry(c.type, c.minimum, c.maximum, true);
        tVariant v = variantOf(c.type, c.length);
        PError error;
        EXPECT_EQ(entry.check(&v, &error), c.passes);
        // Too short and too long share code 104, so the code does not tell which bound was broken.
        EXPECT_EQ(error.code(), c.passes ? 0 : 104);
    }
}

TEST(PSemanticEntryTest, NotMandatoryAndNull)
{
    PSemanticEntry entry(TV_PSTR, false);
    tVariant d = variantOf(TV_R8);
    PError error(9, "before");
    // The entry is declared as a narrow string but is optional, so even a double passes.
    EXPECT_TRUE(entry.check(&d, &error));
    EXPECT_EQ(error.code(), 0);  // the sink is cleared after a pass
    // Optional does not mean that null is allowed: a missing variant is rejected with 102 all the
    // same.
    EXPECT_FALSE(entry.check(nullptr, &error));
    EXPECT_EQ(error.code(), 102);
    // Without a sink a failure is thrown.
    EXPECT_THROW(entry.check(nullptr), PError);
    EXPECT_NO_THROW(entry.check(&d));
}

TEST(PSemanticEntryTest, CheckCallback)
{
    tVariant v = variantOf(TV_I4);
    PError error;

    // The callback gives its verdict through the PError it receives and not through its return
    // value, so false with an untouched error still passes.
    PSemanticEntry answersFalse(TV_I4, [](const tVariant*, PError*) { return false; }, true);
    EXPECT_TRUE(answersFalse.check(&v, &error));  // the answer is not consulted

    // The opposite case: it returns true but sets code 55, and the check fails with that code and
    // text.
    PSemanticEntry setsError(TV_I4, [](const tVariant*, PError* e) {
        e->setError(55, "too big");
        return true;
    }, true);
    EXPECT_FALSE(setsError.check(&v, &error));
    EXPECT_EQ(error.code(), 55);
    EXPECT_EQ(error.message().toStdString(), "too big");

    // Exceptions other than PError are caught and become code 2, as long as the caller supplied a
    // sink.
    PSemanticEntry throwsOther(TV_I4, [](const tVariant*, PError*) -> bool { throw std::runtime_error("x"); }, true);
    EXPECT_FALSE(throwsOther.check(&v, &error));
    EXPECT_EQ(error.code(), 2);

    // Not run for a value that already failed the type check.
    bool ran = false;
    // The assignment records the run and supplies the return value in one expression.
    PSemanticEntry watched(TV_I4, [&](const tVariant*, PError*) { return ran = true; }, true);
    tVariant text = variantOf(TV_PWSTR);
    EXPECT_FALSE(watched.check(&text, &error));
    EXPECT_FALSE(ran);
}

TEST(PSemanticEntryTest, ValidityAndSharing)
{
    EXPECT_FALSE(PSemanticEntry().isValid());
    // -1 is also what typeByName gives for an unknown name, so an entry built from such a name is
    // recognisable as invalid.
    EXPECT_FALSE(PSemanticEntry(-1, true).isValid());
    EXPECT_TRUE(PSemanticEntry(TV_VARIANT, false).isValid());

    PSemanticEntry entry(TV_PWSTR, true, PVariant("abc"));
    // Type, mandatory flag and default value must all survive the copy.
    PSemanticEntry copy = entry;
    EXPECT_EQ(copy.type(), TV_PWSTR);
    EXPECT_TRUE(copy.mandatory());
    EXPECT_EQ(copy.defValue().toStdString(), "abc");
}

TEST(PSemanticEntryTest, ErrorPlace)
{
    PSemanticEntry entry(TV_I4, true);
    tVariant d = variantOf(TV_R8);
    PError error;
    entry.check(&d, &error);
    // The module is the unit's path relative to the source tree, without an extension.
    EXPECT_EQ(error.module().toStdString(), "NativeAPI/player/PSemanticEntry");
    // A type mismatch leaves the text empty at this level; the code alone carries the reason.
    EXPECT_TRUE(error.message().toStdString().empty());
#if PLAYER_SCOPED_TRACE
    EXPECT_EQ(error.method().toStdString(), "check");
#else
    EXPECT_TRUE(error.method().toStdString().empty());
#endif
}

} // namespace
