// Lifetimes over many cycles: KdxProbe (with its alert actions page), KdxNvramLog (its worker) and
// KdxXhwb each created through ctlhost's frame, initialised, every tab shown and destroyed 200 times
// over SERVER's dmispd. The heap is measured (glibc mallinfo2 after every 50 cycles), nothing of the
// pages stays alive, and the modules unload at the end, the framework with the last control.
#include <gtest/gtest.h>
#include <malloc.h>

#include <iostream>

#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/olecont.h"
#include "core_site.h"
#include "hosted_control.h"
#include "ui/services.h"

namespace {

using controls_test::HostedControl;
using rwd::ui::testing::UiDriver;

constexpr int kCycles = 200;

long Counter(const char* name) {
    HMODULE fw = GetModuleHandle("KdxSharedResource");
    if (!fw) return 0;
    auto count = reinterpret_cast<long (*)()>(GetProcAddress(fw, name));
    return count ? count() : -1;
}

class ControlsLeak : public controls_test::ControlsSite, public ::testing::WithParamInterface<const char*> {
protected:
    ControlsLeak() : ControlsSite({"KdxProbe.so", "KdxNvramLog.so", "KdxXhwb.so"}) {}
    std::string ItemPath(const std::string& progid) {
        if (progid.rfind("KDXPROBE", 0) == 0) return Path("SS", 2, "1=\"1\"");  // with alert actions
        if (progid.rfind("KDXNVRAMLOG", 0) == 0) return Path("SS", 9, "1=\"1\"");
        return Path("IC", 2, "1=\"1\"");
    }
    // One cycle: hosted, every tab shown and filled, destroyed.
    bool Cycle(const std::string& progid) {
        HostedControl c;
        if (!c.Open(progid, "SERVER@" + ItemPath(progid))) return false;
        HWND tab = c.Find("SysTabControl32");
        const int n = tab ? static_cast<int>(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0)) : 0;
        for (int i = 1; i < n; ++i) {
            if (!c.ui.select_tab(tab, i)) return false;
            c.Advance(20);
        }
        return n > 0;
    }
};

TEST_P(ControlsLeak, TwoHundredCyclesLeaveNothingAliveAndTheModulesUnload) {
    const std::string progid = GetParam();
    // The framework is linked by the control, so it stays loaded while the test holds the control's
    // module, and its counters can be read between the cycles.
    const std::string module = progid.rfind("KDXPROBE", 0) == 0 ? "KdxProbe.so"
                               : progid.rfind("KDXNVRAMLOG", 0) == 0 ? "KdxNvramLog.so"
                                                                      : "KdxXhwb.so";
    HMODULE held = LoadLibrary(module.c_str());
    ASSERT_NE(held, nullptr);
    std::vector<size_t> heap;
    for (int i = 1; i <= kCycles; ++i) {
        ASSERT_TRUE(Cycle(progid)) << "cycle " << i;
        rwd::ui::take_service_log();  // what the window system's services recorded for tests
        rwd::ui::take_draw_records(nullptr);  // and what it drew (kept for tests, up to a limit)
        if (i % 50 == 0) {
            const struct mallinfo2 m = mallinfo2();
            heap.push_back(m.uordblks + m.hblkhd);
            EXPECT_EQ(Counter("KdxLivePropertyPages"), 0) << "cycle " << i;
            EXPECT_EQ(Counter("KdxAlertPageLiveRecords"), 0) << "cycle " << i;
            EXPECT_EQ(Counter("KdxLogPageLiveItems"), 0) << "cycle " << i;
            EXPECT_EQ(rwd::afx::live_control_sites(), 0u) << "cycle " << i;
        }
    }
    ASSERT_EQ(heap.size(), 4u);
    // After the first 100 cycles (caches of fonts, glyphs and the server's answers filled) the heap
    // stays within 256 KB over the next 100: a cycle that kept what it made (a page's records, a log's
    // cells, a control site, what the window system drew) leaves more than 2.5 KB behind.
    std::cout << progid << " heap after 50, 100, 150, 200 cycles: " << heap[0] << " " << heap[1] << " " << heap[2]
              << " " << heap[3] << "\n";
    RecordProperty("heap_first_50", static_cast<int>(heap.front()));
    RecordProperty("heap_growth", static_cast<int>(heap.back() - heap.front()));
    EXPECT_LT(static_cast<long long>(heap[3]) - static_cast<long long>(heap[1]), 256LL << 10)
        << "heap after 100 and 200 cycles: " << heap[1] << " " << heap[3];
    FreeLibrary(held);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandle(module.substr(0, module.size() - 3).c_str()), nullptr);
    EXPECT_EQ(GetModuleHandle("KdxSharedResource"), nullptr) << "the framework goes with the last control";
}

INSTANTIATE_TEST_SUITE_P(Controls, ControlsLeak,
                         ::testing::Values("KDXPROBE.KdxProbeCtrl.1", "KDXNVRAMLOG.KdxNVRAMLogCtrl.1",
                                           "KDXXHWB.KdxXHWBCtrl.1"));

}  // namespace
