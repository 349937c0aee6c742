/*
 * Converts GS1 text with bracketed identifiers into the raw string for a symbol: a leading FNC1
 * mark, then each identifier without brackets and its data, with group separators where the table
 * asks for them. The compact rows are expanded at start-up into a map with one entry per key, and
 * an index built on first use points into that map for quick lookup. The conversion walks the text
 * field by field, checking length and digits against the row found. Problems are caught inside it
 * and passed out through the optional error pointer.
 */
#include "GS1.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "PError.h"
#include "PString.h"
#include "pconversion.h"

namespace {

// One row of the AI list; first..last is a run of keys of the same length sharing the values.
struct GS1Row {
    // Both ends must have the same number of digits, since the key width is taken from the first:
    // "3100" to "3109" stands for ten keys.
    const char* first;
    const char* last;
    // Exactly this many characters must follow the identifier; up to variableLength more may come
    // after them. For 253 that is 13, then 0 to 17.
    unsigned char fixedLength;
    unsigned char variableLength;
    // 1 asks for a group separator after the field, unless the field ends the text. Some rows of
    // fixed length have it too, such as 7003.
    unsigned char separator;
    // A count of leading characters to check, not a flag: 7040 has four fixed characters but only
    // the first must be a digit. It must not exceed fixedLength, because only that length is known
    // to be present when the check runs.
    unsigned char numericFixed;
    // A flag, unlike numericFixed: when set, the whole variable part must be digits.
    unsigned char numericVariable;
    const char* aiText;
    const char* title;
    const char* description;
};

// key(s), fixed, variable, separator, digits in the fixed part, digit-only variable part, texts
const GS1Row g_gs1Rows[] = {
    {"00", "00", 18, 0, 0, 18, 0, "00", "SSCC", "Serial Shipping Container Code (SSCC)"},
    {"01", "01", 14, 0, 0, 14, 0, "01", "GTIN", "Global Trade Item Number (GTIN)"},
    {"02", "02", 14, 0, 0, 14, 0, "02", "CONTENT", "GTIN of contained trade items"},
    {"10", "10", 0, 20, 1, 0, 0, "10", "BATCH/LOT", "Batch or lot number"},
    {"11", "11", 6, 0, 0, 6, 0, "11", "PROD DATE", "Production date (YYMMDD)"},
    {"12", "12", 6, 0, 0, 6, 0, "12", "DUE DATE", "Due date (YYMMDD)"},
    {"13", "13", 6, 0, 0, 6, 0, "13", "PACK DATE", "Packaging date (YYMMDD)"},
    {"15", "15", 6, 0, 0, 6, 0, "15", "BEST BY", "Best before date (YYMMDD)"},
    {"16", "16", 6, 0, 0, 6, 0, "16", "SELL BY", "Sell by date (YYMMDD)"},
    {"17", "17", 6, 0, 0, 6, 0, "17", "EXPIRY", "Expiration date (YYMMDD)"},
    {"20", "20", 2, 0, 0, 2, 0, "20", "VARIANT", "Internal product variant"},
    {"21", "21", 0, 20, 1, 0, 0, "21", "SERIAL", "Serial number"},
    {"22", "22", 0, 20, 1, 0, 0, "22", "CPV", "Consumer product variant"},
    {"235", "235", 0, 28, 1, 0, 0, "235", "TPX", "Third Party Controlled, Serialised Extension of GTIN (TPX)"},
    {"240", "240", 0, 30, 1, 0, 0, "240", "ADDITIONAL ID", "Additional product identification assigned by the manufacturer"},
    {"241", "241", 0, 30, 1, 0, 0, "241", "CUST. PART NO.", "Customer part number"},
    {"242", "242", 0, 6, 1, 0, 1, "242", "MTO VARIANT", "Made-to-Order variation number"},
    {"243", "243", 0, 20, 1, 0, 0, "243", "PCN", "Packaging component number"},
    {"250", "250", 0, 30, 1, 0, 0, "250", "SECONDARY SERIAL", "Secondary serial number"},
    {"251", "251", 0, 30, 1, 0, 0, "251", "REF. TO SOURCE", "Reference to source entity"},
    {"253", "253", 13, 17, 1, 13, 0, "253", "GDTI", "Global Document Type Identifier (GDTI)"},
    {"254", "254", 0, 20, 1, 0, 0, "254", "GLN EXTENSION COMPONENT", "GLN extension component"},
    {"255", "255", 13, 12, 1, 13, 1, "255", "GCN", "Global Coupon Number (GCN)"},
    {"30", "30", 0, 8, 1, 0, 1, "30", "VAR. COUNT", "Variable count of items (variable measure trade item)"},
    {"3100", "3109", 6, 0, 0, 6, 0, "310n", "NET WEIGHT (kg)", "Net weight, kilograms (variable measure trade item)"},
    {"3110", "3119", 6, 0, 0, 6, 0, "311n", "LENGTH (m)", "Length or first dimension, metres (variable measure trade item)"},
    {"3120", "3129", 6, 0, 0, 6, 0, "312n", "WIDTH (m)", "Width, diameter, or second dimension, metres (variable measure trade item)"},
    {"3130", "3139", 6, 0, 0, 6, 0, "313n", "HEIGHT (m)", "Depth, thickness, height, or third dimension, metres (variable measure trade item)"},
    {"3140", "3149", 6, 0, 0, 6, 0, "314n", "AREA (m2)", "Area, square metres (variable measure trade item)"},
    {"3150", "3159", 6, 0, 0, 6, 0, "315n", "NET VOLUME (l)", "Net volume, litres (variable measure trade item)"},
    {"3160", "3169", 6, 0, 0, 6, 0, "316n", "NET VOLUME (m3)", "Net volume, cubic metres (variable measure trade item)"},
    {"3200", "3209", 6, 0, 0, 6, 0, "320n", "NET WEIGHT (lb)", "Net weight, pounds (variable measure trade item)"},
    {"3210", "3219", 6, 0, 0, 6, 0, "321n", "LENGTH (i)", "Length or first dimension, inches (variable measure trade item)"},
    {"3220", "3229", 6, 0, 0, 6, 0, "322n", "LENGTH (f)", "Length or first dimension, feet (variable measure trade item)"},
    {"3230", "3379", 6, 0, 0, 6, 0, "", "", ""},
    {"3400", "3579", 6, 0, 0, 6, 0, "", "", ""},
    {"3600", "3699", 6, 0, 0, 6, 0, "", "", ""},
    {"37", "37", 0, 8, 1, 0, 1, "", "", ""},
    {"3900", "3909", 0, 15, 1, 0, 1, "", "", ""},
    {"3910", "3919", 3, 15, 1, 3, 1, "", "", ""},
    {"3920", "3929", 0, 15, 1, 0, 1, "", "", ""},
    {"3930", "3939", 3, 15, 1, 3, 1, "", "", ""},
    {"3940", "3949", 4, 0, 1, 4, 0, "", "", ""},
    {"400", "401", 0, 30, 1, 0, 0, "", "", ""},
    {"402", "402", 0, 17, 1, 0, 1, "", "", ""},
    {"403", "403", 0, 30, 1, 0, 0, "", "", ""},
    {"410", "417", 13, 0, 0, 13, 0, "", "", ""},
    {"420", "420", 0, 20, 1, 0, 0, "", "", ""},
    {"421", "421", 3, 9, 1, 3, 0, "", "", ""},
    {"422", "422", 3, 0, 1, 3, 0, "", "", ""},
    {"423", "423", 3, 12, 1, 3, 1, "", "", ""},
    {"424", "424", 3, 0, 1, 3, 0, "", "", ""},
    {"425", "425", 3, 12, 1, 3, 1, "", "", ""},
    {"426", "426", 3, 0, 1, 3, 0, "", "", ""},
    {"427", "427", 3, 3, 1, 0, 0, "", "", ""},
    {"7001", "7001", 0, 13, 1, 0, 1, "", "", ""},
    {"7002", "7002", 0, 30, 1, 0, 0, "", "", ""},
    {"7003", "7003", 10, 0, 1, 10, 0, "", "", ""},
    {"7004", "7004", 0, 4, 1, 0, 1, "", "", ""},
    {"7005", "7005", 0, 12, 1, 0, 0, "", "", ""},
    {"7006", "7006", 6, 0, 1, 6, 0, "", "", ""},
    {"7007", "7007", 6, 6, 1, 6, 1, "", "", ""},
    {"7008", "7008", 0, 3, 1, 0, 0, "", "", ""},
    {"7009", "7009", 0, 10, 1, 0, 0, "", "", ""},
    {"7010", "7010", 0, 2, 1, 0, 0, "", "", ""},
    {"7020", "7022", 0, 20, 1, 0, 0, "", "", ""},
    {"7023", "7023", 0, 30, 1, 0, 0, "", "", ""},
    {"7040", "7040", 4, 0, 1, 1, 0, "", "", ""},
    {"710", "719", 0, 20, 1, 0, 0, "", "", ""},
    {"7240", "7240", 0, 20, 1, 0, 0, "", "", ""},
    {"8001", "8001", 14, 0, 1, 14, 0, "", "", ""},
    {"8002", "8002", 0, 20, 1, 0, 0, "", "", ""},
    {"8003", "8003", 14, 16, 1, 14, 0, "", "", ""},
    {"8004", "8004", 0, 30, 1, 0, 0, "", "", ""},
    {"8005", "8005", 6, 0, 1, 6, 0, "", "", ""},
    {"8006", "8006", 18, 0, 1, 18, 0, "", "", ""},
    {"8007", "8007", 0, 34, 1, 0, 0, "", "", ""},
    {"8008", "8008", 8, 4, 1, 8, 1, "", "", ""},
    {"8009", "8009", 0, 50, 1, 0, 0, "", "", ""},
    {"8010", "8010", 0, 30, 1, 0, 0, "", "", ""},
    {"8011", "8011", 0, 12, 1, 0, 1, "", "", ""},
    {"8012", "8012", 0, 20, 1, 0, 0, "", "", ""},
    {"8013", "8013", 0, 30, 1, 0, 0, "", "", ""},
    {"8017", "8018", 18, 0, 1, 18, 0, "", "", ""},
    {"8019", "8019", 0, 10, 1, 0, 1, "", "", ""},
    {"8020", "8020", 0, 25, 1, 0, 0, "", "", ""},
    {"8026", "8026", 18, 0, 1, 18, 0, "", "", ""},
    {"8110", "8110", 0, 70, 1, 0, 0, "", "", ""},
    {"8111", "8111", 4, 0, 1, 4, 0, "", "", ""},
    {"8112", "8112", 0, 70, 1, 0, 0, "", "", ""},
    {"8200", "8200", 0, 70, 1, 0, 0, "", "", ""},
    {"90", "90", 0, 30, 1, 0, 0, "", "", ""},
    {"91", "99", 0, 90, 1, 0, 0, "", "", ""},
};

// Cut at the field's width, the rest zero.
void copyField(char* field, size_t width, const char* text)
{
    // Text as long as the field or longer leaves no terminating zero, so a reader must limit
    // itself to the field's width.
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(width, std::strlen(text)));
}

std::map<std::string, GS1CodeSection> buildGS1Table()
{
    std::map<std::string, GS1CodeSection> table;
    for (const GS1Row& row : g_gs1Rows) {
        GS1CodeSection section;
        // Clearing by bytes suits only a plain structure; a member with a constructor, such as
        // std::string, would be corrupted here.
        std::memset(&section, 0, sizeof section);
        section.fixedLength = row.fixedLength;
        section.variableLength = row.variableLength;
        section.separator = row.separator;
        section.numericFixed = row.numericFixed;
        section.numericVariable = row.numericVariable;
        copyField(section.aiText, sizeof section.aiText, row.aiText);
        copyField(section.title, sizeof section.title, row.title);
        copyField(section.description, sizeof section.description, row.description);

        const size_t width = std::strlen(row.first);
        // Runs are counted as numbers and turned back into text, which loses leading zeros.
        for (unsigned long key = std::stoul(row.first), last = std::stoul(row.last); key <= last; ++key) {
            std::string text = std::to_string(key);
            // Restores the lost zeros: "01" is read as 1, printed as "1" and padded to width 2
            // again.
            text.insert(0, width - text.size(), '0');
            // emplace keeps an existing entry, so if two rows covered the same key the earlier one
            // would win.
            table.emplace(text, section);
        }
    }
    return table;
}

// Compares directly instead of calling std::isdigit, so the locale plays no part and negative char
// values are harmless.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// First match of the pattern "\([0-9]{2,4}\)" at or after `from`; the text ends at its first zero
// character. Digits cannot match ')', so a bracket matches exactly when its run of digits is two
// to four long and a closing bracket follows it.
bool findAI(const std::string& text, size_t from, size_t& position, size_t& length)
{
    size_t end = text.find('\0', from);
    if (end == std::string::npos)
        end = text.size();
    // When no bracket is left, find returns npos, the largest size_t, and i < end stops the loop.
    // This also covers a start at the very end of the text.
    for (size_t i = text.find('(', from); i < end; i = text.find('(', i + 1)) {
        size_t digits = 0;
        while (i + 1 + digits < end && isDigit(text[i + 1 + digits]))
            ++digits;
        // "(01)" has a run of 2 and matches; "(1)" and "(12345)" do not, and the search goes on
        // from the next opening bracket.
        if (digits >= 2 && digits <= 4 && i + 1 + digits < end && text[i + 1 + digits] == ')') {
            position = i;
            // Both brackets are included, so "(01)" has length 4. The outputs are set only on a
            // match.
            length = digits + 2;
            return true;
        }
    }
    return false;
}

// Reads without a bounds check, so the caller must know that from + count lies within the text. A
// count of zero passes.
bool allDigits(const std::string& text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i)
        if (!isDigit(text[i]))
            return false;
    return true;
}


} // namespace

// Must be filled before the first lookup, because the index copies its layout only once. Being
// const, it keeps its nodes in place and the index's pointers stay valid.
const std::map<std::string, GS1CodeSection> g_gs1CodeCodeSectionTable = buildGS1Table();

namespace {

// The table by key length and value: keys of two to four digits are at most 11,100, so a key
// is found by arithmetic instead of string comparisons.
class GS1KeyIndex {
public:
    GS1KeyIndex() : slots(kSlots, nullptr)
    {
        // Stores addresses of the map's own values, not copies. Slots without an entry stay null,
        // which is how an unknown key is recognised.
        for (const auto& entry : g_gs1CodeCodeSectionTable) {
            const std::string& key = entry.first;
            if (key.size() >= 2 && key.size() <= 4 && allDigits(key, 0, key.size()))
                slots[slot(key.data(), key.size())] = &entry.second;
        }
    }
    // The row of the key `digits` (2 to 4 characters, all digits), or null.
    const GS1CodeSection* find(const char* digits, size_t length) const
    {
        // The length is tested before the slot is computed; that the characters are digits is left
        // to the caller, and findAI ensures it.
        return length >= 2 && length <= 4 ? slots[slot(digits, length)] : nullptr;
    }

private:
    // One slot for each possible key of two, three and four digits, 11,100 in all.
    static const size_t kSlots = 100 + 1000 + 10000;
    static size_t slot(const char* digits, size_t length)
    {
        size_t value = 0;
        for (size_t i = 0; i < length; ++i)
            value = value * 10 + static_cast<size_t>(digits[i] - '0');
        // Each length has its own range, so "10" (slot 10) and "010" (slot 110) stay apart. "240"
        // lands in 340 and "3103" in 4203.
        return value + (length == 2 ? 0 : length == 3 ? 100 : 1100);
    }
    std::vector<const GS1CodeSection*> slots;
};

const GS1KeyIndex& keyIndex()
{
    // Created on the first call rather than at start-up, and read-only afterwards.
    static const GS1KeyIndex index;
    return index;
}

} // namespace

// Example: "(10)AB(21)7" becomes FNC1, "10AB", a group separator and "217". The last field gets no
// separator. A null error pointer is allowed; the caller then has only the returned string to go
// by.
std::string text2gs1raw(const std::string& text, PError* error)
{
    std::string result;
    try {
        // The text itself when it has no blanks around it, else a trimmed copy.
        size_t first = 0, last = text.size();
        while (first < last && player::isBlank(text[first]))
            ++first;
        while (last > first && player::isBlank(text[last - 1]))
            --last;
        // Input without surrounding blanks is used in place. t refers either to the argument or to
        // trimmedCopy, so the copy has to live as long as t does.
        const bool whole = first == 0 && last == text.size();
        const std::string trimmedCopy = whole ? std::string() : text.substr(first, last - first);
        const std::string& t = whole ? text : trimmedCopy;
        if (t.empty())
            P_THROW_NM(100, "Empty code string");

        // Enough for the whole result: every field drops two brackets and adds at most one
        // separator, and FNC1 is added once.
        result.reserve(t.size() + 8);
        size_t p = 0;
        // p is the start of the next field. Each pass moves it past at least the bracketed
        // identifier, so the loop ends.
        while (p < t.size()) {
            size_t at = 0, b = 0;
            // A field must begin right where the previous one ended; stray text between fields
            // would otherwise shift the next AI's data by the length of the gap.
            if (!findAI(t, p, at, b) || at != p)
                P_THROW_NM(0, "Not gs1 code");

            // b counts the brackets as well, so "(01)" with b = 4 yields the two characters
            // between them.
            const std::string ai = t.substr(at + 1, b - 2);
            const GS1CodeSection* row = keyIndex().find(ai.data(), ai.size());
            if (!row) {
                // An unknown identifier at the very start means the text is not taken for GS1 at
                // all and gets code 0, like a missing bracket; further on it is reported by name
                // with code 100.
                if (p == 0)
                    P_THROW_NM(0, "Not gs1 code");
                P_THROW_NM(100, "No such gs1 code: " + ai);
            }
            // Written once, and only after the first identifier has been found in the table.
            if (p == 0)
                result += static_cast<char>(GS1_FNC1);

            const size_t s = p + b;
            const GS1CodeSection& section = *row;
            const size_t fixed = section.fixedLength;
            // Has to come before the digit check and the append, which both rely on the fixed part
            // being there. "(01)123" has 7 characters, but 4 + 14 = 18 are needed.
            if (t.size() < s + fixed)
                P_THROW_NM(100, "Unsuffisient code size [" + std::to_string(t.size()) + "," +
                                    std::to_string(s + fixed + 1) + "]");
            // Digit fields, a group separator included, are checked rather than encoded blindly: a
            // letter or a bracket inside a GTIN would give a wrong but well-formed symbol.
            if (!allDigits(t, s, section.numericFixed))
                P_THROW_NM(100, "Not numeric gs1 code data: " + ai);

            result += ai;
            result.append(t, s, fixed);
            size_t e = s + fixed;

            if (section.variableLength != 0) {
                size_t next = 0, nextLength = 0;
                // The variable part runs to the next bracketed identifier or to the end. Brackets
                // that don't match the pattern remain data: in "(10)A(1)B" the value is "A(1)B", 5
                // characters.
                const size_t d = findAI(t, e, next, nextLength) ? next - e : t.size() - e;
                // Data that is too long is rejected, not cut. An empty variable part is accepted,
                // also by the digit check below.
                if (d > section.variableLength)
                    P_THROW_NM(100, "Vary code part exeed standart");
                if (section.numericVariable && !allDigits(t, e, d))
                    P_THROW_NM(100, "Not numeric gs1 code data: " + ai);
                result.append(t, e, d);
                e += d;
            }
            // The separator tells a reader where a field of open length stops; at the end of the
            // text nothing follows, so it is left out.
            if (section.separator == 1 && e < t.size())
                result += static_cast<char>(GS1_GS);
            // Anything left after a fixed field is caught by the next pass: in "(11)2401015" the
            // final "5" is no identifier and ends in "Not gs1 code".
            p = e;
        }
        // Clears whatever an earlier call may have left in the caller's object.
        if (error)
            *error = PError();
        return result;
    } catch (const PError& e) {
        if (error)
            *error = e;
        // Returns the argument as it came, blanks included, and not the part converted so far. An
        // unchanged text therefore does not mean success; the error has to be looked at.
        return text;
    } catch (const std::exception& e) {
        // Other failures, such as running out of memory, give an empty string instead of the
        // original text.
        if (error)
            *error = P_ERROR_NM(2, std::string(e.what()));
    } catch (...) {
        if (error)
            *error = P_ERROR_NM(2, "Unexpected");
    }
    return std::string();
}

std::string gs1raw2text(const std::string&, PError* error)
{
    if (error)
        *error = P_ERROR_NM(2, "not yet implemented");
    return std::string();
}
