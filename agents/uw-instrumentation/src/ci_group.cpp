/*
 * Keeps the rows of each group id and finds the one a request is meant for. The attribute calls of
 * CIGroupTable select a row with GetGroup, which compares the key list with values the rows
 * themselves report, and then pass the operation to that row's oper; a row thus answers for its
 * keys and its data through the same method. Factories sit in one process-wide list, CIMap leads
 * from a group id to a pointer, and persist_attributes moves a row's values to or from an archive.
 */
#include "ci_group.h"

#include <algorithm>
#include <cstring>

#include "ci_archive.h"
#include "ci_thread.h"
#include "dmi/util.h"

void CIGroupHost::RetireThread(std::unique_ptr<CIThread> thread) { thread.reset(); }

namespace {
uint32_t g_idCounter = 0;
// Never destroyed: factories that are static objects unregister in their destructors at exit, which
// may run after a static list would already be gone.
std::vector<CIGroupFactory*>& factories() {
    static auto* list = new std::vector<CIGroupFactory*>;
    return *list;
}
}  // namespace

// ---- CIGroup ---------------------------------------------------------------------------------------

CIGroup::CIGroup() : m_instance(g_idCounter++) {}

// Some defaults steer the table: CI_ROW_NOT_FOUND for OPER_SELECTSPECIAL lets
// CIGroupTable::GetGroup go on to its ordinary key search, so a row that overrides oper should
// pass codes it does not handle to this one.
int CIGroup::oper(OPER op, uint32_t, void*) {
    switch (op) {
    case OPER_GET: return CI_ILLEGAL_TO_GET;
    case OPER_SET:
    case OPER_RESERVE:
    case OPER_RELEASE: return CI_ILLEGAL_TO_SET;
    case OPER_COMPARE: return CI_ILLEGAL_TO_GET;
    case OPER_GETEVENTS:
    case OPER_PERSISTDATA: return CI_NOT_SUPPORTED;
    case OPER_FACTORYDEFAULTS: return CI_OK;
    case OPER_SELECTSPECIAL: return CI_ROW_NOT_FOUND;
    case OPER_GETEVID: return CI_ATTRIBUTE_NOT_FOUND;
    case OPER_SETCOMPONENT: return CI_ILLEGAL_TO_SET;
    default: return CI_NOT_SUPPORTED;
    }
}

// Asks the row for its value through OPER_GET, so a key attribute must be readable for the row to
// be selectable by it. A failed get or a different type counts as unequal, not as an error.
int CIGroup::compare(const DmiAttributeData* key) {
    if (!key) return 0;
    LocalAttrVal mine;
    if (oper(OPER_GET, key->id, &mine) != CI_OK) return 0;
    if (static_cast<DmiDataType>(mine.type) != key->data.type) return 0;
    switch (mine.type) {
    case DMI_COUNTER:
    case DMI_GAUGE:
    // Compares the 32-bit patterns, which serves the signed and unsigned types alike.
    case DMI_INTEGER: return mine.value.u32 == key->data.value.counter;
    case DMI_COUNTER64:
    case DMI_INTEGER64:
        return mine.value.words[0] == key->data.value.integer64.low && mine.value.words[1] == key->data.value.integer64.high;
    case DMI_OCTETSTRING:
    case DMI_DISPLAYSTRING: {
        const char* kb = nullptr;
        uint32_t ks = 0;
        if (mine.type == DMI_OCTETSTRING) {
            if (!key->data.value.octetstring) return 0;
            kb = reinterpret_cast<const char*>(key->data.value.octetstring->body);
            ks = key->data.value.octetstring->size;
        } else {
            if (!key->data.value.string) return 0;
            kb = key->data.value.string->body;
            ks = key->data.value.string->size;
        }
        const char* mb = mine.bytes ? mine.bytes : "";
        // A negative length marks zero-terminated text; otherwise the length is exact and the
        // bytes may include zeros. Text "AB" matches a key of size 2 and also one of size 3 that
        // counts its zero, since strnlen yields 2 for both.
        if (mine.value.length < 0) {
            // The row's zero-terminated text against the key's text (its zero counted or not).
            const size_t n = std::strlen(mb);
            const size_t kn = kb ? strnlen(kb, ks) : 0;
            return n == kn && std::memcmp(mb, kb, n) == 0;
        }
        return ks == static_cast<uint32_t>(mine.value.length) && (ks == 0 || std::memcmp(mb, kb, ks) == 0);
    }
    case DMI_DATE:
        return key->data.value.date && std::memcmp(mine.value.date, key->data.value.date, 28) == 0;
    default: return 0;
    }
}

int CIGroup::compareKeys(const DmiAttributeValues* keys) {
    if (!keys) return 1;
    for (DmiUnsigned i = 0; i < keys->size; ++i)
        if (!compare(&keys->list[i])) return 0;
    return 1;
}

DmiAttributeValues* CIGroup::initKeyAttributeList(uint32_t n) { return DmiNewAttributeValues(n, nullptr, nullptr); }

DmiAttributeValues* CIGroup::indexKeyList(int32_t index, uint32_t attributeId) {
    DmiAttributeValues* keys = initKeyAttributeList(1);
    if (keys) {
        keys->list[0].id = attributeId;
        keys->list[0].data.type = MIF_INTEGER;
        keys->list[0].data.value.integer = index;
    }
    return keys;
}

// Reading 0x80000500 has bit 31 set and the field 0x0005, that is states 0 and 2: startBit 0
// returns 0, startBit 1 returns 2, startBit 3 returns -1. Passing the last result plus one
// therefore walks through all set states. A negative startBit counts as 0.
int CIGroup::digitalReadingConvert(int32_t reading, int startBit) {
    const uint32_t r = static_cast<uint32_t>(reading);
    if (!(r & 0x80000000u)) return -1;
    const uint32_t field = (r >> 8) & 0xFFFFu;
    for (int i = std::max(startBit, 0); i <= 15; ++i)
        if (field & (1u << i)) return i;
    return -1;
}

// ---- CIGroupFactory --------------------------------------------------------------------------------

CIGroupFactory::CIGroupFactory(const char* classString, const char* eventClassString)
    : m_class(classString ? classString : ""), m_eventClass(eventClassString ? eventClassString : ""),
      m_hasEventClass(eventClassString != nullptr) {}

CIGroupFactory::~CIGroupFactory() { Unregister(this); }

void CIGroupFactory::Register(CIGroupFactory* f) {
    auto& l = factories();
    // A factory already in the list keeps its place; registering it again does not move it to the
    // head.
    if (f && std::find(l.begin(), l.end(), f) == l.end()) l.insert(l.begin(), f);
}

void CIGroupFactory::Unregister(CIGroupFactory* f) {
    auto& l = factories();
    l.erase(std::remove(l.begin(), l.end(), f), l.end());
}

CIGroupFactory* CIGroupFactory::find(const char* classString) {
    if (!classString) return nullptr;
    for (CIGroupFactory* f : factories())
        if (f->m_class == classString) return f;
    return nullptr;
}

const std::vector<CIGroupFactory*>& CIGroupFactory::factoryList() { return factories(); }

// ---- CIGroupTable ----------------------------------------------------------------------------------

CIGroupTable::CIGroupTable(uint32_t groupId, bool ownsRows) : m_ownsRows(ownsRows), m_groupId(groupId) {}

CIGroupTable::~CIGroupTable() {
    // An owning table deletes whatever its slots hold, so a row may stand in one slot of one
    // owning table only.
    if (!m_ownsRows) return;
    for (auto& b : m_blocks)
        for (auto*& row : b.rows) {
            delete row;
            row = nullptr;
        }
}

// Blocks are added until the slot exists: index 9 in an empty table makes two blocks and lands in
// the second one at position 1. An explicit index leaves m_next alone, so a later append can reach
// a slot that is already filled. The table forgets the row it returns, and deleting that row falls
// to the caller.
CIGroup* CIGroupTable::AddGroup(CIGroup* row, int index) {
    size_t at = index < 0 ? m_next : static_cast<size_t>(index);
    while (at >= slots()) m_blocks.emplace_back();
    CIGroup*& s = m_blocks[at / kBlockSize].rows[at % kBlockSize];
    CIGroup* previous = s;
    if (!previous && row) ++m_occupied;
    s = row;
    if (index < 0) ++m_next;
    return previous;
}

CIGroup* CIGroupTable::GetGroup(int index) const { return index < 0 ? nullptr : slot(static_cast<size_t>(index)); }

// Slot 0 must be filled for any selection to work, because its row is asked first whether it wants
// to handle the selection itself.
CIGroup* CIGroupTable::GetGroup(const DmiAttributeValues* keys, int next) {
    CIGroup* first = slot(0);
    if (!first) return nullptr;
    // CI_OK means the first row serves this request, whichever keys were given, and
    // CI_UNKNOWN_VALUE ends the search without a row. Other results lead to the key comparison
    // below.
    const int special = first->oper(CIGroup::OPER_SELECTSPECIAL, static_cast<uint32_t>(next),
                                    const_cast<DmiAttributeValues*>(keys));
    if (special == CI_OK) return first;
    if (special == CI_UNKNOWN_VALUE) return nullptr;
    // Without keys both get and get-next start at the first row.
    if (!keys) return first;
    for (size_t i = 0; i < slots(); ++i) {
        CIGroup* row = slot(i);
        if (!row || !row->compareKeys(keys)) continue;
        // The following slot, across a block boundary into the next block; an empty one ends it.
        return next ? slot(i + 1) : row;
    }
    return nullptr;
}

int CIGroupTable::GetAttribute(uint32_t attributeId, DmiAttributeData** reply, const DmiAttributeValues* keys,
                               int next, const DmiString*) {
    // Cleared before anything can fail, so the caller finds null in reply on every error return.
    if (reply) *reply = nullptr;
    CIGroup* row = GetGroup(keys, next);
    if (!row) return CI_ROW_NOT_FOUND;
    LocalAttrVal value;
    const int rc = row->oper(CIGroup::OPER_GET, attributeId, &value);
    if (rc != CI_OK) return rc;
    DmiAttributeData* d = LocalDmiAttr::create(attributeId, value);
    if (!d) return CI_ILLEGAL_TO_GET;
    // On success the new attribute data passes to the caller; without a reply pointer it is freed
    // here, and the call merely tells whether the get works.
    if (reply) *reply = d;
    else DmiFreeAttributeData(d, nullptr);
    return CI_OK;
}

int CIGroupTable::SetAttribute(uint32_t attributeId, DmiAttributeData* value, const DmiAttributeValues* keys,
                               const DmiString*) {
    CIGroup* row = GetGroup(keys, 0);
    return row ? row->oper(CIGroup::OPER_SET, attributeId, value) : CI_ROW_NOT_FOUND;
}

int CIGroupTable::ReserveAttribute(uint32_t attributeId, const DmiAttributeValues* keys, DmiAttributeData* value) {
    CIGroup* row = GetGroup(keys, 0);
    return row ? row->oper(CIGroup::OPER_RESERVE, attributeId, value) : CI_ROW_NOT_FOUND;
}

int CIGroupTable::ReleaseAttribute(uint32_t attributeId, const DmiAttributeValues* keys, DmiAttributeData* value) {
    CIGroup* row = GetGroup(keys, 0);
    return row ? row->oper(CIGroup::OPER_RELEASE, attributeId, value) : CI_ROW_NOT_FOUND;
}

// The first row speaks for the whole table, so the rows of one group id are expected to share one
// list. -1 means the table has no first row, as distinct from a count of 0.
int CIGroupTable::GetDirectInterfaceList(const uint32_t** ids) const {
    CIGroup* first = slot(0);
    if (!first) return -1;
    return first->getDirectInterfaceList(ids);
}

void CIGroupTable::persistData(void* archive) {
    for (size_t i = 0; i < slots(); ++i)
        if (CIGroup* row = slot(i)) row->persistData(archive);
}

void CIGroupTable::restoreFactoryDefaults() {
    for (size_t i = 0; i < slots(); ++i)
        if (CIGroup* row = slot(i)) row->oper(CIGroup::OPER_FACTORYDEFAULTS, 0, nullptr);
}

// ---- CIMap -----------------------------------------------------------------------------------------

bool CIMap::Lookup(uint32_t key, void*& value) const {
    for (const Assoc& a : m_buckets[hash(key)])
        if (a.key == key) {
            value = a.value;
            return true;
        }
    return false;
}

// Inserts a null entry for an unknown key and counts it, so use Lookup to test whether a key
// exists. The reference stays valid while other keys come and go, since list nodes do not move.
// Keys 16 and 288 share bucket 1 (1 mod 17 and 18 mod 17), where the later one is visited first.
void*& CIMap::operator[](uint32_t key) {
    auto& b = m_buckets[hash(key)];
    for (Assoc& a : b)
        if (a.key == key) return a.value;
    b.push_front({key, nullptr});
    ++m_count;
    return b.front().value;
}

void CIMap::SetAt(uint32_t key, void* value) { (*this)[key] = value; }

bool CIMap::RemoveKey(uint32_t key) {
    auto& b = m_buckets[hash(key)];
    // A singly linked list can erase only behind a known node, hence prev trails it by one step.
    for (auto prev = b.before_begin(), it = b.begin(); it != b.end(); prev = it++)
        if (it->key == key) {
            b.erase_after(prev);
            --m_count;
            return true;
        }
    return false;
}

void CIMap::RemoveAll() {
    for (auto& b : m_buckets) b.clear();
    m_count = 0;
}

std::vector<std::pair<uint32_t, void*>> CIMap::entries() const {
    std::vector<std::pair<uint32_t, void*>> out;
    for (const auto& b : m_buckets)
        for (const Assoc& a : b) out.emplace_back(a.key, a.value);
    return out;
}

void persist_attributes(CIArchive& archive, std::string_view name, const std::vector<CIPersistedKey>& keys,
                        const std::function<int(uint32_t, LocalAttrVal&)>& get,
                        const std::function<int(uint32_t, const DmiAttributeData*)>& set) {
    for (const CIPersistedKey& k : keys) {
        if (archive.IsStoring()) {
            LocalAttrVal v;
            // An attribute whose get fails is passed over, and the others are still written.
            if (get(k.attributeId, v) == CI_OK)
                archive.Write(k.ownerKey, k.valueKey, name, LocalDmiAttr::create(k.attributeId, v), 1);
            continue;
        }
        DmiAttributeData* value = nullptr;
        // A value the archive lacks leaves the row's current one untouched. The result of set is
        // not looked at, so one refused value does not stop the rest from loading.
        if (archive.Read(k.ownerKey, k.valueKey, name, CIArchive::MATCH_ALL, value) && value) set(k.attributeId, value);
    }
}
