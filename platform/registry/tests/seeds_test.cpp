// The keys a new machine gets, per kind: the whole HKEY_LOCAL_MACHINE of a new NT, 9x and NetWare
// machine, exported.
#include <gtest/gtest.h>

#include <string>

#include "registry/admin.h"
#include "registry/regedit4.h"
#include "site/testing/temp_site.h"
#include "test_util.h"

namespace {

using rwd::registry::test::machine;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// Exports the whole HKEY_LOCAL_MACHINE of a freshly made machine as REGEDIT4 text and compares it
// with the text expected for its kind. A failed export is turned into "error" and its code, so the
// comparison fails and shows the reason. A null machine name means the local machine, while a name
// goes through a remote connection. The comparison is exact, so a change to the seeded keys, their
// order or the text format has to be made in the literals too.
std::string exported(const char* machine_name, const char* path) {
    std::vector<rwd::registry::Regedit4Key> keys;
    LONG rc = rwd::registry::export_regedit4(machine_name, path, &keys);
    return rc == ERROR_SUCCESS ? rwd::registry::format_regedit4(keys) : "error " + std::to_string(rc);
}

// The raw string keeps backslashes as they stand, so the doubled one in "C:\\WINNT" is the
// format's own escape for a single backslash. The blank line before the closing parenthesis
// belongs to the expected text, since every key's block ends with one.
constexpr char kNtMachine[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE]

[HKEY_LOCAL_MACHINE\HARDWARE]

[HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION]

[HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System]
"SystemBiosVersion"=hex(7):52,57,44,20,42,49,4f,53,20,2d,20,31,00,52,61,63,\
  6b,77,61,72,64,65,6e,20,73,69,6d,75,6c,61,74,65,64,20,42,49,4f,53,20,31,\
  2e,30,30,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion]
"SystemRoot"="C:\\WINNT"
"CurrentBuildNumber"="1381"
"CSDVersion"="Service Pack 6"

[HKEY_LOCAL_MACHINE\SYSTEM]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\Environment]
"Path"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,73,79,73,74,65,6d,33,\
  32,3b,25,53,79,73,74,65,6d,52,6f,6f,74,25,00
"windir"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,00

)";

// Differs from the NT text in the version key, which is under Microsoft\Windows and holds
// SystemRoot alone, and in the data of Path and windir.
constexpr char k9xMachine[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE]

[HKEY_LOCAL_MACHINE\HARDWARE]

[HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION]

[HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System]
"SystemBiosVersion"=hex(7):52,57,44,20,42,49,4f,53,20,2d,20,31,00,52,61,63,\
  6b,77,61,72,64,65,6e,20,73,69,6d,75,6c,61,74,65,64,20,42,49,4f,53,20,31,\
  2e,30,30,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows]

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion]
"SystemRoot"="C:\\WINDOWS"

[HKEY_LOCAL_MACHINE\SYSTEM]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\Environment]
"Path"=hex(2):43,3a,5c,57,49,4e,44,4f,57,53,3b,43,3a,5c,57,49,4e,44,4f,57,\
  53,5c,43,4f,4d,4d,41,4e,44,00
"windir"=hex(2):43,3a,5c,57,49,4e,44,4f,57,53,00

)";

TEST(RegistrySeeds, NewNtMachine) {
    auto nt = machine("CONSOLE", Kind::WinNT);
    // The build and service pack must be set before the site is made from this description: 1381
    // comes out as CurrentBuildNumber and the service pack text as CSDVersion.
    nt.build = 1381;
    nt.service_pack = "Service Pack 6";
    TempSite site{nt};
    EXPECT_EQ(exported(nullptr, "HKEY_LOCAL_MACHINE"), kNtMachine);
}

TEST(RegistrySeeds, NewNineXMachineSeenFromAnother) {
    // The 9x machine's registry is first opened through a remote connection from the NT one.
    TempSite site{machine("CONSOLE", Kind::WinNT), machine("OLD", Kind::Win9x)};
    // The machine has to be named here, since with null the export would show CONSOLE's keys.
    EXPECT_EQ(exported("OLD", "HKEY_LOCAL_MACHINE"), k9xMachine);
}

TEST(RegistrySeeds, NetWareMachineHasNoKeys) {
    TempSite site{machine("NW", Kind::NetWare)};
    // Opening is what this test relies on to create the file checked next; the machine is still
    // left with a bare root.
    ASSERT_EQ(rwd::registry::open_machine_registry(site.machine("NW")), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(rwd::registry::registry_file(site.machine("NW"))));
    // The short root name is accepted and comes out in full, and a root without subkeys or values
    // still gets its own line.
    EXPECT_EQ(exported(nullptr, "HKLM"), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\n");
}

}  // namespace
