/*
 * Makes the FRU and Operational State rows that belong to device rows, and answers reads of them.
 * Both kinds come from process-wide factories that number their rows from 1 and add them to the
 * host. A FRU row keeps a pointer to its device and asks it for the texts at each read, while an
 * Operational State row holds its ten values itself. The inventory factory walks a module's items
 * and makes one FRU row for each, all with a single CIInventory as their device, which turns a row
 * index back into an item number.
 */
#include "device_groups.h"

#include <cstring>

#include "dim_wrapper.h"

namespace {

// A FRU text item as a value: its bytes with its length, clamped to the item's 128 bytes.
void item_value(const DIM_FRU_ITEM& item, LocalAttrVal& v) {
    const uint32_t n = std::min<uint32_t>(item.length, sizeof item.text);
    v.type = DMI_DISPLAYSTRING;
    v.copy(item.text, n);
    v.type = DMI_DISPLAYSTRING;
}

void fill_unknown(DIM_FRU_DATA& fru) {
    for (int i = 0; i < 6; ++i) {
        const char* text = i < 3 ? "Unknown" : "0";
        fru.item[i].type = 3;
        // The length leaves out the terminating zero: 7 for "Unknown", 1 for "0".
        fru.item[i].length = static_cast<uint8_t>(std::strlen(text));
        std::memset(fru.item[i].text, 0, sizeof fru.item[i].text);
        std::memcpy(fru.item[i].text, text, std::strlen(text));
    }
}

}  // namespace

CIFruFactory& fru_factory() {
    static CIFruFactory f;
    return f;
}
CIOpstateFactory& opstate_factory() {
    static CIOpstateFactory f;
    return f;
}
CIInventoryFactory& inventory_factory() {
    static CIInventoryFactory f;
    return f;
}

// ---- device rows -----------------------------------------------------------------------------------

void CIDeviceGroupBase::addDependentGroups(CIGroupHost* host) {
    m_fru = fru_factory().Create(host, this);
    if (m_fru) m_fru->setDevGroup(static_cast<int32_t>(m_groupId));
    m_opstate = static_cast<CIOpstate*>(opstate_factory().CreateGroup(host));
    if (m_opstate) m_opstate->SetDeviceGroupIndex(m_groupId);
}

// 0 means that there is no such row, which cannot be mistaken for a real one because the factories
// start at 1.
int32_t CIDeviceGroupBase::getFRUindex() const { return m_fru ? m_fru->getIndex() : 0; }
int32_t CIDeviceGroupBase::getOpstateIndex() const { return m_opstate ? m_opstate->getIndex() : 0; }

// ---- FRU -------------------------------------------------------------------------------------------

CIFru::CIFru(int32_t index, CIDeviceGroup* device) : m_device(device) { m_index.loadDirect(index, 0); }

// Answers 1 in either case, so a read does not fail for want of a device. The row passes its own
// index, which lets one device serve several rows, as CIInventory does.
int CIFru::getFRUdata(DIM_FRU_DATA* fru) {
    if (m_device && m_device->getFRUdata(fru, getIndex())) return 1;
    fill_unknown(*fru);
    return 1;
}

int CIFru::oper(OPER op, uint32_t id, void* data) {
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    auto& v = *static_cast<LocalAttrVal*>(data);
    switch (id) {
    case 1: m_index.get(v); return CI_OK;
    case 2: m_devGroup.get(v); return CI_OK;
    case 3: case 4: case 5: case 6: case 7: case 8: {
        DIM_FRU_DATA fru{};
        getFRUdata(&fru);  // read into a call-local record
        // Attribute 3 reads item 0 and attribute 8 reads item 5, the same six items that
        // fill_unknown sets.
        item_value(fru.item[id - 3], v);
        return CI_OK;
    }
    case 9: m_warrantyStart.get(v); return CI_OK;
    case 10: m_warrantyDuration.get(v); return CI_OK;
    case 11: v.lend("000-000-0000"); return CI_OK;
    case 12: v.lend(kFruWebAddress); return CI_OK;
    default: return CI_ILLEGAL_TO_GET;
    }
}

CIFru* CIFruFactory::Create(CIGroupHost* host, CIDeviceGroup* device) {
    if (!host || !host->classGroupId(kFruClass)) return nullptr;  // the MIF lacks the class
    // The number is taken only after the class check, so a refused call leaves no gap in the
    // indexes.
    auto* row = new CIFru(m_next++, device);
    host->addGroup(kFruClass, row, nullptr);
    return row;
}

// ---- Operational State -----------------------------------------------------------------------------

CIOpstate::CIOpstate(int32_t index) {
    // Entry i belongs to attribute i + 1. The device group (attribute 2) stays 0 until
    // SetDeviceGroupIndex, the row starts enabled (attribute 3), the counters 7 to 9 start at 0
    // and the status (attribute 10) is ES_OK.
    const int32_t initial[10] = {index, 0, 3, 4, 3, 2, 0, 0, 0, 3};
    for (uint32_t i = 0; i < 10; ++i) {
        m_attrs[i].setId(i + 1);
        m_attrs[i].loadDirect(initial[i], 0);
    }
}

int CIOpstate::oper(OPER op, uint32_t id, void* data) {
    if (op != OPER_GET) return CIGroup::oper(op, id, data);
    if (id < 1 || id > 10) return CI_ILLEGAL_TO_GET;
    auto& v = *static_cast<LocalAttrVal*>(data);
    m_attrs[id - 1].get(v);
    if (id >= 7 && id <= 9) v.type = DMI_COUNTER;
    return CI_OK;
}

// The count only says whether to count: any nonzero value adds one. For example, status 5 with
// count 3 raises attribute 8 by one and sets attribute 10 to 5. ES_OK raises no counter.
void CIOpstate::SetCurrErrStatus(int status, int count) {
    if (count) {
        if (status == ES_NONCRITICAL) inc(9);
        else if (status == ES_CRITICAL) inc(8);
        else if (status == ES_NONRECOVERABLE) inc(7);
    }
    m_attrs[9].loadDirect(status, 0);
}

CIGroup* CIOpstateFactory::CreateGroup(CIGroupHost* host) {
    if (!host || !host->classGroupId(kOpstateClass)) return nullptr;
    auto* row = new CIOpstate(m_next++);
    host->addGroup(kOpstateClass, row, nullptr);
    return row;
}

// ---- Inventory -------------------------------------------------------------------------------------

int CIInventory::getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) {
    if (!m_wrapper || m_firstFru < 0 || fruIndex < m_firstFru) return 0;
    auto* api = static_cast<ApiClassInventory*>(m_wrapper->table());
    if (!api || !api->next) return 0;
    // With a first row of index 12, row 14 reads item 2. This relies on the rows having
    // consecutive indexes and on the module numbering its items from 0 without gaps. The number is
    // a local copy because next advances it.
    int32_t item = fruIndex - m_firstFru;
    return api->next(&item, fru) == 0 ? 1 : 0;
}

// The CIInventory is not added to the host, so the factory that made it deletes it.
CIInventoryFactory::~CIInventoryFactory() { delete m_inventory; }

int CIInventoryFactory::initialize(CIGroupHost* host, int cookie) {
    if (!host || !host->classGroupId(kFruClass)) return 1;
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList()) {
        if (!w->getAs(DIMwrapperBase::Inventory) || w->owner() != cookie) continue;
        auto* api = static_cast<ApiClassInventory*>(w->table());
        if (!api || !api->next) continue;
        int32_t item = 0;
        DIM_FRU_DATA fru{};
        for (int n = 0; n < kMaxItems; ++n) {
            const int32_t before = item;
            // The record serves only to learn that the item exists; its texts are fetched again
            // whenever the row is read.
            if (api->next(&item, &fru) != 0) break;
            // Made at the first item that can be read, so a wrapper without items leaves it null
            // and the outer loop tries the next one.
            if (!m_inventory) m_inventory = new CIInventory(w);
            CIFru* row = fru_factory().Create(host, m_inventory);
            if (row && m_inventory->m_firstFru < 0) m_inventory->m_firstFru = row->getIndex();
            if (item == before) break;  // a module that does not advance: no endless walk
        }
        if (m_inventory) break;
    }
    return 1;
}
