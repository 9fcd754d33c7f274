// Binding of the device-interface module: the module objects (loaded through the platform loader,
// shared by name, reference counted), and one wrapper per API-class table of a module, found by the
// group factories through the wrapper list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "probeio/probeio.h"

class CIEventQueue;

class DIMwrapperBase {
public:
    // DIMtype = API type - 1.
    enum DIMtype {
        Sensor = 0, Memory, Processor, Bios, Cache, SystemSecurity, SystemControl, EventLog, Inventory, SystemSlots,
        PowerSupply, PhysicalContainer, MemoryArrayMappedAddress, MemoryDeviceMappedAddress, OperatingSystem,
        SerialPorts, ParallelPorts, Keyboard, Mouse, Video, VideoBios, StatusDisplay, TypeCount
    };

    virtual ~DIMwrapperBase();
    // This wrapper when `type` is its own, else null.
    virtual DIMwrapperBase* getAs(DIMtype type) = 0;

    // Creates the wrappers of a module's list, walking it from the last entry to the first, fills the
    // registration array (every entry zeroed first; known types get their type, wrapper and handle)
    // and calls the module's register function with `callback`. Its result (0 without one).
    static int addDIMs(int count, const DriverApiStruct* list, int moduleIndex, int owner, DimRegisterFn reg,
                       CIEventQueue* queue, EVENT_BASED_API_CLASS* entries, DimEventCallback callback);
    static void deleteAll();
    // The wrappers of one module (their tables live in it): deleted when it is released.
    static void deleteModule(int moduleIndex);
    // Every wrapper, newest first.
    static const std::vector<DIMwrapperBase*>& wrapperList();
    // The wrapper whose 32-bit handle an event carries (null when unknown).
    static DIMwrapperBase* fromHandle(uint32_t handle);

    int moduleIndex() const { return m_moduleIndex; }
    int ordinal() const { return m_ordinal; }
    int apiType() const { return m_apiType; }
    int owner() const { return m_owner; }
    uint32_t handle() const { return m_handle; }
    CIEventQueue* eventQueue() const { return m_queue; }
    void* table() const { return m_table; }

protected:
    explicit DIMwrapperBase(void* table) : m_table(table) {}

private:
    int m_moduleIndex = 0;
    int m_ordinal = 0;
    CIEventQueue* m_queue = nullptr;
    int m_apiType = 0;
    int m_owner = 0;
    uint32_t m_handle = 0;
    void* m_table;
};

// One wrapper class per API type; Table is the type's function table.
template <DIMwrapperBase::DIMtype T, class Table>
class DIMwrapper final : public DIMwrapperBase {
public:
    explicit DIMwrapper(void* table) : DIMwrapperBase(table) {}
    DIMwrapperBase* getAs(DIMtype type) override { return type == T ? this : nullptr; }
    Table* api() const { return static_cast<Table*>(table()); }
};

struct ApiClassOpaque;  // the tables no group calls
using DIMwrapperSensor = DIMwrapper<DIMwrapperBase::Sensor, ApiClassSensor>;
using DIMwrapperMemory = DIMwrapper<DIMwrapperBase::Memory, ApiClassMemory>;
using DIMwrapperProcessor = DIMwrapper<DIMwrapperBase::Processor, ApiClassProcessor>;
using DIMwrapperBios = DIMwrapper<DIMwrapperBase::Bios, ApiClassBios>;
using DIMwrapperCache = DIMwrapper<DIMwrapperBase::Cache, ApiClassCache>;
using DIMwrapperSystemSecurity = DIMwrapper<DIMwrapperBase::SystemSecurity, ApiClassSystemSecurity>;
using DIMwrapperSystemControl = DIMwrapper<DIMwrapperBase::SystemControl, ApiClassSystemControl>;
using DIMwrapperEventLog = DIMwrapper<DIMwrapperBase::EventLog, ApiClassEventLog>;
using DIMwrapperInventory = DIMwrapper<DIMwrapperBase::Inventory, ApiClassInventory>;
using DIMwrapperSystemSlots = DIMwrapper<DIMwrapperBase::SystemSlots, ApiClassSystemSlots>;
using DIMwrapperPowerSupply = DIMwrapper<DIMwrapperBase::PowerSupply, ApiClassPowerSupply>;
using DIMwrapperPhysicalContainer = DIMwrapper<DIMwrapperBase::PhysicalContainer, ApiClassPhysicalContainer>;
using DIMwrapperMemoryArrayMappedAddress = DIMwrapper<DIMwrapperBase::MemoryArrayMappedAddress, ApiClassOpaque>;
using DIMwrapperMemoryDeviceMappedAddress = DIMwrapper<DIMwrapperBase::MemoryDeviceMappedAddress, ApiClassOpaque>;
using DIMwrapperOperatingSystem = DIMwrapper<DIMwrapperBase::OperatingSystem, ApiClassOperatingSystem>;
using DIMwrapperSerialPorts = DIMwrapper<DIMwrapperBase::SerialPorts, ApiClassPorts>;
using DIMwrapperParallelPorts = DIMwrapper<DIMwrapperBase::ParallelPorts, ApiClassPorts>;
using DIMwrapperKeyboard = DIMwrapper<DIMwrapperBase::Keyboard, ApiClassKeyboard>;
using DIMwrapperMouse = DIMwrapper<DIMwrapperBase::Mouse, ApiClassMouse>;
using DIMwrapperVideo = DIMwrapper<DIMwrapperBase::Video, ApiClassOpaque>;
using DIMwrapperVideoBios = DIMwrapper<DIMwrapperBase::VideoBios, ApiClassOpaque>;
using DIMwrapperStatusDisplay = DIMwrapper<DIMwrapperBase::StatusDisplay, ApiClassStatusDisplay>;

// One loaded module. The first member is the cleanup the module may set through the pointer it
// receives (called on the last release, before the unregister function).
class CIDIMObject {
public:
    DimCleanupFn m_cleanup = nullptr;

    virtual ~CIDIMObject();
    // Loads the module, creates its wrappers and registers `callback` for its events. 1 on success.
    int LoadAndInitDIM(int owner, CIEventQueue* queue, DimEventCallback callback);
    void AddRef() { ++m_refCount; }
    // On the last release: the cleanup, the unregister function, the module unloaded, the object
    // deleted. Returns the references left.
    int Release();
    const std::string& name() const { return m_name; }
    int index() const { return m_index; }
    int refCount() const { return m_refCount; }

protected:
    CIDIMObject(int index, const char* name) : m_name(name ? name : ""), m_index(index) {}
    virtual int LoadDIM(DriverApiStruct** list, int& count) = 0;
    virtual void UnloadDIM() = 0;

    std::string m_name;
    int m_refCount = 0;
    int m_index;
    int m_entryCount = 0;
    DimRegisterFn m_register = nullptr;
    DimUnregisterFn m_unregister = nullptr;
    std::vector<EVENT_BASED_API_CLASS> m_entries;
};

// A module of a UnixWare machine: loaded through the platform loader (the machine's modules/, the
// stage, $RWD_MODULE_DIRS; never the search path or the current folder).
class CIUXDIMObject final : public CIDIMObject {
public:
    CIUXDIMObject(int index, const char* name) : CIDIMObject(index, name) {}
    ~CIUXDIMObject() override { UnloadDIM(); }

protected:
    int LoadDIM(DriverApiStruct** list, int& count) override;
    void UnloadDIM() override;

private:
    void* m_library = nullptr;  // the loader's module handle
};

class CIDIMFactory {
public:
    static CIDIMFactory& GetDIMFactory();
    // The module of that exact name (a new reference), loaded objects being shared.
    CIDIMObject* CreateDIM(const char* name);
    // Called by a module object on its last release.
    void Forget(CIDIMObject* object);

private:
    int m_count = 0;
    std::vector<CIDIMObject*> m_objects;  // a released module's entry is nulled
};

// The module's entry point for a file name: "libprobeio.so" -> "PROBEIOCiGetApiInfo" (the first
// three characters dropped, the rest upper-cased but for its last three, cut before the extension
// "so" and its dot). Empty for a name too short to hold a prefix, a stem and ".so".
std::string GetInitProcName(const char* fileName);
