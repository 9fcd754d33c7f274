// What the wizard's tests share: the console's registry values and its setup folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "net_resource.h"
#include "network/winnetwk.h"
#include "registry/registry.h"

namespace maintu_test {

// The deployment runs the library's timed waits on the UI thread, whose clock is the driver's manual
// one: this thread moves that clock on whenever the UI thread is blocked on it (never otherwise), so
// the waits end as they would in time, and no test sleeps.
class ClockTender {
public:
    explicit ClockTender(rwd::base::ManualClock& clock) : clock_(clock), thread_([this] { run(); }) {}
    ~ClockTender() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        while (!stop_) {
            if (clock_.wait_for_blocked(1, std::chrono::milliseconds(50))) clock_.advance(20);
        }
    }
    rwd::base::ManualClock& clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Waits until `done` holds, on real time (at most `limit`), looking again after each yield. The
// fixtures' process clock is the driver's manual one, which their ClockTender moves on whenever the
// UI thread waits on it: a wait on that clock would end as soon as the tender has run it out.
inline bool wait_real(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

inline void set_dword(const char* path, const char* name, DWORD value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void set_sz(const char* path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline std::optional<DWORD> get_dword(const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD v = 0, type = 0, size = 4;
    const bool ok = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? std::optional<DWORD>(v) : std::nullopt;
}

// The setup folder C:\\TUSETUP of the current machine (its host folder `fs`), made the current folder.
inline std::filesystem::path make_setup_folder(const std::filesystem::path& fs, const std::string& licence) {
    const auto setup = fs / "C" / "TUSETUP";
    std::filesystem::create_directories(setup);
    std::ofstream(setup / "TUInstall.ini") << "[TU Version]\n1, 6, 3\n";
    std::ofstream(setup / "license.txt") << licence;
    EXPECT_TRUE(SetCurrentDirectory("C:\\TUSETUP"));
    return setup;
}

// A value of HKLM on another machine of the site, through its remote registry.
inline void remote_sz(const char* machine, const char* path, const char* name, const std::string& value) {
    HKEY root = nullptr, key = nullptr;
    ASSERT_EQ(RegConnectRegistry(machine, HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS) << machine;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    RegCloseKey(root);
}

// The process's connected drives as "Z:=\\NT1\D$".
inline std::vector<std::string> connected() {
    std::vector<std::string> out;
    HANDLE e = nullptr;
    if (WNetOpenEnum(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &e) != NO_ERROR) return out;
    std::vector<char> buf(8192);
    DWORD count = 0xFFFFFFFFu, size = static_cast<DWORD>(buf.size());
    while (WNetEnumResource(e, &count, buf.data(), &size) == NO_ERROR) {
        for (DWORD i = 0; i < count; ++i) {
            const auto& r = reinterpret_cast<NETRESOURCE*>(buf.data())[i];
            out.push_back(std::string(r.lpLocalName) + "=" + r.lpRemoteName);
        }
        count = 0xFFFFFFFFu;
    }
    WNetCloseEnum(e);
    return out;
}

// The lines of a list box, in order.
inline std::vector<std::string> list_lines(HWND list) {
    std::vector<std::string> out;
    const int n = static_cast<int>(::SendMessage(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char buf[512] = {};
        ::SendMessage(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf));
        out.push_back(buf);
    }
    return out;
}

// The payload folders of a setup folder for remote targets: the staged NT payload with the recording
// installer as its TargetSetup.exe, and small UnixWare and NetWare payloads laid out as the release
// lays them out.
inline void stage_remote_payloads(const std::filesystem::path& setup) {
    namespace fs = std::filesystem;
    fs::copy(fs::path(RWD_SETUP_RELEASE) / "NT", setup / "NT", fs::copy_options::recursive);
    fs::remove(setup / "NT" / ".staged");
    fs::copy_file(RWD_LAUNCH_RECORDER, setup / "NT" / "TargetSetup.exe", fs::copy_options::overwrite_existing);
    fs::create_directories(setup / "UW" / "Ci");
    std::ofstream(setup / "UW" / "S99rwdtu") << "#!/bin/sh\n# starts TargetSetup at the boot\n";
    std::ofstream(setup / "UW" / "TargetSetup") << "installer\n";
    std::ofstream(setup / "UW" / "Ci" / "agent.mif") << "mif\n";
    fs::create_directories(setup / "NW");
    std::ofstream(setup / "NW" / "TGTSETUP.NLM") << "placeholder\n";
    std::ofstream(setup / "NW" / "CISETUP.INI") << "[TU Compatible Versions]\n";
}

// The outcome line of UX1 updated with release 3: the payload and its init script, and what the
// wizard did not check.
inline std::string ux1_updated() {
    return "updated: payload in \\\\UX1\\root\\rwd\\RWD_TU3, the installer starts at the next boot (S99rwdtu); "
           "not checked here: the server's platform and the payload's own version list (UW\\CISetup.ini), which "
           "the installer checks then, its outcome in /rwd/RWD_TU3/RwdInstall.log";
}

// The test site's targets as the remote page adds them: NT1 on Z: (its product at D:\\Rwd, both
// halves) and UX1 on Y: (a UnixWare server under the Windows network's provider).
inline maintu::clsNetRsrc nt1_target() {
    maintu::clsNetRsrc t;
    t.lpRemotename = "\\\\NT1";
    t.lpProvider = "Microsoft Windows Network";
    t.lpLocalname = "Z:";
    t.sUNCname = "\\\\NT1\\D$";
    t.sInstalledDir = "\\Rwd";
    t.bInstallCI = t.bInstallMI = true;
    return t;
}
inline maintu::clsNetRsrc ux1_target() {
    maintu::clsNetRsrc t;
    t.lpRemotename = "\\\\UX1";
    t.lpProvider = "Microsoft Windows Network";
    t.lpComment = "SCO VisionFS file service";
    t.lpLocalname = "Y:";
    t.sUNCname = "\\\\UX1\\root";
    t.sInstalledDir = "\\rwd";
    return t;
}

}  // namespace maintu_test
