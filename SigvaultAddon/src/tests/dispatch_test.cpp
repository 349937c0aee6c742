// Call dispatch, the handler frame and the two error channels, as Tessary sees them.
#include "sigvault_host.h"

#include <cstdlib>

namespace {

using namespace sigvault_host;

const char supportPrefix[] = "Дополнительный криптографический функционал : ";

// Leaves a record of a failed call (a Hash of the wrong parameter type) with its line taken
// off, so that later calls show whether they touch the record; answers the record.
std::string storeARecord(addinhost::AddInObject& o)
{
    o.call("Hash", {Value::fromInt(5), Value::fromText(""), Value::fromInt(80)});
    errorList(o);
    return lastError(o);
}

TEST(SigvaultDispatch, NumbersWithoutACase)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    IComponentBase* c = o->component();
    // 14 and 22 have no case, 66 and -1 lie outside the table, 28 is a procedure only.
    for (long num : {14L, 22L, 28L, 66L, -1L, 1000L}) {
        SCOPED_TRACE(num);
        tVariant result = emptyVariant();
        result.type = TV_I4;
        result.value.i32 = 42;
        tVariant params[7];
        for (tVariant& p : params)
            p = emptyVariant();
        EXPECT_FALSE(c->CallAsFunc(num, &result, params, c->GetNParams(num)));
        EXPECT_EQ(result.type, TV_I4);
        EXPECT_EQ(result.value.i32, 42);
    }
    EXPECT_EQ(errorList(*o), "");
    for (long num : {27L, 33L, -1L, 66L})
        EXPECT_FALSE(c->CallAsProc(num, nullptr, 0)) << num;
}

TEST(SigvaultDispatch, CreateCryptoManagerRunsAsAProcedure)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    ASSERT_EQ(o->setProp("OIDMap", Value::fromText("<a> <b>")), Status::Ok);
    const char provider[] = "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider";
    CallResult r = o->call("СоздатьМенеджераКриптографии",
                           {Value::fromText(provider), Value::fromText("/no/such/library.so"), Value::fromInt(75)});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_FALSE(r.hasResult);
    Value v;
    o->getProp("CryptoProviderName", &v);
    EXPECT_EQ(v.text, provider);
    o->getProp("CryptoProviderType", &v);
    EXPECT_EQ(v.integer, 75);
    o->getProp("OIDMap", &v);
    EXPECT_EQ(v.text, "<> <>\n") << "the map is made anew";

    // A type given as a string: entry 1 reported, the procedure fails, nothing changes.
    r = o->call("CreateCryptoManager", {Value::fromText("Other"), Value::fromText(""), Value::fromText("80")});
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(lastError(*o), entry1Record);
    EXPECT_EQ(errorList(*o), entry1Line);
    o->getProp("CryptoProviderName", &v);
    EXPECT_EQ(v.text, provider);
}

TEST(SigvaultDispatch, WrongParameterTypeAndEmptyAnswer)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    // A wrong type: entry 1 in the record, its text as the line, an empty answer, true.
    CallResult r = o->call("Hash", {Value::fromInt(5), Value::fromText("1.2.643.7.1.1.2.2"), Value::fromInt(80)});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*o), entry1Record);
    EXPECT_EQ(errorList(*o), entry1Line);

    // An empty answer (mode 7 is no canonicalisation mode): the code-3 record, no line.
    r = o->call("c14n_body", {Value::fromText("<a/>"), Value::fromInt(7), Value::fromInt(0)});
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.result.type, TV_EMPTY);
    EXPECT_EQ(lastError(*o), storeFailedRecord);
    EXPECT_EQ(errorList(*o), "");
}

TEST(SigvaultDispatch, DoNotShowErrorMessageKeepsTheRecord)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    o->call("c14n_body", {Value::fromText("<a/>"), Value::fromInt(7), Value::fromInt(0)});
    ASSERT_EQ(lastError(*o), storeFailedRecord);
    ASSERT_EQ(o->setProp("НеВыводитьСообщенияОбОшибках", Value::fromBool(true)), Status::Ok);
    o->call("Hash", {Value::fromInt(5), Value::fromText(""), Value::fromInt(80)});
    o->call("C14N", {Value::fromBool(true), Value::fromText("/")});
    EXPECT_EQ(lastError(*o), storeFailedRecord);
    EXPECT_EQ(errorList(*o), std::string(entry1Line) + entry1Line);
    // Reading the record does not clear it.
    EXPECT_EQ(lastError(*o), storeFailedRecord);
}

TEST(SigvaultDispatch, SupportLibraryMethodFailures)
{
    const std::string code1Line = std::string(supportPrefix) + "Неправильное использование параметров\n";
    auto o = makeObject();
    ASSERT_TRUE(o);
    const std::string record = storeARecord(*o);

    // Two parameters: code 1, a line, no record, false.
    CallResult r = o->callAt(25, {Value::fromText("MIIB"), Value::fromText("container")}, true);
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*o), code1Line);
    EXPECT_EQ(lastError(*o), record);

    // Provider type 0 takes name, type and flags from parameters 2 to 4; with only three
    // parameters nothing past them is read: code 1.
    r = o->call("УстановитьСертификатВКонтейнерИХранилище",
                {Value::fromText("MIIB"), Value::fromText("container"), Value::fromText("Crypto-Pro")});
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*o), code1Line);

    // A flags parameter of the wrong type fails before any code of the library: code 1 too,
    // never the text of code 0.
    tVariant type = emptyVariant();
    type.type = TV_UINT;
    type.value.u32 = 80;
    ASSERT_TRUE(o->component()->SetPropVal(3, &type));
    r = o->callAt(25, {Value::fromText("MIIB"), Value::fromText("container"), Value::fromText("x")}, true);
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*o), code1Line);
    // A certificate of the wrong type.
    r = o->callAt(25, {Value::fromInt(1), Value::fromText("container"), Value::fromInt(0)}, true);
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*o), code1Line);
    EXPECT_EQ(lastError(*o), record);

    // Well-formed parameters reach the support library, whose provider detection fails on this
    // object's empty stand-in state: its code 35 (text from the library's table), not the
    // "additional functionality failed" code 1992.
    r = o->callAt(25, {Value::fromText("/nonexistent/leaf.cer"), Value::fromText("container"), Value::fromInt(0)},
                  true);
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_EQ(errorList(*o), std::string(supportPrefix) + "Ошибка получения информации о криптопровайдере\n");
}

TEST(SigvaultDispatch, SupportLibraryTableCodesLeaveAnEmptyValue)
{
    // A code of the support-library table leaves methods 11, 23 and 25 through the dispatch:
    // the handler's catch-all empties the return value first, and the call answers false with
    // the prefixed table text as the only line.
    const std::string code1Line = std::string(supportPrefix) + "Неправильное использование параметров\n";
    auto o = makeObject();
    ASSERT_TRUE(o);
    const std::string record = storeARecord(*o);
    const struct {
        const char* what;
        long num;
        std::vector<Value> args;
        bool typeSet;  // CryptoProviderType 80 instead of 0
    } rows[] = {
        // No provider type: the provider would follow in parameters the method does not declare.
        {"request, no provider type", 23,
         {Value::fromText("CertAttrs:{<2.5.4.3=N>}"), Value::fromText("c"), Value::fromText("/tmp/r.pem"),
          Value::fromInt(0)},
         false},
        // A template that is no text is code 1 before the support library is called.
        {"request, template of the wrong type", 23,
         {Value::fromInt(1), Value::fromText("c"), Value::fromText("/tmp/r.pem"), Value::fromInt(0)}, true},
        {"request, path of the wrong type", 23,
         {Value::fromText("CertAttrs:{<2.5.4.3=N>}"), Value::fromText("c"), Value::fromBool(true), Value::fromInt(0)},
         true},
        {"container, name of the wrong type", 11, {Value::fromInt(1), Value::fromInt(65536)}, true},
        {"binding, two parameters", 25, {Value::fromText("MIIB"), Value::fromText("c")}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tVariant type = emptyVariant();
        type.type = TV_UINT;
        type.value.u32 = row.typeSet ? 80 : 0;
        ASSERT_TRUE(o->component()->SetPropVal(3, &type));
        CallResult r = o->callAt(row.num, row.args, true);
        EXPECT_EQ(r.status, Status::Failed);
        EXPECT_EQ(r.result.type, TV_EMPTY);
        EXPECT_EQ(errorList(*o), code1Line);
        EXPECT_EQ(lastError(*o), record);
    }
}

TEST(SigvaultDispatch, BindCertToContainerTakesNarrowTextsInTheSystemCodePage)
{
    // Narrow texts of method 25 are widened from the system code page (1251 here), so a
    // non-empty name reaches the support library, whose provider detection then fails on
    // this object's empty stand-in state with its code 35. A name lost in the conversion
    // would be empty and give code 1 instead.
    struct CodePage {
        CodePage() : had(std::getenv("TESSARY_ANSI_CODE_PAGE") != nullptr)
        {
            if (had)
                saved = std::getenv("TESSARY_ANSI_CODE_PAGE");
            ::setenv("TESSARY_ANSI_CODE_PAGE", "1251", 1);
        }
        ~CodePage()
        {
            if (had)
                ::setenv("TESSARY_ANSI_CODE_PAGE", saved.c_str(), 1);
            else
                ::unsetenv("TESSARY_ANSI_CODE_PAGE");
        }
        bool had;
        std::string saved;
    } codePage;
    const std::string code35Line = std::string(supportPrefix) + "Ошибка получения информации о криптопровайдере\n";
    const std::string container1251 = "\xCA\xEE\xED\xF2\xE5\xE9\xED\xE5\xF0";  // "Контейнер"
    const std::string path1251 = "\xF1\xE5\xF0\xF2";                          // "серт"
    const struct {
        const char* what;
        Value certificate;
        Value container;
    } rows[] = {
        {"ASCII container", Value::fromText("/nonexistent/leaf.cer"), Value::fromNarrow("container")},
        {"Cyrillic container", Value::fromText("/nonexistent/leaf.cer"), Value::fromNarrow(container1251)},
        {"Cyrillic certificate path", Value::fromNarrow(path1251), Value::fromText("container")},
    };
    auto o = makeObject();
    ASSERT_TRUE(o);
    tVariant type = emptyVariant();
    type.type = TV_UINT;
    type.value.u32 = 80;
    ASSERT_TRUE(o->component()->SetPropVal(3, &type));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CallResult r = o->callAt(25, {row.certificate, row.container, Value::fromInt(0)}, true);
        EXPECT_EQ(r.status, Status::Failed);
        EXPECT_EQ(errorList(*o), code35Line);
    }
}

TEST(SigvaultDispatch, EveryMethodWithMissingOrWrongParameters)
{
    auto o = makeObject();
    ASSERT_TRUE(o);
    IComponentBase* c = o->component();
    for (long num = 0; num < 66; ++num) {
        const long declared = c->GetNParams(num);
        if (declared == 0)
            continue;
        // Answers false: no case (14, 22), a procedure (28), the support library (11, 23, 25),
        // the methods that test the value type themselves (12, 15, 20).
        const bool refuses = num == 14 || num == 22 || num == 28 || num == 11 || num == 23 || num == 25 ||
                             num == 12 || num == 15 || num == 20;
        SCOPED_TRACE(num);
        for (int form = 0; form < 3; ++form) {
            std::vector<Value> args;
            if (form == 1)
                args.assign(static_cast<size_t>(declared), Value::fromInt(1));
            if (form == 2)
                args.assign(static_cast<size_t>(declared - 1), Value::fromText("x"));
            CallResult r = o->callAt(num, args, true);
            const std::string line = errorList(*o);
            if (num == 17 && form == 2) {
                // Two texts are all VerificationCertificate reads: its service answers false.
                EXPECT_EQ(r.status, Status::Failed);
                EXPECT_EQ(line, "");
                continue;
            }
            if (num == 18 && form != 0)
                continue;  // any value takes the provider's name and type
            if ((num == 18 && form == 0) || (num == 19 && form != 1)) {
                // No parameter array: EnumCryptoProviders answers false; GetNextAlgorithm without
                // its four out parameters cannot write them (the code-3 record, no line, false).
                EXPECT_EQ(r.status, Status::Failed);
                EXPECT_EQ(line, "");
                continue;
            }
            EXPECT_EQ(r.status == Status::Ok, !refuses) << "form " << form;
            // The support-library methods too: their code 1 leaves with the value emptied.
            EXPECT_EQ(r.result.type, TV_EMPTY) << "form " << form;
            if (num != 14 && num != 22 && num != 28) {
                EXPECT_FALSE(line.empty()) << "form " << form;
                if (!line.empty()) {
                    EXPECT_EQ(line.back(), '\n');
                }
            }
        }
    }
    EXPECT_EQ(o->memory().badFrees(), 0u);
}

} // namespace
