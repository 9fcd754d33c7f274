// The process-wide settings of the stand-alone console control: the registry root, the machine and
// user keys, the four settings and the server list file's name. Loaded at module start, saved when
// the last panel goes and again at module end.
#pragma once

#include <string>

#include "base/types.h"
#include "registry/registry.h"

namespace ud {

// The registry root and version of the stand-alone console ("SOFTWARE\Orvik\UnifiedDesk", "1.0").
extern const char kRegistryRoot[];
extern const char kRegistryVersion[];

// The machine key's path ("<root>\<version>"), the same path under HKEY_CURRENT_USER, and the tools'
// key below the machine key.
std::string MachineKeyPath();
std::string ToolsKeyPath();

struct Settings {
    std::string serverListFile;    // empty: no list file (never read, never written)
    BYTE viewAllTools = 1;         // the low byte of ViewAllTools
    DWORD toolListStyle = 0;       // 0 large icons, 3 small icons
    std::string toolsToView;       // "key;key;..."
    bool machineKeyRead = false;   // the machine key could be opened
    bool userKeyRead = false;      // the user key was read (or made new): only then is it written
};

// The process's settings (the user-interface thread's).
Settings& TheSettings();

// Reads the settings into TheSettings(), showing the boxes of a missing key or value.
void LoadSettings();
// Writes the user's settings when they were read; nothing and no box when the user key cannot be
// opened or created.
void SaveSettings();

// Shows string `id` (a message with up to four %s) formatted with the texts, in a warning box.
void ShowFormatted(UINT id, const char* a, const char* b = nullptr, const char* c = nullptr,
                   const char* d = nullptr);

// The system's text for an error code, without its line end ("Error <n>" when there is none).
std::string SystemErrorText(DWORD code);

// A registry value read whole, whatever its length. ERROR_SUCCESS, or the registry's code.
LONG QueryValueWhole(HKEY key, const char* name, DWORD* type, std::string* data);
// ExpandEnvironmentStrings into a string, whatever the result's length.
std::string ExpandWhole(const std::string& text);
// The list file's name in `folder`: "\Ud<user>.ini", or "\UdSvrLst.ini" when the logon name cannot
// be read or is not a name a file can carry.
std::string ServerListFileName(const std::string& folder);

}  // namespace ud
