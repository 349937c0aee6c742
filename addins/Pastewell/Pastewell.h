#pragma once
// The clipboard picture "CPastewellAddInNative": the clipboard's bitmap as a PNG file.
#include <string>

#include "SmallAddIn.h"

namespace pastewell {

extern const small::AddInTable kPastewellTable;

// The path of the saved picture, empty when there was none to save or it was not written.
std::u16string imageFromClipboard();

class CPastewellAddInNative : public small::SmallAddIn {
public:
    CPastewellAddInNative();

protected:
    bool callFunc(long num, tVariant* result, tVariant* params, long count) override;
};

} // namespace pastewell
