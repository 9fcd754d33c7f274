// The fans, served twice: the maker's cooling-sensor group (one analog or digital row per fan, a
// device row with FRU and Operational State rows) and the standard cooling-device group (one row per
// fan, paired with the fan row of the same position, whose events the analog fan raises).
#pragma once

#include "ci_group.h"
#include "device_groups.h"

class DIMwrapperBase;
class CIEvent;
class CICoolingDevice;

inline constexpr char kCoolingSensorClass[] = "Orvik|Cooling Sensors|002";
inline constexpr char kCoolingSensorEvents[] = "EventGeneration|Orvik^^Cooling Sensors|001";
inline constexpr char kCoolingDeviceClass[] = "DMTF|Cooling Device|002";
inline constexpr char kCoolingDeviceEvents[] = "EventGeneration|DMTF^^Cooling Device|001";

// Fan states.
enum : int { FAN_FAILED = 256, FAN_RUNNING = 257 };

class CIFan : public CIDeviceGroupBase {
public:
    CIFan(int32_t index, int32_t sensorNumber, DIMwrapperBase* wrapper);
    ~CIFan() override;
    // Ids 1-3; 269 for 6 and 7; 264 for the rest.
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;

    int32_t index() const { return m_index.value(); }
    int32_t sensorNumber() const { return m_number; }
    CICoolingDevice* coolingDevice() const { return m_cooling; }
    DmiAttributeValues* keyList() const { return indexKeyList(m_index.value()); }

    // All fan rows in creation order.
    static CIFan* sm_pHead;
    CIFan* m_pNext = nullptr;
    // The fan at a position of the list (0-based), or null.
    static CIFan* at(size_t position);
    static void pair(CIFan* fan, CICoolingDevice* device);

protected:
    ApiClassSensor* api() const;
    // A module event of this fan (class, offset, state bytes); false when none is pending.
    bool popEvent(uint8_t& eventClass, uint8_t& offset, uint8_t& state);

    DIMwrapperBase* m_wrapper;
    CIAttributeInteger m_index{1};
    int32_t m_number;
    CICoolingDevice* m_cooling = nullptr;
    friend class CICoolingDevice;
};

class CIFanAnalog : public CIFan {
public:
    using CIFan::CIFan;
    int oper(OPER op, uint32_t attributeId, void* data) override;
    bool RefreshThresholds();
    int GetEvents(CIEvent* host);
    int state() const { return m_state; }

private:
    int get(uint32_t id, LocalAttrVal& v);
    int set(uint32_t id, const DmiAttributeData* value);
    int restoreFactoryDefaults();
    int persistData(CIArchive* archive);

    int32_t m_lncOverride = 0, m_lcOverride = 0;  // what a manager set (DIM units); 0 = none
    int m_state = FAN_RUNNING, m_previous = FAN_RUNNING;
    int32_t m_lnc = -1, m_lc = -1, m_lnr = -1;  // cached thresholds, DIM units
    int m_polls = 0;
    int32_t m_mask = -1;
};

class CIFanDigital : public CIFan {
public:
    using CIFan::CIFan;
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int GetEvents(CIEvent* host);
    int32_t lastState() const { return m_lastState; }

private:
    int logState(int32_t state, CIEvent* host);
    int32_t m_lastState = 0;  // 0 running
};

class CICoolingDevice : public CIGroup {
public:
    CICoolingDevice(int32_t sensorNumber, CIFan* fan);
    ~CICoolingDevice() override;
    int oper(OPER op, uint32_t attributeId, void* data) override;
    CIFan* fan() const { return m_fan; }
    // The event a paired analog fan raises for its device: type 1 with the fan's severity.
    void originate(CIEvent* host, int32_t severity);

    static CICoolingDevice* sm_pHead;
    CICoolingDevice* m_pNext = nullptr;
    static CICoolingDevice* at(size_t position);

private:
    int32_t m_number;
    CIFan* m_fan = nullptr;
    friend class CIFan;
};

// Both fan factories create their rows only in initialize (CreateGroup makes nothing).
class CIFanFactory : public CIGroupFactory {
public:
    using CIGroupFactory::CIGroupFactory;
    int initialize(CIGroupHost*, int) override { return 1; }
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
};

class CIOrvikFanFactory : public CIFanFactory {
public:
    CIOrvikFanFactory() : CIFanFactory(kCoolingSensorClass, kCoolingSensorEvents) {}
    int initialize(CIGroupHost* host, int cookie) override;

private:
    int32_t m_next = 1;
};

class CICoolingDeviceFactory : public CIFanFactory {
public:
    CICoolingDeviceFactory() : CIFanFactory(kCoolingDeviceClass, kCoolingDeviceEvents) {}
    int initialize(CIGroupHost* host, int cookie) override;
};

CIOrvikFanFactory& fan_factory();
CICoolingDeviceFactory& cooling_device_factory();
