// Owner-only store modes: made so, and tightened (never loosened) when a store exists already.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/store_modes.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(StoreModes, MadeOwnerOnlyAndTightenedNeverLoosened) {
    const fs::path dir = fs::temp_directory_path() / ("rwd-store-modes-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "new");
    ::chmod((dir / "new").c_str(), 0755);
    ASSERT_TRUE(rwd::base::tighten_store(dir / "new" / "store.db"));
    EXPECT_EQ(mode_of(dir / "new"), 0700u);
    EXPECT_EQ(mode_of(dir / "new" / "store.db"), 0600u);

    // An older site's store: readable by everyone, with its side files; one file already tighter.
    fs::create_directories(dir / "old");
    ::chmod((dir / "old").c_str(), 0755);
    for (const char* f : {"store.db", "store.db-wal", "store.db-shm"}) {
        std::ofstream(dir / "old" / f) << "x";
        ::chmod((dir / "old" / f).c_str(), 0644);
    }
    std::ofstream(dir / "old" / "store.db-journal") << "x";
    ::chmod((dir / "old" / "store.db-journal").c_str(), 0400);
    ASSERT_TRUE(rwd::base::tighten_store(dir / "old" / "store.db"));
    EXPECT_EQ(mode_of(dir / "old"), 0700u);
    for (const char* f : {"store.db", "store.db-wal", "store.db-shm"}) EXPECT_EQ(mode_of(dir / "old" / f), 0600u) << f;
    EXPECT_EQ(mode_of(dir / "old" / "store.db-journal"), 0400u);
    EXPECT_EQ(fs::file_size(dir / "old" / "store.db"), 1u);  // its content untouched

    EXPECT_FALSE(rwd::base::tighten_store(dir / "missing" / "store.db"));
    fs::remove_all(dir);
}

}  // namespace
