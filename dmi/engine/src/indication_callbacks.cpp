// The engine's indication callbacks: the table handed to the client library, finding the machine
// node of a sender, bringing the tree up to date, broadcasting to the open queues; and the counted
// installation of the table.
//
// Installation: the engine's table is put in force once, by the first installation while none is
// counted; later installations only count. The table found in force then is kept as the previous
// table unless it is the engine's own, and each callback first calls the previous table's entry
// (when it has one), so a table installed earlier in the process sees every indication first. When
// the last counted installation is released, the previous table is put back. Listening is not
// stopped then: stopping waits for a running callback, and the release runs under the engine lock
// (a machine's last release), which a callback may be waiting for. The listener stays and calls
// the table in force (the previous one, or none); a later installation finds it listening (0x809).
#include <mutex>
#include <vector>

#include "afx/exception.h"
#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_component.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

namespace {

// ---- Installation state ----------------------------------------------------------------------------------

// Serialises installations and releases. The callbacks never take it.
std::mutex& InstallLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
LONG g_nInstallations = 0;

// The previous table; read by the callbacks under its own short lock, never held across a call.
std::mutex& PreviousLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
DmiIndicationCallbackTable g_previous{};

bool IsEngineTable(const DmiIndicationCallbackTable& t) {
    const DmiIndicationCallbackTable& e = DmiIndicationCallbacks;
    return (t.deliverEvent && t.deliverEvent == e.deliverEvent) ||
           (t.componentAdded && t.componentAdded == e.componentAdded) ||
           (t.componentDeleted && t.componentDeleted == e.componentDeleted) ||
           (t.languageAdded && t.languageAdded == e.languageAdded) ||
           (t.languageDeleted && t.languageDeleted == e.languageDeleted) ||
           (t.groupAdded && t.groupAdded == e.groupAdded) || (t.groupDeleted && t.groupDeleted == e.groupDeleted);
}

DmiIndicationCallbackTable PreviousTable() {
    std::lock_guard<std::mutex> lock(PreviousLock());
    return g_previous;
}

// Calls the previous table's entry with the callback's arguments; nothing escapes into the library.
template <class F, class... A>
void CallPrevious(F DmiIndicationCallbackTable::*entry, A... args) noexcept {
    const F f = PreviousTable().*entry;
    if (!f || f == DmiIndicationCallbacks.*entry) return;
    try {
        f(args...);
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
}

// Runs one callback's work: exceptions of the engine (thrown by pointer) and any other are dropped.
template <class F>
void Guarded(F&& work) noexcept {
    try {
        work();
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
}

// ---- Texts ----------------------------------------------------------------------------------------------

// An 8-bit DMI string as text, bounded by its size and cut at its first zero.
CString Text8(const DmiString* s) {
    if (!s || !s->body || s->size == 0) return CString();
    DmiUnsigned n = 0;
    while (n < s->size && s->body[n] != '\0') ++n;
    return CString(s->body, static_cast<int>(n));
}

CString Lower8(const DmiString* s) {
    CString t = Text8(s);
    t.MakeLower();
    return t;
}

// A snapshot of the node's children when they are listed (never lists them); null otherwise.
CDmiNodeArray* ListedChildren(CDmiNode* pNode) {
    if (!pNode || !pNode->GetChildArray()) return nullptr;
    return pNode->GetChildren();
}

// The component child of a machine, looked up without listing; null when absent or not listed.
CDmiComponentNode* ListedComponent(CDmiMachineNode* pMachine, DmiId componentId) {
    if (!pMachine->GetChildArray()) return nullptr;
    Ref<CDmiNode> node = Ref<CDmiNode>::Adopt(pMachine->FindChildById(componentId, FALSE));
    if (node && node->GetKind() != DMI_NODE_COMPONENT) return nullptr;
    return static_cast<CDmiComponentNode*>(node.release());
}

void BroadcastChange(LONG kind, CDmiNode* pNode, CDmiMachineNode* pMachine) {
    auto root = Ref<CDmiRootNode>::Adopt(DmiGetRootNode());
    if (!root) return;
    auto note = Ref<CDmiChangeNotification>::Adopt(new CDmiChangeNotification(kind, pNode));
    root->BroadcastChange(note.get(), pMachine);
}

// ---- The callbacks ----------------------------------------------------------------------------------------

DmiErrorStatus DeliverEvent(DmiHandle handle, DmiNodeAddress* sender, DmiString* language, DmiId compId,
                            DmiTimestamp* timestamp, DmiMultiRowData* rowData) {
    CallPrevious(&DmiIndicationCallbackTable::deliverEvent, handle, sender, language, compId, timestamp, rowData);
    Guarded([&] {
        auto machine = Ref<CDmiMachineNode>::Adopt(DmiFindSenderMachine(sender, handle));
        if (!machine) return;
        const CString lang = Text8(language);
        const CString time = DmiIndicationTimeText(timestamp);
        // The rows' values now (the library frees its data when the callback returns), their groups
        // when a consumer first reads them: a lookup may list a component's groups from the provider,
        // and the provider waits for this callback's answer before its next delivery.
        Ref<CDmiEvent> event;
        if (rowData) {
            std::vector<CDmiEvent::DeliveredRow> rows;
            for (DmiUnsigned i = 0; rowData->list && i < rowData->size; ++i) {
                const DmiRowData& row = rowData->list[i];
                rows.push_back({row.compId != 0 ? row.compId : compId, row.groupId,
                                Ref<CDmiValueArray>::Adopt(DmiAccess_BuildEventValues(&row, lang))});
            }
            event = Ref<CDmiEvent>::Adopt(new CDmiEvent(machine.get(), lang, compId, time, std::move(rows)));
        } else {
            event = Ref<CDmiEvent>::Adopt(new CDmiEvent(machine.get(), lang, compId, time, static_cast<CDmiRowRequest*>(nullptr)));
        }
        auto root = Ref<CDmiRootNode>::Adopt(DmiGetRootNode());
        if (root) root->BroadcastEvent(event.get(), machine.get());
    });
    return 0;
}

DmiErrorStatus ComponentAdded(DmiHandle handle, DmiNodeAddress* sender, DmiComponentInfo* info) {
    CallPrevious(&DmiIndicationCallbackTable::componentAdded, handle, sender, info);
    Guarded([&] {
        if (!info) return;
        auto machine = Ref<CDmiMachineNode>::Adopt(DmiFindSenderMachine(sender, handle));
        if (!machine) return;
        // The check that the components are listed and the addition are one step for the tree.
        CSingleLock lock(&DmiEngineLock(), TRUE);
        if (!machine->GetChildArray()) return;
        // A listing made after the provider added it already holds it.
        auto present = Ref<CDmiNode>::Adopt(machine->FindChildById(info->id, FALSE));
        if (present) return;
        const CString lang = machine->GetLanguage();
        auto component = Ref<CDmiComponentNode>::Adopt(new CDmiComponentNode(
            info->id, DmiAccess_DmiStringToText(lang, info->name), DmiAccess_DmiStringToText(lang, info->description)));
        machine->AddChild(component.get());
        BroadcastChange(DMI_CHANGE_ADDED, component.get(), machine.get());
    });
    return 0;
}

DmiErrorStatus ComponentDeleted(DmiHandle handle, DmiNodeAddress* sender, DmiId compId) {
    CallPrevious(&DmiIndicationCallbackTable::componentDeleted, handle, sender, compId);
    Guarded([&] {
        auto machine = Ref<CDmiMachineNode>::Adopt(DmiFindSenderMachine(sender, handle));
        if (!machine) return;
        CSingleLock lock(&DmiEngineLock(), TRUE);
        if (!machine->GetChildArray()) return;
        auto child = Ref<CDmiNode>::Adopt(machine->FindChildById(compId, FALSE));
        if (!child) return;
        machine->RemoveChildById(compId);
        BroadcastChange(DMI_CHANGE_REMOVED, child.get(), machine.get());
    });
    return 0;
}

DmiErrorStatus LanguageChanged(bool added, DmiHandle handle, DmiNodeAddress* sender, DmiId compId,
                               DmiString* language) {
    Guarded([&] {
        auto machine = Ref<CDmiMachineNode>::Adopt(DmiFindSenderMachine(sender, handle));
        if (!machine) return;
        const CString text = Text8(language);
        if (text.IsEmpty()) return;
        CSingleLock lock(&DmiEngineLock(), TRUE);
        auto component = Ref<CDmiComponentNode>::Adopt(ListedComponent(machine.get(), compId));
        if (!component) return;
        // The component guards its language list with the engine lock.
        if (added)
            component->AddLanguageText(text);
        else
            component->RemoveLanguageText(text);
    });
    return 0;
}

DmiErrorStatus LanguageAdded(DmiHandle handle, DmiNodeAddress* sender, DmiId compId, DmiString* language) {
    CallPrevious(&DmiIndicationCallbackTable::languageAdded, handle, sender, compId, language);
    return LanguageChanged(true, handle, sender, compId, language);
}

DmiErrorStatus LanguageDeleted(DmiHandle handle, DmiNodeAddress* sender, DmiId compId, DmiString* language) {
    CallPrevious(&DmiIndicationCallbackTable::languageDeleted, handle, sender, compId, language);
    return LanguageChanged(false, handle, sender, compId, language);
}

DmiErrorStatus GroupAdded(DmiHandle handle, DmiNodeAddress* sender, DmiId compId, DmiGroupInfo* info) {
    CallPrevious(&DmiIndicationCallbackTable::groupAdded, handle, sender, compId, info);
    Guarded([&] {
        if (!info) return;
        auto machine = Ref<CDmiMachineNode>::Adopt(DmiFindSenderMachine(sender, handle));
        if (!machine) return;
        Ref<CDmiComponentNode> component;
        {
            CSingleLock lock(&DmiEngineLock(), TRUE);
            component = Ref<CDmiComponentNode>::Adopt(ListedComponent(machine.get(), compId));
            if (!component || !component->GetChildArray()) return;
        }
        // The component's text language may need its languages listed: not under the engine lock.
        // When that fails, the machine's language decodes the texts.
        CString lang;
        try {
            lang = component->GetTextLanguage(TRUE);
        } catch (CDmiException* e) {
            e->Delete();
            lang = machine->GetLanguage();
        }
        CSingleLock lock(&DmiEngineLock(), TRUE);
        if (!component->GetChildArray()) return;
        auto present = Ref<CDmiNode>::Adopt(component->FindChildById(info->id, FALSE));
        if (present) return;
        CDWordArray keyIds;
        if (info->keyList && info->keyList->list)
            for (DmiUnsigned i = 0; i < info->keyList->size; ++i) keyIds.Add(info->keyList->list[i]);
        auto group = Ref<CDmiGroupNode>::Adopt(new CDmiGroupNode(info->id, DmiAccess_DmiStringToText(lang, info->name),
                                                    DmiAccess_DmiStringToText(lang, info->description),
                                                    Text8(info->className), keyIds));
        component->AddChild(group.get());
        BroadcastChange(DMI_CHANGE_ADDED, group.get(), machine.get());
    });
    return 0;
}

DmiErrorStatus GroupDeleted(DmiHandle handle, DmiNodeAddress* sender, DmiId compId, DmiId groupId) {
    CallPrevious(&DmiIndicationCallbackTable::groupDeleted, handle, sender, compId, groupId);
    Guarded([&] {
        auto machine = Ref<CDmiMachineNode>::Adopt(DmiFindSenderMachine(sender, handle));
        if (!machine) return;
        CSingleLock lock(&DmiEngineLock(), TRUE);
        auto component = Ref<CDmiComponentNode>::Adopt(ListedComponent(machine.get(), compId));
        if (!component || !component->GetChildArray()) return;
        auto group = Ref<CDmiNode>::Adopt(component->FindChildById(groupId, FALSE));
        if (!group) return;
        component->RemoveChildById(groupId);
        BroadcastChange(DMI_CHANGE_REMOVED, group.get(), machine.get());
    });
    return 0;
}

// How well a machine node matches a sender: 2 for the subscriber id, 1 more for the address.
int MatchScore(CDmiMachineNode* pMachine, const CString& address, DmiHandle handle) {
    CString own = pMachine->GetAddress();
    own.MakeLower();
    int score = 0;
    if (handle != 0 && pMachine->GetSubscriberId() == handle) score += 2;
    if (!address.IsEmpty() && own == address) score += 1;
    return score;
}

}  // namespace

const DmiIndicationCallbackTable DmiIndicationCallbacks{
    &DeliverEvent, &ComponentAdded, &ComponentDeleted, &LanguageAdded,
    &LanguageDeleted, &GroupAdded, &GroupDeleted, nullptr,
};

CString DmiIndicationTimeText(const DmiTimestamp* pTimestamp) {
    if (!pTimestamp) return CString();
    const char* p = reinterpret_cast<const char*>(pTimestamp);
    int n = 0;
    while (n < static_cast<int>(DMI_DATE_TEXT_LENGTH) && p[n] != '\0') ++n;
    return CString(p, n);
}

// ---- Finding the sender's machine ---------------------------------------------------------------------------

CDmiMachineNode* DmiFindSenderMachine(const DmiNodeAddress* pSender, DmiHandle handle) {
    if (!pSender) return nullptr;
    const CString address = Lower8(pSender->address);
    const CString rpc = Lower8(pSender->rpc);
    const CString transport = Lower8(pSender->transport);

    auto root = Ref<CDmiRootNode>::Adopt(DmiGetRootNode());
    if (!root) return nullptr;
    CSingleLock lock(&DmiEngineLock(), TRUE);

    // The local machine, when it exists (a machine never made has no subscription).
    if (CDmiMachineNode* pLocal = root->PeekLocalMachine()) {
        CString localRpc = pLocal->GetRpc(), localTransport = pLocal->GetTransport(), localAddress = pLocal->GetAddress();
        localRpc.MakeLower();
        localTransport.MakeLower();
        localAddress.MakeLower();
        if (localRpc == rpc && localTransport == transport && (localAddress.IsEmpty() || localAddress == address)) {
            pLocal->AddRef();
            return pLocal;
        }
    }

    // Every RPC node of that type and every transport node whose DMI transport name matches (two
    // registry transports may share one name): the machine whose subscriber id is the handle, the
    // one at that address as well first; else the first at that address.
    Ref<CDmiMachineNode> best;
    int bestScore = 0;
    auto rpcs = Ref<CDmiNodeArray>::Adopt(ListedChildren(root.get()));
    for (INT_PTR r = 0; rpcs && r < rpcs->GetCount() && bestScore < 3; ++r) {
        CDmiNode* pRpc = rpcs->NodeAt(r);
        if (!pRpc || pRpc->GetKind() != DMI_NODE_RPC) continue;
        CString rpcSegment = pRpc->GetSegment();
        rpcSegment.MakeLower();
        if (rpcSegment != rpc) continue;
        auto transports = Ref<CDmiNodeArray>::Adopt(ListedChildren(pRpc));
        for (INT_PTR t = 0; transports && t < transports->GetCount() && bestScore < 3; ++t) {
            CDmiNode* pNode = transports->NodeAt(t);
            if (!pNode || pNode->GetKind() != DMI_NODE_TRANSPORT) continue;
            CString alias = static_cast<CDmiTransportNode*>(pNode)->GetAlias();
            alias.MakeLower();
            if (alias != transport) continue;
            auto machines = Ref<CDmiNodeArray>::Adopt(ListedChildren(pNode));
            for (INT_PTR m = 0; machines && m < machines->GetCount(); ++m) {
                CDmiNode* pM = machines->NodeAt(m);
                if (!pM || pM->GetKind() != DMI_NODE_MACHINE) continue;
                auto* pMachine = static_cast<CDmiMachineNode*>(pM);
                const int score = MatchScore(pMachine, address, handle);
                if (score > bestScore) {
                    best = Ref<CDmiMachineNode>::Share(pMachine);
                    bestScore = score;
                    if (bestScore == 3) break;
                }
            }
        }
    }
    return best.release();
}

// ---- Installation ---------------------------------------------------------------------------------------------

DmiErrorStatus DmiAccess_InstallIndicationCallbacks() {
    CDmiClientApi* api = DmiClientApi();
    if (!api) return DMI_ENGINE_CLIENT_NOT_INSTALLED;
    std::lock_guard<std::mutex> lock(InstallLock());
    if (g_nInstallations > 0) {
        ++g_nInstallations;
        return 0;
    }
    DmiIndicationCallbackTable previous{};
    const DmiErrorStatus status = DmiApi_InstallIndicationCallbacks(api, &DmiIndicationCallbacks, &previous);
    if (status != 0) return status;
    {
        std::lock_guard<std::mutex> prev(PreviousLock());
        g_previous = IsEngineTable(previous) ? DmiIndicationCallbackTable{} : previous;
    }
    g_nInstallations = 1;
    return 0;
}

void DmiAccess_ReleaseIndicationCallbacks() {
    std::lock_guard<std::mutex> lock(InstallLock());
    if (g_nInstallations <= 0) return;
    if (--g_nInstallations > 0) return;
    const DmiIndicationCallbackTable previous = PreviousTable();
    if (CDmiClientApi* api = DmiClientApi()) {
        try {
            api->m_api.DmiSetIndicationCallbacks(&previous, nullptr);
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> prev(PreviousLock());
    g_previous = DmiIndicationCallbackTable{};
}

const DmiIndicationCallbackTable& DmiAccess_PreviousCallbacks() {
    // A copy that stays valid for the caller's reading (the callbacks read their own copy).
    static thread_local DmiIndicationCallbackTable copy;
    copy = PreviousTable();
    return copy;
}
