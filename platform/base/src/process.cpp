// CreateProcess and process handles: children started with posix_spawn (never a shell), reaped by
// a thread of this process that signals the handle.
#include <atomic>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/env.h"
#include "base/errors.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "base/sync.h"
#include "base/text_case.h"
#include "site/site.h"

// Starts child programs from Windows-style command lines and follows them through handles.
// CreateProcess splits the line, finds the program file, builds the environment and calls
// posix_spawn. A detached thread for each child then blocks in waitpid and marks the shared
// ProcessObject finished under wait_state_mutex(), the same lock under which exit codes are read
// and kills are issued. The show-window value and the command line text reach the child as
// environment variables, which GetStartupInfo and GetCommandLine read back on the other side.
extern char** environ;

namespace rwd::base {
namespace {

// The child's STARTUPINFO.wShowWindow, as "RWD_SHOW_WINDOW=<n>" in its environment.
constexpr const char kShowWindowVariable[] = "RWD_SHOW_WINDOW=";
// The command line the parent gave, as "RWD_COMMAND_LINE=<text>" in the child's environment.
constexpr const char kCommandLineVariable[] = "RWD_COMMAND_LINE=";

// This process's argv, as the kernel keeps it.
std::vector<std::string> own_argv() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // The kernel ends each argument with a NUL, so splitting there keeps spaces and empty
    // arguments intact: the three arguments prog, "a b" and "" come back as three fields.
    std::string field;
    while (std::getline(in, field, '\0')) out.push_back(field);
    return out;
}

// The waitable state of one child. pid_ is const and may be read without a lock; the other fields
// change under the wait-state lock. The object is shared by the handles and the reaping thread.
class ProcessObject : public Waitable {
public:
    explicit ProcessObject(pid_t pid) : pid_(pid) {}
    // Once exited_ is set nothing clears it, and acquiring changes nothing, so the object stays
    // signalled for any number of waiters.
    bool is_signalled_for(DWORD) const override { return exited_; }
    Acquired acquire_for(DWORD) override { return Acquired::normal; }

    pid_t pid() const { return pid_; }
    // Under the wait-state lock.
    bool exited() const { return exited_; }
    // A child's own exit status has only 8 bits and cannot look like STILL_ACTIVE (259); a code
    // given to TerminateProcess can.
    DWORD exit_code() const { return exited_ ? code_ : STILL_ACTIVE; }
    // Call with the wait-state lock held. The code is parked here because the kill takes effect
    // later; without it finish would see only signal 9 and report 0xC0000009.
    void set_forced_code(DWORD code) {
        forced_ = true;
        forced_code_ = code;
    }
    // Call with the wait-state lock held, with the status from waitpid. A forced code wins over
    // the real status; otherwise exit(3) gives 3 and death by signal 11 gives 0xC000000B.
    void finish(int status) {
        if (forced_) code_ = forced_code_;
        else if (WIFEXITED(status)) code_ = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) code_ = 0xC0000000u | static_cast<DWORD>(WTERMSIG(status));
        // The code is stored before this flag and the wake-up, so a woken waiter reads the final
        // value.
        exited_ = true;
        wake_waiters(*this);
    }

private:
    const pid_t pid_;
    bool exited_ = false, forced_ = false;
    DWORD code_ = 0, forced_code_ = 0;
};

// Only a dot after the last separator counts: "C:\dir.v2\tool" has its dot at 6 and its last
// separator at 9, so it has no extension, while "tool.exe" does. A trailing dot, as in "tool.",
// also counts and keeps ".exe" from being tried.
bool has_extension(std::string_view name) {
    const size_t sep = name.find_last_of("\\/:");
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep);
}

// The host path of `path` when it names an existing file; sets the last error otherwise.
std::optional<std::string> existing_file(const std::string& path) {
    auto r = resolve_path(path);
    // The last error stays as resolve_path left it.
    if (!r) return std::nullopt;
    std::error_code ec;
    if (!r->exists || std::filesystem::is_directory(r->host, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return r->host.string();
}

// Decides by the first bytes, not by name or permission bits: the ELF magic or a "#!" script line.
// gcount guards short files, so a file of fewer than two bytes, or one that cannot be opened, is
// refused.
bool runnable(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    return (in.gcount() == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) ||
           (in.gcount() >= 2 && head[0] == '#' && head[1] == '!');
}

std::optional<std::string> find_in(const std::string& path, bool try_exe) {
    if (auto f = existing_file(path)) return f;
    // The error for the name as given is kept, because the second try with ".exe" may overwrite it
    // and the caller should hear about the name it asked for.
    const DWORD first = GetLastError();
    if (try_exe) {
        if (auto f = existing_file(path + ".exe")) return f;
    }
    SetLastError(first);
    return std::nullopt;
}

// The name without a final ".exe" (any case).
std::string without_exe(const std::string& name) {
    // The length test keeps a name that is just ".exe" from becoming empty. "Tool.EXE" becomes
    // "Tool".
    if (name.size() > 4 && equal_no_case(std::string_view(name).substr(name.size() - 4), ".exe"))
        return name.substr(0, name.size() - 4);
    return name;
}

// A program of the stage's bin folder whose file name is `name` without case.
std::optional<std::string> find_in_stage_bin(const std::string& name) {
    const std::filesystem::path bin = stage_dir() / "bin";
    std::error_code ec;
    // With the error code overload a missing bin folder gives an empty range rather than an
    // exception, so the search just finds nothing. Directory order is unspecified, so names that
    // differ only in case have no fixed winner.
    for (const auto& entry : std::filesystem::directory_iterator(bin, ec)) {
        if (entry.is_regular_file(ec) && equal_no_case(entry.path().filename().string(), name))
            return entry.path().string();
    }
    return std::nullopt;
}

}  // namespace

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The argument fields of line from i on, by the C runtime's rules.
void split_fields(std::string_view line, size_t i, std::vector<std::string>& out) {
    const size_t n = line.size();
    for (;;) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (c == '\\') {
                // A run of backslashes is counted first, since its meaning depends on what
                // follows. Before a quote each pair yields one backslash, and an odd one left over
                // makes the quote literal; elsewhere they are copied as they are. Three
                // backslashes and a quote give one backslash and a literal quote; two and a quote
                // give one backslash, and the quote is left for the next turn as a delimiter.
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote is one literal quote and the quoted part goes on,
                // so "a""b" gives a"b as one field.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            // A blank ends the field only outside quotes; an unclosed quote therefore runs to the
            // end of the line.
            if (blank(c) && !quoted) break;
            arg += c;
            ++i;
        }
        // Pushed even when empty, so that "" on the line arrives as an empty argument.
        out.push_back(std::move(arg));
    }
}

}  // namespace

// Splits a whole command line, whose first field follows different rules from the rest. A blank
// line gives an empty list. The line "C:\My Dir\a.exe" x gives C:\My Dir\a.exe and x.
std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && blank(line[i])) ++i;
    if (i >= n) return out;
    // The program: quotes delimit, backslashes are literal.
    std::string program;
    bool quoted = false;
    for (; i < n; ++i) {
        const char c = line[i];
        // Quotes only switch the state and are dropped, even in the middle of the name: "C:\a
        // b"\c.exe becomes C:\a b\c.exe.
        if (c == '"') quoted = !quoted;
        else if (blank(c) && !quoted) break;
        else program += c;
    }
    out.push_back(std::move(program));
    split_fields(line, i, out);
    return out;
}

// For text without a leading program: the first field also gets the backslash and doubled-quote
// rules.
std::vector<std::string> split_arguments(std::string_view line) {
    std::vector<std::string> out;
    split_fields(line, 0, out);
    return out;
}

// The reverse of split_fields. Text without blanks or quotes is returned unchanged, backslashes
// included; an empty argument becomes "" so that it is not lost.
std::string quote_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote, so that
            // split_fields halves them back.
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

// Returns the host path of a runnable program, or nothing with the last error set. A name with a
// separator or drive is looked up only where it points; a bare name goes through the search
// folders and then the stage's bin folder.
std::optional<std::string> find_program(std::string_view name_view) {
    const std::string name(name_view);
    if (name.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    const bool try_exe = !has_extension(name);
    std::optional<std::string> found;
    if (name.find_first_of("\\/:") != std::string::npos) {
        found = find_in(name, try_exe);
    } else {
        // Search order: the current directory, then on a Windows machine its system folder and its
        // Windows folder. If the machine cannot be determined, the exception is swallowed and only
        // the current directory is left in the list.
        std::vector<std::string> dirs{current_directory()};
        try {
            const site::Machine m = site::current_machine();
            if (site::is_windows(m.kind)) {
                const std::string win = windows_folder(m);
                dirs.push_back(win + (m.kind == site::Kind::WinNT ? "\\system32" : "\\SYSTEM"));
                dirs.push_back(win);
            }
        } catch (const std::exception&) {
        }
        const std::string bare = without_exe(name);
        for (const std::string& d : dirs) {
            // A root such as "C:\" already ends in a separator, so none is added.
            const std::string folder = d + (d.ends_with('\\') || d.ends_with('/') ? "" : "\\");
            if ((found = find_in(folder + name, try_exe))) break;
            // A request for "tool.exe" is also met by a file named plain "tool" in the same
            // folder, before later folders are tried.
            if (bare != name && (found = find_in(folder + bare, false))) break;
        }
        if (!found) found = find_in_stage_bin(bare);
        if (!found) found = find_in_stage_bin(name);
        if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
    }
    // The first match decides: a file that is not runnable ends the search with an error instead
    // of falling through to another folder.
    if (found && !runnable(*found)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return std::nullopt;
    }
    return found;
}

}  // namespace rwd::base

using namespace rwd::base;

extern "C" {

// Starts the child and returns two handles to it. The security attributes and the inherit flag are
// unnamed and ignored.
BOOL CreateProcess(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                   BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                   LPSTARTUPINFO lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    // These flags are accepted but have no further effect here; any other bit fails the call.
    constexpr DWORD accepted = DETACHED_PROCESS | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS | IDLE_PRIORITY_CLASS |
                               HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS | CREATE_NEW_PROCESS_GROUP |
                               CREATE_NO_WINDOW;
    if (dwCreationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);  // a child cannot be held before its first instruction here
        return FALSE;
    }
    if ((dwCreationFlags & ~accepted) || !lpProcessInformation ||
        ((!lpApplicationName || !*lpApplicationName) && (!lpCommandLine || !*lpCommandLine))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args;
    if (lpCommandLine && *lpCommandLine) args = split_command_line(lpCommandLine);
    if (args.empty()) args.emplace_back(lpApplicationName);
    // The application name chooses the file to run, while the child's argv still comes from the
    // command line, so argv[0] may differ from the program started.
    const std::string program_name = lpApplicationName && *lpApplicationName ? lpApplicationName : args[0];
    const std::optional<std::string> program = find_program(program_name);
    if (!program) return FALSE;

    std::string cwd;
    if (lpCurrentDirectory && *lpCurrentDirectory) {
        auto r = resolve_path(lpCurrentDirectory);
        std::error_code ec;
        if (!r || !r->exists || !std::filesystem::is_directory(r->host, ec)) {
            // A path that resolves but is no existing directory gets ERROR_DIRECTORY; one that
            // does not resolve keeps the error already set.
            SetLastError(r ? ERROR_DIRECTORY : GetLastError());
            return FALSE;
        }
        cwd = r->host.string();
    } else if (auto here = host_path_for(current_directory())) {
        cwd = here->string();
    }

    // The environment: the caller's block or ours, always on this site and machine.
    std::vector<std::string> env;
    if (lpEnvironment) {
        // The block is a run of NUL-terminated strings closed by an empty one, so the loop stops
        // at the first empty string.
        for (const char* p = static_cast<const char*>(lpEnvironment); *p; p += std::strlen(p) + 1) env.emplace_back(p);
    } else {
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
    }
    try {
        // Both lookups come before the erase, so if either throws, the environment keeps the
        // entries it had.
        auto site = rwd::site::current_site();
        const auto machine = rwd::site::current_machine();
        std::erase_if(env, [](const std::string& e) { return e.starts_with("RWD_SITE=") || e.starts_with("RWD_MACHINE="); });
        env.push_back("RWD_SITE=" + site->dir().string());
        env.push_back("RWD_MACHINE=" + machine.name);
    } catch (const std::exception&) {
    }
    // How the child shows its main window: only what this caller says, never a grandparent's.
    std::erase_if(env, [](const std::string& e) { return e.starts_with(kShowWindowVariable); });
    if (lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW))
        env.push_back(std::string(kShowWindowVariable) + std::to_string(lpStartupInfo->wShowWindow));
    // The whole command line, for the child's GetCommandLine.
    std::erase_if(env, [](const std::string& e) { return e.starts_with(kCommandLineVariable); });
    // Without a command line the quoted application name stands in, so a path with spaces still
    // splits back into the single argument that the child finds in its argv.
    env.push_back(std::string(kCommandLineVariable) +
                  (lpCommandLine && *lpCommandLine ? std::string(lpCommandLine) : quote_argument(lpApplicationName)));

    // These arrays point into the strings of args and env, so neither vector may change until
    // posix_spawn has returned.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The directory change happens in the child; this process keeps its own.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program->c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // posix_spawn returns the error number itself, so rc is examined and not errno.
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    auto object = std::make_shared<ProcessObject>(pid);
    // The lambda's shared pointer keeps the object alive even if the caller closes both handles at
    // once, and the child is still reaped instead of staying a zombie.
    std::thread([object] {
        int status = 0;
        while (::waitpid(object->pid(), &status, 0) < 0 && errno == EINTR) {
        }
        // Taken only after waitpid returns: that call can block for the child's whole life, and
        // holding the lock would stall other users of the wait state.
        std::lock_guard<std::mutex> g(wait_state_mutex());
        object->finish(status);
    }).detach();
    lpProcessInformation->hProcess = insert_handle(object);
    // Both handles name the same object, so waiting on the thread handle also lasts until the
    // process ends.
    lpProcessInformation->hThread = insert_handle(object);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto p = lookup_handle_as<ProcessObject>(hProcess);
    if (!p || !lpExitCode) {
        SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Makes the exited flag and the code a consistent pair against the reaping thread.
    std::lock_guard<std::mutex> g(wait_state_mutex());
    *lpExitCode = p->exit_code();
    return TRUE;
}

// Ends this process at once, without flushing, when given the pseudo handle; otherwise kills the
// child behind the handle.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    if (hProcess == GetCurrentProcess()) ::_exit(static_cast<int>(uExitCode & 0xFF));
    auto p = lookup_handle_as<ProcessObject>(hProcess);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(wait_state_mutex());
    // A finished child keeps the exit code it has; the call is refused before that code is
    // touched.
    if (p->exited()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Recorded under the lock before the signal goes out, so finish, which needs the same lock,
    // cannot miss it.
    p->set_forced_code(uExitCode);
    ::kill(p->pid(), SIGKILL);
    // The child may still be going down here; its handle becomes signalled once the reaping thread
    // has collected it.
    return TRUE;
}

HANDLE GetCurrentProcess() { return RWD_CURRENT_PROCESS_PSEUDO_HANDLE; }

UINT SetErrorMode(UINT uMode) {
    // The mode is only stored and handed back by the next call; the first call returns 0.
    static std::atomic<UINT> mode{0};
    return mode.exchange(uMode);
}

void ExitProcess(UINT uExitCode) {
    // _exit skips stdio flushing, atexit handlers and static destructors, so buffered C output is
    // written out here. Only the low 8 bits of the code survive: 300 becomes 44.
    std::fflush(nullptr);
    ::_exit(static_cast<int>(uExitCode & 0xFF));
}

void GetStartupInfo(LPSTARTUPINFO lpStartupInfo) {
    if (!lpStartupInfo) return;
    std::memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
    lpStartupInfo->cb = sizeof *lpStartupInfo;
    const char* show = std::getenv("RWD_SHOW_WINDOW");
    if (!show || !*show) return;
    char* end = nullptr;
    const unsigned long value = std::strtoul(show, &end, 10);
    // The text must be a number to its last character and fit a WORD; "3x" or "70000" leaves the
    // structure as if no value had been given.
    if (*end || value > 0xFFFF) return;  // not ours: nothing given
    lpStartupInfo->dwFlags = STARTF_USESHOWWINDOW;
    lpStartupInfo->wShowWindow = static_cast<WORD>(value);
}

LPSTR GetCommandLine() {
    // Built once on first use and never freed, so the returned pointer stays valid for the life of
    // the process. Callers share this one writable buffer.
    static std::string* line = [] {
        const std::vector<std::string> argv = own_argv();
        const char* given = std::getenv("RWD_COMMAND_LINE");
        if (given) {
            std::vector<std::string> split = split_command_line(given);
            if (split.empty() && !argv.empty()) split.push_back(argv[0]);  // no fields: argv is the program
            // The variable may have been inherited through a program that does not set it anew, so
            // its text is used only if it splits into exactly this process's argv. If it says tool
            // a while argv is tool, b, the line is rebuilt from argv with quoting.
            if (split == argv) return new std::string(given);
        }
        auto* joined = new std::string;
        for (const std::string& a : argv) *joined += (joined->empty() ? "" : " ") + quote_argument(a);
        return joined;
    }();
    return line->data();
}

DWORD GetProcessId(HANDLE hProcess) {
    auto p = lookup_handle_as<ProcessObject>(hProcess);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // No lock is needed, since the pid never changes; 0 is the failure value.
    return static_cast<DWORD>(p->pid());
}

}  // extern "C"
