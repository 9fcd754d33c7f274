// Message queues: one per thread, made on the thread's first call that needs one (it reads or
// waits on its own queue, creates a window or a timer, or sends a message; posting does not make
// a queue for the poster). Posting, sending, retrieval, waits, timers, and messages that own memory.
//
// Order. A thread receives, in this order: messages sent to it by other threads (delivered inside
// GetMessage, PeekMessage, WaitMessage and its own cross-thread sends, never returned), posted
// messages (FIFO), simulated input (FIFO), WM_QUIT, WM_PAINT, WM_TIMER. Each step applies the
// caller's window and range filter, so WM_PAINT and WM_TIMER are generated only when no posted
// message that the filter would take is pending. WM_PAINT and WM_TIMER are not queued entries:
// WM_PAINT is reported while a visible window of the thread has a non-empty update region,
// WM_TIMER while a timer is due; at most one WM_TIMER per timer is ever pending.
//
// "New" input. Every kind of input (QS_*) that arrives marks itself new. GetMessage and PeekMessage
// mark everything in the queue as seen; GetQueueStatus marks the kinds it was asked about.
// MsgWaitForMultipleObjects(Ex) and WaitMessage return only for new input (with
// MWMO_INPUTAVAILABLE: for any), so a pumping wait that leaves some messages queued does not spin on
// them. A timer counts as new input once it falls due after the last look.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "ui/ui_constants.h"
#include "ui/ui_types.h"

extern "C" {

// ---- Posting ----
// Queues the message for the thread that owns hWnd (hWnd NULL: a thread message to the calling
// thread). Fails with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist (or no longer
// does), and with ERROR_NOT_ENOUGH_QUOTA once the target queue holds 10,000 posted messages (the
// platform's default limit); the post is then refused and nothing is queued.
BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// A thread message (hwnd NULL) for thread idThread. ERROR_INVALID_THREAD_ID when that thread has no
// message queue (it never made one, or it has ended); ERROR_NOT_ENOUGH_QUOTA as above.
BOOL PostThreadMessage(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: WM_QUIT (wParam nExitCode) comes once no posted message
// or input the caller's filter would take is left.
void PostQuitMessage(int nExitCode);

// ---- Sending ----
// The same thread: the window procedure is called directly. Another thread: the message is queued
// for that thread's next retrieval call and the sender waits; while it waits it delivers the
// messages other threads send to it (so a send back to the sender does not deadlock). Returns 0
// when the window does not exist (ERROR_INVALID_WINDOW_HANDLE) or dies, or its thread ends, before
// the message was delivered.
LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// As SendMessage, waiting at most uTimeout ms of the process clock for another thread's reply.
// SMTO_BLOCK: the sender does not deliver messages sent to it while it waits. SMTO_ABORTIFHUNG and
// SMTO_NOTIMEOUTIFNOTHUNG are accepted (no thread is ever considered hung). On time-out: 0 with
// ERROR_TIMEOUT; a message the receiver had not yet taken is withdrawn (never delivered), one it
// is handling finishes and its result is dropped. Same-thread sends are direct and never time out.
LRESULT SendMessageTimeout(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                           PDWORD_PTR lpdwResult);
// Nonzero while the calling thread is delivering a message sent by another thread.
BOOL InSendMessage();

// ---- Retrieval ----
// Window filter: NULL takes messages for every window of the thread and thread messages;
// (HWND)-1 only thread messages; a window, messages for it and its descendants (it must be a window
// of the calling thread, else GetMessage returns -1 and PeekMessage FALSE, with
// ERROR_INVALID_WINDOW_HANDLE). WM_QUIT is taken by any filter whose range includes it.
// Range: wMsgFilterMin..wMsgFilterMax inclusive; 0, 0 takes all.
// Returns FALSE for WM_QUIT, TRUE for any other message, -1 on failure.
BOOL GetMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// PM_REMOVE / PM_NOREMOVE, PM_NOYIELD (ignored) and the PM_QS_* kinds (none given: every kind).
// Retrieving WM_PAINT never removes it (only validating does); WM_TIMER with PM_REMOVE restarts the
// timer's period.
BOOL PeekMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// WM_KEYDOWN / WM_SYSKEYDOWN of a key that makes a character posts WM_CHAR / WM_SYSCHAR (US
// layout, the thread's key state). Nonzero for every key message, as on the platform.
BOOL TranslateMessage(const MSG* lpMsg);
// Calls the procedure of lpMsg->hwnd on the calling thread and returns its result (0 for a thread
// message; WM_TIMER with a TIMERPROC in lParam calls that). A window of another thread is not
// dispatched (0, ERROR_WINDOW_OF_OTHER_THREAD). After WM_PAINT the window's update region is validated if its
// procedure left it invalid, so a procedure that ignores WM_PAINT does not get it forever.
LRESULT DispatchMessage(const MSG* lpMsg);
// Waits until new input arrives in the calling thread's queue (delivering sent messages meanwhile).
BOOL WaitMessage();
// HIWORD: the kinds (of flags) in the queue now; LOWORD: those among them that are new. The kinds
// asked about are marked seen.
DWORD GetQueueStatus(UINT flags);
BOOL GetInputState();  // keyboard or mouse input in the queue
DWORD GetMessageTime();
DWORD GetMessagePos();

// ---- Waits ----
// The wait core's wait plus the calling thread's queue: returns WAIT_OBJECT_0 + nCount when new
// input of dwWakeMask is in the queue (WAIT_OBJECT_0 + i for a handle, WAIT_ABANDONED_0 + i,
// WAIT_TIMEOUT, WAIT_FAILED as WaitForMultipleObjects). The wait neither delivers sent messages nor
// marks input seen. nCount may be 0; at most MAXIMUM_WAIT_OBJECTS - 1. fWaitAll: every handle and
// new input. QS_TIMER in the mask wakes the wait when a timer falls due.
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask);
// dwFlags: MWMO_WAITALL, MWMO_INPUTAVAILABLE (any input of the mask, not only new), MWMO_ALERTABLE
// (accepted: there are no asynchronous procedure calls). Other flags: ERROR_INVALID_PARAMETER.
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags);

// ---- Registered messages ----
// 0xC000..0xFFFF; the same name (compared without case) gives the same value in the process.
UINT RegisterWindowMessage(LPCSTR lpString);

// ---- Timers ----
// On the process clock. uElapse below USER_TIMER_MINIMUM (10 ms) counts as 10, above
// USER_TIMER_MAXIMUM as the maximum. A window timer (hWnd must be a window of the calling thread,
// else ERROR_WINDOW_OF_OTHER_THREAD) is named by (hWnd, nIDEvent) and returns nIDEvent; the
// same pair again replaces it (new period from now). A thread timer (hWnd NULL) gets a new id unless
// nIDEvent names one of the thread's thread timers, which is then replaced. WM_TIMER carries the id
// in wParam and lpTimerFunc in lParam. Timers die with their window and with their thread.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// FALSE with ERROR_INVALID_PARAMETER when the calling thread has no such timer.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

}  // extern "C"

namespace rwd::ui {

// ---- Messages that own memory ----
// A message can carry a release action for what its parameters own (a node reference, a heap
// block). A message that is retrieved (GetMessage, or PeekMessage with PM_REMOVE) hands its payload
// to the receiver, which owns it from then on. The release runs only when the system discards a
// message that was never delivered: its window was destroyed, its thread ended with it queued, or
// discard_messages() removed it. A post that fails leaves the payload with the sender (the release
// does not run). Releases run on the thread that discards, outside the window system's locks.
using MessageRelease = void (*)(UINT message, WPARAM wParam, LPARAM lParam);

BOOL post_message(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, MessageRelease release);
BOOL post_thread_message(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam, MessageRelease release);

// Removes from the queue every posted message of [first, last] (0, 0: all) for hWnd (any thread
// may call), or, with hWnd NULL, every thread message of the calling thread in that range, and
// runs their releases. Returns how many were removed, or -1 with ERROR_INVALID_WINDOW_HANDLE.
int discard_messages(HWND hWnd, UINT first, UINT last);

// How many posted messages one queue holds before posts to it are refused.
inline constexpr size_t kPostedMessageLimit = 10000;

// The earliest due time (process clock) of the calling thread's timers, due or not yet; UINT64_MAX
// when it has none. For test drivers that step a manual clock from timer to timer.
uint64_t next_timer_deadline();

}  // namespace rwd::ui
