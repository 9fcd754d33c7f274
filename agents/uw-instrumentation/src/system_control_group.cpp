#include "system_control_group.h"

#include "bbinst_timing.h"
#include "ci_event.h"
#include "dim_record.h"
#include "ci_archive.h"
#include "dim_wrapper.h"

CISystemControlFactory& system_control_factory() {
    static CISystemControlFactory f;
    return f;
}

namespace {
constexpr int32_t kMinutesMs = 60000;
}

// ---- the watchdog thread ---------------------------------------------------------------------------

int CIWatchdogThd::ThreadBody() {
    // The only way out is the stop event, so that the stop command always reaches the module.
    if (m_before) m_before->waitOn(-1);
    for (;;) {
        ApiClassSystemControl* a = m_owner->api();
        // Told to stop before it armed (while it waited for the thread before it): no arm.
        if (m_rearm && m_event.waitOn(0) != 1 && a && a->setWatchdog &&
            a->setWatchdog(1, m_owner->watchdogTimeout() * kMinutesMs) == 0)
            m_rearm = false;
        if (m_event.waitOn(static_cast<int>(bbinst_timing().watchdog_ms)) == 1) {
            if (a && a->watchdogCommand) a->watchdogCommand(1);
            m_stopSent->trigger();
            Delay(static_cast<int>(bbinst_timing().watchdog_stop_ms));
            return 0;
        }
        if (a && a->watchdogCommand) a->watchdogCommand(2);
    }
}

// ---- the row ---------------------------------------------------------------------------------------

CISystemControl::CISystemControl(int32_t index, DIMwrapperBase* wrapper) : m_wrapper(wrapper) {
    m_index.loadDirect(index, 0);
}

CISystemControl::~CISystemControl() { m_thread.reset(); }

ApiClassSystemControl* CISystemControl::api() const {
    return m_wrapper ? static_cast<ApiClassSystemControl*>(m_wrapper->table()) : nullptr;
}

bool CISystemControl::state(int32_t& flags, int32_t& value) const {
    ApiClassSystemControl* a = api();
    int32_t s[2] = {};
    if (!a || !a->getState || a->getState(s) != 0) return false;
    flags = s[0];
    value = s[1];
    return true;
}

int CISystemControl::get(uint32_t id, LocalAttrVal& v) {
    int32_t flags = 0, value = 0;
    const bool known = state(flags, value);
    auto flag = [&](int32_t f) { return known && (flags & f); };
    auto set = [&](int32_t x) { dim_set_int(v, x); };
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: set(flag(SC_ACTION1) ? 0 : 2); return CI_OK;
    case 3: case 9: set(flag(SC_WATCHDOG) ? value * 1000 : kDmiUnknown); return CI_OK;
    case 4: case 10: set(kDmiUnknown); return CI_OK;
    case 5: set(m_armTimeout); return CI_OK;
    case 6: set(flag(SC_ACTION2) ? 3 : 1); return CI_OK;
    case 7: set(1); return CI_OK;
    case 8: set(2); return CI_OK;
    case 11: set(m_watchdogTimeout.load()); return CI_OK;
    case 12: set(flag(SC_WATCHDOG) ? m_enabled : 2); return CI_OK;
    case 13: case 15: case 16: set(0); return CI_OK;
    case 17: set(flag(SC_ACTION3) ? 0 : 2); return CI_OK;
    case 18: set(flag(SC_ACTION7) ? 0 : 2); return CI_OK;
    case 19: set(flag(SC_ACTION6) ? 0 : 2); return CI_OK;
    case 20: set(flag(SC_ACTION8) ? 0 : 2); return CI_OK;
    default: return CI_NOT_SUPPORTED;
    }
}

int CISystemControl::action(int32_t flag, int32_t number, int32_t timeoutMs, int refused) {
    int32_t flags = 0, value = 0;
    ApiClassSystemControl* a = api();
    if (!state(flags, value) || !(flags & flag) || !a->startAction || a->startAction(number, timeoutMs) != 0)
        return refused;
    return CI_OK;
}

int CISystemControl::set(uint32_t id, const DmiAttributeData* value) {
    // Only an INTEGER is a setting: anything else would be read as pointer bits.
    if (!value || value->data.type != MIF_INTEGER) return CI_ILLEGAL_TO_SET;
    return setValue(id, value->data.value.integer);
}

int CISystemControl::setValue(uint32_t id, int32_t v) {
    ApiClassSystemControl* a = api();
    int32_t flags = 0, value = 0;
    switch (id) {
    case 2: return v == 1 ? action(SC_ACTION1, 1, 200, CI_ILLEGAL_TO_SET) : CI_ILLEGAL_TO_SET;
    case 7: return v == 0 ? action(SC_ACTION2, 2, 200, CI_ILLEGAL_TO_SET) : CI_ILLEGAL_TO_SET;
    case 17: return v == 1 ? action(SC_ACTION3, 3, 200, CI_ILLEGAL_TO_SET) : CI_ILLEGAL_TO_SET;
    case 18: return v == 1 ? action(SC_ACTION7, 7, 40000, CI_ILLEGAL_TO_SET) : CI_ILLEGAL_TO_SET;
    case 19: return v == 1 ? action(SC_ACTION6, 6, 40000, CI_ILLEGAL_TO_SET) : CI_ILLEGAL_TO_SET;
    case 20: return v == 1 ? action(SC_ACTION8, 8, 200, CI_NOT_SUPPORTED) : CI_NOT_SUPPORTED;
    case 5:
        // Minutes whose milliseconds do not fit in 32 bits are refused.
        if (v > kMaxMinutes) return CI_ILLEGAL_TO_SET;
        m_armTimeout = std::max(v, 2);
        return CI_OK;
    case 11:
        if (v > kMaxMinutes) return CI_ILLEGAL_TO_SET;
        m_watchdogTimeout = std::max(v, 2);
        // A disabled watchdog only keeps the time-out for its next start: arming the hardware with no
        // thread to refresh it would reset the machine.
        if (!m_enabled) return DMIERR_PERSIST_DATA_CHANGED;
        if (!a || !a->setWatchdog || a->setWatchdog(1, m_watchdogTimeout * kMinutesMs) != 0) return CI_ILLEGAL_TO_SET;
        if (a->watchdogCommand) a->watchdogCommand(2);
        return DMIERR_PERSIST_DATA_CHANGED;
    case 12:
        if (v == 1) {
            if (!state(flags, value) || !(flags & SC_WATCHDOG) || !(flags & SC_WATCHDOG_ENABLE)) return CI_ILLEGAL_TO_SET;
            m_enabled = 1;
            if (!m_thread) {
                m_thread = std::make_unique<CIWatchdogThd>(this, m_lastStopSent);
                if (!m_thread->Start()) m_thread->stopSent()->trigger();  // no body: nothing to wait for
            }
            return DMIERR_PERSIST_DATA_CHANGED;
        }
        m_enabled = 0;
        // The thread sends the stop command at once; its last pause is waited for outside the
        // component mutex (the host joins it), so that gets are served meanwhile.
        if (m_thread) {
            m_thread->Signal();
            m_lastStopSent = m_thread->stopSent();
            std::unique_ptr<CIThread> retired(m_thread.release());
            if (m_host) m_host->RetireThread(std::move(retired));
        }
        return DMIERR_PERSIST_DATA_CHANGED;
    case 13:
        if (v != 1) return DMIERR_PERSIST_DATA_CHANGED;
        if (!state(flags, value) || !(flags & SC_WATCHDOG) || !(flags & SC_WATCHDOG_ENABLE) || !a->setWatchdog ||
            a->setWatchdog(1, m_armTimeout * kMinutesMs) != 0)
            return CI_ILLEGAL_TO_SET;
        if (a->watchdogCommand && a->watchdogCommand(2) != 0) return CI_ILLEGAL_TO_SET;
        return DMIERR_PERSIST_DATA_CHANGED;
    case 15:
        if (v == 1 && m_host) m_host->ForceStore();
        return CI_OK;
    case 16:
        if (v == 1 && m_host) m_host->ForceFactoryDefaults();
        return CI_OK;
    default: return CI_ILLEGAL_TO_SET;
    }
}

int CISystemControl::restoreFactoryDefaults() {
    setValue(11, 2);
    setValue(5, 2);
    setValue(12, 0);
    return CI_OK;
}

// The watchdog's settings, under the keys the stored archives have always had (bit 31 set; the
// archive reads them from the integer column). Enabled first, so that the time-out then re-arms it.
int CISystemControl::persistData(CIArchive* archive) {
    if (!archive || !m_wrapper) return CI_NOT_SUPPORTED;
    const auto owner = static_cast<int32_t>(routing_key(*m_wrapper, 0));
    auto key = [](uint32_t position) { return static_cast<int32_t>(0x80000000u | position); };
    persist_attributes(*archive, "WatchDog", {{12, owner, key(2)}, {5, owner, key(1)}, {11, owner, key(0)}},
                       [this](uint32_t id, LocalAttrVal& v) { return get(id, v); },
                       [this](uint32_t id, const DmiAttributeData* v) { return set(id, v); });
    return CI_OK;
}

int CISystemControl::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: return get(id, *static_cast<LocalAttrVal*>(data));
    case OPER_SET: return set(id, static_cast<const DmiAttributeData*>(data));
    case OPER_FACTORYDEFAULTS: return restoreFactoryDefaults();
    case OPER_PERSISTDATA: return persistData(static_cast<CIArchive*>(data));
    case OPER_SETCOMPONENT: m_host = static_cast<CIGroupHost*>(data); return CI_OK;
    default: return CI_NOT_SUPPORTED;
    }
}

int CISystemControlFactory::initialize(CIGroupHost* host, int) {
    if (!host) return 1;
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList())
        if (w->getAs(DIMwrapperBase::SystemControl))
            host->addGroup(classString(), new CISystemControl(m_next++, w), nullptr);
    return 1;
}
