// Component, group and row nodes, and the enumeration items of attribute definitions.
//
// Components and groups are listed lazily from the service provider and kept in the tree; rows are
// never kept: every row is read on demand into a new row node that lives as long as its holders
// (and holds a counted reference to its group). A row's path segment is its row key text: "scalar"
// for a group without key attributes, else id="value" pairs joined by "+", with a backslash before
// every bar and every backslash of a value.
//
// Decisions:
// - Key texts are parsed by position: the n-th pair gives the n-th key value its text (the ids before
//   "=" are not checked); too few pairs or a pair without "=" is a wrong path (0x30003), extra pairs
//   are ignored. A text a key value cannot take (a number out of range) is a wrong path as well.
// - An octet-string key is written as hex pairs (its plain text); a key text of hex pairs gives those
//   bytes back, any other text its own bytes.
// - A double quote inside a key value cannot round-trip (the format, which the core services parse
//   too, has no escape for it; a value holding `"+` is cut there).
// - A group's attribute definitions have no parent: they describe, and copies of them (a row's
//   values, key lists) get their parent from whoever holds them.
// - The component's language cache is read and changed under the engine lock (the indication thread
//   changes it); the languages themselves are listed without it.
#pragma once

#include "afx/collections.h"
#include "dmi/types.h"
#include "engine/dmi_node.h"
#include "engine/dmi_ref.h"

class CDmiValueArray;
class CDmiAttributeValue;
class CDmiRowNode;
class CDmiRowCursor;

class CDmiComponentNode : public CDmiNode {
    DECLARE_DYNAMIC(CDmiComponentNode)
public:
    CDmiComponentNode(DWORD id, const CString& name, const CString& description);
    ~CDmiComponentNode() override;

    // Lists the languages first when the component has neither children nor languages yet.
    CDmiNodeArray* GetChildren() override;
    CString GetSegment() override;  // the id, "%d"
    DWORD GetId() override;
    int GetKind() override;  // 5
    CDmiMachineNode* GetMachine() override;  // the parent, with a reference
    CDmiNodeArray* CreateChildArray() override;  // the groups (a CDmiGroupArray)

    // A new list (caller owns): the cache when bUseCache and not empty, else listed afresh and stored.
    CStringArray* GetLanguages(BOOL bUseCache);
    // A copy of the list replaces the cache; null lists the languages afresh first.
    void SetLanguages(const CStringArray* pLanguages);
    void AddLanguageText(const CString& language);
    void RemoveLanguageText(const CString& language);
    // The language this component's texts are decoded with.
    CString GetTextLanguage(BOOL bUseCache);
    // Non-zero on success (the new group's id is not kept).
    BOOL AddGroup(const CString& mifPath);
    void DeleteGroup(CDmiNode* pGroup);
    void AddLanguage(const CString& mifPath);
    void DeleteLanguage(const CString& language);

protected:
    CStringArray m_languages;
    DWORD m_dwId;
};

class CDmiGroupNode : public CDmiNode {
    DECLARE_DYNAMIC(CDmiGroupNode)
public:
    CDmiGroupNode(DWORD id, const CString& name, const CString& description, const CString& classString,
                  const CDWordArray& keyIds);
    ~CDmiGroupNode() override;

    // A new row cursor owned by the caller (listing the attribute definitions first when needed).
    CDmiNodeArray* GetChildren() override;
    // A row key segment resolves through a cursor.
    CDmiNode* FindChildBySegment(const CString& segment, BOOL bLoad) override;
    CString GetSegment() override;  // the id, "%d"
    DWORD GetId() override;
    int GetKind() override;  // 6
    CDmiMachineNode* GetMachine() override;
    CDmiNodeArray* CreateChildArray() override;  // null: groups keep no children

    CString GetClassString() const { return m_strClassString; }
    // A new array of copies of the definitions, listed from the provider on first use.
    CDmiValueArray* GetAttributes();
    // The group's own definition list (borrowed; listed on first use).
    CDmiValueArray* GetAttributeList();
    // Installs definitions known without asking the provider (taking over the caller's reference)
    // when none are listed yet, else releases them.
    void SetAttributeList(CDmiValueArray* pAttributes);
    // A new array of copies of the key definitions, or null when the group has none.
    CDmiValueArray* GetKeyAttributes();
    BOOL HasKeys() const { return m_bHasKeys; }
    const CDWordArray& GetKeyIds() const { return m_keyIds; }
    // New rows, with a reference for the caller.
    CDmiRowNode* NewRow();
    CDmiRowNode* ReadRow(CDmiValueArray* pKeyList, DmiRequestMode mode);
    CDmiRowNode* FindRowByKeyText(const CString& keyText);

protected:
    CString m_strClassString;
    DWORD m_dwId;
    LONG m_bHasKeys;
    CDWordArray m_keyIds;
    Ref<CDmiValueArray> m_attributes;
};

class CDmiRowNode : public CDmiNode {
    DECLARE_DYNAMIC(CDmiRowNode)
public:
    CDmiRowNode();
    ~CDmiRowNode() override;

    // The row's value collection itself, with a reference (not a snapshot).
    CDmiNodeArray* GetChildren() override;
    CString GetName() override;     // the row key text
    CString GetSegment() override;  // the row key text
    DWORD GetId() override;         // 0
    int GetKind() override;         // 7
    CDmiMachineNode* GetMachine() override;
    void Load() override;
    void Store() override;
    CDmiNodeArray* CreateChildArray() override;  // null
    // Releases the row's own last reference when nothing holds it or its values.
    BOOL OnUnreferenced() override;
    // Holds a counted reference to the new parent (the group) and releases the previous one.
    void SetParent(CDmiNode* pGroup) override;
    virtual BOOL AcceptText(const CString& text);

    // The key list with a reference, or null.
    CDmiValueArray* GetKeyList();
    // A copy (copied values) of the list replaces the key list.
    void SetKeyList(CDmiValueArray* pKeyList);
    // The list itself replaces the key list (taking over the caller's reference).
    void AdoptKeyList(CDmiValueArray* pKeyList);
    void LoadKeyValues();
    void UpdateKeyValue(CDmiAttributeValue* pValue);
    void ParseKeyText(const CString& keyText);
    // The row's values (borrowed).
    CDmiValueArray* GetValues();
    // Event rows whose group was not found keep the ids themselves.
    void SetEventIds(DWORD componentId, DWORD groupId) {
        m_dwComponentId = componentId;
        m_dwGroupId = groupId;
    }
    DWORD GetEventComponentId() const { return m_dwComponentId; }
    DWORD GetEventGroupId() const { return m_dwGroupId; }

protected:
    Ref<CDmiValueArray> m_keyList;
    DWORD m_dwGroupId;
    DWORD m_dwComponentId;
};

class CDmiEnumItem : public CDmiObject {
    DECLARE_DYNAMIC(CDmiEnumItem)
public:
    CDmiEnumItem(LONG value, const CString& text);
    CString GetString() const { return m_strText; }
    LONG GetValue() const { return m_nValue; }
    CDmiEnumItem* Clone() const;

protected:
    LONG m_nValue;
    CString m_strText;
};

// Enumeration items in the provider's order; finds, Clone and Duplicate raise 0x30007.
class CDmiEnumItemArray : public CDmiObArray {
    DECLARE_DYNAMIC(CDmiEnumItemArray)
public:
    CDmiObject* FindBySegment(const CString& segment) override;
    CDmiObject* FindById(DWORD id) override;
    CDmiObColl* Clone() override;
    CDmiObColl* Duplicate() override;
};
