// The request-template reader.
#include "ctcl_template.h"

#include "ctcl_internal.h"

#include <cstdlib>
#include <string>

using namespace ctcl;

namespace {

using Text = std::u16string;

// The order has two duties. Each index is cast to Section, so it must match the enum below. The
// first key found in a line wins, and "AppCertPolicies:{" contains "CertPolicies:{", so the longer
// key has to stand earlier.
const char16_t* const sectionKeys[] = {
    u"CertAttrs:{",       u"CertEnhKeyUsage:{", u"dwKeyUsage:{", u"NotBefore:{",
    u"NotAfter:{",        u"CertTemplate:{",    u"AppCertPolicies:{", u"CertAltNames:{",
    u"CertPolicies:{",    u"SignTool:{",        u"IdentKind:{",
};
// identKind must stay last: it is the upper bound of the key loop in ctclParseTemplate.
enum Section { attrs, enhKeyUsage, keyUsage, notBefore, notAfter, certTemplate, appPolicies, altNames, policies,
               signTool, identKind };

// The caller owns the result. Empty text still gives a non-null BSTR of length zero.
BSTR allocate(const Text& text)
{
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (b == nullptr)
        raise(ctclNoMemory);
    return b;
}

void freeText(BSTR& text)
{
    SysFreeString(text);
    text = nullptr;
}

void freePairs(std::vector<CtclPair>& pairs)
{
    for (CtclPair& p : pairs) {
        freeText(p.oid);
        freeText(p.value);
    }
    pairs.clear();
}

void freeTexts(std::vector<BSTR>& texts)
{
    for (BSTR& t : texts)
        freeText(t);
    texts.clear();
}

void freeAltNames(std::vector<CtclAltName>& names)
{
    for (CtclAltName& n : names) {
        freeText(n.oid);
        freeText(n.value);
    }
    names.clear();
}

// Without dropEmpty there is at least one piece, even for empty text, and bracketList relies on
// that for front() and back(). The separator must not be empty, or the search would never advance.
std::vector<Text> split(const Text& text, const Text& separator, bool dropEmpty)
{
    std::vector<Text> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        const Text piece = text.substr(start, at == Text::npos ? Text::npos : at - start);
        if (!dropEmpty || !piece.empty())
            pieces.push_back(piece);
        if (at == Text::npos)
            break;
        start = at + separator.size();
    }
    return pieces;
}

// Leading blanks and a sign, then digits up to the first other character.
bool readDecimal(const std::string& text, int64_t& value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t digits = i;
    int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Further digits are consumed but no longer added once the value has 12 digits, so it
        // cannot overflow: "123456789012345" reads as 123456789012.
        if (v < 100000000000LL)
            v = v * 10 + (text[i] - '0');
        ++i;
    }
    value = negative ? -v : v;
    // False means that no digit was found; value is then 0.
    return i > digits;
}

std::string ansi(const Text& text) { return toAnsi(text.c_str()); }

std::vector<Text> commaList(const Text& value)
{
    // Empty items are dropped, so "a,,b" gives two, while a value of nothing but commas raises 28.
    std::vector<Text> items = split(value, u",", true);
    if (items.empty())
        raise(28);
    return items;
}

// <a>,<b>: the pieces between ">,<" without the outer brackets.
std::vector<Text> bracketList(const Text& value)
{
    if (value.empty())
        raise(ctclBadParameters);
    std::vector<Text> pieces = split(value, u">,<", false);
    if (!pieces.front().empty())
        pieces.front().erase(0, 1);
    // With a single piece, front and back are the same string, and the erase above may have
    // emptied it; pop_back on an empty string is undefined.
    if (!pieces.back().empty())
        pieces.back().pop_back();
    return pieces;
}

std::vector<CtclPair> pairList(const Text& value)
{
    std::vector<CtclPair> pairs;
    try {
        for (const Text& piece : bracketList(value)) {
            const size_t eq = piece.find(u'=');
            if (eq == Text::npos)
                raise(ctclBadParameters);
            CtclPair p;
            p.oid = allocate(piece.substr(0, eq));
            // The pair enters the list before its value is allocated, so if that allocation
            // raises, the handler frees the first text with the rest.
            pairs.push_back(p);
            pairs.back().value = allocate(piece.substr(eq + 1));
        }
    } catch (...) {
        freePairs(pairs);
        throw;
    }
    return pairs;
}

std::vector<CtclAltName> tripleList(const Text& value)
{
    std::vector<CtclAltName> names;
    try {
        for (const Text& piece : bracketList(value)) {
            const std::vector<Text> fields = split(piece, u"=", false);
            // Unlike in pairList, a further "=" inside the value makes a fourth field and the
            // piece is refused.
            if (fields.size() != 3)
                raise(ctclBadParameters);
            int64_t kind = 0;
            // The result is not tested: a first field without digits gives kind 0.
            readDecimal(ansi(fields[0]), kind);
            CtclAltName n;
            n.kind = static_cast<uint32_t>(kind);
            n.oid = allocate(fields[1]);
            names.push_back(n);
            names.back().value = allocate(fields[2]);
        }
    } catch (...) {
        freeAltNames(names);
        throw;
    }
    return names;
}

std::vector<BSTR> textList(const Text& value)
{
    std::vector<BSTR> texts;
    try {
        for (const Text& item : commaList(value))
            texts.push_back(allocate(item));
    } catch (...) {
        freeTexts(texts);
        throw;
    }
    return texts;
}

void setText(BSTR& field, const Text& value)
{
    // The new text is allocated first, so a failure leaves the field with its old text, still
    // owned by the record.
    BSTR fresh = allocate(value);
    freeText(field);
    field = fresh;
}

// A section that occurs twice replaces its earlier value. Each list is read completely before the
// old one is freed, so a raise midway leaves the record consistent for ctclFreeTemplate.
void readSection(CtclTemplate& r, Section section, const Text& value)
{
    switch (section) {
    case attrs: {
        std::vector<CtclPair> pairs = pairList(value);
        freePairs(r.subject);
        r.subject = std::move(pairs);
        break;
    }
    case enhKeyUsage: {
        std::vector<BSTR> texts = textList(value);
        freeTexts(r.enhancedKeyUsage);
        r.enhancedKeyUsage = std::move(texts);
        break;
    }
    case appPolicies: {
        std::vector<BSTR> texts = textList(value);
        freeTexts(r.applicationPolicies);
        r.applicationPolicies = std::move(texts);
        break;
    }
    case policies: {
        std::vector<CtclPair> pairs = pairList(value);
        freePairs(r.policies);
        r.policies = std::move(pairs);
        break;
    }
    case altNames: {
        std::vector<CtclAltName> names = tripleList(value);
        freeAltNames(r.altNames);
        r.altNames = std::move(names);
        break;
    }
    case keyUsage: {
        int64_t v = 0;
        // Zero is refused because the closing check in ctclParseTemplate takes a zero keyUsage as
        // a missing section.
        if (!readDecimal(ansi(value), v) || v == 0)
            raise(ctclBadParameters);
        r.keyUsage = static_cast<uint32_t>(v);
        break;
    }
    case identKind: {
        int64_t v = 0;
        readDecimal(ansi(value), v);
        r.identKind = static_cast<uint32_t>(v);
        break;
    }
    case notBefore: setText(r.notBefore, value); break;
    case notAfter: setText(r.notAfter, value); break;
    case certTemplate: setText(r.templateOid, value); break;
    case signTool: setText(r.signTool, value); break;
    }
}

} // namespace

// Pointers are set to null and lists emptied on the way, so a second call on the same record does
// no harm.
int32_t ctclFreeTemplate(CtclTemplate& r)
{
    freePairs(r.subject);
    freeTexts(r.enhancedKeyUsage);
    freePairs(r.policies);
    freeText(r.notBefore);
    freeText(r.notAfter);
    freeTexts(r.applicationPolicies);
    freeText(r.signTool);
    freeAltNames(r.altNames);
    freeText(r.templateOid);
    r.keyUsage = 0;
    r.identKind = 0;
    return 0;
}

int32_t ctclParseTemplate(CtclTemplate& record, const WCHAR* text)
{
    const int32_t code = guarded([&] {
        if (text == nullptr || *text == 0)
            raise(ctclBadParameters);
        Text all(text);
        // CR LF becomes two line feeds, and the split drops the empty line between them; a lone CR
        // ends a line as well.
        for (char16_t& c : all)
            if (c == u'\r')
                c = u'\n';
        const std::vector<Text> lines = split(all, u"\n", true);
        if (lines.empty())
            raise(28);
        for (const Text& line : lines) {
            if (line.size() < 2)
                continue;
            for (int s = 0; s <= identKind; ++s) {
                const Text key = sectionKeys[s];
                if (line.find(key) == Text::npos)
                    continue;
                // The value stands between the key's length and the closing last character.
                if (line.size() < key.size() + 1)
                    raise(ctclBadParameters);
                // For "dwKeyUsage:{240}" the line has 16 characters and the key 12, so the value
                // is the 16 - 1 - 12 = 3 characters "240".
                readSection(record, static_cast<Section>(s), line.substr(key.size(), line.size() - 1 - key.size()));
                break;
            }
        }
        // The subject and the key usage are the two mandatory sections; lines matching no key are
        // passed over without an error.
        if (record.subject.empty() || record.keyUsage == 0)
            raise(ctclBadParameters);
    });
    if (code != 0) {
        // Sections read before the failure already own strings in the record, so they are freed
        // here.
        ctclFreeTemplate(record);
        setLastCode(code);
    }
    return code;
}
