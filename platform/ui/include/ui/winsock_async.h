// The asynchronous host lookup of Windows Sockets that answers with a window message: a reverse
// lookup (address to name) runs on a worker thread of its own and posts its reply to the window.
// It answers with the site rules of win32::gethostbyaddr (base/winsock.h): the site machines'
// addresses only. In namespace win32 beside the synchronous lookups.
//
// Decisions where the platform leaves things open:
// - WSAAsyncGetHostByAddr needs a WSAStartup first. It returns a non-zero handle at once, or 0 with
//   WSAGetLastError: WSANOTINITIALISED, WSAEINVAL (hWnd is not a window), WSAEFAULT (addr NULL, len not
//   4, buf NULL or buflen negative), WSAEAFNOSUPPORT (type not AF_INET), WSAENOBUFS (no worker).
//   Handles are never reused within the process.
// - The reply: message wMsg to hWnd with the handle in wParam and WSAMAKEASYNCREPLY(buflen, error)
//   in lParam. Error 0: buf holds a hostent laid out inside it (the structure first, then the alias
//   list (empty), the address list (one address), the address, the name as the site spells it: every
//   pointer points into buf) and buflen is the bytes used. WSAHOST_NOT_FOUND for an address no site
//   machine has; WSAENOBUFS when buflen is too small, with the size needed as buflen; buf is written
//   only on success. buf must stay valid until the reply or until WSACancelAsyncRequest returns.
// - WSACancelAsyncRequest returns only when the worker can no longer write buf or post: 0 for a
//   request still running (no reply comes); SOCKET_ERROR with WSAEALREADY for one that has already
//   answered (its reply may still be queued); after either the handle is dead: SOCKET_ERROR with
//   WSAEINVAL.
// - A request whose window is gone when it finishes writes nothing and posts nothing.
#pragma once

#include <cstddef>

#include "base/winsock.h"
#include "ui/ui_types.h"

// The buffer size that holds any answer of these lookups.
#define MAXGETHOSTSTRUCT 1024
#define WSAMAKEASYNCREPLY(buflen, error) MAKELONG(buflen, error)
#define WSAGETASYNCBUFLEN(lParam) LOWORD(lParam)
#define WSAGETASYNCERROR(lParam) HIWORD(lParam)

namespace win32 {

HANDLE WSAAsyncGetHostByAddr(HWND hWnd, UINT wMsg, const char* addr, int len, int type, char* buf, int buflen);
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle);

}  // namespace win32

namespace rwd::ui {

// For tests: while held, new and waiting lookups stop before they look anything up (a cancel still
// ends them); wait_async_lookups_idle blocks until no lookup worker is running.
void hold_async_lookups(bool hold);
void wait_async_lookups_idle();

}  // namespace rwd::ui
