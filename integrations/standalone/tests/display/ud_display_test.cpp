// The stand-alone console control on the live display, in ctlhost's frame, as a person uses it
// through xdotool, over the site of the end-to-end cases (its providers real dmispd processes) with the
// package's tools over RWD_Dmi: a click on the Server button and on "Discover ...", NTSRV1's address
// typed into the real range dialog (each octet field moving on by itself), the end octet (the address
// after it), OK; the discovery until "Discovery complete."; a click on the found NTSRV1 in the tree and
// a double-click on its "Rackwarden" tool (the launch recorder, copied as rwdquor into the system
// folder, writes the argv it got); Help > About, closed with Enter. Every step waits until the panel's thread has taken the one before; a PNG of the
// screen after each step goes to $RWD_DISPLAY_TEST_DIR. The module is loaded as a host loads it (its
// own resources only), so the commands dispatched by the host's loop must find the module's dialogs.
// Without $DISPLAY it says "no display" and exits 77 (skipped). One line per check, "N passed, M failed".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "base/module.h"
#include "com/activation.h"
#include "com/olectl.h"
#include "ctlhost.h"
#include "display_util.h"
#include "../ud_fixture.h"
#include "../ud_site.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/menu.h"
#include "ui/snapshot.h"

using display_test::at;
using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::run;

namespace {

constexpr int kServerButton = 9001, kHelpButton = 9004, kTree = 205, kToolList = 206, kStatus = 225;
constexpr int kStartOctets[4] = {215, 216, 217, 218};
constexpr int kEndOctet = 214;

std::string out_dir() {
    const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
    return dir && *dir ? dir : "/tmp";
}

std::string text_of(HWND w) {
    char buf[512] = {};
    GetWindowText(w, buf, sizeof buf);
    return buf;
}

std::string class_of(HWND w) {
    char buf[64] = {};
    GetClassName(w, buf, sizeof buf);
    return buf;
}

POINT middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// What the panel's thread shows, read on that thread (after each message and when a modal loop
// goes idle) and handed to the person's thread.
struct Seen {
    std::mutex lock;
    std::string modal_class, modal_title;  // the idle modal loop's window ("" outside one)
    POINT menu_item{};                     // the item the person looks for in an open popup
    std::string menu_item_text;
    std::vector<std::string> fields;  // the range dialog's start octets and end octet
    POINT ok{};                       // the range dialog's OK button
    std::string status;
    std::string server_text;  // the server the person looks for in the tree ("NAME (ADDRESS)")
    POINT server{};           // that server's item, when shown
    bool server_shown = false;
    std::string selected;  // the tree's selected item
    bool tree_focused = false;
    POINT tool{};          // the tool "Rackwarden" in the tool list
    bool tool_shown = false;
    std::string png_wanted;  // a PNG the person asked for, written by the panel's thread
    int pngs_written = 0;
};
Seen seen;
HWND g_frame = nullptr, g_panel = nullptr;

bool wait_for(const std::function<bool()>& ready, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

template <typename F>
auto locked(F&& f) {
    std::lock_guard<std::mutex> g(seen.lock);
    return f();
}

// On the panel's thread: what the person's next step needs.
void observe(HWND modal) {
    std::lock_guard<std::mutex> g(seen.lock);
    seen.modal_class = modal ? class_of(modal) : "";
    seen.modal_title = modal ? text_of(modal) : "";
    if (modal && seen.modal_class == "#32768" && !seen.menu_item_text.empty()) {
        auto menu = reinterpret_cast<HMENU>(SendMessage(modal, MN_GETHMENU, 0, 0));
        for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
            char buf[128] = {};
            GetMenuString(menu, static_cast<UINT>(i), buf, sizeof buf, MF_BYPOSITION);
            RECT r{};
            if (seen.menu_item_text == buf && GetMenuItemRect(modal, menu, static_cast<UINT>(i), &r))
                seen.menu_item = middle(r);
        }
    }
    if (modal && seen.modal_class == "#32770") {
        seen.fields.clear();
        for (int id : kStartOctets) seen.fields.push_back(text_of(GetDlgItem(modal, id)));
        seen.fields.push_back(text_of(GetDlgItem(modal, kEndOctet)));
        if (HWND ok = GetDlgItem(modal, IDOK)) seen.ok = display_test::centre(ok);
    }
    if (g_panel && IsWindow(g_panel)) {
        seen.status = text_of(GetDlgItem(g_panel, kStatus));
        HWND tree = GetDlgItem(g_panel, kTree);
        auto next = [&](HTREEITEM i, UINT how) { return ud::testing::tree_next(tree, i, how); };
        auto item_text = [&](HTREEITEM i) { return ud::testing::tree_text(tree, i); };
        const HTREEITEM selected = next(nullptr, TVGN_CARET);
        seen.selected = selected ? item_text(selected) : "";
        seen.tree_focused = GetFocus() == tree;
        seen.server_shown = false;
        for (HTREEITEM f = next(next(nullptr, TVGN_ROOT), TVGN_CHILD); f; f = next(f, TVGN_NEXT))
            for (HTREEITEM i = next(f, TVGN_CHILD); i; i = next(i, TVGN_NEXT)) {
                RECT r{};
                std::memcpy(&r, &i, sizeof i);  // the item goes in, its rectangle comes out
                if (item_text(i) == seen.server_text && SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) {
                    seen.server_shown = true;
                    seen.server = display_test::screen_point(tree, middle(r));
                }
            }
        HWND list = GetDlgItem(g_panel, kToolList);
        LVFINDINFO f{};
        f.flags = LVFI_STRING;
        f.psz = "Rackwarden";
        const auto i = SendMessage(list, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f));
        RECT r{};
        r.left = LVIR_LABEL;
        seen.tool_shown = i >= 0 && SendMessage(list, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        if (seen.tool_shown) seen.tool = display_test::screen_point(list, middle(r));
    }
    if (!seen.png_wanted.empty()) {
        RECT shot;
        GetWindowRect(g_frame, &shot);
        shot.right += 60;
        shot.bottom += 120;
        const std::string path = out_dir() + "/" + seen.png_wanted + ".png";
        check(rwd::ui::snapshot_screen(shot, path), "snapshot " + path);
        seen.png_wanted.clear();
        ++seen.pngs_written;
    }
}

// The person's steps; each reports what it waited for when that never came.
struct Person {
    std::string stuck;
    bool step(const std::function<bool()>& ready, const std::string& what, int seconds = 30) {
        if (!stuck.empty()) return false;
        if (wait_for(ready, seconds)) return true;
        stuck = what;
        return false;
    }
    bool png(const std::string& name) {
        const int before = locked([] { return seen.pngs_written; });
        locked([&] {
            seen.png_wanted = name;
            return 0;
        });
        // The panel's thread takes it at its next message or idle moment: a mouse move gives one.
        run("xdotool mousemove_relative 1 0");
        return step([&] { return locked([] { return seen.pngs_written; }) > before; }, "the PNG " + name);
    }
    bool modal(const std::string& cls, const std::string& title, const std::string& what) {
        return step([&] { return locked([&] { return seen.modal_class == cls && (title.empty() || seen.modal_title == title); }); },
                    what);
    }
    bool no_modal(const std::string& what) {
        return step([&] { return locked([] { return seen.modal_class.empty(); }); }, what);
    }
    // A popup opened by a click on a menu button, and a click on its item.
    bool menu(POINT button, const std::string& item, const std::string& png_name) {
        locked([&] {
            seen.menu_item_text = item;
            seen.menu_item = POINT{};
            return 0;
        });
        run("xdotool mousemove " + at(button) + " click 1");
        if (!step([] { return locked([] { return seen.modal_class == "#32768" && seen.menu_item.x != 0; }); },
                  "the popup with \"" + item + "\""))
            return false;
        png(png_name);
        const POINT p = locked([] { return seen.menu_item; });
        run("xdotool mousemove " + at(p) + " click 1");
        return true;
    }
};

std::string record_in(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".txt") return ud::testing::read_file(e.path().string());
    return {};
}

// A step of the set-up: passed when it said nothing went wrong.
void set_up(const std::string& error, const std::string& what) { check(error.empty(), what + (error.empty() ? "" : ": " + error)); }

}  // namespace

int main() {
    if (display_test::no_display()) return 77;
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    site.use_machine("CONSOLE");
    setenv("RWD_USER", "deskuser", 1);
    ud::testing::UdSiteProviders providers(site);
    set_up(providers.start(), "the site's providers run");
    const std::string address = site.machine("NTSRV1").address;
    const int last = std::stoi(address.substr(address.rfind('.') + 1));
    const int end = last < 255 ? last + 1 : last;  // NTSRV1 and (when there is one) the address after it
    // The servers the range holds: the machines with a provider whose address is in it.
    const std::string prefix = address.substr(0, address.rfind('.') + 1);
    int valid = 0;
    for (const std::string& name : ud::testing::UdSiteProviders::with_provider())
        for (int o = last; o <= end; ++o) valid += site.machine(name).address == prefix + std::to_string(o);
    const std::string server_text = "NTSRV1 (" + address + ")";
    seen.server_text = server_text;

    // The console's registry and files: the machine key, the package's tools, the launch target.
    const std::filesystem::path work = site.dir() / "ud_display";
    std::filesystem::create_directories(work / "records");
    setenv("UD_LAUNCH_RECORD_DIR", (work / "records").c_str(), 1);
    set_up(ud::testing::try_import_desk_settings(), "the machine key is imported");
    set_up(ud::testing::try_import_real_tools(), "the tools are registered with their icons");
    set_up(ud::testing::try_install(UD_LAUNCH_RECORDER, "C:\\WINNT\\system32\\rwdquor"), "the recorder stands in for rwdquor");

    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR "/standalone");
    if (!AfxOleInit()) {
        std::printf("no apartment\n");
        return 1;
    }
    HMODULE m = LoadLibrary("VRwdUd");
    check(m != nullptr, "the control module loads");
    if (!m) {
        std::printf("%s\n%d passed, %d failed\n", rwd::base::module_load_detail().c_str(), passed, failed);
        return 1;
    }
    auto reg = reinterpret_cast<PFN_DLLREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
    check(reg() == S_OK, "the control is registered");
    FreeLibrary(m);

    std::string argv_seen, complete;  // the recorder's record, the status line when the discovery completed
    {
        ctlhost::Options options;
        std::string error;
        ctlhost::parse_command_line({"Orvik.Rwd.Ud.Ctrl"}, &options, &error);
        ctlhost::Host host;
        std::vector<std::string> lines;
        const bool ok = host.open(options, [&](const std::string& line) { lines.push_back(line); });
        check(ok, "the control is hosted");
        if (!ok) {
            std::printf("%d passed, %d failed\n", passed, failed);
            return 1;
        }
        host.pump();
        host.ready();
        g_frame = host.frame();
        g_panel = GetWindow(host.control(), GW_CHILD);
        check(g_panel != nullptr, "the panel is there");
        const POINT server = display_test::centre(GetDlgItem(g_panel, kServerButton));
        const POINT help = display_test::centre(GetDlgItem(g_panel, kHelpButton));
        // The modal loops (menus, dialogs, boxes) tell what they show when they go idle.
        rwd::ui::set_modal_idle_handler([](HWND modal) {
            observe(modal);
            return false;
        });

        Person person;
        std::atomic<bool> done{false};
        std::thread user([&] {
            run("xdotool search --sync --onlyvisible --name '^ctlhost - Orvik.Rwd.Ud.Ctrl$' >/dev/null 2>&1");
            person.png("ud_display_1_panel");
            if (person.menu(server, "&Discover ...", "ud_display_2_server_menu") &&
                person.modal("#32770", "Orvik Rackwarden - Server Discovery Range", "the range dialog")) {
                person.png("ud_display_3_range_dialog");
                // The start address: an octet of three digits moves on by itself, a shorter one with ".".
                std::vector<std::string> want;
                std::stringstream parts(address);
                for (std::string o; std::getline(parts, o, '.');) want.push_back(o);
                std::string typed;
                for (size_t i = 0; i < want.size(); ++i) typed += want[i] + (i < 3 && want[i].size() < 3 ? "." : "");
                run("xdotool type --delay 60 '" + typed + "'");
                person.step([&] {
                    return locked([&] { return seen.fields.size() == 5 && std::vector<std::string>(seen.fields.begin(), seen.fields.begin() + 4) == want; });
                }, "the start address in the four fields");
                run("xdotool key Tab");
                run("xdotool type --delay 60 '" + std::to_string(end) + "'");
                person.step([&] { return locked([&] { return seen.fields.size() == 5 && seen.fields[4] == std::to_string(end); }); },
                            "the end octet");
                person.png("ud_display_4_range_filled");
                const POINT okp = locked([] { return seen.ok; });
                run("xdotool mousemove " + at(okp) + " click 1");
                person.step([] { return locked([] { return seen.status.rfind("Discovery complete.", 0) == 0; }); },
                            "\"Discovery complete.\"", 120);
                complete = locked([] { return seen.status; });
                person.step([] { return locked([] { return seen.server_shown; }); }, "NTSRV1 in the tree");
                person.png("ud_display_5_discovered");
                const POINT server_item = locked([] { return seen.server; });
                run("xdotool mousemove " + at(server_item) + " click 1");
                // The click is taken when the tree has the focus with NTSRV1 selected (the discovery
                // selected it already, the focus stayed where it was).
                person.step([&] { return locked([&] { return seen.tree_focused && seen.selected == server_text && seen.tool_shown; }); },
                            "NTSRV1 selected in the focused tree and its Rackwarden tool in the list");
                person.png("ud_display_5b_ntsrv1_selected");
                const POINT tool = locked([] { return seen.tool; });
                run("xdotool mousemove " + at(tool) + " click --repeat 2 --delay 80 1");
                person.step([&] { return !record_in(work / "records").empty(); }, "the recorder's record");
                argv_seen = record_in(work / "records");
                person.png("ud_display_6_launched");
            }
            if (person.menu(help, "&About ...", "ud_display_7_help_menu") &&
                person.modal("#32770", "", "the About box")) {
                // The box opens centred over the frame, away from the menu the pointer is on: the
                // pointer goes onto the box, so that its moves wake the box's loop.
                const POINT ok = locked([] { return seen.ok; });
                run("xdotool mousemove " + at(ok));
                person.png("ud_display_8_about");
                run("xdotool key Return");
                person.no_modal("the About box closed by Enter");
                person.png("ud_display_9_after_about");
            }
            done = true;
            PostMessage(g_frame, WM_CLOSE, 0, 0);
        });
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
            if (!AfxPreTranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            observe(nullptr);
        }
        user.join();
        rwd::ui::set_modal_idle_handler(nullptr);
        check(person.stuck.empty(), "every step of the person was taken (" +
                                        (person.stuck.empty() ? std::string("yes") : "waited in vain for " + person.stuck) + ")");
        check(complete == "Discovery complete.   (Valid Servers: " + std::to_string(valid) +
                                 ", Invalid Addresses: " + std::to_string(end - last + 1 - valid) + ")",
              "the status line: " + complete);
    }
    check(argv_seen.find("arg /rpc:dce\narg /net:TCPIP\narg /addr:" + address + "\narg /name:NTSRV1\n") != std::string::npos,
          "the Rackwarden tool started for NTSRV1 with its arguments:\n" + argv_seen);
    CoFreeUnusedLibraries();
    AfxOleTerm();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
