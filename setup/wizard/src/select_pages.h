// The local/remote page: what of this machine the update applies to, and whether there is a network
// to browse. Made once (modeless) and then only hidden and shown again modally, so its boxes and its
// checks survive Back and Next; its checks run once per run.
#pragma once

#include <string>

#include "afx/afx.h"
#include "tu_binding.h"
#include "ui/ui.h"

namespace maintu {

class LocalRemotePage : public CDialog {
public:
    LocalRemotePage(const TuFunctions& tu, CWnd* owner);
    // Shows the page modally (made on the first call); the flags say which button closed it.
    void Show();
    bool HitNext = false, HitBack = false, HitCancel = false;
    std::string LocalInstalledDir;
    bool bInstallLocalCI = false, bInstallLocalMI = false;
    bool LocalChecked() const;
    bool RemoteChecked() const;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;      // Next
    void OnCancel() override;  // Cancel: the exit question
    void OnBack();
    void OnBoxChanged();
    void OnClose();
    DECLARE_MESSAGE_MAP()

private:
    void SetBox(int id, bool checked, bool enabled);
    void Close(bool next, bool back, bool cancel);
    const TuFunctions& m_tu;
    CWnd* m_owner;
};

// The product folder recorded on a machine (an empty name: this one) for the console side ("MI")
// or the agent side ("CI"): RWDRootPath of SOFTWARE\Orvik\Rackwarden\<side>.
bool ReadRootPath(const std::string& machine, const char* side, std::string& folder);
// The first address of a host (empty: this computer) in dotted form.
bool ResolveIPAddress(const std::string& host, std::string& address);

}  // namespace maintu
