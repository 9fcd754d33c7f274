// The process clipboard: text only, one owner thread at a time while open.
#include <mutex>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/sync.h"
#include "ui/caret.h"
#include "ui/ui.h"

namespace {

// Holds one text for the whole process behind a mutex. OpenClipboard records the calling thread,
// and emptying, setting, reading and closing work only on that thread until CloseClipboard clears
// the record. The mutex covers single calls, while open_thread covers the span between opening and
// closing.
struct Clipboard {
    std::mutex m;
    DWORD open_thread = 0;  // 0: closed
    std::optional<std::string> text;
};

// Allocated on first use and not destroyed at exit, so it can still be used while static objects
// are torn down.
Clipboard& board() {
    static Clipboard* c = new Clipboard;
    return *c;
}

// The caller must hold c.m, because open_thread is read here.
bool open_here(Clipboard& c) {
    if (c.open_thread != GetCurrentThreadId()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

BOOL OpenClipboard(HWND) {
    Clipboard& c = board();
    std::lock_guard<std::mutex> g(c.m);
    // The thread that has it open may open it again. Openings are not counted, so one
    // CloseClipboard ends them all.
    if (c.open_thread && c.open_thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open_thread = GetCurrentThreadId();
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& c = board();
    std::lock_guard<std::mutex> g(c.m);
    if (!open_here(c)) return FALSE;
    c.open_thread = 0;
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& c = board();
    std::lock_guard<std::mutex> g(c.m);
    if (!open_here(c)) return FALSE;
    c.text.reset();
    return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
    Clipboard& c = board();
    std::lock_guard<std::mutex> g(c.m);
    if (!open_here(c)) return nullptr;
    if (uFormat != CF_TEXT || !hMem) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The handle is taken as a plain pointer to zero-terminated text, which is copied and replaces
    // any earlier text.
    c.text = std::string(static_cast<const char*>(hMem));
    // Points into the clipboard's own string, so it holds only until the text is next set or
    // emptied.
    return c.text->data();
}

HANDLE GetClipboardData(UINT uFormat) {
    Clipboard& c = board();
    std::lock_guard<std::mutex> g(c.m);
    if (!open_here(c)) return nullptr;
    if (uFormat != CF_TEXT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty clipboard gives null without setting a last error.
    return c.text ? c.text->data() : nullptr;
}

// Works without opening the clipboard first.
BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard& c = board();
    std::lock_guard<std::mutex> g(c.m);
    return format == CF_TEXT && c.text.has_value();
}

}  // extern "C"
