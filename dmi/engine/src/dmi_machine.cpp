// Machine nodes: the default node before every DMI call, one registration per machine and process,
// version, description and language, component installation and removal, the counted indication
// subscription and the filter rows in the provider's component 1, and unregistration when the last
// user goes.
#include "afx/sync.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_ref.h"
#include "engine/dmi_machine.h"

#include <atomic>

#include "afx/module_state.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"
#include "machine_internal.h"

using namespace rwd_dmi_machine;

namespace {

// Subscriber ids of this process: 1024, 1025, ... one per subscription row a machine creates, never
// reset. (They are predictable; the client library accepts deliveries only from providers the
// process is registered with, on a local socket of its own uid, which is what keeps strangers out.)
std::atomic<DWORD> g_nextSubscriberId{DMI_FIRST_SUBSCRIBER_ID};

const char kSubscriptionClass[] = "DMTF|SP Indication Subscription|001";
const char kFilterClass[] = "DMTF|SPFilterInformation|001";


// Sets the value of attribute `id` in a value array as text (a held copy stores it).
void SetValueText(CDmiValueArray* pValues, DWORD id, const CString& text) {
    if (!pValues) return;
    for (INT_PTR i = 0; i < pValues->GetCount(); ++i) {
        CDmiAttributeValue* value = pValues->ValueAt(i);
        if (value && value->GetId() == id) {
            value->SetText(text);
            return;
        }
    }
}

CString Decimal(LONG n) {
    CString s;
    s.Format("%d", n);
    return s;
}
CString Unsigned(DWORD n) {
    CString s;
    s.Format("%u", n);
    return s;
}

}  // namespace

// ---- CDmiMachineNode ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiMachineNode, CDmiNode)

CDmiMachineNode::CDmiMachineNode(const CString& address, const CString& name)
    : CDmiNode(name, CString()),
      m_strAddress(address),
      m_dwId(0),
      m_nSubscriptions(0),
      m_dwSubscriberId(0),
      m_hHandle(0),
      m_bCallbacksInstalled(FALSE) {}

CDmiMachineNode::~CDmiMachineNode() { EndRegistration(); }

void CDmiMachineNode::EndRegistration() {
    // After the engine's shutdown no DMI call is made.
    if (CDmiEngineManager::IsEngineShutdown() || m_hHandle == 0) return;
    // The node is being destroyed: the references taken and dropped while unsubscribing must neither
    // destroy it again nor take it for unreferenced.
    m_nRefCount.store(2);
    try {
        if (m_nSubscriptions > 0) {
            m_nSubscriptions = 1;
            Unsubscribe();
        }
    } catch (CException* e) {
        e->Delete();
    }
    Unregister();
}

CString CDmiMachineNode::GetSegment() { return m_strAddress; }
DWORD CDmiMachineNode::GetId() { return m_dwId; }
int CDmiMachineNode::GetKind() { return DMI_NODE_MACHINE; }

CDmiMachineNode* CDmiMachineNode::GetMachine() {
    AddRef();
    return this;
}

CDmiNodeArray* CDmiMachineNode::CreateChildArray() { return DmiAccess_ListComponents(this, CString(), nullptr); }

BOOL CDmiMachineNode::OnUnreferenced() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    auto childrenIdle = [this] {
        return !m_pChildren || (m_pChildren->IsAllIdle() && m_pChildren->GetRefCount() == 1);
    };
    if (m_nRefCount.load() != 1 || !childrenIdle()) return 0;
    const BOOL prune = DmiGetPruneSwitch();
    if (prune && m_hHandle != 0) {
        // The count is raised by hand (no in-use marking, no re-entry on the way down) so that the
        // releases made while unsubscribing do not take this node for unreferenced.
        ++m_nRefCount;
        try {
            // Nobody outside holds the node any more: its subscription row goes, whatever the count.
            if (m_nSubscriptions > 1) m_nSubscriptions = 1;
            Unsubscribe();
        } catch (CException* e) {
            e->Delete();
        }
        Unregister();
        --m_nRefCount;
        // Unsubscribing reads component 1 and its groups: their use may have marked the children.
        RecheckChildren();
        if (m_nRefCount.load() != 1 || !childrenIdle()) return 0;
    }
    m_bIdle = 1;
    if (CDmiNode* parent = m_pParent) {
        parent->RecheckChildren();
        if (prune) {
            BOOL dropped = 0;
            try {
                dropped = parent->OnUnreferenced();
            } catch (CDmiException* e) {
                e->Delete();
            }
            // The parent may have dropped this node with its children: nothing of it may be touched.
            if (dropped) return dropped;
        }
    }
    if (!prune) return 0;
    ReleaseChildArray();
    return 1;
}

BOOL CDmiMachineNode::IsLocal() { return FALSE; }

CString CDmiMachineNode::GetTransport() {
    auto* transport = dynamic_cast<CDmiTransportNode*>(m_pParent);
    return transport ? transport->GetAlias() : CString();
}

CString CDmiMachineNode::GetRpc() {
    CDmiNode* rpc = m_pParent ? m_pParent->PeekParent() : nullptr;
    return rpc ? rpc->GetSegment() : CString();
}

DmiHandle CDmiMachineNode::Connect() {
    // The node address: for the local machine its registry address (normally empty), not "local".
    // The client library takes an SPX address only with its "~" (the form the service layer writes):
    // a path that names the machine by its plain address over SPX gets it here.
    const CString transport = GetTransport();
    CString address = m_strAddress;
    if (transport.CompareNoCase("ncacn_spx") == 0 && !address.IsEmpty() && address[0] != '~') address = "~" + address;
    DmiAccess_SetDefaultNode(GetRpc(), transport, address);
    if (const DmiHandle handle = m_hHandle.load()) return handle;
    // One registration per machine and process: the registration guard keeps two threads from both
    // registering. It is not the engine lock, which the registration's retries (up to 5 x 500 ms)
    // would otherwise hold from every indication callback of every machine.
    BOOL registered = FALSE;
    {
        CSingleLock guard(&m_registration, TRUE);
        if (m_hHandle.load() == 0) {
            DmiAccess_Register(this);
            registered = m_hHandle.load() != 0;
        }
    }
    // The version and language steps take the engine lock, so they come after the guard: a caller
    // that holds the engine lock and waits for the guard never waits for them.
    if (registered) {
        if (IsAlive()) DmiAccess_ReadVersion(this);
        SetLanguage(CDmiRootNode::GetEngineLanguage());
    }
    return m_hHandle.load();
}

// An atomic store, without the engine lock: the registering thread holds the registration guard,
// and a caller holding the engine lock may be waiting for that guard.
void CDmiMachineNode::SetHandle(DmiHandle handle) { m_hHandle = handle; }

BOOL CDmiMachineNode::IsAlive() {
    try {
        const DmiHandle handle = m_hHandle.load();
        CDmiClientApi* api = DmiClientApi();
        if (handle == 0 || !api) return 0;
        DmiStringList* list = nullptr;
        const DmiErrorStatus status = DmiApi_ListLanguages(api, handle, 0, 1, &list);
        if (list) DmiApi_FreeStringList(api, list, TRUE);
        return status == DMIERR_NO_ERROR;
    } catch (...) {
        return 0;
    }
}

CString CDmiMachineNode::GetVersion() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    return m_strSpecLevel;
}

CString CDmiMachineNode::GetDescription() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    return m_strProviderDescription;
}

CString CDmiMachineNode::GetLanguage() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    return m_strLanguage;
}

void CDmiMachineNode::SetLanguage(const CString& language) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (m_hHandle != 0) DmiAccess_SetLanguage(this, language);
    m_strLanguage = language;
}

DWORD CDmiMachineNode::AddComponent(const CString& mifPath) { return DmiAccess_AddComponentFromMif(this, mifPath); }

void CDmiMachineNode::DeleteComponent(DWORD componentId) { DeleteComponentById(this, componentId); }

CDmiNodeArray* CDmiMachineNode::GetComponentsByClass(const CString& classString, CDmiValueArray* pKeyList) {
    auto listed = Ref<CDmiNodeArray>::Adopt(DmiAccess_ListComponents(this, classString, pKeyList));
    auto result = Ref<CDmiNodeArray>::Adopt(new CDmiComponentArray);
    for (INT_PTR i = 0; i < listed->GetCount(); ++i) {
        CDmiNode* entry = listed->NodeAt(i);
        if (!entry) continue;
        // A component the machine's own list lacks (installed since it was listed) is left out.
        auto own = Ref<CDmiNode>::Adopt(FindChildById(entry->GetId(), TRUE));
        if (own) result->Add(own.get());
    }
    return result.release();
}

CDmiGroupNode* CDmiMachineNode::FindProviderGroup(const char* classString) {
    // A failure to list the components goes to the caller; anything below them means "no group".
    auto component = Ref<CDmiNode>::Adopt(FindChildById(1, TRUE));
    if (!component) return nullptr;
    try {
        auto groups = Ref<CDmiNodeArray>::Adopt(component->GetChildren());
        if (!groups) return nullptr;
        for (INT_PTR i = 0; i < groups->GetCount(); ++i) {
            auto* group = dynamic_cast<CDmiGroupNode*>(groups->NodeAt(i));
            if (group && group->GetClassString() == classString) {
                group->AddRef();
                return group;
            }
        }
    } catch (CDmiException* e) {
        e->Delete();
    }
    return nullptr;
}

void CDmiMachineNode::Subscribe(const CString& expiration, const CString& warning, LONG failureThreshold) {
    if (m_nSubscriptions != 0) {
        ++m_nSubscriptions;
        return;
    }
    // The engine's callback table is installed once per machine's first subscription; without it no
    // indication could reach the engine, so the subscription stops there (the count stays 0).
    if (!m_bCallbacksInstalled) {
        DmiErrorStatus installed = DMI_ENGINE_SERVICE_UNAVAILABLE;
        try {
            installed = DmiAccess_InstallIndicationCallbacks();
        } catch (CDmiException* e) {
            e->Delete();
        }
        if (installed != DMIERR_NO_ERROR) return;
        m_bCallbacksInstalled = TRUE;
    }
    // Without an address of our own the provider would be told to deliver elsewhere: no row (the
    // lookup itself must succeed here; its fallback is for the rows already written).
    CString address;
    if (!DmiAccess_LookUpSubscriptionAddress(this, &address) || address.IsEmpty()) return;
    auto group = Ref<CDmiGroupNode>::Adopt(FindProviderGroup(kSubscriptionClass));
    if (!group) return;

    auto row = Ref<CDmiRowNode>::Adopt(group->NewRow());
    CDmiValueArray* values = row->GetValues();
    m_dwSubscriberId = g_nextSubscriberId++;
    SetValueText(values, 1, GetRpc());
    SetValueText(values, 2, GetTransport());
    SetValueText(values, 3, address);
    SetValueText(values, 4, Unsigned(m_dwSubscriberId));
    SetValueText(values, 5, warning);
    SetValueText(values, 6, expiration);
    SetValueText(values, 7, Decimal(failureThreshold));
    row->LoadKeyValues();

    m_nSubscriptions = 1;
    try {
        auto rows = Ref<CDmiNodeArray>::Adopt(group->GetChildren());
        rows->AddChildElement(row.get());
    } catch (CDmiException* e) {
        // A row that is already there (0x105) counts as subscribed.
        if (e->GetErrorCode() != DMIERR_ILLEGAL_KEYS) m_nSubscriptions = 0;
        e->Delete();
    }
    // Its rows are deleted with the keys they were written with, whatever a later lookup answers.
    if (m_nSubscriptions != 0) m_strSubscriptionAddress = address;
}

CString CDmiMachineNode::SubscriptionAddress() {
    return m_strSubscriptionAddress.IsEmpty() ? DmiAccess_GetSubscriptionAddress(this) : m_strSubscriptionAddress;
}

LONG CDmiMachineNode::GetFilterCount(DWORD componentId, const CString& classFilter) const {
    for (const FilterRow& row : m_filterRows)
        if (row.componentId == componentId && row.classFilter == classFilter) return row.count;
    return 0;
}

void CDmiMachineNode::Unsubscribe() {
    if (m_nSubscriptions == 0) return;
    if (--m_nSubscriptions != 0) return;
    const CString address = SubscriptionAddress();
    auto group = Ref<CDmiGroupNode>::Adopt(FindProviderGroup(kSubscriptionClass));
    if (!group) return;
    try {
        auto keys = Ref<CDmiValueArray>::Adopt(group->GetKeyAttributes());
        SetValueText(keys.get(), 1, GetRpc());
        SetValueText(keys.get(), 2, GetTransport());
        SetValueText(keys.get(), 3, address);
        SetValueText(keys.get(), 4, Unsigned(m_dwSubscriberId));
        auto row = Ref<CDmiRowNode>::Adopt(group->NewRow());
        row->SetKeyList(keys.get());
        auto rows = Ref<CDmiNodeArray>::Adopt(group->GetChildren());
        rows->RemoveChild(row.get());
    } catch (CException* e) {
        e->Delete();
    }
}

void CDmiMachineNode::AddFilter(DWORD componentId, const CString& classFilter, LONG severityMask) {
    // A filter row belongs to a subscription: before the first one there is no subscriber id.
    if (m_dwSubscriberId == 0) return;
    // Another caller of this process already holds that row: one more reference to it.
    for (FilterRow& held : m_filterRows)
        if (held.componentId == componentId && held.classFilter == classFilter) {
            ++held.count;
            return;
        }
    auto group = Ref<CDmiGroupNode>::Adopt(FindProviderGroup(kFilterClass));
    if (!group) return;
    const CString address = SubscriptionAddress();
    if (address.IsEmpty()) return;
    BOOL added = FALSE;
    try {
        auto row = Ref<CDmiRowNode>::Adopt(group->NewRow());
        CDmiValueArray* values = row->GetValues();
        SetValueText(values, 1, GetRpc());
        SetValueText(values, 2, GetTransport());
        SetValueText(values, 3, address);
        SetValueText(values, 4, Unsigned(m_dwSubscriberId));
        SetValueText(values, 5, Decimal(static_cast<LONG>(componentId)));
        SetValueText(values, 6, classFilter);
        SetValueText(values, 7, Decimal(severityMask));
        row->LoadKeyValues();
        auto rows = Ref<CDmiNodeArray>::Adopt(group->GetChildren());
        rows->AddChildElement(row.get());
        added = TRUE;
    } catch (CDmiException* e) {
        // A row that is already there (0x105) is held like one added.
        added = e->GetErrorCode() == DMIERR_ILLEGAL_KEYS;
        e->Delete();
    } catch (CException* e) {
        e->Delete();
    }
    if (added) m_filterRows.push_back({componentId, classFilter, 1});
}

void CDmiMachineNode::DeleteFilter(DWORD componentId, const CString& classFilter) {
    if (m_dwSubscriberId == 0) return;
    // The row goes with the last AddFilter that holds it (a row this process never counted goes at once).
    for (auto it = m_filterRows.begin(); it != m_filterRows.end(); ++it)
        if (it->componentId == componentId && it->classFilter == classFilter) {
            if (--it->count > 0) return;
            m_filterRows.erase(it);
            break;
        }
    auto group = Ref<CDmiGroupNode>::Adopt(FindProviderGroup(kFilterClass));
    if (!group) return;
    const CString address = SubscriptionAddress();
    try {
        auto keys = Ref<CDmiValueArray>::Adopt(group->GetKeyAttributes());
        SetValueText(keys.get(), 1, GetRpc());
        SetValueText(keys.get(), 2, GetTransport());
        SetValueText(keys.get(), 3, address);
        SetValueText(keys.get(), 4, Unsigned(m_dwSubscriberId));
        SetValueText(keys.get(), 5, Decimal(static_cast<LONG>(componentId)));
        SetValueText(keys.get(), 6, classFilter);
        auto row = Ref<CDmiRowNode>::Adopt(group->NewRow());
        row->SetKeyList(keys.get());
        auto rows = Ref<CDmiNodeArray>::Adopt(group->GetChildren());
        rows->RemoveChild(row.get());
    } catch (CException* e) {
        e->Delete();
    }
}

void CDmiMachineNode::Unregister() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (m_hHandle == 0) return;
    const DmiHandle handle = m_hHandle;
    const BOOL installed = m_bCallbacksInstalled;
    m_hHandle = 0;
    m_bCallbacksInstalled = FALSE;
    try {
        DmiAccess_Unregister(handle, installed);
    } catch (CException* e) {
        e->Delete();
    }
}

// ---- CDmiLocalMachineNode ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiLocalMachineNode, CDmiMachineNode)

namespace {
CString MyComputer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString name;
    if (!name.LoadString(IDS_DMI_MY_COMPUTER)) name = "My Computer";
    return name;
}
}  // namespace

CDmiLocalMachineNode::CDmiLocalMachineNode(const CString& rpc, const CString& transport, const CString& address)
    : CDmiMachineNode(address, MyComputer()), m_strTransport(transport), m_strRpc(rpc) {}

// The registration ends here, while the node's own RPC type and transport still answer.
CDmiLocalMachineNode::~CDmiLocalMachineNode() { EndRegistration(); }

CString CDmiLocalMachineNode::GetSegment() { return "local"; }
BOOL CDmiLocalMachineNode::IsLocal() { return TRUE; }
CString CDmiLocalMachineNode::GetTransport() { return m_strTransport; }
CString CDmiLocalMachineNode::GetRpc() { return m_strRpc; }
