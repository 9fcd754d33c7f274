// The processor, physical memory array, memory device and system cache groups: read-only device
// rows whose values come from the module at each get. Processors and memory arrays raise events; a
// memory-array event also updates the device it names.
#pragma once

#include <utility>
#include <vector>

#include "ci_group.h"
#include "device_groups.h"
#include "dim_wrapper.h"

class CIEvent;

inline constexpr char kProcessorClass[] = "DMTF|Processor|003";
inline constexpr char kProcessorEvents[] = "EventGeneration|DMTF^^Processor|001";
inline constexpr char kMemoryArrayClass[] = "DMTF|Physical Memory Array|001";
inline constexpr char kMemoryArrayEvents[] = "EventGeneration|DMTF^^Physical Memory Array|001";
inline constexpr char kMemoryDeviceClass[] = "DMTF|Memory Device|001";
inline constexpr char kCacheClass[] = "DMTF|System Cache|002";

// Record sizes the module fills.
inline constexpr size_t kProcessorInfoSize = 798, kMemoryArrayInfoSize = 153, kMemoryArrayErrorSize = 153,
                        kMemoryDeviceRecordSize = 314;

// The device rows of this file: index key, read-only, the device-group defaults otherwise.
class CIInventoryDevice : public CIDeviceGroupBase {
public:
    CIInventoryDevice(int32_t index, DIMwrapperBase* wrapper) : m_wrapper(wrapper) { m_index.loadDirect(index, 0); }
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int32_t index() const { return m_index.value(); }

protected:
    virtual int get(uint32_t id, LocalAttrVal& v) = 0;
    virtual int getEvents(CIEvent*) { return 0; }
    // The DIM number OPER_GETEVID answers; -1 for rows that raise no events.
    virtual int32_t eventNumber() const { return -1; }
    template <class Table>
    Table* table() const {
        return m_wrapper ? static_cast<Table*>(m_wrapper->table()) : nullptr;
    }
    DIMwrapperBase* m_wrapper;
    CIAttributeInteger m_index{1};
};

class CIProcessor : public CIInventoryDevice {
public:
    CIProcessor(int32_t index, int32_t number, DIMwrapperBase* wrapper)
        : CIInventoryDevice(index, wrapper), m_number(number) {}
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;

protected:
    int get(uint32_t id, LocalAttrVal& v) override;
    int getEvents(CIEvent* host) override;
    int32_t eventNumber() const override { return m_number; }

private:
    int32_t m_number;
    uint16_t m_lastCode = 0xFF;
};

class CIMemoryDevice : public CIInventoryDevice {
public:
    CIMemoryDevice(int32_t index, int32_t arrayIndex, int32_t device, DIMwrapperBase* wrapper)
        : CIInventoryDevice(index, wrapper), m_arrayIndex(arrayIndex), m_device(device) {}
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;
    // A memory-array event naming this device: 0 corrected (last update 5, error type 6, status 4),
    // 1 uncorrectable (4, 8, status 5), 2 (error type 5 only).
    void SetErrorInfo(uint8_t kind);
    int32_t errorType() const { return m_errorType; }

protected:
    int get(uint32_t id, LocalAttrVal& v) override;

private:
    int32_t m_arrayIndex, m_device;
    int32_t m_errorType = 3, m_lastUpdate = 3;
};

class CIMemory : public CIInventoryDevice {
public:
    CIMemory(int32_t index, int32_t number, DIMwrapperBase* wrapper) : CIInventoryDevice(index, wrapper), m_number(number) {}
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;
    void addDevice(CIMemoryDevice* device, int32_t number) { m_devices.emplace_back(device, number); }
    int32_t errorType() const { return m_errorType; }

protected:
    int get(uint32_t id, LocalAttrVal& v) override;
    int getEvents(CIEvent* host) override;
    int32_t eventNumber() const override { return m_number; }

private:
    int32_t m_number;
    std::vector<std::pair<CIMemoryDevice*, int32_t>> m_devices;
    int32_t m_errorType = 3, m_lastUpdate = 3;
};

class CICache : public CIInventoryDevice {
public:
    CICache(int32_t index, int32_t number, DIMwrapperBase* wrapper) : CIInventoryDevice(index, wrapper), m_number(number) {}
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;

protected:
    int get(uint32_t id, LocalAttrVal& v) override;

private:
    int32_t m_number;
};

class CIProcessorFactory : public CIGroupFactory {
public:
    CIProcessorFactory() : CIGroupFactory(kProcessorClass, kProcessorEvents) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost* host) override;

private:
    int32_t m_next = 1;
};

class CIMemoryFactory : public CIGroupFactory {
public:
    CIMemoryFactory() : CIGroupFactory(kMemoryArrayClass, kMemoryArrayEvents) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost* host) override { return createGroup(host, 0, nullptr); }
    // The array row and, when the module counts its devices, one device row per device.
    CIMemory* createGroup(CIGroupHost* host, int32_t number, DIMwrapperBase* wrapper);

private:
    int32_t m_nextArray = 1, m_nextDevice = 1;
};

class CICacheFactory : public CIGroupFactory {
public:
    CICacheFactory() : CIGroupFactory(kCacheClass, nullptr) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost* host) override;

private:
    int32_t m_next = 1;
};

CIProcessorFactory& processor_factory();
CIMemoryFactory& memory_factory();
CICacheFactory& cache_factory();
