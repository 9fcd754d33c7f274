// KdxNvramLog's event log page end to end over SERVER's dmispd: the worker's rows arrive in the list
// as the core's own walk gives them (kdxq rows of the same path and ids), a refresh does not read the
// log again, and closing the control leaves no cell item behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "core_site.h"
#include "hosted_control.h"
#include "kdxfw/kdx_framework_ids.h"
#include "base/module.h"

namespace {

using controls_test::HostedControl;
using rwd::ui::testing::UiDriver;

// The framework's count of live cell items (while a control keeps the framework loaded).
long LiveItems() {
    HMODULE fw = GetModuleHandle("KdxSharedResource");
    if (!fw) return -1;
    auto count = reinterpret_cast<long (*)()>(GetProcAddress(fw, "KdxLogPageLiveItems"));
    return count ? count() : -2;
}

class EventLog : public controls_test::ControlsSite {
protected:
    EventLog() : ControlsSite({"KdxNvramLog.so"}) {}
    std::string LogPath() { return Path("SS", 9, "1=\"1\""); }
    // The core's own walk of the log: one line per row, its five texts.
    std::vector<std::vector<std::string>> CoreRows() {
        const engine_test::ToolRun r = dmispd_test::run_tool(
            site_.dir(), "kdxq", {"rows", RemotePath() + LogPath().substr(RemotePath().size()), "Orvik|System Event Log|001",
                                  "1", "37", "39", "38", "40"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::vector<std::string>> rows;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> cells;
            std::istringstream parts(line);
            std::string cell;
            std::getline(parts, cell, '\t');  // the row path
            while (std::getline(parts, cell, '\t')) cells.push_back(cell);
            rows.push_back(cells);
        }
        return rows;
    }
    // The list's cells.
    static std::vector<std::vector<std::string>> ListRows(HWND list) {
        std::vector<std::vector<std::string>> rows;
        const int n = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            std::vector<std::string> cells;
            for (int c = 0; c < 5; ++c) {
                char buf[512] = {};
                LVITEM it{};
                it.iSubItem = c;
                it.pszText = buf;
                it.cchTextMax = sizeof buf;
                SendMessage(list, LVM_GETITEMTEXT, i, reinterpret_cast<LPARAM>(&it));
                cells.push_back(buf);
            }
            rows.push_back(cells);
        }
        return rows;
    }
    // Pumps the frame until the list holds `count` rows with their last cell, or a minute has passed.
    static void WaitForRows(HostedControl& c, HWND list, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            c.host.pump();
            const auto rows = ListRows(list);
            if (rows.size() >= count && (count == 0 || !rows[count - 1][4].empty() || rows.size() > count)) return;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        }
    }
};

TEST_F(EventLog, TheListEqualsTheCoresWalkAndARefreshDoesNotReadAgain) {
    const auto expected = CoreRows();
    ASSERT_GT(expected.size(), 1u);
    {
        HostedControl c;
        ASSERT_TRUE(c.Open("KDXNVRAMLOG.KdxNVRAMLogCtrl.1", "SERVER@" + LogPath())) << c.Lines();
        HWND list = c.Find("SysListView32");
        ASSERT_NE(list, nullptr) << UiDriver::dump(c.host.frame()) << c.Lines();
        WaitForRows(c, list, expected.size());
        EXPECT_EQ(ListRows(list), expected);
        UiDriver::snapshot(c.host.frame(), "event_log_filled");
        // The constructor page fills the sheet's page area, its list with it.
        RECT lr{}, tr{};
        GetWindowRect(list, &lr);
        GetWindowRect(c.Find("SysTabControl32"), &tr);
        EXPECT_GT(lr.right - lr.left, (tr.right - tr.left) * 9 / 10) << UiDriver::dump(c.host.frame());
        EXPECT_GT(lr.bottom - lr.top, (tr.bottom - tr.top) * 8 / 10) << UiDriver::dump(c.host.frame());
        // The five columns share the width the list has in the sheet, not the template's: each a fifth
        // of its client width less 2 pixels, measured before the rows' scroll bar took its part.
        RECT client{};
        GetClientRect(list, &client);
        const int width = client.right - client.left, bar = GetSystemMetrics(SM_CXVSCROLL);
        const LRESULT first = SendMessage(list, LVM_GETCOLUMNWIDTH, 0, 0);
        for (int col = 1; col < 5; ++col) EXPECT_EQ(SendMessage(list, LVM_GETCOLUMNWIDTH, col, 0), first) << "column " << col;
        EXPECT_GE(5 * (first + 2), width) << "the columns do not span the list";
        EXPECT_LE(5 * (first + 2), width + bar + 5) << "the columns are wider than the list";
        // F5: the control refreshes; the page keeps its rows and starts no second read.
        ASSERT_TRUE(c.ui.click_control(c.host.refresh_button()));
        c.host.pump();
        c.Advance(50);
        EXPECT_EQ(ListRows(list), expected);
        EXPECT_EQ(LiveItems(), 0) << "every delivered cell was freed";
    }
}

// Closed at once, while the worker is still reading: the page waits for it, and every cell it
// posted is freed, delivered or not.
TEST_F(EventLog, ClosingWhileTheWorkerReadsLeavesNoItem) {
    // The control's module held by the test keeps the framework loaded while the controls come and go.
    HMODULE module = LoadLibrary("KdxNvramLog.so");
    ASSERT_NE(module, nullptr);
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_unique<HostedControl>();
        ASSERT_TRUE(c->Open("KDXNVRAMLOG.KdxNVRAMLogCtrl.1", "SERVER@" + LogPath())) << c->Lines();
        c.reset();
        EXPECT_EQ(LiveItems(), 0) << i;
    }
    FreeLibrary(module);
}


// A record the core cannot decode (short record data, a bad time stamp) does not end the list: it is
// listed with its number (and its time stamp when that reads), its decoded cells empty, and the
// records after it follow.
TEST_F(EventLog, AnUndecodableRecordIsListedWithEmptyCellsAndTheRestFollows) {
    HostedControl c;
    ASSERT_TRUE(c.Open("KDXNVRAMLOG.KdxNVRAMLogCtrl.1", "SERVER@" + Path("SE", 2, "1=\"1\""))) << c.Lines();
    HWND list = c.Find("SysListView32");
    ASSERT_NE(list, nullptr);
    WaitForRows(c, list, 7);
    const auto rows = ListRows(list);
    ASSERT_EQ(rows.size(), 7u) << UiDriver::dump(c.host.frame());
    const char* const numbers[] = {"0001", "0002", "0003", "0004", "0005", "0006", "0x1F"};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0], numbers[i]);
        const bool undecodable = i == 1 || i == 4 || i == 5;
        for (int cell = 2; cell < 5; ++cell) EXPECT_EQ(rows[i][cell].empty(), undecodable) << cell;
    }
    EXPECT_FALSE(rows[1][1].empty()) << "the short record's time stamp reads";
    EXPECT_TRUE(rows[4][1].empty()) << "an empty time stamp";
    UiDriver::snapshot(c.host.frame(), "event_log_undecodable");
}


// The event log page over the test double, whose third row read is held until a file exists: the
// control destroyed while the worker waits there. The page's end waits for the worker, which stops at
// its flag; every cell it made is freed, delivered or not.
class EventLogHeld : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        std::ostringstream t;
        const std::string cls = "Orvik|System Event Log|001";
        for (int r = 1; r <= 6; ++r) {
            const std::string row = kLog.substr(0, kLog.rfind('|')) + "|1=\"" + std::to_string(r) + "\"";
            t << "ROWS\t" << kLog << "\t" << cls << "\t" << row << "\tRecord " << r << "\n";
            for (int id : {1, 37, 39, 38, 40}) t << row << "\t" << id << "\tcell " << r << "." << id << "\n";
        }
        go_ = site_.dir() / "go";
        t << "!hold-row\t3\t" << go_.string() << "\n";
        UseFakeTable(t.str());
        Register("KdxNvramLog.so");
        ASSERT_TRUE(AfxOleInit());
    }
    void TearDown() override {
        AfxOleTerm();
        CoreSite::TearDown();
    }
    size_t RowCalls() {
        std::ifstream in(Machine(kLocalName).run() / "FakeKdxCore.log");
        size_t n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind("GetRowAttributes", 0) == 0;
        return n;
    }
    const std::string kLog = "dce|tcp/ip|10.0.0.1|4|2|1=\"1\"";
    std::filesystem::path go_;
};

TEST_F(EventLogHeld, DestroyedWhileTheWorkerIsHeldInItsThirdReadWaitsAndLeavesNoItem) {
    HMODULE module = LoadLibrary("KdxNvramLog.so");
    ASSERT_NE(module, nullptr);
    auto c = std::make_unique<HostedControl>();
    ASSERT_TRUE(c->Open("KDXNVRAMLOG.KdxNVRAMLogCtrl.1", "SERVER@" + kLog)) << c->Lines();
    // The two rows before the held read have been read (and their cells posted).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (RowCalls() < 2 && std::chrono::steady_clock::now() < deadline) c->host.pump();
    ASSERT_EQ(RowCalls(), 2u);
    // The file comes from another thread once the page, being destroyed, has told its worker to stop
    // (the framework's count of stops asked): before that, the released worker could read on.
    auto stops = reinterpret_cast<long (*)()>(GetProcAddress(GetModuleHandle("KdxSharedResource"), "KdxLogPageStopsAsked"));
    ASSERT_NE(stops, nullptr);
    const long before = stops();
    std::atomic<bool> asked{false};
    std::thread release([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (stops() == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        asked = stops() > before;
        std::ofstream(go_) << "go";
    });
    c.reset();  // returns only once the worker has ended
    release.join();
    EXPECT_TRUE(asked.load()) << "the page's end told the worker to stop";
    EXPECT_EQ(LiveItems(), 0) << "every cell freed, delivered or not";
    EXPECT_LE(RowCalls(), 4u) << "the worker stops at its flag";
    FreeLibrary(module);
}

}  // namespace
