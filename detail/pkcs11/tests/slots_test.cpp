// Slot references, the session guard and its helpers, and the slot list against pkcs11-tool.

#include "pkcs11_errors.h"
#include "pkcs11_fixture.h"
#include "pkcs11_slots.h"

using namespace pkcs11test;
using namespace detail::pkcs11;
using namespace cryptoki;

namespace {

// Builds the JSON text character by character, because the tests compare layout as well as
// content. For {"rutoken:0"} the reference stands alone on a line indented by eight blanks,
// between the line with the key and the closing bracket.
std::string expectedSlotList(const std::vector<std::string>& refs)
{
    // No slots means the JSON value null, not an object with an empty array.
    if (refs.empty())
        return "null";
    std::string text = "{\n    \"available slot number\": [";
    // The separator goes before each item: a bare line feed for the first, a comma and line feed
    // for the others, so no comma trails the last one.
    for (std::size_t i = 0; i < refs.size(); ++i)
        text += std::string(i ? ",\n" : "\n") + "        \"" + refs[i] + "\"";
    return text + "\n    ]\n}";
}

} // namespace

TEST(SlotReference, Table)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        // Only slot 0 is set up, yet rows below resolve slots 3 and 4294967295: resolve_slot
        // checks the form of the reference and the back end, not whether the slot exists.
        makeGostSlots(dir.path(), {{0, true}});
        makeSoftHsm(dir.path(), "Hsm");
        // Both back ends must be initialised before the loop, otherwise a well-formed reference
        // would end in 10203, the case tested separately below.
        init_library(u16(settings("rutoken", libPath("rtPKCS11ECP.so"))));
        init_library(u16(settings("jacarta", libPath("jcPKCS11-2.so"))));
        // Codes and texts: the layer's message table, a blank, the reference as given.
        struct Case {
            // Code 0 stands for success, and only then is the slot compared. Malformed text and
            // numbers above 4294967295 (2^32 - 1) give 10201, an unknown back end name gives
            // 10202. Length does not decide: thirteen digits with leading zeros pass if the value
            // fits.
            std::string reference;
            int code;
            unsigned long slot;
            const char* comment;
        } cases[] = {
            {"rutoken", 10201, 0, "no colon"},
            {"", 10201, 0, "empty"},
            {"RUTOKEN:0", 10202, 0, "names compare exactly"},
            {":0", 10202, 0, "empty name"},
            {"jacarta:3:9", 0, 3, "pieces after the second are ignored"},
            {"rutoken:0", 0, 0, "slot 0"},
            {"rutoken:4294967295", 0, 4294967295UL, "largest 32-bit id"},
            {"rutoken:x", 10201, 0, "not a number must not name slot 0"},
            {"rutoken:", 10201, 0, "no digits"},
            {"rutoken:1x", 10201, 0, "trailing garbage"},
            {"rutoken:-1", 10201, 0, "sign"},
            {"rutoken: 1", 10201, 0, "blank"},
            {"rutoken:4294967296", 10201, 0, "out of range"},
            {"rutoken:99999999999999999999", 10201, 0, "far out of range"},
            {"rutoken:00000000001", 0, 1, "leading zeros are still a decimal number"},
            {"rutoken:0004294967295", 0, 4294967295UL, "leading zeros before the largest id"},
            {"rutoken:00004294967296", 10201, 0, "leading zeros before an id out of range"},
        };
        for (const Case& row : cases) {
            try {
                SlotTarget t = resolve_slot(row.reference, "detail::pkcs11::get_slot_info", 7);
                // Reached only without an exception, so a row that expects an error fails here. In
                // the catch block a row that expects success fails on its code, so both kinds of
                // surprise are reported.
                c.eq(row.code, 0, row.comment);
                c.eq(t.slot, row.slot, std::string(row.comment) + " slot");
            } catch (const PError& e) {
                c.eq(e.code(), row.code, row.comment);
                // The reference is repeated in the message exactly as given, even where it could
                // not be parsed.
                c.eq(e.message().toStdString(), pkcs11_error_message(row.code) + " " + row.reference,
                     std::string(row.comment) + " message");
                c.eq(e.method().toStdString(), std::string("detail::pkcs11::get_slot_info"), "method");
            }
        }
        // The loop takes its texts from the same message table as the layer. This one is written
        // out, so a change to the table's wording or blanks is noticed.
        try {
            resolve_slot("rutoken", "m", 1);
        } catch (const PError& e) {
            c.eq(e.message().toStdString(), std::string("Неверный слот  rutoken"), "two blanks before the reference");
        }
        return c.failures;
    });
}

TEST(SlotReference, BackendNotInitialised)
{
    // Needs a process where jacarta was never initialised, since initialisation outlasts the call
    // that makes it.
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        // Starts at 0, so a call that does not throw shows up as a mismatch with 10203.
        int code = 0;
        std::string message;
        try {
            resolve_slot("jacarta:0", "m", 1);
        } catch (const PError& e) {
            code = e.code();
            message = e.message().toStdString();
        }
        c.eq(code, 10203, "code");
        c.eq(message, std::string("Бэкенд не инициализирован для слота  jacarta:0"), "message");
        return c.failures;
    });
}

namespace {

// A table of fakes recording each call.
std::vector<std::string> gCalls;
// Return values that a test sets to make one call fail. The FakeTable constructor puts these three
// back to CKR_OK and clears gCalls. The variables after them keep their values from one table to
// the next, so a test must set those it depends on.
CK_RV gInitRv = CKR_OK, gOpenRv = CKR_OK, gSlotListRv = CKR_OK;
std::vector<CK_OBJECT_HANDLE> gObjects;
// The length fakeGetAttribute reports, whatever the caller's buffer size, so a test can pretend
// that the token holds a value of another size.
CK_ULONG gKeyTypeLength = sizeof(CK_ULONG);
std::string gPin;
CK_FLAGS gFlags = 0;

CK_RV fakeInitialize(void*) { gCalls.push_back("C_Initialize"); return gInitRv; }
CK_RV fakeFinalize(void*) { gCalls.push_back("C_Finalize"); return CKR_OK; }
// Writes the handle even when gOpenRv is an error. A guard that judged by the handle instead of
// the return value would then record a C_CloseSession that the tests do not expect.
CK_RV fakeOpen(CK_SLOT_ID, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* h)
{
    gCalls.push_back("C_OpenSession");
    gFlags = flags;
    *h = 42;
    return gOpenRv;
}
CK_RV fakeLogin(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR* pin, CK_ULONG len)
{
    gCalls.push_back("C_Login");
    // Copies by the given length, so a zero byte inside the PIN does not cut it short.
    gPin.assign(reinterpret_cast<char*>(pin), len);
    return CKR_OK;
}
CK_RV fakeLogout(CK_SESSION_HANDLE) { gCalls.push_back("C_Logout"); return CKR_OK; }
CK_RV fakeClose(CK_SESSION_HANDLE) { gCalls.push_back("C_CloseSession"); return CKR_OK; }
// Reports one slot but writes no id. The tests that use it look at the recorded calls, not at the
// list.
CK_RV fakeSlotList(CK_BBOOL, CK_SLOT_ID*, CK_ULONG* n)
{
    gCalls.push_back("C_GetSlotList");
    *n = 1;
    return gSlotListRv;
}
// Position of the next object to hand out. fakeFindInit resets it, so each search starts with the
// first object.
std::size_t gNext = 0;
CK_RV fakeFindInit(CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG) { gCalls.push_back("C_FindObjectsInit"); gNext = 0; return CKR_OK; }
// Hands out one object per call, whatever room the caller offers, and count 0 ends the search.
// With {11, 12} the first two calls give 11 and 12, the third gives none.
CK_RV fakeFind(CK_SESSION_HANDLE, CK_OBJECT_HANDLE* out, CK_ULONG, CK_ULONG* n)
{
    gCalls.push_back("C_FindObjects");
    *n = gNext < gObjects.size() ? 1 : 0;
    if (*n)
        *out = gObjects[gNext++];
    return CKR_OK;
}
// The other search fakes return CKR_OK, so a result of 0x77 can only have come from this call.
CK_RV fakeFindFinal(CK_SESSION_HANDLE) { gCalls.push_back("C_FindObjectsFinal"); return 0x77; }
// Stores the key type whenever there is a buffer, even if the length it then reports does not fit.
// A caller has to check the length to notice. Without a buffer only the length is reported.
CK_RV fakeGetAttribute(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE* a, CK_ULONG)
{
    gCalls.push_back("C_GetAttributeValue");
    if (a->pValue)
        *static_cast<CK_ULONG*>(a->pValue) = CKK_GOSTR3410_512;
    a->ulValueLen = gKeyTypeLength;
    return CKR_OK;
}

// Points the entries used here at the fakes. Constructing one also wipes the record and the three
// return values, so it comes before the calls to be counted and before a test sets gInitRv,
// gOpenRv or gSlotListRv.
struct FakeTable : Pkcs11FunctionTable {
    FakeTable()
    {
        gCalls.clear();
        gInitRv = gOpenRv = gSlotListRv = CKR_OK;
        C_Initialize = fakeInitialize;
        C_Finalize = fakeFinalize;
        C_OpenSession = fakeOpen;
        C_Login = fakeLogin;
        C_Logout = fakeLogout;
        C_CloseSession = fakeClose;
        C_GetSlotList = fakeSlotList;
        C_FindObjectsInit = fakeFindInit;
        C_FindObjects = fakeFind;
        C_FindObjectsFinal = fakeFindFinal;
        C_GetAttributeValue = fakeGetAttribute;
    }
};

using Calls = std::vector<std::string>;

} // namespace

TEST(SessionGuard, CallOrderOnARecordingTable)
{
    // Orders by hand from the guard's rules: close undoes login, session, initialisation.
    {
        FakeTable table;
        {
            // The inner scope matters: the guard's destructor does the undoing, so it has to run
            // before the calls are compared.
            SessionGuard guard(table);
            EXPECT_EQ(guard.initialize(Pkcs11InitArgs()), CKR_OK);
            refresh_slot_list(table, "jacarta");
            EXPECT_EQ(guard.open_session(3, CKF_SERIAL_SESSION | CKF_RW_SESSION), CKR_OK);
            // Six bytes: 1, 2, zero, blank, 3, 4. The blank also ends the octal escape, since \034
            // would be read as one character. The explicit length keeps the part after the zero.
            EXPECT_EQ(guard.login(CKU_USER, std::string("12\0 34", 6)), CKR_OK);
        }
        EXPECT_EQ(gCalls, (Calls{"C_Initialize", "C_GetSlotList", "C_GetSlotList", "C_OpenSession", "C_Login",
                                 "C_Logout", "C_CloseSession", "C_Finalize"}));
        // CKF_SERIAL_SESSION is 4 and CKF_RW_SESSION is 2, so both flags arrive unchanged as 6.
        EXPECT_EQ(gFlags, 6u);
        EXPECT_EQ(gPin, std::string("12\0 34", 6)) << "the PIN's bytes and length unchanged";
    }
    {
        FakeTable table;
        // Set after the table is built, because its constructor resets it.
        gOpenRv = CKR_SESSION_HANDLE_INVALID;
        SessionGuard guard(table);
        guard.initialize(nullptr);
        EXPECT_EQ(guard.open_session(0, 6), CKR_SESSION_HANDLE_INVALID);
        // The guard answers this itself: C_Login is missing from the expected calls below.
        EXPECT_EQ(guard.login(CKU_USER, "1"), CKR_GENERAL_ERROR) << "no call without an open session";
        // Closed by hand so that the calls can be compared while the guard still exists. The
        // failed open leaves no session to close, but the initialisation is still undone.
        guard.close();
        guard.close();
        EXPECT_EQ(gCalls, (Calls{"C_Initialize", "C_OpenSession", "C_Finalize"})) << "close runs once";
    }
    {
        FakeTable table;
        // The library was initialised by someone else, so the guard does not own it. It refuses to
        // open a session without making the call and leaves out C_Finalize.
        gInitRv = CKR_CRYPTOKI_ALREADY_INITIALIZED;
        SessionGuard guard(table);
        EXPECT_EQ(guard.initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
        EXPECT_EQ(guard.open_session(0, 6), CKR_GENERAL_ERROR);
        guard.close();
        EXPECT_EQ(gCalls, (Calls{"C_Initialize"})) << "nothing to undo; another's library stays initialised";
    }
}

TEST(SessionGuard, RefreshSlotList)
{
    // For jacarta the list is asked for twice, and a failure of the first call leads to C_Finalize
    // instead of the second. For rutoken nothing is called.
    struct Case {
        const char* name;
        CK_RV rv;
        Calls calls;
    } cases[] = {
        {"jacarta", CKR_OK, {"C_GetSlotList", "C_GetSlotList"}},
        {"jacarta", CKR_GENERAL_ERROR, {"C_GetSlotList", "C_Finalize"}},
        {"rutoken", CKR_OK, {}},
    };
    for (const Case& row : cases) {
        // A fresh table for each row empties the record, otherwise calls from earlier rows would
        // be counted too.
        FakeTable table;
        gSlotListRv = row.rv;
        refresh_slot_list(table, row.name);
        EXPECT_EQ(gCalls, row.calls) << row.name;
    }
}

TEST(SessionGuard, FindObjectsAndKeyType)
{
    FakeTable table;
    // Starts with a foreign handle to show that find_objects appends. Callers wanting only new
    // results must pass an empty list.
    std::vector<CK_OBJECT_HANDLE> found{7};
    gObjects = {};
    EXPECT_EQ(find_objects(42, nullptr, 0, found, &table), 0x77u) << "the code of C_FindObjectsFinal";
    EXPECT_EQ(found, (std::vector<CK_OBJECT_HANDLE>{7})) << "an existing list is not cleared";
    // Both new handles must arrive although the fake gives one per call, so the search has to go
    // on until the count is 0.
    gObjects = {11, 12};
    EXPECT_EQ(find_objects(42, nullptr, 0, found, &table), 0x77u);
    EXPECT_EQ(found, (std::vector<CK_OBJECT_HANDLE>{7, 11, 12}));

    CK_KEY_TYPE type = 0;
    gKeyTypeLength = sizeof(CK_ULONG);
    EXPECT_EQ(get_key_type(&table, 42, 11, type), CKR_OK);
    EXPECT_EQ(type, CKK_GOSTR3410_512);
    // Half the size of CK_ULONG, 4 bytes where it has 8. The fake still fills the buffer, so only
    // the reported length tells that the value is unusable.
    gKeyTypeLength = sizeof(CK_ULONG) / 2;
    // Cleared because the earlier call left the right type here, which would hide a value written
    // despite the error.
    type = 0;
    EXPECT_NE(get_key_type(&table, 42, 11, type), CKR_OK) << "a value of another size is not read";
    EXPECT_EQ(type, 0u);
    gKeyTypeLength = sizeof(CK_ULONG);
    // A missing function table is thrown as an exception, not returned as a code like the other
    // failures.
    EXPECT_THROW(get_key_type(nullptr, 42, 11, type), addon_exception::TokenException);
}

TEST(Helpers, MechanismsLabelsSplittingArmour)
{
    // GOST mechanisms by key type, by hand from the TC26 numbers.
    struct Case {
        // The key type alone picks the three mechanisms. A 256-bit key (0x30) signs a ready digest
        // with 0x1201 and hashes and signs with 0xD4321008; the 512-bit type has its own three
        // numbers.
        CK_KEY_TYPE key;
        CK_MECHANISM_TYPE digest, sign, signWithHash;
    } cases[] = {
        {0x30, 0xD4321012, 0x1201, 0xD4321008},
        {0xD4321003, 0xD4321013, 0xD4321006, 0xD4321009},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(digest_mechanism_for(row.key)->mechanism, row.digest);
        EXPECT_EQ(sign_mechanism_for(row.key)->mechanism, row.sign);
        EXPECT_EQ(sign_with_hash_mechanism_for(row.key)->mechanism, row.signWithHash);
        // These mechanisms carry no parameter, so the caller has nothing to fill in or free.
        EXPECT_EQ(sign_mechanism_for(row.key)->pParameter, nullptr);
    }
    // An unsupported key type gives a null pointer, so callers must test the result before using
    // it. The loop above dereferences directly because its types are known.
    EXPECT_EQ(sign_mechanism_for(0x31), nullptr);
    EXPECT_EQ(private_key_label("k1"), "k1:private key");
    EXPECT_EQ(public_key_label("k1"), "k1:public key");

    using Pieces = std::vector<std::string>;
    // An empty piece is kept at the start and in the middle but not at the end: ":a" has two
    // pieces, "a:" only one. Empty text gives no pieces at all, so a caller must check the count
    // before it takes the first.
    struct Split {
        const char* text;
        Pieces pieces;
    } splits[] = {
        {"", {}}, {"a:", {"a"}}, {":a", {"", "a"}}, {"a::b", {"a", "", "b"}}, {"jacarta:3:9", {"jacarta", "3", "9"}},
    };
    for (const Split& row : splits)
        EXPECT_EQ(split_string(row.text, ':'), row.pieces) << row.text;

    // The line feeds next to the header and footer go with them, while those inside the Base64
    // body stay.
    EXPECT_EQ(strip_certificate_armour("-----BEGIN CERTIFICATE-----\nMIIB\nAAA\n-----END CERTIFICATE-----\n"),
              "MIIB\nAAA");
    EXPECT_EQ(strip_certificate_armour("MIIB"), "MIIB") << "without armour: unchanged";
}

TEST(SlotList, NullBeforeAnyInit)
{
    // Depends on a process in which no init_library has run.
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        c.eq(get_slot_list(false), std::string("null"), "no back end initialised");
        return c.failures;
    });
}

TEST(SlotList, IdsAsPkcs11ToolListsThem)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        // The ids have a gap on purpose: the third reader is 3, not 2, so a list built from
        // positions instead of ids would fail.
        makeGostSlots(dir.path(), {{0, true}, {1, false}, {3, true}});
        makeSoftHsm(dir.path(), "Hsm Token");
        init_library(u16(settings("rutoken", libPath("rtPKCS11ECP.so"))));
        // Asked before jacarta is initialised, so the expected list holds rutoken's slots only.
        c.eq(get_slot_list(true), expectedSlotList({"rutoken:0", "rutoken:3"}),
             "token present: slot 1 of the fixture is an empty reader");
        init_library(u16(settings("jacarta", libPath("jcPKCS11-2.so"))));

        // The ids the outside tool prints for both modules, rutoken first.
        std::vector<std::string> refs;
        for (unsigned long id : toolSlotIds(libPath("rtPKCS11ECP.so")))
            refs.push_back("rutoken:" + std::to_string(id));
        std::vector<unsigned long> hsm = toolSlotIds(softHsmPath());
        // The expected list comes from the tool's output, so the counts are pinned here and below.
        // Otherwise two empty lists would agree as "null".
        c.that(hsm.size() == 2, "softhsm2 shows the token and a free slot");
        for (unsigned long id : hsm)
            refs.push_back("jacarta:" + std::to_string(id));
        c.that(refs.size() == 5, "three readers and two softhsm2 slots");
        c.eq(get_slot_list(false), expectedSlotList(refs), "all slots");
        return c.failures;
    });
}

TEST(Helpers, CertificateInformationText)
{
    // Bytes by hand from the pair and escape rules of the JaCarta text.
    struct Case {
        // Both parsers run on each row, so a row about one of them also shows that the other
        // returns an empty string when its key is absent. In "0a1Bzz" the pairs 0a and 1B become
        // two bytes and each z is skipped. In the first subject row the line "Issuer" is not
        // indented like "CN=Test" and so ends the block.
        std::string text;
        std::string serial;
        std::string subject;
        const char* comment;
    } cases[] = {
        {"Serial Number:   0a1Bzz", "\x0A\x1B", "", "pairs of either case; unpaired characters skipped"},
        {"Serial Number: 0a1B next", "\x0A\x1B", "", "a blank ends the value"},
        {"Serial Number:\n  01:02:ff\nIssuer", std::string("\x01\x02\xFF"), "", "separators skipped one by one"},
        {"Serial Number: abc", "\xAB", "", "a last single character is skipped"},
        {"short", "", "", "shorter than the key"},
        {"Subject:\n    CN=Test\n    O=Org\nIssuer: x", "", "CN=Test\nO=Org\n", "block ends at other indentation"},
        {"Subject:\n  CN=\\D0\\9F\\zz\n", "", "CN=\xD0\x9F\\zz\n", "escapes decoded, others kept"},
        {"Subject:\n  A\\4", "", "A", "a backslash without two characters ends the block"},
        {"Subject:\r\n  A\r\n  B\r\n", "", "A\r\nB\r\n", "CR LF line ends kept"},
        {"Subject: CN=x", "", "", "no line after the key"},
        {"Issuer: CN=x\n  O=y\n", "", "", "no subject"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.comment);
        // Takes a pointer and a length, so the text needs no terminating zero and the parser must
        // stay within the size, as the rows with truncated values test.
        EXPECT_EQ(parse_serial_number(row.text.data(), row.text.size()), row.serial);
        EXPECT_EQ(parse_subject(row.text.data(), row.text.size()), row.subject);
    }
}
