// Browsing the site's network, logon sessions per machine, administrator-only resources and machines
// that cannot be reached.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/win32.h"
#include "network/winnetwk.h"
#include "registry/registry.h"
#include "services/power.h"
#include "services/winsvc.h"
#include "site/testing/temp_site.h"

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// The whole tree as text lines: indent, remote name, display type, usage, scope, comment, provider.
struct Walker {
    std::vector<std::string> lines;
    // Goes depth first: one level is read in full, then each entry becomes the parent of the next
    // call. A null parent means the top of the network. The ASSERT macros need a void function and
    // leave only the current call, so after a failure the outer levels still carry on.
    void walk(NETRESOURCE* parent, int depth) {
        HANDLE e = nullptr;
        ASSERT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, parent, &e), ERROR_SUCCESS)
            << (parent ? parent->lpRemoteName : "(top)");
        std::vector<std::string> keep;
        // These copies are shallow: the name, comment and provider pointers still point into the
        // buffer that was filled. All buffers of the level therefore stay alive until the loop
        // below is done. Growing the outer vector moves the inner ones without moving their bytes.
        std::vector<NETRESOURCE> records;
        std::vector<std::vector<char>> buffers;
        for (;;) {
            buffers.emplace_back(600);
            // Both values are in-out, so they are set anew for each call. A count of 0xFFFFFFFF
            // asks for as many entries as fit.
            DWORD count = 0xFFFFFFFFu, size = static_cast<DWORD>(buffers.back().size());
            const DWORD r = WNetEnumResource(e, &count, buffers.back().data(), &size);
            if (r == ERROR_NO_MORE_ITEMS) break;
            ASSERT_EQ(r, ERROR_SUCCESS);
            for (DWORD i = 0; i < count; ++i) records.push_back(reinterpret_cast<NETRESOURCE*>(buffers.back().data())[i]);
        }
        // The handle is closed before descending, so no level keeps an enumeration open while its
        // children are read.
        WNetCloseEnum(e);
        for (NETRESOURCE& n : records) {
            // Two spaces per level, then the numeric fields. NT1 at depth 2 gives four spaces, its
            // name and "d2 u2 s2 [Build server]", followed by the provider. A null comment prints
            // as empty brackets.
            lines.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + n.lpRemoteName + " d" +
                            std::to_string(n.dwDisplayType) + " u" + std::to_string(n.dwUsage) + " s" +
                            std::to_string(n.dwScope) + " [" + (n.lpComment ? n.lpComment : "") + "] " + n.lpProvider);
            // Shares are leaves. DOWN is listed but not entered, because opening it returns
            // ERROR_BAD_NETPATH and would fail the assertion at the top of walk.
            if (n.dwDisplayType != RESOURCEDISPLAYTYPE_SHARE && !(std::string(n.lpRemoteName) == "\\\\DOWN"))
                walk(&n, depth + 1);
        }
    }
};

class Browse : public ::testing::Test {
protected:
    Browse()
        : site_({{"CONSOLE", Kind::WinNT}, {"NT1", Kind::WinNT}, {"UX1", Kind::UnixWare}, {"NW1", Kind::NetWare},
                 {"DOWN", Kind::WinNT}, {"LAB9", Kind::Win9x}}) {
        // Backs the path D:\Pay that both shares below name. The VOL1 directory made next shows up
        // in the expected tree as the volume \\NW1\VOL1.
        fs::create_directories(site_.machine("NT1").fs() / "D" / "Pay");
        fs::create_directories(site_.machine("NW1").fs() / "VOL1");
        // EXPECT rather than ASSERT, since the fatal macros cannot be used in a constructor.
        EXPECT_EQ(rwd::network::add_share("NT1", "PAYLOAD", "D:\\Pay"), ERROR_SUCCESS);
        // Same folder as PAYLOAD under a name ending in $. The expected tree has PAYLOAD but no
        // HIDDEN$, so this share checks that such names stay out of browsing.
        EXPECT_EQ(rwd::network::add_share("NT1", "HIDDEN$", "D:\\Pay"), ERROR_SUCCESS);
        site_.set("NT1", "comment", "Build server");
        // Only LAB9 gets a group of its own; the other machines of the Windows network are
        // expected under WORKGROUP.
        site_.set("LAB9", "workgroup", "LAB");
        site_.set("DOWN", "reachable", "no");
        site_.set("NW1", "comment", "Novell file server");
    }
    TempSite site_;
};

TEST_F(Browse, TheWholeTreeLevelByLevel) {
    Walker w;
    w.walk(nullptr, 0);
    // Parents come before their children, and siblings are in name order, not in the order the
    // fixture creates them. Usage is a bit mask: 1 connectable, 2 container, so the NetWare
    // volumes' 5 is 1 plus 4, connectable without needing a local device.
    const std::vector<std::string> expected = {
        "Microsoft Windows Network d6 u2 s2 [] Microsoft Windows Network",
        "  LAB d1 u2 s2 [] Microsoft Windows Network",
        "    \\\\LAB9 d2 u2 s2 [] Microsoft Windows Network",
        "  WORKGROUP d1 u2 s2 [] Microsoft Windows Network",
        "    \\\\CONSOLE d2 u2 s2 [] Microsoft Windows Network",
        "    \\\\DOWN d2 u2 s2 [] Microsoft Windows Network",
        "    \\\\NT1 d2 u2 s2 [Build server] Microsoft Windows Network",
        "      \\\\NT1\\PAYLOAD d3 u1 s2 [] Microsoft Windows Network",
        "    \\\\UX1 d2 u2 s2 [SCO VisionFS file service] Microsoft Windows Network",
        "      \\\\UX1\\root d3 u1 s2 [] Microsoft Windows Network",
        "NetWare Services d6 u2 s2 [] NetWare Services",
        "  SITE_TREE d10 u2 s2 [] NetWare Services",
        "    SITE_TREE\\ORVIK d11 u2 s2 [] NetWare Services",
        "      \\\\NW1 d2 u2 s2 [Novell file server] NetWare Services",
        "        \\\\NW1\\SYS d3 u5 s2 [] NetWare Services",
        "        \\\\NW1\\VOL1 d3 u5 s2 [] NetWare Services",
    };
    EXPECT_EQ(w.lines, expected);
}

TEST_F(Browse, CodesOfTheEnumeration) {
    HANDLE e = nullptr;
    NETRESOURCE share{};
    share.lpRemoteName = const_cast<LPSTR>("\\\\NT1\\PAYLOAD");
    // A share has nothing below it to list, so opening it as a parent is refused. Only the remote
    // name is filled in here; the other fields are zero.
    EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, &share, &e), static_cast<DWORD>(ERROR_NOT_CONTAINER));
    NETRESOURCE down{};
    down.lpRemoteName = const_cast<LPSTR>("\\\\DOWN");
    EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, &down, &e), static_cast<DWORD>(ERROR_BAD_NETPATH));

    NETRESOURCE group{};
    group.lpRemoteName = const_cast<LPSTR>("WORKGROUP");
    // A group's name has no leading backslashes, and the display type marks it as a domain.
    group.dwDisplayType = RESOURCEDISPLAYTYPE_DOMAIN;
    ASSERT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, &group, &e), ERROR_SUCCESS);
    // Room for one structure but not for the strings that go with it, so not even the first entry
    // fits.
    char small[sizeof(NETRESOURCE) + 4];
    DWORD count = 0xFFFFFFFFu, size = sizeof small;
    EXPECT_EQ(WNetEnumResource(e, &count, small, &size), static_cast<DWORD>(ERROR_MORE_DATA));
    // On ERROR_MORE_DATA the size comes back as what the next entry needs: the structure, 10 bytes
    // for \\CONSOLE and 26 for the provider, each with its terminating zero. CONSOLE has no
    // comment, so nothing is added for one.
    EXPECT_EQ(size, sizeof(NETRESOURCE) + sizeof("\\\\CONSOLE") + sizeof("Microsoft Windows Network"));
    std::vector<char> big(56000);
    count = 0xFFFFFFFFu;
    size = static_cast<DWORD>(big.size());
    ASSERT_EQ(WNetEnumResource(e, &count, big.data(), &size), ERROR_SUCCESS);
    // The failed call above consumed nothing: CONSOLE is still among the four.
    EXPECT_EQ(count, 4u);  // CONSOLE, DOWN (down, still listed), NT1, UX1
    count = 0xFFFFFFFFu;
    EXPECT_EQ(WNetEnumResource(e, &count, big.data(), &size), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    WNetCloseEnum(e);
}

TEST(BrowseAlone, NoNetworkForALoneOrUnreachableConsole) {
    {
        // The inner block destroys this site before the next one is built.
        TempSite site({{"CONSOLE", Kind::WinNT}});
        HANDLE e = nullptr;
        EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, nullptr, &e), static_cast<DWORD>(ERROR_NO_NETWORK));
    }
    TempSite site({{"CONSOLE", Kind::WinNT}, {"NT1", Kind::WinNT}});
    // NT1 stays reachable; it is the console's own link that is down. Both browsing and connecting
    // must then report that there is no network, not that the remote machine has a bad path.
    site.set("CONSOLE", "reachable", "no");
    HANDLE e = nullptr;
    EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, nullptr, &e), static_cast<DWORD>(ERROR_NO_NETWORK));
    NETRESOURCE r{};
    r.dwType = RESOURCETYPE_DISK;
    r.lpRemoteName = const_cast<LPSTR>("\\\\NT1\\C$");
    EXPECT_EQ(WNetAddConnection2(&r, nullptr, nullptr, 0), static_cast<DWORD>(ERROR_NO_NETWORK));
}

class Logon : public ::testing::Test {
protected:
    // OPEN is given no logon setting below, so it takes anybody, while NT1 and UX1 check accounts.
    Logon() : site_({{"CONSOLE", Kind::WinNT}, {"NT1", Kind::WinNT}, {"UX1", Kind::UnixWare}, {"OPEN", Kind::WinNT}}) {
        site_.set("NT1", "logon", "accounts");
        site_.set("UX1", "logon", "accounts");
        // The last argument decides administrator rights: the cases let the accounts with true
        // reach C$ and root, and those with false get ERROR_ACCESS_DENIED.
        site_.add_account("NT1", "Administrator", "adm-pw", true);
        site_.add_account("NT1", "operator", "op-pw", false);
        site_.add_account("UX1", "root", "root-pw", true);
        site_.add_account("UX1", "guest", "guest-pw", false);
    }
    // Returns the raw code so that tests can compare refusals. A null letter makes a connection
    // without a device, and a null user and password rely on a session already open.
    // WNetAddConnection2 takes the password before the user, the reverse of this helper.
    static DWORD add(const char* letter, const char* remote, const char* user, const char* password) {
        NETRESOURCE r{};
        r.dwType = RESOURCETYPE_DISK;
        r.lpLocalName = const_cast<LPSTR>(letter);
        r.lpRemoteName = const_cast<LPSTR>(remote);
        return WNetAddConnection2(&r, password, user, 0);
    }
    // Lists the remote names of the current connections. The result is empty both when nothing is
    // connected and when the enumeration cannot be opened.
    static std::vector<std::string> connected() {
        std::vector<std::string> out;
        HANDLE e = nullptr;
        if (WNetOpenEnum(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &e) != ERROR_SUCCESS) return out;
        std::vector<char> buf(4096);
        DWORD count = 0xFFFFFFFFu, size = static_cast<DWORD>(buf.size());
        while (WNetEnumResource(e, &count, buf.data(), &size) == ERROR_SUCCESS) {
            for (DWORD i = 0; i < count; ++i) out.push_back(reinterpret_cast<NETRESOURCE*>(buf.data())[i].lpRemoteName);
            // The call overwrote count with the number it returned; left as is, it would limit the
            // next round to that many entries.
            count = 0xFFFFFFFFu;
        }
        WNetCloseEnum(e);
        return out;
    }
    TempSite site_;
};

TEST_F(Logon, CodesByLogonModeUserPasswordShareAndEarlierSession) {
    struct Case {
        const char* earlier_user;  // a session opened first with this user's right password (nullptr: none)
        const char* remote;
        const char* user;
        const char* password;
        DWORD code;
    } cases[] = {
        {nullptr, "\\\\OPEN\\C$", nullptr, nullptr, ERROR_SUCCESS},       // open: anybody
        {nullptr, "\\\\OPEN\\C$", "nobody", "x", ERROR_SUCCESS},
        {nullptr, "\\\\NT1\\C$", nullptr, nullptr, ERROR_LOGON_FAILURE},  // accounts, no session
        {nullptr, "\\\\NT1\\C$", "nobody", "x", ERROR_LOGON_FAILURE},
        {nullptr, "\\\\NT1\\C$", "Administrator", "wrong", ERROR_INVALID_PASSWORD},
        {nullptr, "\\\\NT1\\C$", "Administrator", "", ERROR_INVALID_PASSWORD},
        {nullptr, "\\\\NT1\\C$", "administrator", "adm-pw", ERROR_SUCCESS},
        {nullptr, "\\\\NT1\\C$", "operator", "op-pw", ERROR_ACCESS_DENIED},  // C$ is an administrator's
        {nullptr, "\\\\NT1\\ADMIN$", "operator", "op-pw", ERROR_ACCESS_DENIED},
        {nullptr, "\\\\NT1", "operator", "op-pw", ERROR_SUCCESS},  // a bare server only logs on
        {"Administrator", "\\\\NT1\\C$", nullptr, nullptr, ERROR_SUCCESS},  // the session is used
        {"Administrator", "\\\\NT1\\C$", "operator", "op-pw", ERROR_SESSION_CREDENTIAL_CONFLICT},
        {"operator", "\\\\NT1\\C$", nullptr, nullptr, ERROR_ACCESS_DENIED},
        {nullptr, "\\\\UX1\\root", "guest", "guest-pw", ERROR_ACCESS_DENIED},
        {nullptr, "\\\\UX1\\root", "root", "root-pw", ERROR_SUCCESS},
        {nullptr, "\\\\NOSUCH\\C$", nullptr, nullptr, ERROR_BAD_NETPATH},
    };
    // The passwords for earlier_user, which a case gives by name only. Both accounts belong to
    // NT1, where the earlier session is opened.
    const char* passwords[][2] = {{"Administrator", "adm-pw"}, {"operator", "op-pw"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.remote) + " " + (c.user ? c.user : "-") + " after " + (c.earlier_user ? c.earlier_user : "-"));
        if (c.earlier_user) {
            const char* pw = nullptr;
            for (auto& p : passwords)
                if (std::string(p[0]) == c.earlier_user) pw = p[1];
            // The bare server name logs on without touching a resource, so even operator gets a
            // session this way. Opening C$ instead would be refused for that account.
            ASSERT_EQ(add(nullptr, "\\\\NT1", c.earlier_user, pw), ERROR_SUCCESS);
        }
        // EXPECT lets the cleanup and the remaining cases run after a mismatch. For example, with
        // Administrator's session open, operator's correct password still gives
        // ERROR_SESSION_CREDENTIAL_CONFLICT, because one machine takes one set of credentials at a
        // time.
        EXPECT_EQ(add(nullptr, c.remote, c.user, c.password), c.code);
        // Cancel everything again: the next case starts without a session.
        for (const char* r : {c.remote, "\\\\NT1"}) WNetCancelConnection2(r, 0, TRUE);
        // Connecting without credentials works only through a session that is still open, so this
        // failure proves that the case left none on NT1. The results of the cancels are ignored
        // because many cases never made a connection.
        EXPECT_EQ(add(nullptr, "\\\\NT1\\C$", nullptr, nullptr), static_cast<DWORD>(ERROR_LOGON_FAILURE));
    }
}

TEST_F(Logon, ASessionEndsWithItsLastConnection) {
    ASSERT_EQ(add(nullptr, "\\\\NT1\\C$", "Administrator", "adm-pw"), ERROR_SUCCESS);
    // Makes a second connection on the same session, this time with a letter.
    ASSERT_EQ(add("Z:", "\\\\NT1\\C$", nullptr, nullptr), ERROR_SUCCESS);  // the session serves
    // Files through the session's letter and UNC names.
    EXPECT_TRUE(CreateDirectory("\\\\NT1\\C$\\Made", nullptr)) << GetLastError();
    EXPECT_EQ(WNetCancelConnection2("\\\\NT1\\C$", 0, TRUE), ERROR_SUCCESS);  // the deviceless one
    // Cancelling by remote name took away only the connection without a device; the one left is
    // Z:, and it keeps the session alive.
    EXPECT_EQ(connected(), std::vector<std::string>{"\\\\NT1\\C$"});
    // The directory made through the UNC name is seen through the letter, so both lead to the same
    // place.
    EXPECT_NE(GetFileAttributes("Z:\\Made"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(WNetCancelConnection2("Z:", 0, TRUE), ERROR_SUCCESS);
    EXPECT_TRUE(connected().empty());
    // Gone with its last connection: a UNC path no longer reaches the machine.
    EXPECT_EQ(GetFileAttributes("\\\\NT1\\C$\\Made"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOGON_FAILURE));
    EXPECT_EQ(add(nullptr, "\\\\NT1\\C$", nullptr, nullptr), static_cast<DWORD>(ERROR_LOGON_FAILURE));
    // A refused connection leaves no session behind.
    EXPECT_EQ(add(nullptr, "\\\\NT1\\C$", "operator", "op-pw"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Had operator's refused attempt left a session, this logon as another user would meet
    // ERROR_SESSION_CREDENTIAL_CONFLICT.
    EXPECT_EQ(add(nullptr, "\\\\NT1\\C$", "Administrator", "adm-pw"), ERROR_SUCCESS);
}

TEST_F(Logon, AdministratorOnlyRegistryManagerAndShutdownRefuseOtherAccounts) {
    HKEY key = nullptr;
    // No session: 5 from each.
    EXPECT_EQ(RegConnectRegistry("\\\\NT1", HKEY_LOCAL_MACHINE, &key), ERROR_ACCESS_DENIED);
    // The registry call returns its code directly, while the service manager and shutdown calls
    // report failure by their result and leave the code in GetLastError.
    EXPECT_EQ(OpenSCManager("\\\\NT1", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // This logon succeeds, so the refusals that follow come from the account's missing rights and
    // not from a missing session. The machine is named without backslashes from here on, and the
    // session still applies.
    ASSERT_EQ(add(nullptr, "\\\\NT1", "operator", "op-pw"), ERROR_SUCCESS);
    EXPECT_EQ(RegConnectRegistry("NT1", HKEY_LOCAL_MACHINE, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenSCManager("NT1", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(InitiateSystemShutdown(const_cast<LPSTR>("NT1"), nullptr, 120, TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Operator's session has to end first, or the Administrator logon below would conflict with
    // it.
    ASSERT_EQ(WNetCancelConnection2("\\\\NT1", 0, TRUE), ERROR_SUCCESS);
    // An administrator's session opens the registry; an open machine needs none.
    ASSERT_EQ(add(nullptr, "\\\\NT1", "Administrator", "adm-pw"), ERROR_SUCCESS);
    ASSERT_EQ(RegConnectRegistry("NT1", HKEY_LOCAL_MACHINE, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegConnectRegistry("OPEN", HKEY_LOCAL_MACHINE, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Logon, UnreachableMachinesAndTheNetWareProvidersOwnError) {
    // The fixture's site has neither DOWN nor NW2, so the test builds its own.
    TempSite site({{"CONSOLE", Kind::WinNT}, {"DOWN", Kind::WinNT}, {"NW2", Kind::NetWare}});
    site.set("DOWN", "reachable", "no");
    site.set("NW2", "reachable", "no");
    EXPECT_EQ(add(nullptr, "\\\\DOWN\\C$", nullptr, nullptr), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(add("Z:", "\\\\DOWN\\C$", nullptr, nullptr), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(GetFileAttributes("\\\\DOWN\\C$"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    HKEY key = nullptr;
    EXPECT_EQ(RegConnectRegistry("DOWN", HKEY_LOCAL_MACHINE, &key), ERROR_BAD_NETPATH);
    EXPECT_EQ(OpenSCManager("DOWN", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    // The service manager is reached over RPC and has its own code for a silent machine, unlike
    // the registry and shutdown calls, which give ERROR_BAD_NETPATH.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_FALSE(InitiateSystemShutdown(const_cast<LPSTR>("DOWN"), nullptr, 120, TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));

    // A NetWare failure comes back as the general ERROR_EXTENDED_ERROR; the provider's own code
    // and text must be fetched with WNetGetLastError.
    EXPECT_EQ(add("Y:", "\\\\NW2\\SYS", "Admin", "x"), static_cast<DWORD>(ERROR_EXTENDED_ERROR));
    DWORD code = 0;
    char text[256], provider[64];
    ASSERT_EQ(WNetGetLastError(&code, text, sizeof text, provider, sizeof provider), ERROR_SUCCESS);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_STREQ(text, "The NetWare server NW2 does not answer.");
    EXPECT_STREQ(provider, "NetWare Services");
    // Eight bytes hold seven characters and the terminating zero, so the message is cut to "The
    // Net" and the call still succeeds. It also shows that the first read did not clear the error,
    // and that the provider name may be left out with a null buffer of size 0.
    char tiny[8];
    ASSERT_EQ(WNetGetLastError(&code, tiny, sizeof tiny, nullptr, 0), ERROR_SUCCESS);
    EXPECT_STREQ(tiny, "The Net");
}

}  // namespace
