// Module states: strings through the state of the program and of two libraries, along a library's
// chain of extension modules; a library's application object that starts, ends, or refuses the
// load.
#include <gtest/gtest.h>

#include <string>

#include "afx/afx.h"
#include "site/testing/temp_site.h"
#include "proc_util.h"
#include "test_util.h"

namespace {

using afx_test::str;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

const std::string kModules = RWD_TEST_MODULE_DIR;

using ResLoadFn = BOOL (*)(UINT, char*, int);
using ResFindFn = HINSTANCE (*)(UINT);
using ResLinkFn = BOOL (*)(const char*);
using ResUnlinkFn = void (*)();
using ResAppInfoFn = BOOL (*)(char*, int, HINSTANCE*, BOOL*);

// One of the resource libraries, loaded for the test.
struct ResourceLibrary {
    explicit ResourceLibrary(const char* name) {
        module = LoadLibrary(name);
        if (!module) return;
        load = afx_test::proc<ResLoadFn>(module, "ResLoad");
        find = afx_test::proc<ResFindFn>(module, "ResFindStringModule");
        link = afx_test::proc<ResLinkFn>(module, "ResLinkExtension");
        unlink = afx_test::proc<ResUnlinkFn>(module, "ResUnlinkExtension");
        info = afx_test::proc<ResAppInfoFn>(module, "ResAppInfo");
    }
    ~ResourceLibrary() {
        if (module) FreeLibrary(module);
    }
    // The string, or "<none>".
    std::string text(UINT id) const {
        char buffer[128] = "unchanged";
        return load(id, buffer, sizeof(buffer)) ? std::string(buffer) : "<none>";
    }
    HMODULE module = nullptr;
    ResLoadFn load = nullptr;
    ResFindFn find = nullptr;
    ResLinkFn link = nullptr;
    ResUnlinkFn unlink = nullptr;
    ResAppInfoFn info = nullptr;
};

std::string program_text(UINT id) {
    CString s("<none>");
    s.LoadString(id);
    return str(s);
}

// The test modules are found by name, in a site of the test's own.
class ModuleStateTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironmentVariable("RWD_MODULE_DIRS", kModules.c_str()); }
    TempSite site_{{"CONSOLE", Kind::WinNT}};
};

TEST_F(ModuleStateTest, EachModuleSeesItsOwnStringsThroughItsState) {
    ResourceLibrary a("afxres_a"), b("afxres_b");
    ASSERT_NE(a.module, nullptr) << rwd::base::module_load_detail();
    ASSERT_NE(b.module, nullptr) << rwd::base::module_load_detail();
    EXPECT_EQ(a.text(100), "text of module A");
    EXPECT_EQ(b.text(100), "text of module B");
    EXPECT_EQ(program_text(100), "text of the program");
    EXPECT_EQ(b.text(300), "<none>");
    EXPECT_EQ(a.text(0xF108), "An internal error has occurred in the application.");  // the class library's own

    // Each library's application object lives in its own state.
    char name[64] = {};
    HINSTANCE instance = nullptr;
    BOOL ours = FALSE;
    ASSERT_TRUE(a.info(name, sizeof(name), &instance, &ours));
    EXPECT_STREQ(name, "ModuleA");
    EXPECT_EQ(instance, a.module);
    EXPECT_TRUE(ours);
    ASSERT_TRUE(b.info(name, sizeof(name), &instance, &ours));
    EXPECT_STREQ(name, "ModuleB");
    EXPECT_EQ(AfxGetApp(), nullptr);  // the program has none

    // The program's resource handle switched to a library, and back.
    HINSTANCE own = AfxGetResourceHandle();
    AfxSetResourceHandle(b.module);
    EXPECT_EQ(program_text(100), "text of module B");
    AfxSetResourceHandle(own);
    EXPECT_EQ(program_text(100), "text of the program");

    // AFX_MANAGE_STATE switches for its scope only.
    AFX_MODULE_STATE other(TRUE);
    other.m_hCurrentResourceHandle = a.module;
    {
        AFX_MANAGE_STATE(&other);
        EXPECT_EQ(AfxGetModuleState(), &other);
        EXPECT_EQ(program_text(100), "text of module A");
    }
    EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState());
}

TEST_F(ModuleStateTest, AnExtensionJoinsTheChainOfTheModuleThatLinksItAndLeavesWithIt) {
    ResourceLibrary a("afxres_a"), b("afxres_b");
    ASSERT_NE(a.module, nullptr);
    ASSERT_NE(b.module, nullptr);
    ASSERT_TRUE(a.link("afxres_ext"));
    HMODULE ext = GetModuleHandle("afxres_ext");
    ASSERT_NE(ext, nullptr);

    EXPECT_EQ(a.text(200), "only in the extension");  // along the chain
    EXPECT_EQ(a.text(100), "text of module A");       // the calling module first
    EXPECT_EQ(a.text(301), "");                       // present but empty in A: the search ends there
    EXPECT_EQ(a.find(200), ext);
    EXPECT_EQ(a.find(300), a.module);
    EXPECT_EQ(a.find(2000), a.module);  // nowhere: the module's own resource handle
    EXPECT_EQ(b.text(200), "<none>");   // not in B's chain
    EXPECT_EQ(program_text(200), "<none>");

    a.unlink();  // the extension's detach takes its link out of A's chain
    EXPECT_EQ(GetModuleHandle("afxres_ext"), nullptr);
    EXPECT_EQ(a.text(200), "<none>");
}

TEST_F(ModuleStateTest, ALinkMadeInTheProgramsStateServesTheProgram) {
    HMODULE ext = LoadLibrary("afxres_ext");
    ASSERT_NE(ext, nullptr);
    auto join = afx_test::proc<BOOL (*)()>(ext, "InitAfxResExt");
    ASSERT_TRUE(join());
    EXPECT_EQ(program_text(200), "only in the extension");
    EXPECT_EQ(program_text(100), "text of the program");
    char buffer[8] = {};
    EXPECT_EQ(AfxLoadString(200, buffer, sizeof(buffer)), 7);  // cut to the buffer
    EXPECT_STREQ(buffer, "only in");
    EXPECT_EQ(AfxLoadString(4321, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    FreeLibrary(ext);
    EXPECT_EQ(program_text(200), "<none>");

    AFX_EXTENSION_MODULE bogus{};
    EXPECT_FALSE(AfxInitExtensionModule(bogus, reinterpret_cast<HMODULE>(0x12345)));
    EXPECT_FALSE(bogus.bInitialized);
}

TEST_F(ModuleStateTest, ALibrarysApplicationStartsAtLoadAndEndsAtUnload) {
    SetEnvironmentVariable("AFX_APP_LOG", "");
    HMODULE h = LoadLibrary("afxapp_accept");
    ASSERT_NE(h, nullptr) << rwd::base::module_load_detail();
    char log[128] = {};
    GetEnvironmentVariable("AFX_APP_LOG", log, sizeof(log));
    EXPECT_STREQ(log, "init:ours;");
    auto info = afx_test::proc<BOOL (*)(char*, int, HINSTANCE*)>(h, "AppInfo");
    char name[32] = {};
    HINSTANCE instance = nullptr;
    EXPECT_TRUE(info(name, sizeof(name), &instance));
    EXPECT_STREQ(name, "AcceptApp");
    EXPECT_EQ(instance, h);
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_TRUE(FreeLibrary(h));
    GetEnvironmentVariable("AFX_APP_LOG", log, sizeof(log));
    EXPECT_STREQ(log, "init:ours;exit;");
}

// A window object the library made gets its messages in the library's state, also when they come
// from the program's state (a host's loop dispatching a posted menu command).
TEST_F(ModuleStateTest, ALibrarysWindowRunsInTheLibrarysState) {
    HMODULE h = LoadLibrary("afxapp_accept");
    ASSERT_NE(h, nullptr) << rwd::base::module_load_detail();
    auto make = afx_test::proc<HWND (*)()>(h, "MakeStateWindow");
    HWND w = make();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState());
    EXPECT_EQ(SendMessage(w, WM_APP, 0, 0), 1);
    EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState());  // put back after the call
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(ModuleStateTest, ALibraryWhoseApplicationRefusesDoesNotLoad) {
    SetEnvironmentVariable("AFX_APP_LOG", "");
    std::string path = "afxapp_refuse";
    EXPECT_EQ(LoadLibrary(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(GetModuleHandle(path.c_str()), nullptr);
    char log[128] = {};
    GetEnvironmentVariable("AFX_APP_LOG", log, sizeof(log));
    EXPECT_STREQ(log, "init:ours;exit;");
    // The caller's state is untouched, and a second try fails the same way.
    EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState());
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(LoadLibrary(path.c_str()), nullptr);
}

}  // namespace
