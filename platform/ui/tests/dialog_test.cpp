// The dialog manager: dialogs from the fixture's templates, dialog units, tab and group order
// (descending into pages), Enter / Esc and the default button, mnemonics, the modal loop and the
// creation failures.
#include "base/resource.h"
#include "dialog_fixture.h"

using namespace dialog_test;
using rwd::ui::testing::UiDriver;

namespace {


// GetWindowRect answers in screen coordinates, so MapWindowPoints, which treats the RECT as two
// points, moves both corners into the parent's client area. That is the space MapDialogRect maps
// into, so the two results can be compared directly. The window must be a child: with a null
// parent the rectangle would stay in screen coordinates.
RECT rect_in_parent(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST_F(DialogTest, ControlsAreMadeInTemplateOrderWithMappedRectanglesAndTheFont) {
    UiDriver driver;
    HWND dlg = open(300);
    ASSERT_NE(dlg, nullptr) << GetLastError();
    driver.pump();
    // Taking the log also empties it. Something must have been recorded by now, because front() on
    // an empty vector is undefined.
    EXPECT_EQ(take().front(), "WM_INITDIALOG");
    EXPECT_TRUE(IsWindowVisible(dlg));
    char cls[32];
    GetClassName(dlg, cls, sizeof cls);
    EXPECT_STREQ(cls, "#32770");
    // The base units are those of the template's font by the documented formula; MapDialogRect
    // maps with them and every control sits on its mapped template rectangle.
    auto font = reinterpret_cast<HFONT>(SendMessage(dlg, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    const SIZE base = rwd::ui::dialog_base_units(font);
    EXPECT_EQ(base.cx, 6);  // Liberation Sans at 11 pixels: the same on every machine
    EXPECT_EQ(base.cy, 13);
    // The rectangle is in dialog units, horizontally quarters and vertically eighths of the base
    // unit. With base units 6 and 13 the left edge is 50 * 6 / 4 = 75 and the bottom is 19 * 13 /
    // 8 = 30.875, which MulDiv rounds to 31 instead of cutting it to 30.
    RECT r{50, 5, 100, 19};
    ASSERT_TRUE(MapDialogRect(dlg, &r));
    EXPECT_EQ(r.left, MulDiv(50, base.cx, 4));
    EXPECT_EQ(r.bottom, MulDiv(19, base.cy, 8));
    const RECT push = rect_in_parent(GetDlgItem(dlg, 1010));
    EXPECT_TRUE(EqualRect(&push, &r)) << UiDriver::dump(dlg);
    RECT client;
    GetClientRect(dlg, &client);
    // The template's size describes the client area, not the outer window, so the frame and
    // caption must be added around it: 200 * 6 / 4 = 300 wide, and 145 * 13 / 8 = 235.625, rounded
    // to 236, high.
    EXPECT_EQ(client.right, MulDiv(200, base.cx, 4));
    EXPECT_EQ(client.bottom, MulDiv(145, base.cy, 8));
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessage(dlg, 1011, WM_GETFONT, 0, 0)), font);
    // Z-order is template order.
    std::vector<int> ids;
    // GW_CHILD gives the top child and GW_HWNDNEXT walks down from there. The ids are not in
    // numeric order (1023 comes before 1022), so a list sorted by id would fail here.
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ids.push_back(GetDlgCtrlID(c));
    EXPECT_EQ(ids, (std::vector<int>{1001, 1010, 1011, 1012, 1013, 1020, 1021, 1023, 1022, 1030, 1031, 1032, 1002,
                                     1003, 1040, 1041, 1, 2}));
    // The first tab stop has the focus; OK has the default look.
    EXPECT_EQ(id_of_focus(), "1010");
    // The low word is the default id and the high word the flag that there is one. The id stays
    // IDOK even though the focused push button has the default look: the id and the look are kept
    // apart.
    EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    const std::string dump = UiDriver::dump(dlg);
    EXPECT_NE(dump.find("\"Button\" id=1 \"OK\""), std::string::npos);
    // Push A took the look; its focus rectangle shows once the keyboard was used (the cues).
    const bool cues = !(SendMessage(dlg, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
    EXPECT_NE(dump.find(cues ? "focus focusrect default-look" : "focus default-look"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"Button\" id=1011 \"&Check\" style=0x50010003"), std::string::npos) << dump;
    EXPECT_NE(dump.find("check=0"), std::string::npos);
    // GetDialogBaseUnits takes no window, so it answers for the system font and not for the font
    // of the dialog above. The horizontal unit is in the low word, the vertical one in the high
    // word.
    EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(rwd::ui::dialog_base_units(static_cast<HFONT>(GetStockObject(SYSTEM_FONT))).cx,
                                             rwd::ui::dialog_base_units(static_cast<HFONT>(GetStockObject(SYSTEM_FONT))).cy));
}

TEST_F(DialogTest, TabAndShiftTabVisitEveryStopInTemplateOrderAndWrap) {
    UiDriver driver;
    HWND dlg = open(300);
    ASSERT_NE(dlg, nullptr);
    driver.pump();
    // The walk presses Tab once per stop, so it ends on the control where it began. The backward
    // walk below therefore starts from the same place.
    EXPECT_EQ(walk_tabs(driver, kStops.size(), false), kStops);
    EXPECT_EQ(id_of_focus(), "1010") << "wraps at the end";
    EXPECT_EQ(walk_tabs(driver, kStops.size(), true), kStops) << "Shift+Tab walks back and wraps at the start";
    // With no start control the search begins at an end of the order: forward gives the first
    // stop, backward the last.
    EXPECT_EQ(GetNextDlgTabItem(dlg, nullptr, FALSE), GetDlgItem(dlg, 1010));
    EXPECT_EQ(GetNextDlgTabItem(dlg, nullptr, TRUE), GetDlgItem(dlg, 2));
    EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, 2), FALSE), GetDlgItem(dlg, 1010));
    // A static or a disabled control as the start: the next stop after it.
    EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, 1040), FALSE), GetDlgItem(dlg, 1));
    // Hiding a stop and disabling one take them out.
    ShowWindow(GetDlgItem(dlg, 1011), SW_HIDE);
    EnableWindow(GetDlgItem(dlg, 1012), FALSE);
    // The search from 1010 has to pass two candidates in a row, the hidden 1011 and the disabled
    // 1012, before it reaches 1013.
    EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, 1010), FALSE), GetDlgItem(dlg, 1013));
    // No stop at all: NULL; a single stop: itself.
    HWND none = open(332);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(GetNextDlgTabItem(none, nullptr, FALSE), nullptr);
    HWND one = open(331);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(GetNextDlgTabItem(one, GetDlgItem(one, 1), FALSE), GetDlgItem(one, 1));
}

TEST_F(DialogTest, DsCenterCentresTheDialogOnTheScreenWhateverItsOwner) {
    UiDriver driver;
    // The owners' centres lie far apart, at (150, 100) and (800, 580), and neither is the screen's
    // centre (512, 384). A dialog centred on its owner would fail for both. The expected values
    // below assume a 1024 by 768 screen.
    const RECT owners[] = {{0, 0, 300, 200}, {600, 400, 1000, 760}};
    for (const RECT& o : owners) {
        HWND owner = CreateWindowEx(0, "Static", "Owner", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, o.left, o.top,
                                    o.right - o.left, o.bottom - o.top, nullptr, nullptr, nullptr, nullptr);
        HWND dlg = open(333, owner);
        ASSERT_NE(dlg, nullptr);
        RECT r;
        GetWindowRect(dlg, &r);
        EXPECT_EQ(r.left, (1024 - (r.right - r.left)) / 2) << o.left;
        EXPECT_EQ(r.top, (768 - (r.bottom - r.top)) / 2) << o.left;
        // The dialog goes first, because destroying an owner also destroys the windows it owns and
        // would leave this handle stale.
        DestroyWindow(dlg);
        DestroyWindow(owner);
    }
}

TEST_F(DialogTest, TabDescendsIntoPagesInsideASheet) {
    UiDriver driver;
    HWND sheet = open(320);
    ASSERT_NE(sheet, nullptr);
    // Both pages come from the same template, so their control ids are the same. The checks below
    // therefore compare window handles; an id alone would not tell which page was reached.
    HWND p1 = open(310, sheet);
    HWND p2 = open(310, sheet);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    // Only the position changes. SWP_NOZORDER matters because the tab order follows the z-order,
    // and SWP_NOSIZE makes the zero width and height ignored.
    SetWindowPos(p2, nullptr, 100, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // WS_EX_CONTROLPARENT is what makes the tab search go into a child window and look at its
    // controls, instead of weighing the child itself as a stop.
    EXPECT_TRUE(GetWindowLongPtr(p1, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    // WS_CAPTION is made of two bits, the border and the dialog frame, so this check demands that
    // neither is set.
    EXPECT_FALSE(GetWindowLongPtr(p1, GWL_STYLE) & WS_CAPTION);
    // For a control inside a page the answer is the outer sheet, not the page that directly holds
    // it. Keyboard handling needs this to cover the whole sheet.
    EXPECT_EQ(rwd::ui::dialog_of(GetDlgItem(p2, 2001)), sheet);
    ShowWindow(sheet, SW_SHOWNORMAL);
    driver.pump();
    std::vector<HWND> seen;
    HWND h = nullptr;
    // Each result is the start of the next search, and the null start gives the first stop. The
    // order is the sheet's own buttons, then page one, then page two.
    for (int i = 0; i < 6; ++i) seen.push_back(h = GetNextDlgTabItem(sheet, h, FALSE));
    const std::vector<HWND> expected{GetDlgItem(sheet, 1), GetDlgItem(sheet, 2), GetDlgItem(p1, 2001),
                                     GetDlgItem(p1, 2002), GetDlgItem(p2, 2001), GetDlgItem(p2, 2002)};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(GetNextDlgTabItem(sheet, GetDlgItem(p2, 2002), FALSE), GetDlgItem(sheet, 1));
    EXPECT_EQ(GetNextDlgTabItem(sheet, GetDlgItem(sheet, 1), TRUE), GetDlgItem(p2, 2002));
    // Keys from inside a page go through the sheet: Tab moves on, the page's mnemonic focuses the
    // stop after its static.
    SetFocus(GetDlgItem(p1, 2002));
    driver.tab();
    driver.pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(p2, 2001));
    // Both pages carry the same mnemonic, so the start decides which one wins. From the sheet's
    // last button the search meets the first page before the second.
    SetFocus(GetDlgItem(sheet, 2));
    driver.alt('t');
    driver.pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(p1, 2001)) << "the first page's \"&Timeout\" label leads to its check box";
}

TEST_F(DialogTest, EnterEscAndTheDefaultButton) {
    UiDriver driver;
    HWND dlg = open(300);
    ASSERT_NE(dlg, nullptr);
    driver.pump();
    HWND ok = GetDlgItem(dlg, IDOK);
    struct Row {
        const char* what;
        std::function<void()> setup;
        UINT key;
        std::vector<std::string> commands;
    };
    // The rows share one dialog and run in order, so they depend on each other: the fourth
    // disables OK, and the fifth enables it again and makes Cancel the default. The checks after
    // the loop rely on that last state, with the focus on the check box 1011.
    const std::vector<Row> rows = {
        {"Enter on a check box: the default id", [&] { SetFocus(GetDlgItem(dlg, 1011)); }, VK_RETURN,
         {"WM_COMMAND 1 0"}},
        {"Enter on a push button that is not the default: that button", [&] { SetFocus(GetDlgItem(dlg, 1010)); },
         VK_RETURN, {"WM_COMMAND 1010 0"}},
        {"Esc: IDCANCEL", [&] { SetFocus(GetDlgItem(dlg, 1011)); }, VK_ESCAPE, {"WM_COMMAND 2 0"}},
        {"the default button disabled: nothing",
         [&] {
             EnableWindow(ok, FALSE);
             SetFocus(GetDlgItem(dlg, 1011));
         },
         VK_RETURN, {}},
        {"DM_SETDEFID to Cancel",
         [&] {
             EnableWindow(ok, TRUE);
             SendMessage(dlg, DM_SETDEFID, IDCANCEL, 0);
             SetFocus(GetDlgItem(dlg, 1011));
         },
         VK_RETURN, {"WM_COMMAND 2 0"}},
    };
    for (const Row& row : rows) {
        row.setup();
        driver.pump();
        // Whatever the setup caused is thrown away here, so the comparison below sees only what
        // the key press sent.
        take();
        driver.press(row.key);
        driver.pump();
        EXPECT_EQ(take(), row.commands) << row.what;
    }
    // The log is read once after all five rows, so a single beep also means that the other four
    // rows were silent.
    EXPECT_EQ(driver.take_service_log().beeps.size(), 1u) << "Enter on a disabled default button beeps";
    // After DM_SETDEFID the look moved to Cancel.
    EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongPtr(ok, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    // The look follows the focus onto a push button and back to the default one when it leaves.
    SetFocus(GetDlgItem(dlg, 1010));
    // Only the look moves to the focused button. The default id is still Cancel, which is why
    // Cancel gets the look back once the focus goes to a check box.
    EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, 1010), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    SetFocus(GetDlgItem(dlg, 1011));
    EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, 1010), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // A dialog without an IDCANCEL control: Esc still sends IDCANCEL, with no control handle.
    HWND one = open(331);
    driver.pump();
    // The first dialog is still open, so the focus must move into this one for Esc to reach it.
    SetFocus(GetDlgItem(one, 1));
    take();
    driver.press_escape();
    driver.pump();
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 2 0 null"}));
}

TEST_F(DialogTest, MnemonicsClickButtonsAndStaticsLeadToTheNextStop) {
    UiDriver driver;
    HWND dlg = open(300);
    ASSERT_NE(dlg, nullptr);
    driver.pump();
    SetFocus(GetDlgItem(dlg, 2));
    take();
    driver.alt('a');
    driver.pump();
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1010 0"})) << "Alt+A clicks \"Push &A\"";
    // The log is not taken after this key. The check after Alt+G therefore also proves that a
    // label's mnemonic moves the focus without sending a command.
    driver.alt('l');
    driver.pump();
    EXPECT_EQ(id_of_focus(), "1010") << "\"&Label:\" leads to the stop after it";
    driver.alt('g');
    driver.pump();
    EXPECT_EQ(id_of_focus(), "1023");
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1023), BST_CHECKED);
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1023 0"}));
    // The letter alone works where the focus does not want characters (buttons do not).
    driver.type("c");
    driver.pump();
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1011), BST_CHECKED);
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1011 0"}));
}

TEST_F(DialogTest, WmNextDlgCtlMovesTheFocus) {
    UiDriver driver;
    HWND dlg = open(300);
    driver.pump();
    // When lParam is FALSE, wParam is a direction: zero moves to the next stop and nonzero to the
    // previous one. When it is TRUE, as in the last call, wParam is the handle of the control to
    // focus. The focus goes 1010, 1011, 1010, 2.
    PostMessage(dlg, WM_NEXTDLGCTL, 0, FALSE);
    driver.pump();
    EXPECT_EQ(id_of_focus(), "1011");
    PostMessage(dlg, WM_NEXTDLGCTL, 1, FALSE);
    driver.pump();
    EXPECT_EQ(id_of_focus(), "1010");
    SendMessage(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, 2)), TRUE);
    EXPECT_EQ(id_of_focus(), "2");
}

TEST_F(DialogTest, DialogBoxReturnsTheEndDialogResultAndRestoresTheOwner) {
    UiDriver driver;
    HWND owner = ui_test::make_window("Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SetActiveWindow(owner);
    bool owner_disabled_inside = false;
    // The hook sees the dialog's messages, and an empty optional means that it did not handle this
    // one. Each section below installs its own hook before it opens the next dialog.
    rec().hook = [&](HWND h, UINT m, WPARAM wp, LPARAM) -> std::optional<INT_PTR> {
        if (m == WM_COMMAND && LOWORD(wp) == IDOK) {
            EndDialog(h, 42);
            EXPECT_TRUE(IsWindow(h)) << "EndDialog returns to the handler; the dialog is still there";
            return TRUE;
        }
        return std::nullopt;
    };
    // DialogBoxParam does not return until the dialog ends, so the steps to run inside its loop
    // must be registered first. The owner's state is also sampled there, since the owner is
    // enabled again by the time the call returns.
    driver.while_modal([&](HWND dlg) {
        owner_disabled_inside = !IsWindowEnabled(owner);
        EXPECT_TRUE(IsWindowVisible(dlg));
        EXPECT_TRUE(driver.click_control(GetDlgItem(dlg, IDOK)));
    });
    // 42 differs from the id of the clicked button, so the result can only have come from
    // EndDialog.
    EXPECT_EQ(DialogBoxParam(lrc_, MAKEINTRESOURCE(300), owner, recording_dlgproc, 0), 42);
    EXPECT_TRUE(owner_disabled_inside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);

    // From a timer, with the clock advanced inside the loop.
    rec().hook = [&](HWND h, UINT m, WPARAM wp, LPARAM) -> std::optional<INT_PTR> {
        if (m == WM_INITDIALOG) SetTimer(h, 7, 500, nullptr);
        if (m == WM_TIMER && wp == 7) {
            // The timer repeats until it is killed, so it is stopped before the dialog is ended.
            KillTimer(h, 7);
            EndDialog(h, 7);
            return TRUE;
        }
        return std::nullopt;
    };
    // The clock moves by exactly the timer's 500 milliseconds. The timer already exists then,
    // because it is set in WM_INITDIALOG, before the modal loop runs.
    driver.while_modal([&](HWND) { driver.advance(500); });
    EXPECT_EQ(DialogBoxParam(lrc_, MAKEINTRESOURCE(300), owner, recording_dlgproc, 0), 7);

    // From WM_INITDIALOG: the dialog never shows.
    bool shown = false;
    rec().hook = [&](HWND h, UINT m, WPARAM wp, LPARAM) -> std::optional<INT_PTR> {
        // A nonzero wParam means the window is about to be shown; hiding sends the same message
        // with zero.
        if (m == WM_SHOWWINDOW && wp) shown = true;
        if (m == WM_INITDIALOG) {
            EndDialog(h, IDCANCEL);
            EXPECT_NE(UiDriver::dump(h).find(" hidden"), std::string::npos);
            return TRUE;
        }
        return std::nullopt;
    };
    EXPECT_EQ(DialogBoxParam(lrc_, MAKEINTRESOURCE(300), owner, recording_dlgproc, 0), IDCANCEL);
    EXPECT_FALSE(shown);

    // From inside a message box shown by a handler (modal in modal): both owners come back enabled.
    rec().hook = [&](HWND h, UINT m, WPARAM wp, LPARAM) -> std::optional<INT_PTR> {
        if (m == WM_COMMAND && LOWORD(wp) == 1010) {
            MessageBox(h, "Sure?", "Fixture", MB_OKCANCEL);
            return TRUE;
        }
        return std::nullopt;
    };
    HWND seen = nullptr;
    rwd::ui::testing::ExpectedBox box;
    box.text = "Sure?";
    // This ends the outer dialog while its own handler is still waiting inside MessageBox. The
    // result 5 has to survive until the box has closed, the handler has returned and the outer
    // loop can stop.
    box.while_shown = [&] { EndDialog(seen, 5); };
    driver.expect_message_box(box);
    driver.while_modal([&](HWND dlg) {
        // The handle must be stored before the click, because the click brings up the message box
        // whose callback reads it.
        seen = dlg;
        driver.click_control(GetDlgItem(dlg, 1010));
    });
    EXPECT_EQ(DialogBoxParam(lrc_, MAKEINTRESOURCE(300), owner, recording_dlgproc, 0), 5);
    EXPECT_TRUE(IsWindowEnabled(owner));

    // WM_QUIT ends the loop (result 0) and stays for the outer loop.
    rec().hook = nullptr;
    driver.while_modal([&](HWND) { PostQuitMessage(3); });
    EXPECT_EQ(DialogBoxParam(lrc_, MAKEINTRESOURCE(300), owner, recording_dlgproc, 0), 0);
    MSG m;
    // Removing the message proves that the modal loop passed it on, and it also keeps a leftover
    // WM_QUIT from ending the next message loop on this thread at once.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(DialogTest, BadInputFailsWithAClearError) {
    UiDriver driver;
    // Clearing the last error first makes sure that the code read below was set by the failing
    // call.
    SetLastError(0);
    EXPECT_EQ(open(999), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(DialogBoxParam(lrc_, MAKEINTRESOURCE(999), nullptr, recording_dlgproc, 0), -1);
    EXPECT_EQ(open(330), nullptr) << "an unknown control class fails the dialog";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    HWND skipped = open(331);
    ASSERT_NE(skipped, nullptr) << "DS_NOFAILCREATE skips the control";
    EXPECT_EQ(GetDlgItem(skipped, 5), nullptr);
    EXPECT_NE(GetDlgItem(skipped, 1), nullptr);
    const auto log = driver.take_service_log();
    // The log is taken once after the four attempts above, so exactly one entry is expected from
    // all of them together.
    ASSERT_EQ(log.dialog_errors.size(), 1u);
    EXPECT_NE(log.dialog_errors[0].find("NoSuchClass"), std::string::npos);
    HWND plain = ui_test::make_window("Plain");
    EXPECT_FALSE(EndDialog(plain, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINDOW_NOT_DIALOG));
    RECT r{};
    EXPECT_FALSE(MapDialogRect(plain, &r));
    // A bad owner handle gives 0, unlike the missing template above, which gives -1. Callers can
    // tell the two failures apart.
    EXPECT_EQ(DialogBoxParam(lrc_, MAKEINTRESOURCE(300), reinterpret_cast<HWND>(0x12345678), recording_dlgproc, 0), 0);
    // Damaged template data: a truncated string, an unknown format.
    const BYTE truncated[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 'a'};
    EXPECT_EQ(rwd::ui::create_dialog_indirect(nullptr, truncated, nullptr, recording_dlgproc, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    BYTE unknown[29] = {2};
    EXPECT_EQ(CreateDialogIndirectParam(nullptr, unknown, nullptr, recording_dlgproc, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST_F(DialogTest, TemplatesMadeAtRunTimeAndModelessEndDialog) {
    UiDriver driver;
    rwd::base::DialogData d;
    d.style = WS_POPUP | WS_VISIBLE;
    d.cx = 100;
    d.cy = 40;
    d.caption = "Run time";
    rwd::base::DialogControlData c;
    c.style = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
    c.cx = 60;
    c.cy = 10;
    c.id = 77;
    c.window_class = "#128";
    c.text.text = "Made";
    d.controls.push_back(c);
    const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(d);
    HWND dlg = CreateDialogIndirectParam(nullptr, bytes.data(), nullptr, recording_dlgproc, 0);
    ASSERT_NE(dlg, nullptr) << GetLastError();
    char cls[32];
    GetClassName(GetDlgItem(dlg, 77), cls, sizeof cls);
    EXPECT_STREQ(cls, "Button") << "the predefined atom names the class";
    // No ShowWindow call is needed: WS_VISIBLE in the template's style makes the creation show the
    // dialog.
    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_TRUE(EndDialog(dlg, 1));
    EXPECT_TRUE(IsWindow(dlg)) << "a modeless dialog is hidden, not destroyed";
    EXPECT_FALSE(IsWindowVisible(dlg));
}

// Class names are matched without case, and a dialog's own class must be a dialog class: a template
// naming a control class for the dialog would have the dialog procedure written over the control's data.
TEST_F(DialogTest, ClassNamesWithoutCaseAndTheDialogsClassMustBeADialogClass) {
    UiDriver driver;
    // The template the dialog fuzz entry found: a dialog of class "STATIC", no controls.
    const std::string hex =
        "01000000c89035800000206000006400320008000d004d532053616e73205325726966050028000c00010006005354415449430000";
    std::vector<BYTE> found;
    // Two hex digits make one byte, so "35" becomes 53. The size check below catches a digit lost
    // or added when the string is edited.
    for (size_t i = 0; i < hex.size(); i += 2) found.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(found.size(), 53u);
    SetLastError(0);
    EXPECT_EQ(rwd::ui::create_dialog_indirect(nullptr, found, nullptr, recording_dlgproc, 0), nullptr);
    // The class does exist, so the error is an invalid parameter and not the unknown-class error
    // that a missing control class gives.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Taking the log here also empties it, so the loop below can expect exactly one error for each
    // refused row.
    EXPECT_EQ(driver.take_service_log().dialog_errors.size(), 1u);

    // A static filled by a lambda registers the class once per process, even if the test is
    // repeated; a second registration of the same name would fail. DLGWINDOWEXTRA reserves the
    // window bytes in which the dialog manager keeps its own data, among them the dialog
    // procedure.
    static const WNDCLASSEX own = [] {
        WNDCLASSEX wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefDlgProc;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.lpszClassName = "RwdOwnDialog";
        RegisterClassEx(&wc);
        return wc;
    }();
    struct Case {
        const char* dialog_class;
        const char* control_class;
        const char* expect_dialog;  // the class made, or nullptr when the template is refused
        const char* expect_control;
    };
    // The made rows expect the spelling under which a class was registered, not the one in the
    // template: both "RWDOWNDIALOG" and "rwdowndialog" give "RwdOwnDialog".
    const Case cases[] = {
        {"STATIC", "Button", nullptr, nullptr},
        {"static", "Button", nullptr, nullptr},
        {"bUtToN", "Button", nullptr, nullptr},
        {"", "STATIC", "#32770", "Static"},
        {"#32770", "BUTTON", "#32770", "Button"},
        {"RWDOWNDIALOG", "edit", own.lpszClassName, "Edit"},
        {"rwdowndialog", "comboBOX", own.lpszClassName, "ComboBox"},
    };
    for (const Case& c : cases) {
        rwd::base::DialogData d;
        d.style = WS_POPUP;
        d.cx = 100;
        d.cy = 40;
        d.window_class = c.dialog_class;
        rwd::base::DialogControlData ctl;
        // The refused rows expect no control, and building a string from a null pointer is
        // undefined, so they fall back to "Button".
        const std::string kind = c.expect_control ? c.expect_control : "Button";
        // The low style bits mean something different in each class, so they must match the
        // control: the value of BS_DEFPUSHBUTTON would centre the text of an edit control.
        ctl.style = WS_VISIBLE | WS_TABSTOP |
                    (kind == "Button" ? BS_DEFPUSHBUTTON : kind == "ComboBox" ? CBS_DROPDOWNLIST : 0);
        ctl.cx = 60;
        ctl.cy = 10;
        ctl.id = 77;
        ctl.window_class = c.control_class;
        d.controls.push_back(ctl);
        const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(d);
        SetLastError(0);
        HWND dlg = CreateDialogIndirectParam(nullptr, bytes.data(), nullptr, recording_dlgproc, 0);
        if (!c.expect_dialog) {
            EXPECT_EQ(dlg, nullptr) << c.dialog_class;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.dialog_class;
            const auto log = driver.take_service_log();
            ASSERT_EQ(log.dialog_errors.size(), 1u) << c.dialog_class;
            // The message has to quote the class as the template spells it, for example "bUtToN",
            // and not the registered name.
            EXPECT_NE(log.dialog_errors[0].find(std::string("class \"") + c.dialog_class + "\" has "), std::string::npos)
                << log.dialog_errors[0];
            continue;
        }
        ASSERT_NE(dlg, nullptr) << c.dialog_class << ": " << GetLastError();
        char cls[64];
        GetClassName(dlg, cls, sizeof cls);
        EXPECT_STREQ(cls, c.expect_dialog);
        GetClassName(GetDlgItem(dlg, 77), cls, sizeof cls);
        EXPECT_STREQ(cls, c.expect_control);
        // Finding the default button means recognising the control's class. The row that spells it
        // "BUTTON" shows that this works without regard to case. LOWORD drops the flag that
        // DM_GETDEFID returns above the id.
        if (std::string(c.expect_control) == "Button") {
            EXPECT_EQ(LOWORD(SendMessage(dlg, DM_GETDEFID, 0, 0)), 77) << "the default push button, whatever the case";
        }
        DestroyWindow(dlg);
    }
}

}  // namespace
