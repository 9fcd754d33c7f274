// The version checks: the update's version, the console's installed version, and the agent's from
// its MIF backup over a mapped free letter on NT, NetWare and UnixWare targets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/win32.h"
#include "dmispd_helpers.h"
#include "network/winnetwk.h"
#include "registry/registry.h"
#include "setup/tu_api.h"
#include "site/testing/temp_site.h"
#include "version_mif.h"

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;
using setup_test::mif;

// The tests run as CONSOLE and look at the other three machines from there.
// TU_IsRWDCIVerCompatible is looked up once for the fixture, as two tests call it; the other
// exports are fetched in the test that needs them.
class Versions : public ::testing::Test {
protected:
    Versions()
        : site_({{"CONSOLE", Kind::WinNT}, {"NT2", Kind::WinNT}, {"NW1", Kind::NetWare}, {"UX1", Kind::UnixWare}}) {
        const fs::path c = site_.machine("CONSOLE").fs() / "C" / "Setup";
        fs::create_directories(c);
        // The update is 1.6.3 but takes only 1.6.0, 1.6.1 and 2.0.0; its own version is not in the
        // list. The expected results below all follow from these three lines.
        std::ofstream(c / "TUInstall.ini") << "[TU Version]\n1, 6, 3\n[TU Compatible Versions]\n1, 6, 0\n1, 6, 1\n2, 0, 0\n";
        // This file and the next are a pair: a major number alone is refused, a release alone is
        // accepted with the other fields empty.
        std::ofstream(c / "Empty.ini") << "[TU Version]\n1, ,\n";
        std::ofstream(c / "Release.ini") << "[TU Version]\n, , 3\n";
        // The tests name their ini files without a folder, so this has to be the current one
        // before the first check.
        EXPECT_TRUE(SetCurrentDirectory("C:\\Setup"));
        module_ = LoadLibrary(RWD_TU_API_PATH);
        EXPECT_NE(module_, nullptr);
        ci_ = reinterpret_cast<BOOL (*)(LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "TU_IsRWDCIVerCompatible")));
    }
    // ci_ points into the module and must not be called after this.
    ~Versions() override { FreeLibrary(module_); }
    // Opening the stream truncates the file, so a second call for the same path replaces the
    // version of the first.
    void backup(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // The machine's system environment names its DMI folder C:\DMI.
    void set_dmi_path(const char* machine) {
        HKEY root = nullptr, k = nullptr;
        // The test runs on CONSOLE, so the target's registry is opened over the network connection
        // and not through this machine's own root key.
        ASSERT_EQ(RegConnectRegistry(machine, HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
        ASSERT_EQ(RegCreateKeyEx(root, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0, nullptr,
                                 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // Seven bytes: the six characters of C:\DMI and the terminator.
        RegSetValueEx(k, "WIN32DMIPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\DMI"), 7);
        RegCloseKey(k);
        RegCloseKey(root);
    }
    TempSite site_;
    HMODULE module_ = nullptr;
    // The arguments as the tests use them: ini file, machine whose service layer is asked (empty:
    // none), transport, target machine, and its kind as NT, NW or UW.
    BOOL (*ci_)(LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR) = nullptr;
};

TEST_F(Versions, TheUpdatesOwnVersion) {
    auto get = reinterpret_cast<BOOL (*)(LPCSTR, LPSTR, LPSTR, LPSTR)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "TU_GetTUVersion")));
    // The "x" is there so that a buffer the call leaves alone cannot pass for one it filled.
    char a[TU_VERSION_CAPACITY] = "x", b[TU_VERSION_CAPACITY] = "x", c[TU_VERSION_CAPACITY] = "x";
    ASSERT_TRUE(get("TUInstall.ini", a, b, c));
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "6");
    EXPECT_STREQ(c, "3");
    ASSERT_TRUE(get("Release.ini", a, b, c));
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(c, "3");
    // Empty.ini does have a major number, 1. That a still reads "kept" shows that a refused file
    // changes no output, not even for the fields it holds.
    std::strcpy(a, "kept");
    EXPECT_FALSE(get("Empty.ini", a, b, c));
    EXPECT_STREQ(a, "kept");
}

TEST_F(Versions, AgentVersionFromTheMifBackupOfEachKind) {
    // NT2: WIN32DMIPATH in its system environment, the backup on the drive's administrative share.
    set_dmi_path("NT2");
    // The folder set above plus MIFS\BACKUP\RWDVER.MIF, seen from the host.
    const fs::path nt2 = site_.machine("NT2").fs() / "C" / "DMI" / "MIFS" / "BACKUP" / "RWDVER.MIF";
    EXPECT_FALSE(ci_("TUInstall.ini", "", "TCPIP", "NT2", "NT"));  // no backup
    backup(nt2, mif("1", "6", "1"));
    // Z: is taken: the next free letter serves, and goes again afterwards.
    NETRESOURCE r{};
    r.dwType = RESOURCETYPE_DISK;
    r.lpLocalName = const_cast<LPSTR>("Z:");
    r.lpRemoteName = const_cast<LPSTR>("\\\\NT2\\C$");
    ASSERT_EQ(WNetAddConnection2(&r, nullptr, nullptr, 0), ERROR_SUCCESS);
    EXPECT_TRUE(ci_("TUInstall.ini", "", "TCPIP", "NT2", "NT"));
    // Bit 0 is A:, so C: is bit 2 and Z: bit 25. With those two masked out nothing may be left: a
    // letter the check had mapped and not released would show here as a set bit.
    EXPECT_EQ(GetLogicalDrives() & ~((1u << ('Z' - 'A')) | (1u << ('C' - 'A'))), 0u);
    // 1.6.2 lies between accepted versions but is not listed, so the check is for membership and
    // not for a range.
    backup(nt2, mif("1", "6", "2"));
    EXPECT_FALSE(ci_("TUInstall.ini", "", "TCPIP", "NT2", "NT"));
    backup(nt2, mif("01", "6", "0"));  // compared as text: 01 is not 1
    EXPECT_FALSE(ci_("TUInstall.ini", "", "TCPIP", "NT2", "NT"));
    EXPECT_FALSE(ci_("TUInstall.ini", "", "TCPIP", "NT2", "nt"));  // kinds compare exactly

    // NetWare and UnixWare get no DMI path from the test: their backups are found at a fixed place
    // on the machine.
    backup(site_.machine("NW1").fs() / "SYS" / "SYSTEM" / "DMI" / "NETWARE" / "MIFS" / "BACKUP" / "RWDVER.MIF",
           mif("2", "0", "0"));
    EXPECT_TRUE(ci_("TUInstall.ini", "", "TCPIP", "NW1", "NW"));
    backup(site_.machine("UX1").fs() / "rwd" / "mifs" / "backup" / "rwdver.mif", mif("1", "6", "0"));
    EXPECT_TRUE(ci_("TUInstall.ini", "", "TCPIP", "UX1", "UW"));
    std::ofstream(site_.machine("CONSOLE").fs() / "C" / "Setup" / "NoLines.ini") << "[TU Version]\n1,6,3\n";
    // The same backup, 1.6.0, passed one step earlier. Only the section of compatible versions is
    // missing here, and an update without it takes no agent.
    EXPECT_FALSE(ci_("NoLines.ini", "", "TCPIP", "UX1", "UW"));
}

TEST_F(Versions, AgentVersionFromTheRunningServiceLayer) {
    // NT2's own service layer holds the version component (compatible: 1.6.0, 1.6.1, 2.0.0).
    using dmispd_test::run_tool;
    auto on_nt2 = [&](std::vector<std::string> args) {
        std::vector<std::string> all{"exec", "NT2", "--", std::string(RWD_STAGE_DIR) + "/bin/dmictl"};
        all.insert(all.end(), args.begin(), args.end());
        return run_tool(site_.dir(), "rwdsite", all);
    };
    // Installs the component in place of the one before; no release: without its Revision attribute.
    auto install = [&](const char* major, const char* minor, const char* release) {
        // The result is not looked at, since on the first call there is no component to remove.
        on_nt2({"remove", "Orvik Corporation - RWD Version Information"});
        // mif() needs a text for each field, so a null release goes in as "0" and its whole
        // attribute block is cut out afterwards.
        std::string text = mif(major, minor, release ? release : "0");
        if (!release) {
            // Searches backwards from the attribute's name to the start of its block, then
            // forwards to its end. The 13 is the length of "End Attribute", so the closing words
            // are cut as well.
            const size_t from = text.rfind("Start Attribute", text.find("\"Revision\""));
            const size_t to = text.find("End Attribute", from) + 13;
            text.erase(from, to - from);
        }
        const fs::path file = site_.dir() / "version.mif";
        std::ofstream(file, std::ios::trunc) << text;
        const auto r = on_nt2({"install", file.string()});
        // Inside the lambda a failed ASSERT leaves only the lambda; the test itself goes on to its
        // next check.
        ASSERT_EQ(r.status, 0) << r.err;
    };
    // No backup exists on NT2 until the loop is over, so each TRUE in the rows can only come from
    // this daemon.
    const auto started = run_tool(site_.dir(), "dmispd", {"--machine", "NT2"});
    ASSERT_EQ(started.status, 0) << started.err;
    struct Row {
        const char *major, *minor, *release, *transport;
        BOOL expected;
    } rows[] = {
        {"1", "6", "0", "TCPIP", TRUE},    // read over the service layer, no backup there
        {"1", "6", "1", "TCPIP", TRUE},
        {"1", "6", "2", "TCPIP", FALSE},
        {"1", " 6", "0", "TCPIP", TRUE},   // blanks around a field do not count
        {"01", "6", "0", "TCPIP", FALSE},  // compared as text: 01 is not 1
        {"1", "6", nullptr, "TCPIP", FALSE},  // attribute 3 missing
        {"1", "6", "0", "SPX", FALSE},     // NT2 answers no SPX: no version, and no backup
    };
    for (const Row& row : rows) {
        install(row.major, row.minor, row.release);
        EXPECT_EQ(ci_("TUInstall.ini", "NT2", row.transport, "NT2", "NT"), row.expected)
            << row.major << "." << row.minor << "." << (row.release ? row.release : "(none)") << " " << row.transport;
    }
    // The component answers with a version the update does not take: the backup decides.
    install("1", "5", "0");
    set_dmi_path("NT2");
    // The service layer still answers 1.5.0, which is not listed, while the backup says 2.0.0,
    // which is. TRUE therefore shows that a refused answer does not end the check.
    backup(site_.machine("NT2").fs() / "C" / "DMI" / "MIFS" / "BACKUP" / "RWDVER.MIF", mif("2", "0", "0"));
    EXPECT_TRUE(ci_("TUInstall.ini", "NT2", "TCPIP", "NT2", "NT"));
    // This test started the daemon itself and the fixture does not stop it, so it has to end here,
    // before the site is torn down.
    EXPECT_TRUE(dmispd_test::signal_and_wait(dmispd_test::pid_of(site_.machine("NT2")), SIGTERM));
}

TEST_F(Versions, ConsoleVersionFromTheRegistry) {
    auto mi = reinterpret_cast<BOOL (*)(LPCSTR, LPCSTR)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "TU_IsRWDMIVerCompatible")));
    HKEY root = nullptr, k = nullptr;
    ASSERT_EQ(RegConnectRegistry("NT2", HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyEx(root, "SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                             nullptr),
              ERROR_SUCCESS);
    // "2.0" is split at its full stop into major 2 and minor 0; with release 0 from the next value
    // that makes 2.0.0, which is listed. The byte counts include the terminator.
    RegSetValueEx(k, "CurrentVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>("2.0"), 4);
    RegSetValueEx(k, "Maintenance Release", 0, REG_SZ, reinterpret_cast<const BYTE*>("0"), 2);
    EXPECT_TRUE(mi("TUInstall.ini", "NT2"));
    EXPECT_FALSE(mi("TUInstall.ini", nullptr));  // CONSOLE has no console version
    // The release value stays as it was, so the missing full stop is the only difference from the
    // accepted case.
    RegSetValueEx(k, "CurrentVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 2);
    EXPECT_FALSE(mi("TUInstall.ini", "NT2"));  // no full stop
    RegCloseKey(k);
    RegCloseKey(root);
}

}  // namespace
