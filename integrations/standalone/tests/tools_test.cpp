// The tools over a temporary console machine's registry, one table: the registered subkeys -> the
// tools accepted in order, the boxes in order; then ToolList and ToolsToView as lists of keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/env.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "settings.h"
#include "site/testing/temp_site.h"
#include "tools.h"
#include "ui/testing/ui_driver.h"

namespace {

using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

// The same key is spelled twice: with its hive for the section headers of a REGEDIT4 text, and
// without it for calls that already take HKEY_LOCAL_MACHINE. A change to one needs the same change
// in the other.
constexpr char kTools[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\Tools";
constexpr char kToolsPath[] = "SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\Tools";

// A tool's subkey with the usual values; `skip` leaves one value out, `extra` adds lines.
std::string tool(const std::string& key, const std::string& skip = "", const std::string& extra = "",
                 const std::string& function = "UdTestWin32", const std::string& dll = "UdTestTools") {
    std::string t = "[" + std::string(kTools) + "\\" + key + "]\n";
    auto add = [&](const std::string& name, const std::string& value) {
        // An empty `skip` matches no name, so all six values are written. Values go in unescaped,
        // so a caller doubles its backslashes: the icon paths stand in the text as
        // C:\\icons\\big.bmp, which REGEDIT4 reads as C:\icons\big.bmp.
        if (name != skip) t += "\"" + name + "\"=\"" + value + "\"\n";
    };
    add("Name", "Tool " + key);
    add("LaunchCommand", "x $Address");
    add("DiscoveryDll", dll);
    add("DiscoveryFunction", function);
    add("IconBitmapPath", "C:\\\\icons\\\\big.bmp");
    add("SmallIconBitmapPath", "C:\\\\icons\\\\small.bmp");
    // `extra` comes before the blank line, still under this key's header, so a value left out
    // through `skip` can be put back there in another form.
    return t + extra + "\n";
}

class UdTools : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RWD_USER", "deskuser", 1);
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR "/standalone");
        // The settings are shared by the whole process; without the reset, a toolsToView left by
        // one test would decide the selection in the next.
        ud::TheSettings() = ud::Settings{};
    }
    // A box that was expected but never shown is still pending here and fails the test.
    void TearDown() override { EXPECT_EQ(ui_.pending_message_boxes(), 0u); }
    void import(const std::string& text) {
        // Each case starts without a Tools key (its tools' subkeys first: a key with subkeys stays).
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kToolsPath, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
            // The index stays 0 because each deletion moves the next subkey into first place;
            // counting upwards would skip every second one.
            char name[256];
            while (RegEnumKey(k, 0, name, sizeof name) == ERROR_SUCCESS) RegDeleteKey(k, name);
            RegCloseKey(k);
            RegDeleteKey(HKEY_LOCAL_MACHINE, kToolsPath);
        }
        std::string error;
        // A failed assertion leaves only this helper; the calling test is marked failed but runs
        // on.
        ASSERT_EQ(rwd::registry::import_regedit4(nullptr, "REGEDIT4\n\n" + text, &error), ERROR_SUCCESS) << error;
    }
    void expect_boxes(const std::vector<std::string>& texts) {
        for (const std::string& t : texts) {
            ExpectedBox box;
            box.text = t;
            ui_.expect_message_box(box);
        }
    }
    static std::vector<std::string> keys(const ud::ToolList& list) {
        std::vector<std::string> k;
        for (const auto& t : list.tools) k.push_back(t->key);
        return k;
    }

    // Declared before ui_, so the machine and its registry exist first and are destroyed last.
    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver ui_;
};

TEST_F(UdTools, EachRegistryFixtureGivesItsToolsAndItsBoxesInOrder) {
    const std::string noLaunch = "The tool registered by the key T has no launch command.\nThe tool will be unavailable.";
    struct Case {
        const char* what;
        std::string fixture;
        std::vector<std::string> tools;
        std::vector<std::string> boxes;
    } cases[] = {
        {"two good tools", tool("A") + tool("B"), {"A", "B"}, {}},
        {"LaunchCommand missing", tool("T", "LaunchCommand"), {}, {noLaunch}},
        {"a value named launchcommand",
         tool("T", "LaunchCommand", "\"launchcommand\"=\"x\"\n"), {}, {noLaunch}},
        {"DiscoveryDll missing (the function too)",
         "[" + std::string(kTools) + "\\T]\n\"LaunchCommand\"=\"x\"\n\n", {},
         {"The tool registered by the key T has no discovery dll.\nThe tool will be unavailable."}},
        {"DiscoveryFunction missing", tool("T", "DiscoveryFunction"), {},
         {"The tool registered by the key T has no discovery function.\nThe tool will be unavailable."}},
        {"library missing", tool("T", "", "", "UdTestWin32", "NoSuchToolLib"), {},
         {"The DLL NoSuchToolLib for the tool 'Tool T' not found.\nThe tool 'Tool T' not available."}},
        {"function not exported", tool("T", "", "", "NoSuchFunction"), {},
         {"The function NoSuchFunction() for\nthe tool 'Tool T' not found in UdTestTools.\n"
          "The tool 'Tool T' not available."}},
        {"no icon values",
         "[" + std::string(kTools) + "\\T]\n\"LaunchCommand\"=\"x\"\n\"DiscoveryDll\"=\"UdTestTools\"\n"
         "\"DiscoveryFunction\"=\"UdTestNone\"\n\n",
         {"T"},
         {"The tool registered by the key T has no icon.\nGeneric icon will be used for this tool.",
          "The tool registered by the key T has no small icon.\nGeneric small icon will be used for this tool."}},
        {"keys in the registry's order", tool("b") + tool("A_B") + tool("AB"), {"AB", "A_B", "b"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        import(c.fixture);
        // The boxes are queued before LoadTools because they come up during that call.
        expect_boxes(c.boxes);
        ud::ToolList list;
        ud::LoadTools(&list);
        // The last case shows that the order is not that of the text: b, A_B, AB comes back as AB,
        // A_B, b, with the underscore sorting after the capital B.
        EXPECT_EQ(keys(list), c.tools);
        // Checked for each case as well as in TearDown, so that a missing box is reported under
        // its own trace and can't be taken up by the next case.
        EXPECT_EQ(ui_.pending_message_boxes(), 0u);
        // A tool is accepted only with its discovery function resolved; missing icons cost it a
        // box but not its place in the list.
        for (const auto& t : list.tools) EXPECT_NE(t->function, nullptr);
    }
}

// Nothing is imported here, so the Tools key doesn't exist on the new machine.
TEST_F(UdTools, NoToolsKeyGivesTheBoxAndNoTools) {
    expect_boxes({"Could not find registry key\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\Tools.\n"
                  "No tool has been registered.\n(Installation may not have been complete.)"});
    ud::ToolList list;
    ud::LoadTools(&list);
    EXPECT_TRUE(list.tools.empty());
}

TEST_F(UdTools, LongValuesAreReadWholeAndEnvironmentStringsExpanded) {
    // Both lengths exceed a 256-byte buffer, so a read of fixed size would cut them. The name
    // comes through the fixture, with the usual Name skipped and this one given as `extra`.
    const std::string name(300, 'n');
    const std::string command = "x %UDTOOLTEST% " + std::string(2000, 'c');
    SetEnvironmentVariable("UDTOOLTEST", "expanded");
    import(tool("T", "Name", "\"Name\"=\"" + name + "\"\n") );
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\Tools\\T", 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    // Replaces the fixture's LaunchCommand. The size counts the terminating null, and the type is
    // plain REG_SZ, so the expansion checked below doesn't depend on REG_EXPAND_SZ.
    RegSetValueEx(k, "LaunchCommand", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                  static_cast<DWORD>(command.size() + 1));
    RegCloseKey(k);
    ud::ToolList list;
    ud::LoadTools(&list);
    ASSERT_EQ(list.tools.size(), 1u);
    EXPECT_EQ(list.tools[0]->name, name);
    // The 2015 characters stored become 2011, as the 12 of %UDTOOLTEST% give way to the 8 of
    // "expanded".
    EXPECT_EQ(list.tools[0]->launchCommand, "x expanded " + std::string(2000, 'c'));
}

TEST_F(UdTools, ToolListAndToolsToViewAreListsOfKeysComparedExactly) {
    struct Case {
        const char* toolList;
        const char* toolsToView;
        // Both flags are about the key "Tool": whether ToolList already holds it, and whether it
        // ends up selected.
        bool toolKnown, toolSelected;
    } cases[] = {
        {"Tool;MyTool;", "MyTool;", true, false},  // "Tool;" is inside "MyTool;" but is not listed
        {"MyTool;", "MyTool;", false, true},       // "Tool" is new: selected, appended once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toolList);
        import(tool("Tool") + tool("MyTool"));
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\Tools", 0, KEY_ALL_ACCESS, &k),
                  ERROR_SUCCESS);
        // ToolList is a value of the Tools key itself, beside the tools' subkeys. It has to be
        // written after import, which deletes that key with its values.
        RegSetValueEx(k, "ToolList", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.toolList),
                      static_cast<DWORD>(strlen(c.toolList) + 1));
        RegCloseKey(k);
        ud::TheSettings().toolsToView = c.toolsToView;
        ud::ToolList list;
        ud::LoadTools(&list);
        // Fixes the positions for the checks below: tools[1] is "Tool", although it was imported
        // first.
        ASSERT_EQ(keys(list), (std::vector<std::string>{"MyTool", "Tool"}));
        EXPECT_EQ(list.tools[1]->selected, c.toolSelected);
        EXPECT_EQ(list.newTools, !c.toolKnown);
        // MyTool is in ToolList in both cases, so one known tool is enough even when another is
        // new.
        EXPECT_TRUE(list.anyKnown);
        // A known tool leaves the user's choice as it was, even when unselected; a new one is
        // added at the end, giving "MyTool;Tool;".
        EXPECT_EQ(ud::TheSettings().toolsToView, c.toolKnown ? "MyTool;" : "MyTool;Tool;");
        ud::SaveToolList(list);
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\Tools", 0, KEY_READ, &k),
                  ERROR_SUCCESS);
        ASSERT_EQ(ud::QueryValueWhole(k, "ToolList", &type, &data), ERROR_SUCCESS);
        RegCloseKey(k);
        // Both cases save the same text, in the order of the loaded list: the first case's
        // "Tool;MyTool;" is rewritten, the second gains "Tool;". QueryValueWhole returns the
        // stored bytes, so the terminating null is part of the 13 compared.
        EXPECT_EQ(data, std::string("MyTool;Tool;") + '\0');
    }
}

}  // namespace
