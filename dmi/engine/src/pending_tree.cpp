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
IMPLEMENT_DYNAMIC(CDmiMachineNode, CDmiNode)
CDmiMachineNode::CDmiMachineNode(const CString& address, const CString& name) {}
CDmiMachineNode::~CDmiMachineNode() {}
CString CDmiMachineNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiMachineNode::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiMachineNode::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiMachineNode* CDmiMachineNode::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiMachineNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiMachineNode::OnUnreferenced() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiMachineNode::IsLocal() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetTransport() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetRpc() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiHandle CDmiMachineNode::Connect() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiMachineNode::IsAlive() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetVersion() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetDescription() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetLanguage() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::SetLanguage(const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiMachineNode::AddComponent(const CString& mifPath) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::DeleteComponent(DWORD componentId) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiMachineNode::GetComponentsByClass(const CString& classString, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::Subscribe(const CString& expiration, const CString& warning, LONG failureThreshold) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::Unsubscribe() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::AddFilter(DWORD componentId, const CString& classFilter, LONG severityMask) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::DeleteFilter(DWORD componentId, const CString& classFilter) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::Unregister() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiLocalMachineNode, CDmiMachineNode)
CDmiLocalMachineNode::CDmiLocalMachineNode(const CString& rpc, const CString& transport, const CString& address) : CDmiMachineNode(CString(), CString()) {}
CString CDmiLocalMachineNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiLocalMachineNode::IsLocal() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiLocalMachineNode::GetTransport() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiLocalMachineNode::GetRpc() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL DmiAccess_IsSuccess(DmiErrorStatus status) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiHandle DmiAccess_HandleOf(CDmiNode* pNode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiLocalMachineNode* DmiAccess_ReadLocalMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* DmiAccess_ListRpcTypes() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* DmiAccess_ListTransports(CDmiRpcNode* pRpc) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* DmiAccess_ListMachines(CDmiTransportNode* pTransport) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_SetDefaultNode(const CString& rpc, const CString& transport, const CString& address) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_Register(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_Unregister(DmiHandle handle, BOOL bCallbacksInstalled) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_ReadVersion(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_SetLanguage(CDmiMachineNode* pMachine, const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString DmiAccess_GetSubscriptionAddress(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* DmiAccess_ListComponents(CDmiMachineNode* pMachine, const CString& classString, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CStringArray* DmiAccess_ListLanguages(DmiHandle handle, DmiId componentId) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CStringArray* DmiAccess_ListComponentLanguages(CDmiComponentNode* pComponent) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString DmiAccess_DetectCharset(CDmiMachineNode* pMachine, DmiId componentId, const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD DmiAccess_AddComponentFromMif(CDmiMachineNode* pMachine, const CString& path) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_DeleteComponent(CDmiMachineNode* pMachine, CDmiNode* pComponent) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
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
