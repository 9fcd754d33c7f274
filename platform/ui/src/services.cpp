// Message boxes, cursors and the wait cursor, help and beeps: recorded, and answered by a handler
// a test installs, by a person on a live display (message_box.cpp), or headlessly with the default
// button.
#include <algorithm>
#include <array>
#include <cstdio>

#include "base/sync.h"
#include "gdi_internal.h"

using namespace rwd::ui::detail;
using rwd::ui::MessageBoxRequest;

namespace {

// Records what a program asks of the user interface services and supplies an answer, so it can run
// with nobody present. Message boxes, cursor changes, help requests and beeps go into one shared
// object under a single lock, and take_service_log hands the record over and starts a new one.
// That lock is not recursive, so the message box handler, SetCursor from the wait cursor functions
// and output to stderr all run without it.
struct Services {
    std::mutex lock;
    rwd::ui::MessageBoxHandler box_handler;
    rwd::ui::ServiceLog log;
    HCURSOR cursor = nullptr;
    // The cursor changes since the last take: a ring of the last kCursorLogSize, and the count.
    std::array<HCURSOR, rwd::ui::kCursorLogSize> cursor_ring{};
    // The count also picks the ring slot by its remainder, so it must be reset together with the
    // log and nowhere else.
    std::uint64_t cursor_changes = 0;
    HCURSOR saved = nullptr;  // what the wait cursor replaced
    int wait_depth = 0;
};

Services& services() {
    static Services* s = [] {
        auto* p = new Services;
        // LoadCursor without a module builds its handle from the id and does not come back to
        // services(), which is still being initialised here.
        p->cursor = LoadCursor(nullptr, IDC_ARROW);
        return p;
    }();
    return *s;
}

// The predefined ids lie in three separate runs; ids between them, such as 32647, are refused.
bool system_cursor(WORD id) {
    return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32646) || (id >= 32648 && id <= 32651);
}

const char* button_name(int id) {
    switch (id) {
        case IDOK: return "OK";
        case IDCANCEL: return "Cancel";
        case IDABORT: return "Abort";
        case IDRETRY: return "Retry";
        case IDIGNORE: return "Ignore";
        case IDYES: return "Yes";
        case IDNO: return "No";
        case IDHELP: return "Help";
        case IDTRYAGAIN: return "Try Again";
        case IDCONTINUE: return "Continue";
        default: return "?";
    }
}

const char* icon_name(UINT type) {
    switch (type & MB_ICONMASK) {
        case 0: return "no icon";
        case MB_ICONHAND: return "error icon";
        case MB_ICONQUESTION: return "question icon";
        case MB_ICONEXCLAMATION: return "warning icon";
        case MB_ICONASTERISK: return "information icon";
        default: return "user icon";
    }
}

}  // namespace

namespace rwd::ui::detail {

void log_image_error(const std::string& what) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    s.log.image_errors.push_back(what);
}

void log_dialog_error(const std::string& what) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    s.log.dialog_errors.push_back(what);
}

}  // namespace rwd::ui::detail

namespace rwd::ui {

void log_service_note(const std::string& what) {
    {
        // The inner block releases the lock before the write to stderr, so slow output does not
        // hold up other threads.
        Services& s = services();
        std::lock_guard<std::mutex> g(s.lock);
        s.log.notes.push_back(what);
    }
    std::fprintf(stderr, "%s\n", what.c_str());
}


// An empty list marks an unknown type, and MessageBoxEx uses it to reject the style. Help goes
// last, so it does not shift the index of the default button.
std::vector<int> message_box_buttons(UINT type) {
    std::vector<int> b;
    switch (type & MB_TYPEMASK) {
        case MB_OK: b = {IDOK}; break;
        case MB_OKCANCEL: b = {IDOK, IDCANCEL}; break;
        case MB_ABORTRETRYIGNORE: b = {IDABORT, IDRETRY, IDIGNORE}; break;
        case MB_YESNOCANCEL: b = {IDYES, IDNO, IDCANCEL}; break;
        case MB_YESNO: b = {IDYES, IDNO}; break;
        case MB_RETRYCANCEL: b = {IDRETRY, IDCANCEL}; break;
        case MB_CANCELTRYCONTINUE: b = {IDCANCEL, IDTRYAGAIN, IDCONTINUE}; break;
        default: return {};
    }
    if (type & MB_HELP) b.push_back(IDHELP);
    return b;
}

int message_box_default_button(UINT type) {
    const std::vector<int> b = message_box_buttons(type);
    if (b.empty()) return 0;
    // The default button's number sits in bits 8 to 11: MB_DEFBUTTON2 is 0x100 and gives index 1,
    // so MB_YESNO with it answers No. An index past the last button falls back to the first.
    const size_t i = (type & MB_DEFMASK) >> 8;
    return i < b.size() ? b[i] : b.front();
}

std::string describe(const MessageBoxRequest& box) {
    std::string s = "\"" + box.caption + "\": \"" + box.text + "\" [";
    const std::vector<int> b = message_box_buttons(box.type);
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s += ", ";
        s += button_name(b[i]);
    }
    s += "] ";
    s += icon_name(box.type);
    s += ", default ";
    s += button_name(message_box_default_button(box.type));
    return s;
}

// The swap returns the previous handler, so a caller can put it back later. Installing an empty
// one restores the live or headless answer.
MessageBoxHandler set_message_box_handler(MessageBoxHandler handler) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    std::swap(s.box_handler, handler);
    return handler;
}

void begin_wait_cursor() {
    Services& s = services();
    bool first;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Calls nest, and only the outermost one changes the cursor. The others just raise the
        // depth, each needing its own end_wait_cursor.
        first = s.wait_depth++ == 0;
        ++s.log.wait_cursor_begins;
    }
    if (first) {
        // Called outside the lock because SetCursor takes the same one; it is locked again only to
        // store the old cursor.
        const HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
        std::lock_guard<std::mutex> g(s.lock);
        s.saved = old;
    }
}

bool end_wait_cursor() {
    Services& s = services();
    HCURSOR restore;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // An end without a matching begin is reported as false and changes nothing, so the depth
        // cannot go below zero.
        if (s.wait_depth == 0) return false;
        if (--s.wait_depth > 0) return true;
        restore = s.saved;
    }
    // Puts back the cursor from before the outermost begin, replacing any set in between.
    SetCursor(restore);
    return true;
}

int wait_cursor_depth() {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    return s.wait_depth;
}

ServiceLog take_service_log() {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    ServiceLog out = std::move(s.log);
    // A moved-from log has no defined contents, so a fresh one is assigned. The current cursor,
    // the handler and the wait depth are not part of the log and stay.
    s.log = ServiceLog{};
    const std::uint64_t kept = std::min<std::uint64_t>(s.cursor_changes, kCursorLogSize);
    out.cursors.reserve(kept);
    // Reads the ring oldest first. If it held 4 and 6 changes were made, i runs from 2 to 5 and
    // visits slots 2, 3, 0 and 1; the count reported below is still 6.
    for (std::uint64_t i = s.cursor_changes - kept; i < s.cursor_changes; ++i) {
        out.cursors.push_back(s.cursor_ring[i % kCursorLogSize]);
    }
    out.cursor_changes = s.cursor_changes;
    s.cursor_changes = 0;
    return out;
}

}  // namespace rwd::ui

extern "C" {

int MessageBoxEx(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType, WORD wLanguageId) {
    if (rwd::ui::message_box_buttons(uType).empty()) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    MessageBoxRequest box{hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType, wLanguageId};
    rwd::ui::MessageBoxHandler handler;
    {
        Services& s = services();
        std::lock_guard<std::mutex> g(s.lock);
        // Copied so that the handler runs without the lock; it may open another message box or set
        // the cursor, and both need the lock.
        handler = s.box_handler;
    }
    // With a live display (and no handler) the box is a real modal window a person answers.
    const bool live = !handler && display_live();
    // The owner is disabled while the box is up (only an owner of this thread: no cross-thread wait);
    // a live box's modal loop does that itself.
    HWND owner = hWnd && !live ? GetAncestor(hWnd, GA_ROOT) : nullptr;
    DWORD pid;
    // An owner that is already disabled is left alone, otherwise the end of this box would enable
    // a window that something else had disabled.
    if (owner && (GetWindowThreadProcessId(owner, &pid) != GetCurrentThreadId() || !IsWindowEnabled(owner))) {
        owner = nullptr;
    }
    if (owner) EnableWindow(owner, FALSE);
    const int fallback = rwd::ui::message_box_default_button(uType);
    int answer = fallback;
    if (live) {
        answer = live_message_box(box);
    } else if (handler) {
        answer = handler(box);
        const std::vector<int> b = rwd::ui::message_box_buttons(uType);
        // An answer the box does not offer would lead the program into a case it cannot expect, so
        // it is replaced by the default button.
        if (std::find(b.begin(), b.end(), answer) == b.end()) {
            std::fprintf(stderr, "rwd ui: message box %s: the answer %d is none of its buttons; answered %s\n",
                         rwd::ui::describe(box).c_str(), answer, button_name(fallback));
            answer = fallback;
        }
    } else {
        std::fprintf(stderr, "rwd ui: message box %s: answered %s (headless)\n", rwd::ui::describe(box).c_str(),
                     button_name(answer));
    }
    // The handler may have destroyed the owner while the box was up.
    if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
    {
        Services& s = services();
        std::lock_guard<std::mutex> g(s.lock);
        // Both lists grow under one lock, so equal indexes belong together. Logging follows the
        // answer, so a box opened from within the handler appears before the outer one.
        s.log.message_boxes.push_back(box);
        s.log.answers.push_back(answer);
    }
    return answer;
}

int MessageBox(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    return MessageBoxEx(hWnd, lpText, lpCaption, uType, 0);
}

HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) {
    const auto id = reinterpret_cast<ULONG_PTR>(lpCursorName);
    if (hInstance) {
        // A cursor resource of the module (RT_GROUP_CURSOR), shared.
        auto c = static_cast<HCURSOR>(LoadImage(hInstance, lpCursorName, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
        // A bad module keeps its own error; any other failure is reported as a missing name.
        if (!c && GetLastError() != ERROR_BAD_EXE_FORMAT) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return c;
    }
    // The name test must come first: the low 16 bits of a string's address could match a valid id
    // by chance.
    if (!is_int_name(lpCursorName) || !system_cursor(static_cast<WORD>(id))) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The handle is only a tagged number with no object behind it: id 32512, 0x7F00, gives
    // 0x7F007F00. Equal ids give equal handles, so they can be compared.
    return reinterpret_cast<HCURSOR>(static_cast<ULONG_PTR>(0x7F000000u | id));
}

HCURSOR SetCursor(HCURSOR hCursor) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    const HCURSOR old = s.cursor;
    // Setting the same cursor again is not logged, so the record holds only real changes.
    if (hCursor != old) {
        s.cursor = hCursor;
        s.cursor_ring[s.cursor_changes++ % rwd::ui::kCursorLogSize] = hCursor;
    }
    return old;
}

HCURSOR GetCursor() {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    return s.cursor;
}

BOOL WinHelp(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    // The text is copied into the log, with null stored as an empty string, and success is
    // reported without opening any help.
    s.log.help.push_back(rwd::ui::HelpRequest{hWndMain, lpszHelp ? lpszHelp : "", uCommand, dwData});
    return TRUE;
}

BOOL MessageBeep(UINT uType) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    s.log.beeps.push_back(uType);
    return TRUE;
}

BOOL Beep(DWORD dwFreq, DWORD dwDuration) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    s.log.tones.emplace_back(dwFreq, dwDuration);
    return TRUE;
}

}  // extern "C"
