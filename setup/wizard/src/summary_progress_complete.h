// The summary page, the progress dialog and the completion page.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "ui/ui.h"

namespace maintu {

// The tag of a target's line: "(MI & CI)", "(CI)", "(MI)" or "".
std::string SideTag(bool mi, bool ci);

// What the summary list shows, line by line.
std::vector<std::string> SummaryLines(bool localChecked, const std::string& localDir, bool localMI, bool localCI,
                                      const std::vector<std::string>& remoteLines);

// The summary page: made afresh at each showing (it has nothing to keep).
class SummaryPage : public CDialog {
public:
    SummaryPage(std::vector<std::string> lines, CWnd* owner);
    bool HitNext = false, HitBack = false, HitCancel = false;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnBack();
    void OnClose();
    DECLARE_MESSAGE_MAP()

private:
    std::vector<std::string> m_lines;
};

// The progress dialog, modeless; every call pumps the queue once.
class ProgressDialog : public CDialog {
public:
    explicit ProgressDialog(CWnd* owner);
    bool Open();
    void SetServerName(const std::string& name);
    void SetStatus(const std::string& text);
    void SetMaxProgress(int max);
    void IncrementStatus();
    void SetStatusProgress(int position);
    bool HitCancel = false;
    // Called after each call's event-pump pass (Open included): where a test reads the dialog as a
    // person sees it after every step.
    std::function<void()> AfterEachCall;
    int Max() const { return m_max; }
    int Position() const { return m_pos; }

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    DECLARE_MESSAGE_MAP()

private:
    void Pump();
    CWnd* m_owner;
    int m_max = 0, m_pos = 0;
};

// The completion page: the NT servers to be rebooted, the others, and each target's outcome.
class CompletePage : public CDialog {
public:
    CompletePage(CWnd* owner, bool rebootCaption, std::vector<std::string> ntServers,
                 std::vector<std::string> otherServers, std::vector<std::string> outcomes);

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override {}  // no close box, Escape does nothing
    DECLARE_MESSAGE_MAP()

private:
    bool m_reboot;
    std::vector<std::string> m_nt, m_other, m_outcomes;
};

}  // namespace maintu
