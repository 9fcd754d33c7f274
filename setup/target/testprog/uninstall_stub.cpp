// The payload's uninstall.exe (a stand-in for the one outside this package): starts TargetSetup.exe
// beside itself with its own arguments in its own folder (where the installer's backup folder and log
// belong, whatever folder the uninstall was started from), waits, and exits with its code.
#include <cstring>
#include <filesystem>
#include <string>

#include "base/module.h"
#include "base/process.h"
#include "base/sync.h"

int main() {
    char own[4096];
    const DWORD n = GetModuleFileName(nullptr, own, sizeof own);
    if (!n || n >= sizeof own) return 3;
    const std::string folder = std::filesystem::path(own).parent_path().string();
    const std::string installer = (std::filesystem::path(folder) / "TargetSetup.exe").string();
    // Our arguments as they were given: what follows the program part of the command line.
    const std::string line = GetCommandLine();
    const std::vector<std::string> fields = rwd::base::split_command_line(line);
    std::string args;
    for (size_t i = 1; i < fields.size(); ++i) args += " " + rwd::base::quote_argument(fields[i]);
    std::string command = "TargetSetup.exe" + args;
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), nullptr, &pi))
        return 2;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
