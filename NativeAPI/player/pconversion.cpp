/*
 * Converts between text encodings, host tVariant values, the library's own variants and strings,
 * Base64 and hex. UTF-8 and UTF-16 decoders pass code points to a callback that appends them in
 * the target form, and malformed input is dropped without a report. Readers choose the union
 * member by the type tag. Writers that need a block take it from the host's memory manager and
 * never free what the value held before, so the caller must release an old block first. Simple
 * conversions answer with a bool, while the functions at the end report through PError.
 */
#include "pconversion.h"

#include <cctype>
#include <cstring>
#include <cwctype>

#include "PByteArray.h"
#include "PError.h"
#include "PVariant.h"

namespace player {

namespace {

// Decodes UTF-8, skipping what is not a valid shortest-form scalar value.
template <class Out>
void decodeUtf8(const std::string& text, Out emit)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            emit(static_cast<char32_t>(lead));
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, and
        // leads above 0xF4 because they would pass 0x10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            ++i;  // a stray byte goes on its own
            continue;
        }
        std::size_t j = i + 1;
        bool broken = false;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n) {
                broken = true;  // cut off by the end of the text
                break;
            }
            unsigned char c = static_cast<unsigned char>(text[j]);
            if (c < 0x80 || c > 0xBF) {
                broken = true;
                ++j;  // the offending byte is dropped with the sequence
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Decoding resumes after everything consumed, even for a broken sequence: C3 41 42 yields
        // only 'B', since 41 went with the lead.
        i = j;
        if (broken)
            continue;
        // Indexed by the number of continuation bytes, to refuse overlong forms: E0 80 80 decodes
        // to 0, which is below 0x800. Slot 0 is never used, as ASCII has left the loop body
        // earlier.
        const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            continue;
        emit(cp);
    }
}

// Passes each character of UTF-16 text to emit as one code point. Unpaired surrogates are skipped,
// so emit never sees a value from 0xD800 to 0xDFFF.
template <class Out>
void decodeUtf16(const vornstring& text, Out emit)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned short u = text[i];
        if (u < 0xD800 || u > 0xDFFF) {
            emit(static_cast<char32_t>(u));
            ++i;
        } else if (u >= 0xDC00) {
            ++i;  // lone low surrogate
        } else if (i + 1 >= n) {
            ++i;  // high surrogate at the end
        } else {
            // Each half carries ten bits. D83D DE00 gives 0x3D shifted to 0xF400, plus 0x200, plus
            // 0x10000, which is 0x1F600.
            unsigned short low = text[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF)
                emit(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
            i += 2;  // a high surrogate followed by anything else drops both units
        }
    }
}

void appendUtf8(std::string& out, char32_t cp)
{
    // The decoders have filtered these values already, but wstr2str() passes raw wide elements, so
    // surrogates and oversized values must be dropped here.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte and the low six bits 0x29
        // into the second.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Makes no check of its own: cp must be a valid scalar value, which decodeUtf8() guarantees for
// its caller here.
void appendUtf16(vornstring& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<unsigned short>(cp));
    } else {
        // Leaves twenty bits, ten for each half: 0x1F600 becomes 0xF600, which splits into D83D
        // and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
    }
}

// Reduces the two ways an allocation can fail, a false answer or a null block, to one: true means
// a usable block. The memory manager itself must not be null.
bool allocate(IMemoryManager* memory, void** block, unsigned long size)
{
    *block = nullptr;
    if (!memory->AllocMemory(block, size))
        *block = nullptr;
    return *block != nullptr;
}

}  // namespace

std::string wstr2str(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    // A negative element of a signed wchar_t turns into a value above 0x10FFFF where it is 32 bits
    // wide, and appendUtf8() then drops it.
    for (wchar_t c : text)
        appendUtf8(out, static_cast<char32_t>(static_cast<std::make_unsigned<wchar_t>::type>(c)));
    return out;
}

std::wstring str2wstr(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    decodeUtf8(text, [&out](char32_t cp) { out.push_back(static_cast<wchar_t>(cp)); });
    return out;
}

std::string _vornstr2str(const vornstring& text)
{
    std::string out;
    // Only a first guess: a single unit can take up to three bytes, and the string grows as
    // needed.
    out.reserve(text.size());
    decodeUtf16(text, [&out](char32_t cp) { appendUtf8(out, cp); });
    return out;
}

vornstring str2_vornstr(const std::string& text)
{
    vornstring out;
    out.reserve(text.size());
    decodeUtf8(text, [&out](char32_t cp) { appendUtf16(out, cp); });
    return out;
}

std::wstring _vornstr2wstr(const vornstring& text)
{
    return sConvert<wchar_t>(text);
}

vornstring wstr2_vornstr(const std::wstring& text)
{
    return sConvert<unsigned short>(text);
}

std::string tolower(const std::string& text)
{
    std::string out(text);
    // The cast to unsigned char is required, because std::tolower is undefined for negative values
    // other than EOF. Bytes are mapped one at a time, so multi-byte characters are not treated as
    // letters.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string toupper(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::wstring tolower(const std::wstring& text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

std::wstring toupper(const std::wstring& text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return out;
}

namespace {
// Integer kinds of 32 bits or less, each read at its own width: the host may leave
// stray bytes above a narrow value in the union.
int32_t smallInteger(const tVariant& value)
{
    // The caller must have checked the type: anything not listed is read as a signed 32-bit value.
    // This is how TV_I4, TV_ERROR, TV_INT and TV_HRESULT are served.
    switch (value.type) {
    case TV_I1:
        return value.value.i8;
    case TV_UI1:
        return value.value.u8;
    case TV_I2:
        return value.value.i16;
    case TV_UI2:
        return value.value.u16;
    default:
        return value.value.i32;
    }
}
}  // namespace

// Writes out only when the type is accepted. Unsigned 16-bit and 32-bit values and the 64-bit
// kinds are refused here, though var2dword() takes them. Fractions are cut towards zero: 3.9 gives
// 3 and -3.9 gives -3.
bool var2int(const tVariant& value, int& out)
{
    switch (value.type) {
    case TV_I2:
    case TV_I4:
    case TV_ERROR:
    case TV_UI1:
        out = smallInteger(value);
        return true;
    case TV_R4:
        out = static_cast<int>(value.value.r4);
        return true;
    case TV_R8:
        out = static_cast<int>(value.value.r8);
        return true;
    default:
        return false;
    }
}

bool var2dword(const tVariant& value, unsigned long& out)
{
    switch (value.type) {
    case TV_I2:
    case TV_I4:
    case TV_ERROR:
    case TV_UI1:
    case TV_UI2:
        // The step through long extends the sign, so -1 becomes all ones at whatever width
        // unsigned long has.
        out = static_cast<unsigned long>(static_cast<long>(smallInteger(value)));
        return true;
    case TV_R4:
        // Converting a negative floating value straight to an unsigned type is undefined. Through
        // long long, -1.0 becomes -1 and then wraps to all ones.
        out = static_cast<unsigned long>(static_cast<long long>(value.value.r4));
        return true;
    case TV_R8:
        out = static_cast<unsigned long>(static_cast<long long>(value.value.r8));
        return true;
    case TV_UI4:
        out = value.value.u32;
        return true;
    case TV_I8:
    case TV_UI8:
        // Where unsigned long has 32 bits, only the low half of the number remains.
        out = static_cast<unsigned long>(value.value.u64);
        return true;
    default:
        return false;
    }
}

namespace {
// Shared by the float and double readers so that both accept the same types. On refusal out keeps
// its old value.
template <class F>
bool var2floating(const tVariant& value, F& out)
{
    switch (value.type) {
    case TV_I2:
    case TV_I4:
    case TV_ERROR:
    case TV_UI1:
    case TV_UI2:
        out = static_cast<F>(smallInteger(value));
        return true;
    case TV_R4:
        out = static_cast<F>(value.value.r4);
        return true;
    case TV_R8:
        out = static_cast<F>(value.value.r8);
        return true;
    case TV_UI4:
        out = static_cast<F>(value.value.u32);
        return true;
    // The two 64-bit kinds need separate reads: the same bits are -1 when signed and about 1.8e19
    // when unsigned.
    case TV_I8:
        out = static_cast<F>(value.value.i64);
        return true;
    case TV_UI8:
        out = static_cast<F>(value.value.u64);
        return true;
    default:
        return false;
    }
}
}  // namespace

bool var2float(const tVariant& value, float& out)
{
    return var2floating(value, out);
}

bool var2double(const tVariant& value, double& out)
{
    return var2floating(value, out);
}

std::wstring var2wstr(const tVariant* value)
{
    std::wstring out;
    // A wrong type, a null pointer and an empty text all give the same empty result, so a caller
    // that must tell them apart has to look at the type itself.
    if (!value || value->type != TV_PWSTR || !value->value.wstr.ptr)
        return out;
    const WCHAR_T* units = value->value.wstr.ptr;
    const uint32_t n = value->value.wstr.len;
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const char32_t unit = units[i];
        // A valid pair is one character where wide characters are 32-bit; a lone
        // surrogate is kept as it came.
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // The test against n keeps a high surrogate in the last place from reading past the text.
        // With 16-bit wide characters the pair is copied as two elements by the other branch.
        if (sizeof(wchar_t) >= 4 && high && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            const char32_t low = units[++i];
            out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        } else {
            out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return out;
}

PByteArray var2blob(const tVariant* value)
{
    if (!value || value->type != TV_BLOB || !value->value.blob.ptr)
        return PByteArray();
    // Takes exactly the stated length, so the extra zero byte that blob2var() stores does not
    // become part of the data.
    return PByteArray(reinterpret_cast<const unsigned char*>(value->value.blob.ptr), value->value.blob.len);
}

bool null2var(tVariant* value)
{
    if (!value)
        return false;
    // Changes only the tag and leaves the old payload in place, whereas empty2var() clears the
    // whole structure.
    value->type = TV_NULL;
    return true;
}

bool empty2var(tVariant* value)
{
    if (!value)
        return false;
    std::memset(value, 0, sizeof(tVariant));
    return true;
}

bool int2var(tVariant* value, unsigned long long number, int type)
{
    if (!value)
        return false;
    value->type = static_cast<uint16_t>(type);
    // Fills all 64 bits whatever the type, so signed numbers must arrive sign-extended. The number
    // is not checked against the range of the type.
    value->value.u64 = number;
    return true;
}

bool double2var(tVariant* value, double number, int type)
{
    if (!value)
        return false;
    // Any type other than TV_R4 is stored as TV_R8, so the tag always matches the member written.
    if (type == TV_R4) {
        value->type = TV_R4;
        value->value.r4 = static_cast<float>(number);
    } else {
        value->type = TV_R8;
        value->value.r8 = number;
    }
    return true;
}

bool bool2var(tVariant* value, bool flag)
{
    if (!value)
        return false;
    value->type = TV_BOOL;
    value->value.b = flag;
    return true;
}

bool blob2var(tVariant* value, const unsigned char* data, unsigned long size, IMemoryManager* memory)
{
    if (!value)
        return false;
    // Emptied first and tagged as a blob last, so each failure after this point leaves an empty
    // value, not a half-filled one. A size of 0 counts as failure too.
    value->type = TV_EMPTY;
    if (!data || !memory || size == 0)
        return false;
    void* block = nullptr;
    // One zero byte beyond the length, so a reader treating the block as text stops in it.
    if (!allocate(memory, &block, size + 1))
        return false;
    std::memcpy(block, data, size);
    static_cast<char*>(block)[size] = 0;
    value->value.blob.ptr = static_cast<char*>(block);
    value->value.blob.len = static_cast<uint32_t>(size);
    value->type = TV_BLOB;
    return true;
}

bool blob2var(tVariant* value, const char* data, unsigned long size, IMemoryManager* memory)
{
    return blob2var(value, reinterpret_cast<const unsigned char*>(data), size, memory);
}

namespace {
template <class C>
bool units2var(tVariant* value, const std::basic_string<C>& text, IMemoryManager* memory)
{
    // Nothing has been written at this point, so the value keeps its former content when either
    // pointer is missing.
    if (!value || !memory)
        return false;
    // Set before the allocation: if that fails, the value is a wide string of length 0 with a null
    // pointer.
    value->type = TV_PWSTR;
    value->value.wstr.len = 0;
    if (text.empty())
        return true;
    // A text that starts with a zero element still gets its one-unit block.
    std::size_t n = 0;
    // The text ends at its first zero element: "ab", a zero and "c" give n = 2 and a block of
    // three units, the last one the terminator.
    while (n < text.size() && text[n] != 0)
        ++n;
    void* block = nullptr;
    value->value.wstr.ptr = nullptr;
    if (!allocate(memory, &block, static_cast<unsigned long>((n + 1) * sizeof(WCHAR_T))))
        return false;
    WCHAR_T* units = static_cast<WCHAR_T*>(block);
    for (std::size_t i = 0; i < n; ++i)
        units[i] = static_cast<WCHAR_T>(text[i]);
    units[n] = 0;
    value->value.wstr.ptr = units;
    // The length leaves out the terminator.
    value->value.wstr.len = static_cast<uint32_t>(n);
    return true;
}
}  // namespace

bool wstr2var(tVariant* value, const std::wstring& text, IMemoryManager* memory)
{
    return units2var(value, text, memory);
}

bool _vornstr2var(tVariant* value, const vornstring& text, IMemoryManager* memory)
{
    return units2var(value, text, memory);
}

namespace {
// Null text is treated as empty and still gets a block with one zero unit. The block comes from
// the host's manager and passes to the caller.
template <class C>
WCHAR_T* allocAndConvert(IMemoryManager* memory, const C* text, unsigned long* length)
{
    unsigned long n = 0;
    if (text)
        while (text[n])
            ++n;
    // Stored before the allocation, so the length is filled in even when the function returns
    // null.
    if (length)
        *length = n;
    if (!memory)
        return nullptr;
    void* block = nullptr;
    if (!allocate(memory, &block, (n + 1) * sizeof(WCHAR_T)))
        return nullptr;
    WCHAR_T* units = static_cast<WCHAR_T*>(block);
    for (unsigned long i = 0; i < n; ++i)
        units[i] = static_cast<WCHAR_T>(text[i]);
    units[n] = 0;
    return units;
}
}  // namespace

WCHAR_T* AllocAndConvert(IMemoryManager* memory, const wchar_t* text, unsigned long* length)
{
    return allocAndConvert(memory, text, length);
}

WCHAR_T* AllocAndConvert(IMemoryManager* memory, const WCHAR_T* text, unsigned long* length)
{
    return allocAndConvert(memory, text, length);
}

// ---- Base64 ----

namespace {

// The position of a character is its six-bit value. The encoder indexes this string, and the
// decoder builds its table from it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its six-bit value and says whether a group may start with it. Bytes without a
// value count as zero bits.
struct DecodeTable {
    unsigned char value[256];
    bool accepted[256];
    DecodeTable()
    {
        for (int i = 0; i < 256; ++i) {
            value[i] = 0;
            accepted[i] = false;
        }
        for (int i = 0; i < 64; ++i) {
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
            accepted[static_cast<unsigned char>(kAlphabet[i])] = true;
        }
        const auto at = [](char c) { return static_cast<unsigned char>(c); };
        value[at('-')] = 62;
        value[at('_')] = 63;
        // '-' and '_' may start a group. The ',' and '.' below get values but stay unaccepted, so
        // they count inside a group and are skipped in front of one.
        accepted[at('-')] = accepted[at('_')] = true;
        value[at(',')] = 63;
        value[at('.')] = 62;
    }
};

const DecodeTable& decodeTable()
{
    // Built on first use and then shared. The language makes this initialisation happen once, even
    // with several threads.
    static const DecodeTable table;
    return table;
}

}  // namespace

std::string b64encode(const unsigned char* data, const unsigned long& size)
{
    std::string out;
    if (!data || size == 0)
        return out;
    // Each started group of three bytes takes four characters: size 4 gives 6 / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    unsigned long i = 0;
    for (; i + 2 < size; i += 3) {
        // The bytes 4D 61 6E join to 0x4D616E, which splits into 19, 22, 5 and 46, or "TWFu".
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // The missing low bits are zero and '=' fills the group: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (size - i == 1) {
        unsigned v = data[i] << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (size - i == 2) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_encode(const unsigned char* data, const unsigned long& size)
{
    return b64encode(data, size);
}

std::string base64_encode(const char* data, const unsigned long& size)
{
    return b64encode(reinterpret_cast<const unsigned char*>(data), size);
}

// Decodes padded and unpadded text. Whole groups are handled by the loop and the last one or two
// bytes separately, into a buffer whose size is fixed beforehand from the text length alone.
std::string b64decode(const char* text, const unsigned long& size)
{
    std::string out;
    if (!text || size == 0)
        return out;
    const DecodeTable& table = decodeTable();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned long n = size;
    const unsigned long rest = n % 4;
    const bool endsEq = s[n - 1] == '=';
    // A lone character after the last group carries only six bits: it yields no byte.
    const bool tail1 = rest == 2 || rest == 3 || (rest == 0 && endsEq);
    // A second tail byte needs three characters in the last group. "TWE=" has it, "TQ==" does not,
    // because its third character is padding.
    const bool tail2 = rest == 3 || (rest == 0 && endsEq && !(n >= 2 && s[n - 2] == '='));
    // Counts the characters in whole groups before the tail. For "TQ==" this is 3 / 4 * 4 = 0 and
    // the output has one byte; for "TWFuTQ" it is 4 and the output has 3 + 1 bytes.
    const unsigned long L = (tail1 ? n - 1 : n) / 4 * 4;
    out.assign(L / 4 * 3 + (tail1 ? 1 : 0) + (tail2 ? 1 : 0), '\0');
    // Past the end the value is zero, which is needed because skipping can shift a group so that
    // it reaches beyond L.
    auto at = [&](unsigned long i) -> unsigned { return i < n ? table.value[s[i]] : 0u; };
    unsigned long pos = 0;
    unsigned long w = 0;
    while (pos < L) {
        // Unaccepted characters are skipped only in front of a group; inside one they add their
        // table value. Every group starts below L and advances by four, so at most L / 4 groups
        // are written and the buffer is not overrun.
        while (pos < L && !table.accepted[s[pos]])
            ++pos;
        if (pos >= L)
            break;
        unsigned v = (at(pos) << 18) | (at(pos + 1) << 12) | (at(pos + 2) << 6) | at(pos + 3);
        out[w++] = static_cast<char>((v >> 16) & 0xFF);
        out[w++] = static_cast<char>((v >> 8) & 0xFF);
        out[w++] = static_cast<char>(v & 0xFF);
        pos += 4;
    }
    // The tail is read at L, not at pos. "TQ==" gives (19 << 2) | (16 >> 4) = 77, which is "M".
    if (tail1)
        out[w++] = static_cast<char>(((at(L) << 2) | (at(L + 1) >> 4)) & 0xFF);
    if (tail2)
        out[w++] = static_cast<char>((((at(L + 1) & 0x0F) << 4) | (at(L + 2) >> 2)) & 0xFF);
    return out;
}

std::string base64_decode(const char* text, const unsigned long& size)
{
    return b64decode(text, size);
}

std::string raw2Base64(const std::string& bytes)
{
    return b64encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64_encode(const std::string& bytes)
{
    return raw2Base64(bytes);
}

std::string base642Raw(const std::string& text)
{
    return b64decode(text.data(), text.size());
}

std::string base64_decode(const std::string& text)
{
    return base642Raw(text);
}

std::wstring raw2Base64(const std::wstring& text)
{
    // The text is encoded as its UTF-8 bytes, not as its wide elements.
    return str2wstr(raw2Base64(wstr2str(text)));
}

std::wstring base642Raw(const std::wstring& text)
{
    // The decoded bytes are read as UTF-8, so this form suits text only: bytes that are not valid
    // UTF-8 disappear. Binary data needs the narrow overload.
    return str2wstr(base642Raw(wstr2str(text)));
}

// The suffix comes before the prefix in the parameter list, though the prefix is written first.
std::string string2hex(const unsigned char* data, unsigned long size, const std::string& suffix,
                       const std::string& prefix)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    if (!data || size == 0)
        return out;
    out.reserve(size * (2 + suffix.size() + prefix.size()));
    // Both additions surround each byte, the last one included: 0A FF with prefix "0x" and suffix
    // " " gives "0x0A 0xFF ", ending in a space.
    for (unsigned long i = 0; i < size; ++i) {
        out += prefix;
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
        out += suffix;
    }
    return out;
}

std::string string2hex(const std::string& bytes, const std::string& suffix, const std::string& prefix)
{
    return string2hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), suffix, prefix);
}

// Keeps the width of a number and the kind of a string, unlike var2tvar(), which reduces values to
// three host types.
bool make_variant(tVariant* value, const PVariant& variant, IMemoryManager* memory)
{
    if (!value)
        return false;
    // Each branch sets its real type after its payload, so a missing manager, a failed allocation
    // or an unknown kind leaves TV_EMPTY.
    value->type = TV_EMPTY;
    const uint64_t w = variant.valueWord();
    switch (variant.type()) {
    case PVariant::vtBool:
        value->value.b = variant.toBool();
        value->type = TV_BOOL;
        return true;
    case 0x102:
    case 0x103:
    case 0x10C:
        // The low byte is copied unchanged under a signed tag, so 0xFF is read back by var2var()
        // as -1.
        value->value.u8 = static_cast<uint8_t>(w);
        value->type = TV_I1;
        return true;
    case 0x104:
    case 0x105:
    case 0x10D:
        value->value.u16 = static_cast<uint16_t>(w);
        value->type = TV_I2;
        return true;
    case PVariant::vtLong: {
        // A long that does not fit 32 bits travels whole, as a 64-bit integer.
        const long long v = static_cast<long long>(w);
        // 2147483647 still goes out as TV_I4, while 2147483648 becomes TV_I8.
        if (v < INT32_MIN || v > INT32_MAX) {
            value->value.i64 = v;
            value->type = TV_I8;
            return true;
        }
        value->value.u32 = static_cast<uint32_t>(w);
        value->type = TV_I4;
        return true;
    }
    case 0x106:
    case 0x107:
    case 0x109:
    case 0x10E:
        // These kinds are not range-checked: the low 32 bits are sent as they are.
        value->value.u32 = static_cast<uint32_t>(w);
        value->type = TV_I4;
        return true;
    case 0x10A:
    case 0x10B:
    case 0x10F:
        value->value.u64 = w;
        value->type = TV_I8;
        return true;
    case PVariant::vtFloat:
        value->value.r4 = variant.toFloat();
        value->type = TV_R4;
        return true;
    case PVariant::vtDouble:
        value->value.r8 = variant.toDouble();
        value->type = TV_R8;
        return true;
    case PVariant::vtString: {
        if (!memory)
            return false;
        // The byte string is sent with its full length, so zero bytes inside it survive. The wide
        // kinds below stop at their first zero unit.
        const std::string text = variant.toStdString();
        void* block = nullptr;
        if (!allocate(memory, &block, static_cast<unsigned long>(text.size() + 1)))
            return false;
        std::memcpy(block, text.data(), text.size());
        static_cast<char*>(block)[text.size()] = 0;
        value->value.str.ptr = static_cast<char*>(block);
        value->value.str.len = static_cast<uint32_t>(text.size());
        value->type = TV_PSTR;
        return true;
    }
    case PVariant::vtWString:
    case PVariant::vtPString: {
        if (!memory)
            return false;
        const PString text = variant.toPString();
        std::size_t n = 0;
        while (n < text.size() && text[static_cast<int>(n)] != 0)
            ++n;
        void* block = nullptr;
        if (!allocate(memory, &block, static_cast<unsigned long>((n + 1) * sizeof(WCHAR_T))))
            return false;
        WCHAR_T* units = static_cast<WCHAR_T*>(block);
        for (std::size_t i = 0; i < n; ++i)
            units[i] = text[static_cast<int>(i)];
        units[n] = 0;
        value->value.wstr.ptr = units;
        value->value.wstr.len = static_cast<uint32_t>(n);
        value->type = TV_PWSTR;
        return true;
    }
    case PVariant::vtByteArray: {
        if (!memory)
            return false;
        const PByteArray bytes = variant.toByteArray();
        const unsigned long n = bytes.size();
        void* block = nullptr;
        // The extra byte gives an empty array a block as well, so it arrives as a blob of length
        // 0, which blob2var() would refuse.
        if (!allocate(memory, &block, n + 1))
            return false;
        // memcpy must not be given a null pointer even for zero bytes, so an empty array skips it.
        if (n)
            std::memcpy(block, bytes.constData(), n);
        static_cast<char*>(block)[n] = 0;
        value->value.blob.ptr = static_cast<char*>(block);
        value->value.blob.len = static_cast<uint32_t>(n);
        value->type = TV_BLOB;
        return true;
    }
    default:
        return false;
    }
}

// Gives a default variant for null and for types not listed. It does not exactly undo
// make_variant(): the narrow integer kinds come back as int.
PVariant var2var(const tVariant* value)
{
    if (!value)
        return PVariant();
    switch (value->type) {
    case TV_I2:
    case TV_I4:
    case TV_ERROR:
    case TV_I1:
    case TV_UI1:
    case TV_UI2:
    case TV_INT:
    case TV_HRESULT:
        return PVariant(static_cast<int>(smallInteger(*value)));
    case TV_UI4:
    case TV_UINT:
        // Unsigned host values stay unsigned: 2^31 and above must not turn negative.
        return PVariant(static_cast<unsigned int>(value->value.u32));
    case TV_R4:
        return PVariant(value->value.r4);
    case TV_R8:
        return PVariant(value->value.r8);
    case TV_PSTR:
        if (!value->value.str.ptr)
            return PVariant(std::string());
        // Built from pointer and length, so no terminator is needed and zero bytes are kept.
        return PVariant(std::string(value->value.str.ptr, value->value.str.len));
    case TV_BOOL:
        // Read as a byte, because a bool member holding anything but 0 or 1 is undefined to read.
        // Any nonzero byte counts as true.
        return PVariant(value->value.u8 != 0);
    case TV_I8:
        return PVariant(static_cast<long long>(value->value.i64));
    case TV_UI8:
        return PVariant(static_cast<unsigned long long>(value->value.u64));
    case TV_PWSTR: {
        // Widened unit by unit and cut back on construction: the wide kind with the host's units.
        return PVariant(PString(value).toStdWString());
    }
    case TV_BLOB:
        return PVariant(var2blob(value));
    default:
        return PVariant();
    }
}

}  // namespace player

namespace player {

namespace {
const char kConversionModule[] = "NativeAPI/player/pconversion";

// Gives errors raised here the same code 2 and module name, with 0 for the line. The method name
// tells them apart.
PError conversionError(const std::string& message, const char* method)
{
    return PError(2, PString(message), PString(kConversionModule), PString(method), 0);
}

// NaN and values beyond the int range have no integer to give.
bool truncates(double number, int& out)
{
    // NaN fails both comparisons, which is why the test is negated. The bounds are exclusive since
    // the fraction is cut: 2147483647.9 still gives 2147483647, and 2147483648.0 is refused.
    if (!(number > -2147483649.0 && number < 2147483648.0))
        return false;
    out = static_cast<int>(number);
    return true;
}
}  // namespace

// Accepts the same types as the overload with a bool answer, but also refuses floating values
// outside the int range. It returns 0 on failure, and since 0 is also a valid number, only the
// error tells the two apart.
int var2int(const tVariant* value, PError* error)
{
    PError outcome;
    int result = 0;
    const char* const failed = "var->int convertion suddenly failed";
    try {
        if (!value) {
            outcome = conversionError("source data corrupted", "var2int");
        } else {
            switch (value->type) {
            case TV_I2:
            case TV_I4:
            case TV_ERROR:
            case TV_UI1:
                result = smallInteger(*value);
                break;
            case TV_R4:
                if (!truncates(value->value.r4, result))
                    outcome = conversionError(failed, "var2int");
                break;
            case TV_R8:
                if (!truncates(value->value.r8, result))
                    outcome = conversionError(failed, "var2int");
                break;
            default:
                outcome = conversionError(failed, "var2int");
                break;
            }
        }
    } catch (const std::exception& e) {
        outcome = conversionError(e.what(), "var2int");
    } catch (...) {
        outcome = conversionError("unexpected var->int conversion error", "var2int");
    }
    if (outcome.code() != 0)
        result = 0;
    // Written on success too, so an error left from an earlier call is cleared.
    if (error)
        *error = outcome;
    return result;
}

bool pstr2var(tVariant* value, const PString& text, IMemoryManager* memory)
{
    // The text is cut at its first zero unit, and the answer is false when the value or the
    // manager is null.
    return _vornstr2var(value, text.toVornString(), memory);
}

PError var2tvar(const PVariant& variant, tVariant* value, IMemoryManager* memory)
{
    try {
        if (!value)
            return conversionError("dest pointer corrupted", "var2tvar");
        // The mask drops the exact kind and keeps its family: 0x106 becomes 0x100. What lies
        // outside the two numeric families is sent as wide text.
        const int family = variant.type() & 0xF00;
        if (family == PVariant::familyInteger) {
            // The number passes through toInt() and goes out as TV_I4 whatever its original width,
            // so make_variant() is the one to use for 64-bit values.
            int2var(value, static_cast<unsigned long long>(static_cast<long long>(variant.toInt())), TV_I4);
        } else if (family == PVariant::familyFloating) {
            double2var(value, variant.toDouble(), TV_R8);
        } else {
            _vornstr2var(value, variant.toPString().toVornString(), memory);
        }
        return PError();
    } catch (const PError& e) {
        // An error thrown by a conversion is returned unchanged, with its own code. Other
        // exceptions become code 2 without a message.
        return e;
    } catch (...) {
        return conversionError(std::string(), "var2tvar");
    }
}

}  // namespace player
