// Token, slot and mechanism information on our GOST token and on softhsm2, checked
// against what pkcs11-tool prints for the same modules.

#include "pkcs11_errors.h"
#include "pkcs11_fixture.h"
#include "pkcs11_info.h"
#include "pkcs11_slots.h"
#include "pkcs11_tables.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace pkcs11test;
using namespace detail::pkcs11;

namespace {

// Reads one JSON value. jsoncpp's stream operator throws on malformed text, so a broken answer
// ends the test body there and is not taken for an empty value.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

// A GOST token "My Token" in slot 0, an empty reader 1, an uninitialised token in 3, and a
// softhsm2 token "Hsm Token"; both back ends initialised.
void setUpTokens(const TempDir& dir)
{
    // Each pair is a slot id and whether a token is in it. Id 2 is left out on purpose: other
    // tests use 1 for "no token" and 2 for "no such slot", and use 3 where they need a token they
    // may label themselves.
    makeGostSlots(dir.path(), {{0, true}, {1, false}, {3, true}});
    const std::string ours = libPath("rtPKCS11ECP.so");
    // Only slot 0 gets its label here. The tool is run before init_library, so its own work on the
    // token is finished when the layer first loads the module.
    run(pkcs11Tool() + " --module " + ours + " --slot 0 --init-token --label 'My Token' --so-pin 12345678");
    makeSoftHsm(dir.path(), "Hsm Token");
    init_library(u16(settings("rutoken", ours)));
    init_library(u16(settings("jacarta", libPath("jcPKCS11-2.so"))));
}

// "pkcs11-tool -M" rows: the flag words after the name and key sizes.
std::vector<std::vector<std::string>> toolMechanismFlags(const std::string& module, const std::string& slot)
{
    // One entry per mechanism in the tool's own order, since the caller compares by position. A
    // mechanism without flags must still add an empty entry, or the later ones would shift.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(run(pkcs11Tool() + " --module " + module + " --slot " + slot + " -M"));
    std::string line;
    while (std::getline(lines, line)) {
        // Mechanism rows are indented by two blanks; headings and messages are not and are passed
        // over.
        if (line.rfind("  ", 0) != 0)
            continue;
        std::vector<std::string> words;
        std::size_t start = 2;
        for (;;) {
            // Splits at comma plus blank, not at a bare comma, so that key sizes stay in one
            // piece: "  X, keySize={512,1024}, sign, verify" gives X, keySize={512,1024}, sign and
            // verify, of which the last two are kept.
            std::size_t comma = line.find(", ", start);
            words.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 2;
        }
        // The name goes first. The loop has pushed at least one word by now, so erasing the front
        // is valid even for a row with no comma.
        words.erase(words.begin());
        // Key sizes are not present in each row, so the word is tested before it is dropped;
        // otherwise the first flag could be lost.
        if (!words.empty() && words[0].rfind("keySize=", 0) == 0)
            words.erase(words.begin());
        rows.push_back(words);
    }
    return rows;
}

// pkcs11-tool's words for the mechanism flags, in the bit order of our flag table.
std::string ourFlagsFromToolWords(const std::vector<std::string>& words)
{
    // The left side must equal the tool's word exactly, while the right side is the layer's text,
    // including the blank at the end of "F(P) " and "F(2^M) ".
    static const std::pair<const char*, const char*> order[] = {
        {"hw", "Hardware"}, {"encrypt", "Encrypt"}, {"decrypt", "Decrypt"}, {"sign", "Sign"},
        {"sign_recover", "Sign recover"}, {"verify", "Verify"}, {"verify_recover", "Verify recover"},
        {"generate", "Generate"}, {"generate_key_pair", "Generate key pair"}, {"wrap", "Wrap"}, {"unwrap", "Unwrap"},
        {"derive", "Derive"}, {"EC F_P", "F(P) "}, {"EC F_2M", "F(2^M) "}, {"EC parameters", "EcParams"},
        {"EC OID", "NamedCurve"}, {"EC uncompressed", "Uncompress"}, {"EC compressed", "CKF_EC_COMPRESS"}};
    std::string text;
    // The table is the outer loop, so its order decides the result whatever order the tool prints:
    // verify, hw, sign becomes "Hardware,Sign,Verify". A word with no row in the table, such as
    // digest, adds nothing.
    for (const auto& entry : order)
        for (const std::string& w : words)
            if (w == entry.first)
                text += std::string(text.empty() ? "" : ",") + entry.second;
    return text;
}

// Initialises token 3 with a label of these bytes, padded with blanks, as the library takes it.
CK_RV initTokenWithRawLabel(detail::pkcs11_wrapper::Pkcs11FunctionTable& table, const std::string& bytes)
{
    // PKCS#11 takes a label as exactly 32 bytes, filled with blanks and without a closing zero.
    unsigned char label[32];
    std::memset(label, ' ', sizeof label);
    // Bytes past the 32nd are cut off; without the limit a longer argument would write beyond the
    // array.
    std::memcpy(label, bytes.data(), std::min(bytes.size(), sizeof label));
    table.C_Initialize(nullptr);
    // The result is kept until after C_Finalize, because the library has to be closed again before
    // the layer's own calls initialise it. The PIN goes with its length, 8, and needs the cast
    // only because the interface takes a pointer to non-const.
    const CK_RV rv = table.C_InitToken(3, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("12345678")), 8, label);
    table.C_Finalize(nullptr);
    return rv;
}
} // namespace

TEST(TokenInfo, FieldsAsPkcs11ToolShowsThemWithoutBlanks)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        setUpTokens(dir);
        struct Case {
            std::string module;
            std::string reference;
        } cases[] = {{libPath("rtPKCS11ECP.so"), "rutoken:0"}, {softHsmPath(), softHsmReference()}};
        // The same comparison runs over two unrelated modules, so an answer that fits only our own
        // token's data would show up on softhsm2.
        for (const Case& row : cases) {
            std::string text = get_token_info(row.reference);
            Json::Value v = parse(text);
            // The blanks are removed from the tool's side only; the layer's answer has to come
            // without them already, inner ones included, as "My Token" answered as "MyToken" shows
            // below.
            c.eq(v["name"].asString(), noBlanks(toolTokenField(row.module, "token label")), row.reference + " name");
            c.eq(v["manufacturer_id"].asString(), noBlanks(toolTokenField(row.module, "token manufacturer")),
                 row.reference + " manufacturer");
            c.eq(v["model"].asString(), noBlanks(toolTokenField(row.module, "token model")), row.reference + " model");
            c.eq(v["serial_number"].asString(), noBlanks(toolTokenField(row.module, "serial num")),
                 row.reference + " serial");
            // Put together as minimum, slash, maximum to match the single field the tool prints,
            // although the answer itself lists the maximum first.
            c.eq(std::to_string(v["min_pin_len"].asInt()) + "/" + std::to_string(v["max_pin_len"].asInt()),
                 noBlanks(toolTokenField(row.module, "pin min/max")), row.reference + " PIN lengths");
            // Member order of the answer as the layer defines it.
            const char* members[] = {"name", "manufacturer_id", "model", "serial_number", "max_pin_len", "min_pin_len",
                                     "total_public_memory", "free_public_memory", "total_private_memory",
                                     "free_private_memory"};
            std::size_t at = 0;
            for (const char* m : members) {
                // Searching on from the last hit is what tests the order: a member standing too
                // early is not found again. The line feed and four blanks in the pattern tie it to
                // a member at the first level, so the same word inside a value does not count.
                std::size_t next = text.find(std::string("\n    \"") + m + "\": ", at);
                c.that(next != std::string::npos, row.reference + " member in order: " + m);
                // After a miss the position stays where it was, so one absent member gives one
                // failure and the rest are still checked.
                at = next == std::string::npos ? at : next;
            }
        }
        c.eq(parse(get_token_info("rutoken:0"))["name"].asString(), std::string("MyToken"), "label My Token");
        // softhsm2 leaves its memory counters unavailable (all bits set): signed, -1.
        Json::Value hsm = parse(get_token_info(softHsmReference()));
        // The counters are read as signed numbers on purpose: all bits set is -1 that way, and a
        // layer that printed the unsigned value would not give -1 here.
        for (const char* m : {"total_public_memory", "free_public_memory", "total_private_memory", "free_private_memory"})
            c.eq(hsm[m].asInt(), -1, std::string("softhsm2 ") + m);
        return c.failures;
    });
}

TEST(TokenInfo, MissingTokenAndBadSlotFinaliseTheLibrary)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        setUpTokens(dir);
        // 224 is CKR_TOKEN_NOT_PRESENT, 3 CKR_SLOT_ID_INVALID (the standard's values).
        struct Case {
            std::string reference;
            uint32_t rv;
            // Selects the call: 0 is token information, 1 slot information, anything else the
            // mechanism list. Slot information is tried only on the missing slot 2, not on the
            // empty reader 1.
            int which;
        } cases[] = {{"rutoken:1", 224, 0}, {"rutoken:1", 224, 2}, {"rutoken:2", 3, 0}, {"rutoken:2", 3, 1}};
        for (const Case& row : cases) {
            // Zero stands for "nothing thrown". No row expects zero, so a call that wrongly
            // succeeds is reported as well.
            uint32_t got = 0;
            try {
                if (row.which == 0)
                    get_token_info(row.reference);
                else if (row.which == 1)
                    get_slot_info(row.reference);
                else
                    get_support_mechanisms(row.reference);
            } catch (const addon_exception::PKCS11Exception& e) {
                got = e.returnValue();
            }
            c.eq(got, row.rv, row.reference + " operation " + std::to_string(row.which));
            // Finalised: a new C_Initialize succeeds.
            auto& table = detail::pkcs11_wrapper::find_backend("rutoken")->function_table();
            // Were the library still open after the exception, this would answer 0x191, already
            // initialised. The C_Finalize that follows restores the closed state for the next row.
            c.eq(table.C_Initialize(nullptr), 0ul, "library finalised afterwards");
            table.C_Finalize(nullptr);
        }
        return c.failures;
    });
}

TEST(SlotInfo, DescriptionAndManufacturer)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        setUpTokens(dir);
        // "Slot N (0x..): <description>" and "manufacturer: <id>" of "pkcs11-tool -L -v".
        std::istringstream lines(run(pkcs11Tool() + " --module " + libPath("rtPKCS11ECP.so") + " -L -v"));
        std::string line, description, manufacturer;
        while (std::getline(lines, line)) {
            // The tool counts the slots it lists, while our reference uses the slot id. With ids
            // 0, 1 and 3 present, its "Slot 2" is the third one, which is "rutoken:3".
            if (line.rfind("Slot 2 ", 0) == 0)
                description = line.substr(line.find("): ") + 3);
            // Waits for the description, so the manufacturer lines of the slots before are
            // ignored, and keeps the first match, so those after it cannot replace it.
            if (!description.empty() && manufacturer.empty() && line.find("manufacturer:") != std::string::npos)
                manufacturer = line.substr(line.find(':') + 1);
        }
        Json::Value v = parse(get_slot_info("rutoken:3"));
        c.eq(v["description"].asString(), noBlanks(description), "description");
        c.eq(v["manufacturer_id"].asString(), noBlanks(manufacturer), "manufacturer");
        // Compares the raw text, because the order of members and the indentation are lost once it
        // is parsed.
        c.that(get_slot_info("rutoken:3").find("{\n    \"description\": ") == 0, "description first");
        return c.failures;
    });
}

TEST(Mechanisms, AsPkcs11ToolListsThem)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        setUpTokens(dir);
        struct Case {
            std::string module;
            std::string reference;
            // The id passed to the tool's --slot. softhsm2's is asked from the tool itself, since
            // it is not a fixed number like our slot 0.
            std::string toolSlot;
        } cases[] = {{libPath("rtPKCS11ECP.so"), "rutoken:0", "0"},
                     {softHsmPath(), softHsmReference(), std::to_string(toolSlotIds(softHsmPath()).at(0))}};
        // Gathers the entries of both modules for the checks by hand below. Where both offer a
        // type, the softhsm2 entry replaces ours because it runs second. A type neither offers
        // reads as a null value, whose name is empty and so fails its check.
        std::map<uint32_t, Json::Value> byType;
        for (const Case& row : cases) {
            Json::Value list = parse(get_support_mechanisms(row.reference))["support_mechanisms"];
            auto tool = toolMechanismFlags(row.module, row.toolSlot);
            c.eq(list.size(), tool.size(), row.reference + " count");
            // Bounded by both lengths: the count check above only notes a difference and does not
            // stop, so a shorter tool list would otherwise be read past its end.
            for (Json::ArrayIndex i = 0; i < list.size() && i < tool.size(); ++i) {
                c.eq(list[i]["flags"].asString(), ourFlagsFromToolWords(tool[i]),
                     row.reference + " flags of row " + std::to_string(i));
                c.eq(list[i]["name"].asString(), mechanism_name(list[i]["type"].asUInt()), "name from the tables");
                byType[list[i]["type"].asUInt()] = list[i];
            }
        }
        // Names and flags by hand from the name tables and the standard's flag bits.
        c.eq(byType[0x1200]["name"].asString(), std::string("CKM_GOSTR3410_256_KEY_PAIR_GEN"), "0x1200");
        c.eq(byType[0x1200]["flags"].asString(), std::string("Generate key pair"), "0x1200 flags");
        // The top bit is set in this type, so as a signed 32-bit number it would be -734916590;
        // the answer must carry 3560050706.
        c.eq(byType[0xD4321012]["type"].asUInt(), 3560050706u, "vendor type as unsigned");
        c.eq(byType[0xD4321012]["name"].asString(), std::string("CKM_GOSTR3411_12_256"), "digest name");
        c.eq(byType[0xD4321012]["flags"].asString(), std::string(), "digest only: no named bit");
        // The 17 blanks are part of the expected name, 12 characters plus 17. Names from the
        // tables, unlike token labels, keep their blanks.
        c.eq(byType[0x1]["name"].asString(), "CKM_RSA_PKCS" + std::string(17, ' '), "softhsm2 RSA PKCS");
        c.eq(byType[0x1]["flags"].asString(), std::string("Encrypt,Decrypt,Sign,Verify,Wrap,Unwrap"), "RSA flags");
        return c.failures;
    });
}

TEST(TokenInfo, LabelThatIsNotUtf8FailsWhenWritten)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        setUpTokens(dir);
        auto& table = detail::pkcs11_wrapper::find_backend("rutoken")->function_table();
        // The byte 0xFF occurs in no UTF-8 text. The label is written through the module's own
        // functions, and the result is checked so that a refused label is not mistaken for the
        // failure tested next.
        c.eq(initTokenWithRawLabel(table, "\xFF"), 0ul, "token initialised with a raw label");
        bool threw = false;
        try {
            get_token_info("rutoken:3");
        } catch (const std::runtime_error&) {
            // Only a std::runtime_error counts; an exception of another kind is not caught here.
            threw = true;
        }
        c.that(threw, "the writer refuses the label");
        // The failure comes while the answer is being written, after the token was read, and even
        // then the library must be left closed.
        c.eq(table.C_Initialize(nullptr), 0ul, "library finalised afterwards");
        table.C_Finalize(nullptr);
        return c.failures;
    });
}

TEST(TokenInfo, ControlBytesOfALabelAsTheJsonWriterPrintsThem)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        setUpTokens(dir);
        auto& table = detail::pkcs11_wrapper::find_backend("rutoken")->function_table();
        // The literal is split before B because B is a hex digit: joined, "\x01B" would be read as
        // one escape. The label starts with the four bytes 41 7F 01 42 and the helper fills the
        // rest with blanks.
        c.eq(initTokenWithRawLabel(table, "A\x7F\x01" "B"), 0ul, "token initialised with a raw label");
        const std::string text = get_token_info("rutoken:3");
        // Source: nlohmann::json and jsoncpp both write DEL as it is and 0x01 as \u0001.
        c.that(text.find(std::string("\"name\": \"A\x7f\\u0001B\"")) != std::string::npos, "label in the text: " + text);
        return c.failures;
    });
}

namespace {
// Fakes put into the initialised rutoken back end's table.
std::vector<CK_MECHANISM_TYPE> gList;
// What the second call reports, kept apart from gList so that a row can make the two calls
// disagree: a list of one mechanism followed by a count of zero.
CK_ULONG gSecondCount = 0;
int gListCalls = 0;
// Runs parallel to gList, the result at an index belonging to the mechanism at that index, so it
// must be at least as long.
std::vector<CK_RV> gInfoRv;
CK_RV fakeList(CK_SLOT_ID, CK_MECHANISM_TYPE* out, CK_ULONG* n)
{
    // PKCS#11's two-step use: a null array asks for the count only, and the caller comes back with
    // room for that many.
    if (!out) {
        *n = gList.size();
        return 0;
    }
    ++gListCalls;
    // Writes no more than the caller's room in *n, which is read here before it is overwritten
    // with the second count.
    for (std::size_t i = 0; i < gList.size() && i < *n; ++i)
        out[i] = gList[i];
    *n = gSecondCount;
    return 0;
}
CK_RV fakeInfo(CK_SLOT_ID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info)
{
    for (std::size_t i = 0; i < gList.size(); ++i)
        if (gList[i] == type) {
            // 0x2801 is 0x1 hardware, 0x800 sign and 0x2000 verify, hence "Hardware,Sign,Verify"
            // in the expected entry. The flags are filled in even when the call then reports
            // failure, so a layer that ignored the result would list the mechanism.
            info->flags = 0x2801;
            return gInfoRv[i];
        }
    return 0x70;
}
} // namespace

TEST(Mechanisms, FailuresOfSingleMechanisms)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        setUpTokens(dir);
        auto& table = detail::pkcs11_wrapper::find_backend("rutoken")->function_table();
        // The table is held by reference, so the layer's own calls reach the fakes. C_Initialize
        // and C_Finalize remain the module's, which keeps the check for a closed library
        // meaningful.
        table.C_GetMechanismList = fakeList;
        table.C_GetMechanismInfo = fakeInfo;
        // Outcomes by hand from the listing rules: failures before the last are left out,
        // a failing last one raises its code; no mechanism raises 10301.
        struct Case {
            std::vector<CK_MECHANISM_TYPE> list;
            std::vector<CK_RV> rv;
            CK_ULONG second;
            // -1 is no error code: it marks the row whose answer is the text "null", which has no
            // list to look into.
            int code;      // PError or PKCS11Exception code, 0 for an answer
            std::size_t entries;
            const char* comment;
        } cases[] = {
            {{0x1, 0x2, 0x1201}, {0x70, 0x70, 0}, 3, 0, 1, "all but the last fail: one entry"},
            {{0x1, 0x2, 0x1201}, {0, 0, 0x70}, 3, 0x70, 0, "the last fails: raised"},
            {{}, {}, 0, 10301, 0, "no mechanism"},
            {{0x1}, {0}, 0, -1, 0, "the second call reports none: null"},
        };
        for (const Case& row : cases) {
            gList = row.list;
            gInfoRv = row.rv;
            gSecondCount = row.second;
            int code = 0;
            std::string text;
            try {
                text = get_support_mechanisms("rutoken:0");
            } catch (const addon_exception::PKCS11Exception& e) {
                // Both kinds of exception end in the one variable, so a row names just a number:
                // 0x70 from the library or 10301 from the layer.
                code = static_cast<int>(e.returnValue());
            } catch (const PError& e) {
                code = e.code();
                c.eq(e.message().toStdString(), std::string("Механизмы не найдены  rutoken:0"), "10301 message");
            }
            if (row.code == -1) {
                c.eq(text, std::string("null"), row.comment);
                continue;
            }
            c.eq(code, row.code, row.comment);
            if (row.code == 0) {
                Json::Value list = parse(text)["support_mechanisms"];
                c.eq(list.size(), row.entries, row.comment);
                // 0x1201 is third in the library's list but must be entry 0 of the answer:
                // mechanisms left out leave no gap or null behind.
                c.eq(list[0]["type"].asUInt(), 0x1201u, row.comment);
                c.eq(list[0]["flags"].asString(), std::string("Hardware,Sign,Verify"), row.comment);
            }
            c.eq(table.C_Initialize(nullptr), 0ul, std::string(row.comment) + ": finalised afterwards");
            table.C_Finalize(nullptr);
        }
        return c.failures;
    });
}

TEST(Concurrency, OperationsOnOneBackendDoNotFinaliseEachOther)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        setUpTokens(dir);
        // Atomic because three threads may add to it at once. The Checks object is used only after
        // they have ended.
        std::atomic<int> failures{0};
        auto work = [&failures](const char* reference) {
            for (int i = 0; i < 200; ++i) {
                try {
                    get_token_info(reference);
                    get_support_mechanisms(reference);
                    get_slot_list(true);
                } catch (...) {
                    // Everything is caught, since an exception leaving a thread's function would
                    // end the whole process and not just fail the check.
                    ++failures;
                }
            }
        };
        // Two threads share slot 0 and one uses slot 3, so calls meet both on one token and across
        // tokens. All go through the one rutoken back end, whose initialised state is what they
        // could take from each other.
        std::thread a(work, "rutoken:0"), b(work, "rutoken:3"), d(work, "rutoken:0");
        // All three must be joined before the count is read and before it goes out of scope,
        // because the threads hold it by reference.
        a.join();
        b.join();
        d.join();
        // Without the back end's lock the second C_Initialize answers 0x191 and one
        // thread's C_Finalize ends the other's calls.
        c.eq(failures.load(), 0, "failed operations");
        return c.failures;
    });
}
