// The message box a live display shows, driven headless through the same input: its layout (the
// icon, the text, the buttons of its type with their mnemonics, the default framed and focused),
// and its answer for each way a person answers (Enter, a mnemonic, Esc, a click), modal to its owner.
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

// A button's id is also the answer the box returns for it, so IDNO both finds the button here and
// names the expected result.
HWND button(HWND box, int id) { return GetDlgItem(box, id); }

TEST(MessageBoxWindow, EachAnswerAsAPersonGivesIt) {
    UiDriver driver;
    HWND owner = make_window("Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, RECT{100, 100, 500, 400});
    driver.pump();
    struct Case {
        const char* what;
        UINT type;
        std::function<void(HWND box)> act;
        int answer;
    };
    // The actions run while the box is open and capture the driver by reference. Each must end in
    // closing its box, or message_box_window does not return.
    const std::vector<Case> cases = {
        {"Enter on the default Yes", MB_YESNOCANCEL | MB_ICONQUESTION, [&](HWND) { driver.press_enter(); }, IDYES},
        {"the mnemonic n", MB_YESNOCANCEL | MB_ICONQUESTION, [&](HWND) { driver.type("n"); }, IDNO},
        {"Alt+N", MB_YESNOCANCEL, [&](HWND) { driver.alt('n'); }, IDNO},
        {"Esc", MB_YESNOCANCEL, [&](HWND) { driver.press_escape(); }, IDCANCEL},
        {"a click on No", MB_YESNOCANCEL, [&](HWND box) { driver.click_control(button(box, IDNO)); }, IDNO},
        {"Enter on the second default", MB_YESNO | MB_DEFBUTTON2, [&](HWND) { driver.press_enter(); }, IDNO},
        {"Esc on an OK box", MB_OK | MB_ICONHAND, [&](HWND) { driver.press_escape(); }, IDOK},
        {"the close box of an OK/Cancel box", MB_OKCANCEL,
         [&](HWND box) {
             RECT r;
             GetWindowRect(box, &r);
             // The point lies 12 pixels in from the right edge and 12 below the top, in screen
             // coordinates. The driver takes client coordinates, where a point on the caption has
             // a negative y.
             POINT p{r.right - 3 - 9, r.top + 3 + 9};
             ScreenToClient(box, &p);
             driver.click(box, p);
         },
         IDCANCEL},
        {"Esc does nothing without Cancel, then Tab and Enter", MB_YESNO,
         [&](HWND) {
             // Esc has to leave the box open here. Tab then moves the focus from Yes to No, so the
             // later Enter answers IDNO; an Enter still on Yes would give IDYES.
             driver.press_escape();
             driver.tab();
             // Enter at the next idle moment, when the focus has moved (input goes to the focus).
             driver.while_modal([&](HWND) { driver.press_enter(); });
         },
         IDNO},
    };
    for (const Case& c : cases) {
        bool owner_disabled = false, owned = false;
        // Registered before the call below, because that call blocks until the box is answered.
        // The owner's state is read in here, since the owner is enabled again once the call
        // returns.
        driver.while_modal([&](HWND box) {
            owner_disabled = !IsWindowEnabled(owner);
            owned = GetWindow(box, GW_OWNER) == owner;
            c.act(box);
        });
        const int got = rwd::ui::message_box_window(
            rwd::ui::MessageBoxRequest{owner, "Apply the changes to the rack settings?", "Rack", c.type, 0});
        EXPECT_EQ(got, c.answer) << c.what;
        // Both flags start as false, so this also fails if the callback did not run.
        EXPECT_TRUE(owner_disabled && owned) << c.what << ": modal to its owner";
        EXPECT_TRUE(IsWindowEnabled(owner)) << c.what;
    }
}

TEST(MessageBoxWindow, TheIconTheTextAndTheButtonsWithTheDefaultFramed) {
    UiDriver driver;
    HWND owner = make_window("Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, RECT{100, 100, 500, 400});
    driver.pump();
    std::string dump;
    RECT box_rect{}, owner_rect{};
    GetWindowRect(owner, &owner_rect);
    driver.while_modal([&](HWND box) {
        // The dump and the rectangle are copied out while the box is open; its handle is of no use
        // after the call returns.
        dump = UiDriver::dump(box);
        GetWindowRect(box, &box_rect);
        // MB_DEFBUTTON2 picks the second of Yes, No, Cancel.
        EXPECT_EQ(GetFocus(), button(box, IDNO)) << "the default button has the focus";
        EXPECT_EQ(GetActiveWindow(), box) << "the box is the active window";
        EXPECT_FALSE(UiDriver::snapshot(box, "message_box_yesnocancel").empty());
        driver.press_escape();
    });
    const char* text = "The connection to RACK-01 was lost.\nApply the changes to the rack settings before closing?";
    EXPECT_EQ(rwd::ui::message_box_window(
                  rwd::ui::MessageBoxRequest{owner, text, "Rack", MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2, 0}),
              IDCANCEL);
    for (const char* want : {"\"#32770\" id=0 \"Rack\"", "\"Static\" id=65520 \"\"", "icon", "\"&Yes\"", "\"Cancel\""})
        EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
    // Id 7 is IDNO. The style is WS_CHILD (0x40000000), WS_VISIBLE (0x10000000), WS_TABSTOP
    // (0x00010000) and BS_DEFPUSHBUTTON (1) added up.
    EXPECT_NE(dump.find("\"Button\" id=7 \"&No\" style=0x50010001"), std::string::npos) << "No framed: BS_DEFPUSHBUTTON\n" << dump;
    // The dump writes the line break as a backslash and an n, hence the doubled backslash.
    EXPECT_NE(dump.find("\"The connection to RACK-01 was lost.\\nApply the changes"), std::string::npos) << dump;
    // Centred on its owner.
    EXPECT_NEAR((box_rect.left + box_rect.right) / 2, (owner_rect.left + owner_rect.right) / 2, 1);
    // Halving whole pixels can lose one, so a difference of 1 is allowed.
    EXPECT_NEAR((box_rect.top + box_rect.bottom) / 2, (owner_rect.top + owner_rect.bottom) / 2, 1);
}

}  // namespace
