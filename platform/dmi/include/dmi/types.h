// DMI 2.0 data types: what every party of the management interface exchanges (management
// applications, the service provider, component instrumentation).
//
// The records are plain C structures with fixed-width fields, laid out for a 64-bit host: every
// number is a 32-bit field (64-bit numbers are two 32-bit halves, low half first), every reference a
// pointer. Lists are {size, list}: `size` entries in the array `list` (null when size is 0). Every
// record is allocated and freed through the utility library (dmi/util.h); a container owns
// everything linked into it.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 8, "the DMI records are laid out for a 64-bit host");

extern "C" {

// ---- Scalars -------------------------------------------------------------------------------------

typedef uint32_t DmiUnsigned;
typedef int32_t DmiInteger;
typedef uint32_t DmiBoolean;     // 0 = false, anything else true
typedef uint32_t DmiId;          // component, group and attribute ids; 0 is never a valid id
typedef uint32_t DmiHandle;      // management handle; 0 = not registered
typedef uint32_t DmiErrorStatus; // DMI status code, see dmi/status.h
typedef uint32_t DmiCounter;
typedef uint32_t DmiGauge;

// 64-bit numbers travel as two 32-bit halves, low half first.
typedef struct DmiCounter64 {
    DmiUnsigned low;
    DmiUnsigned high;
} DmiCounter64;
typedef struct DmiInteger64 {
    DmiUnsigned low;
    DmiUnsigned high;  // the sign is the top bit of `high`
} DmiInteger64;

// ---- Enumerations (32-bit fields) --------------------------------------------------------------

// Data types of attribute values. Any other code is carried as a 32-bit integer.
typedef uint32_t DmiDataType;
#define MIF_DATATYPE_UNKNOWN 0u
#define MIF_COUNTER 1u
#define MIF_COUNTER64 2u
#define MIF_GAUGE 3u
#define MIF_INTEGER 5u
#define MIF_INTEGER64 6u
#define MIF_OCTETSTRING 7u
#define MIF_DISPLAYSTRING 8u
#define MIF_DATE 11u

// Access of an attribute.
typedef uint32_t DmiAccessMode;
#define MIF_UNKNOWN_ACCESS 0u
#define MIF_READ_ONLY 1u
#define MIF_READ_WRITE 2u
#define MIF_WRITE_ONLY 3u
#define MIF_UNSUPPORTED 4u

// Storage of an attribute's value: common to every instance of the component, or specific to one.
typedef uint32_t DmiStorageType;
#define MIF_COMMON 0u
#define MIF_SPECIFIC 1u

// Request modes of the list and get calls.
typedef uint32_t DmiRequestMode;
#define DMI_UNIQUE 0u  // the item named
#define DMI_FIRST 1u   // the first items
#define DMI_NEXT 2u    // the items after the one named

// Set modes of DmiSetAttribute and DmiSetMultiple.
typedef uint32_t DmiSetMode;
#define DMI_SET 0u
#define DMI_RESERVE 1u
#define DMI_RELEASE 2u

// File types of the install calls (DmiAddComponent, DmiAddGroup, DmiAddLanguage).
typedef uint32_t DmiFileType;
// The data is the MIF file's path on the service provider's machine, without a terminating zero;
// the provider resolves it through its own machine's path layer.
#define DMI_MIF_FILE_NAME 2u
// The data is the MIF file's bytes.
#define DMI_MIF_FILE_DATA 3u

// ---- Strings and time stamps --------------------------------------------------------------------

// A DMI string. `size` counts the bytes of `body`, including the terminating zero when there is
// one; the service provider always sends strings with their zero counted. The body is 8-bit text
// (UTF-8) or, for a component whose language says "unicode", UTF-16. Bodies allocated by the
// utility library are always followed by one more zero byte that `size` does not count, so that
// reading a body as text never runs past its end.
typedef struct DmiString {
    DmiUnsigned size;
    char* body;
} DmiString;

// Bytes without a terminator.
typedef struct DmiOctetString {
    DmiUnsigned size;
    uint8_t* body;
} DmiOctetString;

// The 28-byte DMI date: the 25 characters "yyyymmddHHMMSS.uuuuuu+ooo" (the offset from UTC in
// minutes, sign '+' or '-') and 3 padding bytes. No terminating zero.
typedef struct DmiTimestamp {
    char year[4];
    char month[2];
    char day[2];
    char hour[2];
    char minutes[2];
    char seconds[2];
    char dot;
    char microSeconds[6];
    char plusOrMinus;
    char utcOffset[3];
    char padding[3];
} DmiTimestamp;
#define DMI_DATE_TEXT_LENGTH 25u

// A service provider's node: its address, RPC type and transport (in this order).
typedef struct DmiNodeAddress {
    DmiString* address;
    DmiString* rpc;
    DmiString* transport;
} DmiNodeAddress;

// ---- Values -------------------------------------------------------------------------------------

// One attribute value: its type and the matching member of `value`. Types 7, 8 and 11 point to an
// octet string, a string and a time stamp; any type code other than 2, 6, 7, 8 and 11 uses the
// 32-bit `integer` member (1 counter, 3 gauge and 5 integer share its storage).
typedef struct DmiDataUnion {
    DmiDataType type;
    union {
        DmiCounter counter;
        DmiCounter64 counter64;
        DmiGauge gauge;
        DmiInteger integer;
        DmiInteger64 integer64;
        DmiOctetString* octetstring;
        DmiString* string;
        DmiTimestamp* date;
    } value;
} DmiDataUnion;

typedef struct DmiAttributeData {
    DmiId id;
    DmiDataUnion data;
} DmiAttributeData;

// Key lists and value lists.
typedef struct DmiAttributeValues {
    DmiUnsigned size;
    DmiAttributeData* list;
} DmiAttributeValues;

typedef struct DmiAttributeIds {
    DmiUnsigned size;
    DmiId* list;
} DmiAttributeIds;

// ---- Descriptions (list replies) ------------------------------------------------------------------

typedef struct DmiComponentInfo {
    DmiId id;
    DmiString* name;
    DmiString* pragma;       // null unless asked for
    DmiString* description;  // null unless asked for, or when the component has none
    DmiBoolean exactMatch;   // DmiListComponentsByClass: the key values matched exactly
} DmiComponentInfo;

typedef struct DmiComponentList {
    DmiUnsigned size;
    DmiComponentInfo* list;
} DmiComponentList;

typedef struct DmiGroupInfo {
    DmiId id;
    DmiString* name;
    DmiString* pragma;
    DmiString* className;
    DmiString* description;
    DmiAttributeIds* keyList;  // null for a group without keys
} DmiGroupInfo;

typedef struct DmiGroupList {
    DmiUnsigned size;
    DmiGroupInfo* list;
} DmiGroupList;

typedef struct DmiEnumInfo {
    DmiString* name;
    DmiInteger value;
} DmiEnumInfo;

typedef struct DmiEnumList {
    DmiUnsigned size;
    DmiEnumInfo* list;
} DmiEnumList;

typedef struct DmiAttributeInfo {
    DmiId id;
    DmiString* name;
    DmiString* pragma;
    DmiString* description;
    DmiStorageType storage;
    DmiAccessMode access;
    DmiDataType type;
    DmiUnsigned maxSize;   // strings: the declared maximum length in bytes; other types 0
    DmiEnumList* enumList; // null unless the attribute is an enumeration
} DmiAttributeInfo;

typedef struct DmiAttributeList {
    DmiUnsigned size;
    DmiAttributeInfo* list;
} DmiAttributeList;

typedef struct DmiClassNameInfo {
    DmiId id;              // the group id
    DmiString* className;  // zero-terminated, the zero counted in its size
} DmiClassNameInfo;

typedef struct DmiClassNameList {
    DmiUnsigned size;
    DmiClassNameInfo* list;
} DmiClassNameList;

// ---- Rows ---------------------------------------------------------------------------------------

typedef struct DmiRowRequest {
    DmiId compId;
    DmiId groupId;
    DmiRequestMode requestMode;
    DmiAttributeValues* keyList;  // null: no keys (a scalar group, or DMI_FIRST)
    DmiAttributeIds* ids;         // the attributes asked for, in the order the reply must keep
} DmiRowRequest;

typedef struct DmiMultiRowRequest {
    DmiUnsigned size;
    DmiRowRequest* list;
} DmiMultiRowRequest;

typedef struct DmiRowData {
    DmiId compId;
    DmiId groupId;
    DmiString* className;
    DmiAttributeValues* keyList;
    DmiAttributeValues* values;
} DmiRowData;

typedef struct DmiMultiRowData {
    DmiUnsigned size;
    DmiRowData* list;
} DmiMultiRowData;

// ---- Other lists ----------------------------------------------------------------------------------

// Languages, install error messages. Each entry is a string of its own.
typedef struct DmiStringList {
    DmiUnsigned size;
    DmiString** list;
} DmiStringList;

typedef struct DmiFileDataInfo {
    DmiFileType fileType;
    DmiOctetString* fileData;
} DmiFileDataInfo;

typedef struct DmiFileDataList {
    DmiUnsigned size;
    DmiFileDataInfo* list;
} DmiFileDataList;

typedef struct DmiFileTypeList {
    DmiUnsigned size;
    DmiFileType* list;
} DmiFileTypeList;

// ---- Component instrumentation ---------------------------------------------------------------------

// A part of a component that an instrumentation serves: a group, or one attribute of it
// (attributeId 0 = the whole group).
typedef struct DmiAccessData {
    DmiId groupId;
    DmiId attributeId;
} DmiAccessData;

typedef struct DmiAccessDataList {
    DmiUnsigned size;
    DmiAccessData* list;
} DmiAccessDataList;

// Entry points of a component instrumentation, called by the service provider. keyList null asks
// for the first row. The reply of a get is allocated by the instrumentation with the utility library
// and freed by the caller.
typedef DmiErrorStatus (*DmiCiGetAttributeFunc)(DmiId compId, DmiId groupId, DmiId attribId, DmiString* language,
                                                DmiAttributeValues* keyList, DmiAttributeData** reply);
typedef DmiErrorStatus (*DmiCiGetNextAttributeFunc)(DmiId compId, DmiId groupId, DmiId attribId,
                                                    DmiString* language, DmiAttributeValues* keyList,
                                                    DmiAttributeData** reply);
typedef DmiErrorStatus (*DmiCiSetAttributeFunc)(DmiId compId, DmiId groupId, DmiId attribId, DmiString* language,
                                                DmiAttributeValues* keyList, DmiAttributeData* value);
typedef DmiErrorStatus (*DmiCiReserveAttributeFunc)(DmiId compId, DmiId groupId, DmiId attribId,
                                                    DmiAttributeValues* keyList, DmiAttributeData* value);
typedef DmiErrorStatus (*DmiCiReleaseAttributeFunc)(DmiId compId, DmiId groupId, DmiId attribId,
                                                    DmiAttributeValues* keyList, DmiAttributeData* value);
typedef DmiErrorStatus (*DmiCiAddRowFunc)(DmiRowData* rowData);
typedef DmiErrorStatus (*DmiCiDeleteRowFunc)(DmiRowData* rowData);

// What DmiRegisterCi registers, in this order.
typedef struct DmiRegisterInfo {
    DmiId componentId;
    DmiCiGetAttributeFunc ciGetAttribute;
    DmiCiGetNextAttributeFunc ciGetNextAttribute;
    DmiCiReserveAttributeFunc ciReserveAttribute;
    DmiCiReleaseAttributeFunc ciReleaseAttribute;
    DmiCiSetAttributeFunc ciSetAttribute;
    DmiCiAddRowFunc ciAddRow;
    DmiCiDeleteRowFunc ciDeleteRow;
    DmiAccessDataList* accessData;
} DmiRegisterInfo;

// ---- Indications ----------------------------------------------------------------------------------

// Callbacks a management application installs with DmiSetIndicationCallbacks. `handle` is the
// subscriber id the application wrote into its subscription row; `sender` is the node that sent the
// indication. Each returns a status (the sender ignores it).
typedef DmiErrorStatus (*DmiDeliverEventFunc)(DmiHandle handle, DmiNodeAddress* sender, DmiString* language,
                                              DmiId compId, DmiTimestamp* timestamp, DmiMultiRowData* rowData);
typedef DmiErrorStatus (*DmiComponentAddedFunc)(DmiHandle handle, DmiNodeAddress* sender, DmiComponentInfo* info);
typedef DmiErrorStatus (*DmiComponentDeletedFunc)(DmiHandle handle, DmiNodeAddress* sender, DmiId compId);
typedef DmiErrorStatus (*DmiLanguageAddedFunc)(DmiHandle handle, DmiNodeAddress* sender, DmiId compId,
                                               DmiString* language);
typedef DmiErrorStatus (*DmiLanguageDeletedFunc)(DmiHandle handle, DmiNodeAddress* sender, DmiId compId,
                                                 DmiString* language);
typedef DmiErrorStatus (*DmiGroupAddedFunc)(DmiHandle handle, DmiNodeAddress* sender, DmiId compId,
                                            DmiGroupInfo* info);
typedef DmiErrorStatus (*DmiGroupDeletedFunc)(DmiHandle handle, DmiNodeAddress* sender, DmiId compId,
                                              DmiId groupId);
// A subscription is about to expire (expired 0) or has expired (expired 1); rowData is the
// subscription row.
typedef DmiErrorStatus (*DmiSubscriptionNoticeFunc)(DmiHandle handle, DmiNodeAddress* sender, DmiBoolean expired,
                                                    DmiRowData* rowData);

// The callback table, eight entries in this order. A null entry is not called.
typedef struct DmiIndicationCallbackTable {
    DmiDeliverEventFunc deliverEvent;
    DmiComponentAddedFunc componentAdded;
    DmiComponentDeletedFunc componentDeleted;
    DmiLanguageAddedFunc languageAdded;
    DmiLanguageDeletedFunc languageDeleted;
    DmiGroupAddedFunc groupAdded;
    DmiGroupDeletedFunc groupDeleted;
    DmiSubscriptionNoticeFunc subscriptionNotice;
} DmiIndicationCallbackTable;

}  // extern "C"

// Layout checks: the records are exchanged by modules built separately, so their shape is fixed.
static_assert(sizeof(DmiCounter64) == 8 && offsetof(DmiCounter64, low) == 0 && offsetof(DmiCounter64, high) == 4);
static_assert(sizeof(DmiInteger64) == 8 && offsetof(DmiInteger64, low) == 0 && offsetof(DmiInteger64, high) == 4);
static_assert(sizeof(DmiString) == 16 && offsetof(DmiString, body) == 8);
static_assert(sizeof(DmiOctetString) == 16 && offsetof(DmiOctetString, body) == 8);
static_assert(sizeof(DmiTimestamp) == 28 && offsetof(DmiTimestamp, dot) == 14 &&
              offsetof(DmiTimestamp, plusOrMinus) == 21 && offsetof(DmiTimestamp, padding) == 25);
static_assert(sizeof(DmiNodeAddress) == 24 && offsetof(DmiNodeAddress, rpc) == 8 &&
              offsetof(DmiNodeAddress, transport) == 16);
static_assert(sizeof(DmiDataUnion) == 16 && offsetof(DmiDataUnion, value) == 8);
static_assert(sizeof(DmiAttributeData) == 24 && offsetof(DmiAttributeData, data) == 8);
static_assert(sizeof(DmiAttributeValues) == 16 && offsetof(DmiAttributeValues, list) == 8);
static_assert(sizeof(DmiComponentInfo) == 40 && offsetof(DmiComponentInfo, name) == 8 &&
              offsetof(DmiComponentInfo, exactMatch) == 32);
static_assert(sizeof(DmiGroupInfo) == 48 && offsetof(DmiGroupInfo, className) == 24 &&
              offsetof(DmiGroupInfo, keyList) == 40);
static_assert(sizeof(DmiEnumInfo) == 16 && offsetof(DmiEnumInfo, value) == 8);
static_assert(sizeof(DmiAttributeInfo) == 56 && offsetof(DmiAttributeInfo, storage) == 32 &&
              offsetof(DmiAttributeInfo, maxSize) == 44 && offsetof(DmiAttributeInfo, enumList) == 48);
static_assert(sizeof(DmiClassNameInfo) == 16 && offsetof(DmiClassNameInfo, className) == 8);
static_assert(sizeof(DmiRowRequest) == 32 && offsetof(DmiRowRequest, keyList) == 16 &&
              offsetof(DmiRowRequest, ids) == 24);
static_assert(sizeof(DmiRowData) == 32 && offsetof(DmiRowData, className) == 8 &&
              offsetof(DmiRowData, values) == 24);
static_assert(sizeof(DmiFileDataInfo) == 16 && offsetof(DmiFileDataInfo, fileData) == 8);
static_assert(sizeof(DmiAccessData) == 8);
static_assert(sizeof(DmiRegisterInfo) == 72 && offsetof(DmiRegisterInfo, ciGetAttribute) == 8 &&
              offsetof(DmiRegisterInfo, accessData) == 64);
static_assert(sizeof(DmiIndicationCallbackTable) == 8 * sizeof(void*));
