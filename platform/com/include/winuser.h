#ifndef WINUSER_STANDIN_H
#define WINUSER_STANDIN_H

// Thread message queues with thread timers, and string resources. Each thread has its own
// queue, made on first use; a timer belongs to the thread that set it, and only that
// thread's GetMessage or PeekMessage produces its WM_TIMER, which DispatchMessage hands to
// the timer's procedure. Windows are not supported: every message has a null window.
//
// A library's string resources are the table it exports as "TessaryStringTable":
// { {id, u"text"}, ..., {0, nullptr} }. Its version block is the table it exports as
// "TessaryVersionTable": { {u"key", u"value"}, ..., {nullptr, nullptr} }.

#include "ole2.h"

typedef struct HWND__* HWND;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;

struct POINT {
    LONG x;
    LONG y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define ERROR_INVALID_THREAD_ID 1444u

// Null window: a new id for the calling thread, or with an id of that thread's own, that
// timer reset. Null when the id belongs to no timer of the thread.
COMLAYER_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
// Only the thread that set the timer can kill it.
COMLAYER_API BOOL KillTimer(HWND window, UINT_PTR id);
// Waits for a message; 0 for WM_QUIT, -1 for a bad argument.
COMLAYER_API BOOL GetMessageW(LPMSG message, HWND window, UINT first, UINT last);
COMLAYER_API BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
COMLAYER_API LRESULT DispatchMessageW(const MSG* message);
COMLAYER_API BOOL TranslateMessage(const MSG* message);
// Any thread may post to a thread whose queue exists.
COMLAYER_API BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);
COMLAYER_API void PostQuitMessage(int exitCode);
COMLAYER_API DWORD GetTickCount();
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define PostThreadMessage PostThreadMessageW

struct TessaryStringResource {
    UINT id;
    const char16_t* text;
};
struct TessaryVersionValue {
    const char16_t* key;
    const char16_t* value;
};
// Size 0: writes a pointer to the read-only text into *(const WCHAR**)buffer. Otherwise at
// most size - 1 units and a terminator. Answers the units of the text written (0 when there
// is no such string).
COMLAYER_API int LoadStringW(HINSTANCE library, UINT id, LPWSTR buffer, int size);

namespace winstandin {
namespace com {
// Timers the calling thread has set and not killed.
COMLAYER_API int threadTimers();
} // namespace com
} // namespace winstandin

#endif
