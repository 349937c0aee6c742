// Certificate requests made on the token: the arrays the extension receives, the request
// file and its check by openssl req.

#include "token_fixture.h"

#include <dirent.h>

using namespace pkcs11test;
using namespace detail::pkcs11;

namespace {

// Returns the names in a folder, "." and ".." among them, or an empty vector when the folder
// cannot be opened, so two listings are equal when the same names are present.
std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order; without the sort, two listings of an unchanged folder could
    // compare unequal.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(TokenRequest, ArraysHandedToTheExtension)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        // The token files, the record and the output folder are kept as separate entries of one
        // temporary folder, so unlinking the record between rows touches neither of the others.
        const std::string record = dir.path() + "/record";
        const std::string folder = dir.path() + "/out";
        ::mkdir(folder.c_str(), 0700);
        ::setenv("TMPDIR", folder.c_str(), 1);
        ::setenv("TESSARY_SHIM_TARGET", ourModule().c_str(), 1);
        ::setenv("TESSARY_SHIM_RECORD", record.c_str(), 1);
        // Both back ends are given the same recording library, so a difference between the rutoken
        // and jacarta rows comes from the layer and not from the module under it.
        init_library(u16(settings("rutoken", libPath("pkcs11_fixture_recording.so"))));
        init_library(u16(settings("jacarta", libPath("pkcs11_fixture_recording.so"))));
        // The pair is made once, through rutoken, and the jacarta rows then use it under the same
        // id "k1". The record is removed afterwards so that it holds nothing of the set-up.
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, "k1"), "pair");
        ::unlink(record.c_str());
        // Expected arrays: members in ascending name order, name then string value (the
        // layer's rule); jacarta values lose the part before the first ":".
        struct Case {
            const char* reference;
            std::u16string subject;
            std::u16string extensions;
            // The middle of the recorded line: strings joined by "|", then n or m as the number of
            // strings, not of pairs. {"CN":"Ivanov","C":"RU"} is two members but four strings, so
            // "dn=C|RU|CN|Ivanov n=4"; the empty extensions object leaves "ext=" blank with m=0.
            std::string recorded;
            int code; // 0, or as errorCode answers; CKR_ARGUMENTS_BAD 7 is our module's answer to an odd count
            const char* comment;
        } cases[] = {
            {"rutoken:0", u"{\"CN\":\"Ivanov\",\"C\":\"RU\"}", u"{}", "dn=C|RU|CN|Ivanov n=4 ext= m=0", 0,
             "sorted by name, empty extensions give 0"},
            {"jacarta:0", u"{\"CN\":\"2.5.4.3:Ivanov\"}", u"{}", "dn=CN|Ivanov n=2 ext= m=0", 0, "jacarta value"},
            {"rutoken:0", u"{\"CN\":\"2.5.4.3:Ivanov\"}", u"{}", "dn=CN|2.5.4.3:Ivanov n=2 ext= m=0", 0,
             "rutoken value unchanged"},
            {"jacarta:0", u"{\"CN\":\"type:a:b\"}", u"{}", "dn=CN|a:b n=2 ext= m=0", 0, "rest joined again"},
            {"rutoken:0", u"{\"CN\":\"A\",\"serial\":5}", u"{}", "dn=CN|A|serial n=3 ext= m=0", rvCode(7),
             "a number adds its name only"},
            {"rutoken:0", u"{\"CN\":\"A\"}", u"{\"keyUsage\":\"digitalSignature\"}",
             "dn=CN|A n=2 ext=keyUsage|digitalSignature m=2", 0, "extensions, values unchanged"},
            {"jacarta:0", u"{\"CN\":\"A\"}", u"{\"keyUsage\":\"x:digitalSignature\"}",
             "dn=CN|A n=2 ext=keyUsage|x:digitalSignature m=2", rvCode(0x13), "jacarta extension values unchanged"},
        };
        // Rows expected to fail are checked like the others: the layer passes the arrays on as
        // they are and the module answers the error. {"CN":"A","serial":5} gives CN, A, serial, so
        // n=3 and code 7, and the record still shows the call.
        for (const Case& row : cases) {
            ::unlink(record.c_str());
            c.eq(errorCode([&] { create_csr(row.reference, kUserPin, "k1", row.subject, row.extensions); }), row.code,
                 row.comment);
            // The whole file is compared, so the row also fails when no call was recorded or when
            // the file holds more than the one expected line.
            c.eq(readAll(record), "CreateCSR " + row.recorded + " attributes=0\n", row.comment);
        }
        // Used with the same bad subject as the first failure row. There the right PIN leads to
        // 10501, here the login error 0xA0 must win, which proves that the PIN is tried before the
        // subject is parsed.
        const std::string wrong = "00000000";
        struct Failure {
            // Each body holds references to the locals around it, so the rows must run while those
            // are alive, as the loop below does.
            std::function<void()> body;
            // 10501 belongs to the subject and 10502 to the extensions. The 10502 rows therefore
            // pass a valid "{}" subject, and the row for a missing pair passes two valid objects,
            // so that only one cause is left for each code.
            int expected;
            const char* comment;
        } failures[] = {
            {[&] { create_csr("rutoken:0", kUserPin, "k1", u"not json", u"{}"); }, 10501, "subject not JSON"},
            {[&] { create_csr("rutoken:0", wrong, "k1", u"not json", u"{}"); }, rvCode(0xA0), "login comes first"},
            {[&] { create_csr("rutoken:0", kUserPin, "k1", u"", u"{}"); }, 10501, "empty subject"},
            {[&] { create_csr("rutoken:0", kUserPin, "k1", u"{}", u"{"); }, 10502, "extensions not JSON"},
            {[&] { create_csr("rutoken:0", kUserPin, "k1", u"{\"CN\":\"A\",}", u"{}"); }, 10501,
             "subject with a trailing comma"},
            {[&] { create_csr("rutoken:0", kUserPin, "k1", u"{}", u"{} /* none */"); }, 10502,
             "extensions with a comment"},
            {[&] { create_csr("rutoken:0", kUserPin, "none", u"{}", u"{}"); }, 10401, "no keys"},
        };
        for (const Failure& row : failures)
            c.eq(errorCode(row.body), row.expected, row.comment);
        return c.failures;
    });
}

TEST(TokenRequest, RequestFileCheckedByOpenssl)
{
    PKCS11_IN_OWN_PROCESS([] {
        Checks c;
        TempDir dir;
        makeGostToken(dir.path());
        // A folder apart from the token files, so that the listings taken further down show
        // request files and nothing the token writes for itself.
        const std::string folder = dir.path() + "/out";
        ::mkdir(folder.c_str(), 0700);
        ::setenv("TMPDIR", folder.c_str(), 1);
        init_library(u16(settings("rutoken", ourModule())));
        // The id keeps its blanks in this call and in the request below, while the file name
        // expected from it is "key1.csr" without them.
        c.that(create_key_pair("rutoken:0", kUserPin, 0x1200, " key1 "), "pair of the untrimmed id");
        // An older request and a link in its place: the link is replaced, its target kept.
        writeFile(dir.path() + "/elsewhere", "keep");
        // The link's creation is checked too: without a link in place, the later test that its
        // target still reads "keep" would pass and prove nothing.
        c.eq(::symlink((dir.path() + "/elsewhere").c_str(), (folder + "/key1.csr").c_str()), 0, "link");
        const std::string path =
            create_csr("rutoken:0", kUserPin, " key1 ", u"{\"CN\":\"Token User\",\"O\":\"Tessary\"}", u"{}");
        c.eq(path, folder + "/key1.csr", "trimmed id + .csr in TMPDIR");
        c.eq(readAll(dir.path() + "/elsewhere"), std::string("keep"), "link not followed");
        const std::string text = readAll(path);
        const std::string begin = "-----BEGIN NEW CERTIFICATE REQUEST-----\n";
        // Starts with a line feed, so the END line must stand on a line of its own after the
        // Base64.
        const std::string end = "\n-----END NEW CERTIFICATE REQUEST-----\n";
        // rfind with position 0 is a prefix test. The size test has to come before compare: it
        // keeps text.size() - end.size() from wrapping round on a short text, and being strict it
        // also demands at least one character between the two armour lines.
        c.that(text.rfind(begin, 0) == 0 && text.size() > begin.size() + end.size() &&
                   text.compare(text.size() - end.size(), end.size(), end) == 0,
               "PEM armour\n" + text);
        // Line feeds: after BEGIN, before END, after END; none inside the Base64.
        c.eq(countOf(text, "\n"), 3, "Base64 on one line");
        // The gost engine is loaded because openssl needs the GOST algorithms to check the
        // signature with the public key inside the request. This makes openssl, not our own code,
        // the judge of the file.
        const std::string out = run("openssl req -engine gost -verify -noout -subject -in " + path);
        c.that(out.find("verify OK") != std::string::npos || out.find("Certificate request self-signature verify OK") !=
                                                                  std::string::npos,
               "openssl req -verify\n" + out);
        c.that(out.find("CN = Token User") != std::string::npos && out.find("O = Tessary") != std::string::npos,
               "subject\n" + out);

        // Ids that are no plain file name are refused and nothing is written.
        const std::vector<std::string> before = listing(folder);
        // The id with a zero byte needs its length of 3 given, since a constructor taking only the
        // pointer would stop at the zero and test plain "a". The id of two blanks becomes empty
        // once trimmed.
        for (const std::string& id : {std::string(""), std::string("  "), std::string("."), std::string(".."),
                                      std::string("a/b"), std::string("../x"), std::string("a\0b", 3)}) {
            c.eq(errorCode([&] { create_csr("rutoken:0", kUserPin, id, u"{}", u"{}"); }), 1, "refused: " + id);
        }
        c.that(listing(folder) == before, "nothing written");
        // A folder in the file's place cannot be replaced: the failure is raised.
        ::unlink(path.c_str());
        ::mkdir(path.c_str(), 0700);
        // A refused id and a failed write both answer code 1, so the text of the message is what
        // tells this failure from a refusal.
        std::string message;
        c.eq(errorCode([&] { create_csr("rutoken:0", kUserPin, " key1 ", u"{\"CN\":\"x\"}", u"{}"); }, &message), 1,
             "write failure raised");
        c.eq(message, "failed to write request file " + path, "message");
        return c.failures;
    });
}

TEST(TokenRequest, RequestStringsTable)
{
    // Expected strings by the layer's rule: members in ascending byte order of their names,
    // the name, then the value only when it is a string; arrays name their positions.
    struct Case {
        std::string json;
        bool jacarta;
        // Needed beside the strings because "{}" and an empty text both give no strings; only this
        // flag tells an empty object from a text that is not JSON.
        bool parsed;
        // A value outside any object or array counts as one member with an empty name, so "text"
        // gives an empty string and then its text, while 5 and null give the empty name alone.
        std::vector<std::string> strings;
        const char* comment;
    } cases[] = {
        {"{\"CN\":\"Ivanov\",\"C\":\"RU\"}", false, true, {"C", "RU", "CN", "Ivanov"}, "sorted by name"},
        {"{\"b\":1,\"a\":{\"x\":\"y\"}}", false, true, {"a", "b"}, "no string values: names only"},
        {"[\"x\",2]", false, true, {"0", "x", "1"}, "array positions"},
        {"\"text\"", false, true, {"", "text"}, "single string"},
        {"5", false, true, {""}, "single number"},
        {"null", false, true, {""}, "null"},
        {"{}", false, true, {}, "empty object"},
        {"{\"CN\":\"2.5.4.3:Ivanov\",\"O\":\"a:b:c\",\"L\":\"plain\"}", true, true,
         {"CN", "Ivanov", "L", "plain", "O", "b:c"}, "jacarta drops the part before the first colon"},
        {"{\"CN\":\":x\"}", true, true, {"CN", "x"}, "empty first part"},
        {"", false, false, {}, "empty text is not JSON"},
        {"not json", false, false, {}, "not JSON"},
        {"{} x", false, false, {}, "text after the value"},
        // Not JSON either (RFC 8259; nlohmann::json::parse discards each of them too).
        {"{\"CN\":\"a\",}", false, false, {}, "trailing comma in an object"},
        {"[\"a\",]", false, false, {}, "trailing comma in an array"},
        {"{\"CN\":\"a\"} // note", false, false, {}, "line comment"},
        {"/* note */ {\"CN\":\"a\"}", false, false, {}, "block comment"},
        {"{\"CN\":\"a\nb\"}", false, false, {}, "raw line feed inside a string"},
        {"{\"CN\":01}", false, false, {}, "number with a leading zero"},
        {"{\"CN\":\"\\udc00\"}", false, false, {}, "unpaired surrogate escape"},
        {"\xEF\xBB\xBF{\"CN\":\"a\"}", false, true, {"CN", "a"}, "a leading byte-order mark is skipped"},
        {"{\"CN\":\"\\u0418\"}", false, true, {"CN", "\xD0\x98"}, "escapes decoded to UTF-8"},
        {"{\"a\":\"1\",\"a\":\"2\"}", false, true, {"a", "2"}, "a repeated name keeps the last value"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.comment);
        // Starts as the opposite of the expected answer, so a call that leaves the flag unset
        // fails the row.
        bool parsed = !row.parsed;
        // This call also fills parsed, so it has to stay before the check of the flag.
        EXPECT_EQ(request_strings(row.json, row.jacarta, parsed), row.strings);
        EXPECT_EQ(parsed, row.parsed);
    }
}
