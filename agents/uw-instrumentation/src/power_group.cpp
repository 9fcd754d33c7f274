/*
 * Turns the module's power sensors into two kinds of rows, power units and power supplies. Each
 * factory builds its rows in initialize, giving a row a running index, which is its key in events,
 * and a sensor number, which addresses the module. Attribute reads go through oper to fresh module
 * calls. Event polls first take one queued discrete event, then may read the sensor itself. Both
 * sources end in the same log methods, which remember the last state, so a change seen twice
 * raises one event.
 */
#include "power_group.h"

#include <cstring>

#include "ci_component.h"
#include "ci_event.h"
#include "dim_wrapper.h"
#include "sensor_rows.h"

// Built on the first call and shared by later ones, so the factory's running row index carries on
// from one initialize to the next.
CIPowerUnitGlobalFactory& power_unit_factory() {
    static CIPowerUnitGlobalFactory f;
    return f;
}
CIPowerSupplyFactory& power_supply_factory() {
    static CIPowerSupplyFactory f;
    return f;
}

namespace {

// The cast keeps the bit pattern, so a negative value survives the trip through the unsigned
// setter.
void set_int(LocalAttrVal& v, int32_t x) { v.set_u32(DMI_INTEGER, static_cast<uint32_t>(x)); }

// A pending discrete event (class 2) of a sensor row: its offset and state bytes.
bool pop_discrete(DIMwrapperBase* w, int32_t type, int32_t number, uint8_t& offset, uint8_t& state) {
    if (!w || !w->eventQueue()) return false;
    CIEventQueue::Event e{};
    // The pop takes the event off the queue before its class is checked, so an event refused on
    // the next line does not come back on a later poll.
    if (!w->eventQueue()->pop(routing_key(*w, type), number, e)) return false;
    if (e.bytes[16] != 2) return false;  // other events are dropped
    offset = e.bytes[21];
    state = e.bytes[22];
    return true;
}

int32_t redundancy_status_of(int32_t state) {
    switch (state) {
    case 1: return 7;   // lost
    case 2: return 6;   // degraded
    default: return 5;  // fully redundant
    }
}

}  // namespace

// ---- CIPowerUnitGlobal -----------------------------------------------------------------------------

CIPowerUnitGlobal::CIPowerUnitGlobal(int32_t index, int32_t number, DIMwrapperBase* wrapper)
    : m_wrapper(wrapper), m_number(number) {
    m_index.loadDirect(index, 0);
}

ApiClassSensor* CIPowerUnitGlobal::api() const { return sensor_api(m_wrapper); }

// Reads selector 11. A failed read gives 2, and a word of 0 is taken as fully redundant without
// going through the conversion. This leaves m_status and m_lastRedund alone, so a get cannot
// swallow a change that the poll has yet to report.
int32_t CIPowerUnitGlobal::redundancyStatus() {
    ApiClassSensor* a = api();
    int32_t word = 0;
    if (!a || !a->getReading || a->getReading(SENSOR_POWER_UNIT, m_number, 11, &word) != 0) return 2;
    if (word == 0) return redundancy_status_of(0);
    const int state = digitalReadingConvert(word, 0);
    // An unusable word is unknown, not "fully redundant".
    return state < 0 ? 2 : redundancy_status_of(state);
}

// The status is updated even when the state repeats, but an event needs a state that differs from
// the last one. As m_lastRedund starts at 0, a unit that is fully redundant from the start stays
// quiet. Going from 0 to 2 sets status 6 and raises type 3 as NonCritical; going back to 0 sets
// status 5 and raises type 2 as OK.
int CIPowerUnitGlobal::logRedundEv(int32_t state, CIEvent* host) {
    m_status = redundancy_status_of(state);
    if (static_cast<uint8_t>(state) == m_lastRedund) return 0;
    m_lastRedund = static_cast<uint8_t>(state);
    int32_t type, severity;
    switch (state) {
    case 0: type = 2, severity = CIEvent::OK; break;
    case 1: type = 1, severity = CIEvent::Critical; break;
    case 2: type = 3, severity = CIEvent::NonCritical; break;
    default: return 0;
    }
    // By now the state is already remembered, so a change passed in without a host counts as seen
    // and is not raised by a later call with the same state.
    if (!host) return 0;
    host->OriginateEvent(m_groupId, m_eventGroupId, indexKeyList(m_index.value()), type, severity, nullptr, 0, 0, 0,
                         0, 0, nullptr, nullptr);
    return 1;
}

// Works like logRedundEv but with its own memory, so limit and redundancy changes do not mask each
// other. State 1 raises type 5 as Critical, and the return to 0 raises type 4 as OK.
int CIPowerUnitGlobal::logLimitEv(int32_t state, CIEvent* host) {
    if (static_cast<uint8_t>(state) == m_lastLimit) return 0;
    m_lastLimit = static_cast<uint8_t>(state);
    if ((state != 0 && state != 1) || !host) return 0;
    host->OriginateEvent(m_groupId, m_eventGroupId, indexKeyList(m_index.value()), state == 0 ? 4 : 5,
                         state == 0 ? CIEvent::OK : CIEvent::Critical, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr);
    return 1;
}

// Handles at most one queued event per call, where offset 5 is the limit and offset 11 the
// redundancy. It then reads selectors 9 and 11 as well, so a change is found even if no event was
// queued. If event and reading disagree, the reading comes last and sets the remembered state.
int CIPowerUnitGlobal::GetEvents(CIEvent* host) {
    int result = 0;
    uint8_t offset = 0, state = 0;
    if (pop_discrete(m_wrapper, SENSOR_POWER_UNIT, m_number, offset, state)) {
        if (offset == 5) result |= logLimitEv(state, host);
        else if (offset == 11) result |= logRedundEv(state, host);
    }
    ApiClassSensor* a = api();
    if (!a || !a->getReading) return result;
    int32_t word = 0;
    if (a->getReading(SENSOR_POWER_UNIT, m_number, 9, &word) == 0) {
        const int s = digitalReadingConvert(word, 0);
        // A converted value of -1 carries no state and is skipped, leaving the remembered state as
        // it was.
        if (s != -1) result |= logLimitEv(s, host);
    }
    if (a->getReading(SENSOR_POWER_UNIT, m_number, 11, &word) == 0) {
        const int s = digitalReadingConvert(word, 0);
        if (s != -1) result |= logRedundEv(s, host);
    }
    return result;
}

int CIPowerUnitGlobal::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: {
        auto& v = *static_cast<LocalAttrVal*>(data);
        if (id == 1) return m_index.get(v), CI_OK;
        // Read afresh; the state remembered for events is left to the poll, so that a change first
        // seen by a reader still raises its event.
        if (id == 2) return set_int(v, redundancyStatus()), CI_OK;
        return CI_ILLEGAL_TO_GET;
    }
    case OPER_GETEVENTS: return GetEvents(static_cast<CIEvent*>(data)), CI_OK;
    case OPER_GETEVID: return answer_event_id(data, m_wrapper, SENSOR_POWER_UNIT, m_number);
    case OPER_SETCOMPONENT: return CI_OK;
    default: return CIGroup::oper(op, id, data);
    }
}

// ---- CIPowerSupply ---------------------------------------------------------------------------------

CIPowerSupply::CIPowerSupply(int32_t index, int32_t number, DIMwrapperBase* sensors, DIMwrapperBase* supplies)
    : m_sensors(sensors), m_supplies(supplies), m_number(number) {
    m_index.loadDirect(index, 0);
}

// The order of the tests ranks the bits: a word of 0x300 has both the failed and the OK bit and
// reads as failed. A result of 0 is what log treats as no news.
int CIPowerSupply::stateOfWord(int32_t word) {
    const uint32_t w = static_cast<uint32_t>(word);
    if (w & 0x200u) return PS_FAILED;
    if (w & 0x400u) return PS_WARNING;
    if (w & 0x100u) return PS_OK;
    return 0;
}

// Attributes 1 to 3 come from the row itself and need no table. The rest read the supply's record
// anew on each get and still answer CI_OK with a fallback when that read fails.
int CIPowerSupply::get(uint32_t id, LocalAttrVal& v) {
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: set_int(v, getFRUindex()); return CI_OK;
    case 3: set_int(v, getOpstateIndex()); return CI_OK;
    default: break;
    }
    if (id < 4 || id > 21) return CI_ILLEGAL_TO_GET;
    auto* a = m_supplies ? static_cast<ApiClassPowerSupply*>(m_supplies->table()) : nullptr;
    DIM_POWER_SUPPLY_INFO info{};
    const bool ok = a && a->getInfo && a->getInfo(m_number, &info) == 0;
    if (id == 6) {
        const uint8_t n = std::min<uint8_t>(info.textLength, sizeof info.text);  // clamped to the buffer
        if (!ok || n == 0) v.setNullString();
        else v.copy(info.text, n);
        v.type = DMI_DISPLAYSTRING;
        return CI_OK;
    }
    // The record's word feeding each attribute 4-21 (6 is the text), and its fallback.
    static const struct {
        // Indexed by attribute id, so the empty entries 0 to 3 and 6 just hold places; those ids
        // are answered earlier. Words 10 and 11 cross over: attribute 15 takes word 11 and
        // attribute 16 takes word 10.
        int8_t word;
        int32_t fallback;
    } map[22] = {{}, {}, {}, {},
                 {0, 0}, {1, 1}, {}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0},
                 {11, 1}, {10, 1}, {12, kDmiUnknown}, {13, kDmiUnknown}, {14, kDmiUnknown}, {15, kDmiUnknown},
                 {16, kDmiUnknown}};
    set_int(v, ok ? info.word[map[id].word] : map[id].fallback);
    return CI_OK;
}

// Acts on a change only. m_state starts as PS_OK, so a healthy supply raises nothing on its first
// poll. The state value itself, 256 to 258, is the event type.
int CIPowerSupply::log(int state, CIEvent* host) {
    if (state == 0 || state == m_state) return 0;
    m_state = state;
    int32_t status, severity;
    switch (state) {
    case PS_FAILED: status = CIOpstate::ES_CRITICAL, severity = CIEvent::Critical; break;
    case PS_OK: status = CIOpstate::ES_OK, severity = CIEvent::OK; break;
    default: status = CIOpstate::ES_NONCRITICAL, severity = CIEvent::NonCritical; break;
    }
    if (m_opstate) m_opstate->SetCurrErrStatus(status, 1);
    if (host)
        host->OriginateEvent(m_groupId, m_eventGroupId, indexKeyList(m_index.value()), state, severity, nullptr, 0, 0,
                             0, 0, 0, nullptr, nullptr);
    return 1;
}

int CIPowerSupply::GetEvents(CIEvent* host) {
    // 1. A discrete event of the module (offset 231): its state byte is a state offset, brought into
    //    the states of the reading (offset 0 OK, 1 failed, 2 warning); other offsets are dropped.
    uint8_t offset = 0, st = 0;
    if (pop_discrete(m_sensors, SENSOR_POWER_SUPPLY, m_number, offset, st) && offset == 231) {
        static const int by_offset[3] = {PS_OK, PS_FAILED, PS_WARNING};
        // Returns here only if the event changed the state; a repeated state falls through to the
        // reading below. State byte 1, for example, becomes PS_FAILED.
        if (st < 3 && log(by_offset[st], host)) return 1;
    }
    // 2. The reading of selector 231.
    ApiClassSensor* a = sensor_api(m_sensors);
    int32_t word = 0;
    if (!a || !a->getReading || a->getReading(SENSOR_POWER_SUPPLY, m_number, 231, &word) != 0) return 0;
    return log(stateOfWord(word), host);
}

int CIPowerSupply::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: return get(id, *static_cast<LocalAttrVal*>(data));
    case OPER_GETEVENTS: return GetEvents(static_cast<CIEvent*>(data)), CI_OK;
    case OPER_GETEVID: return answer_event_id(data, m_sensors, SENSOR_POWER_SUPPLY, m_number);
    case OPER_SETCOMPONENT: return CI_OK;
    default: return CIGroup::oper(op, id, data);
    }
}

// The FRU data comes from the sensor table under the sensor number, not from the power-supply
// table.
int CIPowerSupply::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    return sensor_fru_data(m_sensors, SENSOR_POWER_SUPPLY, m_number, fru);
}

// ---- factories -------------------------------------------------------------------------------------

int CIPowerUnitGlobalFactory::initialize(CIGroupHost* host, int cookie) {
    const auto& list = DIMwrapperBase::wrapperList();
    if (!host || list.empty()) return 0;
    DIMwrapperBase* head = list.front();
    ApiClassSensor* a = sensor_api(head);
    if (!head->getAs(DIMwrapperBase::Sensor) || head->owner() != cookie || !a || !a->getCount) return 0;
    int32_t n = 0;
    if (a->getCount(SENSOR_POWER_UNIT, &n) != 0) return 0;
    // The row index runs on in m_next while the sensor number restarts at 1. The cap of 4096
    // bounds the loop whatever count the module reports.
    for (int32_t s = 1; s <= n && s <= 4096; ++s)
        host->addGroup(classString(), new CIPowerUnitGlobal(m_next++, s, head), eventClassString());
    return 1;
}

int CIPowerSupplyFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host) return 1;
    for_each_sensor_wrapper(cookie, SENSOR_POWER_SUPPLY, false, [&](DIMwrapperBase* w, int32_t n) {
        if (n == 0) return;
        DIMwrapperBase* supplies = nullptr;
        // Pairs the sensor table with the first power-supply table of the same module. Without one
        // no rows are made, and no index is used up.
        for (DIMwrapperBase* p : DIMwrapperBase::wrapperList())
            if (p->getAs(DIMwrapperBase::PowerSupply) && p->moduleIndex() == w->moduleIndex()) {
                supplies = p;
                break;
            }
        if (!supplies) return;
        for (int32_t s = 1; s <= n; ++s) {
            auto* row = new CIPowerSupply(m_next++, s, w, supplies);
            host->addGroup(classString(), row, eventClassString());
            row->addDependentGroups(host);
        }
    });
    return 1;
}
