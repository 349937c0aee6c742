/*
 * Runs JNI method descriptors through the parser and compares validity, parameter codes and return
 * code with values worked out by hand. Each descriptor goes through both parse() and the
 * constructor, which must agree. The remaining tests cover indexes outside the list and a parser
 * object used again after a success.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PJniSignature.h"

namespace {

// Codes worked by hand from the descriptor grammar: V 1, Z 2, B 3, C 4, S 5, I 6, J 7, F 8, D 9,
// an object 256, String 257, an array adds the bit 8192 once however deep.
TEST(PJniSignature, Parses)
{
    struct Case {
        const char* descriptor;
        bool valid;
        std::vector<int> parameters;
        int returnType;
    } cases[] = {
        {"(Ljava/lang/String;)Z", true, {257}, 2},
        {"(Landroid/app/Activity;J)V", true, {256, 7}, 1},
        {"([BI)[B", true, {8195, 6}, 8195},
        {"()V", true, {}, 1},
        {"()", false, {}, 0},
        {"(I)", false, {6}, 0},
        {"  (I)V  ", true, {6}, 1},
        {"(ZBCSIJFD)D", true, {2, 3, 4, 5, 6, 7, 8, 9}, 9},
        {"([[I)V", true, {8198}, 1},
        {"([Ljava/lang/String;[Ljava/lang/Object;)Ljava/lang/String;", true, {8449, 8448}, 257},
        {"(Ljava/lang/Strings;)V", true, {256}, 1},
        {"(I)VZ", true, {6}, 2},
        {"(I)V[", true, {6}, 1},
        {"I)V", false, {}, 0},
        {"(IV", false, {}, 0},
        {"(Ljava/lang/String)V", false, {}, 0},
        {"(V)V", false, {}, 0},
        {"()[V", false, {}, 0},
        {"(Q)V", false, {}, 0},
        {"((I)V", false, {}, 0},
        {"(I I)V", false, {}, 0},
        {"(i)V", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        PJniSignature s;
        EXPECT_EQ(s.parse(PString(c.descriptor)), c.valid);
        EXPECT_EQ(s.isValid(), c.valid);
        EXPECT_EQ(s.parameterTypes(), c.parameters);
        EXPECT_EQ(s.parametersCount(), static_cast<int>(c.parameters.size()));
        EXPECT_EQ(s.retValueType(), c.returnType);
        PJniSignature built{PString(c.descriptor)};
        EXPECT_EQ(built.parameterTypes(), c.parameters);
        EXPECT_EQ(built.retValueType(), c.returnType);
    }
}

TEST(PJniSignature, ParameterIndexOutsideTheList)
{
    PJniSignature s{PString("(IJ)V")};
    EXPECT_EQ(s.parameterType(0), 6);
    EXPECT_EQ(s.parameterType(1), 7);
    // Outside the list the answer is 0, which is no type's code, so callers can tell it from a
    // real parameter.
    EXPECT_EQ(s.parameterType(2), 0);
    EXPECT_EQ(s.parameterType(-1), 0);
}

TEST(PJniSignature, EmptyAndReparsed)
{
    PJniSignature s;
    EXPECT_FALSE(s.isValid());
    EXPECT_EQ(s.parametersCount(), 0);
    ASSERT_TRUE(s.parse(PString("(I)Z")));
    // A failed parse must also wipe the parameter and the return type left by the successful one
    // before it.
    EXPECT_FALSE(s.parse(PString("(Q)Z")));
    EXPECT_EQ(s.parametersCount(), 0);
    EXPECT_EQ(s.retValueType(), 0);
}

} // namespace
