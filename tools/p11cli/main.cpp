// p11cli: the Cryptoki client of the token tests where pkcs11-tool cannot run (an x86-64
// program does not load an i386 module). It takes pkcs11-tool's options for the work the
// tests do and prints the same lines: slots, tokens, mechanisms and objects, token and PIN
// initialisation, key pairs (RSA, EC and GOST), certificates, signatures and a self-test.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include "cryptoki_types.h"

namespace {

// Loads the Cryptoki module named on the command line, runs the requested actions on one slot and
// prints the results. main parses the options and puts the module's function table into p11, which
// the helpers call through, so it must be set before any of them runs. The order is fixed: slot
// list, token initialisation, mechanism list, then in one session login, PIN, key pair,
// certificate, signature, object list and self-test. A call wrapped in CHECK ends the process when
// refused, whereas the self-test counts its failed checks for the exit status.
constexpr CK_ULONG kCkaClass = 0x0, kCkaToken = 0x1, kCkaPrivate = 0x2, kCkaLabel = 0x3, kCkaValue = 0x11,
                   kCkaCertificateType = 0x80, kCkaIssuer = 0x81, kCkaSerial = 0x82, kCkaKeyType = 0x100,
                   kCkaSubject = 0x101, kCkaId = 0x102, kCkaSensitive = 0x103, kCkaEncrypt = 0x104,
                   kCkaDecrypt = 0x105, kCkaWrap = 0x106, kCkaUnwrap = 0x107, kCkaSign = 0x108, kCkaVerify = 0x10A,
                   kCkaDerive = 0x10C, kCkaModulusBits = 0x121, kCkaPublicExponent = 0x122,
                   kCkaExtractable = 0x162, kCkaLocal = 0x163, kCkaNeverExtractable = 0x164,
                   kCkaAlwaysSensitive = 0x165, kCkaEcParams = 0x180, kCkaGostR3410Params = 0x250,
                   kCkaGostR3411Params = 0x251;
// Values of the class attribute, used both to search for objects and to choose the layout in
// listObjects.
constexpr CK_ULONG kCkoCertificate = 1, kCkoPublicKey = 2, kCkoPrivateKey = 3;

// An empty text means that the option was not given: an empty slot, for example, selects the first
// slot with a token.
struct Options {
    std::string module, slot, pin, soPin, label, loginType = "user", keyType, id, mechanism, input, output, write,
        type;
    bool login = false, initToken = false, initPin = false, listSlots = false, listTokens = false,
         listMechanisms = false, listObjects = false, keypairgen = false, sign = false, verbose = false,
         test = false;
};

// Null until main fills it. The table belongs to the module, which stays loaded until the process
// ends.
CK_FUNCTION_LIST* p11 = nullptr;

// A code outside the table gets a general text, so fail prints the number next to the name.
const char* rvName(CK_RV rv)
{
    static const struct {
        CK_RV rv;
        const char* name;
    } names[] = {{0x0, "CKR_OK"}, {0x3, "CKR_SLOT_ID_INVALID"}, {0x5, "CKR_GENERAL_ERROR"},
                 {0x6, "CKR_FUNCTION_FAILED"}, {0x7, "CKR_ARGUMENTS_BAD"}, {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"},
                 {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"}, {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
                 {0x60, "CKR_KEY_HANDLE_INVALID"}, {0x70, "CKR_MECHANISM_INVALID"},
                 {0xA0, "CKR_PIN_INCORRECT"}, {0xA1, "CKR_PIN_INVALID"}, {0xA2, "CKR_PIN_LEN_RANGE"},
                 {0xA4, "CKR_PIN_LOCKED"}, {0xB3, "CKR_SESSION_HANDLE_INVALID"}, {0xC0, "CKR_SIGNATURE_INVALID"},
                 {0xC1, "CKR_SIGNATURE_LEN_RANGE"}, {0xB5, "CKR_SESSION_READ_ONLY"},
                 {0xB6, "CKR_SESSION_EXISTS"}, {0xD1, "CKR_TEMPLATE_INCONSISTENT"}, {0xE0, "CKR_TOKEN_NOT_PRESENT"},
                 {0x100, "CKR_USER_ALREADY_LOGGED_IN"}, {0x101, "CKR_USER_NOT_LOGGED_IN"},
                 {0x102, "CKR_USER_PIN_NOT_INITIALIZED"}, {0x103, "CKR_USER_TYPE_INVALID"},
                 {0x150, "CKR_BUFFER_TOO_SMALL"}, {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"}};
    for (const auto& n : names)
        if (n.rv == rv)
            return n.name;
    return "unknown PKCS11 error";
}

// Ends the process at once with status 1, without closing the session or finalizing the module.
[[noreturn]] void fail(const char* function, CK_RV rv)
{
    // Pushes out buffered lines first, so that they come before the error when both streams share
    // one destination.
    std::fflush(stdout);
    std::fprintf(stderr, "error: PKCS11 function %s failed: rv = %s (0x%lx)\nAborting.\n", function, rvName(rv),
                 static_cast<unsigned long>(rv));
    std::exit(1);
}

// For errors without a Cryptoki code. As it does not return, callers go on after it as if their
// check had passed.
[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr, "p11cli: %s\n", why.c_str());
    std::exit(1);
}

// Evaluates the call once and accepts CKR_OK alone; where another code is tolerable, as in
// printToken, the result is compared by hand. The do-while makes the macro a single statement, so
// it also works in an if without braces.
#define CHECK(call, name)            \
    do {                             \
        CK_RV rv_ = (call);          \
        if (rv_ != cryptoki::CKR_OK) \
            fail(name, rv_);         \
    } while (0)

// Cryptoki's text fields have a fixed width, are filled with blanks and carry no terminator, so
// callers pass the field's sizeof. A field of blanks alone gives an empty string.
std::string padded(const CK_UTF8CHAR* text, size_t size)
{
    std::string s(reinterpret_cast<const char*>(text), size);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Reading the bytes as unsigned keeps c >> 4 within 0 to 15, which the digit table needs: 0xA3
    // gives "a3".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text)
{
    std::string out;
    // Takes two digits at a time and ignores an odd last one: "0a1" gives the single byte 0x0A.
    // Empty text gives no bytes, which callers take as no ID.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<CK_SLOT_ID> slots(bool withToken)
{
    CK_ULONG count = 0;
    // Null in place of the list asks for the count alone.
    CHECK(p11->C_GetSlotList(withToken, nullptr, &count), "C_GetSlotList");
    std::vector<CK_SLOT_ID> list(count);
    CHECK(p11->C_GetSlotList(withToken, list.data(), &count), "C_GetSlotList");
    // The second call sets count to the number really filled in, which can be smaller if a slot
    // went away in between.
    list.resize(count);
    return list;
}

// Bits are named in the order of the table: 0x40D prints "rng, login required, PIN initialized,
// token initialized".
void printTokenFlags(CK_FLAGS flags)
{
    static const struct {
        CK_FLAGS bit;
        const char* word;
    } words[] = {{0x1, "rng"}, {0x2, "write protected"}, {0x4, "login required"}, {0x8, "PIN initialized"},
                 {0x400, "token initialized"}, {0x10000, "user PIN count low"}, {0x20000, "final user PIN try"},
                 {0x40000, "user PIN locked"}, {0x80000, "user PIN to be changed"}, {0x100000, "SO PIN count low"},
                 {0x200000, "final SO PIN try"}, {0x400000, "SO PIN locked"}, {0x800000, "SO PIN to be changed"}};
    std::string text;
    // Loses each bit that gets a word, so what is left at the end is unknown to the table and is
    // printed as a number.
    CK_FLAGS rest = flags;
    for (const auto& w : words)
        if (flags & w.bit) {
            text += (text.empty() ? "" : ", ") + std::string(w.word);
            rest &= ~w.bit;
        }
    if (rest) {
        char other[40];
        std::snprintf(other, sizeof other, "other flags=0x%lx", static_cast<unsigned long>(rest));
        text += (text.empty() ? "" : ", ") + std::string(other);
    }
    std::printf("  token flags        : %s\n", text.c_str());
}

void printToken(CK_SLOT_ID slot)
{
    CK_TOKEN_INFO info{};
    // A refusal is shown as the token's state and does not end the program, so the listing goes on
    // to the next slot.
    if (p11->C_GetTokenInfo(slot, &info) != cryptoki::CKR_OK) {
        std::printf("  token state:   uninitialized\n");
        return;
    }
    std::printf("  token label        : %s\n", padded(info.label, sizeof info.label).c_str());
    std::printf("  token manufacturer : %s\n", padded(info.manufacturerID, sizeof info.manufacturerID).c_str());
    std::printf("  token model        : %s\n", padded(info.model, sizeof info.model).c_str());
    printTokenFlags(info.flags);
    std::printf("  hardware version   : %d.%d\n", info.hardwareVersion.major, info.hardwareVersion.minor);
    std::printf("  firmware version   : %d.%d\n", info.firmwareVersion.major, info.firmwareVersion.minor);
    std::printf("  serial num         : %s\n", padded(info.serialNumber, sizeof info.serialNumber).c_str());
    std::printf("  pin min/max        : %lu/%lu\n", static_cast<unsigned long>(info.ulMinPinLen),
                static_cast<unsigned long>(info.ulMaxPinLen));
}

void listSlots(bool withToken, bool verbose)
{
    std::printf("Available slots:\n");
    const std::vector<CK_SLOT_ID> list = slots(withToken);
    // n is the position in this list, while the number in brackets is the slot ID that --slot
    // expects; the two can differ.
    for (size_t n = 0; n < list.size(); ++n) {
        CK_SLOT_INFO info{};
        CHECK(p11->C_GetSlotInfo(list[n], &info), "C_GetSlotInfo");
        std::printf("Slot %zu (0x%lx): %s\n", n, static_cast<unsigned long>(list[n]),
                    padded(info.slotDescription, sizeof info.slotDescription).c_str());
        if (verbose) {
            std::printf("  manufacturer:  %s\n", padded(info.manufacturerID, sizeof info.manufacturerID).c_str());
            std::printf("  hardware ver:  %d.%d\n", info.hardwareVersion.major, info.hardwareVersion.minor);
            std::printf("  firmware ver:  %d.%d\n", info.firmwareVersion.major, info.firmwareVersion.minor);
            std::printf("  flags:         %s\n", info.flags & cryptoki::CKF_TOKEN_PRESENT ? "token present" : "");
        }
        // Without withToken the list also holds slots that have no token, and asking those for
        // token data would fail.
        if (info.flags & cryptoki::CKF_TOKEN_PRESENT)
            printToken(list[n]);
        else
            std::printf("  (empty)\n");
    }
}

void listMechanisms(CK_SLOT_ID slot)
{
    CK_ULONG count = 0;
    CHECK(p11->C_GetMechanismList(slot, nullptr, &count), "C_GetMechanismList");
    std::vector<CK_MECHANISM_TYPE> list(count);
    CHECK(p11->C_GetMechanismList(slot, list.data(), &count), "C_GetMechanismList");
    std::printf("Supported mechanisms:\n");
    // pkcs11-tool's flag words, in its order.
    static const struct {
        CK_FLAGS bit;
        const char* word;
    } words[] = {{0x1, "hw"},          {0x100, "encrypt"},       {0x200, "decrypt"},      {0x400, "digest"},
                 {0x800, "sign"},      {0x1000, "sign_recover"}, {0x2000, "verify"},      {0x4000, "verify_recover"},
                 {0x8000, "generate"}, {0x10000, "generate_key_pair"}, {0x20000, "wrap"}, {0x40000, "unwrap"},
                 {0x80000, "derive"},  {0x100000, "EC F_P"},     {0x200000, "EC F_2M"},   {0x400000, "EC parameters"},
                 {0x800000, "EC OID"}, {0x1000000, "EC uncompressed"}, {0x2000000, "EC compressed"}};
    // count now holds what the second call filled in, so it bounds the loop and not the size of
    // the vector.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_MECHANISM_INFO info{};
        CHECK(p11->C_GetMechanismInfo(slot, list[i], &info), "C_GetMechanismInfo");
        std::printf("  mechtype-0x%lX", static_cast<unsigned long>(list[i]));
        // Two zeros mean that the mechanism states no key size, so the part is left out.
        if (info.ulMinKeySize || info.ulMaxKeySize)
            std::printf(", keySize={%lu,%lu}", static_cast<unsigned long>(info.ulMinKeySize),
                        static_cast<unsigned long>(info.ulMaxKeySize));
        // Collects the bits without a word, as in printTokenFlags.
        CK_FLAGS rest = info.flags;
        for (const auto& w : words)
            if (info.flags & w.bit) {
                std::printf(", %s", w.word);
                rest &= ~w.bit;
            }
        if (rest)
            std::printf(", other flags=0x%lx", static_cast<unsigned long>(rest));
        std::printf("\n");
    }
}

// Reads the length first and then the value. Failure gives an empty string and does not end the
// program, since objects differ in the attributes they have. present tells an attribute that
// exists but is empty from one that cannot be read.
std::string attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG type, bool* present = nullptr)
{
    CK_ATTRIBUTE a{type, nullptr, 0};
    // A call can succeed and still report this special length for a value it does not give out; it
    // must not be taken for a size.
    bool ok = p11->C_GetAttributeValue(session, object, &a, 1) == cryptoki::CKR_OK &&
              a.ulValueLen != cryptoki::kUnavailableInformation;
    std::string value;
    // An attribute of length 0 needs no second call and still counts as present.
    if (ok && a.ulValueLen) {
        value.resize(a.ulValueLen);
        a.pValue = &value[0];
        ok = p11->C_GetAttributeValue(session, object, &a, 1) == cryptoki::CKR_OK;
    }
    if (present)
        *present = ok;
    return ok ? value : std::string();
}

// A missing attribute, or one that is not a single byte, counts as false.
bool flag(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG type)
{
    const std::string v = attribute(session, object, type);
    return v.size() == 1 && v[0];
}

// Answers all ones when the attribute is missing or has another size than CK_ULONG. That equals
// none of the classes and key types compared here, so such an object falls through to the general
// branch.
CK_ULONG number(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG type)
{
    const std::string v = attribute(session, object, type);
    CK_ULONG n = ~CK_ULONG(0);
    if (v.size() == sizeof n)
        std::memcpy(&n, v.data(), sizeof n);
    return n;
}

// Turns a DER name into text. Bytes that do not parse come back as hex, so the listing still shows
// something of them.
std::string dn(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (!name)
        return hex(der);
    BIO* bio = BIO_new(BIO_s_mem());
    // Clearing this flag prints characters above ASCII as they are and not as backslash escapes.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // data points into the BIO's own memory, so the text must be copied before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    X509_NAME_free(name);
    return text;
}

// The two GOST numbers are those gostKeyType sets and testSignatures maps to 256 and 512 bits.
const char* keyTypeName(CK_ULONG type)
{
    switch (type) {
    case 0x0: return "RSA";
    case 0x3: return "EC";
    case 0x30: return "GOSTR3410";
    case 0xD4321003: return "GOSTR3410-512";
    default: return "unknown key type";
    }
}

// Every object of the session that matches the template, in the token's order.
std::vector<CK_OBJECT_HANDLE> findAll(CK_SESSION_HANDLE session, CK_ATTRIBUTE* match, CK_ULONG count)
{
    // A session has one search open at a time, so the handles are collected and the search is
    // closed before a caller reads attributes or starts another one.
    CHECK(p11->C_FindObjectsInit(session, match, count), "C_FindObjectsInit");
    std::vector<CK_OBJECT_HANDLE> found;
    // Fetches one handle per call; a call that succeeds with none marks the end.
    for (;;) {
        CK_OBJECT_HANDLE h;
        CK_ULONG got = 0;
        CHECK(p11->C_FindObjects(session, &h, 1, &got), "C_FindObjects");
        if (!got)
            break;
        found.push_back(h);
    }
    p11->C_FindObjectsFinal(session);
    return found;
}

void listObjects(CK_SESSION_HANDLE session)
{
    // An empty template matches every object the session can see. Private objects are among them
    // only after a login.
    const std::vector<CK_OBJECT_HANDLE> objects = findAll(session, nullptr, 0);
    for (CK_OBJECT_HANDLE h : objects) {
        const CK_ULONG kind = number(session, h, kCkaClass);
        const std::string label = attribute(session, h, kCkaLabel), id = attribute(session, h, kCkaId);
        if (kind == kCkoPrivateKey || kind == kCkoPublicKey) {
            std::printf("%s Key Object; %s\n", kind == kCkoPrivateKey ? "Private" : "Public",
                        keyTypeName(number(session, h, kCkaKeyType)));
            std::printf("  label:      %s\n", label.c_str());
            std::printf("  ID:         %s\n", hex(id).c_str());
            // Each usage is an attribute of its own. One that the object lacks reads as false, so
            // "none" also covers flags that could not be read.
            static const struct {
                CK_ULONG type;
                const char* word;
            } usage[] = {{kCkaEncrypt, "encrypt"}, {kCkaDecrypt, "decrypt"}, {kCkaSign, "sign"},
                         {kCkaVerify, "verify"},   {kCkaWrap, "wrap"},       {kCkaUnwrap, "unwrap"},
                         {kCkaDerive, "derive"}};
            std::string words;
            for (const auto& u : usage)
                if (flag(session, h, u.type))
                    words += (words.empty() ? "" : ", ") + std::string(u.word);
            std::printf("  Usage:      %s\n", words.empty() ? "none" : words.c_str());
            static const struct {
                CK_ULONG type;
                const char* word;
            } access[] = {{kCkaSensitive, "sensitive"},
                          {kCkaAlwaysSensitive, "always sensitive"},
                          {kCkaExtractable, "extractable"},
                          {kCkaNeverExtractable, "never extractable"},
                          {kCkaLocal, "local"}};
            // The same string serves the second list, so it must be emptied first.
            words.clear();
            for (const auto& a : access)
                if (flag(session, h, a.type))
                    words += (words.empty() ? "" : ", ") + std::string(a.word);
            std::printf("  Access:     %s\n", words.empty() ? "none" : words.c_str());
        } else if (kind == kCkoCertificate) {
            std::printf("Certificate Object; type = X.509 cert\n");
            std::printf("  label:      %s\n", label.c_str());
            std::printf("  subject:    DN: %s\n", dn(attribute(session, h, kCkaSubject)).c_str());
            std::printf("  ID:         %s\n", hex(id).c_str());
        } else {
            // Takes all other classes, including objects whose class could not be read, and names
            // them by handle.
            std::printf("Data object %lu\n", static_cast<unsigned long>(h));
            std::printf("  label:          '%s'\n", label.c_str());
        }
    }
}

// Reads the whole file in binary mode, so DER and data to be signed arrive unchanged. A file that
// cannot be opened ends the program.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        usage("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stores the pointer and not a copy, so the value must live until the Cryptoki call that uses the
// template. The const_cast is needed because the structure has no const pointer; these templates
// only carry input.
CK_ATTRIBUTE attr(CK_ULONG type, const void* value, size_t size)
{
    return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(size)};
}

// pkcs11-tool's GOST key types: GOSTR3410[-2001|-2012-256|-2012-512]:A|B|C (DER OIDs).
bool gostKeyType(const std::string& type, CK_MECHANISM_TYPE& mechanism, CK_ULONG& keyType, std::string& params,
                 std::string& digestParams)
{
    // Exactly one letter from A to C must follow the first colon: "GOSTR3410-2012-256:B" has the
    // colon at 18 and a length of 20, so 18 + 2 fits.
    const size_t colon = type.find(':');
    if (colon == std::string::npos || colon + 2 != type.size() || type[colon + 1] < 'A' || type[colon + 1] > 'C')
        return false;
    const std::string size = type.substr(0, colon);
    // The letter becomes the last byte of the parameter OID: A gives 1, B gives 2 and C gives 3.
    const char set = static_cast<char>(type[colon + 1] - 'A' + 1);
    if (size == "GOSTR3410" || size == "GOSTR3410-2001" || size == "GOSTR3410-2012-256") {
        mechanism = 0x1200; // CKM_GOSTR3410_KEY_PAIR_GEN
        keyType = 0x30;     // CKK_GOSTR3410
        // The set byte completes the OID: its length byte says 7, for the six bytes that follow
        // here and the appended one.
        params = std::string("\x06\x07\x2A\x85\x03\x02\x02\x23", 8) + set;
        // The three 256-bit names share mechanism, key type and curve parameters; the 2012 name
        // differs only in its digest parameters.
        digestParams = size == "GOSTR3410-2012-256" ? std::string("\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x02", 10)
                                                    : std::string("\x06\x07\x2A\x85\x03\x02\x02\x1E\x01", 9);
    } else if (size == "GOSTR3410-2012-512") {
        mechanism = 0xD4321005; // CKM_GOSTR3410_512_KEY_PAIR_GEN
        keyType = 0xD4321003;   // CKK_GOSTR3410_512
        params = std::string("\x06\x09\x2A\x85\x03\x07\x01\x02\x01\x02", 10) + set;
        digestParams = std::string("\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x03", 10);
    } else {
        // An unknown name leaves the output arguments as they were, and generateKeyPair reports it
        // as a bad key type.
        return false;
    }
    return true;
}

// Builds one template for each half of the pair. The size or curve parameters go into the public
// one, which is where Cryptoki looks for them, while the private one asks for a private, sensitive
// signing key.
void generateKeyPair(CK_SESSION_HANDLE session, const Options& o)
{
    const CK_BBOOL yes = cryptoki::kTrue;
    const std::string id = unhex(o.id);
    std::vector<CK_ATTRIBUTE> pub = {attr(kCkaToken, &yes, 1), attr(kCkaVerify, &yes, 1)};
    std::vector<CK_ATTRIBUTE> priv = {attr(kCkaToken, &yes, 1), attr(kCkaPrivate, &yes, 1),
                                      attr(kCkaSensitive, &yes, 1), attr(kCkaSign, &yes, 1)};
    CK_MECHANISM mechanism{0, nullptr, 0};
    static const unsigned char prime256v1[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    static const unsigned char exponent[] = {0x01, 0x00, 0x01};
    // These are declared outside the branches because the templates keep pointers to them, which
    // must stay valid until C_GenerateKeyPair.
    CK_ULONG bits = 0, keyType = 0;
    std::string params, digestParams;
    if (o.keyType == "EC:prime256v1") {
        mechanism.mechanism = 0x1040; // CKM_EC_KEY_PAIR_GEN
        pub.push_back(attr(kCkaEcParams, prime256v1, sizeof prime256v1));
    } else if (o.keyType.compare(0, 9, "GOSTR3410") == 0) {
        if (!gostKeyType(o.keyType, mechanism.mechanism, keyType, params, digestParams))
            usage("unknown key type " + o.keyType);
        pub.push_back(attr(kCkaKeyType, &keyType, sizeof keyType));
        pub.push_back(attr(kCkaGostR3410Params, params.data(), params.size()));
        pub.push_back(attr(kCkaGostR3411Params, digestParams.data(), digestParams.size()));
        // The GOST branch states the key type in both templates, since the mechanism is given
        // without a parameter.
        priv.push_back(attr(kCkaKeyType, &keyType, sizeof keyType));
    } else if (o.keyType.compare(0, 4, "rsa:") == 0 || o.keyType.compare(0, 4, "RSA:") == 0) {
        mechanism.mechanism = 0x0; // CKM_RSA_PKCS_KEY_PAIR_GEN
        // "rsa:2048" leaves "2048" after the prefix, which is passed on as 2048 bits.
        bits = std::stoul(o.keyType.substr(4));
        pub.push_back(attr(kCkaModulusBits, &bits, sizeof bits));
        pub.push_back(attr(kCkaPublicExponent, exponent, sizeof exponent));
    } else {
        usage("unknown key type " + o.keyType);
    }
    // Both halves get the same label and ID. testSignatures depends on this, as it finds the
    // public key by the private key's ID. An empty value is left out and the choice is the
    // token's.
    for (auto* t : {&pub, &priv}) {
        if (!o.label.empty())
            t->push_back(attr(kCkaLabel, o.label.data(), o.label.size()));
        if (!id.empty())
            t->push_back(attr(kCkaId, id.data(), id.size()));
    }
    CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
    CHECK(p11->C_GenerateKeyPair(session, &mechanism, pub.data(), pub.size(), priv.data(), priv.size(), &hPub, &hPriv),
          "C_GenerateKeyPair");
    std::printf("Key pair generated:\n");
}

// Stores the file's bytes as the value and adds subject, issuer and serial number as separate
// attributes. They are taken from the same parsed certificate, so they agree with the stored
// value.
void writeCertificate(CK_SESSION_HANDLE session, const Options& o)
{
    if (o.type != "cert")
        usage("only --type cert is written");
    const std::string der = readFile(o.write), id = unhex(o.id);
    // d2i_X509 moves the pointer it is given, so it works on p while der still serves as the value
    // below.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert)
        usage("not a DER certificate: " + o.write);
    // Takes over the buffer that OpenSSL allocated: copies it, then frees it. A negative size,
    // meaning a failed encoding, gives an empty string.
    auto bytes = [](unsigned char* out, int size) {
        std::string text(reinterpret_cast<char*>(out), size > 0 ? size : 0);
        OPENSSL_free(out);
        return text;
    };
    // A null pointer makes the i2d functions allocate the buffer. bytes frees it each time, so out
    // must be null again before the next call, or OpenSSL would write through the old address.
    unsigned char* out = nullptr;
    int size = i2d_X509_NAME(X509_get_subject_name(cert), &out);
    const std::string subject = bytes(out, size);
    out = nullptr;
    size = i2d_X509_NAME(X509_get_issuer_name(cert), &out);
    const std::string issuer = bytes(out, size);
    out = nullptr;
    size = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &out);
    const std::string serial = bytes(out, size);
    // The three fields have been copied by now, so the certificate is no longer needed.
    X509_free(cert);
    const CK_BBOOL yes = cryptoki::kTrue;
    const CK_ULONG kind = kCkoCertificate, x509 = 0;
    std::vector<CK_ATTRIBUTE> t = {attr(kCkaClass, &kind, sizeof kind), attr(kCkaCertificateType, &x509, sizeof x509),
                                   attr(kCkaToken, &yes, 1), attr(kCkaValue, der.data(), der.size()),
                                   attr(kCkaSubject, subject.data(), subject.size()),
                                   attr(kCkaIssuer, issuer.data(), issuer.size()),
                                   attr(kCkaSerial, serial.data(), serial.size())};
    if (!o.label.empty())
        t.push_back(attr(kCkaLabel, o.label.data(), o.label.size()));
    if (!id.empty())
        t.push_back(attr(kCkaId, id.data(), id.size()));
    CK_OBJECT_HANDLE h = 0;
    CHECK(p11->C_CreateObject(session, t.data(), t.size(), &h), "C_CreateObject");
    std::printf("Created certificate:\n");
}

// Signs the whole input file with the first private key of the given ID and writes the bare
// signature. The data goes to the module as it is, so a mechanism that signs a digest needs a file
// that holds the digest.
void signData(CK_SESSION_HANDLE session, const Options& o)
{
    const std::string id = unhex(o.id), data = readFile(o.input);
    const CK_ULONG kind = kCkoPrivateKey;
    CK_ATTRIBUTE find[] = {attr(kCkaClass, &kind, sizeof kind), attr(kCkaId, id.data(), id.size())};
    CHECK(p11->C_FindObjectsInit(session, find, 2), "C_FindObjectsInit");
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG got = 0;
    CHECK(p11->C_FindObjects(session, &key, 1, &got), "C_FindObjects");
    // One key is enough, so the search is closed after the first hit, and before the result is
    // tested.
    p11->C_FindObjectsFinal(session);
    if (!got)
        usage("no private key with id " + o.id);
    // Base 0 accepts decimal and 0x forms: "0x1201" gives 4609.
    CK_MECHANISM mechanism{static_cast<CK_MECHANISM_TYPE>(std::stoul(o.mechanism, nullptr, 0)), nullptr, 0};
    CHECK(p11->C_SignInit(session, &mechanism, key), "C_SignInit");
    // C_Sign reads the room from size and puts the real length there, and the string is cut to it
    // afterwards. A signature longer than 1024 bytes would be refused as too large for the buffer.
    std::string signature(1024, '\0');
    CK_ULONG size = signature.size();
    CHECK(p11->C_Sign(session, reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data())), data.size(),
                      reinterpret_cast<CK_BYTE*>(&signature[0]), &size),
          "C_Sign");
    signature.resize(size);
    std::ofstream(o.output, std::ios::binary) << signature;
}

// The self-test of --test: the random generator, each digest mechanism in one and in several
// parts, and each private key's signature mechanisms checked by its public key. Lines as
// pkcs11-tool's; answers the number of errors.
std::vector<CK_MECHANISM_TYPE> mechanismsWith(CK_SLOT_ID slot, CK_FLAGS flags)
{
    CK_ULONG count = 0;
    std::vector<CK_MECHANISM_TYPE> list, found;
    // A refused list gives an empty answer and does not end the program, so the self-test can go
    // on.
    if (p11->C_GetMechanismList(slot, nullptr, &count) != cryptoki::CKR_OK)
        return found;
    list.resize(count);
    if (p11->C_GetMechanismList(slot, list.data(), &count) != cryptoki::CKR_OK)
        return found;
    list.resize(count);
    for (CK_MECHANISM_TYPE m : list) {
        CK_MECHANISM_INFO info{};
        // All the bits asked for must be set: 0x2800 means sign and verify, so a mechanism that
        // has only 0x800 is passed over.
        if (p11->C_GetMechanismInfo(slot, m, &info) == cryptoki::CKR_OK && (info.flags & flags) == flags)
            found.push_back(m);
    }
    return found;
}

int testRandom(CK_SESSION_HANDLE session)
{
    std::printf("C_SeedRandom() and C_GenerateRandom():\n");
    CK_BYTE seed[] = {1, 2, 3, 4};
    CK_RV rv = p11->C_SeedRandom(session, seed, sizeof seed);
    // A token without seeding is noted and the test goes on; any other refusal counts as an error.
    if (rv == 0x54) // CKR_FUNCTION_NOT_SUPPORTED
        std::printf("  seeding (C_SeedRandom) not supported\n");
    else if (rv != cryptoki::CKR_OK) {
        std::printf("  ERR: C_SeedRandom() returned %s (0x%lx)\n", rvName(rv), static_cast<unsigned long>(rv));
        return 1;
    }
    CK_BYTE a[100] = {}, b[100] = {};
    // Asks for a single byte first and then fills both buffers. The chain stops at the first
    // refusal, which leaves its code in rv for the message.
    if ((rv = p11->C_GenerateRandom(session, a, 1)) != cryptoki::CKR_OK ||
        (rv = p11->C_GenerateRandom(session, a, sizeof a)) != cryptoki::CKR_OK ||
        (rv = p11->C_GenerateRandom(session, b, sizeof b)) != cryptoki::CKR_OK) {
        std::printf("  ERR: C_GenerateRandom() returned %s (0x%lx)\n", rvName(rv), static_cast<unsigned long>(rv));
        return 1;
    }
    // Two equal runs of 100 random bytes do not happen by chance. A module that reports success
    // without writing is caught as well, because both buffers start as zeros.
    if (std::memcmp(a, b, sizeof a) == 0) {
        std::printf("  ERR: C_GenerateRandom() returned the same bytes twice\n");
        return 1;
    }
    std::printf("  seems to be OK\n");
    return 0;
}

// Computes one digest in a single call or in parts. rv receives the code of the step that failed,
// and the answer is then empty; otherwise it has the digest's own length.
std::string digestOf(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, const std::string& data, bool parts, CK_RV& rv)
{
    CK_MECHANISM m{type, nullptr, 0};
    std::string out(128, '\0');
    CK_ULONG size = out.size();
    CK_BYTE* bytes = reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data()));
    if ((rv = p11->C_DigestInit(session, &m)) != cryptoki::CKR_OK)
        return {};
    if (!parts)
        rv = p11->C_Digest(session, bytes, data.size(), reinterpret_cast<CK_BYTE*>(&out[0]), &size);
    else {
        // Parts of 7 bytes cut across block limits: the 72-byte test text gives ten full parts and
        // a last one of 2. A refusal ends the loop and skips the final call.
        for (size_t at = 0; at < data.size() && rv == cryptoki::CKR_OK; at += 7)
            rv = p11->C_DigestUpdate(session, bytes + at, std::min<size_t>(7, data.size() - at));
        if (rv == cryptoki::CKR_OK)
            rv = p11->C_DigestFinal(session, reinterpret_cast<CK_BYTE*>(&out[0]), &size);
    }
    out.resize(rv == cryptoki::CKR_OK ? size : 0);
    return out;
}

// Compares the token with itself: the digest made in one call and the one made in parts must both
// succeed, be non-empty and be equal. No table of expected digests is needed, so it works for
// whatever mechanisms the token lists.
int testDigests(CK_SLOT_ID slot, CK_SESSION_HANDLE session)
{
    std::printf("Digests:\n");
    const std::string data = "The quick brown fox jumps over the lazy dog, a digest test of the token.";
    int errors = 0, working = 0;
    for (CK_MECHANISM_TYPE type : mechanismsWith(slot, 0x400)) { // CKF_DIGEST
        CK_RV one = cryptoki::CKR_OK, several = cryptoki::CKR_OK;
        const std::string a = digestOf(session, type, data, false, one), b = digestOf(session, type, data, true, several);
        if (one != cryptoki::CKR_OK || several != cryptoki::CKR_OK || a.empty() || a != b) {
            std::printf("  ERR: mechtype-0x%lX: %s\n", static_cast<unsigned long>(type),
                        one != cryptoki::CKR_OK ? rvName(one) : several != cryptoki::CKR_OK ? rvName(several)
                                                                                           : "digests differ");
            ++errors;
        } else {
            ++working;
        }
    }
    // A token without digest mechanisms passes too, with a count of 0.
    if (!errors)
        std::printf("  all %d digest functions seem to work\n", working);
    return errors;
}

// Signs in one call or in two parts, starting a new operation each time. On failure the signature
// is empty and the code of the failed step is returned.
CK_RV signWith(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const std::string& data,
               bool parts, std::string& signature)
{
    CK_MECHANISM m{type, nullptr, 0};
    CK_BYTE* bytes = reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data()));
    signature.assign(1024, '\0');
    CK_ULONG size = signature.size();
    CK_RV rv = p11->C_SignInit(session, &m, key);
    if (rv == cryptoki::CKR_OK && !parts)
        rv = p11->C_Sign(session, bytes, data.size(), reinterpret_cast<CK_BYTE*>(&signature[0]), &size);
    else if (rv == cryptoki::CKR_OK) {
        // Splits the data in the middle, 14 and 14 bytes for the 28-byte test text. With an odd
        // length the second part takes the extra byte.
        rv = p11->C_SignUpdate(session, bytes, data.size() / 2);
        if (rv == cryptoki::CKR_OK)
            rv = p11->C_SignUpdate(session, bytes + data.size() / 2, data.size() - data.size() / 2);
        if (rv == cryptoki::CKR_OK)
            rv = p11->C_SignFinal(session, reinterpret_cast<CK_BYTE*>(&signature[0]), &size);
    }
    signature.resize(rv == cryptoki::CKR_OK ? size : 0);
    return rv;
}

// Hands back the module's code unchanged, because testSignatures must tell an invalid signature
// from any other failure.
CK_RV verifyWith(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const std::string& data,
                 const std::string& signature)
{
    CK_MECHANISM m{type, nullptr, 0};
    CK_RV rv = p11->C_VerifyInit(session, &m, key);
    if (rv == cryptoki::CKR_OK)
        rv = p11->C_Verify(session, reinterpret_cast<CK_BYTE*>(const_cast<char*>(data.data())), data.size(),
                           reinterpret_cast<CK_BYTE*>(const_cast<char*>(signature.data())), signature.size());
    return rv;
}

// The key size a signature mechanism works with; raw mechanisms sign a digest of that size.
CK_ULONG mechanismBits(CK_MECHANISM_TYPE type, bool& raw)
{
    raw = type == 0x1201 || type == 0xD4321006;
    // 0x1201 and 0xD4321008 belong to 256-bit keys, 0xD4321006 and 0xD4321009 to 512-bit ones. The
    // others give 0, which matches no key, as keys without a size are skipped beforehand.
    return type == 0x1201 || type == 0xD4321008 ? 256 : type == 0xD4321006 || type == 0xD4321009 ? 512 : 0;
}

// Tries each usable private key with the mechanisms of its size. A signature must verify with a
// public key of the same ID and must be refused for changed data. Failures are counted and the
// remaining combinations still run.
int testSignatures(CK_SLOT_ID slot, CK_SESSION_HANDLE session)
{
    std::printf("Signatures:\n");
    const CK_ULONG kind = kCkoPrivateKey;
    CK_ATTRIBUTE find[] = {attr(kCkaClass, &kind, sizeof kind)};
    const std::vector<CK_OBJECT_HANDLE> keys = findAll(session, find, 1);
    const std::vector<CK_MECHANISM_TYPE> mechanisms = mechanismsWith(slot, 0x800 | 0x2000); // sign and verify
    int errors = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        const std::string label = attribute(session, keys[k], kCkaLabel), id = attribute(session, keys[k], kCkaId);
        const CK_ULONG type = number(session, keys[k], kCkaKeyType);
        // Only the two GOST key types get a size here. RSA and EC keys get 0 and are skipped
        // without an error.
        const CK_ULONG bits = type == 0x30 ? 256 : type == 0xD4321003 ? 512 : 0;
        std::printf("  testing key %zu (%s)\n", k, label.c_str());
        if (!bits || !flag(session, keys[k], kCkaSign)) {
            std::printf("  -- can't be used for signature, skipping\n");
            continue;
        }
        // The public keys of the same id and type; the pair's one verifies the signatures
        // (pkcs11-tool's --id may be given to several pairs).
        const CK_ULONG publicKind = kCkoPublicKey;
        CK_ATTRIBUTE pair[] = {attr(kCkaClass, &publicKind, sizeof publicKind), attr(kCkaId, id.data(), id.size()),
                               attr(kCkaKeyType, &type, sizeof type)};
        const std::vector<CK_OBJECT_HANDLE> publics = findAll(session, pair, 3);
        if (publics.empty()) {
            std::printf("  ERR: no public key of the same id\n");
            ++errors;
            continue;
        }
        // Counts the combinations that ran, failed ones included, so 0 means that the token lists
        // no mechanism for this key size.
        int tried = 0;
        for (CK_MECHANISM_TYPE m : mechanisms) {
            bool raw = false;
            if (mechanismBits(m, raw) != bits)
                continue;
            // A raw mechanism takes input of exactly the digest's size, 32 bytes for 256 bits and
            // 64 for 512; the others hash a text of any length themselves.
            std::string data = raw ? std::string(bits / 8, '\x5a') : std::string("data signed by the self-test");
            for (bool parts : {false, true}) {
                // A raw digest is signed in one call only.
                if (raw && parts)
                    continue;
                std::string signature;
                CK_RV rv = signWith(session, m, keys[k], data, parts, signature);
                // 0 is never a valid object handle in Cryptoki, so it can mean that no key has
                // verified yet.
                CK_OBJECT_HANDLE pub = 0;
                // Tries the public keys until one accepts. An invalid signature before the last
                // key only means that the key belongs to another pair. With two keys of which the
                // second fits, the first answers 0xC0, rv stays CKR_OK and the second sets pub. On
                // the last key, or with any other code, the answer becomes the result and ends the
                // loop.
                for (size_t n = 0; rv == cryptoki::CKR_OK && n < publics.size() && !pub; ++n) {
                    const CK_RV checked = verifyWith(session, m, publics[n], data, signature);
                    if (checked == cryptoki::CKR_OK)
                        pub = publics[n];
                    else if (checked != 0xC0 || n + 1 == publics.size())
                        rv = checked;
                }
                std::string other = data;
                // Flips the lowest bit of the first byte and keeps the length, so a refusal can
                // only come from the content: 0x5A becomes 0x5B.
                other[0] = static_cast<char>(other[0] ^ 1);
                // The changed data is checked only after the right data has verified; otherwise
                // the earlier code is carried on and reported.
                const CK_RV wrong = rv == cryptoki::CKR_OK ? verifyWith(session, m, pub, other, signature) : rv;
                // Nothing but "signature invalid" is accepted for the changed data, so a different
                // failure counts as an error as well.
                if (rv != cryptoki::CKR_OK || wrong != 0xC0) { // CKR_SIGNATURE_INVALID
                    std::printf("  ERR: mechtype-0x%lX%s: %s\n", static_cast<unsigned long>(m),
                                parts ? " in parts" : "",
                                rv != cryptoki::CKR_OK ? rvName(rv) : "a changed input verifies");
                    ++errors;
                }
                ++tried;
            }
        }
        if (!tried) {
            std::printf("  ERR: no signature mechanism for the key\n");
            ++errors;
        }
    }
    if (!errors)
        std::printf("  all %zu signature keys seem to work\n", keys.size());
    return errors;
}

// Adds up the errors of the three groups; main turns any number above 0 into exit status 1.
int selfTest(CK_SLOT_ID slot, CK_SESSION_HANDLE session)
{
    const int errors = testRandom(session) + testDigests(slot, session) + testSignatures(slot, session);
    if (errors)
        std::printf("%d errors\n", errors);
    else
        std::printf("No errors\n");
    return errors;
}

// Goes through the arguments once. An option with a value takes the next argument whatever it
// looks like, and a repeated option keeps its last value. An unknown option ends the program.
Options parse(int argc, char** argv)
{
    Options o;
    // i is taken by reference, so the loop skips the value that has been used. An option at the
    // very end without its value ends the program.
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc)
            usage(std::string("missing value of ") + argv[i]);
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--module") o.module = value(i);
        else if (a == "--slot") o.slot = value(i);
        else if (a == "--pin" || a == "-p") o.pin = value(i);
        else if (a == "--so-pin") o.soPin = value(i);
        else if (a == "--label") o.label = value(i);
        else if (a == "--login-type") o.loginType = value(i);
        else if (a == "--key-type") o.keyType = value(i);
        else if (a == "--id" || a == "-d") o.id = value(i);
        else if (a == "--mechanism" || a == "-m") o.mechanism = value(i);
        else if (a == "--input-file" || a == "-i") o.input = value(i);
        else if (a == "--output-file" || a == "-o") o.output = value(i);
        else if (a == "--write-object" || a == "-w") o.write = value(i);
        else if (a == "--type" || a == "-y") o.type = value(i);
        else if (a == "--login" || a == "-l") o.login = true;
        else if (a == "--init-token") o.initToken = true;
        else if (a == "--init-pin") o.initPin = true;
        else if (a == "--list-slots" || a == "-L") o.listSlots = true;
        else if (a == "--list-token-slots" || a == "-T") o.listTokens = true;
        else if (a == "--list-mechanisms" || a == "-M") o.listMechanisms = true;
        else if (a == "--list-objects" || a == "-O") o.listObjects = true;
        else if (a == "--keypairgen" || a == "-k") o.keypairgen = true;
        else if (a == "--sign" || a == "-s") o.sign = true;
        else if (a == "--verbose" || a == "-v") o.verbose = true;
        else if (a == "--test" || a == "-t") o.test = true;
        else usage("unknown option " + a);
    }
    // The module is the only option checked here; the others are checked where they are used, if
    // at all.
    if (o.module.empty())
        usage("--module is needed");
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    // RTLD_NOW resolves all functions at once, so a module with an unresolved one fails here with
    // a message and not in a later call. RTLD_LOCAL keeps its symbols out of later lookups.
    void* module = ::dlopen(o.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "Failed to load pkcs11 module: %s\n", ::dlerror());
        return 1;
    }
    // This is the only symbol looked up by name; all other calls go through the table it returns.
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
    if (!getList || getList(&p11) != cryptoki::CKR_OK || !p11)
        usage("no function list in " + o.module);
    // Null arguments tell the module that it will not be used from several threads at once.
    CHECK(p11->C_Initialize(nullptr), "C_Initialize");

    if (o.listSlots || o.listTokens) {
        listSlots(o.listTokens, o.verbose);
        // A plain listing ends here, before a slot is chosen, so it also works when no token is
        // present.
        if (!(o.initToken || o.initPin || o.listMechanisms || o.listObjects || o.keypairgen || o.sign ||
              !o.write.empty()))
            return p11->C_Finalize(nullptr) == cryptoki::CKR_OK ? 0 : 1;
    }

    CK_SLOT_ID slot = 0;
    if (!o.slot.empty()) {
        // The number is the slot ID, not the position in the list, and base 0 accepts it in
        // decimal or with 0x.
        slot = std::stoul(o.slot, nullptr, 0);
    } else {
        const std::vector<CK_SLOT_ID> present = slots(true);
        if (present.empty())
            usage("no slot with a present token");
        slot = present[0];
        // The note goes to stderr, which leaves stdout to the results.
        std::fprintf(stderr, "Using slot 0 with a present token (0x%lx)\n", static_cast<unsigned long>(slot));
    }

    // Must come before the session is opened, since Cryptoki refuses to initialise a token that
    // has an open session.
    if (o.initToken) {
        // C_InitToken takes a label of exactly 32 bytes, filled with blanks and without a
        // terminator. "test" is followed by 28 blanks, and a longer label is cut at 32.
        char label[32];
        std::memset(label, ' ', sizeof label);
        std::memcpy(label, o.label.data(), std::min(o.label.size(), sizeof label));
        CHECK(p11->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(o.soPin.data())), o.soPin.size(),
                               reinterpret_cast<CK_UTF8CHAR*>(label)),
              "C_InitToken");
        std::printf("Token successfully initialized\n");
    }
    if (o.listMechanisms)
        listMechanisms(slot);

    int errors = 0;
    if (o.login || o.initPin || o.listObjects || o.keypairgen || o.sign || o.test || !o.write.empty()) {
        CK_SESSION_HANDLE session = 0;
        // One session serves all the actions below. It is read-write because several of them
        // create objects or set a PIN; Cryptoki requires the serial flag in any case.
        CHECK(p11->C_OpenSession(slot, cryptoki::CKF_SERIAL_SESSION | cryptoki::CKF_RW_SESSION, nullptr, nullptr,
                                 &session),
              "C_OpenSession");
        if (o.login) {
            // Any login type other than "so" logs in as the user.
            const bool so = o.loginType == "so";
            const std::string& pin = so ? o.soPin : o.pin;
            CHECK(p11->C_Login(session, so ? cryptoki::CKU_SO : cryptoki::CKU_USER,
                               reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size()),
                  "C_Login");
        }
        // Cryptoki allows this only to the logged-in security officer. That login uses the value
        // of --so-pin, while --pin holds the new user PIN.
        if (o.initPin) {
            CHECK(p11->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(o.pin.data())), o.pin.size()),
                  "C_InitPIN");
            std::printf("User PIN successfully initialized\n");
        }
        // The order lets one run create a key pair, store its certificate, sign with the key and
        // then list the outcome.
        if (o.keypairgen)
            generateKeyPair(session, o);
        if (!o.write.empty())
            writeCertificate(session, o);
        if (o.sign)
            signData(session, o);
        if (o.listObjects)
            listObjects(session);
        if (o.test)
            errors = selfTest(slot, session);
        p11->C_CloseSession(session);
    }
    p11->C_Finalize(nullptr);
    // Only errors counted by the self-test lead to status 1 here; failures caught by CHECK or
    // usage have already ended the process.
    return errors ? 1 : 0;
}
