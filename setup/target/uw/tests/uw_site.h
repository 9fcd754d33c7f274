// A temporary site with the UnixWare server UX1 whose dmispd the test starts, for tests of the
// UnixWare installer: payload folders written or copied into UX1's /rwd/RWD_TU3, its BIOS image
// /dev/mem, the agent's start script, the installer run as a process on UX1, and UX1 read back with
// dmictl and a listing of its files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dmispd_helpers.h"

namespace uw_test {

namespace fs = std::filesystem;
using dmispd_test::run_tool;
using dmispd_test::slurp;
using dmispd_test::ToolRun;

constexpr size_t kBiosAt = 0xE0000;

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Runs argv with `folder` (a host folder) as current folder, standard output and error collected.
inline ToolRun run_in(const fs::path& folder, std::vector<std::string> args, const fs::path& scratch) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    static int serial = 0;
    const fs::path out = scratch / ("uw-out-" + std::to_string(++serial)), err = scratch / ("uw-err-" + std::to_string(serial));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, "", "cannot start " + args[0]};
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

class UwSite : public ::testing::Test {
protected:
    UwSite() : site_({{"CONSOLE", rwd::site::Kind::WinNT}, {"UX1", rwd::site::Kind::UnixWare}}) {
        ux1_ = site_.machine("UX1");
        pay_ = ux1_.fs() / "rwd" / "RWD_TU3";
        fs::create_directories(pay_);
        fs::create_directories(ux1_.fs() / "usr" / "lib" / "rwd" / "bin");
        fs::create_directories(ux1_.fs() / "usr" / "lib" / "rwd" / "mifs");
        write_file(ux1_.fs() / "etc" / "init.d" / "rwd",
                   "#!/bin/sh\n# the agent's start script\nXRWDBIN=/tmp\nRWDBIN=/usr/lib/rwd/bin; export RWDBIN\n"
                   "export UXDMIPATH=\"/usr/lib/rwd/mifs\"\n");
    }
    ~UwSite() override {
        if (started_) dmispd_test::signal_and_wait(dmispd_test::pid_of(ux1_), SIGTERM);
    }

    void start_provider() {
        const ToolRun r = run_tool(site_.dir(), "dmispd", {"--machine", "UX1"});
        ASSERT_EQ(r.status, 0) << r.err;
        started_ = true;
    }
    ToolRun dmictl(std::vector<std::string> args) {
        args.insert(args.begin(), {"-m", "UX1"});
        return run_tool(site_.dir(), "dmictl", std::move(args));
    }
    // Installs the version component of an earlier release at major.minor.revision.
    void install_version(const std::string& major, const std::string& minor, const std::string& revision) {
        std::string mif = slurp(fs::path(RWD_SOURCE_DIR) / "data" / "setup" / "rwd_version.mif");
        auto set = [&](const std::string& name, const std::string& value) {
            const size_t at = mif.find("Name = \"" + name + "\"");
            const size_t v = mif.find("Value = \"", at) + 9;
            mif.replace(v, mif.find('"', v) - v, value);
        };
        set("Major Version", major);
        set("Minor Version", minor);
        set("Revision", revision);
        const fs::path file = site_.dir() / "version.mif";
        write_file(file, mif);
        const ToolRun r = dmictl({"install", file.string()});
        ASSERT_EQ(r.status, 0) << r.err << r.out;
    }
    // UX1's memory image: 1 MiB of zeros with `strings` at their offsets into the BIOS area.
    void write_bios(const std::vector<std::pair<size_t, std::string>>& strings, size_t size = 0x100000) {
        std::string image(size, '\0');
        for (const auto& [at, s] : strings) image.replace(kBiosAt + at, s.size(), s);
        write_file(ux1_.fs() / "dev" / "mem", image);
    }
    void write(const std::string& rel, const std::string& text) { write_file(pay_ / rel, text); }
    // The staged payload in /rwd/RWD_TU3.
    void copy_staged_payload() {
        fs::copy(RWD_PAYLOAD_UW, pay_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::remove(pay_ / ".staged");
    }
    // TargetSetup as a process on UX1 in the payload folder (optionally through a wrapper such as
    // setpriv), with its output.
    ToolRun run_installer(std::vector<std::string> before = {}, std::vector<std::string> args = {}) {
        if (!fs::exists(pay_ / "TargetSetup")) fs::copy_file(RWD_TARGETSETUP_UW, pay_ / "TargetSetup");
        std::vector<std::string> argv{std::string(RWD_STAGE_DIR) + "/bin/rwdsite", "exec", "UX1", "--"};
        argv.insert(argv.end(), before.begin(), before.end());
        argv.push_back("./TargetSetup");
        argv.insert(argv.end(), args.begin(), args.end());
        return run_in(pay_, argv, site_.dir());
    }
    std::vector<std::string> backups() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(pay_))
            if (e.path().filename().string().rfind("backup", 0) == 0) out.push_back(e.path().filename().string());
        return out;
    }

    rwd::site::testing::TempSite site_;
    rwd::site::Machine ux1_;
    fs::path pay_;
    bool started_ = false;
};

}  // namespace uw_test
