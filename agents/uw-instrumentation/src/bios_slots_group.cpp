/*
 * Builds the inventory rows for BIOSes, their characteristics, the slots and the motherboard, and
 * answers reads of their attributes. The two factories walk the wrapper list, take the tables of
 * their own kind whose owner equals the cookie, and add a row for each device number up to the
 * module's count. A row keeps little more than its index and that number: attributes taken from
 * the module are fetched anew on each read and decoded at fixed offsets. The motherboard's slot
 * count is the exception, being kept in its row and raised when a slot row is added later.
 */
#include "bios_slots_group.h"

#include <cstring>

#include "dim_record.h"

// One factory serves the whole process, so its index counters run on across calls and no index is
// given twice.
CIBiosFactory& bios_factory() {
    static CIBiosFactory f;
    return f;
}
CISystemSlotsFactory& slots_factory() {
    static CISystemSlotsFactory f;
    return f;
}

int32_t bios_characteristic_of_bit(int bit) {
    if (bit >= 1 && bit <= 11) return bit + 3;
    // Zero also tells createGroup to make no row for the bit.
    return bit == 28 ? 15 : 0;
}

namespace {

// A 32-bit word of the module taken unsigned, as an INTEGER64.
void answer_unsigned(LocalAttrVal& v, bool ok, const uint8_t* rec, size_t off) {
    // The 32-bit unsigned step prevents sign extension: a word of 0xFFFFFFFF is answered as
    // 4294967295.
    v.set_u64(DMI_INTEGER64, ok ? static_cast<uint32_t>(dim_word(rec, off)) : 0, 0);
}

}  // namespace

int CIBios::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    auto* a = table<ApiClassBios>();
    uint8_t rec[kBiosInfoSize] = {};
    // The module is called only for attributes that come from its record. If the wrapper, table or
    // entry point is missing, or the call returns non-zero, ok is false and the read still ends in
    // CI_OK with a substitute value.
    const bool ok = id >= 2 && id <= 9 && a && a->getInfo && a->getInfo(m_number, rec) == 0;
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    // A text is stored as a length byte followed by its characters: here the length is at 4 and
    // the characters start at 5.
    case 2: dim_answer_text(v, ok, rec + 5, rec[4], 128); return CI_OK;
    case 3: dim_answer_text(v, ok, rec + 138, rec[137], 128); return CI_OK;
    case 7: dim_answer_text(v, ok, rec + 271, rec[270], 128); return CI_OK;
    case 4: dim_answer_word(v, ok, rec, 532, 0); return CI_OK;
    case 5: answer_unsigned(v, ok, rec, 536); return CI_OK;
    case 6: answer_unsigned(v, ok, rec, 540); return CI_OK;
    case 8:
        // The release date as the module gives it (its first 28 bytes, zero-padded); without one the
        // DMI date of an unknown time.
        v.clear();
        if (ok) {
            std::memset(v.value.date, 0, sizeof v.value.date);
            std::memcpy(v.value.date, rec + 404, std::min<size_t>(rec[403], sizeof v.value.date));
        } else {
            // The literal is exactly as long as the date field (14 + 1 + 6 + 4 + 3 = 28), so its
            // terminating zero is not copied.
            std::memcpy(v.value.date, "00000000000000.000000+000   ", sizeof v.value.date);
        }
        v.type = DMI_DATE;
        return CI_OK;
    case 9: dim_answer_word(v, ok, rec, 544, 1); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIBiosCharacteristic::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    // This is the index of the BIOS row, whereas attribute 4 asks the module by the BIOS's number
    // within its own table. The two can differ: BIOS 1 of a second table gets index 2 if the first
    // table held one BIOS.
    case 2: dim_set_int(v, m_biosIndex); return CI_OK;
    case 3: dim_set_int(v, m_value); return CI_OK;
    case 4: {
        auto* a = m_wrapper ? static_cast<ApiClassBios*>(m_wrapper->table()) : nullptr;
        DIM_TEXT text{};
        const bool ok = a && a->getCharacteristicText && a->getCharacteristicText(m_biosNumber, m_value, &text) == 0;
        dim_answer_text(v, ok, reinterpret_cast<const uint8_t*>(text.text), text.length, sizeof text.text);
        return CI_OK;
    }
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CISystemSlots::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    auto* a = table<ApiClassSystemSlots>();
    uint8_t rec[kSlotInfoSize] = {};
    const bool ok = id >= 2 && id <= 6 && a && a->getInfo && a->getInfo(m_number, rec) == 0;
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: answer_unsigned(v, ok, rec, 0); return CI_OK;
    case 3: dim_answer_word(v, ok, rec, 5, 1); return CI_OK;
    case 4: dim_answer_word(v, ok, rec, 9, 1); return CI_OK;
    case 5: dim_answer_text(v, ok, rec + 18, rec[17], 128); return CI_OK;
    case 6: dim_answer_word(v, ok, rec, 146, 1); return CI_OK;
    // These two are fixed at 0 and need no module call.
    case 7: case 8: dim_set_int(v, 0); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIMotherboard::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    if (id != 1) return CI_ILLEGAL_TO_GET;
    dim_set_int(*static_cast<LocalAttrVal*>(data), m_slots);
    return CI_OK;
}

CIGroup* CIBiosFactory::createGroup(CIGroupHost* host, int32_t number, DIMwrapperBase* w) {
    if (!host || !host->classGroupId(classString())) return nullptr;
    // Taken before the counter moves, so the BIOS row and its characteristic rows share one index.
    // CreateGroup passes no wrapper, which gives a BIOS row without characteristics.
    const int32_t biosIndex = m_nextBios;
    auto* row = new CIBios(biosIndex, number, w);
    host->addGroup(classString(), row, nullptr);
    auto* a = w ? static_cast<ApiClassBios*>(w->table()) : nullptr;
    uint8_t rec[kBiosInfoSize] = {};
    if (a && a->getInfo && a->getInfo(number, rec) == 0 && host->classGroupId(kBiosCharacteristicClass)) {
        // For example, mask 0x10000012 has bits 1, 4 and 28 set and gives three rows with the
        // values 4, 7 and 15. A set bit 12 would add none.
        const uint32_t mask = static_cast<uint32_t>(dim_word(rec, 548));
        // Bit 0: the BIOS reports no characteristics.
        if (!(mask & 1u))
            for (int bit = 1; bit < 32; ++bit)
                if ((mask & (1u << bit)) && bios_characteristic_of_bit(bit))
                    host->addGroup(kBiosCharacteristicClass,
                                   new CIBiosCharacteristic(m_nextCharacteristic++, biosIndex, number,
                                                            bios_characteristic_of_bit(bit), w),
                                   nullptr);
    }
    ++m_nextBios;
    return row;
}

int CIBiosFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host) return 1;
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList()) {
        auto* a = static_cast<ApiClassBios*>(w->table());
        int32_t n = 0;
        // The cast above fits only a table of this kind, so getAs has to be tested before any
        // member of the table is used.
        if (!w->getAs(DIMwrapperBase::Bios) || w->owner() != cookie || !a || !a->getCount || a->getCount(&n) != 0)
            continue;
        // Device numbers start at 1. The cap bounds the number of rows whatever count the module
        // reports, and a count of zero or less makes none.
        for (int32_t b = 1; b <= std::min<int32_t>(n, 4096); ++b) createGroup(host, b, w);
    }
    return 1;
}

int CISystemSlotsFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host) return 1;
    int32_t made = 0;
    if (host->classGroupId(classString()))
        for (DIMwrapperBase* w : DIMwrapperBase::wrapperList()) {
            auto* a = static_cast<ApiClassSystemSlots*>(w->table());
            int32_t n = 0;
            if (!w->getAs(DIMwrapperBase::SystemSlots) || w->owner() != cookie || !a || !a->getCount ||
                a->getCount(&n) != 0)
                continue;
            for (int32_t s = 1; s <= std::min<int32_t>(n, 4096); ++s, ++made)
                host->addGroup(classString(), new CISystemSlots(m_next++, s, w), nullptr);
        }
    if (host->classGroupId(kMotherboardClass)) {
        // Made even when no slot was found, with a count of 0. The pointer is kept so that
        // CreateGroup can raise the count.
        m_motherboard = new CIMotherboard(made);
        host->addGroup(kMotherboardClass, m_motherboard, nullptr);
    }
    return 1;
}

CIGroup* CISystemSlotsFactory::CreateGroup(CIGroupHost* host) {
    if (!host || !host->classGroupId(classString())) return nullptr;
    // Without a wrapper this row never reaches a module; its index continues the same numbering.
    auto* row = new CISystemSlots(m_next++, 0, nullptr);
    host->addGroup(classString(), row, nullptr);
    if (m_motherboard) m_motherboard->addMoreSlots(1);
    return row;
}
