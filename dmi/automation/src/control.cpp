// The engine control: construction with its hidden window, the automation members (Version, the two
// node lists, Enable and Disable of events and notifications), freezing, drawing, property exchange,
// registration and destruction. The delivery of indications is in control_delivery.cpp.
#include "automation/control.h"

#include "automation/class_ids.h"
#include "automation/col_mgmtnodes.h"
#include "automation/eventfilter.h"
#include "automation/mgmtnode.h"
#include "automation/model_scope.h"
#include "control_listener.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_node.h"

namespace {

// The window's class and title.
constexpr const char* kPumpTitle = "PyxDmiEngineEventNotificationPump";
constexpr UINT kToolboxBitmap = 203;
constexpr UINT kTypeNameString = 1;
constexpr UINT kVersionString = 105;
constexpr DWORD kControlMiscStatus = 0x20491;  // recompose on resize, cannot link inside, inside-out,
                                               // invisible at run time, set client site first

// The filter row the control adds for notifications: the provider sends change notices to every
// subscriber that holds at least one filter row, whatever it names.
constexpr DWORD kNotificationFilterComponent = 1;
constexpr const char* kNotificationFilterClass = "DMTF|Dummy Group|001";

}  // namespace

IMPLEMENT_DYNCREATE(CDualintCtrl, COleControl)
IMPLEMENT_OLECREATE_EX(CDualintCtrl, DMI_CONTROL_PROGID, 0xF45FB443, 0xC9DA, 0x11CF, 0x88, 0x44, 0x00, 0xAA, 0x00,
                       0x6B, 0x21, 0xBF)
IMPLEMENT_OLETYPELIB(CDualintCtrl, LIBID_PyxDMIEngine, DMI_TYPELIB_MAJOR, DMI_TYPELIB_MINOR)
IMPLEMENT_OLECTLTYPE(CDualintCtrl, kTypeNameString, kControlMiscStatus)
BEGIN_PROPPAGEIDS(CDualintCtrl, 1)
    PROPPAGEID(CDualintPropPage::guid)
END_PROPPAGEIDS(CDualintCtrl)

BOOL CDualintCtrl::CDualintCtrlFactory::UpdateRegistry(BOOL bRegister) {
    if (!bRegister) return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, kTypeNameString, kToolboxBitmap,
                                      afxRegApartmentThreading, kControlMiscStatus, LIBID_PyxDMIEngine,
                                      DMI_TYPELIB_MAJOR, DMI_TYPELIB_MINOR);
}

// ---- Construction and destruction ----

CDualintCtrl::CDualintCtrl() : m_pEventNodes(nullptr), m_pNotificationNodes(nullptr), m_nFreezeCount(0) {
    InitializeIIDs(&DIID__DDualint, &DIID__DDualintEvents);
    // The window the listener threads post to, for the control's whole life, on the creating thread.
    LPCSTR cls = AfxRegisterWndClass(CS_GLOBALCLASS);
    // WS_POPUP: a top-level window without the caption an overlapped one gets (it is never shown at
    // run time; in design mode the container makes it its child).
    CreateEx(WS_EX_NOPARENTNOTIFY, cls, kPumpTitle, WS_POPUP | WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr);
    // The node lists (a failure to make them fails the construction, by the exception).
    m_pEventNodes = new ColMgmtNodes();
    m_pNotificationNodes = new ColMgmtNodes();
    // The toolbox bitmap gives the initial size.
    if (m_bitmap.LoadBitmap(kToolboxBitmap)) {
        BITMAP bm{};
        if (m_bitmap.GetBitmap(&bm)) SetInitialSize(bm.bmWidth, bm.bmHeight);
    }
}

CDualintCtrl::~CDualintCtrl() {
    // Close wakes a listener blocked in Pop at once; each thread is joined before anything it
    // touches goes.
    for (auto& listener : m_listeners)
        if (listener) listener->Stop();
    if (m_hWnd) DestroyWindow();
    for (auto& listener : m_listeners) listener.reset();
    DmiReleaseTarget(m_pNotificationNodes);
    DmiReleaseTarget(m_pEventNodes);
}

// ---- Members ----

CString CDualintCtrl::GetVersion() {
    CString version;
    version.LoadString(kVersionString);
    return version;
}

LPDISPATCH CDualintCtrl::GetEventMgmtNodes() { return m_pEventNodes->GetIDispatch(TRUE); }
LPDISPATCH CDualintCtrl::GetNotificationMgmtNodes() { return m_pNotificationNodes->GetIDispatch(TRUE); }

BOOL CDualintCtrl::Enable(int kind, LPDISPATCH pNode) {
    IDispatchPtr dispatch(DmiDispatchOf(pNode), false);
    MgmtNode* node = CDmiCollection::OwnObject<MgmtNode>(dispatch.GetInterfacePtr());
    if (!node) return FALSE;
    ColMgmtNodes* nodes = NodesOf(kind);
    // Enabling a node twice changes nothing.
    if (nodes->FindNode(node) >= 0 && node->IsIndicationEnabled(kind)) return TRUE;
    CDmiMachineNode* machine = node->GetMachine();
    if (!machine) return FALSE;

    // The queue of the kind, opened on the first Enable.
    std::unique_ptr<DmiIndicationListener>& listener = m_listeners[kind];
    if (!listener) {
        auto root = Ref<CDmiObject>::Adopt(DmiEngineManager().GetDmiRoot());
        auto* rootNode = dynamic_cast<CDmiRootNode*>(root.get());
        if (!rootNode) return FALSE;
        Ref<CDmiIndications> queue;
        if (kind == kEvents)
            queue = Ref<CDmiIndications>::Adopt(rootNode->OpenEventQueue());
        else
            queue = Ref<CDmiIndications>::Adopt(rootNode->OpenChangeNotificationQueue());
        if (!queue) return FALSE;
        listener = std::make_unique<DmiIndicationListener>(std::move(queue));
    }
    listener->queue->AddMachine(machine);

    // The subscription with the node's filter.
    IDispatchPtr filterDispatch(node->GetEventFilter(), false);
    EventFilter* filter = CDmiCollection::OwnObject<EventFilter>(filterDispatch.GetInterfacePtr());
    if (!filter) return FALSE;
    if (!node->SubscribeMachine(kind, filter->GetExpirationDate(), filter->GetExpirationWarningDate(),
                                filter->GetFailOnRetryNum()))
        return FALSE;
    const BOOL filtered =
        kind == kEvents
            ? node->AddMachineFilter(kind, static_cast<DWORD>(filter->GetComponentID()),
                                     filter->GetClassStringFilter(), filter->GetSeverityMask())
            : node->AddMachineFilter(kind, kNotificationFilterComponent, kNotificationFilterClass,
                                     filter->GetSeverityMask());
    if (!filtered) {
        node->UndoMachineSubscriptions(kind);
        return FALSE;
    }
    node->SetIndicationEnabled(kind, TRUE);
    listener->Start(m_hWnd, kind == kEvents ? DMI_WM_DELIVER_EVENTS : DMI_WM_DELIVER_NOTIFICATIONS);
    if (nodes->FindNode(node) < 0) nodes->Add(dispatch.GetInterfacePtr());
    return TRUE;
}

BOOL CDualintCtrl::Disable(int kind, const VARIANT& node) {
    ColMgmtNodes* nodes = NodesOf(kind);
    LONG index = -1;
    try {
        COleVariant value = DmiValueOf(node);
        if (value.vt == VT_BSTR) {
            index = nodes->FindByPath(CString(value.bstrVal));
        } else if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
            IDispatchPtr dispatch(DmiDispatchOf(value.punkVal), false);
            MgmtNode* given = CDmiCollection::OwnObject<MgmtNode>(dispatch.GetInterfacePtr());
            if (given) index = nodes->FindNode(given);
        }
    } catch (CException* e) {
        e->Delete();
        return FALSE;
    }
    MgmtNode* found = index >= 0 ? nodes->ElementAs<MgmtNode>(index) : nullptr;
    if (!found) return FALSE;
    // What this node did for the kind on its machine, whatever its filter holds now.
    found->UndoMachineSubscriptions(kind);
    found->SetIndicationEnabled(kind, FALSE);
    nodes->RemoveAtIndex(index);
    return TRUE;
}

// ---- Framework overrides ----

void CDualintCtrl::OnFreezeEvents(BOOL bFreeze) {
    if (bFreeze) {
        ++m_nFreezeCount;
        return;
    }
    if (m_nFreezeCount > 0) --m_nFreezeCount;
    if (m_nFreezeCount == 0 && m_hWnd) {
        // What was kept while frozen: notifications first.
        ::PostMessage(m_hWnd, DMI_WM_DELIVER_NOTIFICATIONS, 0, 0);
        ::PostMessage(m_hWnd, DMI_WM_DELIVER_EVENTS, 0, 0);
    }
}

void CDualintCtrl::OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) {
    if (AmbientUserMode()) {
        CBrush brush;
        brush.CreateSolidBrush(TranslateColor(GetBackColor()));
        pDC->FillRect(&rcBounds, &brush);
        return;
    }
    // Design mode: the toolbox bitmap at the top-left, clipped to the rectangle.
    BITMAP bm{};
    if (!m_bitmap.GetSafeHandle() || !m_bitmap.GetBitmap(&bm)) return;
    CDC memory;
    if (!memory.CreateCompatibleDC(pDC)) return;
    CBitmap* old = memory.SelectObject(&m_bitmap);
    const int cx = bm.bmWidth < rcBounds.Width() ? bm.bmWidth : rcBounds.Width();
    const int cy = bm.bmHeight < rcBounds.Height() ? bm.bmHeight : rcBounds.Height();
    if (cx > 0 && cy > 0) pDC->BitBlt(rcBounds.left, rcBounds.top, cx, cy, &memory, 0, 0, SRCCOPY);
    memory.SelectObject(old);
}

void CDualintCtrl::DoPropExchange(CPropExchange* pPX) {
    ExchangeVersion(pPX, MAKELONG(1, 1));
    ExchangeStockProps(pPX);
}

// ---- What the tests and the benchmark look at ----

BOOL CDualintCtrl::IsListenerStarted(int kind) const {
    return m_listeners[kind] && m_listeners[kind]->started ? TRUE : FALSE;
}
size_t CDualintCtrl::GetPendingAppended(int kind) const {
    return m_listeners[kind] ? m_listeners[kind]->Appended() : 0;
}
size_t CDualintCtrl::GetPendingHighWater(int kind) const {
    return m_listeners[kind] ? m_listeners[kind]->HighWater() : 0;
}
size_t CDualintCtrl::GetPendingCount(int kind) const {
    return m_listeners[kind] ? m_listeners[kind]->Count() : 0;
}
size_t CDualintCtrl::GetQueueHighWater(int kind) const {
    return m_listeners[kind] ? static_cast<size_t>(m_listeners[kind]->queue->GetHighWater()) : 0;
}

// ---- Maps ----

BEGIN_MESSAGE_MAP(CDualintCtrl, COleControl)
    ON_MESSAGE(DMI_WM_DELIVER_EVENTS, OnDeliverEvents)
    ON_MESSAGE(DMI_WM_DELIVER_NOTIFICATIONS, OnDeliverNotifications)
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CDualintCtrl, COleControl)
    DMI_DISP_PROPERTY_EX_ID(CDualintCtrl, "Version", DispidDualint::Version, GetVersion, SetNotSupported, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(CDualintCtrl, "EventMgmtNodes", DispidDualint::EventMgmtNodes, GetEventMgmtNodes,
                            SetNotSupported, VT_DISPATCH)
    DMI_DISP_PROPERTY_EX_ID(CDualintCtrl, "NotificationMgmtNodes", DispidDualint::NotificationMgmtNodes,
                            GetNotificationMgmtNodes, SetNotSupported, VT_DISPATCH)
    DMI_DISP_FUNCTION_ID(CDualintCtrl, "EnableEvents", DispidDualint::EnableEvents, EnableEvents, VT_BOOL,
                         VTS_DISPATCH)
    DMI_DISP_FUNCTION_ID(CDualintCtrl, "DisableEvents", DispidDualint::DisableEvents, DisableEvents, VT_BOOL,
                         VTS_VARIANT)
    DMI_DISP_FUNCTION_ID(CDualintCtrl, "DisableNotifications", DispidDualint::DisableNotifications,
                         DisableNotifications, VT_BOOL, VTS_VARIANT)
    DMI_DISP_FUNCTION_ID(CDualintCtrl, "EnableNotifications", DispidDualint::EnableNotifications,
                         EnableNotifications, VT_BOOL, VTS_DISPATCH)
    DISP_DEFVALUE(CDualintCtrl, "Version")
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CDualintCtrl, COleControl)
    EVENT_CUSTOM_ID("DMIEvent", DispidDualintEvents::DMIEvent, FireDMIEvent, VTS_DISPATCH)
    EVENT_CUSTOM_ID("DMINotification", DispidDualintEvents::DMINotification, FireDMINotification, VTS_DISPATCH)
END_EVENT_MAP()

BEGIN_INTERFACE_MAP(CDualintCtrl, COleControl)
    INTERFACE_PART(CDualintCtrl, IID__DualDMIEngine, DualDMIEngine)
    INTERFACE_PART(CDualintCtrl, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(CDualintCtrl, IID__DualDMIEngine)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(CDualintCtrl, DualDMIEngine)
DELEGATE_DUAL_INTERFACE(CDualintCtrl, DualDMIEngine)

// ---- _DualDMIEngine ----

DMI_DUAL_TEXT_GET(CDualintCtrl, DualDMIEngine, IID__DualDMIEngine, Version, GetVersion)
DMI_DUAL_TEXT_GET(CDualintCtrl, DualDMIEngine, IID__DualDMIEngine, _Version, GetVersion)
DMI_DUAL_OBJECT_GET(CDualintCtrl, DualDMIEngine, IID__DualDMIEngine, EventMgmtNodes, GetEventMgmtNodes,
                    IDualColMgmtNodes, IID_IDualColMgmtNodes)
DMI_DUAL_OBJECT_GET(CDualintCtrl, DualDMIEngine, IID__DualDMIEngine, NotificationMgmtNodes,
                    GetNotificationMgmtNodes, IDualColMgmtNodes, IID_IDualColMgmtNodes)
// The dual Enable methods take the node's IDispatch for the call (none: FALSE).
DMI_DUAL_METHOD(CDualintCtrl, DualDMIEngine, IID__DualDMIEngine, EnableEvents,
                (IDualMgmtNode* pNode, VARIANT_BOOL* pResult), pResult,
                (pThis->EnableEvents(IDispatchPtr(DmiDispatchOf(pNode), false)) ? VARIANT_TRUE : VARIANT_FALSE))
DMI_DUAL_METHOD(CDualintCtrl, DualDMIEngine, IID__DualDMIEngine, EnableNotifications,
                (IDualMgmtNode* pNode, VARIANT_BOOL* pResult), pResult,
                (pThis->EnableNotifications(IDispatchPtr(DmiDispatchOf(pNode), false)) ? VARIANT_TRUE
                                                                                        : VARIANT_FALSE))
DMI_DUAL_METHOD(CDualintCtrl, DualDMIEngine, IID__DualDMIEngine, DisableEvents,
                (VARIANT varNode, VARIANT_BOOL* pResult), pResult,
                (pThis->DisableEvents(varNode) ? VARIANT_TRUE : VARIANT_FALSE))
DMI_DUAL_METHOD(CDualintCtrl, DualDMIEngine, IID__DualDMIEngine, DisableNotifications,
                (VARIANT varNode, VARIANT_BOOL* pResult), pResult,
                (pThis->DisableNotifications(varNode) ? VARIANT_TRUE : VARIANT_FALSE))
