// The launch of a tool for a server: the command line from the tool's template, and its start.
#pragma once

#include <string>

#include "server_list.h"
#include "tools.h"

class CWnd;

namespace ud {

// The tool's LaunchCommand with the placeholders replaced in one pass over the template: the first
// occurrence of each of "$ServerArgs" (the server's arguments for this tool; left as it is when the
// server has no entry for the tool), "$AddressType" ("spx" for an IPX/SPX address, else "tcpip";
// matched before "$Address" at the same position), "$Address" and "$ServerName"; later occurrences
// stay, and replaced text is never scanned again. The address and the name go in as whole arguments
// (quoted when they hold a blank, a tab or a double quote); the server arguments as the tool wrote
// them. The line is never cut.
std::string BuildCommandLine(const UdTool& tool, const ServerRecord& server);

// Starts the line without a shell, without inherited handles, in a new process group with normal
// priority, in the tool's LaunchDirectory when set; the new process's handles are closed at once.
// On failure: message 32827 with the program as the line names it and the system's text.
bool LaunchTool(const UdTool& tool, const ServerRecord& server);

// The RMX console, looked up when a panel is made: installed when HKLM\SOFTWARE\Orvik\OobConsole
// (string 32813) exists; its path is the machine key's RMXPath, else the OobConsole key's Path, else
// empty.
struct RmxConsole {
    bool installed = false;
    std::string path;
};
RmxConsole FindRmxConsole();

// Starts the RMX console's program by its path (as the program, with the quoted path as its command
// line, so a path with blanks starts), in a new process group with normal priority; on failure
// message 32828 with the program and the system's text.
bool LaunchRmx(const std::string& path);

// Asks the user for the RMX console's program (the open-file dialog, default extension ".exe",
// proposed name "OobConsole.exe") and keeps the choice as the machine key's RMXPath (REG_SZ). The
// chosen path, or empty on Cancel. A user who may not write the machine key still gets the path
// (nothing is written, nothing is said: the next panel asks again).
std::string ChooseRmxPath(CWnd* pParent);

}  // namespace ud
