// The engine control in ctlhost's frame, in design mode: its window in the view with the toolbox
// bitmap drawn at the top-left, and its property page "General" with its three texts, both read from
// the window system's dump; a snapshot of each is kept for a person to look at.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/module.h"
#include "base/sync.h"
#include "ctlhost.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

namespace {

using Entry = HRESULT (*)();

// The first top-level window of this thread whose title starts with prefix.
HWND TopLevel(const std::string& prefix) {
    struct Find {
        std::string prefix;
        HWND found = nullptr;
    } find{prefix};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            char title[256] = {};
            GetWindowText(h, title, sizeof title);
            if (std::string(title).rfind(f->prefix, 0) == 0) {
                f->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

TEST(ControlInHost, DesignModeDrawsTheBitmapAndThePropertyPageShowsItsTexts) {
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("LOCAL")};
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    HMODULE module = LoadLibrary("PyxDmiEngine.dll");
    ASSERT_NE(module, nullptr) << rwd::base::module_load_detail();
    auto reg = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_EQ(reg(), S_OK);

    rwd::ui::testing::UiDriver driver;
    ctlhost::Options options;
    options.control = "PyxDmiEngine.1";
    options.design = true;
    options.width = 320;
    options.height = 200;
    options.quit = true;
    std::string ready, frameDump, pageDump;
    COLORREF pixels[3] = {};
    driver.while_modal([&](HWND sheet) {
        pageDump = rwd::ui::testing::UiDriver::dump(sheet);
        const std::string png = rwd::ui::testing::UiDriver::snapshot(sheet, "engine_control_page");
        std::filesystem::copy_file(png, std::filesystem::path(RWD_TEST_MODULE_DIR).parent_path() /
                                            "engine-control-page.png",
                                   std::filesystem::copy_options::overwrite_existing);
        PostMessage(sheet, WM_COMMAND, IDCANCEL, 0);
    });
    const int code = ctlhost::run(options, [&](const std::string& line) {
        if (line.rfind("ctlhost: ready", 0) != 0) return;
        ready = line;
        HWND frame = TopLevel("ctlhost - ");
        ASSERT_NE(frame, nullptr);
        frameDump = rwd::ui::testing::UiDriver::dump(frame);
        // The bitmap at the control's top-left: its dark outline, its grey face, a slot.
        HWND control = nullptr;
        EnumChildWindows(
            frame,
            [](HWND h, LPARAM p) -> BOOL {
                char title[64] = {};
                GetWindowText(h, title, sizeof title);
                if (std::string(title) != "PyxDmiEngineEventNotificationPump") return TRUE;
                *reinterpret_cast<HWND*>(p) = h;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&control));
        ASSERT_NE(control, nullptr);
        HDC dc = GetDC(control);
        pixels[0] = GetPixel(dc, 0, 0);
        pixels[1] = GetPixel(dc, 1, 1);
        pixels[2] = GetPixel(dc, 3, 9);
        ReleaseDC(control, dc);
        const std::string png = rwd::ui::testing::UiDriver::snapshot(frame, "engine_control_design");
        std::filesystem::copy_file(png, std::filesystem::path(RWD_TEST_MODULE_DIR).parent_path() /
                                            "engine-control-design.png",
                                   std::filesystem::copy_options::overwrite_existing);
        // The properties verb: the property frame runs its modal loop here.
        SendMessage(frame, WM_COMMAND, 2, 0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(ready.find("{F45FB443-C9DA-11CF-8844-00AA006B21BF}"), std::string::npos) << ready;
    EXPECT_NE(frameDump.find("\"PyxDmiEngineEventNotificationPump\""), std::string::npos) << frameDump;
    EXPECT_EQ(pixels[0], RGB(64, 64, 64));
    EXPECT_EQ(pixels[1], RGB(192, 192, 192));
    EXPECT_EQ(pixels[2], RGB(0, 0, 128));
    EXPECT_NE(pageDump.find("\"General\""), std::string::npos) << pageDump;
    for (const char* text : {"\"PyxDmiEngine ActiveX Control\"", "\"Version\"", "\"XXXXX\""})
        EXPECT_NE(pageDump.find(text), std::string::npos) << text << "\n" << pageDump;
}

}  // namespace
