// DMIGroups.
#include "automation/col_groups.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/group.h"
#include "automation/persist.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"

namespace {

// An engine failure reported as the DMI status it carries (0x80040200 + status on the dual
// interface), with the engine's text for that status.
[[noreturn]] void RaiseEngineStatus(CDmiException* e) {
    // Takes over the exception: the code is read first, because Delete frees the object, and
    // callers must not use e afterwards.
    const DWORD code = e->GetErrorCode();
    e->Delete();
    DmiThrowDispatchException(code, CDmiException::MessageIdOf(code));
}

// The id of the ComponentID group, which every component keeps.
constexpr DWORD kComponentIdGroup = 1;

// The least a GRP1 record takes: its tag, five integers and five one-byte text prefixes.
constexpr DWORD kMinGroupRecordBytes = 4 + 5 * 4 + 5;

}  // namespace

// Implements the Automation collection of a component's groups, built from the child nodes of the
// owner node. m_bFillDue says whether a listing is still owed; FillIfNeeded pays it on first use
// and Reload replaces everything after a change. FillFromNode and Reload let engine exceptions
// through, and FillIfNeeded and ReloadReporting turn them into Automation errors. Add and Remove
// change the component through its node first and then list the groups again, so the elements
// follow the engine's state.
IMPLEMENT_DYNCREATE(ColGroups, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(ColGroups, DMIGroups)

ColGroups::ColGroups() : m_bFillDue(FALSE) {}

// Null when the collection is unbound or its owner is some other kind of node; callers then change
// only the array or nothing.
CDmiComponentNode* ColGroups::ComponentNode() const { return dynamic_cast<CDmiComponentNode*>(m_ownerNode.get()); }

// Gives the group's node only if its parent is this collection's owner. A group object added from
// another component therefore yields null, and Remove and RemoveAll do not delete it from the
// component it belongs to.
CDmiNode* ColGroups::OwnGroupNode(Group* pGroup) const {
    if (!pGroup || !m_ownerNode) return nullptr;
    CDmiGroupNode* node = pGroup->GetNode();
    return node && node->PeekParent() == m_ownerNode.get() ? node : nullptr;
}

// ---- Fill and reload ----

BOOL ColGroups::FillFromNode() {
    if (!m_ownerNode) return TRUE;
    // Marks where this call starts to append, so that a failure undoes only its own work: with 2
    // elements before and 3 appended, the count goes from 5 back to 2.
    const LONG before = CDmiCollection::GetCount();
    // A listing fails whole and is reported once: it is not tried again until a reload or a new
    // attach, and nothing it appended stays.
    m_bFillDue = FALSE;
    auto list = Ref<CDmiNodeArray>::Adopt(m_ownerNode->GetChildren());
    try {
        if (list) {
            // Adopt takes over the reference of each node, and moving to the next one releases the
            // last, also when a node is skipped.
            for (auto node = Ref<CDmiNode>::Adopt(list->FirstChild()); node;
                 node = Ref<CDmiNode>::Adopt(list->NextChild())) {
                auto* groupNode = dynamic_cast<CDmiGroupNode*>(node.get());
                if (!groupNode) continue;
                auto* group = new Group();
                // While Attach runs, made owns the group, so an exception frees it. AppendElement
                // holds its own reference, which is why made is not detached.
                IDispatchPtr made(group->GetIDispatch(FALSE), false);  // the creation reference
                group->Attach(groupNode);
                AppendElement(made);  // the collection holds it now
            }
        }
    } catch (...) {
        while (CDmiCollection::GetCount() > before) RemoveAtIndex(CDmiCollection::GetCount() - 1);
        // The exception goes on unchanged; FillIfNeeded or ReloadReporting translates it for the
        // caller.
        throw;
    }
    m_bFillDue = FALSE;
    return TRUE;
}

// Empties the collection before it asks the owner to refresh, so an unbound collection stays
// empty.
void ColGroups::Reload() {
    ReleaseAll();
    m_bFillDue = FALSE;
    if (!m_ownerNode) return;
    try {
        m_ownerNode->Refresh();
    } catch (...) {
        // A failed refresh leaves the listing owed, so the next FillIfNeeded tries it. A failed
        // listing in FillFromNode does not set the flag again.
        m_bFillDue = TRUE;
        throw;
    }
    FillFromNode();
}

// The form of Reload for methods called from Automation, where a CDmiException must not get out
// untranslated.
void ColGroups::ReloadReporting() {
    try {
        Reload();
    } catch (CDmiException* e) {
        RaiseEngineStatus(e);
    }
}

void ColGroups::FillIfNeeded() {
    if (!m_bFillDue || !m_ownerNode) return;
    try {
        FillFromNode();
    } catch (CDmiException* e) {
        RaiseEngineStatus(e);
    }
}

// ---- Keys ----

LONG ColGroups::FindIndex(const VARIANT& key, BOOL bNullIsNone) {
    CDmiKey k(key);
    LONG index = -1;
    // With bNullIsNone a Null key gives -1 instead of an error; without it, Null runs on to the
    // integer branch and fails there.
    if (k.IsNull() && bNullIsNone) return -1;
    if (k.IsString()) {
        const CString text = k.Text();
        // A bar in the key marks it as a class string: "A|B|001" is compared with the class
        // strings, "B" with the names. Either comparison is exact, case included.
        const BOOL byClass = text.Find('|') >= 0;
        index = FindFirst([&](LPDISPATCH p) {
            Group* g = OwnObject<Group>(p);
            if (!g) return FALSE;
            return (byClass ? g->GetClassStringText() : g->GetNameText()) == text ? TRUE : FALSE;
        });
    } else if (k.IsObject()) {
        Group* given = OwnObject<Group>(k.Object());
        if (!given) ThrowNoMatch();
        // The object stands for its id, so a separate Group object with the same id finds the
        // element held here.
        const LONG id = given->GetIdValue();
        index = FindFirst([&](LPDISPATCH p) {
            Group* g = OwnObject<Group>(p);
            return g && g->GetIdValue() == id;
        });
    } else {
        const LONG id = k.Integer();  // Null fails here: DISP_E_TYPEMISMATCH
        index = FindFirst([&](LPDISPATCH p) {
            Group* g = OwnObject<Group>(p);
            return g && g->GetIdValue() == id;
        });
    }
    if (index < 0) ThrowNoMatch();
    return index;
}

// ---- Members ----

LONG ColGroups::GetCount() {
    FillIfNeeded();
    return CDmiCollection::GetCount();
}

LPDISPATCH ColGroups::GetItem(const VARIANT& key) {
    FillIfNeeded();
    // TRUE lets a Null key through as index -1 rather than raising no match.
    return ItemAt(FindIndex(key, TRUE));
}

LPUNKNOWN ColGroups::GetNewEnum() {
    FillIfNeeded();
    return NewEnum();
}

// A string makes the component add a group and then lists everything again; a Group object is only
// appended to the array. Any other kind of key ends in E_FAIL.
LONG ColGroups::Add(const VARIANT& item) {
    CDmiKey k(item);
    if (k.IsString()) {
        // A VT_BSTR may carry a null pointer, which is refused here before the text is used.
        if (!k.Value().bstrVal) ThrowHResult(E_FAIL);
        CDmiComponentNode* component = ComponentNode();
        // Without a component there is nothing to add the group to, so the string is ignored and
        // the count returned.
        if (!component) return CDmiCollection::GetCount();
        try {
            component->AddGroup(k.Text());
        } catch (CDmiException* e) {
            e->Delete();
            ThrowHResult(E_ACCESSDENIED);
        }
        // Runs outside the handler above, so a failure to list the groups keeps its own status and
        // is not reported as E_ACCESSDENIED.
        ReloadReporting();
        return CDmiCollection::GetCount();
    }
    if (k.IsObject()) {
        // An object without IDispatch is an object of another class: not added.
        IUnknown* object = k.Type() == VT_DISPATCH ? k.Value().pdispVal : k.Value().punkVal;
        if (!object) ThrowHResult(E_FAIL);
        // GetIDispatch(FALSE) adds no reference; AppendElement takes the one the collection keeps.
        // An object of another class is passed over without an error.
        if (Group* g = OwnObject<Group>(object)) AppendElement(g->GetIDispatch(FALSE));
        return CDmiCollection::GetCount();
    }
    ThrowHResult(E_FAIL);
}

LONG ColGroups::Remove(const VARIANT& key) {
    FillIfNeeded();
    const LONG index = FindIndex(key);
    IDispatchPtr element(ElementAt(index));  // kept for the deletion below
    // The entry leaves the array first. If the group has no node under this owner, that is all
    // that happens.
    RemoveAtIndex(index);
    CDmiComponentNode* component = ComponentNode();
    CDmiNode* groupNode = OwnGroupNode(OwnObject<Group>(element.GetInterfacePtr()));
    if (component && groupNode) {
        BOOL refused = FALSE;
        try {
            component->DeleteGroup(groupNode);
        } catch (CDmiException* e) {
            e->Delete();
            refused = TRUE;
        }
        // Lists the groups again before a refusal is raised, so a group the engine kept is back in
        // the collection when the caller sees the error.
        ReloadReporting();
        if (refused) ThrowHResult(E_ACCESSDENIED);
    }
    return CDmiCollection::GetCount();
}

void ColGroups::RemoveAll() {
    FillIfNeeded();
    CDmiComponentNode* component = ComponentNode();
    if (component) {
        // A copy is walked because ReloadReporting empties m_elements on a refusal, and it keeps
        // the groups and their nodes in use alive meanwhile.
        const std::vector<IDispatchPtr> elements = m_elements;
        for (const IDispatchPtr& p : elements) {
            CDmiNode* groupNode = OwnGroupNode(OwnObject<Group>(p));
            // Passes over group 1 and any group that is not a child of this component.
            if (!groupNode || groupNode->GetId() == kComponentIdGroup) continue;
            try {
                component->DeleteGroup(groupNode);
            } catch (CDmiException* e) {
                e->Delete();
                // Groups deleted before the refusal stay deleted; the new listing shows what is
                // left. If the listing itself fails, its status is raised instead.
                ReloadReporting();
                ThrowHResult(E_ACCESSDENIED);
            }
        }
    }
    ReleaseAll();
    // Lists what the component still has, such as group 1, so a bound collection need not be empty
    // after RemoveAll.
    if (component) ReloadReporting();
}

// ---- The record ----

void ColGroups::Serialize(CArchive& ar) {
    // The minimum comes to 4 + 20 + 5 = 29 bytes per group.
    SerializeElementsOf<Group>(ar, kMinGroupRecordBytes);
}

DMI_IMPLEMENT_GET_CLASS_ID(ColGroups)

// ---- Maps ----

BEGIN_DISPATCH_MAP(ColGroups, CDmiCollection)
    DMI_DISP_PROPERTY_EX_ID(ColGroups, "Count", DispidColGroups::Count, GetCount, SetNotSupported, VT_I4)
    DMI_DISP_FUNCTION_ID(ColGroups, "Remove", DispidColGroups::Remove, Remove, VT_I4, VTS_VARIANT)
    DMI_DISP_FUNCTION_ID(ColGroups, "RemoveAll", DispidColGroups::RemoveAll, RemoveAll, VT_EMPTY, VTS_NONE)
    DMI_DISP_FUNCTION_ID(ColGroups, "Add", DispidColGroups::Add, Add, VT_I4, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(ColGroups, "Item", DispidColGroups::Item, GetItem, SetNotSupported, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(ColGroups, "_Item", DispidColGroups::_Item, GetItem, SetNotSupported, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_EX_ID(ColGroups, "_NewEnum", DispidColGroups::_NewEnum, GetNewEnum, SetNotSupported, VT_UNKNOWN)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(ColGroups, CDmiCollection)
    INTERFACE_PART(ColGroups, DIID_IColGroups, Dispatch)
    INTERFACE_PART(ColGroups, IID_IDualColGroups, DualColGroups)
    INTERFACE_PART(ColGroups, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(ColGroups, IID_IDualColGroups)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(ColGroups, DualColGroups)
DELEGATE_DUAL_INTERFACE(ColGroups, DualColGroups)

// ---- The dual interface ----

DMI_DUAL_METHOD(ColGroups, DualColGroups, IID_IDualColGroups, Add, (VARIANT varGroup, LONG* pCount), pCount,
    pThis->Add(varGroup))

DMI_DUAL_METHOD(ColGroups, DualColGroups, IID_IDualColGroups, Remove, (VARIANT RemoveItem, LONG* pCount),
    pCount, pThis->Remove(RemoveItem))

DMI_DUAL_CALL(ColGroups, DualColGroups, IID_IDualColGroups, RemoveAll, (), pThis->RemoveAll())

DMI_DUAL_LONG_GET(ColGroups, DualColGroups, IID_IDualColGroups, Count, GetCount)

DMI_DUAL_OBJECT_METHOD(ColGroups, DualColGroups, IID_IDualColGroups, get_Item, (VARIANT varGroup,
    IDualGroup** ppGroup), ppGroup, pThis->GetItem(varGroup), IID_IDualGroup, FALSE)

STDMETHODIMP ColGroups::XDualColGroups::get__Item(VARIANT varGroup, IDualGroup** ppGroup) { return get_Item(varGroup, ppGroup); }

DMI_DUAL_NEW_ENUM(ColGroups, DualColGroups, IID_IDualColGroups, GetNewEnum)
