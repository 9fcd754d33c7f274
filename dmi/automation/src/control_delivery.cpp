// The engine control's delivery, on the control's thread: the window handlers that take what the
// listener threads left in the pending lists, build DMIEvent and DMINotification objects, bring the
// enabled nodes' cached collections up to date and fire the control's events.
#include "automation/col_components.h"
#include "automation/col_groups.h"
#include "automation/col_mgmtnodes.h"
#include "automation/col_rows.h"
#include "automation/component.h"
#include "automation/control.h"
#include "automation/event.h"
#include "automation/group.h"
#include "automation/mgmtnode.h"
#include "automation/model_scope.h"
#include "automation/notification.h"
#include "automation/row.h"
#include "control_listener.h"
#include "engine/dmi_component.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_rows.h"

namespace {

constexpr const char* kMachineDisconnected = "Machine Disconnected:path is unknown";

// A new object of the model (class T) and its IDispatch with the creation reference.
template <class T>
T* MakeObject(IDispatchPtr& dispatch) {
    auto* object = new T();
    dispatch = IDispatchPtr(object->GetIDispatch(FALSE), false);
    return object;
}

// Runs one delivery step; what it raises is swallowed (the indication is still let go).
template <class F>
void Swallowing(F&& step) {
    try {
        step();
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
}

// The text of a change notification.
CString NotificationDescription(LONG kind, int nodeKind) {
    if (kind != DMI_CHANGE_ADDED && kind != DMI_CHANGE_REMOVED) return CString();
    const bool added = kind == DMI_CHANGE_ADDED;
    if (nodeKind == DMI_NODE_COMPONENT) return added ? "Component Added" : "Component Removed";
    if (nodeKind == DMI_NODE_GROUP) return added ? "Group Added" : "Group Removed";
    return "ERROR Unknown Notification";
}

// The index of the component with that id in a collection, -1 when none.
LONG FindComponent(ColComponents* components, LONG id) {
    for (LONG i = 0; i < components->CDmiCollection::GetCount(); ++i) {
        Component* c = components->ElementAs<Component>(i);
        if (c && c->GetIdValue() == id) return i;
    }
    return -1;
}

}  // namespace

Ref<CDmiIndication> CDualintCtrl::TakePending(int kind) {
    if (m_nFreezeCount > 0 || !m_listeners[kind]) return {};
    return m_listeners[kind]->Take();
}

LRESULT CDualintCtrl::OnDeliverEvents(WPARAM, LPARAM) {
    // A sink may release the control's last reference inside its event: it goes after the handler.
    ExternalAddRef();
    for (Ref<CDmiIndication> item = TakePending(kEvents); item; item = TakePending(kEvents))
        if (auto* event = dynamic_cast<CDmiEvent*>(item.get())) Swallowing([&] { DeliverEvent(event); });
    ExternalRelease();
    return 0;
}

LRESULT CDualintCtrl::OnDeliverNotifications(WPARAM, LPARAM) {
    ExternalAddRef();
    for (Ref<CDmiIndication> item = TakePending(kNotifications); item; item = TakePending(kNotifications))
        if (auto* notification = dynamic_cast<CDmiChangeNotification*>(item.get()))
            Swallowing([&] { DeliverNotification(notification); });
    ExternalRelease();
    return 0;
}

void CDualintCtrl::DeliverEvent(CDmiEvent* pEvent) {
    IDispatchPtr eventDispatch;
    Event* event = MakeObject<Event>(eventDispatch);
    // The path from the machine's registration: no provider call on the client's thread.
    auto machine = Ref<CDmiMachineNode>::Adopt(pEvent->GetMachine());
    const CString path = machine && machine->GetHandle() != 0 ? machine->GetPath() : CString(kMachineDisconnected);
    // One attached event row per row of the event, numbered from 1.
    IDispatchPtr rowsDispatch;
    ColRows* rows = MakeObject<ColRows>(rowsDispatch);
    if (CDmiRowRequest* request = pEvent->GetRows()) {
        for (INT_PTR i = 0; i < request->GetCount(); ++i) {
            auto rowNode = Ref<CDmiRowNode>::Adopt(request->RowAt(i));
            if (!rowNode) continue;
            rowNode->LoadKeyValues();
            auto keys = Ref<CDmiValueArray>::Adopt(rowNode->GetKeyList());
            IDispatchPtr rowDispatch;
            Row* row = MakeObject<Row>(rowDispatch);
            row->AttachEventRow(rowNode.get(), keys.get(), static_cast<LONG>(i + 1));
            rows->AppendElement(rowDispatch);
        }
    }
    event->Attach(Ref<CDmiEvent>::Share(pEvent), path, rowsDispatch);
    FireEvent(DispidDualintEvents::DMIEvent, EVENT_PARAM(VTS_DISPATCH), eventDispatch.GetInterfacePtr());
}

void CDualintCtrl::DeliverNotification(CDmiChangeNotification* pNotification) {
    auto node = Ref<CDmiNode>::Adopt(pNotification->GetNode());
    const CString description = NotificationDescription(pNotification->GetKind(), node ? node->GetKind() : 0);
    IDispatchPtr object = UpdateCachedObjects(pNotification);
    IDispatchPtr notificationDispatch;
    Notification* notification = MakeObject<Notification>(notificationDispatch);
    notification->Attach(Ref<CDmiChangeNotification>::Share(pNotification), description, object);
    FireEvent(DispidDualintEvents::DMINotification, EVENT_PARAM(VTS_DISPATCH),
              notificationDispatch.GetInterfacePtr());
}

IDispatchPtr CDualintCtrl::UpdateCachedObjects(CDmiChangeNotification* pNotification) {
    auto node = Ref<CDmiNode>::Adopt(pNotification->GetNode());
    if (!node) return nullptr;
    auto machine = Ref<CDmiMachineNode>::Adopt(node->GetMachine());
    const LONG kind = pNotification->GetKind();
    const int nodeKind = node->GetKind();
    // The filled Components collections of the notified machine's nodes with notifications enabled.
    std::vector<ColComponents*> filled;
    for (LONG i = 0; i < m_pNotificationNodes->CDmiCollection::GetCount(); ++i) {
        MgmtNode* n = m_pNotificationNodes->ElementAs<MgmtNode>(i);
        if (!n || !machine || n->GetMachine() != machine.get()) continue;
        ColComponents* components = n->GetComponentsIfMade();
        if (components && components->IsFilled()) filled.push_back(components);
    }

    IDispatchPtr result;
    if (nodeKind == DMI_NODE_COMPONENT) {
        auto* componentNode = dynamic_cast<CDmiComponentNode*>(node.get());
        if (!componentNode) return nullptr;
        const LONG id = static_cast<LONG>(componentNode->GetId());
        if (kind == DMI_CHANGE_REMOVED) {
            // Each cached element leaves its collection; the one taken last is the result, the
            // others are let go.
            for (ColComponents* components : filled) {
                const LONG index = FindComponent(components, id);
                if (index < 0) continue;
                result = components->ElementAt(index);
                components->RemoveAtIndex(index);
            }
        } else if (kind == DMI_CHANGE_ADDED) {
            MakeObject<Component>(result)->Attach(componentNode);
            for (ColComponents* components : filled) {
                if (FindComponent(components, id) >= 0) continue;
                IDispatchPtr added;
                MakeObject<Component>(added)->Attach(componentNode);
                components->AppendElement(added);
            }
        }
    } else if (nodeKind == DMI_NODE_GROUP && kind == DMI_CHANGE_ADDED) {
        auto* groupNode = dynamic_cast<CDmiGroupNode*>(node.get());
        if (!groupNode) return nullptr;
        MakeObject<Group>(result)->Attach(groupNode);
        CDmiNode* parent = groupNode->PeekParent();
        const LONG componentId = parent ? static_cast<LONG>(parent->GetId()) : -1;
        for (ColComponents* components : filled) {
            const LONG index = FindComponent(components, componentId);
            Component* component = index >= 0 ? components->ElementAs<Component>(index) : nullptr;
            ColGroups* groups = component ? component->GetGroupsIfMade() : nullptr;
            if (!groups || groups->CDmiCollection::GetCount() == 0) continue;
            // A collection that lists the group already (its own Add reloaded it) gets no second one.
            const LONG groupId = static_cast<LONG>(groupNode->GetId());
            bool listed = false;
            for (LONG g = 0; g < groups->CDmiCollection::GetCount() && !listed; ++g) {
                Group* held = groups->ElementAs<Group>(g);
                listed = held && held->GetIdValue() == groupId;
            }
            if (listed) continue;
            IDispatchPtr added;
            MakeObject<Group>(added)->Attach(groupNode);
            groups->AppendElement(added);
        }
    }
    return result;
}
