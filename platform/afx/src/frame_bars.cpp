// A frame's part in its control bars: the edges that take bars, docking a bar at one, showing and
// hiding a bar (afx/frame.h).
#include "afx/controlbar.h"
#include "afx/frame.h"
#include "afx/layout.h"
#include "afx/string.h"
#include "ui/controls/tooltip.h"

namespace {
// The alignment a dock-bar id stands for (0 for an id that names no edge).
DWORD alignment_of(UINT nDockBarID) {
    // The result is a single alignment bit. DockControlBar masks it with the permitted edges, so
    // the 0 for an unknown id ends in no docking at all.
    switch (nDockBarID) {
    case AFX_IDW_DOCKBAR_TOP: return CBRS_ALIGN_TOP;
    case AFX_IDW_DOCKBAR_BOTTOM: return CBRS_ALIGN_BOTTOM;
    case AFX_IDW_DOCKBAR_LEFT: return CBRS_ALIGN_LEFT;
    case AFX_IDW_DOCKBAR_RIGHT: return CBRS_ALIGN_RIGHT;
    default: return 0;
    }
}
}  // namespace

// Keeps only the edge bits, so that m_dwDockStyle can be compared directly with a bar's dock
// style.
void CFrameWnd::EnableDocking(DWORD dwDockStyle) { m_dwDockStyle = dwDockStyle & CBRS_ALIGN_ANY; }

void CFrameWnd::DockControlBar(CControlBar* pBar, UINT nDockBarID, LPCRECT) {
    if (!pBar) return;
    // An edge counts only when both the bar and the frame permit it.
    const DWORD allowed = pBar->GetDockStyle() & m_dwDockStyle;
    DWORD align = 0;
    if (nDockBarID == 0) {
        // Without a named edge the first permitted one in this order is taken: a bar allowed at
        // the left and the bottom goes to the bottom.
        for (DWORD side : {CBRS_ALIGN_TOP, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_LEFT, CBRS_ALIGN_RIGHT}) {
            if (allowed & side) {
                align = side;
                break;
            }
        }
    } else {
        align = alignment_of(nDockBarID) & allowed;
    }
    // An edge that is not permitted leaves the bar as it was, with no move to another edge.
    if (!align) return;
    // Only the edge bits are exchanged; tooltip, fly-by and other style bits survive.
    pBar->SetBarStyle((pBar->GetBarStyle() & ~static_cast<DWORD>(CBRS_ALIGN_ANY)) | align);
    pBar->m_pDockSite = this;
    RecalcLayout();
}

void CFrameWnd::ShowControlBar(CControlBar* pBar, BOOL bShow, BOOL bDelay) {
    if (!pBar || !pBar->m_hWnd) return;
    pBar->ShowWindow(bShow ? SW_SHOWNOACTIVATE : SW_HIDE);
    // Delaying lets several bars be switched with a single layout at idle time.
    if (bDelay) DelayRecalcLayout();
    else RecalcLayout();
}

BOOL CFrameWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr && (hdr->code == TTN_GETDISPINFOA || hdr->code == TTN_SHOW || hdr->code == TTN_POP)) {
        // The bar is the toolbar among the frame's children whose tooltip this is.
        CControlBar* bar = nullptr;
        for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child && !bar; child = ::GetWindow(child, GW_HWNDNEXT)) {
            auto* toolbar = dynamic_cast<CToolBar*>(CWnd::FromHandlePermanent(child));
            // The notice names the tooltip window, so each toolbar is asked for its tooltip and
            // the handles are compared.
            if (toolbar && reinterpret_cast<HWND>(::SendMessage(child, TB_GETTOOLTIPS, 0, 0)) == hdr->hwndFrom) bar = toolbar;
        }
        // When no toolbar matches, the style is 0, both tests below fail and the base class gets
        // the notice.
        const DWORD style = bar ? bar->GetBarStyle() : 0;
        const UINT nID = static_cast<UINT>(hdr->idFrom);
        if (hdr->code == TTN_GETDISPINFOA && (style & CBRS_TOOLTIPS)) {
            auto* info = reinterpret_cast<NMTTDISPINFOA*>(hdr);
            CString full, tip;
            if (nID != 0 && full.LoadString(nID)) {
                const int nl = full.Find('\n');
                // Takes the part after the line break: "Open a file\nOpen" shows "Open". Without a
                // break the tip stays empty.
                if (nl >= 0) tip = full.Mid(nl + 1);
            }
            // At most the buffer less one byte, never splitting a UTF-8 sequence.
            int n = tip.GetLength();
            const int room = static_cast<int>(sizeof info->szText) - 1;
            // szText holds 80 bytes, so room is 79. If a two-byte character sits at 78 and 79, the
            // byte at 79 is a continuation byte and n steps back to 78, leaving that character
            // out.
            if (n > room) {
                n = room;
                while (n > 0 && (static_cast<unsigned char>(tip[n]) & 0xC0) == 0x80) --n;
            }
            memcpy(info->szText, static_cast<LPCSTR>(tip), static_cast<size_t>(n));
            info->szText[n] = '\0';
            info->lpszText = info->szText;
            if (pResult) *pResult = 0;
            return TRUE;
        }
        if ((hdr->code == TTN_SHOW || hdr->code == TTN_POP) && (style & CBRS_FLYBY)) {
            // Showing the tip also puts the button's message in the status bar, and hiding it
            // brings back the idle message.
            m_nIDTracking = hdr->code == TTN_SHOW ? nID : AFX_IDS_IDLEMESSAGE;
            SetMessageText(m_nIDTracking);
            // Zero lets the tooltip appear at its usual place.
            if (pResult) *pResult = 0;
            return TRUE;
        }
    }
    return CWnd::OnNotify(wParam, lParam, pResult);
}
