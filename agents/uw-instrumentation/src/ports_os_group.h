// The plainest groups: serial and parallel ports and operating systems (one row per item the module
// counts) and the keyboard and the mouse (one device row per table, with FRU and Operational State
// rows). Read-only; every get reads the module afresh.
#pragma once

#include "bios_slots_group.h"
#include "device_groups.h"

inline constexpr char kSerialPortsClass[] = "DMTF|Serial Ports|001";
inline constexpr char kParallelPortsClass[] = "DMTF|Parallel Ports|001";
inline constexpr char kOperatingSystemClass[] = "DMTF|Operating System|001";
inline constexpr char kKeyboardClass[] = "DMTF|Keyboard|003";
inline constexpr char kMouseClass[] = "DMTF|Mouse|003";

inline constexpr size_t kPortInfoSize = 157, kOsInfoSize = 408, kKeyboardInfoSize = 274, kMouseInfoSize = 415;

class CISerialPorts : public CINumberedRow {
public:
    using CINumberedRow::CINumberedRow;
    int oper(OPER op, uint32_t attributeId, void* data) override;

protected:
    virtual bool parallel() const { return false; }
};

class CIParallelPorts : public CISerialPorts {
public:
    using CISerialPorts::CISerialPorts;

protected:
    bool parallel() const override { return true; }
};

class CIOperatingSystem : public CINumberedRow {
public:
    using CINumberedRow::CINumberedRow;
    int oper(OPER op, uint32_t attributeId, void* data) override;
};

// The keyboard (type 18) and the mouse (type 19): no key attribute.
class CIKeyboard : public CIDeviceGroupBase {
public:
    explicit CIKeyboard(DIMwrapperBase* wrapper) : m_wrapper(wrapper) {}
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;

protected:
    DIMwrapperBase* m_wrapper;
};

class CIMouse : public CIKeyboard {
public:
    using CIKeyboard::CIKeyboard;
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) override;
};

// Counted items of one table type: one row each.
template <class Row, class Table, DIMwrapperBase::DIMtype Type>
class CICountedFactory : public CIGroupFactory {
public:
    explicit CICountedFactory(const char* cls) : CIGroupFactory(cls, nullptr) {}
    int initialize(CIGroupHost* host, int cookie) override {
        if (!host || !host->classGroupId(classString())) return 1;
        for (DIMwrapperBase* w : DIMwrapperBase::wrapperList()) {
            auto* t = static_cast<Table*>(w->table());
            int32_t n = 0;
            if (!w->getAs(Type) || w->owner() != cookie || !t || !t->getCount || t->getCount(&n) != 0) continue;
            for (int32_t i = 1; i <= std::min<int32_t>(n, 4096); ++i)
                host->addGroup(classString(), new Row(m_next++, i, w), nullptr);
        }
        return 1;
    }
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }

private:
    int32_t m_next = 1;
};

// One device row per table of the type.
template <class Row, DIMwrapperBase::DIMtype Type>
class CIDeviceTableFactory : public CIGroupFactory {
public:
    explicit CIDeviceTableFactory(const char* cls) : CIGroupFactory(cls, nullptr) {}
    int initialize(CIGroupHost* host, int cookie) override {
        if (!host || !host->classGroupId(classString())) return 1;
        for (DIMwrapperBase* w : DIMwrapperBase::wrapperList())
            if (w->getAs(Type) && w->owner() == cookie && w->table()) {
                auto* row = new Row(w);
                host->addGroup(classString(), row, nullptr);
                row->addDependentGroups(host);
            }
        return 1;
    }
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
};

CIGroupFactory& serial_ports_factory();
CIGroupFactory& parallel_ports_factory();
CIGroupFactory& operating_system_factory();
CIGroupFactory& keyboard_factory();
CIGroupFactory& mouse_factory();
