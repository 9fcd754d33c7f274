// The run record: what a job in progress leaves in the machine's registry, so that the next
// TargetSetup on the machine, or the /recover run at the next restart, can note and halt a run that
// died before its last step (kill -9, a crash).
#define RWD_SRWD
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "base/path_layer.h"
#include "registry/move_file.h"
#include "registry/registry.h"
#include "setup/tu_api.h"
#include "steps.h"

namespace {

// Keeps one record of the job in progress in the registry, together with a RunOnce entry that
// starts a check at the next restart. A worker writes both before its job and removes both after
// it, so a record whose process is gone means a run that died. Recovery notes this in the log,
// applies the halt scripts of an install and then clears the record.
constexpr const char kRecordKey[] = "SOFTWARE\\Orvik\\Rackwarden\\Setup Run";
constexpr const char kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const char kRunOnceValue[] = "Orvik Rackwarden Setup Check";

std::string read_text(HKEY key, const char* name) {
    // One byte is held back for the terminator added below, as registry text need not end in a
    // null. A missing value, or one longer than the buffer, reads as empty.
    char buf[2048] = "";
    DWORD type = 0, size = sizeof buf - 1;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return {};
    buf[size] = 0;
    return buf;
}

void set_text(HKEY key, const char* name, const std::string& value) {
    // The size counts the terminating null, as REG_SZ data should.
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
}

// Signal 0 sends nothing and only tests for the process. Just ESRCH means gone; a refusal for lack
// of rights means that it is alive. Zero is tested first, because kill would take it as the
// caller's own process group.
bool process_gone(DWORD pid) { return pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH); }

void append_line(const std::string& log, const std::string& line) {
    if (auto host = rwd::base::host_path_for(log)) std::ofstream(*host, std::ios::app | std::ios::binary) << line << "\r\n";
}

}  // namespace

std::optional<RunRecord> ReadRunRecord() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    RunRecord r;
    r.job = read_text(key, "Job");
    r.folder = read_text(key, "Folder");
    r.log = read_text(key, "Log");
    DWORD pid = 0, type = 0, size = sizeof pid;
    // The result is not checked: when the value is missing the number stays 0, which process_gone
    // treats as a dead run.
    RegQueryValueEx(key, "Process", nullptr, &type, reinterpret_cast<BYTE*>(&pid), &size);
    r.process = pid;
    RegCloseKey(key);
    return r;
}

void WriteRunRecord(const std::string& job, const std::string& log) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        set_text(key, "Job", job);
        set_text(key, "Folder", g_target.cwd);
        set_text(key, "Log", log);
        const DWORD pid = static_cast<DWORD>(::getpid());
        RegSetValueEx(key, "Process", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof pid);
        RegCloseKey(key);
    }
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        // The path is quoted because the folder may contain spaces.
        set_text(key, kRunOnceValue, "\"" + g_target.cwd + "\\TargetSetup.exe\" /recover");
        RegCloseKey(key);
    }
}

// Deletes the record and the RunOnce value; either may be absent, and the failures are ignored.
void RemoveRunRecord() {
    RegDeleteKey(HKEY_LOCAL_MACHINE, kRecordKey);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValue(key, kRunOnceValue);
        RegCloseKey(key);
    }
}

// Fills r only when it returns true. A record whose process still runs is left alone, as that job
// is in progress.
bool RecordOfADeadRun(RunRecord& r) {
    auto found = ReadRunRecord();
    if (!found || !process_gone(found->process)) return false;
    r = *found;
    return true;
}

// Adds the dead process number to the name: C:\P\RwdInstall.log of process 412 becomes
// C:\P\RwdInstall.412.log. When the move fails the old path is returned, so the caller still has a
// log to name.
std::string MoveAsideLog(const RunRecord& r) {
    char name[64];
    std::snprintf(name, sizeof name, "RwdInstall.%lu.log", static_cast<unsigned long>(r.process));
    const size_t cut = r.log.find_last_of("\\/");
    const std::string aside = (cut == std::string::npos ? std::string() : r.log.substr(0, cut + 1)) + name;
    return MoveFileEx(r.log.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING) ? aside : r.log;
}

void RecoverRun(const RunRecord& r, const std::string& log) {
    char note[512];
    std::snprintf(note, sizeof note,
                  "****** The installation (%s) ended before its last step (process %lu): the machine may be partly "
                  "installed *****",
                  r.job.c_str(), static_cast<unsigned long>(r.process));
    append_line(log, note);
    // An uninstall gets the note alone, since /uninstall:mi does not contain /install: with its
    // slash.
    if (r.job.find("/install:") != std::string::npos) {
        // The halt scripts of the recorded job, applied in its own folder.
        const std::string halts[] = {"MIHalt.ini", "CIHalt.ini"};
        for (const std::string& h : halts) {
            // For /install:ci only CIHalt.ini is applied; for /install:mi, alone or combined, both
            // are.
            if (h == "MIHalt.ini" && r.job.find("/install:mi") == std::string::npos) continue;
            const std::string script = r.folder + "\\" + h;
            if (FileExists(script)) SRWD_InstallComponent(r.folder.c_str(), script.c_str(), "NTRegChanges");
        }
    }
    // Removed last, so a recovery that is itself cut short is found and repeated by the next run.
    RemoveRunRecord();
}
