// The stand-alone console control VRwdUdCtrl ("Orvik.Rwd.Ud.Ctrl") and its property page
// VRwdUdPropPage ("Orvik.Rwd.Ud.PropPage"), and the About box CUdAboutDlg.
#pragma once

#include "afx/afx.h"
#include "afx/olectl.h"
#include "com/guid.h"
#include "panel.h"

// The type library VRWDUDLib 1.0 and its interfaces.
inline constexpr GUID LIBID_VRWDUDLib{0x515AC222, 0xB9E9, 0x11D1, {0x8E, 0x92, 0x00, 0xA0, 0xC9, 0x33, 0xF1, 0x8E}};
inline constexpr IID DIID__DVRwdUd{0x515AC223, 0xB9E9, 0x11D1, {0x8E, 0x92, 0x00, 0xA0, 0xC9, 0x33, 0xF1, 0x8E}};
inline constexpr IID DIID__DVRwdUdEvents{0x515AC224, 0xB9E9, 0x11D1, {0x8E, 0x92, 0x00, 0xA0, 0xC9, 0x33, 0xF1, 0x8E}};
constexpr WORD kVRwdUdTypeLibMajor = 1;
constexpr WORD kVRwdUdTypeLibMinor = 0;

// Activate when visible, set client site first, inside-out, cannot link inside, recompose on resize,
// simple frame (registered and answered; the platform's container has no simple-frame site).
constexpr DWORD kVRwdUdMiscStatus = 0x30191;

class VRwdUdCtrl : public COleControl {
    DECLARE_DYNCREATE(VRwdUdCtrl)
    DECLARE_OLECREATE_EX(VRwdUdCtrl)
    DECLARE_OLETYPELIB(VRwdUdCtrl)
    DECLARE_OLECTLTYPE(VRwdUdCtrl)
    DECLARE_PROPPAGEIDS(VRwdUdCtrl)
public:
    VRwdUdCtrl();
    ~VRwdUdCtrl() override;

    void AboutBox();

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect& rcInvalid) override;
    void DoPropExchange(CPropExchange* pPX) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    CUdPanelDlg& GetPanel() { return m_panel; }

protected:
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnSize(UINT nType, int cx, int cy);

    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
    DECLARE_MESSAGE_MAP()

private:
    CUdPanelDlg m_panel;
};

class VRwdUdPropPage : public COlePropertyPage {
    DECLARE_DYNCREATE(VRwdUdPropPage)
    DECLARE_OLECREATE_EX(VRwdUdPropPage)
public:
    VRwdUdPropPage();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

// Dialog 1: the title string 5, the lines strings 3 and 4.
class CUdAboutDlg : public CDialog {
public:
    CUdAboutDlg();

protected:
    BOOL OnInitDialog() override;
};
