// The class library's child property sheet (CPropertySheet with 8 CPropertyPage objects of 12
// controls each, in a hidden plain window, nothing painted) made and destroyed: lazily (only the
// start page is made) against every page visited once at creation (eager). Prints the ratio of
// the median real times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/propsheet.h"
#include "base/resource.h"
#include "median_reporter.h"
#include "sheet_bench_pages.h"
#include "ui/ui.h"

namespace {

// A page exchanging its four edits (a text each) as the control pages do.
class CBenchPage : public CPropertyPage {
public:
    explicit CBenchPage(const std::vector<BYTE>& bytes) {
        m_psp.dwFlags |= PSP_DLGINDIRECT;
        m_psp.pResource = reinterpret_cast<LPCDLGTEMPLATE>(bytes.data());
    }
    CString m_texts[4] = {"alpha", "beta", "gamma", "delta"};

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        for (int i = 0; i < 4; ++i) DDX_Text(pDX, 101 + i * 3, m_texts[i]);
    }
};

void child_sheet(benchmark::State& state, bool eager) {
    setenv("RWD_UI_DISPLAY", "none", 1);
    std::vector<std::vector<BYTE>> templates;
    for (int i = 0; i < 8; ++i) templates.push_back(sheet_page_template(i));
    rwd::ui::set_recording(false);
    CWnd parent;
    parent.CreateEx(0, AfxRegisterWndClass(0), "", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr);
    for (auto _ : state) {
        CPropertySheet sheet;
        sheet.m_psh.dwFlags |= PSH_HASHELP;
        std::vector<std::unique_ptr<CBenchPage>> pages;
        for (const auto& t : templates) {
            pages.push_back(std::make_unique<CBenchPage>(t));
            sheet.AddPage(pages.back().get());
        }
        sheet.Create(&parent, WS_CHILD | WS_VISIBLE | WS_DLGFRAME, 0);
        if (eager) {
            for (int i = 1; i < 8; ++i) sheet.SetActivePage(i);
            sheet.SetActivePage(0);
        }
        sheet.DestroyWindow();
    }
    parent.DestroyWindow();
    CWnd::DeleteTempMap();
    rwd::ui::set_recording(true);
    state.SetItemsProcessed(state.iterations());
}
void BM_AfxChildSheet8PagesLazy(benchmark::State& state) { child_sheet(state, false); }
void BM_AfxChildSheet8PagesEager(benchmark::State& state) { child_sheet(state, true); }
BENCHMARK(BM_AfxChildSheet8PagesLazy)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AfxChildSheet8PagesEager)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    if (ns.count("BM_AfxChildSheet8PagesLazy") && ns["BM_AfxChildSheet8PagesEager"] > 0)
        std::printf("\nchild sheet of 8 pages, lazy / eager (median real time): %.2f x  (aim <= 0.4)\n",
                    ns["BM_AfxChildSheet8PagesLazy"] / ns["BM_AfxChildSheet8PagesEager"]);
    benchmark::Shutdown();
    return 0;
}
