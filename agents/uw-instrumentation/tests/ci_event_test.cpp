/*
 * Pushes driver events into the event queue through its static entry and takes them back by
 * routing key and instance. Attaching one sensor wrapper comes first, because it fills in the
 * handle by which each event names its wrapper.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ci_event.h"
#include "dim_wrapper.h"

namespace {

TEST(CIEventQueue, KindsKeysOrderAndCapacity) {
    ApiClassSensor table{};
    DriverApiStruct list[1] = {{DIM_API_SENSOR, &table, 0}};
    EVENT_BASED_API_CLASS entries[1];
    CIEventQueue queue;
    DIMwrapperBase::addDIMs(1, list, 3, 1, nullptr, &queue, entries, nullptr);
    DIMwrapperBase* w = DIMwrapperBase::wrapperList()[0];
    // With 3 shifted by 19 bits the key is 1572864 + 0 + 2 = 1572866.
    EXPECT_EQ(routing_key(*w, SENSOR_VOLTAGE), (3u << 19) | (0u << 6) | 2u);

    DimAsyncEvent ev{};
    ev.kind = 1;
    ev.wrapper = entries[0].handle;
    ev.instance = 4;
    ev.eventClass = 1;
    ev.eventCode = SENSOR_VOLTAGE;
    ev.offset = 7;
    EXPECT_EQ(CIEventQueue::push(nullptr), 1);
    DimAsyncEvent bad = ev;
    bad.kind = 5;
    EXPECT_EQ(CIEventQueue::push(&bad), 1);
    bad = ev;
    bad.wrapper = 0xFFFF;  // no such wrapper
    EXPECT_EQ(CIEventQueue::push(&bad), 1);
    EXPECT_EQ(CIEventQueue::push(&ev), 0);
    ev.offset = 9;
    EXPECT_EQ(CIEventQueue::push(&ev), 0);
    EXPECT_EQ(queue.size(), 2u);

    CIEventQueue::Event out{};
    const uint32_t key = routing_key(*w, SENSOR_VOLTAGE);
    EXPECT_FALSE(queue.pop(key, 5, out));  // another instance
    ASSERT_TRUE(queue.pop(key, 4, out));
    EXPECT_EQ(out.bytes[21], 7);  // oldest first
    uint32_t stored_key = 0;
    // Copied out bytewise, since reading an integer through a cast pointer into the buffer could
    // break alignment rules.
    std::memcpy(&stored_key, out.bytes + 4, 4);
    EXPECT_EQ(stored_key, key);
    ASSERT_TRUE(queue.pop(key, 4, out));
    EXPECT_EQ(out.bytes[21], 9);
    EXPECT_FALSE(queue.pop(key, 4, out));

    // A flood of events nobody pops: the oldest go.
    for (size_t i = 0; i < CIEventQueue::kCapacity + 10; ++i) CIEventQueue::push(&ev);
    // The failed pop above left the queue empty, so exactly the ten pushes beyond the capacity
    // count as dropped.
    EXPECT_EQ(queue.size(), CIEventQueue::kCapacity);
    EXPECT_EQ(queue.dropped(), 10u);
    DIMwrapperBase::deleteAll();
}

}  // namespace
