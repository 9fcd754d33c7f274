// The test controls module installed on a machine and registered with regsvr run as a process: the
// control, property-page and type-library keys it writes, creation by program identifier (any case)
// from the registry, the module unloaded once its controls are gone, and unregistration giving the
// registry back as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "base/module.h"
#include "com/activation.h"
#include "modules/test_control.h"
#include "registry/regedit4.h"
#include "site/testing/temp_site.h"

// Handed to posix_spawn, so the child sees this process's environment as it stands at the moment
// of the spawn.
extern char** environ;

namespace {

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// alike to the caller.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns the child's exit code, or -1 when it could not be started or was ended by a signal. The
// arguments come by value because argv needs writable char pointers; they point into path and
// args, which live until the return.
int regsvr(const std::filesystem::path& dir, std::vector<std::string> args, std::string* out) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/regsvr";
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto o = dir / "regsvr.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The file actions run in order in the child: the first open empties the file, and this one
    // must not truncate it again, so both streams land in one file.
    posix_spawn_file_actions_addopen(&fa, 2, o.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // Waiting comes before reading, so the output file is complete when slurp opens it.
    waitpid(pid, &status, 0);
    *out = slurp(o);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed export, such as one of a key that does not exist, gives an empty string. That is why
// comparing with "" below is a test for the key's presence.
std::string dump(const std::string& path) {
    std::vector<rwd::registry::Regedit4Key> keys;
    if (rwd::registry::export_regedit4(nullptr, path, &keys) != ERROR_SUCCESS) return "";
    return rwd::registry::format_regedit4(keys);
}

TEST(ControlRegistration, RegsvrWritesTheControlKeysAndUnregisteringGivesTheRegistryBack) {
    rwd::site::testing::TempSite site{{"LOCAL", rwd::site::Kind::WinNT}};
    std::filesystem::path modules = site.machine("LOCAL").modules();
    std::filesystem::create_directories(modules);
    std::filesystem::copy_file(std::filesystem::path(RWD_TEST_MODULE_DIR) / "AfxTestCtl.so", modules / "AfxTestCtl.so");
    const std::string module = (modules / "AfxTestCtl.so").string();
    const std::string classes = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
    // Made before the first dump so that the folders stand in both dumps; the final comparison
    // then does not depend on whether unregistering removes an empty folder.
    for (const char* k : {"CLSID", "Interface", "TypeLib"}) {  // the folders registration fills
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\") + k).c_str(), 0, nullptr, 0,
                                 KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    const std::string before = dump(classes);

    std::string out;
    // The module is asked for by its .dll name although the file copied above ends in .so; the
    // bitmap line expected below carries the real .so path.
    ASSERT_EQ(regsvr(site.dir(), {"AfxTestCtl.dll"}, &out), 0) << out;
    const std::string first = dump("HKEY_CLASSES_ROOT\\CLSID\\{6A1E0C20-2B3D-4C11-9A02-0000000000B1}");
    // 131473 is 0x20191: the OLEMISC bits for site first (0x20000), activate when visible (0x100),
    // inside out (0x80), no linking inside (0x10) and recompose on resize (0x1).
    const std::vector<std::string> lines{
             "@=\"AfxTestCtl First Control\"",
             "[HKEY_CLASSES_ROOT\\CLSID\\{6A1E0C20-2B3D-4C11-9A02-0000000000B1}\\Control]",
             "[HKEY_CLASSES_ROOT\\CLSID\\{6A1E0C20-2B3D-4C11-9A02-0000000000B1}\\MiscStatus]\n@=\"131473\"",
             "@=\"AfxTestCtl.First.1\"",
             "@=\"" + module + ", 203\"",
             "\"ThreadingModel\"=\"Apartment\"",
             "[HKEY_CLASSES_ROOT\\CLSID\\{6A1E0C20-2B3D-4C11-9A02-0000000000B1}\\TypeLib]\n@=\"{6A1E0C20-2B3D-4C11-9A02-0000000000A0}\"",
             "[HKEY_CLASSES_ROOT\\CLSID\\{6A1E0C20-2B3D-4C11-9A02-0000000000B1}\\Version]\n@=\"1.0\"",
         };
    // Each entry is looked for on its own, so their order is free. An entry holding a newline also
    // pins the value to directly follow its key's header.
    for (const std::string& line : lines)
        EXPECT_NE(first.find(line), std::string::npos) << line << "\nin\n" << first;
    EXPECT_EQ(first.find("Insertable"), std::string::npos);
    EXPECT_NE(dump("HKEY_CLASSES_ROOT\\CLSID\\{6A1E0C20-2B3D-4C11-9A02-0000000000B2}\\MiscStatus").find("@=\"0\""),
              std::string::npos);
    // 132241 is 0x20491: compared with the first control, invisible at run time (0x400) takes the
    // place of activate when visible (0x100).
    EXPECT_NE(dump("HKEY_CLASSES_ROOT\\CLSID\\{6A1E0C20-2B3D-4C11-9A02-0000000000B3}\\MiscStatus").find("@=\"132241\""),
              std::string::npos);
    EXPECT_NE(dump("HKEY_CLASSES_ROOT\\CLSID\\{6A1E0C20-2B3D-4C11-9A02-0000000000C1}").find("AfxTestCtl Property Page"),
              std::string::npos);
    EXPECT_NE(dump("HKEY_CLASSES_ROOT\\TypeLib\\{6A1E0C20-2B3D-4C11-9A02-0000000000A0}"), "");
    EXPECT_FALSE(GetModuleHandle(module.c_str())) << "registration ran in regsvr's process";

    // Created by program identifier, without case, from the registry; unloaded once released.
    ASSERT_TRUE(AfxOleInit());
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"afxtestctl.FIRST.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AfxTestCtlFirst);
    IUnknown* obj = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&obj)), S_OK);
    EXPECT_TRUE(GetModuleHandle(module.c_str()));
    // Asks for unloading while the object is still held, then again after its release; only the
    // second call may drop the module.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(GetModuleHandle(module.c_str())) << "a control lives";
    obj->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(GetModuleHandle(module.c_str()));
    AfxOleTerm();

    ASSERT_EQ(regsvr(site.dir(), {"/u", "AfxTestCtl.dll"}, &out), 0) << out;
    // Compares the whole Classes subtree as text, so a key left behind, a key lost or a changed
    // value each fails.
    EXPECT_EQ(dump(classes), before);
}

}  // namespace
