// Files through the path layer: CreateFile and handles, attributes kept by the layer, find searches,
// folders, copy, move and delete with their errors, share modes and the temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_layer.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// Each test runs on a freshly built site with one machine of each of four kinds, acting as NT1
// with C:\work as current directory. Tests act through the Win32-style calls with drive, share or
// relative names, then often check the result on the host's own file system through host(), so the
// layer is not judged only by its own answers. put() and get() open, use and close a handle within
// the call, so they leave no share lock behind for the next step.
class Files : public ::testing::Test {
protected:
    TempSite site{{{"NT1", Kind::WinNT, {}, {}, {}},
                   {"W95", Kind::Win9x, {}, {}, {}},
                   {"NW1", Kind::NetWare, {}, {}, {}},
                   {"UX1", Kind::UnixWare, {}, {}, {}}}};

    // The folder is made straight on the host, before the layer is asked to enter it. The machine
    // is chosen first because C: means that machine's drive, and the relative names in the tests
    // depend on the current directory set last.
    void SetUp() override {
        fs::create_directories(host("C/work"));
        site.use_machine("NT1");
        ASSERT_TRUE(SetCurrentDirectory("C:\\work"));
    }

    // Gives the host path behind a machine's file. A drive is a folder under the machine's root,
    // so host("C/work/f.txt") is C:\work\f.txt on NT1, while UX1 has no drive level and
    // host("list", "UX1") is its /list.
    fs::path host(const std::string& rel, const char* machine = "NT1") { return site.machine(machine).fs() / rel; }

    // Replaces any earlier content, and its attributes too, because it opens with CREATE_ALWAYS.
    // The ASSERT macros need a function returning void, and a failure ends only this helper: the
    // calling test goes on.
    static void put(const std::string& name, const std::string& text) {
        HANDLE h = CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name << " error " << GetLastError();
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
        ASSERT_EQ(n, text.size());
        CloseHandle(h);
    }

    // Returns the whole content, or "<error N>" when the open fails, so a comparison in a test
    // fails with the error code in its message. It shares reading only, so it cannot open a file
    // that another handle holds for writing.
    static std::string get(const std::string& name) {
        HANDLE h = CreateFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
        // The loop ends on a successful read of zero bytes, not on a short one. "payload" is
        // exactly 7 bytes, so it takes one full read and then an empty one.
        std::string out;
        char buf[7];  // small on purpose: several reads, the last one short
        DWORD n = 0;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        CloseHandle(h);
        return out;
    }
};

DWORD error() { return GetLastError(); }

// Runs each disposition with and without an existing file. The file is made as f.txt and opened as
// F.TXT, so the cases also show that names match without regard to case while the spelling on disk
// stays as it was.
TEST_F(Files, CreateFileDispositions) {
    const struct {
        DWORD disposition;
        bool exists;
        DWORD error;         // on failure; 0 when it opens
        DWORD last_error;    // after success
        // Null means that no file should be there afterwards, so the content check is skipped.
        const char* content; // after opening (and closing) the file that held "old"
    } cases[] = {
        {CREATE_NEW, false, 0, 0, ""},
        {CREATE_NEW, true, ERROR_FILE_EXISTS, 0, "old"},
        {CREATE_ALWAYS, false, 0, 0, ""},
        {CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {OPEN_EXISTING, true, 0, 0, "old"},
        {OPEN_ALWAYS, false, 0, 0, ""},
        {OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {TRUNCATE_EXISTING, true, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " over a file" : " no file"));
        // Clears what the case before may have left. The result is ignored because there is often
        // nothing to delete.
        DeleteFile("f.txt");
        if (c.exists) put("f.txt", "old");
        // A value no case expects. Where last_error is 0, the check passes only if CreateFile
        // itself resets the last error on success.
        SetLastError(12345);
        HANDLE h = CreateFile("F.TXT", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
        if (c.error) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(error(), c.error);
        } else {
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << error();
            EXPECT_EQ(error(), c.last_error);
            CloseHandle(h);
        }
        if (c.content) {
            EXPECT_EQ(get("f.txt"), c.content);
        }
        // The existing spelling is kept; a new file takes the spelling given.
        EXPECT_EQ(fs::exists(host("C/work/f.txt")), c.exists);
        // True only for CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS with no file before.
        // OPEN_EXISTING and TRUNCATE_EXISTING have null content there, as they create nothing.
        EXPECT_EQ(fs::exists(host("C/work/F.TXT")), !c.exists && c.content != nullptr && !c.error);
        DeleteFile("F.TXT");
    }

    fs::create_directories(host("C/work/sub"));
    EXPECT_EQ(CreateFile("sub", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A missing folder on the way gives ERROR_PATH_NOT_FOUND, unlike a missing file in an existing
    // folder, which gave ERROR_FILE_NOT_FOUND in the table. Callers can tell the two apart.
    EXPECT_EQ(CreateFile("nope\\x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(CreateFile("x", GENERIC_WRITE, 0, nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A flag the layer does not carry out is refused, not silently ignored, so a caller cannot
    // count on a deletion that would not happen.
    EXPECT_EQ(CreateFile("x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0x04000000u /* delete on close */, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, ReadWriteSeekAndSize) {
    HANDLE h = CreateFile("data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    // Writing left the position at 11, so it has to go back to 6 before "world" can be read.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);
    // The moves add up from the 11 bytes written: 11 - 5 = 6, then 6 - 2 = 4, then 4 - 5 = -1,
    // which is refused and leaves the position at 4.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 4u);
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u);  // unchanged
    // The error must be cleared on success, because INVALID_SET_FILE_POINTER can also be the low
    // half of a valid position and only the last error tells them apart.
    EXPECT_EQ(error(), 0u);

    // 64-bit positions through the high part; a size past 4 GiB (sparse on the host).
    LONG high = 1;
    // With high = 1 the position is 4294967296 + 16 = 4294967312. The low half comes back as the
    // result and the high half through the pointer.
    EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    // Sets the size to the current position, so the file grows past 4 GiB without any data being
    // written.
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD size_high = 0;
    EXPECT_EQ(GetFileSize(h, &size_high), 16u);
    EXPECT_EQ(size_high, 1u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);  // beyond 32 bits
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Back to 5 and cut there: of "hello world" only "hello" remains, which get() confirms after
    // the handle is closed.
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, &size_high), 5u);
    EXPECT_EQ(size_high, 0u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(get("DATA.BIN"), "hello");

    // A handle does only what it was opened for; a closed handle does nothing.
    HANDLE r = CreateFile("data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(r));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(r);
    HANDLE w = CreateFile("data.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(ReadFile(w, buf, 1, &n, nullptr));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(w);
    // The handle was closed just before, so this gives ERROR_INVALID_HANDLE and not the
    // ERROR_ACCESS_DENIED it gave while open. Closing it a second time fails as well.
    EXPECT_FALSE(ReadFile(w, buf, 1, &n, nullptr));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(w));
}

// Checks times in both directions: set on the host and read through the layer, then set through
// the layer and read on the host.
TEST_F(Files, FileTimesAreFiletimesSince1601) {
    put("t.txt", "x");
    struct timespec epoch[2] = {{0, 0}, {0, 0}};  // 1970-01-01 on the host
    ASSERT_EQ(utimensat(AT_FDCWD, host("C/work/t.txt").c_str(), epoch, 0), 0);
    HANDLE h = CreateFile("t.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME access{}, write{};
    ASSERT_TRUE(GetFileTime(h, nullptr, &access, &write));
    // FILETIME counts 100-nanosecond steps from 1601. 1970 lies 11644473600 seconds later, and
    // times 10000000 that is this number.
    const uint64_t unix_epoch = 116444736000000000ull;
    auto value = [](const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    EXPECT_EQ(value(write), unix_epoch);
    EXPECT_EQ(value(access), unix_epoch);

    // 946684800 seconds from 1970 to 2000 give 9466848000000000 steps, added to the value for
    // 1970.
    const uint64_t y2k = 125911584000000000ull;  // 2000-01-01 00:00 UTC
    FILETIME t{static_cast<DWORD>(y2k & 0xFFFFFFFFu), static_cast<DWORD>(y2k >> 32)};
    // The order is creation, access, last write. The null in the middle means leave the access
    // time as it is, which is why it still reads 1970 below.
    ASSERT_TRUE(SetFileTime(h, &t, nullptr, &t));
    FILETIME created{};
    ASSERT_TRUE(GetFileTime(h, &created, &access, &write));
    EXPECT_EQ(value(created), y2k);
    EXPECT_EQ(value(write), y2k);
    EXPECT_EQ(value(access), unix_epoch);  // left alone
    CloseHandle(h);
    struct stat st;
    ASSERT_EQ(stat(host("C/work/t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684800);

    // Setting times needs write access to the handle, even though no content changes.
    h = CreateFile("t.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &t));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
}

// Mode bits do not stop root, so when the tests run as root the refusals here have to come from
// the layer's own check and not from the host.
TEST_F(Files, ReadOnlyFileRefusesWritesAndDeletesEvenForRoot) {
    HANDLE h = CreateFile("ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "keep", 4, &n, nullptr));  // the handle that made it may write
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributes("ro.txt"), FILE_ATTRIBUTE_READONLY);
    struct stat st;
    ASSERT_EQ(stat(host("C/work/ro.txt").c_str(), &st), 0);
    // None of the three write bits (owner, group, others) is left, so the read-only state is
    // visible on the host too.
    EXPECT_EQ(st.st_mode & 0222, 0u);

    // CREATE_NEW is left out because it fails over an existing file with ERROR_FILE_EXISTS,
    // whether that file is read-only or not.
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(CreateFile("RO.TXT", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << disposition;
    }
    EXPECT_FALSE(DeleteFile("ro.txt"));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    put("other.txt", "new");
    EXPECT_FALSE(CopyFile("other.txt", "ro.txt", FALSE));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Shows that none of the refused calls touched the content. CREATE_ALWAYS and
    // TRUNCATE_EXISTING would have emptied the file if the check came after the open.
    EXPECT_EQ(get("ro.txt"), "keep");

    ASSERT_TRUE(SetFileAttributes("ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributes("ro.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(CopyFile("other.txt", "ro.txt", FALSE));
    EXPECT_EQ(get("ro.txt"), "new");
    EXPECT_TRUE(DeleteFile("ro.txt"));
    EXPECT_EQ(GetFileAttributes("ro.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, AttributesAreKeptByTheLayer) {
    put("a.txt", "x");
    // The bits are 1, 2, 4 and 32, together 39.
    const DWORD all = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributes("a.txt", all));
    EXPECT_EQ(GetFileAttributes("A.TXT"), all);
    char value[16] = {};
    ASSERT_GT(getxattr(host("C/work/a.txt").c_str(), "user.rwd.attributes", value, sizeof value), 0);
    // 2 + 4 + 32 = 38: hidden, system and archive are in the host's extended attribute, but
    // read-only (1) is not. That one is carried by the file's mode, as the read-only test shows.
    // The buffer is zeroed first because getxattr adds no terminator.
    EXPECT_STREQ(value, "38");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesEx("a.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, all);
    EXPECT_EQ(data.nFileSizeLow, 1u);

    ASSERT_TRUE(SetFileAttributes("a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));  // DIRECTORY ignored
    EXPECT_EQ(GetFileAttributes("a.txt"), FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(SetFileAttributes("a.txt", FILE_ATTRIBUTE_NORMAL));
    // NORMAL means no attributes, and the extended attribute is then removed, not stored as a
    // zero.
    EXPECT_EQ(getxattr(host("C/work/a.txt").c_str(), "user.rwd.attributes", value, sizeof value), -1);
    EXPECT_FALSE(SetFileAttributes("a.txt", 0x100 /* temporary */));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetFileAttributes("missing.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Attributes given when a file is made.
    HANDLE h = CreateFile("h.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
                          nullptr);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributes("h.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    h = CreateFile("h.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributes("h.txt"), FILE_ATTRIBUTE_ARCHIVE);  // overwriting replaces them

    // Folders: DIRECTORY, and a read-only folder is not removed.
    ASSERT_TRUE(CreateDirectory("dir", nullptr));
    EXPECT_EQ(GetFileAttributes("dir"), FILE_ATTRIBUTE_DIRECTORY);
    // The caller gives only READONLY. The layer adds DIRECTORY by itself when the attributes of a
    // folder are read.
    ASSERT_TRUE(SetFileAttributes("dir", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributes("DIR"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(RemoveDirectory("dir"));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributes("dir", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(RemoveDirectory("dir"));
    EXPECT_EQ(GetFileAttributes("C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

// Returns the names in the order the layer gives them, which the tests compare as it stands.
// failure is written only when the search cannot start, so callers set it to 0 beforehand.
std::vector<std::string> find_all(const std::string& pattern, DWORD* failure = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATA d;
    HANDLE h = FindFirstFile(pattern.c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
        if (failure) *failure = GetLastError();
        return names;
    }
    // FindFirstFile has already filled in the first entry, so it is stored before FindNextFile is
    // called.
    do {
        names.push_back(d.cFileName);
        EXPECT_EQ(d.cAlternateFileName[0], '\0');
    } while (FindNextFile(h, &d));
    // Any other error would mean that the search broke off, and a shortened list could pass for a
    // complete one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
}

using Names = std::vector<std::string>;

// Order goes by the upper-cased name: "A.INI", "AB", "A_B", since '.' is below 'B' and 'B' is
// below '_'. Lower-cased, '_' would come before 'b' and A_B would move ahead of ab.
TEST_F(Files, FindListsInUpperCasedOrderWithPatterns) {
    ASSERT_TRUE(CreateDirectory("list", nullptr));
    // Each file holds its own name, so its size is known: b.txt has 5 bytes, which is checked
    // further down.
    for (const char* n : {"b.txt", "A_B", "ab", "C.INI", "a.ini", "noext"}) put(std::string("list\\") + n, n);
    ASSERT_TRUE(CreateDirectory("list/Sub", nullptr));

    // Patterns ignore case here, "*.*" and "noext.*" also match a name without a dot, and '?'
    // stands for one character. An empty last part finds nothing, and a missing folder gives a
    // different error from a folder without a match.
    const struct {
        const char* pattern;
        Names names;
        DWORD error;
    } cases[] = {
        {"list\\*", {".", "..", "a.ini", "ab", "A_B", "b.txt", "C.INI", "noext", "Sub"}, 0},
        {"LIST/*.*", {".", "..", "a.ini", "ab", "A_B", "b.txt", "C.INI", "noext", "Sub"}, 0},
        {"list\\*.ini", {"a.ini", "C.INI"}, 0},
        {"list\\*.INI", {"a.ini", "C.INI"}, 0},
        {"list\\?b", {"ab"}, 0},
        {"list\\a*", {"a.ini", "ab", "A_B"}, 0},
        {"list\\*b", {"ab", "A_B", "Sub"}, 0},
        {"list\\NOEXT", {"noext"}, 0},
        {"list\\noext.*", {"noext"}, 0},
        {"list\\sub", {"Sub"}, 0},
        {"list\\zz*", {}, ERROR_FILE_NOT_FOUND},
        {"list\\zz", {}, ERROR_FILE_NOT_FOUND},
        {"list\\", {}, ERROR_FILE_NOT_FOUND},
        {"nope\\*", {}, ERROR_PATH_NOT_FOUND},
        {"list\\a<*", {}, ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        // Reset for each pattern, because find_all leaves it alone on success and an older error
        // would otherwise count against the next case.
        DWORD failure = 0;
        EXPECT_EQ(find_all(c.pattern, &failure), c.names) << c.pattern;
        EXPECT_EQ(failure, c.error) << c.pattern;
    }

    WIN32_FIND_DATA d;
    HANDLE h = FindFirstFile("list\\s*", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    h = FindFirstFile("list\\b.*", &d);
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(d.nFileSizeLow, 5u);
    EXPECT_EQ(d.nFileSizeHigh, 0u);
    ASSERT_TRUE(FindClose(h));
    EXPECT_FALSE(FindNextFile(h, &d));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // No "." and ".." at the root of a drive or share; names as stored, exact on UnixWare.
    put("C:\\top.txt", "x");
    // An empty list is rejected as well, or a search that failed outright would pass as having no
    // dots.
    auto no_dots = [](const Names& names) {
        return !names.empty() && std::find(names.begin(), names.end(), ".") == names.end() &&
               std::find(names.begin(), names.end(), "..") == names.end();
    };
    EXPECT_TRUE(no_dots(find_all("C:\\*.*")));
    EXPECT_TRUE(no_dots(find_all("\\\\NT1\\C$\\*")));
    EXPECT_EQ(find_all("\\\\NT1\\C$\\*.TXT"), (Names{"top.txt"}));
    fs::create_directories(host("list", "UX1"));
    for (const char* n : {"a.ini", "C.INI"}) std::ofstream(host(std::string("list/") + n, "UX1")) << n;
    // As UX1 with its own paths, case counts: "*.INI" leaves out a.ini. The same folder reached as
    // a share ignores case, both in LIST and in the pattern.
    site.use_machine("UX1");
    EXPECT_EQ(find_all("/list/*.INI"), (Names{"C.INI"}));
    EXPECT_EQ(find_all("/list/*"), (Names{".", "..", "a.ini", "C.INI"}));
    EXPECT_TRUE(no_dots(find_all("/*")));
    EXPECT_EQ(find_all("/l*"), (Names{"list"}));
    EXPECT_EQ(find_all("\\\\UX1\\root\\LIST\\*.INI"), (Names{"a.ini", "C.INI"}));
}

// Asks the host directly, with the exact spelling. symlink_status does not follow links, so a link
// whose target is gone still counts as present.
bool on_disk(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

TEST_F(Files, CopyMoveDeleteAndFolderErrors) {
    put("src.txt", "payload");
    ASSERT_TRUE(CreateDirectory("out", nullptr));
    const fs::path work = host("C/work");
    // Steps run in order, each on the state the ones before left.
    const struct {
        const char* what;
        // A function, so that the call runs in the loop at its turn. Called while the table is
        // built, the steps would all have run before the first check and their last errors would
        // be lost.
        std::function<BOOL()> call;
        DWORD error;  // 0: succeeds
    } steps[] = {
        {"copy missing", [] { return CopyFile("missing.txt", "out\\x.txt", FALSE); }, ERROR_FILE_NOT_FOUND},
        {"copy to missing folder", [] { return CopyFile("src.txt", "nope\\x.txt", FALSE); }, ERROR_PATH_NOT_FOUND},
        {"copy", [] { return CopyFile("src.txt", "out\\copy.txt", TRUE); }, 0},
        {"copy fail if exists", [] { return CopyFile("src.txt", "OUT\\COPY.TXT", TRUE); }, ERROR_FILE_EXISTS},
        {"copy over", [] { return CopyFile("src.txt", "OUT\\COPY.TXT", FALSE); }, 0},
        {"copy a folder", [] { return CopyFile("out", "out2", FALSE); }, ERROR_ACCESS_DENIED},
        {"copy onto a folder", [] { return CopyFile("src.txt", "out", FALSE); }, ERROR_ACCESS_DENIED},
        {"copy onto itself", [] { return CopyFile("src.txt", "SRC.TXT", FALSE); }, ERROR_SHARING_VIOLATION},
        {"move missing", [] { return MoveFile("missing.txt", "m.txt"); }, ERROR_FILE_NOT_FOUND},
        {"move onto existing", [] { return MoveFile("src.txt", "out\\copy.txt"); }, ERROR_ALREADY_EXISTS},
        {"move to missing folder", [] { return MoveFile("src.txt", "nope\\m.txt"); }, ERROR_PATH_NOT_FOUND},
        {"move", [] { return MoveFile("out\\copy.txt", "moved.txt"); }, 0},
        {"move to a new spelling", [] { return MoveFile("moved.txt", "MOVED.TXT"); }, 0},
        {"spelling on disk", [&] { return BOOL(on_disk(work / "MOVED.TXT") && !on_disk(work / "moved.txt")); }, 0},
        {"move a folder", [] { return MoveFile("out", "Out2"); }, 0},
        {"move a folder into itself", [] { return MoveFile("out2", "out2\\inner"); }, ERROR_ACCESS_DENIED},
        {"move a root", [] { return MoveFile("C:\\", "C:\\x"); }, ERROR_ACCESS_DENIED},
        {"delete missing", [] { return DeleteFile("missing.txt"); }, ERROR_FILE_NOT_FOUND},
        {"delete in missing folder", [] { return DeleteFile("nope\\x.txt"); }, ERROR_PATH_NOT_FOUND},
        {"delete a folder", [] { return DeleteFile("out2"); }, ERROR_ACCESS_DENIED},
        {"delete", [] { return DeleteFile("moved.txt"); }, 0},
        {"create an existing folder", [] { return CreateDirectory("OUT2", nullptr); }, ERROR_ALREADY_EXISTS},
        {"create over a file", [] { return CreateDirectory("src.txt", nullptr); }, ERROR_ALREADY_EXISTS},
        {"create without parent", [] { return CreateDirectory("nope\\sub", nullptr); }, ERROR_PATH_NOT_FOUND},
        {"create", [] { return CreateDirectory("out2\\sub", nullptr); }, 0},
        {"remove not empty", [] { return RemoveDirectory("out2"); }, ERROR_DIR_NOT_EMPTY},
        {"remove missing", [] { return RemoveDirectory("nope"); }, ERROR_FILE_NOT_FOUND},
        {"remove a file", [] { return RemoveDirectory("src.txt"); }, ERROR_DIRECTORY},
        {"remove a root", [] { return RemoveDirectory("C:\\"); }, ERROR_ACCESS_DENIED},
        {"remove the current directory", [] { return RemoveDirectory("C:\\WORK"); }, ERROR_SHARING_VIOLATION},
        {"remove", [] { return RemoveDirectory("out2\\SUB"); }, 0},
        {"remove emptied", [] { return RemoveDirectory("out2"); }, 0},
    };
    for (const auto& s : steps) {
        // Cleared so that a step which fails without setting an error is reported, and does not
        // pass on a code left by the step before.
        SetLastError(0);
        BOOL ok = s.call();
        EXPECT_EQ(ok, s.error == 0 ? TRUE : FALSE) << s.what;
        if (s.error) {
            EXPECT_EQ(error(), s.error) << s.what;
        }
    }
    // Everything the steps made must be gone again and the source still there, which also catches
    // a refused step that left something behind.
    EXPECT_EQ(find_all("*"), (Names{".", "..", "src.txt"}));
    EXPECT_EQ(find_all("C:\\wo*"), (Names{"work"}));
}

TEST_F(Files, CopyKeepsAttributesAndLastWriteTime) {
    put("src.txt", "payload");
    HANDLE h = CreateFile("src.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const uint64_t y2k = 125911584000000000ull;
    FILETIME t{static_cast<DWORD>(y2k & 0xFFFFFFFFu), static_cast<DWORD>(y2k >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
    // Comes after the time is set, because a read-only file can no longer be opened for writing.
    ASSERT_TRUE(SetFileAttributes("src.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

    // Across machines too: the target is another machine's administrative share.
    fs::create_directories(host("C/in", "W95"));
    ASSERT_TRUE(CopyFile("src.txt", "\\\\W95\\C$\\in\\Copy.txt", TRUE));
    WIN32_FILE_ATTRIBUTE_DATA d{};
    // Asked for in another spelling than the one it was created with. The copy must carry the
    // source's attributes and its write time of 2000, not the time of copying.
    ASSERT_TRUE(GetFileAttributesEx("\\\\w95\\c$\\IN\\copy.txt", GetFileExInfoStandard, &d));
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(d.ftLastWriteTime.dwLowDateTime, t.dwLowDateTime);
    EXPECT_EQ(d.ftLastWriteTime.dwHighDateTime, t.dwHighDateTime);
    EXPECT_EQ(d.nFileSizeLow, 7u);
    EXPECT_TRUE(on_disk(host("C/in/Copy.txt", "W95")));
    // A read-only copy, as the source was; the caller makes it writable when it wants to.
    EXPECT_FALSE(CopyFile("src.txt", "\\\\W95\\C$\\in\\Copy.txt", FALSE));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributes("\\\\W95\\C$\\in\\Copy.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(CopyFile("src.txt", "\\\\W95\\C$\\in\\Copy.txt", FALSE));
    site.use_machine("W95");
    EXPECT_EQ(get("C:\\IN\\COPY.TXT"), "payload");
}

// Two handles go together only if each one's share mode allows the other's access. With W/SR then
// R/SR, the first does share reading, but the second does not share the writing already going on,
// so it fails.
TEST_F(Files, ShareModesBetweenHandles) {
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE,
                SD = FILE_SHARE_DELETE;
    const struct {
        DWORD access1, share1, access2, share2;
        bool second_opens;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, SR, W, SR | SW, false},        // the first does not share writing
        {R, SR | SW, W, SR | SW, true},
        {W, SR, R, SR, false},             // the second does not let the first write
        {W, SR | SW, R, SR | SW, true},
        {R | W, 0, R, SR | SW | SD, false},
        {0, 0, R | W, 0, true},            // an open for attributes only takes no part
        {R, SR | SW | SD, 0, 0, true},
        {DELETE, SR, R, SR, false},        // the second does not share deleting
        {DELETE, SR, R, SR | SD, true},
    };
    put("s.txt", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.access1) + "/" + std::to_string(c.share1) + " then " + std::to_string(c.access2) +
                     "/" + std::to_string(c.share2));
        HANDLE a = CreateFile("s.txt", c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        // The other spelling must lead to the same file, or no conflict would be seen.
        HANDLE b = CreateFile("S.TXT", c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
        if (c.second_opens) {
            EXPECT_NE(b, INVALID_HANDLE_VALUE);
        } else {
            EXPECT_EQ(b, INVALID_HANDLE_VALUE);
            EXPECT_EQ(error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
        CloseHandle(a);
    }

    // The same file reached by another name (a host path, a share) is the same file.
    HANDLE a = CreateFile("s.txt", R, SR, nullptr, OPEN_EXISTING, 0, nullptr);
    // This second open shares both reading and writing, so the refusal can only come from the
    // first handle, which does not share writing.
    EXPECT_EQ(CreateFile(host("C/work/s.txt").c_str(), W, SR | SW, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(CreateFile("\\\\nt1\\c$\\work\\s.txt", W, SR | SW, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Files in use are not deleted, moved or copied over; the source of a copy must not be written.
    put("other.txt", "y");
    EXPECT_FALSE(DeleteFile("s.txt"));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFile("s.txt", "t.txt"));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(CopyFile("other.txt", "s.txt", FALSE));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(CopyFile("s.txt", "copy.txt", FALSE));  // reading it alongside is fine
    CloseHandle(a);
    // Now the open handle is a writer. It shares reading, yet the copy is refused, because
    // CopyFile does not accept a source that may change under it.
    a = CreateFile("s.txt", W, SR | SW, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(CopyFile("s.txt", "copy.txt", FALSE));
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(a);

    // Opened with FILE_SHARE_DELETE it may go while open; closed, everything is allowed again.
    a = CreateFile("s.txt", R, SR | SD, nullptr, OPEN_EXISTING, 0, nullptr);
    // Allowed because the handle shares deleting, which covers moving too. The delete that follows
    // uses the new name while the handle is still open.
    EXPECT_TRUE(MoveFile("s.txt", "t.txt"));
    EXPECT_TRUE(DeleteFile("t.txt"));
    CloseHandle(a);
    a = CreateFile("other.txt", R, SR, nullptr, OPEN_EXISTING, 0, nullptr);
    CloseHandle(a);
    // Asks for both accesses and shares nothing, so it succeeds only if the handle closed just
    // before no longer counts.
    HANDLE x = CreateFile("other.txt", R | W, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(x, INVALID_HANDLE_VALUE);
    CloseHandle(x);
    EXPECT_TRUE(DeleteFile("other.txt"));
}

// GetTempPath returns the length without the terminator when the path fits, and the size needed
// when it does not. Zero and a too large result become "<N>", so a failed call shows up in the
// comparison.
std::string temp_path() {
    char buf[MAX_PATH];
    DWORD n = GetTempPath(sizeof buf, buf);
    return n && n < sizeof buf ? std::string(buf, n) : "<" + std::to_string(n) + ">";
}

TEST_F(Files, TempPathFromTheEnvironmentElseBesideTheWindowsFolder) {
    // Both must go first, since a value inherited from the shell that runs the tests would take
    // the place of each machine's default.
    unsetenv("TMP");
    unsetenv("TEMP");
    EXPECT_EQ(temp_path(), "C:\\TEMP\\");
    site.use_machine("W95");
    EXPECT_EQ(temp_path(), "C:\\TEMP\\");
    site.use_machine("NW1");
    EXPECT_EQ(temp_path(), "SYS:\\TEMP\\");
    site.use_machine("UX1");
    EXPECT_EQ(temp_path(), "/tmp/");

    site.use_machine("NT1");
    // The result is normalized: upper-case drive letter, backslashes, and one at the end.
    setenv("TEMP", "d:/t", 1);
    EXPECT_EQ(temp_path(), "D:\\t\\");
    setenv("TMP", "tmp\\..\\scratch", 1);  // relative: against the current directory, C:\work
    EXPECT_EQ(temp_path(), "C:\\work\\scratch\\");
    // The root already ends in a backslash, so none is added.
    setenv("TMP", "C:\\", 1);
    EXPECT_EQ(temp_path(), "C:\\");
    char small[3];
    // "C:\" is three characters and needs a fourth byte for the terminator, so a buffer of three
    // is too small and the needed size comes back.
    EXPECT_EQ(GetTempPath(sizeof small, small), 4u);
    // The environment belongs to the whole process, not to the fixture, so these values would
    // otherwise reach tests that run later.
    unsetenv("TMP");
    unsetenv("TEMP");
}

}  // namespace
