// A group's row cursor and row batches.
//
// Rows are not kept in the tree. The row cursor is what a group hands out as its children: walking
// it reads the group's rows one after the other from the service provider, adding to and removing
// from it adds and deletes rows of the provider's table. A row batch gathers rows of one machine so
// that their values are read or written with a single DmiGetMultiple or DmiSetMultiple.
//
// Decisions:
// - The cursor's current key list is the last row's own key list (shared, not copied).
// - DeleteCurrent deletes the last row as well: "Row not found" (0x10A) from the move to the next
//   row ends the walk without stopping the delete; the current keys then still name the deleted row.
// - A batch takes the machine of the first row that has one (event rows whose group was not found
//   have none), so that rows of two machines never share a batch whatever the order they come in.
// - Adding or removing anything but a row node, on a cursor or a batch, raises 0x30007.
#pragma once

#include "engine/dmi_node.h"
#include "engine/dmi_ref.h"

class CDmiGroupNode;
class CDmiRowNode;
class CDmiValueArray;

class CDmiRowCursor : public CDmiNodeArray {
    DECLARE_DYNAMIC(CDmiRowCursor)
public:
    CDmiRowCursor();
    // Releases the current key list and the counted owner group.
    ~CDmiRowCursor() override;

    // Add a row to the provider's table / delete the row its key list names.
    void Add(CDmiObject* pRow) override;
    void AddChildElement(CDmiNode* pRow) override;
    void Remove(CDmiObject* pRow) override;
    void RemoveChild(CDmiNode* pRow) override;
    void RemoveAt(INT_PTR nIndex) override;  // 0x30007
    INT_PTR GetCount() override;             // 0
    // Rows read from the provider (a new reference each), or null.
    CDmiNode* FirstChild() override;
    CDmiNode* NextChild() override;
    CDmiNode* CurrentChild() override;
    CDmiNode* FindChildBySegmentText(const CString& keyText) override;
    CDmiNodeArray* CreateEmpty() override;
    CDmiNodeArray* CloneArray() override;
    // Takes a counted reference to the group and its key attributes as the current key list.
    void SetOwner(CDmiNode* pGroup) override;

    virtual void DeleteCurrent();
    virtual void DeleteRow(CDmiRowNode* pRow);
    virtual void InsertRow(CDmiRowNode* pRow);
    // A copy of the current key list (one reference), or null.
    virtual CDmiValueArray* GetCurrentKeys();
    virtual void SetCurrentKeys(CDmiValueArray* pKeyList);
    virtual void Unsupported();  // 0x30007

    CDmiGroupNode* GetGroup() const;

protected:
    Ref<CDmiValueArray> m_currentKeys;
};

class CDmiRowRequest : public CDmiObArray {
    DECLARE_DYNAMIC(CDmiRowRequest)
public:
    CDmiRowRequest();
    ~CDmiRowRequest() override;

    void Add(CDmiObject* pRow) override;  // AddRow
    CDmiObject* FindBySegment(const CString& segment) override;  // 0x30007
    CDmiObject* FindById(DWORD id) override;                     // 0x30007

    virtual CDmiRowNode* FirstRow();
    virtual CDmiRowNode* NextRow();
    virtual CDmiRowNode* CurrentRow();
    // With a new reference.
    virtual CDmiRowNode* RowAt(INT_PTR nIndex);
    virtual CDmiRowNode* SetRowPosition(LONG nPosition);
    // 0x30006 for a row of another machine than the batch's.
    virtual void AddRow(CDmiRowNode* pRow);
    virtual void Read();
    virtual void Write();

    // Borrowed.
    CDmiMachineNode* GetMachineNode() const { return m_machine.get(); }

protected:
    Ref<CDmiMachineNode> m_machine;
};
