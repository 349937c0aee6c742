#pragma once
// EAN-13 / UPC-A decoding of one stretch of a scan line, and the candidate list it fills.
#include <vector>

#include "LectorinText.h"
#include "ScanLine.h"

namespace lectorin {

struct Run {
    int length = 0;      // pixels
    float width = 0.0f;  // modules, written by the digit matching
    bool dark = false;
};

struct DigitElement {
    int width = 0;
    bool dark = false;
};

struct DigitPattern {
    DigitElement elements[4];
    int digit = 0;
    char parity = 'A';
};

struct DigitMatch {
    int digit = 0;
    char parity = 'A';
    float score = 0.0f;
};

struct DecodedCode {
    vornstring text;
    float score = 0.0f;
};

struct BarcodeCandidate {
    int start = 0;
    int end = 0;
    int line = 0;
    int pass = 0;
    vornstring text;
    float score = 0.0f;
    int count = 1;
};

// "B3W2B1W1": colour letter and width for each of the four elements; the digit and parity
// are the caller's. Throws std::invalid_argument("wrong string cw") unless the text has 8 characters.
DigitPattern parseDigitPattern(const char* text, int digit, char parity);

// Left set (for each digit its 'A' then its 'B' pattern) and right set ('C').
const std::vector<DigitPattern>& leftDigitPatterns();
const std::vector<DigitPattern>& rightDigitPatterns();

// First digit named by the parities of the six left digits ("AABABB" -> "1"); empty when none.
vornstring firstDigitForParity(const vornstring& parity);

// EAN-13 check over 13 characters; false for any character that is not a digit.
bool ean13CheckPasses(const vornstring& code);

// Squared-error matches of four runs (normalised widths set) against a pattern set.
std::vector<DigitMatch> scoreDigitGroup(const Run* group, const std::vector<DigitPattern>& set);

// Depth-first search over the twelve digit positions for complete codes that name a first
// digit, pass the check and score at most 5.5. Appends, in search order, each such code that
// scores below every one before it, so the lowest-scoring code (the first of equals) is among them.
void combineDigitCandidates(const std::vector<std::vector<DigitMatch>>& positions,
                            std::vector<DecodedCode>& codes);

// Matches the digit groups of a 61-run stretch; false when no complete code is found.
bool matchDigitPatterns(std::vector<Run>& runs, int leftFirst, int leftLast, int rightFirst, int rightLast,
                        DecodedCode& code);

// Decodes the runs of a stretch (61 runs expected, guards searched, reversed retry).
bool decodeRuns(std::vector<Run> runs, DecodedCode& code);

// Enters a find into the list: same text merges (smaller score, count + 1); a different text
// on the same pass less than 200 lines away replaces the record only when it scores better.
void mergeCandidate(std::vector<BarcodeCandidate>& list, const BarcodeCandidate& found);

// The runs of positions start .. end - 1 of a line, a pixel dark when at most the middle grey
// of its half (left of (start + end) / 2 or not); false when a 62nd run begins.
bool stretchRuns(const LineView& line, int start, int end, std::vector<Run>& runs);

// How many runs stretchRuns splits positions start .. end - 1 into (0 when none is in the line).
int stretchRunCount(const LineView& line, int start, int end);

// Decodes positions start .. end - 1 of a line and merges what it reads into the list.
void decodeEanStretch(std::vector<BarcodeCandidate>& list, const LineView& line, int start, int end, int f,
                      int pass);
void decodeEanCandidate(std::vector<BarcodeCandidate>& list, const ImageView& image, int start, int end, int f,
                        int pass);

} // namespace lectorin
