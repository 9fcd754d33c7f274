// Window classes and windows: creation and destruction, window procedures and subclassing, the
// window tree (parent, owner, children in z-order), styles, longs, properties, text, geometry and
// coordinate mapping, visibility and enabled state, enumeration, activation, focus, capture and
// the keyboard state. Headless: nothing is shown; every state is kept and reported as the
// platform does. See platform/ui/README.md for the decisions taken where the platform leaves
// things open.
//
// Threads. A window belongs to the thread that created it; its procedure runs only on that
// thread. Handles stay checkable from any thread (IsWindow, GetParent, GetWindowRect ... read the
// state under the window system's lock). Calls that change a window of another thread
// (SetWindowPos, MoveWindow, ShowWindow, EnableWindow) are carried out on the owning thread as a
// sent message would be. DestroyWindow refuses another thread's window with ERROR_ACCESS_DENIED;
// SetTimer, SetFocus, SetActiveWindow, SetCapture, SetParent, BeginPaint and DispatchMessage with
// ERROR_WINDOW_OF_OTHER_THREAD.
#pragma once

#include "base/types.h"
#include "ui/ui_constants.h"
#include "ui/ui_types.h"

extern "C" {

// ---- Classes ----
// Classes are process-wide. A class without CS_GLOBALCLASS is found only by CreateWindow calls
// that pass the same hInstance; a CS_GLOBALCLASS class by any. Names compare without case.
// Registering a name twice (for the same hInstance, or twice as global) fails with
// ERROR_CLASS_ALREADY_EXISTS; a NULL procedure or name, or a negative extra size, with
// ERROR_INVALID_PARAMETER. The returned atom also names the class (MAKEINTATOM).
ATOM RegisterClass(const WNDCLASS* lpWndClass);
// cbSize must be sizeof(WNDCLASSEX), else ERROR_INVALID_PARAMETER.
ATOM RegisterClassEx(const WNDCLASSEX* lpwcx);
// ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClass(LPCSTR lpClassName, HINSTANCE hInstance);
BOOL GetClassInfo(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASS lpWndClass);
BOOL GetClassInfoEx(HINSTANCE hInstance, LPCSTR lpszClass, LPWNDCLASSEX lpwcx);
// The class name as registered; the count of bytes copied (without the terminator).
int GetClassName(HWND hWnd, LPSTR lpClassName, int nMaxCount);
// GCLP_WNDPROC, GCL_STYLE, GCLP_HBRBACKGROUND, GCLP_HCURSOR, GCLP_HICON, GCLP_HICONSM,
// GCLP_HMODULE, GCL_CBWNDEXTRA, GCL_CBCLSEXTRA, GCW_ATOM, or an offset into the class's extra bytes;
// anything else fails with ERROR_INVALID_INDEX (0 returned).
ULONG_PTR GetClassLongPtr(HWND hWnd, int nIndex);

// ---- Creation and destruction ----
// Messages, in this order, all on the calling thread: WM_NCCREATE (FALSE from it: WM_NCDESTROY,
// NULL returned), WM_NCCALCSIZE, WM_CREATE (-1 from it: the window is destroyed with WM_DESTROY and
// WM_NCDESTROY, NULL returned), WM_SIZE, WM_MOVE, WM_PARENTNOTIFY(WM_CREATE) to the parent (child
// windows without WS_EX_NOPARENTNOTIFY), and with WS_VISIBLE what ShowWindow(SW_SHOW) sends
// (WS_MAXIMIZE / WS_MINIMIZE: SW_SHOWMAXIMIZED / SW_SHOWMINIMIZED). A new child goes to the bottom of
// its siblings' z-order (so the first created is first in GetWindow(GW_CHILD) order); a new
// top-level window goes to the top (below WS_EX_TOPMOST windows unless it is one).
// Failures: the class not found: ERROR_CANNOT_FIND_WND_CLASS; WS_CHILD without a parent:
// ERROR_TLW_WITH_WSCHILD; a parent (or owner) that is not a window: ERROR_INVALID_WINDOW_HANDLE; a
// parent or owner of another thread: ERROR_WINDOW_OF_OTHER_THREAD; WM_NCCREATE or WM_CREATE
// refusing: ERROR_CANCELLED. An overlapped window (neither WS_CHILD nor WS_POPUP) always gets
// WS_CAPTION and WS_CLIPSIBLINGS, as on the platform. For a top-level window hWndParent names the
// owner (its top-level ancestor becomes the owner). hMenu is the child's id for WS_CHILD windows
// and is kept (unused) for others. CW_USEDEFAULT: see the README.
HWND CreateWindowEx(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                  HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// Only on the owning thread (else ERROR_ACCESS_DENIED). Owned windows are destroyed first; then the
// window is hidden (if visible), loses the focus, activation and capture, its parent gets
// WM_PARENTNOTIFY(WM_DESTROY), and WM_DESTROY goes to the window and then down to its children
// (parents before children), WM_NCDESTROY up from the children (children before parents). After
// its WM_NCDESTROY a window's timers are gone, the messages still queued for it are discarded
// (their release actions run, see ui/message.h), messages sent to it that were not yet delivered
// fail, and its handle is invalid for good (handles are never reused). A call for a window whose
// destruction is already under way returns TRUE and leaves it to finish.
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);

// ---- Window procedures ----
LRESULT DefWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// ---- Longs, properties ----
// GWLP_WNDPROC (subclassing: returns the previous procedure, to be called through CallWindowProc),
// GWLP_HINSTANCE, GWLP_HWNDPARENT (the owner of a top-level window; the parent of a child, read
// only), GWLP_ID, GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA, or a byte offset into the window's
// cbWndExtra bytes. Setting GWL_STYLE / GWL_EXSTYLE sends WM_STYLECHANGING and WM_STYLECHANGED.
// Bad index: ERROR_INVALID_INDEX. Set* return the previous value (0 with the last error set to 0
// when that was 0, as the platform does).
LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
// The 32-bit forms: GWL_STYLE, GWL_EXSTYLE, GWL_ID, GWL_USERDATA (truncated) and offsets;
// the pointer-sized indexes GWLP_WNDPROC, GWLP_HINSTANCE, GWLP_HWNDPARENT fail with
// ERROR_INVALID_INDEX.
LONG GetWindowLong(HWND hWnd, int nIndex);
LONG SetWindowLong(HWND hWnd, int nIndex, LONG dwNewLong);
// Property names compare without case; an atom (MAKEINTATOM) names the property of that atom.
BOOL SetProp(HWND hWnd, LPCSTR lpString, HANDLE hData);
HANDLE GetProp(HWND hWnd, LPCSTR lpString);
HANDLE RemoveProp(HWND hWnd, LPCSTR lpString);
int GetDlgCtrlID(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);

// ---- Text ----
// Lengths are in bytes of UTF-8; a copy that must be cut never splits a character. On the owning
// thread these send WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH (DefWindowProc keeps the text);
// GetWindowText and GetWindowTextLength of another thread's window read the kept text directly
// (no message, so they never block on a thread that is not pumping). SetWindowText of another
// thread's window sends WM_SETTEXT to it.
BOOL SetWindowText(HWND hWnd, LPCSTR lpString);
int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount);
int GetWindowTextLength(HWND hWnd);

// ---- Tree ----
// A child's parent; for a top-level WS_POPUP window its owner; else NULL.
HWND GetParent(HWND hWnd);
// Moves hWndChild under hWndNewParent (NULL: the desktop), at the top of its new siblings; the
// style is left as it is, as on the platform. Both windows must be of the calling thread.
HWND SetParent(HWND hWndChild, HWND hWndNewParent);
HWND GetAncestor(HWND hwnd, UINT gaFlags);
HWND GetDesktopWindow();
BOOL IsChild(HWND hWndParent, HWND hWnd);
// GW_HWNDFIRST/LAST/NEXT/PREV (siblings in z-order; top-level windows of every thread for a
// top-level window), GW_OWNER, GW_CHILD (the top child), GW_ENABLEDPOPUP. Else
// ERROR_INVALID_GW_COMMAND.
HWND GetWindow(HWND hWnd, UINT uCmd);
HWND GetTopWindow(HWND hWnd);
HWND GetNextWindow(HWND hWnd, UINT wCmd);

// ---- Enumeration and search ----
// The callbacks may create and destroy windows: the list is taken first and windows destroyed in
// the meantime are skipped.
// Top-level windows of every thread, in z-order.
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
// Every descendant of hWndParent, depth first (a child, then its descendants, then its next
// sibling); NULL: as EnumWindows. FALSE when the callback stopped the enumeration or there was none.
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
// The top-level windows created by thread dwThreadId, in z-order. TRUE when the callback returned
// TRUE for every window; FALSE when it stopped the enumeration or the thread has no window.
BOOL EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam);
// Class name (or atom) and window text compare without case; NULL matches anything.
HWND FindWindow(LPCSTR lpClassName, LPCSTR lpWindowName);
// hWndParent NULL: among top-level windows. Searches hWndParent's children after hWndChildAfter
// (NULL: from the first).
HWND FindWindowEx(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow);
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// ---- Hit testing ----
#define CWP_ALL 0x0000
#define CWP_SKIPINVISIBLE 0x0001
#define CWP_SKIPDISABLED 0x0002
#define CWP_SKIPTRANSPARENT 0x0004
// The deepest visible window at a screen point (disabled ones included, as on the platform).
HWND WindowFromPoint(POINT Point);
// The child of hwnd at a client point (hwnd itself when no child is there, NULL outside its client area).
HWND ChildWindowFromPoint(HWND hWndParent, POINT Point);
HWND ChildWindowFromPointEx(HWND hwnd, POINT pt, UINT flags);

// ---- Geometry ----
// Window rectangles are in screen coordinates (a top-level window's position is its screen
// position; a child's is relative to its parent's client area). The client area is the window
// minus its non-client parts, as WM_NCCALCSIZE computes them (DefWindowProc's rule: see
// AdjustWindowRectEx and the README).
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
// hWndFrom / hWndTo NULL: screen coordinates. Returns MAKELONG(dx, dy) of the offset added, or 0
// with the last error set on failure (and 0 with the last error 0 for a zero offset).
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
// Grows the client rectangle to the window rectangle that the style needs (bMenu: add a menu bar).
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
BOOL AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu);
// Sends WM_WINDOWPOSCHANGING (unless SWP_NOSENDCHANGING; its handler may change the WINDOWPOS),
// WM_NCCALCSIZE when the size changes or SWP_FRAMECHANGED, then WM_WINDOWPOSCHANGED, whose
// DefWindowProc sends WM_SIZE / WM_MOVE when the client area changed size / position; all
// synchronously. Without SWP_NOREDRAW a move or size change repaints the window whole and the part
// of the parent it uncovered. Unknown flags: ERROR_INVALID_PARAMETER.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL BringWindowToTop(HWND hWnd);
int GetSystemMetrics(int nIndex);

// ---- Visibility, state ----
// Returns whether the window was visible before. WM_SHOWWINDOW is sent when the visibility changes;
// then the change goes through SetWindowPos (SWP_SHOWWINDOW / SWP_HIDEWINDOW). SW_SHOW, SW_SHOWNORMAL,
// SW_RESTORE, SW_SHOWMAXIMIZED and SW_SHOWMINIMIZED activate a top-level window; SW_SHOWNA,
// SW_SHOWNOACTIVATE and SW_SHOWMINNOACTIVE do not. Hiding the active window activates another one.
// An unknown command: ERROR_INVALID_SHOWWIN_COMMAND.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);  // the window and all its ancestors have WS_VISIBLE
BOOL IsIconic(HWND hWnd);
BOOL IsZoomed(HWND hWnd);
// A window's show state and its restored rectangle (in its parent's client coordinates; the
// screen for a top-level window). Decisions: the minimized and maximized positions are not kept
// (ptMinPosition and ptMaxPosition read (-1, -1) and are ignored when set); flags read 0 and
// only WPF_SETMINPOSITION, WPF_RESTORETOMAXIMIZED and WPF_ASYNCWINDOWPLACEMENT are accepted (and
// have no effect). length must be sizeof(WINDOWPLACEMENT), else ERROR_INVALID_PARAMETER.
// SetWindowPlacement moves a restored window to rcNormalPosition, keeps it as the restored
// rectangle of a minimized or maximized one, then applies showCmd as ShowWindow does.
#define WPF_SETMINPOSITION 0x0001
#define WPF_RESTORETOMAXIMIZED 0x0002
#define WPF_ASYNCWINDOWPLACEMENT 0x0004
struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
using PWINDOWPLACEMENT = WINDOWPLACEMENT*;
using LPWINDOWPLACEMENT = WINDOWPLACEMENT*;
BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl);
BOOL SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* lpwndpl);
// Returns whether the window was disabled before. Sends WM_ENABLE when the state changes; a window
// disabled while it or a descendant has the focus loses the focus.
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);

// ---- Activation, focus, capture, keyboard ----
// Each thread has its own active window (a top-level window of that thread), focus window and
// capture window.
HWND GetActiveWindow();
// WM_ACTIVATE(WA_INACTIVE, new) to the window losing activation, then WM_ACTIVATE(WA_ACTIVE, old)
// to the new one, whose DefWindowProc gives it the focus. Only top-level windows of the calling
// thread (a child: its top-level ancestor is activated); else ERROR_WINDOW_OF_OTHER_THREAD.
HWND SetActiveWindow(HWND hWnd);
HWND GetFocus();
// WM_KILLFOCUS(new) to the old focus, WM_SETFOCUS(old) to the new one, after activating its
// top-level window. Returns the previous focus. A window of another thread: NULL with
// ERROR_WINDOW_OF_OTHER_THREAD. SetFocus(NULL) removes the focus.
HWND SetFocus(HWND hWnd);
HWND GetCapture();
// The window losing the capture gets WM_CAPTURECHANGED. Simulated mouse input goes to the capture
// window while there is one.
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();

// Mouse leave tracking. TME_LEAVE posts WM_MOUSELEAVE (wParam 0, lParam 0) to hwndTrack once the
// pointer is no longer over its client area: when mouse input lands on another window, or outside
// hwndTrack's client area, or the pointer leaves the display's window; at once when the pointer is
// not over it as the call is made. One window is tracked at a time (the pointer is over one
// window): tracking another first posts WM_MOUSELEAVE to the one tracked before. The message ends
// the tracking; the window asks again on its next WM_MOUSEMOVE. TME_LEAVE | TME_CANCEL stops it,
// TME_QUERY fills the structure with what is tracked (dwFlags 0 and hwndTrack NULL for nothing).
// Hover tracking (TME_HOVER, WM_MOUSEHOVER) and non-client tracking (TME_NONCLIENT) are not built:
// FALSE with ERROR_INVALID_FLAGS. cbSize must be sizeof(TRACKMOUSEEVENT), else FALSE with
// ERROR_INVALID_PARAMETER; a hwndTrack that is not a window: ERROR_INVALID_WINDOW_HANDLE.
#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_NONCLIENT 0x00000010
#define TME_QUERY 0x40000000
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF
typedef struct tagTRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack);
// The calling thread's key state as of the input message it last removed from its queue: the high
// bit (0x8000, a negative SHORT) while the key is down, the low bit when a toggle key (caps lock
// ...) is on.
SHORT GetKeyState(int nVirtKey);
// The keyboard state now, as simulated input last set it (any thread): 0x8000 while down.
SHORT GetAsyncKeyState(int vKey);
BOOL GetKeyboardState(PBYTE lpKeyState);

// ---- Rectangles and points ----
BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
BOOL SetRectEmpty(LPRECT lprc);
BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc);
BOOL InflateRect(LPRECT lprc, int dx, int dy);
BOOL OffsetRect(LPRECT lprc, int dx, int dy);
BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
BOOL UnionRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
BOOL EqualRect(const RECT* lprc1, const RECT* lprc2);
BOOL IsRectEmpty(const RECT* lprc);
BOOL PtInRect(const RECT* lprc, POINT pt);

}  // extern "C"
