// The two modules as the wizard and the installer see them: loaded by name, their exports, their
// message strings, their result codes and their output capacities, and the registry changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/win32.h"
#include "registry/registry.h"
#include "setup/tu_api.h"
#include "site/testing/temp_site.h"

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// The functions this build of the library exports (without their prefix).
const std::vector<std::string> kFunctions = {
    "InstallComponent", "AddRegisteryEntry", "DelRegisteryEntry", "GetIniList", "GetBasebordType",
    "GetPlatformComponentAt", "GetOSType", "HasAdminRight", "IsLocalCiInstallCompleted", "IsRebootServer",
    "IsCvdrInstalled", "GetRwdMIInstalledDir", "GetRwdCIInstalledDir", "GetIPAddressByName",
    "GetEnvironmentVariable", "GetTUVersion", "InstallDevice", "StartDevice", "StopAllServices",
    "BackupInstalledComponents", "UnInstallComponents", "IsServiceInstalled", "RemoveService", "StartService",
    "GetServiceLocation", "GetLocalPath", "GetDriveUniversalName", "StartOrvikRemoteLaunch", "GetSystemName",
    "GetSystemDir", "GetWinSysUniversalPath", "SetEnvironmentVariable", "AddToEnvironmentPath",
    "RemoveFromEnvironmentPath", "ModifyAutoExecNCF", "GetIPXAddress", "RebootSystem", "RebootSystemEx",
    "CopyAFile", "CopyFile", "GetFileVer", "IsFileVerNewer", "GetCurrentDir", "IsRWDMIVerCompatible",
    "IsRWDCIVerCompatible", "GetInstalledEmc", "IsAnyEmcPresent", "AdminRight", "IsWin32Svl20Installed",
    "PreviousCIInstall", "PreviousRWDInstall", "GetRwdInstallRoot", "ServiceCurrentStatus", "CopyDirectory",
    "DeleteTree", "LocalLaunchEXE", "LocalLaunchEXEEx", "StartLocalMiInstall"};

// Gives the exported names that start with the prefix. The set is also empty when nm cannot be
// run, so a check that no names exist has meaning only beside one that expects some.
std::set<std::string> dynamic_symbols(const char* path, const std::string& prefix) {
    std::set<std::string> out;
    // -D reads the dynamic symbol table and --defined-only drops the symbols a module merely
    // imports, which leaves what it offers itself.
    const std::string cmd = std::string("nm -D --defined-only ") + path;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // nm prints address, type and name, so "0000000000001234 T TU_StartDevice" gives
        // "TU_StartDevice". In a line without a space rfind returns npos, and adding 1 wraps to 0,
        // which keeps the whole line.
        const std::string name = s.substr(s.rfind(' ') + 1);
        if (name.rfind(prefix, 0) == 0) out.insert(name);
    }
    ::pclose(p);
    return out;
}

// Makes the same checks on both modules, each with its own prefix and with the other's, which must
// not appear.
TEST(SetupModules, ExportExactlyTheirFunctionsUnderTheirPrefixAndTheMessages) {
    TempSite site({{"NT1", Kind::WinNT}});
    for (const auto& [path, prefix, other] : {std::tuple{RWD_TU_API_PATH, std::string("TU_"), std::string("SRWD_")},
                                              std::tuple{RWD_SRWD_API_PATH, std::string("SRWD_"), std::string("TU_")}}) {
        HMODULE m = LoadLibrary(path);
        ASSERT_NE(m, nullptr) << path << ": " << GetLastError();
        std::set<std::string> expected;
        for (const std::string& f : kFunctions) {
            EXPECT_NE(GetProcAddress(m, (prefix + f).c_str()), nullptr) << prefix + f;
            expected.insert(prefix + f);
        }
        // Equality works both ways: a function missing from the module fails, and so does a new
        // export that was not added to kFunctions.
        EXPECT_EQ(dynamic_symbols(path, prefix), expected);
        EXPECT_TRUE(dynamic_symbols(path, other).empty()) << path;
        EXPECT_NE(GetProcAddress(m, "LogErrorMessage"), nullptr);
        // The message strings, filled at load.
        auto* fail = reinterpret_cast<const std::string*>(GetProcAddress(m, "ERR_FAIL"));
        // These exports are std::string objects, not functions or character arrays, so the address
        // is cast to a string pointer. The test and the module must be built with the same
        // std::string layout.
        auto* shutdown = reinterpret_cast<const std::string*>(GetProcAddress(m, "RWD_SHUTTING_DOWN"));
        auto* usage = reinterpret_cast<const std::string*>(GetProcAddress(m, "UNKNOWN_PARAMETER"));
        auto* empty = reinterpret_cast<const std::string*>(GetProcAddress(m, "REMOVING_WIN32SVL_DEPENDENCY"));
        // Stops here on a missing export, since the pointers are dereferenced next.
        ASSERT_TRUE(fail && shutdown && usage && empty);
        EXPECT_EQ(*fail, "Fail!");
        EXPECT_EQ(*shutdown, "System rebooted by RWD installation!");
        // Compared character by character, so the spacing and line breaks of the usage text are
        // fixed too.
        EXPECT_EQ(*usage, "Paramaters :\n  -mi : RWD Console Install\n  -mu : RWD Console Uninstall\n  -ci : RWD "
                          "Instrumentation Install\n  -cu : RWD Instrumentation Uninstall\n -du : DMI 2.x Uninstall");
        EXPECT_EQ(*empty, "");
        // The message strings live in the module, so they have to be read before this call.
        FreeLibrary(m);
    }
}

// Two NT machines and the TU_ module, loaded afresh for each test. NT1 is the machine the calls
// run on: what is written under its C folder is what the module finds at C:\Payload.
class SetupApi : public ::testing::Test {
protected:
    SetupApi() : site_({{"NT1", Kind::WinNT}, {"NT2", Kind::WinNT}}) {
        module_ = LoadLibrary(RWD_TU_API_PATH);
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // does not allow that.
        EXPECT_NE(module_, nullptr);
        fs::create_directories(site_.machine("NT1").fs() / "C" / "Payload" / "More");
    }
    // Runs before the members are destroyed, so the module is unloaded while the site still
    // exists.
    ~SetupApi() override { FreeLibrary(module_); }
    // The caller supplies the signature and nothing checks it against the export, so the two must
    // be kept in step by hand. An unknown name gives a null pointer.
    template <class F>
    F fn(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    // Replaces a script of the same name. The stream is a temporary and closes at the end of the
    // statement, so the file is complete before the module reads it. Binary mode keeps the line
    // ends as written.
    void script(const std::string& text, const char* name = "CiSetup.ini") {
        std::ofstream(site_.machine("NT1").fs() / "C" / "Payload" / name, std::ios::binary) << text;
    }
    // Returns the raw bytes of a value with any terminators, which is why expected texts spell out
    // their \0 and a length. A missing key and a missing value give different texts, so asking for
    // a value that does not exist, such as "x", tests for the key alone.
    std::string reg_text(const char* key, const char* value, DWORD* type = nullptr) {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
        // A value over 2048 bytes makes the query fail and would read as "<no value>".
        char buf[2048];
        DWORD t = 0, size = sizeof buf;
        const LONG rc = RegQueryValueEx(k, value, nullptr, &t, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        if (type) *type = t;
        return rc == ERROR_SUCCESS ? std::string(buf, size) : "<no value>";
    }
    TempSite site_;
    HMODULE module_ = nullptr;
};

// Prepares keys and values, applies one script section with add and delete lines, then reads the
// registry back. The COM/OCX section and the result codes follow.
TEST_F(SetupApi, RegistryChangesOfAScript) {
    ::setenv("RWD_TEST_VAR", "expanded", 1);
    auto install = fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_InstallComponent");
    ASSERT_NE(install, nullptr);
    HKEY k = nullptr;
    // Old gets a subkey because RegDeleteKey does not remove a key that has subkeys; the DelReg
    // line for Old must therefore clear the whole tree.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Test\\Old\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // The length is given because the string would otherwise end at the first \0. Two texts with
    // their terminators take 12 bytes, and the added \0 closes the list.
    const std::string existing = std::string("First\0Tcpip\0", 12) + '\0';
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(k, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(existing.data()), static_cast<DWORD>(existing.size()));
    // The size 2 counts the letter and its terminator.
    RegSetValueEx(k, "Gone", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    RegCloseKey(k);
    // Each line gives the action, root, key, value name, type and data. The order of the Multi
    // lines matters, as each new text goes to the front of the list the line before has left.
    script("[NTRegChanges]\n"
           "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Text, reg_sz, %RWD_TEST_VAR% value\n"
           "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Count, reg_dword, 7\n"
           "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Default, reg_expand_sz, %RWD_TEST_VAR%\n"
           "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, default, reg_sz, lower case is a name\n"
           "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Multi, reg_multi_sz, tcpip\n"    // already there
           "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Multi, reg_multi_sz, NetBT\n"    // goes in front
           "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Multi, reg_multi_sz, Tcp\n"      // a part is no match
           "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\KeyOnly, , ,\n"
           "DelReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Gone, ,\n"
           "DelReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test\\Old, , ,\n");
    // The section name is in lower case here and in mixed case in the script, so it has to be
    // found without regard to case.
    EXPECT_EQ(install("C:\\Payload", "C:\\Payload\\CiSetup.ini", "ntregchanges"), 0u);
    DWORD type = 0;
    EXPECT_EQ(reg_text("SOFTWARE\\Orvik\\Test", "Text"), std::string("expanded value\0", 15));
    // The number 7 as four bytes, lowest first, not as the text "7".
    EXPECT_EQ(reg_text("SOFTWARE\\Orvik\\Test", "Count", &type), std::string("\7\0\0\0", 4));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // An empty name reads the unnamed value of the key, which is where "Default" with a capital
    // goes. The variable is already expanded, and the type is REG_SZ although the script asks for
    // reg_expand_sz.
    EXPECT_EQ(reg_text("SOFTWARE\\Orvik\\Test", "", &type), std::string("expanded\0", 9));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(reg_text("SOFTWARE\\Orvik\\Test", "default"), std::string("lower case is a name\0", 21));
    // From First, Tcpip: "tcpip" is found regardless of case and adds nothing, NetBT goes in
    // front, then Tcp in front of that. The four texts take 4 + 6 + 6 + 6 bytes and the closing \0
    // makes 23.
    EXPECT_EQ(reg_text("SOFTWARE\\Orvik\\Test", "Multi"), std::string("Tcp\0NetBT\0First\0Tcpip\0\0", 23));
    EXPECT_NE(reg_text("SOFTWARE\\Orvik\\KeyOnly", "x"), "<no key>");
    EXPECT_EQ(reg_text("SOFTWARE\\Orvik\\Test", "Gone"), "<no value>");
    EXPECT_EQ(reg_text("SOFTWARE\\Orvik\\Test\\Old", "x"), "<no key>");

    // COM/OCX: registration at the next logon with the quoted program and file.
    script("[COM/OCX]\nC:\\RWD\\Rwd Test.ocx, RwdTestOcx\n", "Com.ini");
    EXPECT_EQ(install("C:\\Payload", "C:\\Payload\\Com.ini", "COM/OCX"), 0u);
    // The file path contains a space, so the command needs its quotes. The terminator is added by
    // hand because a std::string made from a literal drops it.
    EXPECT_EQ(reg_text("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "RwdTestOcx"),
              std::string("\"C:\\WINNT\\system32\\regsvr32.exe\" /s /c \"C:\\RWD\\Rwd Test.ocx\"") + '\0');

    // Result codes: a missing script 256, a section it does not handle 0.
    EXPECT_EQ(install("C:\\Payload", "C:\\Payload\\Missing.ini", "NTRegChanges"), 256u);
    // The script exists this time, so the 0 comes from the unknown section alone.
    EXPECT_EQ(install("C:\\Payload", "C:\\Payload\\CiSetup.ini", "Unknown Section"), 0u);
}

// Covers the exports that read a script or a machine and fill a caller's buffer, first with
// results that fit and then with ones that do not.
TEST_F(SetupApi, ScriptLookupsAndOutputCapacities) {
    // "More" names a folder and "second.ini" a file. A platform line holds the BIOS pattern, the
    // platform name and then its components, counted from 0.
    script("[RWD SetupFiles]\nMore\nsecond.ini\n[Known Platforms]\nBIOS 1*BIOS 2, Orvik L440, CompA, CompB\n"
           "[TU Version]\n1, 6, 0\n");
    std::ofstream(site_.machine("NT1").fs() / "C" / "Payload" / "More" / "a.ini") << "";
    std::ofstream(site_.machine("NT1").fs() / "C" / "Payload" / "More" / "b.ini") << "";
    std::ofstream(site_.machine("NT1").fs() / "C" / "Payload" / "second.ini") << "";
    const char* s = "C:\\Payload\\CiSetup.ini";
    // The 16 bytes past the capacity serve as a guard zone for the overflow check at the end.
    char out[TU_TEXT_CAPACITY + 16];
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPSTR)>("TU_GetIniList")(s, out), 0u);
    // The folder is replaced by the .ini files in it, in its place in the list. Paths are joined
    // by line breaks with none at the end, and CiSetup.ini is absent because no entry names it.
    EXPECT_STREQ(out, "C:\\Payload\\More\\a.ini\nC:\\Payload\\More\\b.ini\nC:\\Payload\\second.ini");
    // A missing script gives 512 here, while InstallComponent gives 256.
    EXPECT_EQ(fn<DWORD (*)(LPCSTR, LPSTR)>("TU_GetIniList")("C:\\Payload\\none.ini", out), 512u);

    auto component = fn<DWORD (*)(LPCSTR, LPCSTR, int, LPSTR)>("TU_GetPlatformComponentAt");
    // The platform name is matched without regard to case, and position 1 is the second component.
    EXPECT_EQ(component(s, "orvik l440", 1, out), 0u);
    EXPECT_STREQ(out, "CompB");
    EXPECT_EQ(component(s, "Orvik L440", 2, out), 0u);  // beyond the list: empty, success
    EXPECT_STREQ(out, "");
    // An unknown platform is a failure, unlike a position past the end of a known one.
    EXPECT_EQ(component(s, "Other", 0, out), 512u);

    // The BIOS version list of two strings matches a pattern across the joining "*".
    const std::string bios = std::string("bios 1\0BIOS 2\0", 14) + '\0';
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(k, "SystemBiosVersion", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(bios.data()),
                  static_cast<DWORD>(bios.size()));
    RegCloseKey(k);
    // The two registry texts become "bios 1*BIOS 2", which equals the pattern "BIOS 1*BIOS 2" when
    // case is ignored. The answer is the platform name that the component lookup above takes.
    EXPECT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPSTR)>("TU_GetBasebordType")(nullptr, s, out), 0u);
    EXPECT_STREQ(out, "Orvik L440");

    char major[TU_VERSION_CAPACITY], minor[TU_VERSION_CAPACITY], release[TU_VERSION_CAPACITY];
    // ASSERT, because the buffers have no initial content and must not be read if the call fails.
    ASSERT_TRUE(fn<BOOL (*)(LPCSTR, LPSTR, LPSTR, LPSTR)>("TU_GetTUVersion")(s, major, minor, release));
    EXPECT_STREQ(major, "1");
    EXPECT_STREQ(release, "0");

    // Nothing has been installed on either machine of the site, so the answer is false for this
    // machine and for a named one.
    EXPECT_FALSE(fn<BOOL (*)(LPCSTR)>("TU_IsLocalCiInstallCompleted")(nullptr));
    EXPECT_FALSE(fn<BOOL (*)(LPCSTR)>("TU_IsLocalCiInstallCompleted")("NT2"));
    EXPECT_TRUE(fn<BOOL (*)(LPCSTR)>("TU_HasAdminRight")("NT2"));
    EXPECT_EQ(fn<DWORD (*)(LPCSTR, LPSTR)>("TU_GetIPAddressByName")("NT2", out), 0u);
    EXPECT_EQ(std::string(out), site_.machine("NT2").address);
    EXPECT_NE(fn<DWORD (*)(LPCSTR, LPSTR)>("TU_GetIPAddressByName")("NOSUCHHOST", out), 0u);

    // An output that would be longer than its capacity: the failure result, an empty text, and
    // nothing written past the capacity.
    std::string many = "[RWD SetupFiles]\n";
    // With "C:\Payload\" in front, the 80 paths have 38 or 39 characters and come to 3189 with the
    // line breaks between them. That has to stay above TU_TEXT_CAPACITY, so a larger capacity
    // needs more files here.
    for (int i = 0; i < 80; ++i) {
        const std::string n = "file_with_a_long_name_" + std::to_string(i) + ".ini";
        std::ofstream(site_.machine("NT1").fs() / "C" / "Payload" / n) << "";
        many += n + "\n";
    }
    script(many, "Many.ini");
    // Wipes the results of earlier calls, so the empty text has to come from this call, and marks
    // the guard bytes.
    std::memset(out, 'G', sizeof out);
    EXPECT_EQ(fn<DWORD (*)(LPCSTR, LPSTR)>("TU_GetIniList")("C:\\Payload\\Many.ini", out), 512u);
    EXPECT_EQ(out[0], '\0');
    // Bytes below the capacity may hold anything after the failure; those from the capacity on
    // must be untouched.
    for (size_t i = TU_TEXT_CAPACITY; i < sizeof out; ++i) ASSERT_EQ(out[i], 'G') << i;
    // Just the first of the three parts is too long, so the failure comes from that one and its
    // buffer is the one with guard bytes.
    script("[TU Version]\n" + std::string(300, '9') + ", 1, 2\n", "Long.ini");
    char guarded[TU_VERSION_CAPACITY + 8];
    std::memset(guarded, 'G', sizeof guarded);
    // This export reports failure as FALSE rather than with a code, but empties the buffer in the
    // same way.
    EXPECT_FALSE(fn<BOOL (*)(LPCSTR, LPSTR, LPSTR, LPSTR)>("TU_GetTUVersion")("C:\\Payload\\Long.ini", guarded, minor, release));
    EXPECT_EQ(guarded[0], '\0');
    for (size_t i = TU_VERSION_CAPACITY; i < sizeof guarded; ++i) ASSERT_EQ(guarded[i], 'G') << i;
}

}  // namespace
