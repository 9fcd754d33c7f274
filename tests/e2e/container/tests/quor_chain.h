// The container's frame in process over the real chain: CONSOLE with the engine, the core and the
// container's settings, dmispd on CONSOLE and SERVER1 (real processes), and on SERVER1 either bbinstd
// over the simulated baseboard of data/probeio/baseboard.scn or the provider's own control fixture
// (data/mif/core/core_control_std.mif) without the daemon. The frame is the one of the in-process
// tests (quor_frame_fixture.h); what reached the server is read back with dmictl and probeioctl, as
// processes of their own. Every daemon started here is stopped by its pid.
#pragma once

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dmispd_helpers.h"
#include "quor_frame_fixture.h"
#include "registry/regedit4.h"

namespace quor_chain {

namespace fs = std::filesystem;

inline const char kPaths[] = "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths";

class QuorChain : public quor_testing::QuorFrame {
protected:
    void SetUp() override {
        QuorFrame::SetUp();
        if (HasFatalFailure()) return;
        const fs::path data = fs::path(RWD_SOURCE_DIR) / "data";
        std::string error;
        ASSERT_EQ(rwd::registry::import_regedit4(nullptr, dmispd_test::slurp(data / "registry" / "dmi_engine_defaults.reg"), &error),
                  ERROR_SUCCESS)
            << error;
        ASSERT_EQ(rwd::registry::import_regedit4(
                      nullptr,
                      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0\\Remoting\\DCE\\Tcp/ip\\Machines]\n"
                      "\"SERVER1\"=\"" + Address() + "\"\n",
                      &error),
                  ERROR_SUCCESS)
            << error;
        for (const char* m : {"CONSOLE", "SERVER1"}) {
            const dmispd_test::ToolRun r = Tool("dmispd", {"--machine", m});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        HKEY typelib = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &typelib, nullptr), ERROR_SUCCESS);
        RegCloseKey(typelib);
        // The real core replaces the double the frame fixture registered.
        for (const char* module : {"PyxDmiEngine.so", "KdxCore.so"}) {
            const dmispd_test::ToolRun r = Tool("regsvr", {"/s", module});
            ASSERT_EQ(r.status, 0) << module << ": " << r.out << r.err;
        }
        SetString(kPaths, "SystemControl", "Orvik|System Control|basebrd001");
        SetString(kPaths, "SystemHardwareSecurity", "DMTF|System Hardware Security|001");
        SetString(kPaths, "ICMBControl", "Orvik|ICMB Control|001");
        SetString(kPaths, "StatusDisplay", "Orvik|Status Display|002; Orvik|Status Display|basebrd001");
        // The server as the program resolves it from "/addr:" (the transport the client library
        // answers for a DCE machine over TCP/IP).
        app_->m_fields.rpc = "dce";
        app_->m_fields.net = "TCPIP";
        app_->m_fields.address = Address().c_str();
        app_->m_strLocalServerPath = ("dce|TCPIP|" + Address()).c_str();
        app_->m_strCurrentServerPath = app_->m_strLocalServerPath;
    }
    void TearDown() override {
        QuorFrame::TearDown();
        for (const char* pidFile : {"bbinstd.pid", "dmispd.pid"})
            for (const char* m : {"SERVER1", "CONSOLE"}) {
                std::ifstream in(site_.machine(m).run() / pidFile);
                pid_t pid = 0;
                if (in >> pid && pid > 0) dmispd_test::signal_and_wait(pid, SIGTERM);
            }
    }

public:  // (the rows of the tests' tables ask these)
    std::string Address() const { return site_.machine("SERVER1").address; }
    dmispd_test::ToolRun Tool(const std::string& tool, std::vector<std::string> args) {
        return dmispd_test::run_tool(site_.dir(), tool, std::move(args));
    }
    // A tool run as a process of SERVER1 (probeioctl reaches the module of the machine it runs on).
    std::string OnServer(const std::string& tool, const std::string& request) {
        const fs::path out = site_.dir() / "server-tool.out";
        const std::string cmd = "RWD_MACHINE=SERVER1 '" + std::string(RWD_STAGE_DIR) + "/bin/" + tool + "' '" + request + "' >'" +
                                out.string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        std::string text = dmispd_test::slurp(out);
        return status == 0 ? text : "<" + tool + " failed> " + text;
    }
    std::string Probeio(const std::string& request) { return OnServer("probeioctl", request); }
    // dmictl get of one attribute over TCP from CONSOLE ("" after a failure).
    std::string Get(DWORD component, int group, int attribute, const std::string& key = "") {
        std::vector<std::string> args = {"-m", "SERVER1", "get", std::to_string(component), std::to_string(group), std::to_string(attribute)};
        if (!key.empty()) args.push_back(key);
        const dmispd_test::ToolRun r = Tool("dmictl", args);
        return r.status == 0 ? r.out : "";
    }
    // The id of SERVER1's component named so, 0 when there is none.
    DWORD Component(const std::string& name) {
        const dmispd_test::ToolRun r = Tool("dmictl", {"-m", "SERVER1", "components"});
        const size_t p = r.out.find("\t" + name + "\n");
        if (p == std::string::npos) return 0;
        const size_t b = r.out.rfind('\n', p);
        return static_cast<DWORD>(std::stoul(r.out.substr(b == std::string::npos ? 0 : b + 1)));
    }
    // bbinstd on SERVER1 over a scenario (the demo's by default); true once its log says it is up.
    bool StartBbinstd(const fs::path& scenario = fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn") {
        const rwd::site::Machine server = site_.machine("SERVER1");
        fs::create_directories(server.fs() / "usr" / "lib" / "dmi");
        for (const char* mif : {"basebrd.mif", "bbinstdprst.mif"})
            fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / mif, server.fs() / "usr" / "lib" / "dmi" / mif,
                          fs::copy_options::overwrite_existing);
        std::ofstream(server.root / "machine.conf", std::ios::app)
            << "probeio_scenario = " << scenario.string() << "\n";
        if (dmispd_test::start_staged_daemon("bbinstd", {"RWD_MACHINE=SERVER1", "UXDMIPATH=/usr/lib/dmi"}) != 0) return false;
        return dmispd_test::wait_for_text(server.log() / "syslog", "Up and Running ");
    }
    // A core fixture installed on SERVER1 (a copy in the site, where the tool reads it); its id.
    DWORD InstallFixture(const std::string& file) { return InstallMif(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / file); }
    // Any MIF installed so on SERVER1 (another copy of one already installed makes a component more).
    DWORD InstallMif(const fs::path& mif) {
        const fs::path copy = site_.dir() / mif.filename();
        fs::copy_file(mif, copy, fs::copy_options::overwrite_existing);
        const dmispd_test::ToolRun r = Tool("dmictl", {"-m", "SERVER1", "install", copy.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream in(r.out);
        std::string installed, component;
        DWORD id = 0;
        in >> installed >> component >> id;
        return id;
    }

    // The menu item's state now (the popups' update pass run first, as a click on the bar does).
    struct ItemState {
        bool present, enabled, checked;
    };
    ItemState State(UINT id) {
        HMENU menu = ::GetMenu(frame_->m_hWnd);
        for (int i = 0; i < ::GetMenuItemCount(menu); ++i)
            frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(menu, i)), i);
        const UINT s = ::GetMenuState(menu, id, MF_BYCOMMAND);
        if (s == 0xFFFFFFFF) return {false, false, false};
        return {true, !(s & MF_GRAYED), (s & MF_CHECKED) != 0};
    }
    // A command as the menu gives it, its confirmation (of that type) answered; the queue pumped after it.
    void Command(UINT id, const std::string& box = "", int answer = IDYES, UINT type = MB_YESNO | MB_ICONQUESTION) {
        if (!box.empty()) driver_.expect_message_box({box, std::nullopt, type, answer, {}});
        frame_->SendMessage(WM_COMMAND, id);
        pump();
    }
    bool FrameGone() const { return !::IsWindow(frame_hwnd_); }
    // Pumps until the frame has started again for the server shown as `name` (the root of a new tree
    // carries it) and reported that tree built; false after a minute.
    bool BuiltFor(const std::string& name) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        const auto built = [&] {
            return ::IsWindow(frame_hwnd_) && frame_->m_bTreeDone &&
                   rwd::ui::testing::UiDriver::find_tree_item(frame_->TreeWindow(), {name}) != nullptr;
        };
        // Pumped before each wait (under the driver's clock only new input ends a wait).
        for (pump(); !built() && std::chrono::steady_clock::now() < until; pump())
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        return built();
    }
};

}  // namespace quor_chain
