// Whatever the host sends, the object answers and the host survives: every property gets
// a value of every host type, every method the wrong number and kinds of parameters.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddInHost.h"
#include "AddInTestUtil.h"
#include "testsupport.h"

using namespace addinhost;
using addintest::connect;

namespace {

// One row of the table of host values. The name labels failures and also steers a check:
// MethodsWithWrongCallsAnswer compares it with "wide xml", so renaming that row changes what is
// tested. Copying the struct copies the pointers inside value, not the blocks behind them, so all
// copies share one block.
struct HostValue {
    std::string name;
    tVariant value;
    int64_t integer;  // the 32-bit reading an integer row gives back
};

// Host values of every kind, including broken ones (null pointers with a length).
// Blocks come from the host's memory and stay there until the test ends.
std::vector<HostValue> hostValues(HostMemory& memory)
{
    std::vector<HostValue> values;
    // Zeroes the variant before the type and the fill are applied, so bytes a fill does not touch
    // are zero. The integer counts just for kinds that an integer row takes; the double, date and
    // text rows leave it at 0.
    auto add = [&](const std::string& name, int type, auto fill, int64_t integer = 0) {
        HostValue v;
        v.name = name;
        std::memset(&v.value, 0, sizeof v.value);
        v.value.type = static_cast<uint16_t>(type);
        fill(v.value);
        v.integer = integer;
        values.push_back(v);
    };
    // Copies the text into a host block with room for a terminator: 13 digits take (13 + 1) * 2 =
    // 28 bytes, and an empty text still gets 2. The copy goes by size, not up to the first zero
    // unit, so embedded zeros survive.
    auto wide = [&](const std::u16string& text) {
        void* block = nullptr;
        memory.AllocMemory(&block, static_cast<unsigned long>((text.size() + 1) * 2));
        std::memcpy(block, text.data(), text.size() * 2);
        static_cast<WCHAR_T*>(block)[text.size()] = 0;
        return static_cast<WCHAR_T*>(block);
    };
    // Like wide, but for single bytes. The block has one byte more than the data and this code
    // does not write it, so the row has to give the length in len instead of relying on a
    // terminator.
    auto bytes = [&](const std::string& data) {
        void* block = nullptr;
        memory.AllocMemory(&block, static_cast<unsigned long>(data.size() + 1));
        std::memcpy(block, data.data(), data.size());
        return static_cast<char*>(block);
    };
    auto none = [](tVariant&) {};
    add("empty", TV_EMPTY, none);
    add("null", TV_NULL, none);
    add("i1 -1", TV_I1, [](tVariant& v) { v.value.i8 = -1; }, -1);
    add("ui1 255", TV_UI1, [](tVariant& v) { v.value.u8 = 255; }, 255);
    add("i2 -5", TV_I2, [](tVariant& v) { v.value.i16 = -5; }, -5);
    add("ui2 65535", TV_UI2, [](tVariant& v) { v.value.u16 = 65535; }, 65535);
    add("i4 min", TV_I4, [](tVariant& v) { v.value.i32 = INT_MIN; }, INT_MIN);
    add("i4 max", TV_I4, [](tVariant& v) { v.value.i32 = INT_MAX; }, INT_MAX);
    add("i4 -1", TV_I4, [](tVariant& v) { v.value.i32 = -1; }, -1);
    add("i4 300", TV_I4, [](tVariant& v) { v.value.i32 = 300; }, 300);
    // From here on some rows give back another number than was written: the 32 one bits of
    // 0xFFFFFFFF read as a signed integer are -1.
    add("ui4 max", TV_UI4, [](tVariant& v) { v.value.u32 = 0xFFFFFFFFu; }, -1);
    add("int 7", TV_INT, [](tVariant& v) { v.value.i32 = 7; }, 7);
    add("uint 8", TV_UINT, [](tVariant& v) { v.value.u32 = 8; }, 8);
    // A 64-bit value is cut to its low 32 bits. The minimum has just the top bit set, which leaves
    // 0; 2^40+3 in the next row leaves 3, and the all-ones value after it leaves -1.
    add("i8 min", TV_I8, [](tVariant& v) { v.value.i64 = INT64_MIN; }, 0);
    add("i8 2^40+3", TV_I8, [](tVariant& v) { v.value.i64 = (int64_t(1) << 40) + 3; }, 3);
    add("ui8 max", TV_UI8, [](tVariant& v) { v.value.u64 = UINT64_MAX; }, -1);
    add("hresult", TV_HRESULT, [](tVariant& v) { v.value.i32 = 0x80004005; }, static_cast<int32_t>(0x80004005));
    add("error", TV_ERROR, [](tVariant& v) { v.value.i32 = 12; }, 12);
    add("r4 nan", TV_R4, [](tVariant& v) { v.value.r4 = std::numeric_limits<float>::quiet_NaN(); });
    add("r8 1e300", TV_R8, [](tVariant& v) { v.value.r8 = 1e300; });
    add("r8 -inf", TV_R8, [](tVariant& v) { v.value.r8 = -std::numeric_limits<double>::infinity(); });
    add("date", TV_DATE, [](tVariant& v) { v.value.r8 = 45000.5; });
    add("bool true", TV_BOOL, [](tVariant& v) { v.value.b = true; });
    add("bool false", TV_BOOL, [](tVariant& v) { v.value.b = false; });
    add("variant ref null", TV_VARIANT, [](tVariant& v) { v.value.ref = nullptr; });
    add("narrow", TV_PSTR, [&](tVariant& v) {
        v.value.str.ptr = bytes("narrow 123");
        v.value.str.len = 10;
    });
    // The length claims 10 bytes behind a null pointer. Code that looks at the length alone would
    // read from address 0, so this row and its wide and blob counterparts check that the pointer
    // is looked at too.
    add("narrow null ptr", TV_PSTR, [](tVariant& v) {
        v.value.str.ptr = nullptr;
        v.value.str.len = 10;
    });
    add("wide", TV_PWSTR, [&](tVariant& v) {
        v.value.wstr.ptr = wide(u"wide 4006381333931");
        v.value.wstr.len = 18;
    });
    add("wide digits", TV_PWSTR, [&](tVariant& v) {
        v.value.wstr.ptr = wide(u"4006381333931");
        v.value.wstr.len = 13;
    });
    add("wide empty", TV_PWSTR, [&](tVariant& v) {
        v.value.wstr.ptr = wide(u"");
        v.value.wstr.len = 0;
    });
    add("wide null ptr", TV_PWSTR, [](tVariant& v) {
        v.value.wstr.ptr = nullptr;
        v.value.wstr.len = 5;
    });
    add("wide lone surrogate", TV_PWSTR, [&](tVariant& v) {
        // A high surrogate followed by an ordinary letter is not valid UTF-16, so a conversion to
        // UTF-8 meets a unit it cannot pair. The five units are two letters, the surrogate and two
        // letters.
        v.value.wstr.ptr = wide(std::u16string(u"ab") + char16_t(0xD800) + u"cd");
        v.value.wstr.len = 5;
    });
    add("wide with nul", TV_PWSTR, [&](tVariant& v) {
        // The explicit count of 5 keeps the zero unit and the two letters after it; built from the
        // bare literal, the string would end after "ab".
        v.value.wstr.ptr = wide(std::u16string(u"ab\0cd", 5));
        v.value.wstr.len = 5;
    });
    add("wide xml", TV_PWSTR, [&](tVariant& v) {
        v.value.wstr.ptr = wide(u"<MakeBarcode><Parameters><CodeType>16</CodeType></Parameters></MakeBarcode>");
        v.value.wstr.len = 76;
    });
    add("wide huge", TV_PWSTR, [&](tVariant& v) {
        // One text of 100000 digits, far longer than the others in the table, so that length
        // limits and buffer sizes are exercised in every text property and parameter.
        std::u16string text(100000, u'7');
        v.value.wstr.ptr = wide(text);
        v.value.wstr.len = static_cast<uint32_t>(text.size());
    });
    add("wide number -99999", TV_PWSTR, [&](tVariant& v) {
        v.value.wstr.ptr = wide(u"-99999");
        v.value.wstr.len = 6;
    });
    add("blob", TV_BLOB, [&](tVariant& v) {
        // The count of 7 is needed because the data holds a zero byte after "PNG"; without it the
        // string would stop at 4 bytes while len still said 7.
        v.value.blob.ptr = bytes(std::string("\x89PNG\0\1\2", 7));
        v.value.blob.len = 7;
    });
    add("blob null ptr", TV_BLOB, [](tVariant& v) {
        v.value.blob.ptr = nullptr;
        v.value.blob.len = 100;
    });
    // A type number that is none of the host kinds used above. Nothing is filled in, so the value
    // part stays zero.
    add("unknown type 999", 999, none);
    return values;
}

// Kinds the framework lets through for a row's host type: the integer family for an
// integer, the boolean family for a boolean, only wide text for a text.
bool accepted(int rowType, int valueType)
{
    // Plain VARTYPE numbers. The one-byte kinds TV_I1 (13) and TV_UI1 (14) are in the boolean list
    // below and not here, so an integer property refuses them although they hold integers.
    static const std::vector<int> integers = {2, 3, 10, 15, 16, 17, 18, 19, 20, 21};
    static const std::vector<int> booleans = {11, 13, 14};
    auto in = [](const std::vector<int>& list, int t) { return std::find(list.begin(), list.end(), t) != list.end(); };
    if (rowType == TV_I4)
        return in(integers, valueType);
    if (rowType == TV_BOOL)
        return in(booleans, valueType);
    return valueType == rowType;
}

// Host types of the rows, from the property table (computed rows included).
const int kRowTypes[42] = {22, 3, 3, 3, 11, 11, 3, 3, 11, 22, 3, 3, 3, 3, 3, 3, 3, 11, 22, 3, 22,
                           3,  3, 3, 11, 22, 3, 3, 3, 3, 3, 3, 3, 3, 11, 11, 22, 22, 22, 3, 3, 3};
// Indexed like kRowTypes. The zeros are rows 20 to 26, the same range the property test leaves out
// when it compares values, so a change of the property table has to be followed in both arrays and
// in that range.
const bool kWritable[42] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
                            0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Reads all 42 rows and frees what they return. The answers are not checked: the point is that
// each read comes back with the bad value still in place.
void readAll(AddInObject& object)
{
    for (long num = 0; num < 42; ++num) {
        tVariant out;
        std::memset(&out, 0, sizeof out);
        object.component()->GetPropVal(num, &out);
        releaseVariant(&out, object.memory());
    }
}

// Calls method 0 directly on the component. The return value says that the call was answered, not
// that the symbol could be drawn. If the result is not a blob, png keeps what the caller had in
// it.
bool getBarcode(AddInObject& object, std::string* png = nullptr)
{
    tVariant result;
    std::memset(&result, 0, sizeof result);
    bool answer = object.component()->CallAsFunc(0, &result, nullptr, 0);
    if (png && result.type == TV_BLOB)
        *png = std::string(result.value.blob.ptr, result.value.blob.len);
    // The picture has to be copied out before this, because the release gives the block behind
    // result back to the host's memory.
    releaseVariant(&result, object.memory());
    return answer;
}

} // namespace

// Runs all host values through all 42 rows on five kinds of symbol. After each write it checks the
// error report, then the value read back, then that a picture can still be made.
TEST(BadInput, EveryPropertyTakesEveryHostType)
{
    std::shared_ptr<AddInLibrary> library;
    // A linear symbol with text, a matrix symbol and the stacked ones.
    struct Baseline {
        int type;
        const char16_t* value;
    };
    const Baseline baselines[] = {
        {1, u"4006381333931"}, {16, u"matrix"}, {5, u"CODE16K"}, {6, u"PDF417"}, {17, u"(01)98898765432106"}};
    for (const Baseline& base : baselines) {
        for (long num = 0; num < 42; ++num) {
            // A new object for each row keeps a bad value in one property from affecting the next
            // row. Within a row the values follow one another on the same object, so each write
            // starts from what the last one left.
            std::unique_ptr<AddInObject> object = connect(library);
            ASSERT_TRUE(object);
            ASSERT_EQ(object->setProp("CodeType", Value::fromInt(base.type)), Status::Ok);
            ASSERT_EQ(object->setProp("CodeValue", Value::fromText(toUtf8(reinterpret_cast<const WCHAR_T*>(base.value)))),
                      Status::Ok);
            ASSERT_EQ(object->setProp("Width", Value::fromInt(300)), Status::Ok);
            ASSERT_EQ(object->setProp("Height", Value::fromInt(300)), Status::Ok);
            // The blocks belong to this object's memory, which is why the table is built again for
            // each object instead of once for the test.
            std::vector<HostValue> values = hostValues(object->memory());
            for (HostValue& v : values) {
                SCOPED_TRACE("baseline " + std::to_string(base.type) + ", property " + std::to_string(num) + " (" +
                             object->propName(num, 0).text + "), value " + v.name);
                // Taken before the write, as the reference for a refused value: the property must
                // then read exactly as it did here.
                Value before;
                const bool readable = object->getPropAt(num, &before) == Status::Ok;
                // Has to come after the read above and right before the write, so that the last
                // error in the list can only come from this SetPropVal.
                object->host().clearRecords();
                object->component()->SetPropVal(num, &v.value);
                const bool rightKind = accepted(kRowTypes[num], v.value.type);
                const bool takes = kWritable[num] && rightKind;
                // Source: a value of the wrong kind reaches the host as an error of code
                // 1003; a read-only row refuses the right kind silently.
                if (!rightKind) {
                    ASSERT_FALSE(object->host().errors().empty());
                    EXPECT_EQ(object->host().errors().back().code, 1003);
                }
                Value after;
                const bool readableAfter = object->getPropAt(num, &after) == Status::Ok;
                // Rows 20 to 26 are the read-only ones; their values can follow the other
                // settings, so they are not compared. For the rest, a refused write leaves the old
                // value and an accepted one shows in the kind or the number read back.
                if (num < 20 || num > 26) {
                    ASSERT_TRUE(readableAfter);
                    if (!takes) {
                        EXPECT_TRUE(readable);
                        EXPECT_EQ(after.toString(), before.toString());
                    } else if (kRowTypes[num] == TV_I4) {
                        // Source: the row's 32-bit integer of the value written (by hand).
                        EXPECT_EQ(after.integer, v.integer);
                    } else if (kRowTypes[num] == TV_BOOL) {
                        EXPECT_EQ(after.type, TV_BOOL);
                    } else {
                        // Accepted texts include a null pointer with a length and a lone
                        // surrogate, so just the kind of the answer is checked, not its content.
                        EXPECT_EQ(after.type, TV_PWSTR);
                    }
                }
                // The whole pipeline with the value in place: it answers, nothing breaks.
                std::string png;
                EXPECT_TRUE(getBarcode(*object, &png));
                // Settings that cannot be drawn still give an error picture, so the 8-byte PNG
                // signature is expected whatever was written. The string starts empty in each
                // round, so an earlier picture cannot satisfy the check.
                EXPECT_EQ(png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0);
                readAll(*object);
            }
        }
    }
}

// Takes the five methods through wrong parameter counts, a missing result slot and then every host
// value in every position. All of it happens on one object, which must still draw a good symbol at
// the end.
TEST(BadInput, MethodsWithWrongCallsAnswer)
{
    std::shared_ptr<AddInLibrary> library;
    std::unique_ptr<AddInObject> object = connect(library);
    ASSERT_TRUE(object);
    std::vector<HostValue> values = hostValues(object->memory());
    // Parameter counts by method index; they must match the signatures in the add-in. The wrong
    // counts are derived from them: for a count of 2 the test passes 1, 3 and 7.
    const long counts[5] = {0, 1, 1, 2, 3};
    for (long method = 0; method < 5; ++method) {
        SCOPED_TRACE("method " + object->methodName(method, 0).text);
        // Too few and too many parameters: refused, reported, nothing run.
        for (long given : {counts[method] - 1, counts[method] + 1, counts[method] + 5}) {
            // A method without parameters has no "one too few": 0 - 1 is -1.
            if (given < 0)
                continue;
            // One element more than is passed, so that data() points at real storage even when
            // given is 0.
            std::vector<tVariant> params(static_cast<std::size_t>(given) + 1);
            for (tVariant& p : params)
                std::memset(&p, 0, sizeof p);
            tVariant result;
            std::memset(&result, 0, sizeof result);
            object->host().clearRecords();
            // Source: a count other than the signature's is refused with an error report
            // (code 1003); the handler does not run, so the result stays empty.
            object->component()->CallAsFunc(method, &result, params.data(), given);
            ASSERT_FALSE(object->host().errors().empty()) << given;
            EXPECT_EQ(object->host().errors().back().code, 1003);
            EXPECT_EQ(result.type, TV_EMPTY);
            // Every method returns a value: none is a procedure.
            EXPECT_FALSE(object->component()->CallAsProc(method, params.data(), given));
        }
        // No result slot for a function: refused and reported.
        std::vector<tVariant> none(4);
        for (tVariant& p : none)
            std::memset(&p, 0, sizeof p);
        object->host().clearRecords();
        object->component()->CallAsFunc(method, nullptr, none.data(), counts[method]);
        EXPECT_FALSE(object->host().errors().empty());
        // Every kind in every position, the right count.
        for (long position = 0; position < counts[method]; ++position) {
            for (const HostValue& v : values) {
                SCOPED_TRACE("parameter " + std::to_string(position) + " = " + v.name);
                std::vector<tVariant> params(static_cast<std::size_t>(counts[method]));
                for (tVariant& p : params)
                    std::memset(&p, 0, sizeof p);
                // A shallow copy: the block behind it still belongs to the table and is used again
                // for other positions and methods.
                params[static_cast<std::size_t>(position)] = v.value;
                tVariant result;
                std::memset(&result, 0, sizeof result);
                object->component()->CallAsFunc(method, &result, params.data(), counts[method]);
                // The out-parameters of MakeBarcode and SetLogging are the object's answer.
                if (method == 3 && position == 0) {
                    Value answer = fromVariant(params[1], &object->memory());
                    EXPECT_EQ(answer.type, TV_PWSTR);
                    EXPECT_EQ(answer.text.compare(0, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0);
                    // Only a well-formed request is a success.
                    if (v.name != "wide xml") {
                        // The other rows are no well-formed request, so the method answers false,
                        // while the XML checked above still comes back in the second parameter.
                        EXPECT_EQ(result.type, TV_BOOL);
                        EXPECT_FALSE(result.value.b);
                    }
                }
                if (method == 4 && position == 0) {
                    // None of the table's values is a request SetLogging accepts, so the second
                    // parameter must hold a non-zero number and the third a text.
                    EXPECT_EQ(params[1].type, TV_I4);
                    EXPECT_NE(params[1].value.i32, 0);
                    EXPECT_EQ(params[2].type, TV_PWSTR);
                }
                if (method == 1 && position == 0 && result.type == TV_PWSTR) {
                    // FontAt answers a font name for an integer index.
                    EXPECT_TRUE(accepted(TV_I4, v.value.type) || v.value.type == TV_I1 || v.value.type == TV_UI1 ||
                                v.value.type == TV_UI2);
                }
                // Frees what the call put into the other parameters. The one at position is left
                // out because its block is shared with the table; freeing it here would leave a
                // dangling pointer for the next round that uses the same row.
                for (std::size_t i = 0; i < params.size(); ++i)
                    if (static_cast<long>(i) != position)
                        releaseVariant(&params[i], object->memory());
                releaseVariant(&result, object->memory());
            }
        }
    }
    // The object still works afterwards.
    ASSERT_EQ(object->setProp("CodeType", Value::fromInt(16)), Status::Ok);
    ASSERT_EQ(object->setProp("CodeValue", Value::fromText("still fine")), Status::Ok);
    ASSERT_EQ(object->setProp("Width", Value::fromInt(300)), Status::Ok);
    ASSERT_EQ(object->setProp("Height", Value::fromInt(300)), Status::Ok);
    CallResult call = object->call("GetBarcode", {});
    ASSERT_EQ(call.status, Status::Ok);
    Value result;
    ASSERT_EQ(object->getProp("Result", &result), Status::Ok);
    // Result 0 stands for a good picture; an error picture would give 1, so this shows that the
    // settings were really drawn.
    EXPECT_EQ(result.integer, 0);
}

TEST(BadInput, UnknownIndexesAnswer)
{
    std::shared_ptr<AddInLibrary> library;
    std::unique_ptr<AddInObject> object = connect(library);
    ASSERT_TRUE(object);
    IComponentBase* c = object->component();
    tVariant value;
    std::memset(&value, 0, sizeof value);
    // -1 and 42 lie just outside the rows 0 to 41. Where long has 64 bits, cutting LONG_MIN to 32
    // bits would give 0, a valid row, so the range check has to be made on the full value.
    for (long num : {-1L, 42L, 1000L, LONG_MAX, LONG_MIN}) {
        SCOPED_TRACE(num);
        EXPECT_FALSE(c->GetPropVal(num, &value));
        EXPECT_FALSE(c->SetPropVal(num, &value));
        EXPECT_FALSE(c->IsPropReadable(num));
        EXPECT_FALSE(c->IsPropWritable(num));
        EXPECT_EQ(c->GetPropName(num, 0), nullptr);
        EXPECT_EQ(c->GetMethodName(num, 1), nullptr);
        EXPECT_EQ(c->GetNParams(num), -1);
        EXPECT_FALSE(c->CallAsFunc(num, &value, nullptr, 0));
    }
    EXPECT_EQ(c->FindProp(nullptr), -1);
    EXPECT_EQ(c->FindMethod(nullptr), -1);
    // No value to write into: reported, no crash.
    object->host().clearRecords();
    c->GetPropVal(0, nullptr);
    EXPECT_FALSE(object->host().errors().empty());
}
