// CCmdTarget: the message-map walk for window messages, commands, notifications, command-UI updates
// and thread messages; CCmdUI.
#include "afx/cmdtarget.h"

#include "afx/app.h"
#include "afx/module_state.h"
#include "module_internal.h"
#include "olesrv_internal.h"
#include "ui/services.h"
#include "ui/window.h"

// ---- CCmdTarget ---------------------------------------------------------------------------------

// CCmdTarget is the root of every map: its own map is empty and has no base.
constinit CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", static_cast<int>(sizeof(CCmdTarget)), 0xFFFF,
                                                        nullptr, RUNTIME_CLASS(CObject)};
CRuntimeClass* CCmdTarget::GetThisClass() { return RUNTIME_CLASS(CCmdTarget); }
CRuntimeClass* CCmdTarget::GetRuntimeClass() const { return RUNTIME_CLASS(CCmdTarget); }

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// The single AfxSig_end entry stops the scan of entries, and the null base function stops the walk
// from map to map.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

CCmdTarget::CCmdTarget()
    : m_pModuleState(AfxGetModuleState()),
      m_dwRef(1),
      m_pOuterUnknown(nullptr),
      m_xInnerUnknown(0),
      m_xDispatch{nullptr, nullptr} {}

CCmdTarget::~CCmdTarget() { rwd::afx::release_automation_parts(this); }

// An object that is not allocated with new must override this, because the default deletes it.
void CCmdTarget::OnFinalRelease() { delete this; }

namespace {

// The signature is compared first, so an entry of one kind never answers for another, even where
// the message numbers agree.
bool entry_matches(const AFX_MSGMAP_ENTRY& e, UINT nSig, UINT nMessage, UINT nCode, UINT nID) {
    if (e.nSig != nSig) return false;
    UINT message = e.pnRegistered ? *e.pnRegistered : e.nMessage;
    if (message != nMessage) return false;
    if (e.pnRegistered && message == 0) return false;  // a registered message not registered yet
    // These kinds are found by message alone. AfxFindMessageEntry's callers here pass 0 for both
    // code and ID.
    if (nSig == AfxSig_window || nSig == AfxSig_thread) return true;
    // An entry covers a closed range of IDs: with nID 100 and nLastID 105, both 100 and 105 match
    // and 106 does not. A single command has the same number in both.
    return e.nCode == nCode && e.nID <= nID && nID <= e.nLastID;
}

}  // namespace

// Searches the most derived map first and then its bases, so a derived class's entry hides an
// equal one of its base. Null means that no map in the chain has one.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* pMap, UINT nSig, UINT nMessage, UINT nCode, UINT nID) {
    for (; pMap; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->nSig != AfxSig_end; ++e) {
            if (entry_matches(*e, nSig, nMessage, nCode, nID)) return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    // The message and the code travel packed in nCode: MAKELONG(code, WM_NOTIFY) for notifications,
    // a plain code (high word 0) for WM_COMMAND; CN_UPDATE_COMMAND_UI stands alone.
    UINT nMsg = WM_COMMAND;
    // For an update request the whole of nCode is the code to match. Commands and notifications
    // replace it below with the low word.
    UINT code = static_cast<UINT>(nCode);
    UINT nSig = AfxSig_cmd;
    if (nCode == CN_UPDATE_COMMAND_UI) {
        nSig = AfxSig_cmdui;
    } else {
        UINT hi = HIWORD(static_cast<DWORD>(nCode));
        code = LOWORD(static_cast<DWORD>(nCode));
        if (hi == WM_NOTIFY) {
            nMsg = WM_NOTIFY;
            nSig = AfxSig_notify;
        } else if (hi != 0 && hi != WM_COMMAND) {
            return FALSE;
        }
    }

    AFX_MSGCALL call;
    call.message = nMsg;
    call.nID = nID;
    call.nCode = nCode;
    call.pExtra = pExtra;
    // The virtual call gives the map of the object's own class, where the walk begins. It is also
    // part of the key under which a miss is remembered.
    const AFX_MSGMAP* top = GetMessageMap();
    // The signature says the message (WM_NOTIFY for notify, WM_COMMAND else). No entry of a registered
    // message takes these signatures, so a map that learns such a value later changes no answer here.
    if (m_cmdMiss.map == top && m_cmdMiss.sig == nSig && m_cmdMiss.code == code && m_cmdMiss.id == nID) return FALSE;
    bool matched = false;
    // Every entry that matches gets its turn until one handles the call (an _EX handler may pass).
    for (const AFX_MSGMAP* pMap = top; pMap; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->nSig != AfxSig_end; ++e) {
            if (!entry_matches(*e, nSig, nMsg, code, nID)) continue;
            matched = true;
            // With pHandlerInfo the call is only a question: it reports the first matching entry
            // and runs no handler. CCmdUI::DoUpdate relies on this to learn whether a command can
            // be carried out.
            if (pHandlerInfo) {
                pHandlerInfo->pTarget = this;
                pHandlerInfo->pEntry = e;
                return TRUE;
            }
            if (nSig == AfxSig_cmdui) {
                auto* pCmdUI = static_cast<CCmdUI*>(pExtra);
                if (!pCmdUI) return FALSE;
                // Cleared before the handler runs, so that only this handler's own ContinueRouting
                // counts. If it asks for that, the result is FALSE and the caller may try another
                // target; the base maps are not searched further.
                pCmdUI->m_bContinueRouting = FALSE;
                e->pfn(this, call);
                return pCmdUI->m_bContinueRouting ? FALSE : TRUE;
            }
            if (e->pfn(this, call)) return TRUE;
        }
    }
    // Only a call that no entry matched is remembered. Where a handler ran and passed, it may
    // answer differently next time. There is room for one miss, so a new one replaces the last.
    if (!matched) m_cmdMiss = CmdMiss{top, nSig, code, nID};
    return FALSE;
}

// Commands and notifications go through the virtual OnCmdMsg, so a derived class can route them on
// to other targets. Other messages are looked up directly as window messages.
BOOL CCmdTarget::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT result = 0;
    BOOL handled = FALSE;
    if (message == WM_COMMAND) {
        UINT nID = LOWORD(wParam);
        int nCode = HIWORD(wParam);
        // A menu (0) or accelerator (1) command has no control window.
        if (lParam == 0) nCode = CN_COMMAND;
        if (OnCmdMsg(nID, nCode, nullptr, nullptr)) {
            handled = TRUE;
            // A handled command answers 1, whatever its handler did.
            result = 1;
        }
    } else if (message == WM_NOTIFY) {
        auto* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
        if (pNMHDR) {
            // The handler gets a pointer to the local result and can set the message's answer
            // through it.
            AFX_NOTIFY notify{&result, pNMHDR};
            // Only the low 16 bits of the notification code fit beside WM_NOTIFY, so a code of -2
            // travels as 0xFFFE.
            handled = OnCmdMsg(static_cast<UINT>(pNMHDR->idFrom),
                               MAKELONG(static_cast<WORD>(pNMHDR->code), WM_NOTIFY), &notify, nullptr);
        }
    } else if (const AFX_MSGMAP_ENTRY* e = AfxFindMessageEntry(GetMessageMap(), AfxSig_window, message, 0, 0)) {
        AFX_MSGCALL call;
        call.message = message;
        call.wParam = wParam;
        call.lParam = lParam;
        handled = e->pfn(this, call);
        result = call.lResult;
    }
    // An unhandled message reports 0, even if a handler wrote a result before it passed.
    if (pResult) *pResult = handled ? result : 0;
    return handled;
}

BOOL CCmdTarget::DispatchThreadMessageEx(MSG* pMsg) {
    // A message with a window belongs to that window's procedure and is left to it.
    if (!pMsg || pMsg->hwnd) return FALSE;
    const AFX_MSGMAP_ENTRY* e = AfxFindMessageEntry(GetMessageMap(), AfxSig_thread, pMsg->message, 0, 0);
    if (!e) return FALSE;
    AFX_MSGCALL call;
    call.message = pMsg->message;
    call.wParam = pMsg->wParam;
    call.lParam = pMsg->lParam;
    return e->pfn(this, call);
}

void CCmdTarget::BeginWaitCursor() {
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(1);
    else rwd::ui::begin_wait_cursor();
}

void CCmdTarget::EndWaitCursor() {
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(-1);
    else rwd::ui::end_wait_cursor();
}

void CCmdTarget::RestoreWaitCursor() {
    // Unlike BeginWaitCursor, this changes no count. Without an application the cursor is set only
    // if a wait is really in progress.
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(0);
    else if (rwd::ui::wait_cursor_depth() > 0) SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

LRESULT AfxCallWndProcTarget(CCmdTarget* pTarget, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    // The message is packed for guarded_dispatch, while the body works with the original
    // parameters.
    MSG msg{};
    msg.hwnd = hWnd;
    msg.message = nMsg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return rwd::afx::guarded_dispatch(msg, [&]() -> LRESULT {
        LRESULT result = 0;
        if (pTarget && pTarget->OnWndMsg(nMsg, wParam, lParam, &result)) return result;
        // Reached for a null target as well as for a message that the target does not handle.
        return DefWindowProc(hWnd, nMsg, wParam, lParam);
    });
}

// ---- CCmdUI -------------------------------------------------------------------------------------

CCmdUI::CCmdUI()
    : m_nID(0), m_nIndex(0), m_nIndexMax(0), m_pMenu(nullptr), m_pSubMenu(nullptr), m_pOther(nullptr),
      m_bEnableChanged(FALSE), m_bContinueRouting(FALSE), m_bEnabled(TRUE), m_nCheck(0), m_bRadio(FALSE),
      m_bTextChanged(FALSE) {}

void CCmdUI::Enable(BOOL bOn) {
    m_bEnabled = bOn ? TRUE : FALSE;
    // Set even when the state stays the same, because DoUpdate reads it as "a handler has decided"
    // and then leaves the item alone.
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int nCheck) { m_nCheck = nCheck; }

void CCmdUI::SetRadio(BOOL bOn) {
    m_bRadio = bOn ? TRUE : FALSE;
    // The check mark follows the radio state, so the two agree after this call. SetCheck does not
    // touch m_bRadio.
    m_nCheck = bOn ? 1 : 0;
}

void CCmdUI::SetText(LPCSTR lpszText) {
    m_strText = lpszText;
    m_bTextChanged = TRUE;
}

// Has an effect only inside an update handler, since CCmdTarget::OnCmdMsg clears the flag just
// before the handler and reads it just after.
void CCmdUI::ContinueRouting() { m_bContinueRouting = TRUE; }

// The result tells whether an update handler took the request. The later search for a command
// handler does not change it.
BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) {
    if (!pTarget || m_nID == 0 || LOWORD(m_nID) == 0xFFFF) return TRUE;  // separators and the like
    // Cleared for each item, so that one CCmdUI can serve a whole menu without an earlier item's
    // decision counting for the next.
    m_bEnableChanged = FALSE;
    BOOL bResult = pTarget->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
    if (bDisableIfNoHndler && !m_bEnableChanged) {
        // Passing this structure turns the second OnCmdMsg into a mere question, so the command is
        // not carried out while its menu item is updated.
        AFX_CMDHANDLERINFO info{};
        // No update handler changed it: enabled exactly when a command handler exists.
        Enable(pTarget->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
    }
    return bResult;
}
