#pragma once
// The OCR loader "COcranedockAddInNative": RecognizeImage runs the wrapper program once per
// image file (each page of a PDF is one) and gathers its results or errors.
#include <string>
#include <vector>

#include "SmallAddIn.h"

namespace ocranedock {

extern const small::AddInTable kOcranedockTable;

struct RecognizeRequest {
    std::u16string program;    // the wrapper
    std::u16string image;
    std::u16string result;
    int64_t language = 0;
    int64_t pageTimeout = 0;   // seconds per page
    std::u16string converter;  // empty: "convert.exe"
    int64_t pdfTimeout = 600;  // seconds; below 1 means 600
};

struct RecognizeAnswer {
    bool succeeded = false;
    std::u16string errors;
};

// The whole method after the path checks.
RecognizeAnswer recognize(const RecognizeRequest& request);

// Lower-case extension of the last path part, with its dot; empty when there is none.
std::u16string extensionOf(const std::u16string& path);
// The text between the first <body> (or <BODY>) and the first </body> (or </BODY>) after it.
std::string htmlBody(const std::string& page);
// Page images in page order: by the number their names end in, then by name.
void sortPages(std::vector<std::u16string>& names);
// The wrapper's wait in milliseconds: seconds x pages x 1000 in 64 bits, negative as 0,
// kept below INFINITE.
uint32_t recognitionWait(int64_t seconds, uint32_t pages);

class COcranedockAddInNative : public small::SmallAddIn {
public:
    COcranedockAddInNative();

protected:
    bool callFunc(long num, tVariant* result, tVariant* params, long count) override;
};

} // namespace ocranedock
