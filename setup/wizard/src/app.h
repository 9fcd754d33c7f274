// The wizard's run: the start checks, the backdrop, the page sequence and the closing.
// The program's main only runs one and ends the process with its answer, so tests run the whole
// wizard in their own process under the test driver.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "ui/ui.h"
#include "deploy.h"
#include "select_pages.h"
#include "tu_binding.h"

namespace maintu {

// What closed a page (every flag False: the close box).
struct PageResult {
    bool next = false;
    bool back = false;
    bool cancel = false;
    bool agree = false;
};

constexpr int kStateCancel = -1;
// The page sequence: the state after `state`'s page closed with `r` (kStateCancel: the wizard is
// cancelled). Cancel is tested before Back: a confirmed Cancel on pages 4 and 5 sets both.
int NextPageState(int state, const PageResult& r, bool remoteChecked);

// The command line: 0 run; 1 the usage was printed (exit 0); 2 a bad argument was named (exit 2).
int CheckArguments(int argc, char** argv);

// The backdrop: a borderless popup over the desktop, blue fading to black, with the title.
class Backdrop : public CWnd {
public:
    explicit Backdrop(std::string title) : m_title(std::move(title)) {}
    BOOL CreateBackdrop();
    const std::string& Title() const { return m_title; }

protected:
    void OnPaint();
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    DECLARE_MESSAGE_MAP()

private:
    std::string m_title;
};

// Paints the bands and the title on a client of the given size (bands of max(1, h / 255) pixels:
// a client under 255 pixels high still ends).
void PaintBackdrop(HDC dc, int width, int height, const std::string& title);

// The start-up form: caption "Setup", the preparing message, a bar grown 0 to 40 with one event-pump
// pass per step; it stays up until the backdrop shows.
class PreparePage : public CDialog {
public:
    PreparePage() : CDialog(IDD_PREPARE_ID) {}
    bool Open();
    int BarPosition() const;

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override {}
    DECLARE_MESSAGE_MAP()

private:
    static constexpr UINT IDD_PREPARE_ID = 107;
};

class WizardRun {
public:
    // 0 in every ending of the wizard; 1 when it cannot start (a box said why).
    int Run();

    TuFunctions Tu;
    std::string Major, Minor, Release;
    int PageState = 0;
    bool SetupCancelled = false;
    // The pages shown, in order (1 welcome, 2 licence, ...): what a test reads of the walk.
    std::vector<int> PagesShown;
    // What became of each target of the deployment (also in MainTU.log and on the completion page).
    std::vector<TargetOutcome> Outcomes;
    // The start-up form's bar when the form went (40: it ran to its end).
    int PrepareBarReached = -1;
    // Tests' seams between the space check and the copy, and between the copy and its check (see
    // Deployment::BeforeCopy and AfterCopy).
    std::function<void(const std::string&)> BeforeCopy, AfterCopy;
    // Tests' seam after each call of the deployment's progress dialog (ProgressDialog::AfterEachCall),
    // with the dialog as a person sees it then.
    std::function<void(HWND progress)> AfterEachProgressCall;
    Backdrop* BackdropWindow() { return m_backdrop.get(); }

    // The Windows NT 4 plain-text-password setting and the wizard's marker to undo it.
    static bool IsUndoPlainPassword();
    static bool IsNTServicePack(DWORD major, DWORD minor, const std::string& servicePack);
    static bool IsPlainTextPasswordDisabled();
    static bool SetPlainTextPassword(bool enable);
    static bool SetUndoPlainPassword(bool set);
    // Whether the local machine box was checked when the pages ended (the local/remote page).
    bool LocalChecked = false;
    // The local/remote page while it exists (made at its first showing; tests read its state).
    LocalRemotePage* LocalRemote() { return m_localRemote.get(); }
    // The remote-machines page while it exists.
    RemoteMachinesPage* RemoteMachines() { return m_remote.get(); }
    ~WizardRun();

private:
    bool ReadVersion();
    // The switch at the start: true when the wizard ends here (the machine is being rebooted).
    bool PlainTextSwitch();
    // The closing: the undo of the switch, the reboot of this machine.
    void Closing();
    void Reboot();
    std::string SupportAddress() const;
    void RunSetupPages();
    void UnloadPages();
    void Deploy();
    std::unique_ptr<Backdrop> m_backdrop;
    std::unique_ptr<LocalRemotePage> m_localRemote;
    std::unique_ptr<RemoteMachinesPage> m_remote;
};

constexpr const char kInstanceMutex[] = "Orvik Rackwarden TU Setup Instance";
constexpr const char kSetupKey[] = "SOFTWARE\\Orvik\\Rackwarden TU Setup";
constexpr const char kRdrParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\Rdr\\Parameters";
constexpr const char kDefaultSupportAddress[] = "http://support.orvik.example/rwd/downloads";

}  // namespace maintu
