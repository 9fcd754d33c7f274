// The wizard's text table, built in code (the double blanks after full stops belong to the texts).
#include "texts.h"

#include <array>
#include <stdexcept>

namespace maintu {

namespace {

// Each row gives an id, a role that describes it, and the text. LoadResourceStrings places texts
// by id, so row order does not affect lookup, but each id needs one row: an id without a row would
// read as an empty string, and with two rows the later would win. An "&" marks the next letter as
// the keyboard shortcut when the text is set on a control, as in "&Next" for Alt+N; a literal
// ampersand there would have to be doubled. The NetWare 5 notice takes two rows because
// NetWare5Notice puts an address between them.
const std::vector<TextEntry> kTable = {
    {Text::OkButton, "OK button", "&OK"},
    {Text::CancelButton, "Cancel button", "&Cancel"},
    {Text::NextButton, "Next button", "&Next"},
    {Text::BackButton, "Back button", "&Back"},
    {Text::AgreeButton, "Agree button", "I &Agree"},
    {Text::DisagreeButton, "Disagree button", "I &Disagree"},
    {Text::AddButton, "Add button", "&Add"},
    {Text::RemoveButton, "Remove button", "&Remove"},
    {Text::ProductTitle, "product title", "Orvik (R) Rackwarden"},
    {Text::LicenceLabel, "licence label", "License Agreement"},
    {Text::PreparingMessage, "preparing message",
     "RWD Maintenance Install is preparing all the files necessary for the install"},
    {Text::FormCaption, "form caption", "Setup"},
    {Text::ExitQuestion, "exit question",
     "Not all the software components have been installed.  Are you sure you wish to exit from Setup?"},
    {Text::ExitTitle, "exit title", "Exit Setup?"},
    {Text::LicenceQuestion, "licence question",
     "Installation of this software requires acceptance of the license agreement.  Do you want to exit Setup?"},
    {Text::Welcome1, "welcome 1",
     "Welcome to the Orvik Rackwarden Setup program.  This program will update Orvik Rackwarden on your "
     "computer(s)."},
    {Text::Welcome2, "welcome 2",
     "It is strongly recommended that you exit all Windows programs before running this Setup program."},
    {Text::Welcome3, "welcome 3",
     "Click Cancel to quit the Setup and then close any programs you have running.  Click Next to continue "
     "with the Setup program."},
    {Text::LocalBox, "local box", "&Local Machine"},
    {Text::RemoteBox, "remote box", "&Remote Machine(s)"},
    {Text::LocalRemoteLabel, "local/remote label",
     "Select the machines you want to install, Remove the machine you do not want to install."},
    {Text::TreeLabel, "tree label", "Select each remote server"},
    {Text::ListLabel, "list label", "Selected Remote Servers"},
    {Text::SummaryLabel, "summary label", "Setup is ready to begin installing software."},
    {Text::SummaryFirstLine, "summary first line", "Setup is ready to install:"},
    {Text::LocalHeading, "local heading", "[Local Machine]"},
    {Text::RemoteHeading, "remote heading", "[Remote Machine]"},
    {Text::UpdateShortName, "update short name", "TU"},
    {Text::LogonLabel, "logon label", "Enter username and password for server"},
    {Text::UserLabel, "user label", "&Connect As:"},
    {Text::PasswordLabel, "password label", "&Password:"},
    {Text::LogonCaption, "logon caption", "Enter Network Password"},
    {Text::NoDriveLetter, "no drive letter", "No additional local Drive available for mapping to remote device"},
    {Text::InstallInformationError, "install information error", "Error in retrieving RWD installed information"},
    {Text::ConsoleIncompatible, "console incompatible",
     "This Maintenance Release is NOT compatible with the version of the RWD Console installed on this machine"},
    {Text::AgentIncompatible, "agent incompatible",
     "This Maintenance Release is NOT compatible with the version of the RWD Component instrumentation "
     "installed on this machine"},
    {Text::UnknownNetworkError, "unknown network error", "Unknown Error"},
    {Text::PlainTextQuestion, "plain-text question",
     "Your current setting of Windows NT only accepts encrypted password.  You would not be able to connect to "
     "a SCO UnixWare server running SCO VisionFS.  Setup can modify the Windows setting for you so that your "
     "Windows NT can connect to SCO UnixWare server running VisionFS.  Such modification will be undone after "
     "setup is completed.  Do you want setup to make this modification?"},
    {Text::RebootToContinue, "reboot to continue", "Your system will be rebooted to continue the setup process"},
    {Text::RebootError, "reboot error",
     "Error in rebooting your system.  Please close all running applications and reboot your system."},
    {Text::Cancelling, "cancelling", "Canceling install..."},
    {Text::Initialising, "initialising", "Initializing..."},
    {Text::Removing, "removing", "Removing old TU files..."},
    {Text::Creating, "creating", "Creating new TU directory..."},
    {Text::Copying, "copying", "Copying Files..."},
    {Text::Launching, "launching", "Launchinf remote install..."},
    {Text::Completion, "completion",
     "Setup has completed the installation.  The local machine will be rebooted as needed.  The following NT "
     "machine(s) will be rebooted.  Please manually reboot all NetWare and Unix server(s)."},
    {Text::RebootButton, "reboot button", "&Reboot"},
    {Text::OtherServersLabel, "other servers label", "NetWare or UnixWare Server(s)"},
    {Text::NtServersLabel, "NT servers label", "NT Server(s)"},
    {Text::RerunNotice, "rerun notice", "Please rerun setup.exe after system is rebooted"},
    {Text::ClosingReboot, "closing reboot", "Your system will be rebooted"},
    {Text::NetWare5NoticeStart, "NetWare 5 notice (before the address)",
     "Before any NetWare 5 server can be updated with this Maintenance Release, the RWD NetWare 5 patch needs "
     "to be applied to all NetWare 5 server(s).  Please go to "},
    {Text::NetWare5NoticeEnd, "NetWare 5 notice (after the address)", " for download and install information"},
};

// One slot per id, with Count_ giving the size. A new id must therefore stand before Count_ in the
// enum, or it would have no slot.
std::array<std::string, static_cast<size_t>(Text::Count_)> g_texts;
// Set once the slots are filled, so that T loads the table at most once by itself.
bool g_loaded = false;

}  // namespace

// There is no failing path, so the result is true on each call. A repeat call assigns the same
// texts into the same string objects, so references handed out by T still refer to their slots.
bool LoadResourceStrings() {
    // The id's numeric value is the slot: FormCaption is the twelfth enumerator, so "Setup" goes
    // to index 11. This subscript is not range-checked, so no row may use Count_ as its id.
    for (const auto& e : kTable) g_texts[static_cast<size_t>(e.id)] = e.text;
    g_loaded = true;
    return true;
}

// Returns a reference into the global array, not a copy, so a caller may pass its c_str() straight
// to a window call. It must not be called from another file's static initialiser, which could run
// before the table here is built.
const std::string& T(Text id) {
    // The first lookup fills the slots if nothing has done so yet, so a page or test works without
    // an earlier call to LoadResourceStrings.
    if (!g_loaded) LoadResourceStrings();
    // at() throws std::out_of_range for Count_ or a value beyond it, whereas an id that merely
    // lacks a row would give an empty string.
    return g_texts.at(static_cast<size_t>(id));
}

// Hands out the source rows rather than the loaded slots, so it works before any load and is the
// way to reach the roles, which are not copied into the slots.
const std::vector<TextEntry>& TextTable() { return kTable; }

// The first half ends with a blank and the second begins with one, so the address is passed
// without blanks of its own: "X" gives "Please go to X for download and install information". An
// empty address leaves two blanks in a row.
std::string NetWare5Notice(const std::string& supportAddress) {
    // The joining builds a new string, so the two stored halves stay unchanged for the next call.
    return T(Text::NetWare5NoticeStart) + supportAddress + T(Text::NetWare5NoticeEnd);
}

}  // namespace maintu
