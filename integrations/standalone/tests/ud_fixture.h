// What the control's tests share: the console machine's registry with the fixture's machine key.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "registry/regedit4.h"

namespace ud::testing {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Imports data/registry/standalone/desk_settings.reg into the current machine's registry.
inline void import_desk_settings() {
    std::string error;
    ASSERT_EQ(rwd::registry::import_regedit4(
                  nullptr, read_file(RWD_SOURCE_DIR "/data/registry/standalone/desk_settings.reg"), &error),
              ERROR_SUCCESS)
        << error;
}

}  // namespace ud::testing
