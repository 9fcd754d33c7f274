// The voltage and temperature probe groups: one row per probe the module reports for the kind, each
// with its FRU and Operational State rows.
#pragma once

#include "ci_group.h"
#include "device_groups.h"

class DIMwrapperBase;
class CIEvent;
class CIArchive;

inline constexpr char kVoltageProbeClass[] = "DMTF|Voltage Probe|001";
inline constexpr char kVoltageProbeEvents[] = "EventGeneration|DMTF^^Voltage Probe|001";
inline constexpr char kTemperatureProbeClass[] = "DMTF|Temperature Probe|001";
inline constexpr char kTemperatureProbeEvents[] = "EventGeneration|DMTF^^Temperature Probe|001";

class CISensor0 : public CIDeviceGroupBase {
public:
    CISensor0(int32_t index, int32_t sensorNumber, int32_t sensorType, DIMwrapperBase* wrapper);
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;

    int32_t status() const { return m_status; }
    // The threshold selector a threshold attribute (11-16) maps to; -1 for others.
    static int32_t selector_of(uint32_t attributeId);
    // The probe state of a reading against the cached thresholds (257 normal ... 263).
    int GetEventType(int32_t reading) const;
    // Re-reads the mask (once) and the supported thresholds; false on a module failure.
    bool RefreshThresholds();
    // One poll of the event thread: the module's pending threshold event for this probe, else the
    // reading against the thresholds; a change of state originates its event through `host`.
    int GetEvents(CIEvent* host);
    int state() const { return m_state; }
    // Loads the six thresholds from the archive (each found one set through to the module) or
    // stores them; 269 when the module cannot describe the probe.
    int persistData(CIArchive* archive);
    // The module's factory thresholds set as a manager's set would; 264 without a description.
    int restoreFactoryDefaults();

private:
    int get(uint32_t id, LocalAttrVal& v);
    int set(uint32_t id, const DmiAttributeData* value);
    ApiClassSensor* api() const;

    DIMwrapperBase* m_wrapper;
    int32_t m_type;
    CIAttributeInteger m_index{1};
    int32_t m_number;
    int32_t m_status = 3;
    int32_t m_mask = -1;
    int32_t m_thresholds[6] = {-1, -1, -1, -1, -1, -1};  // by threshold selector
    int m_polls = 0;
    int m_state = 257, m_previous = 257;
};

class CISensor0GroupFactory : public CIGroupFactory {
public:
    CISensor0GroupFactory(const char* cls, const char* eventCls, int32_t type)
        : CIGroupFactory(cls, eventCls), m_type(type) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost* host) override;

private:
    int32_t m_type;
    int32_t m_next = 1;
};

CISensor0GroupFactory& voltage_factory();
CISensor0GroupFactory& temperature_factory();

// Registers every group factory of the daemon, in a fixed order.
void register_group_factories();
