// Drive capacities: GetDiskFreeSpaceEx over a drive with a capacity, and writes that would pass it
// (WriteFile writes nothing of that call, CopyFile leaves no partial destination).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "site/testing/temp_site.h"

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

uint64_t free_of(const char* dir) {
    ULARGE_INTEGER avail{}, total{}, free{};
    EXPECT_TRUE(GetDiskFreeSpaceEx(dir, &avail, &total, &free)) << dir << " " << GetLastError();
    EXPECT_EQ(avail.QuadPart, free.QuadPart);
    return free.QuadPart;
}

TEST(DriveCapacity, FreeSpaceAndWritesThatWouldPassIt) {
    TempSite site({{"CONSOLE", Kind::WinNT}, {"NW1", Kind::NetWare}, {"UX1", Kind::UnixWare}});
    const fs::path c = site.machine("CONSOLE").fs() / "C";
    std::ofstream(c / "big.bin") << std::string(3000, 'x');
    site.set("CONSOLE", "drive_capacity", "C:4096");
    site.set("NW1", "drive_capacity", "SYS:1000");
    site.set("UX1", "drive_capacity", "/:2000");
    ULARGE_INTEGER total{};
    ASSERT_TRUE(GetDiskFreeSpaceEx("C:\\", nullptr, &total, nullptr));
    EXPECT_EQ(total.QuadPart, 4096u);
    EXPECT_EQ(free_of("C:\\"), 1096u);
    EXPECT_EQ(free_of("\\\\NW1\\SYS\\SYSTEM"), 1000u);
    EXPECT_EQ(free_of("\\\\UX1\\root\\etc"), 2000u);
    EXPECT_GT(free_of("C:\\TEMP"), 0u);

    // WriteFile: within the room it writes, past it nothing of the call.
    HANDLE h = CreateFile("C:\\out.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string block(1000, 'y');
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, block.data(), 1000, &done, nullptr));
    EXPECT_EQ(done, 1000u);
    EXPECT_FALSE(WriteFile(h, block.data(), 1000, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(done, 0u);
    CloseHandle(h);
    EXPECT_EQ(fs::file_size(c / "out.bin"), 1000u);
    EXPECT_EQ(free_of("C:\\"), 96u);

    // CopyFile: a copy that does not fit leaves no partial file; an existing destination stays whole.
    EXPECT_FALSE(CopyFile("C:\\big.bin", "C:\\TEMP\\copy.bin", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_FALSE(fs::exists(c / "TEMP" / "copy.bin"));
    EXPECT_FALSE(CopyFile("C:\\big.bin", "C:\\out.bin", FALSE));
    EXPECT_EQ(fs::file_size(c / "out.bin"), 1000u);
    // Onto a drive without a capacity, or over the same file's room, it goes.
    EXPECT_TRUE(CopyFile("C:\\out.bin", "\\\\UX1\\root\\tmp\\out.bin", FALSE)) << GetLastError();
    EXPECT_EQ(free_of("\\\\UX1\\root"), 1000u);
}

}  // namespace
