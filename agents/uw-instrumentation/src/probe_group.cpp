/*
 * Serves voltage and temperature probes as rows over the module's sensors, and registers the group
 * factories of the whole agent. A row answers gets from fresh module calls, except for its status,
 * which the event poll sets. That poll takes a queued threshold event first and otherwise compares
 * the reading with a cached copy of the thresholds. Threshold writes, whether from a manager, the
 * archive or the factory defaults, all pass through set, which keeps module and cache in step.
 */
#include "probe_group.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ci_archive.h"
#include "ci_component.h"
#include "ci_event.h"
#include "sensor_rows.h"
#include "bios_slots_group.h"
#include "chassis_groups.h"
#include "dim_wrapper.h"
#include "fan_group.h"
#include "ports_os_group.h"
#include "power_group.h"
#include "processor_memory_group.h"
#include "sel_group.h"
#include "status_display_group.h"
#include "system_control_group.h"

// Voltage and temperature share one factory class and one row class; only the class strings and
// the sensor type differ. Each accessor returns the same object on every call, so its row
// numbering continues.
CISensor0GroupFactory& voltage_factory() {
    static CISensor0GroupFactory f(kVoltageProbeClass, kVoltageProbeEvents, SENSOR_VOLTAGE);
    return f;
}
CISensor0GroupFactory& temperature_factory() {
    static CISensor0GroupFactory f(kTemperatureProbeClass, kTemperatureProbeEvents, SENSOR_TEMPERATURE);
    return f;
}

// A factory has to be listed here to be registered by this function, so a new group needs its own
// line.
void register_group_factories() {
    CIGroupFactory::Register(&fru_factory());
    CIGroupFactory::Register(&opstate_factory());
    CIGroupFactory::Register(&inventory_factory());
    CIGroupFactory::Register(&voltage_factory());
    CIGroupFactory::Register(&temperature_factory());
    CIGroupFactory::Register(&fan_factory());
    CIGroupFactory::Register(&cooling_device_factory());
    CIGroupFactory::Register(&power_unit_factory());
    CIGroupFactory::Register(&power_supply_factory());
    CIGroupFactory::Register(&processor_factory());
    CIGroupFactory::Register(&memory_factory());
    CIGroupFactory::Register(&cache_factory());
    CIGroupFactory::Register(&event_log_factory());
    CIGroupFactory::Register(&system_control_factory());
    CIGroupFactory::Register(&status_display_factory());
    CIGroupFactory::Register(&container_factory());
    CIGroupFactory::Register(&general_info_factory());
    CIGroupFactory::Register(&component_id_factory());
    CIGroupFactory::Register(&security_factory());
    CIGroupFactory::Register(&bios_factory());
    CIGroupFactory::Register(&slots_factory());
    CIGroupFactory::Register(&serial_ports_factory());
    CIGroupFactory::Register(&parallel_ports_factory());
    CIGroupFactory::Register(&operating_system_factory());
    CIGroupFactory::Register(&keyboard_factory());
    CIGroupFactory::Register(&mouse_factory());
}

// The index is the row's key towards managers; the number is what the module knows the sensor by.
// They differ as soon as a second module's sensors are numbered from 1 again.
CISensor0::CISensor0(int32_t index, int32_t number, int32_t type, DIMwrapperBase* wrapper)
    : m_wrapper(wrapper), m_type(type), m_number(number) {
    m_index.loadDirect(index, 0);
}

// Null for a row without a wrapper, as CreateGroup makes, so callers test the result before using
// it.
ApiClassSensor* CISensor0::api() const {
    return m_wrapper ? static_cast<ApiClassSensor*>(m_wrapper->table()) : nullptr;
}

// Maps attribute ids 11 to 16 to the module's threshold selectors, which also index m_thresholds
// and factoryThreshold. Attribute 14, for example, gives DIM_THRESHOLD_UC. Any other id gives -1,
// which must not be used as an index.
int32_t CISensor0::selector_of(uint32_t id) {
    // 11 LNC, 12 UNC, 13 LC, 14 UC, 15 LNR, 16 UNR.
    static const int32_t map[6] = {DIM_THRESHOLD_LNC, DIM_THRESHOLD_UNC, DIM_THRESHOLD_LC,
                                   DIM_THRESHOLD_UC,  DIM_THRESHOLD_LNR, DIM_THRESHOLD_UNR};
    return id >= 11 && id <= 16 ? map[id - 11] : -1;
}

// Tests the outermost thresholds first, so the most severe crossing wins. With UNC 70 and UC 80, a
// reading of 85 gives 260, while 80 gives 258 because a value equal to a threshold has not crossed
// it. Upper crossings have even codes and lower ones odd codes; 257 is normal. A negative mask
// means no mask has been read and counts as no thresholds.
int CISensor0::GetEventType(int32_t v) const {
    const int32_t m = m_mask < 0 ? 0 : m_mask;
    const int32_t* t = m_thresholds;
    if ((m & DIM_MASK_UNR) && v > t[DIM_THRESHOLD_UNR]) return 262;
    if ((m & DIM_MASK_LNR) && v < t[DIM_THRESHOLD_LNR]) return 263;
    if ((m & DIM_MASK_UC) && v > t[DIM_THRESHOLD_UC]) return 260;
    if ((m & DIM_MASK_LC) && v < t[DIM_THRESHOLD_LC]) return 261;
    if ((m & DIM_MASK_UNC) && v > t[DIM_THRESHOLD_UNC]) return 258;
    if ((m & DIM_MASK_LNC) && v < t[DIM_THRESHOLD_LNC]) return 259;
    return 257;
}

// The mask is fetched once and kept, while the threshold values are read again on each call. On a
// failure the values read before it are already in the cache, and false tells the poll not to
// judge the reading yet.
bool CISensor0::RefreshThresholds() {
    ApiClassSensor* a = api();
    if (!a || !a->getInfo) return false;
    if (m_mask < 0) {
        DIM_SENSOR_INFO info{};
        if (a->getInfo(m_type, m_number, &info) != 0) return false;
        m_mask = info.thresholdMask;
    }
    // In the order LNC, UNC, LC, UC, LNR, UNR; the first failure stops.
    static const struct {
        int32_t sel;
        int32_t bit;
    } order[6] = {{DIM_THRESHOLD_LNC, DIM_MASK_LNC}, {DIM_THRESHOLD_UNC, DIM_MASK_UNC}, {DIM_THRESHOLD_LC, DIM_MASK_LC},
                  {DIM_THRESHOLD_UC, DIM_MASK_UC},   {DIM_THRESHOLD_LNR, DIM_MASK_LNR}, {DIM_THRESHOLD_UNR, DIM_MASK_UNR}};
    for (const auto& o : order) {
        // A threshold the sensor does not have is passed over, so its absence does not count as a
        // failure.
        if (!(m_mask & o.bit)) continue;
        if (!a->getThreshold || a->getThreshold(m_type, m_number, o.sel, &m_thresholds[o.sel]) != 0) return false;
    }
    return true;
}

int CISensor0::get(uint32_t id, LocalAttrVal& v) {
    ApiClassSensor* a = api();
    DIM_SENSOR_INFO info{};
    // One record feeds most attributes. If it cannot be read, the get still succeeds with
    // fallbacks: location 2, a null description and kDmiUnknown for the numbers. A readingKind of
    // 2 marks a sensor with no range figures, so 6 to 10 and 17 to 19 are unknown for it too.
    const bool described = a && a->getInfo && a->getInfo(m_type, m_number, &info) == 0;
    const bool analog = described && info.readingKind != 2;
    auto number = [&](int32_t x) { v.set_u32(DMI_INTEGER, static_cast<uint32_t>(x)); };
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: number(described ? info.location : 2); return CI_OK;
    case 3:
        v.type = DMI_DISPLAYSTRING;
        if (!described || info.descLength == 0) v.setNullString();
        else v.copy(info.desc, std::min<uint32_t>(info.descLength, sizeof info.desc));  // clamped to the buffer
        v.type = DMI_DISPLAYSTRING;
        return CI_OK;
    // The status left by the last event poll, not one worked out from the present reading.
    case 4: number(m_status); return CI_OK;
    case 5: {
        int32_t r = 0;
        number(a && a->getReading && a->getReading(m_type, m_number, 0, &r) == 0 ? r : kDmiUnknown);
        return CI_OK;
    }
    case 6: number(analog ? int32_t{info.nominal} : kDmiUnknown); return CI_OK;
    case 7: number(analog ? int32_t{info.normalMax} : kDmiUnknown); return CI_OK;
    case 8: number(analog ? int32_t{info.normalMin} : kDmiUnknown); return CI_OK;
    case 9: number(analog ? int32_t{info.maxReading} : kDmiUnknown); return CI_OK;
    case 10: number(analog ? int32_t{info.minReading} : kDmiUnknown); return CI_OK;
    case 11: case 12: case 13: case 14: case 15: case 16: {
        int32_t t = 0;
        // Asks the module rather than the cache, which may be many polls old.
        const bool ok = a && a->getThreshold && a->getThreshold(m_type, m_number, selector_of(id), &t) == 0;
        number(ok ? t : kDmiUnknown);
        return CI_OK;
    }
    case 17: number(analog ? int32_t{info.resolution} : kDmiUnknown); return CI_OK;
    case 18: number(analog ? int32_t{info.tolerance} : kDmiUnknown); return CI_OK;
    case 19: number(analog ? int32_t{info.accuracy} : kDmiUnknown); return CI_OK;
    case 20: number(getFRUindex()); return CI_OK;
    case 21: number(getOpstateIndex()); return CI_OK;
    default: return CI_NOT_SUPPORTED;
    }
}

// Attributes other than the six thresholds are refused, as is a row with no module behind it.
// Success is reported as DMIERR_PERSIST_DATA_CHANGED rather than CI_OK, so a caller must not treat
// that code as a failure.
int CISensor0::set(uint32_t id, const DmiAttributeData* value) {
    const int32_t sel = selector_of(id);
    ApiClassSensor* a = api();
    // Only an INTEGER can be a threshold: anything else would write its pointer bits.
    if (sel < 0 || !a || !a->setThreshold || !value || value->data.type != static_cast<DmiDataType>(DMI_INTEGER))
        return CI_ILLEGAL_TO_SET;
    if (a->setThreshold(m_type, m_number, sel, value->data.value.integer) != 0) return CI_ILLEGAL_TO_SET;
    // Cached only after the module has accepted the value, so the next poll compares against it
    // without waiting for a refresh.
    m_thresholds[sel] = value->data.value.integer;
    return DMIERR_PERSIST_DATA_CHANGED;
}

int CISensor0::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: return get(id, *static_cast<LocalAttrVal*>(data));
    case OPER_SET: return set(id, static_cast<const DmiAttributeData*>(data));
    // Checks just that the attribute is a threshold; the value is tested later, in set.
    case OPER_RESERVE: return id >= 11 && id <= 16 ? CI_OK : CI_ILLEGAL_TO_SET;
    case OPER_RELEASE: return CI_ILLEGAL_TO_SET;
    case OPER_SETCOMPONENT: return CI_OK;
    case OPER_GETEVENTS: GetEvents(static_cast<CIEvent*>(data)); return CI_OK;
    case OPER_PERSISTDATA: return persistData(static_cast<CIArchive*>(data));
    case OPER_FACTORYDEFAULTS: return restoreFactoryDefaults();
    case OPER_GETEVID: return answer_event_id(data, m_wrapper, m_type, m_number);
    default: return CIGroup::oper(op, id, data);
    }
}

// Raises at most one event per call and returns 1 if it did. A queued event that changes the state
// settles the matter; with no event, or one that repeats the state, the reading decides.
int CISensor0::GetEvents(CIEvent* host) {
    bool changed = false;
    // 1. A threshold event the module raised for this probe.
    if (m_wrapper && m_wrapper->eventQueue()) {
        CIEventQueue::Event e{};
        if (m_wrapper->eventQueue()->pop(routing_key(*m_wrapper, m_type), m_number, e)) {
            int32_t code = 0, instance = 0;
            // Copied out because the field may not be aligned for a direct 32-bit read.
            std::memcpy(&instance, e.bytes + 12, 4);
            std::memcpy(&code, e.bytes + 17, 1);  // a byte; bytes 18-20 are zero
            // The event must be of class 1 and name this very sensor and type. One that does not
            // match has still been taken from the queue.
            if (e.kind() == 1 && instance == m_number && code == m_type && e.bytes[16] == 1) {
                m_previous = m_state;
                // Turns the event's offset into the same codes GetEventType returns, so both paths
                // share the code below. Offsets 9 and 10, for example, both give 260. An offset
                // above 11 leaves the state unchanged, and the reading is used instead.
                switch (e.bytes[21]) {
                case 1: case 6: m_state = 257; break;
                case 0: case 3: m_state = 259; break;
                case 2: case 5: m_state = 261; break;
                case 4: m_state = 263; break;
                case 7: case 8: m_state = 258; break;
                case 9: case 10: m_state = 260; break;
                case 11: m_state = 262; break;
                default: break;
                }
                changed = m_state != m_previous;
            }
        }
    }
    // 2. Otherwise the reading against the thresholds.
    if (!changed) {
        ApiClassSensor* a = api();
        int32_t r = 0;
        if (!a || !a->getReading || a->getReading(m_type, m_number, 0, &r) != 0) return 0;
        // Thresholds are refreshed when the counter is 0, before the comparison that needs them. A
        // failed refresh leaves the counter at 0, so the next poll that gets this far tries again.
        if (m_polls == 0 && !RefreshThresholds()) return 0;
        // The old value is tested, so the counter runs from 0 to 101 and then restarts: one
        // refresh in every 102 passes through here.
        if (m_polls++ > 100) m_polls = 0;
        m_previous = m_state;
        m_state = GetEventType(r);
        changed = m_state != m_previous;
    }
    if (!changed || !host) return 0;
    // Severity and status follow from the new state alone, but the event type also depends on the
    // state before it. Going from 257 to 258 gives type 259, while falling back from 260 to 258
    // gives 261. Going from 258 to 260 gives 257, but coming down from 262 to 260 gives 256.
    int32_t type = 256, severity = CIEvent::OK, status = 3;
    switch (m_state) {
    case 257: type = 256; severity = CIEvent::OK; status = 3; break;
    case 258: type = m_previous == 257 ? 259 : m_previous == 260 ? 261 : 256; severity = CIEvent::NonCritical; status = 4; break;
    case 259: type = m_previous == 257 ? 260 : m_previous == 261 ? 262 : 256; severity = CIEvent::NonCritical; status = 4; break;
    case 260: type = m_previous < 260 ? 257 : 256; severity = CIEvent::Critical; status = 5; break;
    case 261: type = m_previous < 260 ? 258 : 256; severity = CIEvent::Critical; status = 5; break;
    case 262: type = m_previous < 262 ? 257 : 256; severity = CIEvent::NonRecoverable; status = 6; break;
    case 263: type = m_previous < 262 ? 258 : 256; severity = CIEvent::NonRecoverable; status = 6; break;
    }
    if (m_opstate) {
        m_opstate->SetCurrErrStatus(status, 1);
        // Kept as the console reads it: below lower non-recoverable counts as major too.
        if (m_state == 263) m_opstate->IncMajorErrCount();
    }
    // Attribute 4 reports this value until the next event.
    m_status = status;
    // The key is the row index, not the sensor number. If no list can be had, the event still goes
    // out, with null keys.
    DmiAttributeValues* keys = initKeyAttributeList(1);
    if (keys) {
        keys->list[0].id = 1;
        keys->list[0].data.type = MIF_INTEGER;
        keys->list[0].data.value.integer = m_index.value();
    }
    host->OriginateEvent(m_groupId, m_eventGroupId, keys, type, severity, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr);
    return 1;
}

// Saves or restores the six thresholds under a key made from the description's first 16 characters
// at most, the routing key and the sensor's identity. The archive code reads and writes through
// get and set, so restored values reach module and cache alike. A value that known_value rejects
// is skipped and reported as CI_OK, which keeps placeholders out of the module.
int CISensor0::persistData(CIArchive* archive) {
    ApiClassSensor* a = api();
    DIM_SENSOR_INFO info{};
    if (!archive || !a || !a->getInfo || a->getInfo(m_type, m_number, &info) != 0) return CI_NOT_SUPPORTED;
    const uint32_t length = std::min<uint32_t>(std::min<uint32_t>(info.descLength, sizeof info.desc), 16);
    persist_attributes(*archive, std::string_view(info.desc, length),
                       threshold_keys(routing_key(*m_wrapper, m_type), static_cast<int32_t>(info.identity), {16, 15, 14, 13, 12, 11}),
                       [this](uint32_t id, LocalAttrVal& v) { return get(id, v); },
                       [this](uint32_t id, const DmiAttributeData* v) { return known_value(v) ? set(id, v) : CI_OK; });
    return CI_OK;
}

// Writes the six factory values through set, which updates the cache too. A threshold the module
// refuses does not stop the others, so CI_OK means that the factory values could be read, not that
// each was accepted.
int CISensor0::restoreFactoryDefaults() {
    ApiClassSensor* a = api();
    DIM_SENSOR_INFO info{};
    if (!a || !a->getInfo || a->getInfo(m_type, m_number, &info) != 0) return CI_ILLEGAL_TO_GET;
    for (uint32_t id = 11; id <= 16; ++id) {
        DmiAttributeData value{};
        value.id = id;
        value.data.type = static_cast<DmiDataType>(DMI_INTEGER);
        const int32_t factory = info.factoryThreshold[selector_of(id)];
        value.data.value.integer = factory;
        set(id, &value);
    }
    return CI_OK;
}

int CISensor0::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    ApiClassSensor* a = api();
    if (!a || !a->getFruData || a->getFruData(m_type, m_number, fru) != 0) return 0;
    // The lengths come from the module; cutting them to the buffer keeps a reader that trusts them
    // inside the text.
    for (auto& item : fru->item)
        if (item.length > sizeof item.text) item.length = sizeof item.text;
    return 1;
}

// Does nothing if the host has no group id for the class. A module that is not a sensor table of
// this cookie, or whose count fails, is skipped without stopping the others. Row indexes run on
// across modules: with m_next at 1, modules of 3 and 2 probes get rows 1 to 5, with sensor numbers
// 1 to 3 and 1 to 2.
int CISensor0GroupFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host || !host->classGroupId(classString())) return 1;
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList()) {
        if (!w->getAs(DIMwrapperBase::Sensor) || w->owner() != cookie) continue;
        auto* a = static_cast<ApiClassSensor*>(w->table());
        if (!a || !a->getCount) continue;
        int32_t n = 0;
        if (a->getCount(m_type, &n) != 0) continue;
        for (int32_t s = 1; s <= n && s <= 4096; ++s) {
            auto* row = new CISensor0(m_next++, s, m_type, w);
            host->addGroup(classString(), row, eventClassString());
            row->addDependentGroups(host);
        }
    }
    return 1;
}

// Makes a row with no module behind it. Its reading and thresholds answer kDmiUnknown, its
// description is null, writes are refused and polls raise nothing.
CIGroup* CISensor0GroupFactory::CreateGroup(CIGroupHost* host) {
    if (!host || !host->classGroupId(classString())) return nullptr;
    auto* row = new CISensor0(m_next++, 0, m_type, nullptr);
    host->addGroup(classString(), row, eventClassString());
    row->addDependentGroups(host);
    return row;
}
