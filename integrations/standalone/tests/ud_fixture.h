// What the control's tests share: the console machine's registry with the fixture's machine key.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files.h"
#include "base/path_layer.h"
#include "registry/regedit4.h"

namespace ud::testing {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Imports data/registry/standalone/desk_settings.reg into the current machine's registry and makes
// the folder it names for the list files (as the console's setup does).
inline void import_desk_settings() {
    CreateDirectory("C:\\RWD", nullptr);
    CreateDirectory("C:\\RWD\\UnifiedDesk", nullptr);
    std::string error;
    ASSERT_EQ(rwd::registry::import_regedit4(
                  nullptr, read_file(RWD_SOURCE_DIR "/data/registry/standalone/desk_settings.reg"), &error),
              ERROR_SUCCESS)
        << error;
}

// Copies data/standalone/icons/`name` to `windows_path` on the current machine.
inline void install_file(const std::string& name, const std::string& windows_path) {
    CreateDirectory(windows_path.substr(0, windows_path.rfind('\\')).c_str(), nullptr);
    auto host = rwd::base::host_path_for(windows_path);
    ASSERT_TRUE(host);
    std::filesystem::copy_file(RWD_SOURCE_DIR "/data/standalone/icons/" + name, *host,
                               std::filesystem::copy_options::overwrite_existing);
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
inline void import_real_tools() {
    for (const char* tool : {"rackwarden", "dmipath"}) {
        install_file("tool32.bmp", std::string("C:\\RWD\\UnifiedDesk\\icons\\") + tool + "32.bmp");
        install_file("tool16.bmp", std::string("C:\\RWD\\UnifiedDesk\\icons\\") + tool + "16.bmp");
    }
    std::string error;
    ASSERT_EQ(rwd::registry::import_regedit4(nullptr, read_file(RWD_SOURCE_DIR "/data/registry/standalone/tools.reg"), &error),
              ERROR_SUCCESS)
        << error;
}

}  // namespace ud::testing
