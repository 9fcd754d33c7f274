// bmq: the IPMI platform access library. An instrumentation client loads bmq.so (LoadLibrary("bmq"))
// and calls these exports; the library reaches the BMC through the management-bus driver (hwbapi.dll,
// by ordinal). At load it walks the sensor data record repository, reads the FRU data of every device
// locator and starts the SEL monitor; unloading it stops the monitor.
//
// Result codes: 0 success, 1 failure, 3 end of data or not present, 5 reservation lost.
#pragma once

#include <cstddef>

#include "base/types.h"

#pragma pack(push, 1)
// One sensor record converted to engineering units (temperatures in tenths of a degree Celsius,
// voltages and currents in thousandths, fan speeds in tenths of revolutions per minute).
struct BmqSensorInfo {
    DWORD idStringType;     // bits 7-6 of the id string's type/length byte
    BYTE idStringLength;    // bits 5-0 of it
    char idString[128];
    BYTE recordType;        // 1 full, 2 compact
    DWORD entityCode;       // the matching device locator's entity, else 2
    BYTE sensorType;
    BYTE baseUnit;
    BYTE extraByte1;
    BYTE thresholdMask;     // readable thresholds; compact records: byte 19 (byte 20 lands in resolution)
    DWORD resolution;
    DWORD tolerance;
    DWORD accuracy;
    DWORD nominal, normalMax, normalMin;  // 0x80000000 when the record gives none
    DWORD sensorMax, sensorMin;
    DWORD thresholds[6];   // upper non-recoverable, critical, non-critical, then the lower ones
    DWORD hysteresis[2];
    BYTE readingTypeByte;
    BYTE ownerId;
    BYTE ownerLun;
    BYTE deviceAddress;
    double mFactor;
    double bFactor;
    double rFactor;
    BYTE extraByte2;
    BYTE formatFlags;       // bits 7-6 analog data format (non-zero: signed raw values), bit 0 R negative
    WORD compactWord;
    BYTE oemByte;
    BYTE sensorNumber;
};

// One FRU text slot: code 1 (binary or unspecified), 3 (8-bit text) or 4 (empty or other encodings).
struct BmqFruSlot {
    DWORD code;
    BYTE length;
    char text[128];
};
struct BmqFruInfo {
    BmqFruSlot slot[6];
};

// What GetBmqPhysicalContainerInfo fills.
struct BmqPhysicalContainerInfo {
    DWORD chassisType;        // always 2
    BmqFruSlot assetTag;
    BYTE zero;
    BYTE untouched[16];       // left as the caller had them
    BmqFruSlot chassisName;   // slot 0 of the first chassis record
};
#pragma pack(pop)

static_assert(sizeof(BmqSensorInfo) == 240, "BmqSensorInfo is 240 bytes");
static_assert(offsetof(BmqSensorInfo, recordType) == 133 && offsetof(BmqSensorInfo, resolution) == 142 &&
                  offsetof(BmqSensorInfo, thresholds) == 174 && offsetof(BmqSensorInfo, mFactor) == 210 &&
                  offsetof(BmqSensorInfo, compactWord) == 236 && offsetof(BmqSensorInfo, sensorNumber) == 239,
              "BmqSensorInfo layout");
static_assert(sizeof(BmqFruSlot) == 133 && sizeof(BmqFruInfo) == 798, "BmqFruInfo is 6 x 133 bytes");
static_assert(sizeof(BmqPhysicalContainerInfo) == 287 && offsetof(BmqPhysicalContainerInfo, chassisName) == 154,
              "BmqPhysicalContainerInfo layout");

// A SEL callback gets the 16-byte record and returns 0 when it took it.
typedef int (*SelCallback)(BYTE* record);

#define BMQ_SUCCESS 0
#define BMQ_FAILURE 1
#define BMQ_ABSENT 3
#define BMQ_RESERVATION_LOST 5
#define BMQ_NO_VALUE ((DWORD)0x80000000u)

extern "C" {
int GetSensorDataRecord(WORD* recordId, BmqSensorInfo* info);
BYTE FindHwbDevice(BYTE flags);

int GetBmqFruData(int* cursor, BmqFruInfo* out);
int GetBmqMemoryModuleFruInfo(int index, BmqFruInfo* out);
int GetBmqPowerSupplyFruData(BYTE id, BmqFruInfo* out);
int GetBmqPhysicalContainerFruInfo(BmqFruInfo* out);
int GetBmqPhysicalContainerInfo(BmqPhysicalContainerInfo* out);
// The number of processor entries of all instances (not a result code); the first entry of the
// instance is copied into slot 3 of out.
int GetBmqProcessorFruData(int instance, BmqFruInfo* out);
int IsPatternFound(const char* pattern);

int CiRegisterSEL(SelCallback cb);
int CiDeRegisterSEL(SelCallback cb);
int SELGetEntry(WORD* recordId, BYTE* record);
// Entries the monitor had to clear from a full SEL before any callback took them (since load).
DWORD BmqSelEntriesLost();
}
