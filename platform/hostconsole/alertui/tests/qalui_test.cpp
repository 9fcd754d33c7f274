// QALUI.so, the host console's alert library stand-in, loaded by its bare name through
// $RWD_MODULE_DIRS as the system loads it: the request record's checks and log lines, the modal box,
// and the console calls with the "Initialize" setting.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/module.h"
#include "hostconsole/qalui.h"
#include "registry/registry.h"
#include "site/site.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"

namespace {

using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

// Checks the alert library from outside, through the three entry points that SetUp looks up by
// name after loading it. A test fills a request record or a registry value, calls through those
// pointers and reads the outcome in two places: the log file in the temporary site's run folder
// and the boxes the UI driver was told to expect. Each test has its own fixture and site, so a log
// can be compared whole. A box has to be announced before the call, because the call shows it
// before returning.
class Qalui : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", QALUI_TEST_DIR);
        module_ = LoadLibrary("QALUI.DLL");
        ASSERT_NE(module_, nullptr) << "QALUI from " << QALUI_TEST_DIR;
        manage_ = reinterpret_cast<QalManageAlertsFn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "QALUIManageAlerts")));
        init_ = reinterpret_cast<QalInitializeConsoleFn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "QALUIInitializeConsole")));
        destroy_ = reinterpret_cast<QalDestroyConsoleFn>(GetProcAddress(module_, "QALUIDestroyConsole"));
        // A library built without QALUIInitializeConsole stops here, before a test calls through a
        // null pointer.
        ASSERT_TRUE(manage_ && init_ && destroy_);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when module_ may still be null.
        if (module_) FreeLibrary(module_);
    }
    // Reads the file afresh at each call; if nothing has been logged yet the result is an empty
    // vector.
    std::vector<std::string> Log() {
        std::vector<std::string> lines;
        std::ifstream in(rwd::site::current_machine().run() / "QALUI.log");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    static QalRequest Request(const char* server, const char* event) {
        // Zeroes the whole block, so the address type stays 0 unless a test sets it, and the
        // library takes 0 as sound.
        QalRequest r{};
        r.server = server;
        r.originator = "KDX Alert Originator";
        r.event = event;
        // The library reads the length from two bytes, low byte first; the high one stays 0,
        // giving 0x20 + 0 = 32.
        r.address[kQalBlockLengthOffset] = kQalBlockLength;
        return r;
    }
    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    HMODULE module_ = nullptr;
    QalManageAlertsFn manage_ = nullptr;
    QalInitializeConsoleFn init_ = nullptr;
    QalDestroyConsoleFn destroy_ = nullptr;
};

TEST_F(Qalui, ASoundRequestIsLoggedWithItsBlockAndShowsItsBox) {
    UiDriver ui;
    QalRequest r = Request("SERVER", "Temperature Upper Critical");
    const uint8_t ip[] = {10, 1, 2, 3};
    std::memcpy(r.address + kQalAddressOffset, ip, 4);
    ui.expect_message_box(ExpectedBox{"QAL alert configuration for Temperature Upper Critical on SERVER.", "QAL Alerts",
                                      MB_OK});
    manage_(&r);
    EXPECT_EQ(ui.pending_message_boxes(), 0u) << "the box is shown before the call returns";
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], "manage SERVER KDX Alert Originator Temperature Upper Critical "
                        "00002000" "00000000" "0a010203" "00000000" "00000000" "00000000" "00000000" "00000000");
}

TEST_F(Qalui, AUtf8ServerNameArrivesAsItIs) {
    UiDriver ui;
    // The literal is split because D is a hex digit: written together, \xBCD would be one escape.
    QalRequest r = Request("S\xC3\xBC" "D", "E");
    r.address[kQalTypeOffset] = kQalTypeIpx;
    ui.expect_message_box(ExpectedBox{"QAL alert configuration for E on S\xC3\xBC" "D."});
    manage_(&r);
    ASSERT_EQ(Log().size(), 1u);
    // Fifteen bytes, not characters: 7 for "manage ", 4 for the name with its two-byte letter, 4
    // for " KDX".
    EXPECT_EQ(Log()[0].substr(0, 15), "manage S\xC3\xBC" "D KDX");
    EXPECT_EQ(Log()[0].substr(Log()[0].size() - 2), "01") << "the IPX/SPX type at offset 31";
}

TEST_F(Qalui, AMalformedRequestIsRefusedAndShowsNothing) {
    UiDriver ui;  // any box would fail the test
    struct Case {
        const char* reason;
        QalRequest request;
    };
    QalRequest nulltext = Request("SERVER", "E");
    nulltext.event = nullptr;
    // 0xC3 promises one continuation byte, but '(' is 0x28 and lacks the leading bits 10.
    QalRequest badutf = Request("\xC3(", "E");
    QalRequest length = Request("SERVER", "E");
    length.address[kQalBlockLengthOffset] = 31;
    QalRequest type = Request("SERVER", "E");
    type.address[kQalTypeOffset] = 2;
    // Each record breaks one rule and is otherwise sound, so the reason logged can come from that
    // check alone.
    const Case cases[] = {{"null-text", nulltext}, {"not-utf8", badutf}, {"block-length", length},
                          {"address-type", type}};
    for (const Case& c : cases) {
        QalRequest copy = c.request;
        manage_(&copy);
    }
    manage_(nullptr);
    EXPECT_EQ(Log(), (std::vector<std::string>{"manage refused null-text", "manage refused not-utf8",
                                               "manage refused block-length", "manage refused address-type",
                                               "manage refused no-request"}));
}

TEST_F(Qalui, InitializeAnswersTheSettingAndDestroyIsLogged) {
    EXPECT_EQ(init_(), 1);  // missing: 1
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\QALUI", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The value is read anew at each call, and a stored 0 must come back as 0, not as the default
    // 1.
    for (DWORD v : {0u, 5u}) {
        RegSetValueEx(k, "Initialize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        EXPECT_EQ(init_(), static_cast<int>(v));
    }
    RegCloseKey(k);
    destroy_();
    EXPECT_EQ(Log(), (std::vector<std::string>{"initialize 1", "initialize 0", "initialize 5", "destroy"}));
}

}  // namespace
