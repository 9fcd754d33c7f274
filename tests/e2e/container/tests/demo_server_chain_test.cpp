// The container's frame over a server as the demo sets it up: CONSOLE by console_setup.sh (the
// console's registry with its tree definition, the engine, the core and the control modules
// registered), SERVER1 with bbinstd over the demo's simulated baseboard, with or without its
// server-health component. The tree is the one the definition builds from what bbinstd serves; a
// person's clicks reach it through the window system. Every daemon is stopped by its pid.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dmi/client.h"
#include "quor_chain.h"
#include "console_settings.h"
#include "quor_ids.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/dialog.h"
#include "ui/services.h"

namespace {

using quor_chain::QuorChain;
namespace fs = std::filesystem;

const char kLostBox[] = "Lost communication with server : SERVER1.  Exiting.";

class QuorDemoServer : public QuorChain {
protected:
    // SetUp with SERVER1's server-health component installed or not (the container's events are
    // available only with it).
    void SetUpServer(bool health) {
        QuorChain::SetUp();
        if (HasFatalFailure()) return;
        // bbinstd's pass over the probes as in the demo: a moved reading reaches the rows soon.
        ::setenv("RWD_BBINSTD_EVENT_PASS_MS", "200", 1);
        ASSERT_TRUE(StartBbinstd()) << dmispd_test::slurp(site_.machine("SERVER1").log() / "syslog");
        if (health) {
            ASSERT_NE(InstallMif(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "console" / "server_health.mif"), 0u);
        }
        const std::string setup = "'" + std::string(RWD_SOURCE_DIR) + "/tests/e2e/container/console_setup.sh' '" +
                                  RWD_STAGE_DIR + "' '" + RWD_SOURCE_DIR + "/data' SERVER1 >'" +
                                  (site_.dir() / "setup.out").string() + "' 2>&1";
        ASSERT_EQ(std::system(setup.c_str()), 0) << dmispd_test::slurp(site_.dir() / "setup.out");
        OpenFrame();
        ASSERT_TRUE(::IsWindow(frame_hwnd_) && frame_->m_bTreeDone);
    }
    void SetUp() override { SetUpServer(true); }
    void TearDown() override {
        rwd::dmi::client::set_call_timeout_for_tests(std::chrono::milliseconds(-1));
        if (dmispd_pid_) ::kill(dmispd_pid_, SIGCONT);
        QuorChain::TearDown();
    }

public:  // (the rows of the tests' tables act through these)
    using QuorChain::driver_;
    using QuorChain::frame_;
    using QuorChain::pump;
    using QuorChain::tree;
    // The first item, depth first, whose text passes.
    HTREEITEM FindItem(const std::function<bool(const std::string&)>& pick, HTREEITEM from = nullptr) {
        for (HTREEITEM h = from ? from : Next(nullptr, TVGN_ROOT); h; h = Next(h, TVGN_NEXT)) {
            if (pick(Text(h))) return h;
            if (HTREEITEM found = Next(h, TVGN_CHILD); found && (found = FindItem(pick, found))) return found;
        }
        return nullptr;
    }
    HTREEITEM Named(const std::string& name) {
        return FindItem([&](const std::string& t) { return t == name; });
    }
    // The first item whose name starts so and that has children.
    HTREEITEM FirstFolder(const std::string& prefix) {
        for (HTREEITEM h = FindItem([&](const std::string& t) { return t.rfind(prefix, 0) == 0; }); h;) {
            if (Next(h, TVGN_CHILD)) return h;
            h = FindItem([&](const std::string& t) { return t.rfind(prefix, 0) == 0; }, Next(h, TVGN_NEXT));
        }
        return nullptr;
    }
    HTREEITEM Next(HTREEITEM item, UINT how) {
        return reinterpret_cast<HTREEITEM>(::SendMessage(tree(), TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
    }
    std::string Text(HTREEITEM item) {
        char buf[256] = {};
        TVITEM tv{};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = buf;
        tv.cchTextMax = sizeof buf;
        ::SendMessage(tree(), TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
        return buf;
    }
    std::vector<std::string> Children(HTREEITEM item) {
        std::vector<std::string> names;
        for (HTREEITEM c = Next(item, TVGN_CHILD); c; c = Next(c, TVGN_NEXT)) names.push_back(Text(c));
        return names;
    }
    LONG Status(HTREEITEM item) {
        CQuorNode* n = item ? NodeOfTreeItem(tree(), item) : nullptr;
        return n ? n->m_nStatus.load() : -1;
    }
    // Pumps until done(); false after `seconds`.
    bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The queue and the idle passes first, then a wait for more input: what the program has
        // left to do may be an idle pass alone (the close after a lost server), and under the driver's
        // clock a wait's time-out does not pass by itself, so only new input ends it.
        for (pump(); !done() && std::chrono::steady_clock::now() < until; pump())
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        return done();
    }
    // A person's click on the item's label (the folder above it opened first, as the person did).
    void Click(HTREEITEM item) {
        if (HTREEITEM parent = Next(item, TVGN_PARENT)) ::SendMessage(tree(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
        ::SendMessage(tree(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
        pump();
        ASSERT_TRUE(driver_.click_tree_item(tree(), item)) << Text(item);
        pump();
    }
    // SERVER1's provider stopped (it answers no call; the calls wait for their time-out, short here).
    void StopProvider() {
        std::ifstream in(site_.machine("SERVER1").run() / "dmispd.pid");
        ASSERT_TRUE(in >> dmispd_pid_);
        rwd::dmi::client::set_call_timeout_for_tests(std::chrono::milliseconds(2000));
        ASSERT_EQ(::kill(dmispd_pid_, SIGSTOP), 0);
    }
    // The lost box expected once: while it is up its modal loop runs, as under a person's box on a
    // display (what was posted meanwhile is dispatched, a close posted for the loss too; the
    // application's idle pass is the main loop's, not the box's).
    void ExpectOneLostBox() {
        driver_.expect_message_box({kLostBox, std::nullopt, MB_OK | MB_ICONERROR, IDOK, [this] { driver_.pump(); }});
    }
    // The refresh as the timer (command 0) or a command runs it, and its end: the batches its walk
    // (and, with the server's events, its read of the health rows) end.
    bool Refresh(UINT command) {
        CQuorTreeView* view = frame_->GetTreeView();
        // A walk still open (the tree's end started one) would take the place of this refresh's.
        if (!PumpUntil([&] { return !view->RefreshWalkOpen(); }, 30)) return false;
        const int before = view->m_nBatchesEnded;
        if (command) frame_->SendMessage(WM_COMMAND, command);
        else frame_->SendMessage(WM_TIMER, 1);
        const int batches = command && frame_->m_bEventsAvailable ? 2 : 1;
        return PumpUntil([&] { return view->m_nBatchesEnded >= before + batches; }, 30);
    }
    // Until SERVER1's baseboard says so of a probe's row (group, index): its DMI status, attribute 4
    // (5 critical), as bbinstd's pass sets it after a reading moved; false after 30 s.
    bool ServerStatus(int group, int index, const std::string& status) {
        const DWORD board = Component("Orvik Corporation, Baseboard");
        const auto says = [&] { return Get(board, group, 4, "1=" + std::to_string(index)) == status + "\n"; };
        // Each look is a dmictl process of its own; the frame's queue is served between them.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!says() && std::chrono::steady_clock::now() < until) pump();
        return says();
    }
    // The status picture of the list's item of that text (-1 when there is none).
    int ListImage(const std::string& text) {
        CQuorListView* list = frame_->GetListView();
        const int index = list ? rwd::ui::testing::UiDriver::find_list_item(list->m_hWnd, text) : -1;
        if (index < 0) return -1;
        LVITEM item{};
        item.mask = LVIF_IMAGE;
        item.iItem = index;
        ::SendMessage(list->m_hWnd, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
        return item.iImage;
    }
    // The folder's children in the order of the comparator (by status or by name).
    std::vector<std::string> Sorted(HTREEITEM item, bool byStatus) {
        std::vector<CQuorNode*> nodes;
        for (HTREEITEM c = Next(item, TVGN_CHILD); c; c = Next(c, TVGN_NEXT)) nodes.push_back(NodeOfTreeItem(tree(), c));
        std::stable_sort(nodes.begin(), nodes.end(),
                         [&](const CQuorNode* a, const CQuorNode* b) { return QuorCompareNodes(a, b, byStatus) < 0; });
        std::vector<std::string> names;
        for (const CQuorNode* n : nodes) names.push_back(n ? static_cast<LPCSTR>(*n->m_displayName) : "");
        return names;
    }
    // Every item with children, depth first.
    void Folders(HTREEITEM from, std::vector<HTREEITEM>& out) {
        for (HTREEITEM h = from; h; h = Next(h, TVGN_NEXT)) {
            if (HTREEITEM c = Next(h, TVGN_CHILD)) {
                out.push_back(h);
                Folders(c, out);
            }
        }
    }
    pid_t dmispd_pid_ = 0;
};

class QuorDemoServerWithoutHealth : public QuorDemoServer {
protected:
    void SetUp() override { SetUpServer(false); }
};

// ---- the server stops answering ----

struct LossRow {
    const char* name;
    // What the person does (or the program does by itself) once the provider is stopped.
    std::function<void(QuorDemoServer&)> act;
    bool waitCursor;  // the calls are the window thread's: the wait cursor shows while they are out
};

void PrintTo(const LossRow& row, std::ostream* os) { *os << row.name; }

class QuorDemoServerLoss : public QuorDemoServer, public ::testing::WithParamInterface<LossRow> {};

// Whatever the program was doing when the server stopped answering: one box names the server, then
// the frame closes and nothing of it is used after (a crash would end the test's process).
TEST_P(QuorDemoServerLoss, OneBoxThenTheFrameCloses) {
    HTREEITEM temperatures = FirstFolder("Temperature");
    ASSERT_NE(temperatures, nullptr) << "no temperature folder";
    ::SendMessage(tree(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(temperatures));
    pump();
    StopProvider();
    ExpectOneLostBox();
    rwd::ui::take_service_log();
    const HCURSOR before = GetCursor();
    const int depth = rwd::ui::wait_cursor_depth();
    GetParam().act(*this);
    if (GetParam().waitCursor) {
        // The calls ran inside a wait cursor: one began (it shows the wait cursor, or it stays while
        // an outer one shows it already).
        const rwd::ui::ServiceLog log = rwd::ui::take_service_log();
        std::string seen;
        for (HCURSOR c : log.cursors) seen += std::to_string(reinterpret_cast<uintptr_t>(c) & 0xFFFF) + " ";
        EXPECT_GT(log.wait_cursor_begins, 0u)
            << "no wait cursor; before " << (reinterpret_cast<uintptr_t>(before) & 0xFFFF) << " depth " << depth
            << " changes " << log.cursor_changes << ": " << seen;
        EXPECT_TRUE(depth > 0 || before == LoadCursor(nullptr, IDC_WAIT) ||
                    std::find(log.cursors.begin(), log.cursors.end(), LoadCursor(nullptr, IDC_WAIT)) != log.cursors.end() ||
                    log.cursor_changes > rwd::ui::kCursorLogSize)
            << "the wait cursor never showed; depth " << depth << " changes " << log.cursor_changes << ": " << seen;
    }
    EXPECT_TRUE(PumpUntil([&] { return FrameGone(); })) << "the frame is still open";
    EXPECT_TRUE(QuorConnectionLost());
    EXPECT_EQ(driver_.pending_message_boxes(), 0u) << "the lost box was never shown";
    // (A second box would fail the test: the driver takes every box nobody expected as a failure.)
}

const std::vector<LossRow>& LossRows() {
    static const std::vector<LossRow> rows = {
        // A probe clicked: its control's first calls find the loss while the selection is handled.
        {"AProbeClicked",
         [](QuorDemoServer& t) { t.Click(t.Next(t.FirstFolder("Temperature"), TVGN_CHILD)); }, true},
        // The refresh timer: the walk of the status sources (the update thread's reads) or the
        // keep-alive finds it.
        {"TheRefreshTimer", [](QuorDemoServer& t) { t.frame_->SendMessage(WM_TIMER, 1); }, false},
        // F5 with a probe's control shown: the control's refresh and the walk.
        {"RefreshOnAProbesControl",
         [](QuorDemoServer& t) {
             rwd::dmi::client::set_call_timeout_for_tests(std::chrono::milliseconds(-1));
             ::kill(t.dmispd_pid_, SIGCONT);
             t.Click(t.Next(t.FirstFolder("Temperature"), TVGN_CHILD));
             ASSERT_NE(t.frame_->GetControlView(), nullptr);
             t.StopProvider();
             rwd::ui::take_service_log();
             t.frame_->SendMessage(WM_COMMAND, ID_VIEW_REFRESH_QUOR);
         },
         true},
        // F5 with a folder's list shown (the root, as the tree comes up): the list again and the walk.
        {"RefreshOnAFolder", [](QuorDemoServer& t) { t.frame_->SendMessage(WM_COMMAND, ID_VIEW_REFRESH_QUOR); }, false},
        // The Options dialog open while the timer finds the loss: the dialog is cancelled, the
        // frame closes after it.
        {"ADialogOpen",
         [](QuorDemoServer& t) {
             bool shown = false;
             t.driver_.while_modal([&](HWND) {
                 shown = true;
                 // The timer fires under the dialog; its loop dispatches until the loss is known
                 // (the box shown) and the dialog is told to go.
                 t.frame_->PostMessage(WM_TIMER, 1);
                 const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                 while (!t.frame_->m_bConnectionLost && std::chrono::steady_clock::now() < until) {
                     ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
                     t.driver_.pump();
                 }
             });
             t.frame_->SendMessage(WM_COMMAND, ID_VIEW_OPTIONS);
             EXPECT_TRUE(shown) << "the Options dialog was not shown";
         },
         false},
    };
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Chain, QuorDemoServerLoss, ::testing::ValuesIn(LossRows()),
                         [](const ::testing::TestParamInfo<LossRow>& info) { return std::string(info.param.name); });

// ---- a crossing on the baseboard ----

struct CrossingRow {
    const char* name;
    bool health;    // SERVER1 with its server-health component: the container's events are available
    UINT command;   // the refresh: 0 the timer's, else the command (F5)
};

void PrintTo(const CrossingRow& row, std::ostream* os) { *os << row.name; }

class QuorDemoCrossing : public QuorDemoServer, public ::testing::WithParamInterface<CrossingRow> {
protected:
    void SetUp() override { SetUpServer(GetParam().health); }
};

// The demo's crossing (the 12V probe at 13100 mV, over its critical threshold): within one refresh
// the probe is red in the tree and in its folder's list, and Health is red with an entry for it;
// the next refresh leaves it so, whether or not the server's health component sends events.
TEST_P(QuorDemoCrossing, TheCriticalProbeIsRedInTheTreeTheListAndHealth) {
    HTREEITEM probe = Named("Baseboard 12V");
    ASSERT_NE(probe, nullptr) << "no 12V probe in the tree";
    EXPECT_EQ(frame_->m_bEventsAvailable != 0, GetParam().health);
    Click(Next(probe, TVGN_PARENT));
    ASSERT_NE(frame_->GetListView(), nullptr) << "the folder shows no list";
    EXPECT_EQ(Status(probe), 3) << "the probe is not normal before the crossing";
    const std::string moved = Probeio("reading voltage 1 13100");
    ASSERT_EQ(moved.rfind("ok", 0), 0u) << moved;
    ASSERT_TRUE(ServerStatus(10, 1, "5")) << "the baseboard does not say critical";
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(Refresh(GetParam().command)) << "round " << round << ": the refresh did not end";
        const LONG status = Status(probe);
        EXPECT_LT(status, 3) << "round " << round << ": the probe is not shown abnormal";
        EXPECT_EQ(ListImage("Baseboard 12V"), status + 2) << "round " << round << ": its picture in the list";
        CQuorNode* health = CQuorTreeView::HealthNode();
        ASSERT_NE(health, nullptr);
        EXPECT_EQ(health->m_nStatus.load(), status) << "round " << round << ": Health";
        EXPECT_NE(FindItem([](const std::string& t) { return t == "Baseboard 12V"; }, Next(health->m_hTreeItem, TVGN_CHILD)),
                  nullptr)
            << "round " << round << ": no entry under Health";
    }
}

const CrossingRow kCrossingRows[] = {
    {"EventsTheTimer", true, 0},
    {"EventsF5", true, ID_VIEW_REFRESH_QUOR},
    {"NoEventsTheTimer", false, 0},
    {"NoEventsF5", false, ID_VIEW_REFRESH_QUOR},
};

INSTANTIATE_TEST_SUITE_P(Chain, QuorDemoCrossing, ::testing::ValuesIn(kCrossingRows),
                         [](const ::testing::TestParamInfo<CrossingRow>& info) { return std::string(info.param.name); });

// ---- the order of the tree ----

// The tree is sorted all the way down: by name after the build and the batches, by status once
// chosen (the processor's probe, made critical, before the baseboard's, which sorts first by name),
// by name again; a folder selected again fills its list in the tree's order.
TEST_F(QuorDemoServer, TheTreeIsSortedByNameAndByStatus) {
    std::vector<HTREEITEM> folders;
    Folders(Next(nullptr, TVGN_ROOT), folders);
    ASSERT_FALSE(folders.empty());
    for (HTREEITEM f : folders) EXPECT_EQ(Children(f), Sorted(f, false)) << Text(f) << " by name";
    HTREEITEM temperatures = FirstFolder("Temperature");
    ASSERT_NE(temperatures, nullptr);
    const std::vector<std::string> byName = Children(temperatures);
    ASSERT_GE(byName.size(), 2u);
    ASSERT_EQ(byName[0], "Baseboard Temp");
    const std::string moved = Probeio("reading temperature 2 850");
    ASSERT_EQ(moved.rfind("ok", 0), 0u) << moved;
    ASSERT_TRUE(ServerStatus(12, 2, "5")) << "the baseboard does not say critical";
    ASSERT_TRUE(Refresh(0));
    ASSERT_LT(Status(Named("Processor 1 Temp")), 3);

    Command(ID_SORT_BY_STATUS);
    for (HTREEITEM f : folders) EXPECT_EQ(Children(f), Sorted(f, true)) << Text(f) << " by status";
    EXPECT_EQ(Children(temperatures)[0], "Processor 1 Temp");
    Click(temperatures);
    CQuorListView* list = frame_->GetListView();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rwd::ui::testing::UiDriver::find_list_item(list->m_hWnd, "Processor 1 Temp"), 0) << "the list in the tree's order";
    rwd::ui::testing::UiDriver::snapshot(frame_->m_hWnd, "quor_tree_by_status");

    Command(ID_SORT_BY_NAME);
    EXPECT_EQ(Children(temperatures), byName);
    for (HTREEITEM f : folders) EXPECT_EQ(Children(f), Sorted(f, false)) << Text(f) << " by name again";
    rwd::ui::testing::UiDriver::snapshot(frame_->m_hWnd, "quor_tree_by_name");
}

// ---- help ----

struct HelpRow {
    const char* name;
    std::function<void(QuorDemoServer&)> ask;  // what the person does
    UINT command;                              // the help call it reaches
    ULONG_PTR topic;
};

void PrintTo(const HelpRow& row, std::ostream* os) { *os << row.name; }

class QuorDemoServerHelp : public QuorDemoServer, public ::testing::WithParamInterface<HelpRow> {};

// A dialog's "&Help" pressed: the dialog's topic is asked, then the dialog is cancelled.
void HelpInDialog(QuorDemoServer& t, UINT command) {
    t.driver_.while_modal([&t](HWND dialog) {
        EXPECT_TRUE(t.driver_.click_control(::GetDlgItem(dialog, ID_HELP_BUTTON)));
        t.driver_.pump();
        ::SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    t.frame_->SendMessage(WM_COMMAND, command);
}

// Help Topics is offered and Ctrl+F1 reaches it; each command and each dialog's Help button reaches
// the platform's help call once, with the container's help file and the topic of what asked.
TEST_P(QuorDemoServerHelp, ReachesThePlatformsHelpWithItsTopic) {
    EXPECT_TRUE(State(ID_HELP_FINDER).enabled) << "Help Topics is greyed";
    rwd::ui::take_service_log();
    GetParam().ask(*this);
    pump();
    const std::vector<rwd::ui::HelpRequest> help = rwd::ui::take_service_log().help;
    ASSERT_EQ(help.size(), 1u) << "help calls";
    EXPECT_EQ(help[0].command, GetParam().command);
    EXPECT_EQ(help[0].data, GetParam().topic);
    EXPECT_EQ(help[0].file, std::string(app_->m_pszHelpFilePath ? app_->m_pszHelpFilePath : ""));
}

const std::vector<HelpRow>& HelpRows() {
    static const std::vector<HelpRow> rows = {
        {"CtrlF1",
         [](QuorDemoServer& t) {
             ::SetFocus(t.tree());
             t.driver_.key_down(VK_CONTROL);
             t.driver_.press(VK_F1);
             t.driver_.key_up(VK_CONTROL);
         },
         HELP_FINDER, 0},
        {"HelpTopicsCommand", [](QuorDemoServer& t) { t.frame_->SendMessage(WM_COMMAND, ID_HELP_FINDER); }, HELP_FINDER, 0},
        {"ContextHelp", [](QuorDemoServer& t) { t.frame_->SendMessage(WM_COMMAND, ID_CONTEXT_HELP); }, HELP_CONTEXT, 0},
        {"Help", [](QuorDemoServer& t) { t.frame_->SendMessage(WM_COMMAND, ID_HELP); }, HELP_CONTENTS, 0},
        {"DefaultHelp", [](QuorDemoServer& t) { t.frame_->SendMessage(WM_COMMAND, ID_DEFAULT_HELP); }, HELP_FINDER, 0},
        {"OptionsDialog", [](QuorDemoServer& t) { HelpInDialog(t, ID_VIEW_OPTIONS); }, HELP_CONTEXT, 0x20000 + IDD_OPTIONS},
        {"WatchdogTimeoutDialog", [](QuorDemoServer& t) { HelpInDialog(t, ID_WATCHDOG_TIMEOUT); }, HELP_CONTEXT,
         0x20000 + IDD_WATCHDOG_TIMEOUT},
        {"PagingDialog", [](QuorDemoServer& t) { HelpInDialog(t, ID_PAGING_CONFIG); }, HELP_CONTEXT, 0x20000 + IDD_PAGING_CONFIG},
    };
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Chain, QuorDemoServerHelp, ::testing::ValuesIn(HelpRows()),
                         [](const ::testing::TestParamInfo<HelpRow>& info) { return std::string(info.param.name); });

// ---- the LCD bar ----

// What a person types into the LCD bar stays through the refreshes until Set (or nothing) takes
// it; an edit not touched follows the server's text.
TEST_F(QuorDemoServer, TheRefreshLeavesTheTypedLcdTextAlone) {
    ASSERT_TRUE(frame_->m_bLcdPresent) << "no LCD group on the demo's server";
    if (!frame_->m_wndLcdBar.IsWindowVisible()) Command(ID_VIEW_LCD);
    // (The handles, not the class library's temporary objects, which its idle pass deletes.)
    const HWND edit = ::GetDlgItem(frame_->m_wndLcdBar.m_hWnd, IDC_LCD_TEXT);
    const HWND set = ::GetDlgItem(frame_->m_wndLcdBar.m_hWnd, IDC_LCD_SET);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(set, nullptr);
    const auto text = [&] {
        char buf[128] = {};
        ::GetWindowText(edit, buf, sizeof buf);
        return std::string(buf);
    };
    EXPECT_EQ(text(), "READY");
    ASSERT_TRUE(driver_.type_into(edit, " SOON"));
    pump();
    ASSERT_EQ(text(), "READY SOON");
    ASSERT_NE(::SendMessage(edit, EM_GETMODIFY, 0, 0), 0) << "typing marks the edit modified";
    ASSERT_TRUE(Refresh(0));
    Command(ID_VIEW_REFRESH_QUOR);
    EXPECT_EQ(text(), "READY SOON") << "the refresh put the server's text back";
    EXPECT_NE(::SendMessage(edit, EM_GETMODIFY, 0, 0), 0);
    EXPECT_TRUE(::IsWindowEnabled(set)) << "Set is no longer offered";
}

}  // namespace
