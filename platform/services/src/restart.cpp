// The restart of a machine (see services/restart.h).
#include "services/restart.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/env.h"
#include "base/files.h"
#include "base/text_case.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "base/profile.h"
#include "base/sync.h"
#include "registry/move_file.h"
#include "registry/registry.h"
#include "scm_common.h"
#include "wire.h"

namespace rwd::services {
namespace {

constexpr const char* kRunOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Moves the process onto another machine for a while.
class OnMachine {
public:
    // The environment belongs to the whole process: while this object lives, other threads see the
    // other machine too, and child processes started with this environment inherit it.
    explicit OnMachine(const std::string& name) {
        if (const char* v = std::getenv("RWD_MACHINE")) saved_ = v, had_ = true;
        ::setenv("RWD_MACHINE", name.c_str(), 1);
    }
    ~OnMachine() {
        if (had_) ::setenv("RWD_MACHINE", saved_.c_str(), 1);
        else ::unsetenv("RWD_MACHINE");
    }

private:
    std::string saved_;
    // Tells a variable that was unset from one that was empty, so that the destructor restores
    // exactly what it found.
    bool had_ = false;
};

// Passed through the steps of one restart. It holds references only, so the machine and the result
// must outlive it.
struct Run {
    const site::Machine& m;
    RestartResult& r;
    // Each line goes both to the machine's shutdown log and into the result handed to the caller.
    void note(const std::string& line) {
        shutdown_log(m, "restart: " + line);
        r.notes.push_back(line);
    }
};

std::string strip_nt_prefix(std::string s) {
    if (s.rfind("!", 0) == 0) s.erase(0, 1);
    if (s.rfind("\\??\\", 0) == 0) s.erase(0, 4);
    return s;
}

// Carries out one pending operation, where an empty target means deletion. Failures end up in the
// notes and do not stop the operations that follow.
void apply_one(Run& run, const std::string& from, const std::string& to, bool replace) {
    if (GetFileAttributes(from.c_str()) == INVALID_FILE_ATTRIBUTES) {
        run.note("skipped " + from + ": the file is missing");
        return;
    }
    if (to.empty()) {
        const DWORD a = GetFileAttributes(from.c_str());
        // DeleteFile refuses a read-only file, so the attribute is cleared first.
        if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributes(from.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
        const BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectory(from.c_str()) : DeleteFile(from.c_str());
        run.note(ok ? "deleted " + from : "could not delete " + from + " (error " + std::to_string(GetLastError()) + ")");
        return;
    }
    const BOOL ok = MoveFileEx(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
    run.note(ok ? "renamed " + from + " to " + to
                : "could not rename " + from + " to " + to + " (error " + std::to_string(GetLastError()) + ")");
}

void apply_nt_renames(Run& run) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, RWD_SESSION_MANAGER_KEY, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    DWORD type = 0, size = 0;
    // The first query asks only for the size, the second fills a buffer of that size.
    if (RegQueryValueEx(key, RWD_PENDING_RENAMES_VALUE, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string data(size, '\0');
        RegQueryValueEx(key, RWD_PENDING_RENAMES_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        data.resize(size);
        // Pairs of NUL-ended texts; the list ends at a NUL where a source would begin.
        std::vector<std::string> items;
        size_t at = 0;
        while (at < data.size()) {
            const size_t end = data.find('\0', at);
            items.push_back(data.substr(at, (end == std::string::npos ? data.size() : end) - at));
            // The last text may lack its NUL; it has been taken up to the end of the data.
            if (end == std::string::npos) break;
            at = end + 1;
        }
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i].empty()) break;
            // The "!" is looked for in the raw target, because strip_nt_prefix removes it from the
            // path.
            apply_one(run, strip_nt_prefix(items[i]), strip_nt_prefix(items[i + 1]), items[i + 1].rfind("!", 0) == 0);
        }
        // Removed once the list has been worked through, failed operations included, so the next
        // restart does not repeat them.
        RegDeleteValue(key, RWD_PENDING_RENAMES_VALUE);
    }
    RegCloseKey(key);
}

void apply_9x_renames(Run& run) {
    const std::string ini = base::windows_folder(run.m) + "\\WININIT.INI";
    auto lines = base::profile_section(ini, "Rename");
    if (GetFileAttributes(ini.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    if (lines) {
        // The target stands to the left in this section and the source to the right. The target
        // NUL means deletion, which apply_one expects as an empty text.
        for (const auto& [target, source] : *lines)
            apply_one(run, source, rwd::compare_no_case(target, "NUL") == 0 ? std::string() : target, true);
    }
    const std::string bak = base::windows_folder(run.m) + "\\WININIT.BAK";
    // With the file out of the way, the next restart finds no renames to repeat.
    MoveFileEx(ini.c_str(), bak.c_str(), MOVEFILE_REPLACE_EXISTING);
    run.note("renamed " + ini + " to " + bak);
}

void run_once(Run& run) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRunOnce, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    for (;;) {
        char name[1024];
        DWORD name_size = sizeof name, type = 0, size = 0;
        // Index 0 every time: each pass deletes the value it has read, so the next one moves to
        // the front. Counting upwards would skip values.
        if (RegEnumValue(key, 0, name, &name_size, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::string data(size, '\0');
        // The call above replaced the buffer size with the length of the name, so it must be set
        // again before the second call.
        name_size = sizeof name;
        RegEnumValue(key, 0, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        data.resize(size);
        while (!data.empty() && data.back() == '\0') data.pop_back();
        // As the platform does: the value goes before its command runs.
        RegDeleteValue(key, name);
        if (type == REG_EXPAND_SZ) {
            char expanded[4096];
            const DWORD n = ExpandEnvironmentStrings(data.c_str(), expanded, sizeof expanded);
            // The returned length counts the closing NUL, and one above the buffer size means the
            // result did not fit. The text then stays unexpanded.
            if (n > 0 && n <= sizeof expanded) data = expanded;
        }
        PROCESS_INFORMATION pi{};
        // CreateProcess takes a writable command line; the copy leaves the original text for the
        // notes.
        std::string line = data;
        if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
            run.note("RunOnce " + std::string(name) + ": cannot run " + data + " (error " +
                     std::to_string(GetLastError()) + ")");
            continue;
        }
        // Waits two minutes at most, so that a command that does not end cannot hold up the
        // restart for good.
        WaitForSingleObject(pi.hProcess, 120000);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        run.note("RunOnce " + std::string(name) + ": " + data + " (exit code " + std::to_string(code) + ")");
    }
    RegCloseKey(key);
}

// The boot of a UnixWare machine: every regular file /etc/dinit.d/S* of the machine, in name order,
// run as "sh FILE start" by the host's sh (the script is shell text, as the machine's init runs it;
// no command line is built from it), with the machine's "/" as current folder, the process's
// environment (RWD_SITE, and RWD_MACHINE set to the machine) and its output appended to the machine's
// log/boot.log. One note per script with its exit status or the signal that ended it.
void unixware_boot(Run& run) {
    namespace fs = std::filesystem;
    const fs::path dir = run.m.fs() / "etc" / "dinit.d";
    std::error_code ec;
    std::vector<std::string> scripts;
    // With the error code overload a missing folder gives an empty loop instead of an exception,
    // and the machine boots without scripts.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // is_regular_file follows links, so a link to a regular file would pass without the
        // separate symlink test.
        if (name.empty() || name[0] != 'S' || !e.is_regular_file(ec) || e.is_symlink(ec)) continue;
        scripts.push_back(name);
    }
    // Directory order is unspecified. Names sort as text: S05x runs before S10x, but S9x after it.
    std::sort(scripts.begin(), scripts.end());
    // Opening the log in the child can create the file but not its folder.
    fs::create_directories(run.m.log(), ec);
    const fs::path log = run.m.log() / "boot.log";
    for (const std::string& name : scripts) {
        const std::string shown = "/etc/dinit.d/" + name;
        std::string file = (dir / name).string();
        std::string sh = "sh", start = "start";
        char* argv[] = {sh.data(), file.data(), start.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // The actions run in the order they were added: standard error can copy standard output
        // only once that is open on the log.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, run.m.fs().c_str());
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns the error number itself, so that value is tested and printed rather
        // than errno. A script that cannot be started marks the restart as failed; one that exits
        // with an error is only noted.
        if (rc != 0) {
            run.note(shown + " could not be started: " + std::strerror(rc));
            run.r.ok = false;
            continue;
        }
        int status = 0;
        // A signal may interrupt the wait; repeating it collects the script's status before the
        // next script starts.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) run.note(shown + " ended by signal " + std::to_string(WTERMSIG(status)));
        else run.note(shown + " ended, exit " + std::to_string(WEXITSTATUS(status)));
    }
}

// One request to the machine's manager; false when it is not running.
bool ask_manager(const site::Machine& m, const std::string& op, DWORD* error) {
    auto site = site::current_site();
    const int fd = connect_manager(*site, m, true, 600000);  // stopping every service may take long
    if (fd < 0) return false;
    std::string buffer;
    wire::Message reply;
    const bool ok = wire::send(fd, {op}) && wire::receive(fd, buffer, reply) && !reply.empty();
    ::close(fd);
    // Written only when a reply arrived, so otherwise the caller's variable keeps its initial
    // value.
    if (ok && error) *error = wire::to_u32(reply[0]);
    return ok;
}

}  // namespace

std::string pending_shutdown_request(const site::Machine& machine) { return pending_shutdown(machine).value_or(""); }

// The order is the point: services stop before files are renamed or deleted, and RunOnce commands
// run before the auto-start services come back. A manager that did not answer the stop request is
// not asked to start anything.
RestartResult restart_machine(const site::Machine& machine) {
    RestartResult result;
    // Must stay alive for the whole function, since the registry, file and process calls of the
    // steps below take no machine argument.
    OnMachine on(machine.name);
    Run run{machine, result};
    run.note("begins");
    const bool nt = machine.kind == site::Kind::WinNT;
    bool manager = false;
    if (nt) {
        manager = ask_manager(machine, "reboot-stop", nullptr);
        run.note(manager ? "services stopped" : "no service manager runs");
    }
    if (nt) apply_nt_renames(run);
    else if (machine.kind == site::Kind::Win9x) apply_9x_renames(run);
    if (site::is_windows(machine.kind)) run_once(run);
    if (machine.kind == site::Kind::UnixWare) unixware_boot(run);
    if (manager) {
        DWORD error = 0;
        ask_manager(machine, "reboot-start", &error);
        run.note(error ? "auto-start services started, the last failure: error " + std::to_string(error)
                       : "auto-start services started");
        if (error) result.ok = false;
    }
    // The pending request is cleared only after the steps, so it is still on record while they
    // run.
    clear_shutdown(machine);
    run.note("done");
    return result;
}

}  // namespace rwd::services
