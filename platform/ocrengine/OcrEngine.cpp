// "Cognitive.Puma": page recognition behind Automation, on tesseract.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <automation_server.h>
#include <wingdi.h>

#include "OcrEngine.h"

// Last: the C interface defines BOOL for itself when it is not defined.
#include <tesseract/capi.h>

namespace ocrengine {

// Turns a bitmap held in global memory into a text or HTML file by running tesseract on it, and
// offers this as an Automation object. DllGetClassObject hands out the class, a caller sets the
// language through Invoke and then asks for a recognition. That call checks its arguments,
// converts the picture with dibToRgb, recognises it and writes the result. Failures inside a
// recognition are not returned as an HRESULT: they leave a code in lastError, which the caller
// reads and can turn into words through errorText.
const CLSID kClsid = {0x6b3e2f10, 0x4c1d, 0x4f7a, {0x9a, 0x51, 0x2d, 0x77, 0x0e, 0x3c, 0x81, 0x5a}};

// The engine's language numbers and tesseract's language names.
const LanguageEntry kLanguages[] = {
    {0, "eng"}, {1, "deu"}, {2, "fra"}, {3, "rus"}, {4, "swe"}, {5, "spa"},
    {6, "ita"}, {7, "rus+eng"}, {8, "ukr"}, {9, "srp"}, {10, "hrv"}, {11, "pol"},
};

const ErrorEntry kErrors[] = {
    {kNoError, u"No error"},
    {kBadArguments, u"Bad arguments of the recognition call"},
    {kUnknownLanguage, u"The language number is not in the engine's table"},
    {kNoLanguageData, u"The language data cannot be loaded: status 0x00000000"},
    {kBadPicture, u"The picture is not a 24-bit bottom-up DIB"},
    {kCannotWrite, u"The result file cannot be written"},
    {kUnknownFormat, u"The result format is not known to the engine"},
    {kRecognitionFailed, u"The page could not be recognised"},
};

// The pointer refers to a string literal from the table, so the caller must not free it. Null
// makes recognise answer kUnknownLanguage.
const char* languageName(long number)
{
    for (const LanguageEntry& entry : kLanguages)
        if (entry.number == number)
            return entry.name;
    return nullptr;
}

std::u16string errorText(long code)
{
    for (const ErrorEntry& entry : kErrors)
        if (entry.code == code)
            return entry.text;
    return u"Unknown error";
}

bool dibToRgb(const unsigned char* block, size_t size, Picture& picture)
{
    // The size test also keeps the later size - 40 from wrapping below zero.
    if (!block || size < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER h;
    // Copying the header avoids reading it through a pointer that may not be aligned for it.
    std::memcpy(&h, block, sizeof h);
    // A negative height means a top-down bitmap in the DIB format, so it is refused here. The
    // upper limits keep width * 3 + 3 within 32 bits.
    if (h.biSize != 40 || h.biPlanes != 1 || h.biBitCount != 24 || h.biCompression != BI_RGB || h.biWidth <= 0 ||
        h.biHeight <= 0 || h.biWidth > 0xFFFFFF || h.biHeight > 0xFFFFFF)
        return false;
    const size_t width = static_cast<size_t>(h.biWidth), height = static_cast<size_t>(h.biHeight);
    // DIB rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes of pixels and a
    // stride of 16.
    const size_t stride = (width * 3 + 3) & ~size_t(3);
    // Dividing instead of multiplying stride by height cannot overflow. Once this passes, the
    // loops below stay inside the block.
    if ((size - 40) / stride < height)
        return false;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.rgb.assign(width * height * 3, 0);
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* row = block + 40 + (height - 1 - y) * stride; // the first stored row is the bottom one
        unsigned char* out = picture.rgb.data() + y * width * 3;
        for (size_t x = 0; x < width; ++x) {
            // The DIB stores blue, green, red; the first and third bytes change places to give
            // RGB.
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
    }
    return true;
}

std::string htmlPage(const std::string& text)
{
    std::string body;
    // Going byte by byte is enough for UTF-8, because the bytes of a multi-byte character are all
    // 0x80 or above and cannot match these cases.
    for (char c : text) {
        switch (c) {
        case '&': body += "&amp;"; break;
        case '<': body += "&lt;"; break;
        case '>': body += "&gt;"; break;
        case '\n': body += "<br>\n"; break;
        default: body += c;
        }
    }
    return "<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>\n";
}

std::string utf8(const std::u16string& text) { return winstandin::com::utf8(text); }

namespace {

class Puma : public winstandin::com::DispatchObject {
public:
    // Property puts are handled first and by themselves; whatever else arrives goes through the
    // second switch, which does not tell a property read from a method call.
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        long value = 0;
        if (flags & DISPATCH_PROPERTYPUT) {
            if (!integerArgument(params, 0, value))
                return DISP_E_TYPEMISMATCH;
            switch (member) {
            case 1: language = value; return S_OK;
            case 2: case 35: return S_OK; // switches of the engine's layout analysis; tesseract decides
            default: return DISP_E_MEMBERNOTFOUND;
            }
        }
        switch (member) {
        case 19: setInteger(result, 0); return S_OK;
        case 20: return S_OK;
        case 17: setInteger(result, lastError); return S_OK;
        case 18:
            if (!integerArgument(params, 0, value))
                return DISP_E_TYPEMISMATCH;
            setString(result, errorText(value));
            return S_OK;
        // The call itself succeeds even when recognition fails: the result is then 0, and member
        // 17 gives the reason.
        case 21: setInteger(result, recognise(params) ? 1 : 0); return S_OK;
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    bool fail(long code)
    {
        lastError = code;
        return false;
    }

    bool recognise(const DISPPARAMS* params)
    {
        long handle = 0, format = 0, mode = 0;
        std::u16string path;
        // Format and language are checked before the picture is touched, so a call with several
        // mistakes reports the earliest one in this order.
        if (!params || params->cArgs != 4 || !integerArgument(params, 0, handle) || !stringArgument(params, 1, path) ||
            !integerArgument(params, 2, format) || !integerArgument(params, 3, mode) || path.empty())
            return fail(kBadArguments);
        if (format != kFormatText && format != kFormatHtml)
            return fail(kUnknownFormat);
        const char* lang = languageName(language);
        if (!lang)
            return fail(kUnknownLanguage);
        Picture picture;
        // Going through uint32_t stops a handle with its top bit set from being sign-extended to
        // 64 bits.
        HGLOBAL memory = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(static_cast<uint32_t>(handle)));
        const size_t size = GlobalSize(memory);
        auto* block = static_cast<const unsigned char*>(GlobalLock(memory));
        const bool ok = dibToRgb(block, size, picture);
        // The pixels now live in picture, so the block can be unlocked before the slow
        // recognition, on success and failure alike.
        if (block)
            GlobalUnlock(memory);
        if (!ok)
            return fail(kBadPicture);

        TessBaseAPI* api = TessBaseAPICreate();
        if (!api)
            return fail(kRecognitionFailed);
        // A null data path leaves tesseract to look in its default place for the language files.
        if (TessBaseAPIInit3(api, nullptr, lang) != 0) {
            TessBaseAPIDelete(api);
            return fail(kNoLanguageData);
        }
        // Three bytes per pixel and rows without padding, as dibToRgb lays them out.
        TessBaseAPISetImage(api, picture.rgb.data(), picture.width, picture.height, 3, picture.width * 3);
        char* recognised = TessBaseAPIGetUTF8Text(api);
        // The text is copied because tesseract's buffer is freed right after.
        std::string text = recognised ? recognised : "";
        if (recognised)
            TessDeleteText(recognised);
        TessBaseAPIEnd(api);
        TessBaseAPIDelete(api);
        if (!recognised)
            return fail(kRecognitionFailed);

        std::ofstream out(utf8(path), std::ios::binary | std::ios::trunc);
        out << (format == kFormatHtml ? htmlPage(text) : text);
        // Closing flushes the stream, so the test below also catches a write that fails late, as
        // well as a file that could not be opened.
        out.close();
        if (!out)
            return fail(kCannotWrite);
        lastError = kNoError;
        return true;
    }

    long language = 0;
    long lastError = kNoError;
};

} // namespace
} // namespace ocrengine

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    // The pointer is cleared before the class is compared, so a caller asking for another class
    // gets null with the error.
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != ocrengine::kClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    return winstandin::com::getClassObject<ocrengine::Puma>(iid, object);
}
