// The DMI access layer: free functions, each doing one whole DMI job for a node, between the tree's
// nodes and the client-library wrappers. Every function that calls a DMI status entry point raises
// CDmiException with the status when DmiAccess_IsSuccess rejects it (DmiAddRow, DmiDeleteRow and
// DmiSetDefaultNode pass only with 0), after freeing what it allocated.
#pragma once

#include "afx/collections.h"
#include "afx/string.h"
#include "dmi/types.h"

class CDmiNode;
class CDmiRpcNode;
class CDmiTransportNode;
class CDmiMachineNode;
class CDmiLocalMachineNode;
class CDmiComponentNode;
class CDmiGroupNode;
class CDmiRowNode;
class CDmiNodeArray;
class CDmiValueArray;
class CDmiAttributeValue;
class CDmiRowRequest;

// ---- Common rules ------------------------------------------------------------------------------------

// 0, 1, 2 and 0x109 pass.
BOOL DmiAccess_IsSuccess(DmiErrorStatus status);
// The management handle of the node's machine (Connect: registers on first use).
DmiHandle DmiAccess_HandleOf(CDmiNode* pNode);

// ---- Registry readers (0x30002 when a key they need is missing or unreadable) --------------------------

CDmiLocalMachineNode* DmiAccess_ReadLocalMachine();
CDmiNodeArray* DmiAccess_ListRpcTypes();
CDmiNodeArray* DmiAccess_ListTransports(CDmiRpcNode* pRpc);
// Never raises: a missing Machines key gives an empty array.
CDmiNodeArray* DmiAccess_ListMachines(CDmiTransportNode* pTransport);

// ---- Machine and service-provider calls ----------------------------------------------------------------

void DmiAccess_SetDefaultNode(const CString& rpc, const CString& transport, const CString& address);
// Up to 5 tries for the local machine, 1 for another, 500 ms apart (the process clock).
void DmiAccess_Register(CDmiMachineNode* pMachine);
// bCallbacksInstalled: the machine holds one installation of the indication callbacks, undone here.
void DmiAccess_Unregister(DmiHandle handle, BOOL bCallbacksInstalled);
void DmiAccess_ReadVersion(CDmiMachineNode* pMachine);
void DmiAccess_SetLanguage(CDmiMachineNode* pMachine, const CString& language);
// The client library's subscription address for the machine's RPC type and transport into *pAddress;
// FALSE (and *pAddress empty) when the lookup failed. Never raises.
BOOL DmiAccess_LookUpSubscriptionAddress(CDmiMachineNode* pMachine, CString* pAddress);
// The subscription address: what the lookup gives, otherwise the machine's own network address.
// Never raises.
CString DmiAccess_GetSubscriptionAddress(CDmiMachineNode* pMachine);
// Tests: the next nCount lookups fail as if the client library refused them (0 ends that).
void DmiAccess_FailSubscriptionAddressLookupsForTests(LONG nCount);
// Installs the engine's callback table (once per process) and starts listening; the status, never
// raised. Each successful call counts one installation, undone by DmiAccess_ReleaseIndicationCallbacks;
// the table found before the engine's is put back when the last installation is undone.
DmiErrorStatus DmiAccess_InstallIndicationCallbacks();
void DmiAccess_ReleaseIndicationCallbacks();
// The table in force before the engine's (empty entries when there was none or it was the engine's).
const DmiIndicationCallbackTable& DmiAccess_PreviousCallbacks();

// ---- Listing -------------------------------------------------------------------------------------------

// DmiListComponents with an empty class and no keys, else DmiListComponentsByClass.
CDmiNodeArray* DmiAccess_ListComponents(CDmiMachineNode* pMachine, const CString& classString,
                                        CDmiValueArray* pKeyList);
CDmiNodeArray* DmiAccess_ListGroups(CDmiComponentNode* pComponent);
CDmiValueArray* DmiAccess_ListAttributes(CDmiGroupNode* pGroup);
// A new list (caller owns); status 0x202 gives an empty list.
CStringArray* DmiAccess_ListLanguages(DmiHandle handle, DmiId componentId);
CStringArray* DmiAccess_ListComponentLanguages(CDmiComponentNode* pComponent);
CString DmiAccess_DetectCharset(CDmiMachineNode* pMachine, DmiId componentId, const CString& language);

// ---- Component, group and language changes (MIF files read whole; a file error is 0x20D) ---------------

DWORD DmiAccess_AddComponentFromMif(CDmiMachineNode* pMachine, const CString& path);
void DmiAccess_DeleteComponent(CDmiMachineNode* pMachine, CDmiNode* pComponent);
DWORD DmiAccess_AddGroupFromMif(CDmiComponentNode* pComponent, const CString& path);
void DmiAccess_DeleteGroup(CDmiComponentNode* pComponent, CDmiNode* pGroup);
void DmiAccess_AddLanguageFromMif(CDmiComponentNode* pComponent, const CString& path);
void DmiAccess_DeleteLanguage(CDmiComponentNode* pComponent, const CString& language);

// ---- Conversions ---------------------------------------------------------------------------------------

// Null gives the empty text; a language containing "unicode" means a UTF-16 body. The body is bounded
// by its size and ends at the first zero character; an odd trailing byte of a UTF-16 body is dropped.
CString DmiAccess_DmiStringToText(const CString& language, const DmiString* pString);
// A new attribute-values list (allocator wrappers), or null for a null or empty array.
DmiAttributeValues* DmiAccess_BuildAttributeValues(CDmiValueArray* pValues);
// Fills the data of one DMI attribute from a value's own storage (new objects made with the allocator
// wrappers); a date text is sent as exactly 25 characters (cut, or padded with blanks).
void DmiAccess_FillDataUnion(CDmiAttributeValue* pValue, DmiDataUnion* pData);
// Data of another storage than the value's type (a string for an integer ...) raises 0x201 and
// changes nothing; a date takes at most the 25 characters of the time stamp.
void DmiAccess_StoreDataUnion(CDmiAttributeValue* pValue, const DmiDataUnion* pData, const CString& language);
// A new value (one reference) of the class for the type; bHeld gives it the held marker.
CDmiAttributeValue* DmiAccess_CreateValue(DmiDataType type, BOOL bHeld);

// ---- Row and value transfer ----------------------------------------------------------------------------

void DmiAccess_GetAttributeValue(CDmiAttributeValue* pValue, CDmiValueArray* pKeyList);
void DmiAccess_SetAttributeValue(CDmiAttributeValue* pValue, CDmiValueArray* pKeyList);
// Reply entries are matched by id. A status-1 reply that fills nothing raises 0x30000; a readable value
// that a passing reply leaves out gets last error 0x100.
void DmiAccess_ReadRowValues(CDmiValueArray* pKeyList, CDmiValueArray* pValues, CDmiGroupNode* pGroup,
                             DmiRequestMode mode);
void DmiAccess_AddTableRow(CDmiGroupNode* pGroup, CDmiRowNode* pRow);
// The key list stays the caller's (borrowed).
void DmiAccess_DeleteTableRow(CDmiGroupNode* pGroup, CDmiValueArray* pKeyList);
void DmiAccess_LoadRow(CDmiRowNode* pRow);
void DmiAccess_StoreRow(CDmiRowNode* pRow);
// Reply rows are matched by component and group (position first), values by id; a value the reply
// leaves out gets 0x108/0x10D by its access, else 0x100 (0x10A when its row is missing).
void DmiAccess_ReadRowRequest(CDmiRowRequest* pRequest);
// Sends the rows' values except read-only and unsupported ones and those holding no data (a last error).
void DmiAccess_WriteRowRequest(CDmiRowRequest* pRequest);
void DmiAccess_FillRowData(CDmiRowNode* pRow, DmiRowData* pRowData);
// Event rows: a new batch with one row per DMI row of the event.
CDmiRowRequest* DmiAccess_BuildEventRows(const DmiMultiRowData* pData, CDmiMachineNode* pMachine,
                                         const CString& language, DmiId componentId);
CDmiRowNode* DmiAccess_BuildEventRow(const DmiRowData* pData, CDmiMachineNode* pMachine, const CString& language);
// The two halves of BuildEventRow: the values of one DMI row of an event (with a reference), asking
// the provider nothing; and the row over them (with a reference; the array becomes the row's, so it
// serves one row only), its group looked up by id under the machine, listed from the provider when
// bList is set and the tree has not listed it.
CDmiValueArray* DmiAccess_BuildEventValues(const DmiRowData* pData, const CString& language);
CDmiRowNode* DmiAccess_MakeEventRow(DmiId componentId, DmiId groupId, CDmiValueArray* pValues,
                                    CDmiMachineNode* pMachine, BOOL bList);
CDmiAttributeValue* DmiAccess_BuildEventValue(const DmiAttributeData* pData, const CString& language);
