// The flat exports of the setup support library: TU_Api.so, and SRWD_Api.so, the same functions
// named SRWD_* (define RWD_SRWD before including this header to call those).
//
// Output buffers: the callers' sizes are not passed; each output has a capacity fixed here. A result
// that does not fit with its terminator is refused with the function's failure result and the buffer
// holds an empty text; nothing is ever written past the capacity.
#pragma once

#include "base/types.h"

#define TU_TEXT_CAPACITY 1024u     // every output text but those below
#define TU_VERSION_CAPACITY 256u   // each of TU_GetTUVersion's three fields, TU_GetIPXAddress

#ifdef RWD_SRWD
#define RWD_SETUP_FN(name) SRWD_##name
#else
#define RWD_SETUP_FN(name) TU_##name
#endif

extern "C" {
// Applies one section of the script ("NTRegChanges", "COM/OCX" ...; compared without case): 0, 256 when
// the script cannot be loaded or an entry failed; 0 for a section it does not handle.
DWORD RWD_SETUP_FN(InstallComponent)(LPCSTR folder, LPCSTR script, LPCSTR section);
// The NTServices or NTDrivers entries (sections without case; 256 for a script that cannot be loaded or
// another section): install from a payload folder as reached from here, start on a machine.
DWORD RWD_SETUP_FN(InstallDevice)(LPCSTR folder, LPCSTR script, LPCSTR section);
DWORD RWD_SETUP_FN(StartDevice)(LPCSTR machine, LPCSTR script, LPCSTR section);
// Stops the section's entries, dependents first: 0, 512 (also for a missing script), 0xFFFFFFFF when a
// dependent cannot be stopped; 0 for another section.
DWORD RWD_SETUP_FN(StopAllServices)(LPCSTR machine, LPCSTR script, LPCSTR section);
// 256 for a missing script, 512 for another section.
DWORD RWD_SETUP_FN(BackupInstalledComponents)(LPCSTR script, LPCSTR section, LPCSTR folder);
DWORD RWD_SETUP_FN(UnInstallComponents)(LPCSTR script, LPCSTR section);
BOOL RWD_SETUP_FN(IsServiceInstalled)(LPCSTR machine, LPCSTR service);
DWORD RWD_SETUP_FN(RemoveService)(LPCSTR machine, LPCSTR service);
// On the machine of the path: 0 or the platform code; the arguments reach ServiceMain as argv.
DWORD RWD_SETUP_FN(StartService)(LPCSTR path, LPCSTR service, LPCSTR* args, DWORD count);
DWORD RWD_SETUP_FN(GetServiceLocation)(LPCSTR path, LPCSTR service, LPSTR output);
// The folder as its owning machine names it: 0 / 512.
DWORD RWD_SETUP_FN(GetLocalPath)(LPCSTR path, LPSTR output);
DWORD RWD_SETUP_FN(GetDriveUniversalName)(LPCSTR path, LPSTR output);
// Starts "Orvik Remote Launch" on the payload's machine with the installer path on its own disk plus
// "/TargetSetup.exe" and the options (each at most 1,023 bytes): 0 or the platform code.
DWORD RWD_SETUP_FN(StartOrvikRemoteLaunch)(LPCSTR payload, LPCSTR options);
// The machine of a path (0; the buffer unchanged for a path of this machine), its system folder
// (0 / 0xFFFFFFFF), and a machine's system folder through its administrative share (0 / 256).
DWORD RWD_SETUP_FN(GetSystemName)(LPCSTR path, LPSTR output);
DWORD RWD_SETUP_FN(GetSystemDir)(LPCSTR path, LPSTR output);
DWORD RWD_SETUP_FN(GetWinSysUniversalPath)(LPCSTR machine, LPSTR output);
// The machine's system environment (written REG_EXPAND_SZ); Path entries added and removed whole.
BOOL RWD_SETUP_FN(SetEnvironmentVariable)(LPCSTR machine, LPCSTR name, LPCSTR value);
BOOL RWD_SETUP_FN(AddToEnvironmentPath)(LPCSTR machine, LPCSTR folder);
BOOL RWD_SETUP_FN(RemoveFromEnvironmentPath)(LPCSTR machine, LPCSTR folder);
// The NetWare start file in the SYSTEM folder as reached from here; the module folder as NetWare
// names it. TRUE when rewritten and appended.
BOOL RWD_SETUP_FN(ModifyAutoExecNCF)(LPCSTR system_folder, LPCSTR module_folder);
// The IPX network number of an AUTOEXEC.NCF (256-byte output).
BOOL RWD_SETUP_FN(GetIPXAddress)(LPCSTR file, LPSTR output);
// Restarts: after 50 s without adjusting a privilege; or with the local or remote shutdown
// privilege enabled and the given time-out (-1: 50 s); Windows 9x restarts itself.
BOOL RWD_SETUP_FN(RebootSystem)(LPCSTR machine);
BOOL RWD_SETUP_FN(RebootSystemEx)(LPCSTR machine, int timeout);
// Copies: the plain copy with the destination's attributes made normal; the copy that moves a
// destination it cannot overwrite aside to "<name>.rwd" and tries again.
BOOL RWD_SETUP_FN(CopyAFile)(LPCSTR source, LPCSTR destination, BOOL fail_if_exists);
BOOL RWD_SETUP_FN(CopyFile)(LPCSTR source, LPCSTR destination);
// "%d.%d.%d.%d" of a file's version block; whether version text b is newer than a (numeric fields,
// missing fields 0); the current folder (its length, 0 on failure).
BOOL RWD_SETUP_FN(GetFileVer)(LPCSTR file, LPSTR output);
BOOL RWD_SETUP_FN(IsFileVerNewer)(LPCSTR a, LPCSTR b);
DWORD RWD_SETUP_FN(GetCurrentDir)(LPSTR output);
// The version checks (a script name without a folder is in the current folder): the console's
// installed version from SOFTWARE\Orvik\Rackwarden\MI\Version of the machine; the agent's from the
// DMI version component (address and transport as the service layer takes them) or, failing that,
// from its MIF backup (target kind "NT", "NW" or "UW"). TRUE when a line of "TU Compatible Versions"
// holds the installed major, minor and release (text without case).
BOOL RWD_SETUP_FN(IsRWDMIVerCompatible)(LPCSTR script, LPCSTR machine);
BOOL RWD_SETUP_FN(IsRWDCIVerCompatible)(LPCSTR script, LPCSTR address, LPCSTR transport, LPCSTR machine, LPCSTR kind);
// Consoles of the script's "EMC Consoles" installed on the machine (names separated by line feeds).
BOOL RWD_SETUP_FN(GetInstalledEmc)(LPCSTR machine, LPCSTR script, LPSTR output);
BOOL RWD_SETUP_FN(IsAnyEmcPresent)(LPCSTR machine, LPCSTR script);
BOOL RWD_SETUP_FN(AdminRight)(LPCSTR machine);
BOOL RWD_SETUP_FN(IsWin32Svl20Installed)(LPCSTR machine);
BOOL RWD_SETUP_FN(PreviousCIInstall)(LPCSTR path);
BOOL RWD_SETUP_FN(PreviousRWDInstall)(LPCSTR machine, LPCSTR value);
BOOL RWD_SETUP_FN(GetRwdInstallRoot)(LPCSTR machine, LPCSTR key, LPSTR output);
// The state of a service on the machine of a path, a platform code, or 0xFFFFFFFF without a machine.
DWORD RWD_SETUP_FN(ServiceCurrentStatus)(LPCSTR path, LPCSTR service);
// Folder trees: copied (0 always); deleted (1 removed, 0 not, or the code of a file that could not be
// deleted, shown in a box unless quiet).
DWORD RWD_SETUP_FN(CopyDirectory)(LPCSTR source, LPCSTR destination, int flag);
DWORD RWD_SETUP_FN(DeleteTree)(LPCSTR folder, BOOL quiet);
// Local launches in a new console: the program's path quoted, then the arguments; no shell.
BOOL RWD_SETUP_FN(LocalLaunchEXE)(LPCSTR program, LPCSTR folder, LPCSTR arguments);
// The same launch, its boxes and its last error on failure; on success, when `process` is not null,
// the started program's process handle is handed to the caller (who waits on it and closes it), so
// that a caller can tell when the program has ended and how. `process` is left untouched on failure.
BOOL RWD_SETUP_FN(LocalLaunchEXEEx)(LPCSTR program, LPCSTR folder, LPCSTR arguments, HANDLE* process);
BOOL RWD_SETUP_FN(StartLocalMiInstall)(LPCSTR folder);
// The system's text for a code in a box captioned "Error".
void LogErrorMessage(DWORD code);
// SetRegisteryValue / DeleteRegistery on the machine: 0 / 256.
DWORD RWD_SETUP_FN(AddRegisteryEntry)(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name, DWORD type,
                                      const BYTE* data, DWORD size);
DWORD RWD_SETUP_FN(DelRegisteryEntry)(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name);
// The RWD SetupFiles list, one path a line: 0 / 512.
DWORD RWD_SETUP_FN(GetIniList)(LPCSTR script, LPSTR output);
// The platform whose BIOS pattern occurs in the machine's BIOS version: 0 / 512.
DWORD RWD_SETUP_FN(GetBasebordType)(LPCSTR machine, LPCSTR script, LPSTR output);
// The component at `index` of a platform (empty beyond its list): 0 / 512.
DWORD RWD_SETUP_FN(GetPlatformComponentAt)(LPCSTR script, LPCSTR platform, int index, LPSTR output);
DWORD RWD_SETUP_FN(GetOSType)(LPCSTR server);
BOOL RWD_SETUP_FN(HasAdminRight)(LPCSTR machine);
BOOL RWD_SETUP_FN(IsLocalCiInstallCompleted)(LPCSTR machine);
BOOL RWD_SETUP_FN(IsRebootServer)(LPCSTR machine);
BOOL RWD_SETUP_FN(IsCvdrInstalled)(LPCSTR machine);
BOOL RWD_SETUP_FN(GetRwdMIInstalledDir)(LPCSTR machine, LPSTR output);
BOOL RWD_SETUP_FN(GetRwdCIInstalledDir)(LPCSTR machine, LPSTR output);
// The first address of a host (NULL: this machine) in dotted form: 0 when written, non-zero when the
// name does not resolve.
DWORD RWD_SETUP_FN(GetIPAddressByName)(LPCSTR host, LPSTR output);
// A variable of the machine's system environment, read raw: TRUE when read.
BOOL RWD_SETUP_FN(GetEnvironmentVariable)(LPCSTR machine, LPCSTR name, LPSTR output);
// The first line of "TU Version": major, minor, release (256-byte fields).
BOOL RWD_SETUP_FN(GetTUVersion)(LPCSTR script, LPSTR major, LPSTR minor, LPSTR release);
}
