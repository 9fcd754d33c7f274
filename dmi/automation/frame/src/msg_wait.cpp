// MsgWaitForObject and the OLE main-thread window cache.
#include "automation/msg_wait.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "afx/app.h"
#include "base/sync.h"
#include "base/text_case.h"
#include "ui/message.h"
#include "ui/window.h"

namespace {

constexpr char kOleWindowTitle[] = "OleMainThreadWndName";
constexpr int kTitleChars = 21;  // the title's 20 characters and the terminator

std::atomic<uint64_t> g_wakeups{0}, g_dispatched{0}, g_painted{0};

struct OleWindowEntry {
    DWORD thread;
    HWND window;
};

// Most recently used first. Made at load and emptied at unload with the module.
std::mutex g_cacheLock;
std::vector<OleWindowEntry> g_cache;

bool IsOleWindow(HWND hWnd) {
    if (!IsWindow(hWnd)) return false;
    char title[kTitleChars + 1] = {};
    GetWindowText(hWnd, title, kTitleChars);
    return rwd::equal_no_case(title, kOleWindowTitle);
}

BOOL CALLBACK FindOleWindow(HWND hWnd, LPARAM lParam) {
    if (!IsOleWindow(hWnd)) return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hWnd;
    return FALSE;
}

}  // namespace

HWND DmiLookupOleWindow(DWORD dwThreadId) {
    std::lock_guard lock(g_cacheLock);
    for (size_t i = 0; i < g_cache.size(); ++i) {
        if (g_cache[i].thread != dwThreadId) continue;
        OleWindowEntry e = g_cache[i];
        g_cache.erase(g_cache.begin() + static_cast<std::ptrdiff_t>(i));
        if (IsOleWindow(e.window)) {
            g_cache.insert(g_cache.begin(), e);
            return e.window;
        }
        break;
    }
    HWND found = nullptr;
    EnumThreadWindows(dwThreadId, &FindOleWindow, reinterpret_cast<LPARAM>(&found));
    if (found) g_cache.insert(g_cache.begin(), OleWindowEntry{dwThreadId, found});
    return found;
}

DWORD MsgWaitForObject(HANDLE hHandle, DWORD dwTimeout, BOOL bPaint) {
    CWaitCursor waitCursor;
    DWORD remaining = dwTimeout;
    DWORD noted = dwTimeout != INFINITE ? GetTickCount() : 0;
    DWORD wakeMask = QS_POSTMESSAGE | (bPaint ? QS_PAINT : 0u);
    bool lookedUp = false;
    HWND oleWindow = nullptr;

    // Removes and dispatches every message queued for the OLE window; true for a WM_QUIT among
    // them (posted again). Without an OLE window posted messages are no longer watched.
    auto pumpOleWindow = [&]() -> bool {
        if (!(wakeMask & QS_POSTMESSAGE)) return false;
        if (!lookedUp) {
            oleWindow = DmiLookupOleWindow(GetCurrentThreadId());
            lookedUp = true;
        }
        if (!oleWindow) {
            wakeMask &= ~static_cast<DWORD>(QS_POSTMESSAGE);
            return false;
        }
        MSG msg;
        while (PeekMessage(&msg, oleWindow, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return true;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            g_dispatched.fetch_add(1, std::memory_order_relaxed);
        }
        return false;
    };
    auto pumpPaint = [&] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
            DispatchMessage(&msg);
            g_painted.fetch_add(1, std::memory_order_relaxed);
        }
    };

    for (;;) {
        DWORD result = MsgWaitForMultipleObjects(1, &hHandle, FALSE, remaining, wakeMask);
        if (result != WAIT_OBJECT_0 + 1) return result;
        g_wakeups.fetch_add(1, std::memory_order_relaxed);

        DWORD status = GetQueueStatus(wakeMask);
        if ((HIWORD(status) & QS_POSTMESSAGE) && pumpOleWindow()) return DMI_WAIT_QUIT;
        // Every look at the queue marks all of it seen, so a call into the apartment that arrived
        // while painting would no longer wake the wait: after each round of paint the OLE window's
        // messages are taken, and the paint is looked at again (asking about paint only, which
        // leaves the posted messages' news alone).
        while (bPaint && (HIWORD(GetQueueStatus(QS_PAINT)) & QS_PAINT)) {
            pumpPaint();
            if (pumpOleWindow()) return DMI_WAIT_QUIT;
        }
        if (dwTimeout != INFINITE) {
            DWORD now = GetTickCount();
            DWORD elapsed = now >= noted ? now - noted : noted - now;
            if (remaining < elapsed) return WAIT_TIMEOUT;
            remaining -= elapsed;
            noted = now;
        }
    }
}

namespace rwd::dmi::automation {

MsgWaitCounters msg_wait_counters() {
    return {g_wakeups.load(), g_dispatched.load(), g_painted.load()};
}

}  // namespace rwd::dmi::automation
