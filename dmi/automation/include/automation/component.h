// DMIComponent (class Component): one DMI component of a managed node. Attached to an engine
// component node (id, name, description, path; groups and languages from the engine; read-only), or
// a detached record. Record CMP1.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_component.h"
#include "automation/dual_frame.h"
#include "engine/dmi_component.h"

class ColGroups;
class ColLanguages;

class Component : public CCmdTarget {
    DECLARE_DYNCREATE(Component)
public:
    Component();
    ~Component() override;

    // ---- Operations of the owners (the management node, DMIComponents, the control) ----

    // Copies id, name, description and path ("Unknown Path" when it cannot be built) and keeps the
    // node with a new reference; ExactMatch becomes FALSE. TRUE.
    BOOL Attach(CDmiComponentNode* pNode);

    BOOL IsBound() const { return m_pNode != nullptr; }
    CDmiComponentNode* GetNode() const { return m_pNode; }
    LONG GetIdValue() const { return m_nId; }
    CString GetNameText() const { return m_strName; }
    // The groups collection if it was made (borrowed), else NULL.
    ColGroups* GetGroupsIfMade() const { return m_pGroups; }

    // The record CMP1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

protected:
    LONG m_nId;
    BOOL m_bExactMatch;
    BOOL m_bGroupsPresent;
    CString m_strName;
    CString m_strPragma;
    CString m_strDescription;
    CString m_strPath;
    ColGroups* m_pGroups;
    ColLanguages* m_pLanguages;
    CDmiComponentNode* m_pNode;
};
