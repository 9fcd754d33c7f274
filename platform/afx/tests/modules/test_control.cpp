// The test controls module: controls on COleControl that keep a journal of the calls they receive
// (readable as the Journal property), with a persisted caption and number, a method that fires N
// events, and IKdxControl. Variants: site first (0x20191, child buttons and an edit, its natural
// size asked from OnCreate, a minimum size), site last (misc status 0), invisible at run time with a
// window of its own made in its constructor (0x20491), and one without IKdxControl.
#include "afx/afx.h"
#include "afx/olectl.h"
#include "com/errorinfo.h"
#include "kdx/kdx_control.h"
#include "test_control.h"
#include "ui/ui.h"


// The controls' property page: the caption, bound by DDP_Text.
class CTestPropPage : public COlePropertyPage {
    DECLARE_DYNCREATE(CTestPropPage)
    DECLARE_OLECREATE_EX(CTestPropPage)
public:
    // The numbers are the resource ids of the page's dialog template and of its caption string.
    CTestPropPage() : COlePropertyPage(100, 6) {}
    void DoDataExchange(CDataExchange* pDX) override {
        DDP_Text(pDX, kTestPageCaptionEdit, m_caption, "Caption");
        // Has to follow the DDP_ calls: when the page is saving, it finishes passing the gathered
        // values to the control.
        DDP_PostProcessing(pDX);
    }
    CString m_caption;
};
IMPLEMENT_DYNCREATE(CTestPropPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(CTestPropPage, "AfxTestCtl.Page.1", 0x6A1E0C20, 0x2B3D, 0x4C11, 0x9A, 0x02, 0, 0, 0, 0, 0, 0xC1)
BOOL CTestPropPage::CTestPropPageFactory::UpdateRegistry(BOOL bRegister) {
    // Called for registering and unregistering alike. A property page has no ProgID to remove,
    // hence the null; 5 is the string id of the page's type name.
    if (!bRegister) return AfxOleUnregisterClass(m_clsid, nullptr);
    return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), m_clsid, 5);
}

// Base of the test controls. Overridden notifications append a line to m_journal and then, in most
// cases, go on to COleControl, so the journal shows the order of the container's calls without
// changing the outcome. The container reads it back through the Journal property.
class CTestCtl : public COleControl {
    DECLARE_DYNAMIC(CTestCtl)
    DECLARE_OLETYPELIB(CTestCtl)
    DECLARE_PROPPAGEIDS(CTestCtl)
public:
    explicit CTestCtl(bool ownWindow = false) {
        // Tells the base which interface is the control's dispatch and which one FireEvent reports
        // to; both are needed before a container connects.
        InitializeIIDs(&DIID_DAfxTestCtl, &DIID_DAfxTestCtlEvents);
        if (ownWindow) {
            // The window the control makes itself, long before any site: top-level, disabled.
            LPCSTR cls = AfxRegisterWndClass(CS_GLOBALCLASS);
            // The member initializers have already run, so handlers reached from inside this call
            // can use the journal. Only the CTestCtl part exists at this point, so messages
            // arriving now meet this class's handlers and not overrides further down.
            CreateEx(WS_EX_NOPARENTNOTIFY, cls, "AfxTestCtl pump", WS_POPUP | WS_DISABLED, 0, 0, 16, 16, nullptr,
                     nullptr);
            SetInitialSize(16, 16);
        }
    }

    // One call per line. Nothing in the class empties the journal, so a test sees the whole life
    // of the control.
    void Note(const CString& what) { m_journal += what + "\n"; }

    // ---- Properties and methods ----
    CString GetCaption() { return m_caption; }
    void SetCaption(LPCSTR s) {
        m_caption = s;
        // Marks the control as needing a save. The caption is also drawn, so it is invalidated
        // too; SetNumber can leave that out because OnDraw does not show the number.
        SetModifiedFlag();
        InvalidateControl();
    }
    long GetNumber() { return m_number; }
    void SetNumber(long n) {
        m_number = static_cast<LONG>(n);
        SetModifiedFlag();
    }
    CString GetJournal() { return m_journal; }
    long GetPumped() { return m_pumped; }
    long GetPreTranslated() { return m_preTranslated; }
    // FireN(2) fires Ping with 1 and "ping 1", Ping with 2 and "ping 2", then Done. With zero or a
    // negative count only Done is fired.
    void FireN(long n) {
        for (long i = 1; i <= n; ++i) {
            CString text;
            text.Format("ping %ld", i);
            // FireEvent takes a variable argument list, where nothing is converted: the casts make
            // the values match VTS_I4 and VTS_BSTR exactly. Passing the CString itself would not
            // work.
            FireEvent(DISPID_TESTEVT_PING, EVENT_PARAM(VTS_I4 VTS_BSTR), static_cast<LONG>(i),
                      static_cast<LPCSTR>(text));
        }
        FireEvent(DISPID_TESTEVT_DONE, EVENT_PARAM(VTS_NONE));
    }

    // ---- The journal's hooks ----
    void OnSetClientSite() override { Note(GetClientSite() ? "SetClientSite" : "SetClientSite(NULL)"); }
    void OnResetState() override {
        Note("OnResetState");
        COleControl::OnResetState();
    }
    // Returning TRUE accepts the new extent. The base is not asked, so no size is turned down
    // here.
    BOOL OnSetExtent(LPSIZEL size) override {
        CString s;
        // The casts to long match %ld whatever width the platform gives LONG; the other Format
        // calls do the same.
        s.Format("SetExtent(%ldx%ld)", static_cast<long>(size->cx), static_cast<long>(size->cy));
        Note(s);
        return TRUE;
    }
    BOOL OnDoVerb(LONG iVerb, LPMSG lpMsg, HWND hWndParent, LPCRECT lpRect) override {
        CString s;
        s.Format("DoVerb(%ld)", static_cast<long>(iVerb));
        Note(s);
        return COleControl::OnDoVerb(iVerb, lpMsg, hWndParent, lpRect);
    }
    BOOL OnSetObjectRects(LPCRECT pos, LPCRECT clip) override {
        CString s;
        // Written as left, top, width, height: a rectangle of 10, 20, 210, 140 gives
        // "SetObjectRects(10,20,200,120)".
        s.Format("SetObjectRects(%ld,%ld,%ld,%ld)", static_cast<long>(pos->left), static_cast<long>(pos->top),
                 static_cast<long>(pos->right - pos->left), static_cast<long>(pos->bottom - pos->top));
        Note(s);
        return COleControl::OnSetObjectRects(pos, clip);
    }
    void OnClose(DWORD dwSaveOption) override {
        Note("Close");
        COleControl::OnClose(dwSaveOption);
    }
    void OnFreezeEvents(BOOL bFreeze) override { Note(bFreeze ? "OnFreezeEvents(1)" : "OnFreezeEvents(0)"); }
    // Records the user mode as it reads at the moment of the notification, so a test can tell
    // whether the container already answers with the new value.
    void OnAmbientPropertyChange(DISPID dispid) override {
        CString s;
        s.Format("OnAmbientPropertyChange(%ld) user mode %d", static_cast<long>(dispid), AmbientUserMode() ? 1 : 0);
        Note(s);
    }
    // Only journals the key; no button is pressed in response.
    void OnMnemonic(LPMSG pMsg) override {
        CString s;
        s.Format("OnMnemonic(%u)", static_cast<unsigned>(pMsg->wParam));
        Note(s);
    }
    // Its mnemonics (Alt+A, Alt+B: the buttons' letters) and Enter kept from the container.
    void OnGetControlInfo(LPCONTROLINFO pci) override {
        // The base fills the structure first, and the fields set below replace its answers.
        COleControl::OnGetControlInfo(pci);
        // Made on the first request and reused; the destructor destroys it, so the container must
        // treat the handle as borrowed.
        if (!m_hAccel) {
            ACCEL keys[] = {{FVIRTKEY | FALT, 'A', kTestCtlButtonA}, {FVIRTKEY | FALT, 'B', kTestCtlButtonB}};
            m_hAccel = ::CreateAcceleratorTable(keys, 2);
        }
        pci->hAccel = m_hAccel;
        // If the table could not be created, the count is zero to match the null handle.
        pci->cAccel = m_hAccel ? 2 : 0;
        pci->dwFlags = CTRLINFO_EATS_RETURN;
    }
    ~CTestCtl() override {
        if (m_hAccel) ::DestroyAcceleratorTable(m_hAccel);
    }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        // Counts key-down messages offered to the control whether or not the base then consumes
        // them; the PreTranslated property returns the total.
        if (pMsg->message == WM_KEYDOWN) ++m_preTranslated;
        return COleControl::PreTranslateMessage(pMsg);
    }
    HRESULT OnActivateInPlace(BOOL bUIActivate, LPMSG pMsg) override {
        // Must come before the base call, which sets m_bUIActive. Asking first limits the line to
        // real changes, so activating an already UI-active control adds nothing.
        if (bUIActivate && !m_bUIActive) Note("UIActivate");
        return COleControl::OnActivateInPlace(bUIActivate, pMsg);
    }

    // The same function serves loading and saving, so the order of the calls below is also the
    // order in which the values are stored. Changing it, or adding a property, affects state that
    // was saved earlier.
    void DoPropExchange(CPropExchange* pPX) override {
        // Comes first so that the version is known before any property is read. MAKELONG puts the
        // minor number in the low word and the major in the high word: 1.1 is 0x00010001.
        ExchangeVersion(pPX, MAKELONG(1, 1));
        // The defaults here and for Number repeat the member initializers, so a control that loads
        // no state and one whose state lacks a value look alike.
        PX_String(pPX, "Caption", m_caption, "Test");
        PX_Long(pPX, "Number", m_number, 7);
        ExchangeStockProps(pPX);
    }

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) override {
        pDC->FillSolidRect(&rcBounds, TranslateColor(GetBackColor()));
        if (!m_caption.IsEmpty()) pDC->TextOut(rcBounds.left + 4, rcBounds.top + 4, m_caption);
        CBrush brush;
        brush.CreateSolidBrush(RGB(0, 96, 192));
        CBrush* old = pDC->SelectObject(&brush);
        // The ellipse sits at the right. Multiplying before dividing keeps the integer arithmetic
        // from losing precision: for bounds of 0, 0, 200, 100 it spans 160, 25 to 196, 96.
        pDC->Ellipse(rcBounds.left + rcBounds.Width() * 4 / 5, rcBounds.top + rcBounds.Height() / 4,
                     rcBounds.right - 4, rcBounds.bottom - 4);
        // The brush must be out of the device context before its destructor runs, since GDI does
        // not delete an object that is still selected.
        pDC->SelectObject(old);
        ++m_draws;
    }

    long m_preTranslated = 0;
    long m_draws = 0;
    HACCEL m_hAccel = nullptr;

protected:
    // The container's deactivation calls, journaled on their way to the base's in-place object.
    class JournalingInPlaceObject : public IOleInPlaceObject {
    public:
        // Keeps a plain pointer without a reference: the object is a member of the control and
        // cannot outlive it.
        explicit JournalingInPlaceObject(CTestCtl* ctl) : ctl_(ctl) {}
        STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
            // The three IUnknown methods go to the control, so this object shares its identity and
            // its reference count. A count of its own would let the control die while a container
            // still held this interface.
            return static_cast<HRESULT>(ctl_->ExternalQueryInterface(&riid, ppv));
        }
        STDMETHOD_(ULONG, AddRef)() override { return ctl_->ExternalAddRef(); }
        STDMETHOD_(ULONG, Release)() override { return ctl_->ExternalRelease(); }
        STDMETHOD(GetWindow)(HWND* phwnd) override { return base()->GetWindow(phwnd); }
        STDMETHOD(ContextSensitiveHelp)(BOOL f) override { return base()->ContextSensitiveHelp(f); }
        STDMETHOD(InPlaceDeactivate)() override {
            // Written before forwarding, so the lines the deactivation itself causes, such as
            // WM_DESTROY, come after it.
            ctl_->Note("InPlaceDeactivate");
            return base()->InPlaceDeactivate();
        }
        STDMETHOD(UIDeactivate)() override {
            ctl_->Note("UIDeactivate");
            return base()->UIDeactivate();
        }
        // Not journaled here because OnSetObjectRects already writes the line; noting it in both
        // places would show one call twice.
        STDMETHOD(SetObjectRects)(LPCRECT pos, LPCRECT clip) override { return base()->SetObjectRects(pos, clip); }
        STDMETHOD(ReactivateAndUndo)() override { return base()->ReactivateAndUndo(); }

    private:
        IOleInPlaceObject* base() { return &ctl_->m_xOleInPlaceObject; }
        CTestCtl* ctl_;
    };
    friend class JournalingInPlaceObject;
    JournalingInPlaceObject m_journalingInPlace{this};
    // The framework asks this hook before it searches the interface maps, which is how the
    // journaling object takes the place of the base's own IOleInPlaceObject. The pointer is
    // returned without AddRef, as the framework adds the reference. Other interfaces go on to the
    // base.
    LPUNKNOWN GetInterfaceHook(const void* iid) override {
        if (*static_cast<const IID*>(iid) == IID_IOleInPlaceObject) return &m_journalingInPlace;
        return COleControl::GetInterfaceHook(iid);
    }

    int OnCreate(LPCREATESTRUCT cs) {
        Note("OnCreate");
        // A result of -1 from the base makes the window creation fail, so it is passed on
        // unchanged.
        return COleControl::OnCreate(cs);
    }
    void OnDestroy() {
        Note("WM_DESTROY");
        Default();
    }
    // Counts the arrivals of kTestCtlPumpMessage. The Pumped property returns the total, which
    // shows whether messages posted to the control's window are being delivered.
    LRESULT OnPump(WPARAM, LPARAM) {
        ++m_pumped;
        return 0;
    }

    CString m_caption = "Test";
    LONG m_number = 7;
    CString m_journal;
    long m_pumped = 0;

    DECLARE_DISPATCH_MAP()
    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNAMIC(CTestCtl, COleControl)
IMPLEMENT_OLETYPELIB(CTestCtl, LIBID_AfxTestCtlLib, 1, 0)
BEGIN_PROPPAGEIDS(CTestCtl, 1)
    PROPPAGEID(CTestPropPage::guid)
END_PROPPAGEIDS(CTestCtl)

BEGIN_MESSAGE_MAP(CTestCtl, COleControl)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_MESSAGE(kTestCtlPumpMessage, OnPump)
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CTestCtl, COleControl)
    DISP_PROPERTY_EX(CTestCtl, "Caption", GetCaption, SetCaption, VT_BSTR)
    DISP_PROPERTY_EX(CTestCtl, "Number", GetNumber, SetNumber, VT_I4)
    DISP_PROPERTY_EX(CTestCtl, "Journal", GetJournal, SetNotSupported, VT_BSTR)
    DISP_FUNCTION(CTestCtl, "FireN", FireN, VT_EMPTY, VTS_I4)
    DISP_PROPERTY_EX(CTestCtl, "Pumped", GetPumped, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX(CTestCtl, "PreTranslated", GetPreTranslated, SetNotSupported, VT_I4)
    DISP_STOCKPROP_BACKCOLOR()
END_DISPATCH_MAP()

// IKdxControl beside the control's own dispatch.
class CTestKdxCtl : public CTestCtl {
    DECLARE_DYNAMIC(CTestKdxCtl)
public:
    using CTestCtl::CTestCtl;

    // Declares a nested object that is embedded in the control and carries IKdxControl. Its
    // IUnknown and the four IDispatch methods are delegated to the control by the macros after the
    // interface map, leaving Init and Refresh to be written by hand.
    BEGIN_INTERFACE_PART(KdxControl, IKdxControl)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(Init)(BSTR bstrPath, LONG lEMCContext) override;
        STDMETHOD(Refresh)(LONG lRefreshDelay) override;
    END_INTERFACE_PART(KdxControl)
    DECLARE_INTERFACE_MAP()
};

IMPLEMENT_DYNAMIC(CTestKdxCtl, CTestCtl)
BEGIN_INTERFACE_MAP(CTestKdxCtl, CTestCtl)
    INTERFACE_PART(CTestKdxCtl, IID_IKdxControl, KdxControl)
END_INTERFACE_MAP()
IMPLEMENT_INTERFACE_PART_IUNKNOWN(CTestKdxCtl, KdxControl)
DELEGATE_DUAL_INTERFACE(CTestKdxCtl, KdxControl)

STDMETHODIMP CTestKdxCtl::XKdxControl::Init(BSTR bstrPath, LONG lEMCContext) {
    // Finds the enclosing control, as pThis, from the address of the nested object and switches to
    // the module's state. The start of the path then selects the answer. The comparison is
    // case-sensitive and looks at the beginning only: "failover" is refused, while "c:\fail" is an
    // ordinary path.
    METHOD_PROLOGUE_EX(CTestKdxCtl, KdxControl)
    CString path(bstrPath);
    CString s;
    s.Format("Init(%s,%ld)", static_cast<LPCSTR>(path), static_cast<long>(lEMCContext));
    pThis->Note(s);
    if (path.Left(4) == "fail") {
        // The description has to be in place before the failure code is returned, because the
        // caller fetches it after seeing the code.
        rwd::com::set_error_info(E_FAIL, IID_IKdxControl, u"The test control refuses this path");
        return E_FAIL;
    }
    if (path.Left(8) == "lost1138") {
        // A lost connection found inside Init: 1138 to the container's top-level window, and the
        // lost code as the answer.
        HWND parent = pThis->m_hWnd ? ::GetParent(pThis->m_hWnd) : nullptr;
        HWND root = parent ? ::GetAncestor(parent, GA_ROOT) : nullptr;
        if (root) ::PostMessage(root, WM_USER + 114, 0x800000FF, 0);
        return static_cast<HRESULT>(0x800000FF);
    }
    if (path.Left(8) == "lostonly") return static_cast<HRESULT>(0x800000FF);  // nothing posted
    if (path.Left(8) == "post1138") {
        // Lost connection: to the top-level window of the container.
        HWND parent = pThis->m_hWnd ? ::GetParent(pThis->m_hWnd) : nullptr;
        HWND root = parent ? ::GetAncestor(parent, GA_ROOT) : nullptr;
        // Unlike "lost1138", this case posts two messages and still reports success. Without a
        // window there is nothing to post to, and the result is S_OK all the same.
        if (root) {
            ::PostMessage(root, WM_USER + 114, 0, 0);
            ::PostMessage(root, WM_USER + 114, 0x800000FF, 0);
        }
    }
    return S_OK;
}

STDMETHODIMP CTestKdxCtl::XKdxControl::Refresh(LONG lRefreshDelay) {
    METHOD_PROLOGUE_EX(CTestKdxCtl, KdxControl)
    CString s;
    // Only records the delay that was passed; no timer is started.
    s.Format("Refresh(%ld)", static_cast<long>(lRefreshDelay));
    pThis->Note(s);
    return S_OK;
}

// The site-first control: child buttons and an edit, its natural size asked from OnCreate, a
// minimum size kept when moved.
class CTestCtlFirst : public CTestKdxCtl {
    DECLARE_DYNCREATE(CTestCtlFirst)
    DECLARE_OLECREATE_EX(CTestCtlFirst)
    DECLARE_OLECTLTYPE(CTestCtlFirst)
protected:
    int OnCreate(LPCREATESTRUCT cs) {
        // The base has to finish creating the control first; if it fails, no child windows are
        // made.
        if (CTestKdxCtl::OnCreate(cs) == -1) return -1;
        // CRect takes left, top, right and bottom, so this button is 80 by 24. The second starts 8
        // pixels further on, and the edit below runs from 8 to 176, under both.
        m_a.Create("&Alpha", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, CRect(8, 30, 88, 54), this,
                   kTestCtlButtonA);
        m_b.Create("&Beta", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, CRect(96, 30, 176, 54), this,
                   kTestCtlButtonB);
        m_edit.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, CRect(8, 62, 176, 84), this, kTestCtlEdit);
        // Asks for the natural size while the window is still being created. A refusal is
        // journaled and does not make the creation fail.
        BOOL ok = SetControlSize(kTestCtlNaturalWidth, kTestCtlNaturalHeight);
        Note(ok ? "SetControlSize" : "SetControlSize refused");
        return 0;
    }
    // Enforces the minimum size by editing the proposed position before it takes effect. The base
    // runs first so that its own changes are limited as well.
    void OnWindowPosChanging(WINDOWPOS* wp) {
        COleControl::OnWindowPosChanging(wp);
        // With SWP_NOSIZE the width and height fields are ignored and may hold anything, so they
        // are left alone for plain moves.
        if (!(wp->flags & SWP_NOSIZE)) {
            if (wp->cx < kTestCtlMinWidth) wp->cx = kTestCtlMinWidth;
            if (wp->cy < kTestCtlMinHeight) wp->cy = kTestCtlMinHeight;
        }
    }
    CButton m_a, m_b;
    CEdit m_edit;
    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNCREATE(CTestCtlFirst, CTestKdxCtl)
IMPLEMENT_OLECREATE_EX(CTestCtlFirst, AFXTESTCTL_FIRST_PROGID, 0x6A1E0C20, 0x2B3D, 0x4C11, 0x9A, 0x02, 0, 0, 0, 0, 0,
                       0xB1)
IMPLEMENT_OLECTLTYPE(CTestCtlFirst, 1, 0x20191)
BEGIN_MESSAGE_MAP(CTestCtlFirst, CTestKdxCtl)
    ON_WM_CREATE()
    ON_WM_WINDOWPOSCHANGING()
END_MESSAGE_MAP()

class CTestCtlLast : public CTestKdxCtl {
    // Adds no behaviour to CTestKdxCtl; what sets it apart is its class id, its ProgID and a misc
    // status of zero.
    DECLARE_DYNCREATE(CTestCtlLast)
    DECLARE_OLECREATE_EX(CTestCtlLast)
    DECLARE_OLECTLTYPE(CTestCtlLast)
};
IMPLEMENT_DYNCREATE(CTestCtlLast, CTestKdxCtl)
IMPLEMENT_OLECREATE_EX(CTestCtlLast, AFXTESTCTL_LAST_PROGID, 0x6A1E0C20, 0x2B3D, 0x4C11, 0x9A, 0x02, 0, 0, 0, 0, 0,
                       0xB2)
IMPLEMENT_OLECTLTYPE(CTestCtlLast, 2, 0)

// Invisible at run time, with the window it made itself; in design mode it draws a marker at its
// top-left.
class CTestCtlPump : public CTestKdxCtl {
    DECLARE_DYNCREATE(CTestCtlPump)
    DECLARE_OLECREATE_EX(CTestCtlPump)
    DECLARE_OLECTLTYPE(CTestCtlPump)
public:
    // Passing true makes the CTestCtl constructor create the control's own window, before this
    // class's part of the object exists.
    CTestCtlPump() : CTestKdxCtl(true) {}
    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) override {
        if (!AmbientUserMode()) {
            CRect mark(rcBounds.left, rcBounds.top, rcBounds.left + 16, rcBounds.top + 16);
            // Keeps the marker inside the control: with bounds only 10 pixels wide it shrinks to
            // 10 by 16 instead of painting over the neighbour.
            mark.IntersectRect(&mark, &rcBounds);
            pDC->FillSolidRect(&mark, RGB(0, 128, 255));
        } else {
            pDC->FillSolidRect(&rcBounds, TranslateColor(GetBackColor()));
        }
        ++m_draws;
    }
};
IMPLEMENT_DYNCREATE(CTestCtlPump, CTestKdxCtl)
IMPLEMENT_OLECREATE_EX(CTestCtlPump, AFXTESTCTL_PUMP_PROGID, 0x6A1E0C20, 0x2B3D, 0x4C11, 0x9A, 0x02, 0, 0, 0, 0, 0,
                       0xB3)
IMPLEMENT_OLECTLTYPE(CTestCtlPump, 3, 0x20491)

class CTestCtlPlain : public CTestCtl {
    // Derives from CTestCtl directly, so no interface map entry answers for IKdxControl. The misc
    // status equals that of the site-first control, which makes the interface's absence the point
    // to test.
    DECLARE_DYNCREATE(CTestCtlPlain)
    DECLARE_OLECREATE_EX(CTestCtlPlain)
    DECLARE_OLECTLTYPE(CTestCtlPlain)
};
IMPLEMENT_DYNCREATE(CTestCtlPlain, CTestCtl)
IMPLEMENT_OLECREATE_EX(CTestCtlPlain, AFXTESTCTL_PLAIN_PROGID, 0x6A1E0C20, 0x2B3D, 0x4C11, 0x9A, 0x02, 0, 0, 0, 0, 0,
                       0xB4)
IMPLEMENT_OLECTLTYPE(CTestCtlPlain, 4, 0x20191)

BOOL register_control(COleObjectFactory& f, BOOL bRegister, UINT idType, DWORD misc) {
    // Shared by the factories of the four controls. idType is the string id of the type name and
    // 203 the toolbox bitmap. misc has to equal the value in the class's IMPLEMENT_OLECTLTYPE, or
    // the registry and the running control would report different status bits.
    if (!bRegister) return AfxOleUnregisterClass(f.m_clsid, f.m_lpszProgID);
    return AfxOleRegisterControlClass(AfxGetInstanceHandle(), f.m_clsid, f.m_lpszProgID, idType, 203,
                                      afxRegApartmentThreading, misc, LIBID_AfxTestCtlLib, 1, 0);
}

class CTestCtlModule : public COleControlModule {};
// The module's application object. The framework expects exactly one, constructed while the
// library loads and so before any of the exports can run.
CTestCtlModule theModule;

// These overrides are reached through UpdateRegistryAll, which walks the module's factories; the
// property page's factory is handled in the same pass.
BOOL CTestCtlFirst::CTestCtlFirstFactory::UpdateRegistry(BOOL b) { return register_control(*this, b, 1, 0x20191); }
BOOL CTestCtlLast::CTestCtlLastFactory::UpdateRegistry(BOOL b) { return register_control(*this, b, 2, 0); }
BOOL CTestCtlPump::CTestCtlPumpFactory::UpdateRegistry(BOOL b) { return register_control(*this, b, 3, 0x20491); }
BOOL CTestCtlPlain::CTestCtlPlainFactory::UpdateRegistry(BOOL b) { return register_control(*this, b, 4, 0x20191); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    // Must be the first statement of each export. Until the function returns it makes this
    // library's module state current, so that the framework searches this module's factories and
    // resources and not those of the calling program.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllCanUnloadNow();
}

STDAPI DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The type library goes first, then the classes that refer to it. Each step has its own
    // SELFREG code, so the caller can tell which one failed; a failure in the second leaves the
    // library registered.
    if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_AfxTestCtlLib)) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(TRUE)) return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Follows the same order as registration, so if the type library cannot be removed the class
    // entries are left untouched.
    if (!AfxOleUnregisterTypeLib(LIBID_AfxTestCtlLib)) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
    return S_OK;
}
