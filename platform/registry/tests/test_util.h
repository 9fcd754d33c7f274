// Helpers shared by the registry's tests.
#pragma once

#include <cstdlib>
#include <string>

#include "registry/registry.h"
#include "site/site.h"

namespace rwd::registry::test {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

inline rwd::site::MachineSpec machine(std::string name, rwd::site::Kind kind) {
    rwd::site::MachineSpec spec;
    spec.name = std::move(name);
    spec.kind = kind;
    return spec;
}

// Reads a value through a fresh open of root\path; "" on any failure.
inline std::string read_text(HKEY root, const char* path, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
    char buf[1024] = {};
    DWORD size = sizeof buf - 1, type = 0;
    LONG rc = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(buf, size) : "";
}

}  // namespace rwd::registry::test
