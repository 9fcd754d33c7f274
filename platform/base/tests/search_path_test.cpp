// SearchPath over the path layer, and the Windows and system folders it searches by default.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/module.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// Exercises SearchPath and the Windows and system folder calls against a temporary site with three
// kinds of machine. SetUp selects NT1, fills its drive C and makes C:\work current, and the tests
// then look files up by their Windows paths. One more file goes into the test program's own
// folder, outside the site, so TearDown has to remove it.
class SearchPathTest : public ::testing::Test {
protected:
    TempSite site{{{"NT1", Kind::WinNT, {}, {}, {}}, {"W95", Kind::Win9x, {}, {}, {}}, {"UX1", Kind::UnixWare, {}, {}, {}}}};
    // A file in the program's own folder, named for this process so parallel cases do not meet.
    std::string program_file = "SearchPathProgram" + std::to_string(getpid()) + ".hlp";

    void SetUp() override {
        site.use_machine("NT1");
        for (const char* f : {"C/docs/Guide.HLP", "C/help/other.hlp", "C/WINNT/SYSTEM32/sys.dll", "C/WINNT/win.ini",
                              "C/work/here.hlp", "C/docs/plain"}) {
            // The folder C stands for the drive, so C/docs/Guide.HLP here is C:\docs\Guide.HLP in
            // the tests.
            fs::path p = site.machine("NT1").fs() / f;
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "x";
        }
        // This folder holds here.hlp, so the case expecting that name not to be found really tests
        // that the current directory is skipped.
        ASSERT_TRUE(SetCurrentDirectory("C:\\work"));
        std::ofstream(program_folder() / program_file) << "x";
    }
    void TearDown() override { fs::remove(program_folder() / program_file); }

    // A null module means the running program. The result is a host path with forward slashes,
    // unlike the site's paths.
    static fs::path program_folder() {
        char exe[4096];
        GetModuleFileName(nullptr, exe, sizeof exe);
        return fs::path(exe).parent_path();
    }
};

TEST_F(SearchPathTest, FindsWhereTheRulesSayAndNowhereElse) {
    struct Case {
        const char* path;
        std::string name;
        const char* ext;
        std::string want;  // empty: not found
    };
    const Case cases[] = {
        {"C:\\help;C:\\docs", "guide.hlp", nullptr, "C:\\docs\\Guide.HLP"},   // second folder, stored spelling
        {"C:\\help;;C:\\docs\\", "GUIDE", ".hlp", "C:\\docs\\Guide.HLP"},     // empty entry, trailing separator, ext added
        {"C:\\docs", "plain.txt", ".hlp", ""},                                // an extension is not replaced
        {"C:\\docs", "plain", ".hlp", ""},                                   // "plain" itself is not looked for
        {"C:\\help", "guide.hlp", nullptr, ""},                               // only the folders given
        {nullptr, "C:\\docs\\guide.hlp", nullptr, "C:\\docs\\Guide.HLP"},      // a name with a folder
        {nullptr, "sys.dll", nullptr, "C:\\WINNT\\SYSTEM32\\sys.dll"},         // the system folder
        {nullptr, "WIN", ".ini", "C:\\WINNT\\win.ini"},                       // the Windows folder
        {nullptr, "here.hlp", nullptr, ""},                                    // never the current directory
        {nullptr, "guide.hlp", nullptr, ""},
        {nullptr, program_file, nullptr, (program_folder() / program_file).string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path ? c.path : "(default)") + " " + c.name);
        char buf[512];
        // Neither this pointer nor the error 12345 is a value the checks accept, so a failed
        // search passes only if the call itself clears the one and sets the other.
        LPSTR part = reinterpret_cast<LPSTR>(1);
        SetLastError(12345);
        DWORD n = SearchPath(c.path, c.name.c_str(), c.ext, sizeof buf, buf, &part);
        if (c.want.empty()) {
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
            EXPECT_EQ(part, nullptr);
            continue;
        }
        // On success the count leaves out the terminator: 17 for C:\docs\Guide.HLP.
        ASSERT_EQ(n, c.want.size());
        EXPECT_EQ(std::string(buf), c.want);
        ASSERT_NE(part, nullptr);
        // The file part must point just past the last separator. Both kinds are searched for
        // because the program folder's path uses forward slashes.
        EXPECT_EQ(std::string(part), c.want.substr(c.want.find_last_of("\\/") + 1));
    }
}

TEST_F(SearchPathTest, ShortBufferAsksForTheSizeAndBadNamesAreRefused) {
    char buf[8] = "keep";
    LPSTR part = nullptr;
    std::string want = "C:\\docs\\Guide.HLP";
    // The path needs 17 characters and the buffer has 8, so the call returns 18, this time
    // counting the terminator, and leaves the buffer and the file part as they were.
    EXPECT_EQ(SearchPath("C:\\docs", "guide.hlp", nullptr, sizeof buf, buf, &part), want.size() + 1);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(part, nullptr);
    // Size 0 with a null buffer is a pure size query and gives the same answer.
    EXPECT_EQ(SearchPath("C:\\docs", "guide.hlp", nullptr, 0, nullptr, nullptr), want.size() + 1);
    EXPECT_EQ(SearchPath(nullptr, "", nullptr, sizeof buf, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A file in the host's current directory is never found.
    fs::path host_cwd = site.dir() / "hostcwd";
    fs::create_directories(host_cwd);
    std::ofstream(host_cwd / "hostonly.hlp") << "x";
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(host_cwd.c_str()), 0);
    DWORD n = SearchPath(nullptr, "hostonly.hlp", nullptr, sizeof buf, buf, nullptr);
    // Result and error are taken before the directory is restored, so the second chdir cannot
    // disturb them. The directory belongs to the whole process, and later tests need the old one
    // back.
    DWORD err = GetLastError();
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

TEST_F(SearchPathTest, WindowsAndSystemFoldersFollowTheMachineKind) {
    struct Case {
        const char* machine;
        std::string windows, system;  // empty: not supported
    };
    const Case cases[] = {{"NT1", "C:\\WINNT", "C:\\WINNT\\SYSTEM32"},
                          {"W95", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
                          {"UX1", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        // Replaces the NT1 chosen in SetUp.
        site.use_machine(c.machine);
        char buf[64];
        // Both functions share one signature, so one loop can call either through a pointer and
        // compare it with its own expected folder.
        for (auto [fn, want] : {std::pair{&GetWindowsDirectory, c.windows}, std::pair{&GetSystemDirectory, c.system}}) {
            UINT n = fn(buf, sizeof buf);
            if (want.empty()) {
                EXPECT_EQ(n, 0u);
                EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
            } else {
                ASSERT_EQ(n, want.size());
                EXPECT_EQ(std::string(buf), want);
                // Three characters hold none of these paths, so the size needed comes back with
                // the terminator: 9 for C:\WINNT.
                EXPECT_EQ(fn(buf, 3), want.size() + 1);
            }
        }
    }
}

}  // namespace
