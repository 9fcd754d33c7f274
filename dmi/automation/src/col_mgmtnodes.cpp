// DMIMgmtNodes.
#include "automation/col_mgmtnodes.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/mgmtnode.h"

namespace {

CString TextOf(BSTR b) { return CDmiKey::BstrText(b); }

}  // namespace

// Elements are MgmtNode objects held by the base collection and keyed by path. No path index is
// kept: each lookup asks the nodes for their current path, so a changed path takes effect at once.
// FindByPath reports a miss as a negative index, while FindIndex, used by the automation members,
// raises it.
IMPLEMENT_DYNCREATE(ColMgmtNodes, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(ColMgmtNodes, DMIMgmtNodes)

ColMgmtNodes::ColMgmtNodes() = default;

// Elements that are not this library's MgmtNode are passed over. Paths must match exactly, and the
// first of several equal ones wins.
LONG ColMgmtNodes::FindByPath(const CString& path) const {
    return FindFirst([&](LPDISPATCH p) {
        MgmtNode* node = OwnObject<MgmtNode>(p);
        return node && node->GetPathText() == path;
    });
}

// Looks for this very object: another node with the same path is no match. Null gives -1.
LONG ColMgmtNodes::FindNode(MgmtNode* pNode) const {
    if (!pNode) return -1;
    const CString path = pNode->GetPathText();
    return FindFirst([&](LPDISPATCH p) { return OwnObject<MgmtNode>(p) == pNode && pNode->GetPathText() == path; });
}

// A miss hands its negative index straight to ElementAs, which therefore has to accept one.
MgmtNode* ColMgmtNodes::NodeByPath(const CString& path) const { return ElementAs<MgmtNode>(FindByPath(path)); }

// The quiet counterpart of Remove: a missing path gives FALSE instead of an exception.
BOOL ColMgmtNodes::RemoveByPath(const CString& path) {
    const LONG index = FindByPath(path);
    if (index < 0) return FALSE;
    RemoveAtIndex(index);
    return TRUE;
}

LONG ColMgmtNodes::FindIndex(const CString& path) const {
    const LONG index = FindByPath(path);
    if (index < 0) ThrowNoMatch();
    return index;
}

LONG ColMgmtNodes::Add(LPDISPATCH pNode) {
    // A foreign or null object is ignored without an error and the count comes back unchanged,
    // unlike SetItem, which raises E_INVALIDARG.
    if (!OwnObject<MgmtNode>(pNode)) return CDmiCollection::GetCount();
    // The reference from DmiDispatchOf passes to the collection, so it is not released here. Paths
    // are not checked for duplicates.
    return AppendTakingReference(DmiDispatchOf(pNode));
}

LONG ColMgmtNodes::Remove(LPCSTR path) {
    // A null path is looked up as the empty text; a miss throws before anything is removed.
    RemoveAtIndex(FindIndex(path ? CString(path) : CString()));
    return CDmiCollection::GetCount();
}

LPDISPATCH ColMgmtNodes::GetItem(LPCSTR path) { return ItemAt(FindIndex(path ? CString(path) : CString())); }

void ColMgmtNodes::SetItem(LPCSTR path, LPDISPATCH pNew) {
    // Checked before the lookup, so a wrong object gives E_INVALIDARG even when the path is
    // missing too.
    if (!OwnObject<MgmtNode>(pNew)) ThrowHResult(E_INVALIDARG);
    // The lookup can throw, so it comes before the reference is taken; the other way round a miss
    // would leak that reference.
    const LONG index = FindIndex(path ? CString(path) : CString());
    // The new element's reference is taken before the old one goes (it may be the same node).
    LPDISPATCH own = DmiDispatchOf(pNew);
    // The replacement does not keep the position: setting D in place of A in A, B, C leaves B, C,
    // D. From then on the element is found under its own path, which need not be the one given
    // here.
    RemoveAtIndex(index);
    AppendTakingReference(own);
}

DMI_IMPLEMENT_GET_CLASS_ID(ColMgmtNodes)

BEGIN_DISPATCH_MAP(ColMgmtNodes, CDmiCollection)
    DMI_DISP_PROPERTY_EX_ID(ColMgmtNodes, "Count", 1, GetCount, SetNotSupported, VT_I4)
    DMI_DISP_FUNCTION_ID(ColMgmtNodes, "Add", 2, Add, VT_I4, VTS_DISPATCH)
    DMI_DISP_FUNCTION_ID(ColMgmtNodes, "RemoveAll", 3, RemoveAll, VT_EMPTY, VTS_NONE)
    DMI_DISP_FUNCTION_ID(ColMgmtNodes, "Remove", 4, Remove, VT_I4, VTS_BSTR)
    DMI_DISP_PROPERTY_PARAM_ID(ColMgmtNodes, "Item", 5, GetItem, SetItem, VT_DISPATCH, VTS_BSTR)
    DMI_DISP_PROPERTY_PARAM_ID(ColMgmtNodes, "_Item", 0, GetItem, SetItem, VT_DISPATCH, VTS_BSTR)
    DMI_DISP_PROPERTY_EX_ID(ColMgmtNodes, "_NewEnum", DISPID_NEWENUM, GetNewEnum, SetNotSupported, VT_UNKNOWN)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(ColMgmtNodes, CDmiCollection)
    INTERFACE_PART(ColMgmtNodes, DIID_IColMgmtNodes, Dispatch)
    INTERFACE_PART(ColMgmtNodes, IID_IDualColMgmtNodes, DualColMgmtNodes)
    INTERFACE_PART(ColMgmtNodes, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(ColMgmtNodes, IID_IDualColMgmtNodes)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(ColMgmtNodes, DualColMgmtNodes)
DELEGATE_DUAL_INTERFACE(ColMgmtNodes, DualColMgmtNodes)

DMI_DUAL_LONG_GET(ColMgmtNodes, DualColMgmtNodes, IID_IDualColMgmtNodes, Count, GetCount)

DMI_DUAL_NEW_ENUM(ColMgmtNodes, DualColMgmtNodes, IID_IDualColMgmtNodes, GetNewEnum)

DMI_DUAL_METHOD(ColMgmtNodes, DualColMgmtNodes, IID_IDualColMgmtNodes, Add, (IDualMgmtNode* pdNode, LONG* pCount),
    pCount, pThis->Add(IDispatchPtr(DmiDispatchOf(pdNode), false)))

DMI_DUAL_METHOD(ColMgmtNodes, DualColMgmtNodes, IID_IDualColMgmtNodes, Remove, (BSTR bsPath, LONG* pCount),
    pCount, pThis->Remove(TextOf(bsPath)))

DMI_DUAL_CALL(ColMgmtNodes, DualColMgmtNodes, IID_IDualColMgmtNodes, RemoveAll, (), pThis->RemoveAll())

STDMETHODIMP ColMgmtNodes::XDualColMgmtNodes::get__Item(BSTR bsPath, IDualMgmtNode** ppdMNode) {
    // Forwards to the named form, so the default member and Item cannot differ.
    return get_Item(bsPath, ppdMNode);
}

STDMETHODIMP ColMgmtNodes::XDualColMgmtNodes::putref__Item(BSTR bsPath, IDualMgmtNode* pdMNode) {
    return putref_Item(bsPath, pdMNode);
}

// The path goes through GetItem, so an unknown one ends in ThrowNoMatch rather than in a null
// node.
DMI_DUAL_OBJECT_METHOD(ColMgmtNodes, DualColMgmtNodes, IID_IDualColMgmtNodes, get_Item, (BSTR bsPath,
    IDualMgmtNode** ppdMNode), ppdMNode, pThis->GetItem(TextOf(bsPath)), IID_IDualMgmtNode, FALSE)

DMI_DUAL_CALL(ColMgmtNodes, DualColMgmtNodes, IID_IDualColMgmtNodes, putref_Item, (BSTR bsPath, IDualMgmtNode* pdMNode),
    pThis->SetItem(TextOf(bsPath), IDispatchPtr(DmiDispatchOf(pdMNode), false)))
