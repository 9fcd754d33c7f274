// The panel CUdPanelDlg, the control's whole visible surface: a modeless child dialog (201) with the
// four menu buttons (CUdMenuBar), the server tree, the tool list and the status line with its busy
// icon.
#pragma once

#include "afx/afx.h"
#include "afx/controls.h"
#include "afx/menu.h"
#include "discovery.h"
#include "launch.h"
#include "shared.h"

// A home-made menu-bar button: pressing it (or Space while it has the focus) sends
// WM_UD_UPDATE_MENUS with its menu id and pop-up to the panel, then shows the pop-up below its
// bottom-left corner, the commands going to the panel.
class CUdMenuBar : public CWnd {
public:
    CUdMenuBar() = default;
    // Loads menu `menuId` and makes the button window (title `title`, id `ctrlId`) in `panel`.
    BOOL Create(CWnd* panel, UINT menuId, UINT ctrlId, const CString& title, const RECT& rect);
    UINT GetMenuId() const { return m_menuId; }
    HMENU GetPopup() const;
    void Open();

protected:
    void OnPaint();
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    DECLARE_MESSAGE_MAP()

private:
    CMenu m_menu;
    UINT m_menuId = 0;
    CString m_title;
    CWnd* m_panel = nullptr;
};

// The splitter between the server tree (left pane) and the tool list (right pane): a 5-pixel bar at
// the tree's right edge, as tall as the tree. A drag moves the bar while its left edge stays more
// than 30 pixels from the panel's client edges (a move that would pass that is not applied); on
// release the tree widens and the list moves and narrows by the sum of the applied moves.
class CUdSplitterBar : public CWnd {
public:
    static constexpr int kWidth = 5;
    static constexpr int kMargin = 30;
    // Remembers the panes' rectangles (panel coordinates, as at the first size) and makes the bar.
    BOOL Attach(CWnd* panel, CWnd* tree, CWnd* list, UINT id);
    // The panel's size w x h against its first size: extra height and width clamped at 0.
    void Layout(int w, int h, CSize first);
    int DragSum() const { return m_sum; }

protected:
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnMouseMove(UINT nFlags, CPoint point);
    void OnLButtonUp(UINT nFlags, CPoint point);
    DECLARE_MESSAGE_MAP()

private:
    CPoint InPanel(CPoint point) const;
    CWnd* m_panel = nullptr;
    CWnd* m_tree = nullptr;
    CWnd* m_list = nullptr;
    CRect m_treeRect, m_listRect;  // at the first size, the drags' sums applied
    bool m_dragging = false;
    int m_sum = 0;
    int m_lastX = 0;
};

// The discovery state of a panel: counts of one discovery (Discover or Add), the blink state of the busy icon, and the generation and cancelled flag
// its probes carry (a result of an older generation is freed uncounted).
struct UdDiscoveryState {
    bool running = false;
    bool stopped = false;
    bool ended = true;  // the state's end ran
    int total = 0, valid = 0, invalid = 0, cancelled = 0;
    bool blinkShown = false;
    unsigned generation = 0;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
};

class CUdPanelDlg : public CDialog, public ud::SharedListener {
public:
    CUdPanelDlg();
    ~CUdPanelDlg() override;
    // Creates the panel as a child of the control window.
    BOOL CreatePanel(CWnd* control);
    // The template's size in pixels (the first size).
    CSize GetFirstSize() const { return m_firstSize; }
    const UdDiscoveryState& GetDiscovery() const { return m_discovery; }
    // Another panel changed the shared server list: the tree is filled again.
    void OnSharedListChanged() override;

protected:
    BOOL OnInitDialog() override;
    // Esc and Enter never end the panel: a hidden child dialog would leave the control empty.
    void OnOK() override {}
    void OnCancel() override {}
    void OnSize(UINT nType, int cx, int cy);
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnLButtonUp(UINT nFlags, CPoint point);
    LRESULT OnUpdateMenus(WPARAM wParam, LPARAM lParam);
    void OnTreeSelChanged(NMHDR* pNMHDR, LRESULT* pResult);
    void OnLargeIcons();
    void OnSmallIcons();
    void OnHelpContents();
    void OnHelpAbout();
    void OnDelete();
    void OnDeleteAll();
    void OnLaunchTool();
    void OnToolDblClk(NMHDR* pNMHDR, LRESULT* pResult);
    void OnLaunchRmx();
    void OnDiscover();
    void OnAdd();
    void OnStopDiscovery();
    void OnOptions();
    void OnTimer(UINT_PTR nIDEvent);
    void OnDestroy();
    LRESULT OnServerFound(WPARAM wParam, LPARAM lParam);
    LRESULT OnServerSilent(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    void FillServerTree();
    void FillToolList();
    HTREEITEM InsertServer(ud::ServerRecord* server);
    bool Shows(const ud::ServerRecord& server) const;
    void ApplyListStyle();
    // The image lists (masked with white), each tool's own icons appended in tool order.
    void MakeImageLists();
    ud::ServerRecord* SelectedServer() const;
    void Layout(int cx, int cy);
    bool DiscoveryBusy() const { return m_discovery.running && !m_discovery.stopped; }
    void StartDiscoveryState(int total);
    void EndDiscoveryState();
    void UpdateDiscoveryStatus();
    // Starts the probe of one address in slot `slot`; a thread that cannot start counts as invalid.
    void StartProbeFor(const std::string& address, int addressType, int slot);
    void HandleResult(bool found, WPARAM wParam);
    void AddFoundServer(std::unique_ptr<ud::ServerRecord> record);
    HTREEITEM FindItemOf(const ud::ServerRecord* record) const;
    void SetStatus(const CString& text) { SetDlgItemText(IDC_UD_STATUS_ID, text); }
    static constexpr int IDC_UD_STATUS_ID = 225;

    ud::SharedLists& m_shared;
    CWnd* m_control = nullptr;
    CUdMenuBar m_menus[4];
    CTreeCtrl m_tree;
    CListCtrl m_tools;
    CImageList m_treeImages, m_largeImages, m_smallImages;
    CUdSplitterBar m_splitter;
    CSize m_firstSize{0, 0};
    bool m_childrenMade = false;
    UdDiscoveryState m_discovery;
    HCURSOR m_busyCursor = nullptr;
    bool m_keepStatus = false;  // a result's own tree changes do not set the status line
    ud::RmxConsole m_rmx;
    bool m_rmxInstalled = false;
    HTREEITEM m_root = nullptr;
    HTREEITEM m_folders[4] = {};  // NT, NetWare, Unix, unknown
};
