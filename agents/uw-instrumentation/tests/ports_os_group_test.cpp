// The serial and parallel port, operating system, keyboard and mouse groups against fake module
// tables: one table of (group, attribute, answer, fallback), unsigned 64-bit addresses, the OS
// version text with its own length byte, and two keyboards told apart by nothing (the first answers).
#include <gtest/gtest.h>

#include <cstring>

#include "group_fixture.h"
#include "ports_os_group.h"

namespace {

using namespace group_test;

// Makes the info functions below fail while count1 still reports one item, so existing rows can be
// asked again with the module failing.
bool g_fail = false;
// Copies bytewise because the records are packed: offsets such as 149 and 411 are not aligned for
// an int32_t.
void put(uint8_t* r, size_t off, int32_t v) { std::memcpy(r + off, &v, 4); }
// Writes a length byte, then the characters without a terminator: "COM1" at offset 12 puts 4 in
// byte 12 and the letters in bytes 13 to 16.
void put_text(uint8_t* r, size_t off, const char* t) {
    r[off] = static_cast<uint8_t>(std::strlen(t));
    std::memcpy(r + off + 1, t, std::strlen(t));
}
int count1(int32_t* n) { return *n = 1, 0; }
// Serves both port tables. The 8 at offset 153 shows up as attribute 8 of the parallel port, while
// the serial port answers 0 there.
int port_info(int32_t, uint8_t* r) {
    if (g_fail) return -1;
    put(r, 0, 0x3F8);
    put(r, 4, 4);
    put_text(r, 12, "COM1");
    put(r, 149, 9);
    put(r, 153, 8);
    return 0;
}
int os_info(int32_t, uint8_t* r) {
    if (g_fail) return -1;
    put_text(r, 4, "UnixWare");
    put_text(r, 137, "7.1.1");
    r[266] = 0;
    put_text(r, 279, "desc");
    return 0;
}
int kb_info(uint8_t* r) {
    if (g_fail) return -1;
    put_text(r, 4, "US");
    r[137] = 0;  // an empty text
    put(r, 266, 3);
    return 0;
}
int mouse_info(uint8_t* r) {
    if (g_fail) return -1;
    put(r, 8, 3);
    put_text(r, 282, "1.2");
    put(r, 411, 5);
    return 0;
}

TEST(PortsAndOs, AnswersAndFallbacks) {
    // The flag is global and is left true at the end of the test, so it is reset for a repeated
    // run in the same process.
    g_fail = false;
    ApiClassPorts serial{count1, port_info}, parallel{count1, port_info};
    ApiClassOperatingSystem os{count1, os_info};
    // Two separate tables with the same function, so both keyboards give identical data and make
    // two rows.
    ApiClassKeyboard kb{kb_info, nullptr}, kb2{kb_info, nullptr};
    ApiClassMouse mouse{mouse_info, nullptr};
    DriverApiStruct list[6] = {{DIM_API_SERIAL_PORTS, &serial, 0}, {DIM_API_PARALLEL_PORTS, &parallel, 0},
                               {DIM_API_OPERATING_SYSTEM, &os, 0},  {DIM_API_KEYBOARD, &kb, 0},
                               {DIM_API_KEYBOARD, &kb2, 0},         {DIM_API_MOUSE, &mouse, 0}};
    EVENT_BASED_API_CLASS entries[6];
    DIMwrapperBase::addDIMs(6, list, 1, 5, nullptr, nullptr, entries, nullptr);
    {
        // The host lives in an inner block so that its rows are deleted before deleteAll removes
        // the wrappers.
        Host host{{{kSerialPortsClass, 68}, {kParallelPortsClass, 69}, {kOperatingSystemClass, 70},
                   {kKeyboardClass, 71}, {kMouseClass, 72}, {kOpstateClass, 21}}};
        // The 5 is the owner number that addDIMs was given above.
        for (CIGroupFactory* f : {&serial_ports_factory(), &parallel_ports_factory(), &operating_system_factory(),
                                  &keyboard_factory(), &mouse_factory()})
            f->initialize(&host, 5);
        ASSERT_EQ(host.rows[kKeyboardClass].size(), 2u);
        // With at(0), a class that got no row throws and fails the test instead of reading past an
        // empty vector.
        CIGroup* sp = host.rows[kSerialPortsClass].at(0);
        CIGroup* pp = host.rows[kParallelPortsClass].at(0);
        CIGroup* o = host.rows[kOperatingSystemClass].at(0);
        CIGroup* k = host.rows[kKeyboardClass].at(0);
        CIGroup* m = host.rows[kMouseClass].at(0);
        struct Case {
            CIGroup* row;
            uint32_t id;
            // The expected answer while the module works, then the one once it fails: keyboard
            // attribute 3 goes from 3 to 2. Where both are 0, the failure changes nothing.
            int32_t value, fallback;
        } cases[] = {{sp, 3, 4, 0},  {sp, 7, 9, 0},  {sp, 8, 0, 0}, {pp, 8, 8, 0}, {pp, 9, 0, 0},
                     {o, 4, 0, 1},   {o, 5, 0, 0},   {o, 6, 0, 0},  {k, 3, 3, 2},  {k, 6, 0, 2},
                     {m, 1, 0, 2},   {m, 3, 3, 0},   {m, 9, 5, 0}};
        for (const auto& c : cases) EXPECT_EQ(get_int(c.row, c.id), c.value) << c.row->m_groupId << "/" << c.id;
        LocalAttrVal v;
        // Read without get_int, which would not show the type: the address must be a 64-bit
        // integer, and 0x3F8 is 1016.
        ASSERT_EQ(sp->oper(CIGroup::OPER_GET, 2, &v), CI_OK);
        EXPECT_EQ(v.type, DMI_INTEGER64);
        EXPECT_EQ(v.value.words[0], 1016u);
        EXPECT_EQ(get_text(sp, 4), "COM1");
        EXPECT_EQ(get_text(o, 2), "UnixWare");
        EXPECT_EQ(get_text(o, 3), "7.1.1");
        EXPECT_EQ(get_text(o, 8), "desc");
        EXPECT_EQ(get_text(k, 1), "US");
        EXPECT_EQ(get_text(k, 2), "");
        EXPECT_EQ(get_text(m, 6), "1.2");
        // One past the last serial attribute tested, though the parallel port does answer 9.
        EXPECT_EQ(get_status(sp, 9), CI_ILLEGAL_TO_GET);
        EXPECT_EQ(get_status(k, 7), CI_ILLEGAL_TO_GET);
        EXPECT_EQ(set_int(sp, 3, 1), CI_ILLEGAL_TO_SET);
        EXPECT_EQ(get_int(k, 5), 1);  // its Operational State row
        EXPECT_EQ(get_int(m, 8), 3);
        // The same rows are asked again without a new initialize, so this also shows that they
        // query the module on each get rather than keep the first answer.
        g_fail = true;
        for (const auto& c : cases) EXPECT_EQ(get_int(c.row, c.id), c.fallback) << c.row->m_groupId << "/" << c.id;
        EXPECT_EQ(get_text(o, 3), "");
        // Two keyboards: a table without keys answers the first.
        CIGroupTable table(71, false);
        // The order of adding decides the result: with null keys and a count of 0, the row added
        // first is returned.
        table.AddGroup(host.rows[kKeyboardClass][0]);
        table.AddGroup(host.rows[kKeyboardClass][1]);
        EXPECT_EQ(table.GetGroup(nullptr, 0), host.rows[kKeyboardClass][0]);
    }
    DIMwrapperBase::deleteAll();
}

}  // namespace
