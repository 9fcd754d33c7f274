// GetComputerName and GetVersionEx answer from the current machine's settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/sysinfo.h"
#include "site/testing/temp_site.h"

namespace {

using rwd::site::Kind;
using rwd::site::MachineSpec;
using rwd::site::testing::TempSite;

// Builds the machine description that the tests hand to TempSite. The third member stays empty,
// and build and sp stay unset unless given, so those values come from the site. The machine listed
// first is the current one until use_machine or RWD_MACHINE names another.
MachineSpec machine(const char* name, Kind kind, std::optional<uint32_t> build = {},
                    std::optional<std::string> sp = {}) {
    return MachineSpec{name, kind, {}, build, sp};
}

TEST(SysinfoTest, ComputerNameIsTheMachineNameUpperCased) {
    TempSite site{machine("Console-1", Kind::WinNT), machine("other", Kind::Win9x)};
    char buf[MAX_COMPUTERNAME_LENGTH + 1];
    // The size goes in as capacity with the terminator and comes back as length without it, 9 for
    // "CONSOLE-1".
    DWORD size = sizeof buf;
    ASSERT_TRUE(GetComputerName(buf, &size));
    EXPECT_STREQ(buf, "CONSOLE-1");
    EXPECT_EQ(size, 9u);

    // The machine was declared as "other", so this also needs its name to be found without regard
    // to case.
    site.use_machine("OTHER");
    size = sizeof buf;
    ASSERT_TRUE(GetComputerName(buf, &size));
    EXPECT_STREQ(buf, "OTHER");

    size = 5;  // "OTHER" needs 6 with its terminator
    SetLastError(0);
    EXPECT_FALSE(GetComputerName(buf, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    // On failure the size is the capacity needed, 5 characters plus the terminator, not the length
    // that success reports.
    EXPECT_EQ(size, 6u);
    EXPECT_FALSE(GetComputerName(buf, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SysinfoTest, VersionOfAWindowsNtMachine) {
    TempSite site{machine("NT4", Kind::WinNT, 1381, "Service Pack 6")};
    OSVERSIONINFO info;
    // The filler exposes a field or string terminator that the call leaves unwritten. The size
    // must be set after it, or it would be overwritten.
    std::memset(&info, 0x5A, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionEx(&info));
    // The spec gives no version numbers, so the expected major and minor are read back from the
    // site.
    rwd::site::Machine m = site.machine("NT4");
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(info.dwMajorVersion, m.major);
    EXPECT_EQ(info.dwMinorVersion, m.minor);
    EXPECT_EQ(info.dwBuildNumber, 1381u);
    EXPECT_STREQ(info.szCSDVersion, "Service Pack 6");
}

TEST(SysinfoTest, VersionOfAWindows9xMachineCarriesTheVersionInTheBuildNumber) {
    TempSite site{machine("W98", Kind::Win9x, 1998)};
    rwd::site::Machine m = site.machine("W98");
    OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionEx(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
    EXPECT_EQ(info.dwMajorVersion, m.major);
    EXPECT_EQ(info.dwMinorVersion, m.minor);
    // The build number packs three values: the build in the low word, major and minor in the two
    // bytes above. With major 4, minor 10 and build 1998 it would be 0x040A07CE.
    EXPECT_EQ(LOWORD(info.dwBuildNumber), 1998);
    EXPECT_EQ(HIBYTE(HIWORD(info.dwBuildNumber)), m.major);
    EXPECT_EQ(LOBYTE(HIWORD(info.dwBuildNumber)), m.minor);
    EXPECT_STREQ(info.szCSDVersion, m.service_pack.c_str());
}

TEST(SysinfoTest, VersionRefusesAWrongSizeAndMachinesWithoutWindows) {
    TempSite site{machine("NT4", Kind::WinNT), machine("UW7", Kind::UnixWare)};
    OSVERSIONINFO info{};
    // Being one byte short is enough for refusal, and the last error is cleared each round so that
    // each size must set it anew.
    for (DWORD size : {0u, 156u, static_cast<DWORD>(sizeof info) - 1}) {
        info.dwOSVersionInfoSize = size;
        SetLastError(0);
        EXPECT_FALSE(GetVersionEx(&info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
    site.use_machine("UW7");
    // The size is now right, so the refusal can only come from the kind of machine.
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_FALSE(GetVersionEx(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(SysinfoTest, NoSiteMeansABadEnvironment) {
    TempSite site{machine("NT4", Kind::WinNT)};
    // Set after the site exists, so that the site is sound and only the chosen machine is unknown
    // to it.
    setenv("RWD_MACHINE", "NOSUCHBOX", 1);
    char buf[16];
    DWORD size = sizeof buf;
    SetLastError(0);
    EXPECT_FALSE(GetComputerName(buf, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ENVIRONMENT));
    OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_FALSE(GetVersionEx(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ENVIRONMENT));
}

}  // namespace
