// CCmdTarget and the message maps: static tables that tie window messages, commands, control
// notifications, command-UI updates and thread messages to member functions of a class, with the
// base class's table behind each one.
//
// How a map is written (in the class: DECLARE_MESSAGE_MAP(); in its source file):
//
//   BEGIN_MESSAGE_MAP(CMyTarget, CBaseTarget)
//       ON_COMMAND(ID_FILE_NEW, OnFileNew)
//       ON_UPDATE_COMMAND_UI(ID_FILE_NEW, OnUpdateFileNew)
//       ON_MESSAGE(WM_MY_MESSAGE, OnMyMessage)
//       ON_WM_TIMER()
//   END_MESSAGE_MAP()
//
// Decisions:
// - An entry is {message, code, first id, last id, kind, thunk, registered message}. The thunk is a
//   function made by the entry macro (a lambda without captures) that casts the target to the
//   map's class and calls the handler with its typed arguments, so a handler of the wrong signature
//   does not compile; no member-function pointers are converted.
// - A map names its base map through a function (the base class's GetThisMessageMap), so a class
//   may derive from a class of another module and its map still reaches the base's entries; nothing
//   depends on the order of static initialisation across modules.
// - A class's entries are searched before its base class's; within a map the first matching entry
//   wins.
// - Window messages: OnWndMsg walks the map (WM_COMMAND and WM_NOTIFY are cracked into OnCmdMsg).
//   It answers FALSE when no entry takes the message; the caller then does the default processing
//   (DefWindowProc). The window classes call it from their window procedure; until they exist,
//   AfxCallWndProcTarget is that procedure's core for any window whose messages a command target
//   handles.
// - Thread messages only reach ON_THREAD_MESSAGE / ON_REGISTERED_THREAD_MESSAGE entries, and window
//   messages only the window entries (ON_MESSAGE and the typed ON_WM_...), never the other kind.
// - AFX_CMDHANDLERINFO gives the target and the entry (there is no member-function pointer to give).
// - CCmdUI has no menu or window to act on yet: its Enable/SetCheck/SetRadio/SetText record what
//   was asked (m_bEnabled, m_nCheck, m_strText, m_bEnableChanged); the menu, tool-bar and dialog
//   forms derive from it and act on their item.
// - Control and notification codes are kept as 16-bit values (WM_NOTIFY travels through OnCmdMsg
//   as MAKELONG(code, WM_NOTIFY)), so NM_CLICK (-2) matches its entry.
// - NMHDR comes from the common controls (ui/controls/notify.h), for ON_NOTIFY handlers.
#pragma once

#include "afx/object.h"
#include "afx/string.h"
#include "base/types.h"
#include "com/dispatch.h"
#include "ui/controls/notify.h"
#include "ui/ui_constants.h"
#include "ui/ui_types.h"

class CCmdTarget;
class CCmdUI;
struct AFX_MODULE_STATE;


// Command codes of OnCmdMsg: a menu or accelerator command, a command-UI update. A control
// notification uses its own code; a WM_NOTIFY notification MAKELONG(code, WM_NOTIFY).
#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI (-1)

// Control notification codes (the platform's values) for the ON_xx_ entries below.
#ifndef BN_CLICKED
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5
#endif
#ifndef EN_SETFOCUS
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#endif
#ifndef LBN_SELCHANGE
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#endif
#ifndef CBN_SELCHANGE
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5
#endif

// What the dispatcher hands an entry's thunk, and what the thunk answers.
struct AFX_MSGCALL {
    UINT message = 0;     // window or thread message (WM_COMMAND / WM_NOTIFY for commands)
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    UINT nID = 0;         // command or control id
    int nCode = 0;        // CN_COMMAND, CN_UPDATE_COMMAND_UI, a control or notify code
    void* pExtra = nullptr;  // CCmdUI* for updates, AFX_NOTIFY* for WM_NOTIFY
    LRESULT lResult = 0;  // the message's result, set by the handler's thunk
};

// The second argument of OnCmdMsg for WM_NOTIFY notifications.
struct AFX_NOTIFY {
    LRESULT* pResult;
    NMHDR* pNMHDR;
};

// An entry's handler: TRUE when it handled the call (ON_COMMAND_EX and ON_NOTIFY_EX handlers may say
// FALSE, and the search goes on).
using AFX_PMSGTHUNK = BOOL (*)(CCmdTarget* pTarget, AFX_MSGCALL& call);

// The kind of an entry, which decides which dispatch finds it.
enum AfxSig : UINT {
    AfxSig_end = 0,
    AfxSig_window,    // a window message: ON_MESSAGE, ON_REGISTERED_MESSAGE, ON_WM_...
    AfxSig_thread,    // a thread message: ON_THREAD_MESSAGE, ON_REGISTERED_THREAD_MESSAGE
    AfxSig_cmd,       // WM_COMMAND: ON_COMMAND(_RANGE/_EX), ON_CONTROL(_RANGE), ON_BN_..., ON_EN_...
    AfxSig_cmdui,     // ON_UPDATE_COMMAND_UI(_RANGE)
    AfxSig_notify,    // WM_NOTIFY: ON_NOTIFY(_RANGE/_EX)
    AfxSig_cmd_reflect,     // a control's own WM_COMMAND notification: ON_CONTROL_REFLECT (afx/wnd.h)
    AfxSig_notify_reflect,  // a control's own WM_NOTIFY notification: ON_NOTIFY_REFLECT(_EX)
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;             // the message (0xC000 with pnRegistered: a registered message)
    UINT nCode;                // command, control or notify code
    UINT nID;                  // first id (0 for window and thread messages)
    UINT nLastID;              // last id (nID when not a range)
    UINT nSig;                 // AfxSig_...
    AFX_PMSGTHUNK pfn;         // NULL ends the map
    const UINT* pnRegistered;  // the variable holding a registered message's value
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // NULL for CCmdTarget's own map
    const AFX_MSGMAP_ENTRY* lpEntries;
};

struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget;
    const AFX_MSGMAP_ENTRY* pEntry;
};

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget();
    ~CCmdTarget() override;

    // Routes a command, control notification, WM_NOTIFY notification (nCode MAKELONG(code,
    // WM_NOTIFY)) or command-UI update (CN_UPDATE_COMMAND_UI, pExtra a CCmdUI*) through this
    // object's map. With pHandlerInfo it only finds the handler (TRUE, and the info filled) without
    // calling it. FALSE: no entry took it. Classes that route further (a frame to its view) override
    // this and call the base.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

    // A window message through this object's map. WM_COMMAND goes to OnCmdMsg (CN_COMMAND for
    // menus and accelerators, else the control's code), WM_NOTIFY to OnCmdMsg with the NMHDR.
    // *pResult gets the handler's result (1 for a handled WM_COMMAND). FALSE: not handled, so the
    // caller does the default processing.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    // A thread message (one with no window) through the map's thread entries. FALSE: none took it.
    BOOL DispatchThreadMessageEx(MSG* pMsg);

    // The application's wait cursor (CWinApp::DoWaitCursor; the window system's when there is no
    // application).
    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();

    // Called when the last reference of an automation object goes: deletes the object.
    virtual void OnFinalRelease();

    // ---- The OLE-server layer (afx/olesrv.h; src/oledisp.cpp) ----
    // Gives the object its IDispatch part, answered from the class's dispatch map. Called from the
    // constructor of an automation class.
    void EnableAutomation();
    // Lets a factory make the object as part of an aggregate (its non-delegating IUnknown is made
    // here). Called from the constructor; a class that does not call it refuses aggregation.
    void EnableAggregation();
    // The IDispatch part (NULL unless EnableAutomation ran); bAddRef adds a reference.
    LPDISPATCH GetIDispatch(BOOL bAddRef);
    // The command target whose IDispatch part lpDispatch is; NULL for any other object (the
    // interface's vtable is checked, nothing else of a foreign object is read).
    static CCmdTarget* FromIDispatch(LPDISPATCH lpDispatch);

    // The object's own reference count and interface lookup (its interface map, then its base
    // classes' maps, then IDispatch and IUnknown). iid is a const IID*.
    DWORD InternalAddRef();
    DWORD InternalRelease();
    DWORD InternalQueryInterface(const void* iid, LPVOID* ppvObj);
    // The same, handed to the controlling object when the object is aggregated. Interface parts
    // forward their IUnknown methods here.
    DWORD ExternalAddRef();
    DWORD ExternalRelease();
    DWORD ExternalQueryInterface(const void* iid, LPVOID* ppvObj);

    // Named as the put of a read-only property in a dispatch map (DISP_PROPERTY_EX); calling it
    // throws COleException E_NOTIMPL.
    void SetNotSupported();

    // The class's dispatch and interface maps (DECLARE_DISPATCH_MAP, DECLARE_INTERFACE_MAP).
    virtual const struct AFX_DISPMAP* GetDispatchMap() const;
    static const struct AFX_DISPMAP* GetThisDispatchMap();
    virtual const struct AFX_INTERFACEMAP* GetInterfaceMap() const;
    // Asked before the interface maps: an interface whose IID is known only at run time (a
    // control's primary dispatch and event interfaces). The part, without a reference, or NULL.
    virtual LPUNKNOWN GetInterfaceHook(const void* iid);
    static const struct AFX_INTERFACEMAP* GetThisInterfaceMap();

    // The module whose state was current when the object was made (AFX_MANAGE_STATE at an
    // object's entry points switches to it).
    AFX_MODULE_STATE* m_pModuleState;
    LONG m_dwRef;               // 1 at construction
    void* m_pOuterUnknown;      // the controlling object when aggregated
    DWORD_PTR m_xInnerUnknown;  // the non-delegating IUnknown (an object of its own) when aggregation is enabled
    // The IDispatch part: its vtable pointer (set by EnableAutomation) and the object it belongs to.
    struct XDispatch {
        void* m_vtbl;
        CCmdTarget* m_pOuter;
    } m_xDispatch;

    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();

private:
    // The last call OnCmdMsg found no entry for in this object's map chain (the map is part of the
    // key: it changes while the object is built or destroyed; kept in the object, so no answer
    // outlives the module of its map). A notification nobody takes, sent again and again (a tree's
    // TVN_DELETEITEM for each of its items as they go), then costs no walk of the chain.
    struct CmdMiss {
        const AFX_MSGMAP* map = nullptr;
        UINT sig = 0, code = 0, id = 0;
    };
    CmdMiss m_cmdMiss;
};

// The entry of the map chain starting at pMap that takes the call, or NULL.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* pMap, UINT nSig, UINT nMessage, UINT nCode,
                                            UINT nID);

// The core of a window procedure for a window whose messages pTarget handles: the message through
// pTarget's map, else DefWindowProc. A class-library exception out of a handler goes to the current
// thread's ProcessWndProcException (reported, then deleted) and the message answers what that gives
// (-1 for WM_CREATE, 0 otherwise); a C++ exception of another kind is reported as an internal
// failure. Either way the loop that dispatched the message goes on.
LRESULT AfxCallWndProcTarget(CCmdTarget* pTarget, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

// The state of a user-interface item (menu item, tool-bar button, dialog control) that an
// ON_UPDATE_COMMAND_UI handler sets.
class CCmdUI {
public:
    CCmdUI();
    virtual ~CCmdUI() = default;

    virtual void Enable(BOOL bOn = TRUE);
    virtual void SetCheck(int nCheck = 1);  // 0 clear, 1 checked, 2 indeterminate
    virtual void SetRadio(BOOL bOn = TRUE);
    virtual void SetText(LPCSTR lpszText);
    // The handler leaves the update to the next target in the route.
    void ContinueRouting();

    // Asks pTarget to update the item (m_nID). No handler: with bDisableIfNoHndler the item is
    // disabled unless a command handler exists for it. TRUE when a handler was found.
    BOOL DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler);

    UINT m_nID;
    UINT m_nIndex;
    UINT m_nIndexMax;
    void* m_pMenu;      // the menu item's menu (the menu classes)
    void* m_pSubMenu;
    void* m_pOther;     // the tool-bar or control (the window classes)
    BOOL m_bEnableChanged;
    BOOL m_bContinueRouting;

    // What the handler asked for (kept by the base class).
    BOOL m_bEnabled;
    int m_nCheck;
    BOOL m_bRadio;
    CString m_strText;
    BOOL m_bTextChanged;
};

// ---- Map declaration and definition ----

#define DECLARE_MESSAGE_MAP()                             \
protected:                                                \
    static const AFX_MSGMAP* GetThisMessageMap();         \
    const AFX_MSGMAP* GetMessageMap() const override;     \
                                                          \
private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                               \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }        \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                        \
        using ThisClass [[maybe_unused]] = theClass;                                         \
        using TheBaseClass [[maybe_unused]] = baseClass;                                     \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                              \
    {0, 0, 0, 0, AfxSig_end, nullptr, nullptr}                                         \
    }                                                                                  \
    ;                                                                                  \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                \
    }

// The thunk of an entry: `body` runs with `pThis` (the target as the map's class) and `call`.
#define RWD_AFX_THUNK(body)                                            \
    [](CCmdTarget* _pTarget, AFX_MSGCALL& call) -> BOOL {              \
        ThisClass* pThis = static_cast<ThisClass*>(_pTarget);         \
        (void)pThis;                                                   \
        (void)call;                                                    \
        body                                                           \
    }

// ---- Commands and notifications ----

// void memberFxn()
#define ON_COMMAND(id, memberFxn)                                                      \
    {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_cmd, \
     RWD_AFX_THUNK(pThis->memberFxn(); return TRUE;), nullptr},

// void memberFxn(UINT nID)
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                            \
    {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(idLast), AfxSig_cmd, \
     RWD_AFX_THUNK(pThis->memberFxn(call.nID); return TRUE;), nullptr},

// BOOL memberFxn(UINT nID): FALSE lets the search go on.
#define ON_COMMAND_EX(id, memberFxn)                                                   \
    {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_cmd, \
     RWD_AFX_THUNK(return pThis->memberFxn(call.nID) ? TRUE : FALSE;), nullptr},

// void memberFxn(CCmdUI* pCmdUI)
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                    \
    {WM_COMMAND, static_cast<UINT>(CN_UPDATE_COMMAND_UI), static_cast<UINT>(id),               \
     static_cast<UINT>(id), AfxSig_cmdui,                                                      \
     RWD_AFX_THUNK(pThis->memberFxn(static_cast<CCmdUI*>(call.pExtra)); return TRUE;), nullptr},

#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn)                                      \
    {WM_COMMAND, static_cast<UINT>(CN_UPDATE_COMMAND_UI), static_cast<UINT>(id),               \
     static_cast<UINT>(idLast), AfxSig_cmdui,                                                  \
     RWD_AFX_THUNK(pThis->memberFxn(static_cast<CCmdUI*>(call.pExtra)); return TRUE;), nullptr},

// void memberFxn(): a control's notification through WM_COMMAND.
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                                   \
    {WM_COMMAND, static_cast<WORD>(static_cast<int>(wNotifyCode)), static_cast<UINT>(id), static_cast<UINT>(id), \
     AfxSig_cmd, RWD_AFX_THUNK(pThis->memberFxn(); return TRUE;), nullptr},

// void memberFxn(UINT nID)
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn)                                         \
    {WM_COMMAND, static_cast<WORD>(static_cast<int>(wNotifyCode)), static_cast<UINT>(id), static_cast<UINT>(idLast), \
     AfxSig_cmd, RWD_AFX_THUNK(pThis->memberFxn(call.nID); return TRUE;), nullptr},

#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)

// void memberFxn(NMHDR* pNotifyStruct, LRESULT* pResult)
#define ON_NOTIFY(wNotifyCode, id, memberFxn)                                                  \
    {WM_NOTIFY, static_cast<WORD>(static_cast<int>(wNotifyCode)), static_cast<UINT>(id), static_cast<UINT>(id), \
     AfxSig_notify, RWD_AFX_THUNK(auto* n = static_cast<AFX_NOTIFY*>(call.pExtra);              \
                                  pThis->memberFxn(n->pNMHDR, n->pResult); return TRUE;), nullptr},

// void memberFxn(UINT nID, NMHDR* pNotifyStruct, LRESULT* pResult)
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn)                                        \
    {WM_NOTIFY, static_cast<WORD>(static_cast<int>(wNotifyCode)), static_cast<UINT>(id), static_cast<UINT>(idLast), \
     AfxSig_notify, RWD_AFX_THUNK(auto* n = static_cast<AFX_NOTIFY*>(call.pExtra);                  \
                                  pThis->memberFxn(call.nID, n->pNMHDR, n->pResult); return TRUE;), nullptr},

// BOOL memberFxn(UINT nID, NMHDR* pNotifyStruct, LRESULT* pResult): FALSE lets the search go on.
#define ON_NOTIFY_EX(wNotifyCode, id, memberFxn)                                               \
    {WM_NOTIFY, static_cast<WORD>(static_cast<int>(wNotifyCode)), static_cast<UINT>(id), static_cast<UINT>(id), \
     AfxSig_notify, RWD_AFX_THUNK(auto* n = static_cast<AFX_NOTIFY*>(call.pExtra);              \
                                  return pThis->memberFxn(call.nID, n->pNMHDR, n->pResult) ? TRUE : FALSE;), nullptr},

// ---- Window messages ----

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                        \
    {static_cast<UINT>(message), 0, 0, 0, AfxSig_window,                      \
     RWD_AFX_THUNK(call.lResult = pThis->memberFxn(call.wParam, call.lParam); return TRUE;), nullptr},

// LRESULT memberFxn(WPARAM, LPARAM); nMessageVariable holds the RegisterWindowMessage value.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                    \
    {0xC000u, 0, 0, 0, AfxSig_window,                                         \
     RWD_AFX_THUNK(call.lResult = pThis->memberFxn(call.wParam, call.lParam); return TRUE;), &(nMessageVariable)},

// The typed window messages, each with its fixed handler name and arguments.
#define RWD_ON_WM(message, body) {static_cast<UINT>(message), 0, 0, 0, AfxSig_window, RWD_AFX_THUNK(body), nullptr},

// int OnCreate(LPCREATESTRUCT): -1 refuses the creation.
#define ON_WM_CREATE() \
    RWD_ON_WM(WM_CREATE, call.lResult = pThis->OnCreate(reinterpret_cast<LPCREATESTRUCT>(call.lParam)); return TRUE;)
// void OnDestroy()
#define ON_WM_DESTROY() RWD_ON_WM(WM_DESTROY, pThis->OnDestroy(); return TRUE;)
// void OnSize(UINT nType, int cx, int cy)
#define ON_WM_SIZE()                                                                          \
    RWD_ON_WM(WM_SIZE, pThis->OnSize(static_cast<UINT>(call.wParam), LOWORD(call.lParam),     \
                                     HIWORD(call.lParam)); return TRUE;)
// void OnMove(int x, int y)
#define ON_WM_MOVE() \
    RWD_ON_WM(WM_MOVE, pThis->OnMove(GET_X_LPARAM(call.lParam), GET_Y_LPARAM(call.lParam)); return TRUE;)
// void OnTimer(UINT_PTR nIDEvent)
#define ON_WM_TIMER() RWD_ON_WM(WM_TIMER, pThis->OnTimer(static_cast<UINT_PTR>(call.wParam)); return TRUE;)
// void OnPaint()
#define ON_WM_PAINT() RWD_ON_WM(WM_PAINT, pThis->OnPaint(); return TRUE;)
// void OnClose()
#define ON_WM_CLOSE() RWD_ON_WM(WM_CLOSE, pThis->OnClose(); return TRUE;)
// BOOL OnHelpInfo(HELPINFO*)
#define ON_WM_HELPINFO() \
    RWD_ON_WM(WM_HELP, call.lResult = pThis->OnHelpInfo(reinterpret_cast<HELPINFO*>(call.lParam)); return TRUE;)
// void OnShowWindow(BOOL bShow, UINT nStatus)
#define ON_WM_SHOWWINDOW() \
    RWD_ON_WM(WM_SHOWWINDOW, pThis->OnShowWindow(static_cast<BOOL>(call.wParam), static_cast<UINT>(call.lParam)); return TRUE;)
// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND() \
    RWD_ON_WM(WM_SYSCOMMAND, pThis->OnSysCommand(static_cast<UINT>(call.wParam), call.lParam); return TRUE;)
// void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags)
#define ON_WM_KEYDOWN()                                                                             \
    RWD_ON_WM(WM_KEYDOWN, pThis->OnKeyDown(static_cast<UINT>(call.wParam), LOWORD(call.lParam),     \
                                           HIWORD(call.lParam)); return TRUE;)
// void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags)
#define ON_WM_CHAR()                                                                            \
    RWD_ON_WM(WM_CHAR, pThis->OnChar(static_cast<UINT>(call.wParam), LOWORD(call.lParam),       \
                                     HIWORD(call.lParam)); return TRUE;)

// ---- Thread messages ----

// void memberFxn(WPARAM, LPARAM)
#define ON_THREAD_MESSAGE(message, memberFxn)                         \
    {static_cast<UINT>(message), 0, 0, 0, AfxSig_thread,              \
     RWD_AFX_THUNK(pThis->memberFxn(call.wParam, call.lParam); return TRUE;), nullptr},

#define ON_REGISTERED_THREAD_MESSAGE(nMessageVariable, memberFxn)     \
    {0xC000u, 0, 0, 0, AfxSig_thread,                                 \
     RWD_AFX_THUNK(pThis->memberFxn(call.wParam, call.lParam); return TRUE;), &(nMessageVariable)},
