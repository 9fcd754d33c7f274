// What the group tests share: a host that keeps the rows it is given (deleting them at the end), an
// event sink that records what the rows originate, and short get and set calls.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ci_archive.h"
#include "ci_component.h"
#include "ci_group.h"
#include "dmi/util.h"

namespace group_test {

// An archive in memory: what a store wrote, by (owner key, value key, name); integers and display
// strings apart. Load mode delivers what the maps hold.
class MemoryArchive : public CIArchive {
public:
    using Key = std::tuple<int32_t, int32_t, std::string>;
    // Nonzero is store mode, in which rows write their values out; a test sets it to 0 so that the
    // same OPER_PERSISTDATA call loads from the maps instead.
    int storing = 1;
    std::map<Key, int32_t> values;
    std::map<Key, std::string> texts;
    std::deque<DmiAttributeData> held;  // stable addresses
    std::deque<rwd::dmi::Owned<DmiString>> strings;
    // The answer points into held and stays owned by the archive; it survives later reads because
    // push_back on a deque moves no element. Integers are looked up first, so a key present in
    // both maps answers as an integer. A miss returns 0 and leaves value untouched.
    int Read(int32_t owner, int32_t key, std::string_view name, int flags, DmiAttributeData*& value) override {
        EXPECT_EQ(flags, MATCH_ALL);
        const Key k{owner, key, std::string(name)};
        held.push_back({});
        if (auto it = values.find(k); it != values.end()) {
            held.back().data.type = MIF_INTEGER;
            held.back().data.value.integer = it->second;
        } else if (auto t = texts.find(k); t != texts.end()) {
            strings.emplace_back(DmiNewString(t->second.c_str(), nullptr, nullptr));
            held.back().data.type = MIF_DISPLAYSTRING;
            held.back().data.value.string = strings.back().get();
        } else {
            return 0;
        }
        value = &held.back();
        return 1;
    }
    int Write(int32_t owner, int32_t key, std::string_view name, DmiAttributeData* value, int freeValue) override {
        const Key k{owner, key, std::string(name)};
        if (value->data.type == MIF_DISPLAYSTRING) {
            const DmiString* s = value->data.value.string;
            // Reads up to the first NUL but not past size, so the body need not be terminated; a
            // null string or body is stored as empty text.
            texts[k] = s && s->body ? std::string(s->body, strnlen(s->body, s->size)) : std::string();
        } else {
            values[k] = value->data.value.integer;
        }
        // Must come last: the maps copy from the value above.
        if (freeValue) DmiFreeAttributeData(value, nullptr);
        return 0;
    }
    int IsStoring() override { return storing; }
};

class Host : public CIGroupHost {
public:
    explicit Host(std::map<std::string, uint32_t> ids) : m_ids(std::move(ids)) {}
    // Deletes through order alone, newest row first. The rows map holds the same pointers for
    // lookup by class, so deleting through it as well would free each row twice.
    ~Host() override {
        for (auto it = order.rbegin(); it != order.rend(); ++it) delete *it;
    }
    // Takes ownership of the row. Without an event class, m_eventGroupId keeps the value it had.
    void addGroup(const char* cls, CIGroup* row, const char* eventCls) override {
        rows[cls].push_back(row);
        order.push_back(row);
        row->m_groupId = classGroupId(cls);
        if (eventCls) row->m_eventGroupId = classGroupId(eventCls);
    }
    // Answers 0 for a class that is not in the map, so a test can leave a class out by not listing
    // it.
    uint32_t classGroupId(const char* cls) const override {
        auto it = m_ids.find(cls);
        return it == m_ids.end() ? 0 : it->second;
    }
    std::map<std::string, std::vector<CIGroup*>> rows;
    std::vector<CIGroup*> order;

private:
    std::map<std::string, uint32_t> m_ids;
};

struct Event {
    uint32_t group, eventGroup;
    int32_t type, severity;
    std::vector<int32_t> keys;  // the INTEGER key values
};

class Events : public CIEvent {
public:
    // Takes over keys and time and frees both, so the key values are copied out first. Each is
    // read as an INTEGER without a look at its type.
    int OriginateEvent(uint32_t g, uint32_t eg, DmiAttributeValues* keys, int32_t type, int32_t severity,
                       DmiTimestamp* time, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                       const DmiOctetString*) override {
        Event e{g, eg, type, severity, {}};
        if (keys)
            for (uint32_t i = 0; i < keys->size; ++i) e.keys.push_back(keys->list[i].data.value.integer);
        DmiFreeAttributeValues(keys, nullptr);
        if (time) DmiFreeTimestamp(time, nullptr);
        list.push_back(e);
        return 1;
    }
    // Empties the list while returning it, so a test sees just the events since the last take and
    // can check that a repeated poll adds none.
    std::vector<Event> take() { return std::exchange(list, {}); }
    std::vector<Event> list;
};

inline int32_t get_int(CIGroup* row, uint32_t id) {
    LocalAttrVal v;
    EXPECT_EQ(row->oper(CIGroup::OPER_GET, id, &v), CI_OK) << "attribute " << id;
    // The cast restores negative answers: 0xFFFFFFFE comes back as -2.
    return static_cast<int32_t>(v.value.u32);
}

inline std::string get_text(CIGroup* row, uint32_t id) {
    LocalAttrVal v;
    EXPECT_EQ(row->oper(CIGroup::OPER_GET, id, &v), CI_OK) << "attribute " << id;
    if (!v.bytes) return {};
    // A negative length marks a NUL-terminated text; otherwise the length counts the bytes and may
    // include trailing NULs, which are stripped so that both forms compare equal.
    std::string s = v.value.length < 0 ? std::string(v.bytes) : std::string(v.bytes, static_cast<size_t>(v.value.length));
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Expects nothing itself, so it suits attributes that should be refused.
inline int get_status(CIGroup* row, uint32_t id) {
    LocalAttrVal v;
    return row->oper(CIGroup::OPER_GET, id, &v);
}

inline int set_int(CIGroup* row, uint32_t id, int32_t value) {
    DmiAttributeData v{};
    v.id = id;
    v.data.type = MIF_INTEGER;
    v.data.value.integer = value;
    return row->oper(CIGroup::OPER_SET, id, &v);
}

inline int set_text(CIGroup* row, uint32_t id, const std::string& text) {
    DmiAttributeData v{};
    v.id = id;
    v.data.type = MIF_DISPLAYSTRING;
    v.data.value.string = DmiNewString(text.c_str(), nullptr, nullptr);
    const int rc = row->oper(CIGroup::OPER_SET, id, &v);
    // The string is released right after the call, so a row that keeps the text needs its own
    // copy.
    DmiFreeString(v.data.value.string, nullptr);
    return rc;
}

// What a row answers to OPER_GETEVID: {routing key, DIM number}; {-1, -1} when it refuses.
inline std::pair<uint32_t, int32_t> event_id(CIGroup* row) {
    int32_t words[2] = {-1, -1};
    if (row->oper(CIGroup::OPER_GETEVID, 0, words) != CI_OK) return {0xFFFFFFFFu, -1};
    return {static_cast<uint32_t>(words[0]), words[1]};
}

}  // namespace group_test
