// The group framework: every row of every group the daemon serves is a CIGroup; the rows of one
// group id live in a CIGroupTable; the component finds tables by group id in a CIMap. Factories make
// the rows at start-up; they are registered explicitly (CIGroupFactory::Register, in a fixed order),
// never by static construction.
#pragma once

#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ci_attribute.h"
#include "dmi/types.h"

struct DIM_FRU_DATA;
class CIArchive;
class CIThread;
class CIGroup;

// The keys one persisted attribute of a row is stored under.
struct CIPersistedKey {
    uint32_t attributeId;
    int32_t ownerKey;
    int32_t valueKey;
};

// One persistence pass of a row over the attributes of `keys`, in their order, all under the row's
// name: loading hands each value the archive holds to `set`, storing writes each value `get` answers.
void persist_attributes(CIArchive& archive, std::string_view name, const std::vector<CIPersistedKey>& keys,
                        const std::function<int(uint32_t, LocalAttrVal&)>& get,
                        const std::function<int(uint32_t, const DmiAttributeData*)>& set);

// What a group row or factory needs of the component that hosts it.
class CIGroupHost {
public:
    virtual ~CIGroupHost() = default;
    virtual void addGroup(const char* classString, CIGroup* group, const char* eventClassString) = 0;
    // The group id the installed component gives a class string; 0 when it lacks the class (rows of
    // such a class are not made).
    virtual uint32_t classGroupId(const char* classString) const = 0;
    // A manager asked for a store of all persistent data now: the persistent-data timer stores at its
    // next tick (never inside the set that asked, which holds the component mutex).
    virtual void ForceStore() {}
    // A manager asked for the factory defaults of every row.
    virtual void ForceFactoryDefaults() {}
    // A row's thread that was told to stop and may take a while to end (the watchdog thread's last
    // pause): the host joins it once the component mutex is no longer held, so that gets are served
    // meanwhile. Without a host it is joined at once.
    virtual void RetireThread(std::unique_ptr<CIThread> thread);
};

// Result codes (DMI 2.0 status codes) and the daemon's own "a persisted value changed".
enum : int {
    CI_OK = 0,
    CI_ATTRIBUTE_NOT_FOUND = 256,
    CI_VALUE_EXCEEDS_MAXSIZE = 257,
    CI_COMPONENT_NOT_FOUND = 258,
    CI_GROUP_NOT_FOUND = 260,
    CI_ILLEGAL_TO_SET = 262,
    CI_ILLEGAL_TO_GET = 264,
    CI_ROW_NOT_FOUND = 266,
    CI_NOT_SUPPORTED = 269,
    CI_UNKNOWN_VALUE = 271,
    CI_ILLEGAL_COMMAND = 514,
    DMIERR_PERSIST_DATA_CHANGED = 532,
};

class CIGroup {
public:
    enum OPER {
        OPER_GET = 0,
        OPER_SET = 1,
        OPER_RESERVE = 2,
        OPER_RELEASE = 3,
        OPER_COMPARE = 4,
        OPER_GETEVENTS = 5,
        OPER_PERSISTDATA = 6,
        OPER_FACTORYDEFAULTS = 8,
        OPER_SELECTSPECIAL = 9,
        OPER_GETEVID = 10,
        OPER_SETCOMPONENT = 11,
    };

    CIGroup();
    virtual ~CIGroup() = default;
    // The base handles no code: the default result of each.
    virtual int oper(OPER op, uint32_t attributeId, void* data);

    // 1 when the row's own value of the key's attribute equals the key (same type and value).
    int compare(const DmiAttributeData* key);
    // 1 when every key compares equal (an empty list matches every row).
    int compareKeys(const DmiAttributeValues* keys);
    int getDirectInterfaceList(const uint32_t** ids) const {
        *ids = m_diAttrIds;
        return m_diAttrCount;
    }
    int persistData(void* archive) { return oper(OPER_PERSISTDATA, 0, archive); }
    // A new attribute-value list of n entries (default descriptor), for event key lists.
    static DmiAttributeValues* initKeyAttributeList(uint32_t n);
    // The key list of a row keyed by its index: {attribute (1 by default), INTEGER index}; null when
    // it cannot be made.
    static DmiAttributeValues* indexKeyList(int32_t index, uint32_t attributeId = 1);
    // The lowest state bit (from startBit to 15) set in bits 8-23 of a discrete reading whose bit 31
    // (valid) is set; -1 otherwise.
    static int digitalReadingConvert(int32_t reading, int startBit);

    uint32_t m_groupId = 0;
    uint32_t m_eventGroupId = 0;
    int m_diAttrCount = 0;
    const uint32_t* m_diAttrIds = nullptr;
    uint32_t m_instance = 0;
};

// Rows of hardware devices (their FRU and Operational State rows come with the device groups).
class CIDeviceGroup : public CIGroup {
public:
    virtual int getFRUdata(DIM_FRU_DATA* fru, int32_t fruIndex) = 0;
};

class CIGroupFactory {
public:
    CIGroupFactory(const char* classString, const char* eventClassString);
    virtual ~CIGroupFactory();
    CIGroupFactory(const CIGroupFactory&) = delete;
    CIGroupFactory& operator=(const CIGroupFactory&) = delete;

    virtual int initialize(CIGroupHost* host, int cookie) = 0;
    virtual CIGroup* CreateGroup(CIGroupHost* host) = 0;

    const char* classString() const { return m_class.c_str(); }
    // Null when the rows originate no events.
    const char* eventClassString() const { return m_hasEventClass ? m_eventClass.c_str() : nullptr; }

    // Puts the factory at the head of the list (so the last registered is found first, as with the
    // newest-first static list). Unregister removes it (the destructor does too).
    static void Register(CIGroupFactory* factory);
    static void Unregister(CIGroupFactory* factory);
    // The first factory in list order whose class string equals the argument exactly.
    static CIGroupFactory* find(const char* classString);
    static CIGroupFactory* FindGroup(const char*) { return nullptr; }
    static const std::vector<CIGroupFactory*>& factoryList();

private:
    std::string m_class, m_eventClass;
    bool m_hasEventClass = false;
};

// The rows of one group id, in blocks of 8, in the order they were added.
class CIGroupTable {
public:
    explicit CIGroupTable(uint32_t groupId, bool ownsRows = true);
    ~CIGroupTable();
    CIGroupTable(const CIGroupTable&) = delete;
    CIGroupTable& operator=(const CIGroupTable&) = delete;

    // Appends (index -1) and returns the row previously in that slot (null).
    CIGroup* AddGroup(CIGroup* row, int index = -1);
    // Selection by key list; next 0 get, 1 get-next.
    CIGroup* GetGroup(const DmiAttributeValues* keys, int next);
    CIGroup* GetGroup(int index) const;
    int GetAttribute(uint32_t attributeId, DmiAttributeData** reply, const DmiAttributeValues* keys, int next,
                     const DmiString* language);
    int SetAttribute(uint32_t attributeId, DmiAttributeData* value, const DmiAttributeValues* keys,
                     const DmiString* language);
    int ReserveAttribute(uint32_t attributeId, const DmiAttributeValues* keys, DmiAttributeData* value);
    int ReleaseAttribute(uint32_t attributeId, const DmiAttributeValues* keys, DmiAttributeData* value);
    int AddRow(DmiRowData*) { return CI_ILLEGAL_COMMAND; }
    int DeleteRow(DmiRowData*) { return CI_ILLEGAL_COMMAND; }
    int GetDirectInterfaceList(const uint32_t** ids) const;
    void persistData(void* archive);
    void restoreFactoryDefaults();

    size_t slots() const { return m_blocks.size() * kBlockSize; }
    size_t occupied() const { return m_occupied; }
    uint32_t groupId() const { return m_groupId; }

    static constexpr size_t kBlockSize = 8;

private:
    struct Block {
        CIGroup* rows[kBlockSize] = {};
    };
    CIGroup* slot(size_t i) const { return i < slots() ? m_blocks[i / kBlockSize].rows[i % kBlockSize] : nullptr; }

    bool m_ownsRows;
    uint32_t m_groupId;
    std::vector<Block> m_blocks;
    size_t m_next = 0;  // the slot the next appended row goes to
    size_t m_occupied = 0;
};

// Group id -> pointer: 17 buckets, hash (key / 16) mod 17; iteration visits buckets 0 to 16, each
// newest first.
class CIMap {
public:
    static constexpr uint32_t kBuckets = 17;
    bool Lookup(uint32_t key, void*& value) const;
    void SetAt(uint32_t key, void* value);
    void*& operator[](uint32_t key);
    bool RemoveKey(uint32_t key);
    void RemoveAll();
    size_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    // Every (key, value) in iteration order.
    std::vector<std::pair<uint32_t, void*>> entries() const;
    static uint32_t hash(uint32_t key) { return (key / 16) % kBuckets; }

private:
    struct Assoc {
        uint32_t key;
        void* value;
    };
    std::forward_list<Assoc> m_buckets[kBuckets];
    size_t m_count = 0;
};
