// The remote install as the setup wizard drives it, from CONSOLE: the staged NT payload copied to
// NT1's administrative share, the payload's services created there, the remote-run service started
// through a mapped drive while another installation holds NT1's machine mutex; then TargetSetup runs
// the combined install on NT1 and removes the service. Read back with rwdsc and rwdreg.
#include "network/winnetwk.h"
#include "service_fixture.h"
#include "setup/tu_api.h"

namespace {

using namespace rwd::test;

class SetupRemote : public ServiceSite {
protected:
    void SetUp() override {
        start_manager();
        module_ = LoadLibrary(RWD_TU_API_PATH);
        ASSERT_NE(module_, nullptr) << GetLastError();
        ASSERT_EQ(tool("rwdreg", {"-m", "NT1", "add",
                                  "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "/v",
                                  "RWD_TARGETSETUP_END_MS", "/d", "0", "/f"})
                      .exit_code,
                  0);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    template <typename F>
    F fn(const char* name) {
        auto f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    HMODULE module_ = nullptr;
};

TEST_F(SetupRemote, TheWizardsRemoteInstallRunsOnTheTargetAndLeavesNoServiceBehind) {
    const fs::path pay = host_of("C:\\RWD\\RWD_TU3");
    // The copy, as the wizard makes it, to the target's administrative share (into the folder it made).
    fs::create_directories(pay);
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, int)>("TU_CopyDirectory")(RWD_PAYLOAD_NT, "\\\\NT1\\C$\\RWD\\RWD_TU3", 0), 0u);
    fs::remove(pay / ".staged");
    ASSERT_TRUE(fs::exists(pay / "TargetSetup.exe"));
    NETRESOURCE r{};
    r.dwType = RESOURCETYPE_DISK;
    r.lpLocalName = const_cast<LPSTR>("S:");
    r.lpRemoteName = const_cast<LPSTR>("\\\\NT1\\C$");
    ASSERT_EQ(WNetAddConnection2(&r, nullptr, nullptr, 0), ERROR_SUCCESS);
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_InstallDevice")("S:\\RWD\\RWD_TU3", "S:\\RWD\\RWD_TU3\\CISetup.ini",
                                                                         "NTServices"),
              0u);
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "config", "Orvik Remote Launch"}).exit_code, 0);
    EXPECT_EQ(tool("rwdsc", {"-m", "CONSOLE", "query", "Orvik Remote Launch"}).exit_code, 1);

    // Another installation holds the machine's mutex: TargetSetup waits before its first step.
    site_.use_machine("NT1");
    HANDLE held = CreateMutex(nullptr, TRUE, "Orvik Rackwarden Target Setup");
    site_.use_machine("CONSOLE");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR)>("TU_StartOrvikRemoteLaunch")("S:\\RWD\\RWD_TU3", "/install:ci /install:mi"), 0u);
    ASSERT_TRUE(wait_until([&] {
        return slurp(pay / "RwdInstall.log").find(" - Waiting for another installation on this machine to end") !=
               std::string::npos;
    })) << slurp(services_log());
    const ChildResult running = tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"});
    EXPECT_NE(running.out.find("state=RUNNING"), std::string::npos) << running.out;
    EXPECT_NE(running.out.find("accepted=0x1"), std::string::npos) << running.out;
    site_.use_machine("NT1");
    ReleaseMutex(held);
    CloseHandle(held);
    site_.use_machine("CONSOLE");

    ASSERT_TRUE(wait_until([&] { return tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code == 1; }))
        << slurp(pay / "RwdInstall.log");
    ASSERT_TRUE(wait_until([&] {
        return slurp(pay / "RwdInstall.log").find("*** RWD Console installed successfully ***") != std::string::npos;
    })) << slurp(pay / "RwdInstall.log");
    const std::string marks = tool("rwdreg", {"-m", "NT1", "query", "HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "/s"}).out;
    EXPECT_NE(marks.find("\"InstallTerminated\" REG_DWORD: 0x00000001"), std::string::npos) << marks;
    EXPECT_NE(marks.find("\"SuccessFull\" REG_DWORD: 0x00000001"), std::string::npos) << marks;
    EXPECT_EQ(tool("rwdreg", {"-m", "CONSOLE", "query", "HKLM\\SOFTWARE\\Orvik"}).exit_code, 1);  // CONSOLE unchanged
    WNetCancelConnection2("S:", 0, TRUE);
}

}  // namespace
