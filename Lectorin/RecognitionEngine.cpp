#include "RecognitionEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lectorin {

namespace {

constexpr int kWindow = 25;

// blend[E][g]: trunc(0.2f * E + g * (1 - 0.2f)), the sum in double; 255 becomes 203.
struct BlendTable {
    unsigned char value[256][256];
    BlendTable()
    {
        const double grey = 1.0 - double(0.2f);  // 0.7999999970197678
        for (int e = 0; e < 256; ++e) {
            const float a = 0.2f * float(e);
            for (int g = 0; g < 256; ++g) {
                const double v = std::trunc(double(a) + double(g) * grey);
                value[e][g] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
            }
        }
    }
};

const BlendTable& blendTable()
{
    static const BlendTable table;
    return table;
}

} // namespace

void enhanceImage(unsigned char* pixels, int width, int height)
{
    const size_t w = size_t(std::max(width, 0));
    const size_t count = w * size_t(std::max(height, 0));
    if (count == 0)
        return;
    std::vector<unsigned char> edges(count, 0);
    for (int y = 5; y <= height - 5; ++y) {
        const unsigned char* row = pixels + size_t(y) * w;
        unsigned char* out = edges.data() + size_t(y) * w;
        for (int x = 5; x <= width - 5; ++x) {
            const int s = 4 * row[x] - row[x - 1] - row[x + 1] - row[ptrdiff_t(x) - ptrdiff_t(w)] - row[x + w];
            // Only the low 8 bits are kept.
            out[x] = static_cast<unsigned char>(std::abs(s) & 0xFF);
        }
    }
    const BlendTable& blend = blendTable();
    for (size_t i = 0; i < count; ++i)
        pixels[i] = blend.value[edges[i]][pixels[i]];
}

bool testWindow(const LineView& line, int p, WindowTest& out)
{
    const int lo = std::max(p, line.lo);
    const int hi = std::min(p + kWindow, line.hi);
    if (hi - lo < 4)
        return false;
    int lowest = std::numeric_limits<int>::max();
    int highest = 0;
#if defined(__SSE2__)
    if (hi - lo == kWindow) {
        // Two overlapping 16-byte loads cover the 25 pixels.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.values + lo));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.values + hi - 16));
        __m128i mn = _mm_min_epu8(a, b), mx = _mm_max_epu8(a, b);
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 8));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 4));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 2));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 2));
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 1));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 1));
        lowest = _mm_cvtsi128_si32(mn) & 0xFF;
        highest = _mm_cvtsi128_si32(mx) & 0xFF;
    } else
#endif
    {
        for (int q = lo; q < hi; ++q) {
            lowest = std::min(lowest, int(line.values[q]));
            highest = std::max(highest, int(line.values[q]));
        }
    }
    // One grey level: every pixel is dark, one run.
    if (lowest == highest)
        return false;
    const int t = (lowest + highest) / 2;

    int lengths[kWindow];
    bool darks[kWindow];
    int runs = 0;
    for (int q = lo; q < hi; ++q) {
        const bool dark = line.values[q] <= t;
        if (runs > 0 && darks[runs - 1] == dark) {
            ++lengths[runs - 1];
        } else {
            lengths[runs] = 1;
            darks[runs] = dark;
            ++runs;
        }
    }
    if (runs < 4)
        return false;

    int shortest = std::numeric_limits<int>::max();
    int longest = 0;
    int darkSum = 0;
    int darkRuns = 0;
    int innerLight = 0;
    for (int r = 0; r < runs; ++r) {
        if (darks[r]) {
            shortest = std::min(shortest, lengths[r]);
            longest = std::max(longest, lengths[r]);
            darkSum += lengths[r];
            ++darkRuns;
        } else if (r > 0 && r < runs - 1) {
            innerLight = std::max(innerLight, lengths[r]);
        }
    }
    if (darkRuns == 0)
        return false;
    const float m = float(shortest);
    const float mean = float(darkSum) / float(darkRuns);
    const float spread = float(longest) / m;
    const float meanRatio = mean / m;
    const float gap = float(innerLight) / m;
    if (!(spread >= 2.0f && spread <= 8.0f && meanRatio >= 1.0f && meanRatio <= 4.0f && gap <= 9.0f))
        return false;
    out.threshold = t;
    out.shortestDark = shortest;
    return true;
}

int findQuietZone(const LineView& line, int d, int s, int threshold, int shortestDark)
{
    int m = shortestDark;
    int64_t limit = 9 * int64_t(m);
    int64_t run = 0;
    bool prevDark = false;
    int q = s;
    // Positions outside the image neither count nor end a run: start at the first inside one.
    if (d > 0) {
        q = std::max(q, line.lo);
        if (q < 0)
            q = 0;
    } else {
        q = std::min(q, line.hi - 1);
        if (q >= line.count)
            q = line.count - 1;
    }
    for (; q >= line.lo && q < line.hi; q += d) {
        const bool dark = line.values[q] <= threshold;
        if (run > 0 && dark != prevDark) {
            if (prevDark && run < m) {
                m = int(run);
                limit = 12 * run;
            }
            run = 0;
        }
        ++run;
        if (!dark && run > limit)
            return q;
        prevDark = dark;
    }
    return -1;
}

namespace {

constexpr int kBlockShift = 4;

} // namespace

void QuietZoneCache::startLine()
{
    if (++lineNumber == 0) {
        // After a wrap old notes could look current.
        for (std::vector<Note>& t : tables)
            std::fill(t.begin(), t.end(), Note());
        lineNumber = 1;
    }
}

std::vector<QuietZoneCache::Note>& QuietZoneCache::notes(int d, int threshold, bool tightened, int count)
{
    if (tables.empty())
        tables.resize(2 * 256 * 2);
    std::vector<Note>& t = tables[size_t((d > 0 ? 512 : 0) + threshold * 2 + (tightened ? 1 : 0))];
    const size_t blocks = (size_t(std::max(count, 0)) >> kBlockShift) + 1;
    if (t.size() < blocks)
        t.resize(blocks);
    return t;
}

int QuietZoneCache::find(const LineView& line, int d, int s, int threshold, int shortestDark)
{
    if (threshold < 0 || threshold > 255 || lineNumber == 0)
        return findQuietZone(line, d, s, threshold, shortestDark);
    int m = shortestDark;
    int64_t limit = 9 * int64_t(m);
    bool tightened = false;
    int64_t run = 0;
    bool prevDark = false;
    int q = s;
    if (d > 0) {
        q = std::max(q, line.lo);
        if (q < 0)
            q = 0;
    } else {
        q = std::min(q, line.hi - 1);
        if (q >= line.count)
            q = line.count - 1;
    }
    visits.clear();
    Note* const plainNotes = notes(d, threshold, false, line.count).data();
    Note* const tightNotes = notes(d, threshold, true, line.count).data();
    int lastBlock = q >> kBlockShift;
    int answer = -1;
    for (; q >= line.lo && q < line.hi; q += d) {
        const bool dark = line.values[q] <= threshold;
        if (run > 0 && dark != prevDark) {
            if (prevDark && run < m) {
                m = int(run);
                limit = 12 * run;
                tightened = true;
            }
            run = 0;
            const int block = q >> kBlockShift;
            if (block != lastBlock) {
                // The walk came into this block from its edge, so this is the block's first
                // boundary in direction d, the same one for every such walk.
                lastBlock = block;
                const Note& note = (tightened ? tightNotes : plainNotes)[block];
                if (note.line == lineNumber && note.shortestDark == m) {
                    answer = note.answer;
                    break;
                }
                visits.push_back({block, tightened, m});
            }
        }
        ++run;
        if (!dark && run > limit) {
            answer = q;
            break;
        }
        prevDark = dark;
    }
    for (const Visit& v : visits) {
        Note& note = (v.tightened ? tightNotes : plainNotes)[v.block];
        note.line = lineNumber;
        note.shortestDark = v.shortestDark;
        note.answer = answer;
    }
    return answer;
}

void scanPass(int pass, std::vector<BarcodeCandidate>& list, const ImageView& image, int step)
{
    if (step < 1)
        step = 1;
    std::vector<unsigned char> buffer;
    QuietZoneCache zones;
    const int64_t end = lineEnd(image, pass);
    for (int64_t f = firstLine(image, pass); f < end; f += step) {
        const LineGeometry geometry = lineGeometry(image, pass, int(f));
        if (geometry.lo >= geometry.hi)
            continue;
        const LineView line = gatherLine(image, geometry, buffer);
        zones.startLine();
        int p = 0;
        while (p < line.count) {
            if (p + kWindow <= line.lo)
                p += ((line.lo - p) / kWindow) * kWindow;
            if (p >= line.hi)
                break;
            WindowTest window;
            if (!testWindow(line, p, window)) {
                p += kWindow;
                continue;
            }
            const int left = zones.find(line, -1, p, window.threshold, window.shortestDark);
            if (left == -1) {
                p += kWindow;
                continue;
            }
            const int right = zones.find(line, +1, p + kWindow, window.threshold, window.shortestDark);
            if (right == -1 || right - left <= 100) {
                p += kWindow;
                continue;
            }
            decodeEanStretch(list, line, left, right, int(f), pass);
            p = right + 26;
        }
    }
}

vornstring acceptedCodes(const std::vector<BarcodeCandidate>& list)
{
    vornstring result;
    for (const BarcodeCandidate& c : list) {
        if (c.score <= 6.0f && (c.score <= 3.0f || c.count >= 2)) {
            if (!result.empty())
                result.push_back(' ');
            result += c.text;
        }
    }
    return result;
}

vornstring recognizeImage(GreyImage& image, int step, vornstring& error)
{
    if (!imageSizeAcceptable(image.width, image.height)
        || image.pixels.size() != size_t(image.width) * size_t(image.height)) {
        error = fromAscii(kNoImageText);
        return vornstring();
    }
    enhanceImage(image.pixels.data(), int(image.width), int(image.height));
    ImageView view;
    view.width = int(image.width);
    view.height = int(image.height);
    view.pixels = image.pixels.data();
    std::vector<BarcodeCandidate> list;
    for (int pass = 0; pass < 4; ++pass)
        scanPass(pass, list, view, step);
    return acceptedCodes(list);
}

void recognizeFile(const vornstring& path, int step, vornstring& result, vornstring& error)
{
    GreyImage image = loadGreyImage(path);
    if (!image.error.empty()) {
        error = image.error;
        return;
    }
    result = recognizeImage(image, step, error);
}

} // namespace lectorin
