// COleControl: the control's side of the in-place protocol, its keyboard hand-off, ambients,
// stock properties, events with freezing, drawing and the view object.
#include "afx/olectl.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "com/activation.h"
#include "com/comutil.h"
#include "com/connpoint.h"
#include "com/typelib.h"
#include "com/variant.h"
#include "olectl_internal.h"
#include "ui/paint.h"
#include "ui/services.h"

namespace {

// Raised in the COleControl constructor and lowered in its destructor, so live_control_count()
// tells how many controls exist. It is atomic, so controls made or ended on different threads keep
// the count right.
std::atomic<long> g_liveControls{0};

// Marks a stock colour that was never set; GetBackColor and GetForeColor then ask the container's
// ambients. It cannot collide with a real value, because the setters refuse any colour whose top
// byte is not 0x00 or 0x80, and this one has 0xFF.
inline constexpr OLE_COLOR kNoColor = 0xFFFFFFFFu;

// Both ends of each range count. WM_KEYDOWN (0x100) and WM_LBUTTONDOWN (0x201) pass, while
// WM_TIMER (0x113) falls between the ranges and does not.
bool is_input_message(UINT m) {
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST);
}

}  // namespace

// These pointer types count references on assignment and release them when cleared. Attach is the
// exception: it takes over a reference that is already counted, as DoInPlaceActivate needs for the
// frame pointers.
_COM_SMARTPTR_TYPEDEF(IOleClientSite, IID_IOleClientSite);
_COM_SMARTPTR_TYPEDEF(IOleInPlaceSite, IID_IOleInPlaceSite);
_COM_SMARTPTR_TYPEDEF(IOleControlSite, IID_IOleControlSite);
_COM_SMARTPTR_TYPEDEF(IOleInPlaceFrame, IID_IOleInPlaceFrame);
_COM_SMARTPTR_TYPEDEF(IOleInPlaceUIWindow, IID_IOleInPlaceUIWindow);
_COM_SMARTPTR_TYPEDEF(IAdviseSink, IID_IAdviseSink);
_COM_SMARTPTR_TYPEDEF(IDispatch, IID_IDispatch);
_COM_SMARTPTR_TYPEDEF(ITypeLib, IID_ITypeLib);

namespace rwd::afx {

// What the control holds of its container: released all at once when the site goes.
struct ControlSiteRefs {
    IOleClientSitePtr client;
    // Non-null from the start of an in-place activation until its deactivation has been reported,
    // or until SetClientSite drops it.
    IOleInPlaceSitePtr inplace;
    // Optional: it stays null when the site has no IOleControlSite, so users test it before they
    // report focus, keys or control info.
    IOleControlSitePtr control;
    // The site's IDispatch, read by GetAmbientProperty. While it is null, each Ambient method
    // returns its own default.
    IDispatchPtr ambient;
    // Filled from GetWindowContext during activation and cleared on deactivation. It may be null
    // even while the control is active, if the site gave no context.
    IOleInPlaceFramePtr frame;
    IOleInPlaceUIWindowPtr ui_window;
    // The single sink set through IViewObject::SetAdvise. InvalidateControl notifies it when the
    // control has no active window to invalidate.
    IAdviseSinkPtr view_sink;
    DWORD view_aspects = 0;
    DWORD view_advf = 0;
};

// An event fired while events were frozen: its id and copies of its arguments.
struct HeldEvent {
    DISPID dispid;
    // Owned copies, because strings, objects and variants passed to FireEvent may be gone by the
    // time the events are unfrozen.
    std::vector<_variant_t> args;
};
struct HeldEvents {
    std::vector<HeldEvent> events;
    // DeliverHeldEvents logs this number and sets it back to 0, whereas dropped_total keeps
    // growing.
    size_t dropped = 0;        // since the last delivery
    size_t dropped_total = 0;  // for tests
};

// Gives back the cache's own reference. Callers of get() hold separate ones, so the library
// outlives the cache if they still use it.
TypeLibCache::~TypeLibCache() {
    if (lib_) lib_->Release();
}

// Loads the library on the first successful call and hands out that same one afterwards. Later
// calls do not look at the id, version or locale, so one cache object serves one type library. The
// caller gets its own reference and must release it.
HRESULT TypeLibCache::get(REFGUID tlid, WORD major, WORD minor, LCID lcid, ITypeLib** ppTypeLib) {
    if (!ppTypeLib) return E_POINTER;
    *ppTypeLib = nullptr;
    // Held across the load too, so two threads that arrive together load the library once and lib_
    // is set once.
    std::lock_guard<std::mutex> g(lock_);
    if (!lib_) {
        HRESULT hr = LoadRegTypeLib(tlid, major, minor, lcid, &lib_);
        if (FAILED(hr)) {
            // A failure is not remembered: lib_ stays null and the next call tries the registry
            // again.
            lib_ = nullptr;
            return hr;
        }
    }
    lib_->AddRef();
    *ppTypeLib = lib_;
    return S_OK;
}

// HIMETRIC units are 0.01 mm, so 2540 of them make an inch, taken here as 96 pixels. MulDiv rounds
// to nearest: 100 px gives 2646, and himetric_to_pixels(2646) gives 100 again, so a size survives
// the round trip.
LONG pixels_to_himetric(LONG px) { return MulDiv(px, 2540, 96); }
LONG himetric_to_pixels(LONG hm) { return MulDiv(hm, 96, 2540); }
long live_control_count() { return g_liveControls.load(); }

}  // namespace rwd::afx

using rwd::afx::ControlSiteRefs;

// The event interface's connection point, a part of the control: its references are the control's.
class CControlEventPoints final : public rwd::com::ConnectionPointContainerImpl {
public:
    // The owner is a plain pointer: the control owns this object through m_pEvents, and a counted
    // reference back would keep the control alive for good.
    CControlEventPoints(COleControl* owner, const IID& events)
        : ConnectionPointContainerImpl({events}), owner_(owner), iid_(events) {}
    // All three IUnknown methods go to the control, so a client that queries from the connection
    // point container reaches the control's other interfaces, and its references keep the control
    // itself alive.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return static_cast<HRESULT>(owner_->ExternalQueryInterface(&riid, ppv));
    }
    ULONG AddRef() override { return owner_->ExternalAddRef(); }
    ULONG Release() override { return owner_->ExternalRelease(); }
    // Fires on the one event interface given to the constructor, with the arguments in the order
    // FireEvent collected them.
    HRESULT fire_event(DISPID dispid, std::span<const VARIANT> args) { return fire(iid_, dispid, args); }

private:
    COleControl* owner_;
    // A copy, so firing does not depend on the IID object that was passed to InitializeIIDs.
    IID iid_;
};

IMPLEMENT_DYNAMIC(COleControl, CWnd)

BEGIN_MESSAGE_MAP(COleControl, CWnd)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_SIZE()
    ON_WM_SHOWWINDOW()
    ON_WM_WINDOWPOSCHANGING()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

BEGIN_INTERFACE_MAP(COleControl, CWnd)
    INTERFACE_PART(COleControl, IID_IOleObject, OleObject)
    INTERFACE_PART(COleControl, IID_IOleInPlaceObject, OleInPlaceObject)
    INTERFACE_PART(COleControl, IID_IOleWindow, OleInPlaceObject)
    INTERFACE_PART(COleControl, IID_IOleInPlaceActiveObject, OleInPlaceActiveObject)
    INTERFACE_PART(COleControl, IID_IOleControl, OleControl)
    INTERFACE_PART(COleControl, IID_IViewObject, ViewObject)
    INTERFACE_PART(COleControl, IID_IViewObject2, ViewObject)
    INTERFACE_PART(COleControl, IID_IPersist, PersistStreamInit)
    INTERFACE_PART(COleControl, IID_IPersistStreamInit, PersistStreamInit)
    INTERFACE_PART(COleControl, IID_IProvideClassInfo, ProvideClassInfo)
    INTERFACE_PART(COleControl, IID_IProvideClassInfo2, ProvideClassInfo)
    INTERFACE_PART(COleControl, IID_ISpecifyPropertyPages, SpecifyPropertyPages)
END_INTERFACE_MAP()

IMPLEMENT_INTERFACE_PART_IUNKNOWN(COleControl, OleObject)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(COleControl, OleInPlaceObject)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(COleControl, OleInPlaceActiveObject)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(COleControl, OleControl)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(COleControl, ViewObject)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(COleControl, PersistStreamInit)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(COleControl, ProvideClassInfo)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(COleControl, SpecifyPropertyPages)

const AFX_EVENTMAP* COleControl::GetEventMap() const { return GetThisEventMap(); }
// The base class ends the chain of event maps: it has no parent map, and its table holds just the
// all-null entry that terminates it.
const AFX_EVENTMAP* COleControl::GetThisEventMap() {
    static const AFX_EVENTMAP_ENTRY entries[] = {{nullptr, 0, nullptr}};
    static const AFX_EVENTMAP map = {nullptr, &entries[0]};
    return &map;
}

// The control starts without a site or window, enabled, 100 by 50 pixels, and with both colours
// left to the ambients. The site references and held events are allocated here and stay until
// destruction, so methods use m_pSite and m_pHeld without a null test.
COleControl::COleControl()
    : m_bInPlaceActive(FALSE), m_bUIActive(FALSE), m_bInitialized(FALSE), m_bOwnWindow(FALSE),
      m_bMovingBySite(FALSE), m_bModified(FALSE), m_bEnabled(TRUE), m_clrBackColor(kNoColor),
      m_clrForeColor(kNoColor), m_cxExtent(100), m_cyExtent(50), m_rcPos(0, 0, 0, 0), m_dwVersionLoaded(0),
      m_piidPrimary(nullptr), m_piidEvents(nullptr), m_nFreezeEvents(0),
      m_pSite(std::make_unique<ControlSiteRefs>()), m_pHeld(std::make_unique<rwd::afx::HeldEvents>()) {
    // Needed for GetIDispatch, through which GetInterfaceHook answers requests for the primary
    // interface.
    EnableAutomation();
    // The module counts as in use for as long as a control exists; the destructor undoes this as
    // its last step.
    AfxOleLockApp();
    ++g_liveControls;
}

COleControl::~COleControl() {
    // A window still there goes with its control (the site's teardown normally destroyed it).
    if (m_hWnd) DestroyWindow();
    // Reset by hand, after the window and before the unlock. Window destruction can still run
    // handlers that read m_pSite, and members left to the compiler would be released only after
    // AfxOleUnlockApp.
    m_pEvents.reset();
    m_pSite.reset();
    --g_liveControls;
    AfxOleUnlockApp();
}

void COleControl::OnFinalRelease() {
    // The control's references are gone: its window and the site's pointers go with it.
    delete this;
}

// Stores the pointers, not copies, so both IIDs must outlive the control; static constants fit. A
// null piidEvents leaves the control without a connection point, and FireEvent then sends nothing.
// A second call replaces the connection point object.
void COleControl::InitializeIIDs(const IID* piidPrimary, const IID* piidEvents) {
    m_piidPrimary = piidPrimary;
    m_piidEvents = piidEvents;
    m_pEvents.reset();
    if (piidEvents) m_pEvents = std::make_unique<CControlEventPoints>(this, *piidEvents);
}

// Adds the two interfaces that the static interface map cannot list, since they depend on
// InitializeIIDs. The pointer is returned without an added reference; null means that the hook
// does not know the interface.
LPUNKNOWN COleControl::GetInterfaceHook(const void* iid) {
    const IID& riid = *static_cast<const IID*>(iid);
    if (m_piidPrimary && riid == *m_piidPrimary) return GetIDispatch(FALSE);
    if (m_pEvents && riid == IID_IConnectionPointContainer)
        return static_cast<IConnectionPointContainer*>(m_pEvents.get());
    return nullptr;
}

// Without an override there is no type library, and IProvideClassInfo::GetClassInfo returns this
// error to its caller.
HRESULT COleControl::GetTypeLib(LCID, ITypeLib** ppTypeLib) {
    if (ppTypeLib) *ppTypeLib = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
}

// No pages by default: OnProperties then returns FALSE and GetPages reports an empty list.
LPCLSID COleControl::GetPropPageIDs(ULONG& cPropPages) {
    cPropPages = 0;
    return nullptr;
}

DWORD COleControl::GetControlFlags() { return clipPaintDC; }

// ---- Site and ambients ----

LPOLECLIENTSITE COleControl::GetClientSite() { return m_pSite->client; }

void COleControl::OnSetClientSite() {}

// Reads a property from the container's IDispatch and converts it to vtProp. pvProp must point to
// the matching type: BOOL for VT_BOOL, short for VT_I2, CString for VT_BSTR. On FALSE the target
// is untouched, so callers fall back to their own default.
BOOL COleControl::GetAmbientProperty(DISPID dispid, VARTYPE vtProp, void* pvProp) {
    if (!m_pSite->ambient || !pvProp) return FALSE;
    _variant_t result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = m_pSite->ambient->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                          nullptr);
    if (FAILED(hr)) return FALSE;
    VARIANT converted;
    VariantInit(&converted);
    // VT_COLOR is converted as VT_I4 and its bits are then read as unsigned, so the signed value
    // -2147483643 comes out as 0x80000005.
    if (FAILED(VariantChangeType(&converted, &result, 0, static_cast<VARTYPE>(vtProp == VT_COLOR ? VARTYPE(VT_I4) : vtProp)))) return FALSE;
    switch (vtProp) {
    // VARIANT_TRUE is -1, so the comparison turns it into the BOOL value 1.
    case VT_BOOL: *static_cast<BOOL*>(pvProp) = converted.boolVal != VARIANT_FALSE; break;
    case VT_I2: *static_cast<short*>(pvProp) = converted.iVal; break;
    case VT_I4: *static_cast<LONG*>(pvProp) = converted.lVal; break;
    case VT_COLOR: *static_cast<OLE_COLOR*>(pvProp) = static_cast<OLE_COLOR>(converted.lVal); break;
    case VT_UI4: *static_cast<ULONG*>(pvProp) = converted.ulVal; break;
    case VT_R8: *static_cast<double*>(pvProp) = converted.dblVal; break;
    case VT_BSTR: *static_cast<CString*>(pvProp) = CString(converted.bstrVal); break;
    default: VariantClear(&converted); return FALSE;
    }
    VariantClear(&converted);
    return TRUE;
}

// A container that does not answer is taken to be running rather than designing.
BOOL COleControl::AmbientUserMode() {
    BOOL b = TRUE;
    return GetAmbientProperty(DISPID_AMBIENT_USERMODE, VT_BOOL, &b) ? b : TRUE;
}
BOOL COleControl::AmbientUIDead() {
    BOOL b = FALSE;
    return GetAmbientProperty(DISPID_AMBIENT_UIDEAD, VT_BOOL, &b) ? b : FALSE;
}
// The fallback is a system colour reference, not an RGB value: 0x80000000 with COLOR_WINDOW (5) is
// 0x80000005, which TranslateColor resolves when drawing and so follows the user's colour scheme.
OLE_COLOR COleControl::AmbientBackColor() {
    OLE_COLOR c = 0;
    return GetAmbientProperty(DISPID_AMBIENT_BACKCOLOR, VT_COLOR, &c) ? c : 0x80000000u | COLOR_WINDOW;
}
OLE_COLOR COleControl::AmbientForeColor() {
    OLE_COLOR c = 0;
    return GetAmbientProperty(DISPID_AMBIENT_FORECOLOR, VT_COLOR, &c) ? c : 0x80000000u | COLOR_WINDOWTEXT;
}
CString COleControl::AmbientDisplayName() {
    CString s;
    return GetAmbientProperty(DISPID_AMBIENT_DISPLAYNAME, VT_BSTR, &s) ? s : CString();
}
// Falls back to the user's default locale when the container gives none.
LCID COleControl::AmbientLocaleID() {
    LONG l = 0;
    return GetAmbientProperty(DISPID_AMBIENT_LOCALEID, VT_I4, &l) ? static_cast<LCID>(l) : GetUserDefaultLCID();
}

void COleControl::OnAmbientPropertyChange(DISPID) {}

// ---- Stock properties ----

OLE_COLOR COleControl::GetBackColor() { return m_clrBackColor == kNoColor ? AmbientBackColor() : m_clrBackColor; }
// Accepts an RGB value (top byte 0x00) or a system colour reference (top byte 0x80), and throws
// for anything else before any state changes. The colour is stored before OnBackColorChanged runs,
// so an override reads the new value.
void COleControl::SetBackColor(OLE_COLOR clr) {
    if ((clr >> 24) != 0 && (clr >> 24) != 0x80) AfxThrowOleException(CTL_E_INVALIDPROPERTYVALUE);
    m_clrBackColor = clr;
    SetModifiedFlag();
    OnBackColorChanged();
}
OLE_COLOR COleControl::GetForeColor() { return m_clrForeColor == kNoColor ? AmbientForeColor() : m_clrForeColor; }
void COleControl::SetForeColor(OLE_COLOR clr) {
    if ((clr >> 24) != 0 && (clr >> 24) != 0x80) AfxThrowOleException(CTL_E_INVALIDPROPERTYVALUE);
    m_clrForeColor = clr;
    SetModifiedFlag();
    OnForeColorChanged();
}
BOOL COleControl::GetEnabled() { return m_bEnabled; }
// Works with or without a window. If there is none yet, only the flag is kept, and
// DoInPlaceActivate applies it once the window exists.
void COleControl::SetEnabled(BOOL bEnabled) {
    m_bEnabled = bEnabled ? TRUE : FALSE;
    SetModifiedFlag();
    if (m_hWnd) ::EnableWindow(m_hWnd, m_bEnabled);
    OnEnabledChanged();
}
// Reports a window only while the control is in-place active, so a window the control made for
// itself beforehand stays hidden from callers.
OLE_HANDLE COleControl::GetHwnd() {
    return static_cast<OLE_HANDLE>(reinterpret_cast<INT_PTR>(m_bInPlaceActive ? m_hWnd : nullptr));
}
// Paints at once instead of waiting for the next WM_PAINT. Without a window, the invalidation
// alone tells the view sink.
void COleControl::Refresh() {
    InvalidateControl();
    if (m_hWnd) UpdateWindow();
}
void COleControl::OnBackColorChanged() { InvalidateControl(); }
void COleControl::OnForeColorChanged() { InvalidateControl(); }
void COleControl::OnEnabledChanged() { InvalidateControl(); }

// For a top byte of 0x80 the low byte is a system colour index: 0x80000008 becomes GetSysColor(8).
// Otherwise the low 24 bits are the colour, so 0x000000FF is red.
COLORREF COleControl::TranslateColor(OLE_COLOR clrColor, HPALETTE) {
    switch (clrColor >> 24) {
    case 0x80: return ::GetSysColor(static_cast<int>(clrColor & 0xFF));
    default: return clrColor & 0x00FFFFFFu;
    }
}

// ---- Events ----

void COleControl::FireEvent(DISPID dispid, const BYTE* pbParams, ...) {
    std::vector<_variant_t> args;
    args.reserve(pbParams ? std::strlen(reinterpret_cast<const char*>(pbParams)) : 0);
    va_list ap;
    va_start(ap, pbParams);
    for (const BYTE* p = pbParams; p && *p; ++p) {
        _variant_t v;
        // The top bit of the code is masked off, so 0x88 is handled like 8 (VT_BSTR).
        switch (*p & 0x7F) {
        // A short is promoted to int when passed through "...", so it has to be read as int and
        // narrowed.
        case VT_I2: v = static_cast<short>(va_arg(ap, int)); break;
        case VT_I4: v = static_cast<LONG>(va_arg(ap, LONG)); break;
        case VT_UI4: v = static_cast<ULONG>(va_arg(ap, ULONG)); break;
        case VT_BOOL: v = _variant_t(static_cast<bool>(va_arg(ap, BOOL) != 0)); break;
        case VT_R4:
        case VT_R8:
        // A float also arrives promoted to double. All three codes share this read, and the sink
        // receives a VT_R8.
        case VT_DATE: v = va_arg(ap, double); break;
        case VT_BSTR: {
            LPCSTR s = va_arg(ap, LPCSTR);
            // A null string is sent as an empty one. The text is copied into a BSTR, so the
            // caller's buffer need not outlive the call.
            v = _bstr_t(s ? s : "");
            break;
        }
        // The true asks for an added reference, which the variant releases later; the caller keeps
        // its own.
        case VT_DISPATCH: v = _variant_t(va_arg(ap, LPDISPATCH), true); break;
        case VT_UNKNOWN: v = _variant_t(va_arg(ap, LPUNKNOWN), true); break;
        case VT_VARIANT: {
            const VARIANT* pv = va_arg(ap, const VARIANT*);
            // A null pointer leaves the argument empty but still in its place, so the arguments
            // after it keep their positions.
            if (pv) v = *pv;
            break;
        }
        default: break;  // an unknown code passes an empty argument (nothing is read for it)
        }
        args.push_back(std::move(v));
    }
    va_end(ap);
    if (!m_pEvents) return;
    if (AreEventsFrozen()) {
        // At the limit the new event is dropped and the earlier ones stay, so what is delivered
        // later is the beginning of the sequence without gaps.
        if (m_pHeld->events.size() >= rwd::afx::kHeldEventLimit) {
            ++m_pHeld->dropped;
            ++m_pHeld->dropped_total;
            return;
        }
        m_pHeld->events.push_back({dispid, std::move(args)});
        return;
    }
    // The event point keeps the control alive while sinks run (a sink may release it).
    static_assert(sizeof(_variant_t) == sizeof(VARIANT));
    // The cast relies on _variant_t adding no data to VARIANT, which the assertion above checks.
    // The variants stay owned by args and are cleared when this method returns.
    m_pEvents->fire_event(dispid, std::span<const VARIANT>(reinterpret_cast<const VARIANT*>(args.data()), args.size()));
}

BOOL COleControl::AreEventsFrozen() { return m_nFreezeEvents > 0; }
void COleControl::OnFreezeEvents(BOOL) {}
size_t COleControl::GetDroppedEventCount() const { return m_pHeld->dropped_total; }

// Called by FreezeEvents when the count is back to 0. It first logs how many events were lost,
// then sends the held ones in the order they were fired.
void COleControl::DeliverHeldEvents() {
    if (m_pHeld->dropped > 0) {
        CString note;
        note.Format("control %s: %u events fired while frozen were dropped (more than %u held)",
                    GetRuntimeClass()->m_lpszClassName, static_cast<unsigned>(m_pHeld->dropped),
                    static_cast<unsigned>(rwd::afx::kHeldEventLimit));
        rwd::ui::log_service_note(static_cast<LPCSTR>(note));
        m_pHeld->dropped = 0;
    }
    if (m_pHeld->events.empty() || !m_pEvents) return;
    std::vector<rwd::afx::HeldEvent> held;
    // Taken out of the member first, because a sink may fire or freeze during the loop and so push
    // to m_pHeld->events, which must not change while it is being iterated.
    held.swap(m_pHeld->events);
    // Events fired by a sink during the delivery go after these (straight out, or held again when
    // a sink froze the control).
    ExternalAddRef();
    for (auto& e : held) {
        // Tested for each event: if the sink of the second of five events freezes the control, the
        // remaining three go back to the held list and wait for the next unfreeze.
        if (AreEventsFrozen()) {
            m_pHeld->events.push_back(std::move(e));
            continue;
        }
        m_pEvents->fire_event(e.dispid, std::span<const VARIANT>(reinterpret_cast<const VARIANT*>(e.args.data()), e.args.size()));
    }
    // Matches the reference taken before the loop. If a sink released the last other one, the
    // control may be deleted here, so nothing may touch members afterwards.
    ExternalRelease();
}

// ---- Size ----

void COleControl::SetInitialSize(int cx, int cy) {
    m_cxExtent = cx;
    m_cyExtent = cy;
}

void COleControl::GetControlSize(int* pcx, int* pcy) {
    if (pcx) *pcx = m_cxExtent;
    if (pcy) *pcy = m_cyExtent;
}

BOOL COleControl::OnSetExtent(LPSIZEL) { return TRUE; }

// While the control is in-place active the container decides, so the new rectangle goes to the
// site. Otherwise OnSetExtent may refuse and the size is simply stored. Negative sizes are
// refused; zero is accepted.
BOOL COleControl::SetControlSize(int cx, int cy) {
    if (cx < 0 || cy < 0) return FALSE;
    if (m_bInPlaceActive && m_pSite->inplace) {
        // Keeps the top left corner and changes the size: at (10, 20), a request for 200 by 80
        // proposes (10, 20, 210, 100).
        CRect rc(m_rcPos.left, m_rcPos.top, m_rcPos.left + cx, m_rcPos.top + cy);
        // A local reference keeps the site alive during the call, even if the container replaces
        // the client site from inside it and m_pSite->inplace is cleared.
        IOleInPlaceSitePtr site = m_pSite->inplace;
        // A site that agrees normally answers with SetObjectRects, and OnSetObjectRects then moves
        // the window; this method does not move it.
        if (FAILED(site->OnPosRectChange(&rc))) return FALSE;
        m_cxExtent = cx;
        m_cyExtent = cy;
        return TRUE;
    }
    SIZEL size{cx, cy};
    if (!OnSetExtent(&size)) return FALSE;
    m_cxExtent = cx;
    m_cyExtent = cy;
    InvalidateControl();
    return TRUE;
}

// The rectangle is in the coordinates of the parent window. It is offered only while active, since
// m_rcPos is set by activation and by SetObjectRects.
BOOL COleControl::GetRectInContainer(LPRECT lpRect) {
    if (!lpRect || !m_bInPlaceActive) return FALSE;
    *lpRect = m_rcPos;
    return TRUE;
}

BOOL COleControl::IsInvokeAllowed(DISPID) { return TRUE; }

// ---- Activation ----

HRESULT COleControl::DoInPlaceActivate(HWND hWndParent) {
    if (m_bInPlaceActive) return S_OK;
    if (!m_pSite->client) return E_UNEXPECTED;
    IOleInPlaceSitePtr site;
    if (FAILED(m_pSite->client->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) || !site)
        return E_NOINTERFACE;
    // S_FALSE is a success code that means no, so the test is for S_OK and not for SUCCEEDED.
    if (site->CanInPlaceActivate() != S_OK) return E_FAIL;
    // Stored before the site is notified, so code that runs inside OnInPlaceActivate already finds
    // it; a failure takes it back.
    m_pSite->inplace = site;
    HRESULT hr = site->OnInPlaceActivate();
    if (FAILED(hr)) {
        m_pSite->inplace = nullptr;
        return hr;
    }
    OLEINPLACEFRAMEINFO info{};
    info.cb = sizeof(info);
    // The control's own extent at the origin is the position used when GetWindowContext fails.
    CRect rcPos(0, 0, m_cxExtent, m_cyExtent), rcClip(rcPos);
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* ui = nullptr;
    if (SUCCEEDED(site->GetWindowContext(&frame, &ui, &rcPos, &rcClip, &info))) {
        // GetWindowContext returns references already counted for the caller. Attach takes them
        // over, where an assignment would add a second one and leak it.
        m_pSite->frame.Attach(frame);
        m_pSite->ui_window.Attach(ui);
    }
    HWND parent = nullptr;
    if (FAILED(site->GetWindow(&parent)) || !parent) parent = hWndParent;
    m_rcPos = rcPos;
    m_bInPlaceActive = TRUE;  // a SetControlSize inside the window's creation reaches the site
    // The window already exists when the control made it earlier. It is adopted rather than
    // created again, and m_bOwnWindow makes deactivation hide it instead of destroying it.
    if (m_hWnd) {
        m_bOwnWindow = TRUE;
        // The style has to change before SetParent, which does not itself alter WS_CHILD or
        // WS_POPUP.
        ModifyStyle(WS_POPUP, WS_CHILD);
        ::SetParent(m_hWnd, parent);
        // Set around the SetWindowPos calls that carry out a rectangle or extent from the
        // container, so handlers run by the call can tell such a move from one the control
        // started.
        m_bMovingBySite = TRUE;
        ::SetWindowPos(m_hWnd, nullptr, m_rcPos.left, m_rcPos.top, m_rcPos.Width(), m_rcPos.Height(),
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        m_bMovingBySite = FALSE;
    } else {
        LPCSTR cls = AfxRegisterWndClass(CS_DBLCLKS);
        if (!cls || !CreateEx(0, cls, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, m_rcPos.left, m_rcPos.top,
                              m_rcPos.Width(), m_rcPos.Height(), parent, nullptr)) {
            // Undoes the activation: the flag and context go first, then the site is told, because
            // it has already accepted OnInPlaceActivate and must see the matching end.
            m_bInPlaceActive = FALSE;
            m_pSite->frame = nullptr;
            m_pSite->ui_window = nullptr;
            site->OnInPlaceDeactivate();
            m_pSite->inplace = nullptr;
            return E_FAIL;
        }
    }
    // Covers SetEnabled(FALSE) called before there was a window to disable.
    if (!m_bEnabled) ::EnableWindow(m_hWnd, FALSE);
    return S_OK;
}

// In-place activation first, then the UI step if it is wanted. That step is skipped when the
// control is already UI-active or declares OLEMISC_NOUIACTIVATE, and the result is still S_OK.
HRESULT COleControl::OnActivateInPlace(BOOL bUIActivate, LPMSG pMsg) {
    (void)pMsg;
    HRESULT hr = DoInPlaceActivate(nullptr);
    if (FAILED(hr)) return hr;
    if (!bUIActivate || m_bUIActive || (GetMiscStatus() & OLEMISC_NOUIACTIVATE)) return S_OK;
    // Read again, because the window creation in between can run code that makes the container
    // drop the site.
    IOleInPlaceSitePtr site = m_pSite->inplace;
    if (!site) return S_OK;
    site->OnUIActivate();
    m_bUIActive = TRUE;  // before the focus moves: its WM_SETFOCUS sees the control active
    IOleInPlaceActiveObject* active = &m_xOleInPlaceActiveObject;
    // The active object is passed as a direct member pointer, not through QueryInterface, so its
    // link to the control is set before the frame can call it.
    m_xOleInPlaceActiveObject.link_outer(this);
    if (m_pSite->frame) m_pSite->frame->SetActiveObject(active, nullptr);
    if (m_pSite->ui_window) m_pSite->ui_window->SetActiveObject(active, nullptr);
    HWND focus = ::GetFocus();
    // The focus stays where it is when the control or one of its children already has it;
    // otherwise a click in a child edit box would lose the caret to the control window.
    if (m_hWnd && focus != m_hWnd && !::IsChild(m_hWnd, focus)) ::SetFocus(m_hWnd);
    return S_OK;
}

// Reverses the UI step: tells the site, then withdraws the active object from the frame and the UI
// window. It does nothing when the control is not UI-active, so callers need not check first.
void COleControl::DoUIDeactivate() {
    if (!m_bUIActive) return;
    IOleInPlaceSitePtr site = m_pSite->inplace;
    if (site) site->OnUIDeactivate(FALSE);
    if (m_pSite->frame) m_pSite->frame->SetActiveObject(nullptr, nullptr);
    if (m_pSite->ui_window) m_pSite->ui_window->SetActiveObject(nullptr, nullptr);
    m_bUIActive = FALSE;
}

// Leaves the UI state first, then removes the window, and reports to the site last, when the
// container can count on the window being gone or hidden. The in-place site pointer is kept until
// that report is made.
void COleControl::DoInPlaceDeactivate() {
    if (!m_bInPlaceActive) return;
    DoUIDeactivate();
    if (m_hWnd) {
        if (m_bOwnWindow) {
            // The window the control made itself stays: hidden and without a parent.
            ::ShowWindow(m_hWnd, SW_HIDE);
            ::SetParent(m_hWnd, nullptr);
            // Changed after the parent is removed, the reverse of the order in DoInPlaceActivate,
            // as SetParent expects for a window that becomes top-level.
            ModifyStyle(WS_CHILD, WS_POPUP);
        } else {
            DestroyWindow();
        }
    }
    m_bInPlaceActive = FALSE;
    IOleInPlaceSitePtr site = m_pSite->inplace;
    m_pSite->frame = nullptr;
    m_pSite->ui_window = nullptr;
    if (site) site->OnInPlaceDeactivate();
    m_pSite->inplace = nullptr;
}

// PRIMARY means the same as UIACTIVATE; SHOW and INPLACEACTIVATE stop before the UI step, so the
// focus is not taken. HIDE only hides the window: the control remains in-place active. FALSE
// becomes E_FAIL in DoVerb.
BOOL COleControl::OnDoVerb(LONG iVerb, LPMSG lpMsg, HWND hWndParent, LPCRECT lpRect) {
    (void)hWndParent;
    (void)lpRect;
    switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_UIACTIVATE: return SUCCEEDED(OnActivateInPlace(TRUE, lpMsg));
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE: return SUCCEEDED(OnActivateInPlace(FALSE, lpMsg));
    case OLEIVERB_HIDE:
        DoUIDeactivate();
        if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
        return TRUE;
    case OLEIVERB_PROPERTIES: return OnProperties(lpMsg, hWndParent, lpRect);
    default: return FALSE;
    }
}

BOOL COleControl::OnProperties(LPMSG, HWND hWndParent, LPCRECT) {
    ULONG count = 0;
    LPCLSID pages = GetPropPageIDs(count);
    if (!pages || count == 0) return FALSE;
    return rwd::afx::show_control_property_frame(this, hWndParent, pages, count);
}

// ---- Keyboard ----

void COleControl::OnGetControlInfo(LPCONTROLINFO pControlInfo) {
    pControlInfo->hAccel = nullptr;
    pControlInfo->cAccel = 0;
    pControlInfo->dwFlags = 0;
}

void COleControl::OnMnemonic(LPMSG) {}

// Call it after the data returned by OnGetControlInfo has changed, so the container knows to ask
// again.
void COleControl::ControlInfoChanged() {
    if (m_pSite->control) {
        IOleControlSitePtr site = m_pSite->control;
        site->OnControlInfoChanged();
    }
}

// The dialog keys over the control's own tab stops: Tab moves between them and is declined at the
// last one (Shift+Tab at the first one, or on the control window itself), so the container's
// navigation moves the focus out; when the control is the only stop of the walk it sits in (the
// navigation would bring the focus straight back), Tab wraps inside the control instead, from its last stop to
// its first and back. The arrows move within a group. Every other key (the host's
// accelerators such as F5, Enter and Esc, typing) is not taken: the container's walk goes on and
// the message reaches the focus window through it.
BOOL COleControl::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message != WM_KEYDOWN || !m_hWnd) return FALSE;
    HWND focus = pMsg->hwnd;
    if (focus != m_hWnd && !::IsChild(m_hWnd, focus)) return FALSE;
    // The focus window is asked first, with the actual message, because a control such as a
    // multi-line edit may want the key for itself.
    const LRESULT code = ::SendMessage(focus, WM_GETDLGCODE, pMsg->wParam, reinterpret_cast<LPARAM>(pMsg));
    if (code & DLGC_WANTMESSAGE) return FALSE;
    switch (pMsg->wParam) {
    case VK_TAB: {
        // A window that wants Tab as input keeps it, and no navigation takes place.
        if (code & DLGC_WANTTAB) return FALSE;
        const BOOL back = ::GetKeyState(VK_SHIFT) < 0;
        HWND item = focus;  // the control's child that holds the focus
        while (item != m_hWnd && ::GetParent(item) != m_hWnd) item = ::GetParent(item);
        // Null as the start means no current item, so the search backwards yields the last stop
        // and the search forwards the first.
        const HWND end = ::GetNextDlgTabItem(m_hWnd, nullptr, !back);  // the last stop (the first going back)
        if (!end) return FALSE;
        // With stops A, B and C, Tab on A or B moves on inside the control. Tab on C gets here: it
        // is declined if the container has another stop to go to, otherwise the focus wraps to A.
        if (item == end || (back && item == m_hWnd)) {
            // The walk the container's dialog keys make: from the outermost window of the chain of
            // control parents the control sits in (a host's frame around its view), else its parent.
            HWND container = ::GetParent(m_hWnd);
            while (container && (::GetWindowLongPtr(container, GWL_EXSTYLE) & WS_EX_CONTROLPARENT)) {
                const HWND up = ::GetParent(container);
                if (!up || !(::GetWindowLongPtr(up, GWL_EXSTYLE) & WS_EX_CONTROLPARENT)) break;
                container = up;
            }
            HWND out = container ? ::GetNextDlgTabItem(container, m_hWnd, back) : nullptr;
            // Another window can take the focus, so the key is declined and the container's own
            // navigation moves it there.
            if (out && out != m_hWnd) return FALSE;
            item = m_hWnd;  // the only stop: round to the first (going back: the last) of its own
        }
        HWND next = ::GetNextDlgTabItem(m_hWnd, item == m_hWnd ? nullptr : item, back);
        if (!next) return FALSE;
        ::SetFocus(next);
        // Text fields report DLGC_HASSETSEL, and their whole text is selected on arrival, as
        // dialog navigation does.
        if (::SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) ::SendMessage(next, EM_SETSEL, 0, -1);
        return TRUE;
    }
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
        // A window that uses the arrows itself, such as an edit box moving its caret, keeps them.
        if (code & DLGC_WANTARROWS) return FALSE;
        return PreTranslateInput(pMsg);
    default: return FALSE;
    }
}

// ---- Drawing ----

void COleControl::OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) {
    pDC->FillSolidRect(&rcBounds, TranslateColor(GetBackColor()));
}

void COleControl::OnDrawMetafile(CDC* pDC, const CRect& rcBounds) { OnDraw(pDC, rcBounds, rcBounds); }

// An active control invalidates its window. Otherwise the container draws the picture, so its view
// sink is told that the content changed; the -1 stands for the whole view, and lpRect plays no
// part there.
void COleControl::InvalidateControl(LPCRECT lpRect, BOOL bErase) {
    if (m_bInPlaceActive && m_hWnd) {
        ::InvalidateRect(m_hWnd, lpRect, bErase);
        return;
    }
    if (m_pSite->view_sink) {
        // The local reference keeps the sink alive if it calls SetAdvise from inside the
        // notification.
        IAdviseSinkPtr sink = m_pSite->view_sink;
        sink->OnViewChange(DVASPECT_CONTENT, -1);
    }
}

// ---- Window messages ----

int COleControl::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    (void)lpCreateStruct;
    return static_cast<int>(Default());
}

// Passes the full client rectangle as the bounds and the update rectangle separately, so an
// override may limit its work to the part that needs painting.
void COleControl::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    CRect invalid(dc.m_ps.rcPaint);
    OnDraw(&dc, client, invalid);
}

void COleControl::OnSize(UINT nType, int cx, int cy) {
    Default();
    (void)nType;
    (void)cx;
    (void)cy;
}

void COleControl::OnShowWindow(BOOL bShow, UINT nStatus) {
    (void)bShow;
    (void)nStatus;
    Default();
}

void COleControl::OnWindowPosChanging(WINDOWPOS* lpwndpos) {
    (void)lpwndpos;
    Default();
}

// Reports the focus to the site, then completes the activation. The recursion ends by itself:
// OnActivateInPlace sets m_bUIActive before it moves the focus, so the WM_SETFOCUS that follows
// does not activate again.
void COleControl::OnSetFocus(CWnd* pOldWnd) {
    (void)pOldWnd;
    Default();
    if (m_pSite->control) {
        IOleControlSitePtr site = m_pSite->control;
        site->OnFocus(TRUE);
    }
    // Tabbing into an in-place-active control makes it UI-active.
    if (m_bInPlaceActive && !m_bUIActive) OnActivateInPlace(TRUE, nullptr);
}

void COleControl::OnKillFocus(CWnd* pNewWnd) {
    Default();
    HWND to = pNewWnd ? pNewWnd->m_hWnd : nullptr;
    // The focus moving into the control's own children is not leaving the control.
    if (to && m_hWnd && ::IsChild(m_hWnd, to)) return;
    if (m_pSite->control) {
        IOleControlSitePtr site = m_pSite->control;
        site->OnFocus(FALSE);
    }
}

void COleControl::OnLButtonDown(UINT nFlags, CPoint point) {
    (void)nFlags;
    (void)point;
    // Any position: hosts and pages send it without coordinates.
    if (m_bInPlaceActive && !m_bUIActive) OnActivateInPlace(TRUE, nullptr);
    Default();
}

// ---- IOleObject ----

STDMETHODIMP COleControl::XOleObject::SetClientSite(IOleClientSite* pClientSite) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    ControlSiteRefs& s = *pThis->m_pSite;
    // Everything taken from the old site goes together (the new one is asked afresh).
    s.inplace = nullptr;
    s.control = nullptr;
    s.ambient = nullptr;
    s.frame = nullptr;
    s.ui_window = nullptr;
    s.client = pClientSite;
    if (pClientSite) {
        // Both interfaces are optional, so the results are not checked: a failed query leaves the
        // pointer null and its users skip it.
        pClientSite->QueryInterface(IID_IOleControlSite, reinterpret_cast<void**>(&s.control));
        pClientSite->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&s.ambient));
    }
    pThis->OnSetClientSite();
    return S_OK;
}

STDMETHODIMP COleControl::XOleObject::GetClientSite(IOleClientSite** ppClientSite) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    if (!ppClientSite) return E_POINTER;
    *ppClientSite = pThis->m_pSite->client;
    if (*ppClientSite) (*ppClientSite)->AddRef();
    return S_OK;
}

STDMETHODIMP COleControl::XOleObject::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

// The extra reference keeps the control alive while it deactivates, since the container may
// release its own from inside the site's callbacks.
STDMETHODIMP COleControl::XOleObject::Close(DWORD dwSaveOption) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    pThis->ExternalAddRef();
    pThis->OnClose(dwSaveOption);
    pThis->ExternalRelease();
    return S_OK;
}

STDMETHODIMP COleControl::XOleObject::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
STDMETHODIMP COleControl::XOleObject::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
    if (ppmk) *ppmk = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP COleControl::XOleObject::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
STDMETHODIMP COleControl::XOleObject::GetClipboardData(DWORD, IDataObject** pp) {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
}

// Filters the verbs, makes sure there is a site, and leaves the work to OnDoVerb under an extra
// reference, because an activation runs container code that may release the control.
STDMETHODIMP COleControl::XOleObject::DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG,
                                             HWND hwndParent, LPCRECT lprcPosRect) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_HIDE:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_PROPERTIES: break;
    // Any other number is answered here, so an override of OnDoVerb sees just the six verbs
    // listed.
    default: return OLEOBJ_S_INVALIDVERB;
    }
    // A site passed with the verb is adopted only if none was set before. The properties verb
    // needs no site to show its pages, so it does not attach one.
    if (!pThis->m_pSite->client && pActiveSite && iVerb != OLEIVERB_PROPERTIES) SetClientSite(pActiveSite);
    pThis->ExternalAddRef();
    BOOL ok = pThis->OnDoVerb(iVerb, lpmsg, hwndParent, lprcPosRect);
    pThis->ExternalRelease();
    return ok ? S_OK : E_FAIL;
}

STDMETHODIMP COleControl::XOleObject::EnumVerbs(IEnumOLEVERB** pp) {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP COleControl::XOleObject::Update() { return S_OK; }
STDMETHODIMP COleControl::XOleObject::IsUpToDate() { return S_OK; }

STDMETHODIMP COleControl::XOleObject::GetUserClassID(CLSID* pClsid) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    if (!pClsid) return E_POINTER;
    *pClsid = CLSID_NULL;
    return pThis->GetClassID(pClsid);
}

// The name comes from the string resource the control names. The caller owns the returned buffer
// and frees it with CoTaskMemFree.
STDMETHODIMP COleControl::XOleObject::GetUserType(DWORD, LPOLESTR* pszUserType) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    if (!pszUserType) return E_POINTER;
    *pszUserType = nullptr;
    CString name;
    if (!name.LoadString(pThis->GetUserTypeNameID())) return E_FAIL;
    std::u16string w = rwd::utf8_to_utf16(static_cast<LPCSTR>(name));
    // One extra unit holds the terminator: a name of 3 UTF-16 units takes 4 * 2 = 8 bytes.
    auto* out = static_cast<char16_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(char16_t)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = 0;
    *pszUserType = out;
    return S_OK;
}

// Converts HIMETRIC to pixels, lets the control approve, then stores the size: 2540 by 1270
// becomes 96 by 48. A refusal leaves the old extent in place.
STDMETHODIMP COleControl::XOleObject::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!psizel) return E_POINTER;
    SIZEL px{rwd::afx::himetric_to_pixels(psizel->cx), rwd::afx::himetric_to_pixels(psizel->cy)};
    // The override gets a pointer to the pixel size and may adjust it; the values it leaves there
    // are the ones stored and applied.
    if (!pThis->OnSetExtent(&px)) return E_FAIL;
    pThis->m_cxExtent = px.cx;
    pThis->m_cyExtent = px.cy;
    if (pThis->m_bInPlaceActive && pThis->m_hWnd) {
        pThis->m_bMovingBySite = TRUE;
        ::SetWindowPos(pThis->m_hWnd, nullptr, 0, 0, px.cx, px.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        pThis->m_bMovingBySite = FALSE;
    }
    return S_OK;
}

// Reports the stored pixel extent in HIMETRIC, whether or not the control is active; the initial
// 100 by 50 pixels are reported as 2646 by 1323.
STDMETHODIMP COleControl::XOleObject::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!psizel) return E_POINTER;
    psizel->cx = rwd::afx::pixels_to_himetric(pThis->m_cxExtent);
    psizel->cy = rwd::afx::pixels_to_himetric(pThis->m_cyExtent);
    return S_OK;
}

STDMETHODIMP COleControl::XOleObject::Advise(IAdviseSink*, DWORD* pdw) {
    if (pdw) *pdw = 0;
    return OLE_E_ADVISENOTSUPPORTED;
}
STDMETHODIMP COleControl::XOleObject::Unadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
STDMETHODIMP COleControl::XOleObject::EnumAdvise(IEnumSTATDATA** pp) {
    if (pp) *pp = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

STDMETHODIMP COleControl::XOleObject::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
    METHOD_PROLOGUE_EX(COleControl, OleObject)
    if (!pdwStatus) return E_POINTER;
    *pdwStatus = 0;
    if (dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *pdwStatus = pThis->GetMiscStatus();
    return S_OK;
}

STDMETHODIMP COleControl::XOleObject::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleInPlaceObject ----

STDMETHODIMP COleControl::XOleInPlaceObject::GetWindow(HWND* phwnd) {
    METHOD_PROLOGUE_EX(COleControl, OleInPlaceObject)
    if (!phwnd) return E_POINTER;
    *phwnd = pThis->m_bInPlaceActive ? pThis->m_hWnd : nullptr;
    return *phwnd ? S_OK : E_FAIL;
}
STDMETHODIMP COleControl::XOleInPlaceObject::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP COleControl::XOleInPlaceObject::InPlaceDeactivate() {
    METHOD_PROLOGUE_EX(COleControl, OleInPlaceObject)
    pThis->ExternalAddRef();
    pThis->DoInPlaceDeactivate();
    pThis->ExternalRelease();
    return S_OK;
}

STDMETHODIMP COleControl::XOleInPlaceObject::UIDeactivate() {
    METHOD_PROLOGUE_EX(COleControl, OleInPlaceObject)
    pThis->DoUIDeactivate();
    return S_OK;
}

STDMETHODIMP COleControl::XOleInPlaceObject::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) {
    METHOD_PROLOGUE_EX(COleControl, OleInPlaceObject)
    if (!lprcPosRect) return E_POINTER;
    return pThis->OnSetObjectRects(lprcPosRect, lprcClipRect) ? S_OK : E_FAIL;
}

void COleControl::OnClose(DWORD) { DoInPlaceDeactivate(); }

// Receives the container's answer on position, in parent coordinates. The position is stored even
// without a window. The clip rectangle is not used.
BOOL COleControl::OnSetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
    COleControl* pThis = this;
    pThis->m_rcPos = *lprcPosRect;
    if (pThis->m_hWnd) {
        // A move the site asked for: the control's clamps may keep it larger, the site reads the
        // window's rectangle afterwards.
        pThis->m_bMovingBySite = TRUE;
        ::SetWindowPos(pThis->m_hWnd, nullptr, lprcPosRect->left, lprcPosRect->top,
                       lprcPosRect->right - lprcPosRect->left, lprcPosRect->bottom - lprcPosRect->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        pThis->m_bMovingBySite = FALSE;
    }
    return TRUE;
}

STDMETHODIMP COleControl::XOleInPlaceObject::ReactivateAndUndo() { return INPLACE_E_NOTUNDOABLE; }

// ---- IOleInPlaceActiveObject ----

STDMETHODIMP COleControl::XOleInPlaceActiveObject::GetWindow(HWND* phwnd) {
    METHOD_PROLOGUE_EX(COleControl, OleInPlaceActiveObject)
    if (!phwnd) return E_POINTER;
    *phwnd = pThis->m_hWnd;
    return *phwnd ? S_OK : E_FAIL;
}
STDMETHODIMP COleControl::XOleInPlaceActiveObject::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// The control gets the message first, then its site, so the container can act on keys the control
// leaves alone. S_FALSE tells the caller that nobody took it and normal dispatch goes on.
STDMETHODIMP COleControl::XOleInPlaceActiveObject::TranslateAccelerator(LPMSG lpmsg) {
    METHOD_PROLOGUE_EX(COleControl, OleInPlaceActiveObject)
    if (!lpmsg) return E_INVALIDARG;
    HWND w = pThis->m_hWnd;
    // Only key and mouse messages of the control's own windows are the control's to translate.
    if (!w || !is_input_message(lpmsg->message) || (lpmsg->hwnd != w && !::IsChild(w, lpmsg->hwnd))) return S_FALSE;
    // Handling a key can close the control, and m_pSite is still read after PreTranslateMessage
    // returns.
    pThis->ExternalAddRef();
    BOOL taken = pThis->PreTranslateMessage(lpmsg);
    HRESULT hr = S_FALSE;
    if (taken) {
        hr = S_OK;
    } else if (pThis->m_pSite->control) {
        // IOleControlSite takes the modifier keys as a bit mask: Ctrl+Shift gives 2 | 1 = 3.
        DWORD mods = 0;
        if (::GetKeyState(VK_SHIFT) < 0) mods |= KEYMOD_SHIFT;
        if (::GetKeyState(VK_CONTROL) < 0) mods |= KEYMOD_CONTROL;
        if (::GetKeyState(VK_MENU) < 0) mods |= KEYMOD_ALT;
        IOleControlSitePtr site = pThis->m_pSite->control;
        if (site->TranslateAccelerator(lpmsg, mods) == S_OK) hr = S_OK;
    }
    pThis->ExternalRelease();
    return hr;
}

STDMETHODIMP COleControl::XOleInPlaceActiveObject::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP COleControl::XOleInPlaceActiveObject::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP COleControl::XOleInPlaceActiveObject::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
    return E_NOTIMPL;
}
STDMETHODIMP COleControl::XOleInPlaceActiveObject::EnableModeless(BOOL) { return S_OK; }

// ---- IOleControl ----

STDMETHODIMP COleControl::XOleControl::GetControlInfo(CONTROLINFO* pCI) {
    METHOD_PROLOGUE_EX(COleControl, OleControl)
    if (!pCI) return E_POINTER;
    // The caller states the size of its structure. A smaller one is refused, as filling it would
    // write past its end; a larger one is accepted.
    if (pCI->cb < sizeof(CONTROLINFO)) return E_INVALIDARG;
    pThis->OnGetControlInfo(pCI);
    return S_OK;
}

STDMETHODIMP COleControl::XOleControl::OnMnemonic(MSG* pMsg) {
    METHOD_PROLOGUE_EX(COleControl, OleControl)
    if (!pMsg) return E_POINTER;
    pThis->OnMnemonic(pMsg);
    return S_OK;
}

STDMETHODIMP COleControl::XOleControl::OnAmbientPropertyChange(DISPID dispID) {
    METHOD_PROLOGUE_EX(COleControl, OleControl)
    pThis->OnAmbientPropertyChange(dispID);
    // The colours may come from the ambients, so a change there can alter the look even if the
    // control's own override does nothing.
    pThis->InvalidateControl();
    return S_OK;
}

// Freezes nest. After two freezes the first unfreeze brings the count to 1 and events are still
// held; the second brings it to 0 and DeliverHeldEvents sends them.
STDMETHODIMP COleControl::XOleControl::FreezeEvents(BOOL bFreeze) {
    METHOD_PROLOGUE_EX(COleControl, OleControl)
    if (bFreeze) {
        ++pThis->m_nFreezeEvents;
        pThis->OnFreezeEvents(TRUE);
        return S_OK;
    }
    // An unfreeze at count 0 changes nothing and tells the control nothing.
    if (pThis->m_nFreezeEvents == 0) return S_OK;
    // Lowered before the notification, so an OnFreezeEvents override that asks AreEventsFrozen
    // gets the new state.
    --pThis->m_nFreezeEvents;
    pThis->ExternalAddRef();
    pThis->OnFreezeEvents(FALSE);
    // Tested after the callback, because OnFreezeEvents or code it runs may have frozen the events
    // again.
    if (pThis->m_nFreezeEvents == 0) pThis->DeliverHeldEvents();
    pThis->ExternalRelease();
    return S_OK;
}

// ---- IViewObject2 ----

STDMETHODIMP COleControl::XViewObject::Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw,
                                            LPCRECTL lprcBounds, LPCRECTL, BOOL (*)(ULONG_PTR), ULONG_PTR) {
    METHOD_PROLOGUE_EX(COleControl, ViewObject)
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!hdcDraw || !lprcBounds) return E_INVALIDARG;
    CRect bounds(lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom);
    CDC dc;
    if (!dc.Attach(hdcDraw)) return E_INVALIDARG;
    // Fonts, colours and clipping that OnDraw selects are undone afterwards, as the container goes
    // on using the same context.
    int saved = dc.SaveDC();
    pThis->OnDraw(&dc, bounds, bounds);
    dc.RestoreDC(saved);
    // The context belongs to the caller. Left attached, it would be deleted by the CDC destructor.
    dc.Detach();
    return S_OK;
}

STDMETHODIMP COleControl::XViewObject::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** pp) {
    if (pp) *pp = nullptr;
    return S_FALSE;
}
STDMETHODIMP COleControl::XViewObject::Freeze(DWORD, LONG, void*, DWORD* pdw) {
    if (pdw) *pdw = 0;
    return E_NOTIMPL;
}
STDMETHODIMP COleControl::XViewObject::Unfreeze(DWORD) { return E_NOTIMPL; }

// Holds one sink at a time: a new one replaces the last, and null ends the notifications. The
// aspects and flags are kept for GetAdvise.
STDMETHODIMP COleControl::XViewObject::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) {
    METHOD_PROLOGUE_EX(COleControl, ViewObject)
    pThis->m_pSite->view_sink = pAdvSink;
    pThis->m_pSite->view_aspects = aspects;
    pThis->m_pSite->view_advf = advf;
    return S_OK;
}

// Each output is optional. The sink is returned with a reference that the caller must release, and
// may be null.
STDMETHODIMP COleControl::XViewObject::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
    METHOD_PROLOGUE_EX(COleControl, ViewObject)
    if (pAspects) *pAspects = pThis->m_pSite->view_aspects;
    if (pAdvf) *pAdvf = pThis->m_pSite->view_advf;
    if (ppAdvSink) {
        *ppAdvSink = pThis->m_pSite->view_sink;
        if (*ppAdvSink) (*ppAdvSink)->AddRef();
    }
    return S_OK;
}

// The same size as IOleObject::GetExtent, with its aspect and null checks, so the two interfaces
// cannot disagree.
STDMETHODIMP COleControl::XViewObject::GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) {
    METHOD_PROLOGUE_EX(COleControl, ViewObject)
    return pThis->m_xOleObject.GetExtent(dwDrawAspect, lpsizel);
}

// ---- IProvideClassInfo2 ----

STDMETHODIMP COleControl::XProvideClassInfo::GetClassInfo(ITypeInfo** ppTI) {
    METHOD_PROLOGUE_EX(COleControl, ProvideClassInfo)
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    CLSID clsid = CLSID_NULL;
    pThis->GetClassID(&clsid);
    ITypeLibPtr lib;
    HRESULT hr = pThis->GetTypeLib(GetUserDefaultLCID(), &lib);
    if (FAILED(hr)) return hr;
    return lib->GetTypeInfoOfGuid(clsid, ppTI);
}

// Lets a container find the default event interface without reading type information. The output
// is cleared first, so it holds GUID_NULL after either failure.
STDMETHODIMP COleControl::XProvideClassInfo::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    METHOD_PROLOGUE_EX(COleControl, ProvideClassInfo)
    if (!pGUID) return E_POINTER;
    *pGUID = GUID_NULL;
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    if (!pThis->m_piidEvents) return E_FAIL;
    *pGUID = *pThis->m_piidEvents;
    return S_OK;
}

// ---- ISpecifyPropertyPages ----

STDMETHODIMP COleControl::XSpecifyPropertyPages::GetPages(CAUUID* pPages) {
    METHOD_PROLOGUE_EX(COleControl, SpecifyPropertyPages)
    if (!pPages) return E_POINTER;
    // Emptied before anything can fail, so a caller that frees the array after an error finds null
    // there.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    ULONG count = 0;
    LPCLSID ids = pThis->GetPropPageIDs(count);
    if (!ids || count == 0) return S_OK;
    auto* out = static_cast<GUID*>(CoTaskMemAlloc(count * sizeof(GUID)));
    if (!out) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; ++i) out[i] = ids[i];
    pPages->cElems = count;
    pPages->pElems = out;
    return S_OK;
}

// ---- The control library's application object ----

IMPLEMENT_DYNAMIC(COleControlModule, CWinApp)

BOOL COleControlModule::InitInstance() {
    AfxOleInitModule();
    return CWinApp::InitInstance();
}

int COleControlModule::ExitInstance() { return CWinApp::ExitInstance(); }
