// The container's tree build: a definition of 500 nodes walked by the update thread (registry
// reads, node creation, marking, the nodes posted to the tree window on the user-interface thread
// and inserted there; the core's test double answering the group enumeration from its table),
// against reading the same keys and values with RegOpenKeyEx / RegEnumKeyEx / RegQueryValueEx in a
// loop; and the same build at 100, 1,000 and 10,000 nodes, with how its time grows.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app.h"
#include "median_reporter.h"
#include "quor_ids.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/controls/treeview.h"
#include "ui/message.h"

namespace {

namespace fs = std::filesystem;

// Measures how long the container takes to build its tree from registry keys. One Env, made on the
// first call of env(), is shared by the benchmarks: it imports the definition, starts the
// application and waits for a first build. The build benchmarks post WM_FRAME_START and then pump
// messages on this same thread until Built finds the expected number of items. The DefaultTree
// value picks the tree, so the scale benchmark switches it and then goes back to Bench. Finally
// main turns the medians into ratios.
constexpr int kFolders = 50;
constexpr int kLeaves = 9;  // 50 folders of 9 leaves: 500 nodes
// The key TreeKeys writes for the name Bench. The path is spelled out in both places and has to
// stay equal, or BM_RegistryReads walks other keys than BM_TreeBuild builds from.
const char* const kTree = "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Trees\\Bench";

// The scale's trees: 10, 100 and 1,000 folders of 9 leaves (100, 1,000 and 10,000 nodes).
const int kScaleFolders[] = {10, 100, 1000};
std::string ScaleTree(int folders) { return "Scale" + std::to_string(folders); }

// A tree of `folders` folders of kLeaves leaves, under Trees\NAME.
std::string TreeKeys(const std::string& name, int folders) {
    // The text carries no REGEDIT4 header and starts with a newline, so that Definition can append
    // several trees after its own header.
    std::string reg;
    for (int f = 0; f < folders; ++f) {
        // The closing bracket is left off, so that a leaf's key can extend the same prefix:
        // "Folder 3" becomes "Folder 3\Item 4]".
        const std::string folder = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Trees\\" + name + "\\Folder " +
                                   std::to_string(f);
        reg += "\n" + folder + "]\n\"Attrs\"=dword:00000004\n\"Image\"=dword:00000000\n\"Selected\"=dword:00000001\n";
        for (int l = 0; l < kLeaves; ++l)
            reg += "\n" + folder + "\\Item " + std::to_string(l) + "]\n\"Attrs\"=dword:00000004\n\"Image\"=dword:00000000\n";
    }
    return reg;
}

std::string Definition() {
    std::string reg = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor]\n\"DefaultTree\"=\"Bench\"\n";
    reg += TreeKeys("Bench", kFolders);
    // The scale's trees are imported together with Bench, (10 + 100 + 1,000) * 10 = 11,100 further
    // nodes, so that changing trees later costs one value write.
    for (int folders : kScaleFolders) reg += TreeKeys(ScaleTree(folders), folders);
    return reg;
}

// The tree the next build walks.
void UseTree(const std::string& name) {
    HKEY k = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                   nullptr);
    // A REG_SZ is stored with its terminator, hence the + 1: "Scale10" is written as 8 bytes.
    RegSetValueEx(k, "DefaultTree", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), static_cast<DWORD>(name.size() + 1));
    RegCloseKey(k);
}

// Each early return in the constructor leaves ok false, and the benchmarks then skip instead of
// measuring.
struct Env {
    Env() : site({{"CONSOLE", rwd::site::Kind::WinNT}}) {
        std::string error;
        if (rwd::registry::import_regedit4(nullptr, Definition(), &error) != ERROR_SUCCESS) return;
        const fs::path table = site.dir() / "fake_table.txt";
        // The stream is a temporary, closed at the end of this statement, so the table is complete
        // on disk before anything is started that could read it.
        std::ofstream(table) << "GROUPS\tdce|TCPIP|127.0.0.9\n";
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\FakeKdxCore", 0, nullptr, 0, KEY_ALL_ACCESS,
                       nullptr, &k, nullptr);
        const std::string t = table.string();
        RegSetValueEx(k, "Table", 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()), static_cast<DWORD>(t.size() + 1));
        RegCloseKey(k);
        const fs::path copy = site.machine("CONSOLE").modules() / "FakeKdxCore.so";
        fs::create_directories(copy.parent_path());
        fs::copy_file(RWD_FAKE_KDXCORE, copy, fs::copy_options::overwrite_existing);
        if (std::system((std::string(RWD_STAGE_DIR) + "/bin/regsvr /s '" + copy.string() + "'").c_str()) != 0) return;
        app = std::make_unique<CRwdQuorApp>();
        if (!AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>("/rpc:dce /net:TCPIP /addr:127.0.0.9"), SW_SHOW))
            return;
        // The same server as in the table's GROUPS row and on the command line above. It is set
        // before InitInstance, which starts the application.
        app->m_strLocalServerPath = app->m_strCurrentServerPath = "dce|TCPIP|127.0.0.9";
        // The order of the terms matters: InitInstance has to succeed before the main window is
        // taken, and Built dereferences frame. Waiting for the first build here keeps the start-up
        // out of the timings.
        ok = app->InitInstance() && (frame = dynamic_cast<CMainFrame*>(app->m_pMainWnd)) != nullptr && Built();
    }
    // The frame can exist although ok is false, when the first build ran out of spins, so the test
    // is on frame. Pump handles what closing left in the queue while app and site still exist.
    ~Env() {
        if (frame) frame->SendMessage(WM_CLOSE);
        Pump();
    }
    static void Pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    // Pumps until the tree is done and every node of a tree of `folders` folders is in the tree.
    bool Built(int folders = kFolders) {
        HWND tree = frame->GetTreeView()->m_hWnd;
        // The bound counts wake-ups and not time: a pass ends as soon as a message arrives, or
        // after a second without one.
        for (int spins = 0; spins < 1000000; ++spins) {
            Pump();
            // For 50 folders this is 1 + 50 * 10 = 501, the 500 nodes and one item more. Pump has
            // to run before this test: after an earlier build of the same size the old state would
            // already pass it, with WM_FRAME_START still in the queue.
            if (frame->m_bTreeDone && SendMessage(tree, TVM_GETCOUNT, 0, 0) == 1 + folders * (1 + kLeaves)) return true;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
        }
        return false;
    }
    // Declared before app, so it is constructed first and destroyed last: the application goes
    // while its site still exists.
    rwd::site::testing::TempSite site;
    std::unique_ptr<CRwdQuorApp> app;
    CMainFrame* frame = nullptr;
    bool ok = false;
};

Env& env() {
    // Held by pointer so that main decides when the window closes and the site goes. The pointer
    // is not reset, so env() must not be used after that delete.
    static Env* e = new Env;
    return *e;
}

void BM_TreeBuild(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no container to measure");
    for (auto _ : state) {
        // Posting only queues the message; it is dispatched by the pumping inside Built, which is
        // therefore where the measured time is spent.
        e.frame->PostMessage(WM_FRAME_START);
        if (!e.Built()) return state.SkipWithError("the tree was not built");
    }
}

// The build of the scale's tree of state.range(0) folders (ten nodes each), the 500-node tree's
// definition left in place for the others.
void BM_TreeBuildScale(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no container to measure");
    const int folders = static_cast<int>(state.range(0));
    // Written ahead of the loop, so the switch is not timed. The name has to be one that
    // Definition created from kScaleFolders.
    UseTree(ScaleTree(folders));
    for (auto _ : state) {
        e.frame->PostMessage(WM_FRAME_START);
        if (!e.Built(folders)) return state.SkipWithError("the tree was not built");
    }
    UseTree("Bench");
    // Also outside the timing: the window is brought back to 501 items, so that a later benchmark
    // starts from the 500-node tree.
    e.frame->PostMessage(WM_FRAME_START);
    if (!e.Built()) state.SkipWithError("the 500-node tree was not built again");
}

// The same keys and values read by hand.
void BM_RegistryReads(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    for (auto _ : state) {
        HKEY tree = nullptr;
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTree, 0, KEY_READ, &tree);
        std::function<void(HKEY)> walk = [&](HKEY key) {
            char name[256];
            for (DWORD i = 0;; ++i) {
                // RegEnumKeyEx takes the buffer's size in len and returns the name's length there,
                // so len is set afresh for each subkey; a short name would otherwise shrink the
                // room for the next.
                DWORD len = sizeof name;
                if (RegEnumKeyEx(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
                HKEY sub = nullptr;
                if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
                DWORD v = 0, size = sizeof v;
                char text[256];
                DWORD tsize = sizeof text;
                // Results are not checked, because a missing value is part of the load: leaves
                // have no Selected, and the definition gives no node a default value. Each node
                // costs four queries, 2,000 for the 500 nodes.
                RegQueryValueEx(sub, "Attrs", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
                size = sizeof v;
                RegQueryValueEx(sub, "Image", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
                size = sizeof v;
                RegQueryValueEx(sub, "Selected", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
                RegQueryValueEx(sub, "", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &tsize);
                HKEY groups = nullptr, comps = nullptr;
                // The definition has neither of these subkeys, so both opens fail for each node,
                // and the cost of those misses is counted.
                if (RegOpenKeyEx(sub, "*Groups", 0, KEY_READ, &groups) == ERROR_SUCCESS) RegCloseKey(groups);
                if (RegOpenKeyEx(sub, "*Components", 0, KEY_READ, &comps) == ERROR_SUCCESS) RegCloseKey(comps);
                walk(sub);
                RegCloseKey(sub);
            }
        };
        walk(tree);
        RegCloseKey(tree);
    }
}

BENCHMARK(BM_TreeBuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RegistryReads)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// The argument becomes part of the benchmark's name, such as BM_TreeBuildScale/1000, by which main
// looks up the median.
BENCHMARK(BM_TreeBuildScale)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    // A benchmark left out by a filter yields 0, which the tests below use to skip its line and
    // avoid dividing by zero.
    auto ms = [&](const char* n) { return ns.count(n) ? ns[n] / 1e6 : 0.0; };
    if (ms("BM_RegistryReads") > 0)
        std::printf("\nA 500-node tree built: %.2f ms; the same keys and values read by hand: %.2f ms; ratio %.2f\n",
                    ms("BM_TreeBuild"), ms("BM_RegistryReads"), ms("BM_TreeBuild") / ms("BM_RegistryReads"));
    const double small = ms("BM_TreeBuildScale/10"), large = ms("BM_TreeBuildScale/1000");
    // Growth divides the time's factor by the nodes' factor of 100: 5 ms and 600 ms would give
    // 120x and a growth of 1.20.
    if (small > 0 && large > 0)
        std::printf("the tree built at 100, 1,000 and 10,000 nodes: %.1f, %.1f and %.1f ms; 100 to 10000 nodes: time %.1fx "
                    "for 100x the nodes, growth %.2f (linear = 1.0; aim: at most 1.3)\n",
                    small, ms("BM_TreeBuildScale/100"), large, large / small, large / small / 100.0);
    benchmark::Shutdown();
    delete &env();
    return 0;
}
