/*
 * Serves one status-display row by calling optional entries of the module's table, each of which
 * reports success as 0. Requests enter through oper and go to get or set. A failed module read
 * still answers CI_OK with a fallback value, while a failed write is reported to the caller. A new
 * text passes from set through buildText to setDisplayText. The factory creates the row and adds
 * it to the host before its dependent rows.
 */
#include "status_display_group.h"

#include <cctype>

#include "dim_record.h"
#include "dim_wrapper.h"

CIStatusDisplayFactory& status_display_factory() {
    static CIStatusDisplayFactory f;
    return f;
}

ApiClassStatusDisplay* CIStatusDisplay::api() const {
    return m_wrapper ? static_cast<ApiClassStatusDisplay*>(m_wrapper->table()) : nullptr;
}

int CIStatusDisplay::get(uint32_t id, LocalAttrVal& v) {
    ApiClassStatusDisplay* a = api();
    DIM_STATUS_DISPLAY_INFO info{};
    // Attributes 1 to 4 and 8 do not use this record, so they skip the module call.
    const bool known = (id >= 5 && id != 8) && a && a->getInfo && a->getInfo(&info) == 0;
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: dim_set_int(v, getFRUindex()); return CI_OK;
    case 4: dim_set_int(v, getOpstateIndex()); return CI_OK;
    case 5: dim_set_int(v, known ? info.valueA : 0); return CI_OK;
    case 6: dim_set_int(v, known ? info.valueB : 0); return CI_OK;
    case 7: dim_set_int(v, known ? info.mode : 0); return CI_OK;
    case 8: {
        DIM_STRING_DATA text{};
        const bool ok = a && a->getText && a->getText(&text) == 0;
        dim_answer_text(v, ok, reinterpret_cast<const uint8_t*>(text.text), text.length, sizeof text.text);
        return CI_OK;
    }
    case 9:
        dim_answer_text(v, known, reinterpret_cast<const uint8_t*>(info.text), info.textLength, sizeof info.text);
        return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

bool CIStatusDisplay::buildText(const char* text, size_t size, DIM_STRING_DATA& out) {
    out = DIM_STRING_DATA{};
    out.type = 4;
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) {
        // Skipped before the capacity test, so 128 characters followed by a carriage return still
        // fit, while a 129th kept character fails.
        if (text[i] == '\r') continue;
        if (n == sizeof out.text) return false;
        // The unsigned char cast matters because toupper is undefined for negative char values.
        out.text[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    out.length = static_cast<uint8_t>(n);
    return true;
}

int CIStatusDisplay::setDisplayText(const DIM_STRING_DATA* text) {
    ApiClassStatusDisplay* a = api();
    if (!a || !a->setText || !text) return 0;
    DIM_STRING_DATA empty{};
    empty.type = text->type;
    // The text is not sent when clearing fails. When only the second write fails, the old text is
    // not put back.
    return a->setText(&empty) == 0 && a->setText(text) == 0 ? 1 : 0;
}

int CIStatusDisplay::set(uint32_t id, const DmiAttributeData* value) {
    ApiClassStatusDisplay* a = api();
    if (!value) return CI_ILLEGAL_TO_SET;
    if (id == 7) {
        // The type is tested before the integer is read from the union. The module must accept the
        // mode before the Operational State row moves; modes other than 3 and 4 leave that row
        // alone.
        if (value->data.type != MIF_INTEGER || !a || !a->setMode || a->setMode(value->data.value.integer) != 0)
            return CI_ILLEGAL_TO_SET;
        const int32_t mode = value->data.value.integer;
        if (m_opstate && mode == 3) m_opstate->SetOperationalStatus(4);  // disabled
        if (m_opstate && mode == 4) m_opstate->SetOperationalStatus(3);  // enabled
        return CI_OK;
    }
    if (id != 8) return CI_ILLEGAL_TO_SET;
    // Only a display string is a text (anything else is no string to read).
    const DmiString* s = value->data.type == MIF_DISPLAYSTRING ? value->data.value.string : nullptr;
    // A null body is accepted with size 0: the empty text then just clears the display.
    if (!s || (s->size && !s->body)) return CI_ILLEGAL_TO_SET;
    // The size counts the terminating zero when there is one.
    size_t n = s->size;
    // Drops one terminator at most: size 3 holding "OK" and a zero gives n = 2.
    if (n && s->body[n - 1] == '\0') --n;
    DIM_STRING_DATA rec;
    if (!buildText(s->body, n, rec)) return CI_VALUE_EXCEEDS_MAXSIZE;
    return setDisplayText(&rec) ? CI_OK : CI_ILLEGAL_TO_SET;
}

int CIStatusDisplay::oper(OPER op, uint32_t id, void* data) {
    switch (op) {
    case OPER_GET: return get(id, *static_cast<LocalAttrVal*>(data));
    case OPER_SET: return set(id, static_cast<const DmiAttributeData*>(data));
    case OPER_SETCOMPONENT: return CI_OK;
    default: return CIGroup::oper(op, id, data);
    }
}

int CIStatusDisplay::getFRUdata(DIM_FRU_DATA* fru, int32_t) {
    ApiClassStatusDisplay* a = api();
    return dim_fru_result(a && a->getFruData && fru && a->getFruData(fru) == 0, fru);
}

int CIStatusDisplayFactory::initialize(CIGroupHost* host, int) {
    if (!host || !host->classGroupId(classString())) return 0;
    // Stops at the first display that has a table, as each row would carry index 1.
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList())
        if (w->getAs(DIMwrapperBase::StatusDisplay) && w->table()) {
            auto* row = new CIStatusDisplay(w);
            host->addGroup(classString(), row, nullptr);
            row->addDependentGroups(host);
            return 1;
        }
    return 0;
}
