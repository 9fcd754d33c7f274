// The caret (one per thread, owned by a window of that thread, blinking on the process clock) and
// the clipboard (one per process; text only).
#pragma once

#include "base/types.h"
#include "ui/ui_types.h"

#define CF_TEXT 1

extern "C" {

// The caret is made hidden; ShowCaret / HideCaret count (a caret hidden twice shows after two
// ShowCaret). It is drawn by inverting its rectangle on the owner's pixels, every
// GetCaretBlinkTime() ms while shown (a timer of the owner with its own procedure, so the owner's
// window procedure never sees it). A bitmap argument is accepted and the caret drawn solid.
// CreateCaret of a window of another thread fails (ERROR_WINDOW_OF_OTHER_THREAD).
BOOL CreateCaret(HWND hWnd, HBITMAP hBitmap, int nWidth, int nHeight);
BOOL DestroyCaret();
BOOL ShowCaret(HWND hWnd);  // hWnd NULL or the owner
BOOL HideCaret(HWND hWnd);
BOOL SetCaretPos(int X, int Y);
BOOL GetCaretPos(LPPOINT lpPoint);
UINT GetCaretBlinkTime();  // 530 ms
BOOL SetCaretBlinkTime(UINT uMSeconds);

// The clipboard holds CF_TEXT only. The platform passes a global memory handle; this layer has no
// global memory, so SetClipboardData(CF_TEXT, h) takes h as the address of a NUL-terminated text,
// copies it and returns the clipboard's own copy; the caller keeps (and frees) its memory.
// GetClipboardData returns the clipboard's copy, valid until the clipboard is emptied or set again.
// Opening fails while another thread has the clipboard open (ERROR_ACCESS_DENIED); Empty, Set and
// Get need it open by the calling thread (ERROR_CLIPBOARD_NOT_OPEN); other formats: NULL,
// ERROR_INVALID_PARAMETER.
BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);

}  // extern "C"
