// CControlBar: a bar's place in its parent's layout (WM_SIZEPARENT), its idle update and the
// forwarding of its children's commands to its owner; the toolbar and status-bar control wrappers.
#include <algorithm>

#include "afx/controlbar.h"
#include "afx/frame.h"
#include "afx/string.h"
#include "ui/ui.h"

// A bar cuts its own strip out of the rectangle its parent passes in WM_SIZEPARENT, so a bar asked
// later is laid out in what the earlier ones left. On idle a visible bar has its items updated
// against its owner, and its children's commands and notifications go to the child's own object
// first, then to that same owner. GetOwner answers for both routes: the window in m_hWndOwner
// while it exists, otherwise the parent. The toolbar and status-bar wrappers at the end keep
// nothing themselves and turn their calls into messages to the native control.
IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CToolBarCtrl, CWnd)
IMPLEMENT_DYNAMIC(CStatusBarCtrl, CWnd)

BEGIN_MESSAGE_MAP(CControlBar, CWnd)
    ON_MESSAGE(WM_SIZEPARENT, OnSizeParent)
    ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

CControlBar::CControlBar()
    : m_dwStyle(0), m_dwDockStyle(0), m_pDockSite(nullptr), m_bAutoDelete(FALSE), m_cxLeftBorder(0),
      m_cxRightBorder(0), m_cyTopBorder(0), m_cyBottomBorder(0), m_nCount(0), m_hWndOwner(nullptr) {}

CControlBar::~CControlBar() = default;

// Sorts one combined style word into its two readers: the CBRS_ bits replace m_dwStyle, the rest
// comes back as the window style. Bits kept from an earlier call are lost, not merged.
DWORD CControlBar::SplitBarStyle(DWORD dwStyle) {
    m_dwStyle = dwStyle & CBRS_ALL;
    return dwStyle & ~static_cast<DWORD>(CBRS_ALL);
}

// The IsWindow test lets a bar outlive its owner window: once that is destroyed, commands and
// updates fall back to the parent.
CWnd* CControlBar::GetOwner() const {
    if (m_hWndOwner && ::IsWindow(m_hWndOwner)) return CWnd::FromHandle(m_hWndOwner);
    return GetParent();
}

void CControlBar::PostNcDestroy() {
    // With m_bAutoDelete set the object must come from new, and nothing may touch a member after
    // this line.
    if (m_bAutoDelete) delete this;
}

CSize CControlBar::CalcFixedLayout(BOOL bStretch, BOOL bHorz) {
    CSize size;
    // 32767 stands for "as long as there is room": OnSizeParent cuts it to the space left, for
    // example to 800 in a rectangle 800 wide.
    size.cx = bStretch && bHorz ? 32767 : 0;
    size.cy = bStretch && !bHorz ? 32767 : 0;
    return size;
}

CSize CControlBar::CalcDynamicLayout(int, DWORD dwMode) {
    return CalcFixedLayout((dwMode & LM_STRETCH) ? TRUE : FALSE, (dwMode & LM_HORZ) ? TRUE : FALSE);
}

// Takes the bar's strip from layout->rect and moves the bar there. A bar without an alignment bit
// leaves the layout as it found it.
LRESULT CControlBar::OnSizeParent(WPARAM, LPARAM lParam) {
    auto* layout = reinterpret_cast<AFX_SIZEPARENTPARAMS*>(lParam);
    if (!layout || !(GetStyle() & WS_VISIBLE)) return 0;  // a hidden bar takes nothing
    const DWORD align = m_dwStyle & CBRS_ALIGN_ANY;
    if (!align) return 0;
    const BOOL horz = (align & CBRS_ORIENT_HORZ) ? TRUE : FALSE;
    CSize size = (m_dwStyle & CBRS_SIZE_DYNAMIC)
                     ? CalcDynamicLayout(-1, (layout->bStretch ? LM_STRETCH : 0) | (horz ? LM_HORZ : 0))
                     : CalcFixedLayout(layout->bStretch, horz);
    RECT& rest = layout->rect;
    // The inner max keeps the upper bound from going below 0 when the rectangle is already used
    // up; std::clamp needs its bounds in order.
    size.cx = std::clamp<LONG>(size.cx, 0, std::max<LONG>(rest.right - rest.left, 0));
    size.cy = std::clamp<LONG>(size.cy, 0, std::max<LONG>(rest.bottom - rest.top, 0));
    // r starts at the top left corner and is shifted for bottom and right bars before rest
    // shrinks. With rest 0,0,800,600 and a bottom bar 26 high, r moves down by 574 to
    // 0,574,800,600 and rest.bottom becomes 574.
    RECT r{rest.left, rest.top, rest.left + size.cx, rest.top + size.cy};
    if (align & CBRS_ALIGN_TOP) {
        rest.top += size.cy;
    } else if (align & CBRS_ALIGN_BOTTOM) {
        ::OffsetRect(&r, 0, rest.bottom - size.cy - rest.top);
        rest.bottom -= size.cy;
    } else if (align & CBRS_ALIGN_LEFT) {
        rest.left += size.cx;
    } else {
        ::OffsetRect(&r, rest.right - size.cx - rest.left, 0);
        rest.right -= size.cx;
    }
    // Bars stacked in one direction add up across it and count only the longest along it: two
    // horizontal bars 26 and 20 high give a cy of 46.
    if (horz) {
        layout->sizeTotal.cy += size.cy;
        layout->sizeTotal.cx = std::max(layout->sizeTotal.cx, size.cx);
    } else {
        layout->sizeTotal.cx += size.cx;
        layout->sizeTotal.cy = std::max(layout->sizeTotal.cy, size.cy);
    }
    AfxRepositionWindow(layout, m_hWnd, &r);
    return 0;
}

LRESULT CControlBar::OnIdleUpdateCmdUI(WPARAM wParam, LPARAM) {
    if (!(GetStyle() & WS_VISIBLE)) return 0;  // a hidden bar is not updated
    CWnd* owner = GetOwner();
    if (!owner) return 0;
    // Only a frame is handed on as one; another owner is a plain command target (see the header).
    if (owner->IsKindOf(RUNTIME_CLASS(CFrameWnd))) OnUpdateCmdUI(static_cast<CFrameWnd*>(owner), static_cast<BOOL>(wParam));
    else UpdateItems(owner, static_cast<BOOL>(wParam));
    return 0;
}

void CControlBar::UpdateItems(CCmdTarget*, BOOL) {}

// Child messages are taken out before CWnd::WindowProc sees them. They are sent on, not posted, so
// that the owner's result gets back to the child, which some notifications depend on.
LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND || (message == WM_NOTIFY && lParam)) {
        // The child's own object first (reflection), then the owner.
        LRESULT result = 0;
        if (ReflectChildNotify(message, wParam, lParam, &result)) return result;
        CWnd* owner = GetOwner();
        if (owner && owner->m_hWnd) return ::SendMessage(owner->m_hWnd, message, wParam, lParam);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void AfxOnUpdateKeyIndicator(CCmdUI* pCmdUI) {
    int vk = 0;
    switch (pCmdUI->m_nID) {
        case ID_INDICATOR_CAPS: vk = VK_CAPITAL; break;
        case ID_INDICATOR_NUM: vk = VK_NUMLOCK; break;
        case ID_INDICATOR_SCRL: vk = VK_SCROLL; break;
        default: return;
    }
    // The low bit of GetKeyState is the toggle state, the high bit whether the key is held down;
    // only the toggle counts here. A status-bar pane disabled this way shows empty.
    pCmdUI->Enable((::GetKeyState(vk) & 1) ? TRUE : FALSE);
}

// ---- The control wrappers ----

BOOL CToolBarCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    if (!CWnd::Create(TOOLBARCLASSNAME, nullptr, dwStyle, rect, pParentWnd, nID)) return FALSE;
    // The toolbar must know the TBBUTTON size before any button is added.
    SetButtonStructSize(sizeof(TBBUTTON));
    return TRUE;
}

int CToolBarCtrl::AddBitmap(int nNumButtons, CBitmap* pBitmap) {
    // With a null instance the second field is read as a bitmap handle, not as a resource id.
    TBADDBITMAP ab{nullptr, reinterpret_cast<UINT_PTR>(pBitmap ? pBitmap->GetSafeHandle() : nullptr)};
    return static_cast<int>(SendMessage(TB_ADDBITMAP, static_cast<WPARAM>(nNumButtons), reinterpret_cast<LPARAM>(&ab)));
}

BOOL CStatusBarCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(STATUSCLASSNAME, nullptr, dwStyle, rect, pParentWnd, nID);
}

CString CStatusBarCtrl::GetText(int nPane, int* pType) const {
    // The reply packs two values: 0x02000005 is a text of 5 characters with the type 0x0200.
    const LRESULT n = SendMessage(SB_GETTEXTLENGTH, static_cast<WPARAM>(nPane));
    CString text;
    const int len = LOWORD(n);
    SendMessage(SB_GETTEXT, static_cast<WPARAM>(nPane), reinterpret_cast<LPARAM>(text.GetBuffer(len + 1)));
    text.ReleaseBuffer(len);
    if (pType) *pType = HIWORD(n);
    return text;
}

int CStatusBarCtrl::GetTextLength(int nPane, int* pType) const {
    const LRESULT n = SendMessage(SB_GETTEXTLENGTH, static_cast<WPARAM>(nPane));
    if (pType) *pType = HIWORD(n);
    return LOWORD(n);
}
