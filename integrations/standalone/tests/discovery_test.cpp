// Discover, Add and Stop Discovery in the control hosted by ctlhost's frame, with the scripted test
// tools: one probe thread per address, the counts and texts of the status line, the tree filled by
// the results, the busy icon's blink on the driver's clock, the cursor, the status line's place, the
// menu enabling while running, the cooperative stop (results posted before it still counted, the
// blocked probes' records freed later), the failing thread starts, the range dialog's refusal of an
// end below the start, and the calls running side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosted_fixture.h"
#include "ui/controls/listview.h"
#include "standalone/testing.h"
#include "ui/controls/treeview.h"

namespace {

using namespace ud::testing;
using rwd::ui::testing::ExpectedBox;

// Finds an exported function in a module whose handle the caller holds, so it takes no reference
// of its own. Callers invoke the result in the same expression, so the name must be one that the
// module exports and F must match its signature.
template <typename F>
F module_function(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Fixture for one hosted control whose probes are answered from a script file. It holds its own
// references to the test tool library and to VRwdUd, so the counters of both stay callable for the
// whole test, whatever the control itself loads or frees. Setup goes script file, tools, host,
// module. Teardown first lets blocked probes end and then takes things down.
class Discovery : public Hosted {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from sharing a script
        // file.
        script_ = std::filesystem::path(::testing::TempDir()) / ("ud_script_" + std::to_string(getpid()) + ".txt");
        std::ofstream(script_).flush();
        // Set before the library is loaded and the host is opened, so the path is in the
        // environment when the tools come to need it.
        setenv("UD_TEST_TOOL_SCRIPT", script_.c_str(), 1);
        tools_ = {{"A", "UdTestScriptA"}, {"B", "UdTestScriptB"}};
        // Read here, so a derived fixture has to set with_counter_ before it calls this SetUp.
        if (with_counter_) tools_.push_back({"C", "UdTestCount"});
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR "/standalone");
        test_tools_ = LoadLibrary("UdTestTools");
        ASSERT_NE(test_tools_, nullptr);
        // Clears what an earlier test in the same process may have left in the library's counters;
        // blocked() and the concurrency check depend on a fresh start.
        module_function<void (*)()>(test_tools_, "UdTestReset")();
        Hosted::SetUp();
        // A fatal assertion inside Hosted::SetUp returns from that function alone, so it is
        // checked here before going on with a host that may be half built.
        if (HasFatalFailure()) return;
        vrwdud_ = LoadLibrary("VRwdUd");
        ASSERT_NE(vrwdud_, nullptr);
    }
    // Runs after a failed SetUp too, hence the tests for null handles. The order matters: release
    // the blocked probes, wait for their threads, drop the module, close the host, and let go of
    // the tool library last, since probes run code inside it.
    void TearDown() override {
        // Blocked probes end before the host goes.
        if (test_tools_) module_function<void (*)()>(test_tools_, "UdTestRelease")();
        if (vrwdud_) {
            // An EXPECT and not an ASSERT, so that a probe that hangs is reported and the rest of
            // the teardown still runs.
            EXPECT_TRUE(pump_until([&] { return live_threads() == 0; }));
            // Puts back the setting made by the test of failing thread starts, so that it does not
            // carry over to a later test in this process.
            module_function<void (*)(int, int)>(vrwdud_, "UdTesting_FailProbeStarts")(0, 0);
            FreeLibrary(vrwdud_);
        }
        Hosted::TearDown();
        if (test_tools_) FreeLibrary(test_tools_);
        std::filesystem::remove(script_);
    }
    // Replaces the whole script. The temporary stream closes at the end of the statement, so the
    // text is in the file before a discovery starts. A line holds the tool's letter, the address,
    // the server type, then 0 or "block", and optionally a text; "block" holds the probe inside
    // the tool until UdTestRelease.
    void script(const std::string& text) { std::ofstream(script_) << text; }
    // Probe threads still running. This can reach zero before live_records() does: a thread that
    // has posted its result is gone, while its record waits for the panel to handle the message.
    int live_threads() { return module_function<int (*)()>(vrwdud_, "UdTesting_LiveProbeThreads")(); }
    int live_records() { return module_function<int (*)()>(vrwdud_, "UdTesting_LiveProbeRecords")(); }
    // Probes now held inside the test tool. Waiting for this number makes sure that they have
    // really entered the tool, not just been started.
    int blocked() { return module_function<int (*)()>(test_tools_, "UdTestBlocked")(); }
    std::string status() { return text_of(GetDlgItem(panel_, 225)); }
    // The range dialog through the Server menu's "Discover ..." as a person fills it in: the start
    // fields emptied and typed (each moves on by itself after three digits or a "."), the end octet.
    void discover(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                  const std::string& e, bool send_command = false) {
        // The handlers are set up before the command is given, because the click or SendMessage
        // below does not return until the modal loops are over. By the menu route there are two of
        // them, first the menu's and then the dialog's.
        if (!send_command) ui_.while_modal([&](HWND menu) { ui_.choose_menu(menu, {"&Discover ..."}); });
        ui_.while_modal([&, a, b, c, d, e](HWND dlg) {
            // In the order of the arguments: the four start octets, then the end octet, whose id
            // is lower than theirs.
            const int ids[5] = {215, 216, 217, 218, 214};
            const std::string texts[5] = {a, b, c, d, e};
            for (int i = 0; i < 5; ++i) {
                // Emptied first, so that the field holds the typed text alone and not a mixture
                // with what the dialog put there.
                SetDlgItemText(dlg, ids[i], "");
                ui_.type_into(GetDlgItem(dlg, ids[i]), texts[i]);
            }
            ui_.click_control(GetDlgItem(dlg, IDOK));
        });
        // Sending the command directly skips the menu. Either way the discovery has been started
        // on return, and with the direct command the tests read the first status text without
        // pumping.
        if (send_command)
            SendMessage(panel_, WM_COMMAND, 32772, 0);
        else
            ui_.click_control(GetDlgItem(panel_, 9001));
    }
    // Walks the tree by item texts from the root down; the tests take a null result to mean that
    // there is no such item.
    HTREEITEM find(const std::vector<std::string>& path) { return UiDriver::find_tree_item(GetDlgItem(panel_, 205), path); }
    // IsWindowVisible also looks at the parent windows, so the panel itself must be showing for
    // this to be true.
    bool busy_icon_visible() { return IsWindowVisible(GetDlgItem(panel_, 231)) != 0; }
    // Left edge of the status line in the panel: 12 when idle and 44 while the busy icon has its
    // place beside it, a shift of 32 pixels.
    int status_x() { return rect_in_panel(GetDlgItem(panel_, 225)).left; }

    bool with_counter_ = false;
    std::filesystem::path script_;
    // Both handles stay null until their LoadLibrary succeeds; TearDown relies on that to know
    // what there is to release.
    HMODULE test_tools_ = nullptr;
    HMODULE vrwdud_ = nullptr;
};

// Asks eleven addresses. Those ending in 1 to 6 have at least one script line and count as valid,
// 7 to 11 have none and count as invalid: 6 and 5. Address 5 is valid although its type stays
// unknown.
TEST_F(Discovery, ARangeFillsTheTreeUnderTheFoldersAndCompletes) {
    // Types: 2; 3; 4 then 2 -> 4; 1 then 2 -> 2; 1 and 1 -> unknown; 0 then 4 -> 4.
    script("A 127.9.9.1 2 0 /a:1\nA 127.9.9.2 3 0 /a:2\nA 127.9.9.3 4 0 /a:3\nB 127.9.9.3 2 0 /b:3\n"
           "A 127.9.9.4 1 0 /a:4\nB 127.9.9.4 2 0 /b:4\nA 127.9.9.5 1 0\nB 127.9.9.5 1 0\nB 127.9.9.6 4 0 /b:6\n");
    discover("127", "9", "9", "1", "11");
    // Waits for the start of the text only, and compares the whole line afterwards, so wrong
    // counts show up as a readable difference and not as a timeout.
    ASSERT_TRUE(pump_until([&] { return status().rfind("Discovery complete.", 0) == 0; })) << status();
    EXPECT_EQ(status(), "Discovery complete.   (Valid Servers: 6, Invalid Addresses: 5)");
    EXPECT_NE(find({"Network", "Windows NT Servers", "127.9.9.1 (127.9.9.1)"}), nullptr);
    EXPECT_NE(find({"Network", "Windows NT Servers", "127.9.9.4 (127.9.9.4)"}), nullptr);
    EXPECT_NE(find({"Network", "NetWare Servers", "127.9.9.2 (127.9.9.2)"}), nullptr);
    EXPECT_NE(find({"Network", "Unix Servers", "127.9.9.3 (127.9.9.3)"}), nullptr);
    EXPECT_NE(find({"Network", "Unix Servers", "127.9.9.6 (127.9.9.6)"}), nullptr);
    EXPECT_NE(find({"Network", "Servers of Unknown Types", "127.9.9.5 (127.9.9.5)"}), nullptr);
    EXPECT_FALSE(busy_icon_visible());
    EXPECT_EQ(status_x(), 12);
    // On completion the records of all the probes are gone, those of the silent addresses
    // included.
    EXPECT_EQ(live_records(), 0);
    // The server with both tools lists both.
    HWND tree = GetDlgItem(panel_, 205);
    ASSERT_TRUE(ui_.click_tree_item(tree, find({"Network", "Unix Servers", "127.9.9.3 (127.9.9.3)"})));
    // Lets the panel handle the new selection before the tool list is counted.
    host_->pump();
    EXPECT_EQ(SendMessage(GetDlgItem(panel_, 206), LVM_GETITEMCOUNT, 0, 0), 2);
    UiDriver::snapshot(host_->frame(), "standalone_discovered");
}

TEST_F(Discovery, WhileRunningTheIconBlinksTheMenusChangeAndStopEndsIt) {
    script("A 127.9.9.1 2 block\nA 127.9.9.2 2 block\n");
    // Empties the log, so that the cursors examined at the end come from this discovery.
    ui_.take_service_log();
    discover("127", "9", "9", "1", "2", true);
    // Read before any pumping: both probes are outstanding, and nothing has been counted yet.
    EXPECT_EQ(status(), "Discovery in process  (Valid Servers: 0, Invalid Addresses: 0, Not Responding:2)");
    // With both probes inside the tool neither can answer before the stop, which makes the count
    // of 2 cancelled certain.
    ASSERT_TRUE(pump_until([&] { return blocked() == 2; }));
    EXPECT_TRUE(busy_icon_visible());
    EXPECT_EQ(status_x(), 44);
    UiDriver::snapshot(host_->frame(), "standalone_discovering");
    // The blink follows the driver's clock, so no real time passes. Each step of 1000 turns the
    // icon over: shown, hidden, shown.
    ui_.advance(1000);
    EXPECT_FALSE(busy_icon_visible());
    ui_.advance(1000);
    EXPECT_TRUE(busy_icon_visible());
    activate();
    // Discover and Add are greyed while a discovery runs and Stop is available; after the stop the
    // same three items must be the other way round.
    EXPECT_EQ(menu_states(ui_, *host_, GetDlgItem(panel_, 9001), {32772, 32773, 32794}),
              (std::vector<ItemState>{{false, false}, {false, false}, {true, false}}));
    // Registered beforehand, because the question comes up inside the SendMessage that follows.
    ui_.expect_message_box(ExpectedBox{"Stop the rest of the discovery process ?", {}, {}, IDYES, {}});
    SendMessage(panel_, WM_COMMAND, 32794, 0);
    EXPECT_EQ(status(), "Discovery cancelled.(Valid Servers: 0, Invalid Addresses: 0, Cancelled: 2)");
    EXPECT_FALSE(busy_icon_visible());
    EXPECT_EQ(status_x(), 12);
    // One more blink period after the stop: a timer left running would bring the icon back here.
    ui_.advance(1000);
    EXPECT_FALSE(busy_icon_visible());
    EXPECT_EQ(menu_states(ui_, *host_, GetDlgItem(panel_, 9001), {32772, 32773, 32794}),
              (std::vector<ItemState>{{true, false}, {true, false}, {false, false}}));
    // The cursor: busy while running, the arrow after.
    const auto log = ui_.take_service_log();
    // At least two changes, one to the busy cursor and one back. The last must be the arrow, or
    // the panel would go on looking busy.
    ASSERT_GE(log.cursors.size(), 2u);
    EXPECT_EQ(log.cursors.back(), LoadCursor(nullptr, IDC_ARROW));
    EXPECT_NE(std::find(log.cursors.begin(), log.cursors.end(), LoadCursor(nullptr, IDC_APPSTARTING)), log.cursors.end());
    // Released later, the probes are not counted and free their records.
    module_function<void (*)()>(test_tools_, "UdTestRelease")();
    // Waits for the records as well as the threads, so that the late results have been dealt with
    // before the text and the tree are shown to be unchanged.
    ASSERT_TRUE(pump_until([&] { return live_threads() == 0 && live_records() == 0; }));
    EXPECT_EQ(status(), "Discovery cancelled.(Valid Servers: 0, Invalid Addresses: 0, Cancelled: 2)");
    EXPECT_EQ(find({"Network", "Windows NT Servers", "127.9.9.1 (127.9.9.1)"}), nullptr);
}

// Five probes, three answering at once and two blocked. It follows the three answers that lie in
// the message queue when the user stops, and then runs a second discovery while the blocked probes
// of the first are still alive.
TEST_F(Discovery, ResultsPostedBeforeTheStopAreCountedAfterItAndLateOnesNot) {
    script("A 127.9.9.1 2 0\nA 127.9.9.2 2 0\nA 127.9.9.3 2 0\nA 127.9.9.4 2 block\nA 127.9.9.5 2 block\n"
           "A 127.9.9.10 2 0\nA 127.9.9.11 3 0\n");
    discover("127", "9", "9", "1", "5", true);
    // The three fast answers are posted while the test does not pump.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Sleeps without pumping, to keep the answers in the queue. Both conditions are needed: two
    // blocked probes alone would not show that the fast ones have posted, and two live threads
    // alone would not show that they are the blocked ones.
    while ((live_threads() != 2 || blocked() != 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop also ends at its deadline, so the state is checked before the test builds on it.
    ASSERT_EQ(live_threads(), 2);
    ui_.expect_message_box(ExpectedBox{"Stop the rest of the discovery process ?", {}, {}, IDYES, {}});
    SendMessage(panel_, WM_COMMAND, 32794, 0);
    // At this moment none of the posted answers has been handled, so all five count as cancelled.
    EXPECT_EQ(status(), "Discovery cancelled.(Valid Servers: 0, Invalid Addresses: 0, Cancelled: 5)");
    host_->pump();
    // Pumping delivers the three posted answers: each moves one address from cancelled to valid, 0
    // and 5 becoming 3 and 2.
    EXPECT_EQ(status(), "Discovery cancelled.(Valid Servers: 3, Invalid Addresses: 0, Cancelled: 2)");
    EXPECT_NE(find({"Network", "Windows NT Servers", "127.9.9.3 (127.9.9.3)"}), nullptr);
    // The two records left belong to the blocked probes, which still use them.
    EXPECT_EQ(live_records(), 2);
    // A second discovery meanwhile is not disturbed by the first one's probes.
    discover("127", "9", "9", "10", "12", true);
    // The new range has its own counts: addresses 10 and 11 answer and 12 has no script line,
    // giving 2 and 1.
    ASSERT_TRUE(pump_until([&] { return status().rfind("Discovery complete.", 0) == 0; })) << status();
    module_function<void (*)()>(test_tools_, "UdTestRelease")();
    ASSERT_TRUE(pump_until([&] { return live_threads() == 0 && live_records() == 0; }));
    // Read again after the first discovery's probes have ended: their late answers must not raise
    // the second one's count or put a server in the tree.
    EXPECT_EQ(status(), "Discovery complete.   (Valid Servers: 2, Invalid Addresses: 1)");
    EXPECT_EQ(find({"Network", "Windows NT Servers", "127.9.9.4 (127.9.9.4)"}), nullptr);
    EXPECT_NE(find({"Network", "NetWare Servers", "127.9.9.11 (127.9.9.11)"}), nullptr);
}

TEST_F(Discovery, ThreadsThatCannotStartCountAsInvalidAndTheDiscoveryCompletes) {
    std::string text;
    for (int i = 1; i <= 10; ++i) text += "A 127.9.9." + std::to_string(i) + " 2 0\n";
    script(text);
    // Has to be set before the probes are started. With 2 and 1, five of the ten starts fail;
    // address 1 is found and address 2 is not.
    module_function<void (*)(int, int)>(vrwdud_, "UdTesting_FailProbeStarts")(2, 1);
    discover("127", "9", "9", "1", "10", true);
    // Reaching this text at all is half of the test: a failed start that was not counted would
    // leave the discovery waiting for an answer that cannot come.
    ASSERT_TRUE(pump_until([&] { return status().rfind("Discovery complete.", 0) == 0; })) << status();
    EXPECT_EQ(status(), "Discovery complete.   (Valid Servers: 5, Invalid Addresses: 5)");
    EXPECT_NE(find({"Network", "Windows NT Servers", "127.9.9.1 (127.9.9.1)"}), nullptr);
    EXPECT_EQ(find({"Network", "Windows NT Servers", "127.9.9.2 (127.9.9.2)"}), nullptr);
}

// With the counting tool, whose calls wait for one another.
class DiscoveryCounting : public Discovery {
protected:
    void SetUp() override {
        // Set before the base SetUp runs, since that is where the tool list is put together.
        with_counter_ = true;
        Discovery::SetUp();
    }
};

// Both ends of the range belong to it, so 0 to 255 makes 256 probes. The script is empty and no
// tool reports a server, so all of them end as invalid.
TEST_F(DiscoveryCounting, TheWholeRangeUsesEverySlotAndTheCallsRunSideBySide) {
    discover("127", "9", "9", "0", "255", true);
    EXPECT_EQ(status(), "Discovery in process  (Valid Servers: 0, Invalid Addresses: 0, Not Responding:256)");
    ASSERT_TRUE(pump_until([&] { return status().rfind("Discovery complete.", 0) == 0; })) << status();
    EXPECT_EQ(status(), "Discovery complete.   (Valid Servers: 0, Invalid Addresses: 256)");
    // Calls made one after another would give a maximum of 1; anything higher shows that at least
    // two were inside the tool together.
    EXPECT_GT(module_function<int (*)()>(test_tools_, "UdTestMaxConcurrent")(), 1);
}

// The lower limit in the message is the start octet just typed, 20, so an end of 10 is refused.
// The dialog must stay open with the entry kept and the focus on it. The findings are held in
// locals and checked once the modal loop is over.
TEST_F(Discovery, TheRangeDialogRefusesAnEndBelowTheStart) {
    bool focused_end = false;
    std::string end_text;
    ui_.while_modal([&](HWND dlg) {
        SetDlgItemText(dlg, 218, "");
        ui_.type_into(GetDlgItem(dlg, 218), "20");
        SetDlgItemText(dlg, 214, "");
        ui_.type_into(GetDlgItem(dlg, 214), "10");
        ui_.expect_message_box(ExpectedBox{"Please enter an integer between 20 and 255.", {}, {}, IDOK, {}});
        UiDriver::snapshot(dlg, "standalone_range_dialog");
        ui_.click_control(GetDlgItem(dlg, IDOK));
        ui_.pump();
        focused_end = GetFocus() == GetDlgItem(dlg, 214);
        end_text = text_of(GetDlgItem(dlg, 214));
        ui_.click_control(GetDlgItem(dlg, IDCANCEL));
    });
    SendMessage(panel_, WM_COMMAND, 32772, 0);
    EXPECT_TRUE(focused_end);
    EXPECT_EQ(end_text, "10");
    EXPECT_FALSE(busy_icon_visible());
}

// ---- Add ----

// The Add Server dialog filled as a person does: the kind, then the texts typed into emptied fields.
struct AddInput {
    // Chooses the fields that add() fills and thereby how many texts are needed: two when set,
    // four otherwise.
    bool ipx = false;
    std::vector<std::string> texts;  // four octets, or network and node
};

// Adds the Add Server dialog to the discovery fixture. The tests of both address dialogs, the view
// options and the tool icons use it too, some of them to get a known server into the tree.
class Adding : public Discovery {
protected:
    void add(const AddInput& in) {
        ui_.while_modal([&, in](HWND dlg) {
            // The kind comes first, because it decides which fields are enabled; typing into the
            // other kind's fields would reach disabled controls.
            ui_.click_control(GetDlgItem(dlg, in.ipx ? 222 : 221)); ui_.pump();
            const std::vector<int> ids = in.ipx ? std::vector<int>{219, 220} : std::vector<int>{207, 208, 209, 210};
            for (size_t i = 0; i < ids.size(); ++i) {
                SetDlgItemText(dlg, ids[i], "");
                ui_.type_into(GetDlgItem(dlg, ids[i]), in.texts[i]);
            }
            ui_.click_control(GetDlgItem(dlg, IDOK));
        });
        // Returns when the dialog has closed, while the address is still being verified, so
        // callers can see the "Verifying" text and must then wait for the result.
        SendMessage(panel_, WM_COMMAND, 32773, 0);
    }
};

TEST_F(Adding, AnAnsweringAddressIsAddedNormalisedAndReplacesItsOldRecord) {
    script("A 10.0.0.1 2 0 /first\nB 10.0.0.1 2 0 /second\nA 0x0000000A00C0FFEE0001 3 0 /ipx\n");
    ui_.take_service_log();
    // The leading zero is dropped and the octet read as decimal: "010" becomes 10, not the octal
    // 8.
    add({false, {"010", "0", "0", "1"}});
    EXPECT_EQ(status(), "Verifying the address 10.0.0.1 for adding a server.  Please wait ...");
    ASSERT_TRUE(pump_until([&] { return status().rfind("Server with", 0) == 0; })) << status();
    EXPECT_EQ(status(), "Server with address 10.0.0.1 added.");
    // One tone for the whole add, although two tools answered. The silent address further down
    // gives the same single tone.
    EXPECT_EQ(ui_.take_service_log().tones, (std::vector<std::pair<DWORD, DWORD>>{{256, 100}}));
    EXPECT_NE(find({"Network", "Windows NT Servers", "10.0.0.1 (10.0.0.1)"}), nullptr);
    // Added again: the old record is replaced, one item.
    add({false, {"10", "0", "0", "1"}});
    // The wanted text equals that of the first add, so the wait also asks for no live records,
    // which shows that the second probe's result has been handled.
    ASSERT_TRUE(pump_until([&] { return live_records() == 0 && status() == "Server with address 10.0.0.1 added."; }, 5)) << status() << " " << live_records();
    host_->pump();
    HTREEITEM nt = find({"Network", "Windows NT Servers"});
    // Asks for the sibling after the folder's first child. Zero means that the second add left no
    // duplicate beside the first.
    EXPECT_EQ(SendMessage(GetDlgItem(panel_, 205), TVM_GETNEXTITEM, TVGN_NEXT,
                          SendMessage(GetDlgItem(panel_, 205), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(nt))),
              0);
    // An IPX/SPX address: upper-case digits, no reverse lookup.
    add({true, {"0000000a", "00c0ffee0001"}});
    // Network and node are joined into one number behind 0x, 8 digits and then 12, and the
    // lower-case input comes out in upper case, as the script line has it. The address also serves
    // as the name.
    ASSERT_TRUE(pump_until([&] { return status() == "Server with address 0x0000000A00C0FFEE0001 added."; })) << status();
    EXPECT_NE(find({"Network", "NetWare Servers", "0x0000000A00C0FFEE0001 (0x0000000A00C0FFEE0001)"}), nullptr);
    UiDriver::snapshot(host_->frame(), "standalone_added");
    // A silent address.
    ui_.take_service_log();
    add({false, {"10", "0", "0", "2"}});
    // "Address" at the start tells the refusal from both "Verifying the address" and "Server with
    // address".
    ASSERT_TRUE(pump_until([&] { return status().rfind("Address", 0) == 0; })) << status();
    EXPECT_EQ(status(), "Address 10.0.0.2 not responding to the registered tools.");
    EXPECT_EQ(ui_.take_service_log().tones, (std::vector<std::pair<DWORD, DWORD>>{{256, 100}}));
    EXPECT_FALSE(busy_icon_visible());
}

TEST_F(Adding, TheOctetRuleAsKeysAreTyped) {
    struct Row {
        // The control that gets the text; focus below is the control expected to have the focus
        // afterwards, which is the same one when the field does not move on.
        int field;
        std::string typed;
        // Setting the text in one piece brings the dialog the finished string at once. Typed key
        // by key, "1234" would have moved on after the third digit and the cut would not be seen.
        bool pasted;  // set as one text (as a paste gives it), not typed
        std::string text;
        int focus;
        size_t tones;
    } rows[] = {
        {207, "127", false, "127", 208, 0},   // three digits move on
        {207, "1234", true, "123", 208, 2},   // four: double beep, cut, move on
        {207, "12.", false, "12", 208, 0},    // a point at the end moves on
        {207, "1.2", true, "12", 207, 2},     // a point inside: removed, double beep, stays
        {210, "255", false, "255", 210, 0},   // the last field has no next field
    };
    std::vector<std::string> problems;
    ui_.while_modal([&](HWND dlg) {
        UiDriver::snapshot(dlg, "standalone_add_dialog");
        for (const Row& r : rows) {
            SetDlgItemText(dlg, r.field, "");
            // Setting a text does not move the focus, so it is placed here; otherwise a pasted row
            // would start from wherever the previous row ended.
            SetFocus(GetDlgItem(dlg, r.field));
            ui_.take_service_log();
            if (r.pasted)
                SetDlgItemText(dlg, r.field, r.typed.c_str());
            else
                ui_.type_into(GetDlgItem(dlg, r.field), r.typed);
            const auto log = ui_.take_service_log();
            const std::string text = text_of(GetDlgItem(dlg, r.field));
            // Rows that differ are collected and reported together after the dialog has closed, so
            // one bad row does not hide the others.
            if (text != r.text || GetFocus() != GetDlgItem(dlg, r.focus) || log.tones.size() != r.tones)
                problems.push_back(r.typed + " -> \"" + text + "\" focus " + std::to_string(GetDlgCtrlID(GetFocus())) +
                                   " tones " + std::to_string(log.tones.size()));
        }
        // The kind: IPX/SPX enables network and node and disables the octets.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 219)));
        // Picking IPX/SPX must swap the enabled fields: network and node on, octets off.
        ui_.click_control(GetDlgItem(dlg, 222)); ui_.pump();
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 219)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 220)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 207)));
        // Network and node take what an IPX address holds: a digit past it is cut, and said.
        const struct {
            int field;
            std::string typed, text, message;
        } full[] = {{219, "0000000A1", "0000000A", "Please enter a hexadecimal number of 8 digits."},
                    {220, "00C0FFEE0001F", "00C0FFEE0001", "Please enter a hexadecimal number of 12 digits."}};
        for (const auto& f : full) {
            SetDlgItemText(dlg, f.field, "");
            // The box appears while the last digit is being typed, so it must be expected before
            // the typing starts.
            ui_.expect_message_box(ExpectedBox{f.message, {}, {}, IDOK, {}});
            ui_.type_into(GetDlgItem(dlg, f.field), f.typed);
            ui_.pump();
            EXPECT_EQ(text_of(GetDlgItem(dlg, f.field)), f.text);
        }
        ui_.take_service_log();
        ui_.click_control(GetDlgItem(dlg, 223)); ui_.pump();
        const auto help = ui_.take_service_log().help;
        // Guards the index that follows: exactly one help call must have been logged for the
        // click.
        ASSERT_EQ(help.size(), 1u);
        EXPECT_EQ(help[0].command, static_cast<UINT>(HELP_CONTEXT));
        EXPECT_EQ(help[0].data, 36866u);
        ui_.click_control(GetDlgItem(dlg, IDCANCEL));
    });
    SendMessage(panel_, WM_COMMAND, 32773, 0);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

// In each row one field is wrong, and both the message and the focus must point at it. "1234567"
// is a digit short of 8, whereas "12345G78" has the right length and fails on the G, which gives
// the other message.
TEST_F(Adding, ValidationStopsAtTheFirstBadFieldWithItFocused) {
    struct Row {
        bool ipx;
        std::vector<std::string> texts;
        const char* message;
        int focus;
    } rows[] = {
        {false, {"1", "", "3", "4"}, "Please enter a positive integer, less than 256.", 208},
        {false, {"1", "2", "256", "4"}, "Please enter a positive integer, less than 256.", 209},
        {true, {"1234567", "123456789012"}, "Please enter a hexadecimal number of 8 digits.", 219},
        {true, {"12345678", "12345678901"}, "Please enter a hexadecimal number of 12 digits.", 220},
        {true, {"12345G78", "123456789012"}, "Please enter a hexadecimal number.", 219},
    };
    std::vector<std::string> problems;
    ui_.while_modal([&](HWND dlg) {
        for (const Row& r : rows) {
            ui_.click_control(GetDlgItem(dlg, r.ipx ? 222 : 221)); ui_.pump();
            const std::vector<int> ids = r.ipx ? std::vector<int>{219, 220} : std::vector<int>{207, 208, 209, 210};
            for (size_t i = 0; i < ids.size(); ++i) SetDlgItemText(dlg, ids[i], r.texts[i].c_str());
            ui_.expect_message_box(ExpectedBox{r.message, {}, {}, IDOK, {}});
            ui_.click_control(GetDlgItem(dlg, IDOK));
            ui_.pump();
            // If OK accepted a bad entry the dialog is gone, and the remaining rows would be
            // working on a dead window.
            if (!IsWindow(dlg)) return;
            if (GetFocus() != GetDlgItem(dlg, r.focus)) problems.push_back(std::string(r.message) + " focus");
        }
        ui_.click_control(GetDlgItem(dlg, IDCANCEL));
    });
    SendMessage(panel_, WM_COMMAND, 32773, 0);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    // None of the refused entries may have started a verification.
    EXPECT_EQ(status(), "");
}

// A whole address typed in one go, its dots typed too: each field moves on by itself after three
// digits, and a dot typed right after that does not move on again. In both dialogs.
TEST_F(Adding, AnAddressTypedWithItsDotsLandsInItsFields) {
    const struct {
        UINT command;
        std::vector<int> fields;
    } dialogs[] = {{32772, {215, 216, 217, 218}}, {32773, {207, 208, 209, 210}}};
    for (const auto& d : dialogs) {
        std::vector<std::string> texts;
        // A value that no run is expected to give, so the check for 0 fails if the handler did not
        // run.
        size_t tones = 99;
        ui_.while_modal([&](HWND dlg) {
            SetFocus(GetDlgItem(dlg, d.fields[0]));
            // Selects what the field holds, so that the first key replaces it.
            SendDlgItemMessage(dlg, d.fields[0], EM_SETSEL, 0, -1);
            ui_.take_service_log();
            // Key by key, each taken before the next (a person's typing reaches the field that has
            // the focus by then).
            for (char key : std::string("127.152.124.10")) {
                // After "127" the focus is already in the second field when the dot arrives. That
                // dot must be swallowed without a tone; otherwise "152" would land one field too
                // far.
                ui_.type(std::string(1, key));
                ui_.pump();
            }
            tones = ui_.take_service_log().tones.size();
            for (int id : d.fields) texts.push_back(text_of(GetDlgItem(dlg, id)));
            // The range dialog repeats the first three start octets in front of the end field, so
            // they are checked there as well.
            if (d.command == 32772)
                for (int id : {211, 212, 213}) texts.push_back(text_of(GetDlgItem(dlg, id)));
            ui_.click_control(GetDlgItem(dlg, IDCANCEL));
        });
        SendMessage(panel_, WM_COMMAND, d.command, 0);
        std::vector<std::string> expected{"127", "152", "124", "10"};
        if (d.command == 32772) expected.insert(expected.end(), {"127", "152", "124"});
        EXPECT_EQ(texts, expected) << d.command;
        EXPECT_EQ(tones, 0u) << d.command;
    }
}

// A range field that holds no integer is named in the refusal, and it has the focus.
TEST_F(Adding, TheRangeDialogNamesTheFieldThatHoldsNoInteger) {
    bool focused = false, open = false;
    ui_.while_modal([&](HWND dlg) {
        // The third start octet is left empty; the message has to name that very field.
        SetDlgItemText(dlg, 217, "");
        ui_.expect_message_box(ExpectedBox{"Please enter an integer as the start address's third number.", {}, {}, IDOK, {}});
        ui_.click_control(GetDlgItem(dlg, IDOK));
        ui_.pump();
        // Recorded before the dialog is cancelled, to show that the refusal kept it open.
        open = IsWindow(dlg);
        focused = GetFocus() == GetDlgItem(dlg, 217);
        if (open) ui_.click_control(GetDlgItem(dlg, IDCANCEL));
    });
    SendMessage(panel_, WM_COMMAND, 32772, 0);
    EXPECT_TRUE(open);
    EXPECT_TRUE(focused);
    EXPECT_EQ(status(), "");
}

TEST_F(Adding, TheRangeDialogMirrorsTheStartAndHasItsHelp) {
    std::string mirrored;
    ui_.while_modal([&](HWND dlg) {
        SetDlgItemText(dlg, 215, "");
        ui_.type_into(GetDlgItem(dlg, 215), "127");
        ui_.type_into(GetDlgItem(dlg, 216), "");
        SetDlgItemText(dlg, 216, "");
        // The point ends the field and is taken out again, so the repeated octet is "5" and the
        // joined text is "127.5".
        ui_.type_into(GetDlgItem(dlg, 216), "5.");
        mirrored = text_of(GetDlgItem(dlg, 211)) + "." + text_of(GetDlgItem(dlg, 212));
        ui_.take_service_log();
        // Help is control 3 in this dialog, unlike 223 in the Add dialog, and it leads to another
        // help context.
        ui_.click_control(GetDlgItem(dlg, 3)); ui_.pump();
        const auto help = ui_.take_service_log().help;
        ASSERT_EQ(help.size(), 1u);
        EXPECT_EQ(help[0].data, 36867u);
        ui_.click_control(GetDlgItem(dlg, IDCANCEL));
    });
    SendMessage(panel_, WM_COMMAND, 32772, 0);
    EXPECT_EQ(mirrored, "127.5");
}

// ---- View Options ----

// The image index of each item of a list view.
std::vector<int> tool_images(HWND list) {
    std::vector<int> out;
    for (int i = 0; i < SendMessage(list, LVM_GETITEMCOUNT, 0, 0); ++i) {
        LVITEM it{};
        // Asks for the image index alone, so no text buffer is needed.
        it.mask = LVIF_IMAGE;
        it.iItem = i;
        SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
        out.push_back(it.iImage);
    }
    return out;
}


TEST_F(Adding, ViewOptionsCancelRestoresAndOkHidesTheServersOfUnselectedTools) {
    // Just tool B knows this server, so unticking B must be enough to hide it.
    script("B 10.0.0.5 2 0 /b\n");
    add({false, {"10", "0", "0", "5"}});
    ASSERT_TRUE(pump_until([&] { return status() == "Server with address 10.0.0.5 added."; })) << status();
    // Choice 0 greys the list and its buttons; Unselect All, then Cancel, leaves the selection.
    ui_.while_modal([&](HWND dlg) {
        // These ids belong to the dialog: 231 here is one of the list's buttons, not the panel's
        // busy icon.
        HWND list = GetDlgItem(dlg, 234);
        EXPECT_TRUE(IsDlgButtonChecked(dlg, 226));
        EXPECT_FALSE(IsWindowEnabled(list));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 231)));
        ui_.click_control(GetDlgItem(dlg, 227)); ui_.pump();
        EXPECT_TRUE(IsWindowEnabled(list));
        ui_.click_control(GetDlgItem(dlg, 233)); ui_.pump();
        // In this list image 0 is a ticked tool and 1 an unticked one.
        EXPECT_EQ(tool_images(list), (std::vector<int>{1, 1}));
        ui_.take_service_log();
        ui_.click_control(GetDlgItem(dlg, 3)); ui_.pump();
        const auto help = ui_.take_service_log().help;
        EXPECT_EQ(help.size() == 1 ? help[0].data : 0u, 36868u);
        ui_.click_control(GetDlgItem(dlg, IDCANCEL));
    });
    SendMessage(panel_, WM_COMMAND, 32787, 0);
    // Selected only, B unticked by a click on its row: the server that only B knows is hidden.
    ui_.while_modal([&](HWND dlg) {
        HWND list = GetDlgItem(dlg, 234);
        // Both tools are ticked again, so Cancel has thrown away the Unselect All of the first
        // visit.
        EXPECT_EQ(tool_images(list), (std::vector<int>{0, 0}));
        ui_.click_control(GetDlgItem(dlg, 227)); ui_.pump();
        ui_.click_list_item(list, UiDriver::find_list_item(list, "Tool B"));
        ui_.pump();
        EXPECT_EQ(tool_images(list), (std::vector<int>{0, 1}));
        UiDriver::snapshot(dlg, "standalone_view_options");
        ui_.click_control(GetDlgItem(dlg, IDOK));
    });
    SendMessage(panel_, WM_COMMAND, 32787, 0);
    // The address was found a moment ago through B. It is gone from the tree as soon as the
    // command returns, with no new discovery.
    EXPECT_EQ(find({"Network", "Windows NT Servers", "10.0.0.5 (10.0.0.5)"}), nullptr);
    // The choice is kept: the dialog opens again on "selected tools only".
    bool selected_only = false;
    ui_.while_modal([&](HWND dlg) {
        selected_only = IsDlgButtonChecked(dlg, 227) != 0;
        ui_.click_control(GetDlgItem(dlg, IDCANCEL));
    });
    SendMessage(panel_, WM_COMMAND, 32787, 0);
    EXPECT_TRUE(selected_only);
}

// ---- Tool icons ----

TEST_F(Adding, EachToolsOwnIconsFollowTheGenericOnes) {
    script("A 10.0.0.7 2 0\nB 10.0.0.7 2 0\n");
    add({false, {"10", "0", "0", "7"}});
    ASSERT_TRUE(pump_until([&] { return status() == "Server with address 10.0.0.7 added."; })) << status();
    HWND list = GetDlgItem(panel_, 206);
    // Each tool has an index of its own behind the generic images. The number must also hold in
    // the small icon view, because an item has one index for both image lists.
    EXPECT_EQ(tool_images(list), (std::vector<int>{2, 3}));
    SendMessage(panel_, WM_COMMAND, 32793, 0);  // small icons
    EXPECT_EQ(tool_images(list), (std::vector<int>{2, 3}));
    EXPECT_EQ(GetWindowLong(list, GWL_STYLE) & LVS_TYPEMASK, LVS_SMALLICON);
    SendMessage(panel_, WM_COMMAND, 32792, 0);
    UiDriver::snapshot(host_->frame(), "standalone_tool_icons");
}

// An 8-bit picture gives the generic icon silently; a file whose header claims more than it holds
// and a missing file give 32815 with the path.
class DamagedIcons : public Adding {
protected:
    void SetUp() override {
        // Assigned before the base SetUp, which opens the host: the pictures must be in place and
        // the message boxes expected by the time the tools' icons are loaded.
        before_open_ = [this] {
            install_file("eight_bit.bmp", "C:\\icons\\big.bmp");
            install_file("truncated.bmp", "C:\\icons\\small.bmp");
            // Two equal boxes, in line with the two tools of this fixture, and none for big.bmp.
            for (int i = 0; i < 2; ++i)
                ui_.expect_message_box(ExpectedBox{"Could not load bitmap file 'C:\\icons\\small.bmp'.\nGeneric icon will be used.",
                                                   {}, {}, IDOK, {}});
        };
        Adding::SetUp();
    }
};

TEST_F(DamagedIcons, GiveTheGenericIcon) {
    script("A 10.0.0.7 2 0\nB 10.0.0.7 2 0\n");
    add({false, {"10", "0", "0", "7"}});
    ASSERT_TRUE(pump_until([&] { return status() == "Server with address 10.0.0.7 added."; })) << status();
    HWND list = GetDlgItem(panel_, 206);
    // Both tools fall back to index 0, in the large view because of the 8-bit picture and in the
    // small view because of the truncated one.
    EXPECT_EQ(tool_images(list), (std::vector<int>{0, 0}));
    SendMessage(panel_, WM_COMMAND, 32793, 0);
    EXPECT_EQ(tool_images(list), (std::vector<int>{0, 0}));
}

}  // namespace
