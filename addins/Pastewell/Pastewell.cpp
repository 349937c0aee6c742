/*
 * Saves the bitmap on the clipboard as a PNG in the temporary folder and hands its path back to
 * the caller. callFunc goes through imageFromClipboard, which keeps the clipboard open and GDI+
 * started while saveBitmap works. saveBitmap gets a name from placeholderPng, claims it with
 * reserve and only then encodes into it. A failure along this path comes back as an empty path,
 * not as a failed call.
 */
#include "Pastewell.h"

#include <memory>
#include <vector>

#include <gdiplus.h>
#include <windows.h>
#include <winfile.h>
#include <winclipboard.h>

namespace pastewell {

namespace {

// The values double as row indexes into methods, so both must keep the same order.
enum Method { Version, GetImageFromClipboard };

const small::MethodInfo methods[] = {
    {{u"Version", u"Версия"}, 0, true},
    {{u"GetImageFromClipboard", u"ПолучитьКартинкуИзБуфера"}, 0, true},
};

bool findEncoder(const std::u16string& mime, CLSID& clsid)
{
    Gdiplus::UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0)
        return false;
    // The size is in bytes and includes the strings the entries point to. Whole 64-bit units keep
    // the entries aligned: 100 bytes become 13 units, 104 bytes.
    std::vector<uint64_t> block((size + 7) / 8);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(block.data());
    if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok)
        return false;
    for (Gdiplus::UINT i = 0; i < count; ++i)
        if (encoders[i].MimeType && mime == encoders[i].MimeType) {
            clsid = encoders[i].Clsid;
            return true;
        }
    return false;
}

// The PNG name beside the placeholder; taken only when no file has it yet.
bool reserve(const std::u16string& path)
{
    // CREATE_NEW checks and creates in one step, so two callers cannot both claim a name.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // The handle was opened without sharing; left open, it would block the later Save to this
    // path.
    CloseHandle(file);
    return true;
}

// A new placeholder in the temporary folder and its PNG name; empty when none can be made.
std::u16string placeholderPng(const WCHAR* folder)
{
    WCHAR name[MAX_PATH];
    if (GetTempFileNameW(folder, u"img", 0, name) == 0)
        return std::u16string();
    // The placeholder's own extension: a temporary folder may have ".tmp" in its name too.
    std::u16string path(name);
    const size_t tmp = path.rfind(u".tmp");
    if (tmp == std::u16string::npos || tmp + 4 != path.size())
        return std::u16string();
    path.replace(tmp, 4, u".png");
    return path;
}

// Placeholders tried when the PNG name of one is taken by a file whose placeholder is gone.
constexpr int kNameAttempts = 16;

std::u16string saveBitmap(HBITMAP handle)
{
    WCHAR folder[MAX_PATH];
    if (GetTempPathW(MAX_PATH, folder) == 0)
        return std::u16string();
    std::u16string path = placeholderPng(folder);
    if (path.empty())
        return path;
    std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromHBITMAP(handle, nullptr));
    CLSID encoder;
    if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok || !findEncoder(u"image/png", encoder))
        return std::u16string();
    // A taken name is worth another placeholder, any other error is not. The earlier placeholder
    // stays on disk, so the next one gets a different name.
    for (int attempt = 1; !reserve(path); ++attempt) {
        const DWORD error = GetLastError();
        if (attempt == kNameAttempts || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))
            return std::u16string();
        path = placeholderPng(folder);
        if (path.empty())
            return path;
    }
    if (bitmap->Save(path.c_str(), &encoder, nullptr) != Gdiplus::Ok) {
        // Removes the claimed file, which would otherwise remain empty or half written.
        DeleteFileW(path.c_str());
        return std::u16string();
    }
    return path;
}

} // namespace

const small::AddInTable kPastewellTable = {
    u"CPastewellAddInNative", u"AddInNativeExtension", methods, 2, nullptr, 0, small::Language::Russian,
    small::Language::Russian, nullptr, 0, nullptr,
};

std::u16string imageFromClipboard()
{
    std::u16string path;
    if (!IsClipboardFormatAvailable(CF_BITMAP) || !OpenClipboard(nullptr))
        return path;
    // The clipboard owns this handle: it is never deleted here and is used only before
    // CloseClipboard.
    if (HBITMAP handle = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP))) {
        uintptr_t token = 0;
        Gdiplus::GdiplusStartupInput input;
        if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
            // saveBitmap destroys its Bitmap before returning, as GDI+ objects must not outlive
            // the shutdown.
            path = saveBitmap(handle);
            Gdiplus::GdiplusShutdown(token);
        }
    }
    CloseClipboard();
    return path;
}

CPastewellAddInNative::CPastewellAddInNative() : SmallAddIn(kPastewellTable) {}

bool CPastewellAddInNative::callFunc(long num, tVariant* result, tVariant*, long)
{
    switch (num) {
    case Version:
        return !result || putText(result, u"1.1");
    case GetImageFromClipboard: {
        const std::u16string path = imageFromClipboard();
        // Without a result slot the picture is still saved; only its path is dropped.
        return !result || putText(result, path);
    }
    default:
        return false;
    }
}

} // namespace pastewell
