/*
 * Three thread loops that run until their thread is stopped. The store timer and the registration
 * watch wait on an event that OnStop triggers, so a time-out there means one more period has
 * passed. The restore loop sleeps in Suspend instead, and a Resume wakes it, whether for a request
 * or from OnStop. The store countdown is shared with other threads under its own lock.
 */
#include "ci_persist.h"

#include "bbinst_timing.h"
#include "ci_component.h"

int PersistentDataTimer::ThreadBody() {
    while (state() != TS_STOPPING) {
        // Triggered only by OnStop; a spurious wake-up does not end the wait.
        if (m_event.waitOn(static_cast<int>(m_tick)) == 1) break;
        bool store = false;
        m_lock.Lock();
        // Zero means nothing is due, so idle ticks store nothing. With a reload of 3, the third
        // tick after resetTimer takes the count from 1 to 0 and stores.
        if (m_count && --m_count == 0) store = true;
        // A manager's force-store (System Control) stores at this tick, whatever the countdown.
        if (m_component && m_component->TakeStoreRequest()) {
            store = true;
            m_count = 0;
        }
        m_lock.Unlock();
        // The component mutex is taken by the store, never under the countdown lock.
        if (store && m_component) m_component->PersistData(1);
    }
    return 0;
}

void PersistentDataTimer::resetTimer() {
    m_lock.Lock();
    m_count = m_reload;
    m_lock.Unlock();
}

bool PersistentDataTimer::TakePending() {
    m_lock.Lock();
    const bool pending = m_count != 0;
    m_count = 0;
    m_lock.Unlock();
    return pending;
}

uint32_t PersistentDataTimer::countdown() {
    m_lock.Lock();
    const uint32_t c = m_count;
    m_lock.Unlock();
    return c;
}

int CIFactDfltThd::ThreadBody() {
    while (state() != TS_STOPPING) {
        Suspend();
        // Read once per pass: OnStop may null the members while tables are being restored, and the
        // locals stay valid until the state check ends the pass.
        CIComponent* component = m_component.load();
        CIMap* map = m_map.load();
        CIMutex* mutex = m_mutex.load();
        if (!component || !map || !mutex || state() == TS_STOPPING) break;
        const uint32_t gap = bbinst_timing().table_gap_ms;
        bool first = true;
        for (auto& [id, table] : map->entries()) {
            if (state() == TS_STOPPING) break;
            if (!first && gap) Delay(static_cast<int>(gap));
            first = false;
            mutex->Lock();
            static_cast<CIGroupTable*>(table)->restoreFactoryDefaults();
            mutex->Unlock();
            component->JoinRetiredThreads();
        }
        component->RestoreDone();
    }
    return 0;
}

void CIFactDfltThd::OnStop() {
    // The nulls come before Resume because Stop sets TS_STOPPING only after OnStop: the woken body
    // leaves on the null test instead of starting a pass.
    m_component.store(nullptr);
    m_map.store(nullptr);
    m_mutex.store(nullptr);
    Resume();
}

int CIRegistrationWatch::ThreadBody() {
    while (state() != TS_STOPPING) {
        if (m_event.waitOn(static_cast<int>(m_period)) == 1) break;
        if (m_component) m_component->CheckRegistration();
    }
    return 0;
}
