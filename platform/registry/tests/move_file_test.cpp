// MoveFileEx without the delay: a table of moves, each from the same two files, with what the call
// returns and what each name holds afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/path_layer.h"
#include "registry/move_file.h"
#include "site/testing/in_child.h"
#include "site/testing/temp_site.h"

namespace {

using rwd::site::Kind;
using rwd::site::testing::TempSite;
namespace fs = std::filesystem;

constexpr char kMissing[] = "(none)";

std::string contents(const char* name) {
    const auto host = rwd::base::host_path_for(name);
    if (!host || !fs::exists(*host)) return kMissing;
    std::ifstream in(*host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const char* name, const std::string& text) {
    std::ofstream(*rwd::base::host_path_for(name), std::ios::binary) << text;
}

TEST(MoveFileEx, MovesAndReplacesAsTheTableSays) {
    TempSite site{{"LOCAL", Kind::WinNT}};
    site.use_machine("LOCAL");
    ASSERT_TRUE(CreateDirectory("C:\\Work", nullptr));
    const std::string kNew(200000, 'n');  // a file of many blocks replaces one of many blocks
    const std::string kOld(150000, 'o');
    struct Row {
        const char* what;
        bool source, target, read_only_target;
        DWORD flags;
        BOOL result;
        DWORD error;  // when it fails
        const char* source_after;  // "new", "old" or kMissing
        const char* target_after;
    } rows[] = {
        {"replacing an existing file", true, true, false, MOVEFILE_REPLACE_EXISTING, TRUE, 0, kMissing, "new"},
        {"replacing where nothing is", true, false, false, MOVEFILE_REPLACE_EXISTING, TRUE, 0, kMissing, "new"},
        {"moving onto a file without the flag to replace it", true, true, false, 0, FALSE, ERROR_ALREADY_EXISTS, "new", "old"},
        {"replacing a read-only file", true, true, true, MOVEFILE_REPLACE_EXISTING, FALSE, ERROR_ACCESS_DENIED, "new", "old"},
        {"replacing from a missing file", false, true, false, MOVEFILE_REPLACE_EXISTING, FALSE, ERROR_FILE_NOT_FOUND, kMissing, "old"},
    };
    const char *from = "C:\\Work\\list.new", *to = "C:\\Work\\list.ini";
    auto name_of = [&](const std::string& text) { return text == kNew ? "new" : text == kOld ? "old" : text.c_str(); };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetFileAttributes(to, FILE_ATTRIBUTE_NORMAL);
        DeleteFile(from);
        DeleteFile(to);
        if (r.source) put(from, kNew);
        if (r.target) put(to, kOld);
        if (r.read_only_target) {
            ASSERT_TRUE(SetFileAttributes(to, FILE_ATTRIBUTE_READONLY));
        }
        SetLastError(0);
        EXPECT_EQ(MoveFileEx(from, to, r.flags), r.result);
        if (!r.result) {
            EXPECT_EQ(GetLastError(), r.error);
        }
        const std::string source_now = contents(from), target_now = contents(to);
        EXPECT_STREQ(name_of(source_now), r.source_after);
        EXPECT_STREQ(name_of(target_now), r.target_after);
    }
    // Replacing over and over: the name holds each new text in turn, and no other name is left in
    // the folder (the replaced files have none).
    SetFileAttributes(to, FILE_ATTRIBUTE_NORMAL);
    DeleteFile(from);
    for (int i = 0; i < 50; ++i) {
        const std::string text = std::to_string(i) + kNew;
        put(from, text);
        ASSERT_TRUE(MoveFileEx(from, to, MOVEFILE_REPLACE_EXISTING)) << i;
        ASSERT_EQ(contents(to), text) << i;
    }
    const auto folder = rwd::base::host_path_for("C:\\Work");
    ASSERT_TRUE(folder);
    EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 1);
}

// A process forked after the replaced files' thread started (a daemon's start) has no such thread:
// its replaces let go of the replaced file before they return, so none is held open for ever.
TEST(MoveFileEx, AForkedProcessLetsGoOfTheReplacedFileItself) {
    TempSite site{{"LOCAL", Kind::WinNT}};
    site.use_machine("LOCAL");
    ASSERT_TRUE(CreateDirectory("C:\\Work", nullptr));
    const char *from = "C:\\Work\\list.new", *to = "C:\\Work\\list.ini";
    put(to, "old");
    put(from, "new");
    ASSERT_TRUE(MoveFileEx(from, to, MOVEFILE_REPLACE_EXISTING));  // the thread now runs in this process
    auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    EXPECT_TRUE(rwd::site::testing::in_child([&] {
        for (int i = 0; i < 3; ++i) {
            put(from, "newer " + std::to_string(i));
            const auto before = open_descriptors();
            ASSERT_TRUE(MoveFileEx(from, to, MOVEFILE_REPLACE_EXISTING));
            EXPECT_EQ(open_descriptors(), before);
            EXPECT_EQ(contents(to), "newer " + std::to_string(i));
        }
    }));
}

}  // namespace
