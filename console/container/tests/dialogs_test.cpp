// The settings and server dialogs in process on the core's test double: Options (range refusals
// with the registry unchanged, the refresh check box's question, the unit), the watchdog timeout,
// the servers managed over the chassis bus and the paging configuration (compaction, the length
// limit, OK and Test Page after a change only, refused writes, an incomplete read).
#include <fstream>
#include <string>
#include <vector>

#include "dialogs.h"
#include "quor_frame_fixture.h"
#include "server_access.h"
#include "ui/controls/edit.h"

namespace {

using quor_testing::kServerPath;
using rwd::ui::testing::UiDriver;

const char kSettings[] = "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor";

class QuorDialogs : public quor_testing::QuorFrame {
protected:
    // Writes the value straight to the registry without the program's own range check, so a test
    // decides what the dialog finds. It returns void because ASSERT_EQ needs that.
    static void SetInterval(DWORD seconds) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        RegSetValueEx(key, "Refresh Interval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), sizeof seconds);
        RegCloseKey(key);
    }
    // Reads the raw registry value, unlike ReadRefreshInterval, which turns unusable values into
    // 10. A missing key or value gives 0, which differs from the intervals the tests expect.
    static DWORD StoredInterval() {
        HKEY key = nullptr;
        DWORD value = 0, size = sizeof value;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
        if (RegQueryValueEx(key, "Refresh Interval", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
            value = 0;
        RegCloseKey(key);
        return value;
    }
    static std::string Text(HWND dlg, int id) {
        char buf[256] = {};
        ::GetDlgItemText(dlg, id, buf, sizeof buf);
        return buf;
    }
    static bool Enabled(HWND dlg, int id) { return ::IsWindowEnabled(::GetDlgItem(dlg, id)); }
    // The caller owns the returned reference and must release it. A failed creation is reported by
    // EXPECT_EQ, which lets the function go on to return its value, where ASSERT_EQ would not
    // compile.
    IKdxCore* NewCore() {
        IKdxCore* core = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_ALL, IID_IKdxCore, reinterpret_cast<void**>(&core)), S_OK);
        return core;
    }
};

// Out of range or empty: the standard box, the dialog stays, nothing written; then 30 and
// Fahrenheit are stored, and the dialog shows them next time.
TEST_F(QuorDialogs, OptionsRefusesAnIntervalOutOfRangeAndStoresAGoodOne) {
    SetInterval(20);
    OpenFrame();
    // Below the lower bound of 5, above the upper bound of 3600, and no number at all.
    for (const char* bad : {"4", "3601", ""}) {
        // The steps are handed over before the command is sent, since SendMessage does not return
        // until the modal dialog has closed.
        driver_.while_modal([&, bad](HWND dlg) {
            // The dialog is opened anew in each round, so finding 20 again shows that the previous
            // bad entry was not kept.
            EXPECT_EQ(Text(dlg, IDC_OPT_INTERVAL), "20");
            EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_OPT_CELSIUS), static_cast<UINT>(BST_CHECKED));
            ::SetDlgItemText(dlg, IDC_OPT_INTERVAL, bad);
            driver_.expect_message_box({std::nullopt, std::nullopt, std::nullopt, IDOK});
            EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDOK)));
            driver_.pump();
            // The box came up and was answered, while the dialog is still visible and the registry
            // still holds 20.
            EXPECT_EQ(driver_.pending_message_boxes(), 0u) << bad;
            EXPECT_TRUE(::IsWindowVisible(dlg)) << bad;
            EXPECT_EQ(StoredInterval(), 20u) << bad;
            if (std::string(bad) == "4") UiDriver::snapshot(dlg, "quor_options");
            // The refused OK left the dialog open, so Cancel is needed to end it and let
            // SendMessage return.
            EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDCANCEL)));
        });
        frame_->SendMessage(WM_COMMAND, ID_VIEW_OPTIONS);
        pump();
    }
    driver_.while_modal([&](HWND dlg) {
        ::SetDlgItemText(dlg, IDC_OPT_INTERVAL, "30");
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDC_OPT_FAHRENHEIT)));
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDOK)));
    });
    frame_->SendMessage(WM_COMMAND, ID_VIEW_OPTIONS);
    pump();
    // OK reaches three places: the registry holds 30 seconds, the unit is switched, and the
    // running frame has its interval in milliseconds, 30 * 1000 = 30000.
    EXPECT_EQ(StoredInterval(), 30u);
    EXPECT_TRUE(IsTemperatureFahrenheit());
    EXPECT_EQ(frame_->m_nRefreshInterval, 30000);
    driver_.while_modal([&](HWND dlg) {
        EXPECT_EQ(Text(dlg, IDC_OPT_INTERVAL), "30");
        EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_OPT_FAHRENHEIT), static_cast<UINT>(BST_CHECKED));
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDCANCEL)));
    });
    frame_->SendMessage(WM_COMMAND, ID_VIEW_OPTIONS);
    pump();
    // The word in lower case is not the unit: Celsius, and OK stores "Celsius".
    SetString(kSettings, "Temperature Type", "fahrenheit");
    // The comparison minds the case, so "fahrenheit" does not count as the unit although the
    // dialog had just chosen Fahrenheit.
    EXPECT_FALSE(IsTemperatureFahrenheit());
}

// Unchecking asks 32837: No checks it again and keeps the edit, Yes disables the edit; OK stores the
// interval the edit still shows and the frame takes the flag.
TEST_F(QuorDialogs, UncheckingTheRefreshAsksFirst) {
    SetInterval(15);
    OpenFrame();
    const std::string question =
        "Disabling the refresh interval will stop the application from automatically updating the server's health status.  "
        "You must then use the Refresh menu option to update server health information.\r\rDo you still want to disable the "
        "refresh interval?";
    driver_.while_modal([&](HWND dlg) {
        // The click itself raises the question, so the expected box and its answer must be queued
        // first.
        driver_.expect_message_box({question, std::nullopt, MB_YESNO | MB_ICONQUESTION, IDNO});
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDC_OPT_REFRESH)));
        driver_.pump();
        // The click had already cleared the check box, and the answer No has to set it again.
        EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_OPT_REFRESH), static_cast<UINT>(BST_CHECKED));
        EXPECT_TRUE(Enabled(dlg, IDC_OPT_INTERVAL));
        driver_.expect_message_box({question, std::nullopt, MB_YESNO | MB_ICONQUESTION, IDYES});
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDC_OPT_REFRESH)));
        driver_.pump();
        EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_OPT_REFRESH), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_FALSE(Enabled(dlg, IDC_OPT_INTERVAL));
        // Disabling the refresh turns off the edit but leaves its spin control enabled.
        EXPECT_TRUE(Enabled(dlg, IDC_OPT_SPIN));
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDOK)));
    });
    frame_->SendMessage(WM_COMMAND, ID_VIEW_OPTIONS);
    pump();
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    // The flag and the interval are separate: the refresh is off in the frame, yet the disabled
    // edit still showed 15 and that value stays stored for later use.
    EXPECT_EQ(frame_->m_bRefreshEnabled, 0);
    EXPECT_EQ(StoredInterval(), 15u);
}

// Needs no frame, just a site for the registry, because the settings functions are called
// directly.
TEST(QuorSettings, AStoredIntervalOutsideItsRangeReadsAsTen) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    EXPECT_EQ(ReadRefreshInterval(), 10);  // no key
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    // Both bounds belong to the range: 5 and 3600 are returned as stored, 4 and 3601 become 10.
    // 0xFFFFFFFF would be -1 as a signed int and must read as 10 too.
    for (auto [stored, want] : {std::pair{0u, 10}, std::pair{4u, 10}, std::pair{5u, 5}, std::pair{3600u, 3600}, std::pair{3601u, 10},
                                std::pair{0xFFFFFFFFu, 10}}) {
        const DWORD v = stored;
        RegSetValueEx(key, "Refresh Interval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        EXPECT_EQ(ReadRefreshInterval(), want) << stored;
    }
    // The type decides here, not the content: "30" would be in range as a number but is stored as
    // a string. The 3 bytes are the two digits and the terminating null.
    RegSetValueEx(key, "Refresh Interval", 0, REG_SZ, reinterpret_cast<const BYTE*>("30"), 3);
    EXPECT_EQ(ReadRefreshInterval(), 10);  // not a number
    RegCloseKey(key);
    WriteTemperatureType(true);
    EXPECT_TRUE(IsTemperatureFahrenheit());
    WriteTemperatureType(false);
    EXPECT_FALSE(IsTemperatureFahrenheit());
}

// Read as 15; 61 refused; a refused write shows 32891 and the dialog stays; 60 is then written as
// "60". Unreadable: 2 with OK disabled.
TEST_F(QuorDialogs, TheWatchdogTimeoutReadsValidatesAndWrites) {
    const CString row = CString(kServerPath) + "|1|7|1=\"1\"";
    // A table line gives row, attribute and value, separated by tabs. The second line makes one
    // write fail with the given code, after which writes succeed again.
    UseFakeTable(std::string(row) + "\t112\t15\n!fail-next-write\t0x80004005\n");
    OpenFrame();
    IKdxCore* core = NewCore();
    {
        // The block ends the dialog's life, and with it the dialog's own reference, before the
        // core is released at the end of the test.
        CWatchdogTimeoutDlg dlg(frame_, core, row);
        driver_.while_modal([&](HWND h) {
            EXPECT_EQ(Text(h, IDC_WD_TIMEOUT), "15");
            // With OK disabled the later clicks could not close the dialog and DoModal would not
            // return, so the test records the failure and cancels.
            if (!Enabled(h, IDOK)) {
                ADD_FAILURE() << "the timeout was not read";
                EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDCANCEL)));
                return;
            }
            UiDriver::snapshot(h, "quor_watchdog_timeout");
            ::SetDlgItemText(h, IDC_WD_TIMEOUT, "61");
            // The range check stops 61 before a write is tried. The prepared failure is therefore
            // still unused when 60 is sent next.
            driver_.expect_message_box({std::nullopt, std::nullopt, std::nullopt, IDOK});
            EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDOK)));
            driver_.pump();
            EXPECT_TRUE(::IsWindowVisible(h));
            ::SetDlgItemText(h, IDC_WD_TIMEOUT, "60");
            driver_.expect_message_box({"The change could not be written to server : SERVER1.", std::nullopt, MB_OK | MB_ICONERROR, IDOK});
            EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDOK)));
            driver_.pump();
            EXPECT_TRUE(::IsWindowVisible(h));
            // The refused write left the server at 15, although the edit shows 60.
            EXPECT_EQ(Read(row, 112), "15");
            // The failure counted for one write, so a second OK with the same 60 goes through and
            // closes the dialog.
            EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDOK)));
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(Read(row, 112), "60");
        EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    }
    {
        // The added letter makes a path that the table does not hold, so the read fails and the
        // dialog falls back to 2.
        CWatchdogTimeoutDlg dlg(frame_, core, row + "x");  // no such row
        driver_.while_modal([&](HWND h) {
            EXPECT_EQ(Text(h, IDC_WD_TIMEOUT), "2");
            EXPECT_FALSE(Enabled(h, IDOK));
            EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDCANCEL)));
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    core->Release();
}

// Only state "0" entries other than the server shown, sorted, with the address column; OK waits for
// a selection; a double click picks. No entry at all: 32883 and Cancel.
TEST_F(QuorDialogs, TheIcmbListShowsTheActiveManagedServers) {
    const std::string s = kServerPath;
    // A line holds the asked server, the managed server's path, its state and its name. Of the
    // five entries OFF drops out for its state 1 and SELF for having the asked server's own path,
    // which leaves three. The last line is a server with an empty list.
    UseFakeTable("SERVERS\t" + s + "\tdce|TCPIP|127.0.0.7|4\t0\tZETA\n" +  //
                 "SERVERS\t" + s + "\tdce|TCPIP|127.0.0.6\t0\tALPHA\n" +   //
                 "SERVERS\t" + s + "\tdce|TCPIP|127.0.0.5\t1\tOFF\n" +     //
                 "SERVERS\t" + s + "\tbare\t0\tBARE\n" +                     //
                 "SERVERS\t" + s + "\t" + s + "\t0\tSELF\n" +                //
                 "SERVERS\tdce|TCPIP|127.0.0.3\n");
    OpenFrame();
    IKdxCore* core = NewCore();
    CIcmbServersDlg dlg(frame_, core, kServerPath);
    driver_.while_modal([&](HWND h) {
        HWND list = ::GetDlgItem(h, IDC_ICMB_LIST);
        ASSERT_EQ(::SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 3);
        // ZETA stands first in the table but last in the list, so the order comes from the sorting
        // by name.
        EXPECT_EQ(UiDriver::find_list_item(list, "ALPHA"), 0);
        EXPECT_EQ(UiDriver::find_list_item(list, "BARE"), 1);
        EXPECT_EQ(UiDriver::find_list_item(list, "ZETA"), 2);
        char address[64] = {};
        LVITEM item{};
        item.iSubItem = 1;
        item.pszText = address;
        item.cchTextMax = sizeof address;
        ::SendMessage(list, LVM_GETITEMTEXT, 2, reinterpret_cast<LPARAM>(&item));
        EXPECT_STREQ(address, "127.0.0.7");
        ::SendMessage(list, LVM_GETITEMTEXT, 1, reinterpret_cast<LPARAM>(&item));
        EXPECT_STREQ(address, "bare");
        EXPECT_FALSE(Enabled(h, IDOK));
        EXPECT_TRUE(driver_.click_list_item(list, 2));
        driver_.pump();
        EXPECT_EQ(::SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
        EXPECT_TRUE(Enabled(h, IDOK));
        UiDriver::snapshot(h, "quor_icmb_servers");
        EXPECT_TRUE(driver_.double_click_list_item(list, 2));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The caller gets the full path with its fourth part, not the address shown in the column, so
    // it can be used to reach the server.
    EXPECT_EQ(dlg.m_strServerPath, "dce|TCPIP|127.0.0.7|4");
    EXPECT_EQ(dlg.m_strServerName, "ZETA");

    CIcmbServersDlg none(frame_, core, "dce|TCPIP|127.0.0.3");
    driver_.expect_message_box({"This server does not currently manage other servers through ICMB.", std::nullopt, MB_OK | MB_ICONWARNING, IDOK});
    EXPECT_EQ(none.DoModal(), IDCANCEL);
    // A failed call and an empty list look the same to the user: the same box, then Cancel.
    CIcmbServersDlg failing(frame_, core, "dce|TCPIP|127.0.0.4");  // no list: the call fails
    driver_.expect_message_box({"This server does not currently manage other servers through ICMB.", std::nullopt, MB_OK | MB_ICONWARNING, IDOK});
    EXPECT_EQ(failing.DoModal(), IDCANCEL);
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    core->Release();
}

class QuorPaging : public QuorDialogs {
protected:
    // The paging data is split over two rows: this one holds the default number and the enabled
    // flag, local_ the two further pagers, the count and the interval.
    const std::string paging_ = std::string(kServerPath) + "|12|1|1=\"1\"";
    const std::string local_ = std::string(kServerPath) + "|12|2|1=\"1\"";
    // Builds the fake server's table for both rows. The parameters are attribute 174 (default
    // number), 176 (length limit) and 175 (enabled). Without the local row its ROWS line stays but
    // lists no row, so the query is answered with nothing found. extra is appended as it is, for
    // example to make a write fail.
    std::string Table(const std::string& defaults, const std::string& limit, const std::string& enabled, bool withLocal = true,
                      const std::string& extra = "") {
        const std::string s = kServerPath;
        std::string t = "ROWS\t" + s + "\tOrvik|Paging Config|001\t" + paging_ + "\tPaging\n";
        t += paging_ + "\t173\t1\n" + paging_ + "\t174\t" + defaults + "\n" + paging_ + "\t175\t" + enabled + "\n";
        t += paging_ + "\t176\t" + limit + "\n" + paging_ + "\t177\t0\n" + paging_ + "\t178\t\n";
        if (withLocal) {
            t += "ROWS\t" + s + "\tOrvik|Local Paging Config|001\t" + local_ + "\tLocal\n";
            t += local_ + "\t179\t5550001\n" + local_ + "\t180\t5550002\n" + local_ + "\t181\t3\n" + local_ + "\t182\t10\n";
            t += local_ + "\t183\t\n";
        } else {
            t += "ROWS\t" + s + "\tOrvik|Local Paging Config|001\n";
        }
        return t + extra;
    }
    void SetUp() override {
        QuorDialogs::SetUp();
        // These two strings must match the ones in Table's ROWS lines exactly, so change them
        // together.
        SetString("SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths", "PagingConfig", "Orvik|Paging Config|001");
        SetString("SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths", "LocalPagingConfig", "Orvik|Local Paging Config|001");
    }
};

TEST_F(QuorPaging, TheDialogShowsTheRowsLimitsTheNumbersAndWritesAfterAChange) {
    UseFakeTable(Table("5550000", "8", "2"));
    OpenFrame();
    CPagingConfigDlg dlg(kServerPath, frame_);
    EXPECT_TRUE(dlg.IsPagingSupported());
    driver_.while_modal([&](HWND h) {
        EXPECT_EQ(Text(h, IDC_PG_DEFAULT), "5550000");
        EXPECT_EQ(Text(h, IDC_PG_PAGER1), "5550001");
        EXPECT_EQ(Text(h, IDC_PG_PAGER2), "5550002");
        EXPECT_EQ(Text(h, IDC_PG_COUNT), "3");
        EXPECT_EQ(Text(h, IDC_PG_INTERVAL), "10");
        EXPECT_EQ(::IsDlgButtonChecked(h, IDC_PG_ENABLED), static_cast<UINT>(BST_CHECKED));  // "2" reads as on
        // The limit of 8 comes from attribute 176 and applies to all three number fields, although
        // two of them belong to the other row.
        for (int id : {IDC_PG_DEFAULT, IDC_PG_PAGER1, IDC_PG_PAGER2})
            EXPECT_EQ(::SendMessage(::GetDlgItem(h, id), EM_GETLIMITTEXT, 0, 0), 8) << id;
        EXPECT_FALSE(Enabled(h, IDOK));  // no change yet
        UiDriver::snapshot(h, "quor_paging_config");
        // Test Page before a change: nothing.
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDC_PG_TEST)));
        driver_.pump();
        // The empty log shows that Test Page did not reach the server while nothing had been
        // changed.
        EXPECT_TRUE(Log("SetAttributes").empty());
        // The default emptied and left: pager 1 moves up, pager 2 into pager 1, pager 2 cleared.
        ::SetDlgItemText(h, IDC_PG_DEFAULT, "");
        // The change alone enables OK. The numbers move up later, when the field loses the focus,
        // so the test first gives it the focus and then takes it away.
        EXPECT_TRUE(Enabled(h, IDOK));
        ::SetFocus(::GetDlgItem(h, IDC_PG_DEFAULT));
        ::SetFocus(::GetDlgItem(h, IDC_PG_COUNT));
        driver_.pump();
        // The three fields held "", 5550001 and 5550002 and now hold 5550001, 5550002 and "": the
        // gap moves to the end and the order is kept.
        EXPECT_EQ(Text(h, IDC_PG_DEFAULT), "5550001");
        EXPECT_EQ(Text(h, IDC_PG_PAGER1), "5550002");
        EXPECT_EQ(Text(h, IDC_PG_PAGER2), "");
        // Out of range: refused, nothing written.
        for (auto [id, bad] : {std::pair{IDC_PG_COUNT, "101"}, std::pair{IDC_PG_INTERVAL, "1441"}}) {
            // The good value is put back after each round, so that the next refusal, and the final
            // OK, depend on one field alone.
            const std::string before = Text(h, id);
            ::SetDlgItemText(h, id, bad);
            driver_.expect_message_box({std::nullopt, std::nullopt, std::nullopt, IDOK});
            EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDOK)));
            driver_.pump();
            EXPECT_TRUE(::IsWindowVisible(h)) << bad;
            EXPECT_EQ(driver_.pending_message_boxes(), 0u) << bad;
            // A refused entry stays in the field for the user to correct.
            EXPECT_EQ(Text(h, id), bad);
            ::SetDlgItemText(h, id, before.c_str());
        }
        EXPECT_TRUE(Log("SetAttributes").empty());
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDOK)));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(Read(paging_.c_str(), 174), "5550001");
    // The flag was read as "2" and is written back as "1", so an enabled server does not keep its
    // former value.
    EXPECT_EQ(Read(paging_.c_str(), 175), "1");
    EXPECT_EQ(Read(local_.c_str(), 179), "5550002");
    EXPECT_EQ(Read(local_.c_str(), 180), "");
    // The new default number goes to both rows: attribute 174 in the paging row and 183 in the
    // local one.
    EXPECT_EQ(Read(local_.c_str(), 183), "5550001");
    // The five values checked above lie in two rows and are sent in two calls, not one call per
    // value.
    EXPECT_EQ(Log("SetAttributes").size(), 2u);
}

TEST_F(QuorPaging, TestPageWritesTheNumberFirstAndOnlyThenTheRequest) {
    // The last argument makes the first write fail, which is the one Test Page starts with.
    UseFakeTable(Table("5550000", "0", "0", true, "!fail-next-write\t0x80004005\n"));
    OpenFrame();
    CPagingConfigDlg dlg(kServerPath, frame_);
    driver_.while_modal([&](HWND h) {
        EXPECT_EQ(::IsDlgButtonChecked(h, IDC_PG_ENABLED), static_cast<UINT>(BST_UNCHECKED));
        // Test Page does nothing before a change, and ticking the check box is enough to count as
        // one.
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDC_PG_ENABLED)));  // a change
        driver_.pump();
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDC_PG_TEST)));
        driver_.pump();
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDCANCEL)));
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    const std::vector<std::string> writes = Log("SetAttributes");
    // The log lists refused writes as well, so the single entry is the failed one, sent to the
    // local row. The request in attribute 177 was not tried and keeps its "0".
    ASSERT_EQ(writes.size(), 1u);  // 183 refused: no 177
    EXPECT_NE(writes[0].find("0x80004005"), std::string::npos);
    EXPECT_NE(writes[0].find(local_), std::string::npos);
    EXPECT_EQ(Read(paging_.c_str(), 177), "0");
}

// The paging row without its local row: the fields stay empty and neither OK nor Test Page writes.
TEST_F(QuorPaging, AnIncompleteReadNeverWrites) {
    UseFakeTable(Table("5550000", "8", "1", false));
    OpenFrame();
    CPagingConfigDlg dlg(kServerPath, frame_);
    driver_.while_modal([&](HWND h) {
        // The paging row does hold 5550000, but with the local row missing the dialog shows none
        // of it rather than half of the configuration.
        EXPECT_EQ(Text(h, IDC_PG_DEFAULT), "");
        ::SetDlgItemText(h, IDC_PG_DEFAULT, "5559999");
        // Typing a number would normally enable OK. After an incomplete read it must not, or the
        // empty fields could overwrite numbers that the dialog failed to read.
        EXPECT_FALSE(Enabled(h, IDOK));
        EXPECT_FALSE(Enabled(h, IDC_PG_TEST));
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(h, IDCANCEL)));
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(Log("SetAttributes").empty());
    // The server still has its first number, not the 5559999 typed into the field.
    EXPECT_EQ(Read(paging_.c_str(), 174), "5550000");
}

}  // namespace
