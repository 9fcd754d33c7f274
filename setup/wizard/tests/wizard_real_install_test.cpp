// The whole update with the real installers: the wizard's deployment puts the staged NT and UnixWare
// payloads on NT1 and UX1, NT1's TargetSetup runs at once through the remote-run service, UX1's runs
// from S99rwdtu at its next boot; `rwdsite reboot` of each machine then completes the update, and the
// machines are read back with rwdreg, rwdsc, dmictl and their files.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "app.h"
#include "texts.h"
#include "deploy.h"
#include "network/winnetwk.h"
#include "service_fixture.h"
#include "summary_progress_complete.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"
#include "wizard_site.h"

namespace {

using namespace rwd::test;
using maintu_test::ClockTender;
using rwd::site::Kind;

class RealInstallers : public ServiceSite {
protected:
    void SetUp() override {
        site_.site().add({"UX1", Kind::UnixWare});
        ux1_ = site_.machine("UX1");
        const fs::path release(RWD_SETUP_RELEASE);
        setup_ = maintu_test::make_setup_folder(site_.machine("CONSOLE").fs(), "Licence.\n");
        for (const char* payload : {"NT", "UW"}) {
            fs::copy(release / payload, setup_ / payload, fs::copy_options::recursive);
            fs::remove(setup_ / payload / ".staged");
        }
        // NT1: its product folder on D:, the machine's regsvr32.exe (the stage's), its manager and provider.
        fs::create_directories(nt1_.fs() / "D" / "Rwd");
        const fs::path sys = host_of("C:\\WINNT\\system32");
        fs::create_directories(sys);
        std::ofstream(sys / "regsvr32.exe") << "#!/bin/sh\nexec '" << RWD_STAGE_DIR << "/bin/regsvr' \"$@\"\n";
        fs::permissions(sys / "regsvr32.exe", fs::perms::owner_all);
        start_manager();
        start_provider("NT1");
        // UX1: /rwd, the init folder, the agent's folders and start script, its board (the baseboard
        // scenario of the probe) and its provider.
        const fs::path ux = ux1_.fs();
        for (const char* dir : {"rwd", "etc/dinit.d", "etc/init.d", "usr/lib/rwd/bin", "usr/lib/rwd/mifs", "dev"})
            fs::create_directories(ux / dir);
        std::ofstream(ux / "etc" / "init.d" / "rwd") << "#!/bin/sh\n# the agent's start script\nXRWDBIN=/tmp\n"
                                                         "RWDBIN=/usr/lib/rwd/bin; export RWDBIN\n"
                                                         "export UXDMIPATH=\"/usr/lib/rwd/mifs\"\n";
        std::string bios(0x100000, '\0');
        const std::string board = "ORVIK SR1 BIOS 1.02";
        bios.replace(0xE0000 + 0x100, board.size(), board);
        std::ofstream(ux / "dev" / "mem", std::ios::binary) << bios;
        std::ofstream(ux1_.root / "machine.conf", std::ios::app)
            << "probeio_scenario = " << (fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn").string() << "\n";
        start_provider("UX1");
        // The earlier release's version component (1.6.0), which the installer's version check reads.
        const ChildResult version = tool(
            "dmictl", {"-m", "UX1", "install", (fs::path(RWD_SOURCE_DIR) / "data" / "setup" / "rwd_version.mif").string()});
        ASSERT_EQ(version.exit_code, 0) << version.err << version.out;

        maintu::LoadResourceStrings();
        std::string error;
        ASSERT_TRUE(maintu::BindTuApi(tu_, error)) << error;
        ASSERT_TRUE(owner_.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr));
        connect("Z:", "\\\\NT1\\D$");
        connect("Y:", "\\\\UX1\\root");
    }
    void TearDown() override {
        for (const char* l : {"Y:", "Z:"}) WNetCancelConnection2(l, 0, TRUE);
        owner_.DestroyWindow();
        // Every daemon the machines run now (the providers, UX1's launched agent), by its pid file.
        for (const rwd::site::Machine& m : {nt1_, ux1_})
            for (const char* pid : {"dmispd.pid", "bbinstd.pid"})
                if (fs::exists(m.run() / pid)) stop_daemon(m.run() / pid);
    }
    void start_provider(const std::string& machine) {
        const ChildResult dmi = tool("dmispd", {"--machine", machine});
        ASSERT_EQ(dmi.exit_code, 0) << machine << ": " << dmi.err;
    }
    static void connect(const char* letter, const char* remote) {
        NETRESOURCE r{};
        r.dwType = RESOURCETYPE_DISK;
        r.lpLocalName = const_cast<LPSTR>(letter);
        r.lpRemoteName = const_cast<LPSTR>(remote);
        ASSERT_EQ(WNetAddConnection2(&r, nullptr, nullptr, 0), NO_ERROR) << remote;
    }
    std::string value(const std::string& key, const std::string& name) {
        const std::string out = tool("rwdreg", {"-m", "NT1", "query", key, "/v", name}).out;
        const size_t colon = out.find(": ");
        return colon == std::string::npos ? "" : out.substr(colon + 2, out.find('\n', colon) - colon - 2);
    }
    fs::path setup_;
    rwd::site::Machine ux1_;
    maintu::TuFunctions tu_;
    rwd::ui::testing::UiDriver driver_;
    ClockTender tender_{driver_.clock()};
    CWnd owner_;
};

TEST_F(RealInstallers, TheWizardsDeploymentIsCompletedByTheInstallersAndTheReboots) {
    maintu::ProgressDialog progress(&owner_);
    ASSERT_TRUE(progress.Open());
    progress.SetMaxProgress(10);
    maintu::Deployment d(tu_, "3", progress);

    const maintu::TargetOutcome n = d.InstallOnNTServer(maintu_test::nt1_target());
    ASSERT_TRUE(n.installerStarted) << n.text;
    const fs::path nt_pay = nt1_.fs() / "D" / "Rwd" / "RWD_TU3";
    // TargetSetup, started by the remote-run service, installs both halves and marks them.
    ASSERT_TRUE(maintu_test::wait_real([&] { return value("HKLM\\SOFTWARE\\Orvik\\Rackwarden", "MI") == "0x00000001"; }))
        << slurp(nt_pay / "RwdInstall.log") << slurp(services_log());
    EXPECT_EQ(value("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull"), "0x00000001") << slurp(nt_pay / "RwdInstall.log");
    EXPECT_NE(value("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "RWDRootPath").find("D:\\Rwd\\RWD_TU3"), std::string::npos);
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "RwdAgent"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(host_of("C:\\WINNT\\system32\\DMI\\bin\\WSSVP.DLL")));
    const std::string nt_comps = tool("dmictl", {"-m", "NT1", "components"}).out;
    EXPECT_NE(nt_comps.find("Rackwarden Sample Chassis"), std::string::npos) << nt_comps;
    EXPECT_NE(nt_comps.find("Orvik Corporation - RWD Version Information"), std::string::npos) << nt_comps;

    const maintu::TargetOutcome u = d.InstallOnUnixWareServer(maintu_test::ux1_target());
    EXPECT_EQ(u.text, maintu_test::ux1_updated());
    const fs::path ux_pay = ux1_.fs() / "rwd" / "RWD_TU3";
    EXPECT_FALSE(fs::exists(ux_pay / "RwdInstall.status"));  // nothing runs before the boot
    progress.DestroyWindow();

    // The reboots: NT1 registers the console's COM server from RunOnce, UX1 runs S99rwdtu.
    EXPECT_NE(value("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Orvik Rackwarden Console")
                  .find("RwdConsole.ocx"),
              std::string::npos);
    const ChildResult nt_boot = tool("rwdsite", {"reboot", "NT1"});
    EXPECT_EQ(nt_boot.exit_code, 0) << nt_boot.out << nt_boot.err;
    EXPECT_EQ(tool("rwdreg", {"-m", "NT1", "query", "HKLM\\SOFTWARE\\Classes\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C001}"})
                  .exit_code,
              0);
    const ChildResult ux_boot = tool("rwdsite", {"reboot", "UX1"});
    EXPECT_EQ(ux_boot.exit_code, 0) << ux_boot.out << ux_boot.err;
    EXPECT_NE(ux_boot.out.find("UX1: /etc/dinit.d/S99rwdtu ended, exit 0\n"), std::string::npos) << ux_boot.out;
    const std::string log = slurp(ux_pay / "RwdInstall.log");
    EXPECT_EQ(slurp(ux_pay / "RwdInstall.status"), "0\n") << log;
    EXPECT_NE(log.find("   All new components installed successfully\nTargetSetup ended, exit status 0\n"), std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "bbinstd"));
    // The launched agent serves the baseboard component in UX1's provider.
    bool served = maintu_test::wait_real([&] {
        return tool("dmictl", {"-m", "UX1", "components"}).out.find("Baseboard") != std::string::npos;
    });
    EXPECT_TRUE(served) << tool("dmictl", {"-m", "UX1", "components"}).out;
}

}  // namespace
