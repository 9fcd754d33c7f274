// KdxMemoryDevice in ctlhost on the live display, under the X server its script starts, over the
// core's test double: xdotool clicks the "Sensor Information" tab, clicks into its list and presses
// F5 there (the host's Refresh), tabs round the sheet's stops (the last wraps to the first: the view
// holds only the control), then clicks the host's Close button. The frame's window dump (the tab
// shown, the list filled) and the double's call log are the oracle. Without $DISPLAY it says "no
// display" and exits 77 (skipped). Prints one line per check and "N passed, M failed".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
using display_test::screen_point;
using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::run;

namespace {


std::atomic<bool> ended{false};

}  // namespace

int main() {
    if (display_test::no_display()) return 77;
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    // The double's answers for the item "m": the status, the memory device table, the inventory.
    {
        std::string t;
        const std::pair<int, const char*> values[] = {
            {4, "Normal"}, {5, "3"}, {54, "0"}, {56, "0"}, {55, "0"}, {21, "1"}, {57, "262144"}, {58, "DIMM"},
            {59, "72"}, {60, "64"}, {23, "SDRAM"}, {61, "Synchronous"}, {63, "OK"}, {65, "0"}, {42, "DIMM 1"},
            {26, "Maker"}, {44, "M1"}, {45, "P1"}, {29, "S1"}, {28, "R1"}};
        for (const auto& [id, text] : values) t += "m\t" + std::to_string(id) + "\t" + text + "\n";
        use_fake_table(site, t);
    }
    if (!AfxOleInit()) {
        std::printf("no apartment\n");
        return 1;
    }
    check(register_module("FakeKdxCore"), "the core's double is registered");
    check(register_module("KdxMemoryDevice"), "KdxMemoryDevice is registered");

    // The double's log: its reads of the status page (attribute 4) and of the list (attribute 57).
    auto reads_of = [&](const char* attribute) {
        std::ifstream log(site.machine("CONSOLE").run() / "FakeKdxCore.log");
        const std::string comma = std::string("GetAttributes\tm\t") + attribute + ",",
                          blank = std::string("GetAttributes\tm\t") + attribute + " ";
        int n = 0;
        for (std::string l; std::getline(log, l);) n += l.rfind(comma, 0) == 0 || l.rfind(blank, 0) == 0;
        return n;
    };
    std::vector<std::string> lines;
    std::string dump_after_tab, stuck;
    HWND sheet = nullptr;
    {
        ctlhost::Options options;
        std::string error;
        ctlhost::parse_command_line({"/path:SERVER@m", "KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1"}, &options, &error);
        ctlhost::Host host;
        const bool ok = host.open(options, [&](const std::string& line) { lines.push_back(line); });
        check(ok, "the control is hosted");
        if (!ok) {
            std::printf("%d passed, %d failed\n", passed, failed);
            return 1;
        }
        host.pump();
        host.ready();
        const HWND frame = host.frame(), ctl = host.control();
        sheet = GetWindow(ctl, GW_CHILD);
        const HWND tab = GetDlgItem(sheet, KDX_IDC_TABCONTROL);
        RECT item{};
        SendMessage(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
        const POINT info_tab = screen_point(tab, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
        const POINT close = centre(host.close_button());
        // The sheet's tab ring from the list, read once the page is filled.
        std::vector<HWND> ring;
        std::atomic<HWND> focus{GetFocus()};
        std::atomic<int> selected{0}, rows{0}, refreshes{0};
        std::atomic<bool> ring_ready{false}, want_shot{false}, shot{false};
        std::atomic<LONG> list_x{0}, list_y{0};
        std::thread user([&] {
            auto wait = [&](auto done, const std::string& what) {
                for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!done() && stuck.empty()) stuck = what;
                return done();
            };
            run("xdotool search --sync --name '^ctlhost - KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1$' >/dev/null 2>&1");
            run("xdotool mousemove " + at(info_tab) + " click 1");
            if (wait([&] { return selected == 1 && rows == 8 && ring_ready; }, "the Sensor Information tab filled")) {
                // Into the list, and F5 there.
                run("xdotool mousemove " + at(POINT{list_x.load(), list_y.load()}) + " click 1");
                if (wait([&] { return focus == ring.front(); }, "the click's focus in the list")) {
                    run("xdotool key F5");
                    wait([&] { return refreshes > 0; }, "F5's refresh");
                    for (size_t i = 0; i < ring.size(); ++i) {
                        run("xdotool key Tab");
                        HWND want = ring[(i + 1) % ring.size()];
                        if (!wait([&] { return focus == want; }, "Tab onto stop " + std::to_string((i + 1) % ring.size())))
                            break;
                    }
                }
                // The frame as the live display shows it now, once its queue is idle.
                want_shot = true;
                wait([&] {
                    PostMessage(frame, WM_NULL, 0, 0);
                    return shot.load();
                }, "the snapshot");
                // F5 is the host's Refresh(0) and Refresh(2500): the list is read at once and again when
                // the 2.5 s refresh timer falls due, which the double's log reports.
                wait([&] { return reads_of("57") >= 3; }, "the list read by F5's delayed refresh");
            }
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
            if (!IsWindow(frame)) continue;
            selected = static_cast<int>(SendMessage(tab, TCM_GETCURSEL, 0, 0));
            HWND list = find_by_id(ctl, IDC_KDX_LIST);
            rows = list ? static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
            if (selected == 1 && rows == 8 && !ring_ready) {
                // The page's list and the sheet's tab ring from it.
                for (HWND s = list;;) {
                    ring.push_back(s);
                    s = GetNextDlgTabItem(sheet, s, FALSE);
                    if (!s || s == list || ring.size() > 20) break;
                }
                const POINT c = centre(list);
                list_x = c.x;
                list_y = c.y;
                dump_after_tab = rwd::ui::testing::UiDriver::dump(frame);
                ring_ready = true;
            }
            MSG pending;
            if (want_shot && !shot && !PeekMessage(&pending, nullptr, 0, 0, PM_NOREMOVE)) {
                const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
                const std::string png = std::string(dir && *dir ? dir : "/tmp") + "/memorydevice_display_information.png";
                check(rwd::ui::snapshot(frame, png), "snapshot of the live frame: " + png);
                shot = true;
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
        check(ring.size() >= 2, "the sheet has a tab ring of " + std::to_string(ring.size()) + " stops");
    }
    check(dump_after_tab.find("tabs=[\"Sensor Status\" | *\"Sensor Information\" | \"Inventory Information\"]") !=
              std::string::npos,
          "the dump shows the Sensor Information tab");
    check(dump_after_tab.find("\"Memory Device Size\"") != std::string::npos &&
              dump_after_tab.find("262144") != std::string::npos,
          "the dump shows the list filled");
    std::string printed;
    for (const std::string& l : lines) printed += l + "\n";
    check(printed.find("ctlhost: Refresh(0) = 0x00000000\nctlhost: Refresh(2500) = 0x00000000\n") != std::string::npos,
          "F5 inside the page reached the host's Refresh:\n" + printed);
    // The double's log: the status page once; the list at its first fill, at F5's Refresh(0) and at the
    // end of its Refresh(2500), whenever the test's steps end.
    const int list_reads = reads_of("57"), status_reads = reads_of("4");
    check(status_reads == 1, "the status page read once (" + std::to_string(status_reads) + ")");
    check(list_reads == 3, "the list read at its first fill, at F5 and 2.5 s after F5 (" + std::to_string(list_reads) + ")");
    CoFreeUnusedLibraries();
    AfxOleTerm();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
