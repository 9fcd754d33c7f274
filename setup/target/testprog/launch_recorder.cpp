// A launched program for the tests (copied as TargetSetup.exe): writes what it was started with to
// launch_record.txt beside itself, then exits 0. One "name=value" line each: pid, machine
// ($RWD_MACHINE), cwd (GetCurrentDirectory), cmdline (GetCommandLine), then argv=<field> per field.
// While a file launch_hold is beside it, it waits (after writing) until that file is gone, so a test
// can see it still running. The record is written to a temporary name and renamed: it appears whole.
// A file launch_exit beside it holding a number makes that number its exit status.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/module.h"
#include "base/process.h"

int main(int argc, char** argv) {
    char own[4096];
    const DWORD n = GetModuleFileName(nullptr, own, sizeof own);
    if (!n || n >= sizeof own) return 3;
    const std::filesystem::path folder = std::filesystem::path(own).parent_path();
    char cwd[1024] = "";
    GetCurrentDirectory(sizeof cwd, cwd);
    const char* machine = std::getenv("RWD_MACHINE");
    {
        std::ofstream out(folder / "launch_record.tmp", std::ios::trunc);
        out << "pid=" << ::getpid() << "\nmachine=" << (machine ? machine : "") << "\ncwd=" << cwd
            << "\ncmdline=" << GetCommandLine() << "\n";
        for (int i = 0; i < argc; ++i) out << "argv=" << argv[i] << "\n";
    }
    std::filesystem::rename(folder / "launch_record.tmp", folder / "launch_record.txt");
    const std::filesystem::path hold = folder / "launch_hold";
    if (std::filesystem::exists(hold)) {
        const int in = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(in, folder.c_str(), IN_DELETE | IN_MOVED_FROM);
        char buf[4096];
        while (std::filesystem::exists(hold))
            if (::read(in, buf, sizeof buf) < 0 && errno != EINTR) break;
        ::close(in);
    }
    int status = 0;
    std::ifstream(folder / "launch_exit") >> status;
    return status;
}
