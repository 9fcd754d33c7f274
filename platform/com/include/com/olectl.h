// The OLE control interfaces: the object and its in-place activation (IOleObject, IOleWindow,
// IOleInPlaceObject, IOleInPlaceActiveObject), the container's sites (IOleClientSite, IOleInPlaceSite,
// IOleInPlaceUIWindow, IOleInPlaceFrame, IOleControlSite), IOleControl, persistence (IPersist,
// IPersistStreamInit) and class information (IProvideClassInfo, IProvideClassInfo2), in their slot
// orders after IUnknown; the misc-status bits, verbs, ambient and stock dispatch ids and the codes the
// methods answer.
//
// Windowed controls only. Left out, and answered with the platform's "not supported" codes where a kept
// method would need them: windowless activation (IOleInPlaceObjectWindowless, IOleInPlaceSiteEx,
// IOleInPlaceSiteWindowless, IViewObjectEx), IQuickActivate, IPersistPropertyBag, IPersistStorage,
// IOleContainer (GetContainer E_NOINTERFACE), ISimpleFrameSite, IPropertyNotifySink, IClassFactory2
// (licensing), IFont/IFontDisp, data transfer (IDataObject: InitFromData/GetClipboardData E_NOTIMPL),
// monikers (SetMoniker/GetMoniker E_NOTIMPL), verb enumeration (EnumVerbs E_NOTIMPL), advise holders
// (Advise/Unadvise/EnumAdvise OLE_E_ADVISENOTSUPPORTED), colour schemes (SetColorScheme E_NOTIMPL), menu
// merging (InsertMenus/SetMenu/RemoveMenus S_OK doing nothing) and border space
// (INPLACE_E_NOTOOLSPACE), the extended control (GetExtendedControl E_NOTIMPL), ShowPropertyFrame
// (E_NOTIMPL: the control shows its own frame). Those interfaces' names are declared only where a kept
// method takes them, always as NULL.
#pragma once

#include "com/dispatch.h"
#include "com/oleview.h"
#include "com/stream.h"

struct ITypeInfo;
struct HACCEL__;
using HACCEL = HACCEL__*;

// ---- interface ids ----
inline constexpr IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceObject{0x00000113, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleWindow{0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceUIWindow{0x00000115, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceFrame{0x00000116, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceActiveObject{0x00000117, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleClientSite{0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceSite{0x00000119, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStreamInit{0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_IOleControl{0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IOleControlSite{0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo{0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2{0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

// ---- misc status (IOleObject::GetMiscStatus; the MiscStatus key holds it as decimal text) ----
#define OLEMISC_RECOMPOSEONRESIZE 0x00000001u
#define OLEMISC_ONLYICONIC 0x00000002u
#define OLEMISC_INSERTNOTREPLACE 0x00000004u
#define OLEMISC_STATIC 0x00000008u
#define OLEMISC_CANTLINKINSIDE 0x00000010u
#define OLEMISC_CANLINKBYOLE1 0x00000020u
#define OLEMISC_ISLINKOBJECT 0x00000040u
#define OLEMISC_INSIDEOUT 0x00000080u
#define OLEMISC_ACTIVATEWHENVISIBLE 0x00000100u
#define OLEMISC_RENDERINGISDEVICEINDEPENDENT 0x00000200u
#define OLEMISC_INVISIBLEATRUNTIME 0x00000400u
#define OLEMISC_ALWAYSRUN 0x00000800u
#define OLEMISC_ACTSLIKEBUTTON 0x00001000u
#define OLEMISC_ACTSLIKELABEL 0x00002000u
#define OLEMISC_NOUIACTIVATE 0x00004000u
#define OLEMISC_ALIGNABLE 0x00008000u
#define OLEMISC_SIMPLEFRAME 0x00010000u
#define OLEMISC_SETCLIENTSITEFIRST 0x00020000u
#define OLEMISC_IMEMODE 0x00040000u
#define OLEMISC_IGNOREACTIVATEWHENVISIBLE 0x00080000u
#define OLEMISC_WANTSTOMENUMERGE 0x00100000u
#define OLEMISC_SUPPORTSMULTILEVELUNDO 0x00200000u

// ---- verbs (IOleObject::DoVerb) ----
#define OLEIVERB_PRIMARY (0L)
#define OLEIVERB_SHOW (-1L)
#define OLEIVERB_OPEN (-2L)
#define OLEIVERB_HIDE (-3L)
#define OLEIVERB_UIACTIVATE (-4L)
#define OLEIVERB_INPLACEACTIVATE (-5L)
#define OLEIVERB_DISCARDUNDOSTATE (-6L)
#define OLEIVERB_PROPERTIES (-7L)

#define OLECLOSE_SAVEIFDIRTY 0
#define OLECLOSE_NOSAVE 1
#define OLECLOSE_PROMPTSAVE 2
#define USERCLASSTYPE_FULL 1
#define USERCLASSTYPE_SHORT 2
#define USERCLASSTYPE_APPNAME 3
#define OLEWHICHMK_CONTAINER 1
#define OLEWHICHMK_OBJREL 2
#define OLEWHICHMK_OBJFULL 3
#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

// ---- keyboard information of a control (IOleControl::GetControlInfo) ----
#define CTRLINFO_EATS_RETURN 1
#define CTRLINFO_EATS_ESCAPE 2
// IOleControlSite::TransformCoords
#define XFORMCOORDS_POSITION 0x1
#define XFORMCOORDS_SIZE 0x2
#define XFORMCOORDS_HIMETRICTOCONTAINER 0x4
#define XFORMCOORDS_CONTAINERTOHIMETRIC 0x8
// IOleControlSite::TranslateAccelerator's grfModifiers
#define KEYMOD_SHIFT 0x1
#define KEYMOD_CONTROL 0x2
#define KEYMOD_ALT 0x4

// ---- ambient properties (asked of the client site's IDispatch) ----
#define DISPID_AMBIENT_BACKCOLOR (-701)
#define DISPID_AMBIENT_DISPLAYNAME (-702)
#define DISPID_AMBIENT_FONT (-703)
#define DISPID_AMBIENT_FORECOLOR (-704)
#define DISPID_AMBIENT_LOCALEID (-705)
#define DISPID_AMBIENT_MESSAGEREFLECT (-706)
#define DISPID_AMBIENT_SCALEUNITS (-707)
#define DISPID_AMBIENT_TEXTALIGN (-708)
#define DISPID_AMBIENT_USERMODE (-709)
#define DISPID_AMBIENT_UIDEAD (-710)
#define DISPID_AMBIENT_SHOWGRABHANDLES (-711)
#define DISPID_AMBIENT_SHOWHATCHING (-712)
#define DISPID_AMBIENT_DISPLAYASDEFAULT (-713)
#define DISPID_AMBIENT_SUPPORTSMNEMONICS (-714)
#define DISPID_AMBIENT_AUTOCLIP (-715)
#define DISPID_AMBIENT_APPEARANCE (-716)

// ---- stock properties and methods ----
#define DISPID_BACKCOLOR (-501)
#define DISPID_FORECOLOR (-513)
#define DISPID_ENABLED (-514)
#define DISPID_HWND (-515)
#define DISPID_REFRESH (-550)
#define DISPID_ABOUTBOX (-552)

// ---- codes ----
#define OLE_E_OLEVERB static_cast<HRESULT>(0x80040000u)
#define OLE_E_NOCONNECTION static_cast<HRESULT>(0x80040004u)
#define OLE_E_NOTRUNNING static_cast<HRESULT>(0x80040005u)
#define OLE_E_INVALIDRECT static_cast<HRESULT>(0x8004000Du)
#define OLE_E_NOT_INPLACEACTIVE static_cast<HRESULT>(0x80040010u)
#define OLEOBJ_E_NOVERBS static_cast<HRESULT>(0x80040180u)
#define OLEOBJ_E_INVALIDVERB static_cast<HRESULT>(0x80040181u)
#define OLEOBJ_S_INVALIDVERB static_cast<HRESULT>(0x00040180u)
#define OLEOBJ_S_CANNOT_DOVERB_NOW static_cast<HRESULT>(0x00040181u)
#define INPLACE_E_NOTUNDOABLE static_cast<HRESULT>(0x800401A0u)
#define INPLACE_E_NOTOOLSPACE static_cast<HRESULT>(0x800401A1u)
#define CTL_E_INVALIDPROPERTYVALUE static_cast<HRESULT>(0x800A017Cu)

// A colour as controls exchange it: 0x00bbggrr an RGB value, 0x800000nn the system colour nn.
using OLE_COLOR = DWORD;

struct POINTL {
    LONG x;
    LONG y;
};
struct POINTF {
    float x;
    float y;
};

struct CONTROLINFO {
    ULONG cb;
    HACCEL hAccel;   // the mnemonics the control answers; NULL with cAccel 0 for none
    USHORT cAccel;
    DWORD dwFlags;   // CTRLINFO_*
};
using LPCONTROLINFO = CONTROLINFO*;

struct OLEINPLACEFRAMEINFO {
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;        // the frame's accelerator table
    UINT cAccelEntries;
};
using LPOLEINPLACEFRAMEINFO = OLEINPLACEFRAMEINFO*;

struct OLEMENUGROUPWIDTHS {
    LONG width[6];
};
using LPOLEMENUGROUPWIDTHS = OLEMENUGROUPWIDTHS*;
using HOLEMENU = void*;
using BORDERWIDTHS = RECT;
using LPBORDERWIDTHS = RECT*;
using LPCBORDERWIDTHS = const RECT*;

struct IDataObject;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IOleContainer;
struct IOleClientSite;
struct IOleInPlaceUIWindow;
struct IOleInPlaceActiveObject;

struct IOleObject : IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
    virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
    virtual HRESULT Close(DWORD dwSaveOption) = 0;
    virtual HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) = 0;
    virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
    virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
    virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
    virtual HRESULT DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                           LPCRECT lprcPosRect) = 0;
    virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
    // *pszUserType is CoTaskMemAlloc memory the caller frees.
    virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
    // Sizes in HIMETRIC.
    virtual HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
    virtual HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
    virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
    virtual HRESULT Unadvise(DWORD dwConnection) = 0;
    virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
    virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
    virtual HRESULT SetColorScheme(LOGPALETTE* pLogpal) = 0;
};
using LPOLEOBJECT = IOleObject*;

struct IOleClientSite : IUnknown {
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
    virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL fShow) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;
};
using LPOLECLIENTSITE = IOleClientSite*;

struct IOleWindow : IUnknown {
    virtual HRESULT GetWindow(HWND* phwnd) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL fEnterMode) = 0;
};

struct IOleInPlaceObject : IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    virtual HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) = 0;
    virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleInPlaceActiveObject : IOleWindow {
    // S_OK when the object took the message, S_FALSE otherwise.
    virtual HRESULT TranslateAccelerator(LPMSG lpmsg) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL fActivate) = 0;
    virtual HRESULT ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
};

struct IOleInPlaceUIWindow : IOleWindow {
    virtual HRESULT GetBorder(LPRECT lprectBorder) = 0;
    virtual HRESULT RequestBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
    virtual HRESULT SetBorderSpace(LPCBORDERWIDTHS pborderwidths) = 0;
    virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) = 0;
};

struct IOleInPlaceFrame : IOleInPlaceUIWindow {
    virtual HRESULT InsertMenus(HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) = 0;
    virtual HRESULT SetMenu(HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) = 0;
    virtual HRESULT RemoveMenus(HMENU hmenuShared) = 0;
    virtual HRESULT SetStatusText(LPCOLESTR pszStatusText) = 0;
    virtual HRESULT EnableModeless(BOOL fEnable) = 0;
    virtual HRESULT TranslateAccelerator(LPMSG lpmsg, WORD wID) = 0;
};

struct IOleInPlaceSite : IOleWindow {
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    virtual HRESULT OnUIActivate() = 0;
    virtual HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                                     LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) = 0;
    virtual HRESULT Scroll(SIZE scrollExtant) = 0;
    virtual HRESULT OnUIDeactivate(BOOL fUndoable) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;
    virtual HRESULT DiscardUndoState() = 0;
    virtual HRESULT DeactivateAndUndo() = 0;
    virtual HRESULT OnPosRectChange(LPCRECT lprcPosRect) = 0;
};

struct IOleControl : IUnknown {
    virtual HRESULT GetControlInfo(CONTROLINFO* pCI) = 0;
    virtual HRESULT OnMnemonic(MSG* pMsg) = 0;
    virtual HRESULT OnAmbientPropertyChange(DISPID dispID) = 0;
    // TRUE adds one to the freeze count, FALSE takes one.
    virtual HRESULT FreezeEvents(BOOL bFreeze) = 0;
};

struct IOleControlSite : IUnknown {
    virtual HRESULT OnControlInfoChanged() = 0;
    virtual HRESULT LockInPlaceActive(BOOL fLock) = 0;
    virtual HRESULT GetExtendedControl(IDispatch** ppDisp) = 0;
    virtual HRESULT TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pMsg, DWORD grfModifiers) = 0;
    virtual HRESULT OnFocus(BOOL fGotFocus) = 0;
    virtual HRESULT ShowPropertyFrame() = 0;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

struct IPersistStreamInit : IPersist {
    // S_OK when changed since the last save, S_FALSE when not.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPSTREAM pStm) = 0;
    virtual HRESULT Save(LPSTREAM pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
    // E_UNEXPECTED once the object was initialised (by InitNew or Load).
    virtual HRESULT InitNew() = 0;
};

struct IProvideClassInfo : IUnknown {
    // The coclass's type information, from the object's type library.
    virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the IID of the default event interface; other kinds E_INVALIDARG.
    virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;
};
