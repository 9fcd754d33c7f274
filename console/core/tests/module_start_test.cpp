// The core module's start-up: the language library chosen for a user locale and the packs present,
// the thread locale it leaves, the warning when none can be loaded, the window kept for a lost
// connection, the four exports, and the temperature-unit setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "base/locale.h"
#include "base/module.h"
#include "base/resource.h"
#include "com/com.h"
#include "core_module.h"
#include "core_test_util.h"
#include "dmispd_helpers.h"
#include "kdxcore/kdxcore_defs.h"
#include "registry/admin.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/services.h"
#include "ui/window.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// The dialog text compared in full by expect_no_pack_box. The star stands where a pack's file name
// has its language code, as in EnuKdxCore.LRC, and the last sentence lists the attempts in the
// order they are made.
const char* const kNoPackText =
    "Unable to load application resources named \"*KdxCore.LRC\".\r\rTried user's default language, primary "
    "language and US English.";

// A console machine whose modules/ folder holds the packs a case names; the stage's own packs are out
// of the search, so the case decides what exists.
class CoreStart : public ::testing::Test {
protected:
    TempSite site{{{"CONSOLE", Kind::WinNT, {}, {}, {}}}};
    // Message boxes asked for since the fixture was made or the list last cleared, in order. A
    // test that makes several attempts must clear it between them, or expect_no_pack_box counts
    // the older ones too.
    std::vector<rwd::ui::MessageBoxRequest> boxes;

    void SetUp() override {
        rwd::base::set_stage_module_search(false);
        fs::create_directories(modules());
        // The handler records the box and answers IDOK at once, so nothing waits for a user. It
        // captures this fixture, which is why TearDown has to take it out again.
        rwd::ui::set_message_box_handler([this](const rwd::ui::MessageBoxRequest& box) {
            boxes.push_back(box);
            return IDOK;
        });
        // The tests choose the locale through LC_ALL. These two are removed so that the settings
        // of whoever runs the program do not mix with it.
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    // Both settings belong to the process, not to the fixture: a handler left behind would write
    // into a destroyed object, and the stage's packs would stay out of the search for later tests.
    void TearDown() override {
        rwd::ui::set_message_box_handler({});
        rwd::base::set_stage_module_search(true);
    }

    fs::path modules() const { return site.machine("CONSOLE").modules(); }
    static fs::path stage_lib() { return fs::path(RWD_STAGE_DIR) / "lib"; }
    // "Enu", "Deu"; "Deu!" plants a damaged German pack.
    void packs(const std::vector<std::string>& which) {
        for (const std::string& code : which) {
            // The mark is cut off for the file name: "Deu!" writes plain text into DeuKdxCore.LRC,
            // so the file is found but cannot be loaded. Codes must not be empty, since back()
            // needs a character.
            if (code.back() == '!') {
                std::ofstream(modules() / (code.substr(0, 3) + "KdxCore.LRC")) << "not a resource file";
                continue;
            }
            fs::copy_file(stage_lib() / (code + "KdxCore.LRC"), modules() / (code + "KdxCore.LRC"),
                          fs::copy_options::overwrite_existing);
        }
    }
    // The staged module, reached through the machine's modules/ folder (so its own folder is that one).
    void module_in_machine() { fs::create_symlink(stage_lib() / "KdxCore.so", modules() / "KdxCore.so"); }
    // Reads through AfxLoadString, so the answer depends on the resource handle in force at the
    // call. That makes it a probe for which library is selected, with "(none)" for an id that
    // yields nothing there.
    static std::string string_of(UINT id) {
        char buf[128];
        return AfxLoadString(id, buf, sizeof buf) ? buf : "(none)";
    }
    void expect_no_pack_box() {
        // The assertion ends this helper before boxes[0] is read from an empty list. It does not
        // end the calling test.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, kNoPackText);
        EXPECT_EQ(boxes[0].caption, "Orvik Rackwarden");
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    }
};

// In the test program's own module state (which carries the module's copy of the strings).
TEST_F(CoreStart, LanguageLibraryFollowsTheUserLocaleWithFallBacks) {
    // As in MFC, the application object has to exist before AfxWinInit, which fills in its fields.
    CWinApp app("CoreStart");
    ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOW));
    struct Case {
        const char* locale;
        std::vector<std::string> present;
        BOOL loaded;
        std::string seconds;  // string 1005 afterwards
        LCID thread_locale;   // 0: not checked (nothing loaded)
    };
    // The rows walk through the attempts: user locale, primary language, US English. For de_CH,
    // Windows has the abbreviation DES, for which no pack is present; the primary language of
    // 0x0807 is 0x07, whose code finds the Deu pack, so the thread locale becomes 0x07 and not
    // 1031. The last row shows that a pack of an unrelated language is not taken.
    const Case cases[] = {
        {"en_US.UTF-8", {"Enu"}, TRUE, "Seconds", 1033},
        {"de_DE.UTF-8", {"Deu", "Enu"}, TRUE, "Sekunden", 1031},
        {"de_DE.UTF-8", {"Enu"}, TRUE, "Seconds", 1033},    // the 1033 attempt
        {"de_CH.UTF-8", {"Deu"}, TRUE, "Sekunden", 0x07},   // the primary-language attempt
        {"de_DE.UTF-8", {"Deu!", "Enu"}, TRUE, "Seconds", 1033},  // a damaged pack: the next attempt
        {"en_US.UTF-8", {}, FALSE, "(none)", 0},
        {"en_US.UTF-8", {"Deu"}, FALSE, "(none)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " with " + std::to_string(c.present.size()) + " packs");
        // The folder is emptied for each row. Otherwise the Deu pack of the second row would still
        // be there in the third, which needs it absent to reach the 1033 attempt.
        fs::remove_all(modules());
        fs::create_directories(modules());
        packs(c.present);
        setenv("LC_ALL", c.locale, 1);
        boxes.clear();
        ASSERT_EQ(InitLanguageSupport("KdxCore"), c.loaded);
        EXPECT_EQ(string_of(1005), c.seconds);
        if (c.loaded) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(GetThreadLocale(), c.thread_locale);
            // String 100 exists in both places with different texts, so it tells whether the pack
            // or the program's own resources answered.
            EXPECT_EQ(string_of(100), "KdxCore");  // from the pack, not the module's copy
        } else {
            expect_no_pack_box();
            EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle());
            EXPECT_EQ(string_of(100), "KdxCore (module copy)");
        }
        // Called after a failed load as well, where it must leave the handle on the program's own
        // instance. After a successful one it also puts the thread locale back to the system
        // default, so the next row starts clean.
        FreeLanguageResources();
        EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle());
        if (c.loaded) { EXPECT_EQ(GetThreadLocale(), GetSystemDefaultLCID()); }
    }
}

// Every string of the English pack is in the German one (a missing string fails its callers), and
// the texts compared with what the instrumentation writes stay in English.
TEST_F(CoreStart, GermanPackHoldsEveryEnglishString) {
    // Loaded by full path, so neither the locale nor the search order has a part in which pack is
    // read.
    HMODULE enu = LoadLibrary((stage_lib() / "EnuKdxCore.LRC").c_str());
    HMODULE deu = LoadLibrary((stage_lib() / "DeuKdxCore.LRC").c_str());
    ASSERT_NE(enu, nullptr);
    ASSERT_NE(deu, nullptr);
    int strings = 0;
    // String ids are 16 bits wide, so this tries every possible one. LoadString gives 0 for an id
    // the English pack lacks, and such ids are passed over.
    for (UINT id = 0; id < 0x10000; ++id) {
        char e[512], d[512];
        if (LoadString(enu, id, e, sizeof e) <= 0) continue;
        ++strings;
        EXPECT_GT(LoadString(deu, id, d, sizeof d), 0) << "string " << id << " is missing in the German pack";
        if (id == 1004 || id == 1006 || (id >= 9005 && id <= 9019)) { EXPECT_STREQ(d, e) << id; }
    }
    // Guards against an empty pass: if the English pack yielded no strings, the loop would compare
    // nothing and still succeed.
    EXPECT_GE(strings, 21);
    FreeLibrary(enu);
    FreeLibrary(deu);
}

// The second argument is the number of the attempt and the third the code tried before it. For
// de_DE, attempt 0 gives 1031 and DEU; attempt 1 leads to DEU again, so with "Deu" as the previous
// code it returns 0, and with an empty one 0x07. Attempt 2 is US English, and 3 is past the end,
// also 0.
TEST_F(CoreStart, AbbreviationsSkipARepeatedCode) {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    char abbr[4];
    EXPECT_EQ(GetLanguageAbbreviation(abbr, 0, ""), 1031u);
    EXPECT_STREQ(abbr, "DEU");
    EXPECT_EQ(GetLanguageAbbreviation(abbr, 1, "Deu"), 0u);  // the same code without case
    EXPECT_EQ(GetLanguageAbbreviation(abbr, 1, ""), 0x07u);
    EXPECT_EQ(GetLanguageAbbreviation(abbr, 2, "DEU"), 1033u);
    EXPECT_STREQ(abbr, "ENU");
    EXPECT_EQ(GetLanguageAbbreviation(abbr, 3, ""), 0u);
}

// The export is a variable, so GetProcAddress gives the address of an HWND that must be read
// through. A missing export returns -1, because null is a valid content: no window was active at
// start-up.
HWND kept_window(HMODULE core) {
    auto* p = reinterpret_cast<HWND*>(GetProcAddress(core, "KdxLostConnectionWindow"));
    return p ? *p : reinterpret_cast<HWND>(-1);
}

TEST_F(CoreStart, ModuleLoadsWithItsPackAndKeepsTheActiveWindow) {
    module_in_machine();
    packs({"Enu"});
    setenv("LC_ALL", "en_US.UTF-8", 1);
    HWND host = core_test::make_top_level_window();
    ASSERT_NE(host, nullptr);
    // The window must be active before LoadLibrary, as the module takes the active window while it
    // starts.
    SetActiveWindow(host);
    ASSERT_EQ(GetActiveWindow(), host);

    // Loaded by bare name, so it is found through the link in the machine's modules folder.
    HMODULE core = LoadLibrary("KdxCore");
    ASSERT_NE(core, nullptr) << rwd::base::module_load_detail();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(GetThreadLocale(), 1033u);
    EXPECT_EQ(kept_window(core), host);

    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    using NoArgFn = HRESULT (*)();
    // The step through void (*)() keeps GCC from warning about a cast between unlike function
    // types.
    auto get_class = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void (*)()>(GetProcAddress(core, "DllGetClassObject")));
    auto can_unload = reinterpret_cast<NoArgFn>(reinterpret_cast<void (*)()>(GetProcAddress(core, "DllCanUnloadNow")));
    ASSERT_NE(get_class, nullptr);
    ASSERT_NE(can_unload, nullptr);
    // Starts as a non-null value so that the check below proves the call cleared it, as COM
    // demands of a failing DllGetClassObject.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(get_class(IID_IUnknown, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(can_unload(), S_OK);
    EXPECT_TRUE(FreeLibrary(core));
    DestroyWindow(host);
}

TEST_F(CoreStart, ModuleWithoutAnActiveWindowKeepsNone) {
    module_in_machine();
    packs({"Enu"});
    setenv("LC_ALL", "en_US.UTF-8", 1);
    HMODULE core = LoadLibrary("KdxCore");
    ASSERT_NE(core, nullptr) << rwd::base::module_load_detail();
    // Null here means the export was found and holds no window; a missing export would give -1.
    EXPECT_EQ(kept_window(core), nullptr);
    FreeLibrary(core);
}

// With an en_US locale no attempt leads to German, so start-up fails. LoadLibrary then reports a
// failed initialisation, not a missing file, and the warning has been shown once.
TEST_F(CoreStart, ModuleWithoutAnyPackRefusesToLoad) {
    module_in_machine();
    packs({"Deu"});
    setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(LoadLibrary("KdxCore"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    expect_no_pack_box();
}

TEST_F(CoreStart, RegistrationAndUnregistrationRunAsProcesses) {
    HKEY k = nullptr;  // the key every machine has for type libraries
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    const std::string module = (stage_lib() / "KdxCore.so").string();
    // The order matters: the module is registered first, then unregistered with /u. Each run is a
    // process of its own working on this site's directory.
    for (std::vector<std::string> args : {std::vector<std::string>{"/s", module}, std::vector<std::string>{"/u", "/s", module}}) {
        dmispd_test::ToolRun r = dmispd_test::run_tool(site.dir(), "regsvr", args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST_F(CoreStart, TemperatureTypeReadsOnlyTheTwoExactTexts) {
    struct Case {
        const char* what;
        std::function<void(HKEY)> write;  // NULL: the key is not made
        int want;
    };
    // The returned function holds its own copy of the text, since it runs after the argument is
    // gone. The stored size counts the closing null, so "Celsius" takes 8 bytes.
    auto sz = [](const std::string& text) {
        return [text](HKEY k) {
            RegSetValueEx(k, KDX_TEMPERATURE_TYPE_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
        };
    };
    // The sizes named in the rows include the closing null: "Fahrenheit1234" is 14 + 1 = 15 bytes
    // and "Celsius12345" is 12 + 1 = 13. Both begin with a valid word, so a comparison of the
    // beginning alone would wrongly accept them. The number 1 must not pass for the result 1
    // either.
    const Case cases[] = {
        {"no key", nullptr, -1},
        {"no value", [](HKEY) {}, -1},
        {"Celsius", sz("Celsius"), 0},
        {"Fahrenheit", sz("Fahrenheit"), 1},
        {"lower case", sz("fahrenheit"), -1},
        {"15 bytes", sz("Fahrenheit1234"), -1},
        {"13 bytes", sz("Celsius12345"), -1},
        {"a number", [](HKEY k) {
             DWORD v = 1;
             RegSetValueEx(k, KDX_TEMPERATURE_TYPE_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
         }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row wrote. The result is not checked, because the key may not
        // exist.
        RegDeleteKey(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY);
        // A function made from nullptr tests false, which leaves the key out. The "no value" row
        // has a function that does nothing, so its key is made but stays empty.
        if (c.write) {
            HKEY k = nullptr;
            ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                      ERROR_SUCCESS);
            c.write(k);
            RegCloseKey(k);
        }
        EXPECT_EQ(ReadTemperatureType(), c.want);
    }
}

// Each step changes what a read finds (by another process, by the key's rights or by the user the
// process acts as) or nothing, and the next read gives what the registry holds then.
TEST_F(CoreStart, TemperatureTypeFollowsEveryChangeOfTheRegistry) {
    const std::string key = std::string("HKLM\\") + KDX_QUOR_KEY;
    // Runs rwdreg as a child process on the same site, so the change is made behind this process's
    // back and a remembered value would show up as a wrong answer.
    auto tool = [&](std::vector<std::string> args) {
        dmispd_test::ToolRun r = dmispd_test::run_tool(site.dir(), "rwdreg", std::move(args));
        EXPECT_EQ(r.status, 0) << r.err;
    };
    auto access = [](const char* user, rwd::registry::Access a) {
        EXPECT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY, user, a), ERROR_SUCCESS);
    };
    // Taken before any step changes RWD_USER, so that a later step can switch back to this name.
    const std::string me = rwd::registry::current_user();
    struct Step {
        const char* what;
        std::function<void()> change;
        int want;
    };
    // The steps build on each other and cannot be reordered. Fahrenheit stays stored while this
    // user's rights are taken (-1) and returned (1) without a new write. Denying ANOTHER changes
    // nothing until RWD_USER names that user.
    const Step steps[] = {
        {"written by another process", [&] { tool({"add", key, "/v", KDX_TEMPERATURE_TYPE_VALUE, "/d", "Celsius"}); }, 0},
        {"nothing changed", [] {}, 0},
        {"replaced by another process",
         [&] { tool({"add", key, "/v", KDX_TEMPERATURE_TYPE_VALUE, "/d", "Fahrenheit", "/f"}); }, 1},
        {"nothing changed again", [] {}, 1},
        {"the user's rights taken", [&] { access(me.c_str(), rwd::registry::Access::None); }, -1},
        {"the user's rights given back", [&] { access(me.c_str(), rwd::registry::Access::Full); }, 1},
        {"another user without rights", [&] { access("ANOTHER", rwd::registry::Access::None); }, 1},
        {"acting as that user", [] { setenv("RWD_USER", "ANOTHER", 1); }, -1},
        {"acting as this user again", [&] { setenv("RWD_USER", me.c_str(), 1); }, 1},
        {"deleted by another process", [&] { tool({"delete", key, "/v", KDX_TEMPERATURE_TYPE_VALUE}); }, -1},
    };
    // The key is made anew without a value, so the first read gives -1 whatever an earlier test
    // left.
    RegDeleteKey(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(ReadTemperatureType(), -1);
    const char* user = std::getenv("RWD_USER");
    // Copied because setenv in a step can invalidate the pointer from getenv. Afterwards the
    // pointer serves only to tell whether the variable was set at all.
    const std::string before = user ? user : "";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(ReadTemperatureType(), step.want);
    }
    if (user) setenv("RWD_USER", before.c_str(), 1);
    else unsetenv("RWD_USER");
}

TEST_F(CoreStart, RegistryFixturesGiveTheirSettings) {
    // Nothing is cleared between the two files, so the second import has to replace the Celsius
    // value of the first for the read to give 1.
    for (auto [file, want] : {std::pair{"temperature_celsius.reg", 0}, std::pair{"temperature_fahrenheit.reg", 1}}) {
        std::ifstream in(fs::path(RWD_DATA_DIR) / "registry" / file);
        // Stream buffer iterators take the file as it is, white space included. The extra
        // parentheses keep the line from being parsed as a function declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        ASSERT_EQ(rwd::registry::import_regedit4(nullptr, text, &error), ERROR_SUCCESS) << error;
        EXPECT_EQ(ReadTemperatureType(), want) << file;
    }
    std::ifstream in(fs::path(RWD_DATA_DIR) / "registry" / "paging_config.reg");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    ASSERT_EQ(rwd::registry::import_regedit4(nullptr, text, &error), ERROR_SUCCESS) << error;
    char value[128] = {};
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_PATHS_KEY, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
    // Holds the buffer's size going in and the number of bytes stored coming out; a value longer
    // than 128 bytes would fail the query.
    DWORD n = sizeof value;
    EXPECT_EQ(RegQueryValueEx(k, KDX_PAGING_CONFIG_VALUE, nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &n), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_STREQ(value, "Orvik|Paging Config|basebrd001");
}

}  // namespace
