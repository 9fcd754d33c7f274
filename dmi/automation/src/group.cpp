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

CString TextOf(BSTR b) { return b ? CString(b) : CString(); }

// An engine failure reported as the DMI status it carries (0x80040200 + status on the dual
// interface), with the engine's text for that status.
[[noreturn]] void RaiseEngineStatus(CDmiException* e) {
    const DWORD code = e->GetErrorCode();
    e->Delete();
    DmiThrowDispatchException(code, CDmiException::MessageIdOf(code));
}

// A collection's part of the record; one never made is written as an empty one.
void StoreCollection(CArchive& ar, CDmiCollection* pCollection) {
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
    T* own = CDmiCollection::OwnObject<T>(p);
    if (!own) AfxThrowOleException(E_INVALIDARG);
    return own;
}

// Keeps pNew (a reference of its own) in place of *ppKept.
template <class T>
void Replace(T** ppKept, T* pNew) {
    if (pNew) pNew->InternalAddRef();
    T* old = *ppKept;
    *ppKept = pNew;
    if (old) old->InternalRelease();
}

// A putref of the dual interface: the pointer asked for IDispatch first (that failure returned as
// it is), the handler run with it, the queried reference dropped.
template <class I, class F>
HRESULT DualPutRef(CCmdTarget* pThis, I* p, F&& handler) {
    LPDISPATCH disp = nullptr;
    if (p) {
        HRESULT hr = p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = DmiDualCall(pThis, IID_IDualGroup, [&] { handler(disp); });
    if (disp) disp->Release();
    return hr;
}

}  // namespace

IMPLEMENT_DYNCREATE(Group, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(Group, DMIGroup)

Group::Group()
    : m_nId(0), m_bIsTable(FALSE), m_bRowsPresent(FALSE), m_bAttributesPresent(FALSE), m_bKeysPresent(FALSE),
      m_pRows(nullptr), m_pAttributes(nullptr), m_pKeys(nullptr), m_pNode(nullptr) {
    EnableAutomation();
    AfxOleLockApp();
}

Group::~Group() {
    if (m_pRows) m_pRows->InternalRelease();
    if (m_pAttributes) m_pAttributes->InternalRelease();
    if (m_pKeys) m_pKeys->InternalRelease();
    if (m_pNode) m_pNode->Release();
    m_pRows = nullptr;
    m_pAttributes = m_pKeys = nullptr;
    m_pNode = nullptr;
    AfxOleUnlockApp();
}

// ---- Attach ----

BOOL Group::Attach(CDmiGroupNode* pNode) {
    if (!pNode) return FALSE;
    const LONG id = static_cast<LONG>(pNode->GetId());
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
    pNode->AddRef();
    if (m_pNode) m_pNode->Release();
    m_pNode = pNode;
    return TRUE;
}

BOOL Group::AttachResolved(CDmiNode* pNode) {
    if (!pNode || pNode->GetKind() != DMI_NODE_GROUP) return FALSE;
    auto* group = dynamic_cast<CDmiGroupNode*>(pNode);
    return group ? Attach(group) : FALSE;
}

void Group::CheckUnbound() const {
    if (m_pNode) AfxThrowOleException(E_ACCESSDENIED);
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
    m_bIsTable = isTable;
}

// ---- Collections ----

LPDISPATCH Group::GetRows() {
    if (!m_pRows) {
        auto* rows = new ColRows();
        if (m_pNode) {
            const HRESULT hr = rows->AttachNode(m_pNode);
            if (FAILED(hr)) {
                rows->InternalRelease();
                AfxThrowOleException(hr);
            }
        }
        m_pRows = rows;
        m_bRowsPresent = TRUE;
    }
    return m_pRows->GetIDispatch(TRUE);
}

void Group::SetRows(LPDISPATCH pRows) {
    CheckUnbound();
    Replace(&m_pRows, CollectionOf<ColRows>(pRows));
}

void Group::FillAttributes(Attributes* pCollection, CDmiValueArray* pList) {
    if (!pList) return;
    try {
        for (CDmiNode* entry = pList->FirstChild(); entry; entry = pList->NextChild()) {
            auto* value = dynamic_cast<CDmiAttributeValue*>(entry);
            if (value) {
                auto* attribute = new CAttribute();
                try {
                    attribute->Attach(value, nullptr, 0);
                    pCollection->AppendElement(attribute->GetIDispatch(FALSE));
                } catch (...) {
                    attribute->InternalRelease();
                    entry->Release();
                    throw;
                }
                attribute->InternalRelease();  // the collection holds it now
            }
            entry->Release();
        }
    } catch (...) {
        pList->Release();
        throw;
    }
    pList->Release();
}

LPDISPATCH Group::GetAttributes() {
    if (!m_pAttributes) {
        auto* attributes = new Attributes();
        if (!m_pNode) {
            m_pAttributes = attributes;
            m_bAttributesPresent = TRUE;
        } else {
            try {
                const HRESULT hr = attributes->AttachNode(m_pNode);
                if (FAILED(hr)) AfxThrowOleException(hr);
                FillAttributes(attributes, m_pNode->GetAttributes());
            } catch (CDmiException* e) {
                attributes->InternalRelease();
                if (e->GetErrorCode() == DMIERR_ILLEGAL_TO_GET) TRACE("Write Only Attribute\n");
                RaiseEngineStatus(e);
            } catch (...) {
                attributes->InternalRelease();
                throw;
            }
            m_pAttributes = attributes;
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
        if (m_pNode && m_bIsTable) {
            try {
                const HRESULT hr = keys->AttachNode(m_pNode);
                if (FAILED(hr)) AfxThrowOleException(hr);
                FillAttributes(keys, m_pNode->GetKeyAttributes());
            } catch (CDmiException* e) {
                keys->InternalRelease();
                RaiseEngineStatus(e);
            } catch (...) {
                keys->InternalRelease();
                throw;
            }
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
    hooks.isAttached = [this] { return IsBound(); };
    hooks.load = [this](CArchive& ar) { Serialize(ar); };
    hooks.attachPath = [this](const CString& path) {
        return DmiAttachByPath(path, [this](CDmiNode* pNode) { return AttachResolved(pNode); });
    };
    hooks.checkAttachedFirst = TRUE;
    return DmiFramedRead(varReadParm, varReadMask, hooks);
}

BOOL Group::Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask) {
    return DmiFramedWrite(varWriteParm, varWriteMask, [this](CArchive& ar) { Serialize(ar); });
}

void Group::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        DmiStoreTag(ar, DMI_TAG_GRP1);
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
        if (m_bAttributesPresent) StoreCollection(ar, m_pAttributes);
        if (m_bRowsPresent) StoreCollection(ar, m_pRows);
        if (m_bKeysPresent) StoreCollection(ar, m_pKeys);
        return;
    }
    DmiCheckDetached(IsBound());
    DmiLoadTag(ar, DMI_TAG_GRP1);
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

#define GROUP_DUAL_GET_TEXT(member, getter)                                                       \
    STDMETHODIMP Group::XDualGroup::get_##member(BSTR* pOut) {                                   \
        METHOD_PROLOGUE(Group, DualGroup)                                                         \
        if (!pOut) return E_POINTER;                                                              \
        return DmiDualCall(pThis, IID_IDualGroup, [&] { return DmiGiveText(pThis->getter(), pOut); }); \
    }
#define GROUP_DUAL_PUT_TEXT(member, setter)                                                       \
    STDMETHODIMP Group::XDualGroup::put_##member(BSTR value) {                                   \
        METHOD_PROLOGUE(Group, DualGroup)                                                         \
        return DmiDualCall(pThis, IID_IDualGroup, [&] {                                           \
            const CString text = TextOf(value);                                                   \
            pThis->setter(text);                                                                  \
        });                                                                                       \
    }

GROUP_DUAL_GET_TEXT(Name, GetName)
GROUP_DUAL_PUT_TEXT(Name, SetName)
GROUP_DUAL_GET_TEXT(Pragma, GetPragma)
GROUP_DUAL_PUT_TEXT(Pragma, SetPragma)
GROUP_DUAL_GET_TEXT(Description, GetDescription)
GROUP_DUAL_PUT_TEXT(Description, SetDescription)
GROUP_DUAL_GET_TEXT(Path, GetPath)
GROUP_DUAL_PUT_TEXT(Path, SetPath)
GROUP_DUAL_GET_TEXT(ClassString, GetClassString)
GROUP_DUAL_PUT_TEXT(ClassString, SetClassString)
#undef GROUP_DUAL_GET_TEXT
#undef GROUP_DUAL_PUT_TEXT

STDMETHODIMP Group::XDualGroup::put_id(LONG id) {
    METHOD_PROLOGUE(Group, DualGroup)
    return DmiDualCall(pThis, IID_IDualGroup, [&] { pThis->SetId(id); });
}

STDMETHODIMP Group::XDualGroup::get_id(LONG* pId) {
    METHOD_PROLOGUE(Group, DualGroup)
    if (!pId) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualGroup, [&] { *pId = pThis->GetId(); });
}

STDMETHODIMP Group::XDualGroup::get_Rows(IDualColRows** ppRows) {
    METHOD_PROLOGUE(Group, DualGroup)
    if (!ppRows) return E_POINTER;
    *ppRows = nullptr;
    return DmiDualCall(pThis, IID_IDualGroup, [&] {
        return DmiDualReturnObject(pThis->GetRows(), IID_IDualColRows, reinterpret_cast<void**>(ppRows));
    });
}

STDMETHODIMP Group::XDualGroup::putref_Rows(IDualColRows* pRows) {
    METHOD_PROLOGUE(Group, DualGroup)
    return DualPutRef(pThis, pRows, [&](LPDISPATCH p) { pThis->SetRows(p); });
}

STDMETHODIMP Group::XDualGroup::get_Attributes(IDualColAttributes** ppAttributes) {
    METHOD_PROLOGUE(Group, DualGroup)
    if (!ppAttributes) return E_POINTER;
    *ppAttributes = nullptr;
    return DmiDualCall(pThis, IID_IDualGroup, [&] {
        return DmiDualReturnObject(pThis->GetAttributes(), IID_IDualColAttributes,
                                   reinterpret_cast<void**>(ppAttributes));
    });
}

STDMETHODIMP Group::XDualGroup::putref_Attributes(IDualColAttributes* pAttributes) {
    METHOD_PROLOGUE(Group, DualGroup)
    return DualPutRef(pThis, pAttributes, [&](LPDISPATCH p) { pThis->SetAttributes(p); });
}

STDMETHODIMP Group::XDualGroup::put_IsTable(VARIANT_BOOL isTable) {
    METHOD_PROLOGUE(Group, DualGroup)
    return DmiDualCall(pThis, IID_IDualGroup, [&] { pThis->SetIsTable(isTable); });
}

STDMETHODIMP Group::XDualGroup::get_IsTable(VARIANT_BOOL* pIsTable) {
    METHOD_PROLOGUE(Group, DualGroup)
    if (!pIsTable) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualGroup,
                       [&] { *pIsTable = pThis->GetIsTable() ? VARIANT_TRUE : VARIANT_FALSE; });
}

STDMETHODIMP Group::XDualGroup::get_Keys(IDualColAttributes** ppKeys) {
    METHOD_PROLOGUE(Group, DualGroup)
    if (!ppKeys) return E_POINTER;
    *ppKeys = nullptr;
    return DmiDualCall(pThis, IID_IDualGroup, [&] {
        return DmiDualReturnObject(pThis->GetKeys(), IID_IDualColAttributes, reinterpret_cast<void**>(ppKeys));
    });
}

STDMETHODIMP Group::XDualGroup::putref_Keys(IDualColAttributes* pKeys) {
    METHOD_PROLOGUE(Group, DualGroup)
    return DualPutRef(pThis, pKeys, [&](LPDISPATCH p) { pThis->SetKeys(p); });
}

STDMETHODIMP Group::XDualGroup::Read(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) {
    METHOD_PROLOGUE(Group, DualGroup)
    if (!pResult) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualGroup, [&] {
        *pResult = pThis->Read(varReadParm, varReadMask) ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

STDMETHODIMP Group::XDualGroup::Write(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) {
    METHOD_PROLOGUE(Group, DualGroup)
    if (!pResult) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualGroup, [&] {
        *pResult = pThis->Write(varWriteParm, varWriteMask) ? VARIANT_TRUE : VARIANT_FALSE;
    });
}
