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

CDmiRowCursor::CDmiRowCursor() : m_pCurrentKeys(nullptr) {}

CDmiRowCursor::~CDmiRowCursor() {
    if (m_pCurrentKeys) m_pCurrentKeys->Release();
    m_pCurrentKeys = nullptr;
    CDmiNode* pGroup = m_pOwner;
    m_pOwner = nullptr;
    if (pGroup) pGroup->Release();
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
    if (pRow && m_pCurrentKeys) {
        CDmiValueArray* pKeys = pRow->GetKeyList();
        if (pKeys) {
            m_pCurrentKeys->Release();
            m_pCurrentKeys = pKeys;
        }
    }
    return pRow;
}

CDmiNode* CDmiRowCursor::NextChild() {
    if (!m_pCurrentKeys) return nullptr;
    CDmiRowNode* pRow = GetGroup()->ReadRow(m_pCurrentKeys, DMI_NEXT);
    if (pRow) {
        CDmiValueArray* pKeys = pRow->GetKeyList();
        if (pKeys) {
            m_pCurrentKeys->Release();
            m_pCurrentKeys = pKeys;
        }
    }
    return pRow;
}

CDmiNode* CDmiRowCursor::CurrentChild() { return GetGroup()->ReadRow(m_pCurrentKeys, DMI_UNIQUE); }

CDmiNode* CDmiRowCursor::FindChildBySegmentText(const CString& keyText) {
    return GetGroup()->FindRowByKeyText(keyText);
}

CDmiNodeArray* CDmiRowCursor::CreateEmpty() { return new CDmiRowCursor; }

CDmiNodeArray* CDmiRowCursor::CloneArray() {
    auto* pCopy = new CDmiRowCursor;
    try {
        if (m_pOwner) pCopy->SetOwner(m_pOwner);
    } catch (...) {
        pCopy->Release();
        throw;
    }
    return pCopy;
}

void CDmiRowCursor::SetOwner(CDmiNode* pGroup) {
    auto* pNewGroup = dynamic_cast<CDmiGroupNode*>(pGroup);
    if (pGroup && !pNewGroup) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    // The key attributes first: listing them may raise, and then nothing has changed.
    CDmiValueArray* pKeys = pNewGroup ? pNewGroup->GetKeyAttributes() : nullptr;
    if (pGroup) pGroup->AddRef();
    CDmiNode* pOld = m_pOwner;
    CDmiNodeArray::SetOwner(pGroup);
    if (pOld) pOld->Release();
    if (m_pCurrentKeys) m_pCurrentKeys->Release();
    m_pCurrentKeys = pKeys;
}

void CDmiRowCursor::DeleteCurrent() {
    if (!m_pCurrentKeys) return;
    CDmiValueArray* pKeys = m_pCurrentKeys;
    pKeys->AddRef();
    // Move on first, so that the current keys name the next row (when there is one). The end of
    // the table ("Row not found") does not stop the delete of the last row.
    try {
        CDmiNode* pNext = NextChild();
        if (pNext) pNext->Release();
    } catch (CDmiException* e) {
        if (e->GetErrorCode() != 0x10Au) {
            pKeys->Release();
            throw;
        }
        e->Delete();
    } catch (...) {
        pKeys->Release();
        throw;
    }
    // On failure the delete gives up the taken reference itself.
    DmiAccess_DeleteTableRow(GetGroup(), pKeys);
    pKeys->Release();
}

void CDmiRowCursor::DeleteRow(CDmiRowNode* pRow) {
    CDmiValueArray* pKeys = pRow->GetKeyList();
    // On failure the delete gives up the taken key-list reference itself.
    DmiAccess_DeleteTableRow(GetGroup(), pKeys);
    if (pKeys) pKeys->Release();
}

void CDmiRowCursor::InsertRow(CDmiRowNode* pRow) { DmiAccess_AddTableRow(GetGroup(), pRow); }

CDmiValueArray* CDmiRowCursor::GetCurrentKeys() {
    return m_pCurrentKeys ? m_pCurrentKeys->CloneValues() : nullptr;
}

void CDmiRowCursor::SetCurrentKeys(CDmiValueArray* pKeyList) {
    if (!pKeyList) return;
    CDmiValueArray* pCopy = pKeyList->CloneValues();
    if (m_pCurrentKeys) m_pCurrentKeys->Release();
    m_pCurrentKeys = pCopy;
}

void CDmiRowCursor::Unsupported() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }

// ---- CDmiRowRequest -----------------------------------------------------------------------------------

CDmiRowRequest::CDmiRowRequest() : m_pMachine(nullptr) {}

CDmiRowRequest::~CDmiRowRequest() {
    // The rows go first (they keep their groups, and so the machine, in use); their releases take
    // the engine lock, which comes before the batch's mutex.
    CSingleLock lock(&DmiEngineLock(), TRUE);
    RemoveAll();
    if (m_pMachine) m_pMachine->Release();
    m_pMachine = nullptr;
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
        if (machine && m_pMachine && machine.get() != m_pMachine) DmiThrowException(DMI_ENGINE_FOREIGN_ROW);
        // The batch takes the machine of the first row that has one.
        if (machine && !m_pMachine) m_pMachine = machine.release();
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
