// The deployment routines and the note of their outcomes.
#include "deploy.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "base/files.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "base/text_case.h"
#include "form.h"
#include "texts.h"
#include "ui/ui.h"
#include "utilities.h"

namespace maintu {

// Works through the selected targets one at a time, then this machine, and turns what happened at
// each into a line of text. DeployAll picks a routine by the target's network provider. Each
// routine first has PreparePayload replace the target folder and compare the copy, then does its
// own part: a process started here, a service on an NT server, or a start-up file changed for the
// next boot. Failures travel in the outcome's text and its installerStarted flag, and DeployAll
// reads that flag to fill the reboot list. The progress dialog is shared, with five steps of its
// bar for each target.
std::string InstallOptions(bool ci, bool mi) {
    if (ci && mi) return "/install:ci /install:mi";
    if (ci) return "/install:ci";
    if (mi) return "/install:mi";
    return "";
}

namespace {

// Gives the current directory, which must still be the setup folder, as the payload folders are
// looked for below it. An empty result means failure, with the system's code in `error`; on
// success `error` is 0.
std::string setup_folder(DWORD& error) {
    char buffer[256] = {};
    if (!::GetCurrentDirectory(sizeof buffer, buffer)) {
        error = ::GetLastError();
        return std::string();
    }
    error = 0;
    return TrimNulls(buffer);
}

// Maps a Windows-style path to the host's own path, so that std::filesystem can walk it. A path
// that does not resolve or does not exist gives nothing, so callers need no separate existence
// test.
std::optional<std::filesystem::path> host_of(const std::string& path) {
    auto r = rwd::base::resolve_path(path);
    if (!r || !r->exists) return std::nullopt;
    return r->host;
}

// Whether the copied folder holds the installer that the launch is to start: a payload without one
// is copied whole and then nothing could run.
bool has_installer(const std::string& folder) {
    const auto r = rwd::base::resolve_path(folder + "\\TargetSetup.exe");
    // The error-code form keeps a failed query from throwing; it then counts as no installer.
    std::error_code ec;
    return r && r->exists && std::filesystem::is_regular_file(r->host, ec);
}

// The progress dialog's step line while this machine's installer runs.
constexpr const char kWaitingForInstaller[] = "Waiting for TargetSetup.exe on this machine to end...";

// Waits for a started program to end, the wizard's windows served meanwhile; its exit status (the
// handle is closed).
DWORD wait_for_end(HANDLE process) {
    bool pumping = true;
    // With one handle, WAIT_OBJECT_0 means that the process has ended and WAIT_OBJECT_0 + 1 that
    // messages have arrived.
    while (pumping && ::MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
        pumping = PumpEvents();  // a WM_QUIT is kept for the outer loop: the rest of the wait pumps nothing
    if (!pumping) ::WaitForSingleObject(process, INFINITE);
    // Starts as a failure: when the exit status cannot be read, the caller reports the target as
    // not updated.
    DWORD code = 1;
    if (!::GetExitCodeProcess(process, &code)) code = 1;
    ::CloseHandle(process);
    return code;
}

}  // namespace

uint64_t PayloadBytes(const std::string& source) {
    namespace fs = std::filesystem;
    const auto src = host_of(source);
    uint64_t total = 0;
    std::error_code ec;
    // A source that does not resolve counts as 0 bytes, so the space check lets it pass and the
    // comparison after the copy is what stops it.
    if (!src) return 0;
    for (auto it = fs::recursive_directory_iterator(*src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) total += it->file_size();
    return total;
}

// Lists the source first, then looks up each file in the copy. Contents are not compared, and
// extra files in the copy go unnoticed. When either folder cannot be found, `missing` names the
// destination.
bool VerifyCopy(const std::string& source, const std::string& destination, std::string& missing) {
    namespace fs = std::filesystem;
    const auto src = host_of(source), dst = host_of(destination);
    if (!src || !dst) {
        missing = destination;
        return false;
    }
    std::error_code ec;
    std::vector<std::pair<std::string, uintmax_t>> files;
    std::map<std::string, int> folded;  // names compared without case: how many files share one
    for (auto it = fs::recursive_directory_iterator(*src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        // Names are kept relative to the source and get backslashes, so that one can be joined to
        // the destination: sub/a.txt is looked for as destination\sub\a.txt.
        std::string name = fs::relative(it->path(), *src).generic_string();
        for (char& c : name)
            if (c == '/') c = '\\';
        files.emplace_back(name, it->file_size());
        // With A.TXT of 10 bytes and a.txt of 20, the key A.TXT ends at 2 and neither file is held
        // to its size below. The count is complete only after the whole walk, so comparing has to
        // wait for a second loop.
        ++folded[rwd::upper_case(name)];
    }
    for (const auto& [name, size] : files) {
        // The copy is found as its machine names it (a Windows machine's names compare without case).
        const auto copy = rwd::base::resolve_path(destination + "\\" + name);
        std::error_code e2;
        const bool present = copy && copy->exists && fs::is_regular_file(copy->host, e2);
        // Two source files whose names differ only in case are one file on a Windows target: only
        // its presence can be checked.
        const bool sized = folded[rwd::upper_case(name)] > 1 || (present && fs::file_size(copy->host, e2) == size);
        if (!present || !sized) {
            missing = name;
            return false;
        }
    }
    // An error ends the walk early, so a copy that matches the shortened list is still refused.
    return !ec;
}

// Moves the bar one step for the folder and two for the copy; the calling routine adds the last
// two. After a failed copy they are added here, because the caller returns at once.
bool Deployment::PreparePayload(const std::string& payload, const std::string& folder, const std::string& shown,
                                BOOL quiet, TargetOutcome& out) {
    DWORD error = 0;
    const std::string setup = setup_folder(error);
    if (setup.empty()) {
        out.text = "not updated: " + GetErrorText(error);
        ::MessageBox(m_progress.m_hWnd, GetErrorText(error).c_str(), T(Text::FormCaption).c_str(), MB_OK | MB_ICONWARNING);
        return false;
    }
    m_progress.SetStatus(T(Text::Removing));
    // Deleting comes before the space query, so the old folder's bytes count as free; a target
    // that still lacks space has already lost that folder. The answer is not looked at: if the
    // folder remains, CreateDirectory fails and the outcome says so.
    m_tu.DeleteTree(folder.c_str(), quiet);
    // Before anything is made: the payload must fit on the target's drive.
    const std::string source = setup + "\\" + payload;
    // The new folder does not exist yet, so its parent is asked about free space: Z:\rwd\RWD_TU3
    // gives Z:\rwd.
    const std::string base = folder.substr(0, folder.rfind('\\'));
    ULARGE_INTEGER free{};
    // When the free space cannot be read, the check is skipped and the later steps decide.
    if (GetDiskFreeSpaceEx(base.c_str(), &free, nullptr, nullptr)) {
        const uint64_t needs = PayloadBytes(source);
        if (needs > free.QuadPart) {
            // The need is rounded up and the free space down, so the two numbers shown always
            // differ: 1025 bytes needed with 1024 free reads as 2 KB and 1 KB.
            out.text = "not updated: not enough space on " + (out.target.empty() ? base : out.target) + " (needs " +
                       std::to_string((needs + 1023) / 1024) + " KB, " + std::to_string(free.QuadPart / 1024) +
                       " KB free)";
            return false;
        }
    }
    m_progress.SetStatus(T(Text::Creating));
    if (!::CreateDirectory(folder.c_str(), nullptr)) {
        out.text = "not updated: " + shown + " could not be made: " + GetErrorText(::GetLastError());
        return false;
    }
    m_progress.IncrementStatus();
    if (BeforeCopy) BeforeCopy(folder);
    m_progress.SetStatus(T(Text::Copying));
    const DWORD copied = m_tu.CopyDirectory(source.c_str(), folder.c_str(), 1);
    if (AfterCopy) AfterCopy(folder);
    m_progress.IncrementStatus();
    m_progress.IncrementStatus();
    std::string missing;
    // An answer of 0 from the copy is not enough by itself; the comparison must also find the
    // files in place.
    if (copied != 0 || !VerifyCopy(source, folder, missing)) {
        // An installer is not started on half a payload; the incomplete folder goes again.
        const bool deleted = m_tu.DeleteTree(folder.c_str(), quiet) == 1;
        // The folder counts as gone when the deletion reports success or when the path no longer
        // exists; the text says it is left only if neither holds.
        const auto left = rwd::base::resolve_path(folder);
        const bool removed = deleted || !left || !left->exists;
        out.text = "not updated: the copy to " + shown + " is incomplete (" + missing + ")" +
                   (removed ? "" : "; " + shown + " is left");
        m_progress.IncrementStatus();
        m_progress.IncrementStatus();
        return false;
    }
    return true;
}

TargetOutcome Deployment::InstallOnLocalMachine(const LocalTarget& local) {
    TargetOutcome out;
    const std::string folder = local.installedDir + "\\RWD_TU" + m_release;
    out.target = folder;
    if (!PreparePayload("NT", folder, folder, TRUE, out)) return out;
    m_progress.IncrementStatus();
    if (!has_installer(folder)) {
        out.text = "not updated: the payload has no TargetSetup.exe, so nothing was started; " + folder + " is left";
        m_progress.IncrementStatus();
        return out;
    }
    m_progress.SetStatus(T(Text::Launching));
    const std::string options = InstallOptions(local.ci, local.mi);
    HANDLE installer = nullptr;
    if (m_tu.LocalLaunchEXEEx("TargetSetup.exe", folder.c_str(), options.c_str(), &installer)) {
        // Says that the installer ran, not that it succeeded: an exit status of 3 leaves this true
        // beside a text of "not updated".
        out.installerStarted = true;
        // The completion page (and its reboot of this machine) comes when the installer has ended,
        // its own window closed: its work is not cut short and its window does not stand over the page.
        m_progress.SetStatus(kWaitingForInstaller);
        const DWORD code = wait_for_end(installer);
        out.text = code == 0 ? "updated: installer started in " + folder + " with \"" + options + "\""
                             : "not updated: the installer started in " + folder + " with \"" + options +
                                   "\" ended with exit status " + std::to_string(code) + "; " + folder +
                                   "\\RwdInstall.log says why";
    } else {
        // The setup library keeps the launch's error code past its own box.
        const DWORD error = ::GetLastError();
        const std::string reason = error ? GetErrorText(error) : std::string();
        out.text = "not updated: TargetSetup.exe could not be started in " + folder +
                   (reason.empty() ? std::string() : ": " + reason) + "; " + folder + " is left";
    }
    m_progress.IncrementStatus();
    return out;
}

TargetOutcome Deployment::InstallOnNTServer(const clsNetRsrc& target) {
    TargetOutcome out;
    out.target = target.sUNCname;
    // No separator is added after the local name, so sInstalledDir must begin with a backslash: Z:
    // with \rwd and release 3 gives Z:\rwd\RWD_TU3. This path is for file work; `shown` is for the
    // texts.
    const std::string folder = target.lpLocalname + target.sInstalledDir + "\\RWD_TU" + m_release;
    const std::string shown = target.sUNCname + target.sInstalledDir + "\\RWD_TU" + m_release;
    if (!PreparePayload("NT", folder, shown, TRUE, out)) return out;
    const std::string machine = StripUncPrefix(target.lpRemotename);
    const std::string script = folder + "\\CiSetup.ini";
    // Uses the CiSetup.ini inside the copied folder, so it can only follow a successful
    // PreparePayload. An answer of 0 is success.
    const DWORD installed = m_tu.InstallDevice(folder.c_str(), script.c_str(), "NTServices");
    m_progress.IncrementStatus();
    if (installed == 0 && !has_installer(folder)) {
        // The remote-run service would start, find nothing to run and stop: it goes, and the server
        // is not rebooted.
        m_tu.RemoveService(machine.c_str(), "Orvik Remote Launch");
        out.text = "not updated: the payload has no TargetSetup.exe, so nothing was started; " + shown + " is left";
        m_progress.IncrementStatus();
        return out;
    }
    if (installed != 0) {
        // Nothing half-made is left running: the service goes again, the copied folder stays.
        m_tu.RemoveService(machine.c_str(), "Orvik Remote Launch");
        out.text = "not updated: the remote-run service could not be created (TU_InstallDevice answered " +
                   std::to_string(installed) + "); " + shown + " is left";
        m_progress.IncrementStatus();
        return out;
    }
    m_progress.SetStatus(T(Text::Launching));
    const std::string options = InstallOptions(target.bInstallCI, target.bInstallMI);
    // Again 0 is success. The outcome tells of the start only, not of how the installer ended,
    // unlike on the local machine.
    const DWORD launched = m_tu.StartOrvikRemoteLaunch(folder.c_str(), options.c_str());
    if (launched == 0) {
        out.installerStarted = true;
        out.text = "updated: installer started in " + shown + " with \"" + options + "\"";
    } else {
        m_tu.RemoveService(machine.c_str(), "Orvik Remote Launch");
        out.text = "not updated: the remote launch failed (" + std::to_string(launched) + ": " +
                   GetErrorText(launched) + "); " + shown + " is left";
    }
    m_progress.IncrementStatus();
    return out;
}

TargetOutcome Deployment::InstallOnUnixWareServer(const clsNetRsrc& target) {
    TargetOutcome out;
    out.target = target.sUNCname;
    const std::string folder = target.lpLocalname + target.sInstalledDir + "\\RWD_TU" + m_release;
    const std::string shown = target.sUNCname + target.sInstalledDir + "\\RWD_TU" + m_release;
    if (!PreparePayload("UW", folder, shown, TRUE, out)) return out;
    DWORD error = 0;
    const std::string setup = setup_folder(error);
    // The script comes from the setup folder, not from the copy, and goes outside the product
    // folder. With the local name Z: it lands in Z:\etc\dinit.d, so the mapped share has to reach
    // the server's root.
    const std::string script = setup + "\\UW\\S99rwdtu";
    const std::string destination = target.lpLocalname + "\\etc\\dinit.d\\S99rwdtu";
    const bool copied = m_tu.CopyAFile(script.c_str(), destination.c_str(), FALSE) != 0;
    m_progress.IncrementStatus();
    m_progress.IncrementStatus();
    // What this wizard checked (the agent's version against the setup folder's CiSetup.ini) is not all
    // that the installer checks at the boot; what it did not check is said, with where the answer is.
    out.text = copied ? "updated: payload in " + shown +
                            ", the installer starts at the next boot (S99rwdtu); not checked here: the server's "
                            "platform and the payload's own version list (UW\\CISetup.ini), which the installer "
                            "checks then, its outcome in /rwd/RWD_TU" + m_release + "/RwdInstall.log"
                      : "not updated: S99rwdtu could not be copied to /etc/dinit.d: " + GetErrorText(::GetLastError()) +
                            "; " + shown + " is left";
    return out;
}

TargetOutcome Deployment::InstallOnNetWareServer(const clsNetRsrc& target) {
    TargetOutcome out;
    out.target = target.sUNCname;
    const std::string folder = target.lpLocalname + target.sInstalledDir + "\\RWD_TU" + m_release;
    if (!PreparePayload("NW", folder, target.sUNCname + target.sInstalledDir + "\\RWD_TU" + m_release, FALSE, out))
        return out;
    const std::string system = target.lpLocalname + target.sInstalledDir;
    // The same folder as the server itself names it, since a drive letter of this machine means
    // nothing there: \SYSTEM with release 3 gives SYS:\SYSTEM\RWD_TU3.
    const std::string load = "SYS:" + target.sInstalledDir + "\\RWD_TU" + m_release;
    // Only 1 counts as success. Nothing is started now, so installerStarted stays false even for
    // an updated server.
    const bool modified = m_tu.ModifyAutoExecNCF(system.c_str(), load.c_str()) == 1;
    m_progress.IncrementStatus();
    m_progress.IncrementStatus();
    out.text = modified ? "updated: payload in " + load + ", AUTOEXEC.NCF loads the installer at the next start"
                        : "not updated: AUTOEXEC.NCF could not be changed; " + load + " is left";
    return out;
}

DeploymentResult DeployAll(const TuFunctions& tu, const std::string& release, ProgressDialog& progress,
                           const KeyedCollection<clsNetRsrc>& targets, const LocalTarget* local,
                           const std::string& computer, const std::function<void(const std::string&)>& beforeCopy,
                           const std::function<void(const std::string&)>& afterCopy) {
    DeploymentResult result;
    // One bar for the whole run, five steps a target, set before the first (it never runs back).
    progress.SetMaxProgress(5 * static_cast<int>(targets.Count() + (local ? 1 : 0)));
    auto windows = [](const clsNetRsrc& t) { return t.lpProvider == "Microsoft Windows Network"; };
    // Compares the first 12 characters, so a comment with more text behind the name still matches.
    auto visionfs = [](const clsNetRsrc& t) { return t.lpComment.compare(0, 12, "SCO VisionFS") == 0; };
    auto netware = [](const clsNetRsrc& t) {
        return t.lpProvider == "NetWare Services" || t.lpProvider == "NetWare or Compatible Network";
    };
    auto& outcomes = result.outcomes;
    int done = 0;
    for (const auto& [key, target] : targets) {
        progress.SetServerName(target.sUNCname);
        if (progress.HitCancel) {
            outcomes.push_back({target.sUNCname, false, "not updated (cancelled)"});
        } else {
            Deployment d(tu, release, progress);
            d.BeforeCopy = beforeCopy;
            d.AfterCopy = afterCopy;
            // Tested before the plain Windows case, because such a server also has the Windows
            // provider and would otherwise get the NT payload and a service.
            if (windows(target) && visionfs(target))
                outcomes.push_back(d.InstallOnUnixWareServer(target));
            else if (windows(target))
                outcomes.push_back(d.InstallOnNTServer(target));
            else if (netware(target))
                outcomes.push_back(d.InstallOnNetWareServer(target));
            else
                outcomes.push_back({target.sUNCname, false, "not updated: unknown network provider"});
        }
        ++done;
        // Sets the bar from the count, since a target that was cancelled or stopped before its
        // folder was made has moved it fewer than five steps. After two of three targets it stands
        // at 10 of 15.
        progress.SetStatusProgress(5 * done);
        // Lets a click on Cancel that is still queued reach the dialog before the next target
        // tests HitCancel.
        PumpEvents();
        // Cancelled and failed targets pass here too, so they also enter the server lists. Each
        // branch above added exactly one outcome, which makes outcomes.back() this target's.
        if (windows(target) && !visionfs(target)) {
            result.ntServers.push_back(StripUncPrefix(target.lpRemotename));
            // Only a server whose installer was started is rebooted.
            if (outcomes.back().installerStarted) result.rebootList.push_back(StripUncPrefix(target.lpRemotename));
        } else {
            result.otherServers.push_back(StripUncPrefix(target.sUNCname));
        }
    }
    // This machine comes last, as its routine waits for the local installer to end. It enters none
    // of the server lists; localStarted stands for it.
    if (local) {
        progress.SetServerName(computer + "\\" + local->installedDir);
        if (progress.HitCancel) {
            outcomes.push_back({local->installedDir + "\\RWD_TU" + release, false, "not updated (cancelled)"});
        } else {
            Deployment d(tu, release, progress);
            d.BeforeCopy = beforeCopy;
            d.AfterCopy = afterCopy;
            outcomes.push_back(d.InstallOnLocalMachine(*local));
            result.localStarted = outcomes.back().installerStarted;
        }
        ++done;
        progress.SetStatusProgress(5 * done);
    }
    return result;
}

bool WriteDeploymentNote(const std::vector<TargetOutcome>& outcomes) {
    char temp[1024] = {};
    if (!::GetTempPath(sizeof temp, temp)) return false;
    std::string path = temp;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += "MainTU.log";
    // OPEN_ALWAYS keeps an existing note, and the seek to its end puts this run after the earlier
    // ones.
    HANDLE h = ::CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::SetFilePointer(h, 0, nullptr, FILE_END);
    const std::time_t now = std::time(nullptr);
    char stamp[64] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    std::string text = std::string("MainTU run of ") + stamp + " UTC\r\n";
    for (const auto& o : outcomes) text += o.target + ": " + o.text + "\r\n";
    DWORD written = 0;
    // WriteFile can succeed with fewer bytes than asked, so the count is compared too.
    const bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    ::CloseHandle(h);
    return ok;
}

}  // namespace maintu
