// The per-thread handle maps of the window classes and the GDI wrappers.
#pragma once

#include <functional>
#include <unordered_map>

#include "afx/gdi.h"
#include "afx/wnd.h"

namespace rwd::afx {

struct HandleMaps {
    std::unordered_map<HWND, CWnd*> windows;        // permanent objects
    std::unordered_map<HWND, CWnd*> temp_windows;   // temporaries
    std::unordered_map<HDC, CDC*> temp_dcs;
    std::unordered_map<HGDIOBJ, CGdiObject*> temp_objects;
    std::unordered_map<HDC, CDC*> dcs;               // DCs with an object of their own
    std::unordered_map<HGDIOBJ, CGdiObject*> objects;  // GDI objects with an object of their own
    int lock_count = 0;
    // The last windows FromHandlePermanent found, a few by handle (a message's walk up its window's
    // parents asks for each of them in turn); all cleared when the permanent map changes.
    struct Found {
        HWND hwnd = nullptr;
        CWnd* wnd = nullptr;
    };
    Found found[4];
    Found& found_slot(HWND h) { return found[(reinterpret_cast<uintptr_t>(h) >> 2) % 4]; }
    void forget_found() {
        for (Found& f : found) f = Found{};
    }
    // The message being handled on this thread (for CWnd::Default).
    MSG last_sent{};
    HandleMaps() = default;
    HandleMaps(const HandleMaps&) = delete;
    ~HandleMaps();
    void delete_temporaries();
};

// The calling thread's maps: made on the thread's first use, gone when it ends. Every message the
// class library's window procedure takes asks for them, so the way there is one thread-local
// pointer read (initial-exec: eight bytes of the static TLS block, no call).
extern constinit thread_local HandleMaps* t_handle_maps __attribute__((tls_model("initial-exec")));
HandleMaps& make_handle_maps();
inline HandleMaps& handle_maps() {
    if (HandleMaps* m = t_handle_maps) return *m;
    return make_handle_maps();
}

// The object being created on this thread (CreateEx, a dialog), attached by the creation observer
// to the first window the thread makes; installs the observer on the thread.
void set_window_being_created(CWnd* pWnd);
CWnd* window_being_created();
// Runs make (which creates a window, a dialog) with pWnd attached to that window before its first
// message; a window that failed leaves pWnd detached. The last error is make's.
HWND create_attached(CWnd* pWnd, const std::function<HWND()>& make);

// Puts the class library's procedure on an attached window, keeping the one it replaces.
void subclass_attached(CWnd* pWnd);

}  // namespace rwd::afx
