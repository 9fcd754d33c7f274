// A frame's part in its control bars: the edges that take bars, docking a bar at one, showing and
// hiding a bar (afx/frame.h).
#include "afx/controlbar.h"
#include "afx/frame.h"
#include "afx/layout.h"

namespace {
// The alignment a dock-bar id stands for (0 for an id that names no edge).
DWORD alignment_of(UINT nDockBarID) {
    switch (nDockBarID) {
    case AFX_IDW_DOCKBAR_TOP: return CBRS_ALIGN_TOP;
    case AFX_IDW_DOCKBAR_BOTTOM: return CBRS_ALIGN_BOTTOM;
    case AFX_IDW_DOCKBAR_LEFT: return CBRS_ALIGN_LEFT;
    case AFX_IDW_DOCKBAR_RIGHT: return CBRS_ALIGN_RIGHT;
    default: return 0;
    }
}
}  // namespace

void CFrameWnd::EnableDocking(DWORD dwDockStyle) { m_dwDockStyle = dwDockStyle & CBRS_ALIGN_ANY; }

void CFrameWnd::DockControlBar(CControlBar* pBar, UINT nDockBarID, LPCRECT) {
    if (!pBar) return;
    const DWORD allowed = pBar->GetDockStyle() & m_dwDockStyle;
    DWORD align = 0;
    if (nDockBarID == 0) {
        for (DWORD side : {CBRS_ALIGN_TOP, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_LEFT, CBRS_ALIGN_RIGHT}) {
            if (allowed & side) {
                align = side;
                break;
            }
        }
    } else {
        align = alignment_of(nDockBarID) & allowed;
    }
    if (!align) return;
    pBar->SetBarStyle((pBar->GetBarStyle() & ~static_cast<DWORD>(CBRS_ALIGN_ANY)) | align);
    pBar->m_pDockSite = this;
    RecalcLayout();
}

void CFrameWnd::ShowControlBar(CControlBar* pBar, BOOL bShow, BOOL bDelay) {
    if (!pBar || !pBar->m_hWnd) return;
    pBar->ShowWindow(bShow ? SW_SHOWNOACTIVATE : SW_HIDE);
    if (bDelay) DelayRecalcLayout();
    else RecalcLayout();
}
