/*
 * Implements a UTF-16 string whose copies share one block of units. Reads go through units(),
 * which never detaches. Changes to an existing string either go through writableUnits(), which
 * separates the block and clears its kept hash, or assign a newly built string. Writable iterators
 * and unit references come from escapingUnits(), which ends hash keeping for that block because
 * later writes through them cannot be noticed. Editing methods look for something to do before
 * they ask for a writable block, so many calls that change nothing leave the sharing intact.
 */
#include "PString.h"

#include <cstring>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <string_view>

#include "PVariant.h"
#include "pconversion.h"

namespace {

template <class C>
player::vornstring unitsOf(const C* text, unsigned long length)
{
    if (!text)
        return player::vornstring();
    return player::sConvert<unsigned short>(text, static_cast<int>(length));
}

// UTF-8 to units; ASCII, the usual case, maps byte for unit without the decoder.
player::vornstring unitsOfUtf8(const char* text, std::size_t n)
{
    // One byte of 0x80 or above sends the whole text to the decoder, since such bytes belong to
    // multi-byte sequences and do not map to one unit each.
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return player::str2_vornstr(std::string(text, n));
    player::vornstring units(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        units[i] = static_cast<unsigned char>(text[i]);
    return units;
}

// Works on a single unit, so the length of a string never changes with its case. The mapping
// follows the C locale in force at the time of the call.
unsigned short mapCase(unsigned short unit, bool upper)
{
    wint_t c = static_cast<wint_t>(unit);
    return static_cast<unsigned short>(upper ? std::towupper(c) : std::towlower(c));
}

// A record of its own holding `units`.
std::shared_ptr<PStringPrivate> recordOf(player::vornstring&& units)
{
    return std::make_shared<PStringPrivate>(std::move(units));
}

}  // namespace

PString::PString() : PSharedDataPtr<PStringPrivate>(sharedEmptyRecord<PStringPrivate>()) {}

PString::PString(unsigned long count, char c)
{
    writableUnits() = player::str2_vornstr(std::string(count, c));
}

// A length of 0 means that the text is measured up to its terminating zero: ("abc", 0) gives abc,
// ("abc", 2) gives ab. Null text gives the shared empty record.
PString::PString(const char* text, unsigned long length)
    : PSharedDataPtr<PStringPrivate>(text ? recordOf(unitsOfUtf8(text, length == 0 ? std::strlen(text) : length))
                                          : sharedEmptyRecord<PStringPrivate>())
{
}

PString::PString(const std::string& text)
    : PSharedDataPtr<PStringPrivate>(recordOf(unitsOfUtf8(text.data(), text.size())))
{
}

PString::PString(unsigned long count, const unsigned short& unit)
{
    writableUnits().assign(count, unit);
}

// As with bytes, length 0 means zero-terminated units, so a buffer without a terminator needs its
// length passed.
PString::PString(const unsigned short* units, unsigned long length)
    : PSharedDataPtr<PStringPrivate>(!units ? sharedEmptyRecord<PStringPrivate>()
                                            : recordOf(length == 0 ? player::vornstring(units)
                                                                   : player::vornstring(units, length)))
{
}

PString::PString(const player::vornstring& units)
{
    writableUnits() = units;
}

// Takes only a TV_PWSTR with a non-null pointer; a null value or another type leaves the string
// empty. The units are copied, so the host's buffer need not outlive the call.
PString::PString(const tVariant* value)
{
    if (value && value->type == TV_PWSTR && value->value.wstr.ptr)
        writableUnits().assign(value->value.wstr.ptr, value->value.wstr.len);
}

PString::PString(const wchar_t* text, unsigned long length)
{
    if (!text)
        return;
    writableUnits() = player::sConvert<unsigned short>(text, static_cast<int>(length));
}

PString::PString(const std::wstring& text)
{
    writableUnits() = player::wstr2_vornstr(text);
}

const player::vornstring& PString::units() const
{
    if (const PStringPrivate* p = record())
        return p->units;
    // A moved-from string reads as empty rather than crashing.
    static const player::vornstring none;
    return none;
}

player::vornstring& PString::writableUnits()
{
    PStringPrivate* p = writableRecord();
    // The never-kept mark has to survive an ordinary write, because an iterator or reference
    // handed out earlier may still point into this record. Any other content goes back to 0, so
    // that the next hash() computes afresh.
    if (p->hashPlusOne.load(std::memory_order_relaxed) != kHashNeverKept)
        p->hashPlusOne.store(0, std::memory_order_relaxed);
    return p->units;
}

// An iterator or unit reference handed out can write after any later hash(): the record stops
// keeping its hash.
player::vornstring& PString::escapingUnits()
{
    PStringPrivate* p = writableRecord();
    // Marked after the detach, so strings that shared the former record are not affected and go on
    // keeping their hash.
    p->hashPlusOne.store(kHashNeverKept, std::memory_order_relaxed);
    return p->units;
}

unsigned long PString::size() const
{
    return static_cast<unsigned long>(units().size());
}

bool PString::isEmpty() const
{
    return units().empty();
}

std::string PString::toStdString() const
{
    // ASCII, the usual case, in one pass: units copied as bytes, and the decoder only when a
    // unit turns out to be wider.
    const player::vornstring& u = units();
    const std::size_t n = u.size();
    const unsigned short* in = u.data();
    std::string bytes(n, '\0');
    char* out = &bytes[0];
    unsigned short wide = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Collects the bits of all units, so one test after the loop tells whether any reached
        // 0x80: 0x61 and 0xE9 together give 0xE9, while pure ASCII stays at 0x7F or below.
        wide |= in[i];
        out[i] = static_cast<char>(in[i]);
    }
    if (wide >= 0x80)
        return player::_vornstr2str(u);
    return bytes;
}

std::wstring PString::toStdWString() const
{
    return player::_vornstr2wstr(units());
}

player::vornstring PString::toVornString() const
{
    return units();
}

const unsigned short* PString::constData() const
{
    return units().c_str();
}

// The first writable call may detach, and a following end() then finds a sole owner and stays in
// the same block. Copying the string between the two calls would make end() detach again, leaving
// iterators into different blocks.
PString::iterator PString::begin()
{
    return escapingUnits().begin();
}

PString::iterator PString::end()
{
    return escapingUnits().end();
}

PString::const_iterator PString::begin() const
{
    return units().begin();
}

PString::const_iterator PString::end() const
{
    return units().end();
}

PString::reverse_iterator PString::rbegin()
{
    return escapingUnits().rbegin();
}

PString::reverse_iterator PString::rend()
{
    return escapingUnits().rend();
}

PString::const_reverse_iterator PString::rbegin() const
{
    return units().rbegin();
}

PString::const_reverse_iterator PString::rend() const
{
    return units().rend();
}

unsigned short& PString::at(int index)
{
    // Tested before escapingUnits(), so a rejected index neither copies the block nor stops hash
    // keeping.
    if (index < 0 || static_cast<unsigned long>(index) >= size())
        throw std::out_of_range("PString::at");
    return escapingUnits()[index];
}

unsigned short PString::at(int index) const
{
    if (index < 0 || static_cast<unsigned long>(index) >= size())
        throw std::out_of_range("PString::at");
    return units()[index];
}

// The index is not tested here, unlike in at(); the caller must keep it within the string.
unsigned short& PString::operator[](int index)
{
    return escapingUnits()[index];
}

unsigned short PString::operator[](int index) const
{
    return units()[index];
}

int PString::find(const PString& needle, int start) const
{
    // A start equal to the size is allowed and finds only an empty needle; a start beyond it
    // answers -1.
    if (start < 0 || static_cast<unsigned long>(start) > size())
        return -1;
    std::size_t at = units().find(needle.units(), static_cast<std::size_t>(start));
    return at == player::vornstring::npos ? -1 : static_cast<int>(at);
}

int PString::rfind(const PString& needle, int) const
{
    std::size_t at = units().rfind(needle.units());
    return at == player::vornstring::npos ? -1 : static_cast<int>(at);
}

bool PString::contains(const PString& needle) const
{
    return units().find(needle.units()) != player::vornstring::npos;
}

bool PString::endsWith(const PString& suffix) const
{
    const player::vornstring& a = units();
    const player::vornstring& b = suffix.units();
    if (a.empty() || b.empty() || b.size() >= a.size())
        return false;
    return a.compare(a.size() - b.size(), b.size(), b) == 0;
}

PString& PString::replace(const PString& before, const PString& after)
{
    if (before.isEmpty())
        return *this;
    // Copies first: either argument may share our block.
    const player::vornstring search = before.units();
    const player::vornstring insert = after.units();
    // Searching before writableUnits() spares a shared block the copy when there is nothing to
    // replace.
    if (units().find(search) == player::vornstring::npos)
        return *this;
    player::vornstring& text = writableUnits();
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text.find(search, pos);
        if (at == player::vornstring::npos)
            break;
        text.replace(at, search.size(), insert);
        // Resumes behind the inserted text so that it is not searched again: replacing a by aa in
        // ba gives baa and stops, instead of growing forever.
        pos = at + insert.size();
        if (pos < at + 1)
            pos = at + 1;
    }
    return *this;
}

// Removes at most count occurrences, searching from unit index start. With start 0 and count 2,
// removing ab from ababab leaves ab.
PString& PString::remove(const PString& text, unsigned long start, unsigned long count)
{
    if (text.isEmpty() || count == 0)
        return *this;
    const player::vornstring search = text.units();
    std::size_t pos = start;
    if (pos > size() || units().find(search, pos) == player::vornstring::npos)
        return *this;
    player::vornstring& s = writableUnits();
    for (unsigned long i = 0; i < count; ++i) {
        std::size_t at = s.find(search, pos);
        if (at == player::vornstring::npos)
            break;
        s.erase(at, search.size());
        // The following text has moved up to this position, so the search goes on here without a
        // step forward.
        pos = at;
    }
    return *this;
}

PString& PString::removeFromLeft(const PString& set)
{
    if (isEmpty() || set.isEmpty())
        return *this;
    if (set.units().find(units()[0]) == player::vornstring::npos)
        return *this;
    const std::size_t n = set.size();
    player::vornstring& s = writableUnits();
    s.erase(0, n < s.size() ? n : s.size());
    return *this;
}

PString& PString::trim()
{
    player::vornstring t = player::trimed(units());
    // An equal length is taken to mean that nothing was trimmed, and the block stays shared.
    if (t.size() != size())
        writableUnits() = t;
    return *this;
}

PString& PString::operator+=(const PString& other)
{
    if (other.isEmpty())
        return *this;
    // A copy of the units, so that appending a string to itself works: ab becomes abab.
    const player::vornstring tail = other.units();
    writableUnits() += tail;
    return *this;
}

PString& PString::toLowerCase()
{
    *this = lowerCased();
    return *this;
}

PString& PString::toUpperCase()
{
    *this = upperCased();
    return *this;
}

PString& PString::capitalize()
{
    *this = capitalized();
    return *this;
}

PString PString::trimedLeft() const
{
    return PString(player::trimedLeft(units()));
}

PString PString::trimedRight() const
{
    return PString(player::trimedRight(units()));
}

PString PString::trimed() const
{
    return PString(player::trimed(units()));
}

PString PString::lowerCased() const
{
    player::vornstring s = units();
    for (unsigned short& u : s)
        u = mapCase(u, false);
    return PString(s);
}

PString PString::upperCased() const
{
    player::vornstring s = units();
    for (unsigned short& u : s)
        u = mapCase(u, true);
    return PString(s);
}

PString PString::capitalized() const
{
    player::vornstring s = units();
    if (!s.empty())
        s[0] = mapCase(s[0], true);
    return PString(s);
}

// A position equal to the size gives an empty string, a larger one throws. A count reaching past
// the end is cut short: from hello, position 3 and count 10 give lo.
PString PString::substr(const unsigned long& position, const unsigned long& count) const
{
    if (position > size())
        throw std::out_of_range("PString::substr");
    return PString(units().substr(position, count));
}

std::vector<PString> PString::split(unsigned short separator) const
{
    std::vector<PString> result;
    for (const auto& piece : player::split(units(), separator))
        result.emplace_back(piece);
    return result;
}

std::vector<PString> PString::split(const PString& separator, bool keepLast) const
{
    std::vector<PString> result;
    for (const auto& piece : player::split(units(), separator.units(), keepLast))
        result.emplace_back(piece);
    return result;
}

std::size_t PString::hash() const
{
    const PStringPrivate* p = record();
    if (p) {
        const std::size_t cached = p->hashPlusOne.load(std::memory_order_relaxed);
        // Clearing p also skips the store at the end, so the mark stays and the hash is computed
        // on every call.
        if (cached == kHashNeverKept)
            p = nullptr;
        else if (cached != 0)
            return cached - 1;
    }
    // The hash of the wide copy; short strings (every key) widen on the stack instead.
    const player::vornstring& u = units();
    wchar_t wide[64];
    std::size_t h = 0;
    // Up to 64 units fit the stack buffer. Equal strings have equal lengths and so take the same
    // branch, which keeps their hashes equal.
    if (u.size() > sizeof wide / sizeof wide[0]) {
        h = std::hash<std::wstring>()(toStdWString());
    } else {
        for (std::size_t i = 0; i < u.size(); ++i)
            wide[i] = static_cast<wchar_t>(u[i]);
        h = std::hash<std::wstring_view>()(std::wstring_view(wide, u.size()));
    }
    // Threads hashing the same shared record store the same number, so relaxed order is enough. If
    // h + 1 happens to equal 0 or kHashNeverKept, the hash is merely recomputed each time, never
    // answered wrongly.
    if (p)
        p->hashPlusOne.store(h + 1, std::memory_order_relaxed);
    return h;
}

namespace {

// Maps %% to 0 and %1 to %9 to the argument's number counted from 1, which format() relies on to
// tell the two cases apart.
const std::map<player::vornstring, int>& formatTokens()
{
    static const std::map<player::vornstring, int> tokens = [] {
        std::map<player::vornstring, int> t;
        t[player::vornstring{'%', '%'}] = 0;
        for (unsigned short digit = '1'; digit <= '9'; ++digit)
            t[player::vornstring{'%', digit}] = digit - '0';
        return t;
    }();
    return tokens;
}

}  // namespace

// Scans once from left to right. With the arguments 1 and x, "%1 of %2" gives "1 of x"; %3 stays
// as written for lack of a third argument, and %10 reads as %1 followed by 0. Without arguments
// the pattern comes back untouched, so %% then keeps both signs.
PString PString::format(const PString& pattern, const std::vector<PVariant>& args)
{
    if (args.empty())
        return pattern;
    const auto& tokens = formatTokens();
    std::vector<player::vornstring> texts;
    texts.reserve(args.size());
    for (const PVariant& arg : args)
        texts.push_back(arg.toPString().toVornString());

    player::vornstring s = pattern.units();
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '%' || i + 1 >= s.size()) {
            ++i;
            continue;
        }
        auto token = tokens.find(s.substr(i, 2));
        if (token == tokens.end()) {
            ++i;
        } else if (token->second == 0) {
            // One sign is erased and the other stepped over, so %%1 ends as a literal %1 and not
            // as the first argument.
            s.erase(i, 1);
            ++i;
        } else if (static_cast<std::size_t>(token->second) <= texts.size()) {
            const player::vornstring& insert = texts[token->second - 1];
            s.replace(i, 2, insert);
            // Skips the inserted text, so a %2 inside an argument is not expanded.
            i += insert.size();
        } else {
            ++i;
        }
    }
    return PString(s);
}

bool PString::operator==(const PString& other) const
{
    // Units compare as bytes for equality: one block comparison instead of unit by unit.
    const player::vornstring& a = units();
    const player::vornstring& b = other.units();
    return a.size() == b.size() &&
           (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size() * sizeof(unsigned short)) == 0);
}

// Orders by unit value, not by language rules: Z sorts before a.
bool PString::operator<(const PString& other) const
{
    return units() < other.units();
}

PString operator+(const PString& a, const PString& b)
{
    // Shares the record of a until += detaches it, so a keeps its text; with an empty b the result
    // goes on sharing.
    PString result(a);
    result += b;
    return result;
}
