// Module events: the queue the module's callback fills, and the event thread that lets every
// event-generating row look at the queue and at its hardware.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ci_thread.h"
#include "probeio/probeio.h"

class CIGroup;
class CIEvent;
class DIMwrapperBase;

// The routing key of a wrapper's events (code: the sensor type for sensor events, else 0).
uint32_t routing_key(const DIMwrapperBase& wrapper, int32_t code);
// The answer of a row to OPER_GETEVID: `data` (two words) receives the routing key of `wrapper` with
// `code` (0 without a wrapper) and the row's DIM number. 0, or CI_ATTRIBUTE_NOT_FOUND without `data`.
int answer_event_id(void* data, const DIMwrapperBase* wrapper, int32_t code, int32_t number);

class CIEventQueue {
public:
    struct Event {
        uint8_t bytes[30];  // the module's record, bytes 4-7 replaced by the routing key
        uint32_t key;
        int32_t instance;
        int32_t kind() const;
    };
    // At most this many events wait; a new one beyond it drops the oldest (counted and logged).
    static constexpr size_t kCapacity = 1024;

    // The module's callback: 1 (refused) for a null event, an unknown wrapper, a wrapper without
    // queue or a kind other than 1, 2, 3 and 12; else 0 (queued).
    static int push(DimAsyncEvent* event);
    // The oldest event with this key and instance; false when there is none.
    bool pop(uint32_t key, int32_t instance, Event& out);
    size_t size() const;
    uint64_t dropped() const;

private:
    void put(const Event& e);
    mutable std::mutex m_mutex;
    std::deque<Event> m_events;  // oldest first
    uint64_t m_dropped = 0;
};

class CIEventThread : public CIThread {
public:
    CIEventThread(CIEvent* host, CIMutex* mutex) : m_host(host), m_mutex(mutex) {}
    ~CIEventThread() override { Stop(); }
    void AddGroup(CIGroup* row);
    int ThreadBody() override;
    // Ends the pause between passes at once.
    void OnStop() override { m_wake.trigger(); }

private:
    CIEvent* m_host;
    CIMutex* m_mutex;
    std::vector<CIGroup*> m_rows;
    CISynchroEvent m_wake;
};
