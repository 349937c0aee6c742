/*
 * Converts between wide text and code page bytes along two routes: records with a converter name
 * go through iconv, while the Vietnamese pages look each character up in a table and only encode.
 * encodeToCodePage and decodeFromCodePage build a factory, let it create the encoder for the
 * identifier, ask whether that encoder supports the direction, then run it and hand back its
 * error. Failures are not thrown: the result is empty and the reason is kept in the encoder until
 * its next encode or decode call.
 */
#include "PTextCodec.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "PDebug.h"

namespace {

const char kModule[] = "NativeAPI/player/PTextCodec_lin";

// One row of the list of code pages. `system` means that `name` is also the name given to iconv;
// for the other rows it is only a label.
struct Known {
    int id;
    const char* name;
    bool system;
};

// The factory reports exactly these identifiers as known. The Vietnamese rows must be here
// although create() builds those classes without reading their records, because throughFactory
// asks hasEncoding() first and would refuse them otherwise.
const Known kKnown[] = {
    {cpNone, "", false},
    {cp775, "CP775", true},
    {cp866, "CP866", true},
    {cp1251, "CP1251", true},
    {cp1257, "CP1257", true},
    {cp1258, "CP1258", true},
    {cp20127, "CP20127", true},
    {cpKoi8r, "KOI8-R", true},
    {cpUtf8, "UTF-8", true},
    {cpTcvn3Short, "TCVN3_SHORT", false},
    {cpTcvn3, "TCVN3", false},
    {cpTcvn3Low, "TCVN3_LOW", false},
    {cpVniShort, "VNI_SHORT", false},
    {cpVni, "VNI", false},
    {cpVps, "VPS", false},
    {cpViscii, "VISCII", false},
    {cpVilat, "VILAT", false},
};

// Codes used in this file: 1 when the page is unknown or lacks the requested direction, 3 when
// iconv does not know the converter name, 4 when the conversion itself fails.
PError convError(int code, const std::string& message, const char* method)
{
    return PError(code, PString(message), PString(kModule), PString(method), 0);
}

// Runs the whole input through one converter. Any failure, an unknown converter name
// included, gives an empty result and the reason in `error`; never a partial conversion.
bool runIconv(const std::string& from, const std::string& to, const char* input, std::size_t inputSize,
              std::string& output, PError& error, const char* method)
{
    // Cleared first, so each early exit leaves an empty result even if the caller passed a filled
    // string.
    output.clear();
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    // iconv_open signals failure with the value -1 cast to its handle type, not with a null
    // handle, and there is nothing to close in that case.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // One side is WCHAR_T in both calls made here, so the message names the other side, the
        // one that came from the record.
        const std::string which = from == "WCHAR_T" ? to : from;
        error = convError(3, "code page \"" + which + "\" is not known to the system converter", method);
        return false;
    }
    // Four output bytes per input byte cover a single-byte page turned into 4-byte wchar_t: 5
    // bytes of CP1251 need 20 and get 5 * 4 + 16 = 36. The extra 16 keep the buffer non-empty for
    // empty input, so taking an element's address and doubling the size both work.
    std::string buffer(inputSize * 4 + 16, '\0');
    // iconv wants a non-const pointer but only moves it along; the input bytes are not changed.
    char* in = const_cast<char*>(input);
    std::size_t inLeft = inputSize;
    std::size_t used = 0;
    bool ok = true;
    // Runs in two phases, input first and then the flush. Either phase can be repeated after the
    // buffer grows, and only a successful flush ends the loop normally.
    for (bool flushing = false;;) {
        // Taken afresh in each round, because a resize may have moved the buffer. `used` is an
        // offset and stays valid.
        char* out = &buffer[used];
        std::size_t outLeft = buffer.size() - used;
        // The final call with no input writes what a stateful converter still holds
        // (CP1258 keeps the last letter back for a possible tone mark).
        const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &out, &outLeft)
                                       : iconv(cd, &in, &inLeft, &out, &outLeft);
        // Updated before the result is examined: on E2BIG iconv has already written part of the
        // output, and the next round must continue behind it.
        used = buffer.size() - outLeft;
        if (r != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        // Not a failure. iconv has advanced `in` and `inLeft` past what it converted, so after
        // doubling, for example from 36 to 72 bytes, the same call resumes where it stopped.
        if (errno == E2BIG) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        ok = false;
        // EILSEQ is a sequence that is invalid or has no counterpart in the target page; EINVAL is
        // input that ends in the middle of a character, such as a lone 0xD0 in UTF-8. Both are
        // faults of the text and share one message. errno is read before iconv_close, which could
        // change it.
        error = convError(4,
                          errno == EILSEQ || errno == EINVAL
                              ? "text cannot be converted between \"" + from + "\" and \"" + to + "\""
                              : std::string("conversion failed: ") + std::strerror(errno),
                          method);
        break;
    }
    iconv_close(cd);
    if (ok) {
        // Cuts off the unused tail, which would otherwise reach the caller as zero bytes. `output`
        // is touched only on success.
        buffer.resize(used);
        output.swap(buffer);
    }
    return ok;
}

} // namespace

PEncoding::PEncoding() : d(std::make_shared<PEncodingPrivate>()) {}

// The record is copied, so the encoder does not depend on the factory that supplied it and may
// outlive it.
PEncoding::PEncoding(const PEncodingPrivate& record) : d(std::make_shared<PEncodingPrivate>(record)) {}

PEncoding::~PEncoding() = default;

// Looks only at the record. Whether iconv really knows the name shows up later, as error 3 from
// encode().
bool PEncoding::canEncode()
{
    PLAYER_TRACE_SCOPE("PEncoding::canEncode");
    return d->id > 0 && !d->converterName.empty();
}

bool PEncoding::canDecode()
{
    PLAYER_TRACE_SCOPE("PEncoding::canDecode");
    return d->id > 0 && !d->converterName.empty();
}

std::string PEncoding::encode(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("PEncoding::encode");
    // Reset at the start, so that after a success lastError() does not return the error of an
    // earlier call.
    error = PError();
    if (!canEncode()) {
        error = convError(1, "code page " + std::to_string(d->id) + " cannot encode", "encode");
        return std::string();
    }
    std::string out;
    // iconv sees the wide text as raw bytes, so the length is in bytes: 6 Cyrillic letters with a
    // 4-byte wchar_t go in as 24 bytes and come out as 6 in CP1251 or 12 in UTF-8. The return
    // value can be ignored because a failure leaves `out` empty and `error` filled.
    runIconv("WCHAR_T", d->converterName, reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t),
             out, error, "encode");
    return out;
}

std::wstring PEncoding::decode(const std::string& bytes)
{
    PLAYER_TRACE_SCOPE("PEncoding::decode");
    error = PError();
    // Comes before the converter check, so empty input succeeds even for a record without a
    // converter. encode() checks the converter first and reports an error there.
    if (bytes.empty())
        return std::wstring();
    // An empty converter name would make iconv pick the locale's code page. Only the name is
    // checked, not canDecode (which also wants an identifier above 0 and traces a scope of its
    // own): a record with a converter name decodes whatever its identifier.
    if (d->converterName.empty()) {
        error = convError(1, "code page " + std::to_string(d->id) + " cannot decode", "decode");
        return std::wstring();
    }
    std::string out;
    if (!runIconv(d->converterName, "WCHAR_T", bytes.data(), bytes.size(), out, error, "decode"))
        return std::wstring();
    // The bytes are whole wchar_t values in memory order, so the count is divided back: 24 bytes
    // become 6 characters when wchar_t has 4.
    return std::wstring(reinterpret_cast<const wchar_t*>(out.data()), out.size() / sizeof(wchar_t));
}

PError PEncoding::lastError() const { return error; }

// The Vietnamese code pages encode through their tables and do not decode.
#define P_VIETNAMESE_ENCODING(Class, function)                                                                     \
    bool Class::canEncode()                                                                                      \
    {                                                                                                            \
        PLAYER_TRACE_SCOPE(#Class "::canEncode");                                                                \
        return true;                                                                                             \
    }                                                                                                            \
    bool Class::canDecode()                                                                                      \
    {                                                                                                            \
        PLAYER_TRACE_SCOPE(#Class "::canDecode");                                                                \
        return false;                                                                                            \
    }                                                                                                            \
    std::string Class::encode(const std::wstring& text)                                                          \
    {                                                                                                            \
        PLAYER_TRACE_SCOPE(#Class "::encode");                                                                   \
        error = PError();                                                                                        \
        return function(text);                                                                                   \
    }

// encode() in these classes clears the error and never sets one: a character the table lacks
// becomes "?" instead of failing the call. decodeFromCodePage consults canDecode() and so refuses
// these pages before their decode() is reached.
P_VIETNAMESE_ENCODING(PTCVN3, unicode2tcvn3)
P_VIETNAMESE_ENCODING(PTCVN3Short, unicode2tcvn3short)
P_VIETNAMESE_ENCODING(PTCVN3Low, unicode2tcvn3low)
P_VIETNAMESE_ENCODING(PVNI, unicode2vni)
P_VIETNAMESE_ENCODING(PVNIShort, unicode2vnishort)
P_VIETNAMESE_ENCODING(PVPS, unicode2vps)
P_VIETNAMESE_ENCODING(PVISCII, unicode2viscii)
P_VIETNAMESE_ENCODING(PVILAT, unicode2vilat)
#undef P_VIETNAMESE_ENCODING

#define P_VIETNAMESE_DECODE(Class)                                                                                 \
    std::wstring Class::decode(const std::string&)                                                               \
    {                                                                                                            \
        PLAYER_TRACE_SCOPE(#Class "::decode");                                                                   \
        error = convError(1, #Class " cannot decode", "decode");                                                 \
        return std::wstring();                                                                                   \
    }

P_VIETNAMESE_DECODE(PTCVN3)
P_VIETNAMESE_DECODE(PTCVN3Short)
P_VIETNAMESE_DECODE(PTCVN3Low)
P_VIETNAMESE_DECODE(PVNIShort)
P_VIETNAMESE_DECODE(PVPS)
P_VIETNAMESE_DECODE(PVISCII)
P_VIETNAMESE_DECODE(PVILAT)
#undef P_VIETNAMESE_DECODE

std::wstring PVNI::decode(const std::string&)
{
    // Same result as the macro version for the other classes, only without a trace scope.
    error = convError(1, "PVNI cannot decode", "decode");
    return std::wstring();
}

PTCVN3::PTCVN3() { PLAYER_TRACE_SCOPE("PTCVN3::PTCVN3()"); }
PTCVN3Short::PTCVN3Short() { PLAYER_TRACE_SCOPE("PTCVN3Short::PTCVN3Short"); }
PTCVN3Low::PTCVN3Low() { PLAYER_TRACE_SCOPE("PTCVN3Low::PTCVN3Low"); }
PVNI::PVNI() { PLAYER_TRACE_SCOPE("PVNI::PVNI"); }
PVNIShort::PVNIShort() { PLAYER_TRACE_SCOPE("PVNIShort::PVNIShort"); }
PVPS::PVPS() { PLAYER_TRACE_SCOPE("PVPS::PVPS"); }
PVISCII::PVISCII() { PLAYER_TRACE_SCOPE("PVISCII::PVISCII"); }
PVILAT::PVILAT() = default;

PEncodingFactoryPrivate::PEncodingFactoryPrivate()
{
    PLAYER_TRACE_SCOPE("PEncodingFactoryPrivate");
    for (const Known& k : kKnown) {
        PEncodingPrivate record;
        record.id = k.id;
        record.name = k.name;
        // Rows without a system converter keep the default converter name and code page of the
        // record.
        if (k.system) {
            record.codePage = k.id;
            record.converterName = k.name;
            record.secondName = k.name;
        }
        // emplace keeps the first entry for an identifier, so a second row with the same one would
        // be ignored.
        records.emplace(k.id, record);
    }
}

PEncodingFactory::PEncodingFactory()
{
    PLAYER_TRACE_SCOPE("PEncodingFactory::PEncodingFactory");
    d = std::make_shared<PEncodingFactoryPrivate>();
}

PEncodingFactory::~PEncodingFactory() = default;

std::vector<int> PEncodingFactory::encodings()
{
    PLAYER_TRACE_SCOPE("PEncodingFactory::encodings");
    std::vector<int> ids;
    for (const auto& entry : d->records)
        ids.push_back(entry.first);
    return ids;
}

bool PEncodingFactory::hasEncoding(int id)
{
    PLAYER_TRACE_SCOPE("PEncodingFactory::hasEncoding");
    return d->records.count(id) != 0;
}

// The caller owns the returned object and must delete it; an identifier that is not in the list
// gives null. The Vietnamese pages are picked by the switch, everything else becomes a PEncoding
// with a copy of its record.
PEncoding* PEncodingFactory::create(int id)
{
    PLAYER_TRACE_SCOPE("PEncodingFactory::create(id)");
    switch (id) {
    case cpTcvn3:
        PDebug(5) << "PEncodingFactory::create --> TCVN3";
        return new PTCVN3;
    case cpTcvn3Short:
        PDebug(5) << "PEncodingFactory::create --> TCVN3_SHORT";
        return new PTCVN3Short;
    case cpTcvn3Low:
        PDebug(5) << "PEncodingFactory::create --> TCVN3_LOW";
        return new PTCVN3Low;
    case cpVni:
        PDebug(5) << "PEncodingFactory::create --> VNI";
        return new PVNI;
    case cpVniShort:
        PDebug(5) << "PEncodingFactory::create --> VNI_SHORT";
        return new PVNIShort;
    case cpVps:
        PDebug(5) << "PEncodingFactory::create --> VPS";
        return new PVPS;
    case cpViscii:
        PDebug(5) << "PEncodingFactory::create --> VISCII";
        return new PVISCII;
    case cpVilat:
        PDebug(5) << "PEncodingFactory::create --> VILAT";
        return new PVILAT;
    default:
        break;
    }
    PDebug(5) << "PEncodingFactory::create --> other";
    // Checked first because at() throws for a missing key.
    if (!hasEncoding(id))
        return nullptr;
    return new PEncoding(d->records.at(id));
}

// Lookup by alias finds nothing: the result is null for every name, so callers must be ready for
// it.
PEncoding* PEncodingFactory::create(const std::string&)
{
    PLAYER_TRACE_SCOPE("PEncodingFactory::create(alias)");
    return nullptr;
}

namespace {

// Shared loop of the table encoders. ASCII never reaches the table, so a table entry for such a
// character would have no effect. The others append their whole entry, which may be several bytes,
// so the reserved size is only a first guess.
std::string tableEncode(const std::wstring& text, const PCodeTable& table, bool lowerAscii)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // wchar_t is signed here: only 0 to 127 is ASCII.
        if (c >= 0 && c <= 127) {
            char b = static_cast<char>(c);
            // Only the ASCII letters are folded here: 'Q' is 81 - 65 + 97 = 113, 'q'. The case of
            // other letters is whatever the table gives.
            if (lowerAscii && b >= 'A' && b <= 'Z')
                b = static_cast<char>(b - 'A' + 'a');
            out.push_back(b);
            continue;
        }
        auto it = table.find(c);
        out += it == table.end() ? std::string("?") : it->second;
    }
    // The log line stops at an embedded zero character; the returned string does not.
    PDebug(5).write("unicode2codepage: %s", out.c_str());
    return out;
}

} // namespace

std::string unicode2codepage(const std::wstring& text, const PCodeTable& table)
{
    PLAYER_TRACE_SCOPE("unicode2codepage");
    return tableEncode(text, table, false);
}

std::string unicode2tcvn3(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("unicode2tcvn3");
    return unicode2codepage(text, tcvn3Table());
}

std::string unicode2tcvn3short(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("unicode2tcvn3short");
    return unicode2codepage(text, tcvn3ShortTable());
}

std::string unicode2tcvn3low(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("unicode2tcvn3low");
    // Calls tableEncode directly because unicode2codepage has no way to ask for lower-case ASCII.
    return tableEncode(text, tcvn3LowTable(), true);
}

std::string unicode2vni(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("unicode2vni");
    return unicode2codepage(text, vniTable());
}

std::string unicode2vnishort(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("unicode2vnishort");
    return unicode2codepage(text, vniShortTable());
}

std::string unicode2vps(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("unicode2vps");
    return unicode2codepage(text, vpsTable());
}

std::string unicode2viscii(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("unicode2viscii");
    return unicode2codepage(text, visciiTable());
}

std::string unicode2vilat(const std::wstring& text)
{
    PLAYER_TRACE_SCOPE("unicode2vilat");
    return unicode2codepage(text, vilatTable());
}

namespace {

// Common path of both directions; `encoding` selects the capability check and the wording,
// `convert` makes the actual call. Errors found here carry the name of the public function, errors
// from the encoder carry "encode" or "decode".
template <class Out, class In, class Convert>
Out throughFactory(const In& input, int id, PError* error, bool encoding, Convert convert)
{
    PError outcome;
    Out result;
    PEncodingFactory factory;
    std::unique_ptr<PEncoding> encoder(factory.hasEncoding(id) ? factory.create(id) : nullptr);
    const char* method = encoding ? "encodeToCodePage" : "decodeFromCodePage";
    if (!encoder)
        outcome = convError(1, "unknown code page " + std::to_string(id), method);
    else if (encoding ? !encoder->canEncode() : !encoder->canDecode())
        outcome = convError(1, "code page " + std::to_string(id) + (encoding ? " cannot encode" : " cannot decode"),
                            method);
    else {
        result = convert(*encoder, input);
        // Copied out while the encoder still exists; it is deleted when this function returns.
        outcome = encoder->lastError();
    }
    // `error` may be null. Otherwise it is written on success too, which replaces an error left
    // from an earlier call.
    if (error)
        *error = outcome;
    return result;
}

} // namespace

std::string encodeToCodePage(const std::wstring& text, int id, PError* error)
{
    return throughFactory<std::string>(text, id, error, true,
                                       [](PEncoding& e, const std::wstring& t) { return e.encode(t); });
}

// For a table-only page even empty input gives error 1, because the capability check runs before
// the conversion.
std::wstring decodeFromCodePage(const std::string& bytes, int id, PError* error)
{
    return throughFactory<std::wstring>(bytes, id, error, false,
                                        [](PEncoding& e, const std::string& b) { return e.decode(b); });
}
