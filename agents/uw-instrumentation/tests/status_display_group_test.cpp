// The status display against a fake display table: the get table, the text rules (carriage returns
// dropped, upper-cased, the display cleared first), modes moving the Operational State row, and the
// refusals (wrong types, texts beyond the record, failed writes).
#include <gtest/gtest.h>

#include <cstring>

#include "dim_wrapper.h"
#include "group_fixture.h"
#include "status_display_group.h"

namespace {

using namespace group_test;

struct FakeDisplay {
    std::vector<std::string> writes;
    int failWrite = -1;  // the write (0-based) that fails
    int32_t mode = 0;
    uint8_t infoLength = 8;
} d;

int disp_info(DIM_STATUS_DISPLAY_INFO* i) {
    *i = {};
    i->valueA = 2;
    i->valueB = 16;
    i->mode = d.mode;
    i->textLength = d.infoLength;
    std::memset(i->text, 'i', sizeof i->text);
    return 0;
}
int disp_mode(int32_t m) { return m == 99 ? -1 : (d.mode = m, 0); }
int disp_text(DIM_STRING_DATA* t) {
    *t = {};
    t->type = 4;
    const std::string last = d.writes.empty() ? "HELLO" : d.writes.back();
    t->length = static_cast<uint8_t>(last.size());
    std::memcpy(t->text, last.data(), last.size());
    return 0;
}
int disp_set(const DIM_STRING_DATA* t) {
    if (static_cast<int>(d.writes.size()) == d.failWrite) return -1;
    d.writes.emplace_back(t->text, t->length);
    return 0;
}

TEST(StatusDisplay, TextModesAndRefusals) {
    d = FakeDisplay{};
    ApiClassStatusDisplay api{disp_info, nullptr, disp_mode, disp_text, disp_set};
    DriverApiStruct list[1] = {{DIM_API_STATUS_DISPLAY, &api, 0}};
    EVENT_BASED_API_CLASS entries[1];
    DIMwrapperBase::addDIMs(1, list, 1, 5, nullptr, nullptr, entries, nullptr);
    {
        Host host{{{kStatusDisplayClass, 52}, {kOpstateClass, 21}, {kFruClass, 20}}};
        CIStatusDisplayFactory f;
        ASSERT_EQ(f.initialize(&host, 99), 1);  // no owner check
        auto* row = static_cast<CIStatusDisplay*>(host.rows[kStatusDisplayClass].at(0));
        EXPECT_EQ(get_int(row, 1), 1);
        EXPECT_EQ(get_int(row, 2), 1);
        EXPECT_EQ(get_int(row, 4), 1);
        EXPECT_EQ(get_int(row, 5), 2);
        EXPECT_EQ(get_int(row, 6), 16);
        EXPECT_EQ(get_text(row, 8), "HELLO");
        EXPECT_EQ(get_text(row, 9), "iiiiiiii");
        d.infoLength = 200;  // beyond its buffer: clamped
        EXPECT_EQ(get_text(row, 9).size(), 128u);
        EXPECT_EQ(get_status(row, 3), CI_ILLEGAL_TO_GET);

        // Texts: carriage returns dropped, upper-cased, after a clearing write.
        EXPECT_EQ(set_text(row, 8, "ab\r\ncd"), CI_OK);
        EXPECT_EQ(d.writes, (std::vector<std::string>{"", "AB\nCD"}));
        EXPECT_EQ(get_text(row, 8), "AB\nCD");
        EXPECT_EQ(set_text(row, 8, std::string(128, 'x') + "\r\r"), CI_OK);  // 128 kept: fits
        EXPECT_EQ(set_text(row, 8, std::string(129, 'x')), CI_VALUE_EXCEEDS_MAXSIZE);
        EXPECT_EQ(set_int(row, 8, 65), CI_ILLEGAL_TO_SET);  // an INTEGER is no text
        EXPECT_EQ(d.writes.size(), 4u);
        d.failWrite = 4;  // the clearing write fails: the text is not sent
        EXPECT_EQ(set_text(row, 8, "new"), CI_ILLEGAL_TO_SET);
        EXPECT_EQ(d.writes.size(), 4u);

        // Modes: 3 disables, 4 enables the Operational State row, others only reach the module.
        CIOpstate* state = row->opstate();
        ASSERT_NE(state, nullptr);
        struct Step {
            int32_t mode;
            int rc;
            int32_t status;
        } steps[] = {{3, CI_OK, 4}, {5, CI_OK, 4}, {4, CI_OK, 3}, {99, CI_ILLEGAL_TO_SET, 3}};
        for (const auto& s : steps) {
            EXPECT_EQ(set_int(row, 7, s.mode), s.rc) << s.mode;
            EXPECT_EQ(state->get(3), s.status) << s.mode;
        }
        EXPECT_EQ(get_int(row, 7), 4);
        EXPECT_EQ(set_text(row, 7, "3"), CI_ILLEGAL_TO_SET);
        EXPECT_EQ(set_int(row, 9, 1), CI_ILLEGAL_TO_SET);
    }
    DIMwrapperBase::deleteAll();
}

}  // namespace
