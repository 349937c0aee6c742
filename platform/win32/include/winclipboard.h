#ifndef WINBASE_STANDIN_WINCLIPBOARD_H
#define WINBASE_STANDIN_WINCLIPBOARD_H

// The clipboard and device-dependent bitmaps on POSIX. The clipboard is our own, one per
// user: a private folder ($TESSARY_CLIPBOARD_DIR, else $XDG_RUNTIME_DIR/tessary-clipboard,
// else /tmp/tessary-clipboard-<uid>) holding one file per format and a lock file whose
// exclusive flock is the open clipboard, so that another process can hold it. Bitmaps are
// 32 bits per pixel (blue, green, red, unused), rows top first; CF_BITMAP is kept as a
// .bmp file. Text formats take movable global memory.

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"
#include "winprocess.h"

typedef struct HWND__* HWND;
typedef struct HBITMAP__* HBITMAP;
typedef int32_t LONG;
typedef uint32_t UINT;

#define CF_TEXT 1u
#define CF_BITMAP 2u
#define CF_UNICODETEXT 13u

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

// Only one plane of 32 bits per pixel; bits null leaves the picture black.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// BITMAP of a bitmap handle; answers the bytes written, 0 for anything else.
int GetObjectW(HANDLE object, int size, LPVOID buffer);
LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits);

// Fails with ERROR_ACCESS_DENIED while another process (or this one) holds it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
BOOL IsClipboardFormatAvailable(UINT format);
// The clipboard takes the data: a bitmap handle for CF_BITMAP, a global memory handle for
// the text formats.
HANDLE SetClipboardData(UINT format, HANDLE data);
// Valid until the clipboard is closed; owned by the clipboard.
HANDLE GetClipboardData(UINT format);

namespace winstandin {
namespace clipboard {

std::string folder();

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<unsigned char> bgrx; // rows top first
};
// A .bmp file of 24 or 32 bits per pixel without compression.
bool parseBitmapFile(const std::string& bytes, Picture& picture);
std::string bitmapFile(const Picture& picture); // 32 bits, rows bottom first

} // namespace clipboard
} // namespace winstandin

#endif
