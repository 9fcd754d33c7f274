// The recording control (see recording_control.h): the OLE control interfaces served by hand, each
// call written to the module's journal.
#include "recording_control.h"

#include <atomic>
#include <cstring>
#include <string>

#include "base/module.h"
#include "base/text.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "com/connpoint.h"
#include "com/errorinfo.h"
#include "com/olectl.h"
#include "com/registration.h"
#include "kdx/kdx_control.h"
#include "ui/controls/button.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/window.h"

// Serves a small OLE control by hand from an in-process COM server and writes the calls a test
// wants to see to one shared journal. A client comes in through DllGetClassObject, whose static
// factories create either a Rec, the control itself, or a Plain, which offers nothing beyond
// dispatch. Rec must be given its client site before a verb can activate it; activation takes the
// in-place site, frame and rectangle from that site, stores them, and then creates the window,
// whose procedure passes messages back to the object. Deactivation leaves the UI-active state
// first, then destroys the window and lets go of the site. Counters of live objects and factory
// references decide whether the module may unload.
_COM_SMARTPTR_TYPEDEF(IOleInPlaceSite, IID_IOleInPlaceSite);
_COM_SMARTPTR_TYPEDEF(IOleInPlaceFrame, IID_IOleInPlaceFrame);
_COM_SMARTPTR_TYPEDEF(IOleInPlaceUIWindow, IID_IOleInPlaceUIWindow);
_COM_SMARTPTR_TYPEDEF(IOleClientSite, IID_IOleClientSite);

namespace {

// Shared by all objects of the module, so calls on two controls interleave here in the order they
// arrive.
std::string g_journal;
// g_objects follows the constructors and destructors of Rec and Plain. g_locks counts factory
// references and LockServer calls together. Both must be zero before DllCanUnloadNow agrees.
std::atomic<long> g_objects{0}, g_locks{0}, g_translates{0};
// Entries end in a semicolon, the last one too: SetClientSite followed by InitNew reads
// "SetClientSite;InitNew;".
void note(const std::string& s) { g_journal += s + ";"; }

const char* kWindowClass = "RwdRecordingControl";
// 0x400 is WM_USER, so this is message 1138, the number the other test controls post as WM_USER +
// 114.
constexpr UINT WM_KDX_LOST = 0x400 + 114;

class Rec;

LRESULT CALLBACK rec_proc(HWND, UINT, WPARAM, LPARAM);

// Called on each activation; the static flag makes the calls after the first return at once.
void register_window_class() {
    static bool done = false;
    if (done) return;
    WNDCLASS wc{};
    wc.lpfnWndProc = &rec_proc;
    wc.lpszClassName = kWindowClass;
    // A class background may be a system colour index plus one instead of a real brush; the added
    // one keeps index 0 distinct from "no brush".
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    // The name may still be taken by a class whose procedure lay in an unloaded copy of the
    // module. Removing that class and registering again binds the name to this copy's rec_proc.
    if (!RegisterClass(&wc)) {
        UnregisterClass(kWindowClass, nullptr);  // left by an earlier load of this module
        RegisterClass(&wc);
    }
    done = true;
}

// The class names this module's procedure: it goes with the module.
__attribute__((destructor)) void unregister_window_class() { UnregisterClass(kWindowClass, nullptr); }

// The control object. It starts with one reference that belongs to its creator and deletes itself
// in Release, which is why the destructor is private. misc_ is both the reported misc status and
// the variant switch: nonzero means the site-first class, zero the site-last one. kdx_ decides
// whether IKdxControl and the accelerator table are offered.
class Rec final : public IOleObject,
                  public IOleInPlaceObject,
                  public IOleInPlaceActiveObject,
                  public IOleControl,
                  public IPersistStreamInit,
                  public IProvideClassInfo2,
                  public IKdxControl,
                  public rwd::com::ConnectionPointContainerImpl {
public:
    Rec(DWORD misc, bool kdx) : ConnectionPointContainerImpl({DIID_RecEvents}), misc_(misc), kdx_(kdx) { ++g_objects; }

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Each base has its own vtable pointer at its own offset, so the casts pick the right one.
        // IUnknown is always answered through IOleObject, because COM compares IUnknown pointers
        // to tell whether two interfaces belong to one object.
        if (iid == IID_IUnknown || iid == IID_IOleObject) *ppv = static_cast<IOleObject*>(this);
        else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject) *ppv = static_cast<IOleInPlaceObject*>(this);
        else if (iid == IID_IOleInPlaceActiveObject) *ppv = static_cast<IOleInPlaceActiveObject*>(this);
        else if (iid == IID_IOleControl) *ppv = static_cast<IOleControl*>(this);
        else if (iid == IID_IPersist || iid == IID_IPersistStreamInit) *ppv = static_cast<IPersistStreamInit*>(this);
        else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) *ppv = static_cast<IProvideClassInfo2*>(this);
        else if (iid == IID_IConnectionPointContainer) *ppv = static_cast<IConnectionPointContainer*>(this);
        else if (iid == IID_IDispatch || (kdx_ && iid == IID_IKdxControl)) *ppv = static_cast<IKdxControl*>(this);
        // IDispatch is served through the IKdxControl base in both variants, but asking for
        // IKdxControl itself ends here when kdx_ is false.
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override {
        note(site ? "SetClientSite" : "SetClientSite(NULL)");
        client_ = site;
        ambient_ = nullptr;
        if (site) site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient_));
        return S_OK;
    }
    HRESULT GetClientSite(IOleClientSite** pp) override {
        if (!pp) return E_POINTER;
        *pp = client_;
        // The caller receives a reference of its own and must release it; with no site set the
        // result is null and still S_OK.
        if (*pp) (*pp)->AddRef();
        return S_OK;
    }
    HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT Close(DWORD) override {
        note("Close");
        return S_OK;
    }
    HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    // Maps the activating verbs to activate and ui_activate. The verb is journaled before any
    // check, so refused calls show up as well. A null site is accepted; another site than the one
    // from SetClientSite is not.
    HRESULT DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT pos) override {
        note("DoVerb(" + std::to_string(verb) + ")");
        if (site && site != client_) return E_INVALIDARG;
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE: return activate(parent, pos);
        case OLEIVERB_UIACTIVATE: {
            // In-place activation has to come first, since ui_activate does nothing while no
            // in-place site is stored.
            HRESULT hr = activate(parent, pos);
            return FAILED(hr) ? hr : ui_activate();
        }
        case OLEIVERB_HIDE:
            if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
            return S_OK;
        // This is a success code: FAILED() is false for it, so a caller has to compare the value
        // to notice the unknown verb.
        default: return OLEOBJ_S_INVALIDVERB;
        }
    }
    HRESULT EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    HRESULT Update() override { return S_OK; }
    HRESULT IsUpToDate() override { return S_OK; }
    HRESULT GetUserClassID(CLSID* p) override { return GetClassID(p); }
    HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    // Any size is accepted and kept for GetExtent, which reports 0 by 0 until the first call. The
    // window is not touched here; its size follows SetObjectRects.
    HRESULT SetExtent(DWORD, SIZEL* s) override {
        if (!s) return E_POINTER;
        note("SetExtent(" + std::to_string(s->cx) + "," + std::to_string(s->cy) + ")");
        extent_ = *s;
        return S_OK;
    }
    HRESULT GetExtent(DWORD, SIZEL* s) override {
        if (!s) return E_POINTER;
        *s = extent_;
        return S_OK;
    }
    HRESULT Advise(IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT Unadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT GetMiscStatus(DWORD, DWORD* p) override {
        if (!p) return E_POINTER;
        *p = misc_;
        return S_OK;
    }
    HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
    HRESULT GetWindow(HWND* p) override {
        if (!p) return E_POINTER;
        *p = hwnd_;
        // The null handle is still written out before the failure, so the caller never sees a
        // stale value.
        return hwnd_ ? S_OK : E_FAIL;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // Leaves the in-place state. A call while no in-place site is stored is journaled and
    // otherwise ignored, so calling twice does no harm.
    HRESULT InPlaceDeactivate() override {
        note("InPlaceDeactivate");
        if (!inplace_site_) return S_OK;
        // UI deactivation must run while inplace_site_ and frame_ are still set, because it
        // notifies both of them.
        if (ui_active_) UIDeactivate();
        if (hwnd_) DestroyWindow(hwnd_);
        // The site moves to a local and the members are cleared before the notification, so a call
        // back into the control from OnInPlaceDeactivate already finds it inactive. The local
        // keeps the site alive for that call.
        IOleInPlaceSitePtr s = inplace_site_;
        inplace_site_ = nullptr;
        frame_ = nullptr;
        s->OnInPlaceDeactivate();
        return S_OK;
    }
    HRESULT UIDeactivate() override {
        note("UIDeactivate");
        if (!ui_active_) return S_OK;
        // Cleared before the site and the frame hear of it, so a nested UIDeactivate stops at the
        // check above instead of notifying them twice.
        ui_active_ = false;
        if (inplace_site_) inplace_site_->OnUIDeactivate(FALSE);
        if (frame_) frame_->SetActiveObject(nullptr, nullptr);
        return S_OK;
    }
    HRESULT SetObjectRects(LPCRECT pos, LPCRECT) override {
        if (!pos) return E_POINTER;
        // Journals width and height, not the corners: a rectangle of 10, 20, 210, 140 gives
        // "SetObjectRects(200x120)". MoveWindow below needs the same differences.
        note("SetObjectRects(" + std::to_string(pos->right - pos->left) + "x" + std::to_string(pos->bottom - pos->top) + ")");
        if (hwnd_) MoveWindow(hwnd_, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
        return S_OK;
    }
    HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
    // Moves the focus between the two buttons on Tab and Shift+Tab. S_OK says the key was used,
    // S_FALSE hands it back to the caller. Tab on the first button goes to the second; Tab on the
    // second returns S_FALSE. The counter goes up for every call, including those for other
    // messages.
    HRESULT TranslateAccelerator(LPMSG msg) override {
        ++g_translates;
        if (!msg || msg->message != WM_KEYDOWN || msg->wParam != VK_TAB) return S_FALSE;
        // GetKeyState sets the high bit while a key is down, which makes the SHORT it returns
        // negative.
        const bool back = GetKeyState(VK_SHIFT) < 0;
        HWND one = GetDlgItem(hwnd_, kRecButtonOne), two = GetDlgItem(hwnd_, kRecButtonTwo);
        HWND focus = GetFocus();
        if (!back && focus == one) {
            SetFocus(two);
            return S_OK;
        }
        if (back && focus == two) {
            SetFocus(one);
            return S_OK;
        }
        return S_FALSE;  // at the edge: the container's navigation moves on
    }
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }

    // IOleControl
    HRESULT GetControlInfo(CONTROLINFO* ci) override {
        if (!ci) return E_POINTER;
        note("GetControlInfo");
        if (!accel_) {
            ACCEL a{static_cast<BYTE>(FVIRTKEY | FALT), 'O', 1};
            accel_ = CreateAcceleratorTable(&a, 1);
        }
        ci->hAccel = kdx_ ? accel_ : nullptr;
        ci->cAccel = kdx_ ? 1 : 0;
        ci->dwFlags = kdx_ ? CTRLINFO_EATS_RETURN : 0;
        return S_OK;
    }
    HRESULT OnMnemonic(MSG*) override {
        note("OnMnemonic");
        return S_OK;
    }
    HRESULT OnAmbientPropertyChange(DISPID id) override {
        note("OnAmbientPropertyChange(" + std::to_string(id) + ")");
        return S_OK;
    }
    HRESULT FreezeEvents(BOOL f) override {
        note(f ? "FreezeEvents(TRUE)" : "FreezeEvents(FALSE)");
        return S_OK;
    }

    // IPersistStreamInit
    HRESULT GetClassID(CLSID* p) override {
        if (!p) return E_POINTER;
        *p = misc_ ? CLSID_RecSiteFirst : CLSID_RecSiteLast;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(LPSTREAM) override {
        note("Load");
        return S_OK;
    }
    HRESULT Save(LPSTREAM, BOOL) override { return S_OK; }
    HRESULT GetSizeMax(ULARGE_INTEGER* p) override {
        if (!p) return E_POINTER;
        p->QuadPart = 0;
        return S_OK;
    }
    HRESULT InitNew() override {
        note("InitNew");
        return S_OK;
    }

    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    // Names the default event interface, the one a container looks up on the connection point
    // container to attach its sink. As GetClassInfo gives no type information, this is how the
    // interface can be discovered.
    HRESULT GetGUID(DWORD kind, GUID* p) override {
        if (!p) return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
        *p = DIID_RecEvents;
        return S_OK;
    }

    // IDispatch: Fire(n) only
    HRESULT GetTypeInfoCount(UINT* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Runs the one dispatch member. Fire(2) raises event 1 with 1 and "event 1", then with 2 and
    // "event 2"; Fire(0) raises nothing; a negative count raises event 2 once, without arguments.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id != kRecDispFire) return DISP_E_MEMBERNOTFOUND;
        if (!dp || dp->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        VARIANT n;
        VariantInit(&n);
        // The argument is converted, not just read, so the string "3" works as the number 3, while
        // text that is no number gives a type mismatch.
        if (FAILED(VariantChangeType(&n, &dp->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
        // A sink may release the container's last reference in the middle of an event; this extra
        // one keeps the object alive until the method returns.
        IUnknownPtr keep(static_cast<IOleObject*>(this));
        if (n.lVal < 0) {
            fire(DIID_RecEvents, 2);
            return S_OK;
        }
        for (LONG i = 1; i <= n.lVal; ++i) {
            VARIANT args[2];
            VariantInit(&args[0]);
            VariantInit(&args[1]);
            args[0].vt = VT_I4;
            args[0].lVal = i;
            args[1].vt = VT_BSTR;
            args[1].bstrVal = rwd::com::bstr_from_utf8("event " + std::to_string(i));
            fire(DIID_RecEvents, 1, args);
            // Frees the string allocated for this round. The long in args[0] owns nothing and
            // needs no clearing.
            VariantClear(&args[1]);
        }
        return S_OK;
    }

    // IKdxControl
    HRESULT Init(BSTR path, LONG emc) override {
        const std::string p = path ? rwd::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(path))) : "";
        note("Init(" + p + "," + std::to_string(emc) + ")");
        if (p.find("fail") != std::string::npos) {
            ICreateErrorInfo* cei = nullptr;
            if (SUCCEEDED(CreateErrorInfo(&cei))) {
                BSTR d = rwd::com::bstr_from_utf8("The test control refused the path");
                cei->SetDescription(d);
                SysFreeString(d);
                IErrorInfo* ei = nullptr;
                cei->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&ei));
                // SetErrorInfo takes its own reference to the error object, so both pointers
                // obtained here are released afterwards.
                SetErrorInfo(0, ei);
                if (ei) ei->Release();
                cei->Release();
            }
            return E_FAIL;
        }
        if (p.find("lost") != std::string::npos && hwnd_) {
            // Goes from the control's parent up to the top-level window of the container. The
            // messages are posted, not sent, so they wait in the queue and Init is not held up by
            // their handling.
            HWND root = GetAncestor(GetParent(hwnd_), GA_ROOT);
            PostMessage(root, WM_KDX_LOST, 0, 0);
            PostMessage(root, WM_KDX_LOST, 0x800000FF, 0);
        }
        return S_OK;
    }
    HRESULT Refresh(LONG delay) override {
        note("Refresh(" + std::to_string(delay) + ")");
        return S_OK;
    }

    // The window's part
    LRESULT on_message(HWND h, UINT m, WPARAM w, LPARAM l) {
        switch (m) {
        case WM_CREATE: {
            note("OnCreate");
            CreateWindow("BUTTON", "&One", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 8, 8, 80, 24, h,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRecButtonOne)), nullptr, nullptr);
            CreateWindow("BUTTON", "Two", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 8, 40, 80, 24, h,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRecButtonTwo)), nullptr, nullptr);
            // Runs inside CreateWindowEx, so it relies on activate having stored inplace_site_ and
            // pos_ beforehand. The request keeps the top-left corner: a position starting at 10,
            // 20 asks for 10, 20, 210, 140.
            if (misc_ && inplace_site_) {
                // Asks for the natural size from inside the creation.
                note("SetControlSize");
                RECT r = pos_;
                r.right = r.left + kRecNaturalWidth;
                r.bottom = r.top + kRecNaturalHeight;
                inplace_site_->OnPosRectChange(&r);
            }
            return 0;
        }
        case WM_DESTROY: note("WM_DESTROY"); break;
        // The last message a window receives. Clearing the handle here lets a later activation
        // create a new window.
        case WM_NCDESTROY: hwnd_ = nullptr; break;
        case WM_SETFOCUS:
            // The window passes the focus on to its first button, so that Tab handling starts from
            // a child.
            ui_activate();
            SetFocus(GetDlgItem(h, kRecButtonOne));
            return 0;
        case WM_LBUTTONDOWN:
            ui_activate();
            // Focus already inside the control stays where it is; only a click arriving from
            // outside moves it to the first button.
            if (!IsChild(h, GetFocus())) SetFocus(GetDlgItem(h, kRecButtonOne));
            return 0;
        default: break;
        }
        return DefWindowProc(h, m, w, l);
    }
    HWND hwnd_ = nullptr;

private:
    ~Rec() {
        if (accel_) DestroyAcceleratorTable(accel_);
        --g_objects;
    }
    // Performs in-place activation in the order OLE expects: ask permission, announce, fetch the
    // context, then create the window. An existing window makes it return at once, so repeated
    // verbs do not build a second one.
    HRESULT activate(HWND parent, LPCRECT pos) {
        if (hwnd_) return S_OK;
        IOleInPlaceSitePtr site(client_.GetInterfacePtr());
        if (!site) return E_NOINTERFACE;
        if (site->CanInPlaceActivate() != S_OK) return E_FAIL;
        note("OnInPlaceActivate");
        site->OnInPlaceActivate();
        IOleInPlaceFrame* f = nullptr;
        IOleInPlaceUIWindow* doc = nullptr;
        RECT p{}, clip{};
        OLEINPLACEFRAMEINFO info{};
        info.cb = sizeof info;
        site->GetWindowContext(&f, &doc, &p, &clip, &info);
        // GetWindowContext hands over references. Attach adopts the frame's without adding
        // another, and the document window, which is not used, is released.
        frame_.Attach(f);
        if (doc) doc->Release();
        note("GetWindowContext");
        // A rectangle passed with the verb takes precedence over the one from the site.
        if (pos) p = *pos;
        pos_ = p;
        // pos_ and inplace_site_ have to be set before CreateWindowEx, because WM_CREATE arrives
        // during that call and reads both.
        inplace_site_ = site;
        HWND hp = nullptr;
        site->GetWindow(&hp);
        // The site's window is the preferred parent; the one passed with the verb only fills in
        // when the site gives none.
        if (!hp) hp = parent;
        register_window_class();
        // The last argument carries the object to rec_proc. Without WS_VISIBLE the window stays
        // hidden until creation, including any size request from WM_CREATE, is over.
        HWND h = CreateWindowEx(0, kWindowClass, "", WS_CHILD, p.left, p.top, p.right - p.left, p.bottom - p.top, hp,
                                nullptr, nullptr, this);
        if (!h) return E_FAIL;
        ShowWindow(h, SW_SHOW);
        return S_OK;
    }
    // Sets the flag before calling out, so a focus change caused by the site or frame cannot
    // announce the activation a second time.
    HRESULT ui_activate() {
        if (ui_active_ || !inplace_site_) return S_OK;
        note("OnUIActivate");
        ui_active_ = true;
        inplace_site_->OnUIActivate();
        if (frame_) frame_->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    DWORD misc_;
    bool kdx_;
    IOleClientSitePtr client_;
    IDispatchPtr ambient_;
    IOleInPlaceSitePtr inplace_site_;
    IOleInPlaceFramePtr frame_;
    SIZEL extent_{};
    RECT pos_{};
    bool ui_active_ = false;
    HACCEL accel_ = nullptr;
};

// Finds the object in the window's user data and forwards to it. WM_NCCREATE fills that slot;
// messages that arrive before it, such as WM_GETMINMAXINFO, go to the default procedure.
LRESULT CALLBACK rec_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Rec*>(GetWindowLongPtr(h, GWLP_USERDATA));
    if (m == WM_NCCREATE) {
        // A window of this class made without an object (the benchmark's plain child) stays plain.
        self = static_cast<Rec*>(reinterpret_cast<CREATESTRUCT*>(l)->lpCreateParams);
        SetWindowLongPtr(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        if (self) self->hwnd_ = h;
    }
    if (!self) return DefWindowProc(h, m, w, l);
    // Handling a message can make the container release the control, so a reference is held until
    // on_message has returned.
    IUnknownPtr keep(static_cast<IOleObject*>(self));
    return self->on_message(h, m, w, l);
}

// An object that is no control: IUnknown and IDispatch only.
class Plain final : public IDispatch {
public:
    Plain() { ++g_objects; }
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* p) override {
        if (p) *p = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    ~Plain() { --g_objects; }
    std::atomic<ULONG> refs_{1};
};

// A factory with static lifetime: its reference count never deletes it. AddRef and Release return
// fixed numbers and count in g_locks instead, so a client that still holds a factory keeps the
// module loaded.
class Factory final : public IClassFactory {
public:
    explicit Factory(REFCLSID c) : clsid_(c) {}
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override {
        ++g_locks;
        return 2;
    }
    ULONG Release() override {
        --g_locks;
        return 1;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        IUnknown* obj;
        if (clsid_ == CLSID_RecNoObject) obj = new Plain;
        else obj = static_cast<IOleObject*>(new Rec(clsid_ == CLSID_RecSiteFirst ? 0x20191 : 0, clsid_ == CLSID_RecSiteFirst));
        HRESULT hr = obj->QueryInterface(iid, ppv);
        // The new object starts with one reference and a successful QueryInterface adds the
        // caller's. Releasing the first leaves the caller as sole owner, or destroys the object if
        // the interface was refused.
        obj->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }

private:
    CLSID clsid_;
};

Factory g_first(CLSID_RecSiteFirst), g_last(CLSID_RecSiteLast), g_plain(CLSID_RecNoObject);

// The address of a variable in this module identifies the module, so the result is the library's
// own path and not that of the program that loaded it.
std::string module_path() {
    char buf[4096];
    DWORD n = GetModuleFileName(rwd::base::module_from_address(&g_journal), buf, sizeof buf);
    return std::string(buf, n);
}

struct Entry {
    const CLSID* clsid;
    const char* progid;
    DWORD misc;
};
const Entry kEntries[] = {{&CLSID_RecSiteFirst, "RwdTest.SiteFirst.1", 0x20191},
                          {&CLSID_RecSiteLast, "RwdTest.SiteLast.1", 0},
                          {&CLSID_RecNoObject, "RwdTest.NoObject.1", 0}};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    Factory* f = clsid == CLSID_RecSiteFirst ? &g_first : clsid == CLSID_RecSiteLast ? &g_last
                 : clsid == CLSID_RecNoObject ? &g_plain : nullptr;
    if (!f) return CLASS_E_CLASSNOTAVAILABLE;
    // On success the query also takes the caller's reference, which counts as a lock on the
    // module.
    return f->QueryInterface(iid, ppv);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    for (const Entry& e : kEntries) {
        rwd::com::ClassRegistration c;
        c.clsid = *e.clsid;
        c.type_name = std::string("Recording control ") + e.progid;
        c.prog_id = e.progid;
        c.module_path = module_path();
        c.threading_model = "Apartment";
        // The site-last class is a control although its misc status is zero, so it has to be named
        // here. That leaves only the RecNoObject class registered as no control.
        c.control = e.misc != 0 || e.clsid == &CLSID_RecSiteLast;
        c.misc_status = e.misc;
        // Stops at the first failure and returns its code; classes registered before it stay
        // registered.
        if (HRESULT hr = rwd::com::register_class(c); FAILED(hr)) return hr;
    }
    return S_OK;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    for (const Entry& e : kEntries) rwd::com::unregister_class(*e.clsid, e.progid);
    return S_OK;
}

// Points into the live journal string. Copy the text before making further calls on a control or
// calling RecClear, as either may move or change it.
__attribute__((visibility("default"))) const char* RecJournal() { return g_journal.c_str(); }
__attribute__((visibility("default"))) void RecClear() { g_journal.clear(); }
__attribute__((visibility("default"))) long RecObjects() { return g_objects; }
__attribute__((visibility("default"))) long RecTranslates() { return g_translates; }

}  // extern "C"
