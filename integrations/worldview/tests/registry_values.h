// Writing the current machine's registry values that the service reads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "registry/registry.h"

// Creates the key when it is absent and stores the bytes as given; set_text passes it strings. A
// failed ASSERT returns from this helper only, not from the calling test.
inline void set_value(const char* path, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    ASSERT_EQ(RegSetValueEx(k, name, 0, type, static_cast<const BYTE*>(data), size), 0);
    RegCloseKey(k);
}

inline void set_text(const char* path, const char* name, const std::string& v) {
    // The size counts the terminating null, so "NT1" is stored as 4 bytes.
    set_value(path, name, REG_SZ, v.c_str(), DWORD(v.size() + 1));
}
