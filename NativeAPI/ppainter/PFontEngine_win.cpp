// The Windows form of opening a described font: its file's bytes come from GDI.
#include <cstring>

#include <wingdi.h>

#include "PFontEngine.h"

bool PFontEngineBackend::openFont(const PFontInfo& font)
{
    // "default" counts as valid yet has no enumerated logFont, so it is refused before GDI is
    // asked.
    if (!font.isValid() || font.name() == PString("default"))
        return false;
    HFONT gdiFont = CreateFontIndirectA(&font.getPrivateData()->logFont);
    if (!gdiFont)
        return false;
    PByteArray bytes;
    if (HDC dc = CreateCompatibleDC(nullptr)) {
        HGDIOBJ previous = SelectObject(dc, gdiFont);
        // With no buffer the call only tells the size of the whole font file.
        const DWORD size = GetFontData(dc, 0, 0, nullptr, 0);
        if (size != 0 && size != GDI_ERROR) {
            PByteArray data(size);
            if (GetFontData(dc, 0, 0, data.data(), size) == size)
                bytes = data;
        }
        // GDI cannot delete a font that is still selected, so the old one goes back first.
        SelectObject(dc, previous);
        DeleteDC(dc);
    }
    DeleteObject(gdiFont);
    if (bytes.size() == 0)
        return false;
    return openFont(bytes);
}
