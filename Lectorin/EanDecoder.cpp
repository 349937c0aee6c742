/*
 * Reads EAN-13 codes from stretches of grey pixels along a scan line. A stretch is thresholded
 * into dark and light runs; exactly 61 of them are accepted, the guards are located, and the runs
 * between them are taken in fours as twelve digits. Each four is scored against the digit
 * patterns, a search joins the scored digits into the cheapest text that passes the check digit,
 * and the result is merged into the caller's candidate list. The pattern sets and their scoring
 * tables are built once on first use and only read afterwards; all other state travels through
 * arguments.
 */
#include "EanDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(LECTORIN_AVX2_ROAD)
#include <immintrin.h>
#endif

namespace lectorin {

namespace {

// EAN-13 number sets A, B and C as run widths from the digit's left edge.
struct PatternRow {
    // Sets a and b start light and end dark, for the left half; c starts dark and ends light, for
    // the right half. Widths are in modules and add up to 7. A c pattern read backwards is the b
    // pattern of the same digit, which lets decodeRuns tell a code crossed in the other direction.
    const char* a;
    const char* b;
    const char* c;
};

const PatternRow kPatternTable[10] = {
    {"W3B2W1B1", "W1B1W2B3", "B3W2B1W1"},  // 0
    {"W2B2W2B1", "W1B2W2B2", "B2W2B2W1"},  // 1
    {"W2B1W2B2", "W2B2W1B2", "B2W1B2W2"},  // 2
    {"W1B4W1B1", "W1B1W4B1", "B1W4B1W1"},  // 3
    {"W1B1W3B2", "W2B3W1B1", "B1W1B3W2"},  // 4
    {"W1B2W3B1", "W1B3W2B1", "B1W2B3W1"},  // 5
    {"W1B1W1B4", "W4B1W1B1", "B1W1B1W4"},  // 6
    {"W1B3W1B2", "W2B1W3B1", "B1W3B1W2"},  // 7
    {"W1B2W1B3", "W3B1W2B1", "B1W2B1W3"},  // 8
    {"W3B1W1B2", "W2B1W1B3", "B3W1B1W2"},  // 9
};

// The first digit has no bars of its own: it follows from which of the six left digits use set A
// and which set B.
struct ParityRow {
    const char* parity;
    char first;
};

const ParityRow kFirstDigitTable[10] = {
    {"AAAAAA", '0'}, {"AABABB", '1'}, {"AABBAB", '2'}, {"AABBBA", '3'}, {"ABAABB", '4'},
    {"ABBAAB", '5'}, {"ABBBAA", '6'}, {"ABABAB", '7'}, {"ABABBA", '8'}, {"ABBABA", '9'},
};

// A guard of 3 runs, 24 for the left digits, 5 in the centre, 24 for the right digits and a guard
// of 3 make 59; the quiet zone on either side adds 2.
constexpr size_t kEanRuns = 61;
// Scores are sums of squared width differences in modules. Runs of 3, 2, 1, 1 against the A
// pattern of digit 1 (2, 2, 2, 1) give 1 + 0 + 1 + 0 = 2, which just passes. The limit for a code
// applies to the sum over its twelve digits.
constexpr float kMaxGroupScore = 2.0f;
constexpr float kMaxCodeScore = 5.5f;

std::vector<DigitPattern> buildLeftSet()
{
    std::vector<DigitPattern> set;
    for (int d = 0; d < 10; ++d) {
        set.push_back(parseDigitPattern(kPatternTable[d].a, d, 'A'));
        set.push_back(parseDigitPattern(kPatternTable[d].b, d, 'B'));
    }
    return set;
}

std::vector<DigitPattern> buildRightSet()
{
    std::vector<DigitPattern> set;
    for (int d = 0; d < 10; ++d)
        set.push_back(parseDigitPattern(kPatternTable[d].c, d, 'C'));
    return set;
}

// The six letters need no terminator, as memcmp reads exactly six. ABBAAB gives '5'; a sequence
// outside the table gives the null character, which differs from the digit '0'.
char firstDigitChar(const char parity[6])
{
    for (const ParityRow& row : kFirstDigitTable) {
        if (std::memcmp(row.parity, parity, 6) == 0)
            return row.first;
    }
    return 0;
}

// Depth-first over the twelve positions. Scores are never negative, so a partial sum only
// grows: a branch already above 5.5, or not below the best complete code so far (which comes
// earlier in search order and so wins a tie), cannot give the answer and is cut.
struct Search {
    const std::vector<std::vector<DigitMatch>>& positions;
    std::vector<DecodedCode>& codes;
    // Points into positions, so those lists must not change while the search runs.
    const DigitMatch* picked[12] = {};
    char first = 0;
    bool haveBest = false;
    float best = 0.0f;

    void visit(size_t k, float partial)
    {
        for (const DigitMatch& m : positions[k]) {
            const float score = partial + m.score;
            if (score > kMaxCodeScore || (haveBest && score >= best))
                continue;
            picked[k] = &m;
            // With the sixth digit chosen the left half is complete, so a parity sequence that
            // stands for no first digit ends the branch before the right half is tried. The value
            // kept in first holds for all deeper levels, since they share these six picks.
            if (k == 5) {
                char parity[6];
                for (int i = 0; i < 6; ++i)
                    parity[i] = picked[i]->parity;
                first = firstDigitChar(parity);
                if (!first)
                    continue;
            }
            if (k < 11) {
                visit(k + 1, score);
                continue;
            }
            vornstring text(1, static_cast<unsigned char>(first));
            for (const DigitMatch* p : picked)
                text.push_back(static_cast<unsigned short>('0' + p->digit));
            // Only a code that passes the check becomes the bound for pruning; a cheaper text that
            // fails it must not hide a valid one. Each code pushed therefore scores lower than the
            // one before it.
            if (ean13CheckPasses(text)) {
                codes.push_back({text, score});
                haveBest = true;
                best = score;
            }
        }
    }
};

// Lowest and highest grey of positions from .. to - 1 folded into lowest and highest.
void greyRange(const unsigned char* values, int from, int to, int& lowest, int& highest)
{
    int p = from;
#if defined(__SSE2__)
    if (to - p >= 16) {
        __m128i mn = _mm_set1_epi8(char(0xFF)), mx = _mm_setzero_si128();
        for (; p + 16 <= to; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + p));
            mn = _mm_min_epu8(mn, v);
            mx = _mm_max_epu8(mx, v);
        }
        // Folds sixteen bytes into the lowest one by halving the distance each time: 8, 4, 2, 1.
        // The shifts bring in zeros at the top, which spoil the upper bytes of the minimum, so
        // only the lowest byte is read.
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 8));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 4));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 2));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 2));
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 1));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 1));
        lowest = std::min(lowest, _mm_cvtsi128_si32(mn) & 0xFF);
        highest = std::max(highest, _mm_cvtsi128_si32(mx) & 0xFF);
    }
#endif
    for (; p < to; ++p) {
        lowest = std::min(lowest, int(values[p]));
        highest = std::max(highest, int(values[p]));
    }
}

} // namespace

// Reads four pairs of colour letter and width digit: "W3B2W1B1" becomes light 3, dark 2, light 1,
// dark 1. Only the length is checked; a letter other than B counts as light.
DigitPattern parseDigitPattern(const char* text, int digit, char parity)
{
    if (std::strlen(text) != 8)
        throw std::invalid_argument("wrong string cw");
    DigitPattern pattern;
    for (int i = 0; i < 4; ++i) {
        pattern.elements[i].dark = text[2 * i] == 'B';
        pattern.elements[i].width = text[2 * i + 1] - '0';
    }
    pattern.digit = digit;
    pattern.parity = parity;
    return pattern;
}

const std::vector<DigitPattern>& leftDigitPatterns()
{
    static const std::vector<DigitPattern> set = buildLeftSet();
    return set;
}

const std::vector<DigitPattern>& rightDigitPatterns()
{
    static const std::vector<DigitPattern> set = buildRightSet();
    return set;
}

vornstring firstDigitForParity(const vornstring& parity)
{
    if (parity.size() != 6)
        return vornstring();
    char letters[6];
    for (int i = 0; i < 6; ++i) {
        // Checked before narrowing to char, as a unit such as 0x0141 could otherwise turn into
        // 0x41, the letter A.
        if (parity[size_t(i)] > 0x7F)
            return vornstring();
        letters[i] = char(parity[size_t(i)]);
    }
    const char first = firstDigitChar(letters);
    return first ? vornstring(1, static_cast<unsigned char>(first)) : vornstring();
}

// Digits at odd indexes weigh 3, the others 1. For 5901234123457 that is 24 + 3 * 22 = 90, a
// multiple of ten, so it passes. A wrong length or a character other than a digit fails.
bool ean13CheckPasses(const vornstring& code)
{
    if (code.size() != 13)
        return false;
    int sum = 0;
    for (size_t i = 0; i < 13; ++i) {
        const unsigned short c = code[i];
        if (c < '0' || c > '9')
            return false;
        sum += (i % 2 ? 3 : 1) * (c - '0');
    }
    return sum % 10 == 0;
}

namespace {

// A pattern set laid out by element, four patterns to a row, for scoring four at once.
struct PatternTable {
    // Keeps a reference to the set, which must outlive the table. Rows are padded to a multiple of
    // four so that a load of four floats stays inside: the 10 right patterns take 12 places, the
    // 20 left ones need no padding.
    explicit PatternTable(const std::vector<DigitPattern>& set) : patterns(set)
    {
        const size_t padded = (set.size() + 3) / 4 * 4;
        for (std::vector<float>& w : widths)
            w.assign(padded, 0.0f);
        colours.assign(padded, 0);
        for (size_t j = 0; j < set.size(); ++j) {
            for (int i = 0; i < 4; ++i) {
                widths[i][j] = float(set[j].elements[i].width);
                // Bit i is set when element i is dark, so a left pattern gives binary 1010 and a
                // right pattern 0101. One comparison then rules out a group of the wrong colour
                // order.
                colours[j] = static_cast<unsigned char>(colours[j] | (set[j].elements[i].dark ? 1 << i : 0));
            }
        }
    }
    const std::vector<DigitPattern>& patterns;
    std::vector<float> widths[4];
    std::vector<unsigned char> colours;
};

// Returns the patterns that fit four runs, best first. The group's width fields must already be in
// modules, as matchDigitPatterns sets them.
std::vector<DigitMatch> scoreWithTable(const Run* group, const PatternTable& table)
{
    const size_t count = table.patterns.size();
    std::vector<DigitMatch> kept;
    kept.reserve(count);
    unsigned colours = 0;
    for (int i = 0; i < 4; ++i)
        colours |= group[i].dark ? 1u << i : 0u;
    for (size_t j = 0; j < count; j += 4) {
        // Per pattern the same sum as one at a time: d0 d0, then + d1 d1, + d2 d2, + d3 d3.
        float score[4];
#if defined(__SSE2__)
        __m128 sum = _mm_setzero_ps();
        for (int i = 0; i < 4; ++i) {
            const __m128 d = _mm_sub_ps(_mm_set1_ps(group[i].width), _mm_loadu_ps(table.widths[i].data() + j));
            sum = i == 0 ? _mm_mul_ps(d, d) : _mm_add_ps(sum, _mm_mul_ps(d, d));
        }
        _mm_storeu_ps(score, sum);
#else
        for (int k = 0; k < 4; ++k) {
            score[k] = 0.0f;
            for (int i = 0; i < 4; ++i) {
                const float d = group[i].width - table.widths[i][j + size_t(k)];
                score[k] += d * d;
            }
        }
#endif
        // The test against count keeps the padding places from being reported as matches.
        for (size_t k = 0; k < 4 && j + k < count; ++k) {
            if (table.colours[j + k] == colours && score[k] <= kMaxGroupScore)
                kept.push_back({table.patterns[j + k].digit, table.patterns[j + k].parity, score[k]});
        }
    }
    if (kept.empty())
        return kept;
    // Stable by score; the lists hold a handful of matches.
    for (size_t i = 1; i < kept.size(); ++i) {
        const DigitMatch m = kept[i];
        size_t j = i;
        // The strict comparison leaves equal scores in table order, which decides which of them
        // the search tries first.
        for (; j > 0 && m.score < kept[j - 1].score; --j)
            kept[j] = kept[j - 1];
        kept[j] = m;
    }
    // Drops matches clearly worse than the best: a best score of 0.2 cuts at 0.56, a perfect 0 at
    // 0.3. The best one stays in any case, and the shorter lists keep the search small.
    const double cut = double(kept.front().score) * 1.3 + 0.3;
    kept.erase(std::remove_if(kept.begin(), kept.end(), [cut](const DigitMatch& m) { return double(m.score) >= cut; }),
               kept.end());
    return kept;
}

const PatternTable& leftTable()
{
    static const PatternTable table(leftDigitPatterns());
    return table;
}

const PatternTable& rightTable()
{
    static const PatternTable table(rightDigitPatterns());
    return table;
}

} // namespace

// Builds a table for the given set on each call; matchDigitPatterns uses the shared tables
// instead.
std::vector<DigitMatch> scoreDigitGroup(const Run* group, const std::vector<DigitPattern>& set)
{
    return scoreWithTable(group, PatternTable(set));
}

// Appends to codes without clearing it. A position with no matches yields no code at all, because
// the search cannot get past it.
void combineDigitCandidates(const std::vector<std::vector<DigitMatch>>& positions, std::vector<DecodedCode>& codes)
{
    if (positions.size() < 12)
        return;
    Search search{positions, codes};
    search.visit(0, 0.0f);
}

// The offsets are inclusive run indexes, stepped by four. Positions 0 to 5 must come from the left
// half, since the search reads the parity from them. The width fields of the runs are overwritten.
bool matchDigitPatterns(std::vector<Run>& runs, int leftFirst, int leftLast, int rightFirst, int rightLast,
                        DecodedCode& code)
{
    std::vector<std::vector<DigitMatch>> positions(12);
    const int runCount = int(runs.size());
    int k = 0;
    auto group = [&](int off, const PatternTable& set) {
        // A group reaching past the runs stays empty, which fails the search.
        if (off >= 0 && off + 3 < runCount) {
            Run* g = &runs[size_t(off)];
            // A digit is seven modules wide, so its own total gives the module size and a drift in
            // scale across the line does not matter. Lengths 6, 4, 2, 2 add up to 14, the module
            // is 2 pixels, and the widths become 3, 2, 1, 1: digit 0 of set A.
            const float module = float(g[0].length + g[1].length + g[2].length + g[3].length) / 7.0f;
            for (int i = 0; i < 4; ++i)
                g[i].width = float(g[i].length) / module;
            positions[size_t(k)] = scoreWithTable(g, set);
        }
        // Counted for a skipped group too, so that later digits keep their positions.
        ++k;
    };
    for (int off = leftFirst; off <= leftLast && k < 12; off += 4)
        group(off, leftTable());
    for (int off = rightFirst; off <= rightLast && k < 12; off += 4)
        group(off, rightTable());

    std::vector<DecodedCode> codes;
    combineDigitCandidates(positions, codes);
    if (codes.empty())
        return false;
    std::stable_sort(codes.begin(), codes.end(),
                     [](const DecodedCode& x, const DecodedCode& y) { return x.score < y.score; });
    code = codes.front();
    return true;
}

// Takes the runs by value because it trims one, rescales them and may reverse them.
bool decodeRuns(std::vector<Run> runs, DecodedCode& code)
{
    if (runs.size() != kEanRuns)
        return false;
    int total = 0;
    for (const Run& r : runs)
        total += r.length;

    // Finds the first dark, light, dark triple from the left, and below the last one from the
    // right. In the usual frame run 0 is the quiet zone, so j is 1 and n is 59: the left digits
    // start at run 4, the right ones at 33, and the last digit ends at 56.
    int j = -1;
    for (int i = 0; i <= 58; ++i) {
        if (runs[size_t(i)].dark && !runs[size_t(i + 1)].dark && runs[size_t(i + 2)].dark) {
            j = i;
            break;
        }
    }
    if (j < 0)
        return false;
    int n = -1;
    for (int i = 60; i >= 3; --i) {
        if (runs[size_t(i - 2)].dark && !runs[size_t(i - 1)].dark && runs[size_t(i)].dark) {
            n = i;
            break;
        }
    }
    if (n < 0)
        return false;

    // The last space before the end guard tends to bleed into the quiet zone.
    Run& lastSpace = runs[size_t(n - 3)];
    // The share is taken of the whole stretch, quiet zones included. With a total of 500 a space
    // of 10 has a share of 0.02 and is cut to 8; one of 9 stays.
    if (double(float(lastSpace.length) / float(total)) > 0.019)
        lastSpace.length -= lastSpace.length / 4;

    // On a line crossed the other way the right half comes first and reads as six B patterns.
    // Every row of kFirstDigitTable starts with A, so such a reading finds no first digit and the
    // reversed attempt follows.
    if (matchDigitPatterns(runs, j + 3, j + 26, j + 32, n - 3, code))
        return true;
    // Crossed from right to left.
    std::reverse(runs.begin(), runs.end());
    // The same offsets still hold: with alternating colours and an odd number of runs, each index
    // keeps its colour after the reversal, and 1 and 59 change places.
    return matchDigitPatterns(runs, j + 3, j + 26, j + 32, n - 3, code);
}

void mergeCandidate(std::vector<BarcodeCandidate>& list, const BarcodeCandidate& found)
{
    for (BarcodeCandidate& rec : list) {
        if (rec.text == found.text) {
            rec.score = std::min(rec.score, found.score);
            rec.count += 1;
            return;
        }
        // Widened to 64 bits so that the difference of two line numbers cannot overflow.
        if (rec.pass == found.pass && std::abs(int64_t(rec.line) - int64_t(found.line)) < 200) {
            if (rec.score > found.score) {
                rec.text = found.text;
                rec.score = found.score;
                rec.line = found.line;
            }
            return;
        }
    }
    list.push_back(found);
}

namespace {

// The in-image positions lo .. hi - 1 of a stretch, the first of its right half (split) and
// the thresholds of its halves.
struct StretchHalves {
    int lo, hi, mid, split, tL, tR;
};

// The halves get separate thresholds so that uneven light along the line does less harm. The
// middle is that of the stretch as asked for, before clipping to the image, so one half may be
// empty; its threshold is then meaningless but is not applied to a pixel.
StretchHalves stretchHalves(const LineView& line, int start, int end)
{
    StretchHalves h;
    h.lo = std::max(start, line.lo);
    h.hi = std::min(end, line.hi);
    h.mid = int((int64_t(start) + int64_t(end)) / 2);
    int minL = std::numeric_limits<int>::max(), maxL = 0;
    int minR = std::numeric_limits<int>::max(), maxR = 0;
    h.split = std::min(std::max(h.mid, h.lo), h.hi);
    greyRange(line.values, h.lo, h.split, minL, maxL);
    greyRange(line.values, h.split, h.hi, minR, maxR);
    // Midway between the extremes: greys from 20 to 240 give 130. A pixel at or below the
    // threshold is dark, so a half of one single grey counts as dark throughout.
    h.tL = int((int64_t(minL) + maxL) / 2);
    h.tR = int((int64_t(minR) + maxR) / 2);
    return h;
}

// Counts the set bits by adding neighbours in pairs, then fours, then bytes; the multiplication
// gathers the byte sums in the top byte. Binary 1011 gives 3.
int changeCount(uint32_t v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return int((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

#if defined(LECTORIN_AVX2_ROAD)
// Pixels from .. to - 1 against t, 32 at a time: how many differ from the one before (`prev`
// for the first), and `prev` becomes the last; answers where it stopped.
__attribute__((target("avx2,popcnt"))) int changesWide(const unsigned char* v, int from, int to, int t, bool& prev,
                                                       int& changes)
{
    const __m256i tv = _mm256_set1_epi8(char(t));
    int p = from;
    uint32_t before = prev;
    for (; p + 32 <= to; p += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + p));
        const uint32_t dark = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(x, tv), x)));
        // Shifting by one lines each pixel up with its predecessor, and the free lowest bit takes
        // the last pixel of the previous block. The exclusive or then leaves a bit wherever the
        // colour changes.
        changes += _mm_popcnt_u32(dark ^ ((dark << 1) | before));
        before = dark >> 31;
    }
    prev = before != 0;
    return p;
}
#endif

} // namespace

// Must classify pixels exactly as stretchRuns does, as decodeEanStretch uses this count to decide
// whether the runs are worth building. A stretch wholly outside the image has 0 runs.
int stretchRunCount(const LineView& line, int start, int end)
{
    const StretchHalves h = stretchHalves(line, start, end);
    if (h.lo >= h.hi)
        return 0;
    // Starts with the first pixel's own colour, so that pixel is not counted as a change. The
    // value is carried from one half to the next, and a change at the seam counts like any other.
    bool prev = line.values[h.lo] <= (h.lo < h.mid ? h.tL : h.tR);
    int changes = 0;
#if defined(LECTORIN_AVX2_ROAD)
    const bool wide = wideVectors();
#endif
    for (const auto& piece : {std::pair<int, int>{h.lo, h.split}, {h.split, h.hi}}) {
        const int t = piece.first < h.mid ? h.tL : h.tR;
        int p = piece.first;
#if defined(LECTORIN_AVX2_ROAD)
        if (wide)
            p = changesWide(line.values, p, piece.second, t, prev, changes);
#endif
#if defined(__SSE2__)
        const __m128i tv = _mm_set1_epi8(char(t));
        for (; p + 16 <= piece.second; p += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.values + p));
            // SSE2 compares bytes only as signed numbers; a pixel equal to the minimum of itself
            // and the threshold is at or below it in unsigned terms.
            const uint32_t dark = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, tv), x)));
            changes += changeCount((dark ^ ((dark << 1) | uint32_t(prev))) & 0xFFFFu);
            prev = (dark >> 15) & 1u;
        }
#endif
        for (; p < piece.second; ++p) {
            const bool dark = line.values[p] <= t;
            changes += dark != prev;
            prev = dark;
        }
    }
    return changes + 1;
}

// Returns false as soon as a 62nd run opens, which also keeps the index within last. Otherwise it
// fills runs with lengths and colours; the widths are set later by matchDigitPatterns.
bool stretchRuns(const LineView& line, int start, int end, std::vector<Run>& runs)
{
    const StretchHalves h = stretchHalves(line, start, end);
    const int lo = h.lo, hi = h.hi, mid = h.mid, split = h.split, tL = h.tL, tR = h.tR;

    // last[r]: the last position of run r, noted where a pixel unlike the one before opens the
    // next run; the last run ends at the stretch's end.
    int last[kEanRuns + 1];
    int run = 0;
    bool firstDark = false;
    if (lo < hi) {
        bool prev = line.values[lo] <= (lo < mid ? tL : tR);
        firstDark = prev;
        for (const auto& piece : {std::pair<int, int>{lo, split}, {split, hi}}) {
            const int t = piece.first < mid ? tL : tR;
            int p = piece.first;
#if defined(__SSE2__)
            const __m128i tv = _mm_set1_epi8(char(t));
            for (; p + 16 <= piece.second; p += 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.values + p));
                // Bit i: pixel p + i is dark; changes: it differs from the pixel before.
                const uint32_t dark = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, tv), x)));
                for (uint32_t changes = (dark ^ ((dark << 1) | uint32_t(prev))) & 0xFFFFu; changes;
                     changes &= changes - 1) {
                    // The lowest set bit marks the first pixel of the next run, so the current one
                    // ends just before it: with p at 16 and bit 3 set, the run ends at 18. The
                    // loop step clears that bit.
                    last[run] = p + __builtin_ctz(changes) - 1;
                    if (++run == int(kEanRuns))
                        return false;  // a 62nd run
                }
                prev = (dark >> 15) & 1u;
            }
#endif
            for (; p < piece.second; ++p) {
                const bool dark = line.values[p] <= t;
                if (dark != prev) {
                    last[run] = p - 1;
                    if (++run == int(kEanRuns))
                        return false;  // a 62nd run
                }
                prev = dark;
            }
        }
        last[run] = hi - 1;
    }
    runs.clear();
    if (lo < hi) {
        runs.resize(size_t(run) + 1);
        for (int r = 0; r <= run; ++r) {
            // The length is the distance between two last positions; the first run is measured
            // from lo - 1, the place before the stretch. Colours alternate from firstDark.
            runs[size_t(r)].length = last[r] - (r > 0 ? last[r - 1] : lo - 1);
            runs[size_t(r)].dark = firstDark != bool(r & 1);
        }
    }
    return true;
}

// Leaves the list untouched unless a complete code with a valid check digit is read. The line
// number and pass are stored because mergeCandidate compares them.
void decodeEanStretch(std::vector<BarcodeCandidate>& list, const LineView& line, int start, int end, int f, int pass)
{
    std::vector<Run> runs;
    // Most stretches have another number of runs than the frame's, told by counting alone.
    if (stretchRunCount(line, start, end) != int(kEanRuns) || !stretchRuns(line, start, end, runs))
        return;
    DecodedCode code;
    if (!decodeRuns(std::move(runs), code))
        return;
    BarcodeCandidate found;
    found.start = start;
    found.end = end;
    found.line = f;
    found.pass = pass;
    found.text = code.text;
    found.score = code.score;
    found.count = 1;
    mergeCandidate(list, found);
}

// For callers that have the image and not yet a line: the pass and f select the line, whose pixels
// are gathered afresh on each call.
void decodeEanCandidate(std::vector<BarcodeCandidate>& list, const ImageView& image, int start, int end, int f,
                        int pass)
{
    std::vector<unsigned char> buffer;
    const LineView line = gatherLine(image, lineGeometry(image, pass, f), buffer);
    decodeEanStretch(list, line, start, end, f, pass);
}

} // namespace lectorin
