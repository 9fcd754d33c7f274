// Read-only firmware and slot inventory: one row per BIOS, one per characteristic flag a BIOS
// reports, one per expansion slot, and the motherboard's single row counting the slots.
#pragma once

#include "ci_group.h"
#include "dim_wrapper.h"

inline constexpr char kBiosClass[] = "DMTF|System BIOS|001";
inline constexpr char kBiosCharacteristicClass[] = "DMTF|BIOS Characteristic|002";
inline constexpr char kSlotsClass[] = "DMTF|System Slots|003";
inline constexpr char kMotherboardClass[] = "DMTF|Motherboard|001";

inline constexpr size_t kBiosInfoSize = 552, kSlotInfoSize = 150;

// The characteristic a mask bit stands for (bits 1-11 give 4-14, bit 28 gives 15); 0 for the others.
int32_t bios_characteristic_of_bit(int bit);

// A read-only row keyed by its index (attribute 1) that reads device `number` of its table.
class CINumberedRow : public CIGroup {
public:
    CINumberedRow(int32_t index, int32_t number, DIMwrapperBase* wrapper) : m_wrapper(wrapper), m_number(number) {
        m_index.loadDirect(index, 0);
    }

protected:
    template <class Table>
    Table* table() const {
        return m_wrapper ? static_cast<Table*>(m_wrapper->table()) : nullptr;
    }
    DIMwrapperBase* m_wrapper;
    CIAttributeInteger m_index{1};
    int32_t m_number;
};

class CIBios : public CINumberedRow {
public:
    using CINumberedRow::CINumberedRow;
    int oper(OPER op, uint32_t attributeId, void* data) override;
};

class CIBiosCharacteristic : public CIGroup {
public:
    CIBiosCharacteristic(int32_t index, int32_t biosIndex, int32_t biosNumber, int32_t value, DIMwrapperBase* wrapper)
        : m_wrapper(wrapper), m_biosIndex(biosIndex), m_biosNumber(biosNumber), m_value(value) {
        m_index.loadDirect(index, 0);
    }
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int32_t value() const { return m_value; }

private:
    DIMwrapperBase* m_wrapper;
    CIAttributeInteger m_index{1};
    int32_t m_biosIndex, m_biosNumber, m_value;
};

class CISystemSlots : public CINumberedRow {
public:
    using CINumberedRow::CINumberedRow;
    int oper(OPER op, uint32_t attributeId, void* data) override;
};

class CIMotherboard : public CIDeviceGroup {
public:
    explicit CIMotherboard(int32_t slots) : m_slots(slots) {}
    int oper(OPER op, uint32_t attributeId, void* data) override;
    int getFRUdata(DIM_FRU_DATA*, int32_t) override { return 0; }
    void addMoreSlots(int32_t n) { m_slots += n; }

private:
    int32_t m_slots;
};

class CIBiosFactory : public CIGroupFactory {
public:
    CIBiosFactory() : CIGroupFactory(kBiosClass, nullptr) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost* host) override { return createGroup(host, 0, nullptr); }
    // The BIOS row and one characteristic row per characteristic of its mask.
    CIGroup* createGroup(CIGroupHost* host, int32_t number, DIMwrapperBase* wrapper);

private:
    int32_t m_nextBios = 1, m_nextCharacteristic = 1;
};

class CISystemSlotsFactory : public CIGroupFactory {
public:
    CISystemSlotsFactory() : CIGroupFactory(kSlotsClass, nullptr) {}
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost* host) override;
    CIMotherboard* motherboard() const { return m_motherboard; }

private:
    int32_t m_next = 1;
    CIMotherboard* m_motherboard = nullptr;  // owned by the host's table
};

CIBiosFactory& bios_factory();
CISystemSlotsFactory& slots_factory();
