// The UnixWare installer's run: the root check, the globals and the backup folder, the platform's
// payload folders, the version check, the script list and each script's copies, MIFs and launches.
#pragma once

#include <string>
#include <vector>

namespace rwd::target_uw {

// Exit statuses of TargetSetup (UnixWare).
constexpr int kExitInstalled = 0;
constexpr int kExitUnknownPlatform = 1;
constexpr int kExitIncompatible = 2;
constexpr int kExitStartFailed = 254;
constexpr int kExitHalted = 255;  // also: not run by the super-user

// Process-wide state of a run.
extern std::vector<std::string> g_cIniFileArray;  // the script list (at most 100)
extern std::string g_cBackupPath;
extern std::string g_cCurrentDir;                 // the payload folder, in the machine's form

// 0, or 512 when the current folder cannot be read or no backup folder made.
int InitializeGlobals();
int CreateBackupDir(std::string& out);
// The run after the globals: 0 installed, 1 unknown platform, 2 incompatible version; a halt ends
// the process (LocalInstallHalted).
int InstallCI();
int SetupPlatformFolders(const std::string& path);
int CheckVersionCompatibility(const std::string& path);
int BuildIniFileList(const std::string& path);
int GetIniList(const std::string& path, std::string& out);
int InstallAllNewComponents();
int InstallAllIniComponents(const std::string& path);
int InstallComponent(const std::string& folder, const std::string& script, int flags);
[[noreturn]] void LocalInstallHalted(const std::string& halt_script);
void DisplayInstallMessage(const std::string& text);

// Copies a file by a temporary file in the target's folder renamed over the target (an existing
// target keeps its owner and mode; a new one gets the source's permission bits).
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists);
int BackupFile(const std::string& path);
// Deletes a folder and everything below it; links are removed, never followed.
void DeleteTree(const std::string& folder);

// The whole program: arguments, root check, globals, InstallCI; the exit status.
int TargetSetupMain(int argc, char** argv);

}  // namespace rwd::target_uw
