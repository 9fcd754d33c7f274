// The agent's version file (the MIF the DMI version component is made from) with a given version,
// for tests of the version checks.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace setup_test {

inline std::string mif(const char* major, const char* minor, const char* release) {
    std::ifstream in(std::string(RWD_SOURCE_DIR) + "/data/setup/rwd_version.mif");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto set = [&](const std::string& name, const char* value) {
        const size_t n = text.find(name);
        const size_t v = text.find("Value = \"", n) + 9;
        text.replace(v, text.find('"', v) - v, value);
    };
    set("\"Major Version\"", major);
    set("\"Minor Version\"", minor);
    set("\"Revision\"", release);
    return text;
}

}  // namespace setup_test
