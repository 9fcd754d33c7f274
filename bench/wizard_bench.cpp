// The setup wizard's remote-machines page: opening a workgroup of 200 servers (the enumeration, the
// tree's inserts, the event pumps) against the bare WNetOpenEnum / WNetEnumResource / WNetCloseEnum
// loop over the same workgroup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "median_reporter.h"
#include "network/winnetwk.h"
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
