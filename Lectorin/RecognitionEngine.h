#pragma once
// Line-scanning recognition of EAN-13 and UPC-A codes in an image file.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "EanDecoder.h"
#include "ImageLoader.h"
#include "ScanLine.h"

namespace lectorin {

// Reads the codes of an image file: `result` gets the accepted codes joined by single spaces
// (empty when none), `error` the loader's text when the file cannot be read. A step below 1
// scans every line. A path that is not valid UTF-16 throws utf8::invalid_utf16.
void recognizeFile(const vornstring& path, int step, vornstring& result, vornstring& error);

// The same on a loaded image, which is sharpened in place. Answers the accepted codes; an
// image whose size does not match its pixels gives kNoImageText in `error`.
vornstring recognizeImage(GreyImage& image, int step, vornstring& error);

// Edge map and blending, in place: g = clamp(trunc(0.2 E + 0.8 g)).
void enhanceImage(unsigned char* pixels, int width, int height);

struct WindowTest {
    int threshold = 0;
    int shortestDark = 0;
};

// Whether the runs of a window look like part of a barcode, from the shortest and longest dark
// run, the sum and number of dark runs and the longest light run inside: in single precision,
// longest / shortest within 2 .. 8, mean / shortest within 1 .. 4, light / shortest at most 9.
bool windowRunsPass(int shortest, int longest, int darkSum, int darkRuns, int innerLight);

// The run test of a whole window from its dark pixels (bit i: position p + i is dark, bits 0
// to 24): answers what windowRunsPass answers for its runs, and their shortest dark run.
bool windowMaskPasses(uint32_t dark, int& shortest);

// The 25 positions from p: whether their runs look like part of a barcode.
bool testWindow(const LineView& line, int p, WindowTest& out);

// From s in direction d (-1 or +1): the position where a light run first grows longer than
// 9 (after a shorter dark run 12) times the shortest dark run; -1 when the line ends first.
int findQuietZone(const LineView& line, int d, int s, int threshold, int shortestDark);

// The quiet-zone searches of one pass, answering exactly what findQuietZone answers. Every
// walk notes, at the first run boundary it meets in each block of 16 positions it enters
// from outside, its state there (shortest dark run, whether the limit was tightened); a later
// walk of the same line, direction and threshold that arrives at such a boundary in the same
// state would go on exactly alike, so it takes the answer noted there. On noisy lines this
// turns the many long walks to the line's end into short ones.
class QuietZoneCache {
public:
    // Forgets the notes of the previous line.
    void startLine();
    int find(const LineView& line, int d, int s, int threshold, int shortestDark);

    // Whether 10 in-image pixels in a row above the threshold lie wholly at positions up to s.
    // A walk answers where a light run grows longer than 9 or 12 times a shortest dark run of
    // at least 1, so without such pixels the walk down from s answers -1. The line is the one
    // of the last startLine (before the first, the answer is true).
    bool lightRunDown(const LineView& line, int s, int threshold)
    {
        // Windows of 10 wholly at walked positions: first positions lo .. last.
        const int last = std::min(s, line.hi - 1) - 9;
        if (last < line.lo)
            return false;
        if (lineNumber == 0)
            return true;
        if (minimaLine != lineNumber)
            prepareMinima(line);
        if (last >= downEnd) {
            // The maxima only grow along the line, up to the line's largest.
            if (downTop > threshold)
                return true;
            // Once a first stretch is known (it mostly answers), the line's largest.
            if (downEnd > line.lo && lineTop <= threshold)
                return false;
            extendDown(last);
        }
        if (last < downFrom)
            return true;  // not kept: no shortcut
        return downPrefix[size_t(last)] > threshold;
    }

    // Minima of the windows of 10 pixels of the line of the last startLine, by first position
    // (lo .. hi - 10 hold them): lightRunDown(line, s, t) answers whether one of those from
    // lo to min(s, hi - 1) - 9 is above t. nullptr before the first startLine.
    const unsigned char* lightMinima(const LineView& line)
    {
        if (lineNumber == 0)
            return nullptr;
        if (minimaLine != lineNumber)
            prepareMinima(line);
        return minima10.data();
    }

    // The largest of those minima over the whole line (0 when it has fewer than 10 pixels):
    // lightRunDown answers false for every threshold at or above it.
    int lineLightTop(const LineView& line)
    {
        return lightMinima(line) ? lineTop : 255;
    }

    // For a window whole in the line at p with shortest dark run 1 and this threshold: true
    // when the walks down from p and up from p + 25 both answer and the stretch between them
    // is at most 100 long, so the window goes on as a failed one; false when that is not
    // so or not seen from the windows of 10 within that reach.
    bool shortStretch(const LineView& line, int p, int threshold);

private:
    // Once the shortest dark run is 1 it can shrink no more and the limit L (9 or 12) stays:
    // the walk from q0 answers the first q, at least L past q0, whose last L + 1 pixels are all
    // light. That is the first window of L + 1 pixels whose minimum is above the threshold.
    int findLight(const LineView& line, int d, int q0, int limit, int threshold);
    void prepareMinima(const LineView& line);
    void prepareMinima13(const LineView& line);

    struct Note {
        uint32_t line = 0;
        int32_t shortestDark = 0;
        int32_t answer = 0;
    };
    struct Visit {
        int block;
        bool tightened;
        int shortestDark;
    };
    std::vector<Note>& notes(int d, int threshold, bool tightened, int count);

    std::vector<std::vector<Note>> tables;  // by direction, threshold and tightening
    std::vector<Visit> visits;
    uint32_t lineNumber = 0;

    // Minima of the line's windows of 10 and 13 pixels, by first position, and the largest of
    // those of 10 up to each position.
    std::vector<unsigned char> minima10, minima13, downPrefix;
    // downPrefix holds the starts downFrom .. downEnd - 1, downTop the largest minimum of all
    // starts before downEnd; extendDown takes them past `last`.
    int downFrom = 0;
    int downEnd = 0;
    int downTop = 0;
    int downLimit = 0;
    int lineTop = 0;  // the largest minimum of the line's windows of 10
    void extendDown(int last);

    uint32_t minimaLine = 0;
    uint32_t minima13Line = 0;
    // By direction, limit and threshold: no window above the threshold from `from` up to
    // (not including) `hit` in walk order, and one at `hit` (-1: none to the line's end).
    struct Span {
        uint32_t line = 0;
        int32_t from = 0;
        int32_t hit = 0;
    };
    std::vector<Span> spans;
};

// The windows of one line that pass the window test with 10 pixels in a row above their
// threshold up to their first position, as the scan meets them while no stretch is decoded:
// {p, its test}.
std::vector<std::pair<int, WindowTest>> lineWindows(const LineView& line);

// The stretches between two quiet zones that the scan of one line hands to the decoder, in
// order, as {left, right}.
std::vector<std::pair<int, int>> lineStretches(const LineView& line);

// One pass (0 rows, 1 columns, 2 diagonals, 3 anti-diagonals) over the sharpened image.
void scanPass(int pass, std::vector<BarcodeCandidate>& list, const ImageView& image, int step);

// The four passes in their order over the sharpened image, into one new candidate list.
std::vector<BarcodeCandidate> scanImage(const ImageView& image, int step);

// Codes of the list that are accepted (score <= 6.0, and <= 3.0 unless found twice), joined by spaces.
vornstring acceptedCodes(const std::vector<BarcodeCandidate>& list);

} // namespace lectorin
