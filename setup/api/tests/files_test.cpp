// Copy Files, Applications Launch and Install/Remove Mif through TU_InstallComponent on one NT
// machine, the file functions, and a restart that carries out the scheduled copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/win32.h"
#include "registry/move_file.h"
#include "registry/registry.h"
#include "services/restart.h"
#include "setup/tu_api.h"
#include "site/testing/temp_site.h"

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, so a
// caller cannot tell a missing file from an empty one; the wait for out.txt below builds on that.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives every test a fresh NT machine with a payload folder, an installed folder and a registry
// value that points to it. The tests reach the module by export name, as a setup program would,
// and look at the result through the host's file system under c_.
class Files : public ::testing::Test {
protected:
    Files() : site_({{"NT1", Kind::WinNT}}) {
        c_ = site_.machine("NT1").fs() / "C";
        fs::create_directories(c_ / "Payload");
        fs::create_directories(c_ / "RWD");
        fs::create_directories(c_ / "Program Files" / "Rec");
        // Each payload file holds "new " and its own name, so a destination's content tells which
        // source it came from.
        for (const char* f : {"A.dll", "b.txt", "v.dll", "comp.mif"}) std::ofstream(c_ / "Payload" / f) << "new " << f;
        std::ofstream(c_ / "RWD" / "v.dll") << "old v.dll";
        std::ofstream(c_ / "RWD" / "old.txt") << "old";
        const fs::path rec = c_ / "Program Files" / "Rec" / "rec.exe";
        // The program writes its own path and its first two arguments to out.txt in its working
        // directory. Finding that file beside rec.exe therefore also shows which directory it was
        // started in.
        std::ofstream(rec) << "#!/bin/sh\necho \"$0|$1|$2\" > out.txt\n";
        // A file written by ofstream has no execute permission, and without it the launch could
        // not run the script.
        fs::permissions(rec, fs::perms::owner_all);
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        // The size 7 is the six characters of C:\RWD plus the terminating NUL.
        RegSetValueEx(k, "RWDRootPath", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\RWD"), 7);
        RegCloseKey(k);
        ::setenv("RWDPROG", "C:\\Program Files\\Rec", 1);
        ::setenv("WIN32DMIPATH", "C:\\DMI", 1);
        fs::create_directories(c_ / "DMI");
        module_ = LoadLibrary(RWD_TU_API_PATH);
        EXPECT_NE(module_, nullptr);
    }
    // The module stays loaded: its boxes bring in the window system, whose state lives for the process.
    ~Files() override = default;
    // F has to repeat the exported function's signature exactly, since the cast through void*
    // leaves nothing for the compiler to check.
    template <class F>
    F fn(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    // Replaces CiSetup.ini on every call, so a test can run several scripts in turn. The stream is
    // a temporary that closes at the end of its statement, which puts the text on disk before the
    // module reads it. The result is 0 for success and 256 for a refused script.
    DWORD install(const std::string& text, const char* section) {
        std::ofstream(c_ / "Payload" / "CiSetup.ini", std::ios::binary | std::ios::trunc) << text;
        return fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_InstallComponent")("C:\\Payload", "C:\\Payload\\CiSetup.ini", section);
    }
    TempSite site_;
    fs::path c_;
    HMODULE module_ = nullptr;
};

TEST_F(Files, CopiesLaunchesAndMifsOfAScript) {
    // The section is asked for as "copy files" while the header reads [Copy Files], and the script
    // names a.dll while the payload stores A.dll. Neither difference in case may matter.
    ASSERT_EQ(install("[Copy Files]\n"
                      "CopyFile, a.dll, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, bin\n"
                      "CopyRename, b.txt, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, sub, c.txt\n"
                      "CopyOnReboot, v.dll, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, \n"
                      "DeleteFile, old.txt, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, \n",
                      "copy files"),
              0u);
    EXPECT_EQ(slurp(c_ / "RWD" / "bin" / "A.dll"), "new A.dll");  // under its name as stored
    EXPECT_EQ(slurp(c_ / "RWD" / "sub" / "c.txt"), "new b.txt");
    EXPECT_FALSE(fs::exists(c_ / "RWD" / "old.txt"));
    EXPECT_EQ(slurp(c_ / "RWD" / "v.dll"), "old v.dll");  // until the restart
    // The restart is what carries out the copy that CopyOnReboot scheduled; until then the old
    // v.dll must stay in place.
    ASSERT_EQ(rwd::services::restart_machine(site_.machine("NT1")).ok, true);
    EXPECT_EQ(slurp(c_ / "RWD" / "v.dll"), "new v.dll");

    // A path that leaves its base folder: refused before anything is copied.
    EXPECT_EQ(install("[Copy Files]\nCopyFile, a.dll, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, new\n"
                      "CopyFile, ..\\..\\..\\etc\\x, REG, SOFTWARE\\Orvik\\Rackwarden, RWDRootPath, \n",
                      "Copy Files"),
              256u);
    // The first line of the refused script was valid on its own. Its folder is missing because the
    // bad second line stops the whole script before any work starts.
    EXPECT_FALSE(fs::exists(c_ / "RWD" / "new"));

    // The program path with a blank survives, quoted; the arguments as written.
    ASSERT_EQ(install("[Applications Launch]\nnew, ENV, RWDPROG, , rec.exe, alpha beta, true\n", "Applications Launch"), 0u);
    // Nothing signals this event, so waiting on it is simply a 20 ms pause.
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The launched program runs on its own, so its output is polled for, at most 3000 times 20 ms,
    // or 60 s. On a timeout argv stays empty and the checks below fail.
    for (int i = 0; i < 3000 && slurp(c_ / "Program Files" / "Rec" / "out.txt").empty(); ++i) WaitForSingleObject(never, 20);
    CloseHandle(never);
    const std::string argv = slurp(c_ / "Program Files" / "Rec" / "out.txt");
    EXPECT_NE(argv.find("Program Files"), std::string::npos) << argv;
    // The two words must arrive as separate arguments; passed on as one they would read "|alpha
    // beta|".
    EXPECT_NE(argv.find("|alpha|beta"), std::string::npos) << argv;
    EXPECT_EQ(install("[Applications Launch]\nold, ENV, RWDPROG, , rec.exe, , TRUE\n", "Applications Launch"), 256u);

    // With no DMI provider on the machine, a MIF is copied into the DMI folder and a removal succeeds.
    ASSERT_EQ(install("[Install/Remove Mif]\nInstallMif, Comp, comp.mif\nRemoveComponent, Comp, comp.mif\n",
                      "Install/Remove Mif"),
              0u);
    // The file goes into the mifs folder below WIN32DMIPATH. It is still there although the
    // script's second line removed the component.
    EXPECT_EQ(slurp(c_ / "DMI" / "mifs" / "comp.mif"), "new comp.mif");
}

TEST_F(Files, FileFunctions) {
    // Answers whether the second version is newer than the first; equal versions give FALSE.
    auto newer = fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_IsFileVerNewer");
    struct Case {
        const char *a, *b;
        BOOL newer;
    } cases[] = {{"1.2", "1.10", TRUE}, {"1.2", "1.2", FALSE}, {"1.2", "1.1.5", FALSE},
                 {"1.1.5", "1.2", TRUE}, {"4.0.1.2", "4.0.1.1", FALSE}, {"1.2", "1.2.0.1", TRUE}};
    for (const Case& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " / " << c.b;

    // A destination that cannot be overwritten goes aside as ".rwd" and the copy is tried again.
    auto copy = fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_CopyFile");
    std::ofstream(c_ / "RWD" / "locked.dll") << "old";
    ASSERT_TRUE(SetFileAttributes("C:\\RWD\\locked.dll", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(copy("C:\\Payload\\A.dll", "C:\\RWD\\locked.dll"));
    EXPECT_EQ(slurp(c_ / "RWD" / "locked.dll"), "new A.dll");
    // The old file's extension is replaced, not extended: locked.dll becomes locked.rwd.
    EXPECT_EQ(slurp(c_ / "RWD" / "locked.rwd"), "old");
    // A missing source changes nothing.
    EXPECT_FALSE(copy("C:\\Payload\\missing.dll", "C:\\RWD\\locked.dll"));
    EXPECT_EQ(slurp(c_ / "RWD" / "locked.dll"), "new A.dll");

    auto copy_a = fn<BOOL (*)(LPCSTR, LPCSTR, BOOL)>("TU_CopyAFile");
    ASSERT_TRUE(SetFileAttributes("C:\\Payload\\b.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(copy_a("C:\\Payload\\b.txt", "C:\\RWD\\b.txt", TRUE));
    EXPECT_EQ(GetFileAttributes("C:\\RWD\\b.txt") & FILE_ATTRIBUTE_READONLY, 0u);  // a writable copy
    // With TRUE as the third argument an existing destination is refused, so the same call fails
    // the second time.
    EXPECT_FALSE(copy_a("C:\\Payload\\b.txt", "C:\\RWD\\b.txt", TRUE));

    // The functions that fill this buffer are given no size, so it must have the full
    // TU_TEXT_CAPACITY.
    char out[TU_TEXT_CAPACITY];
    ASSERT_TRUE(SetCurrentDirectory("C:\\RWD"));
    // The result is the length without the terminating NUL.
    EXPECT_EQ(fn<DWORD (*)(LPSTR)>("TU_GetCurrentDir")(out), 6u);
    EXPECT_STREQ(out, "C:\\RWD");
    // A.dll holds nothing but the text "new A.dll", so there is no version block to read.
    EXPECT_FALSE(fn<BOOL (*)(LPCSTR, LPSTR)>("TU_GetFileVer")("C:\\Payload\\A.dll", out));
    fs::copy_file(RWD_TU_API_PATH, c_ / "RWD" / "TU_Api.dll");  // a module with a version block
    ASSERT_TRUE(fn<BOOL (*)(LPCSTR, LPSTR)>("TU_GetFileVer")("C:\\RWD\\TU_Api.dll", out));
    // This is the version built into the module under test, so the two have to change together.
    EXPECT_STREQ(out, "1.6.0.2");
}

}  // namespace

namespace {

TEST_F(Files, TreesAndConsolesOfAScript) {
    fs::create_directories(c_ / "Tree" / "One" / "Two");
    std::ofstream(c_ / "Tree" / "top.txt") << "t";
    std::ofstream(c_ / "Tree" / "One" / "Two" / "deep.txt") << "d";
    fs::create_directories(c_ / "Copy");
    EXPECT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, int)>("TU_CopyDirectory")("C:\\Tree", "C:\\Copy", 0), 0u);
    EXPECT_EQ(slurp(c_ / "Copy" / "One" / "Two" / "deep.txt"), "d");
    EXPECT_EQ(slurp(c_ / "Copy" / "top.txt"), "t");

    // The results run the other way from TU_CopyDirectory: 1 means the tree was deleted and 0 that
    // it was not, which includes a tree that does not exist.
    auto del = fn<DWORD (*)(LPCSTR, BOOL)>("TU_DeleteTree");
    ASSERT_TRUE(SetFileAttributes("C:\\Copy\\One\\Two\\deep.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(del("C:\\Copy", TRUE), 0u);  // a read-only file stops it
    // Only the read-only file is checked. The test leaves open whether top.txt outlived the failed
    // call.
    EXPECT_TRUE(fs::exists(c_ / "Copy" / "One" / "Two" / "deep.txt"));
    ASSERT_TRUE(SetFileAttributes("C:\\Copy\\One\\Two\\deep.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(del("C:\\Copy", TRUE), 1u);
    EXPECT_FALSE(fs::exists(c_ / "Copy"));
    EXPECT_EQ(del("C:\\Copy", TRUE), 0u);

    // Only Console One counts as installed, because the fixture created its registry key. Console
    // Two names a variable that is expected to be unset, and Console Three a kind of lookup that
    // is neither REG nor ENV.
    std::ofstream(c_ / "Payload" / "Emc.ini") << "[EMC Consoles]\nConsole One, REG, SOFTWARE\\Orvik\\Rackwarden\n"
                                                 "Console Two, ENV, NOSUCHVARIABLE\nConsole Three, OTHER, x\n";
    char out[TU_TEXT_CAPACITY];
    ASSERT_TRUE(fn<BOOL (*)(LPCSTR, LPCSTR, LPSTR)>("TU_GetInstalledEmc")(nullptr, "C:\\Payload\\Emc.ini", out));
    EXPECT_STREQ(out, "Console One");
    EXPECT_TRUE(fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_IsAnyEmcPresent")("", "C:\\Payload\\Emc.ini"));
    EXPECT_FALSE(fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_IsAnyEmcPresent")("", "C:\\Payload\\None.ini"));
    // With a null machine the key is read from the local registry, where the fixture stored
    // RWDRootPath.
    ASSERT_TRUE(fn<BOOL (*)(LPCSTR, LPCSTR, LPSTR)>("TU_GetRwdInstallRoot")(nullptr, "SOFTWARE\\Orvik\\Rackwarden", out));
    EXPECT_STREQ(out, "C:\\RWD");
    EXPECT_FALSE(fn<BOOL (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_LocalLaunchEXE")("nothere.exe", "C:\\Payload", ""));
}

}  // namespace
