// Two controls in ctlhost on the live display, under the X server its script starts, over the core's
// test double, used with xdotool as a person would:
// - KdxProbe: a click on the "Alert Actions" tab and back on "Sensor Settings", a click into the
//   upper critical edit, its text erased and "90" typed, the upper non-critical spin's up arrow held
//   down until its steps grow from 0.01 to 0.03 (after 3 s of the process clock), a click on Apply,
//   the success box answered with Enter; the page reads the thresholds again 2.5 s later.
// - KdxIhv: its alert page's event list opened by a click, Down and Enter pick the second event, a
//   click on Beep, Apply, the box answered.
// The frames' dumps, the double's call log and a PNG of each page (for people) are the oracle. Without
// $DISPLAY it says "no display" and exits 77 (skipped). Prints one line per check and "N passed, M failed".
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "base/module.h"
#include "control_display_util.h"
#include "ctlhost.h"
#include "display_util.h"
#include "kdxfw/kdx_framework_ids.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/controls/tab.h"
#include "ui/snapshot.h"
#include "ui/testing/ui_driver.h"

using control_display::find_by_id;
using control_display::register_module;
using control_display::use_fake_table;
using display_test::at;
using display_test::centre;
using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::run;
using display_test::screen_point;

namespace {

const std::string kItem = "dce|tcp/ip|10.0.0.1|4|2|1=\"1\"";
const std::string kFirst = "dce|tcp/ip|10.0.0.1|5|4|1=\"1\"", kSecond = "dce|tcp/ip|10.0.0.1|5|4|1=\"2\"";

std::string text_of(HWND w) {
    char buf[256] = {};
    if (w) GetWindowText(w, buf, sizeof buf);
    return buf;
}


// Polls done every 50 ms for up to 10 s of real time; the first step that never came is kept.
// Each poll posts a null message to the frame, so its loop runs the observer even when no input comes.
std::string stuck;
std::atomic<HWND> g_frame{nullptr};
bool wait_for(const std::function<bool()>& done, const std::string& what) {
    for (int i = 0; i < 200 && !done(); ++i) {
        if (HWND f = g_frame.load()) PostMessage(f, WM_NULL, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done() && stuck.empty()) stuck = what;
    return done();
}

// The application's message box, answered with Enter as a person does (keys go where the pointer is:
// no window manager, so the pointer over the box first).
bool answer_box() {
    const std::string id = display_test::find_window("^Orvik Rackwarden$");
    if (id.empty()) return false;
    const std::string geo = run("xdotool getwindowgeometry --shell " + id);
    auto value = [&](const std::string& name) {
        const size_t p = geo.find(name + "=");
        return p == std::string::npos ? 0 : std::atoi(geo.c_str() + p + name.size() + 1);
    };
    const POINT c{value("X") + value("WIDTH") / 2, value("Y") + value("HEIGHT") / 2};
    run("xdotool mousemove " + at(c) + " key Return");
    return true;
}

// Calls into the double's log that begin with prefix.
int calls(const std::filesystem::path& log_file, const std::string& prefix) {
    std::ifstream log(log_file);
    int n = 0;
    for (std::string l; std::getline(log, l);) n += l.rfind(prefix, 0) == 0;
    return n;
}

std::atomic<bool> ended{false};

// Hosts progid for path, runs the frame's loop with observe after each message (on this thread), the
// user on a thread of its own, and closes the frame with its Close button when the user is done.
// setup runs on this thread once the control is up and gives the user the points it needs.
void session(const std::string& progid, const std::string& path, const std::function<void(ctlhost::Host&)>& setup,
             const std::function<void(ctlhost::Host&)>& observe, const std::function<void()>& user) {
    ctlhost::Options options;
    std::string error;
    ctlhost::parse_command_line({"/path:" + path, progid}, &options, &error);
    ctlhost::Host host;
    std::vector<std::string> lines;
    const bool ok = host.open(options, [&](const std::string& line) { lines.push_back(line); });
    check(ok, progid + " is hosted");
    if (!ok) return;
    host.pump();
    host.ready();
    const HWND frame = host.frame();
    g_frame = frame;
    setup(host);
    const POINT close = centre(host.close_button());
    ended = false;
    std::thread person([&] {
        run("xdotool search --sync --name '^ctlhost - " + progid + "$' >/dev/null 2>&1");
        user();
        run("xdotool mousemove " + at(close) + " click 1");
        for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ended) PostMessage(frame, WM_CLOSE, 0, 0);
    });
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (!AfxPreTranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        if (IsWindow(frame)) observe(host);
    }
    ended = true;
    g_frame = nullptr;
    person.join();
    check(msg.wParam == 0, progid + ": the frame closed with exit code 0");
}

// A PNG of the frame once its queue is idle, asked for by the user thread.
struct Shot {
    std::atomic<bool> wanted{false}, taken{false};
    std::string name;
    void take_if_idle(HWND frame) {
        MSG pending;
        if (!wanted || taken || PeekMessage(&pending, nullptr, 0, 0, PM_NOREMOVE)) return;
        const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
        const std::string png = std::string(dir && *dir ? dir : "/tmp") + "/" + name + ".png";
        check(rwd::ui::snapshot(frame, png), "snapshot of the live frame: " + png);
        taken = true;
    }
    bool ask(HWND frame, const std::string& n) {
        name = n;
        taken = false;
        wanted = true;
        return wait_for([&] {
            PostMessage(frame, WM_NULL, 0, 0);
            return taken.load();
        }, "the snapshot " + n);
    }
};

}  // namespace

int main() {
    if (display_test::no_display()) return 77;
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    // The double's answers: the probe "p" (its settings and information ids), the alert item with two
    // events and their twelve values each.
    {
        std::string t;
        const std::pair<int, const char*> probe[] = {
            {25, "Celsius"}, {4, "Normal"}, {5, "3"}, {6, "25.50"}, {54, "0"}, {56, "0"}, {55, "0"}, {10, "125.00"},
            {11, "-40.00"}, {13, "80.00"}, {12, "10.00"}, {15, "85.00"}, {14, "5.00"}, {20, "1.00"}, {18, "0.50"},
            {19, "1.00"}, {8, "70.00"}, {7, "25.00"}, {9, "10.00"}};
        for (const auto& [id, text] : probe) t += "p\t" + std::to_string(id) + "\t" + text + "\n";
        t += "HVN\t" + kItem + "\t" + kFirst + "\nHVN\t" + kItem + "\t" + kSecond + "\n";
        t += kFirst + "\t160\tTemperature Warning\n" + kSecond + "\t160\tTemperature Critical\n";
        for (const std::string& row : {kFirst, kSecond})
            for (int id : {153, 154, 155, 156, 159, 119, 121, 123, 157, 158, 125, 162})
                t += row + "\t" + std::to_string(id) + "\t0\n";
        use_fake_table(site, t);
    }
    if (!AfxOleInit()) {
        std::printf("no apartment\n");
        return 1;
    }
    check(register_module("FakeKdxCore"), "the core's double is registered");
    // Two control modules registered from one process, each with its own type library.
    check(register_module("KdxProbe"), "KdxProbe is registered");
    check(register_module("KdxIhv"), "KdxIhv is registered");
    const std::filesystem::path log = site.machine("CONSOLE").run() / "FakeKdxCore.log";

    // KdxProbe's sensor settings page.
    {
        std::atomic<int> selected{0}, settings_reads{0};
        std::atomic<bool> typed{false}, unmodified{false}, uc_focused{false};
        std::string dump_typed, dump_end;
        std::atomic<POINT> tabs[2]{}, uc{}, apply{}, unc_up{};
        // The upper non-critical edit's values as the held spin moves them, with when each came.
        std::mutex steps_lock;
        std::vector<std::pair<double, std::chrono::steady_clock::time_point>> unc_values;
        std::string unc_last;
        auto seen_step = [&](double size) {
            std::lock_guard<std::mutex> g(steps_lock);
            for (size_t i = 1; i < unc_values.size(); ++i)
                if (std::abs(unc_values[i].first - unc_values[i - 1].first - size) < 0.001) return true;
            return false;
        };
        std::string uc_text;  // the edit's text as the observer saw it last (read after the session)
        HWND frame = nullptr;
        Shot shot;
        session(
            "KDXPROBE.KdxProbeCtrl.1", "SERVER@p",
            [&](ctlhost::Host& host) { frame = host.frame(); },
            [&](ctlhost::Host& host) {
                // Where things are on the screen now (the sheet places its pages as it lays out).
                const HWND ctl = host.control();
                const HWND tab = GetDlgItem(GetWindow(ctl, GW_CHILD), KDX_IDC_TABCONTROL);
                for (int i = 0; i < 2; ++i) {
                    RECT r{};
                    SendMessage(tab, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
                    tabs[i] = screen_point(tab, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
                }
                selected = static_cast<int>(SendMessage(tab, TCM_GETCURSEL, 0, 0));
                const HWND edit = find_by_id(ctl, IDC_KDX_SET_UC_EDIT);
                const HWND button = find_by_id(ctl, KDX_IDC_APPLYNOW);
                if (edit) uc = centre(edit), uc_text = text_of(edit), uc_focused = GetFocus() == edit;
                if (button) apply = centre(button);
                if (HWND spin = find_by_id(ctl, IDC_KDX_SET_UNC_SPIN)) {
                    RECT r{};
                    GetClientRect(spin, &r);
                    unc_up = screen_point(spin, POINT{(r.left + r.right) / 2, r.top + (r.bottom - r.top) / 4});
                }
                if (HWND unc = find_by_id(ctl, IDC_KDX_SET_UNC_EDIT); unc && typed && text_of(unc) != unc_last) {
                    unc_last = text_of(unc);
                    std::lock_guard<std::mutex> g(steps_lock);
                    unc_values.emplace_back(std::atof(unc_last.c_str()), std::chrono::steady_clock::now());
                }
                if (!typed && selected == 0 && text_of(edit) == "90" && button && IsWindowEnabled(button)) {
                    dump_typed = rwd::ui::testing::UiDriver::dump(host.frame());
                    typed = true;
                }
                unmodified = button && !IsWindowEnabled(button);
                settings_reads = calls(log, "GetAttributes\tp\t25,");
                if (settings_reads >= 2 && dump_end.empty()) dump_end = rwd::ui::testing::UiDriver::dump(host.frame());
                shot.take_if_idle(host.frame());
            },
            [&] {
                if (!wait_for([&] { return settings_reads >= 1; }, "the settings page filled")) return;
                run("xdotool mousemove " + at(tabs[1].load()) + " click 1");
                if (!wait_for([&] { return selected == 1; }, "the Alert Actions tab")) return;
                run("xdotool mousemove " + at(tabs[0].load()) + " click 1");
                if (!wait_for([&] { return selected == 0; }, "back on the Sensor Settings tab")) return;
                // Into the edit, its text erased key by key, then the new one typed.
                run("xdotool mousemove " + at(uc.load()) + " click 1");
                if (!wait_for([&] { return uc_focused.load(); }, "the click's focus in the edit")) return;
                run("xdotool key End key --repeat 8 BackSpace type --delay 30 90");
                if (!wait_for([&] { return typed.load(); }, "90 typed, Apply enabled")) {
                    shot.ask(frame, "controls_display_probe_stuck");
                    return;
                }
                shot.ask(frame, "controls_display_probe_typed");
                // The up arrow held until the steps have grown to 0.03, then let go.
                run("xdotool mousemove " + at(unc_up.load()) + " mousedown 1");
                const bool grown = wait_for([&] { return seen_step(0.03); }, "the held spin's steps of 0.03");
                run("xdotool mouseup 1");
                if (!grown) return;
                run("xdotool mousemove " + at(apply.load()) + " click 1");
                if (!answer_box()) {
                    if (stuck.empty()) stuck = "the success box";
                    // What the display shows instead, and whether the frame's thread still answers.
                    std::printf("windows on the display:\n%s",
                                run("for w in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do "
                                    "xdotool getwindowname $w; done").c_str());
                    if (!shot.ask(frame, "controls_display_probe_no_box")) std::printf("the frame took no snapshot\n");
                    return;
                }
                wait_for([&] { return unmodified && settings_reads >= 2; }, "the re-read 2.5 s after Apply");
            });
        if (!stuck.empty()) {
            std::ifstream in(log);
            std::printf("the double's log:\n%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        }
        check(stuck.empty(), "every step of the probe's user was taken (" + (stuck.empty() ? "yes" : "not: " + stuck) + ")");
        const bool typed_seen = dump_typed.find("\"90\"") != std::string::npos;
        check(typed_seen, "the dump shows 90 typed into the edit (last seen: \"" + uc_text + "\")" +
                              (typed_seen ? "" : ":\n" + dump_typed));
        {
            std::lock_guard<std::mutex> g(steps_lock);
            std::string sizes;
            bool whole = unc_values.size() > 2, small_first = false;
            std::chrono::steady_clock::time_point first_large{};
            for (size_t i = 1; i < unc_values.size(); ++i) {
                const double d = unc_values[i].first - unc_values[i - 1].first;
                char b[32];
                std::snprintf(b, sizeof b, " %.2f", d);
                sizes += b;
                const bool small = std::abs(d - 0.01) < 0.001, large = std::abs(d - 0.03) < 0.001;
                whole = whole && (small || large);
                if (i == 1) small_first = small;
                if (large && first_large == std::chrono::steady_clock::time_point{}) first_large = unc_values[i].second;
            }
            check(whole && small_first, "the held spin stepped by 0.01, then by 0.03 (steps seen:" + sizes + ")");
            const double held = unc_values.empty() || first_large == std::chrono::steady_clock::time_point{}
                                    ? 0
                                    : std::chrono::duration<double>(first_large - unc_values.front().second).count();
            check(held >= 2.9, "the steps of 0.03 came after 3 s held (" + std::to_string(held) + " s)");
        }
        check(calls(log, "SetAttributes\tp\t") == 1, "Apply wrote the thresholds once");
        std::ifstream in(log);
        std::string writes;
        for (std::string l; std::getline(in, l);)
            if (l.rfind("SetAttributes\tp\t", 0) == 0) writes += l + "\n";
        check(writes.find("15") != std::string::npos && writes.find("0x00000000") != std::string::npos,
              "the write holds the upper critical id and succeeded: " + writes);
        check(settings_reads >= 2, "the page read its thresholds again after Apply (" + std::to_string(settings_reads) + ")");
        const bool reread = dump_end.find("text=\"90") != std::string::npos;
        check(reread, "the re-read shows the written threshold" + (reread ? std::string() : ":\n" + dump_end));
        stuck.clear();
    }

    // KdxIhv's alert actions page.
    {
        std::atomic<int> events{0}, sel{-1};
        std::atomic<bool> beep{false}, applied{false};
        std::string dump_picked;
        std::atomic<POINT> list{}, beep_box{}, apply{};
        std::atomic<bool> beep_enabled{false};
        HWND frame = nullptr;
        Shot shot;
        session(
            "KDXIHV.KdxIHVCtrl.1", "SERVER@" + kItem,
            [&](ctlhost::Host& host) { frame = host.frame(); },
            [&](ctlhost::Host& host) {
                const HWND ctl = host.control();
                const HWND combo = find_by_id(ctl, IDC_KDX_ALERT_EVENT_LIST);
                if (combo) list = centre(combo);
                if (HWND b = find_by_id(ctl, IDC_KDX_ALERT_BEEP)) beep_box = centre(b), beep_enabled = IsWindowEnabled(b) != FALSE;
                if (HWND a = find_by_id(ctl, KDX_IDC_APPLYNOW)) apply = centre(a);
                events = combo ? static_cast<int>(SendMessage(combo, CB_GETCOUNT, 0, 0)) : 0;
                sel = combo ? static_cast<int>(SendMessage(combo, CB_GETCURSEL, 0, 0)) : -1;
                const HWND b = find_by_id(ctl, IDC_KDX_ALERT_BEEP);
                beep = b && SendMessage(b, BM_GETCHECK, 0, 0) == BST_CHECKED;
                const HWND button = find_by_id(ctl, KDX_IDC_APPLYNOW);
                if (beep && sel == 1 && dump_picked.empty()) dump_picked = rwd::ui::testing::UiDriver::dump(host.frame());
                applied = !dump_picked.empty() && button && !IsWindowEnabled(button);
                shot.take_if_idle(host.frame());
            },
            [&] {
                if (!wait_for([&] { return events == 2; }, "the event list filled")) return;
                run("xdotool mousemove " + at(list.load()) + " click 1");
                run("xdotool key Down key Return");
                if (!wait_for([&] { return sel == 1 && beep_enabled; }, "the second event picked and read")) return;
                run("xdotool mousemove " + at(beep_box.load()) + " click 1");
                if (!wait_for([&] { return beep.load(); }, "Beep ticked")) {
                    shot.ask(frame, "controls_display_alert_stuck");
                    return;
                }
                shot.ask(frame, "controls_display_alert_actions");
                run("xdotool mousemove " + at(apply.load()) + " click 1");
                if (!answer_box()) {
                    if (stuck.empty()) stuck = "the alert success box";
                    return;
                }
                wait_for([&] { return applied.load(); }, "Apply disabled after the write");
            });
        check(stuck.empty(), "every step of the alert page's user was taken (" + (stuck.empty() ? "yes" : "not: " + stuck) + ")");
        const bool listed = dump_picked.find("items=[\"Temperature Warning\",\"Temperature Critical\"] sel=1") != std::string::npos;
        check(listed, "the dump lists both events, the second selected" + (listed ? std::string() : ":\n" + dump_picked));
        check(calls(log, "GetAttributes\t" + kSecond + "\t153,") == 1, "the second event's twelve values read once, at its selection");
        check(calls(log, "SetAttributes\t" + kSecond + "\t") == 1, "Apply wrote the second event");
        check(calls(log, "SetAttributes\t" + kFirst + "\t") == 0, "the first event was not written");
    }
    CoFreeUnusedLibraries();
    AfxOleTerm();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
