// The cryptography add-in's services against the libraries they stand beside, all in this
// process, interleaved round by round, medians per call.
//
// Canonicalisation: canonicalizeXmlDocument against libxml2 on the same documents. Both sides
// take the document as the host hands it (UTF-16 text) and give the canonical form back as
// UTF-16: libxml2 parses the same UTF-16 bytes after the same declaration, canonicalises and
// the result is turned into UTF-16 with iconv. A second row gives libxml2 the UTF-8 bytes and
// keeps its UTF-8 result, the least work a libxml2 user can do for the same canonical form.
// Two documents that differ in one attribute alternate, on every side alike.
//
// GOST: hashes (GOST R 34.11-2012, 256 bits), a raw signature, a CMS signature and its
// verification (GOST R 34.10-2012, 256 bits), ours through the CryptoAPI stand-in and through
// the add-in's methods (Hash, Sign, CMSSign, CMSVerifySign, driven through the component
// interface), the peer OpenSSL with the gost engine. The data of every call is new (a counter
// in its first bytes, on every side alike). A CryptoAPI row starts from a loaded provider or
// key, as its peer starts from a loaded key; a method row starts from what the method takes
// (Base64 certificate, PIN, data) and gives what it answers (Base64 text or DER), so its peer
// decodes the certificate, reads the key file and encodes the result as well.
// The gost engine is an ENGINE, whose interface OpenSSL 3 keeps as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "AddInHost.h"
#include "base64.h"
#include "bench_interleave.h"
#include "crypto_context.h"
#include "crypto_proxy.h"
#include "utf_conversion.h"
#include "xml_doc.h"

namespace {

// --- the table -----------------------------------------------------------------------

struct Line {
    // Times are nanoseconds per call, as benchloop::measure returns them. The default 0 means "no
    // time", and printLines shows it as "-" and prints no ratio for it.
    std::string name;
    double ours = 0;
    double peer = 0;
    std::string note;
};

// Header and rows share the same column widths, so a change to one format string needs the same
// change in the other. The rule under the header is 46 + 12 + 12 + 6 characters of columns plus 9
// for the three " | " separators, 85 dashes in all.
void printLines(const char* title, const char* peerName, const std::vector<Line>& lines)
{
    std::printf("\n%s\n", title);
    std::printf("%-46s | %12s | %12s | %6s\n", "row", "ours median", (std::string(peerName) + " median").c_str(), "ratio");
    std::printf("%s\n", std::string(46 + 12 + 12 + 6 + 9, '-').c_str());
    for (const Line& l : lines) {
        char o[32], p[32], r[32];
        // Picks the unit by size: 2500 ns prints as "2.50 us" and 1500000 ns as "1.50 ms". The 32
        // in each snprintf is the size of the callers' buffers o and p, which the lambda cannot
        // see through a plain pointer.
        auto time = [](double ns, char* out) {
            if (ns <= 0)
                std::snprintf(out, 32, "-");
            else if (ns >= 1e6)
                std::snprintf(out, 32, "%.2f ms", ns / 1e6);
            else
                std::snprintf(out, 32, "%.2f us", ns / 1e3);
        };
        time(l.ours, o);
        time(l.peer, p);
        // Both times must be positive before the division, so a side without a time gives "-"
        // instead of infinity or a misleading 0.00.
        if (l.ours > 0 && l.peer > 0)
            std::snprintf(r, sizeof r, "%.2f", l.ours / l.peer);
        else
            std::snprintf(r, sizeof r, "-");
        std::printf("%-46s | %12s | %12s | %6s%s%s\n", l.name.c_str(), o, p, r, l.note.empty() ? "" : "  ",
                    l.note.c_str());
    }
    std::printf("ratio = ours median / %s median per call; below 1 means ours is faster.\n", peerName);
}

// Set by fail() and read once at the end of main for the exit status. It is not cleared in
// between, so one bad row makes the whole run exit with 1 while the other rows are still measured
// and printed.
bool failed = false;

void fail(const std::string& what)
{
    std::fprintf(stderr, "error: %s\n", what.c_str());
    failed = true;
}

// A file that cannot be opened gives an empty string, the same answer as an empty file, so callers
// must know beforehand that the file exists.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs through the shell with both output streams discarded. Only the exit status is reported, so
// a command that cannot be started counts as failed just like one that returns non-zero.
bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// --- canonicalisation ----------------------------------------------------------------

std::string generateDocument(std::size_t targetBytes, int variant)
{
    // The variant appears only in the root's v attribute, so variants 0 and 1 have equal length
    // and cost the same to process, while two calls in a row still get different input.
    std::string doc = "<!-- generated for the canonicalisation benchmark -->\n"
                      "<d:Документы xmlns:d=\"urn:example:docs\" xmlns:x=\"urn:example:extra\" xmlns=\"urn:example:default\" "
                      "v=\"" + std::to_string(variant) + "\">\n";
    // The size is checked before a record is added, so the document passes targetBytes by up to
    // one record plus the closing tag.
    for (int i = 0; doc.size() < targetBytes; ++i) {
        const std::string n = std::to_string(i);
        // Each record gives the canonicaliser something to change: attributes out of canonical
        // order (z, a, x:id has to become a, z, x:id), a single-quoted value, an empty element to
        // expand into a tag pair, and character references to resolve. The four-byte UTF-8
        // character at the end becomes a surrogate pair in UTF-16.
        doc += "  <d:Запись z=\"" + n + "\" a=\"a&amp;" + n + "\" x:id=\"r" + n + "\">\n"
               "    <Имя>Иван Петров &lt;" + n + "&gt;</Имя><!-- запись " + n + " -->\n"
               "    <x:Сумма валюта='RUB'>" + n + ".50</x:Сумма>\n"
               "    <Пусто/><Текст>Lorem ipsum dolor sit amet, consectetur &#x41;&#1046; \xF0\x90\x8D\x88</Текст>\n"
               "  </d:Запись>\n";
    }
    doc += "</d:Документы>\n";
    return doc;
}

std::u16string utf8ToUtf16WithIconv(iconv_t cd, const unsigned char* text, std::size_t size)
{
    // One UTF-16 unit per input byte is always enough: sequences of one, two or three bytes give
    // one unit and four bytes give two. The extra unit keeps &out[0] pointing at a real element
    // for empty input.
    std::u16string out(size + 1, u'\0');
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(text));
    std::size_t inLeft = size;
    char* to = reinterpret_cast<char*>(&out[0]);
    std::size_t toLeft = out.size() * sizeof(char16_t);
    // The descriptor is reused for many conversions, and a call with null buffers puts it back
    // into its initial state, so a conversion that failed halfway cannot affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &to, &toLeft) == static_cast<std::size_t>(-1))
        return std::u16string();
    // toLeft counts unused bytes, not units. For six bytes holding three Cyrillic letters the
    // buffer has 7 units or 14 bytes, 6 are written and 8 are left, so the length becomes 7 - 4 =
    // 3.
    out.resize(out.size() - toLeft / sizeof(char16_t));
    return out;
}

// Works row by row: build two documents, run each side once and compare the results, then time
// them. A row whose check fails is reported and skipped, and the next row still runs. Finished
// rows are appended to `lines`.
void canonicalisationRows(int rounds, std::vector<Line>& lines)
{
    // Opened once for all rows, so the peer's time holds the conversion but not the opening of a
    // descriptor. Naming the byte order keeps a byte order mark out of the output, which would
    // otherwise break the comparison with our result.
    iconv_t toUtf16 = iconv_open("UTF-16LE", "UTF-8");
    static const char16_t declaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    // mode and comments go unchanged to both libraries, so the numbers have to mean the same to
    // each. For libxml2, mode 0 is inclusive C14N 1.0 and mode 1 exclusive C14N 1.0; a non-zero
    // `comments` keeps comments in the output.
    const struct {
        const char* name;
        std::size_t size;
        int mode;
        int comments;
    } rows[] = {
        {"c14n 1.0 + comments, 16 KB", 16 << 10, 0, 1},
        {"c14n 1.0 + comments, 1 MB", 1 << 20, 0, 1},
        {"exclusive c14n, 1 MB", 1 << 20, 1, 0},
    };
    for (const auto& row : rows) {
        std::string utf8[2];
        std::u16string host[2];       // as the host hands it
        std::string withDeclaration[2];  // the same UTF-16LE bytes libxml2 gets from ours
        for (int v = 0; v < 2; ++v) {
            utf8[v] = generateDocument(row.size, v);
            host[v] = utf8ToWstring(utf8[v]);
            const std::u16string joined = declaration + host[v];
            // The string holds raw bytes, so the length is doubled: a text of 100 UTF-16 units
            // gives 200 bytes.
            withDeclaration[v].assign(reinterpret_cast<const char*>(joined.data()), joined.size() * 2);
        }
        // The index of the document for the next call; `^= 1` flips it between 0 and 1. The
        // lambdas capture it by reference, so the copies that std::function makes inside measure()
        // share this one variable, and setting it back to 0 below reaches them.
        int next = 0;
        std::u16string ourResult, peerResult;
        std::size_t floorBytes = 0;
        auto ours = [&] {
            ourResult = detail::crypto::canonicalizeXmlDocument(host[next], row.mode, row.comments);
            next ^= 1;
        };
        int peerNext = 0;
        auto libxml2 = [&] {
            // Takes the document before flipping the index, so call 1 uses document 0 and call 2
            // document 1. A document that does not parse leaves n at -1 and peerResult empty,
            // which the check before the timing reports.
            const std::string& bytes = withDeclaration[peerNext];
            peerNext ^= 1;
            xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-16", 0);
            xmlChar* out = nullptr;
            const int n = doc ? xmlC14NDocDumpMemory(doc, nullptr, row.mode, nullptr, row.comments, &out) : -1;
            peerResult = n > 0 ? utf8ToUtf16WithIconv(toUtf16, out, static_cast<std::size_t>(n)) : std::u16string();
            xmlFree(out);
            xmlFreeDoc(doc);
        };
        int floorNext = 0;
        auto floor = [&] {
            const std::string& bytes = utf8[floorNext];
            floorNext ^= 1;
            xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
            xmlChar* out = nullptr;
            const int n = doc ? xmlC14NDocDumpMemory(doc, nullptr, row.mode, nullptr, row.comments, &out) : -1;
            floorBytes = n > 0 ? static_cast<std::size_t>(n) : 0;
            // This side does not copy its result anywhere, so the output is marked as used before
            // it is freed. Only its length is kept, for the check that something was produced.
            benchloop::keep(out);
            xmlFree(out);
            xmlFreeDoc(doc);
        };
        // One untimed call of each side, all on document 0, fills the results that are compared
        // next. The indices are then reset together so that the sides enter the timing at the same
        // document.
        ours();
        libxml2();
        floor();
        next = peerNext = floorNext = 0;
        // Ours and the UTF-16 peer must agree in every unit. The emptiness test is needed as well,
        // because two failures would both give an empty string and compare equal. The UTF-8 side
        // is only checked for having produced output.
        if (ourResult.empty() || ourResult != peerResult || floorBytes == 0) {
            fail(std::string(row.name) + ": the canonical forms differ or are empty");
            continue;
        }
        // The order of this list decides the meaning of m: 0 is ours, 1 libxml2 on UTF-16, 2
        // libxml2 on UTF-8. Both table lines below use the same m[0], since all three sides are
        // timed in one interleaved run.
        const std::vector<double> m =
            benchloop::measure({{"ours", ours}, {"libxml2", libxml2}, {"libxml2 UTF-8", floor}}, rounds);
        lines.push_back({row.name, m[0], m[1], "same UTF-16 text"});
        lines.push_back({std::string(row.name) + ", peer on UTF-8", m[0], m[2], "libxml2: UTF-8 in and out"});
    }
    iconv_close(toUtf16);
}

// --- GOST: the fixture ---------------------------------------------------------------

// A CryptoAPI root for the stand-in: a GOST CA and a GOST R 34.10-2012 256-bit leaf made by the
// openssl command line with the gost engine, the leaf in the user's "MY" store with its key in
// a container of its own (stored in the clear, so no side spends its time on the PIN).
struct Fixture {
    // `root` is the folder main also exports as the CryptoAPI root. leafDer keeps the
    // certificate's bytes in memory for the rows, while the key is known only by its path. Use the
    // other members only when `ok` is true.
    std::string root;
    std::string leafPem, leafKey, caPem;
    std::string leafDer;
    bool ok = false;

    explicit Fixture(const std::string& folder) : root(folder)
    {
        const std::string pki = root + "/pki";
        // mkdir makes one level at a time, so a parent has to come before its children in this
        // list.
        for (const char* dir : {"/pki", "/keys", "/keys/leaf", "/stores", "/stores/CurrentUser",
                                "/stores/CurrentUser/MY", "/stores/LocalMachine", "/stores/LocalMachine/MY"})
            ::mkdir((root + dir).c_str(), 0700);
        caPem = pki + "/ca.pem";
        leafPem = pki + "/leaf.pem";
        leafKey = root + "/keys/leaf/key.pem";
        // Each command needs the files of the ones before it: a self-signed CA, a key and request
        // for the leaf, the leaf certificate signed by the CA, its DER form, and last the leaf's
        // key written into its container folder. The && chain stops at the first failure, and `ok`
        // then stays false.
        ok = run("openssl req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + pki +
                 "/ca.key -out " + caPem + " -subj /CN=Bench-GOST-CA -days 3650") &&
             run("openssl req -engine gost -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout " + pki +
                 "/leaf.key -out " + pki + "/leaf.csr -subj /CN=bench-leaf") &&
             run("openssl x509 -engine gost -req -in " + pki + "/leaf.csr -CA " + caPem + " -CAkey " + pki +
                 "/ca.key -set_serial 4097 -days 365 -out " + leafPem) &&
             run("openssl x509 -in " + leafPem + " -outform DER -out " + pki + "/leaf.der") &&
             run("openssl pkey -engine gost -in " + pki + "/leaf.key -out " + leafKey);
        if (!ok)
            return;
        ::chmod(leafKey.c_str(), 0600);
        // The DER bytes go both into memory and into the user's store, so the certificate the rows
        // pass in is byte for byte the one in the store. The provider type 80 written below is
        // also the type gostRows asks for, so the two must change together.
        leafDer = readFile(pki + "/leaf.der");
        std::ofstream(root + "/stores/CurrentUser/MY/leaf.der", std::ios::binary) << leafDer;
        std::ofstream(root + "/stores/CurrentUser/MY/leaf.der.key") << "leaf 80 2\n";
        std::ofstream(root + "/providers.json")
            << R"({"providers": [{"name": "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "type": 80, "version": 1296}]})";
    }
};

// Data of `size` bytes of UTF-8 text (the add-in's text methods want UTF-8); `stamp` writes a
// new counter into its first 8 bytes, as ASCII hex.
std::string textData(std::size_t size)
{
    const std::string piece = "Данные для подписи и хэширования, 0123456789. ";
    std::string s;
    while (s.size() < size)
        s += piece;
    // Cuts to the exact byte count, which keeps the sizes in the row names true but may split a
    // two-byte letter at the end.
    s.resize(size);
    // A character cut at the end becomes dots.
    std::size_t lead = s.size();
    // Steps back over UTF-8 continuation bytes (10xxxxxx) until s[lead - 1] is the first byte of
    // the last character. With the four bytes D0 94 D0 B0 cut to three, it stays at the second D0;
    // that byte announces two bytes and only one is there, so it becomes a dot. Uncut, two bytes
    // are there and nothing changes.
    while (lead > 0 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0 && static_cast<unsigned char>(s[lead - 1]) >= 0xC0) {
        const unsigned char b = static_cast<unsigned char>(s[lead - 1]);
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (s.size() - (lead - 1) < length)
            for (std::size_t i = lead - 1; i < s.size(); ++i)
                s[i] = '.';
    }
    return s;
}

// Overwrites exactly 8 bytes in place, so `data` must have at least that many. In textData's
// output those are the first four Cyrillic letters of two bytes each, so the text stays valid
// UTF-8 after the change.
void stamp(char* data, std::uint64_t counter)
{
    static const char hex[] = "0123456789abcdef";
    // The lowest hex digit comes first: counter 0x1a2b gives "b2a10000". Only the low 32 bits are
    // written, so values repeat after 2^32 calls.
    for (int i = 0; i < 8; ++i)
        data[i] = hex[(counter >> (4 * i)) & 15];
}

std::string base64Of(const unsigned char* data, std::size_t size)
{
    // Base64 makes 4 characters of every started group of 3 bytes, and EVP_EncodeBlock adds a
    // terminating zero, hence the + 1. A 32-byte hash needs 4 * 11 + 1 = 45 bytes; the call
    // returns 44 and the resize drops the zero. Empty input gives an empty string.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// --- GOST: the OpenSSL side ----------------------------------------------------------

struct OpenSsl {
    // The engine, key and certificate are owned here and released in the destructor. `md` belongs
    // to the engine and must not be freed. keyPath is kept so that loadKey can read the key again
    // for the rows whose peer starts from the file.
    ENGINE* engine = nullptr;
    const EVP_MD* md = nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string keyPath;

    bool open(const Fixture& f)
    {
        ENGINE_load_builtin_engines();
        engine = ENGINE_by_id("gost");
        if (!engine || ENGINE_init(engine) != 1)
            return false;
        // Must come before the key and the certificate are read: PEM and DER parsing take no
        // engine argument, so they find the GOST algorithms only once the engine is registered as
        // a default.
        ENGINE_set_default(engine, ENGINE_METHOD_ALL);
        md = ENGINE_get_digest(engine, NID_id_GostR3411_2012_256);
        keyPath = f.leafKey;
        key = loadKey();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(f.leafDer.data());
        cert = d2i_X509(nullptr, &p, static_cast<long>(f.leafDer.size()));
        return md && key && cert;
    }
    ~OpenSsl()
    {
        // The key and certificate go first because their methods may live in the engine.
        // ENGINE_finish then gives back the reference from ENGINE_init and ENGINE_free the one
        // from ENGINE_by_id. After an open() that stopped early the unset pointers are null, which
        // the free functions accept.
        EVP_PKEY_free(key);
        X509_free(cert);
        if (engine) {
            ENGINE_finish(engine);
            ENGINE_free(engine);
        }
    }
    // Reads and parses the file on each call, and the caller must free the key. A missing or
    // unreadable file gives null. There is no password callback, so this relies on the fixture
    // writing the key unencrypted.
    EVP_PKEY* loadKey() const
    {
        BIO* bio = BIO_new_file(keyPath.c_str(), "r");
        EVP_PKEY* k = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return k;
    }
    // The caller owns the returned certificate. Null means either that the Base64 did not decode
    // or that the bytes are not a certificate.
    static X509* certificateOf(const std::string& base64Text)
    {
        std::string der;
        if (!base64::decode(base64Text, der))
            return nullptr;
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy
        // and the string's own data pointer stays untouched.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }
    std::string digest(const std::string& data) const
    {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, md, engine);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, value, &n);
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(value), n);
    }
    // Signs in two steps: EVP_DigestSign with no buffer reports the largest length, and the second
    // call signs and sets the real one. A failure at any step gives an empty string. The key is a
    // parameter so that a caller can pass one it has just read from the file instead of the
    // member.
    std::string sign(EVP_PKEY* k, const std::string& data) const
    {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t n = 0;
        std::string out;
        if (EVP_DigestSignInit(ctx, nullptr, md, engine, k) == 1 &&
            EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
            out.resize(n);
            if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1)
                out.resize(n);
            else
                out.clear();
        }
        EVP_MD_CTX_free(ctx);
        return out;
    }
    static std::string cmsSign(X509* c, EVP_PKEY* k, const std::string& data)
    {
        BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        // Without CMS_DETACHED the content is embedded, and without CMS_NOCERTS the signer's
        // certificate is too; cmsVerify relies on both. CMS_BINARY keeps the data from being
        // translated as MIME text. The memory BIO reads `data` in place, so `data` must outlive
        // it.
        CMS_ContentInfo* cms = CMS_sign(c, k, nullptr, in, CMS_BINARY);
        std::string out;
        if (cms) {
            unsigned char* der = nullptr;
            const int n = i2d_CMS_ContentInfo(cms, &der);
            if (n > 0)
                out.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
            OPENSSL_free(der);
        }
        CMS_ContentInfo_free(cms);
        BIO_free(in);
        return out;
    }
    // Verifies the signature of an attached message (not the signer's chain, as the CryptoAPI
    // call does not); answers the content and the signer's certificate in DER.
    static bool cmsVerify(const std::string& message, std::string* content, std::string* signer)
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(message.data());
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
        BIO* out = BIO_new(BIO_s_mem());
        // No certificates and no separate content are passed, so the message has to carry both
        // itself. The flag skips only the check of the signer's chain; the signature over the
        // content is still verified, and the content is written to `out`.
        bool ok = cms && CMS_verify(cms, nullptr, nullptr, nullptr, out, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
        if (ok) {
            char* bytes = nullptr;
            // The pointer leads into the BIO's own buffer, so the bytes are copied out before
            // BIO_free.
            const long n = BIO_get_mem_data(out, &bytes);
            content->assign(bytes, static_cast<std::size_t>(n));
            // The stack is new but its certificates still belong to the message. That is why
            // sk_X509_free releases only the stack, and does so before the message itself is
            // freed.
            STACK_OF(X509)* signers = CMS_get0_signers(cms);
            unsigned char* der = nullptr;
            const int m = signers && sk_X509_num(signers) > 0 ? i2d_X509(sk_X509_value(signers, 0), &der) : -1;
            if (m > 0)
                signer->assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(m));
            OPENSSL_free(der);
            sk_X509_free(signers);
            ok = m > 0;
        }
        BIO_free(out);
        CMS_ContentInfo_free(cms);
        return ok;
    }
};

// --- GOST: the add-in through the component interface --------------------------------

class Method {
public:
    // Looks up the method and converts the arguments once, so a timed call() pays only for the
    // component's work and not for building its parameters. A negative `number` means that the
    // name was not found.
    Method(addinhost::AddInObject& object, const char* name, const std::vector<addinhost::Value>& args)
        : object(object), number(object.findMethod(name)), params(args.size())
    {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::memset(&params[i], 0, sizeof(tVariant));
            addinhost::toVariant(args[i], &params[i], object.memory());
        }
    }
    // The parameters were allocated through the object's memory manager and go back to it, so a
    // Method must be destroyed before its AddInObject. In gostRows each one lives in an inner
    // scope that ends before object.reset().
    ~Method()
    {
        for (tVariant& v : params)
            addinhost::releaseVariant(&v, object.memory());
    }
    // A copy would hold the same pointers in its variants, and both destructors would release
    // them.
    Method(const Method&) = delete;
    Method& operator=(const Method&) = delete;

    // Gives access to the stored argument itself, so a row can stamp new data into a blob between
    // calls without allocating or copying it again.
    tVariant& param(std::size_t i) { return params[i]; }
    // One call; `keep` gets the result as a host value when given. Out parameters that the
    // call filled from `outFrom` on are freed.
    bool call(addinhost::Value* keep = nullptr, std::size_t outFrom = SIZE_MAX)
    {
        tVariant result;
        std::memset(&result, 0, sizeof result);
        const bool answered = object.component()->CallAsFunc(number, &result, params.data(),
                                                             static_cast<long>(params.size()));
        // Success needs both a true return and a result that is not empty. The result is converted
        // for the caller before it is released, because releasing it invalidates its pointers.
        const bool ok = answered && result.type != TV_EMPTY;
        if (keep)
            *keep = addinhost::fromVariant(result, &object.memory());
        addinhost::releaseVariant(&result, object.memory());
        // With the default SIZE_MAX the loop does not run and the arguments survive for the next
        // call. With outFrom 4 and five parameters only the last is released; zeroing it lets the
        // next call start with an empty out parameter and keeps the destructor from releasing it
        // twice.
        for (std::size_t i = outFrom; i < params.size(); ++i) {
            addinhost::releaseVariant(&params[i], object.memory());
            std::memset(&params[i], 0, sizeof(tVariant));
        }
        return ok;
    }
    bool found() const { return number >= 0; }

private:
    addinhost::AddInObject& object;
    long number;
    std::vector<tVariant> params;
};

// Each kind of operation follows one pattern: check that both sides give a usable result, then
// time them. A failed check reports the row and moves on, while a failed setup step returns before
// any row is measured. The lambdas capture by reference, so buffers and counters are shared with
// the copies that measure() calls.
void gostRows(const Fixture& fixture, int rounds, std::vector<Line>& lines)
{
    OpenSsl ssl;
    if (!ssl.open(fixture)) {
        fail("OpenSSL cannot load the gost engine or the fixture's key");
        return;
    }
    std::string error;
    // Declared before `object`, so the library handle is destroyed after the object that was
    // created from it.
    std::shared_ptr<addinhost::AddInLibrary> library = addinhost::AddInLibrary::open(SIGVAULT_LIBRARY_PATH, &error);
    std::unique_ptr<addinhost::AddInObject> object = library ? library->create("Sigvault", {}, &error) : nullptr;
    if (!object || !object->connected()) {
        fail("cannot load the add-in: " + error);
        return;
    }
    // Has to run before load_thread_crypto_proxy, which looks for its library along this path. The
    // empty u"" joins the macro's plain string literal and makes the whole literal UTF-16.
    SetDllDirectoryW(u"" TESSARY_LIB_DIR);
    if (!load_thread_crypto_proxy()) {
        fail("cannot load the CryptoAPI stand-in");
        return;
    }
    CryptoProxy& capi = thread_crypto_proxy();
    const std::string certBase64 = base64Of(reinterpret_cast<const unsigned char*>(fixture.leafDer.data()),
                                            fixture.leafDer.size());
    // One counter for both sides of every timed row that stamps its data. It is raised before each
    // use, so consecutive calls get different data whichever side makes them.
    std::uint64_t counter = 0;

    // CryptoAPI handles made once: a verification context for hashes, the leaf's store
    // context and its key for signatures.
    HCRYPTPROV verifyProv = 0;
    // A verification context needs no key container, which is enough for hashing. The return value
    // is not looked at here; a handle still 0 is caught by the check below.
    capi.proxyCryptAcquireContextW(&verifyProv, nullptr, nullptr, 80, CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
    // `given` is made from bare DER bytes and knows nothing of a private key. `own` is the
    // matching entry of the personal store, the one whose key can be acquired, so signing uses
    // `own`.
    PCCERT_CONTEXT given = capi.proxyCertCreateCertificateContext(
        certificateEncoding, reinterpret_cast<const BYTE*>(fixture.leafDer.data()), DWORD(fixture.leafDer.size()));
    PCCERT_CONTEXT own = given ? find_in_personal_store(given) : nullptr;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE keyProv = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!verifyProv || !own ||
        !capi.proxyCryptAcquireCertificatePrivateKey(own, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &keyProv, &keySpec,
                                                     &callerFree)) {
        fail("the CryptoAPI stand-in does not find the leaf's key");
        return;
    }

    auto capiHash = [&](const std::string& data) {
        HCRYPTHASH hash = 0;
        // 32 bytes are exactly one 256-bit hash. If any of the three calls fails the value is
        // cleared, so an empty string tells the checks that hashing failed.
        std::string value(32, '\0');
        DWORD n = 32;
        if (!capi.proxyCryptCreateHash(verifyProv, CALG_GR3411_2012_256, 0, 0, &hash) ||
            !capi.proxyCryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()), 0) ||
            !capi.proxyCryptGetHashParam(hash, HP_HASHVAL, reinterpret_cast<BYTE*>(&value[0]), &n, 0))
            value.clear();
        capi.proxyCryptDestroyHash(hash);
        return value;
    };

    // Hashes.
    for (std::size_t size : {std::size_t(1) << 10, std::size_t(1) << 20, std::size_t(10) << 20}) {
        // Sizes from 1 MB up are named in megabytes: 10485760 >> 20 gives "10 MB", and 1024 >> 10
        // gives "1 KB".
        const std::string label = size >= (1 << 20) ? std::to_string(size >> 20) + " MB" : std::to_string(size >> 10) + " KB";
        // Two buffers, because each side stamps its own before a call. They are equal only until
        // the timing starts, so the comparison has to come first.
        std::string oursData = textData(size), peerData = oursData;
        // The same value from both.
        if (capiHash(oursData) != ssl.digest(peerData) || capiHash(oursData).empty()) {
            fail("hash " + label + ": CryptoAPI and OpenSSL disagree");
            continue;
        }
        std::vector<double> m = benchloop::measure(
            {{"capi", [&] {
                  stamp(&oursData[0], ++counter);
                  benchloop::keep(capiHash(oursData));
              }},
             {"openssl", [&] {
                  stamp(&peerData[0], ++counter);
                  benchloop::keep(ssl.digest(peerData));
              }}},
            rounds);
        lines.push_back({"hash " + label + ", CryptoAPI", m[0], m[1], "CryptCreateHash .. GetHashParam vs EVP_Digest*"});

        Method hash(*object, "Hash",
                    {addinhost::Value::fromBlob(oursData), addinhost::Value::fromText("1.2.643.7.1.1.2.2"),
                     addinhost::Value::fromInt(80)});
        // Points into the parameter the add-in receives. Stamping through it changes the next
        // call's input without a new 10 MB argument being built inside the timed part.
        char* blob = hash.param(0).value.blob.ptr;
        addinhost::Value answer;
        // The expected digest is taken over the bytes in the parameter itself. Its 32 bytes are
        // encoded as 44 Base64 characters, the form in which the method answers.
        if (!hash.call(&answer) || answer.text != base64Of(reinterpret_cast<const unsigned char*>(
                                                             ssl.digest(std::string(blob, size)).data()), 32)) {
            fail("hash " + label + ": the add-in's Hash does not answer OpenSSL's digest");
            continue;
        }
        m = benchloop::measure({{"addin", [&] {
                                     stamp(blob, ++counter);
                                     hash.call();
                                 }},
                                {"openssl", [&] {
                                     // peerData keeps the stamp of the round before, which does no
                                     // harm, as only its size has to match the other side's. The
                                     // Base64 step is timed here because the method's time
                                     // includes one too.
                                     stamp(&peerData[0], ++counter);
                                     const std::string d = ssl.digest(peerData);
                                     benchloop::keep(base64Of(reinterpret_cast<const unsigned char*>(d.data()), d.size()));
                                 }}},
                               rounds);
        lines.push_back({"hash " + label + ", method Hash", m[0], m[1], "bytes in, Base64 out"});
    }

    // Raw signature of 1 KB.
    {
        std::string oursData = textData(1024), peerData = oursData;
        auto capiSign = [&] {
            HCRYPTHASH hash = 0;
            std::string signature;
            DWORD n = 0;
            // The hash is created on the key's provider, not on verifyProv, because CryptSignHash
            // signs with the key of the provider the hash belongs to. The first signing call has
            // no buffer and only reports the length in n. A new hash object is needed each time,
            // since signing finishes it.
            if (capi.proxyCryptCreateHash(keyProv, CALG_GR3411_2012_256, 0, 0, &hash) &&
                capi.proxyCryptHashData(hash, reinterpret_cast<const BYTE*>(oursData.data()), DWORD(oursData.size()), 0) &&
                capi.proxyCryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &n)) {
                signature.resize(n);
                if (!capi.proxyCryptSignHashW(hash, keySpec, nullptr, 0, reinterpret_cast<BYTE*>(&signature[0]), &n))
                    signature.clear();
            }
            capi.proxyCryptDestroyHash(hash);
            return signature;
        };
        // Only the length is checked. GOST R 34.10 signatures contain a fresh random number, so
        // two correct signatures of the same data differ and cannot be compared. For a 256-bit key
        // the signature is two 32-byte numbers, 64 bytes.
        if (capiSign().size() != 64 || ssl.sign(ssl.key, peerData).size() != 64) {
            fail("raw signature: no 64-byte signature");
        } else {
            std::vector<double> m = benchloop::measure({{"capi", [&] {
                                                             stamp(&oursData[0], ++counter);
                                                             benchloop::keep(capiSign());
                                                         }},
                                                        {"openssl", [&] {
                                                             stamp(&peerData[0], ++counter);
                                                             benchloop::keep(ssl.sign(ssl.key, peerData));
                                                         }}},
                                                       rounds);
            lines.push_back({"raw signature 1 KB, CryptoAPI", m[0], m[1], "loaded key; CryptSignHash vs EVP_DigestSign"});
        }

        // The empty text is the PIN; the fixture's key is stored unencrypted, so none is needed.
        Method sign(*object, "Sign",
                    {addinhost::Value::fromBlob(oursData), addinhost::Value::fromText(certBase64),
                     addinhost::Value::fromText("")});
        char* blob = sign.param(0).value.blob.ptr;
        // The peer does what the method does: certificate from Base64, its key from the key
        // file, the signature, Base64.
        auto peerSign = [&] {
            // A certificate that does not decode leaves the key null and the signature empty, so
            // the answer is an empty string, which the length check below can tell from a real
            // one.
            X509* c = OpenSsl::certificateOf(certBase64);
            EVP_PKEY* k = c ? ssl.loadKey() : nullptr;
            const std::string s = k ? ssl.sign(k, peerData) : std::string();
            EVP_PKEY_free(k);
            X509_free(c);
            return base64Of(reinterpret_cast<const unsigned char*>(s.data()), s.size());
        };
        addinhost::Value answer;
        // Compares only lengths, again because signatures are random: 64 bytes make 88 Base64
        // characters on both sides. On failure the method's text is added to the message.
        if (!sign.call(&answer) || answer.text.size() != peerSign().size()) {
            fail("raw signature: the add-in's Sign gives no signature: " + answer.text);
        } else {
            std::vector<double> m = benchloop::measure({{"addin", [&] {
                                                             stamp(blob, ++counter);
                                                             sign.call();
                                                         }},
                                                        {"openssl", [&] {
                                                             stamp(&peerData[0], ++counter);
                                                             benchloop::keep(peerSign());
                                                         }}},
                                                       rounds);
            lines.push_back({"raw signature 1 KB, method Sign", m[0], m[1], "Base64 certificate in, key from file"});
        }
    }

    // CMS signature of 1 KB, attached, the signer's certificate included.
    {
        std::string oursData = textData(1024), peerData = oursData;
        // An array rather than a literal, because pszObjId takes a pointer to non-const
        // characters.
        char hashOid[] = "1.2.643.7.1.1.2.2";
        auto capiCms = [&] {
            CRYPT_SIGN_MESSAGE_PARA para{};
            para.cbSize = sizeof para;
            para.dwMsgEncodingType = certificateEncoding;
            para.pSigningCert = own;
            para.HashAlgorithm.pszObjId = hashOid;
            // Puts the signer's certificate into the message. cmsVerify passes no certificates of
            // its own, so without this it would not find the signer.
            para.cMsgCert = 1;
            para.rgpMsgCert = &own;
            para.dwFlags = CRYPT_MESSAGE_SILENT_KEYSET_FLAG;
            const BYTE* parts[] = {reinterpret_cast<const BYTE*>(oursData.data())};
            DWORD lengths[] = {DWORD(oursData.size())};
            DWORD n = 0;
            std::string out;
            // FALSE asks for an attached message, built from one part of data. The first call only
            // reports a size; that may be larger than the final message, so the string is resized
            // again after the second call.
            if (capi.proxyCryptSignMessage(&para, FALSE, 1, parts, lengths, nullptr, &n)) {
                out.resize(n);
                if (capi.proxyCryptSignMessage(&para, FALSE, 1, parts, lengths, reinterpret_cast<BYTE*>(&out[0]), &n))
                    out.resize(n);
                else
                    out.clear();
            }
            return out;
        };
        std::string content, signer;
        // OpenSSL verifies the message made through CryptoAPI and must also give back the original
        // data, so a valid signature over something else would not pass.
        if (!OpenSsl::cmsVerify(capiCms(), &content, &signer) || content != oursData) {
            fail("CMS signature: OpenSSL does not verify CryptSignMessage's message");
        } else {
            std::vector<double> m =
                benchloop::measure({{"capi", [&] {
                                         stamp(&oursData[0], ++counter);
                                         benchloop::keep(capiCms());
                                     }},
                                    {"openssl", [&] {
                                         stamp(&peerData[0], ++counter);
                                         benchloop::keep(OpenSsl::cmsSign(ssl.cert, ssl.key, peerData));
                                     }}},
                                   rounds);
            lines.push_back({"CMS signature 1 KB, CryptoAPI", m[0], m[1], "loaded key; CryptSignMessage vs CMS_sign"});
        }

        Method cms(*object, "CMSSign",
                   {addinhost::Value::fromBlob(oursData), addinhost::Value::fromText(certBase64),
                    addinhost::Value::fromText(""), addinhost::Value::fromInt(0), addinhost::Value::fromBool(false),
                    addinhost::Value::fromInt(1)});
        char* blob = cms.param(0).value.blob.ptr;
        auto peerCms = [&] {
            // The certificate is decoded and the key file read on each call, as the method also
            // starts from a Base64 certificate. The CryptoAPI row above compares against the
            // already loaded key instead.
            X509* c = OpenSsl::certificateOf(certBase64);
            EVP_PKEY* k = c ? ssl.loadKey() : nullptr;
            std::string out = k ? OpenSsl::cmsSign(c, k, peerData) : std::string();
            EVP_PKEY_free(k);
            X509_free(c);
            return out;
        };
        addinhost::Value answer;
        // The content is compared with the bytes in the parameter, which is what the method
        // signed. peerCms is tried once too, so a peer that fails quickly cannot be timed as if it
        // had signed.
        if (!cms.call(&answer) || !OpenSsl::cmsVerify(answer.bytes, &content, &signer) ||
            content != std::string(blob, oursData.size()) || peerCms().empty()) {
            fail("CMS signature: OpenSSL does not verify the add-in's CMSSign message");
        } else {
            std::vector<double> m = benchloop::measure({{"addin", [&] {
                                                             stamp(blob, ++counter);
                                                             cms.call();
                                                         }},
                                                        {"openssl", [&] {
                                                             stamp(&peerData[0], ++counter);
                                                             benchloop::keep(peerCms());
                                                         }}},
                                                       rounds);
            lines.push_back({"CMS signature 1 KB, method CMSSign", m[0], m[1], "Base64 certificate in, key from file"});
        }

        // Verification: two messages over different data alternate.
        std::string messages[2], data[2];
        // The stamps 1000 and 1001 make the two texts begin with "8e300000" and "9e300000".
        // OpenSSL signs both, so the verification rows give every side messages that neither
        // CryptoAPI nor the add-in made.
        for (int i = 0; i < 2; ++i) {
            data[i] = textData(1024);
            stamp(&data[i][0], 1000 + i);
            messages[i] = OpenSsl::cmsSign(ssl.cert, ssl.key, data[i]);
        }
        int next = 0;
        auto capiVerify = [&] {
            const std::string& message = messages[next];
            next ^= 1;
            CRYPT_VERIFY_MESSAGE_PARA para{};
            para.cbSize = sizeof para;
            para.dwMsgAndCertEncodingType = certificateEncoding;
            DWORD n = 0;
            PCCERT_CONTEXT signerContext = nullptr;
            std::string decoded;
            // The first call verifies and reports the content's size, and the second delivers the
            // content and the signer's context. The context is requested only once, so there is a
            // single one to free. Both calls are part of the measured time.
            if (capi.proxyCryptVerifyMessageSignature(&para, 0, reinterpret_cast<const BYTE*>(message.data()),
                                                      DWORD(message.size()), nullptr, &n, nullptr)) {
                decoded.resize(n);
                if (!capi.proxyCryptVerifyMessageSignature(&para, 0, reinterpret_cast<const BYTE*>(message.data()),
                                                           DWORD(message.size()), reinterpret_cast<BYTE*>(&decoded[0]),
                                                           &n, &signerContext))
                    decoded.clear();
                else
                    decoded.resize(n);
            }
            if (signerContext)
                capi.proxyCertFreeCertificateContext(signerContext);
            return decoded;
        };
        int peerNext = 0;
        auto peerVerify = [&] {
            const std::string& message = messages[peerNext];
            peerNext ^= 1;
            std::string c, s;
            return OpenSsl::cmsVerify(message, &c, &s) ? c : std::string();
        };
        // Both indices are still 0 here, so the two sides must return data[0]. These calls flip
        // them, hence the reset before the timing.
        if (capiVerify() != data[0] || peerVerify() != data[0]) {
            fail("CMS verification: the content does not come back");
        } else {
            next = peerNext = 0;
            std::vector<double> m = benchloop::measure({{"capi", [&] { benchloop::keep(capiVerify()); }},
                                                        {"openssl", [&] { benchloop::keep(peerVerify()); }}},
                                                       rounds);
            lines.push_back({"CMS verification 1 KB, CryptoAPI", m[0], m[1],
                             "CryptVerifyMessageSignature vs CMS_verify"});
        }

        // CMSVerifySign(message, detached, content, provider type, signer out).
        Method verify0(*object, "CMSVerifySign",
                       {addinhost::Value::fromBlob(messages[0]), addinhost::Value::fromBool(false),
                        addinhost::Value::fromBlob(data[0]), addinhost::Value::fromInt(80), addinhost::Value::empty()});
        // A second prepared call for the other message. Having both ready means that alternating
        // in the timed part only switches a pointer and does not rebuild arguments.
        Method verify1(*object, "CMSVerifySign",
                       {addinhost::Value::fromBlob(messages[1]), addinhost::Value::fromBool(false),
                        addinhost::Value::fromBlob(data[1]), addinhost::Value::fromInt(80), addinhost::Value::empty()});
        Method* verifies[2] = {&verify0, &verify1};
        int methodNext = 0;
        addinhost::Value answer2;
        // The method answers with a truth value, so call() succeeding is not enough: the type is
        // checked first and then the value. The 4 is the index of the signer parameter, which is
        // released after the call.
        const bool valid = verify0.call(&answer2, 4) && answer2.type == TV_BOOL && answer2.boolean;
        if (!valid) {
            fail("CMS verification: the add-in's CMSVerifySign refuses OpenSSL's message");
        } else {
            peerNext = 0;
            std::vector<double> m = benchloop::measure({{"addin", [&] {
                                                             // Index 4 is released after each timed call too;
                                                             // otherwise the signer's certificate from one call
                                                             // would still sit in the parameter when the next one
                                                             // fills it.
                                                             verifies[methodNext]->call(nullptr, 4);
                                                             methodNext ^= 1;
                                                         }},
                                                        {"openssl", [&] {
                                                             const std::string& message = messages[peerNext];
                                                             const std::string& expected = data[peerNext];
                                                             peerNext ^= 1;
                                                             std::string c, s;
                                                             // The method is also given the expected content, so
                                                             // the peer makes the same comparison. It is
                                                             // evaluated only after a successful verification.
                                                             benchloop::keep(OpenSsl::cmsVerify(message, &c, &s) &&
                                                                             c == expected);
                                                         }}},
                                                       rounds);
            lines.push_back({"CMS verification 1 KB, method CMSVerifySign", m[0], m[1],
                             "content compared, signer's certificate out"});
        }
    }

    // CryptoAPI sets callerFree when the provider handle belongs to the caller. When it is FALSE
    // the handle stays tied to the certificate context and must not be released here.
    if (callerFree)
        capi.proxyCryptReleaseContext(keyProv, 0);
    capi.proxyCertFreeCertificateContext(own);
    capi.proxyCertFreeCertificateContext(given);
    capi.proxyCryptReleaseContext(verifyProv, 0);
    // The add-in's per-process folder, left empty behind.
    const std::string addinFolder = object->call("GetTempFolder", {}).result.text;
    // The folder's name had to be asked for while the object still existed, and the folder can go
    // only after the object is gone. rmdir removes only an empty directory, so leftover files
    // would keep it in place.
    object.reset();
    if (!addinFolder.empty())
        ::rmdir(addinFolder.c_str());
}

} // namespace

// Returns 0 when every check passed and 1 when a check or the setup failed; bad arguments end the
// program with 2 inside parseOptions. Both tables are printed even after a failure, with the rows
// that could be measured.
int main(int argc, char** argv)
{
    const benchloop::Options options = benchloop::parseOptions(
        argc, argv, 15,
        "Canonical XML against libxml2, and GOST hashes, signatures and CMS through the CryptoAPI stand-in\n"
        "and the add-in's methods against OpenSSL with the gost engine, all in this process.");

    // A TMPDIR that is set but empty counts as unset, so the folder does not end up in the file
    // system's root.
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/crypto_bench_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // zero; the final name is read back from it.
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        std::fprintf(stderr, "error: no temporary folder\n");
        return 1;
    }
    const std::string folder = buffer.data();
    // The stand-in reads its root when it is first used.
    ::setenv("TESSARY_CAPI_ROOT", folder.c_str(), 1);
    ::unsetenv("TESSARY_CAPI_JOURNAL");

    std::vector<Line> c14n;
    canonicalisationRows(options.rounds, c14n);
    printLines("Canonical XML, median time per call:", "libxml2", c14n);

    std::vector<Line> gost;
    Fixture fixture(folder);
    // Without certificates there is nothing to sign with, so gostRows is skipped and the second
    // table has a heading but no rows.
    if (!fixture.ok)
        fail("openssl with the gost engine could not make the certificates");
    else
        gostRows(fixture, options.rounds, gost);
    printLines("GOST R 34.11-2012 / 34.10-2012 (256 bits), median time per call:", "OpenSSL", gost);

    // Runs after gostRows has returned, when its handles and the add-in are released. The quotes
    // keep a folder name with spaces in one piece. The result is ignored, so a failed clean-up
    // does not change the exit status.
    run("rm -rf '" + folder + "'");
    return failed ? 1 : 0;
}
