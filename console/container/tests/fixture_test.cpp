// The authored tree definition (data/registry/quor_console.reg): it imports, its nodes enumerate in
// the order the tree build walks them, every class it names but one is a class of the console's MIF
// fixtures, and the About text reads its version keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(RWD_SOURCE_DIR) / "data";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> out;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD len = sizeof name;
        if (RegEnumKeyEx(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, len);
    }
    return out;
}

TEST(QuorFixture, TheTreeDefinitionImportsAndNamesTheFixturesClasses) {
    rwd::site::testing::TempSite site({{"CONSOLE", rwd::site::Kind::WinNT}});
    std::string error;
    ASSERT_EQ(rwd::registry::import_regedit4(nullptr, slurp(kData / "registry" / "quor_console.reg"), &error), ERROR_SUCCESS) << error;
    HKEY tree = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Trees\\Standard", 0, KEY_READ, &tree),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys(tree), (std::vector<std::string>{"*Notes", "Components", "Field Replaceable Units", "Health", "Identity",
                                                        "Power Supplies", "Processors", "Sensors"}));
    // The classes of the MIF fixtures.
    std::set<std::string> classes;
    for (const char* mif : {"core/baseboard_standard.mif", "core/baseboard_sensors.mif", "console/server_health.mif"}) {
        const std::string text = slurp(kData / "mif" / mif);
        const std::regex cls("Class = \"([^\"]+)\"");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), cls); it != std::sregex_iterator(); ++it)
            classes.insert((*it)[1]);
    }
    // Every "*Groups" value names one of them, except the node meant to stay absent.
    std::vector<std::string> missing;
    std::vector<std::pair<HKEY, std::string>> stack{{tree, ""}};
    while (!stack.empty()) {
        auto [key, name] = stack.back();
        stack.pop_back();
        for (const std::string& sub : subkeys(key)) {
            HKEY child = nullptr;
            ASSERT_EQ(RegOpenKeyEx(key, sub.c_str(), 0, KEY_READ, &child), ERROR_SUCCESS);
            if (sub == "*Groups") {
                for (DWORD i = 0;; ++i) {
                    char value[256];
                    DWORD len = sizeof value;
                    if (RegEnumValue(child, i, value, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
                    if (!classes.count(std::string(value, len))) missing.push_back(name + ": " + std::string(value, len));
                }
                RegCloseKey(child);
            } else {
                stack.emplace_back(child, sub);
            }
        }
        if (key != tree) RegCloseKey(key);
    }
    RegCloseKey(tree);
    EXPECT_EQ(missing, std::vector<std::string>{"Power Supplies: DMTF|Power Supply|002"});

    // The About text: console 2.0 with maintenance 1, container 2.0.
    CRwdQuorApp app;
    EXPECT_EQ(std::string(app.AboutText()), "RWD 2.0 Quor 2.0 TU 1");
}

}  // namespace
