// The local/remote page: what of this machine the update applies to, and whether there is a network
// to browse. Made once (modeless) and then only hidden and shown again modally, so its boxes and its
// checks survive Back and Next; its checks run once per run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "net_resource.h"
#include "network/winnetwk.h"
#include "tu_binding.h"
#include "ui/controls/imagelist.h"
#include "ui/controls/treeview.h"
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

// The remote-machines page: the network as a tree, the servers picked, each logged on to, checked
// and given a drive letter to the share the deployment writes through. Made once and then only
// hidden and shown, so its tree, list and connections survive Back and Next. Every connection it
// made is cancelled by CancelConnections (the wizard's end, on every way out).
class RemoteMachinesPage : public CDialog {
public:
    RemoteMachinesPage(const TuFunctions& tu, CWnd* owner);
    ~RemoteMachinesPage() override;
    void Show();
    bool HitNext = false, HitBack = false, HitCancel = false;
    // The selected targets, in the order added, keyed by remote name.
    KeyedCollection<clsNetRsrc> colServers2Install;
    void CancelConnections();
    // The browse collection's entry of a tree node (nullptr for none): what tests read of the tree.
    const clsNetRsrc* NodeResource(HTREEITEM item) const;
    // The node's full path: the texts from its root joined by "\".
    std::string NodePath(HTREEITEM item) const;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;      // Next
    void OnCancel() override;  // Cancel: the exit question
    void OnBack();
    void OnClose();
    void OnAdd();
    void OnRemove();
    void OnTreeSelChanged(NMHDR*, LRESULT* result);
    void OnTreeDblClk(NMHDR*, LRESULT* result);
    void OnListSelChange();
    void OnListDblClk();
    DECLARE_MESSAGE_MAP()

private:
    DWORD EnumNetResources(const clsNetRsrc* parent, std::vector<clsNetRsrc>& out);
    // `above`: the texts of `parent` and of each node above it, when the caller has them. The page
    // keeps `r` as the node's resource.
    HTREEITEM AddNode(HTREEITEM parent, clsNetRsrc r, const std::string& text,
                      const std::vector<std::string>* above = nullptr);
    std::string ItemText(HTREEITEM item) const;
    // The texts of a node and of each node above it, in that order.
    std::vector<std::string> TextsUp(HTREEITEM item) const;
    bool SetNodeImage(DWORD displayType, HTREEITEM node);
    void AddSelectedServer();
    void RemoveSelectedServer();
    bool FindFreeDriveLetter(std::string& letter);
    bool CheckNTServer(const std::string& remote, std::string& folder, bool& ci, bool& mi);
    // With a letter and `accept`, a target that connected is added to the collection and the list.
    // `adminRefusal` (when not empty) is the box for an account refused as no administrator.
    bool ConnectServer(NETRESOURCE& record, clsNetRsrc& target, const std::string& letter,
                       const std::string& defaultUser, bool accept = true, const std::string& adminRefusal = {});
    bool ConnectNetWareServer(NETRESOURCE& record, clsNetRsrc& target, const std::string& letter,
                              const std::string& defaultUser, const std::string& serverName);
    void Accept(clsNetRsrc& target, const std::string& letter);
    void CancelDeviceless(const std::string& remote);
    void UpdateRemoveButton();
    void SetBusy(bool busy);
    void Close(bool next, bool back, bool cancel);
    HWND Tree() const { return ::GetDlgItem(m_hWnd, IDC_TREE_ID); }
    CListBox m_list;  // the selected servers (the template's list, attached at load)
    static constexpr int IDC_TREE_ID = 1071, IDC_LIST_ID = 1075;

    const TuFunctions& m_tu;
    CWnd* m_owner;
    std::vector<clsNetRsrc> m_nodes;         // a node's lParam is its index + 1
    KeyedCollection<size_t> m_browse;        // full path -> index into m_nodes
    std::vector<std::string> m_deviceless;   // logons without a letter still open
    HIMAGELIST m_images = nullptr;
    bool m_busy = false;
};

// The product folder recorded on a machine (an empty name: this one) for the console side ("MI")
// or the agent side ("CI"): RWDRootPath of SOFTWARE\Orvik\Rackwarden\<side>.
bool ReadRootPath(const std::string& machine, const char* side, std::string& folder);
// The first address of a host (empty: this computer) in dotted form.
bool ResolveIPAddress(const std::string& host, std::string& address);

}  // namespace maintu
