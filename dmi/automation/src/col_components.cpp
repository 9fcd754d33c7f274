// DMIComponents.
#include "automation/col_components.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/component.h"
#include "automation/persist.h"
#include "base/text_case.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"

namespace {

// A CMP1 record takes at least its tag, three 32-bit fields and four one-byte text prefixes.
constexpr DWORD kMinComponentRecord = 4 + 3 * 4 + 4;

}  // namespace

// Implements the Automation collection of a machine's components, which mirrors the child nodes of
// the owner node when bound and is a plain object list when not. The list is read on first use
// through FillIfNeeded and read afresh by Reload after an install or a deletion. Lookups go from
// FindIndex to Locate, with one further look at the machine when the key is not found. Engine
// calls that change the machine come first or are followed by Reload, so the elements follow what
// the machine reports.
IMPLEMENT_DYNCREATE(ColComponents, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(ColComponents, DMIComponents)

ColComponents::ColComponents() : m_bNotFilled(TRUE), m_bListed(FALSE) {}

ColComponents::~ColComponents() {
    // The elements first, then the owner node and the kept list.
    ReleaseAll();
    m_ownerNode.reset();
    ReleaseList();
}

void ColComponents::ReleaseList() {
    m_list.reset();
}

void ColComponents::FillIfNeeded() {
    if (!IsBound() || !m_bNotFilled) return;
    // The flag is cleared before the read, so a read that fails is not repeated by the next call;
    // Reload is what reads again.
    m_bNotFilled = FALSE;
    FillFromOwner(FALSE);
}

// Drops all elements and the kept list, then reads both again from a refreshed owner. An unbound
// collection simply ends up empty.
void ColComponents::Reload() {
    ReleaseAll();
    ReleaseList();
    if (!IsBound()) return;
    // Marks the collection as filled, or the next FillIfNeeded would append every component a
    // second time.
    m_bNotFilled = FALSE;
    FillFromOwner(TRUE);
}

void ColComponents::FillFromOwner(BOOL bRefresh) {
    DWORD code = 0;
    try {
        if (bRefresh) m_ownerNode->Refresh();
        auto list = Ref<CDmiNodeArray>::Adopt(m_ownerNode->GetChildren());
        // Reached only when GetChildren has returned, so a failure there does not touch the list
        // held so far.
        ReleaseList();
        m_list = std::move(list);
        AppendComponentsOf(m_list.get());
        // Set only after a complete read; AppendNewComponents does nothing until then. A null list
        // also gets here and counts as an empty one.
        m_bListed = TRUE;
        return;
    } catch (CDmiException* e) {
        // The code is copied out before Delete frees the exception, and the Automation error is
        // thrown after the handler has ended.
        code = e->GetErrorCode();
        e->Delete();
    }
    DmiThrowDispatchException(code, IDS_DMI_COMPONENTS_ENUM);
}

void ColComponents::AppendComponentsOf(CDmiNodeArray* pList) {
    if (!pList) return;
    for (CDmiNode* node = pList->FirstChild(); node; node = pList->NextChild()) {
        // The list hands out each node with a reference; held releases it at the end of the pass,
        // also when the node is skipped.
        auto held = Ref<CDmiNode>::Adopt(node);
        auto* componentNode = dynamic_cast<CDmiComponentNode*>(node);
        if (!componentNode) continue;
        auto* component = new Component();
        // While Attach runs, made owns the new component, so an exception releases it. Detach then
        // passes that one reference to the array without another AddRef.
        IDispatchPtr made(component->GetIDispatch(FALSE), false);  // the creation reference
        component->Attach(componentNode);
        AppendTakingReference(made.Detach());
    }
}

// Gives a negative index when no element has the id; callers test for that instead of catching an
// exception.
LONG ColComponents::FindById(LONG id) const {
    return FindFirst([&](LPDISPATCH p) {
        Component* c = OwnObject<Component>(p);
        return c && c->GetIdValue() == id;
    });
}

// Adds what the machine has gained without disturbing the elements already handed out. With ids 1
// and 2 present and 1, 2 and 5 listed, only 5 is appended and the result is TRUE. Components that
// have left the machine are not removed here.
BOOL ColComponents::AppendNewComponents() {
    if (!IsBound() || !m_bListed) return FALSE;
    try {
        m_ownerNode->Refresh();
        auto list = Ref<CDmiNodeArray>::Adopt(m_ownerNode->GetChildren());
        if (!list) return FALSE;
        BOOL added = FALSE;
        for (CDmiNode* node = list->FirstChild(); node; node = list->NextChild()) {
            auto held = Ref<CDmiNode>::Adopt(node);
            auto* componentNode = dynamic_cast<CDmiComponentNode*>(node);
            if (!componentNode || FindById(static_cast<LONG>(componentNode->GetId())) >= 0) continue;
            auto* component = new Component();
            IDispatchPtr made(component->GetIDispatch(FALSE), false);  // the creation reference
            component->Attach(componentNode);
            AppendTakingReference(made.Detach());
            added = TRUE;
        }
        // The new list replaces the kept one only after the whole walk, so an exception on the way
        // leaves the earlier list in place.
        m_list = std::move(list);
        return added;
    } catch (CDmiException* e) {
        // An engine failure counts as nothing new, so FindIndex goes on to report no match rather
        // than an engine error.
        e->Delete();
        return FALSE;
    }
}

LONG ColComponents::FindIndex(const VARIANT& key) {
    LONG index = Locate(key);
    // A component installed since the list was read: the machine's list once more, then again.
    if (index < 0 && AppendNewComponents()) index = Locate(key);
    if (index < 0) ThrowNoMatch();
    return index;
}

// Returns a negative index on a miss so that FindIndex can refresh and try again. An object that
// is not a Component is an error at once, since no refresh could make it match.
LONG ColComponents::Locate(const VARIANT& key) {
    CDmiKey k(key);
    LONG index = -1;
    if (k.IsString()) {
        const CString text = k.Text();
        const LONG named = FindFirst([&](LPDISPATCH p) {
            Component* c = OwnObject<Component>(p);
            // Component names match without regard to case, unlike the names in the attribute and
            // group collections.
            return c && rwd::equal_no_case(static_cast<LPCSTR>(c->GetNameText()), static_cast<LPCSTR>(text));
        });
        // The name is turned into an id and the id is looked up again, so the result is the first
        // element with that id.
        if (named >= 0) index = FindById(ElementAs<Component>(named)->GetIdValue());
    } else if (k.IsObject()) {
        Component* given = OwnObject<Component>(k.Object());
        if (!given) ThrowHResult(E_INVALIDARG);
        index = FindById(given->GetIdValue());
    } else {
        index = FindById(k.Integer());
    }
    return index;
}

// Fills before counting. The other methods call the base version directly, because they want the
// count as it stands and no read of the machine.
LONG ColComponents::GetCount() {
    FillIfNeeded();
    return CDmiCollection::GetCount();
}

// An object is only appended to this array, while a string makes the machine install a component.
// Both return the resulting count.
LONG ColComponents::Add(const VARIANT& item) {
    CDmiKey k(item);
    if (k.IsObject()) {
        LPDISPATCH given = k.Object();
        if (!given) ThrowHResult(E_INVALIDARG);
        if (!OwnObject<Component>(given)) return CDmiCollection::GetCount();
        // DmiDispatchOf supplies a reference, which the array takes over.
        return AppendTakingReference(DmiDispatchOf(given));
    }
    if (!k.IsString()) ThrowHResult(E_INVALIDARG);
    // A string is a component MIF only for a bound collection.
    auto* machine = dynamic_cast<CDmiMachineNode*>(m_ownerNode.get());
    // Without a machine node as owner there is nowhere to install, so the string is ignored and
    // the count stays the same.
    if (!machine) return CDmiCollection::GetCount();
    BOOL installed = FALSE;
    try {
        machine->AddComponent(k.Text());
        installed = TRUE;
    } catch (CException* e) {
        // Whatever the engine reported is dropped; the caller gets E_ACCESSDENIED for each failure
        // of this kind.
        e->Delete();
    }
    if (!installed) ThrowHResult(E_ACCESSDENIED);
    // Rebuilds every element from the machine, so objects that were added by hand are no longer in
    // the collection afterwards.
    Reload();
    return CDmiCollection::GetCount();
}

LONG ColComponents::Remove(const VARIANT& key) {
    // The fill must come before the lookup: FindIndex does not fill, and its second look needs a
    // list that has been read.
    FillIfNeeded();
    const LONG index = FindIndex(key);
    // The element leaves the array; its reference is let go last.
    IDispatchPtr element = std::move(m_elements[static_cast<size_t>(index)]);
    m_elements.erase(m_elements.begin() + index);

    Component* component = OwnObject<Component>(element);
    auto* machine = dynamic_cast<CDmiMachineNode*>(m_ownerNode.get());
    // An unbound component, or a collection without a machine, loses only its array entry; nothing
    // is deleted on the machine.
    if (!machine || !component || !component->IsBound()) return CDmiCollection::GetCount();
    BOOL deleted = FALSE;
    try {
        machine->DeleteComponent(static_cast<DWORD>(component->GetIdValue()));
        deleted = TRUE;
    } catch (CException* e) {
        e->Delete();
    }
    // Runs whether or not the deletion worked, and before the error is thrown, so a component the
    // machine kept is listed again.
    Reload();
    if (!deleted) ThrowHResult(E_ACCESSDENIED);
    return CDmiCollection::GetCount();
}

void ColComponents::RemoveAll() {
    FillIfNeeded();
    auto* machine = dynamic_cast<CDmiMachineNode*>(m_ownerNode.get());
    if (machine) {
        // The provider's own component (id 1) is never deleted.
        const std::vector<IDispatchPtr> elements = m_elements;
        // The loop walks a copy because Reload empties m_elements on a failure; the copy also
        // keeps the components alive until the loop is left.
        for (const IDispatchPtr& p : elements) {
            Component* component = OwnObject<Component>(p);
            if (!component || !component->IsBound() || component->GetIdValue() == 1) continue;
            BOOL deleted = FALSE;
            try {
                machine->DeleteComponent(static_cast<DWORD>(component->GetIdValue()));
                deleted = TRUE;
            } catch (CException* e) {
                e->Delete();
            }
            if (!deleted) {
                // Deletions already made stand. With ids 1, 2 and 3 where 3 is refused, 1 is
                // skipped, 2 is deleted, and the list is read again before the error goes out.
                Reload();
                ThrowHResult(E_ACCESSDENIED);
            }
        }
    }
    ReleaseAll();
    // Reading again brings back what the machine still has, such as component 1, so the count need
    // not be zero after RemoveAll.
    if (machine) Reload();
}

LPDISPATCH ColComponents::GetItem(const VARIANT& key) {
    FillIfNeeded();
    return ItemAt(FindIndex(key));
}

LPUNKNOWN ColComponents::GetNewEnum() {
    FillIfNeeded();
    return NewEnum();
}

void ColComponents::Serialize(CArchive& ar) {
    // The minimum works out at 4 + 12 + 4 = 20 bytes per element.
    SerializeElementsOf<Component>(ar, kMinComponentRecord);
}

DMI_IMPLEMENT_GET_CLASS_ID(ColComponents)

BEGIN_DISPATCH_MAP(ColComponents, CDmiCollection)
    DMI_DISP_PROPERTY_EX_ID(ColComponents, "Count", 1, GetCount, SetNotSupported, VT_I4)
    DMI_DISP_FUNCTION_ID(ColComponents, "Remove", 2, Remove, VT_I4, VTS_VARIANT)
    DMI_DISP_FUNCTION_ID(ColComponents, "RemoveAll", 3, RemoveAll, VT_EMPTY, VTS_NONE)
    DMI_DISP_FUNCTION_ID(ColComponents, "Add", 4, Add, VT_I4, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(ColComponents, "Item", 5, GetItem, SetNotSupported, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(ColComponents, "_Item", 0, GetItem, SetNotSupported, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_EX_ID(ColComponents, "_NewEnum", DISPID_NEWENUM, GetNewEnum, SetNotSupported, VT_UNKNOWN)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(ColComponents, CDmiCollection)
    INTERFACE_PART(ColComponents, DIID_IColComponents, Dispatch)
    INTERFACE_PART(ColComponents, IID_IDualColComponents, DualColComponents)
    INTERFACE_PART(ColComponents, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(ColComponents, IID_IDualColComponents)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(ColComponents, DualColComponents)
DELEGATE_DUAL_INTERFACE(ColComponents, DualColComponents)

DMI_DUAL_LONG_GET(ColComponents, DualColComponents, IID_IDualColComponents, Count, GetCount)

DMI_DUAL_METHOD(ColComponents, DualColComponents, IID_IDualColComponents, Add, (VARIANT AddItem,
    LONG* pCount), pCount, pThis->Add(AddItem))

DMI_DUAL_METHOD(ColComponents, DualColComponents, IID_IDualColComponents, Remove, (VARIANT RemoveItem,
    LONG* pCount), pCount, pThis->Remove(RemoveItem))

DMI_DUAL_CALL(ColComponents, DualColComponents, IID_IDualColComponents, RemoveAll, (), pThis->RemoveAll())

DMI_DUAL_OBJECT_METHOD(ColComponents, DualColComponents, IID_IDualColComponents, get_Item, (VARIANT varComp,
    IDualComponent** ppComponent), ppComponent, pThis->GetItem(varComp), IID_IDualComponent, FALSE)

DMI_DUAL_NEW_ENUM(ColComponents, DualColComponents, IID_IDualColComponents, GetNewEnum)

STDMETHODIMP ColComponents::XDualColComponents::get__Item(VARIANT varComp, IDualComponent** ppComponent) {
    // The default member gives the same result as Item.
    return get_Item(varComp, ppComponent);
}
