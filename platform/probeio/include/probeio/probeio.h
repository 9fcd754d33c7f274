// The binary interface of the device-interface module libprobeio.so: the entry point, its list of
// API-class tables, the event registration, the event record and the records the tables fill.
//
// Records are packed and little-endian with the byte offsets the daemon reads (static_asserted).
// Numbers are fixed-width; `long` never appears. Pointers sit only in DriverApiStruct,
// EVENT_BASED_API_CLASS and the table entries, which are therefore 16 bytes on this 64-bit build
// (12 on the original 32-bit one): the event record instead carries a 32-bit wrapper handle at bytes
// 4-7, which the module takes from the third word of each registration entry.
//
// Every table entry returns 0 on success; a null entry means "not supported". Sensor numbers and
// every other device number start at 1.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- API types (DriverApiStruct::apiType) ----------------------------------------------------------
enum DIM_API_TYPE : int32_t {
    DIM_API_SENSOR = 1,
    DIM_API_MEMORY = 2,
    DIM_API_PROCESSOR = 3,
    DIM_API_BIOS = 4,
    DIM_API_CACHE = 5,
    DIM_API_SYSTEM_SECURITY = 6,
    DIM_API_SYSTEM_CONTROL = 7,
    DIM_API_EVENT_LOG = 8,
    DIM_API_INVENTORY = 9,
    DIM_API_SYSTEM_SLOTS = 10,
    DIM_API_POWER_SUPPLY = 11,
    DIM_API_PHYSICAL_CONTAINER = 12,
    DIM_API_MEMORY_ARRAY_MAPPED_ADDRESS = 13,
    DIM_API_MEMORY_DEVICE_MAPPED_ADDRESS = 14,
    DIM_API_OPERATING_SYSTEM = 15,
    DIM_API_SERIAL_PORTS = 16,
    DIM_API_PARALLEL_PORTS = 17,
    DIM_API_KEYBOARD = 18,
    DIM_API_MOUSE = 19,
    DIM_API_VIDEO = 20,
    DIM_API_VIDEO_BIOS = 21,
    DIM_API_STATUS_DISPLAY = 22,
};

// Sensor kinds (SENSOR_TYPE).
enum SENSOR_TYPE : int32_t {
    SENSOR_TEMPERATURE = 1,
    SENSOR_VOLTAGE = 2,
    SENSOR_FAN = 4,
    SENSOR_POWER_SUPPLY = 8,
    SENSOR_POWER_UNIT = 9,
};

// Threshold selectors of getThreshold / setThreshold and of the factory defaults.
enum DIM_THRESHOLD : int32_t {
    DIM_THRESHOLD_UNR = 0,
    DIM_THRESHOLD_UC = 1,
    DIM_THRESHOLD_UNC = 2,
    DIM_THRESHOLD_LNR = 3,
    DIM_THRESHOLD_LC = 4,
    DIM_THRESHOLD_LNC = 5,
};

// Threshold-support mask bits (DIM_SENSOR_INFO::thresholdMask).
inline constexpr uint8_t DIM_MASK_LNC = 0x01, DIM_MASK_LC = 0x02, DIM_MASK_LNR = 0x04, DIM_MASK_UNC = 0x08,
                         DIM_MASK_UC = 0x10, DIM_MASK_UNR = 0x20;

// Event kinds (DimAsyncEvent::kind); the daemon refuses others.
inline constexpr int32_t DIM_EVENT_SENSOR = 1, DIM_EVENT_MEMORY = 2, DIM_EVENT_PROCESSOR = 3,
                         DIM_EVENT_CONTAINER = 12;

#pragma pack(push, 1)

struct DIM_FRU_ITEM {
    int32_t type;  // 3 for text
    uint8_t length;
    char text[128];
};

// Six text items: description, manufacturer, model, part number, serial number, revision level.
struct DIM_FRU_DATA {
    DIM_FRU_ITEM item[6];
};

struct DIM_SENSOR_INFO {
    uint8_t reserved0[4];
    uint8_t descLength;  // at most 128
    char desc[128];      // descLength bytes, no terminating zero
    uint8_t readingKind; // 1 analog (threshold-based), 2 digital (discrete)
    int32_t location;
    uint8_t reserved138;
    uint8_t thresholdMask;
    uint8_t reserved140;
    int32_t resolution;
    int32_t tolerance;
    int32_t accuracy;
    int32_t nominal;
    int32_t normalMax;
    int32_t normalMin;
    int32_t maxReading;
    int32_t minReading;
    int32_t factoryThreshold[6];  // by threshold selector
    uint8_t reserved197[8];
    uint32_t identity;  // bits 28-31 select the archive column (0 = integer)
};

// A text the module returns (BIOS characteristics).
struct DIM_TEXT {
    uint8_t reserved0[4];
    uint8_t length;
    char text[128];
};

// The Status Display text.
struct DIM_STRING_DATA {
    int32_t type;  // 4
    uint8_t length;
    char text[128];
};

// A power supply's ratings and health (table 11): 17 words feeding the power-supply attributes 4, 5,
// 7-14, 16, 15 and 17-21 in that order, a word the daemon does not read, and attribute 6's text.
struct DIM_POWER_SUPPLY_INFO {
    int32_t word[17];
    int32_t unused68;
    uint8_t textLength;  // 0-128
    char text[128];
};

// The status display's state (table 22, entry 0).
struct DIM_STATUS_DISPLAY_INFO {
    int32_t valueA;
    int32_t valueB;
    int32_t mode;
    int32_t unused12;
    uint8_t textLength;  // at most 128
    char text[128];
};

// The asynchronous event the module hands to the daemon's callback (30 bytes are read).
struct DimAsyncEvent {
    int32_t kind;            // DIM_EVENT_*
    uint32_t wrapper;        // the third word of the registration entry of the raising table
    uint8_t reserved8[4];
    int32_t instance;        // sensor number (1), processor number (3), 0 (12); memory device number (2)
    uint8_t eventClass;      // kind 1: 1 threshold, 2 discrete; kind 3: processor code 0, 1, 3, 7
                             // (kind 2: the low byte of the array number, bytes 16-19)
    uint8_t eventCode;       // kind 1: the sensor type
    uint8_t reserved18[3];   // zero (so that the word at 17 reads as the sensor type)
    uint8_t offset;          // threshold offset (IPMI 0-11) or discrete offset
    uint8_t state;           // discrete state byte
    uint8_t reserved23;
    uint8_t memoryErrorType; // kind 2
    uint8_t reserved25[5];
};

struct DriverApiStruct {
    int32_t apiType;  // DIM_API_*
    void* table;
    uint32_t unused;
};

class DIMwrapperBase;

struct EVENT_BASED_API_CLASS {
    int32_t apiType;
    DIMwrapperBase* wrapper;
    uint32_t handle;  // the wrapper handle the module writes into the events of this table
};

#pragma pack(pop)

static_assert(sizeof(DIM_FRU_ITEM) == 133 && sizeof(DIM_FRU_DATA) == 798);
static_assert(sizeof(DIM_SENSOR_INFO) == 209);
static_assert(offsetof(DIM_SENSOR_INFO, descLength) == 4 && offsetof(DIM_SENSOR_INFO, desc) == 5 &&
              offsetof(DIM_SENSOR_INFO, readingKind) == 133 && offsetof(DIM_SENSOR_INFO, location) == 134 &&
              offsetof(DIM_SENSOR_INFO, thresholdMask) == 139 && offsetof(DIM_SENSOR_INFO, resolution) == 141 &&
              offsetof(DIM_SENSOR_INFO, tolerance) == 145 && offsetof(DIM_SENSOR_INFO, accuracy) == 149 &&
              offsetof(DIM_SENSOR_INFO, nominal) == 153 && offsetof(DIM_SENSOR_INFO, normalMax) == 157 &&
              offsetof(DIM_SENSOR_INFO, normalMin) == 161 && offsetof(DIM_SENSOR_INFO, maxReading) == 165 &&
              offsetof(DIM_SENSOR_INFO, minReading) == 169 && offsetof(DIM_SENSOR_INFO, factoryThreshold) == 173 &&
              offsetof(DIM_SENSOR_INFO, identity) == 205);
static_assert(sizeof(DIM_TEXT) == 133 && offsetof(DIM_TEXT, length) == 4 && offsetof(DIM_TEXT, text) == 5);
static_assert(sizeof(DIM_STRING_DATA) == 133 && offsetof(DIM_STRING_DATA, length) == 4);
static_assert(sizeof(DIM_STATUS_DISPLAY_INFO) == 145 && offsetof(DIM_STATUS_DISPLAY_INFO, textLength) == 16);
static_assert(sizeof(DIM_POWER_SUPPLY_INFO) == 201 && offsetof(DIM_POWER_SUPPLY_INFO, textLength) == 72);
static_assert(sizeof(DimAsyncEvent) == 30 && offsetof(DimAsyncEvent, wrapper) == 4 &&
              offsetof(DimAsyncEvent, instance) == 12 && offsetof(DimAsyncEvent, eventClass) == 16 &&
              offsetof(DimAsyncEvent, eventCode) == 17 && offsetof(DimAsyncEvent, offset) == 21 &&
              offsetof(DimAsyncEvent, state) == 22 && offsetof(DimAsyncEvent, memoryErrorType) == 24);
static_assert(sizeof(DriverApiStruct) == 16 && offsetof(DriverApiStruct, table) == 4);
static_assert(sizeof(EVENT_BASED_API_CLASS) == 16 && offsetof(EVENT_BASED_API_CLASS, handle) == 12);

// ---- the entry point and the registration ----------------------------------------------------------
class CIDIMObject;
using DimEventCallback = int (*)(DimAsyncEvent* event);  // 0 queued, 1 refused
using DimRegisterFn = int (*)(EVENT_BASED_API_CLASS* entries, int count, DimEventCallback callback);
using DimUnregisterFn = int (*)(EVENT_BASED_API_CLASS* entries, int count);
// The owner's first member: the cleanup the module may set (called on the last release, before
// the unregister function).
using DimCleanupFn = void (*)(void);

extern "C" {
// The list stays valid while the module is loaded.
using DimGetApiInfoFn = int (*)(DriverApiStruct** list, int* count, DimRegisterFn* reg, DimUnregisterFn* unreg,
                                CIDIMObject* owner);
}
inline constexpr const char kProbeioEntryPoint[] = "PROBEIOCiGetApiInfo";

// ---- the tables ------------------------------------------------------------------------------------
// Type 1, the sensors.
struct ApiClassSensor {
    int (*getCount)(int32_t type, int32_t* count);
    int (*getInfo)(int32_t type, int32_t number, DIM_SENSOR_INFO* info);
    // selector 0: the analog reading; 6 fan, 9 power-unit limit, 11 redundancy, 231 power supply:
    // discrete words (bit 31 valid, state n at bit 8 + n, the reading type in the low byte).
    int (*getReading)(int32_t type, int32_t number, int32_t selector, int32_t* value);
    int (*getThreshold)(int32_t type, int32_t number, int32_t selector, int32_t* value);
    int (*setThreshold)(int32_t type, int32_t number, int32_t selector, int32_t value);
    int (*getFruData)(int32_t type, int32_t number, DIM_FRU_DATA* fru);
};

// Type 9, the inventory: item number in/out (the module advances it), 0 while an item was delivered.
struct ApiClassInventory {
    int (*next)(int32_t* itemNumber, DIM_FRU_DATA* fru);
};

// The other types' tables, in table order. Records these tables fill are laid out by the groups
// that read them; until then they are passed as byte buffers of at least the sizes noted.
struct ApiClassMemory {  // type 2
    int (*getCount)(int32_t* count);
    int (*getInfo)(int32_t array, uint8_t* info);         // 153 bytes
    int (*getErrorInfo)(int32_t array, uint8_t* error);   // 153 bytes
    int (*getFruData)(int32_t array, DIM_FRU_DATA* fru);
    void* unused4;
    void* unused5;
    int (*getDeviceCount)(int32_t array, int32_t* count);
    int (*getDeviceInfo)(int32_t array, int32_t device, uint8_t* info);    // 314 bytes
    int (*getDeviceErrorInfo)(int32_t array, int32_t device, uint8_t* error);  // 314 bytes, as the info
    int (*getDeviceFruData)(int32_t array, int32_t device, DIM_FRU_DATA* fru);
};
struct ApiClassProcessor {  // type 3
    int (*getCount)(int32_t* count);
    int (*getInfo)(int32_t number, uint8_t* info);  // 798 bytes, 165 read
    int (*getFruData)(int32_t number, DIM_FRU_DATA* fru);
};
struct ApiClassBios {  // type 4
    int (*getCount)(int32_t* count);
    int (*getInfo)(int32_t number, uint8_t* info);  // 552 bytes
    int (*getCharacteristicText)(int32_t number, int32_t characteristic, DIM_TEXT* text);
};
struct ApiClassCache {  // type 5
    int (*getCount)(int32_t* count);
    int (*getInfo)(int32_t number, int32_t info[6]);
    int (*getFruData)(int32_t number, DIM_FRU_DATA* fru);
};
struct ApiClassSystemSecurity {  // type 6
    int (*getInfo)(int32_t info[4]);
    int (*setFrontPanelReset)(int32_t value);
};
struct ApiClassSystemControl {  // type 7
    int (*getState)(int32_t state[2]);  // flags, value
    int (*startAction)(int32_t action, int32_t timeoutMs);
    int (*setWatchdog)(int32_t mode, int32_t timeoutMs);
    int (*watchdogCommand)(int32_t command);  // 2 refresh, 1 stop
};
struct ApiClassEventLog {  // type 8
    int (*read)(int32_t* recordId, int32_t* timeStamp, uint8_t buffer[130], uint16_t* length);
};
struct ApiClassSystemSlots {  // type 10
    int (*getCount)(int32_t* count);
    int (*getInfo)(int32_t number, uint8_t* info);  // 150 bytes
};
struct ApiClassPowerSupply {  // type 11
    int (*getInfo)(int32_t sensorNumber, DIM_POWER_SUPPLY_INFO* info);
};
struct ApiClassPhysicalContainer {  // type 12
    int (*getInfo)(uint8_t* info);  // 423 bytes
    int (*getFruData)(DIM_FRU_DATA* fru);
};
struct ApiClassOperatingSystem {  // type 15
    int (*getCount)(int32_t* count);
    int (*getInfo)(int32_t number, uint8_t* info);  // 408 bytes (a text at 279/280)
};
struct ApiClassPorts {  // types 16, 17
    int (*getCount)(int32_t* count);
    int (*getInfo)(int32_t number, uint8_t* info);  // 157 bytes
};
struct ApiClassKeyboard {  // type 18
    int (*getInfo)(uint8_t* info);  // 274 bytes
    int (*getFruData)(DIM_FRU_DATA* fru);
};
struct ApiClassMouse {  // type 19
    int (*getInfo)(uint8_t* info);  // 415 bytes
    int (*getFruData)(DIM_FRU_DATA* fru);
};
struct ApiClassStatusDisplay {  // type 22
    int (*getInfo)(DIM_STATUS_DISPLAY_INFO* info);
    int (*getFruData)(DIM_FRU_DATA* fru);
    int (*setMode)(int32_t mode);
    int (*getText)(DIM_STRING_DATA* text);
    int (*setText)(const DIM_STRING_DATA* text);
};
// Types 13, 14, 20 and 21 have tables the daemon never calls: any non-null pointer.
