#ifndef PSTRING_H
#define PSTRING_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "PSharedDataPtr.h"
#include "tessary/tvariant.h"

namespace player {
// A host string: UTF-16 in 16-bit units.
typedef std::basic_string<unsigned short> vornstring;
}

class PVariant;

// Marks a record whose hash is not kept (see PStringPrivate::hashPlusOne).
constexpr std::size_t kHashNeverKept = ~std::size_t(0);

struct PStringPrivate {
    player::vornstring units;
    // hash() + 1 once it has been asked for, 0 before: a key is hashed once, not per look-up.
    // Every write through the string clears it; a copy starts without it.
    // kHashNeverKept once a writable iterator or unit reference has been handed out.
    mutable std::atomic<std::size_t> hashPlusOne{0};

    PStringPrivate() = default;
    explicit PStringPrivate(player::vornstring&& text) : units(std::move(text)) {}
    PStringPrivate(const PStringPrivate& other) : units(other.units) {}
    PStringPrivate& operator=(const PStringPrivate&) = delete;
};

// The framework's string: UTF-16 units in a copy-on-write block.
class PString : public PSharedDataPtr<PStringPrivate> {
public:
    typedef player::vornstring::iterator iterator;
    typedef player::vornstring::const_iterator const_iterator;
    typedef player::vornstring::reverse_iterator reverse_iterator;
    typedef player::vornstring::const_reverse_iterator const_reverse_iterator;

    PString();
    PString(unsigned long count, char c);
    PString(const char* text, unsigned long length = 0);
    PString(const std::string& text);
    PString(unsigned long count, const unsigned short& unit);
    PString(const unsigned short* units, unsigned long length = 0);
    PString(const player::vornstring& units);
    explicit PString(const tVariant* value);
    PString(const wchar_t* text, unsigned long length = 0);
    PString(const std::wstring& text);
    PString(const PString& other) = default;
    PString(PString&& other) noexcept = default;
    PString& operator=(const PString& other) = default;
    PString& operator=(PString&& other) noexcept = default;
    ~PString() override = default;

    unsigned long size() const;
    bool isEmpty() const;

    std::string toStdString() const;
    std::wstring toStdWString() const;
    player::vornstring toVornString() const;
    // Zero-terminated units, valid while the string is unchanged.
    const unsigned short* constData() const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    reverse_iterator rbegin();
    reverse_iterator rend();
    const_reverse_iterator rbegin() const;
    const_reverse_iterator rend() const;

    unsigned short& at(int index);
    unsigned short at(int index) const;
    unsigned short& operator[](int index);
    unsigned short operator[](int index) const;

    int find(const PString& needle, int start = 0) const;
    int rfind(const PString& needle, int start = -1) const;
    bool contains(const PString& needle) const;
    bool endsWith(const PString& suffix) const;

    PString& replace(const PString& before, const PString& after);
    PString& remove(const PString& text, unsigned long start, unsigned long count);
    PString& removeFromLeft(const PString& units);
    PString& trim();
    PString& operator+=(const PString& other);
    PString& toLowerCase();
    PString& toUpperCase();
    PString& capitalize();

    PString trimedLeft() const;
    PString trimedRight() const;
    PString trimed() const;
    PString lowerCased() const;
    PString upperCased() const;
    PString capitalized() const;
    PString substr(const unsigned long& position, const unsigned long& count) const;
    std::vector<PString> split(unsigned short separator) const;
    std::vector<PString> split(const PString& separator, bool keepLast) const;

    std::size_t hash() const;

#ifdef PLAYER_SIGVAULT_BUILD
    // printf-style: the C run time formats the arguments, the bytes are read as UTF-8.
    // Defined by the cryptography add-in.
    static PString printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

    // Replaces %1..%9 by the arguments' texts and %% by %, see the source for details.
    static PString format(const PString& pattern, const std::vector<PVariant>& args);

    // format("%1 of %2", 1, "x"): each argument becomes a PVariant.
    template <class... Args, class V = PVariant,
              class = std::enable_if_t<(sizeof...(Args) > 0) && (std::is_constructible<V, Args&&>::value && ...)>>
    static PString format(const PString& pattern, Args&&... args)
    {
        std::vector<V> list;
        list.reserve(sizeof...(Args));
        (list.emplace_back(std::forward<Args>(args)), ...);
        return format(pattern, list);
    }

    bool operator==(const PString& other) const;
    bool operator!=(const PString& other) const { return !(*this == other); }
    bool operator<(const PString& other) const;
    bool operator>(const PString& other) const { return other < *this; }
    bool operator<=(const PString& other) const { return !(other < *this); }
    bool operator>=(const PString& other) const { return !(*this < other); }

private:
    const player::vornstring& units() const;
    player::vornstring& writableUnits();
    player::vornstring& escapingUnits();
};

PString operator+(const PString& a, const PString& b);

namespace std {
template <>
struct hash<PString> {
    std::size_t operator()(const PString& s) const { return s.hash(); }
};
}

#endif
