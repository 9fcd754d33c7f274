// The setup wizard's pages. The licence page made and painted with a 200 KB license.txt against the
// same page with an empty one. The remote-machines page: opening a workgroup of 200 servers (the
// enumeration, the tree's inserts, the event pumps) against the bare WNetOpenEnum / WNetEnumResource /
// WNetCloseEnum loop over the same workgroup. How opening a workgroup grows: 2, 20 and 200 machines
// (a site holds 254 at most), the largest size's time per machine against the smallest's (linear = 1.0).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "median_reporter.h"
#include "maintu_ids.h"
#include "network/winnetwk.h"
#include "deploy.h"
#include "pages_intro.h"
#include "select_pages.h"
#include "summary_progress_complete.h"
#include "site/testing/temp_site.h"
#include "texts.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

extern char** environ;

namespace {

using rwd::site::Kind;

// The site: a console and 200 UnixWare servers with 250-character comments.
struct BigSite {
    BigSite() : site({{"CONSOLE", Kind::WinNT}}) {
        rwd::site::Site s = site.site();
        const std::string comment = "SCO VisionFS " + std::string(236, 'c');
        for (int i = 0; i < 200; ++i) {
            const std::string name = "UX" + std::to_string(1000 + i);
            s.add({name, Kind::UnixWare});
            s.set(name, "comment", comment);
        }
    }
    rwd::site::testing::TempSite site;
};

BigSite& big_site() {
    static auto* s = new BigSite;
    return *s;
}

// ---- The licence page: a 200 KB licence against an empty one ----------------------------------

// license.txt in the console's setup folder (the current folder of the page): `bytes` of licence
// prose in LF lines of about 70 characters, some of them longer than the page's text box is wide.
void write_licence(size_t bytes) {
    const auto folder = big_site().site.machine("CONSOLE").fs() / "C" / "TUSETUP";
    std::filesystem::create_directories(folder);
    std::string text;
    text.reserve(bytes + 200);
    for (int n = 1; text.size() < bytes; ++n) {
        text += "Section " + std::to_string(n) + ". The licensee may use the software on the servers named in the order.";
        text += n % 5 == 0 ? " This paragraph runs on past the width of the text box so that it wraps at its blanks.\n" : "\n";
    }
    text.resize(bytes);
    std::ofstream(folder / "license.txt", std::ios::binary) << text;
    SetCurrentDirectory("C:\\TUSETUP");
}

// The page made (its template, its texts, the licence read and laid out) and painted, then gone.
void licence_page(benchmark::State& state, size_t bytes) {
    write_licence(bytes);
    maintu::LoadResourceStrings();
    rwd::ui::testing::UiDriver driver;
    CWnd owner;
    owner.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr);
    driver.pump();
    for (auto _ : state) {
        maintu::LicencePage page(&owner);
        if (!page.Create(IDD_LICENCE, &owner)) {
            state.SkipWithError("the licence page was not made");
            break;
        }
        page.ShowWindow(SW_SHOW);
        driver.pump();  // every window of the page painted
        benchmark::DoNotOptimize(page.LicenceText.size());
        state.PauseTiming();
        page.DestroyWindow();
        driver.pump();
        state.ResumeTiming();
    }
    owner.DestroyWindow();
}

void BM_LicencePageEmpty(benchmark::State& state) { licence_page(state, 0); }
void BM_LicencePage200KB(benchmark::State& state) { licence_page(state, 200 * 1024); }

// ---- The remote-machines page: a workgroup of 200 servers ------------------------------------

void BM_BareWorkgroupEnumeration(benchmark::State& state) {
    big_site();
    std::vector<char> buffer(56000);
    NETRESOURCE group{};
    group.lpRemoteName = const_cast<LPSTR>("WORKGROUP");
    group.dwDisplayType = RESOURCEDISPLAYTYPE_DOMAIN;
    for (auto _ : state) {
        HANDLE e = nullptr;
        if (WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, &group, &e) != NO_ERROR) {
            state.SkipWithError("WNetOpenEnum failed");
            break;
        }
        size_t n = 0;
        for (;;) {
            DWORD count = 0xFFFFFFFFu, size = static_cast<DWORD>(buffer.size());
            if (WNetEnumResource(e, &count, buffer.data(), &size) != NO_ERROR) break;
            n += count;
        }
        WNetCloseEnum(e);
        benchmark::DoNotOptimize(n);
    }
}

// The page opening workgroup `group_text` (its double click, the enumeration, the inserts); a tree of
// fewer than `at_least` items fails the run.
void page_opens(benchmark::State& state, const std::string& group_text, LRESULT at_least) {
    big_site();
    maintu::LoadResourceStrings();
    maintu::TuFunctions tu;  // the page's browsing calls no entry
    rwd::ui::testing::UiDriver driver;
    CWnd owner;
    owner.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        auto page = std::make_unique<maintu::RemoteMachinesPage>(tu, &owner);
        page->Create(108, &owner);
        page->ShowWindow(SW_SHOW);
        HWND tree = ::GetDlgItem(page->m_hWnd, 1071);
        HTREEITEM net = rwd::ui::testing::UiDriver::find_tree_item(tree, {"Microsoft Windows Network"});
        driver.click_tree_item(tree, net);
        driver.double_click_tree_item(tree, net);
        driver.pump();
        HTREEITEM group = rwd::ui::testing::UiDriver::find_tree_item(tree, {"Microsoft Windows Network", group_text});
        if (!group) {
            state.SkipWithError("no such workgroup on the page");
            break;
        }
        driver.click_tree_item(tree, group);
        driver.pump();
        state.ResumeTiming();
        driver.double_click_tree_item(tree, group);
        driver.pump();
        state.PauseTiming();
        const LRESULT items = ::SendMessage(tree, TVM_GETCOUNT, 0, 0);
        page.reset();
        state.ResumeTiming();
        if (items < at_least) {
            state.SkipWithError("not every machine of the workgroup in the tree");
            break;
        }
    }
    owner.DestroyWindow();
}

void BM_PageOpensTheWorkgroup(benchmark::State& state) { page_opens(state, "WORKGROUP", 0); }

// ---- How opening a workgroup grows: 2, 20 and 200 machines -----------------------------------------
// (A site is one /24 network, 254 machines at most: 2,000 machines do not fit in one. The 200 are the
// big site's WORKGROUP; WG2 and WG20 are added to it.)

constexpr int kGroupSizes[] = {2, 20, 200};

std::string group_name(int n) { return n == 200 ? "WORKGROUP" : "WG" + std::to_string(n); }

// The smaller workgroups, added to the big site the first time (after the rows above ran on it as it
// was), of UnixWare servers with the same comments.
void add_scale_groups() {
    static bool added = false;
    if (added) return;
    added = true;
    rwd::site::Site s = big_site().site.site();
    const std::string comment = "SCO VisionFS " + std::string(236, 'c');
    for (int n : kGroupSizes) {
        if (group_name(n) == "WORKGROUP") continue;
        for (int i = 0; i < n; ++i) {
            const std::string name = "G" + std::to_string(n) + "M" + std::to_string(i);
            s.add({name, Kind::UnixWare});
            s.set(name, "workgroup", group_name(n));
            s.set(name, "comment", comment);
        }
    }
}

void page_opens_a_group_of(benchmark::State& state, int n) {
    add_scale_groups();
    page_opens(state, group_name(n), n);
}

std::string group_bench(int n) { return "BM_PageOpensAWorkgroupOf" + std::to_string(n); }

void BM_PageOpensAWorkgroupOf2(benchmark::State& state) { page_opens_a_group_of(state, 2); }
void BM_PageOpensAWorkgroupOf20(benchmark::State& state) { page_opens_a_group_of(state, 20); }
void BM_PageOpensAWorkgroupOf200(benchmark::State& state) { page_opens_a_group_of(state, 200); }

}  // namespace

// --- the deployment to 8 NT servers --------------------------------------------------------
// The wizard's run over 8 simulated NT machines, each with its own rwdscm (delete, space check,
// create, copy, verify, the remote-run service created and started, the progress dialog shown and
// painted) against the same 8 payload copies with TU_InstallDevice and TU_StartOrvikRemoteLaunch
// called directly through the bound library. Between iterations (not timed) each machine's
// installer record is waited for and the service removed, so both sides start from the same state.

// The deployment's timed waits run on the UI thread's manual clock: this thread moves it on
// whenever the UI thread is blocked on it.
class ClockMover {
public:
    explicit ClockMover(rwd::base::ManualClock& clock) : clock_(clock), thread_([this] { run(); }) {}
    ~ClockMover() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        while (!stop_)
            if (clock_.wait_for_blocked(1, std::chrono::milliseconds(50))) clock_.advance(20);
    }
    rwd::base::ManualClock& clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr int kDeployTargets = 8;

struct DeploySite {
    DeploySite() : site({{"CONSOLE", Kind::WinNT}}) {
        namespace fs = std::filesystem;
        {
            rwd::site::Site s = site.site();
            for (int i = 1; i <= kDeployTargets; ++i) s.add({"NT" + std::to_string(i), Kind::WinNT});
        }
        setup = site.machine("CONSOLE").fs() / "C" / "TUSETUP";
        fs::create_directories(setup);
        std::ofstream(setup / "TUInstall.ini") << "[TU Version]\n1, 6, 3\n";
        fs::copy(fs::path(RWD_SETUP_RELEASE) / "NT", setup / "NT", fs::copy_options::recursive);
        fs::remove(setup / "NT" / ".staged");
        fs::copy_file(RWD_LAUNCH_RECORDER, setup / "NT" / "TargetSetup.exe", fs::copy_options::overwrite_existing);
        SetCurrentDirectory("C:\\TUSETUP");
        const std::string program = std::string(RWD_STAGE_DIR) + "/bin/rwdscm";
        for (int i = 1; i <= kDeployTargets; ++i) {
            const std::string name = "NT" + std::to_string(i);
            fs::create_directories(site.machine(name).fs() / "D" / "Rwd");
            std::string machine = name;
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--machine"), machine.data(), nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
                int status = 0;
                waitpid(pid, &status, 0);  // it returns once the daemon listens
            }
            maintu::clsNetRsrc t;
            t.lpRemotename = "\\\\" + name;
            t.lpProvider = "Microsoft Windows Network";
            t.lpLocalname = std::string(1, static_cast<char>('Z' - (i - 1))) + ":";
            t.sUNCname = t.lpRemotename + "\\D$";
            t.sInstalledDir = "\\Rwd";
            t.bInstallCI = t.bInstallMI = true;
            NETRESOURCE r{};
            r.dwType = RESOURCETYPE_DISK;
            r.lpLocalName = t.lpLocalname.data();
            r.lpRemoteName = t.sUNCname.data();
            if (WNetAddConnection2(&r, nullptr, nullptr, 0) != NO_ERROR) ok = false;
            targets.Add(t.lpRemotename, t);
        }
        std::string error;
        if (!maintu::BindTuApi(tu, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            ok = false;
        }
    }
    // Each machine's installer started (its record there), then the service taken away again.
    bool settle() {
        namespace fs = std::filesystem;
        bool all = true;
        for (int i = 1; i <= kDeployTargets; ++i) {
            const std::string name = "NT" + std::to_string(i);
            const fs::path record = site.machine(name).fs() / "D" / "Rwd" / "RWD_TU3" / "launch_record.txt";
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!fs::exists(record) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            all = all && fs::exists(record);
            tu.RemoveService(name.c_str(), "Orvik Remote Launch");
        }
        return all;
    }
    void stop() {
        for (int i = 1; i <= kDeployTargets; ++i) {
            const std::string name = "NT" + std::to_string(i);
            WNetCancelConnection2(targets.Find("\\\\" + name)->lpLocalname.c_str(), 0, TRUE);
            std::ifstream in(site.machine(name).run() / "rwdscm.pid");
            pid_t pid = 0;
            in >> pid;
            if (pid > 0) ::kill(pid, SIGTERM);
        }
    }
    rwd::site::testing::TempSite site;
    std::filesystem::path setup;
    maintu::KeyedCollection<maintu::clsNetRsrc> targets;
    maintu::TuFunctions tu;
    bool ok = true;
};

DeploySite*& deploy_site_made() {
    static DeploySite* s = nullptr;
    return s;
}
DeploySite& deploy_site() {
    DeploySite*& s = deploy_site_made();
    if (!s) s = new DeploySite;
    return *s;
}
// The managers the deployment site started are stopped at the end (only if it was made).
void deploy_site_stop() {
    if (DeploySite* s = deploy_site_made()) s->stop();
}

void BM_WizardDeploysToEightNTServers(benchmark::State& state) {
    DeploySite& d = deploy_site();
    if (!d.ok) {
        state.SkipWithError("the deployment site could not be made");
        return;
    }
    maintu::LoadResourceStrings();
    rwd::ui::testing::UiDriver driver;
    ClockMover mover(driver.clock());
    CWnd owner;
    owner.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr);
    for (auto _ : state) {
        maintu::ProgressDialog progress(&owner);
        progress.Open();
        const maintu::DeploymentResult r = maintu::DeployAll(d.tu, "3", progress, d.targets, nullptr, "CONSOLE");
        progress.DestroyWindow();
        state.PauseTiming();
        if (r.rebootList.size() != static_cast<size_t>(kDeployTargets) || !d.settle()) {
            for (const auto& o : r.outcomes) std::fprintf(stderr, "%s: %s\n", o.target.c_str(), o.text.c_str());
            state.SkipWithError("not every target was updated");
            break;
        }
        state.ResumeTiming();
    }
    owner.DestroyWindow();
}

void BM_PayloadCopiesAndLaunchesDirectly(benchmark::State& state) {
    namespace fs = std::filesystem;
    DeploySite& d = deploy_site();
    if (!d.ok) {
        state.SkipWithError("the deployment site could not be made");
        return;
    }
    rwd::ui::testing::UiDriver driver;
    ClockMover mover(driver.clock());
    const std::string source = "C:\\TUSETUP\\NT";
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 1; i <= kDeployTargets; ++i) {
            const fs::path folder = d.site.machine("NT" + std::to_string(i)).fs() / "D" / "Rwd" / "RWD_TU3";
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
        state.ResumeTiming();
        bool all = true;
        for (const auto& [key, t] : d.targets) {
            const std::string folder = t.lpLocalname + t.sInstalledDir + "\\RWD_TU3";
            d.tu.CopyDirectory(source.c_str(), folder.c_str(), 1);
            const std::string script = folder + "\\CiSetup.ini";
            all = all && d.tu.InstallDevice(folder.c_str(), script.c_str(), "NTServices") == 0 &&
                  d.tu.StartOrvikRemoteLaunch(folder.c_str(), "/install:ci /install:mi") == 0;
        }
        state.PauseTiming();
        if (!all || !d.settle()) {
            state.SkipWithError("a direct copy or launch failed");
            break;
        }
        state.ResumeTiming();
    }
}

// The licence page (aim: the 200 KB licence at most 3 times the empty one).
BENCHMARK(BM_LicencePageEmpty)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LicencePage200KB)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The remote-machines page.
BENCHMARK(BM_BareWorkgroupEnumeration)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOpensTheWorkgroup)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// How it grows (before the deployment, which makes a site of its own).
BENCHMARK(BM_PageOpensAWorkgroupOf2)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOpensAWorkgroupOf20)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOpensAWorkgroupOf200)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WizardDeploysToEightNTServers)->Repetitions(5)->Iterations(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadCopiesAndLaunchesDirectly)->Repetitions(5)->Iterations(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    std::fflush(stdout);
    if (ns["BM_LicencePageEmpty"] > 0 && ns.count("BM_LicencePage200KB"))
        std::printf("\nLicence page with a 200 KB licence / with an empty one: %.2f (aim: at most 3)\n",
                    ns["BM_LicencePage200KB"] / ns["BM_LicencePageEmpty"]);
    if (ns["BM_BareWorkgroupEnumeration"] > 0 && ns.count("BM_PageOpensTheWorkgroup"))
        std::printf("\nWorkgroup of 200 opened by the page / bare enumeration: %.2f (aim: at most 4)\n",
                    ns["BM_PageOpensTheWorkgroup"] / ns["BM_BareWorkgroupEnumeration"]);
    if (ns["BM_PayloadCopiesAndLaunchesDirectly"] > 0 && ns.count("BM_WizardDeploysToEightNTServers"))
        std::printf("Deployment to 8 NT servers by the wizard / the copies and launches alone: %.2f (aim: at most 1.5)\n",
                    ns["BM_WizardDeploysToEightNTServers"] / ns["BM_PayloadCopiesAndLaunchesDirectly"]);
    const int small = kGroupSizes[0], large = kGroupSizes[std::size(kGroupSizes) - 1];
    if (ns.count(group_bench(small)) && ns.count(group_bench(large)) && ns[group_bench(small)] > 0)
        std::printf("A workgroup of 2, 20 and 200 opened by the page: %.1f, %.1f and %.1f ms; %d to %d machines: time %.1fx "
                    "for %dx the machines, growth %.2f (linear = 1.0; aim: at most 1.3)\n",
                    ns[group_bench(small)] / 1e6, ns[group_bench(kGroupSizes[1])] / 1e6, ns[group_bench(large)] / 1e6, small,
                    large, ns[group_bench(large)] / ns[group_bench(small)], large / small,
                    ns[group_bench(large)] / ns[group_bench(small)] / (large / small));
    deploy_site_stop();
    benchmark::Shutdown();
    return 0;
}
