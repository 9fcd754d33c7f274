// The setup operations over a loaded script, in C++ (the flat exports of setup/tu_api.h call them).
#pragma once

#include <string>

#include "setup/script.h"

namespace rwd::setup {

// The library's own result codes.
inline constexpr DWORD kOk = 0;
inline constexpr DWORD kFailed256 = 256;   // script not loaded, section not handled, an entry failed
inline constexpr DWORD kFailed512 = 512;   // not found, the operation failed
inline constexpr DWORD kNoMachine = 0xFFFFFFFFu;

// One registry change on the local machine: 0 or 256.
DWORD apply_reg_change(const CRegChangeEntry& e);
// Every change of the script, each tried: 0 when all succeeded, else 256.
DWORD apply_reg_changes(const CSetupScript& s);
// The registration at the next logon of every COM/OCX entry (RunOnce values "<name>" = the quoted
// regsvr32 of the Windows folder, /s, the quoted file): 0 when all were written, else 256.
DWORD register_com_entries(const CSetupScript& s);
std::string regsvr_command(const std::string& file);
// The file of a COM/OCX entry: as written when it names a drive or starts with a separator, else
// in the script's own folder (where its unregistering also loads it).
std::string com_entry_path(const CSetupScript& s, const std::string& file);

// The NTServices (kind Service) or NTDrivers (kind Driver) entries: each result combined so that the
// last non-zero one counts. Install from a payload folder as reached from here (services on the
// machine that owns it, with paths in its terms; drivers on this machine); start and stop (dependents
// first) on a machine; back up into a folder; uninstall on this machine.
DWORD install_service_entries(const CSetupScript& s, ServiceKind kind, const std::string& payload);
DWORD start_service_entries(const CSetupScript& s, ServiceKind kind, const std::string& machine);
DWORD stop_service_entries(const CSetupScript& s, ServiceKind kind, const std::string& machine);
DWORD backup_service_entries(const CSetupScript& s, ServiceKind kind, const std::string& folder);
DWORD uninstall_service_entries(const CSetupScript& s, ServiceKind kind);

}  // namespace rwd::setup
