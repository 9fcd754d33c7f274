// A modal dialog on the live display, end to end, under the X server its script starts: the
// fixture's "Entry" dialog (340) from the fixture module through DialogBoxParam; xdotool clicks the
// number edit, types "12a3" (the letter refused), presses Tab five times onto OK, then clicks OK.
// A click on the "Click me" static (STN_CLICKED, which takes no focus) before and after the Tabs
// has the dialog procedure look at the focus: no focus rectangle after the mouse, the dotted one on
// OK after the keyboard. The dialog procedure gets BN_CLICKED from OK and ends the dialog with IDOK,
// which DialogBoxParam returns. Without $DISPLAY
// it says "no display" and exits 77 (skipped). Prints one line per check and "N passed, M failed".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/env.h"
#include "base/module.h"
#include "display_util.h"
#include "ui/ui.h"

using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::at;
using display_test::run;

namespace {

struct Seen {
    POINT edit{}, ok{}, probe{};  // screen points, filled in WM_INITDIALOG
    int probes = 0;
    int ok_clicked = 0;
    std::string number;  // the number edit's text when OK was clicked
    HWND dialog = nullptr;
};
Seen seen;
std::atomic<bool> ready{false}, ended{false};

POINT centre(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    POINT p{r.right / 2, r.bottom / 2};
    ClientToScreen(h, &p);
    return p;
}

INT_PTR CALLBACK entry_proc(HWND h, UINT m, WPARAM wp, LPARAM) {
    switch (m) {
        case WM_INITDIALOG:
            seen.dialog = h;
            seen.edit = centre(GetDlgItem(h, 1102));
            seen.ok = centre(GetDlgItem(h, IDOK));
            seen.probe = centre(GetDlgItem(h, 1109));
            ready = true;
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wp) == 1109 && (HIWORD(wp) == STN_CLICKED || HIWORD(wp) == STN_DBLCLK)) {
                // (the second click may come soon enough after the first to be a double click)
                // The keyboard cues as a person sees them: the focus and the dump of its window.
                const int n = ++seen.probes;
                HWND focus = GetFocus();
                const std::string dump = rwd::ui::dump_windows(focus);
                const bool rect = dump.find("focusrect") != std::string::npos;
                const LRESULT cues = SendMessage(h, WM_QUERYUISTATE, 0, 0);
                if (n == 1) {
                    check(GetDlgCtrlID(focus) == 1102 && (cues & UISF_HIDEFOCUS) && !rect,
                          "after the mouse the number edit has the focus and no focus rectangle shows: " + dump);
                } else if (n == 2) {
                    check(GetDlgCtrlID(focus) == IDOK && !(cues & UISF_HIDEFOCUS) && rect,
                          "after five Tabs OK has the focus and draws its focus rectangle: " + dump);
                    const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
                    const std::string shot = std::string(dir && *dir ? dir : "/tmp") + "/dialog_display_tab.png";
                    check(rwd::ui::snapshot(h, shot), "snapshot of the live dialog after Tab: " + shot);
                }
                return TRUE;
            }
            if (LOWORD(wp) == IDOK && HIWORD(wp) == BN_CLICKED) {
                ++seen.ok_clicked;
                char t[32] = {};
                GetDlgItemText(h, 1102, t, sizeof t);
                seen.number = t;
                const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
                const std::string shot = std::string(dir && *dir ? dir : "/tmp") + "/dialog_display_entry.png";
                check(rwd::ui::snapshot(h, shot), "snapshot of the live dialog: " + shot);
                EndDialog(h, IDOK);
                return TRUE;
            }
            if (LOWORD(wp) == IDCANCEL) {
                EndDialog(h, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}


}  // namespace

int main() {
    if (display_test::no_display()) return 77;
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    HMODULE lrc = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    check(lrc != nullptr, "the fixture module loads");
    if (!lrc) {
        std::printf("%s\n%d passed, %d failed\n", rwd::base::module_load_detail().c_str(), passed, failed);
        return 1;
    }
    // The user, on another thread: only xdotool, no window calls but one PostMessage to give up.
    std::thread user([] {
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run("xdotool search --sync --name '^Entry$' >/dev/null 2>&1");
        run("xdotool mousemove " + at(seen.edit) + " click 1");
        run("xdotool type --delay 40 12a3");
        run("xdotool mousemove " + at(seen.probe) + " click 1");
        run("xdotool key --delay 40 Tab Tab Tab Tab Tab");
        run("xdotool mousemove " + at(seen.probe) + " click 1");
        run("xdotool mousemove " + at(seen.ok) + " click 1");
        // A dialog that never ends would hang the test: cancel it after a while.
        for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ended) PostMessage(seen.dialog, WM_COMMAND, IDCANCEL, 0);
    });
    const INT_PTR result = DialogBoxParam(lrc, MAKEINTRESOURCE(340), nullptr, entry_proc, 0);
    ended = true;
    user.join();
    check(result == IDOK, "DialogBoxParam returns IDOK (got " + std::to_string(result) + ")");
    check(seen.ok_clicked == 1, "the dialog procedure got BN_CLICKED from OK once (" + std::to_string(seen.ok_clicked) + ")");
    check(seen.number == "123", "xdotool's \"12a3\" left only the digits in the number edit (\"" + seen.number + "\")");
    check(seen.probes == 2, "both looks at the focus were made (" + std::to_string(seen.probes) + ")");
    check(!IsWindow(seen.dialog), "the dialog is gone");
    FreeLibrary(lrc);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
