// The local/remote page's checks over the console's facts: which boxes are checked and enabled, the
// folder and the flags it leaves, Next, and the hourglass set and put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app.h"
#include "maintu_ids.h"
#include "select_pages.h"
#include "site/testing/temp_site.h"
#include "texts.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"
#include "version_mif.h"
#include "wizard_site.h"

namespace {

namespace fs = std::filesystem;
using rwd::ui::testing::UiDriver;

// Builds a one-machine site for each row, writes the registry values, compatibility lists and
// version file the row describes, then creates the page and compares its boxes, folder and flags
// with the row. The facts must be in place before Create, because the page does its checks there.
// The strings are loaded and the support library is bound before the page is constructed, since
// the page receives the function table. Rows share nothing but the code: site, driver and windows
// are made anew each time.
TEST(WizardLocalRemote, TheBoxesTheFolderAndTheFlagsOverTheConsolesFacts) {
    const struct {
        const char* name;
        rwd::site::Kind kind;
        const char* miVersion;  // nullptr: no console side; else "major.minor release"
        bool miRoot;
        const char* ciRelease;  // nullptr: no agent side; else the MIF backup's release (1.6.x)
        bool ciRoot;
        // From here on the row holds expected results; the fields before these are the facts to
        // set up.
        bool localChecked, localEnabled;
        std::string folder;
        bool mi, ci;
    } cases[] = {
        {"nothing installed", rwd::site::Kind::WinNT, nullptr, false, nullptr, false, false, false, "", false, false},
        {"console compatible", rwd::site::Kind::WinNT, "1.6 0", true, nullptr, false, true, true, "C:\\Rwd", true, false},
        {"console incompatible", rwd::site::Kind::WinNT, "2.0 0", true, nullptr, false, false, false, "", false, false},
        {"console without its folder", rwd::site::Kind::WinNT, "1.6 0", false, nullptr, false, false, false, "", false,
         false},
        {"agent compatible", rwd::site::Kind::WinNT, nullptr, false, "1", true, true, true, "D:\\Agent", false, true},
        {"both: the agent's folder wins", rwd::site::Kind::WinNT, "1.6 0", true, "0", true, true, true, "D:\\Agent",
         true, true},
        {"agent incompatible", rwd::site::Kind::WinNT, "1.6 1", true, "7", true, true, true, "C:\\Rwd", true, false},
        {"Windows 9x console", rwd::site::Kind::Win9x, "1.6 0", true, nullptr, false, true, true, "C:\\Rwd", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rwd::site::testing::TempSite site({{"CONSOLE", c.kind, {}, {}, std::string("Service Pack 3")}});
        const fs::path setup = maintu_test::make_setup_folder(site.machine("CONSOLE").fs(), "Licence.\n");
        // Both lists accept 1.6.0 and 1.6.1 only, so the console at "2.0 0" and the agent at
        // release "7" are the incompatible ones.
        std::ofstream(setup / "MiSetup.ini") << "[TU Compatible Versions]\n1, 6, 0\n1, 6, 1\n";
        std::ofstream(setup / "CiSetup.ini") << "[TU Compatible Versions]\n1, 6, 0\n1, 6, 1\n";
        if (c.miVersion) {
            const std::string v = c.miVersion;
            // "1.6 0" is split at its blank: "1.6" becomes the version and "0" the release.
            maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "CurrentVersion", v.substr(0, v.find(' ')));
            maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "Maintenance Release",
                                v.substr(v.find(' ') + 1));
        }
        // Written apart from the version, so that a row can have a compatible console with no
        // folder; its box must then stay cleared.
        if (c.miRoot) maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI", "RWDRootPath", "C:\\Rwd");
        if (c.ciRelease) {
            maintu_test::set_sz("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "WIN32DMIPATH",
                                "C:\\DMI");
            // The site keeps drive C as the folder "C" below the machine's files, so this is the
            // place C:\DMI leads to.
            const fs::path mif = site.machine("CONSOLE").fs() / "C" / "DMI" / "MIFS" / "BACKUP" / "RWDVER.MIF";
            fs::create_directories(mif.parent_path());
            std::ofstream(mif) << setup_test::mif("1", "6", c.ciRelease);
        }
        // A folder other than the console's, so that the row with both products shows which of the
        // two was taken.
        if (c.ciRoot) maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\CI", "RWDRootPath", "D:\\Agent");

        UiDriver driver;
        maintu::LoadResourceStrings();
        maintu::TuFunctions tu;
        std::string error;
        ASSERT_TRUE(maintu::BindTuApi(tu, error)) << error;
        CWnd owner;
        ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768,
                                   nullptr, nullptr));
        // Empties the log of what creating the owner left, so that the cursors read below come
        // from the page.
        driver.take_service_log();
        maintu::LocalRemotePage page(tu, &owner);
        ASSERT_TRUE(page.Create(IDD_LOCAL_REMOTE, &owner));
        // The hourglass during the checks, then the pointer it replaced.
        const auto log = driver.take_service_log();
        ASSERT_GE(log.cursors.size(), 2u);
        // Only the last two cursor changes are compared, so earlier ones during the checks do not
        // matter.
        EXPECT_EQ(log.cursors[log.cursors.size() - 2], ::LoadCursor(nullptr, IDC_WAIT));
        EXPECT_NE(log.cursors.back(), ::LoadCursor(nullptr, IDC_WAIT));
        EXPECT_EQ(rwd::ui::wait_cursor_depth(), 0);
        HWND local = ::GetDlgItem(page.m_hWnd, IDC_LOCAL_MACHINE), remote = ::GetDlgItem(page.m_hWnd, IDC_REMOTE_MACHINE);
        EXPECT_EQ(page.LocalChecked(), c.localChecked);
        EXPECT_EQ(::IsWindowEnabled(local) != FALSE, c.localEnabled);
        // A lone console has no network to browse: the remote box is cleared and disabled.
        EXPECT_FALSE(page.RemoteChecked());
        EXPECT_FALSE(::IsWindowEnabled(remote));
        // With the remote box always cleared here, Next depends on the local box alone.
        EXPECT_EQ(::IsWindowEnabled(::GetDlgItem(page.m_hWnd, IDOK)) != FALSE, c.localChecked);
        // When no folder was taken the field holds 256 blanks rather than an empty string, so a
        // plain empty() test on it would be false.
        if (c.folder.empty()) EXPECT_EQ(page.LocalInstalledDir, std::string(256, ' '));
        else EXPECT_EQ(page.LocalInstalledDir, c.folder);
        EXPECT_EQ(page.bInstallLocalMI, c.mi);
        EXPECT_EQ(page.bInstallLocalCI, c.ci);
        // Only the row with both products passes this test, so the page is shown and pictured
        // once. The posted WM_CLOSE ends the modal loop; without it Show would not return.
        if (c.localChecked && c.mi && c.ci) {
            driver.while_modal([&](HWND dlg) { UiDriver::snapshot(dlg, "maintu_local_remote"); ::PostMessage(dlg, WM_CLOSE, 0, 0); });
            page.Show();
        }
        page.DestroyWindow();
        owner.DestroyWindow();
    }
}

}  // namespace
