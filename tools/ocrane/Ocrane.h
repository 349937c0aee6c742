#pragma once
// The OCR wrapper: one image file, named in a settings file, recognised page by page by
// the "Cognitive.Puma" engine into a text or HTML result, or an error file.
#include <cstdint>
#include <string>
#include <vector>

namespace ocrane {

struct Settings {
    std::u16string image;
    std::u16string result;
    int16_t language = 0;
};

// UTF-16LE bytes to text; an odd last byte is dropped. A byte-order mark stays in the text.
std::u16string decodeSettings(const std::string& bytes);
// Lines end in CR, LF or both; each is trimmed and split at its first "=" into a key and a
// value, both non-empty. Keys "Image", "Result", "Language"; the later line wins.
Settings parseSettings(const std::u16string& text);
// Leading blanks, an optional sign, decimal digits; no digits give 0; kept in 16 bits.
int16_t parseLanguage(const std::u16string& value);
// 2 for text, 0x2000 for ".htm" and ".html" (any letter case); any other extension gives 2.
long resultFormatCode(const std::u16string& resultPath);
// The page file of a multi-page image: folder, file name, page index, extension.
std::u16string pageResultPath(const std::u16string& resultPath, unsigned index);

// Merges page files into the result by its extension; false when nothing is written
// (an extension that is neither text nor HTML). Page files are deleted either way.
bool mergePages(const std::u16string& resultPath, const std::vector<std::u16string>& pages);
// The text between the first <body> (or <BODY>) and the first </body> (or </BODY>) after it.
std::string htmlBody(const std::string& page);

std::string toUtf8(const std::u16string& text);
std::u16string fromUtf8(const std::string& text);

// The whole run; answers the process exit code (0, or 1 when OLE could not start).
int run(const std::vector<std::string>& arguments);

} // namespace ocrane
