// The wizard run in-process under the test driver: the start checks, the backdrop, the welcome and
// licence pages driven as a person would, and what each walk leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app.h"
#include "maintu_ids.h"
#include "site/testing/temp_site.h"
#include "texts.h"
#include "ui/snapshot.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"
#include "wizard_site.h"

namespace {

namespace fs = std::filesystem;
using maintu::T;
using maintu::Text;
using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

// Runs the whole wizard inside the test process while the driver plays the person. Run blocks
// until the wizard ends, so each test first queues its page handlers and expected message boxes,
// then calls Run, and afterwards checks the exit code, the pages shown and the cancel flag.
// Handlers are used up in the order they were queued, one for each turn of a modal page, and they
// capture locals by reference, so those locals must outlive Run. The last test leaves the wizard
// out and paints the backdrop alone.
std::string item_text(HWND dlg, int id) {
    char buf[2048] = {};
    ::GetDlgItemText(dlg, id, buf, sizeof buf);
    return buf;
}

// Sizes the buffer from the window, with one more for the terminator, then cuts it to what was
// copied. The fixture's licence is 2892 characters long, which the 2048-byte buffer of item_text
// would cut short.
std::string whole_text(HWND w) {
    std::string s(static_cast<size_t>(::GetWindowTextLength(w)) + 1, '\0');
    s.resize(static_cast<size_t>(::GetWindowText(w, s.data(), static_cast<int>(s.size()))));
    return s;
}

// Meant for captions: text beyond 255 characters is cut.
std::string window_text(HWND w) {
    char buf[256] = {};
    ::GetWindowText(w, buf, sizeof buf);
    return buf;
}

// Gives each test its own site with one NT machine, a setup folder and a long licence. No product
// is registered on it, so the local/remote page offers nothing to update.
class WizardPages : public ::testing::Test {
protected:
    WizardPages() : site_({{"CONSOLE", rwd::site::Kind::WinNT, {}, {}, std::string("Service Pack 3")}}) {
        // 120 lines are more than the licence box shows at once, which the paging test needs.
        for (int i = 1; i <= 120; ++i) licence_ += "Line " + std::to_string(i) + " of the licence.\n";
        setup_ = maintu_test::make_setup_folder(site_.machine("CONSOLE").fs(), licence_);
        // Plain-text passwords already allowed: ordinary runs see no question.
        maintu_test::set_dword(maintu::kRdrParametersKey, "EnablePlainTextPassword", 1);
    }
    // Queued by the tests that get as far as the pages. Runs stopped by a start check do not queue
    // it, because they end before the notice comes.
    void expect_notice() {
        driver_.expect_message_box(
            {maintu::NetWare5Notice(maintu::kDefaultSupportAddress), std::string("Setup"), MB_OK | MB_ICONINFORMATION,
             IDOK, [] {}});
    }
    // IDYES ends the run as cancelled; IDNO leaves the same page up.
    void expect_exit_question(int answer) {
        driver_.expect_message_box({T(Text::ExitQuestion), T(Text::ExitTitle), MB_YESNO | MB_ICONWARNING, answer, {}});
    }

    rwd::site::testing::TempSite site_;
    std::string licence_;  // the test's license.txt
    fs::path setup_;
    UiDriver driver_;
};

// Walks to page 3, back to the licence and forward again, then closes page 3 once and finally
// cancels it. That gives the six entries 1, 2, 3, 2, 3, 3: a page that comes up again after
// WM_CLOSE is counted a second time.
TEST_F(WizardPages, WelcomeThenLicenceAgreedAsAPersonWould) {
    expect_notice();
    HWND welcome = nullptr, licence = nullptr;
    std::string welcomeDump, licenceDump;
    driver_.while_modal([&](HWND dlg) {
        welcome = dlg;
        EXPECT_EQ(window_text(dlg), "Setup");
        EXPECT_EQ(item_text(dlg, IDC_WELCOME1), T(Text::Welcome1));
        EXPECT_EQ(item_text(dlg, IDC_WELCOME2), T(Text::Welcome2));
        EXPECT_EQ(item_text(dlg, IDC_WELCOME3), T(Text::Welcome3));
        EXPECT_EQ(item_text(dlg, IDOK), "&Next");
        EXPECT_EQ(item_text(dlg, IDCANCEL), "&Cancel");
        // The page's parent is the backdrop; without a parent the page itself is pictured.
        UiDriver::snapshot(::GetParent(dlg) ? ::GetParent(dlg) : dlg, "maintu_backdrop");
        UiDriver::snapshot(dlg, "maintu_welcome");
        EXPECT_TRUE(driver_.alt('N'));
    });
    driver_.while_modal([&](HWND dlg) {
        licence = dlg;
        EXPECT_EQ(item_text(dlg, IDC_LICENCE_LABEL), "License Agreement");
        EXPECT_EQ(item_text(dlg, IDC_BACK), "&Back");
        EXPECT_EQ(item_text(dlg, IDC_AGREE), "I &Agree");
        EXPECT_EQ(item_text(dlg, IDC_DISAGREE), "I &Disagree");
        // The whole file as it is, in a read-only multi-line edit: 120 lines and the empty one after
        // the last line feed.
        HWND edit = ::GetDlgItem(dlg, IDC_LICENCE_TEXT);
        EXPECT_EQ(whole_text(edit), licence_);
        EXPECT_EQ(::SendMessage(edit, EM_GETLINECOUNT, 0, 0), 121);
        EXPECT_EQ(::SendMessage(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
        EXPECT_NE(UiDriver::dump(edit).find("multiline lines=121 first=0"), std::string::npos) << UiDriver::dump(edit);
        UiDriver::snapshot(dlg, "maintu_licence");
        // A person clicks into the text and pages down to its middle; typing changes nothing.
        EXPECT_TRUE(driver_.click_control(edit));
        // Pages down until the top line is at least 55. The limit of 20 presses ends the loop
        // should the text not scroll, and pumping lets each key take effect before the position is
        // read again.
        for (int i = 0; i < 20 && ::SendMessage(edit, EM_GETFIRSTVISIBLELINE, 0, 0) < 55; ++i) {
            driver_.press(VK_NEXT);
            driver_.pump();
        }
        const auto first = ::SendMessage(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
        EXPECT_GE(first, 55);
        // Before the last press the top line was at most 54, so a value under 80 means one page
        // step moved no more than 25 lines.
        EXPECT_LT(first, 80);
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        EXPECT_TRUE(::GetScrollInfo(edit, SB_VERT, &si));
        // Scroll positions count from zero, so 121 lines end at 120.
        EXPECT_EQ(si.nMax, 120);
        EXPECT_EQ(si.nPos, first);
        EXPECT_TRUE(driver_.type("x"));
        driver_.pump();
        EXPECT_EQ(whole_text(edit), licence_);
        UiDriver::snapshot(dlg, "maintu_licence_middle");
        EXPECT_TRUE(driver_.press_enter());  // I Agree is the default button, also from the text
    });
    driver_.while_modal([&](HWND dlg) {
        // No product on this console and no network to browse: both boxes cleared and disabled.
        EXPECT_EQ(item_text(dlg, IDC_LOCAL_MACHINE), "&Local Machine");
        EXPECT_EQ(item_text(dlg, IDC_REMOTE_MACHINE), "&Remote Machine(s)");
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dlg, IDOK)));
        UiDriver::snapshot(dlg, "maintu_local_remote_empty");
        EXPECT_TRUE(driver_.alt('B'));
    });
    // The licence page again after Back; agreeing by its access key leads to page 3 once more.
    driver_.while_modal([&](HWND) { EXPECT_TRUE(driver_.alt('A')); });
    driver_.while_modal([&](HWND dlg) { ::PostMessage(dlg, WM_CLOSE, 0, 0); });  // the same page again
    driver_.while_modal([&](HWND dlg) {
        // Queued only now, just before the click that raises it, so it is not there for the
        // WM_CLOSE of the handler before.
        expect_exit_question(IDYES);
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDCANCEL)));
    });
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.Major, "1");
    EXPECT_EQ(run.Minor, "6");
    EXPECT_EQ(run.Release, "3");
    EXPECT_EQ(run.PagesShown, (std::vector<int>{1, 2, 3, 2, 3, 3}));
    EXPECT_EQ(run.PrepareBarReached, 40);  // the start-up form's bar ran to its end
    EXPECT_TRUE(run.SetupCancelled);
    // The two pages are separate windows, not one dialog with its contents exchanged.
    EXPECT_NE(welcome, licence);
}

TEST_F(WizardPages, BackRebuildsTheWelcomePageAndTheCloseBoxCancels) {
    expect_notice();
    // Kept so that the handle can be tested once Back has brought up a new welcome page.
    HWND first = nullptr;
    driver_.while_modal([&](HWND dlg) {
        first = dlg;
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDOK)));
    });
    driver_.while_modal([&](HWND dlg) { EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDC_BACK))); });
    driver_.while_modal([&](HWND dlg) {
        EXPECT_FALSE(::IsWindow(first));  // the first welcome page was unloaded
        ::PostMessage(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 0);
    // Page 1 is listed twice because Back shows it anew. No exit question is queued: the close box
    // cancels without asking.
    EXPECT_EQ(run.PagesShown, (std::vector<int>{1, 2, 1}));
    EXPECT_TRUE(run.SetupCancelled);
}

TEST_F(WizardPages, TheExitQuestionAndTheLicenceQuestion) {
    expect_notice();
    // Cancel on the welcome page answered No: the page stays; then Next; I Disagree answered No stays,
    // answered Yes cancels with no flag set.
    driver_.while_modal([&](HWND dlg) {
        // Answered No, so the next handler finds the same page still up and goes on from it.
        expect_exit_question(IDNO);
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDCANCEL)));
    });
    driver_.while_modal([&](HWND dlg) {
        EXPECT_TRUE(::IsWindowVisible(dlg));
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDOK)));
    });
    driver_.while_modal([&](HWND) {
        driver_.expect_message_box(
            {T(Text::LicenceQuestion), T(Text::ExitTitle), MB_YESNO | MB_ICONWARNING, IDNO, {}});
        EXPECT_TRUE(driver_.alt('D'));
    });
    // The first refusal came by access key, this one by mouse; both must raise the same question.
    driver_.while_modal([&](HWND dlg) {
        driver_.expect_message_box(
            {T(Text::LicenceQuestion), T(Text::ExitTitle), MB_YESNO | MB_ICONWARNING, IDYES, {}});
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDC_DISAGREE)));
    });
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 0);
    // Each page took two handlers but is listed once, since a question answered No does not show
    // the page anew.
    EXPECT_EQ(run.PagesShown, (std::vector<int>{1, 2}));
    EXPECT_TRUE(run.SetupCancelled);
}

TEST_F(WizardPages, CancelConfirmedOnTheWelcomePage) {
    expect_notice();
    driver_.while_modal([&](HWND dlg) {
        expect_exit_question(IDYES);
        // Escape takes the same way as the Cancel button, exit question included.
        EXPECT_TRUE(driver_.press_escape());
        (void)dlg;
    });
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.PagesShown, (std::vector<int>{1}));
    EXPECT_TRUE(run.SetupCancelled);
}

TEST_F(WizardPages, AMissingLicenceShowsAnEmptyTextAndTheErrorOnce) {
    fs::remove(setup_ / "license.txt");
    expect_notice();
    // Only one such box is queued, so a second attempt to report the missing file would meet no
    // expected answer.
    driver_.expect_message_box({std::string("The file could not be found."), std::string("Setup"),
                                MB_OK | MB_ICONWARNING, IDOK, {}});
    driver_.while_modal([&](HWND dlg) { EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDOK))); });
    // WM_CLOSE ends the run from the licence page, whereas the local/remote page comes up again
    // after it.
    driver_.while_modal([&](HWND dlg) {
        EXPECT_EQ(item_text(dlg, IDC_LICENCE_TEXT), "");
        ::PostMessage(dlg, WM_CLOSE, 0, 0);
    });
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.PagesShown, (std::vector<int>{1, 2}));
}

// A missing file and a missing section give the same message, while a release that was read but
// refused is quoted in its own. "1234567890" has ten digits, one more than allowed.
TEST_F(WizardPages, AnUnreadableVersionOrABadReleaseStopsBeforeAnyPage) {
    const struct {
        const char* ini;  // nullptr: no TUInstall.ini
        std::string text;
    } cases[] = {
        {nullptr, "Setup cannot read the update's version from TUInstall.ini in C:\\TUSETUP."},
        {"[Other]\n1, 6, 3\n", "Setup cannot read the update's version from TUInstall.ini in C:\\TUSETUP."},
        {"[TU Version]\n1, 6, 3\\..\\..\n",
         "The update's release \"3\\..\\..\" in TUInstall.ini in C:\\TUSETUP is not a number of 1 to 9 digits."},
        {"[TU Version]\n1, 6, 1234567890\n",
         "The update's release \"1234567890\" in TUInstall.ini in C:\\TUSETUP is not a number of 1 to 9 digits."},
    };
    for (const auto& c : cases) {
        // Removes the file left by the fixture or the row before, which the row without any file
        // depends on.
        fs::remove(setup_ / "TUInstall.ini");
        if (c.ini) std::ofstream(setup_ / "TUInstall.ini") << c.ini;
        driver_.expect_message_box({c.text, std::string("Setup"), MB_OK | MB_ICONSTOP, IDOK, {}});
        maintu::WizardRun run;
        // A failed start check returns 1, unlike a cancelled run, which returns 0.
        EXPECT_EQ(run.Run(), 1) << c.text;
        EXPECT_TRUE(run.PagesShown.empty());
        // The box must be used up in each round, or it would be left waiting for the next row.
        EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    }
}

TEST_F(WizardPages, AMissingLibraryEntryStopsBeforeAnything) {
    // Points the module search at the library that has only TU_InstallDevice. The variable holds
    // for the whole process, so it is taken away again after the run, before other tests load the
    // real library.
    const std::string dirs = std::string(RWD_TEST_MODULE_DIR) + "/fake_tu_api";
    ::setenv("RWD_MODULE_DIRS", dirs.c_str(), 1);
    // TU_GetLocalPath is bound second, which makes it the first name not found.
    driver_.expect_message_box({std::string("Setup cannot find the entry TU_GetLocalPath in the module TU_Api.dll."),
                                std::string("Setup"), MB_OK | MB_ICONSTOP, IDOK, {}});
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 1);
    ::unsetenv("RWD_MODULE_DIRS");
    EXPECT_TRUE(run.PagesShown.empty());
    // Still empty, because the library is bound before the update's version is read.
    EXPECT_EQ(run.Major, "");
}

TEST_F(WizardPages, TheStagedSetupFolderGivesTheTitleAndALicenceToRead) {
    // Puts the release's own files over those the fixture wrote, so the run reads what is really
    // delivered.
    for (const char* name : {"TUInstall.ini", "CiSetup.ini", "MiSetup.ini", "license.txt"})
        fs::copy_file(fs::path(RWD_SETUP_RELEASE) / name, setup_ / name, fs::copy_options::overwrite_existing);
    expect_notice();
    driver_.while_modal([&](HWND) { EXPECT_TRUE(driver_.press_enter()); });
    driver_.while_modal([&](HWND dlg) {
        // Only the beginning is compared, so it does not matter that item_text cuts a long
        // licence.
        EXPECT_EQ(item_text(dlg, IDC_LICENCE_TEXT).rfind("ORVIK RACKWARDEN MAINTENANCE RELEASE", 0), 0u);
        ::PostMessage(dlg, WM_CLOSE, 0, 0);
    });
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.Major + "." + run.Minor + " " + run.Release, "1.6 3");
}

TEST_F(WizardPages, ASecondWizardOnTheMachineEndsAtOnceWithoutABox) {
    // Stands for a wizard already running. The handle must stay open until Run has returned, and
    // is closed afterwards so that later tests can start.
    HANDLE first = ::CreateMutex(nullptr, TRUE, maintu::kInstanceMutex);
    ASSERT_NE(first, nullptr);
    maintu::WizardRun run;
    // Ending here counts as success, not as a failed start check, and no message box is queued.
    EXPECT_EQ(run.Run(), 0);
    EXPECT_TRUE(run.PagesShown.empty());
    ::CloseHandle(first);
}

TEST(WizardBackdrop, BandsFadeFromBlueToBlackAndALowClientEnds) {
    UiDriver driver;
    maintu::LoadResourceStrings();
    // 768 is an ordinary screen, 200 has fewer rows than there are shades, and 1 checks that
    // painting still comes to an end.
    for (int height : {768, 200, 1}) {
        maintu::Backdrop backdrop("Orvik (R) Rackwarden 1.6 TU 3");
        LPCSTR cls = AfxRegisterWndClass(0, nullptr, nullptr);
        ASSERT_TRUE(backdrop.CreateEx(0, cls, "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, height, nullptr, nullptr));
        driver.pump();
        const auto px = rwd::ui::snapshot_pixels(backdrop.m_hWnd);
        ASSERT_EQ(px.height, height);
        // Pixels lie row by row, so the last row starts at (height - 1) * width; both samples are
        // taken at column 1000.
        const uint32_t bottom = px.pixels[static_cast<size_t>(height - 1) * px.width + 1000];
        const uint32_t top = px.pixels[1000];
        // The bands overlap by a pixel: on a client under 255 pixels the second band paints the top row.
        if (height == 768) { EXPECT_EQ(top, 0x0000FFu); }
        if (height == 200) { EXPECT_GE(top, 0x0000FEu); }
        // On the client of one row, top and bottom are the same pixel, so it cannot be asked to be
        // dark.
        if (height > 8) { EXPECT_LT(bottom & 0xFF, 8u) << height; }
        // Blue is the low byte; the mask covers red and green, which must stay zero all the way
        // down.
        EXPECT_EQ(bottom & 0xFFFF00, 0u);
        EXPECT_EQ(top & 0xFFFF00, 0u);
        if (height == 768) UiDriver::snapshot(backdrop.m_hWnd, "maintu_backdrop_only");
        backdrop.DestroyWindow();
    }
}

}  // namespace
