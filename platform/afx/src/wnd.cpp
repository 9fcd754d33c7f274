// CWnd: attaching and subclassing, creation, the class library's window procedure with reflection
// and the notification lock-out, the pre-translation walk, the window wrappers, window classes.
#include "afx/wnd.h"
#include "olecont_internal.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "afx/app.h"
#include "afx/message_box.h"
#include "afx/module_state.h"
#include "afx/olesrv.h"
#include "afx/thread.h"
#include "base/errors.h"
#include "handle_map.h"
#include "module_internal.h"
#include "ui/class_library.h"
#include "ui/dialog.h"
#include "ui/services.h"

namespace {

// The procedure a window had before the class library subclassed it, kept with the window so that
// a window whose object went (or that has none on this thread) still reaches it.
constexpr const char* kSuperProp = "RwdAfxSuperProc";

// A handle that is no longer a window reports thread 0 and so counts as not owned.
bool is_own_thread(HWND hWnd) { return GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId(); }

}  // namespace

// Lets callers pass a null object wherever Windows accepts a null handle.
HWND AfxSafeHwnd(const CWnd* pWnd) { return pWnd ? pWnd->m_hWnd : nullptr; }

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
    ON_WM_NCDESTROY()
END_MESSAGE_MAP()

CWnd::CWnd()
    : m_hWnd(nullptr), m_pCtrlSite(nullptr), m_pCtrlCont(nullptr), m_nFlags(0), m_nModalResult(-1), m_pfnSuper(nullptr),
      m_nNotifyLock(0), m_msgCache{} {}

// Destroys a window that is mapped to this object and belongs to this thread; a temporary wrapper
// or another thread's window is just detached. By now the derived part is gone, so messages sent
// during this destruction reach CWnd's own handlers. A derived class that has to see them must
// destroy its window earlier.
CWnd::~CWnd() {
    rwd::afx::release_hosted_controls(this);
    if (!m_hWnd) return;
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    auto it = maps.windows.find(m_hWnd);
    // A wrapper can carry a handle that the map assigns to a different object, so having a handle
    // does not prove ownership.
    const bool permanent = it != maps.windows.end() && it->second == this;
    if (permanent && IsWindow(m_hWnd) && is_own_thread(m_hWnd)) {
        ::DestroyWindow(m_hWnd);  // its WM_NCDESTROY detaches this object
        // If the handle is still set, the map must not keep a pointer to this dying object.
        if (m_hWnd) Detach();
        return;
    }
    // Detach clears m_hWnd, and the checks below still need the handle.
    HWND h = m_hWnd;
    Detach();
    if (IsWindow(h) && !is_own_thread(h)) {
        rwd::ui::report_procedure_failure(h, WM_DESTROY,
                                          "a window object was deleted with another thread's window attached; "
                                          "the window was only detached");
    }
}

// ---- handle maps ----

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (!hWnd) return nullptr;
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    // A lookup slot in front of the map. Hits alone are stored, and Detach must clear them with
    // forget_found, or a slot could return an object that has left the map.
    rwd::afx::HandleMaps::Found& f = maps.found_slot(hWnd);
    if (f.hwnd == hWnd) return f.wnd;
    auto it = maps.windows.find(hWnd);
    if (it == maps.windows.end()) return nullptr;
    f = {hWnd, it->second};
    return it->second;
}

// Finds the permanent object or makes a temporary one, which belongs to the map and can be freed
// by DeleteTempMap, so callers must not keep the pointer or delete it.
CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd) return nullptr;
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    if (auto it = maps.windows.find(hWnd); it != maps.windows.end()) return it->second;
    // Checked before the temporary map, which may still hold a wrapper for a window that is gone.
    if (!IsWindow(hWnd)) return nullptr;
    if (auto it = maps.temp_windows.find(hWnd); it != maps.temp_windows.end()) return it->second;
    auto* p = new CWnd;
    p->m_hWnd = hWnd;
    maps.temp_windows.emplace(hWnd, p);
    return p;
}

void CWnd::DeleteTempMap() {
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    // A nonzero lock count keeps the temporaries alive for code still using them.
    if (maps.lock_count == 0) maps.delete_temporaries();
}

BOOL CWnd::Attach(HWND hWndNew) {
    if (!hWndNew || m_hWnd || !IsWindow(hWndNew)) {
        // A dead handle gets its own error code; a null handle, or an object that already has a
        // window, counts as a bad parameter.
        SetLastError(hWndNew && !IsWindow(hWndNew) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    if (!maps.windows.emplace(hWndNew, this).second) {
        SetLastError(ERROR_INVALID_PARAMETER);  // already attached on this thread
        return FALSE;
    }
    maps.forget_found();
    m_hWnd = hWndNew;
    return TRUE;
}

// Ends the link between object and handle without touching the window or its procedure. If
// AfxWndProc is still installed, later messages go to the procedure saved in the window property.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h) {
        rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
        auto it = maps.windows.find(h);
        // The entry may belong to another object when this one is a wrapper, and then it has to
        // stay.
        if (it != maps.windows.end() && it->second == this) maps.windows.erase(it);
        maps.forget_found();
    }
    m_hWnd = nullptr;
    return h;
}

// Hook for derived classes: m_hWnd is already set, but messages still go to the window's old
// procedure.
void CWnd::PreSubclassWindow() {}

// Takes over an existing window. Attaching comes first so that AfxWndProc finds the object from
// its first message on. On failure nothing has changed and the last error tells why.
BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!hWnd || !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // AfxWndProc runs on the window's thread and searches that thread's map, where an object
    // attached here would not be found.
    if (!is_own_thread(hWnd)) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    if (!Attach(hWnd)) return FALSE;
    PreSubclassWindow();
    rwd::afx::subclass_attached(this);
    return TRUE;
}

void rwd::afx::subclass_attached(CWnd* pWnd) {
    HWND hWnd = pWnd->m_hWnd;
    auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtr(hWnd, GWLP_WNDPROC));
    // Saving AfxWndProc as its own predecessor would make default processing call itself without
    // end.
    if (old == &AfxWndProc) return;
    pWnd->m_pfnSuper = old;
    // Stored before the procedure is swapped, so the fallback is in place when AfxWndProc gets its
    // first message.
    SetProp(hWnd, kSuperProp, reinterpret_cast<HANDLE>(old));
    SetWindowLongPtr(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    // A null parent ends in the same error as a missing control.
    HWND hCtl = pParent ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : nullptr;
    if (!hCtl) {
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return FALSE;
    }
    return SubclassWindow(hCtl);
}

HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd) return nullptr;
    auto cur = reinterpret_cast<WNDPROC>(GetWindowLongPtr(m_hWnd, GWLP_WNDPROC));
    // Putting the old procedure back now would cut the later one out of the chain, so the object
    // stays attached and the caller gets null.
    if (cur != &AfxWndProc) return nullptr;  // someone subclassed after us
    // Without a saved procedure there is nothing to restore, and the object is simply detached.
    if (m_pfnSuper) {
        SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        RemoveProp(m_hWnd, kSuperProp);
        m_pfnSuper = nullptr;
    }
    return Detach();
}

// ---- creation ----

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (!cs.lpszClass) {
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
        if (!cs.lpszClass) return FALSE;
    }
    return TRUE;
}

BOOL CWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, CCreateContext* pContext) {
    // WS_CHILD is forced, so this overload needs a parent; top-level windows go through CreateEx.
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID, pContext);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    // Turns the corners into position and size: left 10, top 20, right 110, bottom 70 becomes 100
    // by 50 at (10, 20). The child ID travels in the menu argument, as CreateWindowEx expects.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, AfxSafeHwnd(pParentWnd),
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
    if (m_hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER);  // this object has a window already
        return FALSE;
    }
    CREATESTRUCT cs{};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = static_cast<LONG>(dwStyle);
    cs.x = x;
    cs.y = y;
    cs.cx = nWidth;
    cs.cy = nHeight;
    cs.hwndParent = hWndParent;
    cs.hMenu = nIDorHMenu;
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = lpParam;
    // The override may change the fields of cs, and the window is created from the changed values.
    if (!PreCreateWindow(cs)) {
        // No window exists to trigger this call, so it is made here to let a self-deleting object
        // free itself. The object may be gone afterwards, so the function returns without touching
        // it.
        PostNcDestroy();
        return FALSE;
    }
    // Creations can nest, since a handler running during one may create another window. The
    // pending object is saved here and put back afterwards.
    CWnd* outer = rwd::afx::window_being_created();
    rwd::afx::set_window_being_created(this);
    HWND hWnd = ::CreateWindowEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                                 cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Read at once, before the calls below can overwrite it.
    const DWORD error = GetLastError();
    // The creation observer takes the object it attaches: then a window that failed has been
    // through WM_NCDESTROY and PostNcDestroy, which may have deleted this object.
    const bool attached = rwd::afx::window_being_created() != this;
    rwd::afx::set_window_being_created(outer == this ? nullptr : outer);
    if (!hWnd) {
        // The order of the test matters: after an attachment this object may already be deleted,
        // so m_hWnd must not be read then.
        if (!attached && m_hWnd) Detach();
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    // A hosted control is taken down through its site rather than by destroying its window
    // directly.
    if (m_pCtrlSite) return rwd::afx::destroy_hosted_control(this);
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

void CWnd::PostNcDestroy() {}

// ---- the window procedure ----

namespace {

// Delivers one message to an object. It records the message for Default(), switches module state
// if needed and makes sure the object leaves the map at the end of its window.
LRESULT call_wnd_proc(rwd::afx::HandleMaps& maps, CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    MSG& current = maps.last_sent;
    // A handler can send further messages that overwrite this record. The copy is put back on
    // return, so the outer handler's Default() still passes on its own message.
    const MSG outer = current;
    current.hwnd = hWnd;
    current.message = nMsg;
    current.wParam = wParam;
    current.lParam = lParam;
    // A window object runs in the module state of the module that made it, whoever dispatches or
    // sends its messages: a library's window in the host program's loop (a posted WM_COMMAND from a
    // menu) loads the library's dialogs and strings; the program's frame that a library's control
    // hands a close (Alt+F4 with the focus in the control) finds its own application, so it saves
    // its placement and stops being the main window before it is deleted.
    AFX_MODULE_STATE* own =
        pWnd->m_pModuleState && pWnd->m_pModuleState != AfxGetModuleState() ? pWnd->m_pModuleState : nullptr;
    std::optional<AFX_MAINTAIN_STATE2> state;
    // The previous module state comes back when the optional is destroyed at return.
    if (own) state.emplace(own);
    LRESULT result = rwd::afx::guarded_dispatch(current, [&]() -> LRESULT { return pWnd->WindowProc(nMsg, wParam, lParam); });
    // pWnd may have been deleted by now, so the object is looked up again by handle instead of
    // being used directly.
    if (nMsg == WM_NCDESTROY) {
        // A handler that did not call the base: the object still goes out of the map.
        if (CWnd* still = CWnd::FromHandlePermanent(hWnd)) still->CWnd::OnNcDestroy();
    }
    current = outer;
    return result;
}

}  // namespace

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    rwd::afx::HandleMaps& maps = rwd::afx::handle_maps();
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (!pWnd) {
        // No object on this thread: the procedure that was there before, else the default.
        auto super = reinterpret_cast<WNDPROC>(GetProp(hWnd, kSuperProp));
        // The comparison keeps AfxWndProc from calling itself endlessly.
        if (super && super != &AfxWndProc) return CallWindowProc(super, hWnd, nMsg, wParam, lParam);
        return ::DefWindowProc(hWnd, nMsg, wParam, lParam);
    }
    return call_wnd_proc(maps, pWnd, hWnd, nMsg, wParam, lParam);
}

// Hands the message straight to the given object, without a map lookup and without passing through
// procedures that others have installed on the window.
LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    return call_wnd_proc(rwd::afx::handle_maps(), pWnd, hWnd, nMsg, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // The controls go before the window's children do: each control destroys its own window.
    if (message == WM_DESTROY && m_pCtrlCont) rwd::afx::destroy_hosted_controls(this);
    // A message without a handler, or one whose handler declines it, gets default processing,
    // whose result replaces the one set so far.
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A subclassed window keeps its original behavior because unhandled messages go to the
    // procedure it had before.
    if (m_pfnSuper) return CallWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProc(m_hWnd, message, wParam, lParam);
}

// Repeats default processing for the message being handled, using its original parameters. It
// makes sense only inside a handler, while last_sent still describes that message.
LRESULT CWnd::Default() {
    const MSG& current = rwd::afx::handle_maps().last_sent;
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND) {
        // Commands go through OnCommand instead of the lookup below, because they are matched by
        // ID and notification code as well as by message.
        if (!OnCommand(wParam, lParam)) return FALSE;
        if (pResult) *pResult = 1;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        // OnNotify reads the header through lParam, so a null pointer must not get there.
        if (!lParam) return FALSE;
        LRESULT result = 0;
        if (!OnNotify(wParam, lParam, &result)) return FALSE;
        if (pResult) *pResult = result;
        return TRUE;
    }
    const AFX_MSGMAP* pMap = GetMessageMap();
    // Eight slots per object, picked by mixing the message bits: for WM_PAINT, 0xF ^ 1 = 0xE, and
    // the low three bits give slot 6. A colliding message just replaces the slot.
    MsgCacheSlot& slot = m_msgCache[(message ^ (message >> 3)) & 7];
    const AFX_MSGMAP_ENTRY* e;
    // The map is compared too, because during construction and destruction GetMessageMap returns a
    // base class's map.
    if (slot.map == pMap && slot.message == message) {
        // This can be null: a remembered miss, which saves searching again for a message nobody
        // handles.
        e = slot.entry;
    } else {
        e = AfxFindMessageEntry(pMap, AfxSig_window, message, 0, 0);
        // A miss is not kept for registered message values, which a map may learn later.
        if (e || message < 0xC000) slot = MsgCacheSlot{pMap, message, e};
    }
    if (!e) return FALSE;
    AFX_MSGCALL call;
    call.message = message;
    call.wParam = wParam;
    call.lParam = lParam;
    const BOOL handled = e->pfn(this, call);
    // The handler may have deleted this object, as happens when WM_NCDESTROY ends in
    // PostNcDestroy, so nothing but locals and pResult is used from here on.
    if (pResult) *pResult = handled ? call.lResult : 0;
    return handled;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT nID = LOWORD(wParam);
    const auto hWndCtrl = reinterpret_cast<HWND>(lParam);
    int nCode = HIWORD(wParam);
    if (!hWndCtrl) {
        // A menu or accelerator command: dropped when its update handler disables it.
        CCmdUI state;
        state.m_nID = nID;
        OnCmdMsg(nID, CN_UPDATE_COMMAND_UI, &state, nullptr);
        // TRUE marks the disabled command as handled, so it does not go on to default processing.
        if (!state.m_bEnabled) return TRUE;
        // The high word is 0 for a menu and 1 for an accelerator; both are routed as the same
        // code.
        nCode = CN_COMMAND;
    } else {
        LRESULT ignored = 0;
        // The control's own object is asked before the lock is checked, so reflected handlers keep
        // working while the parent's are held back.
        if (ReflectChildNotify(WM_COMMAND, wParam, lParam, &ignored)) return TRUE;
        if (m_nNotifyLock > 0) return TRUE;  // held back while UpdateData runs
    }
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    auto* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
    if (ReflectChildNotify(WM_NOTIFY, 0, lParam, pResult)) return TRUE;
    // Counts as handled, with the result left at the 0 that OnWndMsg prepared.
    if (m_nNotifyLock > 0) return TRUE;
    AFX_NOTIFY notify{pResult, pNMHDR};
    // Packs the code and the message into one value: NM_CLICK is -2, cut to 0xFFFE, which gives
    // 0x004EFFFE. The cut to 16 bits matches the lookup in OnChildNotify.
    return OnCmdMsg(static_cast<UINT>(pNMHDR->idFrom), MAKELONG(static_cast<WORD>(pNMHDR->code), WM_NOTIFY), &notify,
                    nullptr);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    HWND hChild = message == WM_COMMAND ? reinterpret_cast<HWND>(lParam)
                                        : reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
    CWnd* pChild = FromHandlePermanent(hChild);
    // A control without a permanent object cannot handle its own notification, and a window that
    // notifies itself must not have it reflected back.
    if (!pChild || pChild == this) return FALSE;
    return pChild->OnChildNotify(message, wParam, lParam, pResult);
}

// Runs in the control's object and looks for a reflected handler by notification code. The
// handler's return value decides whether the parent sees the notification: FALSE passes it on.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    AFX_MSGCALL call;
    if (message == WM_COMMAND) {
        const AFX_MSGMAP_ENTRY* e = AfxFindMessageEntry(GetMessageMap(), AfxSig_cmd_reflect, WM_COMMAND + WM_REFLECT_BASE,
                                                        HIWORD(wParam), 0);
        if (!e) return FALSE;
        call.message = WM_COMMAND + WM_REFLECT_BASE;
        call.wParam = wParam;
        call.lParam = lParam;
        return e->pfn(this, call);
    }
    if (message == WM_NOTIFY) {
        auto* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
        const AFX_MSGMAP_ENTRY* e = AfxFindMessageEntry(GetMessageMap(), AfxSig_notify_reflect,
                                                        WM_NOTIFY + WM_REFLECT_BASE, static_cast<WORD>(pNMHDR->code), 0);
        if (!e) return FALSE;
        LRESULT result = 0;
        AFX_NOTIFY notify{&result, pNMHDR};
        call.message = WM_NOTIFY + WM_REFLECT_BASE;
        call.lParam = lParam;
        call.pExtra = &notify;
        const BOOL taken = e->pfn(this, call);
        // Copied even if the handler declines; the parent's handler then gets the same pResult and
        // may overwrite it.
        if (pResult) *pResult = result;
        return taken;
    }
    return FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Offers a message to the target window and then to its parents until one takes it. Windows
// without a permanent object are passed over, and a thread message with a null window skips the
// loop.
BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
    HWND h = pMsg->hwnd;
    // A message of a hosted control's windows: offered once to the active control, then the walk
    // goes on from the control's container window.
    if (rwd::afx::offer_to_hosted_control(pMsg, &h)) return TRUE;
    while (h) {
        if (CWnd* pWnd = FromHandlePermanent(h)) {
            if (pWnd->m_pCtrlCont && rwd::afx::container_pretranslate(pWnd, pMsg)) return TRUE;
            if (pWnd->PreTranslateMessage(pMsg)) return TRUE;
        }
        // Tested after the offer, so the stop window itself still gets its turn.
        if (h == hWndStop) break;
        // A top-level window ends the walk, and so does a window gone meanwhile (it has no style;
        // the last error stays as it was).
        const DWORD error = GetLastError();
        const LONG_PTR style = GetWindowLongPtr(h, GWL_STYLE);
        if (!(style & WS_CHILD)) {
            if (!style) SetLastError(error);
            break;
        }
        h = ::GetParent(h);
    }
    return FALSE;
}

namespace {

// Visits the children in z-order, a parent before its own children. With bOnlyPerm the objects are
// called directly and windows without one are skipped.
void send_to_descendants(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep, BOOL bOnlyPerm) {
    for (HWND child = ::GetWindow(hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (bOnlyPerm) {
            if (CWnd* p = CWnd::FromHandlePermanent(child)) AfxCallWndProc(p, child, message, wParam, lParam);
        } else {
            ::SendMessage(child, message, wParam, lParam);
        }
        // The recursion does not depend on the child having an object, so objects below a foreign
        // window are still reached.
        if (bDeep && ::GetWindow(child, GW_CHILD)) send_to_descendants(child, message, wParam, lParam, bDeep, bOnlyPerm);
    }
}

}  // namespace

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep, BOOL bOnlyPerm) {
    if (m_hWnd) send_to_descendants(m_hWnd, message, wParam, lParam, bDeep, bOnlyPerm);
}

// Grows a client rectangle in place to the window rectangle for this window's styles, with no menu
// counted.
void CWnd::CalcWindowRect(LPRECT lpClientRect, UINT nAdjustType) {
    DWORD ex = GetExStyle();
    ::AdjustWindowRectEx(lpClientRect, GetStyle(), FALSE, ex);
    if (nAdjustType == adjustOutside) {
        const DWORD style = GetStyle();
        // AdjustWindowRectEx leaves scroll bars out, so their size is added: a 17-pixel vertical
        // bar moves the right edge by 17.
        if (style & WS_VSCROLL) lpClientRect->right += GetSystemMetrics(SM_CXVSCROLL);
        if (style & WS_HSCROLL) lpClientRect->bottom += GetSystemMetrics(SM_CYHSCROLL);
    }
}

// ---- the end of a window ----

void CWnd::OnNcDestroy() {
    // The order below matters: default processing needs m_pfnSuper and the handle, restoring the
    // procedure needs both as well, and PostNcDestroy comes last because it may delete the object.
    HWND h = m_hWnd;
    CWinThread* pThread = AfxGetThread();
    if (pThread && pThread->m_pMainWnd == this) {
        pThread->m_pMainWnd = nullptr;
        // Losing the main window ends the thread's message loop. For the application's own thread
        // this also depends on AfxOleCanExitApp.
        if (pThread != AfxGetApp() || AfxOleCanExitApp()) PostQuitMessage(0);
    }
    if (pThread && pThread->m_pActiveWnd == this) pThread->m_pActiveWnd = nullptr;
    const MSG& current = rwd::afx::handle_maps().last_sent;
    // Without this check, a call made outside WM_NCDESTROY would repeat some unrelated message.
    if (h && current.hwnd == h && current.message == WM_NCDESTROY) Default();
    if (h) {
        auto cur = reinterpret_cast<WNDPROC>(GetWindowLongPtr(h, GWLP_WNDPROC));
        // If another procedure was installed on top, it is left in place.
        if (cur == &AfxWndProc && m_pfnSuper) SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        RemoveProp(h, kSuperProp);
    }
    m_pfnSuper = nullptr;
    Detach();
    PostNcDestroy();
}

// ---- wrappers ----

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    DWORD style = GetStyle();
    // Bits are removed first and added second, so a bit named in both ends up set.
    DWORD next = (style & ~dwRemove) | dwAdd;
    // FALSE here means that the style already had the wanted value.
    if (style == next) return FALSE;
    ::SetWindowLongPtr(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(next));
    // Some style changes show up only after a call with SWP_FRAMECHANGED, which callers can pass
    // in nFlags. The zero position and size are ignored because of the fixed flags.
    if (nFlags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    DWORD style = GetExStyle();
    DWORD next = (style & ~dwRemove) | dwAdd;
    if (style == next) return FALSE;
    ::SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(next));
    if (nFlags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

// Returns the previous ID, as SetWindowLongPtr does.
int CWnd::SetDlgCtrlID(int nID) { return static_cast<int>(::SetWindowLongPtr(m_hWnd, GWLP_ID, nID)); }

void CWnd::GetWindowText(CString& rString) const {
    int n = ::GetWindowTextLength(m_hWnd);
    // One extra byte for the terminator; an empty text still gets a valid one-byte buffer.
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    // The number really copied is used, since the length call may report more than the text needs.
    n = ::GetWindowText(m_hWnd, buf.data(), n + 1);
    rString = CString(buf.data(), n);
}

// The window keeps the handle without owning it, so the font must outlive its use there. A null
// font selects the system default.
void CWnd::SetFont(HFONT hFont, BOOL bRedraw) { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(hFont), bRedraw); }
void CWnd::SetFont(CFont* pFont, BOOL bRedraw) { SetFont(pFont ? static_cast<HFONT>(pFont->m_hObject) : nullptr, bRedraw); }
CFont* CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
}

// Like the other lookups that go through FromHandle, this can return a temporary object, which
// must not be stored.
CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

int CWnd::GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const {
    return static_cast<int>(::GetDlgItemText(m_hWnd, nID, lpStr, nMaxCount));
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
    HWND h = ::GetDlgItem(m_hWnd, nID);
    // Cleared first, so a missing control gives an empty string and a length of 0.
    rString.Empty();
    if (!h) return 0;
    FromHandle(h)->GetWindowText(rString);
    return rString.GetLength();
}

CWnd* CWnd::GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious) const {
    return FromHandle(::GetNextDlgTabItem(m_hWnd, AfxSafeHwnd(pWndCtl), bPrevious));
}

CWnd* CWnd::GetNextDlgGroupItem(CWnd* pWndCtl, BOOL bPrevious) const {
    return FromHandle(::GetNextDlgGroupItem(m_hWnd, AfxSafeHwnd(pWndCtl), bPrevious));
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    // A null pWndInsertAfter becomes a null handle, which Windows reads as the top of the z-order
    // unless SWP_NOZORDER is given.
    return ::SetWindowPos(m_hWnd, AfxSafeHwnd(pWndInsertAfter), x, y, cx, cy, nFlags);
}

// The rectangle is converted as two points, its corners; the null window stands for the screen.
void CWnd::ClientToScreen(LPRECT lpRect) const { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(lpRect), 2); }
void CWnd::ScreenToClient(LPRECT lpRect) const { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2); }

CWnd* CWnd::GetTopLevelParent() const { return FromHandle(::GetAncestor(m_hWnd, GA_ROOT)); }

// The device context must be given back with ReleaseDC on the same window.
CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }

int CWnd::ReleaseDC(CDC* pDC) { return pDC ? ::ReleaseDC(m_hWnd, pDC->m_hDC) : 0; }

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    // A null caption falls back to the application title; an empty one is kept.
    std::string caption = lpszCaption ? lpszCaption : rwd::afx::app_title();
    return ::MessageBox(m_hWnd, lpszText, caption.c_str(), nType);
}

void CWnd::WinHelp(DWORD_PTR dwData, UINT nCmd) {
    CWinApp* app = AfxGetApp();
    ::WinHelp(m_hWnd, app && app->m_pszHelpFilePath ? app->m_pszHelpFilePath : nullptr, nCmd, dwData);
}

// ---- default handlers ----

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
// These defaults ignore their arguments and pass on the recorded message, so a derived handler
// cannot change what default processing sees by calling the base with other values.
void CWnd::OnDestroy() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnClose() { Default(); }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }

// ---- window classes and the main window ----

LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    static std::mutex lock;
    // The returned pointers refer to strings inside this set. Its nodes do not move when others
    // are added, and the set is not freed, so the names stay valid until the process ends.
    static auto* names = new std::set<std::string>;
    HINSTANCE instance = AfxGetInstanceHandle();
    char buf[128];
    // The name is built from the parameters, so equal requests share one class and differing ones
    // get their own.
    std::snprintf(buf, sizeof buf, "Afx:%p:%x:%p:%p:%p", static_cast<void*>(instance), nClassStyle,
                  static_cast<void*>(hCursor), static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));
    std::lock_guard<std::mutex> g(lock);
    auto it = names->find(buf);
    if (it != names->end()) return it->c_str();
    WNDCLASS wc{};
    wc.style = nClassStyle;
    // The class has just the default procedure; AfxWndProc is installed for each window by
    // subclass_attached.
    wc.lpfnWndProc = ::DefWindowProc;
    wc.hInstance = instance;
    wc.hCursor = hCursor;
    wc.hbrBackground = hbrBackground;
    wc.hIcon = hIcon;
    wc.lpszClassName = buf;
    WNDCLASS existing{};
    // The class may already be registered without being in the set. When registration fails the
    // name is not kept, so a later call tries again.
    if (!::GetClassInfo(instance, buf, &existing) && !::RegisterClass(&wc)) return nullptr;
    return names->insert(buf).first->c_str();
}

CWnd* AfxGetMainWnd() {
    CWinThread* pThread = AfxGetThread();
    return pThread ? pThread->GetMainWnd() : nullptr;
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    if (!m_hWnd) return;
    const bool child = (GetStyle() & WS_CHILD) != 0;
    HWND parent = child ? ::GetParent(m_hWnd) : nullptr;
    // An explicit owner wins; otherwise a child is centered in its parent and a top-level window
    // on its owner.
    HWND center = pAlternateOwner ? pAlternateOwner->m_hWnd : (child ? parent : ::GetWindow(m_hWnd, GW_OWNER));
    if (center && !child) {
        // The given window may be a control, so its top-level window is used. If that is hidden or
        // minimized, the screen takes its place.
        center = ::GetAncestor(center, GA_ROOT);
        if (!::IsWindowVisible(center) || ::IsIconic(center)) center = nullptr;
    }
    RECT area{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    if (child && parent) {
        ::GetClientRect(parent, &area);
        ::MapWindowPoints(parent, nullptr, reinterpret_cast<LPPOINT>(&area), 2);  // screen
    }
    RECT around = area;
    // When centering in the parent itself, its client area from above is used rather than its
    // outer rectangle.
    if (center && center != parent) ::GetWindowRect(center, &around);
    RECT me;
    ::GetWindowRect(m_hWnd, &me);
    const int w = me.right - me.left, h = me.bottom - me.top;
    // Half of the leftover space goes on each side: a 300-wide window in an 800-wide area starting
    // at 0 lands at 250.
    POINT at{around.left + (around.right - around.left - w) / 2, around.top + (around.bottom - around.top - h) / 2};
    // The left limit is applied last, so an oversized window keeps its left edge visible: 1200
    // wide in an area from 0 to 1024 gives -176, then 0. The next line does the same for the top.
    at.x = std::max<LONG>(area.left, std::min<LONG>(at.x, area.right - w));
    at.y = std::max<LONG>(area.top, std::min<LONG>(at.y, area.bottom - h));
    // The position was worked out in screen coordinates, but SetWindowPos places a child relative
    // to its parent's client area.
    if (parent) ::ScreenToClient(parent, &at);
    ::SetWindowPos(m_hWnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
