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

// Automation clients expect VARIANT_TRUE, which is -1, whereas a BOOL may hold any nonzero value.
// A BOOL of 1 goes out as -1 and 0 stays 0.
VARIANT_BOOL AsVariantBool(BOOL b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Runs an engine call whose failure is only to be ignored (undoing what a node did on its machine).
template <class F>
void IgnoringFailure(F&& call) {
    // Only exceptions thrown as CException pointers are swallowed; anything else passes through to
    // the caller.
    try {
        call();
    } catch (CException* e) {
        // MFC exceptions are thrown by pointer, so the handler that ends one has to free it.
        e->Delete();
    }
}

}  // namespace

// The automation object for one managed machine. Connect resolves a path below the engine's root
// to a machine node, copies its texts and binds the components collection to it. While the machine
// is held, the node records which subscriptions and filters it placed there, so that a reconnect,
// Disconnect or destruction takes back those and no others. Two states are kept apart: m_machine
// is the live engine node, while m_nConnected is a flag that can also come from a loaded record.
IMPLEMENT_DYNCREATE(MgmtNode, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(MgmtNode, DMIMgmtNode)

MgmtNode::MgmtNode()
    : m_nConnected(0), m_nEventsEnabled(0), m_nNotificationsEnabled(0), m_pComponents(nullptr) {
    EnableAutomation();
    // Counts this object against the module, which may not be unloaded while the count is above
    // zero. The destructor gives the count back.
    AfxOleLockApp();
}

// An exception leaving a destructor would end the process, so whatever Disconnect raises stops
// here and the module lock is still given back.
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
    // The member is cleared before the collection is released, so nothing set off by the release
    // can reach the old pointer through this node.
    DmiReleaseTarget(std::exchange(m_pComponents, nullptr));
    m_machine.reset();
}

// Returns TRUE only with a machine held and the collection bound to it. An empty path or a lone
// "|" is turned down before anything is released, so an existing machine stays; any later failure
// leaves the node with neither machine nor collection.
BOOL MgmtNode::Connect(const CString& path) {
    // Stored before it is judged, so m_strPath holds the last path asked for even when Connect
    // returns FALSE.
    m_strPath = path;
    if (path.IsEmpty() || path == "|") return FALSE;
    if (m_machine) {
        // What this node did on the old machine goes with it.
        UndoMachineSubscriptions(DMI_INDICATION_EVENTS);
        // Both kinds have to be undone while m_machine still points at the old machine, since the
        // calls go through it.
        UndoMachineSubscriptions(DMI_INDICATION_NOTIFICATIONS);
        ReleaseMachineAndComponents();
    }
    // After a switch of machines the collection is always new, so a client still holding the old
    // one does not see it rebound. On a first connect, a collection already made or given is kept.
    if (!m_pComponents) m_pComponents = new ColComponents();

    auto root = Ref<CDmiObject>::Adopt(DmiEngineManager().GetDmiRoot());
    auto* rootNode = dynamic_cast<CDmiRootNode*>(root.get());
    BOOL connected = FALSE;
    // An exception raised anywhere in here, even after m_machine is set, leaves connected FALSE,
    // and the cleanup below then drops the half-connected machine. A root that is not a
    // CDmiRootNode ends the same way without an exception.
    try {
        if (rootNode) {
            auto node = Ref<CDmiNode>::Adopt(rootNode->ResolvePath(path));
            auto* machine = node && node->GetKind() == DMI_NODE_MACHINE ? dynamic_cast<CDmiMachineNode*>(node.get()) : nullptr;
            if (!machine) DmiThrowException(DMI_ENGINE_WRONG_PATH);
            // node and machine point to the same object, which carries one reference. Ownership
            // leaves node here and is taken up by m_machine on the next line; without the release
            // the reference would be dropped twice.
            node.release();
            m_machine = Ref<CDmiMachineNode>::Adopt(machine);
            if (m_machine->Connect() != 0) m_nConnected = 1;
            m_strVersion = m_machine->GetVersion();
            m_strDescription = m_machine->GetDescription();
            m_strLanguage = m_machine->GetLanguage();
            // For exactly "local" the three transport texts are not fetched and keep the values
            // they had. The comparison respects case, so "Local" would fetch them.
            if (path != "local") {
                m_strRpc = m_machine->GetRpc();
                m_strTransport = m_machine->GetTransport();
                m_strNetworkAddress = m_machine->GetSegment();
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
    // The collection is bound only once every text has been read, so a failed attempt never leaves
    // it attached to a machine that is being released.
    m_pComponents->AttachNode(m_machine.get());
    return TRUE;
}

// Can be called in any state and always returns TRUE; a second call finds nothing left to do. The
// texts copied from the machine and the stored path remain readable afterwards.
BOOL MgmtNode::Disconnect() {
    DmiReleaseTarget(std::exchange(m_pComponents, nullptr));
    m_eventFilter = nullptr;
    if (m_machine) {
        UndoMachineSubscriptions(DMI_INDICATION_EVENTS);
        UndoMachineSubscriptions(DMI_INDICATION_NOTIFICATIONS);
        ReleaseMachineAndComponents();
    }
    // Cleared even without a machine, because a loaded record can set the flag on its own. Until
    // then the setters and a further load are refused.
    m_nConnected = 0;
    return TRUE;
}

// ---- The control's accounting ----

BOOL MgmtNode::SubscribeMachine(int kind, const CString& expiration, const CString& warning, LONG failureThreshold) {
    // Reports success by comparing the machine's own count before and after: from 2 to 3 means
    // taken, while 2 and still 2 means refused. An exception also leaves taken FALSE, and then
    // nothing is recorded for a later undo.
    if (!ValidKind(kind) || !m_machine) return FALSE;
    const LONG before = m_machine->GetSubscriptionCount();
    BOOL taken = FALSE;
    IgnoringFailure([&] {
        m_machine->Subscribe(expiration, warning, failureThreshold);
        taken = m_machine->GetSubscriptionCount() > before;
    });
    // The machine's count is not split by kind, so this tally is what tells how many Unsubscribe
    // calls each kind owes.
    if (taken) ++m_subscriptions[kind].count;
    return taken;
}

// Component id and class filter together identify a row. Asking again for a row already held
// returns TRUE without calling the machine, whatever severityMask is passed.
BOOL MgmtNode::AddMachineFilter(int kind, DWORD componentId, const CString& classFilter, LONG severityMask) {
    if (!ValidKind(kind) || !m_machine) return FALSE;
    // The machine counts each row per caller: this node holds each of its rows once.
    std::vector<FilterRow>& rows = m_subscriptions[kind].filters;
    for (const FilterRow& row : rows)
        if (row.componentId == componentId && row.classFilter == classFilter) return TRUE;
    // The machine counts the row once it holds it: a row the provider refused is not remembered.
    const LONG before = m_machine->GetFilterCount(componentId, classFilter);
    BOOL added = FALSE;
    IgnoringFailure([&] {
        m_machine->AddFilter(componentId, classFilter, severityMask);
        added = m_machine->GetFilterCount(componentId, classFilter) > before;
    });
    if (!added) return FALSE;
    // Remembered only after the machine's count rose, so the undo deletes only rows this node
    // really added.
    rows.push_back({componentId, classFilter});
    return TRUE;
}

// With 2 event subscriptions and 1 for notifications, undoing events makes two Unsubscribe calls
// and leaves the third to the other kind. The record is emptied at the end, so calling this again
// does nothing.
void MgmtNode::UndoMachineSubscriptions(int kind) {
    if (!ValidKind(kind)) return;
    Subscriptions& s = m_subscriptions[kind];
    if (m_machine) {
        // Each call is guarded by itself, so one that fails does not keep the remaining
        // subscriptions and filters from being undone.
        for (LONG i = 0; i < s.count; ++i) IgnoringFailure([&] { m_machine->Unsubscribe(); });
        for (const FilterRow& row : s.filters)
            IgnoringFailure([&] { m_machine->DeleteFilter(row.componentId, row.classFilter); });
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

// Only notes the state for that kind: nothing is subscribed or undone here, and an unknown kind
// changes nothing.
void MgmtNode::SetIndicationEnabled(int kind, BOOL bEnabled) {
    if (kind == DMI_INDICATION_EVENTS) m_nEventsEnabled = bEnabled ? 1 : 0;
    if (kind == DMI_INDICATION_NOTIFICATIONS) m_nNotificationsEnabled = bEnabled ? 1 : 0;
}

// ---- Handlers ----

void MgmtNode::CheckNotConnected() const {
    // Tests the flag, not the machine. A node loaded from a record saved while connected therefore
    // refuses these setters too, until Disconnect clears the flag.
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
    // Without a machine the caller gets an unbound collection, which a later first Connect then
    // binds. The node keeps the creation reference and the caller receives one of its own.
    if (!m_pComponents) m_pComponents = new ColComponents();
    return m_pComponents->GetIDispatch(TRUE);
}

// Null is allowed and drops the current collection; the next GetComponents makes a fresh one. An
// object that is not a ColComponents of this module raises E_INVALIDARG and leaves the current one
// in place.
void MgmtNode::SetComponents(LPDISPATCH pComponents) {
    CheckNotConnected();
    ColComponents* given = nullptr;
    if (pComponents) {
        given = CDmiCollection::OwnObject<ColComponents>(pComponents);
        if (!given) AfxThrowOleException(E_INVALIDARG);
        // The node's own reference, taken before the old collection is released, so passing the
        // collection already held cannot destroy it in between.
        given->GetIDispatch(TRUE);
    }
    DmiReleaseTarget(std::exchange(m_pComponents, given));
}

LPDISPATCH MgmtNode::GetEventFilter() {
    // Made on first request (a new DMIEventFilter with its defaults; the node takes its creation
    // reference) and kept until replaced or released.
    if (!m_eventFilter) m_eventFilter.Attach((new EventFilter())->GetIDispatch(FALSE));
    // The temporary copy adds a reference and Detach passes it to the caller, while m_eventFilter
    // keeps its own.
    return IDispatchPtr(m_eventFilter).Detach();
}

void MgmtNode::SetEventFilter(LPDISPATCH pFilter) {
    m_eventFilter = pFilter;  // a reference of its own; the previous one goes
}

// Asks the machine itself rather than m_nConnected, so this can turn FALSE while CheckNotConnected
// still refuses changes.
BOOL MgmtNode::GetIsConnected() { return m_machine && m_machine->IsAlive(); }

void MgmtNode::SetLanguage(LPCSTR text) {
    // Without a live machine the request is dropped silently: no error is raised and m_strLanguage
    // stays as it was.
    if (!GetIsConnected()) return;
    const CString language = text;
    try {
        m_machine->SetLanguage(language);
    } catch (CDmiException* e) {
        e->Delete();
        AfxThrowOleException(E_FAIL);
    }
    // Reached only when the engine took the language, so the text never shows one that was refused
    // with E_FAIL.
    m_strLanguage = language;
}

// Returns a new collection owned by the caller, separate from the node's own Components. Empty
// text, no machine or an engine failure all give null instead of an error.
LPDISPATCH MgmtNode::GetComponentByClassString(LPCSTR classString) {
    const CString text = classString;
    if (text.IsEmpty() || !m_machine) return nullptr;
    CDmiNodeArray* found = nullptr;
    try {
        found = m_machine->GetComponentsByClass(text);
    } catch (CDmiException* e) {
        e->Delete();
        return nullptr;
    }
    // Takes over the array's reference, so it is released on every way out, including the failure
    // below.
    auto held = Ref<CDmiNodeArray>::Adopt(found);
    auto* components = new ColComponents();
    // If appending fails, this pointer's destructor releases the partly filled collection; on
    // success Detach hands the same reference to the caller.
    IDispatchPtr made(components->GetIDispatch(FALSE), false);  // the creation reference, handed out
    try {
        components->AppendComponentsOf(found);
    } catch (CDmiException* e) {
        e->Delete();
        return nullptr;
    }
    return made.Detach();
}

// Supplies DmiFramedRead with what it needs from this class: the test for being attached, loading
// from an archive and connecting by path. A path read thus follows all the rules of Connect.
BOOL MgmtNode::Read(const VARIANT& varReadParm, const VARIANT& varReadMask) {
    DmiReadHooks hooks;
    hooks.isAttached = [this] { return m_machine || m_nConnected != 0; };
    hooks.load = [this](CArchive& ar) { Serialize(ar); };
    hooks.attachPath = [this](const CString& path) { return Connect(path); };
    return DmiFramedRead(varReadParm, varReadMask, hooks);
}

BOOL MgmtNode::Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask) {
    return DmiFramedWrite(varWriteParm, varWriteMask, [this](CArchive& ar) { Serialize(ar); });
}

// ---- The record MGT1 ----

void MgmtNode::Serialize(CArchive& ar) {
    // Storing and loading must keep the same order: tag, two integers, seven texts, then the
    // components. The state of notifications is not part of the record.
    if (ar.IsStoring()) {
        DmiStoreTag(ar, DMI_TAG_MGT1);
        DmiStoreInt(ar, m_nConnected);
        DmiStoreInt(ar, m_nEventsEnabled);
        // The position in this list is the only thing that identifies a text; loading assigns
        // texts[0] to texts[6] in the same sequence.
        for (const CString* text : {&m_strRpc, &m_strTransport, &m_strNetworkAddress, &m_strPath, &m_strDescription,
                                    &m_strVersion, &m_strLanguage})
            DmiStoreText(ar, *text);
        // Loading always runs a collection's Serialize, so a node without one writes a count of 0
        // in its place to keep the record readable.
        if (m_pComponents)
            m_pComponents->Serialize(ar);
        else
            DmiStoreCount(ar, 0);
        return;
    }
    // Checked before anything is read, so a node already in use is not overwritten by a record.
    DmiCheckDetached(m_machine || m_nConnected != 0);
    DmiLoadTag(ar, DMI_TAG_MGT1);
    // Everything up to the texts goes into locals first; a record that breaks off there leaves the
    // members unchanged.
    const LONG connected = DmiLoadInt(ar);
    const LONG eventsEnabled = DmiLoadInt(ar);
    CString texts[7];
    for (CString& text : texts) text = DmiLoadText(ar);
    // The flag may become nonzero here while m_machine stays null: loading restores what was saved
    // but does not contact the machine.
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

DMI_DUAL_TEXT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, RPC, GetRPC)
DMI_DUAL_TEXT_PUT(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, RPC, SetRPC)
DMI_DUAL_TEXT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Transport, GetTransport)
DMI_DUAL_TEXT_PUT(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Transport, SetTransport)
DMI_DUAL_TEXT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, NetWorkAddress, GetNetWorkAddress)
DMI_DUAL_TEXT_PUT(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, NetWorkAddress, SetNetWorkAddress)
DMI_DUAL_TEXT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Path, GetPath)
DMI_DUAL_TEXT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, _Path, GetPath)
DMI_DUAL_TEXT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Description, GetDescription)
DMI_DUAL_TEXT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Version, GetVersion)
DMI_DUAL_TEXT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Language, GetLanguage)
DMI_DUAL_TEXT_PUT(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Language, SetLanguage)

DMI_DUAL_OBJECT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Components, GetComponents, IDualColComponents,
    IID_IDualColComponents)

// An argument that gives no IDispatch is taken as none (the handler refuses what is not ours).
DMI_DUAL_CALL(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, putref_Components, (IDualColComponents* pComponents),
    pThis->SetComponents(IDispatchPtr(DmiDispatchOf(pComponents), false)))

DMI_DUAL_OBJECT_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, EventFilter, GetEventFilter, IDualEventFilter,
    IID_IDualEventFilter)

// An argument that gives no IDispatch is taken as none.
DMI_DUAL_CALL(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, putref_EventFilter, (IDualEventFilter* pFilter),
    pThis->SetEventFilter(IDispatchPtr(DmiDispatchOf(pFilter), false)))

DMI_DUAL_BOOL_GET(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, IsConnected, GetIsConnected)

DMI_DUAL_METHOD(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Disconnect, (VARIANT_BOOL* pResult), pResult,
    AsVariantBool(pThis->Disconnect()))

DMI_DUAL_METHOD(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Read, (VARIANT varReadParm, VARIANT varReadMask,
    VARIANT_BOOL* pResult), pResult, AsVariantBool(pThis->Read(varReadParm, varReadMask)))

DMI_DUAL_METHOD(MgmtNode, DualMgmtNode, IID_IDualMgmtNode, Write, (VARIANT varWriteParm, VARIANT varWriteMask,
    VARIANT_BOOL* pResult), pResult, AsVariantBool(pThis->Write(varWriteParm, varWriteMask)))

// The path comes by reference (the interface's form); both pointers are checked.
STDMETHODIMP MgmtNode::XDualMgmtNode::Connect(BSTR* pbstrPath, VARIANT_BOOL* pResult) {
    // Derives pThis from the nested interface part and switches to the module's state, so it has
    // to precede any use of pThis.
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!pbstrPath || !pResult) return E_POINTER;
    // A path that cannot be connected is reported through *pResult as VARIANT_FALSE, not as a
    // failure code of its own.
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] { *pResult = AsVariantBool(pThis->Connect(DmiTextOf(*pbstrPath))); });
}

// The class string comes by reference (the interface's form); both pointers are checked.
STDMETHODIMP MgmtNode::XDualMgmtNode::GetComponentByClassString(BSTR* pbstrClassString, IDualColComponents** ppComponents) {
    METHOD_PROLOGUE(MgmtNode, DualMgmtNode)
    if (!pbstrClassString || !ppComponents) return E_POINTER;
    *ppComponents = nullptr;
    // The lambda returns the HRESULT of handing out the object; *ppComponents was set to null
    // beforehand, so it is defined even if the handler raises.
    return DmiDualCall(pThis, IID_IDualMgmtNode, [&] {
        return DmiDualReturnObject(pThis->GetComponentByClassString(DmiTextOf(*pbstrClassString)), IID_IDualColComponents,
                                   reinterpret_cast<void**>(ppComponents));
    });
}
