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

IMPLEMENT_DYNCREATE(ColComponents, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(ColComponents, DMIComponents)

ColComponents::ColComponents() : m_pList(nullptr), m_bNotFilled(TRUE) {}

ColComponents::~ColComponents() {
    // The elements first, then the owner node and the kept list.
    ReleaseAll();
    if (m_pOwnerNode) m_pOwnerNode->Release();
    m_pOwnerNode = nullptr;
    ReleaseList();
}

void ColComponents::ReleaseList() {
    CDmiNodeArray* list = m_pList;
    m_pList = nullptr;
    if (list) list->Release();
}

void ColComponents::FillIfNeeded() {
    if (!IsBound() || !m_bNotFilled) return;
    m_bNotFilled = FALSE;
    FillFromOwner(FALSE);
}

void ColComponents::Reload() {
    ReleaseAll();
    ReleaseList();
    if (!IsBound()) return;
    m_bNotFilled = FALSE;
    FillFromOwner(TRUE);
}

void ColComponents::FillFromOwner(BOOL bRefresh) {
    DWORD code = 0;
    try {
        if (bRefresh) m_pOwnerNode->Refresh();
        CDmiNodeArray* list = m_pOwnerNode->GetChildren();
        ReleaseList();
        m_pList = list;
        AppendComponentsOf(list);
        return;
    } catch (CDmiException* e) {
        code = e->GetErrorCode();
        e->Delete();
    }
    DmiThrowDispatchException(code, IDS_DMI_COMPONENTS_ENUM);
}

void ColComponents::AppendComponentsOf(CDmiNodeArray* pList) {
    if (!pList) return;
    for (CDmiNode* node = pList->FirstChild(); node; node = pList->NextChild()) {
        auto held = Ref<CDmiNode>::Adopt(node);
        auto* componentNode = dynamic_cast<CDmiComponentNode*>(node);
        if (!componentNode) continue;
        auto* component = new Component();
        try {
            component->Attach(componentNode);
        } catch (...) {
            component->InternalRelease();
            throw;
        }
        AppendTakingReference(component->GetIDispatch(FALSE));
    }
}

LONG ColComponents::FindById(LONG id) const {
    return FindFirst([&](LPDISPATCH p) {
        Component* c = OwnObject<Component>(p);
        return c && c->GetIdValue() == id;
    });
}

LONG ColComponents::FindIndex(const VARIANT& key) {
    CDmiKey k(key);
    LONG index = -1;
    if (k.IsString()) {
        const CString text = k.Text();
        const LONG named = FindFirst([&](LPDISPATCH p) {
            Component* c = OwnObject<Component>(p);
            return c && rwd::equal_no_case(static_cast<LPCSTR>(c->GetNameText()), static_cast<LPCSTR>(text));
        });
        if (named >= 0) index = FindById(ElementAs<Component>(named)->GetIdValue());
    } else if (k.IsObject()) {
        Component* given = OwnObject<Component>(k.Object());
        if (!given) ThrowHResult(E_INVALIDARG);
        index = FindById(given->GetIdValue());
    } else {
        index = FindById(k.Integer());
    }
    if (index < 0) ThrowNoMatch();
    return index;
}

LONG ColComponents::GetCount() {
    FillIfNeeded();
    return CDmiCollection::GetCount();
}

LONG ColComponents::Add(const VARIANT& item) {
    CDmiKey k(item);
    if (k.IsObject()) {
        LPDISPATCH given = k.Object();
        if (!given) ThrowHResult(E_INVALIDARG);
        if (!OwnObject<Component>(given)) return CDmiCollection::GetCount();
        return AppendTakingReference(DmiDispatchOf(given));
    }
    if (!k.IsString()) ThrowHResult(E_INVALIDARG);
    // A string is a component MIF only for a bound collection.
    auto* machine = dynamic_cast<CDmiMachineNode*>(m_pOwnerNode);
    if (!machine) return CDmiCollection::GetCount();
    BOOL installed = FALSE;
    try {
        machine->AddComponent(k.Text());
        installed = TRUE;
    } catch (CException* e) {
        e->Delete();
    }
    if (!installed) ThrowHResult(E_ACCESSDENIED);
    Reload();
    return CDmiCollection::GetCount();
}

LONG ColComponents::Remove(const VARIANT& key) {
    FillIfNeeded();
    const LONG index = FindIndex(key);
    // The element leaves the array; its reference is let go last.
    LPDISPATCH element = m_elements[static_cast<size_t>(index)];
    m_elements.erase(m_elements.begin() + index);
    struct Release {
        LPDISPATCH p;
        ~Release() { p->Release(); }
    } release{element};

    Component* component = OwnObject<Component>(element);
    auto* machine = dynamic_cast<CDmiMachineNode*>(m_pOwnerNode);
    if (!machine || !component || !component->IsBound()) return CDmiCollection::GetCount();
    BOOL deleted = FALSE;
    try {
        machine->DeleteComponent(static_cast<DWORD>(component->GetIdValue()));
        deleted = TRUE;
    } catch (CException* e) {
        e->Delete();
    }
    Reload();
    if (!deleted) ThrowHResult(E_ACCESSDENIED);
    return CDmiCollection::GetCount();
}

void ColComponents::RemoveAll() {
    FillIfNeeded();
    auto* machine = dynamic_cast<CDmiMachineNode*>(m_pOwnerNode);
    if (machine) {
        // The provider's own component (id 1) is never deleted.
        const std::vector<LPDISPATCH> elements = m_elements;
        for (LPDISPATCH p : elements) {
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
                Reload();
                ThrowHResult(E_ACCESSDENIED);
            }
        }
    }
    ReleaseAll();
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

STDMETHODIMP ColComponents::XDualColComponents::get_Count(LONG* pCount) {
    METHOD_PROLOGUE(ColComponents, DualColComponents)
    if (!pCount) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualColComponents, [&] { *pCount = pThis->GetCount(); });
}

STDMETHODIMP ColComponents::XDualColComponents::Add(VARIANT AddItem, LONG* pCount) {
    METHOD_PROLOGUE(ColComponents, DualColComponents)
    if (!pCount) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualColComponents, [&] { *pCount = pThis->Add(AddItem); });
}

STDMETHODIMP ColComponents::XDualColComponents::Remove(VARIANT RemoveItem, LONG* pCount) {
    METHOD_PROLOGUE(ColComponents, DualColComponents)
    if (!pCount) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualColComponents, [&] { *pCount = pThis->Remove(RemoveItem); });
}

STDMETHODIMP ColComponents::XDualColComponents::RemoveAll() {
    METHOD_PROLOGUE(ColComponents, DualColComponents)
    return DmiDualCall(pThis, IID_IDualColComponents, [&] { pThis->RemoveAll(); });
}

STDMETHODIMP ColComponents::XDualColComponents::get_Item(VARIANT varComp, IDualComponent** ppComponent) {
    METHOD_PROLOGUE(ColComponents, DualColComponents)
    if (!ppComponent) return E_POINTER;
    *ppComponent = nullptr;
    return DmiDualCall(pThis, IID_IDualColComponents, [&] {
        return DmiDualReturnObject(pThis->GetItem(varComp), IID_IDualComponent,
                                   reinterpret_cast<void**>(ppComponent), FALSE);
    });
}

STDMETHODIMP ColComponents::XDualColComponents::get__NewEnum(IUnknown** ppEnum) {
    METHOD_PROLOGUE(ColComponents, DualColComponents)
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return DmiDualCall(pThis, IID_IDualColComponents, [&] { *ppEnum = pThis->GetNewEnum(); });
}

STDMETHODIMP ColComponents::XDualColComponents::get__Item(VARIANT varComp, IDualComponent** ppComponent) {
    return get_Item(varComp, ppComponent);
}
