/*
 * Builds a fan row for each sensor the module describes as analog or digital, with a
 * cooling-device row beside it, and answers management requests for both from the module's sensor
 * table. Rows live in two static lists; a fan and a device at the same position point at each
 * other, whichever factory runs first. Requests enter through oper, where the derived fans answer
 * first and pass the rest down to CIFan and CIGroup. GetEvents turns a queued module event or a
 * fresh reading into a state change, then into events on the host.
 */
#include "fan_group.h"

#include <climits>
#include <cstring>

#include "ci_component.h"
#include "ci_event.h"
#include "ci_archive.h"
#include "dim_wrapper.h"
#include "sensor_rows.h"

CIOrvikFanFactory& fan_factory() {
    static CIOrvikFanFactory f;
    return f;
}
CICoolingDeviceFactory& cooling_device_factory() {
    static CICoolingDeviceFactory f;
    return f;
}

namespace {

template <class T>
void append(T*& head, T* row) {
    // Walking a pointer to the link makes the empty list the same case as the tail. The row's own
    // m_pNext must be null, or the list would not end there.
    T** p = &head;
    while (*p) p = &(*p)->m_pNext;
    *p = row;
}

template <class T>
void unlink(T*& head, T* row) {
    // The head is removed like any other row, and a row not in the list changes nothing. Later
    // rows move up one position, but pairs already made keep their pointers.
    for (T** p = &head; *p; p = &(*p)->m_pNext)
        if (*p == row) {
            *p = row->m_pNext;
            return;
        }
}

template <class T>
T* nth(T* head, size_t position) {
    for (; head && position; --position) head = head->m_pNext;
    return head;
}

template <class T>
size_t position_of(T* head, const T* row) {
    size_t i = 0;
    for (; head && head != row; head = head->m_pNext) ++i;
    return i;
}

void set_int(LocalAttrVal& v, int32_t x) { v.set_u32(DMI_INTEGER, static_cast<uint32_t>(x)); }

}  // namespace

// ---- CIFan -----------------------------------------------------------------------------------------

CIFan* CIFan::sm_pHead = nullptr;
CICoolingDevice* CICoolingDevice::sm_pHead = nullptr;

CIFan* CIFan::at(size_t position) { return nth(sm_pHead, position); }
CICoolingDevice* CICoolingDevice::at(size_t position) { return nth(sm_pHead, position); }

// Links both sides or neither and leaves an existing pair alone. Both constructors can therefore
// call it without knowing which row came first: a null partner means the other side pairs later.
void CIFan::pair(CIFan* fan, CICoolingDevice* device) {
    if (!fan || !device || fan->m_cooling || device->m_fan) return;
    fan->m_cooling = device;
    device->m_fan = fan;
}

CIFan::CIFan(int32_t index, int32_t number, DIMwrapperBase* wrapper) : m_wrapper(wrapper), m_number(number) {
    m_index.loadDirect(index, 0);
    // The row must be in the list before its position is looked up: with two fans already there,
    // this one finds position 2.
    append(sm_pHead, this);
    // The cooling device at the fan's position, when its factory ran first.
    pair(this, CICoolingDevice::at(position_of(sm_pHead, this)));
}

CIFan::~CIFan() {
    // Without this a device that outlives its fan would read a deleted row for ids 1 to 3.
    if (m_cooling) m_cooling->m_fan = nullptr;
    unlink(sm_pHead, this);
}

ApiClassSensor* CIFan::api() const { return sensor_api(m_wrapper); }

int CIFan::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_GET) {
        auto& v = *static_cast<LocalAttrVal*>(data);
        switch (id) {
        case 1: m_index.get(v); return CI_OK;
        case 2: set_int(v, getFRUindex()); return CI_OK;
        case 3: set_int(v, getOpstateIndex()); return CI_OK;
        case 6: case 7: return CI_NOT_SUPPORTED;
        default: return CI_ILLEGAL_TO_GET;
        }
    }
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op == OPER_GETEVID) return answer_event_id(data, m_wrapper, SENSOR_FAN, m_number);
    return CIGroup::oper(op, id, data);
}

int CIFan::getFRUdata(DIM_FRU_DATA* fru, int32_t) { return sensor_fru_data(m_wrapper, SENSOR_FAN, m_number, fru); }

// Takes at most one event per call, found by the wrapper's routing key and the sensor number. On
// false the three outputs keep the caller's values.
bool CIFan::popEvent(uint8_t& eventClass, uint8_t& offset, uint8_t& state) {
    if (!m_wrapper || !m_wrapper->eventQueue()) return false;
    CIEventQueue::Event e{};
    if (!m_wrapper->eventQueue()->pop(routing_key(*m_wrapper, SENSOR_FAN), m_number, e)) return false;
    eventClass = e.bytes[16];
    offset = e.bytes[21];
    state = e.bytes[22];
    return true;
}

// ---- CIFanAnalog -----------------------------------------------------------------------------------

int CIFanAnalog::get(uint32_t id, LocalAttrVal& v) {
    ApiClassSensor* a = api();
    DIM_SENSOR_INFO info{};
    // The description is fetched for every id, used or not. When that fails, info_value answers
    // kDmiUnknown instead of passing off a zeroed field as a real 0.
    const bool described = a && a->getInfo && a->getInfo(SENSOR_FAN, m_number, &info) == 0;
    auto info_value = [&](int32_t x) { set_int(v, described ? dim_to_dmi(x) : kDmiUnknown); };
    // A nonzero override wins over the module, so a manager reads back what it set. Setting 0
    // stores no override, and the module is asked again. Id 18 passes 0 and so asks the module
    // each time.
    auto threshold = [&](int32_t selector, int32_t override) {
        int32_t t = 0;
        if (override) t = override;
        else if (!a || !a->getThreshold || a->getThreshold(SENSOR_FAN, m_number, selector, &t) != 0) t = kDmiUnknown;
        set_int(v, dim_to_dmi(t));
    };
    switch (id) {
    case 1: case 2: case 3: return CIFan::oper(OPER_GET, id, &v);
    case 6: case 7: set_int(v, 1); return CI_OK;
    case 8: set_int(v, 0); return CI_OK;
    case 9: info_value(info.maxReading); return CI_OK;
    case 10: info_value(info.minReading); return CI_OK;
    case 11: {
        int32_t r = 0;
        set_int(v, a && a->getReading && a->getReading(SENSOR_FAN, m_number, 0, &r) == 0 ? dim_to_dmi(r) : kDmiUnknown);
        return CI_OK;
    }
    case 13: set_int(v, described ? int32_t{info.accuracy} : kDmiUnknown); return CI_OK;
    case 14: case 15: info_value(info.tolerance); return CI_OK;
    case 16: threshold(DIM_THRESHOLD_LNC, m_lncOverride); return CI_OK;
    case 17: threshold(DIM_THRESHOLD_LC, m_lcOverride); return CI_OK;
    case 18: threshold(DIM_THRESHOLD_LNR, 0); return CI_OK;
    case 19:
        if (!described || info.descLength == 0) v.setNullString();
        else v.copy(info.desc, std::min<uint32_t>(info.descLength, sizeof info.desc));  // clamped to the buffer
        v.type = DMI_DISPLAYSTRING;
        return CI_OK;
    case 21: info_value(info.nominal); return CI_OK;
    case 22: info_value(info.normalMin); return CI_OK;
    case 23: info_value(info.normalMax); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

// The members change only after the module has accepted the value, so a refusal leaves them as
// they were. Success is DMIERR_PERSIST_DATA_CHANGED rather than CI_OK, which callers must allow
// for.
int CIFanAnalog::set(uint32_t id, const DmiAttributeData* value) {
    if (id < 16 || id > 18) return CI_ILLEGAL_TO_SET;
    ApiClassSensor* a = api();
    // Only an INTEGER is a threshold, and only one whose DIM value (x 10) fits.
    if (!a || !a->setThreshold || !value || value->data.type != static_cast<DmiDataType>(DMI_INTEGER))
        return CI_ILLEGAL_TO_SET;
    const int32_t x = value->data.value.integer;
    // Checked by division because x * 10 itself could overflow: 214748364 passes and becomes
    // 2147483640, while 214748365 is refused.
    if (x > INT32_MAX / 10 || x < INT32_MIN / 10) return CI_ILLEGAL_TO_SET;
    const int32_t selector = id == 16 ? DIM_THRESHOLD_LNC : id == 17 ? DIM_THRESHOLD_LC : DIM_THRESHOLD_LNR;
    if (a->setThreshold(SENSOR_FAN, m_number, selector, x * 10) != 0) return CI_ILLEGAL_TO_SET;
    // Updating the cache as well lets the next poll compare against the new value without waiting
    // for RefreshThresholds.
    if (id == 16) m_lnc = m_lncOverride = x * 10;
    else if (id == 17) m_lc = m_lcOverride = x * 10;
    else m_lnr = x * 10;
    return DMIERR_PERSIST_DATA_CHANGED;
}

int CIFanAnalog::restoreFactoryDefaults() {
    ApiClassSensor* a = api();
    DIM_SENSOR_INFO info{};
    if (!a || !a->getInfo || a->getInfo(SENSOR_FAN, m_number, &info) != 0) return CI_ILLEGAL_TO_GET;
    const struct {
        uint32_t id;
        int32_t selector;
    } defaults[3] = {{16, DIM_THRESHOLD_LNC}, {17, DIM_THRESHOLD_LC}, {18, DIM_THRESHOLD_LNR}};
    // Going through set sends each value to the module and keeps it like a manager's own setting.
    // The division undoes the x 10 there: a factory value of 5000 goes in as 500 and reaches the
    // module as 5000. Results are ignored, so one refused threshold does not stop the others.
    for (const auto& d : defaults) {
        const int32_t f = info.factoryThreshold[d.selector];
        if (f == kDmiUnknown) continue;
        DmiAttributeData v{};
        v.id = d.id;
        v.data.type = static_cast<DmiDataType>(DMI_INTEGER);
        v.data.value.integer = f / 10;
        set(d.id, &v);
    }
    return CI_OK;
}

bool CIFanAnalog::RefreshThresholds() {
    ApiClassSensor* a = api();
    if (!a || !a->getInfo) return false;
    // The mask is read once per row; -1 means not read yet, and a failed getInfo leaves it so for
    // the next call.
    if (m_mask < 0) {
        DIM_SENSOR_INFO info{};
        if (a->getInfo(SENSOR_FAN, m_number, &info) != 0) return false;
        m_mask = info.thresholdMask;
    }
    const struct {
        uint8_t bit;
        int32_t selector;
        int32_t* into;
    } order[3] = {{DIM_MASK_LNC, DIM_THRESHOLD_LNC, &m_lnc}, {DIM_MASK_LC, DIM_THRESHOLD_LC, &m_lc},
                  {DIM_MASK_LNR, DIM_THRESHOLD_LNR, &m_lnr}};
    for (const auto& o : order) {
        // A threshold outside the mask is no failure; its cached value simply stays, -1 at first.
        if (!(m_mask & o.bit)) continue;
        if (!a->getThreshold || a->getThreshold(SENSOR_FAN, m_number, o.selector, o.into) != 0) return false;
    }
    return true;
}

// Returns 1 only when this call changed the state. A change brought by a module event stands for
// this call; the reading is consulted only when the event brought none.
int CIFanAnalog::GetEvents(CIEvent* host) {
    bool changed = false;
    // 1. A threshold event of the module: offsets 1 and 6 (going back up) mean running.
    uint8_t cls = 0, offset = 0, st = 0;
    if (popEvent(cls, offset, st) && cls == 1) {
        m_previous = m_state;
        m_state = offset == 1 || offset == 6 ? FAN_RUNNING : FAN_FAILED;
        changed = m_state != m_previous;
    }
    // 2. Otherwise the reading against the lower critical threshold.
    if (!changed) {
        m_previous = m_state;
        // A failed refresh leaves m_polls at 0, so the next pass tries again, and nothing is
        // compared with thresholds that were never read.
        if (m_polls == 0 && !RefreshThresholds()) return 0;
        // The counter climbs from 0 to 101 and then returns to 0, so the thresholds are reread on
        // every 102nd pass through this branch.
        if (m_polls++ > 100) m_polls = 0;
        ApiClassSensor* a = api();
        int32_t r = 0;
        if (!a || !a->getReading || a->getReading(SENSOR_FAN, m_number, 0, &r) != 0) return 0;
        // Without a lower critical threshold in the mask the fan counts as running whatever it
        // reads. With m_lc at 5000, a reading of 4999 fails and 5000 runs.
        m_state = (m_mask & DIM_MASK_LC) && r < m_lc ? FAN_FAILED : FAN_RUNNING;
        changed = m_state != m_previous;
    }
    if (!changed) return 0;
    const int32_t severity = m_state == FAN_FAILED ? CIEvent::Critical : CIEvent::OK;
    // Done before the host check, so the status follows the fan even with no host to tell.
    if (m_opstate) m_opstate->SetCurrErrStatus(m_state == FAN_FAILED ? CIOpstate::ES_CRITICAL : CIOpstate::ES_OK, 1);
    if (!host) return 1;
    if (m_cooling) m_cooling->originate(host, severity);
    host->OriginateEvent(m_groupId, m_eventGroupId, keyList(), m_state, severity, nullptr, 0, 0, 0, 0, 0, nullptr,
                         nullptr);
    return 1;
}

// The three lower thresholds, in DMI units (the module gets them x 10 through the set), under the
// whole description as the name.
int CIFanAnalog::persistData(CIArchive* archive) {
    ApiClassSensor* a = api();
    DIM_SENSOR_INFO info{};
    if (!archive || !a || !a->getInfo || a->getInfo(SENSOR_FAN, m_number, &info) != 0) return CI_NOT_SUPPORTED;
    const std::string_view name(info.desc, std::min<uint32_t>(info.descLength, sizeof info.desc));
    // Restored values go through set and meet the same checks as a manager's. One that known_value
    // rejects is skipped with CI_OK and never reaches the module.
    persist_attributes(*archive, name,
                       threshold_keys(routing_key(*m_wrapper, SENSOR_FAN), static_cast<int32_t>(info.identity), {18, 17, 16}),
                       [this](uint32_t id, LocalAttrVal& v) { return get(id, v); },
                       [this](uint32_t id, const DmiAttributeData* v) { return known_value(v) ? set(id, v) : CI_OK; });
    return CI_OK;
}

int CIFanAnalog::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: return get(id, *static_cast<LocalAttrVal*>(data));
    case OPER_SET: return set(id, static_cast<const DmiAttributeData*>(data));
    case OPER_RESERVE: return id >= 16 && id <= 18 ? CI_OK : CI_ILLEGAL_TO_SET;
    case OPER_RELEASE: return CI_ILLEGAL_TO_SET;
    case OPER_GETEVENTS: return GetEvents(static_cast<CIEvent*>(data)), CI_OK;
    case OPER_FACTORYDEFAULTS: return restoreFactoryDefaults();
    case OPER_PERSISTDATA: return persistData(static_cast<CIArchive*>(data));
    default: return CIFan::oper(op, id, data);
    }
}

// ---- CIFanDigital ----------------------------------------------------------------------------------

int CIFanDigital::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: {
        auto& v = *static_cast<LocalAttrVal*>(data);
        switch (id) {
        case 6: case 7: set_int(v, 1); return CI_OK;
        case 8: set_int(v, 2); return CI_OK;
        // Digital rows share the analog attribute ids but have no numbers behind these, so they
        // answer unknown rather than illegal.
        case 9: case 10: case 11: case 13: case 14: case 15: case 16: case 17: case 18: case 21: case 22: case 23:
            set_int(v, kDmiUnknown);
            return CI_OK;
        case 19: {
            ApiClassSensor* a = api();
            DIM_SENSOR_INFO info{};
            if (!a || !a->getInfo || a->getInfo(SENSOR_FAN, m_number, &info) != 0 || info.descLength == 0)
                v.setNullString();
            else
                v.copy(info.desc, std::min<uint32_t>(info.descLength, sizeof info.desc));
            v.type = DMI_DISPLAYSTRING;
            return CI_OK;
        }
        default: return CIFan::oper(op, id, data);
        }
    }
    case OPER_SET: case OPER_RESERVE: case OPER_RELEASE: return CI_ILLEGAL_TO_SET;
    case OPER_GETEVENTS: return GetEvents(static_cast<CIEvent*>(data)), CI_OK;
    default: return CIFan::oper(op, id, data);
    }
}

// Both sources in GetEvents report here, and only a difference from the last state counts: an
// event with state 1 and a failed reading in the same call raise one event, not two. The first
// comparison is with 0, so a running fan starts silent.
int CIFanDigital::logState(int32_t state, CIEvent* host) {
    if (state == m_lastState) return 0;
    m_lastState = state;
    const bool running = state == 0;
    if (m_opstate) m_opstate->SetCurrErrStatus(running ? CIOpstate::ES_OK : CIOpstate::ES_CRITICAL, 1);
    if (host)
        host->OriginateEvent(m_groupId, m_eventGroupId, keyList(), running ? FAN_RUNNING : FAN_FAILED,
                             running ? CIEvent::OK : CIEvent::Critical, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr);
    return 1;
}

int CIFanDigital::GetEvents(CIEvent* host) {
    int result = 0;
    // 1. A discrete event of the module (offset 6) carries the state byte.
    uint8_t cls = 0, offset = 0, st = 0;
    if (popEvent(cls, offset, st) && cls == 2 && offset == 6) result |= logState(st, host);
    // 2. The discrete reading: valid with reading type 6, state bit 8 = failed.
    ApiClassSensor* a = api();
    int32_t word = 0;
    if (a && a->getReading && a->getReading(SENSOR_FAN, m_number, 6, &word) == 0) {
        const uint32_t w = static_cast<uint32_t>(word);
        // For example, 0x80000106 has the top bit, type 6 in the low byte and bit 8 set, giving
        // state 1; 0x80000006 gives 0. Any other word leaves the state alone.
        if ((w & 0x80000000u) && (w & 0xFFu) == 6) result |= logState((w & 0x100u) ? 1 : 0, host);
    }
    return result;
}

// ---- CICoolingDevice -------------------------------------------------------------------------------

CICoolingDevice::CICoolingDevice(int32_t number, CIFan* fan) : m_number(number) {
    append(sm_pHead, this);
    CIFan::pair(fan, this);
}

CICoolingDevice::~CICoolingDevice() {
    if (m_fan) m_fan->m_cooling = nullptr;
    unlink(sm_pHead, this);
}

int CICoolingDevice::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    // The qualified call to CIFan::oper skips virtual dispatch, so ids 1 to 3 get the shared
    // answers for analog and digital fans alike.
    switch (id) {
    // A device that never got a fan (the cooling-sensor class missing) has no source for 1-3.
    case 1: case 2: case 3: return m_fan ? m_fan->CIFan::oper(OPER_GET, id, &v) : CI_ILLEGAL_TO_GET;
    case 4: case 5: case 6: set_int(v, 1); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

void CICoolingDevice::originate(CIEvent* host, int32_t severity) {
    if (!host) return;
    // The event carries this group's ids but the fan's key list, in line with id 1, which also
    // answers the fan's index.
    host->OriginateEvent(m_groupId, m_eventGroupId, m_fan ? m_fan->keyList() : nullptr, 1, severity, nullptr, 0, 0, 0,
                         0, 0, nullptr, nullptr);
}

// ---- factories -------------------------------------------------------------------------------------

int CIOrvikFanFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host || !host->classGroupId(classString())) return 1;
    for_each_sensor_wrapper(cookie, SENSOR_FAN, true, [&](DIMwrapperBase* w, int32_t n) {
        ApiClassSensor* a = sensor_api(w);
        // Sensor numbers restart at 1 in each wrapper while m_next runs on: after three fans on
        // the first wrapper, sensor 1 of the second gets index 4.
        for (int32_t s = 1; s <= n; ++s) {
            DIM_SENSOR_INFO info{};
            if (a->getInfo(SENSOR_FAN, s, &info) != 0) continue;
            CIFan* fan = nullptr;
            if (info.readingKind == 1) fan = new CIFanAnalog(m_next++, s, w);
            else if (info.readingKind == 2) fan = new CIFanDigital(m_next++, s, w);
            else continue;  // neither: no row, no index used
            host->addGroup(classString(), fan, eventClassString());
            fan->addDependentGroups(host);
        }
    });
    return 1;
}

int CICoolingDeviceFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host || !host->classGroupId(classString())) return 1;
    for_each_sensor_wrapper(cookie, SENSOR_FAN, true, [&](DIMwrapperBase* w, int32_t n) {
        ApiClassSensor* a = sensor_api(w);
        for (int32_t s = 1; s <= n; ++s) {
            DIM_SENSOR_INFO info{};
            // This must skip the same sensors as the fan factory; otherwise later positions would
            // shift and devices would pair with the wrong fans.
            if (a->getInfo(SENSOR_FAN, s, &info) != 0 || (info.readingKind != 1 && info.readingKind != 2)) continue;
            size_t position = 0;
            // The list length before the new row is the position that row will take: with two
            // devices present it is 2, the third fan, or null if the fans do not exist yet.
            for (CICoolingDevice* d = CICoolingDevice::sm_pHead; d; d = d->m_pNext) ++position;
            auto* device = new CICoolingDevice(s, CIFan::at(position));
            host->addGroup(classString(), device, eventClassString());
        }
    });
    return 1;
}
