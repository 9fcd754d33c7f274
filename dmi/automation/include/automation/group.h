// DMIGroup (class Group): one DMI group of a component. Attached to an engine group node (its id,
// class string, name, description, table flag and path; its rows, attributes and keys from the
// engine), or a detached record. Record GRP1.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_frame.h"
#include "automation/dual_group.h"
#include "engine/dmi_component.h"

class ColRows;
class Attributes;

class Group : public CCmdTarget {
    DECLARE_DYNCREATE(Group)
public:
    Group();
    ~Group() override;

    // ---- Operations of the owners (the component's group fill, DMIGroups, the control) ----

    // Copies id, table flag, class string, name, description and path from the node and keeps it
    // with a new reference. A failure to build the path propagates.
    BOOL Attach(CDmiGroupNode* pNode);

    BOOL IsBound() const { return m_pNode != nullptr; }
    CDmiGroupNode* GetNode() const { return m_pNode; }
    LONG GetIdValue() const { return m_nId; }
    CString GetNameText() const { return m_strName; }
    CString GetClassStringText() const { return m_strClassString; }

    // The record GRP1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

protected:
    LONG m_nId;
    BOOL m_bIsTable;
    BOOL m_bRowsPresent;
    BOOL m_bAttributesPresent;
    BOOL m_bKeysPresent;
    CString m_strClassString;
    CString m_strName;
    CString m_strPragma;
    CString m_strDescription;
    CString m_strPath;
    ColRows* m_pRows;
    Attributes* m_pAttributes;
    Attributes* m_pKeys;
    CDmiGroupNode* m_pNode;
};
