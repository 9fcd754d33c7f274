// The language resource loader: which module it installs for a user locale and the modules present,
// the thread locale it leaves, the boxes it shows, the help file it finds and the limits of its names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "afx/app.h"
#include "afx/module_state.h"
#include "base/locale.h"
#include "base/module.h"
#include "base/resource.h"
#include "langload/langpick.h"
#include "site/testing/temp_site.h"
#include "ui/services.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// Runs the language loader against a temporary site with one machine, an application object and a
// message-box handler that records boxes instead of showing them. A test picks the user locale
// through LC_ALL, puts language packs in the machine's modules folder or help files beside the
// test program, and calls the loader. It then checks the string now loaded, the thread locale, the
// help path and the recorded captions. Locale failures are simulated with a hook, which TearDown
// removes together with the box handler and the planted files.
class LangPick : public ::testing::Test {
protected:
    TempSite site{{{"CONSOLE", Kind::WinNT, {}, {}, {}}}};
    CWinApp app{"LangPickTest"};
    std::vector<std::string> captions;
    std::vector<std::string> texts;
    // Help files written outside the temporary site, which TearDown therefore has to delete one by
    // one.
    std::vector<fs::path> planted;

    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOW));
        rwd::ui::set_message_box_handler([this](const rwd::ui::MessageBoxRequest& box) {
            captions.push_back(box.caption);
            texts.push_back(box.text);
            EXPECT_EQ(box.owner, nullptr);
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
            return IDOK;
        });
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    void TearDown() override {
        // The handler captures this fixture, so it must be gone before the fixture is destroyed.
        rwd::ui::set_message_box_handler({});
        rwd::base::set_locale_failure_hook({});
        for (const fs::path& p : planted) fs::remove(p);
    }

    // TearDown does not restore LC_ALL, so each test sets the locale it needs before calling the
    // loader.
    static void user_locale(const char* posix) { setenv("LC_ALL", posix, 1); }
    // Puts the test packs named ("Enu", "Deu") into the machine's modules folder.
    void packs(std::initializer_list<const char*> codes) {
        // The folder may be missing, for example after the table test has removed it; an existing
        // one is no error.
        fs::create_directories(site.machine("CONSOLE").modules());
        for (const char* code : codes) {
            std::string file = std::string(code) + "LpTest.LRC";
            // copy_file throws when the target exists, so a pack can be added once per emptied
            // folder.
            fs::copy_file(fs::path(RWD_LANGPICK_TEST_PACKS) / file, site.machine("CONSOLE").modules() / file);
        }
    }
    // A help file in the program's own folder (named for this process: parallel cases never meet).
    std::string help_in_program_folder(const char* code) {
        char exe[4096];
        GetModuleFileName(nullptr, exe, sizeof exe);
        std::string base = "LpHelp" + std::to_string(getpid());
        fs::path p = fs::path(exe).parent_path() / (std::string(code) + base + ".HLP");
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // the loader searches for it.
        std::ofstream(p) << "help";
        planted.push_back(p);
        // Returned without code and extension, in the form the loader takes as helpBase.
        return base;
    }
    // Reads string 1 through the current resource handle; "(none)" means that no language module
    // supplies it.
    static std::string loaded_text() {
        char buf[64];
        return AfxLoadString(1, buf, sizeof buf) ? buf : "(none)";
    }
};

TEST_F(LangPick, InstallsTheModuleOfTheFirstLanguageThatHasOne) {
    struct Case {
        const char* locale;
        std::vector<const char*> present;
        BOOL result;
        std::string text;  // what string 1 reads afterwards
        // The full user locale when the first try succeeds, otherwise its low ten bits: 1031 is
        // 0x407, and 0x407 & 0x3FF is 0x07.
        LCID thread_locale;
        std::vector<std::string> boxes;  // captions, in order
    };
    // German and its primary language share the code DEU, so a missing German pack gives two boxes
    // with the same caption before "Enu" is tried. Swiss German differs: DES fails once, then
    // primary locale 0x07 gives DEU and finds the pack. With no pack at all, the three tries give
    // three boxes.
    const Case cases[] = {
        {"de_DE.UTF-8", {"Enu"}, TRUE, "English", 0x07, {"DEULpTest.LRC", "DEULpTest.LRC"}},
        {"de_DE.UTF-8", {"Deu", "Enu"}, TRUE, "Deutsch", 1031, {}},
        {"de_CH.UTF-8", {"Deu"}, TRUE, "Deutsch", 0x07, {"DESLpTest.LRC"}},
        {"en_US.UTF-8", {"Enu"}, TRUE, "English", 1033, {}},
        {"en_US.UTF-8", {}, FALSE, "(none)", 0x09, {"ENULpTest.LRC", "ENULpTest.LRC", "EnuLpTest.LRC"}},
        {"de_DE.UTF-8", {}, FALSE, "(none)", 0x07, {"DEULpTest.LRC", "DEULpTest.LRC", "EnuLpTest.LRC"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " with " + std::to_string(c.present.size()) + " modules");
        // Each row must see just its own packs. For a row with none, the folder itself stays
        // missing.
        fs::remove_all(site.machine("CONSOLE").modules());
        for (const char* code : c.present) packs({code});
        user_locale(c.locale);
        captions.clear();
        texts.clear();
        EXPECT_EQ(AppLoadLanguage("LpTest", "LpTest", FALSE), c.result);
        EXPECT_EQ(loaded_text(), c.text);
        EXPECT_EQ(GetThreadLocale(), c.thread_locale);
        EXPECT_EQ(captions, c.boxes);
        for (const std::string& t : texts) EXPECT_EQ(t, "No module of that name was found.\r\n");
        if (c.result) EXPECT_NE(AfxGetResourceHandle(), AfxGetInstanceHandle());
        else EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle());  // the caller keeps its own
        // Also called after a failed load, where the resource handle equals the instance handle
        // and nothing is freed.
        AppUnLoadLanguage();
        EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle());
        ++n;
    }
    // Guards against rows being dropped from the table unnoticed.
    EXPECT_EQ(n, 6);
}

TEST_F(LangPick, ASecondLoadFreesTheFirstModuleFirst) {
    packs({"Deu", "Enu"});
    user_locale("de_DE.UTF-8");
    ASSERT_TRUE(AppLoadLanguage("LpTest", "LpTest", FALSE));
    HINSTANCE first = AfxGetResourceHandle();
    // With the German file gone, the second load has to fall back to English, so the two loads
    // give different modules.
    fs::remove(site.machine("CONSOLE").modules() / "DeuLpTest.LRC");
    ASSERT_TRUE(AppLoadLanguage("LpTest", "LpTest", FALSE));
    EXPECT_EQ(loaded_text(), "English");
    // The old handle no longer names a loaded module, which shows that the second load released it
    // and did not just replace the handle.
    EXPECT_FALSE(rwd::base::module_info(first).has_value()) << "the first module is still loaded";
    AppUnLoadLanguage();
    EXPECT_EQ(loaded_text(), "(none)");
}

TEST_F(LangPick, HelpPathIsReplacedOnlyWhenAHelpFileIsFound) {
    packs({"Deu"});
    user_locale("de_DE.UTF-8");
    // Kept as a copy of the text, because the loader swaps the application's pointer and frees its
    // own replacement at unload.
    const std::string original = app.m_pszHelpFilePath;

    // No help file: the path stays, also after the unload.
    ASSERT_TRUE(AppLoadLanguage("LpTest", "LpNoHelp", TRUE));
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), original);
    AppUnLoadLanguage();
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), original);

    // A German help file in the program's folder: its bare name, and the original back at unload.
    std::string base = help_in_program_folder("Deu");
    ASSERT_TRUE(AppLoadLanguage("LpTest", base.c_str(), TRUE));
    // The code is upper case although the file was planted as "Deu": the path receives the name
    // the loader built, not the spelling on disk.
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), "DEU" + base + ".HLP");
    AppUnLoadLanguage();
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), original);

    // setHelp 0 never touches it.
    ASSERT_TRUE(AppLoadLanguage("LpTest", base.c_str(), FALSE));
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), original);
    AppUnLoadLanguage();
}

TEST_F(LangPick, HelpSearchFallsBackToEnglishOnlyWhenThePrimaryCodeIsKnown) {
    user_locale("de_DE.UTF-8");
    std::string base = help_in_program_folder("Enu");
    // DEU is searched for the user locale and again for the primary language before "Enu" matches.
    // The returned buffer belongs to the caller.
    char* found = GetLocalizedHelpFileName(base.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), "Enu" + base + ".HLP");
    std::free(found);

    // The primary language's code cannot be read: the "Enu" name is not tried.
    rwd::base::set_locale_failure_hook([](LCID id) { return id == 0x07; });
    // Locale 1031 can still be read, so the DEU name is searched and missed. The failure for 0x07
    // then ends the search, although the English file exists.
    EXPECT_EQ(GetLocalizedHelpFileName(base.c_str()), nullptr);
    // The user locale's code cannot be read: nothing is searched.
    rwd::base::set_locale_failure_hook([](LCID id) { return id == 1031; });
    EXPECT_EQ(GetLocalizedHelpFileName(base.c_str()), nullptr);
    EXPECT_EQ(GetLanguageCodeofConsole(), nullptr);
    // The help search reports its misses through the return value, without boxes.
    EXPECT_TRUE(captions.empty());
}

TEST_F(LangPick, UnreadableUserCode) {
    packs({"Deu"});
    user_locale("de_DE.UTF-8");
    // Fails for the full German locale alone; primary locale 0x07 can still be read.
    rwd::base::set_locale_failure_hook([](LCID id) { return id == 1031; });
    // The library form gives up at once, without a box.
    EXPECT_EQ(DLLLoadLanguage("LpTest"), nullptr);
    EXPECT_TRUE(captions.empty());
    // The application form goes on to the primary language, with no box for a name it never built.
    ASSERT_TRUE(AppLoadLanguage("LpTest", "LpTest", FALSE));
    EXPECT_TRUE(captions.empty());
    EXPECT_EQ(loaded_text(), "Deutsch");
    // The search had moved on to the primary language, and a successful load leaves the thread
    // locale there.
    EXPECT_EQ(GetThreadLocale(), 0x07u);
    AppUnLoadLanguage();
}

TEST_F(LangPick, LibraryFormHandsTheModuleOutAndInstallsNothing) {
    packs({"Enu"});
    user_locale("en_US.UTF-8");
    HINSTANCE h = DLLLoadLanguage("LpTest");
    ASSERT_NE(h, nullptr);
    // The library form leaves the resource handle alone, so string 1 is reachable only by passing
    // the module explicitly, as below.
    EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle());
    EXPECT_EQ(loaded_text(), "(none)");
    char buf[64];
    EXPECT_GT(LoadString(h, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "English");
    EXPECT_TRUE(DLLUnLoadLanguage(h));
    // The first call released the module, so a second free of the same handle reports failure.
    EXPECT_FALSE(DLLUnLoadLanguage(h));

    char* code = GetLanguageCodeofConsole();
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code, "ENU");
    std::free(code);
}

TEST_F(LangPick, BaseNamesPastTheBuffersAreRefusedNotCut) {
    user_locale("en_US.UTF-8");
    // Three code letters, 52 base characters and ".LRC" make 59, which with the terminator fills
    // the 60-character buffer. One more would not fit.
    std::string lrc52(52, 'L'), lrc53(53, 'L');
    fs::create_directories(site.machine("CONSOLE").modules());
    fs::copy_file(fs::path(RWD_LANGPICK_TEST_PACKS) / "EnuLpTest.LRC", site.machine("CONSOLE").modules() / ("Enu" + lrc52 + ".LRC"));
    HINSTANCE h = DLLLoadLanguage(lrc52.c_str());
    EXPECT_NE(h, nullptr);
    DLLUnLoadLanguage(h);
    EXPECT_EQ(DLLLoadLanguage(lrc53.c_str()), nullptr);
    EXPECT_FALSE(AppLoadLanguage(lrc53.c_str(), "x", FALSE));
    EXPECT_TRUE(captions.empty());  // refused before any try

    std::string help72 = help_in_program_folder("Enu");
    // Pads the base to exactly 72: with code, ".HLP" and terminator that is 80, the whole help
    // buffer.
    help72 += std::string(72 - help72.size(), 'H');
    std::string help73 = help72 + "H";
    // The 73-character file is planted as well, so the NULL below comes from the length limit and
    // not from a missing file.
    for (const std::string& b : {help72, help73}) {
        char exe[4096];
        GetModuleFileName(nullptr, exe, sizeof exe);
        fs::path p = fs::path(exe).parent_path() / ("Enu" + b + ".HLP");
        std::ofstream(p) << "help";
        planted.push_back(p);
    }
    char* found = GetLocalizedHelpFileName(help72.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), "ENU" + help72 + ".HLP");
    std::free(found);
    EXPECT_EQ(GetLocalizedHelpFileName(help73.c_str()), nullptr);
}

}  // namespace
