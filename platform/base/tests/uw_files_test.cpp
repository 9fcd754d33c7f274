// The UnixWare file calls on a UnixWare machine: absolute names are the machine's, links are followed
// only inside it, lstat/unlink/rename never follow a final link, and the current folder has the
// machine's form.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Opens, stat and lstat of names with and without links on the way, final links, missing names and
// new files: what each reached, or its errno.
TEST_F(UwFiles, LinksOnTheWayAndMissingNames) {
    fs::create_symlink("/usr/bin", fs_ / "lib");  // a folder link, inside the machine
    std::ofstream(fs_ / "usr" / "bin" / "tool") << "tool";
    struct Opening {
        const char* path;
        int flags;
        int err;           // 0: it opens
        const char* text;  // what it reads first
    };
    const int create = O_WRONLY | O_CREAT | O_EXCL;
    const Opening openings[] = {
        {"/usr/bin/tool", O_RDONLY, 0, "tool"},           {"/lib/tool", O_RDONLY, 0, "tool"},
        {"/usr/inside", O_RDONLY, 0, "RWDBIN"},           {"/usr/bin/../bin/./tool", O_RDONLY, 0, "tool"},
        {"/usr/bin/none", O_RDONLY, ENOENT, nullptr},     {"/usr/none/tool", O_RDONLY, ENOENT, nullptr},
        {"/usr/passwd", O_RDONLY, ENOENT, nullptr},       {"/usr/climb", O_RDONLY, EACCES, nullptr},
        {"/usr/bin/made", create, 0, ""},                 {"/usr/bin/made", create, EEXIST, nullptr},
        {"/lib/made2", create, 0, ""},
    };
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.path);
        errno = 0;
        const int fd = uw::open(o.path, o.flags, 0644);
        if (o.err) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, o.err);
        } else {
            ASSERT_GE(fd, 0) << std::strerror(errno);
            char buffer[8] = {};
            EXPECT_EQ(::read(fd, buffer, std::strlen(o.text)), (o.flags & O_WRONLY) ? -1 : static_cast<ssize_t>(std::strlen(o.text)));
            EXPECT_STREQ(buffer, (o.flags & O_WRONLY) ? "" : o.text);
        }
        if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(fs::is_regular_file(fs_ / "usr" / "bin" / "made2"));  // made through the folder link
    // What stat and lstat see: the entry's type, or minus the errno.
    struct Look {
        const char* path;
        int by_stat, by_lstat;
    };
    const Look looks[] = {
        {"/usr/bin/tool", S_IFREG, S_IFREG}, {"/lib/tool", S_IFREG, S_IFREG},
        {"/lib", S_IFDIR, S_IFLNK},          {"/usr/inside", S_IFREG, S_IFLNK},
        {"/usr/climb", -EACCES, S_IFLNK},    {"/", S_IFDIR, S_IFDIR},
        {"/usr/bin/none", -ENOENT, -ENOENT}, {"/usr/none/tool", -ENOENT, -ENOENT},
        {"/usr/bin/tool/x", -ENOENT, -ENOTDIR}, {"/lib/none", -ENOENT, -ENOENT},
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(l.path);
        for (const bool follow : {true, false}) {
            struct stat st {};
            errno = 0;
            const int rc = follow ? uw::stat(l.path, &st) : uw::lstat(l.path, &st);
            EXPECT_EQ(rc == 0 ? static_cast<int>(st.st_mode & S_IFMT) : -errno, follow ? l.by_stat : l.by_lstat)
                << (follow ? "stat" : "lstat");
        }
        // lexists answers as lstat does, with its errno.
        errno = 0;
        const bool there = uw::lexists(l.path);
        EXPECT_EQ(there ? 0 : -errno, l.by_lstat > 0 ? 0 : l.by_lstat) << "lexists";
    }
}

}  // namespace
