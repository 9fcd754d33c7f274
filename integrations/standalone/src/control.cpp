// The control VRwdUdCtrl: registration, the About box method, drawing without a window and the
// persisted version stamp 1.0.
#include "control.h"

#include "resource.h"

IMPLEMENT_DYNCREATE(VRwdUdCtrl, COleControl)
IMPLEMENT_OLECREATE_EX(VRwdUdCtrl, "Orvik.Rwd.Ud.Ctrl", 0x515AC225, 0xB9E9, 0x11D1, 0x8E, 0x92, 0x00, 0xA0, 0xC9, 0x33,
                       0xF1, 0x8E)
IMPLEMENT_OLETYPELIB(VRwdUdCtrl, LIBID_VRWDUDLib, kVRwdUdTypeLibMajor, kVRwdUdTypeLibMinor)
IMPLEMENT_OLECTLTYPE(VRwdUdCtrl, IDS_VRWDUD, kVRwdUdMiscStatus)
BEGIN_PROPPAGEIDS(VRwdUdCtrl, 1)
    PROPPAGEID(VRwdUdPropPage::guid)
END_PROPPAGEIDS(VRwdUdCtrl)

BOOL VRwdUdCtrl::VRwdUdCtrlFactory::UpdateRegistry(BOOL bRegister) {
    if (!bRegister) return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_VRWDUD, IDB_VRWDUD,
                                      afxRegInsertable | afxRegApartmentThreading, kVRwdUdMiscStatus,
                                      LIBID_VRWDUDLib, kVRwdUdTypeLibMajor, kVRwdUdTypeLibMinor);
}

VRwdUdCtrl::VRwdUdCtrl() { InitializeIIDs(&DIID__DVRwdUd, &DIID__DVRwdUdEvents); }

VRwdUdCtrl::~VRwdUdCtrl() = default;

// The panel is made after the base handling, as a child covering the control; the control's
// natural size is the panel template's.
int VRwdUdCtrl::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (COleControl::OnCreate(lpCreateStruct) == -1) return -1;
    if (!m_panel.CreatePanel(this)) return -1;
    const CSize first = m_panel.GetFirstSize();
    m_panel.ShowWindow(SW_SHOW);
    SetControlSize(first.cx, first.cy);
    return 0;
}

void VRwdUdCtrl::OnSize(UINT nType, int cx, int cy) {
    Default();
    (void)nType;
    if (m_panel.GetSafeHwnd()) m_panel.MoveWindow(0, 0, cx, cy);
}

// Tab and Shift+Tab cycle the panel's tab stops and are consumed, so the keyboard never takes the
// focus out of the control; with no focus they are consumed and do nothing.
BOOL VRwdUdCtrl::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_TAB && m_panel.GetSafeHwnd()) {
        HWND focus = ::GetFocus();
        if (focus) {
            const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            HWND next = ::GetNextDlgTabItem(m_panel.GetSafeHwnd(), focus, back ? TRUE : FALSE);
            if (next) ::SetFocus(next);
        }
        return TRUE;
    }
    // Esc and Enter inside the panel end nothing (the panel's OK and Cancel do nothing) and are not
    // passed to the host, whose dialog keys would act on its own buttons.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN) &&
        m_panel.GetSafeHwnd() && ::IsChild(m_panel.GetSafeHwnd(), pMsg->hwnd))
        return TRUE;
    return COleControl::PreTranslateMessage(pMsg);
}

void VRwdUdCtrl::AboutBox() {
    CUdAboutDlg dlg;
    dlg.DoModal();
}

// Design-time rendering (and what a host sees where the panel does not cover the window).
void VRwdUdCtrl::OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) {
    // With its window the control shows the panel, which covers it.
    if (m_panel.GetSafeHwnd()) return;
    CBrush white;
    white.CreateSolidBrush(RGB(255, 255, 255));
    pDC->FillRect(&rcBounds, &white);
    pDC->Ellipse(rcBounds.left, rcBounds.top, rcBounds.right, rcBounds.bottom);
}

// The only persisted state: the version stamp 1.0 (major in the high word).
void VRwdUdCtrl::DoPropExchange(CPropExchange* pPX) {
    ExchangeVersion(pPX, MAKELONG(0, 1));
}

BEGIN_MESSAGE_MAP(VRwdUdCtrl, COleControl)
    ON_WM_CREATE()
    ON_WM_SIZE()
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(VRwdUdCtrl, COleControl)
    DISP_FUNCTION_ID(VRwdUdCtrl, "AboutBox", DISPID_ABOUTBOX, AboutBox, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(VRwdUdCtrl, COleControl)
END_EVENT_MAP()

// ---- The property page "General": nothing to exchange ----

IMPLEMENT_DYNCREATE(VRwdUdPropPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(VRwdUdPropPage, "Orvik.Rwd.Ud.PropPage", 0x515AC226, 0xB9E9, 0x11D1, 0x8E, 0x92, 0x00, 0xA0,
                       0xC9, 0x33, 0xF1, 0x8E)

BOOL VRwdUdPropPage::VRwdUdPropPageFactory::UpdateRegistry(BOOL bRegister) {
    if (!bRegister) return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), m_clsid, IDS_VRWDUD_PPG);
}

VRwdUdPropPage::VRwdUdPropPage() : COlePropertyPage(IDD_PROPPAGE_VRWDUD, IDS_VRWDUD_PPG_CAPTION) {}

void VRwdUdPropPage::DoDataExchange(CDataExchange* pDX) { DDP_PostProcessing(pDX); }
