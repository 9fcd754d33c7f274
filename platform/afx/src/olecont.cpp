// The control container: sites, the in-place frame, the event sink, CWnd::CreateControl, the
// container's part of the keyboard walk and of the focus, the teardown.
#include "afx/olecont.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "afx/file.h"
#include "base/errors.h"
#include "base/locale.h"
#include "base/sync.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "com/connpoint.h"
#include "com/stream.h"
#include "olecont_internal.h"
#include "ui/class_library.h"
#include "ui/gdi.h"
#include "ui/menu.h"

// Constructing one of these pointers from another interface queries for the new one and leaves
// null when the object lacks it. The code below relies on that: optional interfaces are simply
// tested for null.
_COM_SMARTPTR_TYPEDEF(IOleObject, IID_IOleObject);
_COM_SMARTPTR_TYPEDEF(IOleInPlaceObject, IID_IOleInPlaceObject);
_COM_SMARTPTR_TYPEDEF(IOleInPlaceActiveObject, IID_IOleInPlaceActiveObject);
_COM_SMARTPTR_TYPEDEF(IOleControl, IID_IOleControl);
_COM_SMARTPTR_TYPEDEF(IPersistStreamInit, IID_IPersistStreamInit);
_COM_SMARTPTR_TYPEDEF(IProvideClassInfo2, IID_IProvideClassInfo2);
_COM_SMARTPTR_TYPEDEF(IConnectionPoint, IID_IConnectionPoint);
_COM_SMARTPTR_TYPEDEF(IStream, IID_IStream);

namespace {

// Counted in the constructors and destructors of Site and EventSink, over all threads, so
// live_control_sites() and live_event_sinks() show objects that someone still holds.
std::atomic<size_t> g_sites{0};
std::atomic<size_t> g_sinks{0};
// Keeps the HRESULT behind the plain BOOL of CWnd::CreateControl, separately for each thread.
thread_local HRESULT t_last_result = S_OK;

// The hosted control windows of this thread and the containers (for the focus observer).
struct ThreadHosting {
    // Keyed by the control's own window. The map holds no reference: Site::Create enters the site
    // and release_all erases it while m_hWnd is still known.
    std::unordered_map<HWND, COleControlSite*> controls;
    std::vector<COleControlContainer*> containers;
    // Set with the first container of the thread and never reset, so the focus observer is
    // installed once.
    bool observing = false;
};
thread_local ThreadHosting t_hosting;

// A window counts as within itself; a null h is within nothing.
bool is_within(HWND outer, HWND h) { return h && (h == outer || IsChild(outer, h)); }

void on_focus_moved(HWND, HWND gained);

// ---- the in-place frame ----

class Frame final : public IOleInPlaceFrame {
public:
    // The container is held by a plain pointer, since controls may keep the frame longer than the
    // container lives. orphan() cuts it, after which GetWindow answers E_FAIL.
    explicit Frame(COleControlContainer* c) : cont_(c) {}
    void orphan() {
        cont_ = nullptr;
        active_ = nullptr;
    }
    // Returns a borrowed pointer; a caller that calls into the object takes a reference first, as
    // offer_to_hosted_control does.
    IOleInPlaceActiveObject* active() const { return active_; }

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IOleWindow || iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame) {
            *ppv = static_cast<IOleInPlaceFrame*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetWindow(HWND* phwnd) override {
        if (!phwnd) return E_POINTER;
        *phwnd = cont_ && cont_->m_pWnd ? GetAncestor(cont_->m_pWnd->m_hWnd, GA_ROOT) : nullptr;
        return *phwnd ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // The container gives no room for toolbars around its window, so all three border calls refuse
    // and a control has to do without them.
    HRESULT GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT SetBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    // The smart pointer takes a reference to the new object and drops the old one; null clears it.
    // This is the object that offer_to_hosted_control lets translate keys.
    HRESULT SetActiveObject(IOleInPlaceActiveObject* p, LPCOLESTR) override {
        active_ = p;
        return S_OK;
    }
    HRESULT InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    HRESULT SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT RemoveMenus(HMENU) override { return S_OK; }
    HRESULT SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    ~Frame() = default;
    // Starts at 1 for the creator: the container keeps that reference in m_pFrame and releases it
    // in its destructor.
    std::atomic<ULONG> refs_{1};
    COleControlContainer* cont_;
    IOleInPlaceActiveObjectPtr active_;
};

class Site;

// ---- the event sink ----

class EventSink final : public IDispatch {
public:
    // Remembers the control's source interface because a connection point may ask the sink for
    // exactly that interface; QueryInterface then answers with the IDispatch pointer.
    EventSink(Site* site, REFIID iid) : site_(site), iid_(iid) { ++g_sinks; }
    // After this, events are still accepted but go nowhere, so a control that fires while it
    // closes does not reach a dying site.
    void orphan() { site_ = nullptr; }

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {
        if (pp) *pp = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO* ei, UINT* argerr) override;

private:
    ~EventSink() { --g_sinks; }
    std::atomic<ULONG> refs_{1};
    // Not counted: the site holds a reference to the sink, and one in return would keep both alive
    // forever.
    Site* site_;
    IID iid_;
};

// ---- the site ----

class Site final : public COleControlSite,
                   public IOleClientSite,
                   public IOleInPlaceSite,
                   public IOleControlSite,
                   public IDispatch {
public:
    // The reference count starts at 1, and that reference becomes the container's when
    // CreateControl passes the site to AddSite.
    explicit Site(COleControlContainer* c) {
        m_pCtrlCont = c;
        ++g_sites;
    }

    HRESULT Create(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR name, DWORD style, const RECT& rect, UINT id, CFile* persist);

    // COleControlSite
    LPUNKNOWN GetControlUnknown() override { return unknown_; }
    HRESULT DoVerb(LONG verb, LPMSG msg) override {
        if (!object_ || !m_pCtrlCont->m_pWnd) return E_UNEXPECTED;
        return object_->DoVerb(verb, msg, static_cast<IOleClientSite*>(this), 0, m_pCtrlCont->m_pWnd->m_hWnd, &m_rect);
    }
    BOOL IsInPlaceActive() const override { return inplace_active_; }
    BOOL IsUIActive() const override { return ui_active_; }
    void DestroyControl() override;
    // A control may answer SetObjectRects by calling OnPosRectChange; moving_ makes that call
    // record the rectangle without starting another round. Afterwards the window's actual place
    // replaces the requested one, as a control may settle for a different size.
    void MoveWindow(const RECT& rect) override {
        m_rect = rect;
        if (inplace_) {
            ++moving_;
            inplace_->SetObjectRects(&m_rect, &m_rect);
            --moving_;
            take_real_rect();
        }
    }

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The class inherits IUnknown through several bases. IUnknown always maps to the
        // IOleClientSite one, because COM compares IUnknown pointers to tell whether two
        // interfaces belong to the same object.
        if (iid == IID_IUnknown || iid == IID_IOleClientSite) *ppv = static_cast<IOleClientSite*>(this);
        else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) *ppv = static_cast<IOleInPlaceSite*>(this);
        else if (iid == IID_IOleControlSite) *ppv = static_cast<IOleControlSite*>(this);
        else if (iid == IID_IDispatch) *ppv = static_cast<IDispatch*>(this);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // IOleClientSite
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetContainer(IOleContainer** pp) override {
        if (pp) *pp = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow / IOleInPlaceSite
    HRESULT GetWindow(HWND* phwnd) override {
        if (!phwnd) return E_POINTER;
        *phwnd = m_pCtrlCont && m_pCtrlCont->m_pWnd ? m_pCtrlCont->m_pWnd->m_hWnd : nullptr;
        return *phwnd ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // S_FALSE during teardown keeps a control from activating again while DestroyControl is taking
    // it down.
    HRESULT CanInPlaceActivate() override { return destroying_ ? S_FALSE : S_OK; }
    // Controls call this from inside DoVerb, before Create has queried for the in-place interface,
    // so it is fetched here for callbacks that need it straight away.
    HRESULT OnInPlaceActivate() override {
        inplace_active_ = TRUE;
        if (!inplace_ && unknown_) inplace_ = IOleInPlaceObjectPtr(unknown_.GetInterfacePtr());
        return S_OK;
    }
    // One control per container is UI-active. The old one is deactivated first; its OnUIDeactivate
    // clears the container's entry, and only then does this site take it. In the opposite order
    // both would claim to be active for a time.
    HRESULT OnUIActivate() override {
        COleControlSite* old = m_pCtrlCont->GetUIActiveSite();
        if (old && old != this) {
            if (auto* o = static_cast<Site*>(old); o->inplace_) o->inplace_->UIDeactivate();
        }
        ui_active_ = TRUE;
        m_pCtrlCont->SetUIActiveSite(this);
        return S_OK;
    }
    // The caller gets its own reference to the frame. A null document window tells the control
    // that the frame is also the document, and the clip rectangle equals the position, so nothing
    // is cut off.
    HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT pos, LPRECT clip,
                             LPOLEINPLACEFRAMEINFO info) override {
        if (!ppFrame || !ppDoc || !pos || !clip) return E_POINTER;
        *ppFrame = m_pCtrlCont->GetFrame();
        (*ppFrame)->AddRef();
        *ppDoc = nullptr;
        *pos = m_rect;
        *clip = m_rect;
        if (info) {
            info->cb = sizeof(OLEINPLACEFRAMEINFO);
            info->fMDIApp = FALSE;
            info->hwndFrame = GetAncestor(m_pCtrlCont->m_pWnd->m_hWnd, GA_ROOT);
            info->haccel = m_pCtrlCont->m_hAccel;
            info->cAccelEntries = m_pCtrlCont->m_nAccel;
        }
        return S_OK;
    }
    HRESULT Scroll(SIZE) override { return S_FALSE; }
    // The container's entry is cleared only while it names this site; another site may have taken
    // it already.
    HRESULT OnUIDeactivate(BOOL) override {
        ui_active_ = FALSE;
        if (m_pCtrlCont->GetUIActiveSite() == this) m_pCtrlCont->SetUIActiveSite(nullptr);
        return S_OK;
    }
    HRESULT OnInPlaceDeactivate() override {
        inplace_active_ = FALSE;
        return S_OK;
    }
    HRESULT DiscardUndoState() override { return S_OK; }
    HRESULT DeactivateAndUndo() override { return inplace_ ? inplace_->UIDeactivate() : S_OK; }
    // A move the control asks for. The site grants it by handing the same rectangle back through
    // SetObjectRects, with moving_ raised so that a nested request ends after being recorded.
    HRESULT OnPosRectChange(LPCRECT rc) override {
        if (!rc) return E_POINTER;
        m_rect = *rc;
        if (moving_ || !inplace_) return S_OK;  // a move the site itself asked for: recorded only
        ++moving_;
        inplace_->SetObjectRects(&m_rect, &m_rect);
        --moving_;
        take_real_rect();
        return S_OK;
    }

    // IOleControlSite
    HRESULT OnControlInfoChanged() override {
        read_control_info();
        return S_OK;
    }
    HRESULT LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT GetExtendedControl(IDispatch** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    // Position and size flags are treated alike, since only the unit changes. In the direction to
    // HIMETRIC the float is cut to whole pixels first: 10.7 is converted as 10.
    HRESULT TransformCoords(POINTL* hm, POINTF* cont, DWORD flags) override {
        if (!hm || !cont) return E_POINTER;
        if (flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
            cont->x = static_cast<float>(rwd::afx::himetric_to_pixels(hm->x));
            cont->y = static_cast<float>(rwd::afx::himetric_to_pixels(hm->y));
        } else if (flags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
            hm->x = rwd::afx::pixels_to_himetric(static_cast<int>(cont->x));
            hm->y = rwd::afx::pixels_to_himetric(static_cast<int>(cont->y));
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    HRESULT TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT OnFocus(BOOL) override { return S_OK; }
    HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }

    // IDispatch: the ambient properties
    HRESULT GetTypeInfoCount(UINT* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {
        if (pp) *pp = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override;

    COleControlContainer* container() const { return m_pCtrlCont; }
    HWND container_window() const { return m_pCtrlCont && m_pCtrlCont->m_pWnd ? m_pCtrlCont->m_pWnd->m_hWnd : nullptr; }
    IOleControl* control() const { return control_; }

private:
    ~Site() override { --g_sites; }
    // GetWindowRect gives screen coordinates, while m_rect is relative to the container's client
    // area. The RECT is mapped as two points, its top-left and bottom-right corners.
    void take_real_rect() {
        if (!m_hWnd || !IsWindow(m_hWnd)) return;
        RECT r;
        ::GetWindowRect(m_hWnd, &r);
        MapWindowPoints(nullptr, container_window(), reinterpret_cast<POINT*>(&r), 2);
        m_rect = r;
    }
    // Clears the record again when the control fails, as it may have written part of it. A zeroed
    // record has no accelerators and no flags, so PreTranslateMessage finds no mnemonic and no
    // claim on Enter or Esc.
    void read_control_info() {
        std::memset(&m_ctlInfo, 0, sizeof m_ctlInfo);
        m_ctlInfo.cb = sizeof m_ctlInfo;
        if (control_ && FAILED(control_->GetControlInfo(&m_ctlInfo))) {
            std::memset(&m_ctlInfo, 0, sizeof m_ctlInfo);
            m_ctlInfo.cb = sizeof m_ctlInfo;
        }
    }
    HRESULT advise_sink();
    void release_all();

    std::atomic<ULONG> refs_{1};
    IUnknownPtr unknown_;
    IOleObjectPtr object_;
    IOleInPlaceObjectPtr inplace_;
    IOleControlPtr control_;
    IConnectionPointPtr point_;
    DWORD cookie_ = 0;
    EventSink* sink_ = nullptr;  // a reference of the site's own, dropped in DestroyControl
    CString name_;
    BOOL inplace_active_ = FALSE, ui_active_ = FALSE;
    // Above zero while the site itself is inside SetObjectRects.
    int moving_ = 0;
    // Set at the start of DestroyControl and never reset: a site is used for one control only.
    bool destroying_ = false;
    // Tells Create whether the early SetClientSite has happened, and DestroyControl whether there
    // is a site to take back from the object.
    bool site_set_ = false;
};

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO* ei, UINT* argerr) {
    // Copied to a local because the handler can destroy the control, which orphans this sink and
    // clears site_ during the call.
    Site* site = site_;
    if (!site) return S_OK;
    COleControlContainer* cont = site->container();
    if (!cont || !cont->m_pWnd || !cont->m_pWnd->m_hWnd) return S_OK;
    // A source may pass no parameter block; OnCmdMsg then sees one with zero arguments.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    AFX_EVENT evt{id, dp ? dp : &none, ei, argerr, S_OK};
    site->AddRef();  // a handler may destroy the control meanwhile
    // The handler runs under the module state of the window that owns it, so its resource lookups
    // search the right modules. The previous state returns when the function ends.
    AFX_MANAGE_STATE(cont->m_pWnd->m_pModuleState);
    // The control's ID and the DISPID select the handler in the window's event sink map. Without a
    // match m_hResult keeps its initial S_OK.
    cont->m_pWnd->OnCmdMsg(site->m_nID, CN_EVENT, &evt, nullptr);
    site->Release();
    return evt.m_hResult;
}

HRESULT Site::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    // Ambient properties are read-only. The flags are tested as a mask, because callers may
    // combine a property get with a method call.
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    VARIANT v;
    VariantInit(&v);
    auto boolean = [&](bool b) {
        v.vt = VT_BOOL;
        v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    };
    switch (id) {
    case DISPID_AMBIENT_BACKCOLOR:
        v.vt = VT_I4;
        // An OLE_COLOR with the high bit set names a system color by index: COLOR_WINDOW is 5,
        // which gives 0x80000005. The control resolves it itself when painting.
        v.lVal = static_cast<LONG>(0x80000000u | COLOR_WINDOW);
        break;
    case DISPID_AMBIENT_FORECOLOR:
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(0x80000000u | COLOR_WINDOWTEXT);
        break;
    case DISPID_AMBIENT_DISPLAYNAME:
        v.vt = VT_BSTR;
        v.bstrVal = name_.AllocSysString();
        break;
    case DISPID_AMBIENT_LOCALEID:
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(GetUserDefaultLCID());
        break;
    case DISPID_AMBIENT_USERMODE: boolean(m_pCtrlCont->GetAmbientUserMode()); break;
    case DISPID_AMBIENT_SUPPORTSMNEMONICS: boolean(true); break;
    case DISPID_AMBIENT_MESSAGEREFLECT:
    case DISPID_AMBIENT_UIDEAD:
    case DISPID_AMBIENT_SHOWGRABHANDLES:
    case DISPID_AMBIENT_SHOWHATCHING:
    case DISPID_AMBIENT_DISPLAYASDEFAULT: boolean(false); break;
    default: return DISP_E_MEMBERNOTFOUND;
    }
    // The caller takes over the value, including the BSTR of the display name; without a result
    // pointer it has to be freed here.
    if (result) *result = v;
    else VariantClear(&v);
    return S_OK;
}

// Asks the control for its default event interface, finds the matching connection point and
// connects a sink to it. Any missing piece gives S_FALSE, which Create ignores: a control without
// events can still be hosted.
HRESULT Site::advise_sink() {
    IID events{};
    IProvideClassInfo2Ptr info(unknown_.GetInterfacePtr());
    if (!info || FAILED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events))) return S_FALSE;
    IConnectionPointContainerPtr cpc(unknown_.GetInterfacePtr());
    if (!cpc) return S_FALSE;
    IConnectionPointPtr cp;
    if (FAILED(cpc->FindConnectionPoint(events, &cp)) || !cp) return S_FALSE;
    auto* sink = new EventSink(this, events);
    DWORD cookie = 0;
    HRESULT hr = cp->Advise(static_cast<IDispatch*>(sink), &cookie);
    if (FAILED(hr)) {
        // Drops the creation reference; unless the connection point kept one of its own, this
        // destroys the sink.
        sink->Release();
        return S_FALSE;
    }
    sink_ = sink;  // the site's own reference: a handler may unadvise the sink during an event
    point_ = cp;
    cookie_ = cookie;
    return S_OK;
}

// Makes the object, loads or initializes it, connects events and activates it. On failure it
// returns at once without undoing anything: the caller has to call DestroyControl, which tests
// each piece and so copes with a half-made site.
HRESULT Site::Create(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR name, DWORD style, const RECT& rect, UINT id, CFile* persist) {
    m_pWndCtrl = pWndCtrl;
    m_clsid = clsid;
    m_nID = id;
    m_rect = rect;
    name_ = name ? name : "";
    std::memset(&m_ctlInfo, 0, sizeof m_ctlInfo);
    m_ctlInfo.cb = sizeof m_ctlInfo;

    HRESULT hr = unknown_.CreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    object_ = IOleObjectPtr(unknown_.GetInterfacePtr());
    if (!object_) return E_NOINTERFACE;
    DWORD misc = 0;
    // The status bits are optional; a control that cannot report them is treated as having none.
    if (FAILED(object_->GetMiscStatus(DVASPECT_CONTENT, &misc))) misc = 0;
    m_dwMiscStatus = misc;
    IOleClientSite* me = this;
    // Such a control reads ambient properties while it initializes, so it must know its site
    // before Load or InitNew. Others get it after loading.
    if (misc & OLEMISC_SETCLIENTSITEFIRST) {
        if (FAILED(hr = object_->SetClientSite(me))) return hr;
        site_set_ = true;
    }
    if (IPersistStreamInitPtr ps{unknown_.GetInterfacePtr()}) {
        if (persist) {
            // Only what follows the current position belongs to the control: in a file of 120
            // bytes read up to 20, the remaining 100 are loaded. A short read fails before the
            // control sees incomplete data.
            const auto length = static_cast<size_t>(persist->GetLength() - persist->GetPosition());
            std::vector<BYTE> bytes(length);
            if (length && persist->Read(bytes.data(), static_cast<UINT>(length)) != length) return E_FAIL;
            IStreamPtr stream;
            if (FAILED(hr = rwd::com::create_memory_stream(&stream, bytes.data(), bytes.size()))) return hr;
            hr = ps->Load(stream);
        } else {
            // A control gets either Load or InitNew, never both; each alone puts it into its
            // initial state.
            hr = ps->InitNew();
        }
        if (FAILED(hr)) return hr;
    }
    if (!site_set_) {
        if (FAILED(hr = object_->SetClientSite(me))) return hr;
        site_set_ = true;
    }
    control_ = IOleControlPtr(unknown_.GetInterfacePtr());
    advise_sink();
    // Extents are measured in HIMETRIC units, the rectangle in pixels.
    SIZEL size{rwd::afx::pixels_to_himetric(rect.right - rect.left), rwd::afx::pixels_to_himetric(rect.bottom - rect.top)};
    object_->SetExtent(DVASPECT_CONTENT, &size);  // a control that keeps its own size may refuse
    const BOOL user_mode = m_pCtrlCont->GetAmbientUserMode();
    // User mode is the container's default, so only design mode is announced.
    if (!user_mode && control_) control_->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE);
    // A control that is invisible at run time is created but not activated in user mode. It has no
    // window, m_hWnd stays null and Create still succeeds.
    const bool invisible = (misc & OLEMISC_INVISIBLEATRUNTIME) && user_mode;
    if ((style & WS_VISIBLE) && !invisible) {
        if (FAILED(hr = DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr))) return hr;
        // Covers a control that activated without calling OnInPlaceActivate.
        if (!inplace_) inplace_ = IOleInPlaceObjectPtr(unknown_.GetInterfacePtr());
        HWND hwnd = nullptr;
        if (inplace_ && SUCCEEDED(inplace_->GetWindow(&hwnd)) && hwnd) {
            m_hWnd = hwnd;
            // The wrapper takes over the control's window, and the window gets the control's ID
            // below so that lookups by ID find it among the container's children.
            pWndCtrl->m_hWnd = hwnd;
            SetWindowLongPtr(hwnd, GWL_ID, static_cast<LONG_PTR>(id));
            // Styles are changed as ModifyStyle changes them: only when they differ, since every
            // change is a WM_STYLECHANGING/WM_STYLECHANGED round to the control.
            const DWORD ws = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
            // Controls that act like labels are passed over by Tab; the others become tab stops.
            const DWORD want_ws = (misc & OLEMISC_ACTSLIKELABEL) ? ws : ws | WS_TABSTOP;
            if (want_ws != ws) SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(want_ws));
            const DWORD ex = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_EXSTYLE));
            // With this style the dialog keyboard walk would descend into the control's own child
            // windows; without it the control is a single stop.
            const DWORD want_ex = ex & ~static_cast<DWORD>(WS_EX_CONTROLPARENT);
            if (want_ex != ex) SetWindowLongPtr(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(want_ex));
            // From here on site_holding can find the site for the control's window and for the
            // child windows inside it.
            t_hosting.controls[hwnd] = this;
            take_real_rect();
        }
    }
    // Set near the end, after the steps that can fail. Teardown clears both this pointer and
    // m_hWnd in the wrapper.
    pWndCtrl->m_pCtrlSite = this;
    read_control_info();
    return S_OK;
}

// Ends the activation, cuts the events, closes the object and then gives up the container's
// reference. The order matters, since each step can make the control call back into the site.
void Site::DestroyControl() {
    // Closing may lead back here, for instance when a handler destroys the same control; the
    // nested call does nothing.
    if (destroying_) return;
    destroying_ = true;
    // RemoveSite below releases the container's reference, perhaps the last one but this, so the
    // site holds itself until it has finished.
    AddRef();
    if (inplace_) {
        // UI activity is the inner state: it ends before the in-place activity that it builds on.
        if (ui_active_) inplace_->UIDeactivate();
        if (inplace_active_) inplace_->InPlaceDeactivate();
    }
    // Cut the sink off from the site first, then unadvise (the point lets go of it), then drop the
    // site's own reference, which may be the last one.
    EventSink* sink = sink_;
    sink_ = nullptr;
    if (sink) sink->orphan();
    if (point_) {
        point_->Unadvise(cookie_);
        point_ = nullptr;
    }
    if (sink) sink->Release();
    if (object_) {
        // Closed without saving and while the site is still set, so callbacks during the close
        // find it; only afterwards is the site taken back, which lets the object release its
        // reference.
        object_->Close(OLECLOSE_NOSAVE);
        if (site_set_) object_->SetClientSite(nullptr);
    }
    release_all();
    if (m_pCtrlCont) m_pCtrlCont->RemoveSite(this);  // the container's reference
    Release();
}

void Site::release_all() {
    // Has to come before m_hWnd is cleared, as the window is the key.
    if (m_hWnd) t_hosting.controls.erase(m_hWnd);
    if (m_pWndCtrl) {
        // The wrapper object stays with its owner; with both pointers cleared it can be used for
        // another CreateControl.
        m_pWndCtrl->m_hWnd = nullptr;
        m_pWndCtrl->m_pCtrlSite = nullptr;
        m_pWndCtrl = nullptr;
    }
    m_hWnd = nullptr;
    if (m_pCtrlCont && m_pCtrlCont->GetUIActiveSite() == this) m_pCtrlCont->SetUIActiveSite(nullptr);
    inplace_active_ = ui_active_ = FALSE;
    control_ = nullptr;
    inplace_ = nullptr;
    object_ = nullptr;
    unknown_ = nullptr;
}

// When the focus goes to a window outside a UI-active control, that control is told to end its UI
// activity. A null gained window changes nothing.
void on_focus_moved(HWND, HWND gained) {
    if (!gained) return;
    // Copies: a deactivation may change the list.
    std::vector<COleControlContainer*> containers = t_hosting.containers;
    for (COleControlContainer* c : containers) {
        // The copy may name containers that an earlier deactivation has destroyed, so each is
        // looked up in the live list before it is touched.
        if (std::find(t_hosting.containers.begin(), t_hosting.containers.end(), c) == t_hosting.containers.end()) continue;
        COleControlSite* s = c->GetUIActiveSite();
        if (!s || !s->m_hWnd || is_within(s->m_hWnd, gained)) continue;
        IOleInPlaceObjectPtr ip(s->GetControlUnknown());
        if (ip) ip->UIDeactivate();
    }
}

// The site of the hosted control window that holds h (NULL: none).
Site* site_holding(HWND h) {
    // Most threads host no control; this spares them the walk up the parents.
    if (t_hosting.controls.empty()) return nullptr;
    // Climbs from h towards the top and stops after the first window without WS_CHILD, because
    // GetParent would give the owner of a popup, and a popup is not inside the control that owns
    // it.
    for (; h; h = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? ::GetParent(h) : nullptr) {
        auto it = t_hosting.controls.find(h);
        if (it != t_hosting.controls.end()) return static_cast<Site*>(it->second);
    }
    return nullptr;
}

bool is_key_message(UINT m) { return m >= WM_KEYFIRST && m <= WM_KEYLAST; }

}  // namespace

// ---- COleControlSite / COleControlContainer ----

COleControlSite::COleControlSite()
    : m_pCtrlCont(nullptr), m_pWndCtrl(nullptr), m_hWnd(nullptr), m_nID(0), m_clsid{}, m_dwMiscStatus(0), m_ctlInfo{} {}
COleControlSite::~COleControlSite() = default;

// The frame is made here with one reference, which belongs to the container. Containers belong to
// the thread that creates them, since t_hosting is thread-local.
COleControlContainer::COleControlContainer(CWnd* pWnd)
    : m_pWnd(pWnd), m_hAccel(nullptr), m_nAccel(0), m_bUserMode(TRUE), m_pSiteUIActive(nullptr), m_pFrame(new Frame(this)) {
    t_hosting.containers.push_back(this);
    if (!t_hosting.observing) {
        rwd::ui::set_focus_observer(&on_focus_moved);
        t_hosting.observing = true;
    }
}

COleControlContainer::~COleControlContainer() {
    // Comes first because controls call the container and its frame while they close. The frame is
    // orphaned afterwards, as a control may still hold a reference to it.
    DestroyAllControls();
    auto& v = t_hosting.containers;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    static_cast<Frame*>(m_pFrame)->orphan();
    m_pFrame->Release();
}

HRESULT COleControlContainer::CreateControl(CWnd* pWndCtrl, REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle,
                                            const RECT& rect, UINT nID, CFile* pPersist, BOOL bStorage, BSTR bstrLicKey,
                                            COleControlSite** ppNewSite) {
    if (ppNewSite) *ppNewSite = nullptr;
    if (!pWndCtrl || !m_pWnd || !m_pWnd->m_hWnd) return E_INVALIDARG;
    if (bstrLicKey) return E_INVALIDARG;  // no licensing
    if (bStorage) return E_NOTIMPL;       // no storages
    // The wrapper must be free: one that already has a window or a site would lose track of it.
    if (pWndCtrl->m_hWnd || pWndCtrl->m_pCtrlSite) return E_UNEXPECTED;
    auto* site = new Site(this);
    AddSite(site);  // the container's reference
    HRESULT hr = site->Create(pWndCtrl, clsid, lpszWindowName, dwStyle, rect, nID, pPersist);
    if (FAILED(hr)) {
        // Removes the site from the container and drops that reference, so site must not be used
        // after this line.
        site->DestroyControl();
        return hr;
    }
    if (ppNewSite) *ppNewSite = site;
    return S_OK;
}

void COleControlContainer::SetAmbientUserMode(BOOL bUserMode) {
    // Compares truth values, not numbers: a change from 1 to 2 is no change and sends no
    // notification.
    if (!m_bUserMode == !bUserMode) return;
    m_bUserMode = bUserMode;
    std::vector<COleControlSite*> sites = m_sites;
    for (COleControlSite* s : sites)
        if (IOleControl* c = static_cast<Site*>(s)->control()) c->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE);
}

// With duplicate IDs the control added first is returned.
COleControlSite* COleControlContainer::FindItem(UINT nID) const {
    for (COleControlSite* s : m_sites)
        if (s->m_nID == nID) return s;
    return nullptr;
}

// Takes over the caller's reference without adding one; RemoveSite releases it.
void COleControlContainer::AddSite(COleControlSite* pSite) { m_sites.push_back(pSite); }

// A site that is not listed is ignored, so the container's reference is released once. After the
// release pSite may be gone.
void COleControlContainer::RemoveSite(COleControlSite* pSite) {
    auto it = std::find(m_sites.begin(), m_sites.end(), pSite);
    if (it == m_sites.end()) return;
    m_sites.erase(it);
    if (m_pSiteUIActive == pSite) m_pSiteUIActive = nullptr;
    static_cast<Site*>(pSite)->Release();
}

void COleControlContainer::DestroyAllControls() {
    while (!m_sites.empty()) m_sites.back()->DestroyControl();
}

// Returns TRUE when the message is used up. Only WM_SYSKEYDOWN is compared with mnemonics; only
// plain Enter and Esc messages are checked against the control's flags.
BOOL COleControlContainer::PreTranslateMessage(MSG* pMsg) {
    if (!is_key_message(pMsg->message)) return FALSE;
    // Mnemonics: Alt+key of a control's accelerators.
    if (pMsg->message == WM_SYSKEYDOWN) {
        // Works on a copy, since OnMnemonic may add or remove controls.
        std::vector<COleControlSite*> sites = m_sites;
        for (COleControlSite* s : sites) {
            const CONTROLINFO& ci = s->m_ctlInfo;
            if (!ci.hAccel || !ci.cAccel) continue;
            std::vector<ACCEL> acc(ci.cAccel);
            const int n = CopyAcceleratorTable(ci.hAccel, acc.data(), static_cast<int>(acc.size()));
            for (int i = 0; i < n; ++i) {
                const ACCEL& a = acc[static_cast<size_t>(i)];
                const bool virt = a.fVirt & FVIRTKEY;
                const WPARAM key = virt ? a.key : static_cast<WPARAM>(toupper(a.key));
                // A virtual-key entry counts only with FALT, so a control's Ctrl shortcuts are not
                // taken for mnemonics. A character entry is compared in upper case: 's' matches
                // the key code of Alt+S, which is 'S'. The first control with a match gets the
                // message.
                if (key != pMsg->wParam || (virt && !(a.fVirt & FALT))) continue;
                IOleControl* c = static_cast<Site*>(s)->control();
                if (c) c->OnMnemonic(pMsg);
                return TRUE;
            }
        }
    }
    // Enter and Esc stay with a control that eats them while the focus is inside it.
    if ((pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE) &&
        (pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP || pMsg->message == WM_CHAR)) {
        Site* s = site_holding(pMsg->hwnd);
        // The focus may be in a control of a nested container; that one has to decide for itself.
        if (s && s->container() == this) {
            const DWORD eats = pMsg->wParam == VK_RETURN ? CTRLINFO_EATS_RETURN : CTRLINFO_EATS_ESCAPE;
            if (s->m_ctlInfo.dwFlags & eats) {
                // The message goes straight to the control's window and TRUE ends its way, so
                // dialog handling does not turn Enter or Esc into a button press.
                TranslateMessage(pMsg);
                DispatchMessage(pMsg);
                return TRUE;
            }
        }
    }
    return FALSE;
}

// ---- CWnd's part ----

const AFX_EVENTSINKMAP* CWnd::GetThisEventSinkMap() {
    // Holds just the end marker: OnCmdMsg stops at an entry whose lpszParams is null. A handler
    // without parameters therefore needs an empty string there.
    static const AFX_EVENTSINKMAP_ENTRY entries[] = {{0, 0, nullptr, nullptr}};
    static const AFX_EVENTSINKMAP map = {nullptr, &entries[0]};
    return &map;
}
const AFX_EVENTSINKMAP* CWnd::GetEventSinkMap() const { return GetThisEventSinkMap(); }

// Looks for an event handler from the most derived sink map towards the base, so a derived class's
// entry comes before a base entry for the same ID and event. Every other code goes to CCmdTarget.
BOOL CWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    if (nCode != CN_EVENT) return CCmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
    auto* evt = static_cast<AFX_EVENT*>(pExtra);
    if (!evt) return FALSE;
    for (const AFX_EVENTSINKMAP* map = GetEventSinkMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_EVENTSINKMAP_ENTRY* e = map->lpEntries; e->lpszParams; ++e) {
            if (e->nCtlID != nID || e->dispid != evt->m_dispid) continue;
            // With pHandlerInfo the caller only asks whether a handler exists; nothing is called.
            if (pHandlerInfo) return TRUE;
            const DISPPARAMS* dp = evt->m_pDispParams;
            const size_t n = std::strlen(e->lpszParams);
            if (!dp || dp->cArgs != n) {
                // A wrong argument count still ends the search with TRUE: the handler exists, and
                // the error reaches the control through m_hResult.
                evt->m_hResult = DISP_E_BADPARAMCOUNT;
                return TRUE;
            }
            std::vector<VARIANT> args(n);
            // Initialized up front, so the clean-up loop can clear every element even if a
            // conversion fails halfway.
            for (VARIANT& v : args) VariantInit(&v);
            HRESULT hr = S_OK;
            for (size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
                // Each character of lpszParams gives one parameter type in its low seven bits.
                const auto vt = static_cast<VARTYPE>(static_cast<unsigned char>(e->lpszParams[i]) & 0x7F);
                // Arguments arrive in reverse order. With n = 3, the handler's first parameter
                // comes from rgvarg[2] and its last from rgvarg[0].
                VARIANT* src = &dp->rgvarg[n - 1 - i];
                hr = vt == VT_VARIANT ? VariantCopy(&args[i], src) : VariantChangeType(&args[i], src, 0, vt);
                // Reports the index within rgvarg, not the parameter's position from the left: for
                // n = 3 a bad first parameter is reported as 2.
                if (FAILED(hr) && evt->m_puArgError) *evt->m_puArgError = static_cast<UINT>(n - 1 - i);
            }
            if (SUCCEEDED(hr)) {
                VARIANT result;
                VariantInit(&result);
                rwd::com::DispCall call;
                call.args = args.data();
                call.count = static_cast<UINT>(n);
                call.result = &result;
                call.flags = DISPATCH_METHOD;
                call.result_type = VT_BOOL;
                hr = e->pfn(this, call);
                VariantClear(&result);
            }
            for (VARIANT& v : args) VariantClear(&v);
            evt->m_hResult = hr;
            return TRUE;
        }
    }
    return FALSE;  // no handler: the sink answers S_OK
}

namespace {

HRESULT create_control(CWnd* self, REFCLSID clsid, LPCSTR name, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                       CFile* persist, BOOL storage, BSTR lic) {
    if (!parent || !parent->m_hWnd || !IsWindow(parent->m_hWnd)) return E_INVALIDARG;
    // Hosting needs COM initialized on this thread; checking now gives a clear error before a
    // container is made.
    if (rwd::com::current_apartment() == 0) return CO_E_NOTINITIALIZED;
    // The focus and window tables are kept per thread, so a control has to be created on the
    // thread that owns the parent window.
    if (GetWindowThreadProcessId(parent->m_hWnd, nullptr) != GetCurrentThreadId())
        return HRESULT_FROM_WIN32(ERROR_WINDOW_OF_OTHER_THREAD);
    if (lic) return E_INVALIDARG;
    // Made for the parent's first control and then shared by all later ones. It stays with the
    // parent even when this creation fails, and is deleted by destroy_hosted_controls.
    if (!parent->m_pCtrlCont) parent->m_pCtrlCont = new COleControlContainer(parent);
    return parent->m_pCtrlCont->CreateControl(self, clsid, name, style, rect, id, persist, storage, lic);
}

}  // namespace

BOOL CWnd::CreateControl(REFCLSID clsid, LPCSTR pszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                         UINT nID, CFile* pPersist, BOOL bStorage, BSTR bstrLicKey) {
    t_last_result = create_control(this, clsid, pszWindowName, dwStyle, rect, pParentWnd, nID, pPersist, bStorage, bstrLicKey);
    return SUCCEEDED(t_last_result);
}

BOOL CWnd::CreateControl(LPCSTR pszClass, LPCSTR pszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                         UINT nID, CFile* pPersist, BOOL bStorage, BSTR bstrLicKey) {
    if (!pszClass || !*pszClass) {
        t_last_result = E_INVALIDARG;
        return FALSE;
    }
    CLSID clsid{};
    BSTR text = CString(pszClass).AllocSysString();
    // A leading brace marks a CLSID in text form; anything else is looked up as a ProgID. A
    // failure is recorded here because the other overload, which normally records the result, is
    // not reached.
    HRESULT hr = pszClass[0] == '{' ? CLSIDFromString(text, &clsid) : CLSIDFromProgID(text, &clsid);
    SysFreeString(text);
    if (FAILED(hr)) {
        t_last_result = hr;
        return FALSE;
    }
    return CreateControl(clsid, pszWindowName, dwStyle, rect, pParentWnd, nID, pPersist, bStorage, bstrLicKey);
}

// Borrowed from the site without a reference; null when the window wraps no control.
LPUNKNOWN CWnd::GetControlUnknown() { return m_pCtrlSite ? m_pCtrlSite->GetControlUnknown() : nullptr; }

namespace rwd::afx {

// TRUE means that the window wrapped a control, which is now gone together with the wrapper's
// m_hWnd.
BOOL destroy_hosted_control(CWnd* pWrapper) {
    if (!pWrapper->m_pCtrlSite) return FALSE;
    pWrapper->m_pCtrlSite->DestroyControl();
    return TRUE;
}

void destroy_hosted_controls(CWnd* pContainerWnd) {
    COleControlContainer* c = pContainerWnd->m_pCtrlCont;
    if (!c) return;
    // Done while m_pCtrlCont is still set, so handlers called during the close can reach the
    // container. The pointer is cleared before the delete, whose own DestroyAllControls then finds
    // an empty list.
    c->DestroyAllControls();
    pContainerWnd->m_pCtrlCont = nullptr;
    delete c;
}

// A window can be a wrapper and a container at once. Its own control goes first, then the controls
// placed on it.
void release_hosted_controls(CWnd* pWnd) {
    if (pWnd->m_pCtrlSite) pWnd->m_pCtrlSite->DestroyControl();
    if (pWnd->m_pCtrlCont) destroy_hosted_controls(pWnd);
}

BOOL offer_to_hosted_control(MSG* pMsg, HWND* phwnd) {
    // A mnemonic belongs to the containers of the message's top-level window, wherever the focus is.
    if (pMsg->message == WM_SYSKEYDOWN && !t_hosting.containers.empty()) {
        const HWND root = GetAncestor(pMsg->hwnd, GA_ROOT);
        std::vector<COleControlContainer*> containers = t_hosting.containers;
        for (COleControlContainer* c : containers) {
            // Comparing the roots keeps Alt+key in one top-level window from triggering a control
            // in another window of the same thread.
            if (c->m_pWnd && GetAncestor(c->m_pWnd->m_hWnd, GA_ROOT) == root && c->PreTranslateMessage(pMsg)) return TRUE;
        }
    }
    // From here *phwnd matters to the caller even on FALSE: if it lies in a hosted control it is
    // replaced by the container's window, so pre-translation can go on from there.
    Site* s = site_holding(*phwnd);
    if (!s) return FALSE;
    *phwnd = s->container_window();
    const bool input = is_key_message(pMsg->message) || (pMsg->message >= WM_MOUSEFIRST && pMsg->message <= WM_MOUSELAST);
    if (!input) return FALSE;
    COleControlContainer* c = s->container();
    // Only the UI-active control may translate input, as the frame's active object belongs to it.
    if (!c || c->GetUIActiveSite() != s) return FALSE;
    IOleInPlaceActiveObject* active = static_cast<Frame*>(c->GetFrame())->active();
    if (!active) return FALSE;
    // Holds the object through the call: translating a key may deactivate the control, and the
    // frame then drops its own reference.
    IOleInPlaceActiveObjectPtr keep(active);
    return keep->TranslateAccelerator(pMsg) == S_OK;
}

BOOL container_pretranslate(CWnd* pContainerWnd, MSG* pMsg) {
    return pContainerWnd->m_pCtrlCont && pContainerWnd->m_pCtrlCont->PreTranslateMessage(pMsg);
}

HRESULT last_create_control_result() { return t_last_result; }
size_t live_control_sites() { return g_sites.load(); }
size_t live_event_sinks() { return g_sinks.load(); }

}  // namespace rwd::afx

// Needs no work: create_control makes each container on demand.
void AfxEnableControlContainer() {}
