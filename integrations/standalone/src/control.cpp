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

void VRwdUdCtrl::AboutBox() {
    CUdAboutDlg dlg;
    dlg.DoModal();
}

// Design-time rendering (and what a host sees where the panel does not cover the window).
void VRwdUdCtrl::OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) {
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
