/*
 * Checks an error value: the one-line text built from its fields, the separation of copies and
 * default values when one of them is written, the place recorded by the raising macros, and the
 * hand-over of a result to an optional sink. The tests build errors directly or through the macros
 * and read them back through the accessors. Each works on local objects, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "PError.h"

TEST(PError, ToString)
{
    struct {
        PError error;
        const char* expected;
        const char* why;
    } rows[] = {
        {PError(), "[0]", "default error (worked example)"},
        {PError(5, PString("msg")), "[5]msg", "code and message only (worked example)"},
        {PError(200, PString("Not resolved"), PString("src/PTcpSocket.cpp"), PString(), 156),
         "src/PTcpSocket.cpp:156[200]Not resolved", "socket error (worked example)"},
        {PError(1, PString("m"), PString(), PString("fn"), 0), "fn:[1]m", "method without module, line 0 left out"},
        {PError(1, PString("m"), PString(), PString(), -4), "[1]m", "negative line left out"},
        {PError(1, PString("m"), PString(), PString(), 1), "1[1]m", "line 1 written"},
        {PError(-3, PString("neg")), "[-3]neg", "negative code (worked example)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(r.error.toString().toStdString(), r.expected);
    }
}

TEST(PError, CopiesAreIndependentOnWrite)
{
    PError first(3, PString("three"));
    PError second;
    // Assignment onto an existing value; the copies further down go through the copy constructor.
    // Each copy is then changed by a different writer, so setError, clear and setInfo all have to
    // leave the source alone.
    second = first;
    second.setError(7, PString("seven"));
    EXPECT_EQ(first.code(), 3);
    EXPECT_EQ(first.message().toStdString(), "three");
    EXPECT_EQ(second.code(), 7);

    PError third(first);
    third.clear();
    EXPECT_EQ(third.code(), 0);
    EXPECT_TRUE(third.message().isEmpty());
    EXPECT_EQ(first.code(), 3);

    PError fourth(first);
    fourth.setInfo(PString("mod"), PString("meth"), 9);
    EXPECT_TRUE(first.module().isEmpty());
    EXPECT_EQ(fourth.line(), 9);
}

// No-error values share one record until written: a write or a clear of one leaves the
// others a no-error value.
TEST(PError, DefaultErrorsStayApartOnWrite)
{
    PError a, b, c;
    a.setError(4, PString("four"));
    b.setInfo(PString("mod"), PString("meth"), 3);
    c.setError(5, PString("five"));
    c.clear();
    // Created after the writes above: had one of them gone into the shared no-error record, this
    // new value would show it.
    const PError d;
    const PError* const untouched[] = {&b, &c, &d};
    // b belongs here because setInfo changes only the place and leaves code and message as they
    // were.
    for (const PError* e : untouched) {
        EXPECT_EQ(e->code(), 0);
        EXPECT_TRUE(e->message().isEmpty());
    }
    EXPECT_EQ(a.code(), 4);
    EXPECT_TRUE(a.module().isEmpty());
    EXPECT_EQ(b.line(), 3);
    EXPECT_EQ(c.line(), 0);
    EXPECT_TRUE(d.module().isEmpty());
    EXPECT_EQ(d.toString().toStdString(), "[0]");
}

TEST(PError, RaisingMacrosRecordThePlace)
{
    // Must stay directly above the P_ERROR line: the + 1 counts on the macro standing on the very
    // next line.
    const int line = __LINE__ + 1;
    PError e = P_ERROR(100, "bad");
    EXPECT_EQ(e.code(), 100);
    EXPECT_EQ(e.line(), line);
    // The unit below the source tree without its extension, not the build's absolute path.
    EXPECT_EQ(e.module().toStdString(), "NativeAPI/player/tests/error_test");
    // googletest compiles the body of a TEST into a member function called TestBody, and that is
    // the name the macro picks up.
    EXPECT_EQ(e.method().toStdString(), "TestBody");
    EXPECT_TRUE(P_ERROR_NM(1, "x").method().isEmpty());
    EXPECT_EQ(P_ERROR_M(1, "x", "GetPropVal").method().toStdString(), "GetPropVal");

    try {
        P_THROW(104, "length");
        FAIL() << "nothing thrown";
    } catch (const PError& thrown) {
        EXPECT_EQ(thrown.code(), 104);
        EXPECT_EQ(thrown.message().toStdString(), "length");
    }
}

TEST(PError, SinkConvention)
{
    // Starts with an old error so that storing a success is visible as a change from 9 to 0.
    PError sink(9, PString("old"));
    EXPECT_TRUE(pSetError(&sink, PError()));
    EXPECT_EQ(sink.code(), 0);  // a success is stored too
    EXPECT_FALSE(pSetError(&sink, PError(103, PString("type"))));
    EXPECT_EQ(sink.code(), 103);
    // Without a sink an error has nowhere to go and is thrown; a success with a null sink just
    // answers true.
    EXPECT_THROW(pSetError(nullptr, PError(103, PString("type"))), PError);
    EXPECT_TRUE(pSetError(nullptr, PError()));
    EXPECT_TRUE(pClearError(&sink));
    EXPECT_EQ(sink.code(), 0);
}

TEST(PError, SourceModuleOfAPath)
{
    // Expected texts: the unit names the errors are documented with (relative path, no extension).
    const std::string root = TESSARY_SOURCE_DIR;
    // The result starts at the source folder's name and drops the extension, whatever precedes
    // that folder: "../src/NativeAPI/player/PMethod.h" gives "NativeAPI/player/PMethod".
    struct {
        std::string file;
        const char* module;
        const char* comment;
    } data[] = {
        {root + "/NativeAPI/player/PSemanticEntry.cpp", "NativeAPI/player/PSemanticEntry", "this tree"},
        {root + "/NativeAPI/piodevice/PTcpSocket_p_d.cpp", "NativeAPI/piodevice/PTcpSocket_p_d", "underscores kept"},
        {"/elsewhere/checkout/NativeAPI/AddIn/AddInNative.cpp", "NativeAPI/AddIn/AddInNative", "another tree"},
        {"NativeAPI/pbarcode/GS1.cpp", "NativeAPI/pbarcode/GS1", "already relative"},
        {"./NativeAPI/player/PMethod.cpp", "NativeAPI/player/PMethod", "relative with ./"},
        {"../src/NativeAPI/player/PMethod.h", "NativeAPI/player/PMethod", "a header, from a build dir"},
        {"/x/NativeAPI/player/PMethod", "NativeAPI/player/PMethod", "no extension"},
        {"/x/y/z.cpp", "/x/y/z", "outside any source folder: the path without extension"},
        {"", "", "nothing"},
    };
    for (const auto& d : data) {
        SCOPED_TRACE(d.comment);
        EXPECT_EQ(player::sourceModule(d.file.c_str()).toStdString(), d.module);
    }
    // The table passes std::string text, which is never a null pointer, so null is checked
    // separately.
    EXPECT_EQ(player::sourceModule(nullptr).toStdString(), "");
}
