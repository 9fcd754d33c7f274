// DMIRows.
#include "automation/col_rows.h"

#include <set>
#include <string>
#include <vector>

#include "automation/attribute.h"
#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/col_attributes.h"
#include "automation/persist.h"
#include "automation/row.h"
#include "dmi/status.h"
#include "engine/dmi_access.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_value.h"

namespace {

constexpr size_t kMostRowsOfAWalk = 65536;  // a DMI table the console reads holds fewer

// A copy of the value; a failed copy is raised as an OLE exception of its HRESULT.
void CopyValue(COleVariant& out, const VARIANT& value) {
    HRESULT hr = VariantCopy(&out, const_cast<VARIANT*>(&value));
    if (FAILED(hr)) AfxThrowOleException(hr);
}

// The value as text (VT_BSTR); FALSE when it has none.
BOOL TextOf(const VARIANT& value, CString& text) {
    COleVariant t;
    if (FAILED(VariantChangeType(&t, const_cast<VARIANT*>(&value), 0, VT_BSTR))) return FALSE;
    text = CDmiKey::BstrText(t.bstrVal);
    return TRUE;
}

BOOL SameText(const VARIANT& a, const VARIANT& b) {
    CString ta, tb;
    return TextOf(a, ta) && TextOf(b, tb) && ta == tb;
}

// An octet string's text as the row keys write it (hex pairs) gives its bytes back.
BOOL DecodeHexPairs(const CString& text, CByteArray& bytes) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int n = text.GetLength();
    if (n % 2 != 0) return FALSE;
    for (int i = 0; i < n; i += 2) {
        const int hi = digit(text.GetAt(i)), lo = digit(text.GetAt(i + 1));
        if (hi < 0 || lo < 0) return FALSE;
        bytes.Add(static_cast<BYTE>(hi * 16 + lo));
    }
    return TRUE;
}

// A key value of a key list takes the attribute's cached value: a date its text, an octet string
// given as text of hex pairs (the form the row's own key attributes hold) those bytes, any other
// value through SetVariant.
void GiveKeyValue(CDmiAttributeValue* pValue, LONG type, const VARIANT& cached) {
    if (type == MIF_DATE) {
        CString text;
        if (TextOf(cached, text)) pValue->SetText(text);
        return;
    }
    if (type == MIF_OCTETSTRING && cached.vt == VT_BSTR) {
        CByteArray bytes;
        if (DecodeHexPairs(CDmiKey::BstrText(cached.bstrVal), bytes)) {
            COleVariant v;
            v = bytes;
            pValue->SetVariant(&v);
            return;
        }
    }
    COleVariant copy;
    CopyValue(copy, cached);
    pValue->SetVariant(&copy);
}

// The engine row behind a node the cursor handed out (its reference taken over), or NULL.
CDmiRowNode* AsRow(CDmiNode* pNode) {
    auto node = Ref<CDmiNode>::Adopt(pNode);
    auto* row = dynamic_cast<CDmiRowNode*>(node.get());
    if (row) node.release();
    return row;
}

// The dispatch error a provider failure is reported with: 0x80040200 + status on the dual
// interface, with the engine's text for the status.
[[noreturn]] void ThrowProviderFailure(DWORD dwCode) {
    DmiThrowDispatchException(dwCode, CDmiException::MessageIdOf(dwCode));
}

}  // namespace

IMPLEMENT_DYNCREATE(ColRows, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(ColRows, DMIRows)

ColRows::ColRows() : m_bNeedsFill(TRUE), m_nCursorIndex(0), m_nRowCounter(0) {}

ColRows::~ColRows() { m_walk.reset(); }

CDmiGroupNode* ColRows::GetGroup() const { return dynamic_cast<CDmiGroupNode*>(m_ownerNode.get()); }

void ColRows::CheckChangeable() const {
    CDmiGroupNode* group = GetGroup();
    if (group && !group->HasKeys()) ThrowHResult(E_ACCESSDENIED);
}

CDmiRowCursor* ColRows::NewCursor() const {
    auto children = Ref<CDmiNodeArray>::Adopt(GetGroup()->GetChildren());
    auto* cursor = dynamic_cast<CDmiRowCursor*>(children.get());
    if (!cursor) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    children.release();
    return cursor;
}

Row* ColRows::NewRow(CDmiRowNode* pNode, CDmiValueArray* pKeyList, LONG nId) {
    if (!pNode) return nullptr;
    auto* row = new Row();
    IDispatchPtr made(row->GetIDispatch(FALSE), false);  // the creation reference, handed on
    row->Attach(pNode, pKeyList, nId);
    made.Detach();
    return row;
}

// ---- The lazy fill ----

void ColRows::FillIfNeeded() {
    CDmiGroupNode* group = GetGroup();
    if (!m_bNeedsFill || !group) return;
    m_bNeedsFill = FALSE;

    const BOOL table = group->HasKeys();
    Ref<CDmiRowCursor> cursor;
    Ref<CDmiRowNode> row;
    Ref<CDmiValueArray> keys;
    try {
        cursor = Ref<CDmiRowCursor>::Adopt(NewCursor());
        row = Ref<CDmiRowNode>::Adopt(AsRow(cursor->FirstChild()));
        if (row.get() && table) keys = Ref<CDmiValueArray>::Adopt(cursor->GetCurrentKeys());
    } catch (CDmiException* e) {
        // The walk could not start: the collection stays empty.
        e->Delete();
        return;
    }
    LONG number = 0;
    // A provider whose walk comes back to a row already listed (a circular log read past its end)
    // has listed its rows: the fill ends there, or at the most rows a walk lists.
    std::set<std::string> listed;
    while (row.get()) {
        if (table && (listed.size() >= kMostRowsOfAWalk ||
                      !listed.insert(std::string(static_cast<const char*>(row->GetSegment()))).second))
            break;
        Row* element = NewRow(row.get(), keys.get(), ++number);
        AppendTakingReference(element->GetIDispatch(FALSE));
        row.reset();
        keys.reset();
        // A scalar group has its one row; a table's walk ends where the next read fails (the
        // provider reports the end of the table so).
        if (!table) break;
        try {
            row = Ref<CDmiRowNode>::Adopt(AsRow(cursor->NextChild()));
            if (row.get()) keys = Ref<CDmiValueArray>::Adopt(cursor->GetCurrentKeys());
        } catch (CDmiException* e) {
            e->Delete();
            row.reset();
        }
    }
}

// ---- Walks ----

LPDISPATCH ColRows::GetFirstRow(const VARIANT& varKeyList) {
    CDmiKey key(varKeyList);
    CDmiGroupNode* group = GetGroup();
    const VARTYPE vt = key.Type();

    if (vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR) {
        if (!group) {
            if (CDmiCollection::GetCount() == 0) return nullptr;
            m_nCursorIndex = 1;
            return ItemAt(0);
        }
        m_walk.reset();
        Ref<CDmiRowCursor> walk;
        Ref<CDmiRowNode> row;
        Ref<CDmiValueArray> keys;
        try {
            walk = Ref<CDmiRowCursor>::Adopt(NewCursor());
            row = Ref<CDmiRowNode>::Adopt(AsRow(walk->FirstChild()));
            if (!row.get()) return nullptr;
            if (group->HasKeys()) keys = Ref<CDmiValueArray>::Adopt(walk->GetCurrentKeys());
            Row* result = NewRow(row.get(), keys.get(), ++m_nRowCounter);
            m_walk = std::move(walk);
            return result->GetIDispatch(FALSE);
        } catch (CDmiException* e) {
            // "Row not found" is the end of the table: an empty table has no first row. Any
            // other failure is the caller's, as the provider reported it: a table that could
            // not be read is not an empty one.
            const DWORD code = e->GetErrorCode();
            e->Delete();
            if (code == DMIERR_ROW_NOT_FOUND) return nullptr;
            ThrowProviderFailure(code);
        }
    }

    if (!key.IsObject()) return nullptr;
    LPDISPATCH object = nullptr;
    try {
        object = key.Object();
    } catch (COleException* e) {
        // An unknown pointer without IDispatch: no row.
        e->Delete();
        return nullptr;
    }
    if (!object) return nullptr;
    Attributes* keyList = OwnObject<Attributes>(object);
    if (!keyList) ThrowHResult(E_INVALIDARG);
    if (group) return ReadRowByKeys(keyList);
    const LONG index = FindByKeyList(keyList);
    return index < 0 ? nullptr : ItemAt(index);
}

LPDISPATCH ColRows::ReadRowByKeys(Attributes* pKeys) {
    CDmiGroupNode* group = GetGroup();
    auto list = Ref<CDmiValueArray>::Adopt(new CDmiValueArray());
    try {
        const LONG count = pKeys->CDmiCollection::GetCount();
        for (LONG i = 0; i < count; ++i) {
            CAttribute* attribute = pKeys->ElementAs<CAttribute>(i);
            if (!attribute) return nullptr;
            const LONG type = attribute->GetDataType();
            switch (type) {
            case MIF_COUNTER: case MIF_COUNTER64: case MIF_GAUGE: case MIF_INTEGER: case MIF_INTEGER64:
            case MIF_OCTETSTRING: case MIF_DISPLAYSTRING: case MIF_DATE:
                break;
            default:
                return nullptr;
            }
            auto value = Ref<CDmiAttributeValue>::Adopt(DmiAccess_CreateValue(static_cast<DmiDataType>(type), TRUE));
            value->SetInfo(static_cast<DWORD>(attribute->GetIdValue()), attribute->GetNameText(),
                           attribute->GetDescriptionText(), MIF_COMMON, MIF_READ_WRITE, 0, TRUE, nullptr);
            GiveKeyValue(value.get(), type, attribute->GetCachedValue());
            list->Add(value.get());
        }
    } catch (CDmiException* e) {
        e->Delete();
        return nullptr;
    }
    // A failure of the provider's read passes on as the engine raised it.
    auto row = Ref<CDmiRowNode>::Adopt(group->ReadRow(list.get(), DMI_UNIQUE));
    if (!row.get()) return nullptr;
    auto rowKeys = Ref<CDmiValueArray>::Adopt(row->GetKeyList());
    return NewRow(row.get(), rowKeys.get(), -1)->GetIDispatch(FALSE);
}

LPDISPATCH ColRows::GetNextRow() {
    CDmiGroupNode* group = GetGroup();
    if (!group) {
        if (m_nCursorIndex < 0 || m_nCursorIndex >= CDmiCollection::GetCount()) return nullptr;
        return ItemAt(m_nCursorIndex++);
    }
    if (!m_walk) return nullptr;
    Ref<CDmiRowNode> row;
    Ref<CDmiValueArray> keys;
    try {
        row = Ref<CDmiRowNode>::Adopt(AsRow(m_walk->NextChild()));
        if (row.get()) {
            keys = Ref<CDmiValueArray>::Adopt(group->GetKeyAttributes());
            return NewRow(row.get(), keys.get(), ++m_nRowCounter)->GetIDispatch(FALSE);
        }
    } catch (CDmiException* e) {
        e->Delete();
    }
    // The end of the walk (or its failure).
    m_walk.reset();
    return nullptr;
}

// ---- Lookup ----

LONG ColRows::FindByKeyList(Attributes* pKeys) {
    const LONG given = pKeys->CDmiCollection::GetCount();
    const LONG count = CDmiCollection::GetCount();
    for (LONG i = 0; i < count; ++i) {
        Row* row = ElementAs<Row>(i);
        Attributes* own = row ? row->GetKeyListCollection() : nullptr;
        if (!own) continue;
        const LONG keys = own->CDmiCollection::GetCount();
        if (keys != given) return -1;
        BOOL match = TRUE;
        for (LONG k = 0; k < keys && match; ++k) {
            CAttribute* mine = own->ElementAs<CAttribute>(k);
            if (!mine) {
                match = FALSE;
                break;
            }
            CAttribute* theirs = pKeys->FindById(mine->GetIdValue());
            if (!theirs) ThrowNoMatch();
            match = SameText(mine->GetCachedValue(), theirs->GetCachedValue());
        }
        if (match) return i;
    }
    return -1;
}

LONG ColRows::FindIndex(const VARIANT& key) {
    CDmiKey k(key);
    LONG index = -1;
    if (k.IsObject()) {
        Attributes* keyList = OwnObject<Attributes>(k.Object());
        if (!keyList) ThrowNoMatch();
        index = FindByKeyList(keyList);
    } else {
        const LONG id = k.Integer();
        index = FindFirst([&](LPDISPATCH p) {
            Row* row = OwnObject<Row>(p);
            return row && row->GetIdValue() == id;
        });
    }
    if (index < 0) ThrowNoMatch();
    return index;
}

// ---- Members ----

LONG ColRows::GetCount() {
    FillIfNeeded();
    return CDmiCollection::GetCount();
}

LPDISPATCH ColRows::GetItem(const VARIANT& key) {
    FillIfNeeded();
    return ItemAt(FindIndex(key));
}

LPUNKNOWN ColRows::GetNewEnum() {
    FillIfNeeded();
    return NewEnum();
}

void ColRows::AddToProvider(Row* pRow) {
    CDmiGroupNode* group = GetGroup();
    try {
        auto cursor = Ref<CDmiRowCursor>::Adopt(NewCursor());
        if (!pRow->GetNode()) {
            // The row's values go into a new engine row, each by its id; a row whose attributes
            // do not fit the table stops here, before the provider is called.
            Attributes* attributes = pRow->PeekAttributeCollection();
            if (!attributes) ThrowHResult(E_INVALIDARG);
            auto made = Ref<CDmiRowNode>::Adopt(group->NewRow());
            CDmiValueArray* values = made->GetValues();
            const LONG count = attributes->CDmiCollection::GetCount();
            if (!values || values->GetCount() != count) ThrowHResult(E_INVALIDARG);
            std::vector<LONG> given;
            given.reserve(static_cast<size_t>(count));
            for (LONG i = 0; i < count; ++i) {
                CAttribute* attribute = attributes->ElementAs<CAttribute>(i);
                if (!attribute) ThrowHResult(E_INVALIDARG);
                const LONG id = attribute->GetIdValue();
                for (LONG seen : given)
                    if (seen == id) ThrowHResult(E_INVALIDARG);  // a value given twice leaves another out
                given.push_back(id);
                auto node = Ref<CDmiNode>::Adopt(made->FindChildById(static_cast<DWORD>(id), TRUE));
                auto* value = dynamic_cast<CDmiAttributeValue*>(node.get());
                if (!value) ThrowHResult(E_INVALIDARG);
                COleVariant copy;
                CopyValue(copy, attribute->GetCachedValue());
                value->SetVariant(&copy);
            }
            made->LoadKeyValues();
            auto keys = Ref<CDmiValueArray>::Adopt(made->GetKeyList());
            pRow->Attach(made.get(), keys.get(), CDmiCollection::GetCount() + 1);
        }
        cursor->InsertRow(pRow->GetNode());
    } catch (CDmiException* e) {
        const DWORD code = e->GetErrorCode();
        e->Delete();
        ThrowProviderFailure(code);
    }
}

LONG ColRows::Add(LPDISPATCH pRow) {
    CheckChangeable();
    Row* row = OwnObject<Row>(pRow);
    if (!row) ThrowHResult(E_INVALIDARG);
    FillIfNeeded();
    if (GetGroup()) AddToProvider(row);
    return AppendElement(row->GetIDispatch(FALSE));
}

void ColRows::DeleteFromProvider(Row* pRow) {
    try {
        auto cursor = Ref<CDmiRowCursor>::Adopt(NewCursor());
        cursor->DeleteRow(pRow->GetNode());
    } catch (CDmiException* e) {
        const DWORD code = e->GetErrorCode();
        e->Delete();
        ThrowProviderFailure(code);
    }
}

LONG ColRows::Remove(const VARIANT& key) {
    CheckChangeable();
    FillIfNeeded();
    const LONG index = FindIndex(key);
    Row* row = ElementAs<Row>(index);
    if (GetGroup() && row && row->GetNode()) DeleteFromProvider(row);
    RemoveAtIndex(index);
    return CDmiCollection::GetCount();
}

void ColRows::RemoveAll() {
    CheckChangeable();
    FillIfNeeded();
    const BOOL bound = GetGroup() != nullptr;
    COleDispatchException* first = nullptr;
    LONG index = 0;
    while (index < CDmiCollection::GetCount()) {
        Row* row = ElementAs<Row>(index);
        if (bound && row && row->GetNode()) {
            try {
                DeleteFromProvider(row);
            } catch (COleDispatchException* e) {
                // The row stays (the provider still has it); the first failure is reported.
                if (first)
                    e->Delete();
                else
                    first = e;
                ++index;
                continue;
            }
        }
        RemoveAtIndex(index);
    }
    if (first) throw first;
}

// ---- Records ----

void ColRows::Serialize(CArchive& ar) {
    // A ROW1 record takes at least its tag, two flags, its id and a one-byte text prefix.
    SerializeElementsOf<Row>(ar, 17);
}

DMI_IMPLEMENT_GET_CLASS_ID(ColRows)

// ---- Maps ----

BEGIN_DISPATCH_MAP(ColRows, CDmiCollection)
    DMI_DISP_PROPERTY_EX_ID(ColRows, "Count", DispidColRows::Count, GetCount, SetNotSupported, VT_I4)
    DMI_DISP_FUNCTION_ID(ColRows, "Add", DispidColRows::Add, Add, VT_I4, VTS_DISPATCH)
    DMI_DISP_FUNCTION_ID(ColRows, "Remove", DispidColRows::Remove, Remove, VT_I4, VTS_VARIANT)
    DMI_DISP_FUNCTION_ID(ColRows, "RemoveAll", DispidColRows::RemoveAll, RemoveAll, VT_EMPTY, VTS_NONE)
    DMI_DISP_FUNCTION_ID(ColRows, "GetFirstRow", DispidColRows::GetFirstRow, GetFirstRow, VT_DISPATCH, VTS_VARIANT_OPT)
    DMI_DISP_FUNCTION_ID(ColRows, "GetNextRow", DispidColRows::GetNextRow, GetNextRow, VT_DISPATCH, VTS_NONE)
    DMI_DISP_PROPERTY_PARAM_ID(ColRows, "Item", DispidColRows::Item, GetItem, SetNotSupported, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(ColRows, "_Item", DispidColRows::_Item, GetItem, SetNotSupported, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_EX_ID(ColRows, "_NewEnum", DispidColRows::_NewEnum, GetNewEnum, SetNotSupported, VT_UNKNOWN)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(ColRows, CDmiCollection)
    INTERFACE_PART(ColRows, DIID_IColRows, Dispatch)
    INTERFACE_PART(ColRows, IID_IDualColRows, DualColRows)
    INTERFACE_PART(ColRows, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(ColRows, IID_IDualColRows)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(ColRows, DualColRows)
DELEGATE_DUAL_INTERFACE(ColRows, DualColRows)

// ---- IDualColRows ----

// A row that gives no IDispatch: the QueryInterface failure is the answer, before the call.
STDMETHODIMP ColRows::XDualColRows::Add(IDualRow* lpDualRow, LONG* pCount) {
    METHOD_PROLOGUE(ColRows, DualColRows)
    if (!pCount) return E_POINTER;
    IDispatchPtr row;
    if (HRESULT hr = DmiDispatchInto(lpDualRow, row); FAILED(hr)) return hr;
    return DmiDualCall(pThis, IID_IDualColRows, [&] { *pCount = pThis->Add(row); });
}

DMI_DUAL_METHOD(ColRows, DualColRows, IID_IDualColRows, Remove, (VARIANT RemoveItem, LONG* pCount), pCount,
    pThis->Remove(RemoveItem))

DMI_DUAL_CALL(ColRows, DualColRows, IID_IDualColRows, RemoveAll, (), pThis->RemoveAll())

DMI_DUAL_OBJECT_METHOD(ColRows, DualColRows, IID_IDualColRows, GetFirstRow, (VARIANT varKeyList,
    IDualRow** ppRow), ppRow, pThis->GetFirstRow(varKeyList), IID_IDualRow, TRUE)

DMI_DUAL_OBJECT_METHOD(ColRows, DualColRows, IID_IDualColRows, GetNextRow, (IDualRow** ppRow), ppRow,
    pThis->GetNextRow(), IID_IDualRow, TRUE)

DMI_DUAL_LONG_GET(ColRows, DualColRows, IID_IDualColRows, Count, GetCount)

DMI_DUAL_OBJECT_METHOD(ColRows, DualColRows, IID_IDualColRows, get_Item, (VARIANT varRow, IDualRow** ppRow),
    ppRow, pThis->GetItem(varRow), IID_IDualRow, TRUE)

STDMETHODIMP ColRows::XDualColRows::get__Item(VARIANT varRow, IDualRow** ppRow) { return get_Item(varRow, ppRow); }

DMI_DUAL_NEW_ENUM(ColRows, DualColRows, IID_IDualColRows, GetNewEnum)
