/*
 * Loads instrumentation modules from shared libraries and wraps each API table they offer in an
 * object that can be found in a list or by its handle. CreateDIM keeps one reference-counted
 * object per file name. LoadAndInitDIM gets the table list from the module's entry function, and
 * addDIMs makes the wrappers and passes their handles to the module's register function. The last
 * Release takes all of this down again before the library is unloaded. The wrapper list and the
 * handle map are shared by the process and are changed under g_wrappers_m.
 */
#include "dim_wrapper.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/module.h"
#include "base/syslog.h"

namespace {

std::mutex g_wrappers_m;
// Built at first use, so the list exists even when another file's static initialiser asks for it.
std::vector<DIMwrapperBase*>& wrappers() {
    static std::vector<DIMwrapperBase*> list;
    return list;
}
std::map<uint32_t, DIMwrapperBase*>& handles() {
    static std::map<uint32_t, DIMwrapperBase*> map;
    return map;
}
// Taken under g_wrappers_m. Counting starts at 1, so the 0 left in the entry of an unknown type is
// not the handle of a wrapper.
uint32_t g_next_handle = 1;

DIMwrapperBase* make_wrapper(int apiType, void* table) {
    switch (apiType) {
    case 1: return new DIMwrapperSensor(table);
    case 2: return new DIMwrapperMemory(table);
    case 3: return new DIMwrapperProcessor(table);
    case 4: return new DIMwrapperBios(table);
    case 5: return new DIMwrapperCache(table);
    case 6: return new DIMwrapperSystemSecurity(table);
    case 7: return new DIMwrapperSystemControl(table);
    case 8: return new DIMwrapperEventLog(table);
    case 9: return new DIMwrapperInventory(table);
    case 10: return new DIMwrapperSystemSlots(table);
    case 11: return new DIMwrapperPowerSupply(table);
    case 12: return new DIMwrapperPhysicalContainer(table);
    case 13: return new DIMwrapperMemoryArrayMappedAddress(table);
    case 14: return new DIMwrapperMemoryDeviceMappedAddress(table);
    case 15: return new DIMwrapperOperatingSystem(table);
    case 16: return new DIMwrapperSerialPorts(table);
    case 17: return new DIMwrapperParallelPorts(table);
    case 18: return new DIMwrapperKeyboard(table);
    case 19: return new DIMwrapperMouse(table);
    case 20: return new DIMwrapperVideo(table);
    case 21: return new DIMwrapperVideoBios(table);
    case 22: return new DIMwrapperStatusDisplay(table);
    default: return nullptr;
    }
}

}  // namespace

// Takes g_wrappers_m itself, so a wrapper must not be deleted by code that already holds it.
DIMwrapperBase::~DIMwrapperBase() {
    std::lock_guard lock(g_wrappers_m);
    auto& l = wrappers();
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
    handles().erase(m_handle);
}

int DIMwrapperBase::addDIMs(int count, const DriverApiStruct* list, int moduleIndex, int owner, DimRegisterFn reg,
                            CIEventQueue* queue, EVENT_BASED_API_CLASS* entries, DimEventCallback callback) {
    if (entries && count > 0) std::memset(entries, 0, sizeof(EVENT_BASED_API_CLASS) * static_cast<size_t>(count));
    int ordinal = 0;
    // Goes backwards because each wrapper is put at the front of the list, which leaves them in
    // the module's own order, ahead of modules added earlier. The ordinals run the other way: of
    // three known entries, entry 2 gets ordinal 0 and entry 0 gets 2. A skipped type uses up no
    // ordinal.
    for (int i = count - 1; list && i >= 0; --i) {
        DIMwrapperBase* w = make_wrapper(list[i].apiType, list[i].table);
        if (!w) continue;  // a type the daemon does not know
        w->m_moduleIndex = moduleIndex;
        w->m_ordinal = ordinal++;
        w->m_queue = queue;
        w->m_apiType = list[i].apiType;
        w->m_owner = owner;
        {
            std::lock_guard lock(g_wrappers_m);
            w->m_handle = g_next_handle++;
            handles()[w->m_handle] = w;
            auto& l = wrappers();
            l.insert(l.begin(), w);
        }
        // Stored at the table's own position i, so the module can match each entry with its list
        // even where unknown types leave zeroed ones.
        if (entries) entries[i] = {list[i].apiType, w, w->m_handle};
    }
    return reg ? reg(entries, count, callback) : 0;
}

namespace {
void delete_wrappers(bool (*match)(const DIMwrapperBase*, int), int moduleIndex) {
    // Collected first and deleted after the lock is released: the destructor locks the same mutex
    // and erases from the list being walked here.
    std::vector<DIMwrapperBase*> doomed;
    {
        std::lock_guard lock(g_wrappers_m);
        for (DIMwrapperBase* w : wrappers())
            if (match(w, moduleIndex)) doomed.push_back(w);
    }
    for (DIMwrapperBase* w : doomed) delete w;
}
}  // namespace

void DIMwrapperBase::deleteAll() {
    delete_wrappers([](const DIMwrapperBase*, int) { return true; }, 0);
}

void DIMwrapperBase::deleteModule(int moduleIndex) {
    delete_wrappers([](const DIMwrapperBase* w, int m) { return w->moduleIndex() == m; }, moduleIndex);
}

const std::vector<DIMwrapperBase*>& DIMwrapperBase::wrapperList() { return wrappers(); }

DIMwrapperBase* DIMwrapperBase::fromHandle(uint32_t handle) {
    std::lock_guard lock(g_wrappers_m);
    auto it = handles().find(handle);
    return it == handles().end() ? nullptr : it->second;
}

// ---- module objects --------------------------------------------------------------------------------

CIDIMObject::~CIDIMObject() = default;

int CIDIMObject::LoadAndInitDIM(int owner, CIEventQueue* queue, DimEventCallback callback) {
    DriverApiStruct* list = nullptr;
    int count = 0;
    if (!LoadDIM(&list, count) || count < 0 || (count > 0 && !list)) return 0;
    m_entryCount = count;
    // A member rather than a local, because Release passes the same entries to the module's
    // unregister function.
    m_entries.assign(static_cast<size_t>(count), EVENT_BASED_API_CLASS{});
    DIMwrapperBase::addDIMs(count, list, m_index, owner, m_register, queue, m_entries.data(), callback);
    return 1;
}

int CIDIMObject::Release() {
    if (--m_refCount > 0) return m_refCount;
    // Forgotten first, so that CreateDIM no longer hands out this object. Cleanup and unregister
    // are the module's own functions and the wrappers hold its tables, so all three steps come
    // before UnloadDIM. After a return of 0 the object is gone and the caller must not use it.
    CIDIMFactory::GetDIMFactory().Forget(this);
    if (m_cleanup) m_cleanup();
    if (m_unregister) m_unregister(m_entries.data(), m_entryCount);
    m_entries.clear();
    DIMwrapperBase::deleteModule(m_index);
    UnloadDIM();
    delete this;
    return 0;
}

std::string GetInitProcName(const char* fileName) {
    if (!fileName) return {};
    std::string rest(fileName);
    if (rest.size() < 3 + 1 + 3) return {};  // a prefix, at least one character and ".so"
    rest.erase(0, 3);
    // Upper-cases all but the last three characters, so that the case-sensitive search below finds
    // the extension and not an "so" in the name. "libsome.so" becomes "some.so", then "SOME.so";
    // "so" is found at 5, the text is cut to 4 characters and the result is "SOMECiGetApiInfo".
    for (size_t i = 0; i + 3 < rest.size(); ++i)
        rest[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[i])));
    const size_t ext = rest.find("so");
    if (ext != std::string::npos) {
        if (ext == 0) return {};  // nothing before the extension
        rest.resize(ext - 1);     // the dot goes too
    }
    if (rest.empty()) return {};
    return rest + "CiGetApiInfo";
}

int CIUXDIMObject::LoadDIM(DriverApiStruct** list, int& count) {
    const std::string entry = GetInitProcName(m_name.c_str());
    if (entry.empty()) return 0;
    HMODULE h = LoadLibrary(m_name.c_str());
    if (!h) {
        uw::syslog(LOG_WARNING, "Could not load DIM %s", m_name.c_str());
        return 0;
    }
    // Kept before the entry function is looked up, so UnloadDIM still frees the library at Release
    // when the lookup or the call fails.
    m_library = h;
    auto fn = reinterpret_cast<DimGetApiInfoFn>(reinterpret_cast<void*>(GetProcAddress(h, entry.c_str())));
    if (!fn) return 0;
    // The module writes its cleanup through the owner pointer at offset 0: it is handed the address of
    // the cleanup slot itself (the object's own first bytes hold its virtual table).
    return fn(list, &count, &m_register, &m_unregister, reinterpret_cast<CIDIMObject*>(&m_cleanup)) == 0 ? 1 : 0;
}

void CIUXDIMObject::UnloadDIM() {
    if (m_library) FreeLibrary(static_cast<HMODULE>(m_library));
    // Cleared so that a second call does not free the library twice.
    m_library = nullptr;
}

CIDIMFactory& CIDIMFactory::GetDIMFactory() {
    static CIDIMFactory factory;
    return factory;
}

CIDIMObject* CIDIMFactory::CreateDIM(const char* name) {
    if (!name) return nullptr;
    for (CIDIMObject* o : m_objects)
        if (o && o->name() == name) {
            // Each CreateDIM adds a reference, for a known name as for a new one, and so needs its
            // own Release.
            o->AddRef();
            return o;
        }
    // Forget does not lower m_count, so a new module does not get the index of an earlier one and
    // deleteModule removes only the wrappers of the module being released.
    auto* o = new CIUXDIMObject(++m_count, name);
    m_objects.push_back(o);
    o->AddRef();
    return o;
}

void CIDIMFactory::Forget(CIDIMObject* object) {
    // The slot is set to null and not erased, which is why CreateDIM tests each pointer before it
    // compares names.
    for (auto& o : m_objects)
        if (o == object) o = nullptr;
}
