// The processor, memory array, memory device and cache groups against fake module tables: row and
// index numbering, record fields with their fallbacks, processor event codes, and memory-array events
// that update the device they name.
#include <gtest/gtest.h>

#include <cstring>

#include "ci_event.h"
#include "dim_wrapper.h"
#include "group_fixture.h"
#include "processor_memory_group.h"

namespace {

using namespace group_test;

// `fail` affects the record callbacks but not the counts, so rows exist and keep their numbers
// while their answers fall back. Error type 3 is the state the array rows start from.
struct FakeInventory {
    bool fail = false;
    uint8_t arrayErrorType = 3;
} m;

// Copies byte by byte because the records are packed: offsets such as 1, 141 and 149 are not
// aligned for an int32_t.
void put(uint8_t* r, size_t off, int32_t v) { std::memcpy(r + off, &v, 4); }

int cpu_count(int32_t* n) { return *n = 2, 0; }
// Fills in only the offsets the test reads back. Offset 4 becomes attribute 3 and carries the
// processor number, so processor 2 gives 0xB2; offsets 149 and 161 become attributes 7 and 12.
int cpu_info(int32_t p, uint8_t* r) {
    if (m.fail) return -1;
    put(r, 0, 3);
    put(r, 4, 0xB0 + p);
    r[12] = 200;  // beyond the text: clamped to 128
    // The text occupies bytes 13 to 140 and the next field starts at 141, so a reader that trusted
    // the length of 200 would run into other fields.
    std::memset(r + 13, 'p', 128);
    put(r, 141, 3000);
    put(r, 149, 6);
    put(r, 161, 9);
    return 0;
}
int mem_count(int32_t* n) { return *n = 2, 0; }
int mem_info(int32_t a, uint8_t* r) {
    if (m.fail) return -1;
    put(r, 4, 3);
    // The value depends on the array number, so attribute 4 of array 2 must read 2048.
    put(r, 16, 1024 * a);
    return 0;
}
// Byte 0 is the error type that polls compare, and it comes from `m` so a test can change it
// between polls.
int mem_error(int32_t, uint8_t* r) {
    if (m.fail) return -1;
    r[0] = m.arrayErrorType;
    put(r, 1, 4);
    std::memset(r + 13, 0xAB, 64);
    put(r, 141, 0x12);          // high word
    put(r, 145, 0x345678);      // low word
    return 0;
}
int mem_devices(int32_t, int32_t* n) { return *n = 3, 0; }
// The text names the array and device it was asked for, which shows whether a row passed the right
// pair of numbers.
int dev_info(int32_t a, int32_t d, uint8_t* r) {
    if (m.fail) return -1;
    const std::string text = "DIMM " + std::to_string(a) + "." + std::to_string(d);
    r[28] = static_cast<uint8_t>(text.size());
    std::memcpy(r + 29, text.data(), text.size());
    put(r, 290, 256);
    return 0;
}
int dev_error(int32_t, int32_t, uint8_t* r) {
    if (m.fail) return -1;
    put(r, 0, 3);
    // The byte holds 0xFF and is read as a signed length. Attribute 16 reports the -1 as it is,
    // while the data in attribute 17 comes out empty.
    r[20] = static_cast<uint8_t>(-1);  // a negative data length: no data
    r[85] = 4;
    std::memcpy(r + 86, "\x01\x02\x03\x04", 4);
    return 0;
}
int cache_count(int32_t* n) { return *n = 1, 0; }
// Words 0 to 4 become attributes 2 to 6 and word 5 becomes attribute 9.
int cache_info(int32_t, int32_t w[6]) {
    if (m.fail) return -1;
    for (int i = 0; i < 6; ++i) w[i] = 10 + i;
    return 0;
}

const std::map<std::string, uint32_t> kIds = {{kProcessorClass, 40},    {kProcessorEvents, 41},  {kMemoryArrayClass, 42},
                                              {kMemoryArrayEvents, 43}, {kMemoryDeviceClass, 44}, {kCacheClass, 45},
                                              {kOpstateClass, 21}};

// Registers three module tables and builds all rows before each test. The memory callbacks are
// filled in first, then the wrappers are made, and only then can the factories find anything to
// make rows from.
class Inventory : public ::testing::Test {
protected:
    Inventory() {
        m = FakeInventory{};
        memory.getCount = mem_count;
        memory.getInfo = mem_info;
        memory.getErrorInfo = mem_error;
        memory.getDeviceCount = mem_devices;
        memory.getDeviceInfo = dev_info;
        memory.getDeviceErrorInfo = dev_error;
        DIMwrapperBase::addDIMs(3, list, 1, 5, nullptr, &queue, entries, nullptr);
        processors.initialize(&host, 5);
        arrays.initialize(&host, 5);
        caches.initialize(&host, 5);
    }
    // The wrappers are global to the process, so they are removed here before the tables and queue
    // they were given are destroyed.
    ~Inventory() override { DIMwrapperBase::deleteAll(); }
    // Uses at(), so a missing row throws and fails the test instead of reading past the vector.
    CIGroup* row(const char* cls, size_t i) { return host.rows[cls].at(i); }
    // Queues an event for one processor. The handle is entries[1] because the processor table is
    // second in the list, and the event code travels in eventClass.
    void processor_event(int32_t number, uint8_t code) {
        DimAsyncEvent ev{};
        ev.kind = DIM_EVENT_PROCESSOR;
        ev.wrapper = entries[1].handle;
        ev.instance = number;
        ev.eventClass = code;
        ASSERT_EQ(CIEventQueue::push(&ev), 0);
    }
    // The device number is the word at 12, the array number the word at 16.
    void memory_event(int32_t array, int32_t device, uint8_t errorKind) {
        DimAsyncEvent ev{};
        ev.kind = DIM_EVENT_MEMORY;
        ev.wrapper = entries[0].handle;
        ev.instance = device;
        // The array number takes the four bytes that start at eventClass, so it is copied as a
        // whole word rather than assigned to that field.
        std::memcpy(&ev.eventClass, &array, 4);
        ev.memoryErrorType = errorKind;
        ASSERT_EQ(CIEventQueue::push(&ev), 0);
    }

    ApiClassProcessor cpus{cpu_count, cpu_info, nullptr};
    ApiClassMemory memory{};
    ApiClassCache cache{cache_count, cache_info, nullptr};
    // Listed memory, processor, cache; wrappers are made last to first.
    DriverApiStruct list[3] = {{DIM_API_MEMORY, &memory, 0}, {DIM_API_PROCESSOR, &cpus, 0}, {DIM_API_CACHE, &cache, 0}};
    EVENT_BASED_API_CLASS entries[3];
    CIEventQueue queue;
    Host host{kIds};
    CIProcessorFactory processors;
    CIMemoryFactory arrays;
    CICacheFactory caches;
    Events events;
};

// Checks the numbering and the fields while the module answers, then makes it fail and reads the
// same rows again. The rows are not rebuilt, so the fallbacks show that a get asks the module each
// time.
TEST_F(Inventory, RowsIndexesAndRecordFields) {
    ASSERT_EQ(host.rows[kProcessorClass].size(), 2u);
    ASSERT_EQ(host.rows[kMemoryArrayClass].size(), 2u);
    ASSERT_EQ(host.rows[kMemoryDeviceClass].size(), 6u);
    ASSERT_EQ(host.rows[kCacheClass].size(), 1u);
    // Devices 1-3 under array 1, 4-6 under array 2; each asks the module with its array and number.
    for (size_t i = 0; i < 6; ++i) {
        CIGroup* d = row(kMemoryDeviceClass, i);
        // Device indexes run on across the arrays while the module numbers devices within each
        // array. For i = 4 the row has index 5, belongs to array 2 and asks for that array's
        // device 2, giving "DIMM 2.2".
        EXPECT_EQ(get_int(d, 1), static_cast<int32_t>(i + 1));
        EXPECT_EQ(get_int(d, 2), i < 3 ? 1 : 2);
        EXPECT_EQ(get_text(d, 3), "DIMM " + std::to_string(i < 3 ? 1 : 2) + "." + std::to_string(i % 3 + 1));
    }
    CIGroup* cpu = row(kProcessorClass, 1);
    EXPECT_EQ(get_int(cpu, 3), 0xB2);
    EXPECT_EQ(get_text(cpu, 4).size(), 128u);
    EXPECT_EQ(get_int(cpu, 7), 6);
    EXPECT_EQ(get_int(cpu, 12), 9);
    EXPECT_EQ(get_status(cpu, 13), CI_ILLEGAL_TO_GET);
    EXPECT_EQ(set_int(cpu, 2, 1), CI_ILLEGAL_TO_SET);

    CIGroup* a = row(kMemoryArrayClass, 1);
    EXPECT_EQ(get_int(a, 4), 2048);
    LocalAttrVal addr;
    // A 64-bit address made of two record words: 0x12 in the upper half and 0x345678 in the lower.
    ASSERT_EQ(a->oper(CIGroup::OPER_GET, 14, &addr), CI_OK);
    EXPECT_EQ(addr.type, DMI_INTEGER64);
    EXPECT_EQ(addr.value.words[1], 0x12u);  // the high word comes first in the record
    EXPECT_EQ(addr.value.words[0], 0x345678u);
    LocalAttrVal data;
    ASSERT_EQ(a->oper(CIGroup::OPER_GET, 12, &data), CI_OK);
    EXPECT_EQ(data.type, DMI_OCTETSTRING);
    EXPECT_EQ(data.value.length, 64);

    CIGroup* d = row(kMemoryDeviceClass, 0);
    EXPECT_EQ(get_int(d, 11), kDmiUnknown);  // whatever the module says
    EXPECT_EQ(get_int(d, 16), -1);
    EXPECT_EQ(get_text(d, 17), "");
    EXPECT_EQ(get_text(d, 18), "\x01\x02\x03\x04");
    CIGroup* c = row(kCacheClass, 0);
    for (uint32_t id : {2u, 3u, 4u, 5u, 6u, 9u}) EXPECT_EQ(get_int(c, id), 10 + (id == 9 ? 5 : static_cast<int32_t>(id) - 2));

    // The module cannot answer: every fallback.
    m.fail = true;
    // Each case names a row, an attribute and the value it must give when its record cannot be
    // read. The fallback differs by attribute, so a single default for all would not pass.
    struct Case {
        CIGroup* row;
        uint32_t id;
        int32_t value;
    } fallbacks[] = {{cpu, 2, 0},  {cpu, 7, 2},  {a, 2, 2},           {a, 4, kDmiUnknown}, {a, 7, 2},
                     {a, 8, 3},    {a, 9, 3},    {a, 11, kDmiUnknown}, {d, 6, 2},          {d, 12, 3},
                     {d, 13, 3},   {d, 14, 3},   {d, 16, kDmiUnknown}, {d, 19, kDmiUnknown}, {c, 2, 2},
                     {c, 3, 0},    {c, 9, 2}};
    for (const auto& f : fallbacks) EXPECT_EQ(get_int(f.row, f.id), f.value) << f.id;
    ASSERT_EQ(a->oper(CIGroup::OPER_GET, 14, &addr), CI_OK);
    // The unknown 64-bit address has just its top bit set, 0x8000000000000000.
    EXPECT_EQ(addr.value.words[1], 0x80000000u);
    EXPECT_EQ(addr.value.words[0], 0u);
    EXPECT_EQ(get_text(cpu, 4), "");
}

// The steps run on one row and depend on each other: code 1 raises 257 the first time and nothing
// when repeated. Code 2 raises nothing, and code 0 gives 256, which is also critical.
TEST_F(Inventory, ProcessorEventCodes) {
    CIGroup* cpu = row(kProcessorClass, 0);
    struct Step {
        uint8_t code;
        int32_t type;  // 0: nothing
    } steps[] = {{1, 257}, {1, 0}, {3, 258}, {2, 0}, {7, 259}, {0, 256}};
    for (const auto& s : steps) {
        processor_event(1, s.code);
        cpu->oper(CIGroup::OPER_GETEVENTS, 0, &events);
        auto e = events.take();
        // The unary plus promotes the uint8_t, so a failure prints the code as a number and not as
        // a character.
        ASSERT_EQ(e.size(), s.type ? 1u : 0u) << +s.code;
        if (s.type) {
            EXPECT_EQ(e[0].type, s.type);
            EXPECT_EQ(e[0].severity, CIEvent::Critical);
            EXPECT_EQ(e[0].group, 40u);
            EXPECT_EQ(e[0].eventGroup, 41u);
        }
    }
    EXPECT_EQ(queue.size(), 0u);  // code 2 was consumed too
    cpu->oper(CIGroup::OPER_GETEVENTS, 0, &events);  // no event pending: nothing
    EXPECT_TRUE(events.list.empty());
}

// Covers both sources of array errors, the record read at each poll and the events queued by the
// module. The row remembers its last error type, and each part starts from the type the previous
// one left.
TEST_F(Inventory, MemoryEventsUpdateTheDeviceAndOnlyChangesRaiseEvents) {
    CIGroup* a = row(kMemoryArrayClass, 0);
    // The module answers every poll with the same error type: one event at the change, none after.
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    EXPECT_TRUE(events.take().empty());  // 3 as cached
    // The first poll sees 3 change to 6 and raises the event; the second sees 6 again and stays
    // silent.
    m.arrayErrorType = 6;
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    auto e = events.take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].type, 256);
    EXPECT_EQ(e[0].severity, CIEvent::NonCritical);
    m.arrayErrorType = 3;
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    EXPECT_TRUE(events.take().empty());  // back to OK: no event type of its own

    // A module event (uncorrectable, device 2 of array 1).
    memory_event(1, 2, 1);
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    e = events.take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].type, 257);
    EXPECT_EQ(e[0].severity, CIEvent::Critical);
    EXPECT_EQ(static_cast<CIMemory*>(a)->errorType(), 8);
    // With the module failing, the device rows answer from what they hold themselves. That shows
    // the event updated device 2 to 8 and 4, while device 1 keeps its 3.
    m.fail = true;
    EXPECT_EQ(get_int(row(kMemoryDeviceClass, 1), 12), 8);
    EXPECT_EQ(get_int(row(kMemoryDeviceClass, 1), 14), 4);
    EXPECT_EQ(get_int(row(kMemoryDeviceClass, 0), 12), 3);  // another device
    // A module event of an unknown kind carries no error type.
    m.fail = false;
    memory_event(1, 2, 9);
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    EXPECT_TRUE(events.take().empty());
    // The row keeps 8 although the record says 3, so a pending event, even one of no known kind,
    // takes the place of reading the record in that poll.
    EXPECT_EQ(static_cast<CIMemory*>(a)->errorType(), 8);
}

// Processors and arrays identify their events by the routing key and their own number, with 0
// where sensors put their type. Caches and devices give -1 as the number.
TEST_F(Inventory, ProcessorsAndArraysNameTheirEventsCachesAndDevicesDoNot) {
    auto wrapper = [](DIMwrapperBase::DIMtype type) {
        for (DIMwrapperBase* w : DIMwrapperBase::wrapperList())
            if (w->getAs(type)) return w;
        // The cast gives both returns the same type, which the lambda needs for its return type to
        // be deduced.
        return static_cast<DIMwrapperBase*>(nullptr);
    };
    EXPECT_EQ(event_id(row(kProcessorClass, 1)), std::make_pair(routing_key(*wrapper(DIMwrapperBase::Processor), 0), 2));
    EXPECT_EQ(event_id(row(kMemoryArrayClass, 1)), std::make_pair(routing_key(*wrapper(DIMwrapperBase::Memory), 0), 2));
    EXPECT_EQ(event_id(row(kCacheClass, 0)).second, -1);
    EXPECT_EQ(event_id(row(kMemoryDeviceClass, 0)).second, -1);
}

}  // namespace
