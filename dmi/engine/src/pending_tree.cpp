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

IMPLEMENT_DYNAMIC(CDmiNode, CDmiObject)
CDmiNode::CDmiNode(const CString& name, const CString& description) {}
CDmiNode::~CDmiNode() {}
LONG CDmiNode::Release() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
LONG CDmiNode::AddRef() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiNode::GetChildren() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNode::FindChildById(DWORD id, BOOL bLoad) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNode::FindChildBySegment(const CString& segment, BOOL bLoad) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiNode::GetName() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiNode::GetDescription() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiMachineNode* CDmiNode::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::Load() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::Store() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::Refresh() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiNode::Matches(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiNode::MatchesSegment(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiNode::OnUnreferenced() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::RecheckChildren() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiNode::GetChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::SetParent(CDmiNode* pParent) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNode::GetParent() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiNode::GetPath() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::AddChild(CDmiNode* pChild) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::RemoveChildById(DWORD id) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::SetChildArray(CDmiNodeArray* pArray) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::ReleaseChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNode::MarkInUse(BOOL bFlag) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiNodeArray, CDmiObArray)
CDmiNodeArray::CDmiNodeArray() {}
CDmiNodeArray::~CDmiNodeArray() {}
LONG CDmiNodeArray::Release() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNodeArray::Remove(CDmiObject* pElement) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiNodeArray::FindBySegment(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiNodeArray::FindById(DWORD id) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObColl* CDmiNodeArray::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObColl* CDmiNodeArray::Duplicate() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNodeArray::FirstChild() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNodeArray::NextChild() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNodeArray::SetChildPosition(LONG nPosition) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNodeArray::CurrentChild() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNodeArray::CopyTo(CDmiNodeArray* pTarget) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiNodeArray::CloneArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNodeArray::RemoveChild(CDmiNode* pNode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNodeArray::AddChildElement(CDmiNode* pNode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiNodeArray::CreateEmpty() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNodeArray::FindChildBySegmentText(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNodeArray::FindChildByIdValue(DWORD id) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiNodeArray::SetOwner(CDmiNode* pOwner) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiNodeArray::NodeAt(INT_PTR nIndex) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiRootNode, CDmiNode)
CDmiRootNode::CDmiRootNode() {}
CDmiRootNode::~CDmiRootNode() {}
CString CDmiRootNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiRootNode::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiRootNode::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiMachineNode* CDmiRootNode::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiRootNode::Matches(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiRootNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiRootNode::OnUnreferenced() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNode* CDmiRootNode::ResolvePath(const CString& path) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiMachineNode* CDmiRootNode::GetLocalMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiRootNode::GetEngineLanguage() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiRpcNode, CDmiNode)
CDmiRpcNode::CDmiRpcNode(DWORD id, const CString& name, const CString& segment, const CString& description) {}
CString CDmiRpcNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiRpcNode::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiRpcNode::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiRpcNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiTransportNode, CDmiNode)
CDmiTransportNode::CDmiTransportNode(DWORD id, const CString& name, const CString& alias, const CString& segment, const CString& description) {}
CString CDmiTransportNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiTransportNode::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiTransportNode::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiTransportNode::MatchesSegment(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiTransportNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiRootNode* DmiGetRootNode() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiRpcArray, CDmiNodeArray)
CDmiNodeArray* CDmiRpcArray::CreateEmpty() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiTransportArray, CDmiNodeArray)
CDmiNodeArray* CDmiTransportArray::CreateEmpty() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiMachineArray, CDmiNodeArray)
CDmiNodeArray* CDmiMachineArray::CreateEmpty() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiComponentArray, CDmiNodeArray)
CDmiNodeArray* CDmiComponentArray::CreateEmpty() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiGroupArray, CDmiNodeArray)
CDmiNodeArray* CDmiGroupArray::CreateEmpty() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
