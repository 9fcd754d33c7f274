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

// Provides definitions for machine nodes, the local machine node and the access functions that
// deal with connections, registration, languages and component lists. Construction succeeds
// without contacting anything, because the constructors ignore what they are given; the first
// operation called on the new node is where the exception appears. The access functions share no
// state with the nodes here, and no handle is obtained, so there is no registration to undo after
// a failure. Code that builds a tree from these parts should place its handler around the
// operations and not just around the construction.
IMPLEMENT_DYNAMIC(CDmiMachineNode, CDmiNode)
CDmiMachineNode::CDmiMachineNode(const CString& address, const CString& name) {}
// No connection is closed here, which matches a constructor that opens none. A call to Unregister
// from this body would raise out of a destructor and end the process.
CDmiMachineNode::~CDmiMachineNode() {}
CString CDmiMachineNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiMachineNode::GetId() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
int CDmiMachineNode::GetKind() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// A machine node does not return itself here; like the other operations it raises, so code
// climbing from a child to its machine gets no end point.
CDmiMachineNode* CDmiMachineNode::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* CDmiMachineNode::CreateChildArray() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiMachineNode::OnUnreferenced() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Locality cannot be read from this call, but IsKindOf with the runtime class of
// CDmiLocalMachineNode still separates the two types.
BOOL CDmiMachineNode::IsLocal() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetTransport() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetRpc() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No handle is created or cached, so a second call is not a cheap repeat of the first: both raise.
DmiHandle CDmiMachineNode::Connect() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// A machine that does not answer is not reported as FALSE. A polling loop needs its own handler,
// or the first check ends it.
BOOL CDmiMachineNode::IsAlive() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetVersion() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetDescription() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiMachineNode::GetLanguage() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The language is not remembered, so a later GetLanguage cannot be used to confirm the change.
void CDmiMachineNode::SetLanguage(const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD CDmiMachineNode::AddComponent(const CString& mifPath) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::DeleteComponent(DWORD componentId) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The key list is an input that stays with the caller, and no result array is allocated on the way
// to the exception.
CDmiNodeArray* CDmiMachineNode::GetComponentsByClass(const CString& classString, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The two time strings are not parsed and the threshold is not range checked, so this exception
// does not point to a bad argument.
void CDmiMachineNode::Subscribe(const CString& expiration, const CString& warning, LONG failureThreshold) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::Unsubscribe() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No filter is recorded, and so there is nothing for DeleteFilter to undo after this call has
// raised.
void CDmiMachineNode::AddFilter(DWORD componentId, const CString& classFilter, LONG severityMask) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::DeleteFilter(DWORD componentId, const CString& classFilter) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiMachineNode::Unregister() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The constructor below passes two default-constructed strings to the base and ignores its own
// rpc, transport and address. The base constructor ignores its strings too, so none of the three
// arguments reaches the object.
IMPLEMENT_DYNAMIC(CDmiLocalMachineNode, CDmiMachineNode)
CDmiLocalMachineNode::CDmiLocalMachineNode(const CString& rpc, const CString& transport, const CString& address) : CDmiMachineNode(CString(), CString()) {}
// The local node has its own definitions of these four methods, so replacing the ones on
// CDmiMachineNode does not change what a local node does.
CString CDmiLocalMachineNode::GetSegment() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
BOOL CDmiLocalMachineNode::IsLocal() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiLocalMachineNode::GetTransport() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString CDmiLocalMachineNode::GetRpc() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// This raises even for a status that means success. Used inside error handling, it replaces the
// error being examined with its own exception.
BOOL DmiAccess_IsSuccess(DmiErrorStatus status) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DmiHandle DmiAccess_HandleOf(CDmiNode* pNode) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The local machine node is not created, and the failure is not shown as null, so a null check
// after the call does not cover it.
CDmiLocalMachineNode* DmiAccess_ReadLocalMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* DmiAccess_ListRpcTypes() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* DmiAccess_ListTransports(CDmiRpcNode* pRpc) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* DmiAccess_ListMachines(CDmiTransportNode* pTransport) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// No default is changed, so a caller that catches the exception can assume that the previous
// setting was not altered by this call.
void DmiAccess_SetDefaultNode(const CString& rpc, const CString& transport, const CString& address) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_Register(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The flag bCallbacksInstalled is not read: callbacks are not released here for TRUE, and the
// handle stays as it was for both values.
void DmiAccess_Unregister(DmiHandle handle, BOOL bCallbacksInstalled) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_ReadVersion(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void DmiAccess_SetLanguage(CDmiMachineNode* pMachine, const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString DmiAccess_GetSubscriptionAddress(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiNodeArray* DmiAccess_ListComponents(CDmiMachineNode* pMachine, const CString& classString, CDmiValueArray* pKeyList) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// This variant takes a raw handle and a component id, while the next one takes a component node.
// Neither calls the other, and no string array is allocated that a caller would have to delete.
CStringArray* DmiAccess_ListLanguages(DmiHandle handle, DmiId componentId) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CStringArray* DmiAccess_ListComponentLanguages(CDmiComponentNode* pComponent) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CString DmiAccess_DetectCharset(CDmiMachineNode* pMachine, DmiId componentId, const CString& language) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
DWORD DmiAccess_AddComponentFromMif(CDmiMachineNode* pMachine, const CString& path) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The component is passed as a general CDmiNode and its type is not checked here, so a node of
// another kind is not rejected with a different error.
void DmiAccess_DeleteComponent(CDmiMachineNode* pMachine, CDmiNode* pComponent) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
