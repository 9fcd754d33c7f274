// DMIComponent.
#include "automation/component.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/col_groups.h"
#include "automation/col_languages.h"
#include "automation/collection.h"
#include "automation/dual_collections.h"
#include "automation/path_read.h"
#include "automation/persist.h"

namespace {

// The path of a node whose path cannot be built.
constexpr const char* kUnknownPath = "Unknown Path";

}  // namespace

IMPLEMENT_DYNCREATE(Component, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(Component, DMIComponent)

Component::Component()
    : m_nId(-1), m_bExactMatch(FALSE), m_bGroupsPresent(FALSE), m_pGroups(nullptr), m_pLanguages(nullptr),
      m_node() {
    // A new component starts detached, with id -1 and no node, and stays editable until Attach
    // gives it one.
    EnableAutomation();
    AfxOleLockApp();
}

Component::~Component() {
    // These are the component's own references; a client that got a collection from GetGroups or
    // GetLanguages holds another and can keep using it.
    DmiReleaseTarget(m_pGroups);
    m_pGroups = nullptr;
    m_node.reset();
    DmiReleaseTarget(m_pLanguages);
    m_pLanguages = nullptr;
    AfxOleUnlockApp();
}

// ---- Owners' operations ----

BOOL Component::Attach(CDmiComponentNode* pNode) {
    if (!pNode) return FALSE;
    // The values are copied from the node here, so the simple properties are later answered from
    // these fields without asking the node again.
    m_nId = static_cast<LONG>(pNode->GetId());
    m_bExactMatch = FALSE;
    m_strName = pNode->GetName();
    m_strDescription = pNode->GetDescription();
    // A node kept before (an owner attaching twice) is let go rather than leaked.
    m_node = Ref<CDmiComponentNode>::Share(pNode);
    // A path that cannot be built does not fail the attachment: the placeholder text is stored and
    // the result is still TRUE. MFC exceptions are caught by pointer and must be deleted, hence
    // the separate handler.
    try {
        m_strPath = pNode->GetPath();
    } catch (CException* e) {
        e->Delete();
        m_strPath = kUnknownPath;
    } catch (...) {
        m_strPath = kUnknownPath;
    }
    return TRUE;
}

BOOL Component::AttachToNode(CDmiNode* pNode) {
    // Both the reported kind and the real type must fit before Attach is called, so a refused node
    // leaves the component unchanged.
    if (!pNode || pNode->GetKind() != DMI_NODE_COMPONENT) return FALSE;
    auto* component = dynamic_cast<CDmiComponentNode*>(pNode);
    if (!component) return FALSE;
    return Attach(component);
}

// ---- Properties ----

void Component::CheckDetached() const {
    // Once a node is held, the properties mirror it and cannot be edited. The setters call this
    // before they assign, so a refused change leaves the old value in place.
    if (m_node) AfxThrowOleException(E_ACCESSDENIED);
}

void Component::SetId(LONG id) {
    CheckDetached();
    m_nId = id;
}

void Component::SetName(LPCSTR name) {
    CheckDetached();
    m_strName = name;
}

void Component::SetPragma(LPCSTR pragma) {
    CheckDetached();
    m_strPragma = pragma;
}

void Component::SetDescription(LPCSTR description) {
    CheckDetached();
    m_strDescription = description;
}

void Component::SetExactMatch(BOOL exactMatch) {
    CheckDetached();
    m_bExactMatch = exactMatch;
}

LPDISPATCH Component::GetGroups() {
    // The collection is made on the first request and the same one is returned afterwards, so
    // clients share one list.
    if (!m_pGroups) {
        auto* groups = new ColGroups();
        if (m_node) {
            HRESULT hr = groups->AttachNode(m_node.get());
            if (FAILED(hr)) {
                // The new collection is not yet stored in the member, so it has to be released
                // here; the next get then starts afresh, unlike after a failed fill.
                DmiReleaseTarget(groups);
                AfxThrowOleException(hr);
            }
            // A failed first fill is reported once and not tried again: the collection made stays
            // (empty; groups present stays FALSE) and later gets return it without listing.
            m_pGroups = groups;
            m_bGroupsPresent = groups->FillFromNode();
        } else {
            // Without a node there is nothing to list, but the flag is set so that Serialize
            // writes out whatever the client adds to this collection.
            m_bGroupsPresent = TRUE;
        }
        m_pGroups = groups;
    }
    // TRUE adds a reference for the caller, and the member keeps its own.
    return m_pGroups->GetIDispatch(TRUE);
}

void Component::SetGroups(LPDISPATCH pGroups) {
    CheckDetached();
    ColGroups* groups = nullptr;
    if (pGroups) {
        groups = CDmiCollection::OwnObject<ColGroups>(pGroups);
        // An object that is not this library's ColGroups is refused before anything is released,
        // so the current collection stays.
        if (!groups) AfxThrowOleException(E_INVALIDARG);
        // Called only for the reference it adds. It must come before the release below: when the
        // client passes the collection already held, releasing first could destroy it.
        groups->GetIDispatch(TRUE);
    }
    // With a null argument the member simply ends up null, and the next GetGroups makes a new
    // collection.
    DmiReleaseTarget(m_pGroups);
    m_pGroups = groups;
}

LPDISPATCH Component::GetLanguages() {
    // Made on first use like the groups, but with no presence flag, because Serialize does not
    // write languages. A detached component gets an empty collection.
    if (!m_pLanguages) {
        auto* languages = new ColLanguages();
        if (m_node) {
            HRESULT hr = languages->AttachNode(m_node.get());
            if (FAILED(hr)) {
                // As with the groups, nothing is stored yet, so the collection is released here
                // and a later get tries again.
                DmiReleaseTarget(languages);
                AfxThrowOleException(hr);
            }
            // As for the groups: a failed first listing is reported once, the empty collection stays.
            m_pLanguages = languages;
            languages->FillFromNode();
        }
        m_pLanguages = languages;
    }
    return m_pLanguages->GetIDispatch(TRUE);
}

// ---- Read and Write ----

BOOL Component::Read(const VARIANT& varReadParm, const VARIANT& varReadMask) {
    // The hooks give the shared reader the parts that depend on this class: whether a node is
    // bound, how to load from an archive, and how to attach by path. They capture this as a raw
    // pointer, so they must not be kept beyond the call.
    DmiReadHooks hooks;
    hooks.isAttached = [this] { return IsBound(); };
    hooks.load = [this](CArchive& ar) { Serialize(ar); };
    hooks.attachPath = [this](const CString& path) {
        // AttachToNode has the last word on the node found, so a path leading to something other
        // than a component is refused.
        return DmiAttachByPath(path, [this](CDmiNode* node) { return AttachToNode(node); });
    };
    return DmiFramedRead(varReadParm, varReadMask, hooks);
}

BOOL Component::Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask) {
    // The same Serialize serves both directions; the archive's own mode picks the branch.
    return DmiFramedWrite(varWriteParm, varWriteMask, [this](CArchive& ar) { Serialize(ar); });
}

void Component::Serialize(CArchive& ar) {
    // The order of the fields is the stored format: the loading branch below must read them in
    // exactly this sequence, so a change to one side needs the same change in the other.
    if (ar.IsStoring()) {
        DmiStoreTag(ar, DMI_TAG_CMP1);
        DmiStoreInt(ar, m_bGroupsPresent);
        DmiStoreInt(ar, m_nId);
        DmiStoreInt(ar, m_bExactMatch);
        DmiStoreText(ar, m_strName);
        DmiStoreText(ar, m_strPragma);
        DmiStoreText(ar, m_strDescription);
        DmiStoreText(ar, m_strPath);
        if (m_bGroupsPresent) {
            // The flag can be set while no collection exists, for example after GetGroups on a
            // detached component followed by SetGroups with null. A zero count is then written,
            // because the loading side expects a list whenever the flag is nonzero.
            if (m_pGroups)
                m_pGroups->Serialize(ar);
            else
                DmiStoreCount(ar, 0);
        }
        return;
    }
    // Checked before the first read, so that stored values are not loaded over those taken from a
    // node.
    DmiCheckDetached(IsBound());
    DmiLoadTag(ar, DMI_TAG_CMP1);
    // A partly loaded object keeps what was read.
    m_bGroupsPresent = DmiLoadInt(ar);
    m_nId = DmiLoadInt(ar);
    m_bExactMatch = DmiLoadInt(ar);
    m_strName = DmiLoadText(ar);
    m_strPragma = DmiLoadText(ar);
    m_strDescription = DmiLoadText(ar);
    m_strPath = DmiLoadText(ar);
    if (m_bGroupsPresent) {
        // The reference from creation belongs to the component and is released in the destructor.
        if (!m_pGroups) m_pGroups = new ColGroups();
        m_pGroups->Serialize(ar);
    }
}

DMI_IMPLEMENT_GET_CLASS_ID(Component)

// ---- Maps ----

BEGIN_DISPATCH_MAP(Component, CCmdTarget)
    DMI_DISP_PROPERTY_EX_ID(Component, "id", DispidComponent::id, GetId, SetId, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(Component, "Name", DispidComponent::Name, GetName, SetName, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Component, "Pragma", DispidComponent::Pragma, GetPragma, SetPragma, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Component, "Description", DispidComponent::Description, GetDescription, SetDescription,
                            VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Component, "Path", DispidComponent::Path, GetPath, SetNotSupported, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Component, "Groups", DispidComponent::Groups, GetGroups, SetGroups, VT_DISPATCH)
    DMI_DISP_PROPERTY_EX_ID(Component, "ExactMatch", DispidComponent::ExactMatch, GetExactMatch, SetExactMatch,
                            VT_BOOL)
    DMI_DISP_PROPERTY_EX_ID(Component, "Languages", DispidComponent::Languages, GetLanguages, SetNotSupported,
                            VT_DISPATCH)
    DMI_DISP_FUNCTION_ID(Component, "Read", DispidComponent::Read, Read, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
    DMI_DISP_FUNCTION_ID(Component, "Write", DispidComponent::Write, Write, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(Component, CCmdTarget)
    INTERFACE_PART(Component, DIID_IComponent, Dispatch)
    INTERFACE_PART(Component, IID_IDualComponent, DualComponent)
    INTERFACE_PART(Component, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(Component, IID_IDualComponent)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(Component, DualComponent)
DELEGATE_DUAL_INTERFACE(Component, DualComponent)

// ---- The dual interface ----

STDMETHODIMP Component::XDualComponent::put__id(LONG id) { return put_id(id); }
// The underscore pair forwards to the id pair, so both names share one implementation.
STDMETHODIMP Component::XDualComponent::get__id(LONG* pId) { return get_id(pId); }

// The macros name the same member functions as the dispatch map, so a bound component refuses
// changes through either interface.
DMI_DUAL_LONG_PUT(Component, DualComponent, IID_IDualComponent, id, SetId)

DMI_DUAL_LONG_GET(Component, DualComponent, IID_IDualComponent, id, GetId)

DMI_DUAL_TEXT_PUT(Component, DualComponent, IID_IDualComponent, Name, SetName)

DMI_DUAL_TEXT_GET(Component, DualComponent, IID_IDualComponent, Name, GetName)

DMI_DUAL_TEXT_PUT(Component, DualComponent, IID_IDualComponent, Pragma, SetPragma)

DMI_DUAL_TEXT_GET(Component, DualComponent, IID_IDualComponent, Pragma, GetPragma)

DMI_DUAL_TEXT_PUT(Component, DualComponent, IID_IDualComponent, Description, SetDescription)

DMI_DUAL_TEXT_GET(Component, DualComponent, IID_IDualComponent, Description, GetDescription)

DMI_DUAL_TEXT_GET(Component, DualComponent, IID_IDualComponent, Path, GetPath)

DMI_DUAL_OBJECT_GET(Component, DualComponent, IID_IDualComponent, Groups, GetGroups, IDualColGroups,
    IID_IDualColGroups)

DMI_DUAL_OBJECT_PUTREF(Component, DualComponent, IID_IDualComponent, Groups, SetGroups, IDualColGroups)

// The stored flag travels as its low 16 bits (not VARIANT_TRUE).
STDMETHODIMP Component::XDualComponent::get_ExactMatch(VARIANT_BOOL* pExactMatch) {
    // Recovers pThis, the outer component, from the nested interface object; the lines below
    // depend on it.
    METHOD_PROLOGUE(Component, DualComponent)
    if (!pExactMatch) return E_POINTER;
    // For example, a stored 1 is returned as 1, and a stored -1 is masked to 0xFFFF, which as a
    // 16-bit value is VARIANT_TRUE.
    return DmiDualCall(pThis, IID_IDualComponent, [&] {
        *pExactMatch = static_cast<VARIANT_BOOL>(static_cast<unsigned>(pThis->GetExactMatch()) & 0xFFFFu);
    });
}

// The cast keeps the number rather than reducing it to 0 or 1: VARIANT_TRUE is stored as -1 and
// reads back as VARIANT_TRUE.
DMI_DUAL_CALL(Component, DualComponent, IID_IDualComponent, put_ExactMatch, (VARIANT_BOOL exactMatch),
    pThis->SetExactMatch(static_cast<BOOL>(exactMatch)))

DMI_DUAL_OBJECT_GET(Component, DualComponent, IID_IDualComponent, Languages, GetLanguages, IDualColLanguages,
    IID_IDualColLanguages)

DMI_DUAL_METHOD(Component, DualComponent, IID_IDualComponent, Read, (VARIANT varReadParm,
    VARIANT varReadMask, VARIANT_BOOL* pResult), pResult, pThis->Read(varReadParm,
    varReadMask) ? VARIANT_TRUE : VARIANT_FALSE)

DMI_DUAL_METHOD(Component, DualComponent, IID_IDualComponent, Write, (VARIANT varWriteParm,
    VARIANT varWriteMask, VARIANT_BOOL* pResult), pResult, pThis->Write(varWriteParm,
    varWriteMask) ? VARIANT_TRUE : VARIANT_FALSE)
