/*
 * Runs one OCR job from a settings file: the file is read and parsed, GDI+ is started, the engine
 * is created as an Automation object, and the image goes to it page by page. A page travels as a
 * packed DIB in global memory whose handle is an argument of the call, and the engine writes the
 * page's result file. A single page goes straight to the result path; several pages get numbered
 * files that are merged and deleted. Failure text collects in one string passed down by reference,
 * and a non-empty string ends in a file beside the settings file.
 */
#include "Ocrane.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include <sys/stat.h>

#include <gdiplus.h>
#include <ole2.h>
#include <wingdi.h>

namespace ocrane {

namespace {

const char16_t kSettingsMissing[] = u"Файл настроек не найден: ";
const char16_t kNoEngine[] = u"Ошибка создания COM объекта Cognitive.Puma.";
const char16_t kImageNotLoaded[] = u"Ошибка загрузки изображения";
const char16_t kNotRecognised[] = u"\r\n Ошибка распознавания изображения: ";
const char16_t kAccessHint[] =
    u"\r\n Возможно CuneiForm установлен так, что пользователь, от имени которого работает сервер Tessary "
    u"(обычно zedididid82) не имеет к CuneiForm доступа";
const char kOleFailed[] =
    "Не удалось выполнить инициализацию OLE. Убедитесь в том, что используются правильные версии библиотек OLE.";

// A zero character counts as blank too, so trimmed also drops NULs at either end of a settings
// line.
bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\n' || c == 0;
}

std::u16string trimmed(const std::u16string& s)
{
    size_t first = 0, last = s.size();
    while (first < last && isBlank(s[first]))
        ++first;
    while (last > first && isBlank(s[last - 1]))
        --last;
    return s.substr(first, last - first);
}

// Changes ASCII letters only, which is enough for comparing extensions; other characters pass
// through as they are.
std::u16string lower(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// Folder (with its separator), file name and extension (with its dot).
void splitPath(const std::u16string& path, std::u16string& folder, std::u16string& name, std::u16string& ext)
{
    const size_t slash = path.find_last_of(u"/\\");
    folder = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
    const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
    // The dot is looked for in the file name alone, so a dot in a folder name starts no extension.
    // "a.b/c" gives the name "c" and no extension, "x.tar.gz" gives "x.tar" and ".gz".
    const size_t dot = file.rfind(u'.');
    name = dot == std::u16string::npos ? file : file.substr(0, dot);
    ext = dot == std::u16string::npos ? std::u16string() : file.substr(dot);
}

bool readFile(const std::string& path, std::string& bytes)
{
    // A folder can be opened as a stream on some platforms, so only a regular file gets past this
    // check. An empty file still counts as read, with no bytes.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool exists(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

void writeErrorFile(const std::string& path, const std::u16string& text)
{
    std::string bytes;
    // Low byte first whatever the machine's own byte order, giving UTF-16LE without a byte-order
    // mark or terminator.
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One Automation call; arguments in call order.
struct Engine {
    // Filled by run, which also releases it; the calls below need it to be non-null.
    IDispatch* object = nullptr;

    HRESULT call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result)
    {
        // Invoke expects the last argument first, so the call-order list is turned round here. The
        // variants are copied shallowly: a string argument still belongs to the caller, who clears
        // it.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID put = DISPID_PROPERTYPUT;
        // A property put must name its value with DISPID_PROPERTYPUT, hence one named argument for
        // a put and none for a method call.
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                          static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        // Set to empty before the call, so that after a failed Invoke the callers read no result
        // and can still clear it.
        if (result)
            VariantInit(result);
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
    }
    static VARIANT i4(LONG v)
    {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_I4;
        x.lVal = v;
        return x;
    }
    static VARIANT i2(SHORT v)
    {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_I2;
        x.iVal = v;
        return x;
    }
    LONG integerCall(DISPID id, std::vector<VARIANT> args)
    {
        VARIANT r;
        call(id, DISPATCH_METHOD, std::move(args), &r);
        // Any other result type, including the empty one left by a failed call, reads as 0.
        LONG v = r.vt == VT_I4 ? r.lVal : r.vt == VT_I2 ? r.iVal : 0;
        VariantClear(&r);
        return v;
    }
};

// The selected page as a packed DIB in movable memory; null on failure.
HGLOBAL pageToDib(Gdiplus::Bitmap& bitmap, std::u16string& errorText)
{
    const UINT width = bitmap.GetWidth(), height = bitmap.GetHeight();
    // An image that failed to load has no size and is reported here. The later failures return
    // null without adding any text.
    if (width == 0 || height == 0) {
        errorText = kImageNotLoaded;
        return nullptr;
    }
    Gdiplus::Rect rect(0, 0, static_cast<Gdiplus::INT>(width), static_cast<Gdiplus::INT>(height));
    Gdiplus::BitmapData data;
    if (bitmap.LockBits(&rect, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB, &data) != Gdiplus::Ok)
        return nullptr;
    const size_t stride = static_cast<size_t>(data.Stride < 0 ? -data.Stride : data.Stride);
    // 40 bytes of header, then the rows at once, since 24-bit pixels need no colour table. With
    // rows padded to 4 bytes, 3 x 2 pixels take 40 + 12 * 2 = 64 bytes.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 40 + stride * height);
    auto* block = static_cast<unsigned char*>(GlobalLock(memory));
    // Covers a failed allocation as well as a failed lock; only after a failed lock is there
    // memory to free.
    if (!block) {
        bitmap.UnlockBits(&data);
        if (memory)
            GlobalFree(memory);
        return nullptr;
    }
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    header.biSize = 40;
    header.biWidth = static_cast<LONG>(width);
    header.biHeight = static_cast<LONG>(height);
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(stride * height);
    std::memcpy(block, &header, sizeof header);
    const auto* rows = static_cast<const unsigned char*>(data.Scan0);
    // A positive biHeight means the bottom row comes first, so row 0 of the DIB is copied from row
    // height - 1 of the bitmap.
    for (UINT y = 0; y < height; ++y)
        std::memcpy(block + 40 + size_t(y) * stride, rows + size_t(height - 1 - y) * stride, stride);
    bitmap.UnlockBits(&data);
    // The block is handed over unlocked, and the caller must free it with GlobalFree.
    GlobalUnlock(memory);
    return memory;
}

void recognise(Engine& engine, const Settings& settings, std::u16string& errorText)
{
    // Method 19 and the three properties come once before the pages, and method 20 once after the
    // last.
    engine.integerCall(19, {});
    engine.call(1, DISPATCH_PROPERTYPUT, {Engine::i2(settings.language)}, nullptr);
    engine.call(2, DISPATCH_PROPERTYPUT, {Engine::i4(1)}, nullptr);
    engine.call(35, DISPATCH_PROPERTYPUT, {Engine::i4(0)}, nullptr);

    std::u16string imagePath = settings.image;
    Gdiplus::Bitmap bitmap(imagePath.c_str());
    UINT pageCount = bitmap.GetFrameCount(&Gdiplus::FrameDimensionPage);
    // An unreadable image may count no frames. Taking it as one page still runs the loop once, so
    // pageToDib gets to report the load error.
    if (pageCount == 0)
        pageCount = 1;
    const SHORT format = static_cast<SHORT>(resultFormatCode(settings.result));
    std::vector<std::u16string> pages;

    for (UINT index = 0; index < pageCount; ++index) {
        if (index > 0)
            bitmap.SelectActiveFrame(&Gdiplus::FrameDimensionPage, index);
        const std::u16string pagePath = pageCount == 1 ? settings.result : pageResultPath(settings.result, index);
        // Listed before the conversion, so a page that yields no DIB still takes its place in the
        // merge, as an empty page.
        pages.push_back(pagePath);
        HGLOBAL dib = pageToDib(bitmap, errorText);
        if (!dib)
            continue;
        VARIANT path;
        VariantInit(&path);
        path.vt = VT_BSTR;
        path.bstrVal = SysAllocStringLen(pagePath.data(), static_cast<UINT>(pagePath.size()));
        const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dib));
        VARIANT r;
        engine.call(21, DISPATCH_METHOD, {Engine::i4(static_cast<LONG>(handle)), path, Engine::i2(format), Engine::i2(2)}, &r);
        // Success is exactly a 32-bit 1; a failed call leaves the result empty and gives 0.
        const LONG recognised = r.vt == VT_I4 ? r.lVal : 0;
        VariantClear(&r);
        // Frees the page path's BSTR, which stayed ours through the call.
        VariantClear(&path);
        // Methods 17 and 18 are called after successful pages too: 17 gives the error code, and 18
        // turns that code into text.
        const LONG code = engine.integerCall(17, {});
        VARIANT text;
        engine.call(18, DISPATCH_METHOD, {Engine::i4(code)}, &text);
        const std::u16string engineText =
            text.vt == VT_BSTR && text.bstrVal ? std::u16string(text.bstrVal, SysStringLen(text.bstrVal)) : std::u16string();
        VariantClear(&text);
        // Only a single page's failure is reported: the pages of a multi-page image are not.
        if (pageCount == 1 && recognised != 1 && code != 0) {
            errorText += kNotRecognised;
            errorText += engineText;
            // The access hint needs both signs: a zero code inside the engine's text and no file
            // at the page path.
            if (engineText.find(u"0x00000000") != std::u16string::npos && !exists(toUtf8(pagePath)))
                errorText += kAccessHint;
        }
        GlobalFree(dib);
    }
    engine.call(20, DISPATCH_METHOD, {}, nullptr);
    // Reads the page files back, so it must wait until the loop is over. A single page needs no
    // merge.
    if (pageCount > 1)
        mergePages(settings.result, pages);
}

} // namespace

std::string toUtf8(const std::u16string& text) { return winstandin::com::utf8(text); }

std::u16string fromUtf8(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        // The lead byte's top bits give the sequence length; 0 marks a stray continuation byte or
        // an invalid lead.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // A bad lead or a sequence cut off by the end becomes U+FFFD and uses up one byte, so
        // decoding resumes at the next one.
        if (n == 0 || i + n > text.size()) {
            ++i;
        } else {
            // Keeps the payload bits of the lead byte. For D0 A4, n is 2: D0 & 1F is 10, and 10
            // shifted by 6 bits plus 24 gives U+0424.
            c = n == 1 ? b : b & (0x7F >> n);
            bool ok = true;
            for (size_t k = 1; k < n; ++k) {
                const unsigned char t = static_cast<unsigned char>(text[i + k]);
                ok = ok && (t >> 6) == 2;
                c = (c << 6) | (t & 0x3F);
            }
            // Broken continuations, values past U+10FFFF and encoded surrogates are replaced,
            // again moving on by one byte only.
            if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                c = 0xFFFD, n = 1;
            i += n;
        }
        if (c >= 0x10000) {
            // Above the basic plane a character takes two units: U+1F600 leaves F600 after the
            // subtraction and becomes D83D DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::u16string decodeSettings(const std::string& bytes)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // The casts to unsigned char keep a byte of 0x80 or more from sign-extending into the other
    // half.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
}

int16_t parseLanguage(const std::u16string& value)
{
    size_t i = 0;
    while (i < value.size() && isBlank(value[i]))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-'))
        negative = value[i++] == u'-';
    // atoi's value, kept to its low 16 bits; long digit runs saturate instead of overflowing.
    long long number = 0;
    // Stops at the first non-digit, and the cap keeps the product far inside long long however
    // many digits follow.
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i)
        number = std::min<long long>(number * 10 + (value[i] - u'0'), 0x7FFFFFFF);
    if (negative)
        number = -number;
    // Keeps the low 16 bits as a signed value: 65539 gives 3, 40000 gives -25536, and a saturated
    // number gives -1.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(number)) & 0xFFFF));
}

Settings parseSettings(const std::u16string& text)
{
    Settings settings;
    size_t start = 0;
    // With start equal to the size, one last empty line is read; start then moves past the size
    // and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos)
            end = text.size();
        const std::u16string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        const size_t eq = line.find(u'=');
        // Also skips the empty line between CR and LF. A key without a value leaves an earlier
        // setting as it was.
        if (eq == std::u16string::npos || eq == 0 || eq + 1 == line.size())
            continue;
        // Blanks next to the "=" stay in the key or value, and keys are compared with exact letter
        // case.
        const std::u16string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == u"Image")
            settings.image = value;
        else if (key == u"Result")
            settings.result = value;
        else if (key == u"Language")
            settings.language = parseLanguage(value);
    }
    return settings;
}

long resultFormatCode(const std::u16string& resultPath)
{
    std::u16string folder, name, ext;
    splitPath(resultPath, folder, name, ext);
    ext = lower(ext);
    return ext == u".htm" || ext == u".html" ? 0x2000 : 2;
}

std::u16string pageResultPath(const std::u16string& resultPath, unsigned index)
{
    std::u16string folder, name, ext;
    splitPath(resultPath, folder, name, ext);
    // The index counts from 0: "out/doc.htm" with 2 gives "out/doc2.htm".
    return folder + name + fromUtf8(std::to_string(index)) + ext;
}

std::string htmlBody(const std::string& page)
{
    // Only a plain tag in all lower or all upper case matches, not one with attributes. Without
    // both tags the page's body is empty.
    size_t open = page.find("<body>");
    if (open == std::string::npos)
        open = page.find("<BODY>");
    if (open == std::string::npos)
        return std::string();
    open += 6;
    size_t close = page.find("</body>", open);
    if (close == std::string::npos)
        close = page.find("</BODY>", open);
    return close == std::string::npos ? std::string() : page.substr(open, close - open);
}

bool mergePages(const std::u16string& resultPath, const std::vector<std::u16string>& pages)
{
    std::u16string folder, name, ext;
    splitPath(resultPath, folder, name, ext);
    ext = lower(ext);
    const bool text = ext == u".txt", html = ext == u".htm" || ext == u".html";
    std::string merged;
    for (const std::u16string& page : pages) {
        const std::string path = toUtf8(page);
        std::string bytes;
        if (!readFile(path, bytes))
            bytes.clear(); // a page the engine did not write counts as empty
        if (text) {
            // Text ends at the first NUL; without one, find gives npos and the whole page is kept.
            bytes = bytes.substr(0, bytes.find('\0'));
            // The separator depends on what is merged so far: empty leading pages add none, but a
            // later empty page does. "A", "", "B" gives "A \r\n \r\nB".
            if (!merged.empty())
                merged += " \r\n";
            merged += bytes;
        } else if (html) {
            if (!merged.empty())
                merged += " <br>";
            merged += htmlBody(bytes);
        }
        // Comes before the extension check below, so the page files go even when no result is
        // written.
        std::remove(path.c_str());
    }
    if (!text && !html)
        return false;
    std::ofstream out(toUtf8(resultPath), std::ios::binary | std::ios::trunc);
    out << (html ? "<html><body>" + merged + "</body></html>" : merged);
    return true;
}

int run(const std::vector<std::string>& arguments)
{
    std::string settingsPath;
    // The first argument that does not start with "-" is the settings path; options before it and
    // anything after it are ignored.
    for (const std::string& argument : arguments)
        if (!argument.empty() && argument[0] != '-') {
            settingsPath = argument;
            break;
        }
    if (settingsPath.empty())
        return 0; // nothing to do

    if (FAILED(OleInitialize(nullptr))) {
        std::cerr << kOleFailed << std::endl; // no window: the message goes to the error stream
        return 1;
    }
    const std::string errorPath = settingsPath + ".err";
    std::u16string errorText;

    std::string bytes;
    // This return precedes the removal below, so a path that cannot be read is left alone.
    if (!readFile(settingsPath, bytes)) {
        writeErrorFile(errorPath, kSettingsMissing + fromUtf8(settingsPath));
        OleUninitialize();
        return 0;
    }
    const Settings settings = parseSettings(decodeSettings(bytes));

    uintptr_t gdiplusToken = 0;
    Gdiplus::GdiplusStartupInput input;
    // Must precede recognise, which builds the bitmap, and be undone only after that bitmap is
    // gone.
    Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr);

    Engine engine;
    CLSID clsid;
    // The tests run left to right: no object is requested without a class id, and a null object
    // counts as failure despite a success code.
    if (FAILED(CLSIDFromProgID(u"Cognitive.Puma", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&engine.object))) ||
        !engine.object)
        errorText = kNoEngine;
    else
        recognise(engine, settings, errorText);

    Gdiplus::GdiplusShutdown(gdiplusToken);
    // The settings file is used up by the run, whether or not the engine could be created or the
    // page was recognised.
    std::remove(settingsPath.c_str());
    if (!errorText.empty())
        writeErrorFile(errorPath, errorText);
    // The engine has to be released while OLE is still up.
    if (engine.object)
        engine.object->Release();
    OleUninitialize();
    // A failed recognition also answers 0; the caller learns of it from the error file.
    return 0;
}

} // namespace ocrane
