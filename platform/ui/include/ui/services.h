// The user-facing services of a headless window system: message boxes, cursors (with the class
// library's wait cursor), help and beeps. Each has a test double: what the calls asked for is
// recorded, and message boxes are answered by a handler that a test installs (the test driver's
// script, ui/testing/ui_driver.h). Without a handler, on a live display ($DISPLAY, RWD_UI_DISPLAY not
// "none") a message box is a real modal window owned by hWnd's top-level window and answers the button
// the person pressed; headless it is answered with its default button at once and logged on standard
// error, so a headless run never blocks on one.
#pragma once

#include <utility>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/types.h"
#include "ui/ui_constants.h"
#include "ui/ui_types.h"

extern "C" {

// The owner (if any, and enabled) is disabled while the box is up and enabled again afterwards.
// Returns the button id the handler chose (IDOK ...), or 0 with ERROR_INVALID_MSGBOX_STYLE for an
// unknown button set or default button, or with ERROR_INVALID_WINDOW_HANDLE for an owner that is
// not a window. lpCaption NULL: "Error", as on the platform.
int MessageBox(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
int MessageBoxEx(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType, WORD wLanguageId);

// hInstance NULL and an IDC_* id: a stable handle per system cursor. Otherwise a cursor resource of
// the module (RT_GROUP_CURSOR, the image nearest 32 x 32), shared (ui/image.h, LoadImage).
HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName);
// The process has one cursor (there is one simulated screen). Returns the previous cursor.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();

// Records the request and returns TRUE; nothing is opened.
BOOL WinHelp(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);
// Records the beep (uType 0xFFFFFFFF, MB_OK or an MB_ICON* value) and returns TRUE.
BOOL MessageBeep(UINT uType);
// Records the tone (frequency in hertz, duration in milliseconds) in the log's `tones` and returns
// TRUE at once: nothing sounds in a headless window system, and nothing waits for the duration.
BOOL Beep(DWORD dwFreq, DWORD dwDuration);

}  // extern "C"

namespace rwd::ui {

// ---- Message boxes ----
struct MessageBoxRequest {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT type = 0;  // MB_* as given
    WORD language = 0;
};
// The buttons of a box's button set, in order (MB_HELP adds IDHELP last), and the default one.
std::vector<int> message_box_buttons(UINT type);
int message_box_default_button(UINT type);
// Answers a box; its result must be one of the box's buttons (else the box answers its default
// button and the mismatch is logged). An empty handler restores the headless default. Returns the
// previous handler.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;
MessageBoxHandler set_message_box_handler(MessageBoxHandler handler);
// One line naming the box, as logged: caption, text, buttons, icon, default.
std::string describe(const MessageBoxRequest& box);
// The modal window a live display shows for a box (MessageBox without a handler, with a display),
// shown whatever the display is, and the button pressed in it: the tests drive it headless.
int message_box_window(const MessageBoxRequest& box);

// ---- Wait cursor ----
// The class library's wait cursor: the first begin shows IDC_WAIT (keeping the cursor it replaced),
// nested begins only count, the last end puts the kept cursor back. An end without a begin does
// nothing and returns false.
void begin_wait_cursor();
bool end_wait_cursor();
int wait_cursor_depth();

// ---- What the services were asked (process-wide, in call order) ----
struct HelpRequest {
    HWND hwnd = nullptr;
    std::string file;
    UINT command = 0;
    ULONG_PTR data = 0;
};
inline constexpr std::size_t kCursorLogSize = 64;
struct ServiceLog {
    std::vector<MessageBoxRequest> message_boxes;  // with the answers in `answers`
    std::vector<int> answers;
    std::vector<HelpRequest> help;
    std::vector<UINT> beeps;
    std::vector<std::pair<DWORD, DWORD>> tones;  // Beep's (frequency, duration)
    // The last kCursorLogSize SetCursor calls that changed the cursor, oldest first, and how many
    // changes there were in all (a console that runs for days changes it twice per automation call).
    std::vector<HCURSOR> cursors;
    std::uint64_t cursor_changes = 0;
    std::uint64_t wait_cursor_begins = 0;  // begin_wait_cursor calls, nested ones too
    std::vector<std::string> image_errors;  // why a picture file or resource was refused
    std::vector<std::string> dialog_errors;  // controls a dialog skipped (DS_NOFAILCREATE) and why
    std::vector<std::string> notes;          // what a library reports that no caller sees (log_service_note)
};
// Returns what was recorded and clears it.
ServiceLog take_service_log();
// A line for the service log that no caller receives (held events a control dropped, a property
// page that could not be made); also written to standard error.
void log_service_note(const std::string& what);

// ---- Failures inside window procedures ----
// A window procedure (or timer procedure) that lets an exception out is reported and the call
// returns 0: the loop that called it carries on. The report goes to the handler, or without one to
// standard error.
struct ProcedureFailure {
    HWND hwnd = nullptr;
    UINT message = 0;
    std::string what;  // the exception's what(), or "unknown exception"
};
using ProcedureFailureHandler = std::function<void(const ProcedureFailure&)>;
ProcedureFailureHandler set_procedure_failure_handler(ProcedureFailureHandler handler);

}  // namespace rwd::ui
