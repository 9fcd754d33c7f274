/*
 * Answers attribute reads and event polls for processor, memory array, memory device and cache
 * rows from the module's function tables. A factory walks the wrappers of one owner, asks each for
 * a count and adds a row per unit, numbering the rows on across wrappers. Reads come in through
 * CIInventoryDevice::oper and go to the row's get, where module values are taken from a record
 * fetched for that one call. Polls take the same path to getEvents, which remembers the last state
 * so that only a change originates an event.
 */
#include "processor_memory_group.h"

#include "ci_component.h"
#include "ci_event.h"
#include "dim_record.h"

// The static is built on the first call and keeps its row counter for the life of the process.
// Callers must share this instance, since a second factory would number its rows from 1 again.
CIProcessorFactory& processor_factory() {
    static CIProcessorFactory f;
    return f;
}
CIMemoryFactory& memory_factory() {
    static CIMemoryFactory f;
    return f;
}
CICacheFactory& cache_factory() {
    static CICacheFactory f;
    return f;
}

namespace {

int fru_of(int rc, DIM_FRU_DATA* fru) { return dim_fru_result(rc == 0, fru); }

// The 64-bit unknown value: high word 0x80000000, low word 0.
void set_unknown64(LocalAttrVal& v) { v.set_u64(DMI_INTEGER64, 0, 0x80000000u); }

}  // namespace

int CIInventoryDevice::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: return get(id, *static_cast<LocalAttrVal*>(data));
    // The number of events raised is dropped here: a poll answers CI_OK whether or not it raised
    // one.
    case OPER_GETEVENTS: return getEvents(static_cast<CIEvent*>(data)), CI_OK;
    case OPER_GETEVID:
        // Only the rows that raise events name them.
        if (eventNumber() < 0) return CIGroup::oper(op, id, data);
        return answer_event_id(data, m_wrapper, 0, eventNumber());
    case OPER_SETCOMPONENT: return CI_OK;
    default: return CIGroup::oper(op, id, data);
    }
}

// ---- processors ------------------------------------------------------------------------------------

int CIProcessor::get(uint32_t id, LocalAttrVal& v) {
    auto* a = table<ApiClassProcessor>();
    uint8_t rec[kProcessorInfoSize] = {};
    // The record is fetched even for attributes 1, 8 and 9, which do not use it. A missing table,
    // a missing entry and a nonzero result all end as a false ok, and the last argument of a word
    // answer is then the fallback.
    const bool ok = a && a->getInfo && a->getInfo(m_number, rec) == 0;
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: dim_answer_word(v, ok, rec, 0, 0); return CI_OK;
    case 3: dim_answer_word(v, ok, rec, 4, 0); return CI_OK;
    // Byte 12 holds the text's length and the text has the 128 bytes from 13, so the next word
    // starts at 13 + 128 = 141. The words from there on are not aligned, hence the byte offsets.
    case 4: dim_answer_text(v, ok, rec + 13, rec[12], 128); return CI_OK;
    case 5: dim_answer_word(v, ok, rec, 141, 0); return CI_OK;
    case 6: dim_answer_word(v, ok, rec, 145, 0); return CI_OK;
    case 7: dim_answer_word(v, ok, rec, 149, 2); return CI_OK;
    case 8: dim_set_int(v, getFRUindex()); return CI_OK;
    case 9: dim_set_int(v, getOpstateIndex()); return CI_OK;
    case 10: dim_answer_word(v, ok, rec, 153, 0); return CI_OK;
    case 11: dim_answer_word(v, ok, rec, 157, 0); return CI_OK;
    case 12: dim_answer_word(v, ok, rec, 161, 0); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIProcessor::getEvents(CIEvent* host) {
    if (!m_wrapper || !m_wrapper->eventQueue()) return 0;
    CIEventQueue::Event e{};
    // 0xFF stands for an empty queue and matches no case below. One event is popped per poll, so a
    // backlog drains over several polls.
    const uint16_t code = m_wrapper->eventQueue()->pop(routing_key(*m_wrapper, 0), m_number, e) ? e.bytes[16] : 0xFF;
    int32_t type;
    switch (code) {
    case 0: type = 256; break;
    case 1: type = 257; break;
    case 3: type = 258; break;
    case 7: type = 259; break;
    default: return 0;  // none, or a code without meaning: consumed, nothing raised
    }
    // m_lastCode starts at 0xFF, so the first listed code gets through; after that only a
    // different one does. The codes 0, 0, 1, 0 raise 256, 257 and 256. Unlisted codes have
    // returned by now and leave the remembered one alone.
    if (code == m_lastCode) return 0;
    m_lastCode = code;
    // Each of the four codes makes the status critical. Status and code are updated without a host
    // too; only the event itself needs one.
    if (m_opstate) m_opstate->SetCurrErrStatus(CIOpstate::ES_CRITICAL, 1);
    if (host)
        host->OriginateEvent(m_groupId, m_eventGroupId, indexKeyList(index()), type, CIEvent::Critical, nullptr, 0, 0,
                             0, 0, 0, nullptr, nullptr);
    return 1;
}

int CIProcessor::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    auto* a = table<ApiClassProcessor>();
    return a && a->getFruData ? fru_of(a->getFruData(m_number, fru), fru) : 0;
}

// ---- memory arrays ---------------------------------------------------------------------------------

int CIMemory::get(uint32_t id, LocalAttrVal& v) {
    auto* a = table<ApiClassMemory>();
    uint8_t info[kMemoryArrayInfoSize] = {}, err[kMemoryArrayErrorSize] = {};
    bool ok = false, errOk = false;
    // These id ranges must cover the cases that read each record. An attribute added outside them
    // would find its flag false and answer its fallback every time.
    if (id >= 2 && id <= 7) ok = a && a->getInfo && a->getInfo(m_number, info) == 0;
    if (id >= 8 && id <= 15) errOk = a && a->getErrorInfo && a->getErrorInfo(m_number, err) == 0;
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: dim_answer_word(v, ok, info, 4, 2); return CI_OK;
    case 3: dim_answer_word(v, ok, info, 8, 2); return CI_OK;
    case 4: dim_answer_word(v, ok, info, 16, kDmiUnknown); return CI_OK;
    case 5: dim_answer_word(v, ok, info, 20, kDmiUnknown); return CI_OK;
    case 6: dim_answer_word(v, ok, info, 24, kDmiUnknown); return CI_OK;
    case 7: dim_answer_word(v, ok, info, 12, 2); return CI_OK;
    // When the error record cannot be read, this attribute and the next answer what the event
    // polls left behind, which is 3 for both until a poll changes it.
    case 8: dim_set_int(v, errOk ? err[0] : m_errorType); return CI_OK;
    case 9: dim_answer_word(v, errOk, err, 1, m_lastUpdate); return CI_OK;
    case 10: dim_answer_word(v, errOk, err, 5, 2); return CI_OK;
    case 11: dim_answer_word(v, errOk, err, 9, kDmiUnknown); return CI_OK;
    // The two texts have fixed fields of 64 bytes: 13 + 64 = 77, and 77 + 64 = 141, where the
    // 64-bit value begins.
    case 12: dim_answer_text(v, errOk, err + 13, 64, 64, true); return CI_OK;
    case 13: dim_answer_text(v, errOk, err + 77, 64, 64, true); return CI_OK;
    case 14:
        // The record holds the high word first (at 141), the low word after it.
        if (errOk) v.set_u64(DMI_INTEGER64, static_cast<uint32_t>(dim_word(err, 145)), static_cast<uint32_t>(dim_word(err, 141)));
        else set_unknown64(v);
        return CI_OK;
    case 15: dim_answer_word(v, errOk, err, 149, kDmiUnknown); return CI_OK;
    case 16: dim_set_int(v, getFRUindex()); return CI_OK;
    case 17: dim_set_int(v, getOpstateIndex()); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

// A queued event takes precedence; the error record is read only when none is popped. Example: a
// corrected error gives type 6 and raises 256. If the next poll finds no event and the record says
// 3, the type goes back to 3 and the status to OK without an event, so a later corrected error
// raises 256 again.
int CIMemory::getEvents(CIEvent* host) {
    int32_t type = -1;
    CIEventQueue::Event e{};
    if (m_wrapper && m_wrapper->eventQueue() && m_wrapper->eventQueue()->pop(routing_key(*m_wrapper, 0), m_number, e)) {
        // The module's event: error kind 0 corrected, 1 uncorrectable, 2 other; the device it names
        // takes the error. Any other kind carries no error type.
        const uint8_t kind = e.bytes[24];
        // The event is already off the queue, so it is dropped here without touching the array's
        // state or a device.
        if (kind > 2) return 0;
        type = kind == 0 ? 6 : kind == 1 ? 8 : 5;
        // The number is copied out because the bytes need not be aligned for an int32_t. Devices
        // are updated before the test for a repeated type below, so a second corrected error on
        // another device still reaches that device although the array raises nothing.
        int32_t device = 0;
        std::memcpy(&device, e.bytes + 12, 4);
        for (auto& [row, number] : m_devices)
            if (number == device) row->SetErrorInfo(kind);
    } else {
        auto* a = table<ApiClassMemory>();
        uint8_t err[kMemoryArrayErrorSize] = {};
        // A failed read does not count as a change: the last type and status stand.
        if (!a || !a->getErrorInfo || a->getErrorInfo(m_number, err) != 0) return 0;
        type = err[0];
    }
    // Only a change of the error type is an event (the module answering a poll is not).
    if (type == m_errorType) return 0;
    m_errorType = type;
    // m_lastUpdate moves only in the two groups that have an event type, so it keeps the value of
    // the last such error after the type has returned to an OK one.
    int32_t severity, status, eventType = 0;
    switch (type) {
    case 4: case 5: case 7: case 8: case 9: case 11:
        eventType = 257, severity = CIEvent::Critical, status = CIOpstate::ES_CRITICAL, m_lastUpdate = 4;
        break;
    case 6: case 10:
        eventType = 256, severity = CIEvent::NonCritical, status = CIOpstate::ES_NONCRITICAL, m_lastUpdate = 5;
        break;
    case 14: severity = CIEvent::NonRecoverable, status = CIOpstate::ES_NONRECOVERABLE; break;
    case 1: case 2: case 12: case 13: severity = CIEvent::Information, status = CIOpstate::ES_OK; break;
    default: severity = CIEvent::OK, status = CIOpstate::ES_OK; break;
    }
    if (m_opstate) m_opstate->SetCurrErrStatus(status, 1);
    // Error types without an event type of their own change the state but raise nothing.
    if (!eventType || !host) return 0;
    host->OriginateEvent(m_groupId, m_eventGroupId, indexKeyList(index()), eventType, severity, nullptr, 0, 0, 0, 0, 0,
                         nullptr, nullptr);
    return 1;
}

int CIMemory::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    auto* a = table<ApiClassMemory>();
    return a && a->getFruData ? fru_of(a->getFruData(m_number, fru), fru) : 0;
}

// ---- memory devices --------------------------------------------------------------------------------

void CIMemoryDevice::SetErrorInfo(uint8_t kind) {
    // The error types must agree with the mapping in CIMemory::getEvents (0 to 6, 1 to 8, 2 to 5),
    // as both rows report the same error. Kind 2 leaves the last update and the status as an
    // earlier kind set them.
    switch (kind) {
    case 0:
        m_lastUpdate = 5, m_errorType = 6;
        if (m_opstate) m_opstate->SetCurrErrStatus(CIOpstate::ES_NONCRITICAL, 0);
        break;
    case 1:
        m_lastUpdate = 4, m_errorType = 8;
        if (m_opstate) m_opstate->SetCurrErrStatus(CIOpstate::ES_CRITICAL, 0);
        break;
    case 2: m_errorType = 5; break;
    default: break;
    }
}

int CIMemoryDevice::get(uint32_t id, LocalAttrVal& v) {
    auto* a = table<ApiClassMemory>();
    uint8_t info[kMemoryDeviceRecordSize] = {}, err[kMemoryDeviceRecordSize] = {};
    bool ok = false, errOk = false;
    if (id >= 3 && id <= 10) ok = a && a->getDeviceInfo && a->getDeviceInfo(m_arrayIndex, m_device, info) == 0;
    if (id >= 12 && id <= 21) errOk = a && a->getDeviceErrorInfo && a->getDeviceErrorInfo(m_arrayIndex, m_device, err) == 0;
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: dim_set_int(v, m_arrayIndex); return CI_OK;
    case 3: dim_answer_text(v, ok, info + 29, info[28], 128); return CI_OK;
    // The second text has its length at 161 and its 128 bytes from 162, which end at 290, where
    // the words begin.
    case 4: dim_answer_text(v, ok, info + 162, info[161], 128); return CI_OK;
    case 5: dim_answer_word(v, ok, info, 290, 0); return CI_OK;
    case 6: dim_answer_word(v, ok, info, 294, 2); return CI_OK;
    case 7: dim_answer_word(v, ok, info, 298, 0); return CI_OK;
    case 8: dim_answer_word(v, ok, info, 302, 0); return CI_OK;
    case 9: dim_answer_word(v, ok, info, 306, 2); return CI_OK;
    case 10: dim_answer_word(v, ok, info, 310, 2); return CI_OK;
    case 11: dim_set_int(v, kDmiUnknown); return CI_OK;
    // After a failed fetch this is the type SetErrorInfo last stored, or the initial 3.
    case 12: dim_answer_word(v, errOk, err, 0, m_errorType); return CI_OK;
    case 13: dim_answer_word(v, errOk, err, 4, 3); return CI_OK;
    // The record has no settled last-update field: the value the array's events set.
    case 14: dim_set_int(v, m_lastUpdate); return CI_OK;
    case 15: dim_answer_word(v, errOk, err, 12, 2); return CI_OK;
    // The length byte is taken as signed, so 0xFF is answered as -1. Attributes 17 and 18 pass
    // their length bytes on in the same signed form.
    case 16: dim_set_int(v, errOk ? static_cast<int8_t>(err[20]) : kDmiUnknown); return CI_OK;
    case 17: dim_answer_text(v, errOk, err + 21, static_cast<int8_t>(err[20]), 64, true); return CI_OK;
    case 18: dim_answer_text(v, errOk, err + 86, static_cast<int8_t>(err[85]), 64, true); return CI_OK;
    case 19: dim_answer_word(v, errOk, err, 150, kDmiUnknown); return CI_OK;
    case 20: dim_answer_word(v, errOk, err, 154, kDmiUnknown); return CI_OK;
    case 21: dim_answer_word(v, errOk, err, 158, kDmiUnknown); return CI_OK;
    case 22: dim_set_int(v, getFRUindex()); return CI_OK;
    case 23: dim_set_int(v, getOpstateIndex()); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIMemoryDevice::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    auto* a = table<ApiClassMemory>();
    return a && a->getDeviceFruData ? fru_of(a->getDeviceFruData(m_arrayIndex, m_device, fru), fru) : 0;
}

// ---- caches ----------------------------------------------------------------------------------------

int CICache::get(uint32_t id, LocalAttrVal& v) {
    auto* a = table<ApiClassCache>();
    // Six 32-bit words make 24 bytes, viewed as bytes so that the shared word reader can be used;
    // offset 20 is the last word. Attributes 7 and 8 fall within the fetch range but do not use
    // the record.
    int32_t w[6] = {};
    const bool ok = id >= 2 && id <= 9 && a && a->getInfo && a->getInfo(m_number, w) == 0;
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(w);
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: dim_answer_word(v, ok, rec, 0, 2); return CI_OK;
    case 3: dim_answer_word(v, ok, rec, 4, 0); return CI_OK;
    case 4: dim_answer_word(v, ok, rec, 8, 0); return CI_OK;
    case 5: dim_answer_word(v, ok, rec, 12, 2); return CI_OK;
    case 6: dim_answer_word(v, ok, rec, 16, 2); return CI_OK;
    case 7: dim_set_int(v, getFRUindex()); return CI_OK;
    case 8: dim_set_int(v, getOpstateIndex()); return CI_OK;
    case 9: dim_answer_word(v, ok, rec, 20, 2); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CICache::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    auto* a = table<ApiClassCache>();
    return a && a->getFruData ? fru_of(a->getFruData(m_number, fru), fru) : 0;
}

// ---- factories -------------------------------------------------------------------------------------

namespace {

// Every wrapper of `type` of the owner whose table's first entry (getCount) answers.
template <class Table, class Fn>
void for_each_counted(DIMwrapperBase::DIMtype type, int owner, Fn fn) {
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList()) {
        // The type test has to come before the cast of the table, which would otherwise be read
        // with another type's layout.
        if (!w->getAs(type) || w->owner() != owner) continue;
        auto* t = static_cast<Table*>(w->table());
        int32_t n = 0;
        if (!t || !t->getCount || t->getCount(&n) != 0) continue;
        // A negative count becomes 0 and a count above 4096 becomes 4096, which bounds the rows
        // one wrapper can add.
        fn(w, std::clamp<int32_t>(n, 0, 4096));
    }
}

template <class Row>
Row* add_row(CIGroupHost* host, const CIGroupFactory& f, Row* row) {
    host->addGroup(f.classString(), row, f.eventClassString());
    row->addDependentGroups(host);
    return row;
}

}  // namespace

int CIProcessorFactory::initialize(CIGroupHost* host, int cookie) {
    // A host without the class gets no rows, and the answer is still 1.
    if (!host || !host->classGroupId(classString())) return 1;
    for_each_counted<ApiClassProcessor>(DIMwrapperBase::Processor, cookie, [&](DIMwrapperBase* w, int32_t n) {
        // The row index runs on across wrappers while the module's number restarts at 1. Wrappers
        // with two processors and one give rows 1, 2 and 3 with the numbers 1, 2 and 1.
        for (int32_t i = 1; i <= n; ++i) add_row(host, *this, new CIProcessor(m_next++, i, w));
    });
    return 1;
}

CIGroup* CIProcessorFactory::CreateGroup(CIGroupHost* host) {
    if (!host || !host->classGroupId(classString())) return nullptr;
    // Without a wrapper there is no table or event queue: module attributes answer their fallbacks
    // and polls raise nothing.
    return add_row(host, *this, new CIProcessor(m_next++, 0, nullptr));
}

CIMemory* CIMemoryFactory::createGroup(CIGroupHost* host, int32_t number, DIMwrapperBase* w) {
    if (!host || !host->classGroupId(classString())) return nullptr;
    const int32_t arrayIndex = m_nextArray;
    auto* array = add_row(host, *this, new CIMemory(arrayIndex, number, w));
    auto* t = w ? static_cast<ApiClassMemory*>(w->table()) : nullptr;
    int32_t m = 0;
    // If the devices cannot be counted, or the host lacks the device class, the array row is still
    // added and stands alone.
    if (t && t->getDeviceCount && t->getDeviceCount(number, &m) == 0 && host->classGroupId(kMemoryDeviceClass)) {
        for (int32_t d = 1; d <= std::min<int32_t>(m, 4096); ++d) {
            // Attribute 2 of the device row answers arrayIndex, which ties it to its array's row.
            // Two arrays of four devices each give device rows 1 to 8, while d, the number an
            // event names, runs from 1 to 4 in each.
            auto* device = new CIMemoryDevice(m_nextDevice++, arrayIndex, d, w);
            host->addGroup(kMemoryDeviceClass, device, nullptr);
            device->addDependentGroups(host);
            // The array keeps a plain pointer and writes through it during polls, so the device
            // row must live as long as the array is polled.
            array->addDevice(device, d);
        }
    }
    ++m_nextArray;
    return array;
}

int CIMemoryFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host) return 1;
    for_each_counted<ApiClassMemory>(DIMwrapperBase::Memory, cookie, [&](DIMwrapperBase* w, int32_t n) {
        // createGroup tests for the class itself, so there is no test before the walk.
        for (int32_t i = 1; i <= n; ++i) createGroup(host, i, w);
    });
    return 1;
}

int CICacheFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host || !host->classGroupId(classString())) return 1;
    for_each_counted<ApiClassCache>(DIMwrapperBase::Cache, cookie, [&](DIMwrapperBase* w, int32_t n) {
        // Cache rows keep the default getEvents and eventNumber, so they raise no events.
        for (int32_t i = 1; i <= n; ++i) add_row(host, *this, new CICache(m_next++, i, w));
    });
    return 1;
}

CIGroup* CICacheFactory::CreateGroup(CIGroupHost* host) {
    if (!host || !host->classGroupId(classString())) return nullptr;
    return add_row(host, *this, new CICache(m_next++, 0, nullptr));
}
