// What the control's tests share: the console machine's registry with the fixture's machine key. The
// try_ forms say what failed ("" when all went well) for a program without the test framework (the
// live display run); the others fail the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files.h"
#include "base/path_layer.h"
#include "registry/regedit4.h"
#include "ui/controls/treeview.h"

namespace ud::testing {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tree view's item in the relation `how` (TVGN_*) to `item`, and an item's text.
inline HTREEITEM tree_next(HWND tree, HTREEITEM item, UINT how) {
    return reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}
inline std::string tree_text(HWND tree, HTREEITEM item) {
    char buf[512] = {};
    TVITEM it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buf;
    it.cchTextMax = sizeof buf;
    SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
    return buf;
}

// Imports the registry file `path` (REGEDIT4) into the current machine's registry.
inline std::string try_import(const std::string& path) {
    std::string error;
    if (rwd::registry::import_regedit4(nullptr, read_file(path), &error) != ERROR_SUCCESS) return path + ": " + error;
    return {};
}

// Imports data/registry/standalone/desk_settings.reg into the current machine's registry and makes
// the folder it names for the list files (as the console's setup does).
inline std::string try_import_desk_settings() {
    CreateDirectory("C:\\RWD", nullptr);
    CreateDirectory("C:\\RWD\\UnifiedDesk", nullptr);
    return try_import(RWD_SOURCE_DIR "/data/registry/standalone/desk_settings.reg");
}
inline void import_desk_settings() { ASSERT_EQ(try_import_desk_settings(), ""); }

// Copies the file `from` to `windows_path` on the current machine.
inline std::string try_install(const std::filesystem::path& from, const std::string& windows_path) {
    CreateDirectory(windows_path.substr(0, windows_path.rfind('\\')).c_str(), nullptr);
    auto host = rwd::base::host_path_for(windows_path);
    if (!host) return "no host path for " + windows_path;
    std::error_code ec;
    if (!std::filesystem::copy_file(from, *host, std::filesystem::copy_options::overwrite_existing, ec))
        return from.string() + " -> " + windows_path + ": " + ec.message();
    return {};
}

// Copies data/standalone/icons/`name` to `windows_path` on the current machine.
inline void install_file(const std::string& name, const std::string& windows_path) {
    ASSERT_EQ(try_install(RWD_SOURCE_DIR "/data/standalone/icons/" + name, windows_path), "");
}

// Registers the test tool library's function `function` as the tool `key` (with both icon values,
// whose files, 4-bit pictures, are put in place).
inline void import_test_tool(const std::string& key, const std::string& function) {
    install_file("tool32.bmp", "C:\\icons\\big.bmp");
    install_file("tool16.bmp", "C:\\icons\\small.bmp");
    const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\Tools\\" + key +
                             "]\n\"Name\"=\"Tool " + key + "\"\n\"LaunchCommand\"=\"x $Address\"\n"
                             "\"DiscoveryDll\"=\"UdTestTools\"\n\"DiscoveryFunction\"=\"" + function + "\"\n"
                             "\"IconBitmapPath\"=\"C:\\\\icons\\\\big.bmp\"\n"
                             "\"SmallIconBitmapPath\"=\"C:\\\\icons\\\\small.bmp\"\n\n";
    std::string error;
    ASSERT_EQ(rwd::registry::import_regedit4(nullptr, text, &error), ERROR_SUCCESS) << error;
}

// Registers the package's two tools over RWD_Dmi (data/registry/standalone/tools.reg) with their icon
// files in place (4-bit pictures).
inline std::string try_import_real_tools() {
    const std::string icons = RWD_SOURCE_DIR "/data/standalone/icons/", folder = "C:\\RWD\\UnifiedDesk\\icons\\";
    for (const char* tool : {"rackwarden", "dmipath"})
        for (const std::string& e : {try_install(icons + "tool32.bmp", folder + tool + "32.bmp"),
                                     try_install(icons + "tool16.bmp", folder + tool + "16.bmp")})
            if (!e.empty()) return e;
    return try_import(RWD_SOURCE_DIR "/data/registry/standalone/tools.reg");
}
inline void import_real_tools() { ASSERT_EQ(try_import_real_tools(), ""); }

}  // namespace ud::testing
