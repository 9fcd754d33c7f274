// DMIGroup.
#include "automation/group.h"

#include "automation/attribute.h"
#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/col_attributes.h"
#include "automation/col_rows.h"
#include "automation/path_read.h"
#include "automation/persist.h"
#include "dmi/status.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_value.h"

namespace {

// An engine failure reported as the DMI status it carries (0x80040200 + status on the dual
// interface), with the engine's text for that status.
[[noreturn]] void RaiseEngineStatus(CDmiException* e) {
    // The code is copied out first because Delete may free the exception, and the throw below
    // still needs it.
    const DWORD code = e->GetErrorCode();
    e->Delete();
    DmiThrowDispatchException(code, CDmiException::MessageIdOf(code));
}

// A collection's part of the record; one never made is written as an empty one.
void StoreCollection(CArchive& ar, CDmiCollection* pCollection) {
    // The null case arises when a client reads Rows, which sets the presence flag, and then puts
    // NULL: the flag still promises a collection, so a count of 0 has to follow in the record.
    if (pCollection)
        pCollection->Serialize(ar);
    else
        DmiStoreCount(ar, 0);
}

// The collection of class T behind a putref's pointer (NULL for NULL); E_INVALIDARG for an object
// that is not one.
template <class T>
T* CollectionOf(LPDISPATCH p) {
    if (!p) return nullptr;
    // A foreign object that merely implements the interface has no T behind it. It is refused
    // here, before Replace has touched the kept pointer.
    T* own = CDmiCollection::OwnObject<T>(p);
    if (!own) AfxThrowOleException(E_INVALIDARG);
    return own;
}

// Keeps pNew (a reference of its own) in place of *ppKept.
template <class T>
void Replace(T** ppKept, T* pNew) {
    // The new object is referenced before the old one is released, so putting back the collection
    // already kept takes its count from 1 to 2 and back to 1. The other order would reach 0 and
    // destroy it.
    if (pNew) pNew->InternalAddRef();
    T* old = *ppKept;
    *ppKept = pNew;
    // Released last, when the member already points at the new object, so nothing run by the
    // release can find the old pointer there.
    if (old) old->InternalRelease();
}

}  // namespace

IMPLEMENT_DYNCREATE(Group, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(Group, DMIGroup)

Group::Group()
    : m_nId(0), m_bIsTable(FALSE), m_bRowsPresent(FALSE), m_bAttributesPresent(FALSE), m_bKeysPresent(FALSE),
      m_pRows(nullptr), m_pAttributes(nullptr), m_pKeys(nullptr) {
    // The three collections start out null and are made on first use by their getters, by loading
    // a record, or supplied by a client through a put.
    EnableAutomation();
    AfxOleLockApp();
}

Group::~Group() {
    // Each non-null pointer owns one reference. A client that still holds a collection keeps it
    // alive past the group, as only the group's share is given up here.
    if (m_pRows) m_pRows->InternalRelease();
    if (m_pAttributes) m_pAttributes->InternalRelease();
    if (m_pKeys) m_pKeys->InternalRelease();
    m_node.reset();
    m_pRows = nullptr;
    m_pAttributes = m_pKeys = nullptr;
    // Comes last, after the collections and the node are let go, since the server may unload once
    // the final lock is gone.
    AfxOleUnlockApp();
}

// ---- Attach ----

BOOL Group::Attach(CDmiGroupNode* pNode) {
    if (!pNode) return FALSE;
    const LONG id = static_cast<LONG>(pNode->GetId());
    // A group with keys counts as a table, and GetKeys relies on this flag to decide whether to
    // ask the node for key attributes.
    const BOOL isTable = pNode->HasKeys() ? TRUE : FALSE;
    const CString classString = pNode->GetClassString();
    const CString name = pNode->GetName();
    const CString description = pNode->GetDescription();
    const CString path = pNode->GetPath();  // its failure leaves the object as it was
    m_nId = id;
    m_bIsTable = isTable;
    m_strClassString = classString;
    m_strName = name;
    m_strDescription = description;
    m_strPath = path;
    // Sharing the node binds the group: CheckUnbound now makes the property and collection setters
    // throw, and the getters fill new collections from this node.
    m_node = Ref<CDmiGroupNode>::Share(pNode);
    return TRUE;
}

BOOL Group::AttachResolved(CDmiNode* pNode) {
    // A null node or one of another kind gives FALSE without touching the group. Read uses this
    // result when it attaches by path.
    if (!pNode || pNode->GetKind() != DMI_NODE_GROUP) return FALSE;
    auto* group = dynamic_cast<CDmiGroupNode*>(pNode);
    return group ? Attach(group) : FALSE;
}

void Group::CheckUnbound() const {
    // Each setter calls this before it stores anything, so a refused put leaves the old value in
    // place. The getters have no such check and work either way.
    if (m_node) AfxThrowOleException(E_ACCESSDENIED);
}

// ---- Properties ----

void Group::SetId(LONG id) {
    CheckUnbound();
    m_nId = id;
}

void Group::SetName(LPCSTR name) {
    CheckUnbound();
    m_strName = name;
}

void Group::SetPragma(LPCSTR pragma) {
    CheckUnbound();
    m_strPragma = pragma;
}

void Group::SetDescription(LPCSTR description) {
    CheckUnbound();
    m_strDescription = description;
}

void Group::SetPath(LPCSTR path) {
    CheckUnbound();
    m_strPath = path;
}

void Group::SetClassString(LPCSTR classString) {
    CheckUnbound();
    m_strClassString = classString;
}

void Group::SetIsTable(BOOL isTable) {
    CheckUnbound();
    // Any nonzero value means a table: the dual put passes a VARIANT_BOOL, so VARIANT_TRUE arrives
    // as -1, while Attach stores 1. Test it for nonzero, not against TRUE.
    m_bIsTable = isTable;
}

// ---- Collections ----

LPDISPATCH Group::GetRows() {
    // Made once and then kept, so later reads return the same collection along with whatever a
    // client has done to it.
    if (!m_pRows) {
        auto* rows = new ColRows();
        // An unbound group hands out an empty collection for the client to fill; a bound one ties
        // the collection to the node first.
        if (m_node) {
            const HRESULT hr = rows->AttachNode(m_node.get());
            if (FAILED(hr)) {
                // Gives up the creation reference, the only one so far, which destroys the
                // collection. m_pRows is still null, so the next read tries again.
                rows->InternalRelease();
                AfxThrowOleException(hr);
            }
        }
        m_pRows = rows;
        // Tells Serialize to put the rows into the record; until rows have been read or loaded,
        // the record carries none.
        m_bRowsPresent = TRUE;
    }
    // TRUE adds a reference for the caller, apart from the one the group keeps.
    return m_pRows->GetIDispatch(TRUE);
}

void Group::SetRows(LPDISPATCH pRows) {
    CheckUnbound();
    // The pointer is checked by CollectionOf before Replace runs, and NULL simply clears the kept
    // collection.
    Replace(&m_pRows, CollectionOf<ColRows>(pRows));
}

void Group::FillAttributes(Attributes* pCollection, CDmiValueArray* pList) {
    // Takes over the caller's reference to the list, which is why the getters can pass the node's
    // result straight in and every exit still releases it. A null list leaves the collection
    // empty.
    auto list = Ref<CDmiValueArray>::Adopt(pList);
    if (!list) return;
    for (auto entry = Ref<CDmiNode>::Adopt(list->FirstChild()); entry; entry = Ref<CDmiNode>::Adopt(list->NextChild())) {
        // Entries that are not attribute values are skipped, so the collection can end up shorter
        // than the list.
        auto* value = dynamic_cast<CDmiAttributeValue*>(entry.get());
        if (!value) continue;
        auto* attribute = new CAttribute();
        IDispatchPtr made(attribute->GetIDispatch(FALSE), false);  // the creation reference
        // If this throws, made still owns the creation reference and releases the new attribute
        // while the stack unwinds.
        attribute->Attach(value, nullptr, 0);
        pCollection->AppendElement(made);  // the collection holds it now
    }
}

LPDISPATCH Group::GetAttributes() {
    if (!m_pAttributes) {
        auto* attributes = new Attributes();
        // With no node there is nothing to fetch that could fail, so the empty collection is kept
        // at once and its creation reference becomes the group's.
        if (!m_node) {
            m_pAttributes = attributes;
            m_bAttributesPresent = TRUE;
        } else {
            IDispatchPtr made(attributes->GetIDispatch(FALSE), false);  // the creation reference
            // A failure anywhere in here leaves m_pAttributes null, and made destroys the
            // half-filled collection, so a later read starts afresh.
            try {
                const HRESULT hr = attributes->AttachNode(m_node.get());
                // This throws an OLE exception, which the handler below does not catch; it goes to
                // the caller with hr unchanged.
                if (FAILED(hr)) AfxThrowOleException(hr);
                FillAttributes(attributes, m_node->GetAttributes());
            } catch (CDmiException* e) {
                // This status only adds a trace line; like every other engine failure it is then
                // raised to the client.
                if (e->GetErrorCode() == DMIERR_ILLEGAL_TO_GET) TRACE("Write Only Attribute\n");
                RaiseEngineStatus(e);
            }
            // Stored only once the filling has succeeded, so a client never gets a partly filled
            // collection from the cache.
            m_pAttributes = attributes;
            made.Detach();  // kept by the group
            m_bAttributesPresent = TRUE;
        }
    }
    return m_pAttributes->GetIDispatch(TRUE);
}

void Group::SetAttributes(LPDISPATCH pAttributes) {
    CheckUnbound();
    Replace(&m_pAttributes, CollectionOf<Attributes>(pAttributes));
}

LPDISPATCH Group::GetKeys() {
    if (!m_pKeys) {
        auto* keys = new Attributes();
        // Only a bound table asks the engine for its keys. A bound group without keys, or an
        // unbound one, gets an empty collection that is not tied to a node.
        if (m_node && m_bIsTable) {
            IDispatchPtr made(keys->GetIDispatch(FALSE), false);  // the creation reference
            try {
                const HRESULT hr = keys->AttachNode(m_node.get());
                if (FAILED(hr)) AfxThrowOleException(hr);
                FillAttributes(keys, m_node->GetKeyAttributes());
            } catch (CDmiException* e) {
                RaiseEngineStatus(e);
            }
            made.Detach();  // kept by the group below
        }
        m_pKeys = keys;
        m_bKeysPresent = TRUE;
    }
    return m_pKeys->GetIDispatch(TRUE);
}

void Group::SetKeys(LPDISPATCH pKeys) {
    CheckUnbound();
    Replace(&m_pKeys, CollectionOf<Attributes>(pKeys));
}

// ---- Read, Write and the record ----

BOOL Group::Read(const VARIANT& varReadParm, const VARIANT& varReadMask) {
    DmiReadHooks hooks;
    // The hooks give DmiFramedRead the three things it needs from this class: whether it is bound,
    // how to load a record, and how to attach by path. They capture this and are used within the
    // call.
    hooks.isAttached = [this] { return IsBound(); };
    hooks.load = [this](CArchive& ar) { Serialize(ar); };
    hooks.attachPath = [this](const CString& path) {
        // The path is resolved to a node of whatever kind, and AttachResolved turns down those
        // that are not groups.
        return DmiAttachByPath(path, [this](CDmiNode* pNode) { return AttachResolved(pNode); });
    };
    hooks.checkAttachedFirst = TRUE;
    return DmiFramedRead(varReadParm, varReadMask, hooks);
}

BOOL Group::Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask) {
    // Shares Serialize with Read, so both sides of the record format live in one place. The
    // storing branch has no bound check, so an attached group can be written too.
    return DmiFramedWrite(varWriteParm, varWriteMask, [this](CArchive& ar) { Serialize(ar); });
}

void Group::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        DmiStoreTag(ar, DMI_TAG_GRP1);
        // The three flags go first so that the loader knows which collections follow the text
        // fields. A change to this order has to be made in the loading branch as well.
        DmiStoreInt(ar, m_bRowsPresent);
        DmiStoreInt(ar, m_bAttributesPresent);
        DmiStoreInt(ar, m_bKeysPresent);
        DmiStoreInt(ar, m_nId);
        DmiStoreInt(ar, m_bIsTable);
        DmiStoreText(ar, m_strClassString);
        DmiStoreText(ar, m_strName);
        DmiStoreText(ar, m_strPragma);
        DmiStoreText(ar, m_strDescription);
        DmiStoreText(ar, m_strPath);
        // The collections follow in the order attributes, rows, keys, which differs from the flag
        // order of rows, attributes, keys. With flags 1, 0, 1 the record ends with rows and then
        // keys.
        if (m_bAttributesPresent) StoreCollection(ar, m_pAttributes);
        if (m_bRowsPresent) StoreCollection(ar, m_pRows);
        if (m_bKeysPresent) StoreCollection(ar, m_pKeys);
        return;
    }
    // Checked before the tag is read, so a bound group is dealt with before the archive has moved
    // or a member has changed.
    DmiCheckDetached(IsBound());
    DmiLoadTag(ar, DMI_TAG_GRP1);
    // The whole fixed part is read into locals, so a record cut short within it raises its
    // exception before any member is assigned.
    const LONG rowsPresent = DmiLoadInt(ar);
    const LONG attributesPresent = DmiLoadInt(ar);
    const LONG keysPresent = DmiLoadInt(ar);
    const LONG id = DmiLoadInt(ar);
    const LONG isTable = DmiLoadInt(ar);
    const CString classString = DmiLoadText(ar);
    const CString name = DmiLoadText(ar);
    const CString pragma = DmiLoadText(ar);
    const CString description = DmiLoadText(ar);
    const CString path = DmiLoadText(ar);
    // From here on the group changes. A failure inside one of the collections below comes after
    // these fields have taken their new values.
    m_bRowsPresent = rowsPresent;
    m_bAttributesPresent = attributesPresent;
    m_bKeysPresent = keysPresent;
    m_nId = id;
    m_bIsTable = isTable;
    m_strClassString = classString;
    m_strName = name;
    m_strPragma = pragma;
    m_strDescription = description;
    m_strPath = path;
    if (attributesPresent) {
        // An existing collection is loaded in place, so a client holding it sees the new contents.
        // A new one keeps its creation reference as the group's own, which the destructor
        // releases.
        if (!m_pAttributes) m_pAttributes = new Attributes();
        m_pAttributes->Serialize(ar);
    }
    if (rowsPresent) {
        if (!m_pRows) m_pRows = new ColRows();
        m_pRows->Serialize(ar);
    }
    if (keysPresent) {
        if (!m_pKeys) m_pKeys = new Attributes();
        m_pKeys->Serialize(ar);
    }
}

DMI_IMPLEMENT_GET_CLASS_ID(Group)

// ---- Maps ----

BEGIN_DISPATCH_MAP(Group, CCmdTarget)
    DMI_DISP_PROPERTY_EX_ID(Group, "id", DispidGroup::id, GetId, SetId, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(Group, "Name", DispidGroup::Name, GetName, SetName, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Group, "Pragma", DispidGroup::Pragma, GetPragma, SetPragma, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Group, "Description", DispidGroup::Description, GetDescription, SetDescription, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Group, "Path", DispidGroup::Path, GetPath, SetPath, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Group, "Rows", DispidGroup::Rows, GetRows, SetRows, VT_DISPATCH)
    DMI_DISP_PROPERTY_EX_ID(Group, "Attributes", DispidGroup::Attributes, GetAttributes, SetAttributes, VT_DISPATCH)
    DMI_DISP_PROPERTY_EX_ID(Group, "ClassString", DispidGroup::ClassString, GetClassString, SetClassString, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Group, "IsTable", DispidGroup::IsTable, GetIsTable, SetIsTable, VT_BOOL)
    DMI_DISP_PROPERTY_EX_ID(Group, "Keys", DispidGroup::Keys, GetKeys, SetKeys, VT_DISPATCH)
    DMI_DISP_FUNCTION_ID(Group, "Read", DispidGroup::Read, Read, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
    DMI_DISP_FUNCTION_ID(Group, "Write", DispidGroup::Write, Write, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(Group, CCmdTarget)
    INTERFACE_PART(Group, DIID_IGroup, Dispatch)
    INTERFACE_PART(Group, IID_IDualGroup, DualGroup)
    INTERFACE_PART(Group, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(Group, IID_IDualGroup)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(Group, DualGroup)
DELEGATE_DUAL_INTERFACE(Group, DualGroup)

// ---- The dual interface ----

DMI_DUAL_TEXT_GET(Group, DualGroup, IID_IDualGroup, Name, GetName)
DMI_DUAL_TEXT_PUT(Group, DualGroup, IID_IDualGroup, Name, SetName)
DMI_DUAL_TEXT_GET(Group, DualGroup, IID_IDualGroup, Pragma, GetPragma)
DMI_DUAL_TEXT_PUT(Group, DualGroup, IID_IDualGroup, Pragma, SetPragma)
DMI_DUAL_TEXT_GET(Group, DualGroup, IID_IDualGroup, Description, GetDescription)
DMI_DUAL_TEXT_PUT(Group, DualGroup, IID_IDualGroup, Description, SetDescription)
DMI_DUAL_TEXT_GET(Group, DualGroup, IID_IDualGroup, Path, GetPath)
DMI_DUAL_TEXT_PUT(Group, DualGroup, IID_IDualGroup, Path, SetPath)
DMI_DUAL_TEXT_GET(Group, DualGroup, IID_IDualGroup, ClassString, GetClassString)
DMI_DUAL_TEXT_PUT(Group, DualGroup, IID_IDualGroup, ClassString, SetClassString)

DMI_DUAL_LONG_PUT(Group, DualGroup, IID_IDualGroup, id, SetId)

DMI_DUAL_LONG_GET(Group, DualGroup, IID_IDualGroup, id, GetId)

DMI_DUAL_OBJECT_GET(Group, DualGroup, IID_IDualGroup, Rows, GetRows, IDualColRows, IID_IDualColRows)

DMI_DUAL_OBJECT_PUTREF(Group, DualGroup, IID_IDualGroup, Rows, SetRows, IDualColRows)

DMI_DUAL_OBJECT_GET(Group, DualGroup, IID_IDualGroup, Attributes, GetAttributes, IDualColAttributes,
    IID_IDualColAttributes)

DMI_DUAL_OBJECT_PUTREF(Group, DualGroup, IID_IDualGroup, Attributes, SetAttributes, IDualColAttributes)

DMI_DUAL_CALL(Group, DualGroup, IID_IDualGroup, put_IsTable, (VARIANT_BOOL isTable), pThis->SetIsTable(isTable))

DMI_DUAL_BOOL_GET(Group, DualGroup, IID_IDualGroup, IsTable, GetIsTable)

DMI_DUAL_OBJECT_GET(Group, DualGroup, IID_IDualGroup, Keys, GetKeys, IDualColAttributes, IID_IDualColAttributes)

DMI_DUAL_OBJECT_PUTREF(Group, DualGroup, IID_IDualGroup, Keys, SetKeys, IDualColAttributes)

DMI_DUAL_METHOD(Group, DualGroup, IID_IDualGroup, Read, (VARIANT varReadParm, VARIANT varReadMask,
    VARIANT_BOOL* pResult), pResult, pThis->Read(varReadParm, varReadMask) ? VARIANT_TRUE : VARIANT_FALSE)

DMI_DUAL_METHOD(Group, DualGroup, IID_IDualGroup, Write, (VARIANT varWriteParm, VARIANT varWriteMask,
    VARIANT_BOOL* pResult), pResult, pThis->Write(varWriteParm, varWriteMask) ? VARIANT_TRUE : VARIANT_FALSE)
