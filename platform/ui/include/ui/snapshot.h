// Snapshots: the pixels of a window (a top-level window's surface, a child's window rectangle cut
// from it) as 32-bit pixels or a PNG file, whatever the display. A window that was never painted
// shows its surface's initial colour (COLOR_BTNFACE) under its non-client area.
//
// rwdsnap pid (tools/rwdsnap): a process started with RWD_UI_SNAPSHOT_SOCKET=PATH listens on a local
// socket at PATH (mode 0600) from its first shown top-level window on; a client that writes
// "snap DIR\n" gets one PNG per visible top-level window written into DIR (window-<handle>.png)
// and the answer "ok N\n" (or "error WHY\n"). A client that writes "dump\n" (or "dump /screen\n") gets
// "ok BYTES\n" and then the window tree of the process's top-level windows as dump_windows prints it,
// taken on each window's own thread (asked as a sent message; a thread that does not take it within
// 10 s gives "error ..." and nothing else).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"
#include "ui/ui_types.h"

namespace rwd::ui {

struct SnapshotPixels {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down
    bool empty() const { return pixels.empty(); }
};

// Nothing (empty) for a window that is not a window or whose top-level window is not visible.
SnapshotPixels snapshot_pixels(HWND hwnd);
// Writes the window's pixels as a PNG, whole or not at all (a temporary file renamed). False with the
// last error set (ERROR_INVALID_WINDOW_HANDLE, ERROR_NOT_READY for a hidden window, ERROR_WRITE_FAULT).
bool snapshot(HWND hwnd, const std::string& png_path);
// A part of the screen (screen coordinates) as a person would see it: the visible top-level
// windows of the process composed in z-order (popups such as a dropped list or an open menu over
// their windows) on the desktop's colour. Empty, ERROR_INVALID_PARAMETER, for an empty area.
SnapshotPixels snapshot_screen_pixels(const RECT& area);
bool snapshot_screen(const RECT& area, const std::string& png_path);
// Writes pixels as a PNG, whole or not at all (ERROR_WRITE_FAULT).
bool snapshot_write(const SnapshotPixels& pixels, const std::string& png_path);
// The visible top-level windows of the process, each written as DIR/window-<handle>.png; the count.
int snapshot_all(const std::string& dir, std::string* why = nullptr);

// The window tree as text (the test driver's UiDriver::dump prints exactly this): one line per
// window, children indented under their parent, in z-order: class, id, text, style, extended style,
// rectangle (in the parent's client coordinates), client size, the state words visible/hidden,
// disabled, active, focus, then the control's inspection model (inspect_control). root NULL: every
// top-level window of the calling thread. With screen each window line also ends with
// "screen=X,Y" (its client origin on the screen) and each tree or list item line with "at=X,Y"
// (the centre of its label on the screen; "at=none" for an item that has no place now).
std::string dump_windows(HWND root = nullptr, bool screen = false);
// The same for every top-level window of the process, each thread's windows taken on that thread
// (in the order of the threads' first windows in z-order). False, nothing in out, when a thread
// does not take the request within timeout_ms (ERROR_TIMEOUT).
bool dump_process_windows(bool screen, uint32_t timeout_ms, std::string* out);

}  // namespace rwd::ui
