// One update applied to one NT machine end to end, through SRWD_Api section by section, with the
// machine's real service manager and DMI service provider: services and a driver, registry changes,
// a COM entry, copies, a MIF entry and a launch; then the machine's restart carries out what was left
// for it (the COM registration, the rename of a file held open, the auto-start service).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/win32.h"
#include "com/com.h"
#include "dmispd_helpers.h"
#include "registry/registry.h"
#include "services/winsvc.h"
#include "setup/tu_api.h"
#include "service_waits.h"

namespace {

namespace fs = std::filesystem;
using dmispd_test::run_tool;
using dmispd_test::ToolRun;

// The counter class of the COM test module.
constexpr CLSID kTestCounter{0x6F1C2A40, 0x3B7E, 0x4C52, {0x9A, 0x31, 0x52, 0xD0, 0xE7, 0xA1, 0xC0, 0x01}};

// The rows match what the fixture seeds: Gone, Old, Multi, old.txt and v.dll are there before the
// install, so each delete, merge or replacement has something to act on. The last field of Rwd
// Service B names RwdSvcA, which makes A its dependency and fixes the order of starts and stops
// the test checks.
constexpr char kScript[] =
    "[NTServices]\n"
    "Rwd Service A, RwdSvcA, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, RwdTestSvc.exe, , \n"
    "Rwd Service B, RwdSvcB, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, RwdTestSvc.exe, , RwdSvcA\n"
    "[NTDrivers]\n"
    "Rwd Driver, RwdDrv, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, rwddrv.sys, , \n"
    "[NTRegChanges]\n"
    "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\E2E, Text, reg_sz, installed\n"
    "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\E2E, Count, reg_dword, 7\n"
    "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\E2E, Path, reg_expand_sz, %SystemRoot%\\rwd\n"
    "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\E2E, Multi, reg_multi_sz, NetBT\n"
    "DelReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\E2E, Gone, ,\n"
    "DelReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\E2E\\Old, , ,\n"
    "[COM/OCX]\n"
    "C:\\RWD\\Rwd Test.ocx, RwdTestOcx\n"
    "[Copy Files]\n"
    "CopyFile, Rwd Test.ocx, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, \n"
    "CopyRename, b.txt, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, sub, c.txt\n"
    "CopyOnReboot, v.dll, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, \n"
    "DeleteFile, old.txt, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, \n"
    "[Install/Remove Mif]\n"
    "InstallMif, Rackwarden Sample Chassis, comp.mif\n"
    "[Applications Launch]\n"
    "new, ENV, RWDPROG, , rec.exe, first second, true\n";

// A script of its own, because the section name is the same as in the install script and only the
// action differs.
constexpr char kRemoveScript[] =
    "[Install/Remove Mif]\n"
    "RemoveComponent, Rackwarden Sample Chassis, comp.mif\n";

// The fixture builds the machine from the outside in: payload files, registry, daemons, and the
// API module last. The test then reaches the machine three ways: through the module's exports,
// through command line tools, and directly through the files below c_.
class SetupNt : public ::testing::Test {
protected:
    // The checks here are EXPECT and not ASSERT, since ASSERT returns from the function and a
    // constructor cannot hold it. An ASSERT that fails inside set() leaves only set(), and the
    // setup goes on.
    SetupNt() : site_({{"NT1", rwd::site::Kind::WinNT}}) {
        nt1_ = site_.machine("NT1");
        // The host's view of the machine's C: drive: what is written below c_ is what the scripts
        // and the API name as C:\.
        c_ = nt1_.fs() / "C";
        const fs::path pay = c_ / "Payload";
        fs::create_directories(pay);
        fs::create_directories(c_ / "RWD");
        fs::create_directories(c_ / "Program Files" / "Rec");
        fs::copy_file(RWD_TEST_SERVICE, pay / "RwdTestSvc.exe");
        // The blank in the new name is deliberate work for the test: the registration left for the
        // restart has to carry a path with a blank through a command line.
        fs::copy_file(std::string(RWD_TEST_MODULE_DIR) + "/com/RwdComTestServer.so", pay / "Rwd Test.ocx");
        fs::copy_file(RWD_TU_API_PATH, pay / "v.dll");  // a module with a version block
        fs::copy_file(dmispd_test::kSampleMif, pay / "comp.mif");
        std::ofstream(pay / "b.txt") << "new b.txt";
        std::ofstream(pay / "rwddrv.sys") << "driver";
        // Plain text without a version block, so the content before the restart and the version
        // after it tell the old file from the new one.
        std::ofstream(c_ / "RWD" / "v.dll") << "old v.dll";
        std::ofstream(c_ / "RWD" / "old.txt") << "old";
        const fs::path rec = c_ / "Program Files" / "Rec" / "rec.exe";
        // The script writes out.txt relative to its current folder, and the test looks for it
        // beside rec.exe, so the launch has to run the program in its own folder. The bars show
        // where one argument ends and the next begins.
        std::ofstream(rec) << "#!/bin/sh\necho \"$0|$1|$2\" > out.txt\n";
        fs::permissions(rec, fs::perms::owner_all);
        std::ofstream(pay / "CiSetup.ini") << kScript;
        std::ofstream(pay / "Remove.ini") << kRemoveScript;
        set("SOFTWARE\\Orvik\\Rackwarden", "RWDRootPath", REG_SZ, std::string("C:\\RWD") + '\0');
        set("SOFTWARE\\Orvik\\E2E", "Gone", REG_SZ, std::string("x") + '\0');
        set("SOFTWARE\\Orvik\\E2E", "Multi", REG_MULTI_SZ, std::string("Tcpip\0\0", 7));
        set("SOFTWARE\\Orvik\\E2E\\Old\\Deep", "x", REG_SZ, std::string("x") + '\0');
        ::setenv("RWDPROG", "C:\\Program Files\\Rec", 1);
        // The machine's regsvr32.exe, as `rwdsite add` writes it: the stage's regsvr.
        const fs::path sys = c_ / "WINNT" / "system32";
        fs::create_directories(sys);
        // "$@" hands the arguments on one by one, so a control's path with a blank in it stays a
        // single argument.
        std::ofstream(sys / "regsvr32.exe") << "#!/bin/sh\nexec '" << RWD_STAGE_DIR << "/bin/regsvr' \"$@\"\n";
        fs::permissions(sys / "regsvr32.exe", fs::perms::owner_all);
        // The daemons start after the files and registry values are in place. Their process ids
        // are not kept here; the destructor looks them up.
        for (const char* daemon : {"rwdscm", "dmispd"}) {
            const ToolRun r = run_tool(site_.dir(), daemon, {"--machine", "NT1"});
            EXPECT_EQ(r.status, 0) << daemon << ": " << r.err;
        }
        module_ = LoadLibrary(RWD_SRWD_API_PATH);
        EXPECT_NE(module_, nullptr);
    }
    // The body runs before the members are destroyed, so the daemons are stopped while the site's
    // folders still exist. The pid files are read only now because the test restarts the machine,
    // after which an id remembered from the constructor could be stale. A missing or unreadable
    // file leaves nothing to signal.
    ~SetupNt() override {
        ::unsetenv("RWDPROG");
        for (const char* daemon : {"rwdscm", "dmispd"}) {
            std::ifstream in(nt1_.run() / (std::string(daemon) + ".pid"));
            pid_t pid = 0;
            if (in >> pid && pid > 0) dmispd_test::signal_and_wait(pid, SIGTERM);
        }
    }
    // Nothing checks F against the export: the caller has to spell the exact signature. An unknown
    // name gives a null pointer, which must not be called. The step through void* keeps the
    // compiler from warning about a cast between unrelated function types.
    template <class F>
    F fn(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    DWORD install(const char* script, const char* section) {
        return fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("SRWD_InstallComponent")("C:\\Payload", script, section);
    }
    // The data goes in byte for byte, so callers include the terminators themselves: "Tcpip\0\0"
    // with length 7 is five letters, the string's end and the list's end. Without the explicit
    // length std::string would stop at the first null.
    void set(const char* key, const char* value, DWORD type, const std::string& data) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        RegSetValueEx(k, value, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        RegCloseKey(k);
    }
    // `rwdreg query` of one value on NT1, as an operator reads it.
    std::string rwdreg(const std::string& key, const std::string& value) {
        const ToolRun r = run_tool(site_.dir(), "rwdreg", {"-m", "NT1", "query", "HKLM\\" + key, "/v", value});
        // A failed query comes back as text starting with "<", such as "<1> message", so a test
        // for an absent value asks whether "<" is found at position 0.
        return r.status == 0 ? r.out : "<" + std::to_string(r.status) + "> " + r.err;
    }
    // Builds, for example, rwdsite exec NT1 -- <stage>/bin/rwdsc query RwdSvcB, so the tool runs
    // as a program of that machine and not of the host.
    ToolRun on_nt1(const std::string& tool, std::vector<std::string> args) {
        std::vector<std::string> all{"exec", "NT1", "--", std::string(RWD_STAGE_DIR) + "/bin/" + tool};
        all.insert(all.end(), args.begin(), args.end());
        return run_tool(site_.dir(), "rwdsite", all);
    }
    DWORD state(const char* service) { return setup_test::service_state(nullptr, service); }
    std::string file(const fs::path& p) { return dmispd_test::slurp(p); }

    // Declared first, so it is built before nt1_ and c_, which are taken from it, and destroyed
    // after them.
    rwd::site::testing::TempSite site_;
    rwd::site::Machine nt1_;
    fs::path c_;
    HMODULE module_ = nullptr;
};

// One long test on purpose: each phase works on what the one before left, so the order of the
// blocks matters. ASSERT guards the steps without which the later ones would mean nothing.
TEST_F(SetupNt, AnUpdateOfEverySectionAndTheRestartAfterIt) {
    const char* script = "C:\\Payload\\CiSetup.ini";
    // COM/OCX comes before Copy Files, so the control is not yet in C:\RWD when its registration
    // is asked for.
    for (const char* section : {"NTServices", "NTDrivers", "NTRegChanges", "COM/OCX", "Copy Files", "Install/Remove Mif",
                                "Applications Launch"})
        ASSERT_EQ(install(script, section), 0u) << section;

    // Services: both start, B after A, and B's process lives.
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("SRWD_StartDevice")("", script, "NTServices"), 0u);
    // The wait is on B alone. B depends on A, so once B runs A must be running too and is checked
    // below without a wait.
    ASSERT_TRUE(setup_test::eventually([&] { return state("RwdSvcB") == SERVICE_RUNNING; }));
    const ToolRun query = on_nt1("rwdsc", {"query", "RwdSvcB"});
    EXPECT_NE(query.out.find("state=RUNNING"), std::string::npos) << query.out << query.err;
    EXPECT_EQ(state("RwdSvcA"), static_cast<DWORD>(SERVICE_RUNNING));
    // Type 1 is SERVICE_KERNEL_DRIVER. Only the driver's registration is checked; the test never
    // starts it.
    EXPECT_NE(rwdreg("SYSTEM\\CurrentControlSet\\Services\\RwdDrv", "Type").find("0x00000001"), std::string::npos)
        << rwdreg("SYSTEM\\CurrentControlSet\\Services\\RwdDrv", "Type");

    // Registry changes, each as rwdreg shows it.
    EXPECT_NE(rwdreg("SOFTWARE\\Orvik\\E2E", "Text").find("installed"), std::string::npos);
    EXPECT_NE(rwdreg("SOFTWARE\\Orvik\\E2E", "Count").find("0x00000007"), std::string::npos) << rwdreg("SOFTWARE\\Orvik\\E2E", "Count");
    EXPECT_NE(rwdreg("SOFTWARE\\Orvik\\E2E", "Path").find("REG_EXPAND_SZ"), std::string::npos);
    const std::string multi = rwdreg("SOFTWARE\\Orvik\\E2E", "Multi");
    // If NetBT were missing, find would give npos, the largest size_t, and the comparison would
    // fail as well.
    EXPECT_LT(multi.find("NetBT"), multi.find("Tcpip")) << multi;  // merged in front
    EXPECT_EQ(rwdreg("SOFTWARE\\Orvik\\E2E", "Gone").rfind("<", 0), 0u);
    // The script names only Old, with an empty value name; the value under Old\Deep must be gone
    // too, so the deletion has to take the subkeys along.
    EXPECT_EQ(rwdreg("SOFTWARE\\Orvik\\E2E\\Old\\Deep", "x").rfind("<", 0), 0u);

    // Copies now; the held file waits for the restart, which the pending rename records.
    EXPECT_EQ(file(c_ / "RWD" / "sub" / "c.txt"), "new b.txt");
    EXPECT_FALSE(fs::exists(c_ / "RWD" / "old.txt"));
    EXPECT_EQ(file(c_ / "RWD" / "v.dll"), "old v.dll");
    EXPECT_NE(rwdreg("SYSTEM\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations").find("v.dll"),
              std::string::npos);
    EXPECT_NE(rwdreg("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "RwdTestOcx").find("regsvr32.exe"),
              std::string::npos);

    // The MIF entry reached the machine's provider.
    EXPECT_NE(on_nt1("dmictl", {"components"}).out.find("Rackwarden Sample Chassis"), std::string::npos);

    // The launched program: the quoted path with a blank survives, the arguments as written.
    const fs::path out = c_ / "Program Files" / "Rec" / "out.txt";
    // The install call can return before the launched program has written its line, hence the wait
    // for text in the file.
    ASSERT_TRUE(setup_test::eventually([&] { return !file(out).empty(); }));
    EXPECT_NE(file(out).find("Program Files/Rec/rec.exe|first|second"), std::string::npos) << file(out);

    // Stopping A's section stops B first.
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("SRWD_StopAllServices")("", script, "NTServices"), 0u);
    const std::string log = file(c_ / "RwdTestSvc.log");
    ASSERT_NE(log.find("RwdSvcB stopped"), std::string::npos) << log;
    EXPECT_LT(log.find("RwdSvcB stopped"), log.find("RwdSvcA stopped")) << log;

    // The restart: regsvr32 registers the control, the held file is replaced, A starts by itself.
    {
        // Share mode 0 succeeds only when nobody else has the file open, so this shows that v.dll
        // is free. The handle is closed again at once so that it cannot stand in the way of the
        // rename.
        HANDLE held = CreateFile("C:\\RWD\\v.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(held, INVALID_HANDLE_VALUE);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    }
    const ToolRun reboot = run_tool(site_.dir(), "rwdsite", {"reboot", "NT1"});
    ASSERT_EQ(reboot.status, 0) << reboot.out << reboot.err;
    char version[TU_TEXT_CAPACITY];
    // The old v.dll was plain text, so a version here proves the replacement. The number is that
    // of the payload module and has to follow it when its version block changes.
    ASSERT_TRUE(fn<BOOL (*)(LPCSTR, LPSTR)>("SRWD_GetFileVer")("C:\\RWD\\v.dll", version));
    EXPECT_STREQ(version, "1.6.0.2");
    // An absent entry alone would not show that the command ran; creating the class below does,
    // since the test itself never registers it.
    EXPECT_EQ(rwdreg("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "RwdTestOcx").rfind("<", 0), 0u);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IUnknown* counter = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&counter)),
              S_OK);
    // Released before CoUninitialize, which may unload the module that holds the object's code.
    if (counter) counter->Release();
    CoUninitialize();
    EXPECT_TRUE(setup_test::eventually([&] { return state("RwdSvcA") == SERVICE_RUNNING; }));
    EXPECT_NE(state("RwdSvcB"), static_cast<DWORD>(SERVICE_RUNNING));  // demand start: stays stopped

    // Removed, the services are gone once stopped and their handles closed.
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("SRWD_StopAllServices")("", script, "NTServices"), 0u);
    // B goes before A, the dependent before what it depends on. B was already stopped when the
    // section was stopped above, and that call still has to return 0.
    for (const char* service : {"RwdSvcB", "RwdSvcA"}) {
        EXPECT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR)>("SRWD_RemoveService")("", service), 0u) << service;
        EXPECT_FALSE(fn<BOOL (*)(LPCSTR, LPCSTR)>("SRWD_IsServiceInstalled")("", service)) << service;
    }
    // Looks past the manager's answer: the service's registry entry has to be gone as well.
    EXPECT_EQ(rwdreg("SYSTEM\\CurrentControlSet\\Services\\RwdSvcA", "ImagePath").rfind("<", 0), 0u);

    // The component goes again through its own script.
    ASSERT_EQ(install("C:\\Payload\\Remove.ini", "Install/Remove Mif"), 0u);
    EXPECT_EQ(on_nt1("dmictl", {"components"}).out.find("Rackwarden Sample Chassis"), std::string::npos);
}

}  // namespace
