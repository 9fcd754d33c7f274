// The module loader: where modules are found, names, DllMain, reference counts, data files,
// GetProcAddress, GetModuleHandle and GetModuleFileName.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/env.h"
#include "base/errors.h"
#include "base/module.h"
#include "base/resource.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// Drives the loader with small probe modules and learns what their DllMain functions did from the
// environment variable RWD_PROBE_LOG, where entries such as "attach;" and "detach;" collect in
// order. ModuleTest gives a test its own temporary site, a scratch folder, an empty log and a
// RWD_MODULE_DIRS that points at the probes; tests of the search itself change that variable
// before they load. Handles are compared for identity, because a file loaded twice as code must
// give the same handle. Loads are paired with FreeLibrary, as reference counts belong to the
// process and would carry over into the next test.
const fs::path kTestModules = RWD_TEST_MODULE_DIR;
const fs::path kStageLib = fs::path(RWD_STAGE_DIR) / "lib";

// An unset variable gives length 0 and so an empty log. When the buffer is too small the call
// returns the size it needs, which is not below sizeof buf and is reported as "<too long>", so a
// cut log is never compared.
std::string log_text() {
    char buf[1024] = {};
    DWORD n = GetEnvironmentVariable("RWD_PROBE_LOG", buf, sizeof buf);
    return n < sizeof buf ? std::string(buf, n) : std::string("<too long>");
}

// Returns an empty string both for a failed call and for a name that fills the buffer, since a
// result equal to the buffer size means the name was cut.
std::string file_name_of(HMODULE h) {
    char buf[4096];
    DWORD n = GetModuleFileName(h, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The cast goes through void* because compilers may warn about a direct cast between unrelated
// function pointer types. A missing export stays null, so callers check the result before calling
// it. F must match the real signature, as nothing verifies it.
template <class F>
F proc(HMODULE h, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h, name)));
}

// By Win32 convention a name pointer with a very small value is an export number and not a string.
// The result must not be read or printed as text.
const char* ordinal(uintptr_t n) { return reinterpret_cast<const char*>(n); }

class ModuleTest : public ::testing::Test {
protected:
    // site_ is a member and so already exists when SetUp runs, which is why its folder can hold
    // the scratch folder.
    void SetUp() override {
        // Host paths are accepted inside the site (and the stage), so scratch files live in the site.
        tmp_ = site_.dir() / "scratch";
        fs::create_directories(tmp_);
        // A null value deletes the variable, so each test starts with an empty log.
        SetEnvironmentVariable("RWD_PROBE_LOG", nullptr);
        SetEnvironmentVariable("RWD_MODULE_DIRS", kTestModules.c_str());
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw, so a file that cannot be removed does not fail
        // the test.
        fs::remove_all(tmp_, ec);
    }
    fs::path tmp_;
    // Every test runs on a machine of its own, so that no real site's modules/ folder takes part.
    TempSite site_{{"CONSOLE", Kind::WinNT}};
};

// ---- Where modules are found ----------------------------------------------------------------------

struct SearchCase {
    const char* what;
    // The two flags say where a copy of the probe is placed. The stage holds its library in any
    // case, so with both false the load still succeeds.
    bool in_override;
    bool in_machine;
    const char* expected;  // "override", "machine" or "stage"
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

// librwd_site.so is a module the stage really holds; the probe copied under that name into the other
// folders shows which folder won.
class SearchOrderTest : public ModuleTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchOrderTest, FirstFolderHoldingTheModuleWins) {
    const SearchCase& c = GetParam();
    fs::path override_dir = tmp_ / "override", empty_dir = tmp_ / "empty";
    fs::create_directories(override_dir);
    fs::create_directories(empty_dir);
    fs::path machine_dir = site_.machine("CONSOLE").modules();
    // The folder is created even when nothing is copied into it, so a machine folder that exists
    // but lacks the module is covered as well.
    fs::create_directories(machine_dir);
    if (c.in_override) fs::copy_file(kTestModules / "probe.so", override_dir / "librwd_site.so");
    if (c.in_machine) fs::copy_file(kTestModules / "probe.so", machine_dir / "librwd_site.so");
    // An empty folder first and a relative entry (never used) around the override folder.
    std::string dirs = empty_dir.string() + ":.:" + override_dir.string() + ":";
    // The list also ends in a colon, which makes its last entry empty. Neither that, the relative
    // entry nor the empty folder may end the search.
    ASSERT_TRUE(SetEnvironmentVariable("RWD_MODULE_DIRS", dirs.c_str()));

    // The name differs from the file librwd_site.so in case and extension, so the search has to
    // map both in whichever folder it looks.
    HMODULE h = LoadLibrary("LIBRWD_SITE.DLL");
    ASSERT_NE(h, nullptr) << GetLastError() << " " << rwd::base::module_load_detail();
    fs::path expected = std::string(c.expected) == "override" ? override_dir
                        : std::string(c.expected) == "machine" ? machine_dir
                                                               : kStageLib;
    // Both sides are made canonical, because the temporary or stage path may run through a
    // symbolic link and then differ as text.
    EXPECT_EQ(fs::canonical(file_name_of(h)).parent_path(), fs::canonical(expected));
    // The probe exports ProbeCalls and the stage's real library does not, so the contents confirm
    // what the path says.
    EXPECT_EQ(GetProcAddress(h, "ProbeCalls") != nullptr, std::string(c.expected) != "stage");
    EXPECT_TRUE(FreeLibrary(h));
}

INSTANTIATE_TEST_SUITE_P(Folders, SearchOrderTest,
                         ::testing::Values(SearchCase{"all", true, true, "override"},
                                           SearchCase{"override and stage", true, false, "override"},
                                           SearchCase{"machine and stage", false, true, "machine"},
                                           SearchCase{"stage only", false, false, "stage"}),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in a test name,
                             // so "override and stage" becomes "override_and_stage". The cast to
                             // unsigned char matters because isalnum is undefined for negative
                             // values.
                             std::string n = info.param.what;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(ModuleTest, NeverSearchesTheCurrentDirectoryOrPath) {
    fs::copy_file(kTestModules / "probe.so", tmp_ / "probe.so");
    fs::path old = fs::current_path();
    fs::current_path(tmp_);
    setenv("PATH", tmp_.c_str(), 1);
    setenv("LD_LIBRARY_PATH", tmp_.c_str(), 1);
    // The only configured entry is relative and therefore ignored, while the current folder, PATH
    // and LD_LIBRARY_PATH all name a folder that does hold probe.so. A successful load would mean
    // one of them had been used.
    SetEnvironmentVariable("RWD_MODULE_DIRS", ".");
    SetLastError(0);
    EXPECT_EQ(LoadLibrary("probe"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The current directory belongs to the whole process, and TearDown is about to delete the
    // folder it points to.
    fs::current_path(old);
}

TEST_F(ModuleTest, WindowsNamesInAnyCaseFindTheSameModule) {
    // This reference is held through the loop, so the count goes from 1 to 2 and back for each
    // name and never reaches 0. Without it each FreeLibrary would unload the module and the log
    // would show repeated attaches.
    HMODULE first = LoadLibrary("probe");
    ASSERT_NE(first, nullptr) << rwd::base::module_load_detail();
    for (const char* name : {"PROBE", "Probe.DLL", "probe.dll", "PROBE.OCX", "probe.so", "Probe.SO"}) {
        SCOPED_TRACE(name);
        HMODULE h = LoadLibrary(name);
        EXPECT_EQ(h, first);
        // GetModuleHandle adds no reference, so there is just the one from LoadLibrary to give
        // back.
        EXPECT_EQ(GetModuleHandle(name), first);
        FreeLibrary(h);
    }
    EXPECT_EQ(log_text(), "attach;");  // one module, attached once
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(log_text(), "attach;detach;");
}

TEST_F(ModuleTest, FileNamesOnDiskMatchWithoutCase) {
    fs::copy_file(kTestModules / "probe.so", tmp_ / "Probe.So");
    // Replaces the default folder, which has a probe.so of its own that would satisfy the request.
    SetEnvironmentVariable("RWD_MODULE_DIRS", tmp_.c_str());
    HMODULE h = LoadLibrary("PROBE.DLL");
    ASSERT_NE(h, nullptr) << rwd::base::module_load_detail();
    EXPECT_EQ(file_name_of(h), (tmp_ / "Probe.So").string());  // the name as found on disk
    FreeLibrary(h);
}

TEST_F(ModuleTest, NameWithAFolderLoadsExactlyThatFile) {
    // The odd extension shows that a name with a folder is taken as it stands, without the mapping
    // to .so.
    fs::copy_file(kTestModules / "probe.so", tmp_ / "other.bin");
    std::string path = (tmp_ / "other.bin").string();
    HMODULE h = LoadLibrary(path.c_str());
    ASSERT_NE(h, nullptr) << rwd::base::module_load_detail();
    EXPECT_EQ(file_name_of(h), path);
    EXPECT_EQ(GetModuleHandle(path.c_str()), h);
    EXPECT_EQ(GetModuleHandle("probe"), nullptr);  // not the probe of the module folders
    // The same file by folder and by name is one module.
    HMODULE by_name = LoadLibrary("probe");
    std::string probe_path = (kTestModules / "probe.so").string();
    HMODULE by_path = LoadLibrary(probe_path.c_str());
    EXPECT_EQ(by_name, by_path);
    // Identity goes by file, not by contents: other.bin is a byte-for-byte copy of probe.so and
    // still a module of its own.
    EXPECT_NE(by_name, h);
    FreeLibrary(by_path);
    FreeLibrary(by_name);
    FreeLibrary(h);
    // No extension is added to a file named with its folder.
    SetLastError(0);
    std::string no_ext = (kTestModules / "probe").string();
    // probe.so lies right beside this path, so a successful load would show that an extension had
    // been added.
    EXPECT_EQ(LoadLibrary(no_ext.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

struct FailureCase {
    const char* what;
    const char* name;
    DWORD error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class LoadFailureTest : public ModuleTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailureTest, FailsWithThePlatformsCode) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the loader opens the file.
    std::ofstream(tmp_ / "notcode.so") << "this is text, not a module\n";
    std::ofstream(tmp_ / "Strings.LRC") << "language strings\n";
    // The scratch folder supplies the broken files and the module folder supplies needy, so both
    // have to be on the list.
    std::string dirs = tmp_.string() + ":" + kTestModules.string();
    SetEnvironmentVariable("RWD_MODULE_DIRS", dirs.c_str());
    SetLastError(0);
    EXPECT_EQ(LoadLibrary(GetParam().name), nullptr);
    EXPECT_EQ(GetLastError(), GetParam().error) << rwd::base::module_load_detail();
    // A failed load must leave no record behind that a later lookup by name could find.
    EXPECT_EQ(GetModuleHandle(GetParam().name), nullptr);
}

// The code shows how far a load got. MOD_NOT_FOUND means that no file matched, BAD_EXE_FORMAT that
// a file was found but is not a module, as when NotCode.dll finds notcode.so. PROC_NOT_FOUND means
// that a symbol the module needs is missing, which must come out during the load and not at the
// first call. strings.lrc keeps its own extension in the search and finds Strings.LRC.
INSTANTIATE_TEST_SUITE_P(Cases, LoadFailureTest,
                         ::testing::Values(FailureCase{"unknown", "nosuchmodule", ERROR_MOD_NOT_FOUND},
                                           FailureCase{"trailing_dot", "probe.", ERROR_MOD_NOT_FOUND},  // "probe", no .so
                                           FailureCase{"missing_path", "/no/such/folder/probe.so", ERROR_MOD_NOT_FOUND},
                                           FailureCase{"not_code", "NotCode.dll", ERROR_BAD_EXE_FORMAT},
                                           FailureCase{"data_file_as_code", "strings.lrc", ERROR_BAD_EXE_FORMAT},
                                           FailureCase{"unresolved_symbol", "needy", ERROR_PROC_NOT_FOUND},
                                           FailureCase{"empty_name", "", ERROR_INVALID_PARAMETER}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- DllMain and reference counts ------------------------------------------------------------------

TEST_F(ModuleTest, DllMainRunsAtFirstLoadAndLastFree) {
    HMODULE h1 = LoadLibrary("probe");
    ASSERT_NE(h1, nullptr) << rwd::base::module_load_detail();
    EXPECT_EQ(log_text(), "attach;");
    auto instance = proc<HINSTANCE (*)()>(h1, "ProbeInstance");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance(), h1);  // DllMain got the module's own handle

    HMODULE h2 = LoadLibrary("PROBE.DLL");
    EXPECT_EQ(h2, h1);
    auto calls = proc<int (*)()>(h1, "ProbeCalls");
    ASSERT_NE(calls, nullptr);
    // The probe counts its calls in its own data. The count running on to 3 after the first
    // FreeLibrary shows that the same copy stayed loaded.
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(calls(), 2);

    // Two loads made two references; this one returns the first, so DllMain must not see a detach
    // yet.
    EXPECT_TRUE(FreeLibrary(h1));
    EXPECT_EQ(log_text(), "attach;");  // one reference left: still loaded
    EXPECT_EQ(GetModuleHandle("probe"), h1);
    EXPECT_EQ(calls(), 3);

    EXPECT_TRUE(FreeLibrary(h2));
    EXPECT_EQ(log_text(), "attach;detach;");
    SetLastError(0);
    EXPECT_EQ(GetModuleHandle("probe"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The handle is stale after the last free and is refused, which keeps an extra FreeLibrary
    // from taking a reference that belongs to someone else.
    EXPECT_FALSE(FreeLibrary(h1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Loaded again: a new handle and fresh state, so the module was really unloaded.
    HMODULE h3 = LoadLibrary("probe");
    ASSERT_NE(h3, nullptr);
    // A new load does not reuse the old handle value, so a stale h1 cannot be mistaken for the new
    // module.
    EXPECT_NE(h3, h1);
    EXPECT_EQ(proc<int (*)()>(h3, "ProbeCalls")(), 1);
    EXPECT_EQ(log_text(), "attach;detach;attach;");
    FreeLibrary(h3);
}

TEST_F(ModuleTest, AttachThatRefusesFailsTheLoadAndUnloads) {
    // The second round shows that the first left nothing behind: a leftover record would answer
    // the load without running the attach again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SetLastError(0);
        EXPECT_EQ(LoadLibrary("refuser"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        EXPECT_EQ(GetModuleHandle("refuser"), nullptr);
    }
    // As on Windows, a DllMain that refuses the attach is still called for the detach, so each
    // attempt logs both.
    EXPECT_EQ(log_text(), "refuser-attach;refuser-detach;refuser-attach;refuser-detach;");
}

// ---- Modules linked at build time -------------------------------------------------------------------

// linker_a and linker_b link linked_ext, which has a DllMain and resources: it becomes a module of the
// loader with the first of them, starts before it, is shared by the second, and ends last, once.
TEST_F(ModuleTest, LinkedLibraryWithItsOwnEntryIsAModuleStartedFirstAndEndedLast) {
    SetLastError(0);
    EXPECT_EQ(GetModuleHandle("linked_ext"), nullptr);
    HMODULE a = LoadLibrary("linker_a");
    ASSERT_NE(a, nullptr) << rwd::base::module_load_detail();
    EXPECT_EQ(log_text(), "linked_ext-attach;linker_a-attach;");
    HMODULE ext = GetModuleHandle("linked_ext");
    ASSERT_NE(ext, nullptr);
    EXPECT_NE(ext, a);
    // LinkerSeesLinked is called through linker_a but returns the instance handle that linked_ext
    // received, so the two modules share one copy of the library.
    EXPECT_EQ(proc<HINSTANCE (*)()>(a, "LinkerSeesLinked")(), ext);  // its DllMain got its own handle
    EXPECT_EQ(rwd::base::module_from_address(reinterpret_cast<const void*>(GetProcAddress(ext, "LinkedInstance"))), ext);
    // The symbol can be reached from linker_a through its link, but a lookup must not hand it out
    // under linker_a's handle.
    EXPECT_EQ(GetProcAddress(a, "LinkedInstance"), nullptr);  // still only the module's own exports
    EXPECT_EQ(fs::path(file_name_of(ext)).filename(), "linked_ext.so");
    // Its resources are found through its own handle.
    char text[64] = {};
    EXPECT_GT(LoadString(ext, 7, text, sizeof text), 0);
    EXPECT_STREQ(text, "linked library string");

    HMODULE b = LoadLibrary("linker_b");
    ASSERT_NE(b, nullptr) << rwd::base::module_load_detail();
    EXPECT_EQ(log_text(), "linked_ext-attach;linker_a-attach;linker_b-attach;");  // attached once
    EXPECT_EQ(GetModuleHandle("linked_ext"), ext);

    // linker_b still needs linked_ext, so only linker_a detaches and the linked library keeps its
    // handle.
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(log_text(), "linked_ext-attach;linker_a-attach;linker_b-attach;linker_a-detach;");
    EXPECT_EQ(GetModuleHandle("linked_ext"), ext);
    // With the last user gone the library goes too, and it detaches after linker_b, whose detach
    // code may still call into it.
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(log_text(), "linked_ext-attach;linker_a-attach;linker_b-attach;linker_a-detach;linker_b-detach;"
                          "linked_ext-detach;");
    EXPECT_EQ(GetModuleHandle("linked_ext"), nullptr);

    // Loaded by name while a module that links it is loaded: the same module, one more reference.
    a = LoadLibrary("linker_a");
    ASSERT_NE(a, nullptr);
    HMODULE by_name = LoadLibrary("linked_ext");
    EXPECT_EQ(by_name, GetModuleHandle("linked_ext"));
    // Freeing linker_a gives back the reference held through the link. The one from LoadLibrary by
    // name remains and keeps the library loaded until it is freed itself.
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(GetModuleHandle("linked_ext"), by_name);
    EXPECT_TRUE(FreeLibrary(by_name));
    EXPECT_EQ(GetModuleHandle("linked_ext"), nullptr);
}

// A linked library whose attach refuses fails the load of the module that links it, and nothing of
// either stays attached or loaded.
TEST_F(ModuleTest, LinkedLibraryThatRefusesFailsTheLoadCleanly) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        SetLastError(0);
        EXPECT_EQ(LoadLibrary("linker_refused"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        // The error code is the same whichever attach refuses, so the detail text has to name the
        // library at fault.
        EXPECT_NE(rwd::base::module_load_detail().find("linked_refuser"), std::string::npos);
        EXPECT_EQ(GetModuleHandle("linker_refused"), nullptr);
        EXPECT_EQ(GetModuleHandle("linked_refuser"), nullptr);
    }
    // linker_refused has no entry at all: its library starts first, and after that refusal its own
    // DllMain is not run.
    EXPECT_EQ(log_text(), "linked_refuser-attach;linked_refuser-detach;linked_refuser-attach;linked_refuser-detach;");
}

// The platform's own libraries that a module links carry neither resources nor a DllMain: they stay
// outside the loader.
TEST_F(ModuleTest, PlatformLibrariesAModuleLinksStayOutsideTheLoader) {
    HMODULE a = LoadLibrary("linker_a");
    ASSERT_NE(a, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetModuleHandle("librwd_base"), nullptr);
    // The address lies in a library of the platform, which has no record in the loader. The answer
    // is null and not the main program's handle.
    EXPECT_EQ(rwd::base::module_from_address(reinterpret_cast<const void*>(&GetModuleHandle)), nullptr);
    FreeLibrary(a);
}

// ---- Data files ---------------------------------------------------------------------------------------

TEST_F(ModuleTest, DataFileRunsNoCodeAndKeepsTheContents) {
    HMODULE data = LoadLibraryEx("probe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr) << rwd::base::module_load_detail();
    EXPECT_EQ(log_text(), "");  // no DllMain
    // The lowest bit marks a handle as a data file, as on Windows, so functions that need code can
    // tell it from a module handle.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) & 1, 1u);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(data, "ProbeCalls"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetModuleHandle("probe"), nullptr);  // data files are not modules of the process

    std::optional<rwd::base::ModuleInfo> info = rwd::base::module_info(data);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->data_file);
    ASSERT_TRUE(info->contents);
    EXPECT_EQ(info->contents->size(), fs::file_size(kTestModules / "probe.so"));
    // The literal is split because a hex escape takes in all the hex digits that follow: in
    // "\x7fELF" the E would become part of the number.
    EXPECT_EQ(std::memcmp(info->contents->data(), "\x7f" "ELF", 4), 0);

    // Loading the file as code meanwhile is another record.
    HMODULE code = LoadLibrary("probe");
    ASSERT_NE(code, nullptr);
    EXPECT_NE(code, data);
    // The code and data records are counted apart, so freeing one leaves the other loaded.
    EXPECT_TRUE(FreeLibrary(code));
    EXPECT_TRUE(FreeLibrary(data));
    EXPECT_EQ(log_text(), "attach;detach;");
    // After its last free the record is gone, and module_info gives an empty result for the old
    // handle.
    EXPECT_FALSE(rwd::base::module_info(data));
}

TEST_F(ModuleTest, LanguageLibraryLoadsAsDataByItsOwnName) {
    // The copy gets a name in one mix of cases and is requested in another. Its .lrc extension
    // must be kept in the search, as no .so file of that name exists.
    fs::copy_file(kTestModules / "lrc" / "EnuResPack.LRC", tmp_ / "ENUKDX.lrc");
    SetEnvironmentVariable("RWD_MODULE_DIRS", tmp_.c_str());
    HMODULE h = LoadLibraryEx("EnuKdx.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(h, nullptr) << rwd::base::module_load_detail();
    std::optional<rwd::base::ModuleInfo> info = rwd::base::module_info(h);
    // contents is looked at only when info holds a value, so the combined check is well defined
    // for a failed lookup.
    ASSERT_TRUE(info && info->contents);
    EXPECT_EQ(info->contents->size(), fs::file_size(tmp_ / "ENUKDX.lrc"));
    EXPECT_EQ(file_name_of(h), (tmp_ / "ENUKDX.lrc").string());
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(ModuleTest, LoadLibraryExRefusesUnknownFlagsAndFileHandles) {
    // Flags that are not supported are refused and not ignored: a caller passing
    // DONT_RESOLVE_DLL_REFERENCES expects DllMain not to run, and an ordinary load would run it.
    for (DWORD flags : {static_cast<DWORD>(DONT_RESOLVE_DLL_REFERENCES), 0x100u}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryEx("probe", nullptr, flags), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The parameter has to be null, so the address of a local variable is enough to stand for a
    // file handle.
    int fake_file = 0;
    EXPECT_EQ(LoadLibraryEx("probe", &fake_file, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The arguments are checked before anything is loaded, so no DllMain has run.
    EXPECT_EQ(log_text(), "");
}

// ---- GetProcAddress ----------------------------------------------------------------------------------

TEST_F(ModuleTest, GetProcAddressFindsOnlyTheModulesOwnExports) {
    HMODULE h = LoadLibrary("probe");
    ASSERT_NE(h, nullptr);
    FARPROC by_name = GetProcAddress(h, "ProbeCalls");
    ASSERT_NE(by_name, nullptr);
    // Export number 7 and the name lead to the same function, so the probe's ordinal table and its
    // symbols agree.
    EXPECT_EQ(GetProcAddress(h, ordinal(7)), by_name);

    // SetEnvironmentVariable is visible from the probe (it uses the base library) but is not its own.
    for (const char* name : {"SetEnvironmentVariable", "NoSuchFunction", ordinal(8), ordinal(9), ordinal(0)}) {
        SetLastError(0);
        // A plain dlsym on a module also searches the libraries it depends on and would find
        // SetEnvironmentVariable, so the loader has to tell the module's own symbols apart.
        // Numbers without a usable entry fail with the same code as unknown names.
        EXPECT_EQ(GetProcAddress(h, name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // The main program exports no ordinal table.
    EXPECT_EQ(GetProcAddress(GetModuleHandle(nullptr), ordinal(7)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(h);
    SetLastError(0);
    // Once the module is unloaded the handle itself is wrong, so the error differs from that for a
    // missing export.
    EXPECT_EQ(GetProcAddress(h, "ProbeCalls"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- The main program, file names, addresses --------------------------------------------------------

int function_of_the_test_program() { return 42; }

TEST_F(ModuleTest, MainProgramHandleAndFileName) {
    HMODULE main = GetModuleHandle(nullptr);
    ASSERT_NE(main, nullptr);
    // /proc/self/exe is Linux's link to the running program and gives the expected name
    // independently of the loader.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(file_name_of(nullptr), exe);
    EXPECT_EQ(file_name_of(main), exe);
    EXPECT_TRUE(FreeLibrary(main));  // accepted, changes nothing
    EXPECT_EQ(GetModuleHandle(nullptr), main);
    EXPECT_EQ(rwd::base::module_from_address(reinterpret_cast<const void*>(&function_of_the_test_program)), main);
}

TEST_F(ModuleTest, GetModuleFileNameCutsTheNameToTheBuffer) {
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    DWORD len = static_cast<DWORD>(exe.size());
    // The buffer is larger than needed and filled with 'x', so a missing terminator would show as
    // extra characters in the comparisons below.
    std::string buf(len + 8, 'x');

    SetLastError(0);
    // The result leaves out the terminator, so a buffer of len + 1 is the smallest that holds the
    // whole name, and the last error stays untouched.
    EXPECT_EQ(GetModuleFileName(nullptr, buf.data(), len + 1), len);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(std::string(buf.c_str()), exe);

    // A name that is cut returns the buffer size, which here equals len, the result of full
    // success. Only the last error tells them apart. The buffer keeps len - 1 characters and a
    // terminator.
    EXPECT_EQ(GetModuleFileName(nullptr, buf.data(), len), len);  // no room for the terminator
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buf.c_str()), exe.substr(0, len - 1));

    // A size of 5 leaves room for four characters and the terminator.
    EXPECT_EQ(GetModuleFileName(nullptr, buf.data(), 5), 5u);
    EXPECT_EQ(std::string(buf.c_str()), exe.substr(0, 4));

    SetLastError(0);
    // An unknown handle returns 0, unlike a cut name, which returns the buffer size.
    EXPECT_EQ(GetModuleFileName(reinterpret_cast<HMODULE>(0x1234), buf.data(), len + 1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ModuleTest, ModuleFromAddressFindsTheLoadedModule) {
    HMODULE h = LoadLibrary("probe");
    ASSERT_NE(h, nullptr);
    auto calls = GetProcAddress(h, "ProbeCalls");
    EXPECT_EQ(rwd::base::module_from_address(reinterpret_cast<const void*>(calls)), h);
    auto table = GetProcAddress(h, "RwdOrdinalExports");  // data counts too
    EXPECT_EQ(rwd::base::module_from_address(reinterpret_cast<const void*>(table)), h);
    // strlen comes from the C library, which the loader did not load as a module, so no handle is
    // found for it.
    EXPECT_EQ(rwd::base::module_from_address(reinterpret_cast<const void*>(&strlen)), nullptr);
    FreeLibrary(h);
    // The main program's addresses resolve to the same handle that GetModuleHandle(nullptr) gives,
    // also after the probe is gone.
    EXPECT_EQ(rwd::base::module_from_address(reinterpret_cast<const void*>(&function_of_the_test_program)),
              GetModuleHandle(nullptr));
}

}  // namespace
