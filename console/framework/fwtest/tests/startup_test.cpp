// The framework's start-up with controlled packs and locales: the pack of the user's language (or its
// primary language, or US English) becomes the resource handle and its locale the thread's; without a
// pack the module's own English resources stay and the warning box is shown; detach puts the thread
// locale back; numbers stay C-locale texts under a German locale; a registration on a Windows 9x
// machine loads no pack and shows no box (regsvr run as a process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/module_state.h"
#include "base/locale.h"
#include "base/module.h"
#include "base/resource.h"
#include "core_site.h"
#include "site/site.h"
#include "ui/services.h"

namespace fs = std::filesystem;

namespace {

class FwStartup : public core_test::CoreSite {
protected:
    FwStartup() { start_providers_ = false; }
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        rwd::base::set_stage_module_search(false);
        rwd::ui::set_message_box_handler([this](const rwd::ui::MessageBoxRequest& b) {
            boxes_.push_back(b);
            return IDOK;
        });
        setenv("LOCPATH", RWD_TEST_LOCALES, 1);
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    void TearDown() override {
        rwd::ui::set_message_box_handler({});
        rwd::base::set_stage_module_search(true);
        unsetenv("LC_ALL");
        CoreSite::TearDown();
    }
    // The framework (and the control, for regsvr) in a machine's modules folder with the packs named.
    static void Place(const rwd::site::Machine& m, const std::vector<std::string>& packs, bool control = false) {
        fs::remove_all(m.modules());
        fs::create_directories(m.modules());
        const fs::path lib = fs::path(RWD_STAGE_DIR) / "lib";
        fs::copy_file(lib / "KdxSharedResource.so", m.modules() / "KdxSharedResource.so");
        if (control) fs::copy_file(lib / "KdxMemoryDevice.so", m.modules() / "KdxMemoryDevice.so");
        for (const std::string& p : packs)
            fs::copy_file(lib / (p + "KdxSharedResource.LRC"), m.modules() / (p + "KdxSharedResource.LRC"));
    }
    std::vector<rwd::ui::MessageBoxRequest> boxes_;
};

// What the loaded framework's record names as its resources: string 1400 through it.
std::string TabTitleThroughTheRecord(HMODULE fw) {
    auto record = reinterpret_cast<AFX_EXTENSION_MODULE* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(fw, "_ZN5kdxfw16framework_recordEv")));
    if (!record) return "<no record>";
    char buf[128] = {};
    LoadString(record()->hResource, 1400, buf, sizeof buf);
    return buf;
}

TEST_F(FwStartup, ThePackFollowsTheUserLanguageAndDetachRestoresTheLocale) {
    struct Case {
        const char* locale;
        std::vector<std::string> packs;
        LCID lcid;          // the thread locale while loaded
        const char* title;  // string 1400 through the record
        bool box;           // the warning box
    } cases[] = {
        {"de_DE.UTF-8", {"Deu", "Enu"}, 1031, "Sensorstatus", false},
        {"de_DE.UTF-8", {"Enu"}, 1033, "Sensor Status", false},
        {"en_US.UTF-8", {"Deu", "Enu"}, 1033, "Sensor Status", false},
        {"de_DE.UTF-8", {}, 0, "Sensor Status", true},
    };
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    const LCID system = GetThreadLocale();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " with " + std::to_string(c.packs.size()) + " packs");
        Place(Machine(kLocalName), c.packs);
        setenv("LC_ALL", c.locale, 1);
        boxes_.clear();
        HMODULE fw = LoadLibrary("KdxSharedResource");
        ASSERT_NE(fw, nullptr) << rwd::base::module_load_detail();
        EXPECT_EQ(TabTitleThroughTheRecord(fw), c.title);
        if (c.lcid) { EXPECT_EQ(GetThreadLocale(), c.lcid); }
        if (c.box) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text,
                      "Unable to load application resources named \"*KdxSharedResource.LRC\".\r\rTried user's default "
                      "language, primary language and US English.");
            EXPECT_EQ(boxes_[0].caption, "Orvik Rackwarden");
            EXPECT_EQ(boxes_[0].owner, nullptr);
            EXPECT_EQ(boxes_[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
        } else {
            EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
        }
        FreeLibrary(fw);
        EXPECT_EQ(GetModuleHandle("KdxSharedResource"), nullptr);
        EXPECT_EQ(GetThreadLocale(), system) << "detach puts the thread locale back";
    }
}

// regsvr of a control whose framework has no pack beside it: on a Windows NT machine the warning box;
// on a Windows 9x machine the registration run loads no pack and shows no box. Both register.
TEST_F(FwStartup, ARegistrationOnWindows9xShowsNoBox) {
    {
        rwd::site::Site s = site_.site();
        s.add({"OLD", rwd::site::Kind::Win9x});
    }
    struct Case {
        const char* machine;
        bool box;
    } cases[] = {{kLocalName, true}, {"OLD", false}};
    for (const Case& c : cases) {
        const rwd::site::Machine m = Machine(c.machine);
        Place(m, {}, true);
        setenv("RWD_MACHINE", c.machine, 1);
        setenv("RWD_STAGE_MODULE_SEARCH", "0", 1);
        const engine_test::ToolRun r =
            dmispd_test::run_tool(site_.dir(), "regsvr", {"/s", (m.modules() / "KdxMemoryDevice.so").string()});
        unsetenv("RWD_STAGE_MODULE_SEARCH");
        unsetenv("RWD_MACHINE");
        EXPECT_EQ(r.status, 0) << c.machine << ": " << r.out << r.err;
        const bool boxed = r.err.find("Unable to load application resources named \"*KdxSharedResource.LRC\"") !=
                           std::string::npos;
        EXPECT_EQ(boxed, c.box) << c.machine << ": " << r.err;
    }
}

// A control whose framework module is missing beside it (registered while it was there): ctlhost cannot
// create it, shows its failure box and ends with 3; nothing was initialised or shown. After the
// registration the copy's run path is cut to "$ORIGIN", as an installed control's is (the build's also
// names the stage, where the framework always is).
TEST_F(FwStartup, AControlWithoutItsFrameworkBesideItEndsCtlhostWithThree) {
    const rwd::site::Machine m = Machine(kLocalName);
    Place(m, {"Enu"}, true);
    const std::string control = (m.modules() / "KdxMemoryDevice.so").string();
    setenv("RWD_STAGE_MODULE_SEARCH", "0", 1);
    const engine_test::ToolRun reg = dmispd_test::run_tool(site_.dir(), "regsvr", {"/s", control});
    ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
    {
        std::fstream f(control, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t at = bytes.find("$ORIGIN:");
        ASSERT_NE(at, std::string::npos);
        f.seekp(static_cast<std::streamoff>(at + 7));
        f.put('\0');
        ASSERT_TRUE(f.good());
    }
    fs::remove(m.modules() / "KdxSharedResource.so");
    const engine_test::ToolRun r =
        dmispd_test::run_tool(site_.dir(), "ctlhost", {"/path:SERVER@x", "KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1"});
    unsetenv("RWD_STAGE_MODULE_SEARCH");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("Failed to create or initialize ActiveX control : KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1.\n"
                         "0x800401F8"),  // CO_E_DLLNOTFOUND
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("ctlhost: Init("), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ctlhost: ready"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("message box \"ctlhost\": \"Failed to create or initialize ActiveX control"), std::string::npos)
        << r.err;
}

}  // namespace
