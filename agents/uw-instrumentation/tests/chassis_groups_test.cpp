// The physical container, general information, component identity and hardware security groups
// against fake module tables: names kept by the row once set or loaded, their refusals, the
// security-state events, the fixed identity and the front-panel reset set.
#include <gtest/gtest.h>

#include <cstring>

#include "chassis_groups.h"
#include "ci_event.h"
#include "dim_wrapper.h"
#include "group_fixture.h"

namespace {

using namespace group_test;

// Shared by the table functions, which take no context. The fixture's constructor resets it, so no
// test sees another's changes.
struct FakeChassis {
    bool fail = false;
    int32_t security = 3, reset = 0;
    bool secFails = false;
    int reads = 0;
    std::string name = "Server 4000";
} c;

void put(uint8_t* r, size_t off, int32_t v) { std::memcpy(r + off, &v, 4); }
// Writes a length byte and then the characters, with no terminator: "TAG-1" at offset 8 puts 5
// there and the text in 9 to 13.
void put_text(uint8_t* r, size_t off, const std::string& t) {
    r[off] = static_cast<uint8_t>(t.size());
    std::memcpy(r + off + 1, t.data(), t.size());
}
// The read is counted before the failure check, so a failed read counts too.
int box_info(uint8_t* r) {
    ++c.reads;
    if (c.fail) return -1;
    put(r, 0, 23);
    put_text(r, 8, "TAG-1");
    put(r, 137, 4);
    put_text(r, 157, c.name);
    put_text(r, 290, "Lab 2");
    put(r, 419, c.security);
    return 0;
}
// The fourth word comes from c.reset, which sec_reset writes, so an accepted set shows up in the
// next read.
int sec_info(int32_t w[4]) {
    if (c.secFails) return -1;
    w[0] = 3, w[1] = 4, w[2] = 5, w[3] = c.reset;
    return 0;
}
// Accepts values up to 3 and stores them; a larger one returns -1 and leaves the stored value
// alone.
int sec_reset(int32_t v) { return v > 3 ? -1 : (c.reset = v, 0); }

// Members are constructed before the constructor body runs, so the tables, queue and host declared
// further down are ready for addDIMs and the factories.
class Chassis : public ::testing::Test {
protected:
    Chassis() {
        c = FakeChassis{};
        DIMwrapperBase::addDIMs(2, list, 1, 5, nullptr, &queue, entries, nullptr);
        container_factory_.initialize(&host, 5);
        security_factory_.initialize(&host, 5);
        // These two factories are temporaries that die at the end of their statements; the rows
        // they made stay in the host and are used by the tests.
        CISingleRowFactory<CIGeneralInfo>(kGeneralInfoClass, nullptr).initialize(&host, 5);
        CISingleRowFactory<CIComponentID>(kComponentIdClass, nullptr).initialize(&host, 5);
        box = static_cast<CIPhyContainer*>(host.rows[kContainerClass].at(0));
    }
    // Runs before the members are destroyed, so the tables and the queue still exist while the
    // wrappers are removed.
    ~Chassis() override { DIMwrapperBase::deleteAll(); }
    // Only queues the event. The row takes it up at the next OPER_GETEVENTS, and the handle of
    // entries[0] ties it to the container table, the first in the list.
    void container_event(uint8_t offset, uint8_t state) {
        DimAsyncEvent ev{};
        ev.kind = DIM_EVENT_CONTAINER;
        ev.wrapper = entries[0].handle;
        ev.offset = offset;
        ev.state = state;
        ASSERT_EQ(CIEventQueue::push(&ev), 0);
    }
    ApiClassPhysicalContainer boxApi{box_info, nullptr};
    ApiClassSystemSecurity secApi{sec_info, sec_reset};
    DriverApiStruct list[2] = {{DIM_API_PHYSICAL_CONTAINER, &boxApi, 0}, {DIM_API_SYSTEM_SECURITY, &secApi, 0}};
    EVENT_BASED_API_CLASS entries[2];
    CIEventQueue queue;
    Host host{{{kContainerClass, 60}, {kContainerEvents, 61}, {kGeneralInfoClass, 62}, {kSecurityClass, 63},
               {kComponentIdClass, 1}, {kOpstateClass, 21}}};
    CIPhysicalContainerFactory container_factory_;
    CISystemSecurityFactory security_factory_;
    CIPhyContainer* box = nullptr;
    Events events;
};

TEST_F(Chassis, ContainerNamesAreTheRowsOnceSetOrLoaded) {
    EXPECT_EQ(get_int(box, 1), 23);
    EXPECT_EQ(get_int(box, 3), 4);
    EXPECT_EQ(get_int(box, 9), 1);
    EXPECT_EQ(get_int(box, 12), 3);
    EXPECT_EQ(get_text(box, 10), "Server 4000");
    // A set name is answered without the module.
    EXPECT_EQ(set_text(box, 10, "Build farm 7"), DMIERR_PERSIST_DATA_CHANGED);
    // Taken after the set, so that only reads caused by the following get would change the count.
    const int reads = c.reads;
    EXPECT_EQ(get_text(box, 10), "Build farm 7");
    EXPECT_EQ(c.reads, reads);
    // The empty name of attribute 10 makes the next get read the module again; 2 and 11 stay empty.
    EXPECT_EQ(set_text(box, 10, ""), DMIERR_PERSIST_DATA_CHANGED);
    // Changing the module's name shows where the next answer comes from: "Renamed" can only have
    // been read after the kept name was emptied.
    c.name = "Renamed";
    EXPECT_EQ(get_text(box, 10), "Renamed");
    EXPECT_EQ(set_text(box, 11, ""), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(get_text(box, 11), "");
    EXPECT_EQ(get_text(box, 2), "TAG-1");
    // Refusals: other attributes, other types, names beyond the buffer.
    EXPECT_EQ(set_int(box, 3, 1), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(get_int(box, 3), 4);
    // Attribute 2 can be set, but only as text; an integer is refused.
    EXPECT_EQ(set_int(box, 2, 5), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(set_text(box, 2, std::string(127, 'n')), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(set_text(box, 2, std::string(128, 'n')), CI_VALUE_EXCEEDS_MAXSIZE);
    // The refused name of 128 characters leaves the accepted one of 127 in place.
    EXPECT_EQ(get_text(box, 2), std::string(127, 'n'));
    // Reserve and release follow the same rule as set: attribute 2 passes, 3 and 4 are refused.
    EXPECT_EQ(box->oper(CIGroup::OPER_RESERVE, 2, nullptr), CI_OK);
    EXPECT_EQ(box->oper(CIGroup::OPER_RESERVE, 3, nullptr), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(box->oper(CIGroup::OPER_RELEASE, 4, nullptr), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(get_status(box, 13), CI_ILLEGAL_TO_GET);
    // The module cannot answer: the fallbacks; a loaded name stays.
    c.fail = true;
    // Pairs of attribute and expected fallback; attribute 3 falls back to 3, the others to 2.
    const int32_t fallbacks[][2] = {{1, 2}, {3, 3}, {4, 2}, {5, 2}, {6, 2}, {12, 2}};
    for (const auto& f : fallbacks) EXPECT_EQ(get_int(box, static_cast<uint32_t>(f[0])), f[1]) << f[0];
    EXPECT_EQ(get_text(box, 10), "Renamed");
}

TEST_F(Chassis, SecurityStateEvents) {
    // The steps share one row, so each is judged against the state the one before left, and their
    // order matters. State 0 raises a critical event and status 5; state 1 brings back status 3.
    // When the record then drops from 3 to 1 there is one informational event, and repeating the 1
    // gives none.
    struct Step {
        bool event;          // a module event (offset 3) rather than the record
        uint8_t offset, state;
        int32_t record;      // the record's security state
        int32_t type;        // 0: no event
        int32_t severity, status;
    } steps[] = {
        {false, 0, 0, 3, 0, 0, 3},
        {true, 3, 0, 3, 6, CIEvent::Critical, 5},
        {true, 3, 1, 3, 256, CIEvent::OK, 3},
        {true, 4, 0, 3, 0, 0, 3},  // another offset: dropped, the record decides (no change)
        {false, 0, 0, 1, 256, CIEvent::Information, 1},
        {false, 0, 0, 1, 0, 0, 1},
    };
    for (const auto& s : steps) {
        // Record and module event must both be in place before OPER_GETEVENTS, which evaluates
        // them.
        c.security = s.record;
        if (s.event) container_event(s.offset, s.state);
        box->oper(CIGroup::OPER_GETEVENTS, 0, &events);
        auto e = events.take();
        // An assertion rather than an expectation, because e[0] is read below when an event is
        // due.
        ASSERT_EQ(e.size(), s.type ? 1u : 0u) << +s.offset << "/" << +s.state << "/" << s.record;
        if (s.type) {
            EXPECT_EQ(e[0].type, s.type);
            EXPECT_EQ(e[0].severity, s.severity);
            EXPECT_EQ(e[0].group, 60u);
            EXPECT_EQ(e[0].eventGroup, 61u);
            EXPECT_EQ(e[0].keys, std::vector<int32_t>{1});
        }
        // Checked in steps without an event too, since the status must hold even when nothing is
        // reported.
        EXPECT_EQ(box->opstate()->get(10), s.status);
    }
    // A failing read: unknown state, status 2, no event.
    c.fail = true;
    box->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(box->opstate()->get(10), 2);
    // The state was 1 before the failure, so this change to 2 is one that is deliberately not
    // reported as an event.
    EXPECT_EQ(box->securityState(), 2);
}

TEST_F(Chassis, IdentityGeneralInformationAndSecurity) {
    CIGroup* id = host.rows[kComponentIdClass].at(0);
    EXPECT_EQ(get_text(id, 1), "Orvik Corporation");
    EXPECT_EQ(get_text(id, 2), "Baseboard Instrumentation");
    EXPECT_EQ(get_text(id, 3), "2.81");
    EXPECT_EQ(get_text(id, 4), "0000000000000000");
    LocalAttrVal date;
    ASSERT_EQ(id->oper(CIGroup::OPER_GET, 5, &date), CI_OK);
    // The identity row has no date to give and answers with zeros in the full 25-character date
    // form.
    EXPECT_EQ(std::string(date.value.date, 25), "00000000000000.000000+000");
    EXPECT_EQ(get_int(id, 6), 7);
    EXPECT_EQ(set_text(id, 1, "x"), CI_ILLEGAL_TO_SET);

    CIGroup* info = host.rows[kGeneralInfoClass].at(0);
    EXPECT_EQ(get_text(info, 1), "");
    EXPECT_EQ(set_text(info, 2, "Lab"), CI_ILLEGAL_TO_SET);  // not settable: no persistence either
    // Reserve accepts attribute 4 although setting an attribute of this group is refused above.
    EXPECT_EQ(info->oper(CIGroup::OPER_RESERVE, 4, nullptr), CI_OK);
    EXPECT_EQ(info->oper(CIGroup::OPER_RESERVE, 5, nullptr), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(info->oper(CIGroup::OPER_PERSISTDATA, 0, nullptr), CI_NOT_SUPPORTED);
    EXPECT_EQ(get_status(info, 7), CI_ILLEGAL_TO_GET);

    CIGroup* sec = host.rows[kSecurityClass].at(0);
    EXPECT_EQ(get_int(sec, 2), 4);
    EXPECT_EQ(get_int(sec, 9), 0);
    // The set goes through sec_reset, and the get after it reads the 2 back from the fourth word
    // of sec_info.
    EXPECT_EQ(set_int(sec, 4, 2), CI_OK);
    EXPECT_EQ(get_int(sec, 4), 2);
    EXPECT_EQ(set_int(sec, 4, 9), CI_ILLEGAL_TO_SET);  // the module refuses
    EXPECT_EQ(set_int(sec, 3, 1), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(set_text(sec, 4, "1"), CI_ILLEGAL_TO_SET);
    // Unlike the container, this group has no fallback values: a failed read makes the get itself
    // fail.
    c.secFails = true;
    EXPECT_EQ(get_status(sec, 1), CI_ILLEGAL_TO_GET);
}

TEST_F(Chassis, ContainerNamesArePersistedUnderTheGroupId) {
    // The explicit length of 13 keeps the terminating zero after the 12 letters; without it the
    // archive keys below would not match.
    const std::string name("PhyContainer", 13);  // with its zero
    EXPECT_EQ(set_text(box, 11, "Rack 9"), DMIERR_PERSIST_DATA_CHANGED);
    // Stored: what a manager set, and the module's names read for the store.
    MemoryArchive archive;
    ASSERT_EQ(box->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_OK);
    // Keys combine group id, a number and the name: numbers ending in 0, 1 and 2 stand for
    // attributes 2, 10 and 11. "Rack 9" replaces the module's "Lab 2", while the other two come
    // from the module.
    const std::map<MemoryArchive::Key, std::string> stored = {
        {{60, 0x20000002, name}, "Rack 9"}, {{60, 0x20000001, name}, "Server 4000"}, {{60, 0x20000000, name}, "TAG-1"}};
    EXPECT_EQ(archive.texts, stored);
    EXPECT_TRUE(archive.values.empty());

    // Loaded into a fresh row: the stored names are the row's, whatever the module says now.
    CIPhyContainer fresh(2, DIMwrapperBase::wrapperList()[0]);
    // No factory made this row, so its group id is set by hand; it must be 60 to find the keys
    // stored above.
    fresh.m_groupId = 60;
    c.name = "Renamed by the module";
    // Turns the archive from storing to loading before the second OPER_PERSISTDATA.
    archive.storing = 0;
    // Differs from both the name stored earlier and the module's present one, so attribute 10 can
    // only get it from the archive.
    archive.texts[MemoryArchive::Key{60, 0x20000001, name}] = "Build farm 7";
    ASSERT_EQ(fresh.oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_OK);
    EXPECT_EQ(get_text(&fresh, 11), "Rack 9");
    EXPECT_EQ(get_text(&fresh, 10), "Build farm 7");
    EXPECT_EQ(get_text(&fresh, 2), "TAG-1");
}

}  // namespace
