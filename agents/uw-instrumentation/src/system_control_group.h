// The platform's control functions: one row per system-control table of the module. Reads say which
// actions the module offers; writes start an action, change the watchdog's settings, start or stop
// the watchdog thread that re-arms and refreshes the hardware watchdog, or ask the component for a
// store of all persistent data or for the factory defaults.
#pragma once

#include <memory>

#include "ci_group.h"
#include "ci_thread.h"
#include "probeio/probeio.h"

class DIMwrapperBase;
class CISystemControl;

inline constexpr char kSystemControlClass[] = "Orvik|System Control|basebrd001";

// State flags of the system-control table's entry 0.
enum : int32_t {
    SC_ACTION2 = 0x1, SC_ACTION1 = 0x2, SC_ACTION8 = 0x4, SC_ACTION3 = 0x8, SC_ACTION6 = 0x10, SC_ACTION7 = 0x40,
    SC_WATCHDOG = 0x100, SC_WATCHDOG_ENABLE = 0x400,
};

// Re-arms the hardware watchdog once (retried each period until it succeeds), refreshes it every
// period, and sends the stop command when stopped.
class CIWatchdogThd : public CIThread {
public:
    // `before`: the stop command of the thread that ran before this one, which must reach the
    // module before this one arms the watchdog (null when none ran).
    CIWatchdogThd(CISystemControl* owner, std::shared_ptr<CISynchroEvent> before)
        : m_owner(owner), m_before(std::move(before)) {}
    ~CIWatchdogThd() override { Stop(); }
    int ThreadBody() override;
    void OnStop() override { m_event.trigger(); }
    // Tells the body to send the stop command and end, without waiting for it.
    void Signal() { m_event.trigger(); }
    // Set once the stop command was sent.
    const std::shared_ptr<CISynchroEvent>& stopSent() const { return m_stopSent; }

private:
    CISystemControl* m_owner;
    CISynchroEvent m_event;
    std::shared_ptr<CISynchroEvent> m_before;
    std::shared_ptr<CISynchroEvent> m_stopSent = std::make_shared<CISynchroEvent>();
    bool m_rearm = true;
};

class CISystemControl : public CIGroup {
public:
    // The longest time-out in minutes whose milliseconds fit in 32 bits.
    static constexpr int32_t kMaxMinutes = 35791;
    CISystemControl(int32_t index, DIMwrapperBase* wrapper);
    ~CISystemControl() override;
    int oper(OPER op, uint32_t attributeId, void* data) override;
    bool watchdogRunning() const { return m_thread != nullptr; }
    int32_t watchdogTimeout() const { return m_watchdogTimeout; }
    ApiClassSystemControl* api() const;

private:
    int get(uint32_t id, LocalAttrVal& v);
    int set(uint32_t id, const DmiAttributeData* value);
    int setValue(uint32_t id, int32_t value);
    // The state flags; false when the module cannot say.
    bool state(int32_t& flags, int32_t& value) const;
    int action(int32_t flag, int32_t action, int32_t timeoutMs, int refused);
    int restoreFactoryDefaults();
    int persistData(CIArchive* archive);

    DIMwrapperBase* m_wrapper;
    std::unique_ptr<CIWatchdogThd> m_thread;
    std::shared_ptr<CISynchroEvent> m_lastStopSent;  // of the thread that ran last
    std::atomic<int32_t> m_watchdogTimeout{2};  // minutes; read by the watchdog thread
    CIAttributeInteger m_index{1};
    int32_t m_armTimeout = 2;  // minutes
    int32_t m_enabled = 0;
    CIGroupHost* m_host = nullptr;
};

class CISystemControlFactory : public CIGroupFactory {
public:
    CISystemControlFactory() : CIGroupFactory(kSystemControlClass, nullptr) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }

private:
    int32_t m_next = 1;
};

CISystemControlFactory& system_control_factory();
