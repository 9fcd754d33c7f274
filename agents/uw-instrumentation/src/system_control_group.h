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
    explicit CIWatchdogThd(CISystemControl* owner) : m_owner(owner) {}
    ~CIWatchdogThd() override { Stop(); }
    int ThreadBody() override;
    void OnStop() override { m_event.trigger(); }

private:
    CISystemControl* m_owner;
    CISynchroEvent m_event;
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
