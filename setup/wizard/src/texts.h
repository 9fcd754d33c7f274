// The wizard's text table: every text of its pages, dialogs and boxes, loaded once at the start.
// The dialog templates carry layout only; each page sets its texts from here when it loads.
#pragma once

#include <string>
#include <vector>

namespace maintu {

enum class Text {
    OkButton, CancelButton, NextButton, BackButton, AgreeButton, DisagreeButton, AddButton, RemoveButton,
    ProductTitle, LicenceLabel, PreparingMessage, FormCaption, ExitQuestion, ExitTitle, LicenceQuestion,
    Welcome1, Welcome2, Welcome3, LocalBox, RemoteBox, LocalRemoteLabel, TreeLabel, ListLabel, SummaryLabel,
    SummaryFirstLine, LocalHeading, RemoteHeading, UpdateShortName, LogonLabel, UserLabel, PasswordLabel,
    LogonCaption, NoDriveLetter, InstallInformationError, ConsoleIncompatible, AgentIncompatible,
    UnknownNetworkError, PlainTextQuestion, RebootToContinue, RebootError, Cancelling, Initialising, Removing,
    Creating, Copying, Launching, Completion, RebootButton, OtherServersLabel, NtServersLabel, RerunNotice,
    ClosingReboot, NetWare5NoticeStart, NetWare5NoticeEnd,
    Count_
};

struct TextEntry {
    Text id;
    const char* role;
    const char* text;
};

// Assigns every text (idempotent); true, as the start-up form expects.
bool LoadResourceStrings();
// A text by its role; the table must have been loaded.
const std::string& T(Text id);
// The whole table in order, for the pages' tests.
const std::vector<TextEntry>& TextTable();

// The NetWare 5 notice with the support download address in it.
std::string NetWare5Notice(const std::string& supportAddress);

}  // namespace maintu
