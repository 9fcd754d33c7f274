// The container's right pane and its bottom furniture: the list of a node's children
// (CQuorListView), the hosted instrumentation control (CQuorControlView), the progress bar shown in
// the status bar's place while a tree is built (CQuorProgressBar), and the node order both panes sort
// by.
#pragma once

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "afx/controls.h"
#include "afx/layout.h"
#include "afx/view.h"
#include "kdx/kdx_control.h"
#include "quor_node.h"

// The frame's creation context for a new right pane, extended by the class of the control a control
// view is to host (NULL for other views). Only the frame's pane replacement creates control views,
// always with this context.
struct CQuorCreateContext : CCreateContext {
    const CLSID* m_pClsid = nullptr;
};

// Copies text into a caller's buffer of `size` bytes: at most size - 1 bytes, always terminated, never
// ending inside a UTF-8 sequence (the ANSI code page is UTF-8).
void QuorCopyText(const CString& text, char* buffer, int size);

// The order of nodes: negative, zero or positive. A missing first node sorts after; the health node
// kind first. By name: a name ending in a digit with a space in it splits at its last space into a
// stem and a number; a number 0 (or none) keeps the whole name as the stem. Stems of the same length
// compare as text, then by number ("Fan 2" before "Fan 10"); stems of different lengths compare the
// whole names. By status: the lower (more severe) status first, equal statuses by name.
int QuorCompareNodes(const CQuorNode* a, const CQuorNode* b, bool byStatus);
// The same as sort callbacks over nodes (item data): lParamSort 0 by name, 1 by status.
int CALLBACK QuorCompareItems(LPARAM a, LPARAM b, LPARAM lParamSort);

// The list of the selected node's children. Items hold one node reference each (item data); texts
// come by callback. The frame sets the list style (View menu) and the tree view's selection fills it.
class CQuorListView : public CListView {
    DECLARE_DYNCREATE(CQuorListView)
public:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    // Sorts by name or status and writes every item's index back into its node.
    void Sort(bool byStatus);
    // Every item's index into its node (after a sort or a deletion).
    void ReindexNodes();
    // The list style of the View menu: 0 large icons, 1 details, 2 small icons, 3 list.
    void SetListStyle(int style);
    static DWORD StyleBits(int style);

    CImageList m_imagesLarge;  // bitmap 137, 32 pixels
    CImageList m_imagesSmall;  // bitmap 139, 16 pixels

protected:
    int OnCreate(LPCREATESTRUCT lpcs);
    void OnContextMenu(CWnd* pWnd, CPoint point);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnClick(NMHDR* pNMHDR, LRESULT* pResult);
    void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult);
    void OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

private:
    // The frame's background bitmap while it is to be shown, else NULL.
    HBITMAP Background(SIZE* size) const;
};

// One hosted instrumentation control, created by class in WM_CREATE (1 x 1, id 0) and driven through
// IKdxControl. The view starts hidden (style exactly WS_CHILD) and shows once Init succeeded.
class CQuorControlView : public CScrollView {
    DECLARE_DYNCREATE(CQuorControlView)
public:
    ~CQuorControlView() override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void OnDraw(CDC*) override {}

    // Init(path, context) once; S_OK shows the view. E_FAIL without IKdxControl or on an exception.
    HRESULT InitControl(BSTR path, long emcContext);
    // Refresh(delay) of the control; E_FAIL when no IKdxControl is held.
    HRESULT RefreshControl(long delay);

    CWnd m_wndControl;                 // the control's site window
    CLSID m_clsid{};                   // the control to create (from the creation context)
    CRect m_rectNatural{0, 0, 0, 0};   // the control's own size right after creation
    IKdxControl* m_pKdxControl = nullptr;

protected:
    int OnCreate(LPCREATESTRUCT lpcs);
    void OnSize(UINT nType, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnDestroy();
    DECLARE_MESSAGE_MAP()
};

// The bar that takes the status bar's place while the tree is built: one progress control (id 1)
// filling it, the whole width of the frame.
class CQuorProgressBar : public CControlBar {
public:
    BOOL Create(CWnd* pParentWnd, DWORD dwStyle, const RECT& rect, UINT nID);
    CSize CalcFixedLayout(BOOL bStretch, BOOL bHorz) override;
    CSize CalcDynamicLayout(int nLength, DWORD dwMode) override;
    void OnUpdateCmdUI(CFrameWnd*, BOOL) override {}

    CProgressCtrl m_wndProgress;

protected:
    int OnCreate(LPCREATESTRUCT lpcs);
    void OnSize(UINT nType, int cx, int cy);
    void OnMove(int x, int y);
    DECLARE_MESSAGE_MAP()
};
