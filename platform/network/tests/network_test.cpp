// Connections, registry shares and drive types on a temporary site.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/win32.h"
#include "network/winnetwk.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// Drives the network calls against a temporary site in which two NT machines and one NetWare
// machine stand beside the test. The constructor puts a file on NT2 and shares its directory, so
// both tests start from the same share. They connect letters through add(), read the mapping back
// through connection(), and compare the raw Win32 codes. Each test is one long sequence in which
// later checks rely on letters connected or dropped earlier, so steps cannot be reordered freely.
class Network : public ::testing::Test {
protected:
    Network() : site_({{"CONSOLE", Kind::WinNT}, {"NT2", Kind::WinNT}, {"NW1", Kind::NetWare}}) {
        // The drive is the directory "D" under the machine's root. The share below names the path
        // in another case, so the tests also rely on lookups that ignore case.
        fs::create_directories(site_.machine("NT2").fs() / "D" / "Payload" / "RWD_TU3");
        std::ofstream(site_.machine("NT2").fs() / "D" / "Payload" / "RWD_TU3" / "a.txt") << "payload";
        EXPECT_EQ(rwd::network::add_share("NT2", "RWDPAY", "d:\\PAYLOAD"), ERROR_SUCCESS);
    }
    // With flags left at 0 the connection is not remembered. The password given here is the text
    // the second test looks for in the registry.
    DWORD add(const char* letter, const char* remote, DWORD flags = 0) {
        NETRESOURCE r{};
        r.dwType = RESOURCETYPE_DISK;
        r.lpLocalName = const_cast<LPSTR>(letter);
        r.lpRemoteName = const_cast<LPSTR>(remote);
        return WNetAddConnection2(&r, "secret", "user", flags);
    }
    // The buffer is read only for the two codes that fill it; an unavailable remembered connection
    // still reports its remote name. Any other code returns an empty string, because buf is then
    // uninitialised.
    std::string connection(const char* letter, DWORD* rc) {
        char buf[256];
        DWORD len = sizeof buf;
        *rc = WNetGetConnection(letter, buf, &len);
        return *rc == ERROR_SUCCESS || *rc == ERROR_CONNECTION_UNAVAIL ? std::string(buf) : std::string();
    }
    TempSite site_;
};

TEST_F(Network, RegistrySharesAndConnectedLettersResolveThroughThePathLayer) {
    char buf[64] = {};
    HANDLE h = CreateFile("\\\\nt2\\rwdpay\\RWD_TU3\\A.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD got = 0;
    ReadFile(h, buf, sizeof buf, &got, nullptr);
    CloseHandle(h);
    EXPECT_EQ(std::string(buf, got), "payload");

    ASSERT_EQ(add("S:", "\\\\NT2\\RWDPAY"), ERROR_SUCCESS);
    EXPECT_EQ(GetDriveType("S:\\"), DRIVE_REMOTE);
    EXPECT_EQ(GetDriveType("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("T:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveType("\\\\NT2\\RWDPAY\\"), DRIVE_REMOTE);
    // Bit 0 is A:, so S: is bit 18.
    EXPECT_TRUE(GetLogicalDrives() & (1u << ('S' - 'A')));
    EXPECT_TRUE(CopyFile("S:\\RWD_TU3\\a.txt", "C:\\copy.txt", FALSE)) << GetLastError();
    EXPECT_TRUE(fs::exists(site_.machine("CONSOLE").fs() / "C" / "copy.txt"));

    DWORD rc = 0;
    EXPECT_EQ(connection("s:", &rc), "\\\\NT2\\RWDPAY");
    EXPECT_EQ(rc, ERROR_SUCCESS);
    char info[512];
    DWORD size = sizeof info;
    ASSERT_EQ(WNetGetUniversalName("S:\\RWD_TU3", UNIVERSAL_NAME_INFO_LEVEL, info, &size), ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<UNIVERSAL_NAME_INFO*>(info)->lpUniversalName, "\\\\NT2\\RWDPAY\\RWD_TU3");
    size = 4;
    EXPECT_EQ(WNetGetUniversalName("S:\\RWD_TU3", UNIVERSAL_NAME_INFO_LEVEL, info, &size), static_cast<DWORD>(ERROR_MORE_DATA));
    // The size reported back covers the structure plus the name: \\NT2\RWDPAY\RWD_TU3 is 20
    // characters, and its terminator makes 21.
    EXPECT_EQ(size, sizeof(UNIVERSAL_NAME_INFO) + 21);

    struct Case {
        const char* letter;
        const char* remote;
        DWORD error;
    } cases[] = {
        {"S:", "\\\\NT2\\C$", ERROR_ALREADY_ASSIGNED},  // connected
        {"C:", "\\\\NT2\\C$", ERROR_ALREADY_ASSIGNED},  // a local drive
        {"T:", "\\\\NT2\\NOSUCH", ERROR_BAD_NET_NAME},
        {"T:", "\\\\NOBODY\\C$", ERROR_BAD_NETPATH},
        {"T:", "not a unc", ERROR_BAD_NET_NAME},
    };
    for (const Case& c : cases) EXPECT_EQ(add(c.letter, c.remote), c.error) << c.letter << " " << c.remote;
    // The failed attempts above must not have left T: assigned; C: is in use but is no network
    // connection, so it gives the same code.
    for (const char* l : {"T:", "C:"}) {
        connection(l, &rc);
        EXPECT_EQ(rc, static_cast<DWORD>(ERROR_NOT_CONNECTED)) << l;
    }
    EXPECT_EQ(WNetGetUniversalName("C:\\TEMP", UNIVERSAL_NAME_INFO_LEVEL, info, &size), static_cast<DWORD>(ERROR_NOT_CONNECTED));

    // Enumeration of the connected disks, one record at a time when the buffer holds one.
    ASSERT_EQ(add("N:", "\\\\NW1\\SYS"), ERROR_SUCCESS);
    HANDLE e = nullptr;
    ASSERT_EQ(WNetOpenEnum(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &e), ERROR_SUCCESS);
    std::vector<std::string> seen;
    for (;;) {
        // The count asks for as many records as fit. The strings of N: take at least 3 + 10 + 17 =
        // 30 of the 64 spare bytes, leaving too little for a second record. Both values are
        // overwritten by the call and so are set anew on each pass.
        DWORD count = 0xFFFFFFFFu, bytes = sizeof(NETRESOURCE) + 64;
        alignas(NETRESOURCE) char records[sizeof(NETRESOURCE) + 64];
        const DWORD r = WNetEnumResource(e, &count, records, &bytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        ASSERT_EQ(count, 1u);
        auto* nr = reinterpret_cast<NETRESOURCE*>(records);
        // The strings lie in the records buffer, which ends with this pass, so they are copied out
        // here.
        seen.push_back(std::string(nr->lpLocalName) + "=" + nr->lpRemoteName + " (" + nr->lpProvider + ")");
    }
    WNetCloseEnum(e);
    // S: was connected first, yet N: is expected first: the order is by letter.
    EXPECT_EQ(seen, (std::vector<std::string>{"N:=\\\\NW1\\SYS (NetWare Services)",
                                              "S:=\\\\NT2\\RWDPAY (Microsoft Windows Network)"}));
    // Browsing is the site's network (browse_logon_test.cpp).
    ASSERT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, nullptr, &e), ERROR_SUCCESS);
    WNetCloseEnum(e);

    EXPECT_EQ(WNetCancelConnection2("S:", 0, TRUE), ERROR_SUCCESS);
    EXPECT_EQ(WNetCancelConnection2("S:", 0, TRUE), static_cast<DWORD>(ERROR_NOT_CONNECTED));
    EXPECT_EQ(GetDriveType("S:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(Network, RememberedConnectionsAndAShareThatWent) {
    ASSERT_EQ(add("R:", "\\\\NT2\\RWDPAY", CONNECT_UPDATE_PROFILE), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Network\\R", 0, KEY_READ, &key), ERROR_SUCCESS);
    char value[256];
    DWORD type = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueEx(key, "RemotePath", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "\\\\NT2\\RWDPAY");
    // Nothing of the credentials is kept.
    for (DWORD i = 0;; ++i) {
        char name[128];
        DWORD n = sizeof name;
        char data[256];
        DWORD d = sizeof data;
        // The sizes are in/out and must be fresh for each value. The search below uses the
        // returned length, so bytes after an embedded zero are covered too.
        if (RegEnumValue(key, i, name, &n, nullptr, &type, reinterpret_cast<BYTE*>(data), &d) != ERROR_SUCCESS) break;
        EXPECT_EQ(std::string(data, d).find("secret"), std::string::npos) << name;
    }
    RegCloseKey(key);

    // The share goes: the remembered letter is unavailable, and still assigned.
    HKEY shares = nullptr;
    ASSERT_EQ(RegConnectRegistry("NT2", HKEY_LOCAL_MACHINE, &shares), ERROR_SUCCESS);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(shares, "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    // The share is defined by this registry value, so deleting it is enough to make the share
    // disappear.
    ASSERT_EQ(RegDeleteValue(k, "RWDPAY"), ERROR_SUCCESS);
    RegCloseKey(k);
    RegCloseKey(shares);
    EXPECT_EQ(WNetCancelConnection2("R:", 0, TRUE), ERROR_SUCCESS);  // this process's connection goes
    DWORD rc = 0;
    // Cancelling with flags 0 left the profile entry in place, and the name now comes from there.
    EXPECT_EQ(connection("R:", &rc), "\\\\NT2\\RWDPAY");
    EXPECT_EQ(rc, static_cast<DWORD>(ERROR_CONNECTION_UNAVAIL));
    EXPECT_EQ(add("R:", "\\\\NT2\\C$"), static_cast<DWORD>(ERROR_ALREADY_ASSIGNED));
    // With the profile flag the remembered entry goes as well, which frees the letter: the code
    // changes from unavailable to not connected.
    EXPECT_EQ(WNetCancelConnection2("R:", CONNECT_UPDATE_PROFILE, TRUE), ERROR_SUCCESS);
    connection("R:", &rc);
    EXPECT_EQ(rc, static_cast<DWORD>(ERROR_NOT_CONNECTED));
}

}  // namespace
