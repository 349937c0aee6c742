// PKCS#10 requests of a container key, written as PEM, and the public key read back out
// of a request file.
#include "ctcl_request.h"

#include "ctcl_internal.h"
#include "ctcl_template.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace ctcl;

namespace {

// Combined certificate and message encoding type, handed to the encode, decode, key export and
// signing calls alike, so that what is written here can be read back with the same rules.
const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The NEW pair is what ctclRequestPem writes; armourBody accepts both pairs when reading.
const char* const beginNew = "-----BEGIN NEW CERTIFICATE REQUEST-----";
const char* const endNew = "-----END NEW CERTIFICATE REQUEST-----";
const char* const beginPlain = "-----BEGIN CERTIFICATE REQUEST-----";
const char* const endPlain = "-----END CERTIFICATE REQUEST-----";

// Two calls of CryptEncodeObject; a failure or an empty answer is 113.
std::vector<BYTE> encode(LPCSTR type, const void* info)
{
    // The first call has no output buffer and just asks for the size; the second fills a buffer of
    // that size.
    DWORD size = 0;
    if (!fn<EncodeObject>(fnCryptEncodeObject)(encoding, type, info, nullptr, &size) || size == 0)
        raise(113);
    std::vector<BYTE> out = buffer(size);
    if (!fn<EncodeObject>(fnCryptEncodeObject)(encoding, type, info, out.data(), &size))
        raise(113);
    // The second call may report fewer bytes than the size query did. Without the trim, the
    // leftover bytes would end up inside the structure that embeds this value.
    out.resize(size);
    return out;
}

// The blob borrows the vector's memory and copies nothing. The vector must outlive the blob and
// must not be resized while the blob is in use.
CRYPT_DER_BLOB blobOf(std::vector<BYTE>& bytes)
{
    CRYPT_DER_BLOB b;
    b.cbData = static_cast<DWORD>(bytes.size());
    b.pbData = bytes.data();
    return b;
}

// A null text becomes an empty string. Copying stops at the first zero character, whatever length
// the BSTR carries.
std::u16string wide(BSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// The values of a name with the texts they point to.
struct NameParts {
    // The structures at the end of this list point backwards: rdns into attrs, and attrs into the
    // three string vectors. No vector may reallocate once a pointer into it has been taken.
    std::vector<std::string> oids;
    std::vector<std::string> narrow;
    std::vector<std::u16string> wideValues;
    std::vector<CERT_RDN_ATTR> attrs;
    std::vector<CERT_RDN> rdns;
};

// These OIDs get a numeric string type just when the caller sets ctclFlagNumeric; without the flag
// encodeName writes them as UTF-8 like other attributes.
bool numericOid(const std::string& oid)
{
    return oid == "1.2.643.100.1" || oid == "1.2.643.3.131.1.1" || oid == "1.2.643.100.3" || oid == "1.2.643.100.4";
}

// Equal OIDs form one multi-valued RDN where the first of them stands.
std::vector<BYTE> encodeName(const std::vector<std::pair<BSTR, BSTR>>& pairs, DWORD flags)
{
    const size_t n = pairs.size();
    NameParts parts;
    parts.oids.reserve(n);
    parts.narrow.reserve(n);
    parts.wideValues.reserve(n);
    // Each value is kept in both forms, because the string type, and so the form that is needed,
    // is chosen later from the OID.
    for (const auto& p : pairs) {
        parts.oids.push_back(toAnsi(p.first));
        parts.wideValues.push_back(wide(p.second));
        parts.narrow.push_back(toAnsi(p.second));
    }
    // Groups hold indexes into pairs. With OIDs A, B, A the result is {0, 2} and {1}: two RDNs,
    // the first with two values, in the order of first appearance.
    std::vector<std::vector<size_t>> groups;
    std::vector<bool> used(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (used[i])
            continue;
        groups.push_back({i});
        used[i] = true;
        for (size_t j = i + 1; j < n; ++j)
            if (!used[j] && parts.oids[j] == parts.oids[i]) {
                groups.back().push_back(j);
                used[j] = true;
            }
    }
    // Sized once before the loop, since each RDN keeps a pointer to its first slot here. Slots are
    // handed out in group order through next, so the attributes of one RDN lie side by side, as
    // rgRDNAttr requires.
    parts.attrs.resize(n);
    size_t next = 0;
    for (const std::vector<size_t>& group : groups) {
        CERT_RDN rdn{};
        rdn.cRDNAttr = static_cast<DWORD>(group.size());
        rdn.rgRDNAttr = &parts.attrs[next];
        for (size_t index : group) {
            CERT_RDN_ATTR& a = parts.attrs[next++];
            const std::string& oid = parts.oids[index];
            a.pszObjId = const_cast<LPSTR>(oid.c_str());
            DWORD type = CERT_RDN_UTF8_STRING;
            if (oid == "2.5.4.6")
                type = CERT_RDN_PRINTABLE_STRING;
            else if (oid == "1.2.840.113549.1.9.1")
                type = CERT_RDN_IA5_STRING;
            else if ((flags & ctclFlagNumeric) != 0 && numericOid(oid))
                type = CERT_RDN_NUMERIC_STRING;
            a.dwValueType = type;
            // For the UTF-8 type the encoder takes UTF-16 input and converts it itself. The length
            // is in bytes without a terminator, so three characters give 6. The other types take
            // the narrow text, one byte per character.
            if (type == CERT_RDN_UTF8_STRING) {
                std::u16string& w = parts.wideValues[index];
                a.Value.cbData = static_cast<DWORD>(w.size() * sizeof(char16_t));
                a.Value.pbData = reinterpret_cast<BYTE*>(&w[0]);
            } else {
                std::string& s = parts.narrow[index];
                a.Value.cbData = static_cast<DWORD>(s.size());
                a.Value.pbData = reinterpret_cast<BYTE*>(&s[0]);
            }
        }
        parts.rdns.push_back(rdn);
    }
    CERT_NAME_INFO name{};
    name.cRDN = static_cast<DWORD>(parts.rdns.size());
    // Taken after the loop, because push_back may have moved the RDN array while it was growing.
    name.rgRDN = parts.rdns.empty() ? nullptr : parts.rdns.data();
    return encode(X509_NAME, &name);
}

std::vector<BYTE> encodeIa5(const std::string& text)
{
    // The blob field wants a non-const pointer, so a private copy is encoded instead of the
    // caller's text.
    std::string copy = text;
    CERT_NAME_VALUE value{};
    value.dwValueType = CERT_RDN_IA5_STRING;
    value.Value.cbData = static_cast<DWORD>(copy.size());
    value.Value.pbData = reinterpret_cast<BYTE*>(&copy[0]);
    return encode(X509_ANY_STRING, &value);
}

// Gives the system version as the text stored in the request's version attribute. NT systems give
// numbers, the older platforms a fixed name.
std::string versionText()
{
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;  // 284
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) {
        // Second attempt with the shorter structure, for systems that refuse the extended one. The
        // memory is cleared first so that no half-filled field survives; if this fails too, the
        // code is 25.
        std::memset(&info, 0, sizeof info);
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);  // 276
        if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)))
            raise(25);
    }
    char text[64];
    switch (info.dwPlatformId) {
    case 2:
        // The last number is the platform id, and the build is cut to its low 16 bits. Version 6.1
        // with build 7601 gives "6.1.7601.2".
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(info.dwMajorVersion),
                      static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber & 0xFFFF), 2);
        return text;
    case 0:
        return "3.1";
    case 1: {
        // The release letter is the second character of the service pack text, after a leading
        // space. An empty text gives 0, which matches none of the letters.
        const char16_t mark = info.szCSDVersion[0] != 0 ? info.szCSDVersion[1] : 0;
        if (info.dwMajorVersion == 4 && info.dwMinorVersion == 0)
            return mark == u'B' || mark == u'C' ? "95.OSR2" : "95";
        if (info.dwMajorVersion == 4 && info.dwMinorVersion == 10)
            return mark == u'A' ? "98.SE" : "98";
        if (info.dwMajorVersion == 4 && info.dwMinorVersion == 90)
            return "ME";
        return "Unknown";
    }
    default:
        return "Unknown";
    }
}

// Reads up to count digits and stops at the first other character, so "5." gives 5 and a field
// without digits gives 0. It does not check the text's length: the caller must make sure that at +
// count lies within it.
int number(const std::string& text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// DD.MM.YYYY HH:MM:SS in the local zone, as UTC.
FILETIME readLocalTime(BSTR text)
{
    const std::string ansi = toAnsi(text);
    // The fields sit at fixed offsets and the last one ends at character 19, so shorter text would
    // be read past its end. The separators are not compared, and text after the seconds is
    // ignored.
    if (ansi.size() < 19)
        raise(ctclBadParameters);
    SYSTEMTIME local{};
    local.wDay = static_cast<uint16_t>(number(ansi, 0, 2));
    local.wMonth = static_cast<uint16_t>(number(ansi, 3, 2));
    local.wYear = static_cast<uint16_t>(number(ansi, 6, 4));
    local.wHour = static_cast<uint16_t>(number(ansi, 11, 2));
    local.wMinute = static_cast<uint16_t>(number(ansi, 14, 2));
    local.wSecond = static_cast<uint16_t>(number(ansi, 17, 2));
    SYSTEMTIME utc{};
    FILETIME out{};
    // The null zone means the one currently set on the machine. Either conversion failing gives
    // 22.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &out))
        raise(22);
    return out;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// One calendar year on: 365 or 366 days by the leap status of the year the span crosses
// February in; 29 February lands on 28 February.
FILETIME oneYearLater(const FILETIME& start)
{
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(&start, &t))
        raise(22);
    // A start in January or February, except on the 29th, still has its own year's leap day ahead;
    // a later start can only meet the next year's. 15 January 2024 looks at 2024, adds 366 days
    // and gives 15 January 2025. 29 February 2024 looks at 2025, adds 365 days and gives 28
    // February 2025.
    const bool beforeMarch = t.wMonth <= 2 && !(t.wMonth == 2 && t.wDay == 29);
    const int year = beforeMarch ? t.wYear : t.wYear + 1;
    // FILETIME counts units of 100 nanoseconds, so a day is 864000000000 of them; the two
    // constants are 366 and 365 such days.
    const uint64_t span = leap(year) ? 316224000000000ULL : 315360000000000ULL;
    const uint64_t units = ((static_cast<uint64_t>(start.dwHighDateTime) << 32) | start.dwLowDateTime) + span;
    FILETIME out;
    out.dwLowDateTime = static_cast<DWORD>(units);
    out.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return out;
}

// Encodes the validity period as a sequence of two times. A missing start becomes the current time
// and a missing end becomes one year after the start, so giving either one is enough.
std::vector<BYTE> validityAttribute(const CtclTemplate& t)
{
    FILETIME notBefore{}, notAfter{};
    if (t.notBefore != nullptr && t.notBefore[0] != 0) {
        notBefore = readLocalTime(t.notBefore);
    } else {
        // GetSystemTime answers in UTC, so it needs no zone conversion, unlike a date from the
        // template.
        SYSTEMTIME now{};
        GetSystemTime(&now);
        if (!SystemTimeToFileTime(&now, &notBefore))
            raise(22);
    }
    notAfter = t.notAfter != nullptr && t.notAfter[0] != 0 ? readLocalTime(t.notAfter) : oneYearLater(notBefore);
    std::vector<BYTE> first = encode(szOID_RSA_signingTime, &notBefore);
    std::vector<BYTE> second = encode(szOID_RSA_signingTime, &notAfter);
    // The blobs point into first and second, which therefore have to stay alive until the sequence
    // around them is encoded.
    CRYPT_DER_BLOB times[2] = {blobOf(first), blobOf(second)};
    CRYPT_SEQUENCE_OF_ANY sequence{2, times};
    return encode(X509_SEQUENCE_OF_ANY, &sequence);
}

// One extension with its value already encoded. It owns its OID and bytes because the
// CERT_EXTENSION rows built from it in buildRequest hold pointers to them.
struct Extension {
    std::string oid;
    bool critical;
    std::vector<BYTE> value;
};

std::vector<BYTE> encodePolicies(const std::vector<std::string>& oids, const std::vector<std::string>& cps)
{
    // These vectors get their full size up front: infos points to elements of qualifiers, and
    // those point into qualifierValues, so growing them during the loop would leave dangling
    // pointers.
    std::vector<std::vector<BYTE>> qualifierValues(oids.size());
    std::vector<CERT_POLICY_QUALIFIER_INFO> qualifiers(oids.size());
    std::vector<CERT_POLICY_INFO> infos(oids.size());
    static char cpsOid[] = "1.3.6.1.5.5.7.2.1";
    for (size_t i = 0; i < oids.size(); ++i) {
        infos[i].pszPolicyIdentifier = const_cast<LPSTR>(oids[i].c_str());
        // cps may be shorter than oids. A policy with no text, or an empty one, is written without
        // a qualifier; the application policies pass an empty list and so get none at all.
        if (i < cps.size() && !cps[i].empty()) {
            qualifierValues[i] = encodeIa5(cps[i]);
            qualifiers[i].pszPolicyQualifierId = cpsOid;
            qualifiers[i].Qualifier = blobOf(qualifierValues[i]);
            infos[i].cPolicyQualifier = 1;
            infos[i].rgPolicyQualifier = &qualifiers[i];
        }
    }
    CERT_POLICIES_INFO policies{static_cast<DWORD>(infos.size()), infos.data()};
    return encode(X509_CERT_POLICIES, &policies);
}

// Encodes the extensions in a fixed order. Key usage, S/MIME capabilities and the identification
// kind are added unconditionally, the others when the template has them. Key usage is the one
// marked critical.
std::vector<Extension> buildExtensions(const CtclTemplate& t, DWORD flags)
{
    std::vector<Extension> list;
    {
        // Just the low byte goes in, as one byte with no unused bits: 0x1F0 would be written as
        // 0xF0.
        BYTE usage = static_cast<BYTE>(t.keyUsage & 0xFF);
        CRYPT_BIT_BLOB bits{1, &usage, 0};
        list.push_back({"2.5.29.15", true, encode(X509_KEY_USAGE, &bits)});
    }
    if (t.templateOid != nullptr) {
        std::string oid = toAnsi(t.templateOid);
        // Major version 1, with the minor version marked as present and set to 0.
        CERT_TEMPLATE_EXT ext{&oid[0], 1, TRUE, 0};
        list.push_back({"1.3.6.1.4.1.311.21.7", false, encode(X509_CERTIFICATE_TEMPLATE, &ext)});
    }
    if (!t.enhancedKeyUsage.empty()) {
        std::vector<std::string> oids;
        for (BSTR b : t.enhancedKeyUsage)
            oids.push_back(toAnsi(b));
        // Pointers are collected once oids is complete. Taken while it was still growing, they
        // could point into strings that a reallocation had moved.
        std::vector<LPSTR> pointers;
        for (std::string& o : oids)
            pointers.push_back(&o[0]);
        CERT_ENHKEY_USAGE usage{static_cast<DWORD>(pointers.size()), pointers.data()};
        list.push_back({"2.5.29.37", false, encode(X509_ENHANCED_KEY_USAGE, &usage)});
    }
    {
        static char gost28147[] = "1.2.643.2.2.21";
        CRYPT_SMIME_CAPABILITY capability{gost28147, {0, nullptr}};
        CRYPT_SMIME_CAPABILITIES capabilities{1, &capability};
        list.push_back({"1.2.840.113549.1.9.15", false, encode(PKCS_SMIME_CAPABILITIES, &capabilities)});
    }
    if (!t.policies.empty()) {
        // Two parallel lists: position i in cps belongs to position i in oids, so both get an
        // entry even when the policy's value is empty.
        std::vector<std::string> oids, cps;
        for (const CtclPair& p : t.policies) {
            oids.push_back(toAnsi(p.oid));
            cps.push_back(toAnsi(p.value));
        }
        list.push_back({"2.5.29.32", false, encodePolicies(oids, cps)});
    }
    if (!t.altNames.empty()) {
        std::vector<std::pair<BSTR, BSTR>> pairs;
        for (const CtclAltName& n : t.altNames) {
            // Directory names are the one kind supported. The accepted entries do not become
            // separate names: together they are the attributes of a single directory name.
            if (n.kind != CERT_ALT_NAME_DIRECTORY_NAME)
                raise(ctclBadParameters);
            pairs.push_back({n.oid, n.value});
        }
        std::vector<BYTE> directory = encodeName(pairs, flags);
        CERT_ALT_NAME_ENTRY entry{};
        entry.dwAltNameChoice = CERT_ALT_NAME_DIRECTORY_NAME;
        entry.DirectoryName = blobOf(directory);
        CERT_ALT_NAME_INFO names{1, &entry};
        list.push_back({"2.5.29.17", false, encode(X509_ALTERNATE_NAME, &names)});
    }
    if (!t.applicationPolicies.empty()) {
        std::vector<std::string> oids;
        for (BSTR b : t.applicationPolicies)
            oids.push_back(toAnsi(b));
        list.push_back({"1.3.6.1.4.1.311.21.10", false, encodePolicies(oids, {})});
    }
    // The test is for null alone, so an empty but present text still goes to the encoder.
    if (t.signTool != nullptr) {
        std::u16string text = wide(t.signTool);
        CERT_NAME_VALUE value{};
        value.dwValueType = CERT_RDN_UTF8_STRING;
        value.Value.cbData = static_cast<DWORD>(text.size() * sizeof(char16_t));
        value.Value.pbData = reinterpret_cast<BYTE*>(&text[0]);
        list.push_back({"1.2.643.100.111", false, encode(X509_UNICODE_ANY_STRING, &value)});
    }
    {
        // The integer encoder reads a 32-bit int through the pointer, so the value is first put
        // into a variable of exactly that type.
        int32_t kind = static_cast<int32_t>(t.identKind);
        list.push_back({"1.2.643.100.114", false, encode(X509_INTEGER, &kind)});
    }
    return list;
}

// Standard base64 with padding but without line breaks; ctclRequestPem splits the lines.
std::string base64(const std::vector<BYTE>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes remain. The bytes 4D 61 give "TWE=", and 4D alone gives "TQ==".
    if (i < bytes.size()) {
        const uint32_t v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Characters outside the alphabet are skipped; a final group of two or three gives one or two bytes.
std::vector<BYTE> lenientBase64(const std::string& text)
{
    std::vector<BYTE> out;
    uint32_t value = 0;
    int count = 0;
    for (unsigned char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        value = (value << 6) | static_cast<uint32_t>(v);
        // Four characters carry 24 bits, which are three bytes. Value and count then restart, so
        // the leftover test after the loop sees just the last incomplete group.
        if (++count == 4) {
            out.push_back(static_cast<BYTE>(value >> 16));
            out.push_back(static_cast<BYTE>(value >> 8));
            out.push_back(static_cast<BYTE>(value));
            value = 0;
            count = 0;
        }
    }
    // Two characters carry 12 bits, of which the lowest 4 are padding; three carry 18, of which
    // the lowest 2 are. "TWE=" leaves three characters, since '=' is skipped, and gives 4D 61. A
    // single leftover character holds less than a byte and is dropped.
    if (count == 2) {
        out.push_back(static_cast<BYTE>(value >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<BYTE>(value >> 10));
        out.push_back(static_cast<BYTE>(value >> 2));
    }
    return out;
}

// Gives the system's text for an error code as UTF-8, or an empty string when there is none or it
// cannot be converted.
std::string lastErrorMessage(DWORD code)
{
    WCHAR* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer, hence the cast; LocalFree below gives it back and accepts null.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out;
    if (n != 0 && text != nullptr) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            out.assign(static_cast<size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &out[0], size, nullptr, nullptr);
        }
    }
    LocalFree(text);
    return out;
}

// Builds and signs the request and returns it as DER. The parts that come from the template are
// encoded before the container is opened, so a bad template fails without touching the key. Errors
// leave as exceptions, so a caller has to run it inside guarded.
std::vector<BYTE> buildRequest(const CtclTemplate& t, const WCHAR* container, const WCHAR* provider, DWORD type,
                               DWORD flags, std::string& failure)
{
    std::vector<std::pair<BSTR, BSTR>> subjectPairs;
    for (const CtclPair& p : t.subject)
        subjectPairs.push_back({p.oid, p.value});
    std::vector<BYTE> subject = encodeName(subjectPairs, flags);

    std::vector<BYTE> version = encodeIa5(versionText());

    std::vector<Extension> extensions = buildExtensions(t, flags);
    // The rows borrow OIDs and values from extensions, which must stay unchanged until the list is
    // encoded.
    std::vector<CERT_EXTENSION> rows(extensions.size());
    for (size_t i = 0; i < extensions.size(); ++i) {
        rows[i].pszObjId = &extensions[i].oid[0];
        rows[i].fCritical = extensions[i].critical ? TRUE : FALSE;
        rows[i].Value = blobOf(extensions[i].value);
    }
    CERT_EXTENSIONS list{static_cast<DWORD>(rows.size()), rows.data()};
    std::vector<BYTE> extensionList = encode(szOID_CERT_EXTENSIONS, &list);

    const bool validity = (t.notBefore != nullptr && t.notBefore[0] != 0) || (t.notAfter != nullptr && t.notAfter[0] != 0);
    std::vector<BYTE> times;
    if (validity)
        times = validityAttribute(t);

    static char versionOid[] = "1.3.6.1.4.1.311.13.2.3";
    static char extensionsOid[] = szOID_CERT_EXTENSIONS;
    static char validityOid[] = "1.2.643.2.4.1.1.1.1.2";
    // The third slot stays empty without a validity period. The attribute count set below then
    // leaves it out, which works because validity is the last row.
    CRYPT_ATTR_BLOB values[3] = {blobOf(version), blobOf(extensionList), {0, nullptr}};
    if (validity)
        values[2] = blobOf(times);
    CRYPT_ATTRIBUTE attributes[3] = {{versionOid, 1, &values[0]}, {extensionsOid, 1, &values[1]}, {validityOid, 1, &values[2]}};

    // The holder covers the raises below; the normal path releases the context explicitly at the
    // end.
    Context context;
    const int32_t opened = ctclAcquireContext(context.out(), provider, type, container, flags);
    if (opened != 0)
        raise(opened);
    DWORD size = 0;
    if (!fn<ExportPublicKeyInfo>(fnCryptExportPublicKeyInfo)(context.get(), AT_KEYEXCHANGE, encoding, nullptr, &size) ||
        size == 0)
        raise(19);
    // The exported structure and the data it points to share this one buffer. The assignment to
    // SubjectPublicKeyInfo copies just the outer structure, so the buffer has to live until
    // signing is done.
    std::vector<BYTE> keyInfo = buffer(size);
    if (!fn<ExportPublicKeyInfo>(fnCryptExportPublicKeyInfo)(
            context.get(), AT_KEYEXCHANGE, encoding, reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data()), &size))
        raise(19);

    CERT_REQUEST_INFO request{};
    request.dwVersion = 0;
    request.Subject = blobOf(subject);
    request.SubjectPublicKeyInfo = *reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
    request.cAttribute = validity ? 3 : 2;
    request.rgAttribute = attributes;

    static char rsaSha1[] = "1.2.840.113549.1.1.5";
    CRYPT_ALGORITHM_IDENTIFIER algorithm{};
    // The flag forces the OID of RSA with SHA-1; otherwise the opened provider is asked for its
    // signature algorithm.
    algorithm.pszObjId = (flags & ctclFlagRsaSignatureOid) != 0
                             ? rsaSha1
                             : const_cast<LPSTR>(ctclAlgorithmOid(context.get(), ctclKindSignature));
    // Sets the process-wide code back to 0 after the algorithm lookup; guarded stores the final
    // one when the operation ends.
    setLastCode(0);

    // Size query for the signed request. A failure here gives 114 without a message; just the
    // signing call below fills in failure.
    DWORD encodedSize = 0;
    if (!fn<SignAndEncodeCertificate>(fnCryptSignAndEncodeCertificate)(context.get(), AT_KEYEXCHANGE, encoding,
                                                                       X509_CERT_REQUEST_TO_BE_SIGNED, &request,
                                                                       &algorithm, nullptr, nullptr, &encodedSize))
        raise(114);
    if (encodedSize == 0)
        raise(19);
    std::vector<BYTE> encoded = buffer(encodedSize);
    if (!fn<SignAndEncodeCertificate>(fnCryptSignAndEncodeCertificate)(context.get(), AT_KEYEXCHANGE, encoding,
                                                                       X509_CERT_REQUEST_TO_BE_SIGNED, &request,
                                                                       &algorithm, nullptr, encoded.data(),
                                                                       &encodedSize)) {
        // Read at once, because later system calls, including those that fetch the message, can
        // overwrite the last error.
        const DWORD code = GetLastError();
        failure = "CryptSignAndEncodeCertificate : " + std::to_string(code) + " : " + lastErrorMessage(code);
        raise(114);
    }
    // The size query may have answered more than the signed request takes, so the rest is cut off
    // before it reaches the PEM text.
    encoded.resize(encodedSize);
    // Releasing here rather than leaving it to the destructor turns a failed release into code 34
    // for the caller.
    context.release();
    return encoded;
}

// Reads a file in two passes, first its size and then its content, with its own code for each kind
// of failure: 5 when it does not exist, 4 when it does not open, 15 when it is empty, 8 when fewer
// bytes arrive than were measured.
void readWholeFile(const std::string& path, std::string& bytes)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        raise(5);
    // A folder is there but does not open as a file (here fopen would take it and measure
    // no real size).
    if (S_ISDIR(st.st_mode))
        raise(4);
    long size = 0;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr)
            raise(4);
        // ftell runs just when the seek worked. The file is closed before the result is judged, so
        // a failed measurement does not leave it open.
        const bool measured = std::fseek(f, 0, SEEK_END) == 0 && (size = std::ftell(f)) >= 0;
        if (std::fclose(f) != 0)
            raise(75);
        if (!measured)
            raise(74);
    }
    if (size == 0)
        raise(15);
    // access judges by the real user id and fopen by the effective one, so this can refuse a file
    // that has just been opened.
    if (::access(path.c_str(), R_OK) != 0)
        raise(6);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        raise(4);
    bytes.assign(static_cast<size_t>(size), '\0');
    const size_t read = std::fread(&bytes[0], 1, bytes.size(), f);
    std::fclose(f);
    if (read != bytes.size())
        raise(8);
}

// Between the begin marker and the end marker that follows it; without them, the whole text.
std::string armourBody(const std::string& text)
{
    // Begin and end markers are looked up separately, the NEW form first, so a NEW begin may pair
    // with a plain end. The end is searched from start onwards, which skips an end marker standing
    // before the begin.
    size_t start = 0;
    for (const char* begin : {beginNew, beginPlain}) {
        const size_t at = text.find(begin);
        if (at != std::string::npos) {
            start = at + std::strlen(begin);
            break;
        }
    }
    size_t end = text.size();
    for (const char* marker : {endNew, endPlain}) {
        const size_t at = text.find(marker, start);
        if (at != std::string::npos) {
            end = at;
            break;
        }
    }
    return text.substr(start, end - start);
}

// The result is a structure whose pointers lead into the same buffer. Keep the vector alive while
// using it and do not copy it, because a copy's pointers would still refer to the original; moving
// it keeps them valid.
std::vector<BYTE> decode(LPCSTR type, const BYTE* data, DWORD length)
{
    DWORD size = 0;
    if (!fn<DecodeObject>(fnCryptDecodeObject)(encoding, type, data, length, 0, nullptr, &size) || size == 0)
        raise(120);
    std::vector<BYTE> out = buffer(size);
    if (!fn<DecodeObject>(fnCryptDecodeObject)(encoding, type, data, length, 0, out.data(), &size))
        raise(120);
    return out;
}

} // namespace

std::string ctclRequestPem(const std::vector<BYTE>& der)
{
    const std::string body = base64(der);
    std::string out = std::string(beginNew) + "\r\n";
    // Lines are 76 characters long, with the break put before each line but the first. 100 bytes
    // give 136 characters, so one line of 76 and one of 60.
    for (size_t at = 0; at < body.size(); at += 76) {
        if (at != 0)
            out += "\r\n";
        out += body.substr(at, 76);
    }
    return out + "\r\n" + endNew + "\r\n";
}

int32_t ctclWriteRequestPem(const std::vector<BYTE>& der, const WCHAR* path)
{
    // The lock is recursive because ctclBuildRequest calls this function while already holding it.
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    return guarded([&] {
        const std::string pem = ctclRequestPem(der);
        const std::string file = toAnsi(path);
        if (file.empty())
            raise(ctclBadParameters);
        // An existing file must be readable as well as writable, otherwise the code is 6. A path
        // that does not exist yet goes on to fopen, which creates the file.
        if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), R_OK | W_OK) != 0)
            raise(6);
        FILE* f = std::fopen(file.c_str(), "wb");
        if (f == nullptr)
            raise(4);
        // The file is closed before either result is judged, so a short write does not leak it.
        // When both fail, the write error 9 is the one reported.
        const size_t written = std::fwrite(pem.data(), 1, pem.size(), f);
        const bool closed = std::fclose(f) == 0;
        if (written != pem.size())
            raise(9);
        if (!closed)
            raise(75);
    });
}

int32_t ctclBuildRequest(const CtclTemplate& t, const WCHAR* container, const WCHAR* provider, DWORD type,
                         const WCHAR* path, std::string& failure, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    return guarded([&] {
        const std::vector<BYTE> request = buildRequest(t, container, provider, type, flags, failure);
        // The writer answers a code instead of throwing. It has to be raised again here, or the
        // outer guarded would finish with 0.
        const int32_t written = ctclWriteRequestPem(request, path);
        if (written != 0)
            raise(written);
    });
}

int32_t ctclCreateCertificateRequest(const WCHAR* templateText, const WCHAR* container, const WCHAR* provider,
                                     DWORD type, const WCHAR* requestPath, std::string& failure, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    // Cleared before the checks, so an old message cannot be mistaken for one from this call.
    failure.clear();
    return guarded([&] {
        const int32_t ready = ctclEnsureReady();
        if (ready != 0)
            raise(ready);
        // Checked before the arguments, so an unsupported provider type is reported even when the
        // texts are empty as well.
        if (!ctclProviderTypeSupported(ctclDetectedProvider(), type))
            raise(ctclNoGost);
        auto empty = [](const WCHAR* w) { return w == nullptr || *w == 0; };
        if (empty(container) || empty(requestPath) || empty(templateText))
            raise(ctclBadParameters);
        // The operation works on its own copies of the texts. An empty provider name is passed on
        // as null, the same as a missing one.
        Bstr name(container), path(requestPath), text(templateText), providerName(empty(provider) ? nullptr : provider);
        CtclTemplate record;
        const int32_t parsed = ctclParseTemplate(record, text.get());
        if (parsed != 0)
            raise(parsed);
        const int32_t built = ctclBuildRequest(record, name.get(), providerName.get(), type, path.get(), failure, flags);
        // Freed before the build's code is raised, since the throw would skip it. This line is
        // reached even after a failed build because ctclBuildRequest returns its code.
        ctclFreeTemplate(record);
        if (built != 0)
            raise(built);
    });
}

int32_t ctclRequestBytes(const std::string& text, std::vector<BYTE>& der)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    der.clear();
    return guarded([&] {
        // Line breaks are removed first, so that a body made of nothing else counts as empty and
        // gets its own code, ctclNoMemory. Text with no base64 characters passes that test but
        // decodes to nothing and gives ctclBadParameters.
        std::string body;
        for (char c : armourBody(text))
            if (c != '\r' && c != '\n')
                body += c;
        if (body.empty())
            raise(ctclNoMemory);
        der = lenientBase64(body);
        if (der.empty())
            raise(ctclBadParameters);
    });
}

int32_t ctclGetPublicKey(const WCHAR* requestPath, std::u16string& hex)
{
    std::lock_guard<std::recursive_mutex> lock(entryLock());
    hex.clear();
    // Collected apart from hex, which is assigned once the guarded block is over; a failure before
    // the digits are written leaves hex empty.
    std::u16string answer;
    const int32_t code = guarded([&] {
        const int32_t ready = ctclEnsureReady();
        if (ready != 0)
            raise(ready);
        if (requestPath == nullptr || *requestPath == 0)
            raise(ctclBadParameters);
        std::string text;
        readWholeFile(toAnsi(requestPath), text);
        std::vector<BYTE> der;
        const int32_t read = ctclRequestBytes(text, der);
        if (read != 0)
            raise(read);
        // A request has the same outer form as a certificate: signed content, algorithm and
        // signature. The first decode opens that shell and the second reads the request inside it.
        const std::vector<BYTE> signedInfo = decode(X509_CERT, der.data(), static_cast<DWORD>(der.size()));
        // content points into signedInfo, and request below into requestInfo, so both vectors have
        // to stay in scope until the key has been written out.
        const CERT_SIGNED_CONTENT_INFO* content = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(signedInfo.data());
        const std::vector<BYTE> requestInfo =
            decode(X509_CERT_REQUEST_TO_BE_SIGNED, content->ToBeSigned.pbData, content->ToBeSigned.cbData);
        const CERT_REQUEST_INFO* request = reinterpret_cast<const CERT_REQUEST_INFO*>(requestInfo.data());
        static const char digits[] = "0123456789ABCDEF";
        const CRYPT_BIT_BLOB& bits = request->SubjectPublicKeyInfo.PublicKey;
        // Two digits per byte, high half first, in the order the bytes are stored: 04 4F becomes
        // "044F".
        for (DWORD i = 0; i < bits.cbData; ++i) {
            answer += static_cast<char16_t>(digits[bits.pbData[i] >> 4]);
            answer += static_cast<char16_t>(digits[bits.pbData[i] & 15]);
        }
    });
    hex = answer;
    return code;
}
