// Device rows' dependents: the FRU row and the Operational State row of every device row, and the
// inventory items of the module served as further FRU rows.
#pragma once

#include "ci_group.h"
#include "probeio/probeio.h"

class CIFru;
class CIOpstate;
class DIMwrapperBase;

inline constexpr char kFruClass[] = "DMTF|FRU|002";
inline constexpr char kOpstateClass[] = "DMTF|Operational State|002";
inline constexpr char kInventoryClass[] = "Orvik|Inventory";
// The FRU rows' attribute 12.
inline constexpr char kFruWebAddress[] = "http://www.orvik.example/support";

// A device row: after it was added to its group, addDependentGroups makes its FRU and Operational
// State rows (each only when the installed component has that class).
class CIDeviceGroupBase : public CIDeviceGroup {
public:
    void addDependentGroups(CIGroupHost* host);
    int32_t getFRUindex() const;
    int32_t getOpstateIndex() const;
    CIOpstate* opstate() const { return m_opstate; }

protected:
    CIFru* m_fru = nullptr;
    CIOpstate* m_opstate = nullptr;
};

class CIFru : public CIGroup {
public:
    CIFru(int32_t index, CIDeviceGroup* device);
    int oper(OPER op, uint32_t attributeId, void* data) override;
    // Asks the device; without one (or when it has none) "Unknown" for items 1-3 and "0" for 4-6.
    int getFRUdata(DIM_FRU_DATA* fru);
    int32_t getIndex() const { return m_index.value(); }
    void setDevGroup(int32_t groupId) { m_devGroup.loadDirect(groupId, 0); }

private:
    CIDeviceGroup* m_device;
    CIAttributeInteger m_index{1}, m_devGroup{2};
    CIAttributeDate m_warrantyStart{9};
    CIAttributeInteger m_warrantyDuration{10};
};

class CIOpstate : public CIGroup {
public:
    enum ErrorStatus { ES_OK = 3, ES_NONCRITICAL = 4, ES_CRITICAL = 5, ES_NONRECOVERABLE = 6 };
    explicit CIOpstate(int32_t index);
    int oper(OPER op, uint32_t attributeId, void* data) override;
    // With a count, first counts the event by severity (4 warning, 5 major, 6 fatal); then the status.
    void SetCurrErrStatus(int status, int count);
    void SetDeviceGroupIndex(uint32_t groupId) { m_attrs[1].loadDirect(static_cast<int32_t>(groupId), 0); }
    void IncMajorErrCount() { inc(8); }
    // Attribute 3: 3 enabled, 4 disabled.
    void SetOperationalStatus(int32_t status) { m_attrs[2].loadDirect(status, 0); }
    int32_t get(uint32_t id) const { return id >= 1 && id <= 10 ? m_attrs[id - 1].value() : 0; }
    int32_t getIndex() const { return get(1); }

private:
    void inc(uint32_t id) { m_attrs[id - 1].loadDirect(m_attrs[id - 1].value() + 1, 0); }
    // 1-6 and 10 INTEGER, 7-9 COUNTER (same storage; types told at get).
    CIAttributeInteger m_attrs[10];
};

class CIFruFactory : public CIGroupFactory {
public:
    CIFruFactory() : CIGroupFactory(kFruClass, nullptr) {}
    int initialize(CIGroupHost*, int) override { return 1; }  // rows exist only as dependents
    CIGroup* CreateGroup(CIGroupHost* host) override { return Create(host, nullptr); }
    // The next FRU row, added to the host; null when the component lacks the class.
    CIFru* Create(CIGroupHost* host, CIDeviceGroup* device);

private:
    int32_t m_next = 1;
};

class CIOpstateFactory : public CIGroupFactory {
public:
    CIOpstateFactory() : CIGroupFactory(kOpstateClass, nullptr) {}
    int initialize(CIGroupHost*, int) override { return 1; }
    CIGroup* CreateGroup(CIGroupHost* host) override;

private:
    int32_t m_next = 1;
};

// The inventory items of the module: FRU rows with consecutive indexes, read through the module.
class CIInventory : public CIDeviceGroupBase {
public:
    explicit CIInventory(DIMwrapperBase* wrapper) : m_wrapper(wrapper) {}
    int oper(OPER, uint32_t, void*) override { return CI_ILLEGAL_TO_GET; }
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;
    int32_t m_firstFru = -1;

private:
    DIMwrapperBase* m_wrapper;
};

class CIInventoryFactory : public CIGroupFactory {
public:
    CIInventoryFactory() : CIGroupFactory(kInventoryClass, nullptr) {}
    ~CIInventoryFactory() override;
    // Once, after the other factories: one FRU row per item. At most kMaxItems items, and the module
    // must advance the item number: one that does not ends the walk.
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
    static constexpr int kMaxItems = 1024;

private:
    CIInventory* m_inventory = nullptr;
};

// The process's FRU, Operational State and Inventory factories (registered by the daemon's start).
CIFruFactory& fru_factory();
CIOpstateFactory& opstate_factory();
CIInventoryFactory& inventory_factory();
