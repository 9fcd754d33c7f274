// The system event log as a table: one row object answers every record of the module's event log,
// fetching the addressed record at the selection and keeping only the record last fetched.
#pragma once

#include "ci_group.h"

class DIMwrapperBase;

inline constexpr char kEventLogClass[] = "Orvik|System Event Log|001";

class CIEventLog : public CIGroup {
public:
    static constexpr size_t kRecordSize = 130;
    explicit CIEventLog(DIMwrapperBase* wrapper) : m_wrapper(wrapper) {}
    int oper(OPER op, uint32_t attributeId, void* data) override;
    // Picks the record of a get (next 0) or get-next (next 1): with a key list its first key (an
    // INTEGER record id), without one the first record. 0 when the current record answers; 271 when
    // there is no such row (a bad key, no following record, a failed fetch: the current record stays).
    int select(int next, const DmiAttributeValues* keys);
    // Reads the requested record; 0 on success.
    int FetchRecord();
    int32_t currentId() const { return m_cur.currentId; }

private:
    int get(uint32_t id, LocalAttrVal& v) const;

    DIMwrapperBase* m_wrapper;
    struct Current {
        uint16_t type = 0;
        uint16_t length = 0;
        uint8_t bytes[kRecordSize] = {};
        int32_t currentId = -1;
        int32_t requestedId = 0;  // after a fetch: the id of the following record, -1 after the last
        int32_t timeStamp = 0;
    } m_cur;
};

class CIEventLogFactory : public CIGroupFactory {
public:
    CIEventLogFactory() : CIGroupFactory(kEventLogClass, nullptr) {}
    // The row of the first event-log wrapper of the component with a table; 0 and no row without one.
    int initialize(CIGroupHost* host, int cookie) override;
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
};

CIEventLogFactory& event_log_factory();
