// The frame shared by the collections of the object model (DMIAttributes, DMIEnumerations and, on
// the same base, DMIComponents, DMIGroups, DMILanguages, DMIMgmtNodes): the ordered array of
// elements (each an IDispatch with one reference of the collection's own), the owner node of a
// bound collection, the parts of Count, Item, _NewEnum, Add, Remove and RemoveAll, the key
// helpers of the key-resolution rules and the persistence of a collection's part of a record
// (a 32-bit count, then each element's own record).
//
// A derived collection:
// - answers its own dispatch map and dual interface, and calls these parts from its handlers;
// - overrides FillIfNeeded for a lazy fill (Count, Item, Remove, RemoveAll and _NewEnum run it);
// - resolves its keys with FindIndex, built from the helpers below.
// Errors are raised as COleException with the HRESULT (AfxThrowOleException): the dual entry
// points return it as it is, the late-bound path as the call's status.
//
// Decisions:
// - Objects passed in (keys, elements to add) are recognised as our own through their IDispatch
//   (QueryInterface for IDispatch, then the class library's FromIDispatch and the class): a foreign
//   object is never cast.
// - A key passed by reference is taken as its value.
// - AttachNode with no node refuses with E_INVALIDARG (DMIGroups answers E_FAIL: FailureOfNullNode).
#pragma once

#include <functional>
#include <vector>

#include "afx/afx.h"
#include "afx/archive.h"
#include "afx/ole.h"
#include "afx/olesrv.h"
#include "automation/dual_frame.h"
#include "com/comutil.h"
#include "com/variant.h"
#include "engine/dmi_node.h"
#include "engine/dmi_ref.h"

// A parameterised property with an explicit DISPID, its get and put under the API mutex (as the
// frame's DMI_DISP_ entries).
#define DMI_DISP_PROPERTY_PARAM_ID(theClass, szExternalName, dispid, pfnGet, pfnSet, vtPropType, vtsParams) \
    {szExternalName, static_cast<LONG>(dispid), vtsParams, static_cast<VARTYPE>(vtPropType), afxDispProperty,  \
     &::rwd::dmi::automation::locked_dispatch<&::rwd::afx::disp_invoke<ThisClass, &theClass::pfnGet>>,        \
     ::rwd::dmi::automation::locked_or_null<RWD_AFX_DISP_SET(theClass, pfnSet)>},

// The DISPID of _NewEnum.
#ifndef DISPID_NEWENUM
#define DISPID_NEWENUM (-4)
#endif

// A VARIANT key taken as its value (a by-reference key dereferenced), held in a COleVariant.
class CDmiKey {
public:
    explicit CDmiKey(const VARIANT& key);
    CDmiKey(const CDmiKey&) = delete;
    CDmiKey& operator=(const CDmiKey&) = delete;

    const VARIANT& Value() const { return m_v; }
    VARTYPE Type() const { return m_v.vt; }
    BOOL IsNull() const { return m_v.vt == VT_NULL; }
    BOOL IsString() const { return m_v.vt == VT_BSTR; }
    // VT_DISPATCH, or VT_UNKNOWN (which must give an IDispatch).
    BOOL IsObject() const { return m_v.vt == VT_DISPATCH || m_v.vt == VT_UNKNOWN; }
    CString Text() const;
    // The key changed to a 32-bit integer with the standard conversion; its failure is raised.
    LONG Integer() const;
    // The key's IDispatch (borrowed; NULL for a null object); a VT_UNKNOWN without one raises the
    // conversion's failure (DISP_E_TYPEMISMATCH).
    LPDISPATCH Object() const;

    // The text of a BSTR (NULL: the empty text).
    static CString BstrText(BSTR b);

private:
    COleVariant m_v;
    mutable COleVariant m_dispatch;  // a VT_UNKNOWN key's IDispatch, once asked for
};

class CDmiCollection : public CCmdTarget {
    DECLARE_DYNAMIC(CDmiCollection)
public:
    CDmiCollection();
    ~CDmiCollection() override;

    // ---- Operations of the owners ----

    // Binds the collection to an engine node (one reference taken). A null node is refused with
    // FailureOfNullNode() and changes nothing; a second node replaces the first.
    HRESULT AttachNode(CDmiNode* pNode);
    BOOL IsBound() const { return m_ownerNode ? TRUE : FALSE; }
    CDmiNode* GetOwnerNode() const { return m_ownerNode.get(); }

    // Appends the element with a reference of the collection's own; the new count.
    LONG AppendElement(LPDISPATCH pElement);
    // Appends the element taking over the caller's reference; the new count.
    LONG AppendTakingReference(LPDISPATCH pElement);

    LONG GetCount() const { return static_cast<LONG>(m_elements.size()); }
    // Borrowed element (NULL outside the range).
    LPDISPATCH ElementAt(LONG nIndex) const;
    // The element as the object model's class T (borrowed), or NULL.
    template <class T>
    T* ElementAs(LONG nIndex) const {
        return OwnObject<T>(ElementAt(nIndex));
    }

    // Our own object of class T behind an IDispatch (or any interface of it), borrowed; NULL for a
    // foreign object or NULL.
    template <class T>
    static T* OwnObject(IUnknown* pUnknown) {
        return dynamic_cast<T*>(OwnTarget(pUnknown));
    }
    static CCmdTarget* OwnTarget(IUnknown* pUnknown);

    // ---- Parts of the members ----

    // Runs before Count, Item, Remove, RemoveAll and _NewEnum (a lazy fill); nothing by default.
    virtual void FillIfNeeded() {}

    // The element at nIndex leaves the array (order kept) and is released.
    void RemoveAtIndex(LONG nIndex);
    // Every element is released and the array emptied.
    void ReleaseAll();
    // The element with a new reference (for Item), NULL for -1.
    LPDISPATCH ItemAt(LONG nIndex) const;
    // A new enumerator over a snapshot of the elements (each VT_DISPATCH with its own reference);
    // E_OUTOFMEMORY raised when the snapshot cannot be had.
    LPUNKNOWN NewEnum();

    // The first index whose element matches (-1 when none).
    LONG FindFirst(const std::function<BOOL(LPDISPATCH)>& match) const;
    // Raises E_INVALIDARG ("no match": a key that finds nothing).
    [[noreturn]] static void ThrowNoMatch();
    [[noreturn]] static void ThrowHResult(HRESULT hr);

    // ---- Persistence of the collection's part of a record ----

    // The count, then store(element) for each element in order.
    void StoreElements(CArchive& ar, const std::function<void(CArchive&, LPDISPATCH)>& store) const;
    // Reads the count (bounded by the file: each element takes at least nMinRecordBytes) and for
    // each element calls load, which makes a new element, loads its record and returns its
    // IDispatch with the creation reference; the collection takes that reference over. Appends
    // after what is held.
    void LoadElements(CArchive& ar, const std::function<LPDISPATCH(CArchive&)>& load, DWORD nMinRecordBytes = 4);
    // The collection's part of a record with elements of class T: stored as they are (elements of
    // another class skipped), or loaded as new T objects, each its own record of nMinRecordBytes at
    // least; an object whose record fails to load is released and the failure goes on.
    template <class T>
    void SerializeElementsOf(CArchive& ar, DWORD nMinRecordBytes) {
        if (ar.IsStoring()) {
            StoreElements(ar, [](CArchive& a, LPDISPATCH p) {
                if (T* e = OwnObject<T>(p)) e->Serialize(a);
            });
            return;
        }
        LoadElements(ar, [](CArchive& a) -> LPDISPATCH {
            auto* e = new T();
            IDispatchPtr made(e->GetIDispatch(FALSE), false);  // the creation reference, handed on
            e->Serialize(a);
            return made.Detach();
        }, nMinRecordBytes);
    }

protected:
    // What AttachNode answers for a null node.
    virtual HRESULT FailureOfNullNode() const { return E_INVALIDARG; }
    // Destruction: the elements, then the owner node.
    void OnFinalRelease() override;

    std::vector<IDispatchPtr> m_elements;
    Ref<CDmiNode> m_ownerNode;
};
