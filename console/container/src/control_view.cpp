// The container's control view: one instrumentation control, created by class when the view is made,
// initialised once with the node's KdxControlInitPath, refreshed on F5.
#include "afx/olecont.h"
#include "views.h"

IMPLEMENT_DYNCREATE(CQuorControlView, CScrollView)

BEGIN_MESSAGE_MAP(CQuorControlView, CScrollView)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CQuorControlView::~CQuorControlView() {
    if (m_pKdxControl) m_pKdxControl->Release();
    m_pKdxControl = nullptr;
}

BOOL CQuorControlView::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CScrollView::PreCreateWindow(cs)) return FALSE;
    // Hidden until the control is initialised; a control parent, so Tab enters and leaves its pages.
    cs.style = WS_CHILD;
    cs.dwExStyle |= WS_EX_CONTROLPARENT;
    return TRUE;
}

int CQuorControlView::OnCreate(LPCREATESTRUCT lpcs) {
    // The frame's pane replacement is the one maker of control views, with its extended context.
    if (const auto* context = static_cast<const CQuorCreateContext*>(lpcs->lpCreateParams); context && context->m_pClsid)
        m_clsid = *context->m_pClsid;
    if (CScrollView::OnCreate(lpcs) == -1) return -1;
    const CRect one(lpcs->x, lpcs->y, lpcs->x + 1, lpcs->y + 1);
    if (!m_wndControl.CreateControl(m_clsid, nullptr, WS_CHILD | WS_VISIBLE, one, this, 0)) return -1;
    // The size the control chose for itself, in view coordinates.
    CRect natural(0, 0, 0, 0);
    if (m_wndControl.m_hWnd) {
        m_wndControl.GetWindowRect(&natural);
        ScreenToClient(&natural);
    }
    m_rectNatural = natural;
    m_wndControl.MoveWindow(lpcs->x, lpcs->y, lpcs->cx, lpcs->cy);
    SetScrollSizes(MM_TEXT, CSize(m_rectNatural.Width(), m_rectNatural.Height()));
    return 0;
}

void CQuorControlView::OnSize(UINT nType, int cx, int cy) {
    if (m_wndControl.m_hWnd) {
        CRect r;
        m_wndControl.GetWindowRect(&r);
        ScreenToClient(&r);
        m_wndControl.MoveWindow(r.left, r.top, cx, cy);
    }
    CScrollView::OnSize(nType, cx, cy);
}

BOOL CQuorControlView::OnEraseBkgnd(CDC* pDC) {
    HDC dc = pDC ? pDC->GetSafeHdc() : nullptr;
    if (!dc) return TRUE;
    HBRUSH brush = ::CreateSolidBrush(RGB(1, 0, 0));
    ::UnrealizeObject(brush);
    // The whole client area: in MM_TEXT the viewport's extent is (1, 1), which would paint one pixel.
    RECT r;
    ::GetClientRect(m_hWnd, &r);
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
    return TRUE;
}

HRESULT CQuorControlView::InitControl(BSTR path, long emcContext) {
    CWaitCursor wait;  // ended on every way out, an exception's too
    try {
        IUnknown* unk = m_wndControl.GetControlUnknown();
        IKdxControl* kdx = nullptr;
        const HRESULT hr = unk ? unk->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx)) : E_FAIL;
        if (m_pKdxControl) m_pKdxControl->Release();
        m_pKdxControl = SUCCEEDED(hr) ? kdx : nullptr;
        if ((FAILED(hr) && hr != E_NOINTERFACE) || !m_pKdxControl) return E_FAIL;
        const HRESULT init = m_pKdxControl->Init(path, emcContext);
        if (FAILED(init)) return init;
        ShowWindow(SW_SHOW);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CQuorControlView::RefreshControl(long delay) {
    if (!m_pKdxControl) return E_FAIL;
    return m_pKdxControl->Refresh(delay);
}

void CQuorControlView::OnDestroy() {
    if (m_pKdxControl) m_pKdxControl->Release();
    m_pKdxControl = nullptr;
    CScrollView::OnDestroy();
}
