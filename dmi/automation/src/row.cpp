// DMIRow.
#include "automation/row.h"

#include "automation/attribute.h"
#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/col_attributes.h"
#include "automation/path_read.h"
#include "automation/persist.h"
#include "com/bstr.h"

namespace {

// The creation reference of a new object of the model, held by its IDispatch until handed on.
IDispatchPtr Created(CCmdTarget* p) { return IDispatchPtr(p ? p->GetIDispatch(FALSE) : nullptr, false); }

// A collection handed out: its IDispatch with a new reference.
LPDISPATCH Handed(Attributes* pCollection) { return pCollection ? pCollection->GetIDispatch(TRUE) : nullptr; }

}  // namespace

// One table row, either bound to an engine row node or detached. A bound row takes its values from
// the node and refuses changes; a detached one can be filled by its setters or from a stored
// record. The attribute and key collections are built together on first request, and the presence
// flags tell Write which of them to store.
IMPLEMENT_DYNCREATE(Row, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(Row, DMIRow)

Row::Row()
    : m_nId(0), m_bAttributesPresent(FALSE), m_bKeyListPresent(FALSE), m_bEventRow(FALSE), m_pAttributes(nullptr),
      m_pKeyList(nullptr) {
    EnableAutomation();
    AfxOleLockApp();
}

Row::~Row() {
    // Gives up only the row's own reference; a collection a client still holds lives on.
    if (m_pAttributes) m_pAttributes->InternalRelease();
    if (m_pKeyList) m_pKeyList->InternalRelease();
    m_keys.reset();
    m_node.reset();
    AfxOleUnlockApp();
}

// ---- Attach ----

BOOL Row::Attach(CDmiRowNode* pNode, CDmiValueArray* pKeyList, LONG nId) {
    // A null node is refused with the row unchanged. Otherwise the row takes shared references, so
    // the caller keeps and must still release its own.
    if (!pNode) return FALSE;
    CString path = pNode->GetPath();  // may raise: nothing has changed then
    m_node = Ref<CDmiRowNode>::Share(pNode);
    m_keys = Ref<CDmiValueArray>::Share(pKeyList);
    m_nId = nId;
    m_strPath = path;
    return TRUE;
}

BOOL Row::AttachEventRow(CDmiRowNode* pNode, CDmiValueArray* pKeyList, LONG nId) {
    if (!Attach(pNode, pKeyList, nId)) return FALSE;
    // Set after a successful Attach only. MakeCollections reads it later to choose how the
    // attributes are attached, so it must be in place before the collections are first requested.
    m_bEventRow = TRUE;
    return TRUE;
}

void Row::CheckDetached() const {
    // The rule behind all the setters: once a node is held, id, path and collections can no longer
    // be replaced from outside.
    if (m_node) AfxThrowOleException(E_ACCESSDENIED);
}

// ---- The collections ----

BOOL Row::MakeCollections() {
    // Makes only what is missing. A row loaded with attributes but no key list keeps its
    // attributes and gets just a new key list.
    if (m_pAttributes && m_pKeyList) return TRUE;
    Attributes* attributes = m_pAttributes ? nullptr : new Attributes();
    // Until the end the new collections belong to these holders. If a step raises, they are
    // released and the members stay as they were, so a later request starts over.
    IDispatchPtr attributesHeld = Created(attributes);
    Attributes* keys = m_pKeyList ? nullptr : new Attributes();
    IDispatchPtr keysHeld = Created(keys);

    if (m_node) {
        // Both are bound to the group above the row (and so read-only), and filled from the values
        // the row's read brought: no call to the service provider.
        auto group = Ref<CDmiNode>::Adopt(m_node->GetParent());
        if (group.get()) {
            if (attributes) attributes->AttachNode(group.get());
            if (keys) keys->AttachNode(group.get());
        }
        auto values = Ref<CDmiNodeArray>::Adopt(m_node->GetChildren());
        // A node without a child array counts as having no values, which gives empty collections
        // rather than an error.
        const INT_PTR count = values.get() ? values.get()->GetCount() : 0;
        for (INT_PTR i = 0; i < count; ++i) {
            auto* value = dynamic_cast<CDmiAttributeValue*>(values.get()->NodeAt(i));
            if (!value) continue;
            // Makes a separate CAttribute for each target, so a key value is represented by two
            // objects, one in each collection.
            auto attach = [&](Attributes* target) {
                auto* attribute = new CAttribute();
                IDispatchPtr held = Created(attribute);
                // Event rows pass 0 instead of the row's id and go through the deferring variant
                // of Attach.
                if (m_bEventRow)
                    attribute->AttachUnlessDeferred(value, m_keys.get(), 0);
                else
                    attribute->Attach(value, m_keys.get(), m_nId);
                // The collection takes over the creation reference, hence Detach; letting held
                // release it as well would drop it twice.
                target->AppendTakingReference(held.Detach());
            };
            // With three values of which one is a key, the attributes receive three entries and
            // the key list one, both in the node's order.
            if (keys && value->IsKey()) attach(keys);
            if (attributes) attach(attributes);
        }
    }

    // The members take the creation references over.
    if (attributes) {
        // The member takes the pointer and the holder lets go without releasing, so the count
        // stays the same.
        m_pAttributes = attributes;
        attributesHeld.Detach();
    }
    if (keys) {
        m_pKeyList = keys;
        keysHeld.Detach();
    }
    m_bAttributesPresent = TRUE;
    m_bKeyListPresent = TRUE;
    return TRUE;
}

Attributes* Row::GetAttributeCollection() { return MakeCollections() ? m_pAttributes : nullptr; }

Attributes* Row::GetKeyListCollection() { return MakeCollections() ? m_pKeyList : nullptr; }

LPDISPATCH Row::GetAttributes() { return Handed(GetAttributeCollection()); }

LPDISPATCH Row::GetKeyList() { return Handed(GetKeyListCollection()); }

// Shared by both setters: slot and present refer to the member pair being replaced. The row must
// be detached, and an object that is not an Attributes collection of this module raises
// E_INVALIDARG before anything changes.
void Row::PutCollection(LPDISPATCH pCollection, Attributes*& slot, BOOL& present) {
    CheckDetached();
    Attributes* given = CDmiCollection::OwnObject<Attributes>(pCollection);
    if (!given) AfxThrowOleException(E_INVALIDARG);
    // Added before the old one is released. Setting the collection already held goes from 1 to 2
    // and back to 1; the other order would destroy it at 0.
    given->InternalAddRef();
    if (slot) slot->InternalRelease();
    slot = given;
    present = TRUE;
}

void Row::SetAttributes(LPDISPATCH pAttributes) { PutCollection(pAttributes, m_pAttributes, m_bAttributesPresent); }

void Row::SetKeyList(LPDISPATCH pKeyList) { PutCollection(pKeyList, m_pKeyList, m_bKeyListPresent); }

// ---- Properties ----

void Row::SetId(LONG nId) {
    CheckDetached();
    m_nId = nId;
}

void Row::SetPath(LPCSTR lpszPath) {
    CheckDetached();
    // A null text is stored as an empty path.
    m_strPath = lpszPath ? lpszPath : "";
}

// ---- Read and Write ----

BOOL Row::AttachByPath(const CString& path) {
    // The callback accepts only a row node; for any other kind it returns FALSE and the row stays
    // unattached.
    return DmiAttachByPath(path, [&](CDmiNode* node) -> BOOL {
        if (node->GetKind() != DMI_NODE_ROW) return FALSE;
        auto* row = dynamic_cast<CDmiRowNode*>(node);
        if (!row) return FALSE;
        CString lowered = path;
        lowered.MakeLower();
        auto keys = Ref<CDmiValueArray>::Adopt(row->GetKeyList());
        // The id depends on how the path starts, ignoring case: "Scalar..." is found at 0 and
        // gives 1, while "xscalar" is found at 1 and gives -1, as does a path without the word.
        // Attach shares the key list, so the local reference may end here.
        return Attach(row, keys.get(), lowered.Find("scalar") == 0 ? 1 : -1);
    });
}

BOOL Row::Read(const VARIANT& varReadParm, const VARIANT& varReadMask) {
    DmiReadHooks hooks;
    hooks.isAttached = [this] { return IsBound(); };
    hooks.load = [this](CArchive& ar) { Serialize(ar); };
    hooks.attachPath = [this](const CString& path) { return AttachByPath(path); };
    return DmiFramedRead(varReadParm, varReadMask, hooks);
}

BOOL Row::Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask) {
    return DmiFramedWrite(varWriteParm, varWriteMask, [this](CArchive& ar) { Serialize(ar); });
}

void Row::Serialize(CArchive& ar) {
    // Storing does not build the collections. A row whose collections were never requested, set or
    // loaded writes two zero flags, its id and its path, and nothing after them.
    if (ar.IsStoring()) {
        DmiStoreTag(ar, DMI_TAG_ROW1);
        DmiStoreInt(ar, m_bAttributesPresent ? 1 : 0);
        DmiStoreInt(ar, m_bKeyListPresent ? 1 : 0);
        DmiStoreInt(ar, m_nId);
        DmiStoreText(ar, m_strPath);
        // A present collection always exists (made by a get, a putref or a load).
        if (m_bAttributesPresent) m_pAttributes->Serialize(ar);
        if (m_bKeyListPresent) m_pKeyList->Serialize(ar);
        return;
    }
    // Has to come before the first read: a bound row must not have its id and path replaced by a
    // record's.
    DmiCheckDetached(IsBound());
    DmiLoadTag(ar, DMI_TAG_ROW1);
    // The flags tell which collections follow the path: 1 and 0 mean that only the attributes do.
    // They have to be read in the order they were stored.
    const LONG attributesPresent = DmiLoadInt(ar);
    const LONG keyListPresent = DmiLoadInt(ar);
    const LONG id = DmiLoadInt(ar);
    CString path = DmiLoadText(ar);
    m_nId = id;
    m_strPath = path;
    // A collection the row already holds stays present (the record's elements are appended to it).
    if (attributesPresent) {
        // The new collection belongs to the row before its contents are read, so the destructor
        // releases it even if loading raises.
        if (!m_pAttributes) m_pAttributes = new Attributes();
        m_bAttributesPresent = TRUE;
        m_pAttributes->Serialize(ar);
    }
    if (keyListPresent) {
        if (!m_pKeyList) m_pKeyList = new Attributes();
        m_bKeyListPresent = TRUE;
        m_pKeyList->Serialize(ar);
    }
}

DMI_IMPLEMENT_GET_CLASS_ID(Row)

// ---- Maps ----

BEGIN_DISPATCH_MAP(Row, CCmdTarget)
    DMI_DISP_PROPERTY_EX_ID(Row, "Attributes", DispidRow::Attributes, GetAttributes, SetAttributes, VT_DISPATCH)
    DMI_DISP_PROPERTY_EX_ID(Row, "id", DispidRow::id, GetId, SetId, VT_I4)
    DMI_DISP_PROPERTY_EX_ID(Row, "Path", DispidRow::Path, GetPath, SetPath, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Row, "KeyList", DispidRow::KeyList, GetKeyList, SetKeyList, VT_DISPATCH)
    DMI_DISP_FUNCTION_ID(Row, "Read", DispidRow::Read, Read, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
    DMI_DISP_FUNCTION_ID(Row, "Write", DispidRow::Write, Write, VT_BOOL, VTS_VARIANT VTS_VARIANT_OPT)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(Row, CCmdTarget)
    INTERFACE_PART(Row, DIID_IRow, Dispatch)
    INTERFACE_PART(Row, IID_IDualRow, DualRow)
    INTERFACE_PART(Row, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(Row, IID_IDualRow)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(Row, DualRow)
DELEGATE_DUAL_INTERFACE(Row, DualRow)

// ---- IDualRow ----

DMI_DUAL_OBJECT_GET(Row, DualRow, IID_IDualRow, Attributes, GetAttributes, IDualColAttributes,
    IID_IDualColAttributes)

DMI_DUAL_OBJECT_PUTREF(Row, DualRow, IID_IDualRow, Attributes, SetAttributes, IDualColAttributes)

DMI_DUAL_LONG_GET(Row, DualRow, IID_IDualRow, id, GetId)

DMI_DUAL_LONG_PUT(Row, DualRow, IID_IDualRow, id, SetId)

DMI_DUAL_TEXT_GET(Row, DualRow, IID_IDualRow, Path, GetPath)

DMI_DUAL_TEXT_PUT(Row, DualRow, IID_IDualRow, Path, SetPath)

DMI_DUAL_OBJECT_GET(Row, DualRow, IID_IDualRow, KeyList, GetKeyList, IDualColAttributes, IID_IDualColAttributes)

DMI_DUAL_OBJECT_PUTREF(Row, DualRow, IID_IDualRow, KeyList, SetKeyList, IDualColAttributes)

DMI_DUAL_METHOD(Row, DualRow, IID_IDualRow, Read, (VARIANT varReadParm, VARIANT varReadMask,
    VARIANT_BOOL* pResult), pResult, pThis->Read(varReadParm, varReadMask) ? VARIANT_TRUE : VARIANT_FALSE)

DMI_DUAL_METHOD(Row, DualRow, IID_IDualRow, Write, (VARIANT varWriteParm, VARIANT varWriteMask,
    VARIANT_BOOL* pResult), pResult, pThis->Write(varWriteParm, varWriteMask) ? VARIANT_TRUE : VARIANT_FALSE)
