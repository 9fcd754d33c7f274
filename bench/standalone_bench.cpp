// The stand-alone console control against the bare work under it, side by side in one run:
// - the discovery of the site's /24 through the panel (OK in the range dialog to "Discovery
//   complete." with the tree filled) against the same RWDDmi_DiscoverRWD and RWDDmi_DiscoverDmi calls
//   and reverse lookups made directly from 256 threads (aim: at most 1.3x);
// - opening a panel with a list file of 1,000 servers of two tools each (the file read, the tree
//   filled) against one read and parse of the same file and 1,000 inserts into a bare tree view
//   (aim: at most 2x);
// - closing that panel (the file written) against one WriteFile of the same bytes (aim: at most 3x);
// - a launch from the panel (the line built, the recorder started) against CreateProcess of the
//   same line (aim: at most 1.1x).
// - how opening a panel grows with its list: 100, 1,000 and 10,000 servers, the largest size's time
//   per server against the smallest's (linear = 1.0; aim: at most 1.3).
// The site: CONSOLE, NTSRV1, NTSRV2, UWSRV, NWSRV, ODDSRV with their dmispd, DOWN without.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "base/winsock.h"
#include "ctlhost.h"
#include "dmi_bench_site.h"
#include "median_reporter.h"
#include "registry/regedit4.h"
#include "site/testing/temp_site.h"
#include "standalone/ud_discovery.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/testing/ui_driver.h"

namespace {

using rwd::site::Kind;
namespace fs = std::filesystem;

// Most measured operations are paired with a bare counterpart, and main() prints the ratio of
// their medians. The benchmarks share one Env, built on first use, which starts the providers,
// registers the control and resolves the discovery functions. The panel reads its list file when
// it opens and writes it when it closes, so a benchmark that needs a certain list writes the file
// before open_host(). A failed set-up leaves ok false, and the benchmarks then skip with an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool import(const std::string& text) {
    std::string error;
    return rwd::registry::import_regedit4(nullptr, text, &error) == ERROR_SUCCESS;
}

// CreateDirectory makes one level, so the parent of the target folder has to exist already. The
// path layer then turns the Windows path into the host path for the copy; a path without a host
// mapping is not copied.
void copy_in(const fs::path& from, const std::string& windows_path) {
    CreateDirectory(windows_path.substr(0, windows_path.rfind('\\')).c_str(), nullptr);
    auto host = rwd::base::host_path_for(windows_path);
    if (!host) return;
    fs::create_directories(host->parent_path());
    fs::copy_file(from, *host, fs::copy_options::overwrite_existing);
}

// The machines that get a dmispd. DOWN is left out, so one address of the site belongs to a
// machine that does not answer. The six names here are the 6 valid servers both discovery
// benchmarks check for.
const char* const kProviders[] = {"CONSOLE", "NTSRV1", "NTSRV2", "UWSRV", "NWSRV", "ODDSRV"};

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", Kind::WinNT}, {"NTSRV1", Kind::WinNT}, {"NTSRV2", Kind::WinNT},
                                      {"UWSRV", Kind::UnixWare}, {"NWSRV", Kind::NetWare},  {"ODDSRV", Kind::WinNT},
                                      {"DOWN", Kind::WinNT}};
    std::unique_ptr<rwd::ui::testing::UiDriver> ui;
    bool ok = false;
    UdDiscoveryFunction rwd_fn = nullptr, dmi_fn = nullptr;
    fs::path list_file, record_dir;
    std::string list_bytes;  // the 1,000 servers' file
    std::string net;         // "a.b.c."

    Env() {
        // The same name is part of Uddeskuser.ini, the list file set below, so the two change
        // together.
        setenv("RWD_USER", "deskuser", 1);
        site.set("ODDSRV", "dmi_description", "Rackwarden test provider");
        for (const char* m : kProviders)
            if (!start_dmispd(m, {"--test-switches"})) return;
        // Parent before child, since each call makes one level; copy_in() adds the icons folder
        // under these.
        CreateDirectory("C:\\RWD", nullptr);
        CreateDirectory("C:\\RWD\\UnifiedDesk", nullptr);
        for (const char* tool : {"rackwarden", "dmipath"}) {
            copy_in(fs::path(RWD_SOURCE_DIR) / "data/standalone/icons/tool32.bmp", std::string("C:\\RWD\\UnifiedDesk\\icons\\") + tool + "32.bmp");
            copy_in(fs::path(RWD_SOURCE_DIR) / "data/standalone/icons/tool16.bmp", std::string("C:\\RWD\\UnifiedDesk\\icons\\") + tool + "16.bmp");
        }
        if (!import(slurp(fs::path(RWD_SOURCE_DIR) / "data/registry/standalone/desk_settings.reg")) ||
            !import(slurp(fs::path(RWD_SOURCE_DIR) / "data/registry/standalone/tools.reg")))
            return;
        // The launch target: the recorder as rwdquor in the console's system folder.
        record_dir = site.dir() / "records";
        fs::create_directories(record_dir);
        // Set in this process so that the recorder inherits it when it is launched.
        setenv("UD_LAUNCH_RECORD_DIR", record_dir.c_str(), 1);
        copy_in(UD_LAUNCH_RECORDER, "C:\\WINNT\\system32\\rwdquor");
        ui = std::make_unique<rwd::ui::testing::UiDriver>();
        if (!AfxOleInit()) return;
        HMODULE m = LoadLibrary("VRwdUd");
        if (!m) return;
        // Registration puts the control's class in the registry, where it stays after FreeLibrary,
        // so open_host() can later create the control by its name.
        auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
        if (!reg || reg() != S_OK) return;
        FreeLibrary(m);
        // This module stays loaded, because rwd_fn and dmi_fn point into it.
        HMODULE dmisl = LoadLibrary("RWD_Dmi");
        if (!dmisl) return;
        rwd_fn = reinterpret_cast<UdDiscoveryFunction>(reinterpret_cast<void*>(GetProcAddress(dmisl, "RWDDmi_DiscoverRWD")));
        dmi_fn = reinterpret_cast<UdDiscoveryFunction>(reinterpret_cast<void*>(GetProcAddress(dmisl, "RWDDmi_DiscoverDmi")));
        win32::WSADATA data{};
        // Winsock has to be started before the direct discovery calls gethostbyaddr.
        win32::WSAStartup(MAKEWORD(2, 2), &data);
        const std::string a = site.machine("CONSOLE").address;
        // Keeps the last dot, so a.b.c.d gives "a.b.c." and a host number can be appended
        // directly.
        net = a.substr(0, a.rfind('.') + 1);
        list_file = *rwd::base::host_path_for("C:\\RWD\\UnifiedDesk\\Uddeskuser.ini");
        list_bytes = list_of(1000);
        ok = rwd_fn && dmi_fn;
    }
    // `n` servers of two tools each, in the format the panel writes.
    static std::string list_of(int n) {
        std::string f = "[General]\r\nNServers = " + std::to_string(n) + "\r\n";
        for (int i = 0; i < n; ++i) {
            // Each server gets its own address: i % 250 is the third octet, i / 250 the second,
            // and the last one steps up after 250 * 250 = 62,500 servers. Server 999 gets second
            // octet 3, third 249 and last 1.
            const std::string addr = "10." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) + "." + std::to_string(1 + i / 62500);
            // Types run 2, 3, 4 in turn, which spreads the servers evenly: 334, 333 and 333 of
            // 1,000. The uneven spacing around "=" belongs to the format;
            // BM_CloseThePanelWritingTheFile compares the size of the written file with this text.
            f += "[Server" + std::to_string(i) + "]\r\nName = SRV" + std::to_string(i) + "\r\nType=" + std::to_string(2 + i % 3) +
                 "\r\nAddress=" + addr + "\r\nAddressType=0\r\nNTools=2\r\nTool0=DmiPath;/path dce|TCPIP|" + addr +
                 "\r\nTool1=Rackwarden;/rpc:dce /net:TCPIP /addr:" + addr + "\r\n";
        }
        return f;
    }
    // The driver goes before the providers are stopped; site is a member and so is destroyed after
    // this body.
    ~Env() {
        ui.reset();
        for (const char* m : kProviders) stop_dmispd(site.machine(m));
    }
};

Env& env() {
    static Env e;
    return e;
}

// Returns a host whose control is created and whose messages have been pumped once, so that work
// posted during creation counts as part of opening. Returns null if the control does not open.
// Destroying the host closes the panel, which writes the list file.
std::unique_ptr<ctlhost::Host> open_host() {
    ctlhost::Options o;
    std::string error;
    ctlhost::parse_command_line({"Orvik.Rwd.Ud.Ctrl"}, &o, &error);
    auto host = std::make_unique<ctlhost::Host>();
    if (!host->open(o, [](const std::string&) {})) return nullptr;
    host->pump();
    return host;
}

HWND panel_of(ctlhost::Host& h) { return GetWindow(h.control(), GW_CHILD); }

// Takes at most 255 characters. The buffer starts zeroed, so a window without text gives an empty
// string.
std::string text_of(HWND w) {
    char buf[256] = {};
    GetWindowText(w, buf, sizeof buf);
    return buf;
}

void BM_DiscoveryThroughThePanel(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    auto host = open_host();
    if (!host) return state.SkipWithError("no panel");
    HWND panel = panel_of(*host);
    for (auto _ : state) {
        // Set up before the command is sent: the command opens the modal range dialog, and
        // SendMessage does not return while that dialog runs, so the callback has to be in place
        // to fill it in and press OK.
        e.ui->while_modal([&](HWND dlg) {
            std::vector<std::string> parts;
            size_t at = 0;
            // net ends in a dot, so the loop yields exactly three parts, one for each leading
            // octet.
            for (size_t dot; (dot = e.net.find('.', at)) != std::string::npos; at = dot + 1) parts.push_back(e.net.substr(at, dot - at));
            // Matched by index with texts, not in numeric order: 218 takes the start of the range,
            // 0, and 214 its end, 255.
            const int ids[5] = {215, 216, 217, 218, 214};
            const std::string texts[5] = {parts[0], parts[1], parts[2], "0", "255"};
            for (int i = 0; i < 5; ++i) SetDlgItemText(dlg, ids[i], texts[i].c_str());
            SendMessage(dlg, WM_COMMAND, IDOK, 0);
        });
        SendMessage(panel, WM_COMMAND, 32772, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Discovery goes on after the dialog has closed, so this thread has to keep pumping until
        // the status line reports the end. rfind at position 0 is a prefix test, needed because
        // the counts follow the phrase.
        while (text_of(GetDlgItem(panel, 225)).rfind("Discovery complete.", 0) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return state.SkipWithError(("no end: " + text_of(GetDlgItem(panel, 225))).c_str());
            host->pump();
            std::this_thread::yield();
        }
    }
    // 6 + 250 = 256, the addresses 0 to 255 of the range; DOWN is among the invalid ones. The
    // check sees the status of the last pass.
    if (text_of(GetDlgItem(panel, 225)) != "Discovery complete.   (Valid Servers: 6, Invalid Addresses: 250)")
        state.SkipWithError(text_of(GetDlgItem(panel, 225)).c_str());
    host.reset();
}
// The repetitions give the medians main() compares. Real time is used because much of the work
// happens outside this thread, where its CPU time would not show it.
BENCHMARK(BM_DiscoveryThroughThePanel)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_DiscoveryDirectFrom256Threads(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    int found = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        // Each thread writes its own element, so no lock is needed. The elements are int because
        // those of vector<bool> share bytes and would race.
        std::vector<int> valid(256, 0);
        for (int i = 0; i < 256; ++i)
            threads.emplace_back([&, i] {
                const std::string a = e.net + std::to_string(i);
                char buf[1025];
                int any = 0;
                // Both functions are called for each address even when the first one succeeds,
                // since |= does not short-circuit.
                for (UdDiscoveryFunction f : {e.dmi_fn, e.rwd_fn}) {
                    buf[0] = 0;
                    any |= f(a.c_str(), 0, buf) != 0;
                }
                // Names are looked up just for addresses that answered. The result is dropped, as
                // only the time it takes matters here.
                if (any) {
                    const u_long addr = win32::inet_addr(a.c_str());
                    win32::gethostbyaddr(reinterpret_cast<const char*>(&addr), 4, AF_INET);
                }
                valid[i] = any;
            });
        for (auto& t : threads) t.join();
        found = 0;
        for (int v : valid) found += v;
    }
    if (found != 6) state.SkipWithError("not six servers");
}
BENCHMARK(BM_DiscoveryDirectFrom256Threads)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_OpenAPanelWithAThousandServers(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    for (auto _ : state) {
        state.PauseTiming();
        // Written anew for each pass because closing the panel in the previous one wrote the same
        // file.
        std::ofstream(e.list_file, std::ios::binary) << e.list_bytes;
        state.ResumeTiming();
        auto host = open_host();
        state.PauseTiming();
        if (!host) return state.SkipWithError("no panel");
        // Closed while the clock is stopped; left to the end of the scope, the destructor would
        // run after ResumeTiming and add the write of the file to the opening time.
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAPanelWithAThousandServers)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Keep this ascending: main() takes the first entry as the smallest size and the last as the
// largest.
constexpr int kPanelSizes[] = {100, 1000, 10000};

// Used both to register the benchmark and to find its median in main(), so the two names can't
// drift apart.
std::string open_name(int n) { return "BM_OpenAPanelOf" + std::to_string(n); }

// Opening a panel whose list holds n servers (the file read, the tree filled).
void OpenAPanelOf(benchmark::State& state, int n) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    const std::string bytes = Env::list_of(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(e.list_file, std::ios::binary) << bytes;
        state.ResumeTiming();
        auto host = open_host();
        state.PauseTiming();
        if (!host) return state.SkipWithError("no panel");
        HWND tree = GetWindow(panel_of(*host), GW_CHILD);
        // Goes through the panel's children until one has the tree view class; tree is null if
        // none has.
        for (char cls[64]; tree && !(GetClassName(tree, cls, sizeof cls) && std::strcmp(cls, WC_TREEVIEW) == 0);)
            tree = GetWindow(tree, GW_HWNDNEXT);
        // The 5 extra items are the root and its four folders, so 100 servers make 105 items. The
        // check runs with the clock stopped.
        if (!tree || SendMessage(tree, TVM_GETCOUNT, 0, 0) != n + 5) return state.SkipWithError("not every server in the tree");
        host.reset();
        state.ResumeTiming();
    }
}

void BM_ReadParseAndInsertIntoABareTree(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    // Once is enough here, since no panel is opened that would write the file again.
    std::ofstream(e.list_file, std::ios::binary) << e.list_bytes;
    HWND tree = CreateWindowEx(0, WC_TREEVIEW, "", WS_POPUP | WS_VISIBLE | TVS_HASBUTTONS, 0, 0, 300, 400, nullptr,
                               nullptr, nullptr, nullptr);
    for (auto _ : state) {
        // Deleting TVI_ROOT removes all items, so each pass starts with an empty tree. The time
        // for removing the previous pass's items is included.
        SendMessage(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        const std::string text = slurp(e.list_file);
        // One pass: each section's Name, Type and Address.
        std::map<std::string, std::map<std::string, std::string>> sections;
        // Points into sections. The nodes of a std::map do not move, so it stays valid while
        // further sections are added.
        std::map<std::string, std::string>* cur = nullptr;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            // A last line without a line break ends at the end of the text; at then passes
            // text.size() and the loop stops.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 2;
            if (!line.empty() && line[0] == '[') {
                // For "[Server12]" the bracket is at 9, so 8 characters from position 1 give
                // "Server12". A section seen again continues the existing one.
                cur = &sections[line.substr(1, line.find(']') - 1)];
            } else if (cur) {
                const size_t eq = line.find('=');
                if (eq == std::string::npos) continue;
                // Splits at the first "=". "Name = SRV0" gives "Name " and " SRV0", which the two
                // loops below trim, so it is stored the same way as "Type=2" without spaces.
                std::string k = line.substr(0, eq), v = line.substr(eq + 1);
                while (!k.empty() && k.back() == ' ') k.pop_back();
                while (!v.empty() && v.front() == ' ') v.erase(0, 1);
                (*cur)[k] = v;
            }
        }
        TVINSERTSTRUCT ins{};
        ins.hParent = TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT;
        ins.item.pszText = const_cast<char*>("Network");
        HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
        // Indexed by the Type value, 1 to 4, so slot 0 is neither filled nor read.
        HTREEITEM folders[5];
        for (int i = 0; i < 4; ++i) {
            ins.hParent = root;
            ins.item.pszText = const_cast<char*>("Folder");
            folders[i + 1] = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
        }
        const int n = std::atoi(sections["General"]["NServers"].c_str());
        for (int i = 0; i < n; ++i) {
            auto& s = sections["Server" + std::to_string(i)];
            const std::string shown = s["Name"] + " (" + s["Address"] + ")";
            const int type = std::atoi(s["Type"].c_str());
            // A type outside 1 to 4, including the 0 that atoi gives for text without a number,
            // goes to the first folder.
            ins.hParent = folders[type >= 1 && type <= 4 ? type : 1];
            // Each server is placed in text order among its siblings, unlike the root and the
            // folders, which are appended.
            ins.hInsertAfter = TVI_SORT;
            ins.item.pszText = const_cast<char*>(shown.c_str());
            SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins));
        }
        benchmark::DoNotOptimize(n);
    }
    DestroyWindow(tree);
}
BENCHMARK(BM_ReadParseAndInsertIntoABareTree)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_CloseThePanelWritingTheFile(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    for (auto _ : state) {
        state.PauseTiming();
        // The file and the open panel are prepared with the clock stopped, so the time covers just
        // host.reset(), which tears the control down and writes the file.
        std::ofstream(e.list_file, std::ios::binary) << e.list_bytes;
        auto host = open_host();
        if (!host) return state.SkipWithError("no panel");
        state.ResumeTiming();
        host.reset();
    }
    if (slurp(e.list_file).size() != e.list_bytes.size()) state.SkipWithError("not the same file written");
}
BENCHMARK(BM_CloseThePanelWritingTheFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_OneWriteFileOfTheSameBytes(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    for (auto _ : state) {
        // CREATE_ALWAYS empties the file, so each pass writes the full length again. Opening and
        // closing the handle are part of the time.
        HANDLE f = CreateFile("C:\\RWD\\UnifiedDesk\\bare.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(f, e.list_bytes.data(), static_cast<DWORD>(e.list_bytes.size()), &written, nullptr);
        CloseHandle(f);
    }
}
BENCHMARK(BM_OneWriteFileOfTheSameBytes)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_LaunchFromThePanel(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    // One server with one tool, so the selection below is unambiguous. Type=2 files it under
    // "Windows NT Servers", the folder named in the item's path.
    std::ofstream(e.list_file, std::ios::binary)
        << "[General]\r\nNServers = 1\r\n[Server0]\r\nName = NTSRV1\r\nType=2\r\nAddress=" << e.site.machine("NTSRV1").address
        << "\r\nAddressType=0\r\nNTools=1\r\nTool0=Rackwarden;/rpc:dce /net:TCPIP /addr:" << e.site.machine("NTSRV1").address
        << "\r\n";
    auto host = open_host();
    if (!host) return state.SkipWithError("no panel");
    HWND panel = panel_of(*host), tree = GetDlgItem(panel, 205), list = GetDlgItem(panel, 206);
    HTREEITEM item = rwd::ui::testing::UiDriver::find_tree_item(
        tree, {"Network", "Windows NT Servers", "NTSRV1 (" + e.site.machine("NTSRV1").address + ")"});
    // The launch acts on the selection, so the order counts: first the server in the tree, then
    // the tool at index 0 of the list.
    SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    LVITEM sel{};
    sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    sel.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&sel));
    // Handles messages left over from the selection before the timed loop starts.
    host->pump();
    for (auto _ : state) SendMessage(panel, WM_COMMAND, 32778, 0);
    host.reset();
}
BENCHMARK(BM_LaunchFromThePanel)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_CreateProcessOfTheSameLine(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site");
    const std::string a = e.site.machine("NTSRV1").address;
    for (auto _ : state) {
        // Built inside the loop because the panel's launch also includes building its line.
        // CreateProcess takes a writable buffer, hence data() of a non-const string.
        std::string line = "rwdquor.exe /rpc:dce /net:TCPIP /addr:" + a + " /name:NTSRV1";
        STARTUPINFO si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                          nullptr, nullptr, &si, &pi)) {
            // Closing the handles does not end the child, and the loop does not wait for it, so
            // the time covers starting the process and not its run.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
}
BENCHMARK(BM_CreateProcessOfTheSameLine)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Registered at run time because the name carries the size. The lambda copies n, as it runs
    // after this loop has ended. Larger lists get fewer iterations: 10, 3 and 1 for 100, 1,000 and
    // 10,000 servers.
    for (int n : kPanelSizes)
        benchmark::RegisterBenchmark(open_name(n).c_str(), [n](benchmark::State& st) { OpenAPanelOf(st, n); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(n >= 10000 ? 1 : n >= 1000 ? 3 : 10)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true)
            ->UseRealTime();
    // Medians by benchmark name in nanoseconds, hence the division by 1e6 for milliseconds below.
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    struct Pair {
        const char *what, *ours, *bare;
        double aim;
    } pairs[] = {
        {"discovery of the /24", "BM_DiscoveryThroughThePanel", "BM_DiscoveryDirectFrom256Threads", 1.3},
        {"opening a panel of 1,000 servers", "BM_OpenAPanelWithAThousandServers", "BM_ReadParseAndInsertIntoABareTree", 2.0},
        {"closing it (the file written)", "BM_CloseThePanelWritingTheFile", "BM_OneWriteFileOfTheSameBytes", 3.0},
        {"a launch", "BM_LaunchFromThePanel", "BM_CreateProcessOfTheSameLine", 1.1},
    };
    // A pair is printed just when both sides have a median, so a run filtered to one side leaves
    // its line out.
    for (const Pair& p : pairs)
        if (ns.count(p.ours) && ns.count(p.bare) && ns[p.bare] > 0)
            std::printf("%s: %.3f ms against %.3f ms, ratio %.2f (aim: at most %.1f)\n", p.what, ns[p.ours] / 1e6,
                        ns[p.bare] / 1e6, ns[p.ours] / ns[p.bare], p.aim);
    // Growth is the time ratio over the size ratio. With 2 ms for 100 servers and 220 ms for
    // 10,000, the time is 110x for 100x the servers, a growth of 1.10.
    const int small = kPanelSizes[0], large = kPanelSizes[std::size(kPanelSizes) - 1];
    if (ns.count(open_name(small)) && ns.count(open_name(large)) && ns[open_name(small)] > 0)
        std::printf("opening a panel of 100, 1,000 and 10,000 servers: %.1f, %.1f and %.1f ms; %d to %d servers: time %.1fx "
                    "for %dx the servers, growth %.2f (linear = 1.0; aim: at most 1.3)\n",
                    ns[open_name(small)] / 1e6, ns[open_name(kPanelSizes[1])] / 1e6, ns[open_name(large)] / 1e6, small, large,
                    ns[open_name(large)] / ns[open_name(small)], large / small,
                    ns[open_name(large)] / ns[open_name(small)] / (large / small));
    return 0;
}
