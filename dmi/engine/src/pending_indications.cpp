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

// Lets the engine link and its event and change queue types be built and destroyed, while each
// queue operation ends in DmiThrowException. Constructors and destructors have empty bodies, so an
// indication can be created and deleted, but nothing passes from the root node through a list of
// queues to a reader. Functions with a result have no return statement and rely on
// DmiThrowException not coming back, because running off their end would be undefined behaviour. A
// body written in another source file must replace the one here in the same change, or the linker
// finds two definitions.
CDmiEvents* CDmiRootNode::OpenEventQueue() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiChangeNotifications* CDmiRootNode::OpenChangeNotificationQueue() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The queue pointer is not read, so a null or unknown queue gives the same exception as a
// registered one. A destructor must not let this exception escape, since that ends the process
// through std::terminate.
void CDmiRootNode::UnregisterEventQueue(CDmiIndications* pQueue) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRootNode::UnregisterChangeQueue(CDmiIndications* pQueue) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Neither the note nor the machine is touched before the exception. The caller keeps whatever
// references it held and must release them on the exception path too.
void CDmiRootNode::BroadcastChange(CDmiChangeNotification* pNote, CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiRootNode::BroadcastEvent(CDmiEvent* pEvent, CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The second argument names the base that IsKindOf climbs to, so it must match the real C++ base.
// IMPLEMENT_DYNAMIC supplies type information only; CRuntimeClass::CreateObject cannot make an
// instance from it.
IMPLEMENT_DYNAMIC(CDmiIndication, CDmiObject)
CDmiIndication::CDmiIndication() {}
CDmiIndication::~CDmiIndication() {}
// The constructor below takes five arguments and stores none of them. In particular pRows is
// neither kept nor released, so its ownership stays with the caller after the event is built.
IMPLEMENT_DYNAMIC(CDmiEvent, CDmiIndication)
CDmiEvent::CDmiEvent(CDmiMachineNode* pMachine, const CString& language, DWORD componentId, const CString& time, CDmiRowRequest* pRows) {}
// The body is empty because the constructor acquired nothing. If the constructor starts to hold
// the machine or the rows, the matching release belongs here.
CDmiEvent::~CDmiEvent() {}
// The machine given to the constructor cannot be read back through this method, which raises
// instead of returning null.
CDmiMachineNode* CDmiEvent::GetMachine() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Both the kind and the node are dropped by the constructor below, so two notifications built with
// different kinds end up with no difference made by that body.
IMPLEMENT_DYNAMIC(CDmiChangeNotification, CDmiIndication)
CDmiChangeNotification::CDmiChangeNotification(LONG kind, CDmiNode* pNode) {}
CDmiChangeNotification::~CDmiChangeNotification() {}
CDmiNode* CDmiChangeNotification::GetNode() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The queue's runtime base is CDmiObList, so a check with IsKindOf accepts a queue wherever that
// list type is expected. The two queue types further down name CDmiIndications as their base and
// pass the same check.
IMPLEMENT_DYNAMIC(CDmiIndications, CDmiObList)
CDmiIndications::CDmiIndications() {}
CDmiIndications::~CDmiIndications() {}
// Walking the queue raises at the first step. A loop that waits for a null result to stop never
// gets that null and leaves through the exception.
CDmiObject* CDmiIndications::Next() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The index is not checked against a range and bAddRef is not read, so no reference is added that
// the caller would have to release.
CDmiObject* CDmiIndications::GetAt(INT_PTR nIndex, BOOL bAddRef) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiIndications::First() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiIndications::Current() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiIndications::FindBySegment(const CString& segment) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiIndications::FindById(DWORD id) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObColl* CDmiIndications::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The exception comes at once for either value of bWait: passing TRUE does not block the calling
// thread.
CDmiIndication* CDmiIndications::Pop(BOOL bWait) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The indication is not queued and its reference is not taken over, so a caller that created it
// for this call still has to dispose of it.
void CDmiIndications::Push(CDmiIndication* pIndication) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiIndications::Close() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiIndications::AddMachine(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiIndications::RemoveMachine(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// An exception is not a refusal. Code that broadcasts to several queues and asks this of each one
// would stop at the first queue unless it catches the exception per queue.
BOOL CDmiIndications::Admits(CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiIndications::Unregister() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// For this type only the destructor and two operations are defined here; the general queue
// operations above are defined once, on CDmiIndications.
IMPLEMENT_DYNAMIC(CDmiEvents, CDmiIndications)
CDmiEvents::~CDmiEvents() {}
CDmiIndications* CDmiEvents::OpenSibling() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiEvents::UnregisterFromRoot() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
IMPLEMENT_DYNAMIC(CDmiChangeNotifications, CDmiIndications)
CDmiChangeNotifications::~CDmiChangeNotifications() {}
CDmiIndications* CDmiChangeNotifications::OpenSibling() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiChangeNotifications::UnregisterFromRoot() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiIndicationsList::Add(CDmiIndications* pQueue) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiIndicationsList::Remove(CDmiIndications* pQueue) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The exception leaves before any queue is visited, so no delivery is ever partly done.
void CDmiIndicationsList::Broadcast(CDmiIndication* pIndication, CDmiMachineNode* pMachine) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
INT_PTR CDmiIndicationsList::GetCount() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// A sender that cannot be matched is not reported as null here; the exception is the outcome for
// every address and handle.
CDmiMachineNode* DmiFindSenderMachine(const DmiNodeAddress* pSender, DmiHandle handle) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Failure arrives as an exception although the return type is a status. A caller that only
// compares the returned status does not see it and needs a handler around the call.
DmiErrorStatus DmiAccess_InstallIndicationCallbacks() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// Cleanup code that calls this must expect it to raise, and steps placed after the call in the
// same block are then skipped.
void DmiAccess_ReleaseIndicationCallbacks() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The result is a reference, which cannot be null. The exception leaves before any table is bound
// to it.
const DmiIndicationCallbackTable& DmiAccess_PreviousCallbacks() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
// The empty braces value-initialise the table, so callback pointers without an initialiser of
// their own are null. A const object at namespace scope has internal linkage unless an earlier
// declaration says extern, so other source files can use it only through such a declaration in a
// header.
const DmiIndicationCallbackTable DmiIndicationCallbacks{};
