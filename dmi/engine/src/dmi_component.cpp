// Component, group and row nodes, and enumeration items.
#include "engine/dmi_component.h"

#include <cctype>
#include <memory>
#include <string>

#include "afx/exception.h"
#include "engine/dmi_access.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"
#include "rows_internal.h"


// Carries the DMI tree from a component through its groups to their rows. A group lists its
// attribute definitions once and clones them for each new row. Reading a row fills those clones
// through the access layer and then rebuilds the row's key list from them; finding a row by its
// path first parses the key text into that list and uses it for the read. Cached lists are guarded
// by the engine lock, and the listings that fill them are requested before this code takes it.
// Errors in a path surface as DMI_ENGINE_WRONG_PATH.
IMPLEMENT_DYNAMIC(CDmiComponentNode, CDmiNode)
IMPLEMENT_DYNAMIC(CDmiGroupNode, CDmiNode)
IMPLEMENT_DYNAMIC(CDmiRowNode, CDmiNode)
IMPLEMENT_DYNAMIC(CDmiEnumItem, CDmiObject)
IMPLEMENT_DYNAMIC(CDmiEnumItemArray, CDmiObArray)

namespace {

// The id is printed as a signed number: 5 gives "5", while an id above 0x7FFFFFFF comes out
// negative.
CString IdText(DWORD id) {
    CString s;
    s.Format("%d", static_cast<int>(id));
    return s;
}

// The machine above a node, through its parent (with a reference), or null.
CDmiMachineNode* MachineThroughParent(CDmiNode* pNode) {
    // GetParent hands over a reference, which is dropped on return. The call climbs level by level
    // until the machine node answers with a counted pointer to itself, so the caller must release
    // the result.
    CDmiNode* pParent = pNode->GetParent();
    if (!pParent) return nullptr;
    auto parent = Ref<CDmiNode>::Adopt(pParent);
    return parent->GetMachine();
}

// The two arrays must be different objects, because the target is emptied before the source is
// read.
void CopyStrings(CStringArray& target, const CStringArray& source) {
    target.RemoveAll();
    for (INT_PTR i = 0; i < source.GetSize(); ++i) target.Add(source.GetAt(i));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An octet-string key is written as hex pairs; read back, such a text gives its bytes again.
bool DecodeHexPairs(const std::string& text, CByteArray& bytes) {
    // An even length guarantees that text[i + 1] exists below. An empty text passes and yields no
    // bytes.
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        // Bytes decoded before the bad digit stay in the array, so the caller must not use it
        // after a false result.
        if (hi < 0 || lo < 0) return false;
        // For example "1F" gives 1 * 16 + 15 = 31.
        bytes.Add(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

// Gives one key value the text of its pair. A text the value cannot take (a number out of range)
// makes the key text a wrong path.
void SetKeyText(CDmiAttributeValue* pKey, const std::string& text) {
    // An octet-string text that is not made of hex pairs is not an error here; it falls through to
    // SetText like the text of the other types.
    if (pKey->GetDataType() == MIF_OCTETSTRING) {
        CByteArray bytes;
        if (DecodeHexPairs(text, bytes)) {
            static_cast<CDmiOctetStringValue*>(pKey)->SetBytes(bytes, nullptr);
            return;
        }
    }
    try {
        pKey->SetText(CString(text.data(), static_cast<int>(text.size())));
    } catch (COleException* e) {
        // The exception is a heap object that must be deleted by whoever catches it, so it goes
        // before the new one is thrown. Exceptions of unrelated types pass through unchanged.
        e->Delete();
        DmiThrowException(DMI_ENGINE_WRONG_PATH);
    }
}

}  // namespace

// ---- CDmiComponentNode --------------------------------------------------------------------------------

CDmiComponentNode::CDmiComponentNode(DWORD id, const CString& name, const CString& description)
    : CDmiNode(name, description), m_dwId(id) {}

CDmiComponentNode::~CDmiComponentNode() = default;

CDmiNodeArray* CDmiComponentNode::GetChildren() {
    BOOL bListLanguages;
    {
        // The lock covers just the test. It is released before the languages are requested, since
        // that call can be slow.
        CSingleLock lock(&DmiEngineLock(), TRUE);
        bListLanguages = m_pChildren == nullptr && m_languages.GetSize() == 0;
    }
    // The groups' texts are decoded with the component's language, so the languages come first.
    if (bListLanguages) delete GetLanguages(FALSE);
    return CDmiNode::GetChildren();
}

CString CDmiComponentNode::GetSegment() { return IdText(m_dwId); }
DWORD CDmiComponentNode::GetId() { return m_dwId; }
int CDmiComponentNode::GetKind() { return DMI_NODE_COMPONENT; }
CDmiMachineNode* CDmiComponentNode::GetMachine() { return MachineThroughParent(this); }
CDmiNodeArray* CDmiComponentNode::CreateChildArray() { return DmiAccess_ListGroups(this); }

// The caller owns the returned array and must delete it; it is a separate copy, so changing it
// leaves the cache alone. An empty cache counts as not yet listed and leads to a new request even
// with bUseCache set.
CStringArray* CDmiComponentNode::GetLanguages(BOOL bUseCache) {
    if (bUseCache) {
        CSingleLock lock(&DmiEngineLock(), TRUE);
        if (m_languages.GetSize() > 0) {
            auto* copy = new CStringArray;
            CopyStrings(*copy, m_languages);
            return copy;
        }
    }
    // Listed without the engine lock (the provider call may take long); stored under it.
    std::unique_ptr<CStringArray> listed(DmiAccess_ListComponentLanguages(this));
    {
        CSingleLock lock(&DmiEngineLock(), TRUE);
        CopyStrings(m_languages, *listed);
    }
    return listed.release();
}

void CDmiComponentNode::SetLanguages(const CStringArray* pLanguages) {
    // Null means "read them again": the request refreshes the cache as a side effect, and the
    // returned copy is not needed.
    if (!pLanguages) {
        delete GetLanguages(FALSE);
        return;
    }
    CSingleLock lock(&DmiEngineLock(), TRUE);
    CopyStrings(m_languages, *pLanguages);
}

// Changes the cached list alone and makes no provider call; AddLanguage is the one that goes to
// the access layer.
void CDmiComponentNode::AddLanguageText(const CString& language) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    m_languages.Add(language);
}

void CDmiComponentNode::RemoveLanguageText(const CString& language) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    // The comparison is case-sensitive, and one call removes at most one entry. Returning straight
    // after RemoveAt also avoids going on with shifted indexes.
    for (INT_PTR i = 0; i < m_languages.GetSize(); ++i) {
        if (m_languages.GetAt(i).Compare(language) == 0) {
            m_languages.RemoveAt(i);
            return;
        }
    }
}

// Picks the language for the component's texts: the machine's if the component has it or lists
// none, otherwise the component's first. With machine language "en" and a list of "de", "fr" the
// result is "de".
CString CDmiComponentNode::GetTextLanguage(BOOL bUseCache) {
    CString machineLanguage;
    {
        // The machine reference lives only in this block, so it is released before the languages
        // are requested. Without a machine the language stays empty.
        auto machine = Ref<CDmiMachineNode>::Adopt(GetMachine());
        if (machine) machineLanguage = machine->GetLanguage();
    }
    std::unique_ptr<CStringArray> languages(GetLanguages(bUseCache));
    if (languages->GetSize() == 0) return machineLanguage;
    for (INT_PTR i = 0; i < languages->GetSize(); ++i)
        if (languages->GetAt(i).Compare(machineLanguage) == 0) return machineLanguage;
    return languages->GetAt(0);
}

BOOL CDmiComponentNode::AddGroup(const CString& mifPath) {
    DmiAccess_AddGroupFromMif(this, mifPath);
    // The result carries no information: a failure can reach the caller only as an exception.
    return TRUE;
}

void CDmiComponentNode::DeleteGroup(CDmiNode* pGroup) { DmiAccess_DeleteGroup(this, pGroup); }
void CDmiComponentNode::AddLanguage(const CString& mifPath) { DmiAccess_AddLanguageFromMif(this, mifPath); }
void CDmiComponentNode::DeleteLanguage(const CString& language) { DmiAccess_DeleteLanguage(this, language); }

// ---- CDmiGroupNode ------------------------------------------------------------------------------------

CDmiGroupNode::CDmiGroupNode(DWORD id, const CString& name, const CString& description,
                             const CString& classString, const CDWordArray& keyIds)
    : CDmiNode(name, description),
      m_strClassString(classString),
      m_dwId(id),
      m_bHasKeys(keyIds.GetSize() > 0 ? 1 : 0) {
    // HasKeys follows from these ids, not from the key marks on the attributes, which is why
    // GetKeyAttributes tests both.
    m_keyIds.Copy(keyIds);
}

CDmiGroupNode::~CDmiGroupNode() = default;

CDmiNodeArray* CDmiGroupNode::GetChildren() {
    // The definitions are listed before the cursor exists, so a failure to list them is raised
    // here. Each call makes a new cursor, whose reference belongs to the caller.
    GetAttributeList();
    Ref<CDmiRowCursor> cursor = Ref<CDmiRowCursor>::Adopt(new CDmiRowCursor);
    cursor->SetOwner(this);
    return cursor.release();
}

CDmiNode* CDmiGroupNode::FindChildBySegment(const CString& segment, BOOL) {
    // The search runs on a temporary cursor. The cache flag is ignored, as the group keeps no
    // array of rows.
    auto cursor = Ref<CDmiNodeArray>::Adopt(GetChildren());
    return cursor->FindChildBySegmentText(segment);
}

CString CDmiGroupNode::GetSegment() { return IdText(m_dwId); }
DWORD CDmiGroupNode::GetId() { return m_dwId; }
int CDmiGroupNode::GetKind() { return DMI_NODE_GROUP; }
CDmiMachineNode* CDmiGroupNode::GetMachine() { return MachineThroughParent(this); }
CDmiNodeArray* CDmiGroupNode::CreateChildArray() { return nullptr; }

// The caller receives clones, so writing to them does not alter the group's definitions.
CDmiValueArray* CDmiGroupNode::GetAttributes() { return GetAttributeList()->CloneValues(); }

// Returns a borrowed pointer, unlike GetAttributes: the caller must not release it. It stays
// usable while the group lives, because SetAttributeList does not replace a list once it is
// installed.
CDmiValueArray* CDmiGroupNode::GetAttributeList() {
    {
        CSingleLock lock(&DmiEngineLock(), TRUE);
        if (m_attributes) return m_attributes.get();
    }
    // Listed without the engine lock; the first list installed wins.
    SetAttributeList(DmiAccess_ListAttributes(this));
    return m_attributes.get();
}

void CDmiGroupNode::SetAttributeList(CDmiValueArray* pAttributes) {
    // Takes over the caller's reference even if the list is not used. As this is declared before
    // the lock, a list that lost the race is released after the lock is let go.
    Ref<CDmiValueArray> given = Ref<CDmiValueArray>::Adopt(pAttributes);
    if (!given) return;
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (!m_attributes) m_attributes = std::move(given);
}

CDmiValueArray* CDmiGroupNode::GetKeyAttributes() {
    if (!m_bHasKeys) return nullptr;
    CDmiValueArray* pList = GetAttributeList();
    auto keys = Ref<CDmiValueArray>::Adopt(new CDmiValueArray);
    // The definitions never change once listed.
    const INT_PTR n = pList->GetCount();
    for (INT_PTR i = 0; i < n; ++i) {
        CDmiAttributeValue* pDefinition = pList->ValueAt(i);
        if (!pDefinition || !pDefinition->IsKey()) continue;
        // Cloned because callers write search or row values into the keys. The local reference
        // ends with each pass, leaving the clone to the array.
        auto copy = Ref<CDmiAttributeValue>::Adopt(pDefinition->Clone());
        keys->Add(copy.get());
    }
    // A group with key ids but no attribute marked as a key is reported like one without keys.
    if (keys->GetCount() == 0) return nullptr;
    return keys.release();
}

CDmiRowNode* CDmiGroupNode::NewRow() {
    auto row = Ref<CDmiRowNode>::Adopt(new CDmiRowNode);
    // The key list: fresh copies of the key definitions.
    row->AdoptKeyList(GetKeyAttributes());
    // The row's values: held copies of the definitions, whose parent becomes the row.
    row->SetChildArray(GetAttributes());
    row->SetParent(this);
    // Leaves with count 2: when its holder releases it to 1, the row releases itself.
    row->AddRef();
    // The self-reference is taken last: if an earlier step throws, the count is still 1 and the
    // row is destroyed with its holder.
    return row.release();
}

// The mode applies only when the group has keys and a key list is given. A keyless group is read
// as its single row, and a missing key list starts at the first row.
CDmiRowNode* CDmiGroupNode::ReadRow(CDmiValueArray* pKeyList, DmiRequestMode mode) {
    Ref<CDmiRowNode> row = Ref<CDmiRowNode>::Adopt(NewRow());
    if (!m_bHasKeys)
        mode = DMI_UNIQUE;
    else if (!pKeyList)
        mode = DMI_FIRST;
    DmiAccess_ReadRowValues(pKeyList, row->GetValues(), this, mode);
    // The keys are taken from the values just read, since with DMI_FIRST the row that comes back
    // was not known beforehand.
    row->LoadKeyValues();
    return row.release();
}

CDmiRowNode* CDmiGroupNode::FindRowByKeyText(const CString& keyText) {
    Ref<CDmiRowNode> row = Ref<CDmiRowNode>::Adopt(NewRow());
    // Writes into the new row's own key list, which is then the search key. Without keys the text
    // is ignored and the single row is read.
    row->ParseKeyText(keyText);
    auto keys = Ref<CDmiValueArray>::Adopt(row->GetKeyList());
    DmiAccess_ReadRowValues(keys.get(), row->GetValues(), this, DMI_UNIQUE);
    row->LoadKeyValues();
    return row.release();
}

// ---- CDmiRowNode --------------------------------------------------------------------------------------

CDmiRowNode::CDmiRowNode() : CDmiNode("scalar"), m_dwGroupId(0), m_dwComponentId(0) {}

CDmiRowNode::~CDmiRowNode() {
    m_keyList.reset();
    // The values are let go without an owner, so that a value still held elsewhere neither calls
    // back into this row nor keeps a pointer to it.
    Ref<CDmiNodeArray> values = Ref<CDmiNodeArray>::Adopt(std::exchange(m_pChildren, nullptr));
    if (values) values->SetOwner(nullptr);
    values.reset();
    // The group goes last: releasing it may prune it and the levels above.
    ReleaseOwned(std::exchange(m_pParent, nullptr));
}

CDmiNodeArray* CDmiRowNode::GetChildren() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    // The caller gets a counted reference here, whereas GetValues lends the same array without
    // one.
    if (m_pChildren) m_pChildren->AddRef();
    return m_pChildren;
}

CString CDmiRowNode::GetName() { return GetSegment(); }

CString CDmiRowNode::GetSegment() {
    auto keys = Ref<CDmiValueArray>::Adopt(GetKeyList());
    // A row without a key list is the only one of its group and has this fixed segment.
    if (!keys) return CString("scalar");
    CString out;
    const INT_PTR n = keys->GetCount();
    for (INT_PTR i = 0; i < n; ++i) {
        CDmiAttributeValue* pKey = keys->ValueAt(i);
        if (!pKey) continue;
        CString text;
        pKey->GetText(&text, TextDefault);
        if (!out.IsEmpty()) out += '+';
        // Keys 1 and 3 with the texts COM|1 and 7 give 1="COM\|1"+3="7".
        out.AppendFormat("%d=\"", static_cast<int>(pKey->GetId()));
        for (int c = 0; c < text.GetLength(); ++c) {
            const char ch = text.GetAt(c);
            // The bar and the backslash get a backslash in front, which ParseKeyText removes
            // again.
            if (ch == '|' || ch == '\\') out += '\\';
            out += ch;
        }
        out += '"';
    }
    return out;
}

// Rows have no numeric id; their key text identifies them.
DWORD CDmiRowNode::GetId() { return 0; }
int CDmiRowNode::GetKind() { return DMI_NODE_ROW; }
CDmiMachineNode* CDmiRowNode::GetMachine() { return MachineThroughParent(this); }
void CDmiRowNode::Load() { DmiAccess_LoadRow(this); }
void CDmiRowNode::Store() { DmiAccess_StoreRow(this); }
CDmiNodeArray* CDmiRowNode::CreateChildArray() { return nullptr; }

BOOL CDmiRowNode::OnUnreferenced() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    // A count of 1 means that only the reference the row took on itself in NewRow is left.
    if (m_nRefCount != 1) return FALSE;
    CDmiNodeArray* pValues = m_pChildren;
    if (pValues && !(pValues->IsAllIdle() && pValues->GetRefCount() == 1)) return FALSE;
    // Nothing holds the row or its values: the row gives up its own last reference (and is gone).
    Release();
    // From here on no member may be touched. Leaving the lock is still fine, as it belongs to the
    // engine and not to the row.
    return TRUE;
}

void CDmiRowNode::SetParent(CDmiNode* pGroup) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    // The new group is referenced before the old one is released, so setting the same group again
    // cannot drop it in between.
    ReleaseOwned(std::exchange(m_pParent, Ref<CDmiNode>::Share(pGroup).release()));
}

BOOL CDmiRowNode::AcceptText(const CString&) { return TRUE; }

// Returns the row's own list with a reference, or null. It is not a copy: UpdateKeyValue and
// ParseKeyText change the row's keys through it.
CDmiValueArray* CDmiRowNode::GetKeyList() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    return Ref<CDmiValueArray>(m_keyList).release();
}

void CDmiRowNode::SetKeyList(CDmiValueArray* pKeyList) {
    // The caller keeps its list and the row gets clones; AdoptKeyList instead takes over the
    // reference it is given.
    AdoptKeyList(pKeyList ? pKeyList->CloneValues() : nullptr);
}

void CDmiRowNode::AdoptKeyList(CDmiValueArray* pKeyList) {
    Ref<CDmiValueArray> old = Ref<CDmiValueArray>::Adopt(pKeyList);
    {
        CSingleLock lock(&DmiEngineLock(), TRUE);
        std::swap(old, m_keyList);
    }
    // The previous list goes outside the lock.
}

// Builds a complete new list and installs it at the end, so anyone still holding the previous list
// sees it unchanged. A row whose parent is not a group is left as it is.
void CDmiRowNode::LoadKeyValues() {
    CDmiGroupNode* pGroup = dynamic_cast<CDmiGroupNode*>(PeekParent());
    if (!pGroup) return;
    // Null when the group has no key attributes (or none of its attributes is marked as a key).
    CDmiValueArray* pKeys = pGroup->GetKeyAttributes();
    auto keys = Ref<CDmiValueArray>::Adopt(pKeys);
    if (pKeys) {
        CDmiValueArray* pValues = GetValues();
        const INT_PTR n = pKeys->GetCount();
        for (INT_PTR i = 0; i < n; ++i) {
            CDmiAttributeValue* pKey = pKeys->ValueAt(i);
            if (!pKey || !pValues) continue;
            // Matched by attribute id, as positions differ: if attributes 1 and 4 are the keys, 4
            // is at index 1 in the key list but may stand later among the values. A key with no
            // matching value keeps what it was cloned with.
            auto value = Ref<CDmiNode>::Adopt(pValues->FindChildByIdValue(pKey->GetId()));
            if (value) pKey->CopyValueFrom(static_cast<CDmiAttributeValue*>(value.get()));
        }
    }
    // For a keyless group this installs null, which makes the segment "scalar".
    AdoptKeyList(keys.release());
}

// Carries one changed value over to the key list, in place. Values that are not keys have no entry
// there and are skipped.
void CDmiRowNode::UpdateKeyValue(CDmiAttributeValue* pValue) {
    CDmiGroupNode* pGroup = dynamic_cast<CDmiGroupNode*>(PeekParent());
    if (!pGroup || !pValue) return;
    if (!pGroup->HasKeys()) {
        AdoptKeyList(nullptr);
        return;
    }
    if (!pValue->IsKey()) return;
    auto keys = Ref<CDmiValueArray>::Adopt(GetKeyList());
    if (!keys) return;
    auto entry = Ref<CDmiNode>::Adopt(keys->FindChildByIdValue(pValue->GetId()));
    if (entry) static_cast<CDmiAttributeValue*>(entry.get())->CopyValueFrom(pValue);
}

// Fills the existing key list in place. The ids in the text are not compared with the keys, so the
// order of the pairs decides.
void CDmiRowNode::ParseKeyText(const CString& keyText) {
    auto keys = Ref<CDmiValueArray>::Adopt(GetKeyList());
    if (!keys) return;
    // The escapes go first: every backslash is dropped and the character after it kept.
    std::string text;
    const int length = keyText.GetLength();
    for (int i = 0; i < length; ++i) {
        const char ch = keyText.GetAt(i);
        if (ch == '\\') {
            // The escaped character is consumed along with its backslash, so a double backslash
            // yields one. A lone backslash at the end has nothing to keep.
            if (i + 1 < length) text += keyText.GetAt(++i);
        } else {
            text += ch;
        }
    }
    // One pair per key value, by position; pairs beyond the key values are ignored.
    size_t pos = 0;
    const INT_PTR n = keys->GetCount();
    for (INT_PTR k = 0; k < n; ++k) {
        // Fewer pairs than keys make the path wrong; a partial key is not accepted.
        if (pos >= text.size()) DmiThrowException(DMI_ENGINE_WRONG_PATH);
        if (text[pos] == '+') ++pos;
        std::string pair;
        // A pair ends only at a quote followed by a plus, so the plus in 1="a+b" stays in the
        // value. For 1="COM|1"+3="7" the match is at 8: the first pair becomes 1="COM|1 without
        // its closing quote, and the next starts at 10.
        const size_t end = text.find("\"+", pos);
        if (end == std::string::npos) {
            pair = text.substr(pos);
            pos = text.size();
        } else {
            pair = text.substr(pos, end - pos);
            pos = end + 2;
        }
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) DmiThrowException(DMI_ENGINE_WRONG_PATH);
        std::string value;
        const size_t open = pair.find('"', eq + 1);
        if (open == std::string::npos) {
            // Quotes are optional for the value: 1=5 gives 5.
            value = pair.substr(eq + 1);
        } else {
            const size_t close = pair.find('"', open + 1);
            // The split has already removed the closing quote of each pair but the last, so a
            // missing one means the value runs to the end of the pair.
            value = close == std::string::npos ? pair.substr(open + 1) : pair.substr(open + 1, close - open - 1);
        }
        CDmiAttributeValue* pKey = keys->ValueAt(k);
        if (pKey) SetKeyText(pKey, value);
    }
}

CDmiValueArray* CDmiRowNode::GetValues() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    // Borrowed pointer, valid while the row keeps its array. The cast relies on NewRow having
    // installed a value array as the children.
    return static_cast<CDmiValueArray*>(m_pChildren);
}

// ---- Enumeration items --------------------------------------------------------------------------------

CDmiEnumItem::CDmiEnumItem(LONG value, const CString& text) : m_nValue(value), m_strText(text) {}
CDmiEnumItem* CDmiEnumItem::Clone() const { return new CDmiEnumItem(m_nValue, m_strText); }

// Enumeration arrays support neither lookup nor copying. DmiThrowException does not return, so
// these four need no return value.
CDmiObject* CDmiEnumItemArray::FindBySegment(const CString&) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiEnumItemArray::FindById(DWORD) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObColl* CDmiEnumItemArray::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObColl* CDmiEnumItemArray::Duplicate() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
