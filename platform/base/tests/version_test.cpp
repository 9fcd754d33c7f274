// File versions read from files without loading them: a built shared object, a built program, a
// language library; and the answers for files without a version block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/errors.h"
#include "base/module.h"
#include "base/version.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// Checks reading version information from files on disk: each test asks for the block's size,
// fills a buffer of that size and looks values up in it by path. One parameterised test runs the
// same checks over three kinds of built file, and two plain tests cover a second string block and
// files that must be refused. The shared fixture creates a temporary site and points
// RWD_MODULE_DIRS at the test modules before each body runs. The pointers that VerQueryValue
// returns lead into the caller's block, so the block must outlive them.
const fs::path kTestModules = RWD_TEST_MODULE_DIR;

// Versions are packed two 16-bit parts to a DWORD: file_ms 0x00010002 with file_ls 0x00030004 is
// version 1.2.3.4.
struct VersionCase {
    const char* what;
    fs::path file;
    DWORD file_ms, file_ls, product_ms, product_ls, flags, type;
    const char* description;      // \StringFileInfo\040904B0\FileDescription
    // The low word is the language and the high word the code page, so 0x04B00409 belongs to
    // string block 040904B0. Empty means that the file has no Translation value at all.
    std::vector<DWORD> languages;  // \VarFileInfo\Translation
};

// GoogleTest finds this by argument type and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.what; }

class VersionTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironmentVariable("RWD_MODULE_DIRS", kTestModules.c_str()); }
    TempSite site_{{"CONSOLE", Kind::WinNT}};
};

class VersionBlockTest : public VersionTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionBlockTest, ReadFromTheFileWithoutLoadingIt) {
    const VersionCase& c = GetParam();
    // Starts non-zero so that the check for 0 proves the call wrote it.
    DWORD handle = 99;
    DWORD size = GetFileVersionInfoSize(c.file.c_str(), &handle);
    // Must stop the test here: with a size of 0, the size - 1 further down would wrap to a huge
    // buffer.
    ASSERT_GT(size, 0u) << GetLastError();
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfo(c.file.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionMS, c.file_ms);
    EXPECT_EQ(fixed->dwFileVersionLS, c.file_ls);
    EXPECT_EQ(fixed->dwProductVersionMS, c.product_ms);
    EXPECT_EQ(fixed->dwProductVersionLS, c.product_ls);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, c.flags);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, c.type);

    // The second spelling changes the case of all three path parts, so neither block, table nor
    // value names may be compared case-sensitively.
    for (const char* path : {"\\StringFileInfo\\040904B0\\FileDescription", "\\stringfileinfo\\040904b0\\FILEDESCRIPTION"}) {
        const char* text = nullptr;
        ASSERT_TRUE(VerQueryValue(block.data(), path, reinterpret_cast<LPVOID*>(const_cast<char**>(&text)), &len)) << path;
        EXPECT_STREQ(text, c.description);
        // "Fixture module" has 14 characters, so len is 15.
        EXPECT_EQ(len, std::strlen(c.description) + 1);  // characters with the terminator
    }
    DWORD* pairs = nullptr;
    if (c.languages.empty()) {
        EXPECT_FALSE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&pairs), &len));
    } else {
        ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&pairs), &len));
        // Here len counts bytes, not entries: two language pairs give 8.
        ASSERT_EQ(len, c.languages.size() * 4);
        EXPECT_EQ(std::vector<DWORD>(pairs, pairs + c.languages.size()), c.languages);
    }
    // Cleared because the Translation lookup above may have failed and left its own error behind.
    SetLastError(0);
    EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo\\040904B0\\NoSuchValue", reinterpret_cast<LPVOID*>(&pairs), &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

    // Read, not loaded: the loader has no record of it.
    EXPECT_EQ(GetModuleHandle(c.file.c_str()), nullptr);
    // One byte too short and filled with a pattern: the last comparison shows that a refused call
    // writes nothing, not even the part that would fit.
    std::vector<BYTE> small(size - 1, 0xAA);
    SetLastError(0);
    EXPECT_FALSE(GetFileVersionInfo(c.file.c_str(), 0, size - 1, small.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small, std::vector<BYTE>(size - 1, 0xAA));
}

// The lambda turns each case's name into the test's suffix, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, VersionBlockTest,
    ::testing::Values(VersionCase{"shared_object", kTestModules / "resmod.so", 0x00010002, 0x00030004, 0x00050006, 0,
                                  VS_FF_PRERELEASE | VS_FF_DEBUG, VFT_DLL, "Fixture module",
                                  {0x04B00409, 0x04E40407}},
                      VersionCase{"program", kTestModules / "locale_probe", 0x00030001, 0x00000007, 0x00030001,
                                  0x00000007, 0, VFT_APP, "Locale probe", {0x04B00409}},
                      VersionCase{"language_library", kTestModules / "lrc" / "EnuResPack.LRC", 0x00020000, 0x00000001,
                                  0x00020000, 0x00000001, 0, VFT_UNKNOWN, "English texts", {}}),
    [](const auto& info) { return std::string(info.param.what); });

// One file can carry a string block per language; 040704E4 matches the second pair, 0x04E40407,
// listed for resmod.so above.
TEST_F(VersionTest, OtherLanguagesStringBlock) {
    fs::path file = kTestModules / "resmod.so";
    // The handle is optional. A failed size query gives an empty vector, which the next line
    // catches.
    std::vector<BYTE> block(GetFileVersionInfoSize(file.c_str(), nullptr));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfo(file.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    const char* text = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\StringFileInfo\\040704E4\\FileDescription",
                              reinterpret_cast<LPVOID*>(const_cast<char**>(&text)), &len));
    EXPECT_STREQ(text, "Testmodul");
    ASSERT_TRUE(VerQueryValue(block.data(), "\\StringFileInfo\\040904B0\\CompanyName",
                              reinterpret_cast<LPVOID*>(const_cast<char**>(&text)), &len));
    EXPECT_STREQ(text, "Orvik");
}

TEST_F(VersionTest, FilesWithoutAVersionBlockAnswerFalse) {
    fs::path dir = site_.dir() / "files";
    fs::create_directories(dir);
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before it is read back.
    std::ofstream(dir / "readme.txt") << "plain text, no version\n";
    {
        std::ifstream in(kTestModules / "resmod.so", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Cut after the ELF header: the section headers are gone.
        std::ofstream(dir / "header_only.so", std::ios::binary) << all.substr(0, 64);
        // A sound ELF file whose resource set is damaged (an unknown format version).
        size_t set = all.find("RWRC");
        // Without this stop, npos + 4 would wrap to 3 and the write would hit the ELF
        // identification instead of the resource set.
        ASSERT_NE(set, std::string::npos);
        all[set + 4] = 9;
        std::ofstream(dir / "damaged.so", std::ios::binary) << all;
    }
    struct Case {
        fs::path file;
        DWORD error;
    };
    const Case cases[] = {
        {dir / "readme.txt", ERROR_RESOURCE_DATA_NOT_FOUND},
        {kTestModules / "probe.so", ERROR_RESOURCE_DATA_NOT_FOUND},  // built without resources
        {kTestModules / "lrc" / "DEURESPACK.LRC", ERROR_RESOURCE_TYPE_NOT_FOUND},  // resources, no version
        {dir / "header_only.so", ERROR_BAD_EXE_FORMAT},
        {dir / "damaged.so", ERROR_BAD_EXE_FORMAT},
        {dir / "missing.so", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        // Reset for each file, so a handle of 0 shows that failing calls clear it too.
        DWORD handle = 5;
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSize(c.file.c_str(), &handle), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(handle, 0u);
        // Large enough that the failure comes from the file itself and not from the buffer size.
        BYTE buf[256];
        SetLastError(0);
        EXPECT_FALSE(GetFileVersionInfo(c.file.c_str(), 0, sizeof buf, buf));
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSize(nullptr, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
