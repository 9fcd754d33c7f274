// The control's settings over a temporary machine's registry: what is in force, the boxes in order,
// the list file's name, and what the user key holds after the save.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "registry/admin.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "settings.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"

namespace {

using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

// Prepares registry values by hand, runs LoadSettings and SaveSettings, and compares the fields,
// the boxes and the stored values. The settings live in one object for the whole process, reached
// through TheSettings, so SetUp puts a default one in place and tests that load repeatedly do the
// same between loads. This one path is used under both roots: the machine's key gives the folder
// of the list file, the user's key the view settings. Boxes are announced before the load that
// raises them, and TearDown fails the test if one did not appear.
constexpr char kMachineKey[] = "SOFTWARE\\Orvik\\UnifiedDesk\\1.0";

// The box texts are compared whole, line breaks and spelling included, so these strings must
// follow the control's own words exactly.
const std::string kNoMachineKey =
    "Could not open registry key\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0.\n"
    "Most operations won't be available.\n(Installation may not have been complete.)";
const std::string kNoDirectory =
    "Could not find the registry value\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\"
    "ServerListFileDirectory.\nServer list will not be saved for later sessions.\n"
    "(Installation may not have been complete.)";
const std::string kNoUserKey =
    "Could not open or create regstry key\nHKEY_CURRENT_USER\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0.\n"
    "Some user specific data won't be available.\n(Installation may have not been complete.)";

// The members are public because the lambdas in the table of stored values call the setters
// through a UdSettings pointer, which protected access would not allow from a derived test class.
class UdSettings : public ::testing::Test {
public:
    void SetUp() override {
        setenv("RWD_USER", "deskuser", 1);
        ud::TheSettings() = ud::Settings{};
    }
    void TearDown() override {
        // The forced failure is not part of the fixture, so it is cleared here even when a test
        // ended early; otherwise it would reach the next test.
        rwd::registry::testing::fail_user_name(0);
        EXPECT_EQ(ui_.pending_message_boxes(), 0u);
    }
    void import(const std::string& text) {
        std::string error;
        ASSERT_EQ(rwd::registry::import_regedit4(nullptr, "REGEDIT4\n\n" + text, &error), ERROR_SUCCESS) << error;
    }
    // With an empty directory_value the key is created without the folder's value.
    void machine_key(const std::string& directory_value) {
        import(std::string("[HKEY_LOCAL_MACHINE\\") + kMachineKey + "]\n" + directory_value + "\n");
    }
    // Builds the REGEDIT4 form of an expandable string, which is hex(2) followed by the bytes and
    // a closing zero. For "C:" the loop gives "43,3a,00," and the last comma is then dropped. The
    // zero is part of the loop's text, so there is a comma to drop even for an empty folder.
    static std::string expand_sz(const std::string& text) {
        std::string hex;
        // Unsigned, since a negative char would be widened and print as eight hex digits, more
        // than the buffer holds.
        for (unsigned char c : text + std::string(1, '\0')) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x,", c);
            hex += b;
        }
        hex.pop_back();
        return "\"ServerListFileDirectory\"=hex(2):" + hex;
    }
    // Creates the user's key when it is missing, so a test can store values before the first load.
    void set_user(const char* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kMachineKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    void set_user_dword(const char* name, DWORD v) { set_user(name, REG_DWORD, &v, sizeof v); }
    void set_user_text(const char* name, const std::string& v) {
        // The size counts the closing zero: "A;" is stored as three bytes.
        set_user(name, REG_SZ, v.c_str(), static_cast<DWORD>(v.size() + 1));
    }
    // A missing key, a missing value and a value of another type give no number, so a stored 0
    // stays distinct from nothing stored.
    std::optional<DWORD> user_dword(const char* name) {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kMachineKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
        DWORD v = 0, size = sizeof v, type = 0;
        LONG rc = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
        return v;
    }
    void expect_box(const std::string& text) {
        ExpectedBox box;
        box.text = text;
        ui_.expect_message_box(box);
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver ui_;
};

TEST_F(UdSettings, NoUserValuesGiveAllToolsInLargeIconsAndTheSaveWritesTheDefaults) {
    machine_key(expand_sz("C:\\Lists"));
    ud::LoadSettings();
    const ud::Settings& s = ud::TheSettings();
    EXPECT_EQ(s.viewAllTools, 1);
    EXPECT_EQ(s.toolListStyle, 0u);
    EXPECT_EQ(s.toolsToView, "");
    // The file name is "Ud", the logon name from SetUp and ".ini".
    EXPECT_EQ(s.serverListFile, "C:\\Lists\\Uddeskuser.ini");
    ud::SaveSettings();
    EXPECT_EQ(user_dword("ViewAllTools"), 1u);
    EXPECT_EQ(user_dword("ToolListStyle"), 0u);
}

// The first two cases show the low byte at work: 256 is 0x100 and gives 0, 0x101 gives 1. A style
// of 7 or a value of the wrong type falls back to the default without a box.
TEST_F(UdSettings, StoredValuesAsTheyRead) {
    struct Case {
        const char* what;
        std::function<void(UdSettings*)> store;
        int view;
        DWORD style;
    } cases[] = {
        {"ViewAllTools 256: only the low byte", [](UdSettings* t) { t->set_user_dword("ViewAllTools", 256); }, 0, 0},
        {"ViewAllTools 0x101", [](UdSettings* t) { t->set_user_dword("ViewAllTools", 0x101); }, 1, 0},
        {"ViewAllTools REG_SZ \"0\": the default", [](UdSettings* t) { t->set_user_text("ViewAllTools", "0"); }, 1, 0},
        {"ToolListStyle 3", [](UdSettings* t) { t->set_user_dword("ToolListStyle", 3); }, 1, 3},
        {"ToolListStyle 7: large icons", [](UdSettings* t) { t->set_user_dword("ToolListStyle", 7); }, 1, 0},
        {"ToolListStyle REG_SZ: large icons", [](UdSettings* t) { t->set_user_text("ToolListStyle", "3"); }, 1, 0},
    };
    machine_key(expand_sz("C:\\Lists"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case stored. Without this the ViewAllTools of an earlier case
        // would still be read in the ToolListStyle cases, which expect the default of 1.
        RegDeleteKey(HKEY_CURRENT_USER, kMachineKey);
        ud::TheSettings() = ud::Settings{};
        c.store(this);
        ud::LoadSettings();
        EXPECT_EQ(ud::TheSettings().viewAllTools, c.view);
        EXPECT_EQ(ud::TheSettings().toolListStyle, c.style);
    }
}

TEST_F(UdSettings, ToolsToViewOfThreeThousandBytesIsReadWhole) {
    machine_key(expand_sz("C:\\Lists"));
    std::string keys;
    // Stops after the first whole key that brings the text to 3,000 bytes or more, so the list
    // still ends with ';'.
    for (int i = 0; keys.size() < 3000; ++i) keys += "ToolKeyNumber" + std::to_string(i) + "xxxxxxx;";
    set_user_text("ToolsToView", keys);
    ud::LoadSettings();
    EXPECT_EQ(ud::TheSettings().toolsToView, keys);
    ud::TheSettings().toolsToView = keys + "One more;";
    ud::SaveSettings();
    // Emptied before the second load, so the longer text can come from nowhere but the registry.
    ud::TheSettings() = ud::Settings{};
    ud::LoadSettings();
    EXPECT_EQ(ud::TheSettings().toolsToView, keys + "One more;");
}

TEST_F(UdSettings, TheListFoldersValueMissingOrOfTheWrongTypeGivesNoFile) {
    // The empty string stands for a key without the value. The other is a plain REG_SZ, which is
    // refused although its text is a usable folder.
    for (const std::string& value : {std::string(), std::string("\"ServerListFileDirectory\"=\"C:\\\\Lists\"")}) {
        SCOPED_TRACE(value);
        machine_key(value);
        HKEY k = nullptr;
        if (value.empty() && RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
            RegDeleteValue(k, "ServerListFileDirectory");
            RegCloseKey(k);
        }
        ud::TheSettings() = ud::Settings{};
        expect_box(kNoDirectory);
        ud::LoadSettings();
        EXPECT_EQ(ud::TheSettings().serverListFile, "");
        // The missing folder does not stop the load: the user's key is still read.
        EXPECT_TRUE(ud::TheSettings().userKeyRead);
    }
}

TEST_F(UdSettings, TheFolderIsExpandedAndAnUnknownVariableStays) {
    SetEnvironmentVariable("UDTEST", "C:\\Test");
    machine_key(expand_sz("%UDTEST%\\lists\\%X%"));
    ud::LoadSettings();
    EXPECT_EQ(ud::TheSettings().serverListFile, "C:\\Test\\lists\\%X%\\Uddeskuser.ini");
}

TEST_F(UdSettings, NoLogonNameOrOneAFileCannotCarryGivesUdSvrLst) {
    machine_key(expand_sz("C:\\Lists"));
    rwd::registry::testing::fail_user_name(ERROR_NOT_LOGGED_ON);
    ud::LoadSettings();
    EXPECT_EQ(ud::TheSettings().serverListFile, "C:\\Lists\\UdSvrLst.ini");
    rwd::registry::testing::fail_user_name(0);
    // With a usable logon name the function gives the normal file name, so the fallback in the
    // loop below is due to the characters tried there.
    EXPECT_EQ(ud::ServerListFileName("C:\\L"), "C:\\L\\Uddeskuser.ini");
    for (const char* user : {"a:b", "a\\b", "a/b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\tb"}) {
        SCOPED_TRACE(user);
        setenv("RWD_USER", user, 1);
        EXPECT_EQ(ud::ServerListFileName("C:\\L"), "C:\\L\\UdSvrLst.ini");
    }
}

// The load stops before the user's values, so viewAllTools stays 1 although 0 is stored. The save
// must then write nothing, or it would replace the stored 0 and 3 with defaults.
TEST_F(UdSettings, MachineKeyMissingReadsNothingAndLeavesTheUsersValuesAlone) {
    set_user_dword("ViewAllTools", 0);
    set_user_dword("ToolListStyle", 3);
    set_user_text("ToolsToView", "A;");
    expect_box(kNoMachineKey);
    ud::LoadSettings();
    EXPECT_EQ(ud::TheSettings().viewAllTools, 1);
    EXPECT_EQ(ud::TheSettings().serverListFile, "");
    ud::SaveSettings();
    EXPECT_EQ(user_dword("ViewAllTools"), 0u);
    EXPECT_EQ(user_dword("ToolListStyle"), 3u);
}

TEST_F(UdSettings, AUserWithoutRightsOnTheUserKeyGetsTheBoxAndNothingIsSaved) {
    machine_key(expand_sz("C:\\Lists"));
    // Also creates the key whose access is taken away next.
    set_user_dword("ToolListStyle", 3);
    ASSERT_EQ(rwd::registry::set_key_access(HKEY_CURRENT_USER, kMachineKey, "deskuser", rwd::registry::Access::None),
              ERROR_SUCCESS);
    expect_box(kNoUserKey);
    ud::LoadSettings();
    EXPECT_EQ(ud::TheSettings().toolListStyle, 0u);
    EXPECT_FALSE(ud::TheSettings().userKeyRead);
    ud::TheSettings().toolListStyle = 0;
    ud::SaveSettings();
    // Reading rights have to be back before the check, because user_dword would otherwise find no
    // value at all.
    ASSERT_EQ(rwd::registry::set_key_access(HKEY_CURRENT_USER, kMachineKey, "deskuser", rwd::registry::Access::Full),
              ERROR_SUCCESS);
    EXPECT_EQ(user_dword("ToolListStyle"), 3u);
}

// No box is announced, so a load that asked for more than read access to the machine's key would
// fail this test.
TEST_F(UdSettings, ReadRightsOnlyOnTheMachineKeyStillGiveTheFolder) {
    machine_key(expand_sz("C:\\Lists"));
    ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, kMachineKey, "deskuser", rwd::registry::Access::Read),
              ERROR_SUCCESS);
    ud::LoadSettings();
    EXPECT_EQ(ud::TheSettings().serverListFile, "C:\\Lists\\Uddeskuser.ini");
}

}  // namespace
