/*
 * Runs an add-in library inside a test process and keeps what passes between the two. AddInLibrary
 * loads the module and creates an AddInObject, which owns the HostConnection that receives
 * callbacks and the HostMemory that supplies shared blocks. Calls turn a Value into a tVariant,
 * pass it to the component, then copy the answer back and free the blocks HostMemory knows. That
 * block table is the shared state: it decides what may be freed and how far a text may be read. An
 * object must be closed while its library is still loaded, so each object holds a reference to it.
 */
#include "AddInHost.h"

#include <dlfcn.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace addinhost {

namespace {

const unsigned kReplacement = 0xFFFD;
const unsigned char kFillByte = 0xA5;

// Encodes one code point as one to four bytes and does no checking of its own. Callers pass either
// a decoded value or kReplacement, so a lone surrogate must be filtered out before this point.
void appendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three-byte form, with the top four bits in the lead byte and six in each of the others.
        // U+20AC gives 0xE0|2, 0x80|2 and 0x80|0x2C, which is E2 82 AC.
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

// Gives the shortest of two precisions that reads back as the same double. 0.1 stays "0.1" at 15
// digits, while 0.1 + 0.2 prints as "0.3" there, reads back as a different number, and so is
// printed again with 17 digits as 0.30000000000000004.
std::string formatDouble(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    if (std::strtod(buffer, nullptr) != v)
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// Accepts a decimal number only when the text is used up to its end and the value lies within both
// bounds, which are inclusive. On failure *out is left as it was.
bool parseInteger(const std::string& text, long long minimum, long long maximum, long long* out)
{
    // strtoll reads an empty text as 0 and leaves end on the terminator, so the checks below would
    // let it through.
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < minimum || v > maximum)
        return false;
    *out = v;
    return true;
}

// A text shorter than the prefix compares unequal, so no length check is needed. *rest is written
// only on a match.
bool startsWith(const std::string& text, const char* prefix, std::string* rest)
{
    std::size_t n = std::strlen(prefix);
    if (text.compare(0, n, prefix) != 0)
        return false;
    *rest = text.substr(n);
    return true;
}

} // namespace

// Decodes strictly and moves on by one byte after a bad sequence, so the bytes behind it get their
// own chance. A text cut off after E2 82 yields two U+FFFD, one for the lead byte and one for the
// stray continuation byte; an ASCII letter after a broken lead byte survives.
HostString toUtf16(const std::string& text)
{
    HostString out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned cp = kReplacement;
        std::size_t length = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            // Picks the number of continuation bytes from the lead byte. C0 and C1 could only
            // start overlong forms and F5 upwards would exceed U+10FFFF, so they get -1, as do
            // stray continuation bytes.
            int extra = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : -1;
            if (extra > 0) {
                // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one,
                // two or three further bytes. For C3 A9, C3 leaves 3, and the loop then makes (3
                // << 6) | 0x29 = 0xE9.
                unsigned v = c & (0x3F >> extra);
                bool good = true;
                for (int k = 1; k <= extra; ++k) {
                    if (i + k >= n || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                        good = false;
                        break;
                    }
                    v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
                }
                static const unsigned minimum[] = {0, 0x80, 0x800, 0x10000};
                // Refuses overlong forms, values above U+10FFFF and encoded surrogates. E0 80 80
                // decodes to 0, which is below the 0x800 minimum for three bytes. On refusal cp
                // and length keep their defaults, the replacement and a step of one byte.
                if (good && v >= minimum[extra] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    length = 1 + extra;
                }
            }
        }
        // Splits code points beyond 16 bits into a surrogate pair. U+1F600 less 0x10000 is 0xF600,
        // whose upper ten bits are 0x3D and lower ten 0x200, giving D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<WCHAR_T>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<WCHAR_T>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<WCHAR_T>(cp));
        }
        i += length;
    }
    return out;
}

// Converts exactly the given number of units, so zero units inside the text are kept and no
// terminator is needed. A null pointer gives an empty string.
std::string toUtf8(const WCHAR_T* text, std::size_t units)
{
    std::string out;
    if (!text)
        return out;
    for (std::size_t i = 0; i < units; ++i) {
        unsigned u = text[i];
        // The i + 1 < units test must come before the reads of the next unit, as a high surrogate
        // may be the last one. Such a half pair falls to the next branch and becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// For terminated text only: it counts units up to the first zero with no other bound. The
// callbacks of HostConnection rely on the null check here for optional texts.
std::string toUtf8(const WCHAR_T* text)
{
    if (!text)
        return std::string();
    std::size_t n = 0;
    while (text[n])
        ++n;
    return toUtf8(text, n);
}

// ---------------------------------------------------------------------------------------
// HostMemory

HostMemory::~HostMemory()
{
    for (auto& block : blocks)
        std::free(const_cast<void*>(block.first));
}

// Records each block under its start address, the key for all later ownership checks. On failure
// *block is not touched and failedCount goes up; a null block argument fails without being
// counted.
bool HostMemory::AllocMemory(void** block, unsigned long size)
{
    if (!block)
        return false;
    if (failing) {
        ++failedCount;
        return false;
    }
    // A zero-byte request still gets a distinct block, as malloc(0) may not.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        ++failedCount;
        return false;
    }
    std::memset(p, kFillByte, size ? size : 1);
    blocks[p] = size;
    ++allocCount;
    *block = p;
    return true;
}

// Clears the caller's pointer even when the block was unknown to release, so calling this again
// through the same pointer does nothing.
void HostMemory::FreeMemory(void** block)
{
    if (!block || !*block)
        return;
    release(*block);
    *block = nullptr;
}

// Only start addresses of live blocks are freed. A second free of the same block, or a pointer
// into its middle, is not in the map and adds to badFreeCount instead of reaching std::free.
void HostMemory::release(const void* block)
{
    auto it = blocks.find(block);
    if (it == blocks.end()) {
        ++badFreeCount;
        return;
    }
    std::free(const_cast<void*>(it->first));
    blocks.erase(it);
}

bool HostMemory::owns(const void* block) const { return block && blocks.count(block) != 0; }

// Answers the size that was asked for, so a live zero-byte block also gives 0. Use owns to tell it
// from an unknown pointer.
std::size_t HostMemory::blockSize(const void* block) const
{
    auto it = blocks.find(block);
    return it == blocks.end() ? 0 : it->second;
}

// Looks at whole units inside the recorded size and never beyond it. With 2-byte units, "ab" plus
// its terminator fills 6 bytes, or 3 units, and the answer is 2. -1 stands for no zero unit, an
// unknown block or a unit size of 0.
long HostMemory::textUnits(const void* block, std::size_t unitSize) const
{
    auto it = blocks.find(block);
    if (it == blocks.end() || unitSize == 0)
        return -1;
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    const std::size_t units = it->second / unitSize;
    for (std::size_t i = 0; i < units; ++i) {
        bool zero = true;
        // A unit counts as zero only if all its bytes are. The letter 'a' in UTF-16 has one zero
        // byte and must not end the text.
        for (std::size_t k = 0; k < unitSize; ++k)
            zero = zero && bytes[i * unitSize + k] == 0;
        if (zero)
            return static_cast<long>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// HostConnection

HostConnection::HostConnection() : appVersion(toUtf16("10.0.2.4")), userAgent(toUtf16("addinhost"))
{
    // info points into the two member strings, so they must not be changed or reassigned while an
    // add-in may hold the pointer from GetPlatformInfo.
    info.appVersion = appVersion.c_str();
    info.userAgent = userAgent.c_str();
    info.appKind = 0;
}

void HostConnection::say(const std::string& line)
{
    if (echo)
        echo(line);
}

// Copies both texts into UTF-8 before returning, so the record does not depend on the add-in's
// buffers. The error is stored first and then echoed.
bool HostConnection::AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* description, long scode)
{
    RecordedError error;
    error.code = code;
    error.source = toUtf8(source);
    error.description = toUtf8(description);
    error.status = scode;
    errorList.push_back(error);
    say("AddError: " + std::to_string(code) + " " + error.source + " " + error.description + " " +
        std::to_string(scode));
    return true;
}

bool HostConnection::Read(const WCHAR_T*, tVariant* value, long* errorCode, WCHAR_T**)
{
    // The test host keeps no profile.
    if (errorCode)
        *errorCode = 0;
    if (value) {
        // Clears the whole variant before setting its type, so the add-in finds no leftover
        // pointer or length in it.
        std::memset(value, 0, sizeof(*value));
        value->type = TV_NULL;
    }
    return false;
}

bool HostConnection::Write(const WCHAR_T*, tVariant*) { return true; }

bool HostConnection::RegisterProfileAs(const WCHAR_T*) { return true; }

// The depth is only kept for GetEventBufferDepth to return. It does not limit eventList, which
// takes every ExternalEvent.
bool HostConnection::SetEventBufferDepth(long depth)
{
    this->depth = depth;
    return true;
}

long HostConnection::GetEventBufferDepth() { return depth; }

bool HostConnection::ExternalEvent(const WCHAR_T* source, const WCHAR_T* message, const WCHAR_T* data)
{
    RecordedEvent event{toUtf8(source), toUtf8(message), toUtf8(data)};
    eventList.push_back(event);
    say("ExternalEvent: " + event.source + " " + event.message + " " + event.data);
    return true;
}

// Recorded events stay in place so that a test can still inspect them; clearRecords is what
// empties the list.
void HostConnection::CleanEventBuffer() {}

// Only the latest text is kept, unlike errors, events and boxes, which pile up in lists.
bool HostConnection::SetStatusLine(const WCHAR_T* text)
{
    status = toUtf8(text);
    say("StatusLine: " + status);
    return true;
}

void HostConnection::ResetStatusLine() { status.clear(); }

// Each interface is a separate base class with its own address inside this object, so the cast to
// the right base must happen before the conversion to IInterface. An interface not listed gives
// null.
IInterface* HostConnection::GetInterface(Interfaces iface)
{
    switch (iface) {
    case InterfaceMsgBox:
        return static_cast<IMsgBoxN*>(this);
    case InterfacePlatformInfo:
        return static_cast<IPlatformInfoN*>(this);
    case InterfaceAttachedInfo:
        return static_cast<IAttachedInfoN*>(this);
    }
    return nullptr;
}

// Answers at once with the preset confirmAnswer, so no test waits for a user. The question is
// recorded even when the add-in passes no place for the answer.
bool HostConnection::Confirm(const WCHAR_T* text, tVariant* answer)
{
    RecordedMessageBox box;
    box.kind = RecordedMessageBox::Confirm;
    box.text = toUtf8(text);
    boxList.push_back(box);
    say("Confirm: " + box.text);
    if (answer) {
        std::memset(answer, 0, sizeof(*answer));
        answer->type = TV_BOOL;
        answer->value.b = confirmAnswer;
    }
    return true;
}

bool HostConnection::Alert(const WCHAR_T* text)
{
    RecordedMessageBox box;
    box.kind = RecordedMessageBox::Alert;
    box.text = toUtf8(text);
    boxList.push_back(box);
    say("Alert: " + box.text);
    return true;
}

const PlatformInfo* HostConnection::GetPlatformInfo() { return &info; }

const void* HostConnection::GetAttachedInfo() { return nullptr; }

// Empties the records only. The confirm answer, the event buffer depth and the echo function are
// settings and stay.
void HostConnection::clearRecords()
{
    errorList.clear();
    eventList.clear();
    boxList.clear();
    status.clear();
}

// ---------------------------------------------------------------------------------------
// Values

Value Value::null()
{
    Value v;
    v.type = TV_NULL;
    return v;
}

Value Value::fromBool(bool b)
{
    Value v;
    v.type = TV_BOOL;
    v.boolean = b;
    return v;
}

Value Value::fromInt(int32_t i)
{
    Value v;
    v.type = TV_I4;
    v.integer = i;
    return v;
}

Value Value::fromInt64(int64_t i)
{
    Value v;
    v.type = TV_I8;
    v.integer = i;
    return v;
}

Value Value::fromDouble(double d)
{
    Value v;
    v.type = TV_R8;
    v.real = d;
    return v;
}

Value Value::fromText(const std::string& utf8)
{
    Value v;
    v.type = TV_PWSTR;
    v.text = utf8;
    return v;
}

Value Value::fromNarrow(const std::string& bytes)
{
    Value v;
    v.type = TV_PSTR;
    v.text = bytes;
    return v;
}

Value Value::fromBlob(const std::string& bytes)
{
    Value v;
    v.type = TV_BLOB;
    v.bytes = bytes;
    return v;
}

// The prefix shows the group of types, not the exact one: all the smaller integer types print as
// "int:". A blob prints only its size, so that text cannot be parsed back into the same value.
std::string Value::toString() const
{
    switch (type) {
    case TV_EMPTY:
        return "empty";
    case TV_NULL:
        return "null";
    case TV_BOOL:
        return boolean ? "bool:true" : "bool:false";
    case TV_I2: case TV_I4: case TV_ERROR: case TV_I1: case TV_UI1: case TV_UI2: case TV_UI4:
    case TV_INT: case TV_UINT: case TV_HRESULT:
        return "int:" + std::to_string(integer);
    case TV_I8:
        return "int64:" + std::to_string(integer);
    case TV_UI8:
        // The 64 bits are held in a signed field, so they are cast back for printing. A stored -1
        // prints as 18446744073709551615.
        return "int64:" + std::to_string(static_cast<uint64_t>(integer));
    case TV_R4: case TV_R8:
        return "double:" + formatDouble(real);
    case TV_PWSTR:
        return "str:" + text;
    case TV_PSTR:
        return "astr:" + text;
    case TV_BLOB:
        return "blob:" + std::to_string(bytes.size()) + " bytes";
    default:
        return "type" + std::to_string(type);
    }
}

// Text without a known prefix becomes a string, so "5" is a text and "int:5" a number. To pass a
// text that itself begins with a prefix, put "str:" in front: "str:int:5" gives "int:5". On
// failure *value is unchanged, and error may be null.
bool parseValue(const std::string& text, Value* value, std::string* error)
{
    std::string rest;
    long long n = 0;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (text == "empty") {
        *value = Value::empty();
    } else if (text == "null") {
        *value = Value::null();
    } else if (startsWith(text, "bool:", &rest)) {
        if (rest == "true" || rest == "1")
            *value = Value::fromBool(true);
        else if (rest == "false" || rest == "0")
            *value = Value::fromBool(false);
        else
            return fail("bad boolean \"" + rest + "\" (true, false, 1 or 0)");
    } else if (startsWith(text, "int:", &rest)) {
        if (!parseInteger(rest, INT32_MIN, INT32_MAX, &n))
            return fail("bad 32-bit integer \"" + rest + "\"");
        *value = Value::fromInt(static_cast<int32_t>(n));
    } else if (startsWith(text, "int64:", &rest)) {
        if (!parseInteger(rest, LLONG_MIN, LLONG_MAX, &n))
            return fail("bad 64-bit integer \"" + rest + "\"");
        *value = Value::fromInt64(n);
    } else if (startsWith(text, "double:", &rest)) {
        char* end = nullptr;
        errno = 0;
        double d = std::strtod(rest.c_str(), &end);
        // The empty check is needed because strtod stops on the terminator of an empty text as if
        // all had been read. errno catches numbers out of range, such as 1e999.
        if (rest.empty() || *end != '\0' || errno != 0)
            return fail("bad number \"" + rest + "\"");
        *value = Value::fromDouble(d);
    } else if (startsWith(text, "str:", &rest)) {
        *value = Value::fromText(rest);
    } else if (startsWith(text, "astr:", &rest)) {
        *value = Value::fromNarrow(rest);
    } else if (startsWith(text, "file:", &rest)) {
        std::ifstream in(rest, std::ios::binary);
        if (!in)
            return fail("cannot read file \"" + rest + "\"");
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return fail("cannot read file \"" + rest + "\"");
        *value = Value::fromBlob(bytes);
    } else {
        *value = Value::fromText(text);
    }
    return true;
}

// Copies by the stated length, not up to a terminator, so inner zeros are kept. Block facts are
// filled in only for pointers that memory owns; otherwise blockSize stays 0 and zeroTerminated
// false. An unhandled type keeps its number with no content.
Value fromVariant(const tVariant& variant, const HostMemory* memory)
{
    Value v;
    v.type = variant.type;
    const tVariant::Value& x = variant.value;
    switch (variant.type) {
    case TV_I2: v.integer = x.i16; break;
    case TV_I4: case TV_ERROR: case TV_INT: case TV_HRESULT: v.integer = x.i32; break;
    case TV_I1: v.integer = x.i8; break;
    case TV_UI1: v.integer = x.u8; break;
    case TV_UI2: v.integer = x.u16; break;
    case TV_UI4: case TV_UINT: v.integer = x.u32; break;
    case TV_I8: case TV_UI8: v.integer = x.i64; break;
    case TV_R4: v.real = x.r4; break;
    case TV_R8: v.real = x.r8; break;
    case TV_BOOL: v.boolean = x.b; break;
    case TV_PSTR:
        if (x.str.ptr) {
            v.text.assign(x.str.ptr, x.str.len);
            if (memory && memory->owns(x.str.ptr)) {
                v.blockSize = memory->blockSize(x.str.ptr);
                // The size test comes first so that the byte after the text is read only if it
                // lies in the block. A length of 3 needs a block of at least 4 bytes.
                v.zeroTerminated = v.blockSize > x.str.len && x.str.ptr[x.str.len] == 0;
            }
        }
        break;
    case TV_PWSTR:
        if (x.wstr.ptr) {
            v.text = toUtf8(x.wstr.ptr, x.wstr.len);
            if (memory && memory->owns(x.wstr.ptr)) {
                v.blockSize = memory->blockSize(x.wstr.ptr);
                // The size is in bytes and the length in units: 3 units of 2 bytes need 8 bytes
                // with the terminator. The length is widened before adding 1, so the sum is made
                // in size_t.
                v.zeroTerminated = v.blockSize >= (static_cast<std::size_t>(x.wstr.len) + 1) * sizeof(WCHAR_T) &&
                                   x.wstr.ptr[x.wstr.len] == 0;
            }
        }
        break;
    case TV_BLOB:
        if (x.blob.ptr) {
            v.bytes.assign(x.blob.ptr, x.blob.len);
            if (memory && memory->owns(x.blob.ptr))
                v.blockSize = memory->blockSize(x.blob.ptr);
        }
        break;
    default:
        break;
    }
    return v;
}

// Inverse of fromVariant. The caller owns the block it makes and must hand the variant to
// releaseVariant or invoke.
bool toVariant(const Value& value, tVariant* variant, HostMemory& memory)
{
    // Cleared first so that a failed conversion leaves a null pointer behind. Callers then run
    // releaseVariant on it without freeing anything.
    std::memset(variant, 0, sizeof(*variant));
    variant->type = static_cast<uint16_t>(value.type);
    tVariant::Value& x = variant->value;
    switch (value.type) {
    case TV_EMPTY: case TV_NULL: break;
    case TV_BOOL: x.b = value.boolean; break;
    case TV_I2: x.i16 = static_cast<int16_t>(value.integer); break;
    case TV_I4: case TV_ERROR: case TV_INT: case TV_HRESULT: x.i32 = static_cast<int32_t>(value.integer); break;
    case TV_I1: x.i8 = static_cast<int8_t>(value.integer); break;
    case TV_UI1: x.u8 = static_cast<uint8_t>(value.integer); break;
    case TV_UI2: x.u16 = static_cast<uint16_t>(value.integer); break;
    case TV_UI4: case TV_UINT: x.u32 = static_cast<uint32_t>(value.integer); break;
    case TV_I8: case TV_UI8: x.i64 = value.integer; break;
    case TV_R4: x.r4 = static_cast<float>(value.real); break;
    case TV_R8: x.r8 = value.real; break;
    case TV_PSTR: {
        void* block = nullptr;
        if (!memory.AllocMemory(&block, static_cast<unsigned long>(value.text.size() + 1)))
            return false;
        std::memcpy(block, value.text.data(), value.text.size());
        static_cast<char*>(block)[value.text.size()] = 0;
        x.str.ptr = static_cast<char*>(block);
        // The length leaves out the terminator: "abc" takes a 4-byte block and a length of 3.
        x.str.len = static_cast<uint32_t>(value.text.size());
        break;
    }
    case TV_PWSTR: {
        HostString units = toUtf16(value.text);
        void* block = nullptr;
        if (!memory.AllocMemory(&block, static_cast<unsigned long>((units.size() + 1) * sizeof(WCHAR_T))))
            return false;
        // Copies one unit more than the text has, as c_str() supplies the terminator.
        std::memcpy(block, units.c_str(), (units.size() + 1) * sizeof(WCHAR_T));
        x.wstr.ptr = static_cast<WCHAR_T*>(block);
        x.wstr.len = static_cast<uint32_t>(units.size());
        break;
    }
    case TV_BLOB: {
        // An empty blob is passed as a null pointer with length 0 and takes no block.
        if (value.bytes.empty())
            break;
        void* block = nullptr;
        if (!memory.AllocMemory(&block, static_cast<unsigned long>(value.bytes.size())))
            return false;
        std::memcpy(block, value.bytes.data(), value.bytes.size());
        x.blob.ptr = static_cast<char*>(block);
        x.blob.len = static_cast<uint32_t>(value.bytes.size());
        break;
    }
    default:
        return false;
    }
    return true;
}

namespace {

// Gives the pointer a variant carries, or null for types without one. It says nothing about
// ownership, which callers check with HostMemory::owns.
const void* blockOf(const tVariant& variant)
{
    switch (variant.type) {
    case TV_PSTR: return variant.value.str.ptr;
    case TV_PWSTR: return variant.value.wstr.ptr;
    case TV_BLOB: return variant.value.blob.ptr;
    default: return nullptr;
    }
}

} // namespace

// Foreign pointers are skipped rather than passed to release, where they would count as bad frees.
// The variant is cleared in either case, so releasing it twice does nothing more.
void releaseVariant(tVariant* variant, HostMemory& memory)
{
    if (!variant)
        return;
    const void* block = blockOf(*variant);
    if (block && memory.owns(block))
        memory.release(block);
    std::memset(variant, 0, sizeof(*variant));
}

const char* statusText(Status status)
{
    switch (status) {
    case Status::Ok: return "ok";
    case Status::Failed: return "failed";
    case Status::NotFound: return "not found";
    case Status::NotReadable: return "not readable";
    case Status::NotWritable: return "not writable";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------
// AddInObject

AddInObject::AddInObject(std::shared_ptr<AddInLibrary> library)
    : library(std::move(library)), connection(new HostConnection), hostMemory(new HostMemory)
{
}

// Runs close before the members go away, since Done may still call the connection or the memory
// manager. The library reference is declared first and so is dropped last.
AddInObject::~AddInObject() { close(); }

long AddInObject::close()
{
    if (closed)
        return 0;
    // Set before Done is called, so a later call, including the one from the destructor, answers 0
    // and does not end the object twice.
    closed = true;
    if (!object)
        return 0;
    object->Done();
    auto destroy = reinterpret_cast<DestroyObjectFn>(library->symbol("DestroyObject"));
    if (!destroy)
        return -2;
    return destroy(&object);
}

long AddInObject::getInfo() { return object->GetInfo(); }

// Takes over a text that the object allocated: reads it, notes its block facts, then frees it. An
// empty text has isNull false, which sets it apart from a null pointer. A pointer outside host
// memory is read up to its terminator and is not freed.
HostText AddInObject::takeText(const WCHAR_T* text)
{
    HostText result;
    if (!text)
        return result;
    result.isNull = false;
    result.blockSize = hostMemory->blockSize(text);
    long units = hostMemory->textUnits(text);
    result.zeroTerminated = units >= 0;
    // Never read past the block: an unterminated text is taken as far as the block goes.
    if (result.blockSize)
        result.text = toUtf8(text, units >= 0 ? static_cast<std::size_t>(units) : result.blockSize / sizeof(WCHAR_T));
    else
        result.text = toUtf8(text);
    if (hostMemory->owns(text))
        hostMemory->release(text);
    return result;
}

// The answer and the name are reported apart, so a name is taken and freed even when the object
// answers false.
HostText AddInObject::registerExtensionAs(bool* answer)
{
    WCHAR_T* name = nullptr;
    bool ok = object->RegisterExtensionAs(&name);
    if (answer)
        *answer = ok;
    return takeText(name);
}

// The converted name is a temporary that lives only until FindProp returns.
long AddInObject::findProp(const std::string& name) { return object->FindProp(toUtf16(name).c_str()); }

long AddInObject::findMethod(const std::string& name) { return object->FindMethod(toUtf16(name).c_str()); }

HostText AddInObject::propName(long num, long alias) { return takeText(object->GetPropName(num, alias)); }

HostText AddInObject::methodName(long num, long alias) { return takeText(object->GetMethodName(num, alias)); }

Value AddInObject::takeValue(tVariant* variant)
{
    // The copy must come before the release, which frees the block and clears the variant.
    Value v = fromVariant(*variant, hostMemory.get());
    releaseVariant(variant, *hostMemory);
    return v;
}

Status AddInObject::getProp(const std::string& name, Value* value)
{
    long num = findProp(name);
    if (num < 0)
        return Status::NotFound;
    if (!object->IsPropReadable(num))
        return Status::NotReadable;
    return getPropAt(num, value);
}

Status AddInObject::setProp(const std::string& name, const Value& value)
{
    long num = findProp(name);
    if (num < 0)
        return Status::NotFound;
    if (!object->IsPropWritable(num))
        return Status::NotWritable;
    return setPropAt(num, value);
}

Status AddInObject::getPropAt(long num, Value* value)
{
    tVariant variant;
    // Zeroed so that a component that writes nothing leaves no stray pointer for takeValue to
    // follow.
    std::memset(&variant, 0, sizeof(variant));
    bool ok = object->GetPropVal(num, &variant);
    // Done whatever GetPropVal answered, so a block left by a failed call is freed as well. *value
    // is therefore also written on Status::Failed.
    Value v = takeValue(&variant);
    if (value)
        *value = v;
    return ok ? Status::Ok : Status::Failed;
}

Status AddInObject::setPropAt(long num, const Value& value)
{
    tVariant variant;
    if (!toVariant(value, &variant, *hostMemory)) {
        releaseVariant(&variant, *hostMemory);
        return Status::Failed;
    }
    bool ok = object->SetPropVal(num, &variant);
    // The argument block stays the host's and ends here, so the object must copy what it wants to
    // keep. If it already freed the block through the memory manager, the ownership check skips
    // it.
    releaseVariant(&variant, *hostMemory);
    return ok ? Status::Ok : Status::Failed;
}

// Shared last step of call and callAt. It uses up the parameters: on return their blocks are freed
// and the variants cleared, and the results live on as copies.
CallResult AddInObject::invoke(long num, std::vector<tVariant>& params, bool asFunction)
{
    CallResult result;
    result.index = num;
    result.hasResult = asFunction;
    // Input blocks are noted before the call because the object may overwrite a parameter. If it
    // replaces block A with B and also returns B, the set holds A and B, and each is released
    // once.
    std::set<const void*> blocks;
    for (const tVariant& p : params)
        if (const void* b = blockOf(p))
            blocks.insert(b);

    tVariant ret;
    std::memset(&ret, 0, sizeof(ret));
    tVariant* first = params.empty() ? nullptr : params.data();
    const long count = static_cast<long>(params.size());
    bool ok = asFunction ? object->CallAsFunc(num, &ret, first, count) : object->CallAsProc(num, first, count);
    result.status = ok ? Status::Ok : Status::Failed;

    // Everything is read before anything is freed: the add-in may hand one block twice.
    // By-reference parameters may now hold the add-in's blocks; ours are freed as well.
    if (asFunction) {
        result.result = fromVariant(ret, hostMemory.get());
        if (const void* b = blockOf(ret))
            blocks.insert(b);
    }
    for (const tVariant& p : params) {
        result.params.push_back(fromVariant(p, hostMemory.get()));
        if (const void* b = blockOf(p))
            blocks.insert(b);
    }
    // The ownership check leaves out pointers to the add-in's own memory and blocks it has already
    // freed.
    for (const void* b : blocks)
        if (hostMemory->owns(b))
            hostMemory->release(b);
    for (tVariant& p : params)
        std::memset(&p, 0, sizeof(p));
    return result;
}

// An unknown name returns the defaults of CallResult, NotFound and index -1. Failures after that
// carry the method's index, so the two cases can be told apart.
CallResult AddInObject::call(const std::string& name, const std::vector<Value>& args)
{
    CallResult result;
    long num = findMethod(name);
    if (num < 0)
        return result;
    long n = object->GetNParams(num);
    if (n < 0) {
        result.index = num;
        result.status = Status::Failed;
        return result;
    }
    bool hasRet = object->HasRetVal(num);
    std::vector<tVariant> params(static_cast<std::size_t>(n));
    for (tVariant& p : params)
        std::memset(&p, 0, sizeof(p));
    // Arguments beyond the declared count are dropped. With 3 parameters and 1 argument, given is
    // 1 and indexes 1 and 2 are filled with defaults below.
    std::size_t given = std::min(args.size(), params.size());
    for (std::size_t i = 0; i < given; ++i) {
        if (!toVariant(args[i], &params[i], *hostMemory)) {
            // Frees the blocks of the arguments already converted. Entries not reached yet were
            // zeroed above, so they hold nothing to free.
            for (tVariant& p : params)
                releaseVariant(&p, *hostMemory);
            result.index = num;
            result.status = Status::Failed;
            return result;
        }
    }
    for (std::size_t i = given; i < params.size(); ++i)
        object->GetParamDefValue(num, static_cast<long>(i), &params[i]);
    return invoke(num, params, hasRet);
}

// Neither the index nor the number of arguments is compared with what the object declares, so a
// test can see how it reacts to a wrong count.
CallResult AddInObject::callAt(long num, const std::vector<Value>& args, bool asFunction)
{
    std::vector<tVariant> params(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!toVariant(args[i], &params[i], *hostMemory)) {
            for (tVariant& p : params)
                releaseVariant(&p, *hostMemory);
            CallResult result;
            result.index = num;
            result.status = Status::Failed;
            return result;
        }
    }
    return invoke(num, params, asFunction);
}

// ---------------------------------------------------------------------------------------
// AddInLibrary

std::shared_ptr<AddInLibrary> AddInLibrary::open(const std::string& path, std::string* error)
{
    // RTLD_NOW makes an unresolved symbol fail here with a message instead of at a later call.
    // RTLD_LOCAL keeps the exports out of the global scope, as every add-in exports the same entry
    // names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* why = dlerror();
            *error = why ? why : "cannot load " + path;
        }
        return nullptr;
    }
    std::shared_ptr<AddInLibrary> library(new AddInLibrary);
    library->handle = handle;
    library->libraryPath = path;
    // The export is optional here: without it the library still opens, with empty class names.
    if (auto names = reinterpret_cast<GetClassNamesFn>(library->symbol("GetClassNames")))
        library->names = toUtf8(names());
    return library;
}

AddInLibrary::~AddInLibrary()
{
    if (handle)
        dlclose(handle);
}

void* AddInLibrary::symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

bool AddInLibrary::exports(const std::string& name) const { return symbol(name.c_str()) != nullptr; }

// An empty part between two bars is kept, but one at the end is not: "A||B|" gives "A", "" and
// "B". Empty names give an empty list.
std::vector<std::string> AddInLibrary::classList() const
{
    std::vector<std::string> list;
    std::string current;
    for (char c : names) {
        if (c == '|') {
            list.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        list.push_back(current);
    return list;
}

std::unique_ptr<AddInObject> AddInLibrary::create(const std::string& className, const ConnectOptions& options,
                                                  std::string* error)
{
    auto getObject = reinterpret_cast<GetClassObjectFn>(symbol("GetClassObject"));
    if (!getObject) {
        if (error)
            *error = "the library exports no GetClassObject";
        return nullptr;
    }
    // shared_from_this needs the library to be held by a shared_ptr, which open ensures. The new
    // object then keeps the module loaded even if the caller drops its own reference.
    std::unique_ptr<AddInObject> object(new AddInObject(shared_from_this()));
    object->classObject = getObject(toUtf16(className).c_str(), &object->object);
    // The pointer decides, not the number returned, which is only kept for the caller and the
    // message. On this path the unfinished object is destroyed, and close finds nothing to end.
    if (!object->object) {
        if (error)
            *error = "GetClassObject made no object for \"" + className + "\" (answer " +
                     std::to_string(object->classObject) + ")";
        return nullptr;
    }
    bool initAndLocale = true;
    if (auto caps = reinterpret_cast<SetPlatformCapabilitiesFn>(symbol("SetPlatformCapabilities"))) {
        object->capsCalled = true;
        object->capsAnswer = caps(options.capabilities);
        initAndLocale = object->capsAnswer != -1;
    }
    if (initAndLocale) {
        object->initWasCalled = true;
        IAddInDefBaseEx* callbacks = object->connection.get();
        object->initResult = object->object->Init(callbacks);
        if (options.haveLocale)
            object->object->SetLocale(toUtf16(options.locale).c_str());
    }
    // The memory manager is handed over last, so the object does not have it yet during Init and
    // SetLocale.
    IMemoryManager* memory = object->hostMemory.get();
    object->memResult = object->object->setMemManager(memory);
    // The object is returned even when the connection failed, so callers must check connected()
    // and not just for null. If both steps failed, the reason given is Init's.
    if (error && !object->connected())
        *error = object->initWasCalled && !object->initResult ? "Init answered false" : "setMemManager answered false";
    return object;
}

} // namespace addinhost
