// The server's power: one power-unit row per power unit of the module's sensors (its redundancy
// state, with redundancy and limit events) and one power-supply row per power supply (ratings and
// health from the power-supply table, a device row with FRU and Operational State rows).
#pragma once

#include "ci_group.h"
#include "device_groups.h"

class DIMwrapperBase;
class CIEvent;

inline constexpr char kPowerUnitClass[] = "DMTF|Power Unit Global Table|001";
inline constexpr char kPowerUnitEvents[] = "EventGeneration|Orvik^^Power Unit Global Table|001";
inline constexpr char kPowerSupplyClass[] = "DMTF|Power Supply|002";
inline constexpr char kPowerSupplyEvents[] = "EventGeneration|DMTF^^Power Supply|001";

class CIPowerUnitGlobal : public CIGroup {
public:
    CIPowerUnitGlobal(int32_t index, int32_t sensorNumber, DIMwrapperBase* wrapper);
    int oper(OPER op, uint32_t attributeId, void* data) override;
    // A redundancy state (0 full, 1 lost, 2 degraded): the status follows; a change originates its
    // event when `host` is given. 1 when an event was raised.
    int logRedundEv(int32_t state, CIEvent* host);
    // A limit state (0 within, 1 exceeded); 1 when an event was raised.
    int logLimitEv(int32_t state, CIEvent* host);
    int GetEvents(CIEvent* host);
    int32_t status() const { return m_status; }

private:
    // The redundancy status a word reads as; 2 (unknown) for a failed read or an unusable word.
    int32_t redundancyStatus();
    ApiClassSensor* api() const;

    DIMwrapperBase* m_wrapper;
    CIAttributeInteger m_index{1};
    int32_t m_number;
    int32_t m_status = 5;  // 5 fully redundant, 6 degraded, 7 lost
    uint8_t m_lastRedund = 0, m_lastLimit = 0;
};

class CIPowerSupply : public CIDeviceGroupBase {
public:
    enum { PS_FAILED = 256, PS_OK = 257, PS_WARNING = 258 };
    CIPowerSupply(int32_t index, int32_t sensorNumber, DIMwrapperBase* sensors, DIMwrapperBase* supplies);
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;
    int GetEvents(CIEvent* host);
    int state() const { return m_state; }
    // The supply state of a selector-231 word (bit 9 failed, else bit 10 warning, else bit 8 OK);
    // 0 when none is set.
    static int stateOfWord(int32_t word);

private:
    int get(uint32_t id, LocalAttrVal& v);
    int log(int state, CIEvent* host);

    DIMwrapperBase* m_sensors;
    DIMwrapperBase* m_supplies;
    CIAttributeInteger m_index{1};
    int32_t m_number;
    int m_state = PS_OK;
};

class CIPowerUnitGlobalFactory : public CIGroupFactory {
public:
    CIPowerUnitGlobalFactory() : CIGroupFactory(kPowerUnitClass, kPowerUnitEvents) {}
    // Looks only at the head of the wrapper list.
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }

private:
    int32_t m_next = 1;
};

class CIPowerSupplyFactory : public CIGroupFactory {
public:
    CIPowerSupplyFactory() : CIGroupFactory(kPowerSupplyClass, kPowerSupplyEvents) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }

private:
    int32_t m_next = 1;
};

CIPowerUnitGlobalFactory& power_unit_factory();
CIPowerSupplyFactory& power_supply_factory();
