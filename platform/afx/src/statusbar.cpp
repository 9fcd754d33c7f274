// CStatusBar: a "msctls_statusbar32" window as a control bar; panes of indicators, pane 0 the
// message pane, updated from the owner's command-UI handlers (the key indicators from the keys).
#include <algorithm>

#include "afx/controlbar.h"
#include "afx/frame.h"
#include "cmdui_forms.h"
#include "ui/ui.h"

// Keeps a list of panes beside a common-controls status window and sends changes in that list on
// to the control. The list is the source: a setter alters the Pane first, then update_parts sends
// the right edges of the parts and show_pane sends one pane's text and drawing type. SetIndicators
// builds the list and needs the window to exist; the pane functions then take an index into it. A
// resize works out the edges again, and command-UI updates reach the panes through UpdateItems.
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

BEGIN_MESSAGE_MAP(CStatusBar, CControlBar)
    ON_WM_SIZE()
    ON_MESSAGE(WM_SETTEXT, OnSetText)
    ON_MESSAGE(WM_GETTEXT, OnGetText)
    ON_MESSAGE(WM_GETTEXTLENGTH, OnGetTextLength)
END_MESSAGE_MAP()

namespace {
// The control's layout (ui/controls/statusbar.h): borders above and below, the gap between parts,
// the text's indent on each side of a part.
constexpr int kBorderY = 2, kBetween = 2, kTextIndent = 3;
}  // namespace

CStatusBar::CStatusBar() = default;

CStatusBar::~CStatusBar() { m_ctrl.m_hWnd = nullptr; }  // the wrapper never owns the window

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) { return CreateEx(pParentWnd, 0, dwStyle, nID); }

BOOL CStatusBar::CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, UINT nID) {
    // The bar is created as a child, so the parent must already have its window.
    if (!pParentWnd || !pParentWnd->m_hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The bar places the control; the control neither moves nor sizes itself.
    const DWORD style = SplitBarStyle(dwStyle) | (dwCtrlStyle & 0xFFFF) | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
    return CWnd::CreateEx(0, STATUSCLASSNAME, nullptr, style | WS_CHILD, CRect(0, 0, 0, 0), pParentWnd, nID);
}

// Measures in pixels with the control's own font. WM_GETFONT gives null when no font was set, and
// DEFAULT_GUI_FONT then stands in. A missing window and null or empty text measure 0.
int CStatusBar::text_width(LPCSTR text) const {
    if (!m_hWnd || !text || !*text) return 0;
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT));
    HGDIOBJ old = ::SelectObject(dc, font ? font : ::GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    ::GetTextExtentPoint32(dc, text, static_cast<int>(strlen(text)), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    return size.cx;
}

BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount) {
    // A status window takes at most 256 parts, which also keeps each index within the low byte
    // that SB_SETTEXT reserves for it.
    if (!m_hWnd || nIDCount < 0 || (nIDCount > 0 && !lpIDArray) || nIDCount > 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL all = TRUE;
    // Replaces the whole list, so texts, styles and widths set on earlier panes are gone.
    m_panes.assign(static_cast<size_t>(nIDCount), Pane{});
    for (int i = 0; i < nIDCount; ++i) {
        Pane& p = m_panes[static_cast<size_t>(i)];
        p.id = lpIDArray[i];
        // A separator has no string to load; its text stays empty and its width 0.
        if (p.id != ID_SEPARATOR && !p.text.LoadString(p.id)) {
            p.text.Empty();
            all = FALSE;  // an indicator without its string: an empty pane
        }
        p.cxText = text_width(p.text);
    }
    // The first pane is the message pane: it takes what the others leave.
    if (!m_panes.empty()) m_panes[0].style = SBPS_NOBORDERS | SBPS_STRETCH;
    m_nCount = nIDCount;
    update_parts();
    for (int i = 0; i < nIDCount; ++i) show_pane(i);
    return all;
}

// Turns pane widths into the right edges SB_SETPARTS expects. With a client width of 300, a
// stretching pane 0 and two panes of text width 30 and 20, fixed is 2 + 38 + 28 = 68 and spare is
// 232, so the edges are 232, 270 and 298. Must run after a change to the number of panes, a width
// or the stretch style.
void CStatusBar::update_parts() {
    if (!m_hWnd) return;
    RECT rc{};
    GetClientRect(&rc);
    const int n = static_cast<int>(m_panes.size());
    if (n == 0) return;
    int fixed = 0;
    for (const Pane& p : m_panes) {
        if (!(p.style & SBPS_STRETCH)) fixed += p.cxText + 2 * kTextIndent;
        fixed += kBetween;
    }
    // A window narrower than the fixed panes leaves the stretching pane 0 wide, never negative.
    const int spare = std::max(0, static_cast<int>(rc.right) - fixed);
    std::vector<int> rights(static_cast<size_t>(n));
    int right = 0;
    bool stretched = false;
    for (int i = 0; i < n; ++i) {
        const Pane& p = m_panes[static_cast<size_t>(i)];
        int width = p.cxText + 2 * kTextIndent;
        if ((p.style & SBPS_STRETCH) && !stretched) {
            width = spare;  // the first stretching pane takes the spare room
            stretched = true;
        }
        right += width;
        rights[static_cast<size_t>(i)] = right;
        right += kBetween;
    }
    SendMessage(SB_SETPARTS, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(rights.data()));
}

// Sends the stored text and style of one pane to the control. The index must already be checked.
// The drawing type shares the WPARAM with the index, so the mask keeps the stretch and disabled
// bits, which are handled here, out of the message.
void CStatusBar::show_pane(int nIndex) {
    const Pane& p = m_panes[static_cast<size_t>(nIndex)];
    const UINT type = p.style & (SBT_NOBORDERS | SBT_POPOUT | SBT_OWNERDRAW);
    // A disabled pane shows nothing.
    SendMessage(SB_SETTEXT, static_cast<WPARAM>(nIndex) | type,
                reinterpret_cast<LPARAM>((p.style & SBPS_DISABLED) ? "" : static_cast<LPCSTR>(p.text)));
}

// The first match wins when several panes share an ID, as separators do.
int CStatusBar::CommandToIndex(UINT nIDFind) const {
    for (size_t i = 0; i < m_panes.size(); ++i)
        if (m_panes[i].id == nIDFind) return static_cast<int>(i);
    return -1;
}

UINT CStatusBar::GetItemID(int nIndex) const { return valid(nIndex) ? m_panes[static_cast<size_t>(nIndex)].id : 0; }

void CStatusBar::GetItemRect(int nIndex, LPRECT lpRect) const {
    if (!valid(nIndex) || !SendMessage(SB_GETRECT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpRect)))
        ::SetRectEmpty(lpRect);
}

// Stores the text and, if bUpdate is set, shows it. The pane keeps its width: cxText is not
// measured again, so a longer text does not move the parts. Null counts as empty text.
BOOL CStatusBar::SetPaneText(int nIndex, LPCSTR lpszNewText, BOOL bUpdate) {
    if (!valid(nIndex)) return FALSE;
    Pane& p = m_panes[static_cast<size_t>(nIndex)];
    const char* text = lpszNewText ? lpszNewText : "";
    if (p.text == text) return TRUE;  // nothing to show again
    p.text = text;
    if (bUpdate && m_hWnd) show_pane(nIndex);
    return TRUE;
}

CString CStatusBar::GetPaneText(int nIndex) const {
    return valid(nIndex) ? m_panes[static_cast<size_t>(nIndex)].text : CString();
}

void CStatusBar::GetPaneInfo(int nIndex, UINT& nID, UINT& nStyle, int& cxWidth) const {
    if (!valid(nIndex)) {
        nID = 0;
        nStyle = 0;
        cxWidth = 0;
        return;
    }
    const Pane& p = m_panes[static_cast<size_t>(nIndex)];
    nID = p.id;
    nStyle = p.style;
    cxWidth = p.cxText;
}

// Replaces ID, style and text width together and keeps the pane's text. cxWidth is the width of
// the text alone; update_parts adds the indents.
void CStatusBar::SetPaneInfo(int nIndex, UINT nID, UINT nStyle, int cxWidth) {
    if (!valid(nIndex)) return;
    Pane& p = m_panes[static_cast<size_t>(nIndex)];
    p.id = nID;
    p.style = nStyle;
    p.cxText = std::max(0, cxWidth);
    update_parts();
    show_pane(nIndex);
}

UINT CStatusBar::GetPaneStyle(int nIndex) const { return valid(nIndex) ? m_panes[static_cast<size_t>(nIndex)].style : 0; }

void CStatusBar::SetPaneStyle(int nIndex, UINT nStyle) {
    if (!valid(nIndex)) return;
    Pane& p = m_panes[static_cast<size_t>(nIndex)];
    if (p.style == nStyle) return;
    // XOR leaves the bits that differ, so the parts are laid out again only when the stretch bit
    // changes; other styles need just the pane redrawn.
    const bool widths = ((p.style ^ nStyle) & SBPS_STRETCH) != 0;
    p.style = nStyle;
    if (widths) update_parts();
    show_pane(nIndex);
}

// Sets the handle at each call, so the wrapper follows the bar's current window. The reference
// points to a member and must not outlive the bar.
CStatusBarCtrl& CStatusBar::GetStatusBarCtrl() const {
    m_ctrl.m_hWnd = m_hWnd;
    return m_ctrl;
}

CSize CStatusBar::CalcFixedLayout(BOOL bStretch, BOOL bHorz) {
    TEXTMETRIC tm{};
    if (m_hWnd) {
        HDC dc = ::GetDC(m_hWnd);
        HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT));
        HGDIOBJ old = ::SelectObject(dc, font ? font : ::GetStockObject(DEFAULT_GUI_FONT));
        ::GetTextMetrics(dc, &tm);
        ::SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
    }
    // The font's height, the borders above and below and the parts' edges.
    CSize size;
    // With a font height of 16 this gives 16 + 4 + 2 = 22 plus the bar's own top and bottom
    // borders. Without a window the font height counts as 0.
    size.cy = tm.tmHeight + 2 * kBorderY + 2 + m_cyTopBorder + m_cyBottomBorder;
    if (bStretch && bHorz) {
        size.cx = 32767;
    } else {
        size.cx = m_cxLeftBorder + m_cxRightBorder;
        for (const Pane& p : m_panes) size.cx += p.cxText + 2 * kTextIndent + kBetween;
    }
    return size;
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) { UpdateItems(pTarget, bDisableIfNoHndler); }

// Offers each pane to the target as a command-UI item. m_nIndex tells the item which pane it
// stands for, so it is set together with m_nID before each DoUpdate. The flag for disabling items
// without a handler is ignored.
void CStatusBar::UpdateItems(CCmdTarget* target, BOOL) {
    rwd::afx::CStatusCmdUI ui(this);
    ui.m_pOther = this;
    ui.m_nIndexMax = static_cast<UINT>(m_panes.size());
    for (size_t i = 0; i < m_panes.size(); ++i) {
        ui.m_nIndex = static_cast<UINT>(i);
        ui.m_nID = m_panes[i].id;
        // Only panes with a handler change; the key indicators follow their keys without one.
        if (!ui.DoUpdate(target, FALSE)) AfxOnUpdateKeyIndicator(&ui);
    }
}

// The control handles the new size first; the edges are then worked out from the new client width.
void CStatusBar::OnSize(UINT, int, int) {
    Default();
    update_parts();
}

// Once there are panes, the window text is the text of pane 0, for setting, reading and length
// alike.
LRESULT CStatusBar::OnSetText(WPARAM, LPARAM lParam) {
    if (m_panes.empty()) return Default();  // no panes yet: the control's own text
    return SetPaneText(0, reinterpret_cast<LPCSTR>(lParam));
}

LRESULT CStatusBar::OnGetText(WPARAM wParam, LPARAM lParam) {
    if (m_panes.empty()) return Default();
    auto* buf = reinterpret_cast<LPSTR>(lParam);
    const int room = static_cast<int>(wParam);
    if (!buf || room <= 0) return 0;
    const CString& text = m_panes[0].text;
    // One byte is kept for the NUL. If the cut falls inside a UTF-8 sequence it moves back to the
    // sequence's start: for the bytes 61 C3 A9 and room for 3, n goes from 2 to 1 and only the 61
    // is copied.
    int n = std::min(text.GetLength(), room - 1);
    while (n > 0 && n < text.GetLength() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // whole characters
    memcpy(buf, static_cast<LPCSTR>(text), static_cast<size_t>(n));
    buf[n] = '\0';
    return n;
}

LRESULT CStatusBar::OnGetTextLength(WPARAM, LPARAM) {
    if (m_panes.empty()) return Default();
    return m_panes[0].text.GetLength();
}
