// The component manager: the process-wide registry of components with the seven CI entry points the
// service provider calls, the component factories, and the component that starts the baseboard
// (modules, MIF install, group map, groups, registration) and routes every CI call to the group
// table of the addressed group.
#pragma once

#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ci_event.h"
#include "ci_group.h"
#include "ci_thread.h"
#include "dmi/types.h"

class CIDIMObject;
class CIComponent;
class PersistentDataTimer;
class CIFactDfltThd;
class CIRegistrationWatch;

// errStat values of the start-up.
enum : int {
    BB_UP = 0,
    BB_NO_FACTORY = 1,
    BB_REGISTER_FAILED = 2,
    BB_INSTALL_FAILED = 3,
    BB_GROUPS_FAILED = 4,
};
// The log line main writes for an errStat value.
const char* errstat_line(int errStat);

class CIEvent {
public:
    enum EEventSeverity { Monitor = 1, Information = 2, OK = 4, NonCritical = 8, Critical = 16, NonRecoverable = 32 };
    virtual ~CIEvent() = default;
    // Sends one event of a row: its EventGeneration row and, with a key list (taken over), the row's
    // own key. The time (taken over) may be null: the provider stamps it. 1 on success; 0 when the
    // provider refused it or a class string is missing (nothing is sent then).
    virtual int OriginateEvent(uint32_t groupId, uint32_t eventGroupId, DmiAttributeValues* keys, int32_t type,
                               int32_t severity, DmiTimestamp* time, int32_t stateBased, int32_t stateKey,
                               int32_t system, int32_t subsystem, int32_t solution, const char* message,
                               const DmiOctetString* vendor) = 0;
};

// The (group id, attribute id) pairs a component serves, in insertion order.
class CIDirectInterfaceList {
public:
    // n 0 adds (groupId, 0), the whole group; a negative n adds nothing.
    void AddAccessData(uint32_t groupId, int n, const uint32_t* ids);
    // A new access-data list (default descriptor), or null when it cannot be made.
    DmiAccessDataList* build() const;
    size_t size() const { return m_pairs.size(); }
    const std::vector<DmiAccessData>& pairs() const { return m_pairs; }

private:
    std::vector<DmiAccessData> m_pairs;
};

class CIComponentFactory {
public:
    explicit CIComponentFactory(const char* name) : m_name(name ? name : "") {}
    virtual ~CIComponentFactory() = default;
    // The component start-up; an errStat value.
    virtual int Initialize() = 0;
    virtual int CreateComponent() { return 0; }
    const std::string& name() const { return m_name; }

    // The factories, in registration order (the baseboard's is registered by main).
    static void Register(CIComponentFactory* factory);
    static void UnregisterAll();
    static const std::vector<CIComponentFactory*>& list();

private:
    std::string m_name;
};

class CIManager {
public:
    CIManager();
    ~CIManager();
    static CIManager* GetCIManager() { return m_pciaThis; }
    // 1 without a factory, else the first non-zero factory result, else 0.
    int Initialize();
    void Add(CIComponent* component);
    void Remove(CIComponent* component);
    CIComponent* find(DmiId compId) const;

    static DmiErrorStatus CiGetAttribute(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData** r);
    static DmiErrorStatus CiGetNextAttribute(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                                             DmiAttributeData** r);
    static DmiErrorStatus CiSetAttribute(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData* v);
    static DmiErrorStatus CiReserveAttribute(DmiId c, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v);
    static DmiErrorStatus CiReleaseAttribute(DmiId c, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v);
    static DmiErrorStatus CiAddRow(DmiRowData* row);
    static DmiErrorStatus CiDeleteRow(DmiRowData* row);

private:
    static CIManager* m_pciaThis;
    std::vector<CIComponent*> m_components;  // a removed component's entry is nulled
};

class CIComponent : public CIGroupHost, public CIEvent {
public:
    CIComponent(const char* name, const char* defaultLanguage);
    ~CIComponent() override;

    void addGroup(const char* classString, CIGroup* group, const char* eventClassString) override;
    uint32_t classGroupId(const char* classString) const override { return GetGroupId(classString); }
    void ForceStore() override;
    void ForceFactoryDefaults() override;
    // Kept until JoinRetiredThreads, which the CI entry points call once they let go of the
    // component mutex (and the destructor, before the rows go).
    void RetireThread(std::unique_ptr<CIThread> thread) override;
    void JoinRetiredThreads();
    // Taken by the persistent-data timer: true once after ForceStore.
    bool TakeStoreRequest() { return m_storeRequested.exchange(false); }
    int OriginateEvent(uint32_t groupId, uint32_t eventGroupId, DmiAttributeValues* keys, int32_t type, int32_t severity,
                       DmiTimestamp* time, int32_t stateBased, int32_t stateKey, int32_t system, int32_t subsystem,
                       int32_t solution, const char* message, const DmiOctetString* vendor) override;
    virtual int PreCreateGroups() { return 1; }
    virtual void OnCreateGroups() {}
    virtual std::string GetDefaultMIFName() = 0;
    virtual bool InstallMIF(DmiHandle handle);
    virtual std::vector<std::string> GetDIMList() { return {}; }

    // The whole start-up; an errStat value.
    int CreateComponent();

    DmiId GetComponentId() const { return m_diComponentId; }
    bool GetGroupTable(uint32_t groupId, CIGroupTable*& table) const;
    // The group id of an exact class string (0 when the installed component lacks it).
    uint32_t GetGroupId(const char* classString) const;
    void GetDirectInterfaceList(CIDirectInterfaceList& list) const;
    const std::vector<std::pair<uint32_t, std::string>>& classList() const { return m_classList; }
    DmiHandle registration() const { return m_ciHandle; }

    DmiErrorStatus CiGetAttribute(DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData** r, int next);
    DmiErrorStatus CiSetAttribute(DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData* v);
    DmiErrorStatus CiReserveAttribute(DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v, bool release);
    DmiErrorStatus CiRowOperation(DmiRowData* row, bool add);

    // Called when a set changed a persisted value (the persistent-data timer restarts its count).
    void PersistentDataChanged();
    int persistentChanges() const { return m_persistChanges; }
    // Loads (0) or stores (1) the persisted values of every group table, table by table under the
    // component mutex; stops early while factory defaults are restored or the component goes.
    void PersistData(int action);
    // Applies the sets of the journal again (after the stored values were loaded, before the
    // component registers); the timer then stores them.
    void ReplayJournal();
    // Restores factory defaults on the factory-defaults thread; ignored while a restore runs.
    void RestoreFactoryDefaults();
    // The factory-defaults thread is done.
    void RestoreDone() { m_restoring.store(false); }
    bool restoring() const { return m_restoring.load(); }
    PersistentDataTimer* persistentDataTimer() const { return m_timer.get(); }
    // Registers the component again when the provider lost its registration; retried on the next
    // check when that fails.
    void CheckRegistration();
    CIMutex& mutex() { return m_mutex; }
    CIEventQueue& eventQueue() { return m_eventQueue; }
    int cookie() const { return static_cast<int>(reinterpret_cast<intptr_t>(this) & 0x7fffffff); }

protected:
    bool IsComponentInstalled();
    bool BuildGroupIdMap(DmiHandle handle);
    bool CreateGroups();
    bool RegisterWithServiceProvider();
    void UnregisterWithServiceProvider();

    std::atomic<bool> m_restoring{false};
    bool m_newArchive = false;
    std::string m_name, m_language;
    DmiId m_diComponentId = 0;
    std::vector<std::pair<uint32_t, std::string>> m_classList;
    DmiHandle m_ciHandle = 0;
    CIMutex m_mutex;
    CIEventQueue m_eventQueue;
    std::unique_ptr<CIEventThread> m_eventThread;
    CIMap m_cmGrpTblMap;
    std::vector<CIDIMObject*> m_modules;
    std::unique_ptr<PersistentDataTimer> m_timer;
    std::unique_ptr<CIFactDfltThd> m_factoryThread;
    std::unique_ptr<CIRegistrationWatch> m_registrationWatch;
    bool m_registered = false;  // a registration stood once: it is kept up
    bool m_retrySaid = false;   // the failed try after a loss is logged once
    std::mutex m_persistLock;  // one load or store pass at a time (taken before the component mutex)
    std::atomic<bool> m_destroying{false};
    std::atomic<int> m_persistChanges{0};
    std::atomic<bool> m_storeRequested{false};
    std::mutex m_retiredLock;
    std::vector<std::unique_ptr<CIThread>> m_retired;
};

inline constexpr char kBaseboardComponentName[] = "Orvik Corporation, Baseboard";
inline constexpr char kDefaultLanguage[] = "en|US|iso8859-1";

class CIBasebrdComponent : public CIComponent {
public:
    CIBasebrdComponent() : CIComponent(kBaseboardComponentName, kDefaultLanguage) {}
    // "$UXDMIPATH/basebrd.mif", or "./basebrd.mif" when UXDMIPATH is unset. A relative UXDMIPATH
    // counts as no MIF (empty): the administrator names the MIF folder by an absolute path.
    std::string GetDefaultMIFName() override;
    std::vector<std::string> GetDIMList() override { return {"libprobeio.so"}; }
    void OnCreateGroups() override;
};

class CIBasebrdCmpntFactory : public CIComponentFactory {
public:
    CIBasebrdCmpntFactory() : CIComponentFactory(kBaseboardComponentName) {}
    int Initialize() override;
};
