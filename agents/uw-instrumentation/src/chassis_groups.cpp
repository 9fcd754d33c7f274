/*
 * Serves the rows that describe the server as a whole: the chassis, the general information, the
 * identity of the instrumentation and the hardware security settings. Requests enter through a
 * row's oper, which picks the action by operation and then by attribute id. The container row has
 * state of its own, namely three editable names and the last security state, while its remaining
 * module values are read afresh. Event polling compares the stored state with the module's queue
 * and record, then updates the operational state and raises an event. The factories add rows only
 * where the host has a group for the class.
 */
#include "chassis_groups.h"

#include <cstring>

#include "ci_component.h"
#include "ci_event.h"
#include "dim_record.h"
#include "ci_archive.h"
#include "dim_wrapper.h"

CIPhysicalContainerFactory& container_factory() {
    static CIPhysicalContainerFactory f;
    return f;
}
CIGroupFactory& general_info_factory() {
    static CISingleRowFactory<CIGeneralInfo> f(kGeneralInfoClass, nullptr);
    return f;
}
CIGroupFactory& component_id_factory() {
    static CISingleRowFactory<CIComponentID> f(kComponentIdClass, nullptr);
    return f;
}
CISystemSecurityFactory& security_factory() {
    static CISystemSecurityFactory f;
    return f;
}

// ---- the physical container ------------------------------------------------------------------------

bool CIPhyContainer::readInfo(uint8_t* rec) const {
    // Cleared first, so that bytes the module leaves untouched read as zero. A missing wrapper,
    // table or entry point counts as a failed read.
    std::memset(rec, 0, kContainerInfoSize);
    auto* a = m_wrapper ? static_cast<ApiClassPhysicalContainer*>(m_wrapper->table()) : nullptr;
    return a && a->getInfo && a->getInfo(rec) == 0;
}

// A null result also marks an attribute as not editable: set and the reserve and release
// operations rely on it.
CIPhyContainer::Text* CIPhyContainer::text(uint32_t id) {
    switch (id) {
    case 2: return &m_texts[0];
    case 10: return &m_texts[1];
    case 11: return &m_texts[2];
    default: return nullptr;
    }
}

int CIPhyContainer::get(uint32_t id, LocalAttrVal& v) {
    // The module is read into a record of the call's own.
    uint8_t rec[kContainerInfoSize];
    if (Text* t = text(id)) {
        // A name is taken from the module once (attribute 10 again whenever it is empty), then it is
        // the row's, as a manager set it.
        if (!t->held || (id == 10 && t->value.empty())) {
            // These are the offsets of the length bytes; the characters start one byte later. A
            // length of 5 at offset 8 takes bytes 9 to 13, and longer names are cut at 127.
            const size_t at = id == 2 ? 8 : id == 10 ? 157 : 290;
            t->value = readInfo(rec) ? std::string(reinterpret_cast<const char*>(rec + at + 1),
                                                   std::min<size_t>(rec[at], kMaxText))
                                     : std::string();
            // Set after a failed read as well: attributes 2 and 11 then stay empty until they are
            // set, while attribute 10 asks the module again at the next read.
            t->held = true;
        }
        dim_answer_text(v, true, reinterpret_cast<const uint8_t*>(t->value.data()), static_cast<int>(t->value.size()),
                        kMaxText);
        return CI_OK;
    }
    switch (id) {
    case 7: dim_set_int(v, getFRUindex()); return CI_OK;
    case 8: dim_set_int(v, getOpstateIndex()); return CI_OK;
    case 9: m_index.get(v); return CI_OK;
    default: break;
    }
    // The names and the row's own indexes have been answered above, so only 1, 3 to 6 and 12 get
    // past this test. That is why the default case below can only be 12.
    if (id < 1 || id > 12) return CI_ILLEGAL_TO_GET;
    const bool ok = readInfo(rec);
    switch (id) {
    case 1: dim_answer_word(v, ok, rec, 0, 2); return CI_OK;
    case 3: dim_answer_word(v, ok, rec, 137, 3); return CI_OK;
    case 4: dim_answer_word(v, ok, rec, 141, 2); return CI_OK;
    case 5: dim_answer_word(v, ok, rec, 145, 2); return CI_OK;
    case 6: dim_answer_word(v, ok, rec, 149, 2); return CI_OK;
    default: dim_answer_word(v, ok, rec, 419, 2); return CI_OK;  // 12
    }
}

int CIPhyContainer::set(uint32_t id, const DmiAttributeData* value) {
    Text* t = text(id);
    // Only the three names are settable, only as display strings, and only as long as they fit.
    if (!t || !value || value->data.type != MIF_DISPLAYSTRING || !value->data.value.string) return CI_ILLEGAL_TO_SET;
    const DmiString* s = value->data.value.string;
    if (s->size && !s->body) return CI_ILLEGAL_TO_SET;
    size_t n = s->size;
    if (n && s->body[n - 1] == '\0') --n;
    // A size of 6 for "Rack1" and its zero becomes 5; "ab", a zero and "cd" becomes 2. The limit
    // is tested after this cut, so bytes behind a zero do not count towards it.
    n = std::strlen(std::string(s->body, n).c_str());  // up to the first zero, as the buffer holds it
    if (n > kMaxText) return CI_VALUE_EXCEEDS_MAXSIZE;
    // An empty string is accepted. For attribute 10 it means that the next read takes the module's
    // name again.
    t->value.assign(s->body, n);
    t->held = true;
    // Success is reported as changed persistent data rather than CI_OK; nothing is stored at this
    // point.
    return DMIERR_PERSIST_DATA_CHANGED;
}

int CIPhyContainer::GetEvents(CIEvent* host) {
    bool changed = false;
    // The state starts as 3, so the first pass reports nothing if the module also gives 3.
    m_previous = m_state;
    CIEventQueue::Event e{};
    if (m_wrapper && m_wrapper->eventQueue() && m_wrapper->eventQueue()->pop(routing_key(*m_wrapper, 0), 0, e) &&
        e.kind() == DIM_EVENT_CONTAINER && e.bytes[21] == 3) {
        // Other values of this byte leave the state alone, and the comparison with the module's
        // record below decides.
        if (e.bytes[22] == 0) m_state = 4;
        else if (e.bytes[22] == 1) m_state = 3;
        changed = m_state != m_previous;
    }
    // The record is read only if the queue brought no change, so a state just taken from an event
    // is not overwritten in the same pass. It is the word that attribute 12 reports, and a failed
    // read counts as state 2.
    if (!changed) {
        m_previous = m_state;
        uint8_t rec[kContainerInfoSize];
        m_state = readInfo(rec) ? dim_word(rec, 419) : 2;
        changed = m_state != m_previous;
    }
    if (!changed) return 0;
    // A status of -1 leaves the operational state alone. State 4 gives a critical event of type 6
    // and state 3 an OK event of type 256. A state outside 1 to 4 still raises an informational
    // event.
    int32_t type = 256, severity = CIEvent::Information, status = -1;
    switch (m_state) {
    case 1: status = 1; break;
    // The state is remembered although no event goes out, so a later step from 2 to 3 is a change
    // and raises the OK event.
    case 2:
        if (m_opstate) m_opstate->SetCurrErrStatus(2, 1);
        return 1;  // unknown: no event
    case 3: status = CIOpstate::ES_OK, severity = CIEvent::OK; break;
    case 4: status = CIOpstate::ES_CRITICAL, type = 6, severity = CIEvent::Critical; break;
    default: break;
    }
    if (status >= 0 && m_opstate) m_opstate->SetCurrErrStatus(status, 1);
    // Without a host the new state is already recorded, so this change is not raised again on a
    // later pass.
    if (!host) return 1;
    host->OriginateEvent(m_groupId, m_eventGroupId, indexKeyList(m_index.value(), 9), type, severity, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr);
    return 1;
}

int CIPhyContainer::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: return get(id, *static_cast<LocalAttrVal*>(data));
    case OPER_SET: return set(id, static_cast<const DmiAttributeData*>(data));
    case OPER_RESERVE: case OPER_RELEASE: return text(id) ? CI_OK : CI_ILLEGAL_TO_SET;
    // The comma drops the result of GetEvents: the caller gets CI_OK whether or not something
    // changed.
    case OPER_GETEVENTS: return GetEvents(static_cast<CIEvent*>(data)), CI_OK;
    case OPER_PERSISTDATA: return persistData(static_cast<CIArchive*>(data));
    case OPER_SETCOMPONENT: return CI_OK;
    default: return CIGroup::oper(op, id, data);
    }
}

// The three names, under the group id and the name "PhyContainer" with its zero; the top nibble 2 of
// the value keys selects the string column.
int CIPhyContainer::persistData(CIArchive* archive) {
    if (!archive) return CI_NOT_SUPPORTED;
    const auto owner = static_cast<int32_t>(m_groupId);
    static constexpr char kName[] = "PhyContainer";
    // Each entry gives the attribute, the owner key and the value key. The key 0x20000002 shifted
    // right by 28 is 2, which CIMIFArchive reads from attribute 3 + 2 = 5. Going through get and
    // set keeps the load from the module and the length and type checks in force here too.
    persist_attributes(*archive, std::string_view(kName, sizeof kName),
                       {{11, owner, 0x20000002}, {10, owner, 0x20000001}, {2, owner, 0x20000000}},
                       [this](uint32_t id, LocalAttrVal& v) { return get(id, v); },
                       [this](uint32_t id, const DmiAttributeData* v) { return set(id, v); });
    return CI_OK;
}

int CIPhyContainer::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    auto* a = m_wrapper ? static_cast<ApiClassPhysicalContainer*>(m_wrapper->table()) : nullptr;
    return dim_fru_result(a && a->getFruData && fru && a->getFruData(fru) == 0, fru);
}

// ---- general information and the component's identity ---------------------------------------------

int CIGeneralInfo::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: {
        auto& v = *static_cast<LocalAttrVal*>(data);
        if (id >= 1 && id <= 4) return v.setNullString(), CI_OK;
        // Both dates are answered as zero bytes, unlike CIComponentID, which gives the text form
        // of an unknown time.
        if (id == 5 || id == 6) {
            v.clear();
            std::memset(v.value.date, 0, sizeof v.value.date);
            v.type = DMI_DATE;
            return CI_OK;
        }
        return CI_ILLEGAL_TO_GET;
    }
    case OPER_RESERVE: return id >= 1 && id <= 4 ? CI_OK : CI_ILLEGAL_TO_SET;
    case OPER_SETCOMPONENT: return CI_OK;
    default: return CIGroup::oper(op, id, data);  // SET and release 262, persistence 269
    }
}

int CIComponentID::oper(OPER op, uint32_t id, void* data) {
    if (op == OPER_SETCOMPONENT) return CI_OK;
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    static const char* const texts[4] = {"Orvik Corporation", "Baseboard Instrumentation", "2.81", "0000000000000000"};
    // Id 3 picks texts[2], "2.81". The length passed on leaves out the terminating zero.
    if (id >= 1 && id <= 4) {
        v.copy(texts[id - 1], static_cast<uint32_t>(std::strlen(texts[id - 1])));
        v.type = DMI_DISPLAYSTRING;
        return CI_OK;
    }
    if (id == 5) {
        v.clear();
        std::memcpy(v.value.date, "00000000000000.000000+000   ", sizeof v.value.date);
        v.type = DMI_DATE;
        return CI_OK;
    }
    if (id == 6) return dim_set_int(v, 7), CI_OK;
    return CI_ILLEGAL_TO_GET;
}

// ---- hardware security -----------------------------------------------------------------------------

int CISystemSecurity::oper(OPER op, uint32_t id, void* data) {
    auto* a = m_wrapper ? static_cast<ApiClassSystemSecurity*>(m_wrapper->table()) : nullptr;
    switch (op) {
    case OPER_GET: {
        int32_t w[4] = {};
        // Unlike the container, this row refuses the read when the module fails. All four words
        // are fetched for any id, and an id outside 1 to 4 is answered with 0.
        if (!a || !a->getInfo || a->getInfo(w) != 0) return CI_ILLEGAL_TO_GET;
        dim_set_int(*static_cast<LocalAttrVal*>(data), id >= 1 && id <= 4 ? w[id - 1] : 0);
        return CI_OK;
    }
    case OPER_SET: {
        const auto* v = static_cast<const DmiAttributeData*>(data);
        // Attribute 4 is the only one that can be written. The value's type is tested before the
        // integer member is read, and a refusal by the module is reported like an illegal request.
        if (id != 4 || !v || v->data.type != MIF_INTEGER || !a || !a->setFrontPanelReset ||
            a->setFrontPanelReset(v->data.value.integer) != 0)
            return CI_ILLEGAL_TO_SET;
        return CI_OK;
    }
    case OPER_SETCOMPONENT: return CI_OK;
    default: return CIGroup::oper(op, id, data);
    }
}

// ---- factories -------------------------------------------------------------------------------------

int CIPhysicalContainerFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host || !host->classGroupId(classString())) return 1;
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList())
        if (w->getAs(DIMwrapperBase::PhysicalContainer) && w->owner() == cookie && w->table()) {
            // The index becomes the row's key, attribute 9, and counts on over all matching tables
            // and calls.
            auto* row = new CIPhyContainer(m_next++, w);
            host->addGroup(classString(), row, eventClassString());
            row->addDependentGroups(host);
        }
    return 1;
}

int CISystemSecurityFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host || !host->classGroupId(classString())) return 0;
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList())
        if (w->getAs(DIMwrapperBase::SystemSecurity) && w->owner() == cookie && w->table()) {
            host->addGroup(classString(), new CISystemSecurity(w), nullptr);
            // The result is 1 only if a row was made; the container's factory returns 1 in either
            // case.
            return 1;
        }
    return 0;
}
