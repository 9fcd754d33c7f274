// DMIRow (class Row): one row of a DMI group. Attached to an engine row node (its values as
// DMIAttribute objects, its key list), or a detached record that can be filled, stored, loaded and
// added to a table through DMIRows. Record ROW1.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_frame.h"
#include "automation/dual_row.h"
#include "engine/dmi_component.h"
#include "engine/dmi_value.h"

class Attributes;

class Row : public CCmdTarget {
    DECLARE_DYNCREATE(Row)
public:
    Row();
    ~Row() override;

    // ---- Operations of the owners (the row collection, the control's event delivery) ----

    // Keeps nId, the node and the key list (may be NULL) with new references; Path = the node's path.
    BOOL Attach(CDmiRowNode* pNode, CDmiValueArray* pKeyList, LONG nId);
    // The same for a row of an indication (its values are handed out undeferred).
    BOOL AttachEventRow(CDmiRowNode* pNode, CDmiValueArray* pKeyList, LONG nId);

    BOOL IsBound() const { return m_pNode != nullptr; }
    CDmiRowNode* GetNode() const { return m_pNode; }
    LONG GetIdValue() const { return m_nId; }
    // The row's two collections, made (and, attached, filled) on first use; borrowed, NULL when they
    // cannot be made.
    Attributes* GetAttributeCollection();
    Attributes* GetKeyListCollection();

    // The record ROW1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

protected:
    LONG m_nId;
    CString m_strPath;
    BOOL m_bAttributesPresent;
    BOOL m_bKeyListPresent;
    BOOL m_bEventRow;
    Attributes* m_pAttributes;
    Attributes* m_pKeyList;
    CDmiValueArray* m_pKeys;
    CDmiRowNode* m_pNode;
};
