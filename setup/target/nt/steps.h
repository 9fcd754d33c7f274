// The steps the installer's jobs are made of. Each reports through WriteLogLine and answers 0, or the
// setup library's failure values 256 and 512. Paths are the local machine's; {cwd} is the run's folder.
#pragma once

#include <filesystem>
#include <string>

#include "target_setup.h"

// printf-style report line.
void ReportLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

DWORD LoadScriptList(const std::string& script);
// Stops the section's services of every listed script; 256 when one could not be stopped (the job
// then stops before any service is removed).
DWORD StopListedServices(const char* section);
DWORD BackupAndRemoveServices();
DWORD ApplySetupSections(const std::string& script);
DWORD InstallListedScripts();
DWORD RemoveListedServices();
DWORD UnregisterListedComObjects();
DWORD ApplyRegistryScript(const std::string& script);
DWORD ApplyHaltScript(const char* name);
DWORD RegisterRootPath(const char* half);
void RecordInstalledFiles(const std::string& folder, const std::string& key);
// Copies the tree over the destination; a replaced file is saved under its relative path in the
// backup folder first, and one whose backup fails is not replaced (256 with a line).
DWORD CopyPayloadTree(const std::string& source, const std::string& destination);
void CopyFolderFiles(const std::string& source, const std::string& destination, bool failIfExists);
void DeleteTree(const std::string& folder);
// "UninstallString" = "\"<folder>\\uninstall.exe\" <option>".
void AddUninstallEntry(const std::string& key, const std::string& displayName, const char* option,
                       const std::string& folder);
bool IsProductInstalled(const char* half);
std::string GetInstallRoot(const char* key);
bool FileExists(const std::string& path);
// The host path of an existing file or folder of the machine, links resolved; empty when not there.
std::filesystem::path CanonicalHost(const std::string& path);
// Loads each existing script with the setup library's parser: the first damaged one is reported
// ("   <file>:<line>: <what>") and answered (its path); empty when all load.
std::string FirstDamagedScript(const std::vector<std::string>& scripts);
