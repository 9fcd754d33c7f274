// The engine control PyxDMIEngine (class CDualintCtrl, "PyxDmiEngine.1") and its property page
// (CDualintPropPage, "PyxDmiEngine.PropPage.1").
//
// The control is invisible at run time. A client enables events or notifications for a DMIMgmtNode;
// the control subscribes the node's machine with its provider, opens an engine queue and starts one
// listener thread per kind that blocks on the queue. The listener appends what it pops to the
// control's pending list and posts WM_USER+1 (events) or WM_USER+2 (notifications) to the control's
// own hidden window ("PyxDmiEngineEventNotificationPump"); the window handler, on the thread that
// made the control, builds DMIEvent or DMINotification objects, keeps the objects cached in the
// enabled nodes' collections up to date and fires DMIEvent (DISPID 1) or DMINotification (DISPID 2).
//
// Decisions:
// - The pending lists belong to each control (with their own lock), so one control never delivers
//   another's indications.
// - Nothing is fired while the pending lock is held: an entry is taken out under the lock, built and
//   fired outside it. The freeze count is read before each entry; a frozen control leaves the rest
//   pending (a sink that freezes inside an event keeps what follows).
// - Enable answers FALSE, leaving nothing behind (flag clear, node not listed, nothing on the
//   provider), when the argument is no DMIMgmtNode, the node is detached, the machine did not take
//   the subscription or the filter row was not added. A node already enabled for the kind answers
//   TRUE and changes nothing.
// - Disable undoes what the node did for that kind (its subscriptions, the filter rows it added),
//   whatever the filter holds now; a node found in the list whose accounting was already undone (it
//   was disconnected) leaves the list with nothing sent.
// - An event's machine path comes from the machine's registration (registered: its path; else
//   "Machine Disconnected:path is unknown"), not from a provider call on the client's thread.
// - Destruction closes the queues, joins the listener threads (no time limit: Close wakes a blocked
//   Pop at once), destroys the window and then lets go of the queues and what is still pending.
//   The control holds a reference to itself while a delivery handler runs, so a sink may release the
//   last reference inside its event.
#pragma once

#include <memory>

#include "afx/afx.h"
#include "afx/gdi.h"
#include "afx/olectl.h"
#include "automation/dual_control.h"
#include "automation/dual_frame.h"
#include "com/comutil.h"
#include "engine/dmi_ref.h"

class ColMgmtNodes;
class CDmiIndication;
class CDmiEvent;
class CDmiChangeNotification;
struct DmiIndicationListener;

// The control's window messages (posted by the listener threads with wParam and lParam 0).
#define DMI_WM_DELIVER_EVENTS (WM_USER + 1)
#define DMI_WM_DELIVER_NOTIFICATIONS (WM_USER + 2)

class CDualintCtrl : public COleControl {
    DECLARE_DYNCREATE(CDualintCtrl)
    DECLARE_OLECREATE_EX(CDualintCtrl)
    DECLARE_OLETYPELIB(CDualintCtrl)
    DECLARE_OLECTLTYPE(CDualintCtrl)
    DECLARE_PROPPAGEIDS(CDualintCtrl)
public:
    CDualintCtrl();
    ~CDualintCtrl() override;

    // ---- Handlers (the dispatch map's and the dual interface's) ----
    CString GetVersion();
    LPDISPATCH GetEventMgmtNodes();         // with a reference
    LPDISPATCH GetNotificationMgmtNodes();  // with a reference
    BOOL EnableEvents(LPDISPATCH pNode) { return Enable(kEvents, pNode); }
    BOOL EnableNotifications(LPDISPATCH pNode) { return Enable(kNotifications, pNode); }
    BOOL DisableEvents(const VARIANT& node) { return Disable(kEvents, node); }
    BOOL DisableNotifications(const VARIANT& node) { return Disable(kNotifications, node); }

    // ---- Framework overrides ----
    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect& rcInvalid) override;
    void DoPropExchange(CPropExchange* pPX) override;
    void OnFreezeEvents(BOOL bFreeze) override;

    // ---- What the tests and the benchmark look at ----
    // Whether the listener thread of the kind was started (0 events, 1 notifications).
    BOOL IsListenerStarted(int kind) const;
    // Indications appended to the pending list of the kind so far, and its highest length.
    size_t GetPendingAppended(int kind) const;
    size_t GetPendingHighWater(int kind) const;
    size_t GetPendingCount(int kind) const;
    // The highest length of the kind's engine queue (0 before the first Enable).
    size_t GetQueueHighWater(int kind) const;

    BEGIN_INTERFACE_PART(DualDMIEngine, _DualDMIEngine)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_Version)(BSTR* pVersion) override;
        STDMETHOD(get_EventMgmtNodes)(IDualColMgmtNodes** ppNodes) override;
        STDMETHOD(get_NotificationMgmtNodes)(IDualColMgmtNodes** ppNodes) override;
        STDMETHOD(get__Version)(BSTR* pVersion) override;
        STDMETHOD(EnableEvents)(IDualMgmtNode* pNode, VARIANT_BOOL* pResult) override;
        STDMETHOD(DisableEvents)(VARIANT varNode, VARIANT_BOOL* pResult) override;
        STDMETHOD(EnableNotifications)(IDualMgmtNode* pNode, VARIANT_BOOL* pResult) override;
        STDMETHOD(DisableNotifications)(VARIANT varNode, VARIANT_BOOL* pResult) override;
    END_INTERFACE_PART(DualDMIEngine)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
    DECLARE_INTERFACE_MAP()
    DECLARE_MESSAGE_MAP()

private:
    static constexpr int kEvents = 0;
    static constexpr int kNotifications = 1;

    BOOL Enable(int kind, LPDISPATCH pNode);
    BOOL Disable(int kind, const VARIANT& node);
    ColMgmtNodes* NodesOf(int kind) const { return kind == kEvents ? m_pEventNodes : m_pNotificationNodes; }

    // The window handlers (control_delivery.cpp).
    LRESULT OnDeliverEvents(WPARAM, LPARAM);
    LRESULT OnDeliverNotifications(WPARAM, LPARAM);
    void DeliverEvent(CDmiEvent* pEvent);
    void DeliverNotification(CDmiChangeNotification* pNotification);
    // The object a notification concerns, after the cached collections were brought up to date
    // (a new reference), or NULL.
    IDispatchPtr UpdateCachedObjects(CDmiChangeNotification* pNotification);
    // Takes the next pending indication of the kind unless the control is frozen.
    Ref<CDmiIndication> TakePending(int kind);

    ColMgmtNodes* m_pEventNodes;
    ColMgmtNodes* m_pNotificationNodes;
    LONG m_nFreezeCount;
    CBitmap m_bitmap;
    // Per kind: the engine queue, the listener thread and the pending list.
    std::unique_ptr<DmiIndicationListener> m_listeners[2];
};

class CDualintPropPage : public COlePropertyPage {
    DECLARE_DYNCREATE(CDualintPropPage)
    DECLARE_OLECREATE_EX(CDualintPropPage)
public:
    CDualintPropPage();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
