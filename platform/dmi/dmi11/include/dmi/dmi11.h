// libdmiapi.so: the DMI 1.1 management interface of a UnixWare machine, as the SNMP subagents call
// it. One entry point, DmiInvoke, takes a command block; the answer comes as a call of the confirm
// function registered with DmiRegisterMgmt (DmiInvoke says on which thread); indications (events,
// component installs and removals) come on another thread of the library, each with a response
// function that the receiver calls when it is done with the block.
//
// The commands become DMI 2.0 calls on the machine's own provider (dmispd, over its local socket);
// the indications come from a DMI 1.1 registration of the provider, which receives every event,
// install and removal unfiltered.
//
// Layout of the blocks (decided here; every field fixed-width, offsets checked below):
// - A command block begins with DMI_MgmtCommand_t; the command's own fields follow it. Offsets in a
//   command ("o" and "os" fields) count from the start of the command block and must lie inside its
//   iCmdLen bytes; offsets in a confirm count from the start of the confirm buffer (pCnfBuf), offsets
//   in an indication from the start of the indication block. An offset of 0 means "absent".
// - A counted string (DMI_STRING) is a 32-bit length and that many bytes (no terminating zero);
//   every item placed in a confirm starts on a 4-byte boundary.
// - A value (by its DMI type): 1 counter, 3 gauge, 5 integer: 4 bytes; 2 counter64, 6 integer64:
//   8 bytes (little-endian); 7 octet string, 8 display string: a counted string; 11 date: 28 bytes.
// - A key list: a 32-bit count, then `count` DMI_KeyEntry_t {attribute id, type, offset of the value}.
// - Lists in a confirm (components, groups, attributes) are iCnfCount fixed-size entries back to
//   back from offset 0, followed by their strings and lists.
// - A confirm that cannot hold the whole answer holds what fits and says DMIERR_NO_ERROR_MORE_DATA
//   (1): a list up to the last whole entry (go on with the "next" command from its id), a row up to
//   the last whole attribute (go on with the same row and its last attribute id as the starting
//   attribute). One entry or attribute that does not fit alone: DMIERR_BUFFER_FULL.
// - "Next" commands from id 0 (components, groups, attributes) give the first item.
// - GetRow's starting attribute (772-774): the row's attributes whose ids are greater than it, in
//   ascending id order; 0 gives every attribute. So a walk that starts again at the last attribute
//   it saw visits each value once and ends.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// "DMI1" as one word, most significant byte 'D'.
#define DMI_LEVEL_CHECK 0x444D4931u

// The commands.
#define DmiRegisterMgmtCmd 0x100u
#define DmiUnregisterMgmtCmd 0x101u
#define DmiCancelCmd 0x102u
#define DmiListComponentCmd 0x200u
#define DmiListFirstComponentCmd 0x201u
#define DmiListNextComponentCmd 0x202u
#define DmiListComponentDescCmd 0x203u
#define DmiListGroupCmd 0x204u
#define DmiListFirstGroupCmd 0x205u
#define DmiListNextGroupCmd 0x206u
#define DmiListGroupDescCmd 0x207u
#define DmiListAttributeCmd 0x208u
#define DmiListFirstAttributeCmd 0x209u
#define DmiListNextAttributeCmd 0x20Au
#define DmiListAttributeDescCmd 0x20Bu
#define DmiGetAttributeCmd 0x300u
#define DmiSetAttributeCmd 0x301u
#define DmiReserveAttributeCmd 0x302u
#define DmiReleaseAttributeCmd 0x303u
#define DmiGetRowCmd 0x304u
#define DmiGetFirstRowCmd 0x305u
#define DmiGetNextRowCmd 0x306u
#define DmiRegisterCiCmd 0x400u
#define DmiUnregisterCiCmd 0x401u
#define DmiCiInstallCmd 0x402u
#define DmiCiUninstallCmd 0x403u

// Indication types.
#define DMI_INDICATE_EVENT 1u
#define DMI_INDICATE_INSTALL 2u
#define DMI_INDICATE_REMOVE 3u

// Access of an attribute in a DMI_AttributeCnf_t.
#define DMI_ACCESS_READ_ONLY 1u
#define DMI_ACCESS_READ_WRITE 2u
#define DMI_ACCESS_WRITE_ONLY 3u
#define DMI_ACCESS_UNSUPPORTED 4u

// The file type of an install: the MIF's path on this machine.
#define DMI_FILE_MIF_PATH 2u

// What DmiInvoke answers when the machine's provider cannot be reached: try again later.
#define DMI_INVOKE_BUSY 529u

// A counted string as it lies in a block: its length, then that many bytes.
typedef struct DMI_STRING {
    uint32_t length;
    char body[4];  // `length` bytes (the array is only as long as the block holds)
} DMI_STRING;

struct DMI_MgmtCommand;
struct DMI_Indicate;
typedef void (*DMI_ConfirmFunc_t)(struct DMI_MgmtCommand* command);
typedef void (*DMI_IndicationFunc_t)(struct DMI_Indicate* indication);
typedef void (*DMI_ResponseFunc_t)(struct DMI_Indicate* indication);

// The header of every command block.
typedef struct DMI_MgmtCommand {
    uint32_t iLevelCheck;    // DMI_LEVEL_CHECK
    uint32_t iCommand;       // one of the commands above
    uint32_t iCmdLen;        // bytes of the command block (header included)
    uint32_t iMgmtHandle;    // from DmiRegisterMgmt; 0 for the CI commands (0x400-0x403)
    uint32_t iCmdHandle;     // the caller's number for the command (DmiCancel names one)
    uint32_t osLanguage;     // 0: the default language (others are not offered)
    uint32_t oSecurity;      // 0 (no security block)
    uint32_t iCnfBufLen;     // bytes of the confirm buffer
    void* pCnfBuf;           // the confirm buffer
    uint32_t iRequestCount;  // list commands: how many entries at most (0: as many as fit)
    uint32_t iCnfCount;      // set by the library: entries in the confirm
    uint32_t iStatus;        // set by the library: the command's DMI status
    uint32_t iCiReserved[3]; // the CI sub-block; unused by management commands
} DMI_MgmtCommand_t;

// 0x100: the confirm and indication functions of the registration (the indication function may be
// null: no indications).
typedef struct DMI_RegisterMgmtReq {
    DMI_MgmtCommand_t DmiMgmtCommand;
    DMI_ConfirmFunc_t pConfirmFunc;
    DMI_IndicationFunc_t pIndicationFunc;
} DMI_RegisterMgmtReq_t;

// 0x102: the command handle of the command to cancel.
typedef struct DMI_CancelReq {
    DMI_MgmtCommand_t DmiMgmtCommand;
    uint32_t iCancelHandle;
    uint32_t iReserved;
} DMI_CancelReq_t;

// 0x200-0x203: the component (the one after it for 0x202; ignored by 0x201) and an optional class
// filter: only components with a group of that class (a class pattern; empty fields match all).
typedef struct DMI_ListComponentReq {
    DMI_MgmtCommand_t DmiMgmtCommand;
    uint32_t iComponentId;
    uint32_t osClassString;
} DMI_ListComponentReq_t;

// 0x204-0x207 (groups) and 0x208-0x20B (attributes).
typedef struct DMI_ListAttributeReq {
    DMI_MgmtCommand_t DmiMgmtCommand;
    uint32_t iComponentId;
    uint32_t iGroupId;
    uint32_t iAttributeId;
    uint32_t iReserved;
} DMI_ListAttributeReq_t;
typedef DMI_ListAttributeReq_t DMI_ListGroupReq_t;

// 0x300-0x306: the value's address; 0x301 also the value (iValueLen bytes at oValue, in the
// attribute's encoding); 0x302/0x303 a value when given, else the current one. For rows iAttributeId
// is the starting attribute.
typedef struct DMI_AttributeReq {
    DMI_MgmtCommand_t DmiMgmtCommand;
    uint32_t iComponentId;
    uint32_t iGroupId;
    uint32_t iAttributeId;
    uint32_t oKeyList;
    uint32_t iValueLen;
    uint32_t oValue;
} DMI_AttributeReq_t;

// 0x402: install a MIF (iFileCount 1, type DMI_FILE_MIF_PATH, the path as a counted string);
// 0x403: remove component iComponentId. DmiInvoke carries these out before it returns and answers
// their status; the confirm of 0x402 is a DMI_InstallCnf_t.
typedef struct DMI_CiInstallReq {
    DMI_MgmtCommand_t DmiMgmtCommand;
    uint32_t iComponentId;
    uint32_t iFileCount;
    uint32_t iFileType;
    uint32_t osFileData;
} DMI_CiInstallReq_t;

typedef struct DMI_KeyEntry {
    uint32_t iAttributeId;
    uint32_t iAttributeType;
    uint32_t oKeyValue;  // 0 in group confirms (a key's definition has no value)
} DMI_KeyEntry_t;

// Confirms.
typedef struct DMI_RegisterCnf {
    uint32_t osDmiSpecLevel;   // "DMI 1.1"
    uint32_t osImplementDesc;  // the provider's description
    uint32_t iMgmtHandle;
} DMI_RegisterCnf_t;

typedef struct DMI_ClassCnf {
    uint32_t iGroupId;
    uint32_t osClassString;
} DMI_ClassCnf_t;

typedef struct DMI_FileCnf {
    uint32_t iFileType;
    uint32_t osFileData;
} DMI_FileCnf_t;

typedef struct DMI_ComponentCnf {
    uint32_t iComponentId;
    uint32_t iMatchType;    // class-filtered lists: 1 when the component has a group of the class
    uint32_t osName;
    uint32_t iFileCount;    // 0: the provider keeps no MIF files
    uint32_t oFileList;     // DMI_FileCnf_t[iFileCount]
    uint32_t iClassCount;
    uint32_t oClassList;    // DMI_ClassCnf_t[iClassCount]: every group of the component
} DMI_ComponentCnf_t;

typedef struct DMI_DescriptionCnf {
    uint32_t osDescription;
} DMI_DescriptionCnf_t;

typedef struct DMI_GroupCnf {
    uint32_t iGroupId;
    uint32_t osGroupName;
    uint32_t osClassString;
    uint32_t iKeyCount;
    uint32_t oKeyList;  // DMI_KeyEntry_t[iKeyCount], values 0
} DMI_GroupCnf_t;

typedef struct DMI_EnumCnf {
    int32_t iValue;
    uint32_t osName;
} DMI_EnumCnf_t;

typedef struct DMI_AttributeCnf {
    uint32_t iAttributeId;
    uint32_t osName;
    uint32_t iAccess;
    uint32_t iType;
    uint32_t iMaxSize;
    uint32_t iEnumCount;
    uint32_t oEnumList;  // DMI_EnumCnf_t[iEnumCount]
} DMI_AttributeCnf_t;

// A value: the confirm of 0x300, and each attribute of a row.
typedef struct DMI_GetAttributeCnf {
    uint32_t iGroupId;
    uint32_t iAttributeId;
    uint32_t iAttributeType;
    uint32_t oAttributeValue;
} DMI_GetAttributeCnf_t;

// A row: the confirm of 0x304-0x306, and each row of an event.
typedef struct DMI_RowCnf {
    uint32_t iGroupId;
    uint32_t iKeyCount;
    uint32_t oKeyList;        // DMI_KeyEntry_t[iKeyCount], with values
    uint32_t iAttributeCount;
    uint32_t oAttributeList;  // DMI_GetAttributeCnf_t[iAttributeCount]
} DMI_RowCnf_t;

typedef struct DMI_InstallCnf {
    uint32_t iComponentId;
} DMI_InstallCnf_t;

// The header of an indication block.
typedef struct DMI_Indicate {
    uint32_t iLevelCheck;      // DMI_LEVEL_CHECK
    uint32_t iIndicationType;  // DMI_INDICATE_*
    uint32_t iCmdLen;          // bytes of the whole block
    uint32_t iComponentId;
    char timestamp[28];        // the DMI date of the event or change
    uint32_t iReserved;
    DMI_ResponseFunc_t pResponseFunc;  // to be called with the block when the receiver is done
    uint32_t oIndicationData;  // events: DMI_EventData_t; installs and removals: DMI_ComponentCnf_t
    uint32_t iReserved2;
} DMI_Indicate_t;

// One class of an event: the component, the class string and its rows (offsets of DMI_RowCnf_t).
// Every row of the event is a class of its own, in the order of the event: the event-generation row
// first, then the associated row (its keys, no attributes).
typedef struct DMI_ClassData {
    uint32_t iComponentId;
    uint32_t osClassString;
    uint32_t iRowCount;
    uint32_t oRowList;  // uint32_t[iRowCount]
} DMI_ClassData_t;

typedef struct DMI_EventData {
    uint32_t iClassCount;
    DMI_ClassData_t DmiClassList[1];  // iClassCount entries
} DMI_EventData_t;

// Submits a command. 0: accepted, and its confirm function is called: when no other command is in
// flight, on the caller's thread before DmiInvoke returns (which waits for the answer, at most the
// client's call time-out); otherwise on the library's thread, which carries out the waiting commands
// in order, one at a time: before DmiInvoke returns whenever the answer comes within the library's
// wait (DMI_INVOKE_WAIT_MS), later otherwise. DMI_INVOKE_BUSY (529): the provider cannot be reached.
// DMIERR_ILLEGAL_DMI_LEVEL, DMIERR_ILL_FORMED_COMMAND (offsets outside the block, a length too short
// for the command), DMIERR_NO_RESPONSE_BUFFER, DMIERR_ILLEGAL_COMMAND (an unknown command, and
// 0x400/0x401, which this provider does not offer), DMIERR_ILLEGAL_HANDLE (no such registration):
// refused, no confirm.
// 0x402/0x403: carried out before it returns, their status answered (no confirm function).
uint32_t DmiInvoke(DMI_MgmtCommand_t* command);

}  // extern "C"

// How long DmiInvoke waits for the confirm before it returns (ms); tests may lower it through
// $RWD_DMIAPI_INVOKE_WAIT_MS.
inline constexpr uint32_t DMI_INVOKE_WAIT_MS = 2000;

static_assert(sizeof(DMI_MgmtCommand_t) == 64 && offsetof(DMI_MgmtCommand_t, pCnfBuf) == 32 &&
              offsetof(DMI_MgmtCommand_t, iRequestCount) == 40 && offsetof(DMI_MgmtCommand_t, iStatus) == 48);
static_assert(sizeof(DMI_RegisterMgmtReq_t) == 80 && offsetof(DMI_RegisterMgmtReq_t, pIndicationFunc) == 72);
static_assert(sizeof(DMI_CancelReq_t) == 72 && sizeof(DMI_ListComponentReq_t) == 72);
static_assert(sizeof(DMI_ListAttributeReq_t) == 80 && sizeof(DMI_AttributeReq_t) == 88);
static_assert(sizeof(DMI_CiInstallReq_t) == 80 && offsetof(DMI_CiInstallReq_t, osFileData) == 76);
static_assert(sizeof(DMI_KeyEntry_t) == 12 && sizeof(DMI_RegisterCnf_t) == 12 && sizeof(DMI_ClassCnf_t) == 8);
static_assert(sizeof(DMI_ComponentCnf_t) == 28 && sizeof(DMI_GroupCnf_t) == 20 && sizeof(DMI_EnumCnf_t) == 8);
static_assert(sizeof(DMI_AttributeCnf_t) == 28 && sizeof(DMI_GetAttributeCnf_t) == 16 && sizeof(DMI_RowCnf_t) == 20);
static_assert(sizeof(DMI_Indicate_t) == 64 && offsetof(DMI_Indicate_t, timestamp) == 16 &&
              offsetof(DMI_Indicate_t, pResponseFunc) == 48 && offsetof(DMI_Indicate_t, oIndicationData) == 56);
static_assert(sizeof(DMI_ClassData_t) == 16 && offsetof(DMI_EventData_t, DmiClassList) == 4);
