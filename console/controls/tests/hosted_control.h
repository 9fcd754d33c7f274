// A control hosted by program identifier in ctlhost's frame on the test thread (in process, under
// the window system's test driver), its frame's lines kept, and the driven clock to move it on.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "afx/afx.h"
#include "core_site.h"
#include "ctlhost.h"
#include "ui/testing/ui_driver.h"

namespace controls_test {

struct HostedControl {
    rwd::ui::testing::UiDriver ui;
    ctlhost::Host host;
    std::vector<std::string> lines;
    bool opened = false;

    // Hosts progid for "/path:PATH" (and further switches, such as "/emc:1") and runs until the first
    // page is filled (its 1 ms timer).
    bool Open(const std::string& progid, const std::string& path, const std::vector<std::string>& switches = {}) {
        ctlhost::Options o;
        std::string error;
        std::vector<std::string> args = {"/path:" + path};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back(progid);
        EXPECT_EQ(ctlhost::parse_command_line(args, &o, &error), 0) << error;
        opened = host.open(o, [this](const std::string& l) { lines.push_back(l); });
        if (!opened) return false;
        host.pump();
        host.ready();
        Advance(50);
        return true;
    }
    // The driven clock on by ms, one millisecond at a time, the frame's own loop taking what falls due.
    void Advance(int ms) {
        for (int i = 0; i < ms; ++i) {
            ui.clock().advance(1);
            host.pump();
        }
    }
    std::string Lines() const {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }
    // The first visible descendant of the control with the class name (or with the id, class NULL).
    HWND Find(const char* cls, int id = -1) const { return Find(host.control(), cls, id); }
    static HWND Find(HWND root, const char* cls, int id) {
        if (!root) return nullptr;
        for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            char name[64] = {};
            GetClassName(c, name, sizeof name);
            const bool match = (!cls || std::string(name) == cls) && (id < 0 || GetDlgCtrlID(c) == id);
            if (match && IsWindowVisible(c)) return c;
            if (HWND d = Find(c, cls, id)) return d;
        }
        return nullptr;
    }
    static std::string Text(HWND w) {
        char buf[512] = {};
        GetWindowText(w, buf, sizeof buf);
        return buf;
    }
};

// The site of the controls' end-to-end tests: the core fixtures on SERVER, KdxCore and the modules
// under test registered on CONSOLE, the class library's OLE set up on the test thread.
class ControlsSite : public core_test::CoreSite {
protected:
    explicit ControlsSite(std::vector<std::string> modules) : modules_(std::move(modules)) {}
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        InstallCoreFixtures();
        Register("KdxCore.so");
        for (const std::string& m : modules_) Register(m);
        ASSERT_TRUE(AfxOleInit());
    }
    void TearDown() override {
        AfxOleTerm();
        CoreSite::TearDown();
    }
    std::vector<std::string> modules_;
};

#ifdef RWD_FAKE_KDXCORE
// A site whose CONSOLE has the control module under test and the core's test double in place of the
// core; the double's table is set and OLE started by Use (the double reads its table at its first
// object).
class FakeControlSite : public core_test::CoreSite {
protected:
    explicit FakeControlSite(std::string module) : module_(std::move(module)) {}
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        Register(module_);
    }
    void UseTable(const std::string& table) {
        UseFakeTable(table);
        ASSERT_TRUE(AfxOleInit());
        ole_ = true;
    }
    void TearDown() override {
        if (ole_) AfxOleTerm();
        CoreSite::TearDown();
    }
    // The double's call log as one text, a call a line.
    std::string FakeLog() {
        std::string log;
        for (const std::string& l : FakeLogLines()) log += l + "\n";
        return log;
    }
    std::string module_;
    bool ole_ = false;
};
#endif

// Apply pressed by apply after a change, with the connection found lost at the write: ctlhost's
// lost-connection box is shown once and no other (an unscripted box fails the test), and the frame
// closes with exit code 0.
inline void ExpectTheLostBoxOnly(HostedControl& c, const std::function<void()>& apply) {
    c.ui.expect_message_box(
        rwd::ui::testing::ExpectedBox{"Lost communication with server : SERVER.  Exiting.", "ctlhost"});
    apply();
    c.Advance(10);
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u) << "the lost box was shown";
    EXPECT_TRUE(c.host.closed());
    EXPECT_EQ(c.host.exit_code(), 0);
}

}  // namespace controls_test
