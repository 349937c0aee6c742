/*
 * Gives the types, constants and prototypes needed to list fonts and read their raw file data
 * through GDI. A caller normally takes a device context, passes a LOGFONTA filter to
 * EnumFontFamiliesExA and gets one callback per match; a LOGFONTA then goes to
 * CreateFontIndirectA, and the resulting font is selected into a memory context before GetFontData
 * reads from it. Contexts and fonts are opaque handles that the caller gives back with the
 * matching release or delete call.
 */
#ifndef WINGDI_STANDIN_H
#define WINGDI_STANDIN_H

// The GDI font calls of the generation add-in's Windows layer, on POSIX. The "installed
// fonts" are the files of one folder (see gdi_standin.h); LONG is 32 bits as on Windows,
// so LOGFONTA keeps its 60 bytes.

#include <cstdint>

#include "windows.h"

typedef int32_t LONG;
typedef uint8_t BYTE;
typedef char CHAR;
typedef uint16_t WORD;
typedef intptr_t LPARAM;
typedef void* HANDLE;
typedef struct HWND__* HWND;
typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HFONT;

#define LF_FACESIZE 32
#define LF_FULLFACESIZE 64

// The size adds up as five LONGs (20 bytes), eight BYTEs (8) and the 32-byte face name, 60 in all,
// with no padding. A wider LONG would shift every later field.
typedef struct tagLOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *LPLOGFONTA;

// elfLogFont has to stay first: an enumeration callback is handed a LOGFONTA pointer, and code
// that wants the full name or style casts it to this type.
typedef struct tagENUMLOGFONTEXA {
    LOGFONTA elfLogFont;
    BYTE elfFullName[LF_FULLFACESIZE];
    BYTE elfStyle[LF_FACESIZE];
    BYTE elfScript[LF_FACESIZE];
} ENUMLOGFONTEXA, *LPENUMLOGFONTEXA;

typedef struct tagTEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA;

// By the GDI convention a nonzero result continues the enumeration and 0 ends it.
typedef int (*FONTENUMPROCA)(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM);

#define RASTER_FONTTYPE 0x0001
#define DEVICE_FONTTYPE 0x0002
#define TRUETYPE_FONTTYPE 0x0004

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define HANGUL_CHARSET 129
#define JOHAB_CHARSET 130
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136
#define GREEK_CHARSET 161
#define TURKISH_CHARSET 162
#define VIETNAMESE_CHARSET 163
#define HEBREW_CHARSET 177
#define ARABIC_CHARSET 178
#define BALTIC_CHARSET 186
#define RUSSIAN_CHARSET 204
#define THAI_CHARSET 222
#define EASTEUROPE_CHARSET 238

#define FW_NORMAL 400
#define FW_BOLD 700

#define GDI_ERROR 0xFFFFFFFFu

// The header of a packed device-independent bitmap; rows follow it bottom-up when
// biHeight is positive, each padded to 4 bytes.
#pragma pack(push, 2)
typedef struct tagBITMAPINFOHEADER {
    // Three 4-byte fields, two 2-byte fields and six more 4-byte fields make 40 bytes, the value
    // biSize carries for this header.
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;
#pragma pack(pop)
#define BI_RGB 0

HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int EnumFontFamiliesExA(HDC dc, LOGFONTA* logFont, FONTENUMPROCA proc, LPARAM lParam, DWORD flags);
HFONT CreateFontIndirectA(const LOGFONTA* logFont);
HDC CreateCompatibleDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
DWORD GetFontData(HDC dc, DWORD table, DWORD offset, LPVOID buffer, DWORD length);
BOOL DeleteDC(HDC dc);
BOOL DeleteObject(HGDIOBJ object);

#endif
