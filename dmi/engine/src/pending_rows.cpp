// Placeholders for the part of the engine still to be built: every operation raises 0x30007.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

// Supplies linkable definitions for components, groups, rows, enumeration items, the row cursor
// and the row request, together with the access functions for groups, attributes and languages.
// Objects of these types can be constructed and destroyed, and their runtime type can be tested,
// but calls to the operations raise before reading an argument or changing an object. Control
// therefore never passes from a node method to an access function: each one raises by itself. When
// a method gets a real body that calls an access function defined here, the exception will come
// from that deeper call until it is replaced as well.
IMPLEMENT_DYNAMIC(CDmiComponentNode, CDmiNode)
CDmiComponentNode::CDmiComponentNode(DWORD id, const CString& name, const CString& description) {}
// Nothing is freed here because the constructor keeps nothing: the id, name and description passed
// to it are ignored.
CDmiComponentNode::~CDmiComponentNode() {}
// No array is created or cached, so repeated calls behave alike and there is nothing for the
// caller to release.
CDmiNodeArray* CDmiComponentNode::GetChildren() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiComponentNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Every DWORD could be a real id, so a caller has no special value to look for; the exception is
// the only sign that there is no id.
DWORD CDmiComponentNode::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiComponentNode::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiMachineNode* CDmiComponentNode::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiComponentNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The value of bUseCache makes no difference: TRUE does not return an earlier list, and FALSE does
// not start a new read.
CStringArray* CDmiComponentNode::GetLanguages(BOOL bUseCache) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The array is neither copied nor kept, so the caller may free or change it straight after
// catching the exception.
void CDmiComponentNode::SetLanguages(const CStringArray* pLanguages) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiComponentNode::AddLanguageText(const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiComponentNode::RemoveLanguageText(const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiComponentNode::GetTextLanguage(BOOL bUseCache) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The path is not opened or checked, so a missing file and a good one give the same error. The
// BOOL result is never produced, and testing it for FALSE does not catch the failure.
BOOL CDmiComponentNode::AddGroup(const CString& mifPath) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The group is not detached or released. A caller must not treat its pointer as consumed when the
// call raises.
void CDmiComponentNode::DeleteGroup(CDmiNode* pGroup) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiComponentNode::AddLanguage(const CString& mifPath) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiComponentNode::DeleteLanguage(const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The constructor below also ignores the class string and the key ids, so the keys of a group have
// to come from somewhere else than the object it builds.
IMPLEMENT_DYNAMIC(CDmiGroupNode, CDmiNode)
CDmiGroupNode::CDmiGroupNode(DWORD id, const CString& name, const CString& description, const CString& classString, const CDWordArray& keyIds) {}
CDmiGroupNode::~CDmiGroupNode() {}
CDmiNodeArray* CDmiGroupNode::GetChildren() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// With bLoad either TRUE or FALSE the lookup raises; it does not fall back to null for a segment
// that is not found.
CDmiNode* CDmiGroupNode::FindChildBySegment(const CString& segment, BOOL bLoad) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiGroupNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiGroupNode::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiGroupNode::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiMachineNode* CDmiGroupNode::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiGroupNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// This method, GetAttributeList and GetKeyAttributes raise independently. None of them calls
// another, so giving one a body leaves the other two as they are.
CDmiValueArray* CDmiGroupNode::GetAttributes() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiValueArray* CDmiGroupNode::GetAttributeList() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiValueArray* CDmiGroupNode::GetKeyAttributes() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No row object is allocated, so the exception path has no half-built row to delete. A row can
// still be made directly with the default constructor of CDmiRowNode.
CDmiRowNode* CDmiGroupNode::NewRow() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The key list is not read and stays with the caller, and the request mode does not select a
// different path.
CDmiRowNode* CDmiGroupNode::ReadRow(CDmiValueArray* pKeyList, DmiRequestMode mode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiRowNode* CDmiGroupNode::FindRowByKeyText(const CString& keyText) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Rows can be told apart from other nodes with IsKindOf even though GetKind raises, because the
// type information is static data and calls no operation.
IMPLEMENT_DYNAMIC(CDmiRowNode, CDmiNode)
CDmiRowNode::CDmiRowNode() {}
CDmiRowNode::~CDmiRowNode() {}
CDmiNodeArray* CDmiRowNode::GetChildren() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiRowNode::GetName() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiRowNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiRowNode::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiRowNode::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiMachineNode* CDmiRowNode::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Values already held by the row are left as they were, since the exception comes before any
// assignment.
void CDmiRowNode::Load() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Nothing is written and no error is recorded on the row. When several rows are stored in a loop,
// an uncaught exception at the first one leaves the rest untried.
void CDmiRowNode::Store() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiRowNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The caller gets neither TRUE nor FALSE to act on, so whatever it does after this hook is skipped
// unless it catches the exception.
BOOL CDmiRowNode::OnUnreferenced() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No link to the group is made in either direction, so the row's lifetime does not become tied to
// the group by this call.
void CDmiRowNode::SetParent(CDmiNode* pGroup) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Text is not validated here. The exception says nothing about whether the text was well formed,
// so it should not be shown as an input error.
BOOL CDmiRowNode::AcceptText(const CString& text) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiValueArray* CDmiRowNode::GetKeyList() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The list is not adopted: the caller remains responsible for pKeyList, and any earlier key list
// of the row is not replaced.
void CDmiRowNode::SetKeyList(CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowNode::LoadKeyValues() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowNode::UpdateKeyValue(CDmiAttributeValue* pValue) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The key text is not split or converted, so empty and malformed text end the same way as valid
// text.
void CDmiRowNode::ParseKeyText(const CString& keyText) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiValueArray* CDmiRowNode::GetValues() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The value and text passed to the constructor below are dropped, so an item built from 1 and a
// label keeps neither through that body.
IMPLEMENT_DYNAMIC(CDmiEnumItem, CDmiObject)
CDmiEnumItem::CDmiEnumItem(LONG value, const CString& text) {}
// The const qualifier promises that cloning leaves the source item unchanged, so a real body has
// to copy without caching anything in ordinary members.
CDmiEnumItem* CDmiEnumItem::Clone() const { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiEnumItemArray, CDmiObArray)
CDmiObject* CDmiEnumItemArray::FindBySegment(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiEnumItemArray::FindById(DWORD id) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Clone and Duplicate have the same signature and the same outcome here, so nothing in this code
// tells which of them copies the items and which shares them.
CDmiObColl* CDmiEnumItemArray::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObColl* CDmiEnumItemArray::Duplicate() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The cursor's runtime base is CDmiNodeArray, so it passes an IsKindOf check as a node array. Code
// that then uses it through the array operations defined below gets the exception.
IMPLEMENT_DYNAMIC(CDmiRowCursor, CDmiNodeArray)
CDmiRowCursor::CDmiRowCursor() {}
CDmiRowCursor::~CDmiRowCursor() {}
// Add takes a general object and AddChildElement a node, yet neither forwards to the other. Both
// have to be replaced for the two entry points to agree.
void CDmiRowCursor::Add(CDmiObject* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowCursor::AddChildElement(CDmiNode* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowCursor::Remove(CDmiObject* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowCursor::RemoveChild(CDmiNode* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The index is not range checked, so a negative or too large value is not reported differently
// from a valid one.
void CDmiRowCursor::RemoveAt(INT_PTR nIndex) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The cursor cannot be tested for emptiness this way: a loop of the form i < GetCount() raises
// before its first pass instead of running zero times.
INT_PTR CDmiRowCursor::GetCount() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// First, next and current each raise on their own, and no position is set or moved, so calling
// them in another order changes nothing.
CDmiNode* CDmiRowCursor::FirstChild() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiRowCursor::NextChild() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiRowCursor::CurrentChild() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiRowCursor::FindChildBySegmentText(const CString& keyText) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiRowCursor::CreateEmpty() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiRowCursor::CloneArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowCursor::SetOwner(CDmiNode* pGroup) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No row is removed and the position does not move, so a caller that catches the exception can go
// on using its row pointer as before.
void CDmiRowCursor::DeleteCurrent() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowCursor::DeleteRow(CDmiRowNode* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowCursor::InsertRow(CDmiRowNode* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiValueArray* CDmiRowCursor::GetCurrentKeys() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The key list is not stored, so GetCurrentKeys cannot be used to save a position that this method
// later restores.
void CDmiRowCursor::SetCurrentKeys(CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowCursor::Unsupported() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Being const, this can be called through a const cursor, unlike the other cursor operations
// defined here.
CDmiGroupNode* CDmiRowCursor::GetGroup() const { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// A request is an array of rows by its runtime base, CDmiObArray, and not a node array. An
// IsKindOf test for CDmiNodeArray accepts the cursor above but rejects this type.
IMPLEMENT_DYNAMIC(CDmiRowRequest, CDmiObArray)
CDmiRowRequest::CDmiRowRequest() {}
// The rows are not released by this body. Any release of elements has to come from the base class
// or from the members themselves.
CDmiRowRequest::~CDmiRowRequest() {}
void CDmiRowRequest::Add(CDmiObject* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiRowRequest::FindBySegment(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiRowRequest::FindById(DWORD id) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiRowNode* CDmiRowRequest::FirstRow() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiRowNode* CDmiRowRequest::NextRow() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiRowNode* CDmiRowRequest::CurrentRow() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiRowNode* CDmiRowRequest::RowAt(INT_PTR nIndex) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The position is a signed LONG, but negative values get no special treatment: all positions
// raise.
CDmiRowNode* CDmiRowRequest::SetRowPosition(LONG nPosition) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowRequest::AddRow(CDmiRowNode* pRow) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Read and Write raise before any row is visited, so a request is never left with some rows
// transferred and others not.
void CDmiRowRequest::Read() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRowRequest::Write() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The component is not dereferenced, so null also ends in the engine exception and not in a memory
// fault. That does not make null a valid argument once a body is written.
CDmiNodeArray* DmiAccess_ListGroups(CDmiComponentNode* pComponent) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiValueArray* DmiAccess_ListAttributes(CDmiGroupNode* pGroup) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No id is returned on failure, so a caller should not keep a variable meant to receive it as if
// it had been assigned.
DWORD DmiAccess_AddGroupFromMif(CDmiComponentNode* pComponent, const CString& path) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The component and the group are passed separately and are not compared, so a group that belongs
// to another component is not detected here.
void DmiAccess_DeleteGroup(CDmiComponentNode* pComponent, CDmiNode* pGroup) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_AddLanguageFromMif(CDmiComponentNode* pComponent, const CString& path) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_DeleteLanguage(CDmiComponentNode* pComponent, const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
