// The setup wizard's pages. The licence page made and painted with a 200 KB license.txt against the
// same page with an empty one. The remote-machines page: opening a workgroup of 200 servers (the
// enumeration, the tree's inserts, the event pumps) against the bare WNetOpenEnum / WNetEnumResource /
// WNetCloseEnum loop over the same workgroup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "median_reporter.h"
#include "maintu_ids.h"
#include "network/winnetwk.h"
#include "pages_intro.h"
#include "select_pages.h"
#include "site/testing/temp_site.h"
#include "texts.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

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

void BM_PageOpensTheWorkgroup(benchmark::State& state) {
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
        HTREEITEM group = rwd::ui::testing::UiDriver::find_tree_item(tree, {"Microsoft Windows Network", "WORKGROUP"});
        driver.click_tree_item(tree, group);
        driver.pump();
        state.ResumeTiming();
        driver.double_click_tree_item(tree, group);
        driver.pump();
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    owner.DestroyWindow();
}

}  // namespace

// The licence page (aim: the 200 KB licence at most 3 times the empty one).
BENCHMARK(BM_LicencePageEmpty)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LicencePage200KB)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The remote-machines page.
BENCHMARK(BM_BareWorkgroupEnumeration)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOpensTheWorkgroup)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    std::fflush(stdout);
    if (ns["BM_BareWorkgroupEnumeration"] > 0 && ns.count("BM_PageOpensTheWorkgroup"))
        std::printf("\nWorkgroup of 200 opened by the page / bare enumeration: %.2f (aim: at most 4)\n",
                    ns["BM_PageOpensTheWorkgroup"] / ns["BM_BareWorkgroupEnumeration"]);
    benchmark::Shutdown();
    return 0;
}
