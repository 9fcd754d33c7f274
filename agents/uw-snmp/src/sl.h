// The DMI 1.1 wrapper library of the SNMP subagents: synchronous calls over the asynchronous
// DmiInvoke of libdmiapi.so. A caller fills a handle's request through one function per command;
// the call returns once the confirm has come (or the wait was given up), and the accessors read the
// answer out of the handle's confirm buffer, every offset checked against its length. Indications
// reach the installed handler on one event thread, in the order they came.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dmi/dmi11.h"

// One request and its answer. The request block comes first: the confirm function finds the handle
// from the command block's address.
struct SLHandle {
    alignas(8) uint8_t req[4096];  // the command block (or an indication's header)
    SLHandle* next;
    SLHandle* prev;
    uint32_t cnfPending;  // 1 while the confirm has not come (atomic access only)
    uint32_t cnfLen;      // bytes of cnf
    uint8_t* cnf;         // the confirm buffer (or a copy of an indication), at least 8192 bytes
    uint32_t kind;        // 0 a command's handle, 1 an indication's
    uint32_t selRow;      // SLEventSelectRowCnf: offset of the selected row in cnf (0: none)
};

inline constexpr int kSLMaxKeys = 10;

struct KeyList {
    uint32_t iGroupId;
    uint32_t keyCount;
    struct {
        uint32_t iAttributeId;
        uint32_t iAttributeType;
        void* pAttributeValue;  // a string-pool block holding the value in its DMI 1.1 encoding
    } keyData[kSLMaxKeys];
    KeyList* nextKeyList;
};

// The user's indication handler: called on the event thread with an indication's handle, which it
// reads and must not destroy.
typedef void (*SLIndicationHandler)(SLHandle* h);

// Set-up. SLInitialize: 0, or 1 when already initialised. SLCleanup ends every confirm wait (522),
// stops the event thread, frees every handle and string.
int SLInitialize();
void SLCleanup();
void SLIndicateDown();
extern volatile int SLLibDownFlag;

// Handles.
SLHandle* SLCreateHandle(uint32_t len);
SLHandle* SLDupHandle(const SLHandle* h);
void SLDestroyHandle(SLHandle* h);
void SLDestroyAllHandles();
SLHandle* SLHeadHandle();
void SLEnqueueHandle(SLHandle* h);
void SLUnlinkHandle(SLHandle* h);
DMI_MgmtCommand_t* SLCommandBuffer(SLHandle* h);
uint8_t* SLConfirmBuffer(SLHandle* h);

// Strings: pool blocks of at least 4 bytes (null when memory is short).
void* SLCreateString(uint32_t len);
void SLDeleteString(void* s);
void SLStringInitialize();
void SLStringCleanup();

// Commands: 0 success, 1 failure (a refused invoke, a status other than 0 and 1, or an interrupted
// wait: status 522, read with SLCnfStatus).
int SLDmiRegisterMgmt(SLHandle* h, SLIndicationHandler handler);
int SLDmiUnregisterMgmt(SLHandle* h);
int SLCancel(SLHandle* h);
int SLListComponent(SLHandle* h, const DMI_STRING* classFilter, uint32_t componentId);
int SLListFirstComponent(SLHandle* h, const DMI_STRING* classFilter, uint32_t componentId);
int SLListNextComponent(SLHandle* h, const DMI_STRING* classFilter, uint32_t componentId);
int SLListComponentDesc(SLHandle* h, uint32_t componentId);
int SLListGroup(SLHandle* h, uint32_t componentId, uint32_t groupId);
int SLListFirstGroup(SLHandle* h, uint32_t componentId, uint32_t groupId);
int SLListNextGroup(SLHandle* h, uint32_t componentId, uint32_t groupId);
int SLListGroupDesc(SLHandle* h, uint32_t componentId, uint32_t groupId);
int SLListAttribute(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId);
int SLListFirstAttribute(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId);
int SLListNextAttribute(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId);
int SLListAttributeDesc(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId);
int SLGetAttribute(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId, const KeyList* keys);
int SLSetAttribute(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId, const KeyList* keys,
                   uint32_t length, const void* value);
int SLReserveAttribute(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId, const KeyList* keys);
int SLReleaseAttribute(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId, const KeyList* keys);
int SLGetRow(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId, const KeyList* keys);
int SLGetFirstRow(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId, const KeyList* keys);
int SLGetNextRow(SLHandle* h, uint32_t componentId, uint32_t groupId, uint32_t attributeId, const KeyList* keys);
int SLRegisterCi(SLHandle* h, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t count, const uint32_t* pairs);
int SLUnregisterCi(SLHandle* h);
int SLCiInstallData(SLHandle* h, uint32_t firstWord, const char* path);
int SLCiUninstallData(SLHandle* h, uint32_t firstWord);

// The byte size of a value of `type` in its DMI 1.1 encoding (`value` is needed for strings; null
// gives 0 for them).
uint32_t SLAttributeSize(uint32_t type, const void* value);

// Confirm accessors (a missing item, or one whose offsets leave the confirm, gives 0 or null).
uint32_t SLCnfCount(const SLHandle* h);
uint32_t SLCnfStatus(const SLHandle* h);
uint32_t SLIndicationType(const SLHandle* h);
uint32_t SLIndicationComponentId(const SLHandle* h);
const char* SLIndicationTimeStamp(const SLHandle* h);  // 28 bytes
const DMI_STRING* SLDmiSpecificationLevel(const SLHandle* h);
const DMI_STRING* SLImplementationDescription(const SLHandle* h);
uint32_t SLRegisterHandle(const SLHandle* h);
uint32_t SLComponentId(const SLHandle* h);
uint32_t SLComponentMatchType(const SLHandle* h);
const DMI_STRING* SLComponentName(const SLHandle* h);
uint32_t SLComponentFileCount(const SLHandle* h);
uint32_t SLComponentFileType(const SLHandle* h, uint32_t i);
const DMI_STRING* SLComponentFileData(const SLHandle* h, uint32_t i);
uint32_t SLComponentGroupCount(const SLHandle* h);
uint32_t SLComponentGroupId(const SLHandle* h, uint32_t i);
const DMI_STRING* SLComponentGroupName(const SLHandle* h, uint32_t i);  // the group's class string
uint32_t SLGroupId(const SLHandle* h);
const DMI_STRING* SLGroupName(const SLHandle* h);
const DMI_STRING* SLGroupClassName(const SLHandle* h);
uint32_t SLAttributeId(const SLHandle* h);
const DMI_STRING* SLAttributeName(const SLHandle* h);
uint32_t SLAttributeAccess(const SLHandle* h);
uint32_t SLAttributeType(const SLHandle* h);
uint32_t SLAttributeMaxSize(const SLHandle* h);
uint32_t SLEnumerationListCount(const SLHandle* h);
const DMI_STRING* SLEnumerationName(const SLHandle* h, uint32_t i);
int32_t SLEnumerationValue(const SLHandle* h, uint32_t i);
const DMI_STRING* SLDescription(const SLHandle* h);
const void* SLAttributePtr(const SLHandle* h);
uint32_t SLUnsignedValue(const SLHandle* h);
int32_t SLIntegerValue(const SLHandle* h);
const DMI_STRING* SLStringPtr(const SLHandle* h);
uint32_t SLRowGroupId(const SLHandle* h);
uint32_t SLRowAttributeCount(const SLHandle* h);
uint32_t SLRowAttributeId(const SLHandle* h, uint32_t i);
uint32_t SLRowAttributeType(const SLHandle* h, uint32_t i);
const void* SLRowAttributePtr(const SLHandle* h, uint32_t i);
uint32_t SLRowUnsignedValue(const SLHandle* h, uint32_t i);
int32_t SLRowIntegerValue(const SLHandle* h, uint32_t i);
const DMI_STRING* SLRowStringPtr(const SLHandle* h, uint32_t i);
uint32_t SLEventClassCount(const SLHandle* h);
uint32_t SLEventComponentId(const SLHandle* h, uint32_t c);
const DMI_STRING* SLEventClassString(const SLHandle* h, uint32_t c);
uint32_t SLEventRowCount(const SLHandle* h, uint32_t c);
int SLEventSelectRowCnf(SLHandle* h, uint32_t c, uint32_t r);  // 0, or 1 when there is no such row
uint32_t SLInstallComponentId(const SLHandle* h);
uint32_t SLKeyCount(const SLHandle* h);
uint32_t SLKeyListOffset(const SLHandle* h);

// Counted strings: pool blocks made from C strings and back; comparisons.
DMI_STRING* NewDmiString(const char* text);
char* NewCString(const DMI_STRING* s);
int PrefixMatches(const DMI_STRING* s, const char* text);  // at least as long, begins with it (any case)
int IsExactMatch(const DMI_STRING* s, const char* text);   // the same length and bytes

// Key lists.
KeyList* SLCreateKeyList(const SLHandle* h);
void SLDeleteKeyList(KeyList* k);
int SLCompareKeyLists(const KeyList* a, const KeyList* b);

// The indication handler (SLDmiRegisterMgmt installs it; null waits until no indication is being
// handled).
void SLEventSetHandler(SLIndicationHandler handler);
// libdmiapi's indication entry.
void SLIndicationFunc(DMI_Indicate_t* indication);

// Lookups and MIF functions (sl_lookup.cpp; dmialertd only).
uint32_t SLMapComponentNameToId(const char* name);
uint32_t SLMapGroupNameToId(uint32_t componentId, const char* name);
uint32_t SLMapClassNameToId(uint32_t componentId, const char* classString);
uint32_t SLMapAttributeNameToId(uint32_t componentId, uint32_t groupId, const char* name);
char* SLMapComponentIdToName(uint32_t componentId);
char* SLMapGroupIdToName(uint32_t componentId, uint32_t groupId);
char* SLMapAttributeIdToName(uint32_t componentId, uint32_t groupId, uint32_t attributeId);
int SLInstallMIF(SLHandle* h, const char* fileName);
int SLGetInstalledMIFVersion(SLHandle* h, const char* componentName, float* version);

// Periods and seams (documented overrides; defaults as the library's contract says).
namespace rwd::uwsnmp {
// How long a command waits for its confirm before it gives up with 522 (ms; default 30000, above
// the provider connection's own 10 s call time-out).
void sl_set_confirm_timeout(uint32_t ms);
// The pause before the one retry of a busy (529) invoke (ms; default 5000).
void sl_set_busy_retry(uint32_t ms);
// Tests put another DmiInvoke in place of libdmiapi's (null restores it).
using InvokeFn = uint32_t (*)(DMI_MgmtCommand_t*);
void sl_set_invoke_for_tests(InvokeFn fn);
// libdmiapi's confirm entry of this library (for a fake invoke to call).
void sl_confirm(DMI_MgmtCommand_t* command);
}  // namespace rwd::uwsnmp
