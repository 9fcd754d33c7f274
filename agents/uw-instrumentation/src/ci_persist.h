// Worker threads of the component: the timer that stores the persisted values a while after the
// last change, the thread that restores factory defaults on request, and the watch that registers
// the component again when the provider lost its registration (a provider restart).
#pragma once

#include <atomic>

#include "ci_thread.h"

class CIComponent;
class CIMap;

class PersistentDataTimer : public CIThread {
public:
    // Ticks of tickMs; the store comes `reload` ticks after the last resetTimer.
    PersistentDataTimer(CIComponent* component, uint32_t tickMs, uint32_t reload)
        : m_component(component), m_tick(tickMs), m_reload(reload) {}
    ~PersistentDataTimer() override { Stop(); }
    int ThreadBody() override;
    void OnStop() override { m_event.trigger(); }
    // Starts the countdown again (a persisted value changed).
    void resetTimer();
    // True when a store was due and has not run yet; the countdown is cleared (the caller stores).
    bool TakePending();
    uint32_t countdown();

private:
    CIComponent* m_component;
    uint32_t m_tick, m_reload;
    uint32_t m_count = 0;
    CISynchroEvent m_event;
    CICriticalSection m_lock;
};

class CIFactDfltThd : public CIThread {
public:
    CIFactDfltThd(CIComponent* component, CIMap* map, CIMutex* mutex)
        : m_component(component), m_map(map), m_mutex(mutex) {}
    ~CIFactDfltThd() override { Stop(); }
    // Suspends itself; each resumption restores every group table's factory defaults, then clears
    // the component's restoring flag.
    int ThreadBody() override;
    void OnStop() override;

private:
    std::atomic<CIComponent*> m_component;
    std::atomic<CIMap*> m_map;
    std::atomic<CIMutex*> m_mutex;
};

class CIRegistrationWatch : public CIThread {
public:
    CIRegistrationWatch(CIComponent* component, uint32_t periodMs) : m_component(component), m_period(periodMs) {}
    ~CIRegistrationWatch() override { Stop(); }
    int ThreadBody() override;
    void OnStop() override { m_event.trigger(); }

private:
    CIComponent* m_component;
    uint32_t m_period;
    CISynchroEvent m_event;
};
