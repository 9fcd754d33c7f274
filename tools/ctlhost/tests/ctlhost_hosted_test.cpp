// ctlhost's frame in process under the window system's test driver, hosting the test controls
// module (AfxTestCtl) by program identifier: the order of the container's calls for site-first and
// site-last controls, Init once and F5's two Refresh calls, the natural size and the view's scroll
// range, the control window in the dump, the frame's snapshot; clicks, Tab and Shift+Tab across the
// boundary, F5 from inside, a mnemonic and Enter; events printed; the property frame; the invisible
// control with and without design mode; the release order when the frame closes.
#include "afx/afx.h"
#include "afx/olecont.h"
#include "base/module.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "ctlhost.h"
#include "modules/test_control.h"
#include "site/testing/temp_site.h"
#include "ui/prsht.h"
#include "ui/snapshot.h"
#include "ui/testing/ui_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using rwd::ui::testing::UiDriver;

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "\n";
    return s;
}

HWND find_by_id(HWND root, int id) {
    for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND d = find_by_id(c, id)) return d;
    }
    return nullptr;
}

class Hosted : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        ASSERT_TRUE(AfxOleInit());
        // Registered into the temporary machine, then let go: activation loads it again.
        HMODULE m = LoadLibrary("AfxTestCtl");
        ASSERT_NE(m, nullptr) << rwd::base::module_load_detail();
        auto reg = reinterpret_cast<PFN_DLLREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
        ASSERT_EQ(reg(), S_OK);
        FreeLibrary(m);
    }
    void TearDown() override {
        host_.reset();
        CoFreeUnusedLibraries();
        AfxOleTerm();
    }

    bool open(const std::string& control, const std::vector<std::string>& switches = {}) {
        std::vector<std::string> args = switches;
        args.push_back(control);
        std::string error;
        EXPECT_EQ(ctlhost::parse_command_line(args, &options_, &error), 0) << error;
        host_ = std::make_unique<ctlhost::Host>();
        const bool ok = host_->open(options_, [this](const std::string& line) { lines_.push_back(line); });
        host_->pump();
        if (ok) host_->ready();
        return ok;
    }
    // A key stroke through the frame's loop (the class library's pre-translation first).
    void key(UINT vk, bool shift = false) {
        if (shift) ui_.key_down(VK_SHIFT);
        ui_.key_down(vk);
        host_->pump();
        ui_.key_up(vk);
        host_->pump();
        if (shift) ui_.key_up(VK_SHIFT);
        host_->pump();
    }
    IDispatch* control_dispatch() {
        IDispatch* d = nullptr;
        IUnknown* unk = host_->control_unknown();
        if (unk) unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        return d;
    }
    static std::string get(IUnknown* obj, DISPID id) { return testctl_text(obj, id); }
    std::string get(DISPID id) { return testctl_text(host_->control_unknown(), id); }
    HRESULT fire(LONG n) { return testctl_call(host_->control_unknown(), DISPID_TESTCTL_FIREN, n); }
    COleControlContainer* container() {
        CWnd* view = CWnd::FromHandlePermanent(host_->view());
        return view ? view->m_pCtrlCont : nullptr;
    }
    bool inside_control() const {
        HWND f = GetFocus();
        return f && (f == host_->control() || IsChild(host_->control(), f));
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver ui_;
    ctlhost::Options options_;
    std::unique_ptr<ctlhost::Host> host_;
    std::vector<std::string> lines_;
};

TEST_F(Hosted, TheContainersOrderInitOnceRefreshByF5NaturalSizeScrollRangeAndTheDump) {
    struct Case {
        const char* progid;
        const char* guid;
        std::string creation;  // the journal up to the host's move
        int natural_w, natural_h;
        std::string fill;  // the host's move: the natural size or the view's, the larger
    } cases[] = {
        {"afxtestctl.FIRST.1", "{6A1E0C20-2B3D-4C11-9A02-0000000000B1}",
         "SetClientSite\nOnResetState\nSetExtent(1x1)\nDoVerb(-5)\nOnCreate\nSetObjectRects(0,0,240,120)\n"
         "SetControlSize\n",
         kTestCtlNaturalWidth, kTestCtlNaturalHeight, "SetObjectRects(0,0,240,120)\n"},
        {"AfxTestCtl.Last.1", "{6A1E0C20-2B3D-4C11-9A02-0000000000B2}",
         "OnResetState\nSetClientSite\nSetExtent(1x1)\nDoVerb(-5)\nOnCreate\n", 1, 1, "SetObjectRects(0,0,200,68)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progid);
        lines_.clear();
        // A frame smaller than the control's natural size: the view scrolls over it.
        ASSERT_TRUE(open(c.progid, {"/path:srv1@/x", "/emc:3", "/size:200x100"}));
        const std::string journal = get(DISPID_TESTCTL_JOURNAL);
        EXPECT_EQ(journal.substr(0, c.creation.size()), c.creation) << journal;
        // After creation: the host's move to fill the view, then Init once.
        EXPECT_EQ(journal.substr(c.creation.size()), c.fill + "Init(srv1@/x,3)\n") << journal;
        EXPECT_EQ(join(lines_), "ctlhost: Init(srv1@/x, 3) = 0x00000000\nctlhost: ready " + std::string(c.progid) + " " +
                                    c.guid + " natural " + std::to_string(c.natural_w) + "x" +
                                    std::to_string(c.natural_h) + "\n");
        EXPECT_EQ(host_->natural_width(), c.natural_w);
        EXPECT_EQ(host_->natural_height(), c.natural_h);
        EXPECT_TRUE(IsWindowVisible(host_->view()));

        // The scroll range is the natural size; the page, the view's client area.
        RECT client{};
        GetClientRect(host_->view(), &client);
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
        ASSERT_TRUE(GetScrollInfo(host_->view(), SB_HORZ, &si));
        EXPECT_EQ(si.nMax - si.nMin + 1, c.natural_w);
        if (c.natural_w > 200) { EXPECT_EQ(si.nPage, static_cast<UINT>(client.right)); }
        ASSERT_TRUE(GetScrollInfo(host_->view(), SB_VERT, &si));
        EXPECT_EQ(si.nMax - si.nMin + 1, c.natural_h);
        if (c.natural_h > 68) { EXPECT_EQ(si.nPage, static_cast<UINT>(client.bottom)); }

        // The control window under the view: id 0, a tab stop, no control parent of its own.
        HWND ctl = host_->control();
        ASSERT_NE(ctl, nullptr);
        EXPECT_EQ(GetParent(ctl), host_->view());
        EXPECT_EQ(GetDlgCtrlID(ctl), 0);
        const std::string dump = UiDriver::dump(host_->view());
        const std::string child = dump.substr(dump.find('\n') + 1, dump.find('\n', dump.find('\n') + 1) - dump.find('\n') - 1);
        EXPECT_NE(child.find(" id=0 "), std::string::npos) << dump;
        const size_t style = child.find("style=0x");
        ASSERT_NE(style, std::string::npos) << dump;
        EXPECT_TRUE(std::stoul(child.substr(style + 8, 8), nullptr, 16) & WS_TABSTOP) << dump;
        EXPECT_EQ(GetWindowLongPtr(ctl, GWL_EXSTYLE) & WS_EX_CONTROLPARENT, 0);

        // Moved below the first control's minimum, its window stays larger than asked: the site takes
        // the real rectangle, and the move asked for one SetObjectRects only.
        COleControlSite* site = container()->FindItem(0);
        ASSERT_NE(site, nullptr);
        if (c.natural_w == kTestCtlNaturalWidth) {
            const size_t mark = get(DISPID_TESTCTL_JOURNAL).size();
            site->MoveWindow(CRect(0, 0, 50, 20));
            RECT r{};
            GetWindowRect(ctl, &r);
            EXPECT_EQ(r.right - r.left, kTestCtlMinWidth);
            EXPECT_EQ(r.bottom - r.top, kTestCtlMinHeight);
            EXPECT_EQ(site->m_rect, CRect(0, 0, kTestCtlMinWidth, kTestCtlMinHeight));
            EXPECT_EQ(get(DISPID_TESTCTL_JOURNAL).substr(mark), "SetObjectRects(0,0,50,20)\n");
        }

        // F5 (the focus on the frame's Refresh button): Refresh(0), then Refresh(2500).
        lines_.clear();
        SetFocus(host_->refresh_button());
        const size_t before_f5 = get(DISPID_TESTCTL_JOURNAL).size();
        key(VK_F5);
        EXPECT_EQ(join(lines_), "ctlhost: Refresh(0) = 0x00000000\nctlhost: Refresh(2500) = 0x00000000\n");
        const std::string after = get(DISPID_TESTCTL_JOURNAL);
        EXPECT_EQ(after.substr(before_f5), "Refresh(0)\nRefresh(2500)\n") << after;
        EXPECT_EQ(after.find("Init("), after.rfind("Init(")) << "Init once";
        host_.reset();
    }
}

TEST_F(Hosted, ClickTabShiftTabF5MnemonicAndEnterAcrossTheBoundary) {
    ASSERT_TRUE(open(AFXTESTCTL_FIRST_PROGID, {"/path:srv1@/x"}));
    HWND ctl = host_->control();
    ASSERT_NE(ctl, nullptr);
    COleControlContainer* cont = container();
    ASSERT_NE(cont, nullptr);

    // The frame for people to look at; the control covers the view's background.
    const std::string png = UiDriver::snapshot(host_->frame(), "ctlhost-frame");
    ASSERT_FALSE(png.empty());
    std::filesystem::copy_file(png, std::filesystem::path(RWD_TEST_MODULE_DIR).parent_path() / "ctlhost-afxtestctl.png",
                               std::filesystem::copy_options::overwrite_existing);
    rwd::ui::SnapshotPixels px = rwd::ui::snapshot_pixels(ctl);
    ASSERT_FALSE(px.empty());
    size_t background = 0;
    for (uint32_t p : px.pixels) background += p == ctlhost::kViewBackgroundPixel;
    EXPECT_EQ(background, 0u) << "of " << px.pixels.size() << " pixels of the control";

    // A click on the control: UI-active, the site's and the frame's part done, the focus inside.
    const size_t before_click = get(DISPID_TESTCTL_JOURNAL).size();
    ui_.click(ctl, POINT{300, 200});
    host_->pump();
    EXPECT_EQ(get(DISPID_TESTCTL_JOURNAL).substr(before_click), "UIActivate\n");
    ASSERT_NE(cont->GetUIActiveSite(), nullptr);
    EXPECT_TRUE(cont->GetUIActiveSite()->IsUIActive());
    EXPECT_TRUE(inside_control());

    // Tab through its three stops, and on from the last one out to the host's Refresh button.
    const long translated = std::stol(get(DISPID_TESTCTL_PRETRANSLATED));
    const HWND stops[] = {GetDlgItem(ctl, kTestCtlButtonA), GetDlgItem(ctl, kTestCtlButtonB), GetDlgItem(ctl, kTestCtlEdit)};
    int tabs = 0;
    EXPECT_EQ(GetFocus(), ctl) << "the click left the focus on the control window";
    for (HWND stop : stops) {
        key(VK_TAB);
        ++tabs;
        EXPECT_EQ(GetFocus(), stop) << GetDlgCtrlID(stop);
    }
    size_t mark = get(DISPID_TESTCTL_JOURNAL).size();
    key(VK_TAB);
    ++tabs;
    EXPECT_EQ(GetFocus(), host_->refresh_button());
    EXPECT_EQ(get(DISPID_TESTCTL_JOURNAL).substr(mark), "UIDeactivate\n");
    EXPECT_EQ(cont->GetUIActiveSite(), nullptr);
    EXPECT_EQ(std::stol(get(DISPID_TESTCTL_PRETRANSLATED)) - translated, tabs) << "once per key message";

    // A sent button-down without a position activates it as well; the focus set elsewhere by the
    // program deactivates it again.
    mark = get(DISPID_TESTCTL_JOURNAL).size();
    SendMessage(ctl, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(cont->GetUIActiveSite(), container()->FindItem(0));
    EXPECT_TRUE(inside_control());
    SetFocus(host_->refresh_button());
    host_->pump();
    EXPECT_EQ(cont->GetUIActiveSite(), nullptr);
    EXPECT_EQ(get(DISPID_TESTCTL_JOURNAL).substr(mark), "UIActivate\nUIDeactivate\n");

    // Shift+Tab from Refresh enters the control again.
    mark = get(DISPID_TESTCTL_JOURNAL).size();
    key(VK_TAB, true);
    EXPECT_TRUE(inside_control());
    EXPECT_EQ(get(DISPID_TESTCTL_JOURNAL).substr(mark), "UIActivate\n");

    // F5 inside the control reaches the host's Refresh.
    lines_.clear();
    key(VK_F5);
    EXPECT_EQ(join(lines_), "ctlhost: Refresh(0) = 0x00000000\nctlhost: Refresh(2500) = 0x00000000\n");
    EXPECT_TRUE(inside_control());

    // Alt+B is the control's mnemonic.
    mark = get(DISPID_TESTCTL_JOURNAL).size();
    ui_.alt('B');
    host_->pump();
    EXPECT_EQ(get(DISPID_TESTCTL_JOURNAL).substr(mark), "OnMnemonic(66)\n");

    // Enter inside the control (it eats Return) does not press the host's default button (Refresh
    // has IDOK's id, the default of the frame's dialog navigation): no Refresh.
    lines_.clear();
    SetFocus(GetDlgItem(ctl, kTestCtlEdit));
    host_->pump();
    key(VK_RETURN);
    EXPECT_EQ(join(lines_), "");
    // The same Enter on the frame's Refresh button presses it.
    SetFocus(host_->refresh_button());
    key(VK_RETURN);
    EXPECT_EQ(join(lines_), "ctlhost: Refresh(0) = 0x00000000\nctlhost: Refresh(2500) = 0x00000000\n");
}

TEST_F(Hosted, EveryEventIsPrinted) {
    ASSERT_TRUE(open(AFXTESTCTL_FIRST_PROGID));
    lines_.clear();
    EXPECT_EQ(fire(2), S_OK);
    EXPECT_EQ(join(lines_), "ctlhost: event 1(1, ping 1)\nctlhost: event 1(2, ping 2)\nctlhost: event 2()\n");
}

TEST_F(Hosted, ThePropertiesButtonOpensTheFrameWhoseOkWritesAndCancelDoesNot) {
    ASSERT_TRUE(open(AFXTESTCTL_FIRST_PROGID));
    lines_.clear();
    auto edit_caption = [this](HWND sheet, const char* text) {
        HWND edit = find_by_id(sheet, kTestPageCaptionEdit);
        ASSERT_NE(edit, nullptr);
        SetFocus(edit);
        SendMessage(edit, EM_SETSEL, 0, -1);
        ui_.type(text);
        ui_.pump();
    };
    ui_.while_modal([&](HWND sheet) {
        EXPECT_NE(UiDriver::dump(sheet).find("General"), std::string::npos) << UiDriver::dump(sheet);
        HWND apply = GetDlgItem(sheet, IDC_PS_APPLYNOW);
        ASSERT_NE(apply, nullptr);
        EXPECT_FALSE(IsWindowEnabled(apply));
        edit_caption(sheet, "Renamed");
        EXPECT_TRUE(IsWindowEnabled(apply)) << "an edit enables Apply";
        ui_.press_enter();
    });
    ASSERT_TRUE(ui_.click_control(host_->properties_button()));
    host_->pump();
    EXPECT_EQ(get(DISPID_TESTCTL_CAPTION), "Renamed");
    ui_.while_modal([&](HWND sheet) {
        edit_caption(sheet, "Other");
        ui_.press_escape();
    });
    ASSERT_TRUE(ui_.click_control(host_->properties_button()));
    host_->pump();
    EXPECT_EQ(get(DISPID_TESTCTL_CAPTION), "Renamed") << "Cancel writes nothing";
    EXPECT_EQ(join(lines_), "ctlhost: Properties = 0x00000000\nctlhost: Properties = 0x00000000\n");
}

TEST_F(Hosted, TheInvisibleControlHasNoWindowInUseAndIsActivatedInDesignMode) {
    // User mode: no activation, no window, nothing drawn over the view; its events still arrive.
    ASSERT_TRUE(open(AFXTESTCTL_PUMP_PROGID, {"/path:srv1@/x"}));
    EXPECT_EQ(host_->control(), nullptr);
    EXPECT_EQ(get(DISPID_TESTCTL_JOURNAL).find("DoVerb"), std::string::npos);
    rwd::ui::SnapshotPixels px = rwd::ui::snapshot_pixels(host_->view());
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(px.pixels[2 * static_cast<size_t>(px.width) + 2], ctlhost::kViewBackgroundPixel) << "the view's own background";
    for (int shift : {0, 8, 16}) EXPECT_GE((ctlhost::kViewBackgroundPixel >> shift) & 0xFF, 0xE0u) << "a light view";
    EXPECT_FALSE(UiDriver::snapshot(host_->frame(), "ctlhost-invisible-control").empty());
    lines_.clear();
    EXPECT_EQ(fire(1), S_OK);
    EXPECT_EQ(join(lines_), "ctlhost: event 1(1, ping 1)\nctlhost: event 2()\n");
    host_.reset();

    // Design mode: the window it made itself under the view, its marker painted at the top-left;
    // messages posted to its window arrive while it is active and after the host let it go.
    ASSERT_TRUE(open(AFXTESTCTL_PUMP_PROGID, {"/design"}));
    HWND own = host_->control();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(GetParent(own), host_->view());
    EXPECT_TRUE(IsWindowVisible(own));
    const std::string journal = get(DISPID_TESTCTL_JOURNAL);
    EXPECT_NE(journal.find("OnAmbientPropertyChange(-709) user mode 0\n"), std::string::npos) << journal;
    EXPECT_NE(journal.find("DoVerb(-5)\n"), std::string::npos) << journal;
    px = rwd::ui::snapshot_pixels(host_->view());
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(px.pixels[2 * static_cast<size_t>(px.width) + 2], 0x0080FFu) << "the design-mode marker";
    UiDriver::snapshot(host_->frame(), "ctlhost-pump-design");
    PostMessage(own, kTestCtlPumpMessage, 0, 0);
    host_->pump();
    IDispatch* keep = control_dispatch();
    ASSERT_NE(keep, nullptr);
    host_.reset();
    EXPECT_TRUE(IsWindow(own));
    EXPECT_EQ(GetParent(own), nullptr);
    PostMessage(own, kTestCtlPumpMessage, 0, 0);
    ui_.pump();
    EXPECT_EQ(get(keep, DISPID_TESTCTL_PUMPED), "2");
    keep->Release();
}

TEST_F(Hosted, ClosingTheFrameReleasesTheControlInOrderAndTheModuleUnloads) {
    ASSERT_TRUE(open(AFXTESTCTL_FIRST_PROGID, {"/path:srv1@/x"}));
    ui_.click(host_->control(), POINT{300, 200});
    host_->pump();
    ASSERT_NE(container()->GetUIActiveSite(), nullptr);
    IDispatch* keep = control_dispatch();  // reads the journal after the frame is gone
    ASSERT_NE(keep, nullptr);
    const size_t mark = get(keep, DISPID_TESTCTL_JOURNAL).size();
    SendMessage(host_->frame(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(host_->pump());
    EXPECT_TRUE(host_->closed());
    EXPECT_EQ(host_->exit_code(), 0);
    EXPECT_EQ(get(keep, DISPID_TESTCTL_JOURNAL).substr(mark),
              "UIDeactivate\nInPlaceDeactivate\nWM_DESTROY\nClose\nSetClientSite(NULL)\n");
    EXPECT_EQ(rwd::afx::live_control_sites(), 0u);
    EXPECT_EQ(rwd::afx::live_event_sinks(), 0u);
    keep->Release();
    HMODULE m = GetModuleHandle("AfxTestCtl");
    ASSERT_NE(m, nullptr);
    auto can_unload = reinterpret_cast<PFN_DLLCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(m, "DllCanUnloadNow")));
    EXPECT_EQ(can_unload(), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandle("AfxTestCtl"), nullptr);
}

}  // namespace
