// The deployment: the payload copied to each target and its installer started. What became of each
// target is kept, shown on the completion page and written to the note MainTU.log in the console's
// temporary folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net_resource.h"
#include "summary_progress_complete.h"
#include "tu_binding.h"

namespace maintu {

struct TargetOutcome {
    std::string target;  // as the progress dialog names it
    bool installerStarted = false;
    std::string text;    // "updated: ..." or "not updated: ..."
};

struct LocalTarget {
    std::string installedDir;  // LocalInstalledDir
    bool mi = false, ci = false;
};

// The options the installer is started with.
std::string InstallOptions(bool ci, bool mi);

// What the payload's files hold, in bytes (what the space check asks of a target's drive).
uint64_t PayloadBytes(const std::string& source);

// Every file of the payload present in the copy with its size; the first one missing or short in
// `missing` when not.
bool VerifyCopy(const std::string& source, const std::string& destination, std::string& missing);

class Deployment {
public:
    Deployment(const TuFunctions& tu, std::string release, ProgressDialog& progress)
        : m_tu(tu), m_release(std::move(release)), m_progress(progress) {}
    // This machine: the payload NT copied into <dir>\RWD_TU<release> and TargetSetup started there.
    TargetOutcome InstallOnLocalMachine(const LocalTarget& local);
    // A Windows NT server: the payload NT below its product folder, the remote-run service created
    // from the payload's script and started with the installer's path and options.
    TargetOutcome InstallOnNTServer(const clsNetRsrc& target);
    // A UnixWare server: the payload UW in /rwd/RWD_TU<release> and the init script S99rwdtu.
    TargetOutcome InstallOnUnixWareServer(const clsNetRsrc& target);
    // A NetWare server: the payload NW in SYS:\SYSTEM\RWD_TU<release> and its LOAD in AUTOEXEC.NCF.
    TargetOutcome InstallOnNetWareServer(const clsNetRsrc& target);
    // Tests' seams: between the space check and the copy, and between the copy and its check.
    std::function<void(const std::string& targetFolder)> BeforeCopy;
    std::function<void(const std::string& targetFolder)> AfterCopy;

private:
    // The common first three steps: the old folder deleted, the new one made, the payload copied and
    // compared. False (the outcome's text set) when the target goes no further; the bar has then
    // moved its five steps when the folder was made, none otherwise.
    // `shown` names the folder in the outcome as the target's machine has it (\\UX1\root\rwd\RWD_TU3,
    // not the drive letter the wizard reached it through).
    bool PreparePayload(const std::string& payload, const std::string& folder, const std::string& shown, BOOL quiet,
                        TargetOutcome& out);
    const TuFunctions& m_tu;
    std::string m_release;
    ProgressDialog& m_progress;
};

// What a deployment run did: each target's outcome in order (the remote targets, then this machine),
// every NT server worked on, the other servers (the completion page's second list), the NT servers
// to reboot (those whose installer was started: the completion page's first list) and whether this
// machine's installer was started.
struct DeploymentResult {
    std::vector<TargetOutcome> outcomes;
    std::vector<std::string> ntServers, otherServers, rebootList;
    bool localStarted = false;
};

// The run over the selected targets in their order, then this machine (`local` null: not updated),
// on an open progress dialog: its bar's maximum set first (five steps a target), the target's name
// shown, the routine of its kind, the bar moved to five steps per target done. The dialog's Cancel is
// looked at before each target: the one being worked on is finished, the rest are "not updated
// (cancelled)" and nothing is started or rebooted there.
DeploymentResult DeployAll(const TuFunctions& tu, const std::string& release, ProgressDialog& progress,
                           const KeyedCollection<clsNetRsrc>& targets, const LocalTarget* local,
                           const std::string& computer,
                           const std::function<void(const std::string&)>& beforeCopy = {},
                           const std::function<void(const std::string&)>& afterCopy = {});

// Appends a run's outcomes to MainTU.log in the temporary folder (a header with the time, CR LF lines).
bool WriteDeploymentNote(const std::vector<TargetOutcome>& outcomes);

}  // namespace maintu
