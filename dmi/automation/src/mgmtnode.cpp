// DMIMgmtNode.
#include "automation/mgmtnode.h"

#include "automation/eventfilter.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/col_components.h"
#include "automation/component.h"
#include "automation/dual_events.h"
#include "automation/persist.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_node.h"

namespace {

CString TextOf(BSTR b) { return CDmiKey::BstrText(b); }

VARIANT_BOOL AsVariantBool(BOOL b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Runs an engine call whose failure is only to be ignored (undoing what a node did on its machine).
template <class F>
void IgnoringFailure(F&& call) {
    try {
        call();
    } catch (CException* e) {
        e->Delete();
    }
}

}  // namespace

IMPLEMENT_DYNCREATE(MgmtNode, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(MgmtNode, DMIMgmtNode)

MgmtNode::MgmtNode()
    : m_nConnected(0), m_nEventsEnabled(0), m_nNotificationsEnabled(0), m_pComponents(nullptr),
      m_pEventFilter(nullptr), m_pMachine(nullptr) {
    EnableAutomation();
    AfxOleLockApp();
}

MgmtNode::~MgmtNode() {
    try {
        Disconnect();
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    AfxOleUnlockApp();
}

// ---- Connection ----

void MgmtNode::ReleaseMachineAndComponents() {
    if (m_pComponents) {
        ColComponents* components = m_pComponents;
        m_pComponents = nullptr;
        components->GetIDispatch(FALSE)->Release();
    }
    if (m_pMachine) {
        CDmiMachineNode* machine = m_pMachine;
        m_pMachine = nullptr;
        machine->Release();
    }
}

BOOL MgmtNode::Connect(const CString& path) {
    m_strPath = path;
    if (path.IsEmpty() || path == "|") return FALSE;
    if (m_pMachine) {
        // What this node did on the old machine goes with it.
        UndoMachineSubscriptions(DMI_INDICATION_EVENTS);
        UndoMachineSubscriptions(DMI_INDICATION_NOTIFICATIONS);
        ReleaseMachineAndComponents();
    }
    if (!m_pComponents) m_pComponents = new ColComponents();

    auto root = Ref<CDmiObject>::Adopt(DmiEngineManager().GetDmiRoot());
    auto* rootNode = dynamic_cast<CDmiRootNode*>(root.get());
    BOOL connected = FALSE;
    try {
        if (rootNode) {
            CDmiNode* node = rootNode->ResolvePath(path);
            m_pMachine = node && node->GetKind() == DMI_NODE_MACHINE ? dynamic_cast<CDmiMachineNode*>(node) : nullptr;
            if (!m_pMachine) {
                if (node) node->Release();
                DmiThrowException(DMI_ENGINE_WRONG_PATH);
            }
            if (m_pMachine->Connect() != 0) m_nConnected = 1;
            m_strVersion = m_pMachine->GetVersion();
            m_strDescription = m_pMachine->GetDescription();
            m_strLanguage = m_pMachine->GetLanguage();
            if (path != "local") {
                m_strRpc = m_pMachine->GetRpc();
                m_strTransport = m_pMachine->GetTransport();
                m_strNetworkAddress = m_pMachine->GetSegment();
            }
            connected = TRUE;
        }
    } catch (CException* e) {
        e->Delete();
    }
    if (!connected) {
        // Detached, without a components collection, and no longer taken for connected.
        ReleaseMachineAndComponents();
        m_nConnected = 0;
        return FALSE;
    }
    m_pComponents->AttachNode(m_pMachine);
    return TRUE;
}

BOOL MgmtNode::Disconnect() {
    if (m_pComponents) {
        ColComponents* components = m_pComponents;
        m_pComponents = nullptr;
        components->GetIDispatch(FALSE)->Release();
    }
    if (m_pEventFilter) {
        LPDISPATCH filter = m_pEventFilter;
        m_pEventFilter = nullptr;
        filter->Release();
    }
    if (m_pMachine) {
        UndoMachineSubscriptions(DMI_INDICATION_EVENTS);
        UndoMachineSubscriptions(DMI_INDICATION_NOTIFICATIONS);
        ReleaseMachineAndComponents();
    }
    m_nConnected = 0;
    return TRUE;
}

// ---- The control's accounting ----

BOOL MgmtNode::SubscribeMachine(int kind, const CString& expiration, const CString& warning, LONG failureThreshold) {
    if (!ValidKind(kind) || !m_pMachine) return FALSE;
    const LONG before = m_pMachine->GetSubscriptionCount();
    BOOL taken = FALSE;
    IgnoringFailure([&] {
        m_pMachine->Subscribe(expiration, warning, failureThreshold);
        taken = m_pMachine->GetSubscriptionCount() > before;
    });
    if (taken) ++m_subscriptions[kind].count;
    return taken;
}

BOOL MgmtNode::AddMachineFilter(int kind, DWORD componentId, const CString& classFilter, LONG severityMask) {
    if (!ValidKind(kind) || !m_pMachine) return FALSE;
    // The machine counts each row per caller: this node holds each of its rows once.
    std::vector<FilterRow>& rows = m_subscriptions[kind].filters;
    for (const FilterRow& row : rows)
        if (row.componentId == componentId && row.classFilter == classFilter) return TRUE;
    IgnoringFailure([&] { m_pMachine->AddFilter(componentId, classFilter, severityMask); });
    rows.push_back({componentId, classFilter});
    return TRUE;
}

void MgmtNode::UndoMachineSubscriptions(int kind) {
    if (!ValidKind(kind)) return;
    Subscriptions& s = m_subscriptions[kind];
    if (m_pMachine) {
        for (LONG i = 0; i < s.count; ++i) IgnoringFailure([&] { m_pMachine->Unsubscribe(); });
        for (const FilterRow& row : s.filters)
            IgnoringFailure([&] { m_pMachine->DeleteFilter(row.componentId, row.classFilter); });
    }
    s.count = 0;
    s.filters.clear();
}

LONG MgmtNode::GetSubscriptionCount(int kind) const { return ValidKind(kind) ? m_subscriptions[kind].count : 0; }

BOOL MgmtNode::IsIndicationEnabled(int kind) const {
    if (kind == DMI_INDICATION_EVENTS) return m_nEventsEnabled != 0;
    if (kind == DMI_INDICATION_NOTIFICATIONS) return m_nNotificationsEnabled != 0;
    return FALSE;
}

void MgmtNode::SetIndicationEnabled(int kind, BOOL bEnabled) {
    if (kind == DMI_INDICATION_EVENTS) m_nEventsEnabled = bEnabled ? 1 : 0;
    if (kind == DMI_INDICATION_NOTIFICATIONS) m_nNotificationsEnabled = bEnabled ? 1 : 0;
}

// ---- Handlers ----

void MgmtNode::CheckNotConnected() const {
    if (m_nConnected) AfxThrowOleException(E_ACCESSDENIED);
}

void MgmtNode::SetRPC(LPCSTR text) {
    CheckNotConnected();
    m_strRpc = text;
}

void MgmtNode::SetTransport(LPCSTR text) {
    CheckNotConnected();
    m_strTransport = text;
}

void MgmtNode::SetNetWorkAddress(LPCSTR text) {
    CheckNotConnected();
    m_strNetworkAddress = text;
}

LPDISPATCH MgmtNode::GetComponents() {
    if (!m_pComponents) m_pComponents = new ColComponents();
    return m_pComponents->GetIDispatch(TRUE);
}

void MgmtNode::SetComponents(LPDISPATCH pComponents) {
    CheckNotConnected();
    ColComponents* given = nullptr;
    if (pComponents) {
        given = CDmiCollection::OwnObject<ColComponents>(pComponents);
        if (!given) AfxThrowOleException(E_INVALIDARG);
        given->GetIDispatch(TRUE);
    }
    ColComponents* previous = m_pComponents;
    m_pComponents = given;
    if (previous) previous->GetIDispatch(FALSE)->Release();
}

LPDISPATCH MgmtNode::GetEventFilter() {
    // Made on first request (a new DMIEventFilter with its defaults; the node takes its creation
    // reference) and kept until replaced or released.
    if (!m_pEventFilter) m_pEventFilter = (new EventFilter())->GetIDispatch(FALSE);
    m_pEventFilter->AddRef();
    return m_pEventFilter;
}

void MgmtNode::SetEventFilter(LPDISPATCH pFilter) {
    if (pFilter) pFilter->AddRef();
    LPDISPATCH previous = m_pEventFilter;
    m_pEventFilter = pFilter;
    if (previous) previous->Release();
}

BOOL MgmtNode::GetIsConnected() { return m_pMachine && m_pMachine->IsAlive(); }

void MgmtNode::SetLanguage(LPCSTR text) {
    if (!GetIsConnected()) return;
    const CString language = text;
    try {
        m_pMachine->SetLanguage(language);
    } catch (CDmiException* e) {
        e->Delete();
        AfxThrowOleException(E_FAIL);
    }
    m_strLanguage = language;
}

LPDISPATCH MgmtNode::GetComponentByClassString(LPCSTR classString) {
    const CString text = classString;
    if (text.IsEmpty() || !m_pMachine) return nullptr;
    CDmiNodeArray* found = nullptr;
    try {
        found = m_pMachine->GetComponentsByClass(text);
    } catch (CDmiException* e) {
        e->Delete();
        return nullptr;
    }
    auto held = Ref<CDmiNodeArray>::Adopt(found);
    auto* components = new ColComponents();
    try {
        components->AppendComponentsOf(found);
    } catch (CDmiException* e) {
        e->Delete();
        components->InternalRelease();
        return nullptr;
    } catch (...) {
        components->InternalRelease();
        throw;
    }
    return components->GetIDispatch(FALSE);
}

BOOL MgmtNode::Read(const VARIANT& varReadParm, const VARIANT& varReadMask) {
    DmiReadHooks hooks;
    hooks.isAttached = [this] { return m_pMachine != nullptr || m_nConnected != 0; };
    hooks.load = [this](CArchive& ar) { Serialize(ar); };
    hooks.attachPath = [this](const CString& path) { return Connect(path); };
    return DmiFramedRead(varReadParm, varReadMask, hooks);
}

BOOL MgmtNode::Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask) {
    return DmiFramedWrite(varWriteParm, varWriteMask, [this](CArchive& ar) { Serialize(ar); });
}

// ---- The record MGT1 ----

void MgmtNode::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        DmiStoreTag(ar, DMI_TAG_MGT1);
        DmiStoreInt(ar, m_nConnected);
        DmiStoreInt(ar, m_nEventsEnabled);
        for (const CString* text : {&m_strRpc, &m_strTransport, &m_strNetworkAddress, &m_strPath, &m_strDescription,
                                    &m_strVersion, &m_strLanguage})
            DmiStoreText(ar, *text);
        if (m_pComponents)
            m_pComponents->Serialize(ar);
        else
            DmiStoreCount(ar, 0);
        return;
    }
    DmiCheckDetached(m_pMachine != nullptr || m_nConnected != 0);
    DmiLoadTag(ar, DMI_TAG_MGT1);
    const LONG connected = DmiLoadInt(ar);
    const LONG eventsEnabled = DmiLoadInt(ar);
    CString texts[7];
    for (CString& text : texts) text = DmiLoadText(ar);
    m_nConnected = connected;
    m_nEventsEnabled = eventsEnabled;
    m_strRpc = texts[0];
    m_strTransport = texts[1];
    m_strNetworkAddress = texts[2];
    m_strPath = texts[3];
    m_strDescription = texts[4];
    m_strVersion = texts[5];
    m_strLanguage = texts[6];
    if (!m_pComponents) m_pComponents = new ColComponents();
    m_pComponents->Serialize(ar);
}

DMI_IMPLEMENT_GET_CLASS_ID(MgmtNode)

// ---- Maps ----

BEGIN_DISPATCH_MAP(MgmtNode, CCmdTarget)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "RPC", 1, GetRPC, SetRPC, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "Transport", 2, GetTransport, SetTransport, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "NetWorkAddress", 3, GetNetWorkAddress, SetNetWorkAddress, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "Path", 4, GetPath, SetNotSupported, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "Components", 5, GetComponents, SetComponents, VT_DISPATCH)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "EventFilter", 6, GetEventFilter, SetEventFilter, VT_DISPATCH)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "Description", 7, GetDescription, SetNotSupported, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "Version", 8, GetVersion, SetNotSupported, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "IsConnected", 9, GetIsConnected, SetNotSupported, VT_BOOL)
    DMI_DISP_PROPERTY_EX_ID(MgmtNode, "Language", 10, GetLanguage, SetLanguage, VT_BSTR)
    DMI_DISP_FUNCTION_ID(MgmtNode, "Disconnect", 11, Disconnect, VT_BOOL, VTS_NONE)
    DMI_DISP_FUNCTION_ID(MgmtNode, "GetComponentByClassString", 12, GetComponentByClassString, VT_DISPATCH, VTS_BSTR)
    DMI_DISP_FUNCTION_ID(MgmtNode, "Connect", 13, ConnectPath, VT_BOOL, VTS_BSTR)
    DMI_DISP_FUNCTION_ID(MgmtNode, "Read", 14, Read, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
    DMI_DISP_FUNCTION_ID(MgmtNode, "Write", 15, Write, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
    DISP_DEFVALUE(MgmtNode, "Path")
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(MgmtNode, CCmdTarget)
    INTERFACE_PART(MgmtNode, DIID_IMgmtNode, Dispatch)
    INTERFACE_PART(MgmtNode, IID_IDualMgmtNode, DualMgmtNode)
    INTERFACE_PART(MgmtNode, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(MgmtNode, IID_IDualMgmtNode)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(MgmtNode, DualMgmtNode)
DELEGATE_DUAL_INTERFACE(MgmtNode, DualMgmtNode)

// ---- IDualMgmtNode ----

#define RWD_MGMT_TEXT_GET(member, handler)                                                        \
    STDMETHODIMP MgmtNode::XDualMgmtNode::member(BSTR* pOut) {                                    \
        METHOD_PROLOGUE(MgmtNode, DualMgmtNode)                                                   \
        if (!pOut) return E_POINTER;                                                              \
        return DmiDualCall(pThis, IID_IDualMgmtNode, [&] { return DmiGiveText(pThis->handler(), pOut); }); \
    }
#define RWD_MGMT_TEXT_PUT(member, handler)                                                  \
    STDMETHODIMP MgmtNode::XDualMgmtNode::member(BSTR text) {                               \
        METHOD_PROLOGUE(MgmtNode, DualMgmtNode)                                             \
        return DmiDualCall(pThis, IID_IDualMgmtNode, [&] { pThis->handler(TextOf(text)); }); \
    }

RWD_MGMT_TEXT_GET(get_RPC, GetRPC)
RWD_MGMT_TEXT_PUT(put_RPC, SetRPC)
RWD_MGMT_TEXT_GET(get_Transport, GetTransport)
RWD_MGMT_TEXT_PUT(put_Transport, SetTransport)
RWD_MGMT_TEXT_GET(get_NetWorkAddress, GetNetWorkAddress)
RWD_MGMT_TEXT_PUT(put_NetWorkAddress, SetNetWorkAddress)
RWD_MGMT_TEXT_GET(get_Path, GetPath)
RWD_MGMT_TEXT_GET(get__Path, GetPath)
RWD_MGMT_TEXT_GET(get_Description, GetDescription)
RWD_MGMT_TEXT_GET(get_Version, GetVersion)
RWD_MGMT_TEXT_GET(get_Language, GetLanguage)
RWD_MGMT_TEXT_PUT(put_Language, SetLanguage)
#undef RWD_MGMT_TEXT_GET
#undef RWD_MGMT_TEXT_PUT

STDMETHODIMP MgmtNode::XDualMgmtNode::get_Components(IDualColComponents** ppComponents) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!ppComponents) return E_POINTER;
    *ppComponents = nullptr;
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] {
        return DmiDualReturnObject(pThis->GetComponents(), IID_IDualColComponents, reinterpret_cast<void**>(ppComponents));
    });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::putref_Components(IDualColComponents* pComponents) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] {
        IDispatchPtr components(DmiDispatchOf(pComponents), false);
        pThis->SetComponents(components.GetInterfacePtr());
    });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::get_EventFilter(IDualEventFilter** ppFilter) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] {
        return DmiDualReturnObject(pThis->GetEventFilter(), IID_IDualEventFilter, reinterpret_cast<void**>(ppFilter));
    });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::putref_EventFilter(IDualEventFilter* pFilter) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] {
        IDispatchPtr filter(DmiDispatchOf(pFilter), false);
        pThis->SetEventFilter(filter.GetInterfacePtr());
    });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::get_IsConnected(VARIANT_BOOL* pConnected) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!pConnected) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] { *pConnected = AsVariantBool(pThis->GetIsConnected()); });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::Disconnect(VARIANT_BOOL* pResult) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!pResult) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] { *pResult = AsVariantBool(pThis->Disconnect()); });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::Read(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!pResult) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] { *pResult = AsVariantBool(pThis->Read(varReadParm, varReadMask)); });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::Write(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!pResult) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualMgmtNode,
                       [&] { *pResult = AsVariantBool(pThis->Write(varWriteParm, varWriteMask)); });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::Connect(BSTR* pbstrPath, VARIANT_BOOL* pResult) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!pbstrPath || !pResult) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] { *pResult = AsVariantBool(pThis->Connect(TextOf(*pbstrPath))); });
}

STDMETHODIMP MgmtNode::XDualMgmtNode::GetComponentByClassString(BSTR* pbstrClassString, IDualColComponents** ppComponents) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!pbstrClassString || !ppComponents) return E_POINTER;
    *ppComponents = nullptr;
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] {
        return DmiDualReturnObject(pThis->GetComponentByClassString(TextOf(*pbstrClassString)), IID_IDualColComponents,
                                   reinterpret_cast<void**>(ppComponents));
    });
}
