// The path layer on a site with one machine of each kind: how names resolve to host paths, the case
// rule on disk, full path names and the current directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_layer.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

class PathLayer : public ::testing::Test {
protected:
    TempSite site{{{"NT1", Kind::WinNT, {}, {}, {}},
                   {"W95", Kind::Win9x, {}, {}, {}},
                   {"NW1", Kind::NetWare, {}, {}, {}},
                   {"UX1", Kind::UnixWare, {}, {}, {}}}};

    void SetUp() override {
        dir("NT1", "C/WINNT/system32");
        file("NT1", "C/WINNT/win.ini");
        dir("W95", "C/WINDOWS/SYSTEM");
        file("NW1", "SYS/SYSTEM/AUTOEXEC.NCF");
        dir("UX1", "etc/dinit.d");
        dir("UX1", "usr");
    }

    fs::path fs_of(const char* machine) { return site.machine(machine).fs(); }
    void dir(const char* machine, const char* rel) { fs::create_directories(fs_of(machine) / rel); }
    void file(const char* machine, const char* rel) {
        fs::create_directories((fs_of(machine) / rel).parent_path());
        std::ofstream(fs_of(machine) / rel) << "x";
    }

    // Replaces @SITE@, @STAGE@ and @<machine>@ by the host folders they stand for.
    std::string expand(std::string s) {
        auto replace = [&](const std::string& from, const std::string& to) {
            for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
        };
        replace("@SITE@", site.dir().string());
        replace("@STAGE@", rwd::base::stage_dir().string());
        for (const char* m : {"NT1", "W95", "NW1", "UX1"}) replace(std::string("@") + m + "@", site.machine(m).root.string());
        return s;
    }

    void on(const char* machine, const char* cwd) {
        site.use_machine(machine);
        if (cwd) {
            ASSERT_TRUE(SetCurrentDirectory(cwd)) << machine << " " << cwd << " error " << GetLastError();
        }
    }
};

struct Resolution {
    const char* machine;
    const char* cwd;  // null: left as the rows before made it
    const char* input;
    const char* host;  // expected host path (with placeholders), or null when it fails
    DWORD error;
};

TEST_F(PathLayer, ResolvesEveryFormToItsHostPath) {
    const Resolution cases[] = {
        // Drive paths, both separators, case variants, "." and ".." clamped at the drive's root.
        {"NT1", nullptr, "C:\\WINNT\\System32", "@NT1@/fs/C/WINNT/system32", 0},
        {"NT1", nullptr, "c:/winnt/SYSTEM32/New.txt", "@NT1@/fs/C/WINNT/system32/New.txt", 0},
        {"NT1", nullptr, "C:\\..\\..\\WINNT\\.\\win.INI", "@NT1@/fs/C/WINNT/win.ini", 0},
        {"NT1", nullptr, "C:/WINNT\\\\system32//", "@NT1@/fs/C/WINNT/system32", 0},
        {"NT1", nullptr, "C:\\", "@NT1@/fs/C", 0},
        {"NT1", nullptr, "\\WINNT", "@NT1@/fs/C/WINNT", 0},
        {"NT1", nullptr, "/WINNT/win.ini", "@NT1@/fs/C/WINNT/win.ini", 0},
        {"NT1", "C:\\WINNT", "system32\\x.dll", "@NT1@/fs/C/WINNT/system32/x.dll", 0},
        {"NT1", "C:\\WINNT", "C:system32", "@NT1@/fs/C/WINNT/system32", 0},
        {"NT1", "C:\\WINNT", "..\\..\\..\\x", "@NT1@/fs/C/x", 0},
        {"NT1", nullptr, "D:\\x", nullptr, ERROR_PATH_NOT_FOUND},
        {"NT1", nullptr, "C:\\nope\\x", nullptr, ERROR_PATH_NOT_FOUND},
        {"NT1", nullptr, "C:\\WINNT\\win.ini\\x", nullptr, ERROR_PATH_NOT_FOUND},
        {"NT1", nullptr, "C:\\a<b", nullptr, ERROR_INVALID_NAME},
        {"NT1", nullptr, "C:\\WINNT\\*.ini", nullptr, ERROR_INVALID_NAME},
        {"NT1", nullptr, "C:\\WINNT\\a:b", nullptr, ERROR_INVALID_NAME},
        {"NT1", nullptr, "", nullptr, ERROR_PATH_NOT_FOUND},
        // UNC paths: machine and share without case, ".." clamped at the share's root.
        {"NT1", nullptr, "\\\\nt1\\c$\\winnt", "@NT1@/fs/C/WINNT", 0},
        {"NT1", nullptr, "//W95/admin$/system", "@W95@/fs/C/WINDOWS/SYSTEM", 0},
        {"NT1", nullptr, "\\\\W95\\C$\\..\\..\\WINDOWS", "@W95@/fs/C/WINDOWS", 0},
        {"NT1", nullptr, "\\\\NT1\\ADMIN$\\System32", "@NT1@/fs/C/WINNT/system32", 0},
        {"NT1", nullptr, "\\\\NW1\\sys\\system\\autoexec.ncf", "@NW1@/fs/SYS/SYSTEM/AUTOEXEC.NCF", 0},
        {"NT1", nullptr, "\\\\ux1\\ROOT\\ETC\\DINIT.D", "@UX1@/fs/etc/dinit.d", 0},
        {"NT1", nullptr, "\\\\UX1\\root\\..\\..\\etc", "@UX1@/fs/etc", 0},
        {"NT1", nullptr, "\\\\NOPE\\C$\\x", nullptr, ERROR_BAD_NETPATH},
        {"NT1", nullptr, "\\\\NT1\\Z$\\x", nullptr, ERROR_BAD_NET_NAME},
        {"NT1", nullptr, "\\\\NT1\\FOO", nullptr, ERROR_BAD_NET_NAME},
        {"NT1", nullptr, "\\\\NT1", nullptr, ERROR_BAD_NET_NAME},
        {"NT1", nullptr, "//", nullptr, ERROR_BAD_PATHNAME},
        {"NT1", nullptr, "\\\\UX1\\C$\\x", nullptr, ERROR_BAD_NET_NAME},
        {"NT1", nullptr, "\\\\NW1\\ADMIN$", nullptr, ERROR_BAD_NET_NAME},
        // Host paths: used as they are; below a Windows machine's fs/ without case; never out of their folder.
        {"NT1", nullptr, "@NT1@/fs/c/winnt/WIN.INI", "@NT1@/fs/C/WINNT/win.ini", 0},
        {"NT1", nullptr, "@NT1@\\fs\\C\\WINNT", "@NT1@/fs/C/WINNT", 0},
        {"NT1", nullptr, "@UX1@/fs/ETC", "@UX1@/fs/ETC", 0},
        {"NT1", nullptr, "@NT1@/fs/C/../../../..", "@SITE@", 0},
        {"NT1", nullptr, "@SITE@/../outside", nullptr, ERROR_ACCESS_DENIED},
        {"NT1", nullptr, "@STAGE@/lib", "@STAGE@/lib", 0},
        {"NT1", nullptr, "@STAGE@/LIB", "@STAGE@/LIB", 0},
        // Windows 9x.
        {"W95", nullptr, "C:\\windows\\system", "@W95@/fs/C/WINDOWS/SYSTEM", 0},
        // NetWare volumes.
        {"NW1", nullptr, "SYS:\\SYSTEM\\autoexec.ncf", "@NW1@/fs/SYS/SYSTEM/AUTOEXEC.NCF", 0},
        {"NW1", nullptr, "sys:system", "@NW1@/fs/SYS/SYSTEM", 0},
        {"NW1", nullptr, "SYS:/System/../..", "@NW1@/fs/SYS", 0},
        {"NW1", nullptr, "\\SYSTEM", "@NW1@/fs/SYS/SYSTEM", 0},
        {"NW1", "SYS:\\SYSTEM", "autoexec.ncf", "@NW1@/fs/SYS/SYSTEM/AUTOEXEC.NCF", 0},
        {"NW1", nullptr, "VOL2:\\x", nullptr, ERROR_PATH_NOT_FOUND},
        // UnixWare: machine-rooted and case-sensitive on its own, without case through its share.
        {"UX1", nullptr, "/etc/dinit.d", "@UX1@/fs/etc/dinit.d", 0},
        {"UX1", nullptr, "/ETC", "@UX1@/fs/ETC", 0},
        {"UX1", nullptr, "/ETC/dinit.d", nullptr, ERROR_PATH_NOT_FOUND},
        {"UX1", nullptr, "/../../etc", "@UX1@/fs/etc", 0},
        {"UX1", "/usr", "../etc\\dinit.d", "@UX1@/fs/etc/dinit.d", 0},
        {"UX1", "/usr", "a*b", "@UX1@/fs/usr/a*b", 0},
        {"UX1", nullptr, "\\\\NT1\\C$\\WINNT", "@NT1@/fs/C/WINNT", 0},
        {"UX1", nullptr, "\\\\UX1\\root\\ETC", "@UX1@/fs/etc", 0},
    };
    for (const Resolution& c : cases) {
        on(c.machine, c.cwd);
        std::string input = expand(c.input);
        SCOPED_TRACE(std::string(c.machine) + " " + (c.cwd ? c.cwd : "-") + " " + input);
        SetLastError(0);
        auto host = rwd::base::host_path_for(input);
        if (c.host) {
            ASSERT_TRUE(host.has_value()) << "error " << GetLastError();
            EXPECT_EQ(host->string(), expand(c.host));
        } else {
            EXPECT_FALSE(host.has_value()) << host->string();
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

struct FullName {
    const char* machine;
    const char* cwd;
    const char* input;
    const char* full;
    const char* file_part;  // null: none
};

TEST_F(PathLayer, FullPathNamesAreLexical) {
    const FullName cases[] = {
        {"NT1", "C:\\WINNT", "x.txt", "C:\\WINNT\\x.txt", "x.txt"},
        {"NT1", "C:\\WINNT", "c:\\a\\..\\..\\b", "C:\\b", "b"},
        {"NT1", "C:\\WINNT", "C:", "C:\\WINNT", "WINNT"},
        {"NT1", "C:\\WINNT", "d:x", "D:\\x", "x"},
        {"NT1", "C:\\WINNT", "\\\\m\\s\\..\\..\\x", "\\\\m\\s\\x", "x"},
        {"NT1", "C:\\WINNT", "\\\\m\\s", "\\\\m\\s\\", nullptr},
        {"NT1", "C:\\WINNT", "C:\\Dir\\", "C:\\Dir\\", nullptr},
        {"NT1", "C:\\WINNT", "/Stuff/./a", "C:\\Stuff\\a", "a"},
        {"NT1", "C:\\WINNT", "@SITE@/machines/../x", "@SITE@/x", "x"},
        {"NW1", "SYS:\\SYSTEM", "sys:public\\..\\x", "SYS:\\x", "x"},
        {"NW1", "SYS:\\SYSTEM", "..\\..\\x", "SYS:\\x", "x"},
        {"UX1", "/usr", "a/../../b", "/b", "b"},
        {"UX1", "/usr", "bin", "/usr/bin", "bin"},
        {"UX1", "/usr", "C:\\x", "/usr/C:/x", "x"},
    };
    for (const FullName& c : cases) {
        on(c.machine, c.cwd);
        std::string input = expand(c.input), want = expand(c.full);
        SCOPED_TRACE(std::string(c.machine) + " " + input);
        char buf[1024];
        char* part = buf;
        DWORD n = GetFullPathName(input.c_str(), sizeof buf, buf, &part);
        ASSERT_EQ(n, want.size()) << "error " << GetLastError();
        EXPECT_EQ(std::string(buf), want);
        if (c.file_part) {
            ASSERT_NE(part, nullptr);
            EXPECT_STREQ(part, c.file_part);
        } else {
            EXPECT_EQ(part, nullptr);
        }
        // A short buffer gets the size needed, NUL included, and stays untouched.
        char small[2] = {'#', '#'};
        EXPECT_EQ(GetFullPathName(input.c_str(), 2, small, nullptr), want.size() + 1);
        EXPECT_EQ(small[0], '#');
    }
}

TEST_F(PathLayer, CaseCollisionOnDiskPrefersExactThenFirstInUpperCasedOrder) {
    for (const char* n : {"readme.txt", "README.TXT", "ReadMe.txt"}) file("NT1", (std::string("C/case/") + n).c_str());
    file("UX1", "case/readme.txt");
    file("UX1", "case/README.TXT");
    on("NT1", nullptr);
    const fs::path folder = fs_of("NT1") / "C" / "case";
    const struct {
        const char* input;
        fs::path host;
    } cases[] = {
        {"C:\\case\\readme.txt", folder / "readme.txt"},
        {"C:\\case\\ReadMe.txt", folder / "ReadMe.txt"},
        {"C:\\case\\README.TXT", folder / "README.TXT"},
        {"C:\\CASE\\Readme.Txt", folder / "README.TXT"},  // no exact match: "README.TXT" < "ReadMe.txt" < "readme.txt"
        {"\\\\UX1\\root\\case\\Readme.txt", fs_of("UX1") / "case" / "README.TXT"},
        {"\\\\UX1\\root\\case\\readme.txt", fs_of("UX1") / "case" / "readme.txt"},
    };
    for (const auto& c : cases) {
        auto host = rwd::base::host_path_for(c.input);
        ASSERT_TRUE(host) << c.input;
        EXPECT_EQ(*host, c.host) << c.input;
    }
    // On the UnixWare machine itself names are exact: a fourth spelling is a new file.
    on("UX1", nullptr);
    EXPECT_EQ(*rwd::base::host_path_for("/case/Readme.txt"), fs_of("UX1") / "case" / "Readme.txt");

    // A new name that matches an existing one without case reuses it.
    on("NT1", nullptr);
    HANDLE h = CreateFile("C:\\WINNT\\WIN.INI", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(h);
    EXPECT_FALSE(CreateDirectory("c:\\winnt\\SYSTEM32", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs_of("NT1") / "C" / "WINNT")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"system32", "win.ini"}));
}

// What the network layer will plug in: shares from a machine's registry, connected drive letters and
// the logon check before another machine is reached.
class FakeNetwork : public rwd::base::NetworkProvider {
public:
    std::optional<fs::path> find_share(const rwd::site::Machine& m, std::string_view share) override {
        if (m.name == "NT1" && share == "DATA") return m.fs() / "C" / "WINNT";
        return std::nullopt;
    }
    std::optional<std::string> connected_drive(char letter) override {
        if (letter == 'Z') return std::string("\\\\W95\\C$\\WINDOWS");
        return std::nullopt;
    }
    DWORD check_reach(const rwd::site::Machine& m) override { return m.name == "NW1" ? ERROR_ACCESS_DENIED : 0; }
};

TEST_F(PathLayer, NetworkProviderAddsSharesDrivesAndReachChecks) {
    on("NT1", nullptr);
    EXPECT_FALSE(rwd::base::host_path_for("\\\\NT1\\DATA\\win.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NET_NAME));
    auto previous = rwd::base::set_network_provider(std::make_shared<FakeNetwork>());
    EXPECT_EQ(*rwd::base::host_path_for("\\\\NT1\\DATA\\WIN.INI"), fs_of("NT1") / "C/WINNT/win.ini");
    EXPECT_EQ(*rwd::base::host_path_for("z:\\System\\x"), fs_of("W95") / "C/WINDOWS/SYSTEM/x");
    EXPECT_EQ(*rwd::base::host_path_for("\\\\NT1\\C$\\WINNT"), fs_of("NT1") / "C/WINNT");  // built-in shares first
    EXPECT_FALSE(rwd::base::host_path_for("\\\\NW1\\SYS\\SYSTEM"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(rwd::base::host_path_for("Y:\\x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    rwd::base::set_network_provider(previous);
}

std::string current() {
    char buf[MAX_PATH];
    DWORD n = GetCurrentDirectory(sizeof buf, buf);
    return std::string(buf, n < sizeof buf ? n : 0);
}

std::string host_cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

TEST_F(PathLayer, CurrentDirectoryRoundTrip) {
    on("NT1", nullptr);
    EXPECT_EQ(current(), "C:\\");  // the tests run outside the machine's fs/

    // Kept in the machine's form with the names as stored on disk; the host follows.
    ASSERT_TRUE(SetCurrentDirectory("c:/winnt\\SYSTEM32"));
    EXPECT_EQ(current(), "C:\\WINNT\\system32");
    EXPECT_EQ(fs::path(host_cwd()), fs::canonical(fs_of("NT1") / "C/WINNT/system32"));
    ASSERT_TRUE(SetCurrentDirectory(".."));
    EXPECT_EQ(current(), "C:\\WINNT");
    ASSERT_TRUE(SetCurrentDirectory((fs_of("NT1") / "c" / "Winnt" / "system32").c_str()));
    EXPECT_EQ(current(), "C:\\WINNT\\system32");  // a host path inside the machine's fs/ takes its form
    ASSERT_TRUE(SetCurrentDirectory("\\\\w95\\c$\\windows"));
    EXPECT_EQ(current(), "\\\\W95\\C$\\WINDOWS");
    ASSERT_TRUE(SetCurrentDirectory("\\"));
    EXPECT_EQ(current(), "\\\\W95\\C$\\");

    // Failures leave it as it was.
    EXPECT_FALSE(SetCurrentDirectory("C:\\nope"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SetCurrentDirectory("C:\\nope\\deeper"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(SetCurrentDirectory("C:\\WINNT\\win.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_EQ(current(), "\\\\W95\\C$\\");

    // A short buffer gets the size needed, NUL included.
    ASSERT_TRUE(SetCurrentDirectory("C:\\WINNT"));
    char small[4];
    EXPECT_EQ(GetCurrentDirectory(sizeof small, small), 9u);
    EXPECT_EQ(GetCurrentDirectory(0, nullptr), 9u);

    // Another machine starts from the host working directory: inside its fs/ it takes that folder's
    // machine form, elsewhere its root.
    on("UX1", nullptr);
    EXPECT_EQ(current(), "/");
    ASSERT_EQ(chdir((fs_of("NW1") / "SYS" / "SYSTEM").c_str()), 0);
    on("NW1", nullptr);
    EXPECT_EQ(current(), "SYS:\\SYSTEM");
    ASSERT_EQ(chdir((fs_of("UX1") / "usr").c_str()), 0);
    on("UX1", nullptr);
    EXPECT_EQ(current(), "/usr");
    on("NW1", nullptr);
    EXPECT_EQ(current(), "SYS:\\");
}

// Symbolic links inside a machine's file system: followed while they stay in that machine, refused
// (and nothing outside read) when they lead out of it.
TEST_F(PathLayer, SymbolicLinksStayInsideTheMachine) {
    // A host file outside the site, and a file of the same path inside UX1's fs.
    const fs::path outside = fs::temp_directory_path() / ("rwd-outside-" + std::to_string(::getpid()));
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "host";
    fs::create_directories(fs_of("UX1") / outside.relative_path());
    std::ofstream(fs_of("UX1") / outside.relative_path() / "secret") << "machine";
    file("UX1", "data/inside.txt");
    file("NT1", "C/other.txt");
    const fs::path ux = fs_of("UX1");
    dir("UX1", "tmp");
    fs::create_symlink(outside / "secret", ux / "tmp/abs-host-file");
    fs::create_symlink(outside, ux / "tmp/abs-host-folder");
    fs::create_symlink(fs_of("NT1") / "C", ux / "tmp/other-machine");
    fs::create_symlink("../../../../../../../../etc/hostname", ux / "tmp/climbs-out");
    fs::create_symlink("../data", ux / "tmp/data-folder");
    fs::create_symlink("/data/inside.txt", ux / "tmp/abs-inside");
    fs::create_symlink("chain-2", ux / "tmp/chain-1");
    fs::create_symlink("data-folder/inside.txt", ux / "tmp/chain-2");
    fs::create_symlink("loop-b", ux / "tmp/loop-a");
    fs::create_symlink("loop-a", ux / "tmp/loop-b");
    on("UX1", nullptr);

    // What a read through the path layer gives: the bytes, or "error N".
    auto read = [](const std::string& path) -> std::string {
        auto r = rwd::base::resolve_path(path);
        if (!r) return "error " + std::to_string(GetLastError());
        const int fd = rwd::base::open_resolved(*r, O_RDONLY);
        if (fd < 0) return "errno " + std::to_string(errno);
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        return n < 0 ? "read failed" : std::string(buf, static_cast<size_t>(n));
    };
    const std::string denied = "error " + std::to_string(ERROR_ACCESS_DENIED);
    const struct {
        std::string path, expect;
    } cases[] = {
        {"/tmp/abs-host-file", "machine"},  // an absolute target is a path of the machine
        {"/tmp/abs-host-folder/secret", "machine"},
        {"/tmp/other-machine/other.txt", denied},  // into another machine's folder
        {"/tmp/climbs-out", denied},               // a relative target above the root
        {"/tmp/data-folder/inside.txt", "x"},      // a folder inside the machine
        {"/tmp/abs-inside", "x"},
        {"/tmp/chain-1", "x"},  // a chain of links
        {"/tmp/loop-a", "error " + std::to_string(ERROR_CANT_RESOLVE_FILENAME)},
        {expand("@UX1@/fs/tmp/chain-1"), "x"},  // the machine's folder as a host path
        {expand("@UX1@/fs/tmp/other-machine/other.txt"), denied},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.path), c.expect) << c.path;
    // A link swapped in between the resolution and the open is not followed.
    auto r = rwd::base::resolve_path("/data/inside.txt");
    ASSERT_TRUE(r);
    fs::remove(ux / "data/inside.txt");
    fs::create_symlink(outside / "secret", ux / "data/inside.txt");
    EXPECT_EQ(rwd::base::open_resolved(*r, O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    // So is a folder on the way.
    file("UX1", "data/second.txt");
    std::ofstream(outside / "second.txt") << "host";
    auto deeper = rwd::base::resolve_path("/data/second.txt");
    fs::rename(ux / "data", ux / "data-moved");
    fs::create_directory_symlink(outside, ux / "data");
    ASSERT_TRUE(deeper);
    {
        EXPECT_EQ(rwd::base::open_resolved(*deeper, O_RDONLY), -1);
        EXPECT_EQ(errno, EACCES);
    }
    // CreateFile goes the same way: nothing outside is read or written.
    HANDLE h = CreateFile("/tmp/other-machine/new.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(fs::exists(fs_of("NT1") / "C/new.txt"));
    EXPECT_EQ(read("/tmp/abs-host-file"), "machine");
    fs::remove_all(outside);
}

}  // namespace
