// The UnixWare file calls on a UnixWare machine: absolute names are the machine's, links are followed
// only inside it, lstat/unlink/rename never follow a final link, and the current folder has the
// machine's form.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "base/uw_files.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

class UwFiles : public ::testing::Test {
protected:
    TempSite site{{{"CONSOLE", Kind::WinNT, {}, {}, {}}, {"UX1", Kind::UnixWare, {}, {}, {}}}};
    fs::path fs_;
    void SetUp() override {
        site.use_machine("UX1");
        fs_ = site.machine("UX1").fs();
        fs::create_directories(fs_ / "etc" / "init.d");
        std::ofstream(fs_ / "etc" / "init.d" / "rwd") << "RWDBIN=/usr/bin\n";
        fs::create_directories(fs_ / "usr" / "bin");
        fs::create_symlink("/etc/init.d/rwd", fs_ / "usr" / "inside");  // a machine path
        fs::create_symlink("/etc/passwd", fs_ / "usr" / "passwd");      // the machine's, which is missing
        fs::create_symlink("../../../../../../../../etc/hostname", fs_ / "usr" / "climb");
    }
};

TEST_F(UwFiles, PathsAreTheMachines) {
    struct stat st;
    EXPECT_EQ(uw::stat("/etc/init.d/rwd", &st), 0);
    EXPECT_EQ(st.st_size, 16);
    EXPECT_EQ(uw::stat("/etc/init.d/RWD", &st), -1);  // exact case on UnixWare
    EXPECT_EQ(errno, ENOENT);
    // Links: followed inside the machine, never out of it; lstat never follows.
    EXPECT_EQ(uw::stat("/usr/inside", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(uw::lstat("/usr/inside", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(uw::stat("/usr/passwd", &st), -1);  // the host's /etc/passwd is not the machine's
    const int fd = uw::open("/usr/climb", O_RDONLY);
    EXPECT_EQ(fd, -1);
    if (fd >= 0) ::close(fd);
    FILE* f = uw::fopen("/etc/init.d/rwd", "r");
    ASSERT_NE(f, nullptr);
    char line[64] = "";
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "RWDBIN=/usr/bin\n");
    // unlink and rename act on the link itself.
    EXPECT_EQ(uw::rename("/usr/inside", "/usr/moved"), 0);
    EXPECT_TRUE(fs::is_symlink(fs_ / "usr" / "moved"));
    EXPECT_EQ(uw::unlink("/usr/moved"), 0);
    EXPECT_TRUE(fs::exists(fs_ / "etc" / "init.d" / "rwd"));
    // Folders, modes and the current folder in the machine's form.
    EXPECT_EQ(uw::mkdir("/rwd", 0755), 0);
    EXPECT_EQ(uw::mkdir("/rwd/RWD_TU3", 0744), 0);
    EXPECT_EQ(uw::chmod("/etc/init.d/rwd", 0555), 0);
    EXPECT_EQ(uw::stat("/etc/init.d/rwd", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    ASSERT_EQ(uw::chdir("/rwd/RWD_TU3"), 0);
    char cwd[160];
    ASSERT_NE(uw::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "/rwd/RWD_TU3");
    EXPECT_EQ(uw::getcwd(cwd, 5), nullptr);
    EXPECT_EQ(errno, ERANGE);
    DIR* d = uw::opendir("..");
    ASSERT_NE(d, nullptr);
    bool seen = false;
    while (struct dirent* e = uw::readdir(d)) seen = seen || std::string(e->d_name) == "RWD_TU3";
    uw::closedir(d);
    EXPECT_TRUE(seen);
    EXPECT_EQ(uw::chdir("/"), 0);
    EXPECT_EQ(uw::rmdir("/rwd/RWD_TU3"), 0);
    EXPECT_FALSE(fs::exists(fs_ / "rwd" / "RWD_TU3"));
}

}  // namespace
