// X.500 names as text: CertNameToStrW, CertStrToNameW and CertGetNameStringW. The text of
// a name reads back to the same DER: keys name the attributes, values are quoted when they
// hold a separator, and a value that is no string comes as "#" and its DER in hexadecimal.
#include "capi_core.h"
#include "capi_utf.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// One row serves both directions: keyOfOid goes from the OID to the key when a name is written,
// keyObject from the key to the OID and string type when text is read.
struct NameKey {
    const char* key;
    const char* oid;
    int type;  // string type given to a value read from text
};

// CryptoAPI's keys, in lookup order (the first key of an OID is the one written).
const NameKey nameKeys[] = {
    {"CN", "2.5.4.3", V_ASN1_UTF8STRING},
    {"L", "2.5.4.7", V_ASN1_UTF8STRING},
    {"O", "2.5.4.10", V_ASN1_UTF8STRING},
    {"OU", "2.5.4.11", V_ASN1_UTF8STRING},
    {"E", "1.2.840.113549.1.9.1", V_ASN1_IA5STRING},
    {"C", "2.5.4.6", V_ASN1_PRINTABLESTRING},
    {"S", "2.5.4.8", V_ASN1_UTF8STRING},
    {"ST", "2.5.4.8", V_ASN1_UTF8STRING},
    {"STREET", "2.5.4.9", V_ASN1_UTF8STRING},
    {"T", "2.5.4.12", V_ASN1_UTF8STRING},
    {"Title", "2.5.4.12", V_ASN1_UTF8STRING},
    {"G", "2.5.4.42", V_ASN1_UTF8STRING},
    {"GivenName", "2.5.4.42", V_ASN1_UTF8STRING},
    {"I", "2.5.4.43", V_ASN1_UTF8STRING},
    {"Initials", "2.5.4.43", V_ASN1_UTF8STRING},
    {"SN", "2.5.4.4", V_ASN1_UTF8STRING},
    {"DC", "0.9.2342.19200300.100.1.25", V_ASN1_IA5STRING},
    {"SERIALNUMBER", "2.5.4.5", V_ASN1_PRINTABLESTRING},
    {"Description", "2.5.4.13", V_ASN1_UTF8STRING},
    {"PostalCode", "2.5.4.17", V_ASN1_UTF8STRING},
    {"POBox", "2.5.4.18", V_ASN1_UTF8STRING},
    {"Phone", "2.5.4.20", V_ASN1_PRINTABLESTRING},
    {"dnQualifier", "2.5.4.46", V_ASN1_PRINTABLESTRING},
};

// Attributes written by OID whose values are numeric strings: the Russian registration numbers
// (OGRN, SNILS, INN of a legal entity, OGRNIP, INN).
const char* const numericOids[] = {"1.2.643.100.1", "1.2.643.100.3", "1.2.643.100.4", "1.2.643.100.5",
                                   "1.2.643.3.131.1.1"};

// Gives the dotted decimal form. OBJ_obj2txt returns the full length even when the buffer cut the
// text, so a length of 128 or more yields an empty string instead of a truncated OID.
std::string objectText(const ASN1_OBJECT* object)
{
    char buffer[128];
    const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Decides two things: which values valueText writes as text rather than as "#" and DER, and which
// types makeEntry accepts from hexadecimal DER (there OCTET STRING is accepted as well).
bool isTextType(int type)
{
    switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
        return true;
    default:
        return false;
    }
}

// Null for a missing or empty blob and for DER that does not parse; otherwise the caller owns the
// name. The d2i call advances the pointer it is given, hence the local copy.
X509_NAME* decodeName(const CERT_NAME_BLOB* blob)
{
    if (blob == nullptr || blob->pbData == nullptr || blob->cbData == 0)
        return nullptr;
    const unsigned char* p = blob->pbData;
    return d2i_X509_NAME(nullptr, &p, static_cast<long>(blob->cbData));
}

// Encodes the whole value with its tag and length, so that makeEntry can recover the type: an
// OCTET STRING of bytes 01 02 becomes "#04020102". An empty result means failure, and valueText
// reports it as such.
std::string hexDer(const ASN1_STRING* value)
{
    ASN1_TYPE* any = ASN1_TYPE_new();
    std::string out;
    // set1 stores a copy, so freeing the wrapper below leaves the caller's string alone.
    if (any != nullptr && ASN1_TYPE_set1(any, ASN1_STRING_type(value), value) == 1) {
        unsigned char* der = nullptr;
        const int n = i2d_ASN1_TYPE(any, &der);
        static const char digits[] = "0123456789ABCDEF";
        out = "#";
        for (int i = 0; i < n; ++i) {
            out += digits[der[i] >> 4];
            out += digits[der[i] & 15];
        }
        OPENSSL_free(der);
    }
    ASN1_TYPE_free(any);
    return out;
}

// The value as written: its text (UTF-8), or "#" and DER for a value that is no string.
bool valueText(const X509_NAME_ENTRY* entry, std::string& out, bool& isHex)
{
    // Borrowed from the entry; it must not be freed here.
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    isHex = !isTextType(ASN1_STRING_type(value));
    if (isHex) {
        out = hexDer(value);
        return !out.empty();
    }
    unsigned char* utf8 = nullptr;
    // Converts from whichever string type the value has, for example BMPString, into a newly
    // allocated buffer. A negative length means the bytes are not valid for their type, and
    // nothing was allocated.
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0)
        return false;
    out.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    // A NUL would end the text: such a value is written by its DER.
    if (out.find('\0') != std::string::npos) {
        isHex = true;
        out = hexDer(value);
        return !out.empty();
    }
    return true;
}

const char* keyOfOid(const std::string& oid)
{
    for (const NameKey& k : nameKeys)
        if (oid == k.oid)
            return k.key;
    return nullptr;
}

// Covers what parseName would otherwise read differently: spaces at either end are trimmed there,
// a leading "#" starts hexadecimal, and separators or "+" end an unquoted value. An empty value is
// written as a pair of quotes.
bool needsQuotes(const std::string& value)
{
    if (value.empty() || value.front() == ' ' || value.back() == ' ')
        return true;
    return value.find_first_of(",+=\"\r\n<>#;") != std::string::npos;
}

// A quote inside the value is doubled, which parseName undoes: a"b becomes "a""b".
std::string quoted(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// False for an unknown form or a value that cannot be written. The output may then hold the
// entries written so far, so callers clear it.
bool nameText(X509_NAME* name, DWORD strType, std::string& out)
{
    // The low 16 bits select the form and the high bits are flags. Exactly one form must be given;
    // zero is refused here, although capi_CertStrToNameW accepts it.
    const DWORD form = strType & 0xFFFFu;
    if (form != CERT_SIMPLE_NAME_STR && form != CERT_OID_NAME_STR && form != CERT_X500_NAME_STR)
        return false;
    // When both flags are set, the semicolon wins over the line end.
    const char* separator = (strType & CERT_NAME_STR_SEMICOLON_FLAG) != 0 ? "; "
                            : (strType & CERT_NAME_STR_CRLF_FLAG) != 0    ? "\r\n"
                                                                           : ", ";
    const bool noPlus = (strType & CERT_NAME_STR_NO_PLUS_FLAG) != 0;
    const bool quoting = (strType & CERT_NAME_STR_NO_QUOTING_FLAG) == 0;
    const int count = X509_NAME_entry_count(name);
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    // Reversed by whole RDNs, entries of one RDN keep their order.
    if ((strType & CERT_NAME_STR_REVERSE_FLAG) != 0) {
        // Sorts by descending RDN number, and stability keeps the order inside an RDN: entries
        // numbered 0, 1, 1, 2 come out as indexes 3, 1, 2, 0.
        std::stable_sort(order.begin(), order.end(), [name](int a, int b) {
            return X509_NAME_ENTRY_set(X509_NAME_get_entry(name, a)) > X509_NAME_ENTRY_set(X509_NAME_get_entry(name, b));
        });
    }
    out.clear();
    int previousSet = -1;
    for (size_t n = 0; n < order.size(); ++n) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, order[n]);
        const int set = X509_NAME_ENTRY_set(entry);
        // Entries with the same RDN number are joined by " + ", as in "CN=A + OU=B, O=C". With the
        // no-plus flag they get the ordinary separator, and the grouping is lost in the text.
        if (n != 0)
            out += set == previousSet ? (noPlus ? separator : " + ") : separator;
        previousSet = set;
        std::string value;
        bool isHex = false;
        if (!valueText(entry, value, isHex))
            return false;
        // The simple form writes bare values without keys.
        if (form != CERT_SIMPLE_NAME_STR) {
            const std::string oid = objectText(X509_NAME_ENTRY_get_object(entry));
            const char* key = form == CERT_X500_NAME_STR ? keyOfOid(oid) : nullptr;
            // An OID without a key reads "OID.1.2.3=" in the X.500 form and "1.2.3=" in the OID
            // form; keyObject accepts both.
            out += key != nullptr ? std::string(key) : (form == CERT_X500_NAME_STR ? "OID." + oid : oid);
            out += '=';
        }
        // Hexadecimal stays unquoted: its "#" would trigger needsQuotes, and parseName takes a
        // quoted "#" as plain text.
        out += quoting && !isHex && needsQuotes(value) ? quoted(value) : value;
    }
    return true;
}

// Copies with the count convention of the name calls: characters with the NUL; a short
// buffer gets what fits and its NUL.
DWORD answerText(const std::u16string& text, LPWSTR out, DWORD outLen)
{
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    // A size query: the count returned includes the NUL, so it is at least 1.
    if (out == nullptr || outLen == 0)
        return needed;
    // For "ABC" and room for 3 characters, needed is 4 and n is 3: "AB" is copied, the NUL goes to
    // index 2 and 3 is returned. As outLen is not zero here, n - 1 cannot wrap.
    const DWORD n = std::min(needed, outLen);
    std::copy(text.begin(), text.begin() + (n - 1), out);
    out[n - 1] = 0;
    return n;
}

// ---- text to name ----

struct Parser {
    // A reference, so the text must outlive the parser.
    const std::u16string& text;
    // Index of the next unread character; it may equal the text's size, so test it before reading.
    size_t at = 0;
    DWORD flags;

    // The first flag found, in the order semicolon, comma, line end, fixes the separator, and the
    // others become ordinary characters: with the semicolon flag "O=A, B; C=DE" has the value "A,
    // B". With no flag both comma and semicolon separate.
    bool separator(char16_t c) const
    {
        if ((flags & CERT_NAME_STR_SEMICOLON_FLAG) != 0)
            return c == u';';
        if ((flags & CERT_NAME_STR_COMMA_FLAG) != 0)
            return c == u',';
        if ((flags & CERT_NAME_STR_CRLF_FLAG) != 0)
            return c == u'\r' || c == u'\n';
        return c == u',' || c == u';';
    }
    // With the no-plus flag "+" is an ordinary character of keys and values.
    bool plus(char16_t c) const { return c == u'+' && (flags & CERT_NAME_STR_NO_PLUS_FLAG) == 0; }
    void skipSpace()
    {
        // Before a key line ends are white space too: with CERT_NAME_STR_CRLF_FLAG the "\n" after
        // the "\r" that separated.
        while (at < text.size() &&
               (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\r' || text[at] == u'\n'))
            ++at;
    }
    // After a value line ends separate when CERT_NAME_STR_CRLF_FLAG asks so.
    void skipAfterValue()
    {
        // Unlike skipSpace, this must stop at a line end that separates, or the next entry would
        // seem to follow without a separator.
        while (at < text.size() &&
               (text[at] == u' ' || text[at] == u'\t' ||
                ((flags & CERT_NAME_STR_CRLF_FLAG) == 0 && (text[at] == u'\r' || text[at] == u'\n'))))
            ++at;
    }
};

// Two digits make a byte, high half first, in either case: "0C" gives 12. Empty, odd-length or
// non-hexadecimal input fails, possibly with some bytes already stored.
bool parseHex(const std::string& hex, std::string& bytes)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// Checks the shape alone: "1.2.3" passes, while "12", ".1" and "1..2" fail. Whether the numbers
// form a valid OID is left to OBJ_txt2obj.
bool isDottedOid(const std::string& text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string::npos)
        return false;
    return text.find_first_not_of("0123456789.") == std::string::npos && text.find('.') != std::string::npos;
}

// The attribute of a key (case as CryptoAPI: keys compare without case), or null.
ASN1_OBJECT* keyObject(const std::string& key, int& type)
{
    for (const NameKey& k : nameKeys) {
        // Equal length is required first, so "S" does not match "ST" and std::equal stays within
        // the table's key.
        if (key.size() == std::strlen(k.key) &&
            std::equal(key.begin(), key.end(), k.key, [](char a, char b) { return std::toupper(a) == std::toupper(b); })) {
            type = k.type;
            return OBJ_txt2obj(k.oid, 1);
        }
    }
    std::string oid = key;
    // The prefix counts in all upper or all lower case; "Oid." falls through and is refused as no
    // dotted OID.
    if (oid.size() > 4 && (oid.compare(0, 4, "OID.") == 0 || oid.compare(0, 4, "oid.") == 0))
        oid = oid.substr(4);
    if (!isDottedOid(oid))
        return nullptr;
    type = V_ASN1_UTF8STRING;
    // These OIDs have no key in the table, so their string type is chosen here; fittingType still
    // falls back to UTF8String if the value holds anything but digits and spaces.
    for (const char* numeric : numericOids)
        if (oid == numeric)
            type = V_ASN1_NUMERICSTRING;
    // The caller frees the object. Null is possible for a well-shaped but invalid OID, and
    // parseName reports it at the key.
    return OBJ_txt2obj(oid.c_str(), 1);
}

// The key's string type when the value fits it, else UTF8String.
int fittingType(int type, const std::string& value)
{
    // UTF-8 uses bytes with the top bit set just for characters beyond ASCII, so testing that bit
    // is enough.
    const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return (c & 0x80) == 0; });
    if (type == V_ASN1_IA5STRING)
        return ascii ? type : V_ASN1_UTF8STRING;
    if (type == V_ASN1_NUMERICSTRING)
        return value.find_first_not_of("0123456789 ") == std::string::npos ? type : V_ASN1_UTF8STRING;
    if (type == V_ASN1_PRINTABLESTRING) {
        // Letters, digits and the listed punctuation form the PrintableString alphabet: "DE" keeps
        // the type, while "A_B" becomes UTF8String.
        const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(" '()+,-./:=?", c) != nullptr;
        });
        // The ASCII test is still needed, because isalnum depends on the locale and may accept
        // bytes above 127.
        return ascii && printable ? type : V_ASN1_UTF8STRING;
    }
    return type;
}

// Returns a new entry for the caller to free, or null if the value cannot be used. The object is
// copied into the entry, so the caller keeps its own.
X509_NAME_ENTRY* makeEntry(ASN1_OBJECT* object, int type, const std::string& value, bool hex)
{
    if (!hex)
        return X509_NAME_ENTRY_create_by_OBJ(nullptr, object, fittingType(type, value),
                                             reinterpret_cast<const unsigned char*>(value.data()),
                                             static_cast<int>(value.size()));
    std::string der;
    if (!parseHex(value, der))
        return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ASN1_TYPE* any = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
    X509_NAME_ENTRY* entry = nullptr;
    // The DER must be one value with no bytes after it. The type is checked before asn1_string is
    // read, because the value is a union and a BOOLEAN, for example, holds no string pointer
    // there.
    if (any != nullptr && p == reinterpret_cast<const unsigned char*>(der.data()) + der.size() &&
        (isTextType(any->type) || any->type == V_ASN1_OCTET_STRING)) {
        const ASN1_STRING* s = any->value.asn1_string;
        // The bytes are copied into the entry, so the decoded value can be freed below.
        entry = X509_NAME_ENTRY_create_by_OBJ(nullptr, object, any->type, ASN1_STRING_get0_data(s),
                                              ASN1_STRING_length(s));
    }
    ASN1_TYPE_free(any);
    return entry;
}

// Holds an owning raw pointer without a destructor: entries must go through freeEntries on success
// as well as on failure.
struct ParsedEntry {
    X509_NAME_ENTRY* entry;
    // True when a "+" stood before the entry, which puts it in the same RDN as the one before.
    bool joinsPrevious;
};

void freeEntries(std::vector<ParsedEntry>& entries)
{
    for (ParsedEntry& e : entries)
        X509_NAME_ENTRY_free(e.entry);
    entries.clear();
}

// On failure `errorAt` is the position of the fault.
bool parseName(const std::u16string& text, DWORD flags, std::vector<ParsedEntry>& entries, size_t& errorAt)
{
    Parser p{text, 0, flags};
    bool joins = false;
    p.skipSpace();
    // Blank text is a valid name without entries, not an error.
    if (p.at == text.size())
        return true;
    while (true) {
        p.skipSpace();
        const size_t keyStart = p.at;
        // Stopping at a separator as well as at "=" catches a missing "=": "CN, O=A" fails at the
        // "C" instead of taking "CN, O" as a key.
        while (p.at < text.size() && text[p.at] != u'=' && !p.separator(text[p.at]) && !p.plus(text[p.at]))
            ++p.at;
        std::u16string wideKey = text.substr(keyStart, p.at - keyStart);
        // Allows blanks before the equals sign, as in "CN =A".
        while (!wideKey.empty() && (wideKey.back() == u' ' || wideKey.back() == u'\t'))
            wideKey.pop_back();
        std::string key;
        if (p.at >= text.size() || text[p.at] != u'=' || !capi_utf::utf8Of(wideKey, key) || key.empty()) {
            errorAt = keyStart;
            return false;
        }
        int type = V_ASN1_UTF8STRING;
        ASN1_OBJECT* object = keyObject(key, type);
        if (object == nullptr) {
            errorAt = keyStart;
            return false;
        }
        ++p.at;
        p.skipSpace();
        const size_t valueStart = p.at;
        std::u16string value;
        bool hex = false;
        // With the no-quoting flag a quote is an ordinary character and the value is read by the
        // other branch.
        if (p.at < text.size() && text[p.at] == u'"' && (flags & CERT_NAME_STR_NO_QUOTING_FLAG) == 0) {
            ++p.at;
            bool closed = false;
            while (p.at < text.size()) {
                if (text[p.at] == u'"') {
                    // A doubled quote stands for one quote and does not close the value.
                    if (p.at + 1 < text.size() && text[p.at + 1] == u'"') {
                        value += u'"';
                        p.at += 2;
                        continue;
                    }
                    ++p.at;
                    closed = true;
                    break;
                }
                // Separators and "+" inside quotes land here and are plain text.
                value += text[p.at++];
            }
            if (!closed) {
                // Entries already parsed are left to the caller, but this object belongs to the
                // loop and needs freeing on each exit.
                ASN1_OBJECT_free(object);
                errorAt = valueStart;
                return false;
            }
            p.skipAfterValue();
        } else {
            // The "#" counts only as the first character of an unquoted value.
            hex = p.at < text.size() && text[p.at] == u'#';
            while (p.at < text.size() && !p.separator(text[p.at]) && !p.plus(text[p.at]))
                value += text[p.at++];
            // Blanks before the separator are not part of the value; keeping them takes quotes.
            while (!value.empty() && (value.back() == u' ' || value.back() == u'\t' || value.back() == u'\r' ||
                                      value.back() == u'\n'))
                value.pop_back();
            if (hex)
                value.erase(0, 1);
        }
        std::string utf8;
        // Either a failed conversion to UTF-8 or a value makeEntry refuses ends here as null,
        // reported at the start of the value.
        X509_NAME_ENTRY* entry = capi_utf::utf8Of(value, utf8) ? makeEntry(object, type, utf8, hex) : nullptr;
        ASN1_OBJECT_free(object);
        if (entry == nullptr) {
            errorAt = valueStart;
            return false;
        }
        // joins still describes the character before this entry; it is updated for the next one
        // below, so the order matters.
        entries.push_back({entry, joins});
        if (p.at >= text.size())
            return true;
        // Reached by text after a closing quote: "A"x fails at the "x".
        if (!p.separator(text[p.at]) && !p.plus(text[p.at])) {
            errorAt = p.at;
            return false;
        }
        joins = p.plus(text[p.at]);
        ++p.at;
        // A separator at the very end is allowed.
        p.skipSpace();
        // "CN=A," ends well, but after "CN=A +" the loop runs once more, finds no key and fails
        // with the position at the end of the text.
        if (p.at == text.size() && !joins)
            return true;
    }
}

// The type is tested before the union is read. Callers ask for email, DNS or URI, which are all
// IA5String, so d.ia5 is the right member.
std::string generalNameText(const GENERAL_NAME* name, int type)
{
    if (name->type != type)
        return std::string();
    const ASN1_IA5STRING* s = name->d.ia5;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
}

// Returns the first non-empty name of the type from the subject's or the issuer's alternative
// names. A missing extension gives null, which skips the loop and yields an empty string.
std::string altName(X509* x509, bool issuer, int type)
{
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(x509, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr));
    std::string out;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && out.empty(); ++i)
        out = generalNameText(sk_GENERAL_NAME_value(names, i), type);
    GENERAL_NAMES_free(names);
    return out;
}

// Empty stands for an absent attribute, an OID that does not parse and an unreadable value alike,
// which lets callers chain fallbacks. A value that is no string comes as "#" and DER.
std::string firstAttribute(X509_NAME* name, const char* oid)
{
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    std::string out;
    // Searching from -1 includes entry 0.
    const int index = object != nullptr ? X509_NAME_get_index_by_OBJ(name, object, -1) : -1;
    if (index >= 0) {
        bool isHex = false;
        if (!valueText(X509_NAME_get_entry(name, index), out, isHex))
            out.clear();
    }
    ASN1_OBJECT_free(object);
    return out;
}

} // namespace

// Failure shows in the last error, not in the count: the answer is then the empty text, whose
// count is 1.
CAPI_CORE_API DWORD capi_CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, LPWSTR text,
                                        DWORD textLen)
{
    capi_journal("CertNameToStrW", strType);
    std::string utf8;
    X509_NAME* decoded = (encoding & X509_ASN_ENCODING) != 0 ? decodeName(name) : nullptr;
    const bool ok = decoded != nullptr && nameText(decoded, strType, utf8);
    X509_NAME_free(decoded);
    if (!ok) {
        SetLastError(decoded == nullptr ? CRYPT_E_ASN1_BADTAG : ERROR_INVALID_PARAMETER);
        utf8.clear();
    }
    return answerText(capi_utf::wideUtf8(utf8), text, textLen);
}

// Call with a null buffer to get the size, then with the buffer. The form is checked but does not
// change parsing: keys and OIDs are both read, and form 0 is allowed.
CAPI_CORE_API BOOL capi_CertStrToNameW(DWORD encoding, LPCWSTR x500, DWORD strType, void* reserved, BYTE* encoded,
                                       DWORD* encodedLen, LPCWSTR* error)
{
    capi_journal("CertStrToNameW", strType);
    if (error != nullptr)
        *error = nullptr;
    const DWORD form = strType & 0xFFFFu;
    if ((encoding & X509_ASN_ENCODING) == 0 || x500 == nullptr || encodedLen == nullptr || reserved != nullptr ||
        (form != 0 && form != CERT_X500_NAME_STR && form != CERT_OID_NAME_STR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string text(x500);
    std::vector<ParsedEntry> entries;
    size_t errorAt = 0;
    if (!parseName(text, strType, entries, errorAt)) {
        freeEntries(entries);
        // Points into the caller's own string, as the parsed copy has the same indexes; there is
        // nothing to free.
        if (error != nullptr)
            *error = x500 + errorAt;
        SetLastError(CRYPT_E_INVALID_X500_STRING);
        return FALSE;
    }
    // Group into RDNs, then order them as asked.
    std::vector<std::vector<X509_NAME_ENTRY*>> rdns;
    for (const ParsedEntry& e : entries) {
        // The test for empty ensures that back() has a group to refer to.
        if (!e.joinsPrevious || rdns.empty())
            rdns.emplace_back();
        rdns.back().push_back(e.entry);
    }
    // Reverses whole RDNs and keeps the order within them, matching what nameText does for the
    // same flag.
    if ((strType & CERT_NAME_STR_REVERSE_FLAG) != 0)
        std::reverse(rdns.begin(), rdns.end());
    X509_NAME* name = X509_NAME_new();
    bool ok = name != nullptr;
    // Position -1 appends; set 0 opens a new RDN and -1 joins the last one. "CN=A + OU=B, O=C"
    // thus gets RDN numbers 0, 0, 1.
    for (const auto& rdn : rdns)
        for (size_t i = 0; ok && i < rdn.size(); ++i)
            ok = X509_NAME_add_entry(name, rdn[i], -1, i == 0 ? 0 : -1) == 1;
    // The name holds copies of the entries, so these are freed whether or not adding succeeded.
    freeEntries(entries);
    unsigned char* der = nullptr;
    const int n = ok ? i2d_X509_NAME(name, &der) : -1;
    X509_NAME_free(name);
    if (n <= 0) {
        SetLastError(CRYPT_E_INVALID_X500_STRING);
        return FALSE;
    }
    BOOL answer = TRUE;
    if (encoded != nullptr) {
        // A short buffer is left untouched, and the size needed is still stored below so that the
        // caller can retry.
        if (*encodedLen < static_cast<DWORD>(n)) {
            SetLastError(ERROR_MORE_DATA);
            answer = FALSE;
        } else {
            std::memcpy(encoded, der, static_cast<size_t>(n));
        }
    }
    *encodedLen = static_cast<DWORD>(n);
    OPENSSL_free(der);
    return answer;
}

// A name that is not found gives the empty text and a count of 1, without setting an error; bad
// arguments give the same count with the last error set.
CAPI_CORE_API DWORD capi_CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* typePara,
                                            LPWSTR name, DWORD nameLen)
{
    capi_journal("CertGetNameStringW", flags);
    if (cert == nullptr || cert->pbCertEncoded == nullptr || (flags & ~CERT_NAME_ISSUER_FLAG) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return answerText(std::u16string(), name, nameLen);
    }
    const unsigned char* p = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return answerText(std::u16string(), name, nameLen);
    }
    const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
    // Despite its name this is the issuer's name when the flag is set. It belongs to the
    // certificate, so X509_free has to wait until the text is built.
    X509_NAME* subject = issuer ? X509_get_issuer_name(x509) : X509_get_subject_name(x509);
    std::string out;
    switch (type) {
    case CERT_NAME_EMAIL_TYPE:
        // The alternative name is preferred, and the email attribute of the name is the fallback.
        out = altName(x509, issuer, GEN_EMAIL);
        if (out.empty())
            out = firstAttribute(subject, "1.2.840.113549.1.9.1");
        break;
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
        // Common name, then organizational unit, then organization: the first non-empty one wins,
        // with the email address as the last resort.
        for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10"})
            if (out.empty())
                out = firstAttribute(subject, oid);
        if (out.empty())
            out = altName(x509, issuer, GEN_EMAIL);
        if (out.empty())
            out = firstAttribute(subject, "1.2.840.113549.1.9.1");
        break;
    case CERT_NAME_RDN_TYPE: {
        // The parameter points to the string type and flags for nameText; without it the X.500
        // form with default separators is used.
        const DWORD strType = typePara != nullptr ? *static_cast<const DWORD*>(typePara) : CERT_X500_NAME_STR;
        if (!nameText(subject, strType, out))
            out.clear();
        break;
    }
    case CERT_NAME_ATTR_TYPE:
        // Here the parameter is a narrow string with the dotted OID, not a wide one.
        if (typePara != nullptr)
            out = firstAttribute(subject, static_cast<const char*>(typePara));
        break;
    // Falls back to the common name if there is no DNS alternative name.
    case CERT_NAME_DNS_TYPE:
        out = altName(x509, issuer, GEN_DNS);
        if (out.empty())
            out = firstAttribute(subject, "2.5.4.3");
        break;
    // Has no fallback attribute, so without a URI alternative name the result is empty.
    case CERT_NAME_URL_TYPE:
        out = altName(x509, issuer, GEN_URI);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    }
    X509_free(x509);
    return answerText(capi_utf::wideUtf8(out), name, nameLen);
}
