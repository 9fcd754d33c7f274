// The start checks over the console's version facts and registry: the plain-text-password question,
// its switch and reboot, and the closing's undo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "texts.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"
#include "wizard_site.h"

namespace {

namespace fs = std::filesystem;
using maintu::T;
using maintu::Text;
using rwd::ui::testing::UiDriver;

// Reads in binary, so CR LF pairs stay as they are. A file that does not exist gives an empty
// string, which lets the shutdown check below print it whether or not it is there.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Ends { Rebooted, PagesCancelled };

// Each row lays out one machine, queues the boxes it should raise, runs the wizard to its end and
// reads the registry back. The rows mirror each other: a Yes on SP3 turns 0 into 1 and leaves the
// undo marker at 1, and the row that starts from 1 and 1 ends at 0 and 0 with a reboot requested.
TEST(WizardStart, ThePlainTextSwitchAndItsUndoOverTheConsolesFacts) {
    const std::string cannotChange =
        "Setup could not change the Windows NT password setting; it goes on without the change.";
    const std::string cannotRestore =
        "Setup could not restore the Windows NT password setting; it will try again the next time Setup runs.";
    // Only SP3 and SP4 ask the question. An absent value counts as encrypted there, so the rows
    // without the key ask too.
    const struct {
        const char* name;
        rwd::site::Kind kind;
        const char* servicePack;
        std::optional<DWORD> enable;  // nullopt: the Rdr\Parameters key is absent
        std::optional<DWORD> undo;
        int answer;                   // to the question; 0: no question expected
        std::vector<std::string> boxesAfter;  // after the question, before the notice (or the end)
        bool pagesShown;
        bool rebootPending;
        // Compared as optionals: nullopt demands that the value is still absent, so the "no key,
        // Yes" row also fails if the wizard creates the key itself.
        std::optional<DWORD> enableAfter, undoAfter;
    } cases[] = {
        {"SP3 encrypted, Yes", rwd::site::Kind::WinNT, "Service Pack 3", 0, {}, IDYES,
         {T(Text::RerunNotice), T(Text::RebootToContinue)}, false, true, 1, 1},
        {"SP4 encrypted, Yes", rwd::site::Kind::WinNT, "Service Pack 4", 0, {}, IDYES,
         {T(Text::RerunNotice), T(Text::RebootToContinue)}, false, true, 1, 1},
        {"SP3 encrypted, No", rwd::site::Kind::WinNT, "Service Pack 3", 0, {}, IDNO, {}, true, false, 0, {}},
        {"SP3 no key, Yes", rwd::site::Kind::WinNT, "Service Pack 3", {}, {}, IDYES, {cannotChange}, true, false, {}, {}},
        {"SP3 plain already", rwd::site::Kind::WinNT, "Service Pack 3", 1, {}, 0, {}, true, false, 1, {}},
        {"SP5 encrypted", rwd::site::Kind::WinNT, "Service Pack 5", 0, {}, 0, {}, true, false, 0, {}},
        {"no service pack", rwd::site::Kind::WinNT, "", 0, {}, 0, {}, true, false, 0, {}},
        {"Windows 9x", rwd::site::Kind::Win9x, "", 0, {}, 0, {}, true, false, 0, {}},
        {"undo pending, cancelled", rwd::site::Kind::WinNT, "Service Pack 3", 1, 1, 0, {}, true, true, 0, 0},
        {"undo pending, key gone, No", rwd::site::Kind::WinNT, "Service Pack 3", {}, 1, IDNO, {}, true, false, {}, 1},
        {"undo marker 0", rwd::site::Kind::WinNT, "Service Pack 3", 1, 0, 0, {}, true, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new site for each row, so no registry value or shutdown file carries over from the row
        // before.
        rwd::site::testing::TempSite site({{"CONSOLE", c.kind, {}, {}, std::string(c.servicePack)}});
        maintu_test::make_setup_folder(site.machine("CONSOLE").fs(), "Licence.\n");
        // Writing any value would create the key as well, so a row without one must skip the call
        // to leave the key absent.
        if (c.enable) maintu_test::set_dword(maintu::kRdrParametersKey, "EnablePlainTextPassword", *c.enable);
        // This tests presence, not value: a marker of 0 is written too, and that row expects no
        // undo and no reboot.
        if (c.undo) maintu_test::set_dword(maintu::kSetupKey, "UndoPlainTextPassword", *c.undo);
        UiDriver driver;
        if (c.answer)
            driver.expect_message_box({T(Text::PlainTextQuestion), std::string("Setup"), MB_YESNO | MB_ICONWARNING,
                                       c.answer, {}});
        for (const auto& b : c.boxesAfter) driver.expect_message_box({b, std::string("Setup"), {}, IDOK, {}});
        if (c.pagesShown) {
            driver.expect_message_box({maintu::NetWare5Notice(maintu::kDefaultSupportAddress), {}, {}, IDOK, {}});
            driver.while_modal([](HWND dlg) { ::PostMessage(dlg, WM_CLOSE, 0, 0); });  // cancels the wizard
            // An empty optional never equals 1, so rows without a marker expect no closing box.
            // With the marker at 1, the password value decides which box comes: present, it is
            // restored and a reboot announced; absent, the restore fails and the marker stays at 1
            // for the next run.
            if (c.undo == 1u && c.enable)
                driver.expect_message_box({T(Text::ClosingReboot), std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
            if (c.undo == 1u && !c.enable)
                driver.expect_message_box({cannotRestore, std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
        }
        maintu::WizardRun run;
        EXPECT_EQ(run.Run(), 0);
        EXPECT_EQ(!run.PagesShown.empty(), c.pagesShown);
        // A box still queued here was expected but never shown.
        EXPECT_EQ(driver.pending_message_boxes(), 0u);
        const fs::path pending = site.machine("CONSOLE").run() / "shutdown.pending";
        EXPECT_EQ(fs::exists(pending), c.rebootPending) << slurp(pending);
        EXPECT_EQ(maintu_test::get_dword(maintu::kRdrParametersKey, "EnablePlainTextPassword"), c.enableAfter);
        EXPECT_EQ(maintu_test::get_dword(maintu::kSetupKey, "UndoPlainTextPassword"), c.undoAfter);
    }
}

}  // namespace
