// A group's row cursor and row batches.
#include "engine/dmi_rows.h"

#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_value.h"
#include "rows_internal.h"


IMPLEMENT_DYNAMIC(CDmiRowCursor, CDmiNodeArray)
IMPLEMENT_DYNAMIC(CDmiRowRequest, CDmiObArray)

namespace {

CDmiRowNode* AsRow(CDmiObject* p) {
    auto* pRow = dynamic_cast<CDmiRowNode*>(p);
    if (!pRow) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    return pRow;
}

}  // namespace

// ---- CDmiRowCursor ------------------------------------------------------------------------------------

CDmiRowCursor::CDmiRowCursor() = default;

CDmiRowCursor::~CDmiRowCursor() {
    m_currentKeys.reset();
    // The cursor holds a reference to its group (SetOwner).
    ReleaseOwned(std::exchange(m_pOwner, nullptr));
}

CDmiGroupNode* CDmiRowCursor::GetGroup() const {
    CDmiGroupNode* pGroup = static_cast<CDmiGroupNode*>(m_pOwner);
    if (!pGroup) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    return pGroup;
}

void CDmiRowCursor::Add(CDmiObject* pRow) { InsertRow(AsRow(pRow)); }
void CDmiRowCursor::AddChildElement(CDmiNode* pRow) { InsertRow(AsRow(pRow)); }
void CDmiRowCursor::Remove(CDmiObject* pRow) { DeleteRow(AsRow(pRow)); }
void CDmiRowCursor::RemoveChild(CDmiNode* pRow) { DeleteRow(AsRow(pRow)); }
void CDmiRowCursor::RemoveAt(INT_PTR) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
INT_PTR CDmiRowCursor::GetCount() { return 0; }

CDmiNode* CDmiRowCursor::FirstChild() {
    CDmiRowNode* pRow = GetGroup()->ReadRow(nullptr, DMI_FIRST);
    if (pRow && m_currentKeys) {
        if (auto keys = Ref<CDmiValueArray>::Adopt(pRow->GetKeyList())) m_currentKeys = std::move(keys);
    }
    return pRow;
}

CDmiNode* CDmiRowCursor::NextChild() {
    if (!m_currentKeys) return nullptr;
    CDmiRowNode* pRow = GetGroup()->ReadRow(m_currentKeys.get(), DMI_NEXT);
    if (pRow) {
        if (auto keys = Ref<CDmiValueArray>::Adopt(pRow->GetKeyList())) m_currentKeys = std::move(keys);
    }
    return pRow;
}

CDmiNode* CDmiRowCursor::CurrentChild() { return GetGroup()->ReadRow(m_currentKeys.get(), DMI_UNIQUE); }

CDmiNode* CDmiRowCursor::FindChildBySegmentText(const CString& keyText) {
    return GetGroup()->FindRowByKeyText(keyText);
}

CDmiNodeArray* CDmiRowCursor::CreateEmpty() { return new CDmiRowCursor; }

CDmiNodeArray* CDmiRowCursor::CloneArray() {
    Ref<CDmiRowCursor> copy = Ref<CDmiRowCursor>::Adopt(new CDmiRowCursor);
    if (m_pOwner) copy->SetOwner(m_pOwner);
    return copy.release();
}

void CDmiRowCursor::SetOwner(CDmiNode* pGroup) {
    auto* pNewGroup = dynamic_cast<CDmiGroupNode*>(pGroup);
    if (pGroup && !pNewGroup) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    // The key attributes first: listing them may raise, and then nothing has changed.
    auto keys = Ref<CDmiValueArray>::Adopt(pNewGroup ? pNewGroup->GetKeyAttributes() : nullptr);
    CDmiNode* pOld = m_pOwner;
    CDmiNodeArray::SetOwner(Ref<CDmiNode>::Share(pGroup).release());
    ReleaseOwned(pOld);
    m_currentKeys = std::move(keys);
}

void CDmiRowCursor::DeleteCurrent() {
    if (!m_currentKeys) return;
    Ref<CDmiValueArray> keys = m_currentKeys;
    // Move on first, so that the current keys name the next row (when there is one). The end of
    // the table ("Row not found") does not stop the delete of the last row.
    try {
        Ref<CDmiNode>::Adopt(NextChild());
    } catch (CDmiException* e) {
        if (e->GetErrorCode() != 0x10Au) throw;
        e->Delete();
    }
    DmiAccess_DeleteTableRow(GetGroup(), keys.get());
}

void CDmiRowCursor::DeleteRow(CDmiRowNode* pRow) {
    Ref<CDmiValueArray> keys = Ref<CDmiValueArray>::Adopt(pRow->GetKeyList());
    DmiAccess_DeleteTableRow(GetGroup(), keys.get());
}

void CDmiRowCursor::InsertRow(CDmiRowNode* pRow) { DmiAccess_AddTableRow(GetGroup(), pRow); }

CDmiValueArray* CDmiRowCursor::GetCurrentKeys() {
    return m_currentKeys ? m_currentKeys->CloneValues() : nullptr;
}

void CDmiRowCursor::SetCurrentKeys(CDmiValueArray* pKeyList) {
    if (!pKeyList) return;
    m_currentKeys = Ref<CDmiValueArray>::Adopt(pKeyList->CloneValues());
}

void CDmiRowCursor::Unsupported() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }

// ---- CDmiRowRequest -----------------------------------------------------------------------------------

CDmiRowRequest::CDmiRowRequest() = default;

CDmiRowRequest::~CDmiRowRequest() {
    // The rows go first (they keep their groups, and so the machine, in use); their releases take
    // the engine lock, which comes before the batch's mutex.
    CSingleLock lock(&DmiEngineLock(), TRUE);
    RemoveAll();
    m_machine.reset();
}

void CDmiRowRequest::Add(CDmiObject* pRow) { AddRow(AsRow(pRow)); }
CDmiObject* CDmiRowRequest::FindBySegment(const CString&) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiRowRequest::FindById(DWORD) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiRowNode* CDmiRowRequest::FirstRow() { return static_cast<CDmiRowNode*>(First()); }
CDmiRowNode* CDmiRowRequest::NextRow() { return static_cast<CDmiRowNode*>(Next()); }
CDmiRowNode* CDmiRowRequest::CurrentRow() { return static_cast<CDmiRowNode*>(Current()); }
CDmiRowNode* CDmiRowRequest::RowAt(INT_PTR nIndex) { return static_cast<CDmiRowNode*>(GetAt(nIndex, TRUE)); }
CDmiRowNode* CDmiRowRequest::SetRowPosition(LONG nPosition) {
    return static_cast<CDmiRowNode*>(SetPosition(nPosition));
}

void CDmiRowRequest::AddRow(CDmiRowNode* pRow) {
    if (!pRow) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    // The machine of the row's group (null for an event row whose group was not found).
    auto machine = Ref<CDmiMachineNode>::Adopt(pRow->GetMachine());
    CSingleLock engine(&DmiEngineLock(), TRUE);
    Lock();
    try {
        if (machine && m_machine && machine.get() != m_machine.get()) DmiThrowException(DMI_ENGINE_FOREIGN_ROW);
        // The batch takes the machine of the first row that has one.
        if (machine && !m_machine) m_machine = std::move(machine);
        CDmiObArray::Add(pRow);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void CDmiRowRequest::Read() {
    Lock();
    try {
        DmiAccess_ReadRowRequest(this);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void CDmiRowRequest::Write() { DmiAccess_WriteRowRequest(this); }
