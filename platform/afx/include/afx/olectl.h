// The ActiveX control classes of the class library: COleControl (a windowed control: inside-out,
// activate-when-visible, or invisible at run time), COleControlModule, property exchange (PX_),
// COlePropertyPage with DDP_, the control factory, type-library, control-type and property-page
// macros, event maps, and the control and property-page registration.
//
// A control (in the class: DECLARE_DYNCREATE, DECLARE_OLECREATE_EX, DECLARE_OLETYPELIB,
// DECLARE_OLECTLTYPE, DECLARE_PROPPAGEIDS, DECLARE_DISPATCH_MAP, DECLARE_EVENT_MAP; the constructor
// calls InitializeIIDs(&DIID_Dispatch, &DIID_Events)):
//
//   BEGIN_EVENT_MAP(CMyCtrl, COleControl)
//       EVENT_CUSTOM("Changed", FireChanged, VTS_I4)         // DISPID 1 (positions from 1)
//   END_EVENT_MAP()
//   void FireChanged(long n) { FireEvent(1, EVENT_PARAM(VTS_I4), n); }
//
// The interfaces served (each in its documented slot order, com/olectl.h, com/oleview.h,
// com/proppage.h): IOleObject, IOleInPlaceObject (and IOleWindow), IOleInPlaceActiveObject,
// IOleControl, IViewObject2 (and IViewObject), IPersistStreamInit (and IPersist),
// IProvideClassInfo2 (and IProvideClassInfo), ISpecifyPropertyPages, IConnectionPointContainer
// with one point for the event interface, and IDispatch through the dispatch map (also under the
// primary dispatch IID). Not supported, with the platform's codes: monikers, data transfer, verb
// enumeration, colour schemes (E_NOTIMPL), advise holders (OLE_E_ADVISENOTSUPPORTED), aspects other
// than DVASPECT_CONTENT (DV_E_DVASPECT), view freezing (E_NOTIMPL), ReactivateAndUndo
// (INPLACE_E_NOTUNDOABLE), ContextSensitiveHelp and ResizeBorder (E_NOTIMPL), windowless activation,
// licensing, the ambient font.
//
// Decisions (see the README, "ActiveX controls"):
// - Activation: the window is made under the site's window at the position rectangle, with
//   WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS; m_bInPlaceActive is already set while it is made, so a
//   SetControlSize from OnCreate reaches the site's OnPosRectChange (and its SetObjectRects) before
//   the creation returns. A control whose window exists before activation keeps it: activation
//   makes it a child of the site's window (WS_POPUP out, WS_CHILD in), moves and shows it;
//   deactivation hides it and gives it back no parent (WS_CHILD out, WS_POPUP in).
// - UI activation sets m_bUIActive before it moves the focus, so a WM_SETFOCUS on the way never
//   starts a second activation, and the flag is set when OnActivateInPlace returns.
// - Sizes: pixels to HIMETRIC MulDiv(px, 2540, 96) and back MulDiv(hm, 96, 2540).
// - Events fired while frozen are held (at most 1,024; more are dropped and counted, the count
//   written to the service log at the unfreeze that delivers the held ones).
// - The persisted form is a CArchive over the stream: the version (32 bits, major in the high
//   word) when the control exchanges it, then each PX_ value in DoPropExchange's order in the
//   archive's forms (BOOL as a bool byte, short 2, long and ULONG and OLE_COLOR 4, double 8, a
//   string as the archive writes CString). A stream that ends early gives the defaults of the
//   values it lacks; a higher major version or data the archive refuses fails the load (E_FAIL)
//   and leaves every value at its default.
#pragma once

#include <memory>
#include <mutex>

#include "afx/app.h"
#include "afx/dialog.h"
#include "afx/olesrv.h"
#include "afx/wnd.h"
#include "com/olectl.h"
#include "com/proppage.h"

class CArchive;
class CControlEventPoints;
class CPropExchange;
class COleControl;
struct ITypeLib;
struct ITypeInfo;

// A palette (no palettes here: TranslateColor ignores it).
struct HPALETTE__;
using HPALETTE = HPALETTE__*;

using OLE_HANDLE = LONG;
using OLE_XPOS_PIXELS = LONG;
using OLE_YPOS_PIXELS = LONG;
using OLE_XSIZE_PIXELS = LONG;
using OLE_YSIZE_PIXELS = LONG;

// Registration flags of AfxOleRegisterControlClass.
enum : int {
    afxRegDefault = 0x0000,
    afxRegInsertable = 0x0001,
    afxRegApartmentThreading = 0x0002,
    afxRegFreeThreading = 0x0004,
};

// ---- Event maps ----

struct AFX_EVENTMAP_ENTRY {
    LPCSTR pszName;    // NULL ends the map
    DISPID dispid;     // DISPID_UNKNOWN: the position in the map
    LPCSTR pvtsParams; // VTS_ codes of the arguments
};

struct AFX_EVENTMAP {
    const AFX_EVENTMAP* (*pfnGetBaseMap)();  // NULL for COleControl's own (empty) map
    const AFX_EVENTMAP_ENTRY* lpEntries;
};

#define EVENT_PARAM(vtsParams) reinterpret_cast<const BYTE*>(vtsParams)

#define DECLARE_EVENT_MAP()                                   \
protected:                                                    \
    static const AFX_EVENTMAP* GetThisEventMap();             \
    const AFX_EVENTMAP* GetEventMap() const override;         \
                                                              \
private:

#define BEGIN_EVENT_MAP(theClass, baseClass)                                           \
    const AFX_EVENTMAP* theClass::GetEventMap() const { return GetThisEventMap(); }     \
    const AFX_EVENTMAP* theClass::GetThisEventMap() {                                  \
        using TheBaseClass [[maybe_unused]] = baseClass;                               \
        static const AFX_EVENTMAP_ENTRY _eventEntries[] = {

// The fire function names the member that fires the event (kept for the reader; not called).
#define EVENT_CUSTOM(szExternalName, pfnFire, vtsParams) {szExternalName, DISPID_UNKNOWN, vtsParams},
#define EVENT_CUSTOM_ID(szExternalName, dispid, pfnFire, vtsParams) \
    {szExternalName, static_cast<DISPID>(dispid), vtsParams},

#define END_EVENT_MAP()                                                                             \
    {nullptr, 0, nullptr}                                                                           \
    }                                                                                               \
    ;                                                                                               \
    static const AFX_EVENTMAP eventMap = {&TheBaseClass::GetThisEventMap, &_eventEntries[0]};       \
    return &eventMap;                                                                               \
    }

// ---- Stock properties and methods (entries of a control's dispatch map; colours are VT_UI4) ----
#define DISP_STOCKPROP_BACKCOLOR() \
    DISP_PROPERTY_EX_ID(COleControl, "BackColor", DISPID_BACKCOLOR, GetBackColor, SetBackColor, VT_UI4)
#define DISP_STOCKPROP_FORECOLOR() \
    DISP_PROPERTY_EX_ID(COleControl, "ForeColor", DISPID_FORECOLOR, GetForeColor, SetForeColor, VT_UI4)
#define DISP_STOCKPROP_ENABLED() \
    DISP_PROPERTY_EX_ID(COleControl, "Enabled", DISPID_ENABLED, GetEnabled, SetEnabled, VT_BOOL)
#define DISP_STOCKPROP_HWND() \
    DISP_PROPERTY_EX_ID(COleControl, "hWnd", DISPID_HWND, GetHwnd, SetNotSupported, VT_I4)
#define DISP_STOCKFUNC_REFRESH() DISP_FUNCTION_ID(COleControl, "Refresh", DISPID_REFRESH, Refresh, VT_EMPTY, VTS_NONE)

// ---- Type library, control type and property pages of a control class ----

#define DECLARE_OLETYPELIB(theClass)                                   \
public:                                                                \
    HRESULT GetTypeLib(LCID lcid, ITypeLib** ppTypeLib) override;      \
                                                                       \
private:

// GetTypeLib through LoadRegTypeLib, the library kept for the module's life once loaded.
#define IMPLEMENT_OLETYPELIB(theClass, tlid, wVerMajor, wVerMinor)                          \
    HRESULT theClass::GetTypeLib(LCID lcid, ITypeLib** ppTypeLib) {                         \
        static ::rwd::afx::TypeLibCache _typeLibCache;                                      \
        return _typeLibCache.get(tlid, wVerMajor, wVerMinor, lcid, ppTypeLib);              \
    }

#define DECLARE_OLECTLTYPE(theClass)        \
public:                                     \
    UINT GetUserTypeNameID() override;      \
    DWORD GetMiscStatus() override;         \
                                            \
private:

#define IMPLEMENT_OLECTLTYPE(theClass, idsUserTypeName, dwOleMisc)           \
    UINT theClass::GetUserTypeNameID() { return idsUserTypeName; }           \
    DWORD theClass::GetMiscStatus() { return dwOleMisc; }

#define DECLARE_PROPPAGEIDS(theClass)                          \
public:                                                        \
    LPCLSID GetPropPageIDs(ULONG& cPropPages) override;        \
                                                               \
private:

// The page ids are copied into the class's array on first use (they may live in other modules'
// constants that are not initialised yet when the map's own statics are).
#define BEGIN_PROPPAGEIDS(theClass, count)                           \
    LPCLSID theClass::GetPropPageIDs(ULONG& cPropPages) {            \
        static const CLSID* const _pageIds[] = {
#define PROPPAGEID(clsid) &(clsid),
#define END_PROPPAGEIDS(theClass)                                                          \
    nullptr                                                                                \
    }                                                                                      \
    ;                                                                                      \
    constexpr ULONG _count = sizeof(_pageIds) / sizeof(_pageIds[0]) - 1;                   \
    static CLSID _ids[_count + 1];                                                         \
    static std::once_flag _once;                                                           \
    std::call_once(_once, [] { for (ULONG i = 0; i < _count; ++i) _ids[i] = *_pageIds[i]; }); \
    cPropPages = _count;                                                                   \
    return _ids;                                                                           \
    }

namespace rwd::afx {

// A loaded type library kept for the module's life (IMPLEMENT_OLETYPELIB).
class TypeLibCache {
public:
    TypeLibCache() = default;
    ~TypeLibCache();
    TypeLibCache(const TypeLibCache&) = delete;
    TypeLibCache& operator=(const TypeLibCache&) = delete;
    HRESULT get(REFGUID tlid, WORD major, WORD minor, LCID lcid, ITypeLib** ppTypeLib);

private:
    std::mutex lock_;
    ITypeLib* lib_ = nullptr;
};

// Pixels and HIMETRIC at 96 pixels per inch.
LONG pixels_to_himetric(LONG px);
LONG himetric_to_pixels(LONG hm);

// The control objects alive in this process (every module), for tests and leak checks.
long live_control_count();

// How many held events a frozen control keeps before it drops further ones.
inline constexpr size_t kHeldEventLimit = 1024;

struct ControlSiteRefs;
struct HeldEvents;

}  // namespace rwd::afx

// ---- Property exchange ----

// One exchange of a control's properties: loading from an archive, storing into one, or resetting
// to the defaults. DoPropExchange runs the same PX_ calls for all three.
class CPropExchange {
public:
    virtual ~CPropExchange() = default;
    BOOL IsLoading() const { return m_bLoading; }
    // The version read from the stream (loading), else the control's.
    DWORD GetVersion() const { return m_dwVersion; }
    // The version first: stored as given; loaded and compared (a higher major version than
    // dwVersionDefault fails the load); reset to dwVersionDefault. FALSE when the load failed.
    virtual BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) = 0;
    // One value of type vt (VT_BOOL as BOOL, VT_I2, VT_I4, VT_UI4, VT_R8, VT_BSTR as CString,
    // VT_COLOR as OLE_COLOR) at pvProp; pvDefault is the value reset and a missing one take.
    virtual BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp, const void* pvDefault) = 0;

protected:
    BOOL m_bLoading = FALSE;
    DWORD m_dwVersion = 0;
};

// OLE_COLOR as a PX_ type (not a VARIANT type: never travels in a VARIANT).
inline constexpr VARTYPE VT_COLOR = 0x0FFF;

BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue);
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue, BOOL bDefault);
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, short& sValue);
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, short& sValue, short sDefault);
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue);
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue, LONG lDefault);
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue);
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue, ULONG ulDefault);
BOOL PX_Double(CPropExchange* pPX, LPCSTR pszPropName, double& dValue);
BOOL PX_Double(CPropExchange* pPX, LPCSTR pszPropName, double& dValue, double dDefault);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue, LPCSTR lpszDefault);
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue);
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue, OLE_COLOR clrDefault);

// ---- The control ----

class COleControl : public CWnd {
    DECLARE_DYNAMIC(COleControl)
public:
    COleControl();
    ~COleControl() override;

    // Control flags (GetControlFlags): paint hints; windowlessActivate is never honoured.
    enum ControlFlags {
        fastBeginPaint = 0x0001,
        clipPaintDC = 0x0002,
        pointerInactive = 0x0004,
        noFlickerActivate = 0x0008,
        windowlessActivate = 0x0010,
        canOptimizeDraw = 0x0020,
    };

    // ---- What a control class names (the factory and type macros define them) ----
    virtual HRESULT GetClassID(LPCLSID pclsid) = 0;
    virtual UINT GetUserTypeNameID() = 0;
    virtual DWORD GetMiscStatus() = 0;
    virtual HRESULT GetTypeLib(LCID lcid, ITypeLib** ppTypeLib);
    virtual LPCLSID GetPropPageIDs(ULONG& cPropPages);
    virtual DWORD GetControlFlags();
    // The dispatch interface (answered by the dispatch map) and the event interface (the one
    // connection point). Called from the constructor.
    void InitializeIIDs(const IID* piidPrimary, const IID* piidEvents);

    // ---- Site, ambients ----
    LPOLECLIENTSITE GetClientSite();
    // After SetClientSite stored the new site (NULL too).
    virtual void OnSetClientSite();
    BOOL GetAmbientProperty(DISPID dispid, VARTYPE vtProp, void* pvProp);
    BOOL AmbientUserMode();
    BOOL AmbientUIDead();
    OLE_COLOR AmbientBackColor();
    OLE_COLOR AmbientForeColor();
    CString AmbientDisplayName();
    LCID AmbientLocaleID();
    // A change the site reports (IOleControl::OnAmbientPropertyChange); the control is invalidated
    // afterwards.
    virtual void OnAmbientPropertyChange(DISPID dispid);

    // ---- Stock properties ----
    OLE_COLOR GetBackColor();
    void SetBackColor(OLE_COLOR clr);  // CTL_E_INVALIDPROPERTYVALUE for a bad high byte
    OLE_COLOR GetForeColor();
    void SetForeColor(OLE_COLOR clr);
    BOOL GetEnabled();
    void SetEnabled(BOOL bEnabled);
    OLE_HANDLE GetHwnd();
    void Refresh();
    virtual void OnBackColorChanged();
    virtual void OnForeColorChanged();
    virtual void OnEnabledChanged();
    // 0x80nnnnnn: GetSysColor(nn); 0x00bbggrr as it is; any other high byte: the low 24 bits.
    COLORREF TranslateColor(OLE_COLOR clrColor, HPALETTE hpal = nullptr);

    // ---- Events ----
    // Fires event dispid with arguments of the VTS_ list pbParams (VTS_I2 short, VTS_I4 long,
    // VTS_BOOL BOOL, VTS_R8 double, VTS_BSTR LPCSTR, VTS_DISPATCH LPDISPATCH, VTS_UNKNOWN
    // LPUNKNOWN, VTS_VARIANT const VARIANT*) to every sink of the event point; held while frozen.
    void FireEvent(DISPID dispid, const BYTE* pbParams, ...);
    BOOL AreEventsFrozen();
    // On every FreezeEvents call that changes the count.
    virtual void OnFreezeEvents(BOOL bFreeze);
    // Held events dropped since the last delivery (tests).
    size_t GetDroppedEventCount() const;

    // ---- Size, activation ----
    // Asks the site for the new size when in-place active (OnPosRectChange; FALSE and no change
    // when it refuses), else sets the extent.
    BOOL SetControlSize(int cx, int cy);
    void GetControlSize(int* pcx, int* pcy);
    // The extent before activation.
    void SetInitialSize(int cx, int cy);
    // A new extent asked by the container (pixels); FALSE refuses it.
    virtual BOOL OnSetExtent(LPSIZEL lpSizeL);
    BOOL GetRectInContainer(LPRECT lpRect);
    virtual HRESULT OnActivateInPlace(BOOL bUIActivate, LPMSG pMsg);
    // The verbs: PRIMARY, SHOW, HIDE, UIACTIVATE, INPLACEACTIVATE, PROPERTIES.
    virtual BOOL OnDoVerb(LONG iVerb, LPMSG lpMsg, HWND hWndParent, LPCRECT lpRect);
    // IOleObject::Close: the base leaves in-place activation.
    using CWnd::OnClose;
    virtual void OnClose(DWORD dwSaveOption);
    // IOleInPlaceObject::SetObjectRects: the base moves the window to the position rectangle.
    virtual BOOL OnSetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect);
    // The property frame over GetPropPageIDs' pages (the properties verb).
    virtual BOOL OnProperties(LPMSG lpMsg, HWND hWndParent, LPCRECT lpRect);
    // Whether a dispatch call may run now (always: there is no loading in the background here).
    BOOL IsInvokeAllowed(DISPID dispid);

    // ---- Keyboard ----
    virtual void OnGetControlInfo(LPCONTROLINFO pControlInfo);
    virtual void OnMnemonic(LPMSG pMsg);
    // Tells the site that the control's keyboard information changed.
    void ControlInfoChanged();
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // ---- Drawing ----
    virtual void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect& rcInvalid);
    virtual void OnDrawMetafile(CDC* pDC, const CRect& rcBounds);
    void InvalidateControl(LPCRECT lpRect = nullptr, BOOL bErase = TRUE);

    // ---- Persistence ----
    virtual void DoPropExchange(CPropExchange* pPX);
    BOOL ExchangeVersion(CPropExchange* pPX, DWORD dwVersionDefault, BOOL bConvert = TRUE);
    BOOL ExchangeStockProps(CPropExchange* pPX);
    virtual void OnResetState();
    void SetModifiedFlag(BOOL bModified = TRUE);
    BOOL IsModified();
    // The version the last load read (the control's own after a reset).
    DWORD GetVersionLoaded() const { return m_dwVersionLoaded; }

    virtual const AFX_EVENTMAP* GetEventMap() const;
    static const AFX_EVENTMAP* GetThisEventMap();

    BOOL m_bInPlaceActive;
    BOOL m_bUIActive;
    BOOL m_bInitialized;  // InitNew or Load ran

protected:
    LPUNKNOWN GetInterfaceHook(const void* iid) override;
    void OnFinalRelease() override;

    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnPaint();
    void OnSize(UINT nType, int cx, int cy);
    void OnShowWindow(BOOL bShow, UINT nStatus);
    void OnWindowPosChanging(WINDOWPOS* lpwndpos);
    void OnSetFocus(CWnd* pOldWnd);
    void OnKillFocus(CWnd* pNewWnd);
    void OnLButtonDown(UINT nFlags, CPoint point);

    // ---- Interface parts ----
    BEGIN_INTERFACE_PART(OleObject, IOleObject)
        STDMETHOD(SetClientSite)(IOleClientSite* pClientSite) override;
        STDMETHOD(GetClientSite)(IOleClientSite** ppClientSite) override;
        STDMETHOD(SetHostNames)(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
        STDMETHOD(Close)(DWORD dwSaveOption) override;
        STDMETHOD(SetMoniker)(DWORD dwWhichMoniker, IMoniker* pmk) override;
        STDMETHOD(GetMoniker)(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
        STDMETHOD(InitFromData)(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) override;
        STDMETHOD(GetClipboardData)(DWORD dwReserved, IDataObject** ppDataObject) override;
        STDMETHOD(DoVerb)(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                          LPCRECT lprcPosRect) override;
        STDMETHOD(EnumVerbs)(IEnumOLEVERB** ppEnumOleVerb) override;
        STDMETHOD(Update)() override;
        STDMETHOD(IsUpToDate)() override;
        STDMETHOD(GetUserClassID)(CLSID* pClsid) override;
        STDMETHOD(GetUserType)(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
        STDMETHOD(SetExtent)(DWORD dwDrawAspect, SIZEL* psizel) override;
        STDMETHOD(GetExtent)(DWORD dwDrawAspect, SIZEL* psizel) override;
        STDMETHOD(Advise)(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
        STDMETHOD(Unadvise)(DWORD dwConnection) override;
        STDMETHOD(EnumAdvise)(IEnumSTATDATA** ppenumAdvise) override;
        STDMETHOD(GetMiscStatus)(DWORD dwAspect, DWORD* pdwStatus) override;
        STDMETHOD(SetColorScheme)(LOGPALETTE* pLogpal) override;
    END_INTERFACE_PART(OleObject)

    BEGIN_INTERFACE_PART(OleInPlaceObject, IOleInPlaceObject)
        STDMETHOD(GetWindow)(HWND* phwnd) override;
        STDMETHOD(ContextSensitiveHelp)(BOOL fEnterMode) override;
        STDMETHOD(InPlaceDeactivate)() override;
        STDMETHOD(UIDeactivate)() override;
        STDMETHOD(SetObjectRects)(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
        STDMETHOD(ReactivateAndUndo)() override;
    END_INTERFACE_PART(OleInPlaceObject)

    BEGIN_INTERFACE_PART(OleInPlaceActiveObject, IOleInPlaceActiveObject)
        STDMETHOD(GetWindow)(HWND* phwnd) override;
        STDMETHOD(ContextSensitiveHelp)(BOOL fEnterMode) override;
        STDMETHOD(TranslateAccelerator)(LPMSG lpmsg) override;
        STDMETHOD(OnFrameWindowActivate)(BOOL fActivate) override;
        STDMETHOD(OnDocWindowActivate)(BOOL fActivate) override;
        STDMETHOD(ResizeBorder)(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) override;
        STDMETHOD(EnableModeless)(BOOL fEnable) override;
    END_INTERFACE_PART(OleInPlaceActiveObject)

    BEGIN_INTERFACE_PART(OleControl, IOleControl)
        STDMETHOD(GetControlInfo)(CONTROLINFO* pCI) override;
        STDMETHOD(OnMnemonic)(MSG* pMsg) override;
        STDMETHOD(OnAmbientPropertyChange)(DISPID dispID) override;
        STDMETHOD(FreezeEvents)(BOOL bFreeze) override;
    END_INTERFACE_PART(OleControl)

    BEGIN_INTERFACE_PART(ViewObject, IViewObject2)
        STDMETHOD(Draw)(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev,
                        HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds, BOOL (*pfnContinue)(ULONG_PTR),
                        ULONG_PTR dwContinue) override;
        STDMETHOD(GetColorSet)(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                               HDC hicTargetDev, LOGPALETTE** ppColorSet) override;
        STDMETHOD(Freeze)(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) override;
        STDMETHOD(Unfreeze)(DWORD dwFreeze) override;
        STDMETHOD(SetAdvise)(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
        STDMETHOD(GetAdvise)(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
        STDMETHOD(GetExtent)(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) override;
    END_INTERFACE_PART(ViewObject)

    BEGIN_INTERFACE_PART(PersistStreamInit, IPersistStreamInit)
        STDMETHOD(GetClassID)(CLSID* pClassID) override;
        STDMETHOD(IsDirty)() override;
        STDMETHOD(Load)(IStream* pStm) override;
        STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
        STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pCbSize) override;
        STDMETHOD(InitNew)() override;
    END_INTERFACE_PART(PersistStreamInit)

    BEGIN_INTERFACE_PART(ProvideClassInfo, IProvideClassInfo2)
        STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) override;
        STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) override;
    END_INTERFACE_PART(ProvideClassInfo)

    BEGIN_INTERFACE_PART(SpecifyPropertyPages, ISpecifyPropertyPages)
        STDMETHOD(GetPages)(CAUUID* pPages) override;
    END_INTERFACE_PART(SpecifyPropertyPages)

    DECLARE_INTERFACE_MAP()
    DECLARE_MESSAGE_MAP()

private:
    friend struct rwd::afx::ControlSiteRefs;
    friend class CControlEventPoints;
    HRESULT DoInPlaceActivate(HWND hWndParent);
    void DoUIDeactivate();
    void DoInPlaceDeactivate();
    void DeliverHeldEvents();
    void ResetToDefaults();
    HRESULT LoadFrom(IStream* pStm);
    BOOL m_bOwnWindow;     // the window existed before the first activation (made by the control)
    BOOL m_bMovingBySite;  // a SetObjectRects is moving the window
    BOOL m_bModified;
    BOOL m_bEnabled;
    OLE_COLOR m_clrBackColor;  // kNoColor: the ambient colour
    OLE_COLOR m_clrForeColor;
    int m_cxExtent;
    int m_cyExtent;
    CRect m_rcPos;
    DWORD m_dwVersionLoaded;
    const IID* m_piidPrimary;
    const IID* m_piidEvents;
    LONG m_nFreezeEvents;
    std::unique_ptr<rwd::afx::ControlSiteRefs> m_pSite;
    std::unique_ptr<rwd::afx::HeldEvents> m_pHeld;
    std::unique_ptr<CControlEventPoints> m_pEvents;
};

// ---- The control library's application object ----

class COleControlModule : public CWinApp {
    DECLARE_DYNAMIC(COleControlModule)
public:
    BOOL InitInstance() override;
    int ExitInstance() override;
};

// ---- Property pages ----

// A property page of a control: a child dialog (template idDlg, caption string idCaption) made by
// the property frame through IPropertyPage. DDP_ calls in DoDataExchange move values between its
// controls and the objects' properties by name through IDispatch.
class COlePropertyPage : public CDialog {
    DECLARE_DYNAMIC(COlePropertyPage)
public:
    COlePropertyPage(UINT idDlg, UINT idCaption);
    ~COlePropertyPage() override;

    // The objects the page edits (their IDispatch, no references; valid while the frame lives).
    LPDISPATCH* GetObjectArray(ULONG* pnObjects);
    void SetModifiedFlag(BOOL bModified = TRUE);
    BOOL IsModified();
    // The caption string (idCaption) of the page.
    CString GetCaption() const { return m_strCaption; }

    // Notification of a page control's change: the page becomes dirty (the frame enables Apply).
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The first object's property (loading) and every object's (saving), by name; FALSE when an
    // object has no such property or refuses the value.
    BOOL GetPropertyValue(LPCSTR pszPropName, VARIANT* pv);
    BOOL SetPropertyValue(LPCSTR pszPropName, const VARIANT& v);

protected:
    void OnOK() override {}
    void OnCancel() override {}
    void OnFinalRelease() override;

    BEGIN_INTERFACE_PART(PropertyPage, IPropertyPage2)
        STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) override;
        STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
        STDMETHOD(Deactivate)() override;
        STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) override;
        STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) override;
        STDMETHOD(Show)(UINT nCmdShow) override;
        STDMETHOD(Move)(LPCRECT pRect) override;
        STDMETHOD(IsPageDirty)() override;
        STDMETHOD(Apply)() override;
        STDMETHOD(Help)(LPCOLESTR pszHelpDir) override;
        STDMETHOD(TranslateAccelerator)(MSG* pMsg) override;
        STDMETHOD(EditProperty)(DISPID dispID) override;
    END_INTERFACE_PART(PropertyPage)

    DECLARE_INTERFACE_MAP()

private:
    void ReleaseObjects();
    UINT m_idDlg;
    CString m_strCaption;
    BOOL m_bDirty;
    IPropertyPageSite* m_pPageSite;   // a reference
    LPDISPATCH* m_ppDisp;             // references
    ULONG m_nObjects;
};

// The page's controls and the objects' properties (the first object's on load, every object's on
// save). pszPropName names the property (as GetIDsOfNames does, without case).
void DDP_Text(CDataExchange* pDX, int nIDC, CString& member, LPCSTR pszPropName);
void DDP_Text(CDataExchange* pDX, int nIDC, LONG& member, LPCSTR pszPropName);
void DDP_Check(CDataExchange* pDX, int nIDC, int& member, LPCSTR pszPropName);
// Ends the exchange: nothing left to do here (each DDP_ moved its value already).
void DDP_PostProcessing(CDataExchange* pDX);

// ---- Registration ----

// The control class: type name from string idTypeName of the module (missing: FALSE, nothing
// written), InprocServer32 = the module's path, ThreadingModel "Apartment" for
// afxRegApartmentThreading ("Free" for afxRegFreeThreading), Control, MiscStatus, ToolboxBitmap32
// "<path>, <idBitmap>", TypeLib, Version "major.minor", the program identifier; Insertable with
// afxRegInsertable.
BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID, UINT idTypeName,
                                UINT idBitmap, int nRegFlags, DWORD dwMiscStatus, REFGUID tlid, WORD wVerMajor,
                                WORD wVerMinor);
// A property-page class: type name from string idTypeName, InprocServer32, ThreadingModel.
BOOL AfxOleRegisterPropertyPageClass(HINSTANCE hInstance, REFCLSID clsid, UINT idTypeName,
                                     int nRegFlags = afxRegApartmentThreading);
