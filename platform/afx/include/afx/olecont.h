// The control container: a window of the class library that hosts ActiveX controls (in-process,
// windowed, on the window's own thread). CWnd::CreateControl (afx/wnd.h) makes the parent's
// COleControlContainer on first use and one COleControlSite per control; the site is the control's
// client site, in-place site, control site and ambient-property dispatch, and the container serves
// the in-place frame (IOleInPlaceFrame, the top-level window of the container window).
//
// Decisions:
// - Creation order: CLSIDFromProgID (names without case), CoCreateInstance(IID_IUnknown),
//   IOleObject (none: E_NOINTERFACE), GetMiscStatus; SetClientSite before InitNew/Load when the
//   control asks for it (OLEMISC_SETCLIENTSITEFIRST), after it otherwise; the event sink advised
//   (IProvideClassInfo2's default source, else none); SetExtent in HIMETRIC (MulDiv(px, 2540, 96));
//   with the container in design mode, OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE); in-place
//   activation (DoVerb(OLEIVERB_INPLACEACTIVATE)) when WS_VISIBLE is asked and the control is not
//   invisible at run time (in design mode every control is visible); the wrapper takes the control's
//   window (m_hWnd, m_pCtrlSite: the wrapper is not put in the handle map, the control's own object
//   may be there), its id and WS_TABSTOP (not for OLEMISC_ACTSLIKELABEL); GetControlInfo once.
// - No document window: GetWindowContext gives the frame and a NULL UI window (one window holds the
//   controls, as a single-document container does). Menus are not merged (S_OK, nothing done),
//   border space is refused (INPLACE_E_NOTOOLSPACE). The frame's accelerator table is what
//   SetFrameAccelerators gave (NULL by default).
// - The site takes the control window's real rectangle after every SetObjectRects; a call of
//   OnPosRectChange made while the site itself moves the control only records the rectangle.
// - Keyboard: the class library's pre-translation walk does not enter a hosted control's windows;
//   a message of a window inside a control is offered once to the container's UI-active object
//   (IOleInPlaceActiveObject::TranslateAccelerator) and, unless it took it, the walk goes on from the
//   container window. At the container window the container looks for mnemonics (Alt+key of a
//   control's CONTROLINFO: IOleControl::OnMnemonic) and keeps Enter/Esc from the dialog manager while
//   the focus is inside a control that eats them (the key is dispatched to the focus window).
// - Focus: when the focus moves to a window outside the UI-active control, the control is
//   UI-deactivated (IOleInPlaceObject::UIDeactivate). Only one control per container is UI-active:
//   activating another first UI-deactivates the old one.
// - Ambient properties: BACKCOLOR (COLOR_WINDOW as a system colour), DISPLAYNAME (the name given to
//   CreateControl), FORECOLOR (COLOR_WINDOWTEXT), LOCALEID (the user's), MESSAGEREFLECT FALSE,
//   USERMODE (SetAmbientUserMode, TRUE by default), UIDEAD, SHOWGRABHANDLES, SHOWHATCHING,
//   DISPLAYASDEFAULT FALSE, SUPPORTSMNEMONICS TRUE; FONT and the rest DISP_E_MEMBERNOTFOUND.
// - Teardown (DestroyWindow of the wrapper; every site in reverse creation order at the container
//   window's WM_DESTROY, before its children go): UIDeactivate, InPlaceDeactivate, Unadvise of the
//   sink, Close(OLECLOSE_NOSAVE), SetClientSite(NULL), then the site lets go of its interfaces, the
//   IOleObject last.
// - Events: the site's sink answers the control's default source IID and IDispatch; its Invoke goes
//   to the container window's OnCmdMsg(control id, CN_EVENT, AFX_EVENT*, NULL), where the event sink
//   map (BEGIN_EVENTSINK_MAP, ON_EVENT) finds the handler; arguments are changed to the handler's
//   VTS_ types (VariantChangeType) and passed as the dispatch maps pass them (afx/olesrv.h). An event
//   without a handler answers S_OK.
// - Left out: licensing (a license key must be NULL: E_INVALIDARG), storages (bStorage TRUE:
//   E_NOTIMPL), windowless controls, the extended control, message reflection, ISimpleFrameSite,
//   nested containers inside controls (the walk leaves the first control it meets).
#pragma once

#include "afx/olesrv.h"
#include "afx/wnd.h"
#include "com/olectl.h"

#include <vector>

class CFile;
class COleControlSite;

// The code of OnCmdMsg for an event of a hosted control (pExtra: AFX_EVENT*).
#define CN_EVENT (-2)

struct AFX_EVENT {
    DISPID m_dispid;
    DISPPARAMS* m_pDispParams;
    EXCEPINFO* m_pExcepInfo;
    UINT* m_puArgError;
    HRESULT m_hResult;  // what the sink answers the control (S_OK unless the handler's call failed)
};

struct AFX_EVENTSINKMAP_ENTRY {
    UINT nCtlID;          // 0 with lpszParams NULL ends the map
    DISPID dispid;
    LPCSTR lpszParams;    // VTS_ codes
    HRESULT (*pfn)(CCmdTarget*, rwd::com::DispCall&);
};

struct AFX_EVENTSINKMAP {
    const AFX_EVENTSINKMAP* (*pfnGetBaseMap)();  // NULL for CWnd's own (empty) map
    const AFX_EVENTSINKMAP_ENTRY* lpEntries;
};

#define DECLARE_EVENTSINK_MAP()                                  \
protected:                                                       \
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();        \
    const AFX_EVENTSINKMAP* GetEventSinkMap() const override;    \
                                                                 \
private:

#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                              \
    const AFX_EVENTSINKMAP* theClass::GetEventSinkMap() const { return GetThisEventSinkMap(); } \
    const AFX_EVENTSINKMAP* theClass::GetThisEventSinkMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                          \
        using TheBaseClass [[maybe_unused]] = baseClass;                                      \
        static const AFX_EVENTSINKMAP_ENTRY _eventsinkEntries[] = {

// Handler: void or BOOL pfnHandler(params of the VTS_ list).
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams)                           \
    {static_cast<UINT>(id), static_cast<DISPID>(dispid), vtsParams,                     \
     &::rwd::afx::disp_invoke<ThisClass, &theClass::pfnHandler>},

#define END_EVENTSINK_MAP()                                                                       \
    {0, 0, nullptr, nullptr}                                                                      \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_EVENTSINKMAP eventsinkMap = {&TheBaseClass::GetThisEventSinkMap, &_eventsinkEntries[0]}; \
    return &eventsinkMap;                                                                         \
    }

// One hosted control (made by COleControlContainer::CreateControl; the container owns it).
class COleControlSite {
public:
    COleControlContainer* m_pCtrlCont;
    CWnd* m_pWndCtrl;   // the wrapper (NULL once it was let go)
    HWND m_hWnd;        // the control's window (NULL for a control without one)
    UINT m_nID;
    CRect m_rect;       // in the container window's client coordinates
    CLSID m_clsid;
    DWORD m_dwMiscStatus;
    CONTROLINFO m_ctlInfo;

    // The control's IUnknown, without a reference (NULL after teardown).
    virtual LPUNKNOWN GetControlUnknown() = 0;
    virtual HRESULT DoVerb(LONG nVerb, LPMSG lpMsg = nullptr) = 0;
    virtual BOOL IsInPlaceActive() const = 0;
    virtual BOOL IsUIActive() const = 0;
    // The teardown (see the header's notes); the site goes when the last reference does.
    virtual void DestroyControl() = 0;
    // Moves the control (container client coordinates): SetObjectRects, then the real rectangle.
    virtual void MoveWindow(const RECT& rect) = 0;

protected:
    COleControlSite();
    virtual ~COleControlSite();
};

class COleControlContainer {
public:
    explicit COleControlContainer(CWnd* pWnd);
    ~COleControlContainer();
    COleControlContainer(const COleControlContainer&) = delete;
    COleControlContainer& operator=(const COleControlContainer&) = delete;

    // Creates a control in pWndCtrl (the wrapper). The HRESULT of the first step that failed;
    // everything made is released then.
    HRESULT CreateControl(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                          UINT nID, CFile* pPersist = nullptr, BOOL bStorage = FALSE, BSTR bstrLicKey = nullptr,
                          COleControlSite** ppNewSite = nullptr);

    // The ambient user mode (FALSE: design mode). Changing it tells every control.
    void SetAmbientUserMode(BOOL bUserMode);
    BOOL GetAmbientUserMode() const { return m_bUserMode; }
    // The accelerator table given to controls in OLEINPLACEFRAMEINFO.
    void SetFrameAccelerators(HACCEL hAccel, UINT nEntries) {
        m_hAccel = hAccel;
        m_nAccel = nEntries;
    }

    COleControlSite* FindItem(UINT nID) const;
    COleControlSite* GetUIActiveSite() const { return m_pSiteUIActive; }
    size_t GetSiteCount() const { return m_sites.size(); }

    // Mnemonics and eats-Return/Escape (from the pre-translation walk at the container window).
    BOOL PreTranslateMessage(MSG* pMsg);
    // Every site, newest first (the container window's WM_DESTROY).
    void DestroyAllControls();

    CWnd* m_pWnd;

    // Used by the sites.
    void AddSite(COleControlSite* pSite);
    void RemoveSite(COleControlSite* pSite);
    void SetUIActiveSite(COleControlSite* pSite) { m_pSiteUIActive = pSite; }
    IOleInPlaceFrame* GetFrame() const { return m_pFrame; }
    HACCEL m_hAccel;
    UINT m_nAccel;

private:
    BOOL m_bUserMode;
    COleControlSite* m_pSiteUIActive;
    std::vector<COleControlSite*> m_sites;  // creation order; each holds a reference of the site
    IOleInPlaceFrame* m_pFrame;              // the frame object (its own reference count)
};

// Accepted and nothing else: a window's control container is made on its first CreateControl.
void AfxEnableControlContainer();

namespace rwd::afx {
// The HRESULT of the calling thread's last CWnd::CreateControl (S_OK after a success).
HRESULT last_create_control_result();
// Live objects of the container layer (tests): sites, event sinks, containers.
size_t live_control_sites();
size_t live_event_sinks();
// HIMETRIC (0.01 mm) and pixels at 96 pixels per inch; each size 1..4096 survives the round trip.
// Defined with the control classes (afx/olectl.h declares the same two).
LONG pixels_to_himetric(LONG px);
LONG himetric_to_pixels(LONG hm);
}  // namespace rwd::afx
