// The container's start-up in process: the language pack chosen for the user's locale and the packs
// present (the closing box of an empty command line shows which pack answered), the warning when
// none loads, and the pack's help file with its fall-back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "base/locale.h"
#include "base/module.h"
#include "base/path_layer.h"
#include "kdx_language.h"
#include "site/testing/temp_site.h"
#include "ui/services.h"

namespace fs = std::filesystem;

namespace {

class QuorStart : public ::testing::Test {
protected:
    rwd::site::testing::TempSite site{{{"CONSOLE", rwd::site::Kind::WinNT, {}, {}, {}}}};
    std::vector<rwd::ui::MessageBoxRequest> boxes;

    void SetUp() override {
        rwd::base::set_stage_module_search(false);
        rwd::ui::set_message_box_handler([this](const rwd::ui::MessageBoxRequest& box) {
            boxes.push_back(box);
            return IDOK;
        });
        setenv("LOCPATH", RWD_TEST_LOCALES, 1);
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    void TearDown() override {
        rwd::ui::set_message_box_handler({});
        rwd::base::set_stage_module_search(true);
        unsetenv("LC_ALL");
    }
    fs::path modules() const { return site.machine("CONSOLE").modules(); }
    // The machine's Windows folder, which the help search reaches.
    fs::path windows() const {
        const rwd::site::Machine m = site.machine("CONSOLE");
        return m.fs() / "C" / rwd::base::windows_folder(m).substr(3);
    }
};

TEST_F(QuorStart, ThePackFollowsTheUserLocaleAndTheHelpFileFallsBack) {
    struct Case {
        const char* locale;
        std::vector<std::string> packs, helps;
        BOOL started;  // InitInstance got past the pack (and then refused the empty command line)
        std::string closing;  // the start of the closing box's text
        std::string help;     // the help file's name, "" for the default path
    };
    const Case cases[] = {
        {"de_DE.UTF-8", {"Deu", "Enu"}, {"Deu", "Enu"}, TRUE, "Fehlende oder falsche", "DeuRWDQUOR.HLP"},
        {"de_DE.UTF-8", {"Deu", "Enu"}, {"Enu"}, TRUE, "Fehlende oder falsche", "EnuRWDQUOR.HLP"},
        {"de_DE.UTF-8", {"Enu"}, {}, TRUE, "Missing or incorrect", ""},
        {"en_US.UTF-8", {"Enu", "Deu"}, {"Enu"}, TRUE, "Missing or incorrect", "EnuRWDQUOR.HLP"},
        {"de_DE.UTF-8", {}, {}, FALSE, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.packs.size()) + " packs " + std::to_string(c.helps.size()) + " helps");
        fs::remove_all(modules());
        fs::create_directories(modules());
        fs::create_directories(windows());
        for (const char* code : {"Deu", "Enu"}) fs::remove(windows() / (std::string(code) + "RWDQUOR.HLP"));
        for (const std::string& p : c.packs)
            fs::copy_file(fs::path(RWD_STAGE_DIR) / "lib" / (p + "RWDQUOR.LRC"), modules() / (p + "RWDQUOR.LRC"));
        for (const std::string& h : c.helps) std::ofstream(windows() / (h + "RWDQUOR.HLP")) << "help";
        setenv("LC_ALL", c.locale, 1);
        boxes.clear();
        auto app = std::make_unique<CRwdQuorApp>();
        ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOW));
        EXPECT_FALSE(app->InitInstance());
        if (c.started) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text.rfind(c.closing, 0), 0u) << boxes[0].text;
            const std::string help = app->m_pszHelpFilePath ? app->m_pszHelpFilePath : "";
            if (c.help.empty()) {
                EXPECT_EQ(help.find("RWDQUOR.HLP"), std::string::npos) << help;
            } else {
                EXPECT_EQ(help.substr(help.find_last_of("\\/") + 1), c.help) << help;  // a Windows path
            }
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text,
                      "Unable to load application resources named \"*RWDQUOR.LRC\".\r\rTried user's default language, "
                      "primary language and US English.");
            EXPECT_EQ(boxes[0].caption, "Orvik Rackwarden");
        }
        FreeLanguageResources();
    }
}

}  // namespace
