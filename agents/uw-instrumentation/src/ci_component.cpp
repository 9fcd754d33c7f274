/*
 * Starts a management component, answers the service provider's calls for it and keeps its
 * settings on disk. A factory creates the component, which loads its modules, finds or installs
 * its MIF, builds the group tables, loads stored values, replays the journal and only then
 * registers. From then on, provider calls enter through static manager functions, are routed by
 * component id and then by group id, and reach a group table under the component mutex. Accepted
 * sets go to the journal at once and to the archive later, when the timer asks for a store pass.
 * Shutdown undoes this in a fixed order.
 */
#include "ci_component.h"

#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "bbinst_timing.h"
#include "ci_archive.h"
#include "ci_journal.h"
#include "ci_persist.h"
#include "dim_wrapper.h"
#include "dmi/ci.h"
#include "dmi/status.h"
#include "dmi/util.h"
#include "base/syslog.h"

namespace {

// The list lives inside the function so that it is constructed on first use, which makes it usable
// even by code that registers a factory during static initialisation.
std::vector<CIComponentFactory*>& component_factories() {
    static std::vector<CIComponentFactory*> list;
    return list;
}

}  // namespace

const char* errstat_line(int errStat) {
    switch (errStat) {
    case BB_UP: return "Up and Running \n";
    case BB_NO_FACTORY: return "COmponent factory not found \n";
    case BB_REGISTER_FAILED: return "Failed to register with SP \n";
    case BB_INSTALL_FAILED: return "Failed to install MIF \n";
    case BB_GROUPS_FAILED: return "Failed to create groups \n";
    default: return "Failed to create groups \n";
    }
}

// ---- CIDirectInterfaceList -------------------------------------------------------------------------

void CIDirectInterfaceList::AddAccessData(uint32_t groupId, int n, const uint32_t* ids) {
    if (n < 0) return;
    // Null ids with a positive n count as the whole group too. With two ids 3 and 4, group 7
    // yields the pairs (7,3) and (7,4); with null ids it yields the single pair (7,0).
    if (n == 0 || !ids) {
        m_pairs.push_back({groupId, 0});
        return;
    }
    for (int i = 0; i < n; ++i) m_pairs.push_back({groupId, ids[i]});
}

// The caller owns the returned list and has to free it; RegisterWithServiceProvider does so by
// wrapping it in Owned.
DmiAccessDataList* CIDirectInterfaceList::build() const {
    DmiAccessDataList* l = DmiNewAccessDataList(static_cast<DmiUnsigned>(m_pairs.size()), nullptr, nullptr);
    if (!l) return nullptr;
    for (size_t i = 0; i < m_pairs.size(); ++i) l->list[i] = m_pairs[i];
    return l;
}

// ---- factories and the manager ---------------------------------------------------------------------

void CIComponentFactory::Register(CIComponentFactory* f) {
    if (f) component_factories().push_back(f);
}
// Only empties the list. The factories themselves are not deleted, so their owner must still end
// them.
void CIComponentFactory::UnregisterAll() { component_factories().clear(); }
const std::vector<CIComponentFactory*>& CIComponentFactory::list() { return component_factories(); }

// Null while no manager exists; the static entry points then find no component and answer
// CI_COMPONENT_NOT_FOUND.
CIManager* CIManager::m_pciaThis = nullptr;

CIManager::CIManager() { m_pciaThis = this; }

// Deleting a component makes its destructor call Remove on this manager, in the middle of the
// loop. That works because Remove nulls the entry instead of erasing it, so the iteration stays
// valid, and because m_pciaThis is cleared only after the last component is gone.
CIManager::~CIManager() {
    for (CIComponent* c : m_components) delete c;
    m_components.clear();
    m_pciaThis = nullptr;
}

// Stops at the first factory that fails, so the factories after it are not started. Components
// that earlier factories brought up stay with the manager until it is destroyed.
int CIManager::Initialize() {
    if (CIComponentFactory::list().empty()) return BB_NO_FACTORY;
    for (CIComponentFactory* f : CIComponentFactory::list())
        if (int rc = f->Initialize()) return rc;
    return BB_UP;
}

// Adding the same component twice has no effect. This matters because each new registration
// attempt after a loss comes through here again, and a second entry would be deleted twice.
void CIManager::Add(CIComponent* c) {
    for (CIComponent* e : m_components)
        if (e == c) return;
    m_components.push_back(c);
}

// Must not shrink the vector: the manager's destructor may be iterating over it when this is
// called.
void CIManager::Remove(CIComponent* c) {
    for (auto& e : m_components)
        if (e == c) e = nullptr;
}

CIComponent* CIManager::find(DmiId compId) const {
    for (CIComponent* c : m_components)
        if (c && c->GetComponentId() == compId) return c;
    return nullptr;
}

namespace {
// The provider is given plain function pointers without an object, so the entry points below get
// their component through the current manager and the component id.
CIComponent* component_of(DmiId compId) {
    CIManager* m = CIManager::GetCIManager();
    return m ? m->find(compId) : nullptr;
}
}  // namespace

DmiErrorStatus CIManager::CiGetAttribute(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                                         DmiAttributeData** r) {
    CIComponent* comp = component_of(c);
    return comp ? comp->CiGetAttribute(g, a, l, k, r, 0) : static_cast<DmiErrorStatus>(CI_COMPONENT_NOT_FOUND);
}
// Differs from CiGetAttribute only in the last argument: 1 asks the group table for the row after
// the given key, 0 for the row with that key.
DmiErrorStatus CIManager::CiGetNextAttribute(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                                             DmiAttributeData** r) {
    CIComponent* comp = component_of(c);
    return comp ? comp->CiGetAttribute(g, a, l, k, r, 1) : static_cast<DmiErrorStatus>(CI_COMPONENT_NOT_FOUND);
}
DmiErrorStatus CIManager::CiSetAttribute(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                                         DmiAttributeData* v) {
    CIComponent* comp = component_of(c);
    return comp ? comp->CiSetAttribute(g, a, l, k, v) : static_cast<DmiErrorStatus>(CI_COMPONENT_NOT_FOUND);
}
// Reserve and release share one component method; its last argument is false here and true for a
// release.
DmiErrorStatus CIManager::CiReserveAttribute(DmiId c, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v) {
    CIComponent* comp = component_of(c);
    return comp ? comp->CiReserveAttribute(g, a, k, v, false) : static_cast<DmiErrorStatus>(CI_COMPONENT_NOT_FOUND);
}
DmiErrorStatus CIManager::CiReleaseAttribute(DmiId c, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v) {
    CIComponent* comp = component_of(c);
    return comp ? comp->CiReserveAttribute(g, a, k, v, true) : static_cast<DmiErrorStatus>(CI_COMPONENT_NOT_FOUND);
}
// A null row is turned away here as an unknown component, so CiRowOperation can read the row
// without testing it.
DmiErrorStatus CIManager::CiAddRow(DmiRowData* row) {
    CIComponent* comp = row ? component_of(row->compId) : nullptr;
    return comp ? comp->CiRowOperation(row, true) : static_cast<DmiErrorStatus>(CI_COMPONENT_NOT_FOUND);
}
DmiErrorStatus CIManager::CiDeleteRow(DmiRowData* row) {
    CIComponent* comp = row ? component_of(row->compId) : nullptr;
    return comp ? comp->CiRowOperation(row, false) : static_cast<DmiErrorStatus>(CI_COMPONENT_NOT_FOUND);
}

// ---- CIComponent -----------------------------------------------------------------------------------

CIComponent::CIComponent(const char* name, const char* language) : m_name(name), m_language(language) {}

CIComponent::~CIComponent() {
    // No restore runs any more, and no timer stores behind our back; then the changes that still
    // wait for their store are stored now, so that a shutdown loses none of them.
    m_registrationWatch.reset();
    m_factoryThread.reset();
    if (m_timer) {
        m_timer->Stop();
        if (m_timer->TakePending()) PersistData(1);
        m_timer.reset();
    }
    // Has to follow the final store above: PersistData leaves its loop before the next table once
    // this flag is set, so setting it earlier would lose the pending changes.
    m_destroying = true;
    m_eventThread.reset();  // stopped first: it polls the rows
    JoinRetiredThreads();
    UnregisterWithServiceProvider();
    // The map holds untyped pointers, so the cast is needed for the table's destructor to run.
    // Modules are released only after the tables, because rows fill their values from them.
    for (auto& [id, table] : m_cmGrpTblMap.entries()) delete static_cast<CIGroupTable*>(table);
    m_cmGrpTblMap.RemoveAll();
    for (CIDIMObject* m : m_modules) m->Release();
    m_modules.clear();
}

// Takes ownership of the group in every case. An unknown class deletes it, so a caller must not
// use the pointer afterwards unless it knows that the class is installed. Several groups may share
// one class; the first creates the table and later ones join it.
void CIComponent::addGroup(const char* classString, CIGroup* group, const char* eventClassString) {
    if (!group) return;
    const uint32_t id = GetGroupId(classString);
    if (id == 0) {
        delete group;  // a class the installed component lacks: not served
        return;
    }
    group->m_groupId = id;
    void*& slot = m_cmGrpTblMap[id];
    if (!slot) slot = new CIGroupTable(id);
    static_cast<CIGroupTable*>(slot)->AddGroup(group);
    group->oper(CIGroup::OPER_SETCOMPONENT, 0, static_cast<CIGroupHost*>(this));
    // An event class that the component lacks gives id 0, and the group is then served but not
    // polled for events.
    if (eventClassString) group->m_eventGroupId = GetGroupId(eventClassString);
    // Rows whose EventGeneration group the component has are polled for events.
    if (group->m_eventGroupId) {
        // Created with the first group that needs it but not started here; CreateComponent starts
        // it after registration. A component without event groups therefore has no event thread.
        if (!m_eventThread) m_eventThread = std::make_unique<CIEventThread>(this, &m_mutex);
        m_eventThread->AddGroup(group);
    }
}

// Leaves the output argument untouched when the group is unknown, so callers must test the result
// first.
bool CIComponent::GetGroupTable(uint32_t groupId, CIGroupTable*& table) const {
    void* v = nullptr;
    if (!m_cmGrpTblMap.Lookup(groupId, v)) return false;
    table = static_cast<CIGroupTable*>(v);
    return true;
}

uint32_t CIComponent::GetGroupId(const char* classString) const {
    if (!classString) return 0;
    for (const auto& [id, cls] : m_classList)
        if (cls == classString) return id;
    return 0;
}

void CIComponent::GetDirectInterfaceList(CIDirectInterfaceList& list) const {
    for (auto& [id, v] : m_cmGrpTblMap.entries()) {
        const uint32_t* ids = nullptr;
        const int n = static_cast<CIGroupTable*>(v)->GetDirectInterfaceList(&ids);
        list.AddAccessData(id, n, ids);
    }
}

bool CIComponent::InstallMIF(DmiHandle handle) {
    return install_mif_file(handle, GetDefaultMIFName(), &m_diComponentId);
}

// Does more than ask: it looks the component up by name, installs the MIF when the name is not
// found, and then reads the class list. A false result can thus also mean that the provider could
// not be reached. The handle opened here is a temporary one, closed on each path, and is separate
// from m_ciHandle.
bool CIComponent::IsComponentInstalled() {
    DmiHandle h = 0;
    if (::DmiRegister(&h)) return false;
    DmiComponentList* list = nullptr;
    if (::DmiListComponents(h, DMI_FIRST, 0, 0, 0, 1, &list)) {
        ::DmiUnregister(h);
        return false;
    }
    rwd::dmi::Owned<DmiComponentList> l(list);
    for (DmiUnsigned i = 0; list && i < list->size; ++i) {
        const DmiString* n = list->list[i].name;
        // Exact and case-sensitive; the provider's names count their zero.
        if (n && rwd::dmi::text_of(n) == m_name) {
            m_diComponentId = list->list[i].id;
            break;
        }
    }
    // Id 0 stands for "not found yet"; a successful install fills in the new id, which
    // BuildGroupIdMap needs next.
    if (m_diComponentId == 0 && !InstallMIF(h)) {
        ::DmiUnregister(h);
        return false;
    }
    const bool mapped = BuildGroupIdMap(h);
    ::DmiUnregister(h);
    return mapped;
}

// Succeeds even when no usable class was found; CreateGroups is what rejects an empty list, so
// that case ends as BB_GROUPS_FAILED and not as BB_INSTALL_FAILED.
bool CIComponent::BuildGroupIdMap(DmiHandle h) {
    DmiClassNameList* list = nullptr;
    if (::DmiListClassNames(h, 0, m_diComponentId, &list)) return false;
    rwd::dmi::Owned<DmiClassNameList> l(list);
    m_classList.clear();
    for (DmiUnsigned i = 0; list && i < list->size; ++i) {
        const DmiString* c = list->list[i].className;
        if (!c || !c->body || c->size == 0) continue;
        // Only zero-terminated class strings whose size counts the zero are taken.
        if (std::strlen(c->body) + 1 != c->size) continue;
        m_classList.emplace_back(list->list[i].id, std::string(c->body));
    }
    return true;
}

bool CIComponent::CreateGroups() {
    if (m_classList.empty()) return false;
    PreCreateGroups();
    // The timer must exist before the journal is replayed, since the replay reports its changes
    // through PersistentDataChanged, which skips the restart when there is no timer.
    if (!m_timer) {
        m_timer = std::make_unique<PersistentDataTimer>(this, bbinst_timing().tick_ms, bbinst_timing().store_ticks);
        m_timer->Start();
    }
    // Classes without a matching factory are passed over without an error, so an installed MIF may
    // describe more groups than are served.
    for (const auto& [id, cls] : m_classList)
        if (CIGroupFactory* f = CIGroupFactory::find(cls.c_str()))
            f->initialize(this, cookie());
    OnCreateGroups();
    // The values a manager set before, then, for a new archive, every value stored at once (and
    // the values of an old-format archive carried over).
    PersistData(0);
    // Must follow the load: journalled sets are newer than the archive, and loading afterwards
    // would overwrite them with older values.
    ReplayJournal();
    // The load pass above set this flag from the archive. When PurgeData reports true, the values
    // are loaded once more.
    if (m_newArchive) {
        PersistData(1);
        m_newArchive = false;
        if (CIMIFArchive::archive().PurgeData()) PersistData(0);
    }
    return true;
}

// Locks are taken in the order m_persistLock, then m_mutex. Code holding the component mutex must
// not call this, or two threads could wait for each other; that is also why the entry points
// report changes only after unlocking.
void CIComponent::PersistData(int action) {
    std::lock_guard pass(m_persistLock);
    CIMIFArchive& archive = CIMIFArchive::archive();
    archive.SetActionFlag(action);
    if (!archive.Open()) return;
    // Refreshed on each pass that opens the archive, store passes included, which is why
    // CreateGroups clears it itself after the first store.
    m_newArchive = archive.NeedsStore();
    // Every set journalled so far was applied to its row before it was journalled, so a store
    // pass that runs through every table holds it.
    const uint64_t mark = action == 1 ? CISetJournal::journal().Mark() : 0;
    const uint32_t gap = bbinst_timing().table_gap_ms;
    bool first = true, whole = true;
    for (auto& [id, table] : m_cmGrpTblMap.entries()) {
        // Tested between tables, so a table that has been started is finished before the pass
        // gives up.
        if (m_restoring.load() || m_destroying.load()) {
            whole = false;
            break;
        }
        // Sleeps without the component mutex so that provider calls can get in between tables.
        // Five tables mean four pauses; a gap of 0 means none.
        if (!first && gap) Sleep(static_cast<DWORD>(gap));
        first = false;
        m_mutex.Lock();
        static_cast<CIGroupTable*>(table)->persistData(&archive);
        m_mutex.Unlock();
        JoinRetiredThreads();
    }
    // An interrupted pass may have left tables unwritten, so its journal entries are kept; folding
    // them then would lose sets already answered as accepted.
    if (action == 1 && whole) CISetJournal::journal().Fold(mark);
}

void CIComponent::ReplayJournal() {
    std::vector<CISetJournal::Entry> sets = CISetJournal::journal().Read();
    if (sets.empty()) return;
    int applied = 0;
    m_mutex.Lock();
    for (CISetJournal::Entry& e : sets) {
        CIGroupTable* t = nullptr;
        // A set for a group that is no longer served is skipped but still counts in the total:
        // three entries with one such group log at most "Applied 2 of 3".
        if (!GetGroupTable(e.group, t)) continue;
        // As the manager's set: through the row to the module.
        if (t->SetAttribute(e.value->id, e.value.get(), e.keys.get(), nullptr) == DMIERR_PERSIST_DATA_CHANGED) ++applied;
    }
    m_mutex.Unlock();
    JoinRetiredThreads();
    uw::syslog(LOG_INFO, "Applied %d of %d journalled sets \n", applied, static_cast<int>(sets.size()));
    // The timer stores them with the next batch, which folds them out of the journal.
    PersistentDataChanged();
}

void CIComponent::RestoreFactoryDefaults() {
    // The exchange tests and sets in one step, so of two simultaneous requests only one goes on.
    // The flag also makes a running PersistData stop at the next table, and it stays set until
    // RestoreDone.
    if (m_restoring.exchange(true)) return;  // one runs already
    if (m_timer) m_timer->resetTimer();
    // A request that cannot reach the thread must not leave the flag set: that would stop every
    // later store.
    if (!m_factoryThread || !m_factoryThread->Resume()) m_restoring.store(false);
}

bool CIComponent::RegisterWithServiceProvider() {
    CIManager* manager = CIManager::GetCIManager();
    if (!manager || m_diComponentId == 0) return false;
    // Comes before DmiRegisterCi because the provider may call as soon as it knows the component,
    // and the entry points find it only through the manager.
    manager->Add(this);
    CIDirectInterfaceList access;
    GetDirectInterfaceList(access);
    rwd::dmi::Owned<DmiAccessDataList> list(access.build());
    // A failed registration leaves the component the manager's: it is ended with the manager (or by
    // its factory at a failed start), also while the provider is away.
    if (!list) return false;
    DmiRegisterInfo info{};
    info.componentId = m_diComponentId;
    info.ciGetAttribute = &CIManager::CiGetAttribute;
    info.ciGetNextAttribute = &CIManager::CiGetNextAttribute;
    info.ciReserveAttribute = &CIManager::CiReserveAttribute;
    info.ciReleaseAttribute = &CIManager::CiReleaseAttribute;
    info.ciSetAttribute = &CIManager::CiSetAttribute;
    info.ciAddRow = &CIManager::CiAddRow;
    info.ciDeleteRow = &CIManager::CiDeleteRow;
    info.accessData = list.get();
    DmiString* level = nullptr;
    const DmiErrorStatus st = DmiRegisterCi(&info, &m_ciHandle, &level);
    rwd::dmi::Owned<DmiString> lv(level);
    if (st) {
        // A zero handle means "not registered" throughout; CheckRegistration and
        // UnregisterWithServiceProvider both rely on it.
        m_ciHandle = 0;
        return false;
    }
    return true;
}

// May be called again or without a registration: the handle is zeroed after use, and Remove
// ignores a component it does not hold.
void CIComponent::UnregisterWithServiceProvider() {
    if (m_ciHandle) DmiUnregisterCi(m_ciHandle);
    m_ciHandle = 0;
    if (CIManager* m = CIManager::GetCIManager()) m->Remove(this);
}

// The order matters: the class list must be read before groups are made, and the tables must be
// filled before the access list is built for registration. An early return leaves a half-started
// component, which the factory deletes.
int CIComponent::CreateComponent() {
    for (const std::string& name : GetDIMList()) {
        CIDIMObject* o = CIDIMFactory::GetDIMFactory().CreateDIM(name.c_str());
        // A module that cannot be created or initialised is dropped and the start goes on without
        // it.
        if (!o) continue;
        if (o->LoadAndInitDIM(cookie(), &m_eventQueue, &CIEventQueue::push))
            m_modules.push_back(o);
        else
            o->Release();
    }
    if (!IsComponentInstalled()) return BB_INSTALL_FAILED;
    if (!CreateGroups()) return BB_GROUPS_FAILED;
    if (!RegisterWithServiceProvider()) return BB_REGISTER_FAILED;
    if (m_eventThread) m_eventThread->Start();
    m_factoryThread = std::make_unique<CIFactDfltThd>(this, &m_cmGrpTblMap, &m_mutex);
    m_factoryThread->Start();
    // Set before the watch starts, since CheckRegistration does nothing until this is true.
    m_registered = true;
    m_registrationWatch = std::make_unique<CIRegistrationWatch>(this, bbinst_timing().tick_ms);
    m_registrationWatch->Start();
    return BB_UP;
}

// A live registration returns at once. After a loss, the first check logs it, drops the old handle
// and tries again. If that fails, one warning is logged and later checks retry silently until one
// succeeds; the next loss clears m_retrySaid, so its first failure is logged again.
void CIComponent::CheckRegistration() {
    if (!m_registered || (m_ciHandle && rwd::dmi::ci::registration_alive(m_ciHandle))) return;
    if (m_ciHandle) {
        DmiUnregisterCi(m_ciHandle);  // the dead registration's connection and threads go
        m_ciHandle = 0;
        uw::syslog(LOG_WARNING, "Lost the registration with SP \n");
        m_retrySaid = false;
    }
    if (RegisterWithServiceProvider()) {
        uw::syslog(LOG_INFO, "Registered with SP again \n");
    } else if (!m_retrySaid) {
        uw::syslog(LOG_WARNING, "Could not register with SP, trying again \n");
        m_retrySaid = true;
    }
}

DmiErrorStatus CIComponent::CiGetAttribute(DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                                           DmiAttributeData** r, int next) {
    CIGroupTable* t = nullptr;
    if (!GetGroupTable(g, t)) return CI_GROUP_NOT_FOUND;
    // Gets run under the component mutex too: rows fill call-local values from the module, and
    // some rows keep state that sets and the event thread change.
    m_mutex.Lock();
    const int rc = t->GetAttribute(a, r, k, next, l);
    m_mutex.Unlock();
    return static_cast<DmiErrorStatus>(rc);
}

DmiErrorStatus CIComponent::CiSetAttribute(DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData* v) {
    CIGroupTable* t = nullptr;
    if (!GetGroupTable(g, t)) return CI_GROUP_NOT_FOUND;
    m_mutex.Lock();
    int rc = t->SetAttribute(a, v, k, l);
    // An accepted set of a persisted value is durable before it is answered; it is journalled under
    // the mutex, so the journal holds the sets in the order the rows took them.
    if (rc == DMIERR_PERSIST_DATA_CHANGED && v) CISetJournal::journal().Append(g, v->id, k, v);
    m_mutex.Unlock();
    JoinRetiredThreads();  // before the answer: what they still send has reached the module
    // This code is internal news that a stored value changed, and the provider gets CI_OK in its
    // place. The timer is told only now, with the mutex released.
    if (rc == DMIERR_PERSIST_DATA_CHANGED) {
        PersistentDataChanged();
        rc = CI_OK;
    }
    return static_cast<DmiErrorStatus>(rc);
}

DmiErrorStatus CIComponent::CiReserveAttribute(DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v,
                                               bool release) {
    CIGroupTable* t = nullptr;
    if (!GetGroupTable(g, t)) return CI_GROUP_NOT_FOUND;
    m_mutex.Lock();
    int rc = release ? t->ReleaseAttribute(a, k, v) : t->ReserveAttribute(a, k, v);
    m_mutex.Unlock();
    // Handled as in CiSetAttribute, except that nothing is journalled: such a change becomes
    // durable only with the next store pass.
    if (rc == DMIERR_PERSIST_DATA_CHANGED) {
        PersistentDataChanged();
        rc = CI_OK;
    }
    return static_cast<DmiErrorStatus>(rc);
}

DmiErrorStatus CIComponent::CiRowOperation(DmiRowData* row, bool add) {
    CIGroupTable* t = nullptr;
    if (!GetGroupTable(row->groupId, t)) return CI_GROUP_NOT_FOUND;
    m_mutex.Lock();
    const int rc = add ? t->AddRow(row) : t->DeleteRow(row);
    m_mutex.Unlock();
    return static_cast<DmiErrorStatus>(rc);
}

int CIComponent::OriginateEvent(uint32_t groupId, uint32_t eventGroupId, DmiAttributeValues* keys, int32_t type,
                                int32_t severity, DmiTimestamp* time, int32_t stateBased, int32_t stateKey,
                                int32_t system, int32_t subsystem, int32_t solution, const char* message,
                                const DmiOctetString* vendor) {
    // Both arguments are owned from here on, so the early returns below free them; the raw keys
    // pointer is still used for the tests that follow.
    rwd::dmi::Owned<DmiAttributeValues> key_list(keys);
    rwd::dmi::Owned<DmiTimestamp> stamp(time);
    auto class_of = [&](uint32_t id) -> const std::string* {
        for (const auto& [gid, cls] : m_classList)
            if (gid == id) return &cls;
        return nullptr;
    };
    const std::string* own = class_of(groupId);
    const std::string* ev = class_of(eventGroupId);
    if (!own || !ev) return 0;  // nothing is sent, and that is no success
    // Must equal the number of values filled in below, because n indexes the list without a bounds
    // check. With keys and a message but no vendor data and solution 0 it is 7+1+1 = 9, filled as
    // ids 1 to 7, 9 and 10. A new optional value needs a term here as well.
    const DmiUnsigned count = 7 + (keys ? 1 : 0) + (message ? 1 : 0) + (vendor ? 1 : 0) + (solution ? 1 : 0);
    rwd::dmi::Owned<DmiMultiRowData> rows(DmiNewMultiRowData(keys ? 2 : 1, nullptr, nullptr));
    if (!rows) return 0;
    DmiRowData& r1 = rows->list[0];
    r1.compId = m_diComponentId;
    r1.groupId = eventGroupId;
    r1.className = DmiNewString(ev->c_str(), nullptr, nullptr);
    r1.keyList = DmiNewAttributeValues(1, nullptr, nullptr);
    r1.values = DmiNewAttributeValues(count, nullptr, nullptr);
    if (!r1.className || !r1.keyList || !r1.values) return 0;
    // The event row is keyed by the class string of the originating group, and the same string is
    // repeated below as value 5.
    r1.keyList->list[0].id = 5;
    r1.keyList->list[0].data.type = MIF_DISPLAYSTRING;
    r1.keyList->list[0].data.value.string = DmiNewString(own->c_str(), nullptr, nullptr);
    DmiUnsigned n = 0;
    auto integer = [&](uint32_t id, int32_t v) {
        DmiAttributeData& a = r1.values->list[n++];
        a.id = id;
        a.data.type = MIF_INTEGER;
        a.data.value.integer = v;
    };
    integer(1, type);
    integer(2, severity);
    integer(3, stateBased);
    integer(4, stateKey);
    {
        DmiAttributeData& a = r1.values->list[n++];
        a.id = 5;
        a.data.type = MIF_DISPLAYSTRING;
        a.data.value.string = DmiNewString(own->c_str(), nullptr, nullptr);
    }
    integer(6, system);
    integer(7, subsystem);
    // A solution of 0 counts as absent and is left out, in step with the count above.
    if (solution) integer(8, solution);
    if (keys) integer(9, 1);
    if (message) {
        DmiAttributeData& a = r1.values->list[n++];
        a.id = 10;
        a.data.type = MIF_DISPLAYSTRING;
        a.data.value.string = DmiNewString(message, nullptr, nullptr);
    }
    if (vendor) {
        DmiAttributeData& a = r1.values->list[n++];
        a.id = 11;
        a.data.type = MIF_OCTETSTRING;
        a.data.value.octetstring = DmiNewOctetString(vendor->size, vendor->body, nullptr, nullptr);
    }
    if (keys) {
        DmiRowData& r2 = rows->list[1];
        r2.compId = m_diComponentId;
        r2.groupId = groupId;
        r2.className = DmiNewString(own->c_str(), nullptr, nullptr);
        // Ownership moves to the row list, which now frees the keys; keeping them in key_list as
        // well would free them twice.
        r2.keyList = key_list.release();
    }
    rwd::dmi::Owned<DmiString> language(DmiNewString(m_language.c_str(), nullptr, nullptr));
    const DmiErrorStatus st = DmiOriginateEvent(m_diComponentId, language.get(), stamp.get(), rows.get());
    if (st) uw::syslog(LOG_WARNING, "Error(%d) DmiOriginateEvent()\n", static_cast<int>(st));
    return st == DMIERR_NO_ERROR ? 1 : 0;
}

void CIComponent::PersistentDataChanged() {
    m_persistChanges.fetch_add(1);
    if (m_timer) m_timer->resetTimer();
}

// Stores nothing itself. The request is set before the timer is restarted, so the timer finds it
// when it next calls TakeStoreRequest.
void CIComponent::ForceStore() {
    m_storeRequested.store(true);
    PersistentDataChanged();
}

// Asked for inside a manager's set: the factory-defaults thread does the work, table by table, so
// that the set answers at once and no store runs half-way through the restore.
void CIComponent::ForceFactoryDefaults() { RestoreFactoryDefaults(); }

// Only queues the thread. Destroying it here would wait for its body, and a caller holding the
// component mutex would wait forever if that body needed the same mutex.
void CIComponent::RetireThread(std::unique_ptr<CIThread> thread) {
    if (!thread) return;
    std::lock_guard lock(m_retiredLock);
    m_retired.push_back(std::move(thread));
}

// Call it without the component mutex. The list is swapped out under its own lock and emptied
// after that lock is released, so RetireThread is not blocked during the waits.
void CIComponent::JoinRetiredThreads() {
    std::vector<std::unique_ptr<CIThread>> retired;
    {
        std::lock_guard lock(m_retiredLock);
        retired.swap(m_retired);
    }
    retired.clear();  // each one's destructor waits for its body to end
}

// ---- the baseboard ---------------------------------------------------------------------------------

std::string CIBasebrdComponent::GetDefaultMIFName() { return daemon_mif_path("basebrd.mif"); }

// Runs after the loop over the class list and asks for this factory by name, so it is reached even
// if the installed component does not list that class.
void CIBasebrdComponent::OnCreateGroups() {
    if (CIGroupFactory* f = CIGroupFactory::find("Orvik|Inventory"))
        f->initialize(this, cookie());
}

// On success the pointer is not kept, because registration already handed the component to the
// manager. On failure, the component's destructor takes it out of the manager, so it is not
// deleted a second time there.
int CIBasebrdCmpntFactory::Initialize() {
    auto* c = new CIBasebrdComponent();
    const int rc = c->CreateComponent();
    if (rc) {
        delete c;
        return rc;
    }
    return BB_UP;
}
