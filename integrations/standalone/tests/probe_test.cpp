// The probe of one address through the tool list, with discovery functions of the test itself: the
// type rule, the arguments per tool, the buffer rules (no zero, a line break, 1,023 bytes) and the
// name from the reverse lookup of a site machine's address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/winsock.h"
#include "discovery.h"
#include "site/testing/temp_site.h"
#include "ui/services.h"

namespace {

// What the two test functions answer next (the result and the text they write).
struct Answer {
    int result = 0;
    std::string text;
    bool fill_without_zero = false;
};
Answer g_answers[2];

template <int N>
int Answering(const char*, int, char* buf) {
    const Answer& a = g_answers[N];
    if (a.fill_without_zero)
        std::memset(buf, 'x', UD_SERVER_ARGS_SIZE);
    else
        std::memcpy(buf, a.text.c_str(), a.text.size() + 1);
    return a.result;
}

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            auto t = std::make_unique<ud::UdTool>();
            t->key = i == 0 ? "First" : "Second";
            t->name = t->key;
            t->function = i == 0 ? &Answering<0> : &Answering<1>;
            tools_.tools.push_back(std::move(t));
        }
        win32::WSADATA data{};
        ASSERT_EQ(win32::WSAStartup(MAKEWORD(2, 2), &data), 0);
        rwd::ui::take_service_log();
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    ud::ToolList tools_;
};

TEST_F(Probe, TheTypeRuleAndTheArgumentsPerTool) {
    struct Case {
        int first, second;
        bool answered;
        int type;
        size_t entries;
    } cases[] = {
        {1, 2, true, 2, 2}, {3, 2, true, 3, 2}, {0, 4, true, 4, 1}, {1, 1, true, 1, 2}, {0, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        g_answers[0] = {c.first, "/a:1", false};
        g_answers[1] = {c.second, "/b:2", false};
        ud::ServerRecord r;
        r.address = "10.9.8.7";
        EXPECT_EQ(ud::ProbeAddress(tools_, &r), c.answered);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.toolArgs.size(), c.entries);
        if (c.first) { EXPECT_EQ(r.toolArgs["First"], "/a:1"); }
        if (c.second) { EXPECT_EQ(r.toolArgs["Second"], "/b:2"); }
        // Any answer names the server by its address (no site machine has this one).
        EXPECT_EQ(r.name, c.answered ? "10.9.8.7" : "");
    }
}

TEST_F(Probe, ABufferWithoutAZeroOrALineBreakIsThatToolNotApplyingWithANote) {
    for (const Answer& bad : {Answer{2, "", true}, Answer{2, "/a\r\n[Server0]", false}, Answer{2, "/a\n", false}}) {
        g_answers[0] = bad;
        g_answers[1] = {4, "/b", false};
        ud::ServerRecord r;
        r.address = "10.9.8.7";
        EXPECT_TRUE(ud::ProbeAddress(tools_, &r));
        EXPECT_EQ(r.toolArgs.count("First"), 0u);
        EXPECT_EQ(r.toolArgs["Second"], "/b");
        EXPECT_EQ(r.type, 4);
        const auto log = rwd::ui::take_service_log();
        ASSERT_EQ(log.notes.size(), 1u);
        EXPECT_NE(log.notes[0].find("First"), std::string::npos) << log.notes[0];
    }
}

TEST_F(Probe, ATextOf1023BytesIsKeptWholeAndASiteMachineGetsItsName) {
    g_answers[0] = {2, std::string(1023, 't'), false};
    g_answers[1] = {0, "", false};
    ud::ServerRecord r;
    r.address = site_.machine("CONSOLE").address;
    EXPECT_TRUE(ud::ProbeAddress(tools_, &r));
    EXPECT_EQ(r.toolArgs["First"], std::string(1023, 't'));
    EXPECT_EQ(r.name, "CONSOLE");
    EXPECT_EQ(r.DisplayText(), "CONSOLE (" + r.address + ")");
}

}  // namespace
