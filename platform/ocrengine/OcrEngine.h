#pragma once
// The page-recognition engine's tables and its DIB reading, shared with its tests.
#include <cstddef>
#include <string>
#include <vector>

#include <ole2.h>

namespace ocrengine {

extern const CLSID kClsid;  // {6B3E2F10-4C1D-4F7A-9A51-2D770E3C815A}

enum : long {
    kNoError = 0, kBadArguments = 1, kUnknownLanguage = 2, kNoLanguageData = 3,
    kBadPicture = 4, kCannotWrite = 5, kUnknownFormat = 6, kRecognitionFailed = 7,
};
enum : long { kFormatText = 2, kFormatHtml = 0x2000 };

struct LanguageEntry {
    long number;
    const char* name;
};
struct ErrorEntry {
    long code;
    const char16_t* text;
};
extern const LanguageEntry kLanguages[12];
extern const ErrorEntry kErrors[8];

const char* languageName(long number);  // null for a number not in the table
std::u16string errorText(long code);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // top row first
};
// A packed 24-bit BI_RGB DIB (header, bottom-up rows) to top-down RGB; false when the
// block is not one or is shorter than its rows.
bool dibToRgb(const unsigned char* block, size_t size, Picture& picture);
std::string htmlPage(const std::string& utf8Text);
std::string utf8(const std::u16string& text);

} // namespace ocrengine
