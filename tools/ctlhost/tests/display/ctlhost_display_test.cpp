// ctlhost on the live display, under the X server its script starts, hosting the test controls
// module's site-first control: xdotool clicks into the control (UI activation), presses F5 inside it
// (the host's Refresh), tabs out through its three stops to the host's Refresh button (UI
// deactivation), Shift+Tab back in (activation again), then clicks the host's Close button (the
// release order). The control's journal and the host's lines are the oracle. Without $DISPLAY it
// says "no display" and exits 77 (skipped). Prints one line per check and "N passed, M failed".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "base/module.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "ctlhost.h"
#include "display_util.h"
#include "modules/test_control.h"
#include "site/testing/temp_site.h"
#include "ui/snapshot.h"

using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::at;
using display_test::centre;
using display_test::screen_point;
using display_test::run;

namespace {



std::string journal(IDispatch* d) { return testctl_text(d, DISPID_TESTCTL_JOURNAL); }

std::atomic<bool> ended{false};

}  // namespace

int main() {
    if (display_test::no_display()) return 77;
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    if (!AfxOleInit()) {
        std::printf("no apartment\n");
        return 1;
    }
    HMODULE m = LoadLibrary("AfxTestCtl");
    check(m != nullptr, "the test controls module loads");
    if (!m) {
        std::printf("%s\n%d passed, %d failed\n", rwd::base::module_load_detail().c_str(), passed, failed);
        return 1;
    }
    auto reg = reinterpret_cast<PFN_DLLREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
    check(reg() == S_OK, "the test controls are registered");
    FreeLibrary(m);

    std::vector<std::string> lines;
    IDispatch* keep = nullptr;
    std::string before, after;
    {
        ctlhost::Options options;
        std::string error;
        ctlhost::parse_command_line({"/path:srv1@/x", AFXTESTCTL_FIRST_PROGID}, &options, &error);
        ctlhost::Host host;
        const bool ok = host.open(options, [&](const std::string& line) { lines.push_back(line); });
        check(ok, "the control is hosted");
        if (!ok) {
            std::printf("%d passed, %d failed\n", passed, failed);
            return 1;
        }
        host.pump();
        host.ready();
        host.control_unknown()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&keep));
        before = journal(keep);
        // Where the user clicks: an empty spot of the control, and the host's Close button.
        const POINT inside = screen_point(host.control(), POINT{300, 200});
        const POINT close = centre(host.close_button());
        const HWND frame = host.frame();

        // Each step waits until the frame's thread has taken the one before: a key goes to the
        // window that has the focus when it arrives.
        const HWND ctl = host.control(), refresh = host.refresh_button();
        const HWND stops[] = {GetDlgItem(ctl, kTestCtlButtonA), GetDlgItem(ctl, kTestCtlButtonB),
                              GetDlgItem(ctl, kTestCtlEdit), refresh};
        std::atomic<HWND> focus{GetFocus()};
        std::atomic<int> refreshes{0};
        std::string stuck;  // the step the user waited for in vain
        std::thread user([&] {
            auto wait = [&](auto done, const std::string& what) {
                for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!done() && stuck.empty()) stuck = what;
                return done();
            };
            auto inside_ctl = [&] {
                HWND f = focus;
                return f && (f == ctl || IsChild(ctl, f));
            };
            run("xdotool search --sync --name '^ctlhost - AfxTestCtl.First.1$' >/dev/null 2>&1");
            run("xdotool mousemove " + at(inside) + " click 1");
            if (wait(inside_ctl, "the click's focus in the control")) {
                run("xdotool key F5");
                wait([&] { return refreshes > 0; }, "F5's refresh");
                for (HWND stop : stops) {
                    run("xdotool key Tab");
                    if (!wait([&] { return focus == stop; }, "Tab onto " + std::to_string(GetDlgCtrlID(stop)))) break;
                }
                run("xdotool key shift+Tab");
                wait(inside_ctl, "Shift+Tab into the control");
            }
            run("xdotool mousemove " + at(close) + " click 1");
            // A frame that never closes would hang the test: close it after a while.
            for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended) PostMessage(frame, WM_CLOSE, 0, 0);
        });
        MSG msg;
        bool shot = false;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
            if (!shot && msg.message == WM_LBUTTONDOWN) {
                // The frame as the live display shows it, before the first click lands.
                const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
                const std::string png = std::string(dir && *dir ? dir : "/tmp") + "/ctlhost_display_frame.png";
                check(rwd::ui::snapshot(frame, png), "snapshot of the live frame: " + png);
                shot = true;
            }
            if (!AfxPreTranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            focus = GetFocus();
            refreshes = static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("ctlhost: Refresh(2500)", 0) == 0;
            }));
        }
        ended = true;
        user.join();
        check(stuck.empty(), "every step of the user was taken (" + (stuck.empty() ? std::string("yes") : "not: " + stuck) + ")");
        check(msg.wParam == 0, "the frame closed with exit code 0");
    }
    after = journal(keep);
    keep->Release();
    const std::string seen = after.substr(before.size());
    check(seen ==
              "UIActivate\nRefresh(0)\nRefresh(2500)\nUIDeactivate\nUIActivate\nUIDeactivate\nInPlaceDeactivate\n"
              "WM_DESTROY\nClose\nSetClientSite(NULL)\n",
          "the control's journal: click, F5, Tab out, Shift+Tab in, Close:\n" + seen);
    std::string printed;
    for (const std::string& l : lines) printed += l + "\n";
    check(printed.find("ctlhost: Refresh(0) = 0x00000000\nctlhost: Refresh(2500) = 0x00000000\n") != std::string::npos,
          "F5 inside the control reached the host's Refresh:\n" + printed);
    CoFreeUnusedLibraries();
    AfxOleTerm();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
