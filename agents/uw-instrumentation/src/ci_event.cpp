/*
 * Carries module events from the callback to the rows that look for them. push stamps each
 * accepted record with a routing key built from its wrapper and puts it in that wrapper's bounded
 * queue; answer_event_id reports a key made the same way, and pop matches on key and instance
 * together. The event thread repeatedly hands OPER_GETEVENTS to its rows under the shared mutex,
 * then waits for the configured time or an earlier wake-up.
 */
#include "ci_event.h"

#include <cstring>

#include "base/syslog.h"
#include "bbinst_timing.h"
#include "ci_group.h"
#include "dim_wrapper.h"

// Module index in bits 19-31, ordinal in bits 6-18, code in bits 0-4; bit 5 stays 0. Module 1,
// ordinal 2, code 3 give 524288 + 128 + 3 = 524419. Larger values are masked, so code 33 yields
// the same key as code 1.
uint32_t routing_key(const DIMwrapperBase& w, int32_t code) {
    return ((static_cast<uint32_t>(w.moduleIndex()) & 0x1FFFu) << 19) |
           ((static_cast<uint32_t>(w.ordinal()) & 0x1FFFu) << 6) | (static_cast<uint32_t>(code) & 0x1Fu);
}

int answer_event_id(void* data, const DIMwrapperBase* wrapper, int32_t code, int32_t number) {
    if (!data) return CI_ATTRIBUTE_NOT_FOUND;
    auto* words = static_cast<int32_t*>(data);
    words[0] = wrapper ? static_cast<int32_t>(routing_key(*wrapper, code)) : 0;
    words[1] = number;
    return CI_OK;
}

int32_t CIEventQueue::Event::kind() const {
    int32_t k;
    std::memcpy(&k, bytes, 4);
    return k;
}

int CIEventQueue::push(DimAsyncEvent* ev) {
    if (!ev) return 1;
    const int32_t kind = ev->kind;
    if (kind != 1 && kind != 2 && kind != 3 && kind != 12) return 1;
    DIMwrapperBase* w = DIMwrapperBase::fromHandle(ev->wrapper);
    if (!w || !w->eventQueue()) return 1;
    Event e{};
    std::memcpy(e.bytes, ev, sizeof e.bytes);
    e.key = routing_key(*w, kind == 1 ? ev->eventCode : 0);
    std::memcpy(e.bytes + 4, &e.key, 4);
    if (kind == 2) std::memcpy(&e.instance, e.bytes + 16, 4);
    else e.instance = ev->instance;
    w->eventQueue()->put(e);
    return 0;
}

void CIEventQueue::put(const Event& e) {
    bool dropped = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_events.size() >= kCapacity) {
            m_events.pop_front();
            // True for drops 1, 1001, 2001 and so on; the logging itself waits until the lock is
            // released.
            dropped = ++m_dropped % 1000 == 1;  // logged now and then, not per event
        }
        m_events.push_back(e);
    }
    if (dropped) uw::syslog(LOG_WARNING, "Event queue full: oldest module events dropped\n");
}

bool CIEventQueue::pop(uint32_t key, int32_t instance, Event& out) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_events.begin(); it != m_events.end(); ++it)
        if (it->key == key && it->instance == instance) {
            out = *it;
            m_events.erase(it);
            return true;
        }
    return false;
}

size_t CIEventQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

uint64_t CIEventQueue::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void CIEventThread::AddGroup(CIGroup* row) {
    if (!row) return;
    m_mutex->Lock();
    m_rows.push_back(row);
    m_mutex->Unlock();
}

int CIEventThread::ThreadBody() {
    while (state() != TS_STOPPING) {
        m_mutex->Lock();
        // The pass runs over a copy, so AddGroup can extend the list meanwhile; a row added now is
        // first called in the next pass.
        const std::vector<CIGroup*> rows = m_rows;
        m_mutex->Unlock();
        for (CIGroup* row : rows) {
            if (state() == TS_STOPPING) return 0;
            // Locked per row, not per pass, so that other users of the mutex get a turn between
            // rows.
            m_mutex->Lock();
            row->oper(CIGroup::OPER_GETEVENTS, 0, m_host);
            m_mutex->Unlock();
        }
        m_wake.waitOn(static_cast<int>(bbinst_timing().event_pass_ms));
    }
    return 0;
}
