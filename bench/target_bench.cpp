// The target-side installers against the plain work they do, each pair side by side in one run:
// - the remote launch on NT1 with its own rwdscm: StartService of "Orvik Remote Launch"
//   (RemoteRunSvc) until the program it starts (the launch recorder as TargetSetup.exe) has written
//   its record, against CreateProcess of the same recorder on the same machine until its record (aim:
//   at most 4 times);
// - the agent install on NT1 (its rwdscm running): TargetSetup as a process with "/install:ci" on a
//   payload of 200 files in 20 folders and five listed scripts of 100 AddReg lines in all (no
//   services), against the same copies and registry writes made through the setup library in the
//   bench process (SRWD_InstallComponent per section, CopyFile per file, the same installed-file
//   values) (aim: at most 3 times);
// - the UnixWare install on UX1 (its dmispd running): TargetSetupUW as a process installing 25
//   scripts of ten copies (250 files of 4 KiB) into the start script's RWDBIN, against the same copies
//   by read and write in the bench process (aim: at most 3 times);
// - the UnixWare reader: ReadFileContents of a 10,799-byte script of all seven sections, against a
//   plain read of the file split into trimmed lines (aim: at most 3 times), and beside it the 26 DMI
//   round trips one reading makes (a registration per MIF line and its release, the version check's
//   registration, list, three reads and release) made alone, against the same plain split.
// Prints the ratios after the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dmi_bench_site.h"
#include "median_reporter.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/win32.h"
#include "dmi/ci.h"
#include "dmi/util.h"
#include "registry/registry.h"
#include "reader.h"
#include "services/winsvc.h"
#include "site/testing/temp_site.h"

// POSIX leaves this declaration to the program. Env passes the environment on unchanged when it
// spawns rwdscm, while run_on_ux1 builds a copy with RWD_MACHINE replaced.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The site that both NT1 and UX1 benchmarks share, built once by env(). The object is held by a
// static pointer and not deleted at exit, so the daemons started on it are ended by hand at the
// end of main.
struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}, {"NT1", rwd::site::Kind::WinNT},
                                      {"UX1", rwd::site::Kind::UnixWare}};
    // Host paths: payload is NT1's C:\RWD\RWD_TU3 and record is the file whose appearance ends the
    // timing in both launch benchmarks.
    fs::path payload, record;
    pid_t manager = -1;
    // A null service is the one sign that NT1's service manager could not be set up;
    // BM_RemoteLaunch and BM_AgentInstall test it and skip.
    SC_HANDLE scm = nullptr, service = nullptr;
    Env() {
        payload = site.machine("NT1").fs() / "C" / "RWD" / "RWD_TU3";
        record = payload / "launch_record.txt";
        // copy_file does not make parent folders and throws on failure, so the folder has to be
        // there before the two copies.
        fs::create_directories(payload);
        fs::copy_file(RWD_REMOTERUNSVC, payload / "RemoteRunSvc.exe");
        // The recorder sits under the name TargetSetup.exe, so the service launch and the direct
        // CreateProcess start the very same program from the same place.
        fs::copy_file(RWD_LAUNCH_RECORDER, payload / "TargetSetup.exe");
        const std::string program = std::string(RWD_STAGE_DIR) + "/bin/rwdscm";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--machine"), const_cast<char*>("NT1"), nullptr};
        pid_t pid = 0;
        // Neither a failed spawn nor the child's exit status is reported here. Without a manager,
        // OpenSCManager below gives null, service stays null and the benchmarks that need it are
        // skipped.
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);  // it returns once the daemon listens
        }
        scm = OpenSCManager("NT1", nullptr, SC_MANAGER_ALL_ACCESS);
        // The service is registered once and then started and stopped in each iteration, so its
        // creation is in no figure. Its path is in NT1's own terms and names the RemoteRunSvc.exe
        // copied above.
        if (scm)
            service = CreateService(scm, "Orvik Remote Launch", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\RWD\\RWD_TU3\\RemoteRunSvc.exe",
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // The handles are closed while the manager they belong to still runs: the service first, then
    // the manager, then the daemon. The handles are not cleared, so this is to be called once,
    // after the last benchmark.
    void stop_manager() {
        if (service) CloseServiceHandle(service);
        if (scm) CloseServiceHandle(scm);
        stop_daemon(site.machine("NT1"), "rwdscm.pid");
    }
    // Until the recorder's record is there (it is renamed into place whole), at most 30 s.
    bool wait_record() const {
        // steady_clock keeps the limit right even if the machine's clock is set during the wait.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Yielding instead of sleeping keeps a sleep interval from being added to the measured
        // time. The else belongs to the inner if: past the limit the wait gives up with false,
        // otherwise it gives way to other threads and looks again.
        while (!fs::exists(record))
            if (std::chrono::steady_clock::now() > limit) return false;
            else std::this_thread::yield();
        return true;
    }
    // Used for the failure message of BM_RemoteLaunch. A log that cannot be opened gives an empty
    // string.
    std::string services_log() const {
        std::ifstream in(site.machine("NT1").log() / "services.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// The site is built on the first call, whoever makes it. main calls this too, so a run filtered
// down to other benchmarks still builds the site before taking it down.
Env& env() {
    static Env* e = new Env;
    return *e;
}

// Reports its own time through SetIterationTime: from the StartService call to the moment the
// record is seen. Stopping the service for the next round comes after the figure is set and is not
// part of it.
void BM_RemoteLaunch(benchmark::State& state) {
    Env& e = env();
    if (!e.service) {
        state.SkipWithError("no service manager on NT1");
        return;
    }
    // Start arguments handed to the service: the program and its switch, the same pair that
    // BM_CreateProcessOfTheProgram puts on a command line.
    const char* args[] = {"C:\\RWD\\RWD_TU3/TargetSetup.exe", "/install:ci"};
    for (auto _ : state) {
        // The record of the previous iteration must go first, or wait_record would find it at once
        // and the launch would seem to take no time. Removing a file that is not there is no
        // error.
        fs::remove(e.record);
        const auto start = std::chrono::steady_clock::now();
        if (!StartService(e.service, 2, args)) {
            state.SkipWithError("StartService failed");
            return;
        }
        if (!e.wait_record()) {
            // The program is started by the service and not by this process, so the only trace of
            // what went wrong there is NT1's service log.
            std::fprintf(stderr, "%s\n", e.services_log().c_str());
            state.SkipWithError("the started program wrote no record");
            return;
        }
        // Taken before the stop sequence, so that only the launch counts.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The record may come before the RUNNING report, while a stop is not yet accepted.
        SERVICE_STATUS st{};
        while (QueryServiceStatus(e.service, &st) && st.dwCurrentState == SERVICE_START_PENDING) std::this_thread::yield();
        // The stop is followed by a wait for SERVICE_STOPPED, because StartService fails on a
        // service that is still running. If the status query fails, the waiting ends as well.
        ControlService(e.service, SERVICE_CONTROL_STOP, &st);
        while (QueryServiceStatus(e.service, &st) && st.dwCurrentState != SERVICE_STOPPED) std::this_thread::yield();
    }
}

// The baseline of BM_RemoteLaunch: the same program with the same switch and the same end signal,
// but started directly.
void BM_CreateProcessOfTheProgram(benchmark::State& state) {
    Env& e = env();
    // CreateProcess names no machine, so NT1 is made the current one for the whole loop. Errors
    // leave the loop with break and not return, so that the switch back to CONSOLE below is
    // reached.
    e.site.use_machine("NT1");
    for (auto _ : state) {
        fs::remove(e.record);
        // CreateProcess takes a writable command line, hence a std::string and data() instead of a
        // literal; it is made afresh for each start.
        std::string line = "\"C:\\RWD\\RWD_TU3\\TargetSetup.exe\" /install:ci";
        PROCESS_INFORMATION pi{};
        const auto start = std::chrono::steady_clock::now();
        if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, "C:\\RWD\\RWD_TU3",
                           nullptr, &pi)) {
            state.SkipWithError("CreateProcess failed");
            break;
        }
        if (!e.wait_record()) {
            state.SkipWithError("the program wrote no record");
            break;
        }
        // The clock stops at the record, as in BM_RemoteLaunch; the program's own exit is awaited
        // afterwards and not counted.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The program has to be gone before the next iteration removes the record and starts
        // another one.
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    e.site.use_machine("CONSOLE");
}

// ---- the NT agent install -----------------------------------------------------------------------------

constexpr int kNtFolders = 20, kNtFilesPerFolder = 10, kNtScripts = 5, kNtAddRegPerScript = 20;

// Declared ahead because NtEnv writes its payload with it; the body stands in the UnixWare part.
void write_file(const fs::path& p, const std::string& text);

// Deletes a key with everything below it.
void delete_tree(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    // A key that is not there ends the call quietly, so NtEnv::reset can run on a machine that has
    // had no install yet.
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    // The names are gathered first and deleted afterwards: deleting during the enumeration would
    // shift the indexes and skip keys.
    std::vector<std::string> subkeys;
    char name[512];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyEx replaces the size with the length of the name it found, so the full buffer
        // size has to be set again before each call.
        DWORD size = sizeof name;
        // Running out of subkeys ends the loop this way, and so does any other failure.
        if (RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(name, size);
    }
    // The handle is closed before the key itself is deleted below.
    RegCloseKey(key);
    // Children go before their parent, since RegDeleteKey refuses a key that still has subkeys on
    // NT.
    for (const std::string& s : subkeys) delete_tree(root, path + "\\" + s);
    RegDeleteKey(root, path.c_str());
}

// A pristine payload (kept aside and copied into C:\RWD\BENCH for each install) and the setup library.
struct NtEnv {
    // pristine lies outside NT1's file tree. payload is C:\RWD\BENCH, where the installer runs,
    // and fresh is C:\RWD\DIRECT, where the direct benchmark puts its copies.
    fs::path pristine, payload, fresh;
    HMODULE api = nullptr;
    // Set only by a successful load of the setup library; both NT install benchmarks check it
    // before they touch the machine.
    bool ready = false;
    NtEnv() {
        Env& e = env();
        const fs::path c = e.site.machine("NT1").fs() / "C";
        pristine = e.site.dir() / "pristine";
        payload = c / "RWD" / "BENCH";
        fresh = c / "RWD" / "DIRECT";
        write_file(pristine / "CISetup.ini", "[TU Compatible Versions]\n1, 6, 0\n");
        std::string list = "[RWD SetupFiles]\n";
        for (int s = 0; s < kNtScripts; ++s) {
            // Entries are relative to the ~Temp folder: "CI\s0.ini" in the list is the file
            // ~Temp\CI\s0.ini written at the end of this loop.
            list += "CI\\s" + std::to_string(s) + ".ini\n";
            std::string script = "[NTRegChanges]\n";
            // For s = 2 and i = 7 this writes "AddReg, HKEY_LOCAL_MACHINE,
            // SOFTWARE\Orvik\Bench\S2, V7, reg_dword, 7". Each script has its own key, so no
            // script overwrites a value of another.
            for (int i = 0; i < kNtAddRegPerScript; ++i)
                script += "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Bench\\S" + std::to_string(s) + ", V" +
                          std::to_string(i) + ", reg_dword, " + std::to_string(i) + "\n";
            write_file(pristine / "~Temp" / "CI" / ("s" + std::to_string(s) + ".ini"), script);
        }
        write_file(pristine / "~Temp" / "CISetup.ini", list + "[TU Compatible Versions]\n1, 6, 0\n");
        // Files of 4 KiB, 200 of them: 800 KiB to copy per install.
        const std::string block(4096, 'n');
        for (int d = 0; d < kNtFolders; ++d)
            for (int f = 0; f < kNtFilesPerFolder; ++f)
                write_file(pristine / "~Temp" / "CI" / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".dll"), block);
        // Both end scripts get the same text, so applying either one costs the same single
        // registry write.
        const std::string marks = "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\CI, InstallTerminated, reg_dword, 1\n";
        write_file(pristine / "CISuccess.ini", marks);
        write_file(pristine / "CIHalt.ini", marks);
        write_file(pristine / "uninstall.ini", "");
        fs::copy_file(RWD_TARGETSETUP, pristine / "TargetSetup.exe");
        write_file(pristine / "uninstall.exe", "stand-in");
        // Loaded once into this process and kept, so that loading is not part of the direct
        // benchmark's time.
        api = LoadLibrary(RWD_SRWD_API_PATH);
        ready = api != nullptr;
    }
    // Looks up an entry of the setup library and casts it to F, by way of void* because a direct
    // cast between unrelated function types draws a warning. The result is null when the entry is
    // missing, which the caller tests; nothing checks that F matches the real signature.
    template <class F>
    F fn(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(api, name)));
    }
    // NT1 without the install: no payload copy, no key of the product.
    void reset() {
        // Both folders are removed before the copy: fs::copy without an overwrite option throws
        // when a target file exists.
        fs::remove_all(payload);
        fs::remove_all(fresh);
        fs::copy(pristine, payload, fs::copy_options::recursive);
        // The registry calls in delete_tree act on the current machine, so NT1 is selected around
        // them. The function leaves CONSOLE current, which is why both callers select NT1 again
        // after it.
        env().site.use_machine("NT1");
        // This key is the parent of the scripts' Bench keys and of the Rackwarden keys with the
        // installed-file values, so one call clears what either side wrote.
        delete_tree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik");
        env().site.use_machine("CONSOLE");
    }
};

// Calls env() while it is built, so the shared site comes into being first.
NtEnv& nt_env() {
    static NtEnv* e = new NtEnv;
    return *e;
}

// Times the installer as a user would meet it: process start, the whole install and the exit.
// Resetting NT1 and checking the result run with the timer paused.
void BM_AgentInstall(benchmark::State& state) {
    NtEnv& e = nt_env();
    // The service handle stands here for a running rwdscm on NT1; the library handle is not used
    // by this side itself but tells that NtEnv was completed.
    if (!e.ready || !env().service) {
        state.SkipWithError("NT1 could not be prepared");
        return;
    }
    ::setenv("RWD_TARGETSETUP_END_MS", "0", 1);
    ::setenv("RWD_UI_DISPLAY", "none", 1);
    for (auto _ : state) {
        state.PauseTiming();
        e.reset();
        env().site.use_machine("NT1");
        state.ResumeTiming();
        std::string line = "\"C:\\RWD\\BENCH\\TargetSetup.exe\" /install:ci";
        PROCESS_INFORMATION pi{};
        if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\RWD\\BENCH", nullptr, &pi)) {
            state.SkipWithError("TargetSetup could not be started");
            break;
        }
        WaitForSingleObject(pi.hProcess, INFINITE);
        // Starts as a failure, so that an exit code that could not be read is not taken for
        // success.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        state.PauseTiming();
        // Back to CONSOLE in each iteration, because the next reset and the log reading belong to
        // the bench and not to NT1.
        env().site.use_machine("CONSOLE");
        if (code != 0) {
            // The log is read now because the next reset would delete it together with the
            // payload.
            std::ifstream in(e.payload / "RwdInstall.log");
            std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).c_str());
            state.SkipWithError("the install failed");
            break;
        }
        // The timer must be running when the loop comes round, since each iteration opens with
        // PauseTiming.
        state.ResumeTiming();
    }
    // Needed for the break after a failed CreateProcess, which leaves the loop with NT1 still
    // current.
    env().site.use_machine("CONSOLE");
}

// The baseline of BM_AgentInstall: the same registry scripts, file copies and installed-file
// values, made straight from this process with no installer around them.
void BM_AgentCopiesAndRegistryWrites(benchmark::State& state) {
    NtEnv& e = nt_env();
    if (!e.ready) {
        state.SkipWithError("the setup library could not be loaded");
        return;
    }
    const auto install = e.fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("SRWD_InstallComponent");
    // The export is found by this exact text, so the spelling has to stay as the library has it.
    const auto add = e.fn<BOOL (*)(LPCSTR, HKEY, LPCSTR, LPCSTR, DWORD, const BYTE*, DWORD)>("SRWD_AddRegisteryEntry");
    if (!install || !add) {
        state.SkipWithError("the setup library lacks its entries");
        return;
    }
    // The data of each installed-file value: a DWORD of 1.
    const DWORD one = 1;
    for (auto _ : state) {
        state.PauseTiming();
        e.reset();
        env().site.use_machine("NT1");
        state.ResumeTiming();
        // One call per script carries out its [NTRegChanges] section, 20 values at a time and 100
        // over the five scripts.
        for (int s = 0; s < kNtScripts; ++s)
            install("C:\\RWD\\BENCH\\~Temp\\CI", ("C:\\RWD\\BENCH\\~Temp\\CI\\s" + std::to_string(s) + ".ini").c_str(),
                    "NTRegChanges");
        // CreateDirectory makes one level only, so DIRECT comes before the folders d0 to d19
        // inside it. reset() removed the old one.
        CreateDirectory("C:\\RWD\\DIRECT", nullptr);
        for (int d = 0; d < kNtFolders; ++d) {
            const std::string folder = "d" + std::to_string(d);
            CreateDirectory(("C:\\RWD\\DIRECT\\" + folder).c_str(), nullptr);
            for (int f = 0; f < kNtFilesPerFolder; ++f) {
                // For d = 3 and f = 7 rel is "d3\f7.dll": copied from ~Temp\CI\d3\f7.dll to
                // DIRECT\d3\f7.dll, then entered as "CI\d3\f7.dll" under the product's key and as
                // "d3\f7.dll" under the CI key.
                const std::string rel = folder + "\\f" + std::to_string(f) + ".dll";
                CopyFile(("C:\\RWD\\BENCH\\~Temp\\CI\\" + rel).c_str(), ("C:\\RWD\\DIRECT\\" + rel).c_str(), FALSE);
                // Two values per file, so 400 registry writes come on top of the 100 of the
                // scripts.
                add(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Installed Files", ("CI\\" + rel).c_str(),
                    REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
                add(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\CI\\Installed Files", rel.c_str(), REG_DWORD,
                    reinterpret_cast<const BYTE*>(&one), sizeof one);
            }
        }
        // Switching the machine back is not work the installer does, so it is kept out of the
        // time.
        state.PauseTiming();
        env().site.use_machine("CONSOLE");
        state.ResumeTiming();
    }
}

// ---- the UnixWare installer -------------------------------------------------------------------------

constexpr int kUwScripts = 25, kUwCopies = 10;

// Makes the parent folders as needed and replaces an existing file. Binary mode writes the text
// byte for byte, and the unnamed stream is closed at the end of its statement, so the file is
// complete on return.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Runs a staged program on UX1 (argv[0] its host path) in `folder`, output discarded; its exit status.
int run_on_ux1(std::vector<std::string> args, const fs::path& folder) {
    // The child gets its own environment with exactly one RWD_MACHINE. An inherited one is dropped
    // instead of being followed by a second, because a lookup usually returns the first match.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("RWD_MACHINE=", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back("RWD_MACHINE=UX1");
    std::vector<char*> envp, argv;
    // The pointers are taken only once env_text has its last entry: a push_back that moves the
    // strings would leave earlier pointers dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only descriptor 1 is redirected, so error messages of the program still reach the bench's
    // stderr.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // An empty folder leaves the child in the current directory, as the dmictl call in UwEnv does.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, the same as one that could not be started, so callers
    // need only compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// UX1 with its provider, the earlier release's version component, a BIOS image, the agent's start
// script and a payload of 25 scripts of ten copies each; the reader's script of all seven sections.
struct UwEnv {
    rwd::site::Machine ux1;
    fs::path payload, bin, script;
    // Turned on by the last statement of the constructor; each early return leaves it off, and the
    // benchmarks that test it are skipped.
    bool ready = false;
    UwEnv() {
        Env& e = env();
        ux1 = e.site.machine("UX1");
        payload = ux1.fs() / "rwd" / "RWD_TU3";
        bin = ux1.fs() / "usr" / "lib" / "rwd" / "bin";
        fs::create_directories(bin);
        // The copy scripts name their target as "ENV, RWDBIN". This script gives that variable the
        // folder which bin points to on the host, where reset() clears and the direct copies go.
        write_file(ux1.fs() / "etc" / "init.d" / "rwd", "RWDBIN=/usr/lib/rwd/bin\nexport RWDBIN\n");
        // One MiB of zeros with the nine characters "ORVIK SR1" at 0xE0100. Replacing nine
        // characters by nine keeps the size, and the text is the platform listed in CISetup.ini
        // below.
        std::string image(0x100000, '\0');
        image.replace(0xE0100, 9, "ORVIK SR1");
        write_file(ux1.fs() / "dev" / "mem", image);
        // The provider has to be up before dmictl can install the version component into it.
        if (!start_dmispd("UX1")) return;
        std::ifstream in(std::string(RWD_SOURCE_DIR) + "/data/setup/rwd_version.mif");
        write_file(e.site.dir() / "version.mif", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        if (run_on_ux1({std::string(RWD_STAGE_DIR) + "/bin/dmictl", "install", (e.site.dir() / "version.mif").string()}, {}) != 0)
            return;
        // The platform line ties the names together: ABC is the folder Ci/ABC with the scripts,
        // and LCD is the folder Misc/LCD made just below.
        std::string main = "[Known Platforms]\nORVIK SR1, ABC, LCD\n[RWD SetupFiles]\nCi/ABC\n[TU Compatible Versions]\n1, 6, 0\n";
        write_file(payload / "CISetup.ini", main);
        write_file(payload / "Misc" / "LCD" / "x", "");
        const std::string block(4096, 'b');
        for (int s = 0; s < kUwScripts; ++s) {
            std::string text = "[Copy Files]\n";
            for (int c = 0; c < kUwCopies; ++c) {
                const std::string name = "f" + std::to_string(s) + "_" + std::to_string(c);
                // For s = 3 and c = 7 the line is "CopyFile, f3_7, ENV, RWDBIN, " with an empty
                // last field. Names carry both numbers, so the 250 copies do not collide in the
                // one target folder.
                text += "CopyFile, " + name + ", ENV, RWDBIN, \n";
                write_file(payload / "Ci" / "ABC" / name, block);
            }
            write_file(payload / "Ci" / "ABC" / ("s" + std::to_string(s) + ".ini"), text);
        }
        fs::copy_file(RWD_TARGETSETUP_UW, payload / "TargetSetup", fs::copy_options::overwrite_existing);
        // The reader's script: all seven sections, 10,799 bytes, each body under 1,800 characters.
        std::string r = "[BasebrdName]\nOrvik Baseboard\n[Known Platforms]\n";
        for (int i = 0; i < 20; ++i) r += "ORVIK SR" + std::to_string(i) + ", T" + std::to_string(i) + ", LCD, ICMB, FANS\n";
        r += "[RWD SetupFiles]\n";
        for (int i = 0; i < 25; ++i) r += "Ci/ABC/s" + std::to_string(i) + ".ini\n";
        r += "[Copy Files]\n";
        // From here on sections are filled up to a total size, not to a number of lines: this one
        // ends with the first line that brings the whole text to 4,500 bytes or more. Changing an
        // earlier section therefore changes how many lines fit here.
        for (int i = 0; r.size() < 4500; ++i) r += "CopyFile, \"file " + std::to_string(i) + "\", ENV, RWDBIN, sub\n";
        r += "[Install/Remove Mif]\n";
        for (int i = 0; r.size() < 6000; ++i) r += "InstallMif, Orvik Component " + std::to_string(i) + ", c" + std::to_string(i) + ".mif\n";
        r += "[Applications Launch]\n";
        // Four empty fields come before the program name, so the reader meets empty entries as
        // well as filled ones.
        for (int i = 0; r.size() < 7700; ++i) r += ", , , , prog" + std::to_string(i) + ", -a -b\n";
        r += "[TU Compatible Versions]\n";
        // The middle number runs through 0 to 9 while the last one grows: i = 23 gives "1, 3, 23".
        for (int i = 0; r.size() < 9400; ++i) r += "1, " + std::to_string(i % 10) + ", " + std::to_string(i) + "\n";
        r += "[Notes]\n";
        while (r.size() < 10799) r += "n";
        // The padding adds one character at a time and so stops at exactly 10,799. The resize
        // would cut something only if the sections above grew past that size.
        r.resize(10799);
        script = payload / "reader.ini";
        write_file(script, r);
        ready = true;
    }
    // Back to the state before an install: no copies in RWDBIN, no backup folder.
    void reset() {
        // The scripts and source files in the payload are left alone; only what an install adds is
        // removed, so the payload need not be copied again for each iteration.
        for (const auto& e : fs::directory_iterator(bin)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(payload))
            if (e.path().filename().string().rfind("backup", 0) == 0) fs::remove_all(e.path());
    }
};

// Depends on env() in the same way as nt_env(); the provider started here is stopped at the end of
// main.
UwEnv& uw_env() {
    static UwEnv* e = new UwEnv;
    return *e;
}

// Times the installer as a whole process, from its spawn to its exit status, with the clean-up
// before it paused.
void BM_UnixWareInstall(benchmark::State& state) {
    UwEnv& e = uw_env();
    if (!e.ready) {
        state.SkipWithError("UX1 could not be prepared");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        e.reset();
        state.ResumeTiming();
        // The payload folder is the working directory, as for an installer started from its own
        // folder; the program itself is named by its host path.
        if (run_on_ux1({(e.payload / "TargetSetup").string()}, e.payload) != 0) {
            state.SkipWithError("the installer failed");
            return;
        }
    }
}

// The baseline of BM_UnixWareInstall: the same 250 files from the same folder into the same
// RWDBIN, without scripts to read or a process to start.
void BM_UnixWareCopiesByReadAndWrite(benchmark::State& state) {
    UwEnv& e = uw_env();
    // As large as one file of the payload, so a single read takes a whole file; gcount() then
    // gives the write its length.
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        state.PauseTiming();
        e.reset();
        state.ResumeTiming();
        for (int s = 0; s < kUwScripts; ++s)
            for (int c = 0; c < kUwCopies; ++c) {
                const std::string name = "f" + std::to_string(s) + "_" + std::to_string(c);
                std::ifstream in(e.payload / "Ci" / "ABC" / name, std::ios::binary);
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                std::ofstream(e.bin / name, std::ios::binary).write(buffer.data(), in.gcount());
            }
    }
}

// UX1 prepared and made the current machine; false (the benchmark skipped) when it could not be.
bool enter_ux1(benchmark::State& state) {
    // On true UX1 is the current machine and the caller has to switch back to CONSOLE when done;
    // on false nothing was switched and the error is already set.
    if (!uw_env().ready) {
        state.SkipWithError("UX1 could not be prepared");
        return false;
    }
    env().site.use_machine("UX1");
    return true;
}

// Reads the script in this process, so the figure has no process start in it, unlike that of
// BM_UnixWareInstall.
void BM_UnixWareReader(benchmark::State& state) {
    if (!enter_ux1(state)) return;
    // The reader's messages (the MIF registrations' and the version checker's) go nowhere meanwhile.
    std::fflush(stdout);
    // stdout is flushed before the switch so that text already waiting goes to the real output,
    // and again before the switch back so that the reader's own text ends in /dev/null. The
    // duplicate in saved is what brings the output back.
    const int saved = ::dup(1), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (auto _ : state) {
        // A new reader per iteration, so its construction and destruction count too.
        rwd::target_uw::CIniFileContents reader;
        benchmark::DoNotOptimize(reader.ReadFileContents("/rwd/RWD_TU3/reader.ini"));
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
    env().site.use_machine("CONSOLE");
}

// The DMI calls one reading of the reader's script makes, alone: a registration per MIF line (ten)
// and its release, and the version check's registration, component list, three attribute reads and
// release: 26 round trips to UX1's provider.
void BM_UnixWareReaderDmiCallsAlone(benchmark::State& state) {
    if (!enter_ux1(state)) return;
    const DmiMemDsc mem = DmiGetDefaultMemDsc();
    for (auto _ : state) {
        // With ten handles the sum is 10 registrations and 10 releases here, plus one
        // registration, one list, three reads and one release for the version check: 20 + 6 = 26.
        DmiHandle mifs[rwd::target_uw::kMaxMifs] = {};
        for (DmiHandle& h : mifs) DmiRegister(&h);
        DmiHandle version = 0;
        DmiRegister(&version);
        DmiComponentList* list = nullptr;
        DmiId component = 0;
        if (DmiListComponents(version, DMI_FIRST, 0, false, false, 0, &list) == 0 && list) {
            // Compared without regard to case. If several components carried the name, the last
            // one would be used; if none does, component stays 0.
            for (DmiUnsigned i = 0; i < list->size; ++i)
                if (rwd::target_uw::equal_no_case(std::string(rwd::dmi::text_of(list->list[i].name)),
                                                  rwd::target_uw::kVersionComponent))
                    component = list->list[i].id;
            // The list was allocated by the DMI library, so it goes back through its own release
            // call with the default memory descriptor, as do the attribute values below.
            DmiFreeComponentList(list, mem);
        }
        // Attributes 1, 2 and 3 of group 2, one round trip each.
        for (DmiId attribute = 1; attribute <= 3; ++attribute) {
            DmiDataUnion* value = nullptr;
            DmiGetAttribute(version, component, 2, attribute, nullptr, &value);
            if (value) DmiFreeDataUnion(value, mem);
        }
        DmiUnregister(version);
        for (DmiHandle h : mifs) DmiUnregister(h);
    }
    env().site.use_machine("CONSOLE");
}

// The common divisor of the reader's two ratios: open and read the file, cut at line feeds, trim
// blanks, tabs and carriage returns, keep the lines.
void BM_PlainSplitIntoTrimmedLines(benchmark::State& state) {
    UwEnv& e = uw_env();
    for (auto _ : state) {
        std::ifstream in(e.script, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t lf = text.find('\n', at);
            // Text after the last line feed still counts as a line. The reader's script needs
            // this, as it ends in padding without a line feed.
            if (lf == std::string::npos) lf = text.size();
            size_t b = at, end = lf;
            while (b < end && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r')) ++b;
            while (end > b && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
            // From "  a \r" only "a" is kept. A blank line gives an empty string and is not
            // dropped, so the vector has as many entries as the file has lines.
            lines.emplace_back(text, b, end - b);
            // Steps over the line feed. For a last line without one this is beyond the end of the
            // text, which ends the loop.
            at = lf + 1;
        }
        benchmark::DoNotOptimize(lines.data());
    }
}

}  // namespace

// Manual time makes the library use the seconds given to SetIterationTime, so the removal of the
// record and the stopping of the service stay out. The benchmarks further down rely on the
// library's own timer and pause it instead.
BENCHMARK(BM_RemoteLaunch)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateProcessOfTheProgram)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentInstall)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentCopiesAndRegistryWrites)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnixWareInstall)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnixWareCopiesByReadAndWrite)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnixWareReader)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnixWareReaderDmiCallsAlone)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSplitIntoTrimmedLines)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    // Fills ns with one figure per benchmark name, which the ratios below look up. The daemons are
    // stopped before its result is looked at, so that a failed run leaves none behind.
    const bool ran = RunForMedians(argc, argv, ns, false);
    env().stop_manager();
    stop_dmispd(env().site.machine("UX1"));
    if (!ran) return 1;
    std::fflush(stdout);
    // Looking up a name that did not run adds it with the value 0, so the test for more than 0
    // covers both a missing baseline and a division by zero. The numerator is only counted, not
    // read, until it is known to be there.
    if (ns["BM_CreateProcessOfTheProgram"] > 0 && ns.count("BM_RemoteLaunch"))
        std::printf("\nRemote launch / CreateProcess of the program: %.2f (aim: at most 4)\n",
                    ns["BM_RemoteLaunch"] / ns["BM_CreateProcessOfTheProgram"]);
    if (ns["BM_AgentCopiesAndRegistryWrites"] > 0 && ns.count("BM_AgentInstall"))
        std::printf("Agent install / the same copies and registry writes: %.2f (aim: at most 3)\n",
                    ns["BM_AgentInstall"] / ns["BM_AgentCopiesAndRegistryWrites"]);
    if (ns["BM_UnixWareCopiesByReadAndWrite"] > 0 && ns.count("BM_UnixWareInstall"))
        std::printf("UnixWare install / the same copies by read and write: %.2f (aim: at most 3)\n",
                    ns["BM_UnixWareInstall"] / ns["BM_UnixWareCopiesByReadAndWrite"]);
    if (ns["BM_PlainSplitIntoTrimmedLines"] > 0 && ns.count("BM_UnixWareReader"))
        std::printf("UnixWare reader / a plain split into trimmed lines: %.2f (aim: at most 3)\n",
                    ns["BM_UnixWareReader"] / ns["BM_PlainSplitIntoTrimmedLines"]);
    // Shares its divisor with the reader's ratio above, so the two can be subtracted: what remains
    // is the reader's cost beyond its DMI calls.
    if (ns["BM_PlainSplitIntoTrimmedLines"] > 0 && ns.count("BM_UnixWareReaderDmiCallsAlone"))
        std::printf("  its 26 DMI round trips alone / the plain split: %.2f (what the reader must do)\n",
                    ns["BM_UnixWareReaderDmiCallsAlone"] / ns["BM_PlainSplitIntoTrimmedLines"]);
    benchmark::Shutdown();
    return 0;
}
