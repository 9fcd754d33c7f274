/*
 * Serves the port, operating-system, keyboard and mouse rows by decoding fixed-layout records that
 * the module fills. Each oper accepts the component call, leaves other operations to CIGroup, and
 * for a get fetches a fresh record and picks the attribute out by byte offset. Nothing is cached
 * between requests, so a failed fetch affects only the attribute being asked for.
 */
#include "ports_os_group.h"

#include "dim_record.h"

CIGroupFactory& serial_ports_factory() {
    // Serial and parallel ports use the same table type, so only the DIMtype argument tells their
    // wrappers apart. Rows from these counted factories pass m_number to the module, while the
    // keyboard and mouse calls take no number.
    static CICountedFactory<CISerialPorts, ApiClassPorts, DIMwrapperBase::SerialPorts> f(kSerialPortsClass);
    return f;
}
CIGroupFactory& parallel_ports_factory() {
    static CICountedFactory<CIParallelPorts, ApiClassPorts, DIMwrapperBase::ParallelPorts> f(kParallelPortsClass);
    return f;
}
CIGroupFactory& operating_system_factory() {
    static CICountedFactory<CIOperatingSystem, ApiClassOperatingSystem, DIMwrapperBase::OperatingSystem> f(
        kOperatingSystemClass);
    return f;
}
CIGroupFactory& keyboard_factory() {
    static CIDeviceTableFactory<CIKeyboard, DIMwrapperBase::Keyboard> f(kKeyboardClass);
    return f;
}
CIGroupFactory& mouse_factory() {
    static CIDeviceTableFactory<CIMouse, DIMwrapperBase::Mouse> f(kMouseClass);
    return f;
}

namespace {

// A text is a length byte followed by a field of 128 bytes. In the port record the length is at 12
// and the text at 13 to 140, which is why the next word starts at 141.
void answer_text(LocalAttrVal& v, bool ok, const uint8_t* rec, size_t lengthAt) {
    dim_answer_text(v, ok, rec + lengthAt + 1, rec[lengthAt], 128);
}

}  // namespace

int CISerialPorts::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    auto* a = table<ApiClassPorts>();
    uint8_t rec[kPortInfoSize] = {};
    // Only ids 2 to 8 can need the record, so the index and unknown ids cost no module call. The
    // record starts zeroed, and each answer is given ok to tell a failed fetch from real data.
    const bool ok = id >= 2 && id <= 8 && a && a->getInfo && a->getInfo(m_number, rec) == 0;
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    // The unsigned cast comes before the widening to 64 bits, so a word with its top bit set stays
    // a large positive number instead of being sign-extended.
    case 2: v.set_u64(DMI_INTEGER64, ok ? static_cast<uint32_t>(dim_word(rec, 0)) : 0, 0); return CI_OK;
    case 3: dim_answer_word(v, ok, rec, 4, 0); return CI_OK;
    case 4: answer_text(v, ok, rec, 12); return CI_OK;
    case 5: dim_answer_word(v, ok, rec, 141, 0); return CI_OK;
    case 6: dim_answer_word(v, ok, rec, 145, 0); return CI_OK;
    case 7: dim_answer_word(v, ok, rec, 149, 0); return CI_OK;
    case 8:
        if (parallel()) dim_answer_word(v, ok, rec, 153, 0);
        else dim_set_int(v, 0);
        return CI_OK;
    case 9:
        // Serial rows have no attribute 9 and refuse it, while parallel rows answer a fixed 0.
        if (!parallel()) return CI_ILLEGAL_TO_GET;
        dim_set_int(v, 0);
        return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIOperatingSystem::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    auto* a = table<ApiClassOperatingSystem>();
    uint8_t rec[kOsInfoSize] = {};
    const bool ok = id >= 2 && id <= 8 && a && a->getInfo && a->getInfo(m_number, rec) == 0;
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: answer_text(v, ok, rec, 4); return CI_OK;
    // The text at 138 with the length byte before it (137), as every other text of the records.
    case 3: answer_text(v, ok, rec, 137); return CI_OK;
    // A single byte, directly after the text field at 138 to 265; 1 is answered when the fetch
    // fails.
    case 4: dim_set_int(v, ok ? rec[266] : 1); return CI_OK;
    case 5: dim_answer_word(v, ok, rec, 267, 0); return CI_OK;
    case 6: case 7: dim_set_int(v, 0); return CI_OK;
    case 8: answer_text(v, ok, rec, 279); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIKeyboard::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    auto* a = m_wrapper ? static_cast<ApiClassKeyboard*>(m_wrapper->table()) : nullptr;
    uint8_t rec[kKeyboardInfoSize] = {};
    // Ids 4 and 5 come from the row's own indexes, so they are answered without asking the module.
    const bool ok = id != 4 && id != 5 && a && a->getInfo && a->getInfo(rec) == 0;
    switch (id) {
    case 1: answer_text(v, ok, rec, 4); return CI_OK;
    case 2: answer_text(v, ok, rec, 137); return CI_OK;
    case 3: dim_answer_word(v, ok, rec, 266, 2); return CI_OK;
    case 4: dim_set_int(v, getFRUindex()); return CI_OK;
    case 5: dim_set_int(v, getOpstateIndex()); return CI_OK;
    case 6: dim_answer_word(v, ok, rec, 270, 2); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIKeyboard::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    auto* a = m_wrapper ? static_cast<ApiClassKeyboard*>(m_wrapper->table()) : nullptr;
    // The checks run left to right, so the module is called only with a table, a function and a
    // buffer all present; a missing one counts as a failed fetch.
    return dim_fru_result(a && a->getFruData && fru && a->getFruData(fru) == 0, fru);
}

int CIMouse::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    auto* a = m_wrapper ? static_cast<ApiClassMouse*>(m_wrapper->table()) : nullptr;
    uint8_t rec[kMouseInfoSize] = {};
    // Ids 7 and 8 are row indexes and skip the fetch. The three texts have their length bytes at
    // 16, 149 and 282; the last one ends at 410, just before the word at 411.
    const bool ok = id != 7 && id != 8 && a && a->getInfo && a->getInfo(rec) == 0;
    switch (id) {
    case 1: dim_answer_word(v, ok, rec, 0, 2); return CI_OK;
    case 2: dim_answer_word(v, ok, rec, 4, 0); return CI_OK;
    case 3: dim_answer_word(v, ok, rec, 8, 0); return CI_OK;
    case 4: answer_text(v, ok, rec, 16); return CI_OK;
    case 5: answer_text(v, ok, rec, 149); return CI_OK;
    case 6: answer_text(v, ok, rec, 282); return CI_OK;
    case 7: dim_set_int(v, getFRUindex()); return CI_OK;
    case 8: dim_set_int(v, getOpstateIndex()); return CI_OK;
    case 9: dim_answer_word(v, ok, rec, 411, 0); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

int CIMouse::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    auto* a = m_wrapper ? static_cast<ApiClassMouse*>(m_wrapper->table()) : nullptr;
    return dim_fru_result(a && a->getFruData && fru && a->getFruData(fru) == 0, fru);
}
