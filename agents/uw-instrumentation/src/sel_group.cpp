#include "sel_group.h"

#include <algorithm>

#include "dim_record.h"
#include "dim_wrapper.h"

CIEventLogFactory& event_log_factory() {
    static CIEventLogFactory f;
    return f;
}

int CIEventLog::FetchRecord() {
    auto* a = m_wrapper ? static_cast<ApiClassEventLog*>(m_wrapper->table()) : nullptr;
    if (!a || !a->read) return -1;
    m_cur.currentId = m_cur.requestedId;
    return a->read(&m_cur.requestedId, &m_cur.timeStamp, m_cur.bytes, &m_cur.length);
}

int CIEventLog::select(int next, const DmiAttributeValues* keys) {
    // Taken before anything changes: a request that finds no row leaves the record (and the id of
    // the one after it) as they were, so that another manager's walk goes on where it was.
    const Current saved = m_cur;
    bool changed = false;
    if (keys) {
        if (keys->size == 0 || !keys->list || keys->list[0].data.type != MIF_INTEGER) return CI_UNKNOWN_VALUE;
        const int32_t k = keys->list[0].data.value.integer;
        if (k != m_cur.currentId) {
            m_cur.requestedId = k;
            changed = true;
        }
    } else if (m_cur.currentId != 0) {
        m_cur.requestedId = 0;
        changed = true;
    }
    if (!changed && !next) return CI_OK;
    auto* a = m_wrapper ? static_cast<ApiClassEventLog*>(m_wrapper->table()) : nullptr;
    // No such row: the table answers "row not found"; the current record stays as it was.
    if (!a || !a->read || m_cur.requestedId == -1 || (changed && FetchRecord() != 0) || (next && FetchRecord() != 0)) {
        m_cur = saved;
        return CI_UNKNOWN_VALUE;
    }
    m_cur.type = m_cur.bytes[2];
    return CI_OK;
}

int CIEventLog::get(uint32_t id, LocalAttrVal& v) const {
    switch (id) {
    case 1: dim_set_int(v, m_cur.currentId & 0xFFFF); return CI_OK;
    case 2: v.loadTime(static_cast<uint32_t>(m_cur.timeStamp)); v.type = DMI_DATE; return CI_OK;
    case 3: dim_set_int(v, m_cur.type); return CI_OK;
    case 4: dim_set_int(v, m_cur.length); return CI_OK;
    case 5: {
        // Bytes 7 to length - 1 (a length beyond the buffer reads only the buffer); one zero byte for
        // a record of 7 bytes or fewer.
        const size_t end = std::min<size_t>(m_cur.length, kRecordSize);
        static const uint8_t zero = 0;
        if (end <= 7) dim_answer_text(v, true, &zero, 1, 1, true);
        else dim_answer_text(v, true, m_cur.bytes + 7, static_cast<int>(end - 7), kRecordSize - 7, true);
        return CI_OK;
    }
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIEventLog::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: return data ? get(id, *static_cast<LocalAttrVal*>(data)) : CI_UNKNOWN_VALUE;
    case OPER_SELECTSPECIAL: return select(static_cast<int>(id), static_cast<const DmiAttributeValues*>(data));
    case OPER_SETCOMPONENT: return CI_OK;
    default: return CIGroup::oper(op, id, data);
    }
}

int CIEventLogFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host || !host->classGroupId(classString())) return 0;
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList())
        if (w->getAs(DIMwrapperBase::EventLog) && w->owner() == cookie && w->table()) {
            host->addGroup(classString(), new CIEventLog(w), nullptr);
            return 1;
        }
    return 0;
}
