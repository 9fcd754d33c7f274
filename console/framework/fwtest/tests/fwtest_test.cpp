// The framework's sheet and page rules through the test control KdxFwTest, hosted by program
// identifier in ctlhost's frame (in process, under the window system's test driver) over the core's
// test double: the apply question, Apply and refresh keeping edits, the lazy fill of a sheet of eight
// pages, the delayed refresh, a control never given Init, a control without a sheet, Init throwing
// each kind of exception, a second Init and calls from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "core_site.h"
#include "ctlhost.h"
#include "hosted_control.h"
#include "kdx/kdx_control.h"
#include "kdxfw/kdx_framework_ids.h"
#include "ui/controls/tab.h"
#include "ui/image.h"
#include "ui/paint.h"
#include "ui/services.h"
#include "ui/snapshot.h"
#include "ui/testing/ui_driver.h"

namespace {

using controls_test::HostedControl;
using rwd::ui::testing::UiDriver;

constexpr const char* kFwTest = "KDXFWTEST.KdxFwTestCtrl.1";
constexpr const char* kNoSheet = "KDXFWTEST.KdxFwTestNoSheetCtrl.1";
constexpr int kEdit = 1001;  // IDC_KDXFWTEST_EDIT

class FwTest : public core_test::CoreSite {
protected:
    FwTest() { start_providers_ = false; }
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        std::string table;
        for (const char* p : {"edit|m", "pages:8|m", "pages:3|m", "m"}) table += std::string(p) + "\t4\tOK\n";
        UseFakeTable(table);
        // Modules load from the site or the stage: the test control goes into CONSOLE's modules folder
        // (it finds the framework in the stage through its run path).
        const std::filesystem::path copy = Machine(kLocalName).modules() / "KdxFwTest.so";
        std::filesystem::copy_file(RWD_KDXFWTEST, copy, std::filesystem::copy_options::overwrite_existing);
        Register(copy.string());
        ASSERT_TRUE(AfxOleInit());
        rwd::ui::take_service_log();
    }
    void TearDown() override {
        h_.reset();
        rwd::ui::set_message_box_handler({});
        CoFreeUnusedLibraries();
        AfxOleTerm();
        CoreSite::TearDown();
    }
    // A new host whose boxes are recorded and answered with answer_ (in place of the driver's script).
    HostedControl& NewHost() {
        h_ = std::make_unique<HostedControl>();
        rwd::ui::set_message_box_handler([this](const rwd::ui::MessageBoxRequest& b) {
            boxes_.push_back(b);
            const std::vector<int> buttons = rwd::ui::message_box_buttons(b.type);
            return std::find(buttons.begin(), buttons.end(), answer_) != buttons.end()
                       ? answer_
                       : rwd::ui::message_box_default_button(b.type);
        });
        return *h_;
    }
    HostedControl& Open(const char* progid, const std::string& path) {
        NewHost().Open(progid, path);
        return *h_;
    }
    // The double's GetAttributes calls for the DMI path so far.
    int Reads(const std::string& dmi) {
        const std::vector<std::string> lines = FakeLogLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind("GetAttributes\t" + dmi + "\t", 0) == 0;
        }));
    }
    // The KdxFwTest notes written since the last call.
    std::vector<std::string> Notes() {
        std::vector<std::string> out;
        for (const std::string& n : rwd::ui::take_service_log().notes)
            if (n.rfind("KdxFwTest: ", 0) == 0) out.push_back(n.substr(11));
        return out;
    }
    HWND Tab() { return h_->Find(nullptr, KDX_IDC_TABCONTROL); }
    HWND Apply() { return HostedControl::Find(h_->host.control(), nullptr, KDX_IDC_APPLYNOW); }
    void Select(int i) {
        ASSERT_TRUE(h_->ui.select_tab(Tab(), i));
        h_->Advance(20);
    }
    void TypeIntoActivePage(const std::string& text) {
        HWND edit = h_->Find(nullptr, kEdit);
        ASSERT_NE(edit, nullptr);
        SetFocus(edit);
        SendMessage(edit, EM_SETSEL, 0, -1);
        h_->ui.type(text);
        h_->host.pump();
    }
    IKdxControl* Kdx() {
        IKdxControl* kdx = nullptr;
        EXPECT_EQ(h_->host.control_unknown()->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx)), S_OK);
        return kdx;
    }
    static int LivePages() {
        auto f = reinterpret_cast<int (*)()>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandle("KdxFwTest"), "KdxFwTestLivePages")));
        return f ? f() : -1;
    }

    std::unique_ptr<HostedControl> h_;
    std::vector<rwd::ui::MessageBoxRequest> boxes_;
    int answer_ = IDYES;
};

// Hiding the control with unapplied edits asks once; Yes applies the filled and modified pages only,
// last to first; a page only filled and a page never shown are not applied.
TEST_F(FwTest, HidingWithEditsAsksOnceAndYesAppliesTheModifiedPagesLastToFirst) {
    struct Case {
        std::vector<int> modified;  // tabs typed into (each is visited, so filled)
        std::vector<int> visited;   // tabs only shown
        std::vector<std::string> applied;
    } cases[] = {
        {{0, 1}, {}, {"OnApply(2)", "OnApply(1)"}},
        {{0}, {1}, {"OnApply(1)"}},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        HostedControl& h = Open(kFwTest, "SERVER@edit|m");
        ASSERT_TRUE(h.opened) << h.Lines();
        for (int t : c.visited) Select(t);
        for (int t : c.modified) {
            Select(t);
            TypeIntoActivePage("changed");
        }
        ASSERT_TRUE(IsWindowEnabled(Apply()));
        Notes();
        ShowWindow(h.host.control(), SW_HIDE);
        h.host.pump();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "Apply changes for this sensor?");
        EXPECT_EQ(boxes_[0].caption, "Orvik Rackwarden");
        EXPECT_EQ(boxes_[0].type & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
        EXPECT_EQ(Notes(), c.applied);
        EXPECT_FALSE(IsWindowEnabled(Apply()));
        // Nothing left to apply: closing asks nothing more.
        ASSERT_TRUE(h.ui.click_control(h.host.close_button()));
        h.host.pump();
        EXPECT_EQ(boxes_.size(), 1u);
        h_.reset();
    }
}

// No applies nothing, and the close that follows does not ask again.
TEST_F(FwTest, NoAppliesNothingAndTheCloseAsksNothing) {
    answer_ = IDNO;
    HostedControl& h = Open(kFwTest, "SERVER@edit|m");
    ASSERT_TRUE(h.opened) << h.Lines();
    TypeIntoActivePage("changed");
    Notes();
    ShowWindow(h.host.control(), SW_HIDE);
    h.host.pump();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(Notes().empty());
    ASSERT_TRUE(h.ui.click_control(h.host.close_button()));
    h.host.pump();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(Notes().empty());
}

// A page whose OnApply refuses keeps its edits and Apply; a refresh keeps the modified page's text
// and does not read it; once it applies, Apply is disabled.
TEST_F(FwTest, ARefusingPageKeepsApplyAndARefreshKeepsItsText) {
    HostedControl& h = Open(kFwTest, "SERVER@edit|m");
    ASSERT_TRUE(h.opened) << h.Lines();
    TypeIntoActivePage("refuse");
    Notes();
    ASSERT_TRUE(h.ui.click_control(Apply()));
    h.host.pump();
    EXPECT_EQ(Notes(), std::vector<std::string>{"OnApply(1)"});
    EXPECT_TRUE(IsWindowEnabled(Apply()));

    const int before = Reads("edit|m");
    ASSERT_TRUE(h.ui.click_control(h.host.refresh_button()));
    h.Advance(2600);
    EXPECT_EQ(Reads("edit|m"), before) << "the modified page is not read again";
    EXPECT_EQ(HostedControl::Text(h.Find(nullptr, kEdit)), "refuse");
    EXPECT_TRUE(Notes().empty());

    TypeIntoActivePage("fine");
    ASSERT_TRUE(h.ui.click_control(Apply()));
    h.host.pump();
    EXPECT_EQ(Notes(), std::vector<std::string>{"OnApply(1)"});
    EXPECT_FALSE(IsWindowEnabled(Apply()));
    UiDriver::snapshot(h.host.frame(), "kdxfwtest_edit_page");
}

// A sheet of eight pages: one read when Init selects the first, one per first visit, none on a
// revisit; Refresh(0) and Refresh(-5) read the active page at once, Refresh(2500) after 2.5 s; a tab
// left before the delayed refresh is not read at the timer but when shown again.
TEST_F(FwTest, EightPagesFillOnFirstVisitAndRefreshesReadTheActivePage) {
    const std::string dmi = "pages:8|m";
    HostedControl& h = Open(kFwTest, "SERVER@" + dmi);
    ASSERT_TRUE(h.opened) << h.Lines();
    EXPECT_EQ(Reads(dmi), 1);
    for (int t = 1; t < 8; ++t) {
        Select(t);
        EXPECT_EQ(Reads(dmi), 1 + t) << "tab " << t;
    }
    for (int t = 0; t < 8; ++t) Select(t);
    EXPECT_EQ(Reads(dmi), 8) << "revisits read nothing";
    UiDriver::snapshot(h.host.frame(), "kdxfwtest_eight_pages");

    IKdxControl* kdx = Kdx();
    ASSERT_NE(kdx, nullptr);
    EXPECT_EQ(kdx->Refresh(0), S_OK);
    h.Advance(20);
    EXPECT_EQ(Reads(dmi), 9);
    EXPECT_EQ(kdx->Refresh(-5), S_OK);
    h.Advance(20);
    EXPECT_EQ(Reads(dmi), 10);
    EXPECT_EQ(kdx->Refresh(2500), S_OK);
    h.Advance(2400);
    EXPECT_EQ(Reads(dmi), 10);
    h.Advance(200);
    EXPECT_EQ(Reads(dmi), 11);

    // Page 8 is active; a delayed refresh, then tab 1 before it falls due.
    EXPECT_EQ(kdx->Refresh(2500), S_OK);
    Select(0);
    EXPECT_EQ(Reads(dmi), 12) << "tab 1 was marked not filled";
    h.Advance(2600);
    EXPECT_EQ(Reads(dmi), 12) << "no read at the timer for a page not shown";
    Select(7);
    EXPECT_EQ(Reads(dmi), 13) << "the old tab reads when shown again";
    kdx->Release();
}

// A control never given Init runs its timers and reads nothing.
TEST_F(FwTest, AControlWithoutInitReadsNothing) {
    NewHost();
    ctlhost::Options o;
    std::string error;
    ASSERT_EQ(ctlhost::parse_command_line({kFwTest}, &o, &error), 0) << error;
    ASSERT_TRUE(h_->host.open(o, [this](const std::string& l) { h_->lines.push_back(l); }));
    h_->host.pump();
    h_->Advance(100);
    Select(0);
    EXPECT_EQ(Notes(), std::vector<std::string>{}) << "no page filled";
    for (const std::string& l : FakeLogLines()) EXPECT_EQ(l.find("GetAttributes"), std::string::npos) << l;
}

// A control without a sheet makes its window and nothing else; Init and Refresh answer S_OK.
TEST_F(FwTest, AControlWithoutASheetMakesOnlyItsWindow) {
    HostedControl& h = Open(kNoSheet, "SERVER@m");
    ASSERT_TRUE(h.opened) << h.Lines();
    EXPECT_NE(h.Lines().find("ctlhost: Init(SERVER@m, 0) = 0x00000000"), std::string::npos) << h.Lines();
    HWND control = h.host.control();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetWindow(control, GW_CHILD), nullptr);
    ASSERT_TRUE(h.ui.click_control(h.host.refresh_button()));
    h.Advance(2600);
    EXPECT_NE(h.Lines().find("ctlhost: Refresh(0) = 0x00000000"), std::string::npos) << h.Lines();
    EXPECT_TRUE(FakeLogLines().empty() || FakeLogLines().back().find("GetAttributes") == std::string::npos);
    EXPECT_TRUE(boxes_.empty());
}

// Init throwing each kind of exception answers its mapped HRESULT; ctlhost shows its exit-5 box with
// the error information's description.
TEST_F(FwTest, InitThrowingEachExceptionKindAnswersItsMappedResult) {
    struct Case {
        const char* kind;
        const char* hr;
        const char* description;  // a part of the box's text
    } cases[] = {
        {"memory", "0x8007000E", "0x8007000E "},
        {"std-bad-alloc", "0x8007000E", "0x8007000E "},
        {"notsupported", "0x8000FFFF", "0x8000FFFF "},
        {"invalidarg", "0x8000FFFF", "0x8000FFFF "},
        {"resource", "0x8000FFFF", "0x8000FFFF "},
        {"user", "0x8000FFFF", "0x8000FFFF "},
        {"file", "0x8000FFFF", "0x8000FFFF "},
        {"archive", "0x8000FFFF", "0x8000FFFF "},
        {"foreign", "0x8000FFFF", "0x8000FFFF "},
        {"ole", "0x80070005", "0x80070005 "},
        {"dispatch", "0x80040242", "The test page refused."},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        const std::string path = std::string("SERVER@throw:") + c.kind + "|m";
        HostedControl& h = Open(kFwTest, path);
        EXPECT_FALSE(h.opened) << c.kind;
        EXPECT_NE(h.Lines().find("ctlhost: Init(" + path + ", 0) = " + c.hr), std::string::npos) << c.kind << h.Lines();
        EXPECT_EQ(h.host.exit_code(), 5) << c.kind;
        ASSERT_EQ(boxes_.size(), 1u) << c.kind;
        EXPECT_NE(boxes_[0].text.find("Failed to create or initialize ActiveX control"), std::string::npos) << boxes_[0].text;
        EXPECT_NE(boxes_[0].text.find(c.description), std::string::npos) << c.kind << ": " << boxes_[0].text;
        // A description of the failure, not an empty line after the code.
        EXPECT_GT(boxes_[0].text.size(), boxes_[0].text.find(c.hr) + 12) << c.kind << ": " << boxes_[0].text;
        h_.reset();
    }
}

// A second Init answers S_OK, selects the first page again and adds no page; Init and Refresh from
// another thread answer RPC_E_WRONG_THREAD and change nothing.
TEST_F(FwTest, ASecondInitAddsNoPageAndForeignThreadsAreRefused) {
    HostedControl& h = Open(kFwTest, "SERVER@pages:3|m");
    ASSERT_TRUE(h.opened) << h.Lines();
    const std::string tabs = "tabs=[*\"Test 1\" | \"Test 2\" | \"Test 3\"]";
    EXPECT_NE(UiDriver::dump(h.host.frame()).find(tabs), std::string::npos) << UiDriver::dump(h.host.frame());
    EXPECT_EQ(LivePages(), 3);
    Select(2);
    IKdxControl* kdx = Kdx();
    ASSERT_NE(kdx, nullptr);
    BSTR again = core_test::Bstr("SERVER@pages:3|m");
    EXPECT_EQ(kdx->Init(again, 0), S_OK);
    h.Advance(20);
    EXPECT_NE(UiDriver::dump(h.host.frame()).find(tabs), std::string::npos) << UiDriver::dump(h.host.frame());
    EXPECT_EQ(LivePages(), 3);

    const int reads = Reads("pages:3|m");
    HRESULT init = S_OK, refresh = S_OK;
    BSTR other = core_test::Bstr("SERVER@pages:8|m");
    std::thread([&] {
        init = kdx->Init(other, 7);
        refresh = kdx->Refresh(0);
    }).join();
    h.Advance(2600);
    EXPECT_EQ(init, RPC_E_WRONG_THREAD);
    EXPECT_EQ(refresh, RPC_E_WRONG_THREAD);
    EXPECT_EQ(Reads("pages:3|m"), reads);
    EXPECT_EQ(Reads("pages:8|m"), 0);
    EXPECT_NE(UiDriver::dump(h.host.frame()).find(tabs), std::string::npos);
    SysFreeString(other);
    SysFreeString(again);
    kdx->Release();
}

}  // namespace

namespace {

// KdxMemoryDevice over the double: the item's values for its three tables.
std::string MemoryDeviceTable(const std::string& dmi, unsigned loseAfter) {
    std::string t;
    const std::vector<std::pair<int, const char*>> values = {
        {4, "Normal"}, {5, "3"}, {54, "1"}, {56, "2"}, {55, "1"}, {21, "1"},
        {57, "262144"}, {58, "Internal"}, {59, "64"}, {60, "72"}, {23, "DRAM"}, {61, "Internal"}, {63, "OK"}, {65, "0"},
        {42, "DIMM"}, {26, "Maker"}, {44, "M1"}, {45, "P1"}, {29, "S1"}, {28, "R1"}};
    for (const auto& [id, text] : values) t += dmi + "\t" + std::to_string(id) + "\t" + text + "\n";
    if (loseAfter) t += "!lose-after\t" + std::to_string(loseAfter) + "\n";
    return t;
}

class FwMemoryDevice : public FwTest {
protected:
    void SetUp() override {
        core_test::CoreSite::SetUp();
        if (HasFatalFailure()) return;
        Register("KdxMemoryDevice.so");
        ASSERT_TRUE(AfxOleInit());
        rwd::ui::take_service_log();
    }
};

// The connection found lost at the sensor information page's first fill (the double's third call:
// IsFRUItem, the status page, the list): the one lost box, exit 0, the status page kept.
TEST_F(FwMemoryDevice, LossAtTheInformationPagesFirstFillShowsTheOneLostBox) {
    UseFakeTable(MemoryDeviceTable("m", 3));
    HostedControl& h = Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", "SERVER@m");
    ASSERT_TRUE(h.opened) << h.Lines();
    EXPECT_EQ(HostedControl::Text(h.Find(nullptr, IDC_KDX_STATUS_TEXT)), "Normal");
    ASSERT_TRUE(h.ui.select_tab(Tab(), 1));
    h.Advance(50);
    ASSERT_EQ(boxes_.size(), 1u) << h.Lines();
    EXPECT_EQ(boxes_[0].text, "Lost communication with server : SERVER.  Exiting.");
    EXPECT_TRUE(h.host.closed());
    EXPECT_EQ(h.host.exit_code(), 0);
    const std::vector<std::string> log = FakeLogLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2].substr(0, log[2].find('\t')), "GetAttributes");
    EXPECT_NE(log[2].find("0x800000FF"), std::string::npos) << log[2];
}

// A control with nothing to apply asks nothing when hidden or closed.
TEST_F(FwMemoryDevice, HidingAndClosingAskNothing) {
    UseFakeTable(MemoryDeviceTable("m", 0));
    HostedControl& h = Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", "SERVER@m");
    ASSERT_TRUE(h.opened) << h.Lines();
    ShowWindow(h.host.control(), SW_HIDE);
    h.host.pump();
    ASSERT_TRUE(h.ui.click_control(h.host.close_button()));
    h.host.pump();
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
}

}  // namespace

namespace {

// The pixels of a bitmap resource of a module as 0x00RRGGBB, rows top-down.
std::vector<uint32_t> BitmapPixels(HMODULE module, int id, int* w, int* h) {
    std::vector<uint32_t> px;
    HBITMAP bmp = LoadBitmap(reinterpret_cast<HINSTANCE>(module), MAKEINTRESOURCE(id));
    if (!bmp) return px;
    BITMAP info{};
    GetObject(bmp, sizeof info, &info);
    *w = info.bmWidth;
    *h = info.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = info.bmWidth;
    bi.bmiHeader.biHeight = -info.bmHeight;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    px.resize(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC dc = GetDC(nullptr);
    if (GetDIBits(dc, bmp, 0, info.bmHeight, px.data(), &bi, DIB_RGB_COLORS) != info.bmHeight) px.clear();
    ReleaseDC(nullptr, dc);
    DeleteObject(bmp);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
}

// The status picture shows the bitmap of the item's level, pixel for pixel: the green disc, the red
// cross, the yellow triangle; the green disc for an unknown (6) and an unsupported level, the red
// cross for a level that is not a number.
TEST_F(FwMemoryDevice, TheStatusPictureShowsTheLevelsBitmapPixelForPixel) {
    struct Case {
        const char* level;
        int bitmap;
        const char* snapshot;
    } cases[] = {
        {"3", IDB_KDX_STATUS_OK, "memorydevice_status_ok"},
        {"1", IDB_KDX_STATUS_CRITICAL, "memorydevice_status_critical"},
        {"2", IDB_KDX_STATUS_WARNING, "memorydevice_status_degraded"},
        {"6", IDB_KDX_STATUS_OK, "memorydevice_status_unknown"},
        {"-2147483648", IDB_KDX_STATUS_OK, nullptr},
        {"none", IDB_KDX_STATUS_CRITICAL, nullptr},
    };
    // One item a level (the double reads its table once per load).
    std::string table;
    for (const Case& c : cases) {
        const std::string item = std::string("level") + c.level;
        std::string rows = MemoryDeviceTable(item, 0);
        rows.replace(rows.find(item + "\t5\t3\n"), item.size() + 5, item + "\t5\t" + c.level + "\n");
        table += rows;
    }
    UseFakeTable(table);
    for (const Case& c : cases) {
        HostedControl& h = Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", std::string("SERVER@level") + c.level);
        ASSERT_TRUE(h.opened) << h.Lines();
        HWND picture = h.Find(nullptr, IDC_KDX_STATUS_PICTURE);
        ASSERT_NE(picture, nullptr);
        const rwd::ui::SnapshotPixels shown = rwd::ui::snapshot_pixels(picture);
        int w = 0, hgt = 0;
        const std::vector<uint32_t> own = BitmapPixels(GetModuleHandle("KdxSharedResource"), c.bitmap, &w, &hgt);
        ASSERT_EQ(own.size(), 225u);
        ASSERT_EQ(w, 15);
        ASSERT_EQ(hgt, 15);
        ASSERT_GE(shown.width, w) << c.level;
        ASSERT_GE(shown.height, hgt) << c.level;
        int differ = 0;
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x)
                differ += (shown.pixels[static_cast<size_t>(y) * shown.width + x] & 0xFFFFFF) != own[static_cast<size_t>(y) * w + x];
        EXPECT_EQ(differ, 0) << "level " << c.level << " shows another picture than bitmap " << c.bitmap;
        EXPECT_GT(std::count(own.begin(), own.end(), own.front()), 0);
        EXPECT_LT(std::count(own.begin(), own.end(), own.front()), w * hgt) << "one colour";
        if (c.snapshot) UiDriver::snapshot(h.host.frame(), c.snapshot);
        h_.reset();
    }
}

// rwdsnap's picture of the bare template 201 shows the template's own status picture (135): its
// module is the dialog's instance.
TEST_F(FwMemoryDevice, RwdsnapDrawsTheStatusTemplatesPicture) {
    const std::filesystem::path png = site_.dir() / "dialog201.png";
    const std::string module = (std::filesystem::path(RWD_STAGE_DIR) / "lib" / "KdxSharedResource.so").string();
    const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "rwdsnap", {"dialog", module, "201", png.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(png, std::ios::binary);
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    const auto img = rwd::ui::decode_png(bytes, &why);
    ASSERT_TRUE(img) << why;
    int w = 0, hgt = 0;
    HMODULE fw = LoadLibraryEx("KdxSharedResource.so", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(fw, nullptr);
    const std::vector<uint32_t> own = BitmapPixels(fw, IDB_KDX_STATUS_UNKNOWN, &w, &hgt);
    FreeLibrary(fw);
    ASSERT_EQ(own.size(), 225u);
    // The picture's 15 x 15 pixels stand somewhere in the image, whole.
    bool found = false;
    for (int y0 = 0; !found && y0 + hgt <= img->height; ++y0)
        for (int x0 = 0; !found && x0 + w <= img->width; ++x0) {
            bool all = true;
            for (int y = 0; all && y < hgt; ++y)
                for (int x = 0; all && x < w; ++x)
                    all = (img->pixels[static_cast<size_t>(y0 + y) * img->width + x0 + x] & 0xFFFFFF) ==
                          own[static_cast<size_t>(y) * w + x];
            found = all;
        }
    EXPECT_TRUE(found) << "no status picture in " << png;
}

}  // namespace

namespace {

// ---- Keyboard ---------------------------------------------------------------------------------------

HWND SheetOf(HWND control) { return GetWindow(control, GW_CHILD); }

// In ctlhost the view holds only the control: Tab from the sheet's last stop wraps to its first,
// Shift+Tab from the first to the last; an arrow inside the edit stays there; Ctrl+Tab is the sheet's
// page switch; Enter and Esc inside a page press nothing; a mouse move with Shift held changes nothing.
TEST_F(FwTest, KeysInsideTheSheet) {
    HostedControl& h = Open(kFwTest, "SERVER@edit|m");
    ASSERT_TRUE(h.opened) << h.Lines();
    HWND sheet = SheetOf(h.host.control());
    ASSERT_NE(sheet, nullptr);
    HWND first = GetNextDlgTabItem(sheet, nullptr, FALSE);
    ASSERT_NE(first, nullptr);
    HWND last = GetNextDlgTabItem(sheet, first, TRUE);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(first, last);

    SetFocus(last);
    h.ui.press(VK_TAB);
    h.host.pump();
    EXPECT_EQ(GetFocus(), first) << UiDriver::dump(h.host.frame());
    h.ui.key_down(VK_SHIFT);
    h.ui.press(VK_TAB);
    h.ui.key_up(VK_SHIFT);
    h.host.pump();
    EXPECT_EQ(GetFocus(), last) << UiDriver::dump(h.host.frame());

    HWND edit = h.Find(nullptr, kEdit);
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    h.ui.type("ab");
    h.host.pump();
    for (UINT vk : {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN}) {
        h.ui.press(vk);
        h.host.pump();
        EXPECT_EQ(GetFocus(), edit) << "arrow " << vk;
    }
    // A mouse move with Shift held: the focus and the buttons' looks stay.
    HWND help = HostedControl::Find(h.host.control(), nullptr, KDX_IDHELP);
    const LONG help_style = GetWindowLong(help, GWL_STYLE);
    h.ui.key_down(VK_SHIFT);
    h.ui.mouse(edit, WM_MOUSEMOVE, POINT{3, 3});
    h.host.pump();
    h.ui.key_up(VK_SHIFT);
    h.host.pump();
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(GetWindowLong(help, GWL_STYLE), help_style);

    // Enter and Esc press nothing: the sheet stays, nothing is applied, the host stays open.
    Notes();
    h.ui.press_enter();
    h.host.pump();
    h.ui.press_escape();
    h.host.pump();
    EXPECT_TRUE(IsWindowVisible(sheet));
    EXPECT_FALSE(h.host.closed());
    EXPECT_TRUE(Notes().empty());
    EXPECT_EQ(HostedControl::Text(edit), "ab");

    // Ctrl+Tab and Ctrl+Shift+Tab switch pages.
    HWND tab = Tab();
    h.ui.key_down(VK_CONTROL);
    h.ui.press(VK_TAB);
    h.ui.key_up(VK_CONTROL);
    h.Advance(20);
    EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 1);
    h.ui.key_down(VK_CONTROL);
    h.ui.key_down(VK_SHIFT);
    h.ui.press(VK_TAB);
    h.ui.key_up(VK_SHIFT);
    h.ui.key_up(VK_CONTROL);
    h.Advance(20);
    EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 0);
}

// The focus entering the control by Tab lands on the sheet's first stop, by Shift+Tab on its last.
TEST_F(FwTest, FocusEntersAtTheEndTheKeyComesFrom) {
    HostedControl& h = Open(kFwTest, "SERVER@edit|m");
    ASSERT_TRUE(h.opened) << h.Lines();
    HWND control = h.host.control();
    HWND sheet = SheetOf(control);
    HWND first = GetNextDlgTabItem(sheet, nullptr, FALSE);
    HWND last = GetNextDlgTabItem(sheet, first, TRUE);
    // The frame's tab ring: Refresh, Properties, Close, then the control.
    SetFocus(h.host.close_button());
    h.ui.press(VK_TAB);
    h.host.pump();
    EXPECT_EQ(GetFocus(), first) << UiDriver::dump(h.host.frame());
    SetFocus(h.host.refresh_button());
    h.ui.key_down(VK_SHIFT);
    h.ui.press(VK_TAB);
    h.ui.key_up(VK_SHIFT);
    h.host.pump();
    EXPECT_EQ(GetFocus(), last);
    // The focus on the control's own window (where a click on its node in the console leaves it):
    // Tab enters its first stop, Shift+Tab its last.
    SetFocus(control);
    h.ui.press(VK_TAB);
    h.host.pump();
    EXPECT_EQ(GetFocus(), first) << UiDriver::dump(h.host.frame());
    SetFocus(control);
    h.ui.key_down(VK_SHIFT);
    h.ui.press(VK_TAB);
    h.ui.key_up(VK_SHIFT);
    h.host.pump();
    EXPECT_EQ(GetFocus(), last) << UiDriver::dump(h.host.frame());
}

// ---- Layout -----------------------------------------------------------------------------------------

// What a resize must keep: the tab control's margins in the sheet, the bottom-right offsets of Help
// (and Apply), the active page inside the tab control's display area.
struct Layout {
    RECT tabMargins{};
    POINT helpOffset{}, applyOffset{};
    bool pageInside = false;
    bool operator==(const Layout& o) const {
        return EqualRect(&tabMargins, &o.tabMargins) && helpOffset.x == o.helpOffset.x && helpOffset.y == o.helpOffset.y &&
               applyOffset.x == o.applyOffset.x && applyOffset.y == o.applyOffset.y && pageInside == o.pageInside;
    }
};
std::ostream& operator<<(std::ostream& os, const Layout& l) {
    return os << "tab margins " << l.tabMargins.left << "," << l.tabMargins.top << "," << l.tabMargins.right << ","
              << l.tabMargins.bottom << " help " << l.helpOffset.x << "," << l.helpOffset.y << " apply "
              << l.applyOffset.x << "," << l.applyOffset.y << (l.pageInside ? " page inside" : " page outside");
}
RECT RectIn(HWND parent, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}
Layout LayoutOf(HWND control) {
    Layout l;
    HWND sheet = SheetOf(control);
    RECT client{};
    GetClientRect(sheet, &client);
    HWND tab = GetDlgItem(sheet, KDX_IDC_TABCONTROL);
    const RECT t = RectIn(sheet, tab);
    l.tabMargins = {t.left, t.top, client.right - t.right, client.bottom - t.bottom};
    if (HWND help = GetDlgItem(sheet, KDX_IDHELP)) {
        const RECT b = RectIn(sheet, help);
        l.helpOffset = {client.right - b.left, client.bottom - b.top};
    }
    if (HWND apply = GetDlgItem(sheet, KDX_IDC_APPLYNOW)) {
        const RECT b = RectIn(sheet, apply);
        l.applyOffset = {client.right - b.left, client.bottom - b.top};
    }
    RECT display = t;
    SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    for (HWND c = GetWindow(sheet, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[16] = {};
        GetClassName(c, cls, sizeof cls);
        if (std::string(cls) != "#32770" || !IsWindowVisible(c)) continue;
        const RECT p = RectIn(sheet, c);
        RECT both{};
        IntersectRect(&both, &p, &display);
        l.pageInside = EqualRect(&both, &p) != FALSE;
    }
    return l;
}

// Three resizes (and a tab change between) keep the margins, the bottom-right offsets and the page
// inside the tab control, with Apply (KdxFwTest) and without (KdxMemoryDevice); shrinking below the
// sheet's natural size leaves the control at that size.
TEST_F(FwTest, ResizesKeepTheLayoutWithApply) {
    HostedControl& h = Open(kFwTest, "SERVER@edit|m");
    ASSERT_TRUE(h.opened) << h.Lines();
    HWND control = h.host.control();
    RECT created{};
    GetWindowRect(control, &created);
    const int w = created.right - created.left, hgt = created.bottom - created.top;
    const int nw = h.host.natural_width(), nh = h.host.natural_height();
    ASSERT_LT(nw, w);
    const Layout before = LayoutOf(control);
    EXPECT_TRUE(before.pageInside) << before;
    EXPECT_NE(before.applyOffset.x, 0) << before;
    int step = 0;
    for (SIZE s : {SIZE{w + 120, hgt + 80}, SIZE{w + 20, hgt + 200}, SIZE{w, hgt}}) {
        SetWindowPos(control, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER);
        h.host.pump();
        if (step++ == 1) Select(2);
        h.host.pump();
        EXPECT_EQ(LayoutOf(control), before) << s.cx << " x " << s.cy;
    }
    UiDriver::snapshot(h.host.frame(), "kdxfwtest_after_resizes");
    // Below the sheet's natural size the control keeps that size in the dimension asked too small.
    struct Shrink {
        SIZE asked, kept;
    } shrinks[] = {{{10, 10}, {nw, nh}}, {{nw - 1, nh + 5}, {nw, nh + 5}}, {{nw + 5, nh - 1}, {nw + 5, nh}}};
    for (const Shrink& s : shrinks) {
        SetWindowPos(control, nullptr, 0, 0, s.asked.cx, s.asked.cy, SWP_NOMOVE | SWP_NOZORDER);
        h.host.pump();
        RECT r{};
        GetWindowRect(control, &r);
        EXPECT_EQ(r.right - r.left, s.kept.cx) << s.asked.cx << " x " << s.asked.cy;
        EXPECT_EQ(r.bottom - r.top, s.kept.cy) << s.asked.cx << " x " << s.asked.cy;
    }
}

TEST_F(FwMemoryDevice, ResizesKeepTheLayoutWithoutApply) {
    UseFakeTable(MemoryDeviceTable("m", 0));
    HostedControl& h = Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", "SERVER@m");
    ASSERT_TRUE(h.opened) << h.Lines();
    HWND control = h.host.control();
    RECT natural{};
    GetWindowRect(control, &natural);
    const int w = natural.right - natural.left, hgt = natural.bottom - natural.top;
    const Layout before = LayoutOf(control);
    EXPECT_TRUE(before.pageInside) << before;
    EXPECT_NE(before.helpOffset.x, 0) << before;
    int step = 0;
    for (SIZE s : {SIZE{w + 150, hgt + 60}, SIZE{w + 40, hgt + 140}, SIZE{w + 1, hgt + 1}}) {
        SetWindowPos(control, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER);
        h.host.pump();
        if (step++ == 0) Select(1);
        h.host.pump();
        EXPECT_EQ(LayoutOf(control), before) << s.cx << " x " << s.cy;
    }
}

// ---- Help -------------------------------------------------------------------------------------------

// F1 and the Help button ask the help service for the page's context in the help file found in the
// machine's Windows folder; a help file only in the host's current directory is not found.
TEST_F(FwMemoryDevice, F1AndTheHelpButtonAskForThePagesContext) {
    UseFakeTable(MemoryDeviceTable("m", 0));
    const rwd::site::Machine m = Machine(kLocalName);
    const std::filesystem::path windows = m.fs() / "C" / rwd::base::windows_folder(m).substr(3);
    std::filesystem::create_directories(windows);
    std::ofstream(windows / "EnuRWDQUOR.HLP") << "help";
    HostedControl& h = Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", "SERVER@m");
    ASSERT_TRUE(h.opened) << h.Lines();
    rwd::ui::take_service_log();
    SetFocus(SheetOf(h.host.control()));
    SetFocus(h.Find(nullptr, KDX_IDC_TABCONTROL));
    h.ui.press(VK_F1);
    h.host.pump();
    ASSERT_TRUE(h.ui.click_control(HostedControl::Find(h.host.control(), nullptr, KDX_IDHELP)));
    h.host.pump();
    Select(1);
    ASSERT_TRUE(h.ui.click_control(HostedControl::Find(h.host.control(), nullptr, KDX_IDHELP)));
    h.host.pump();
    const std::vector<rwd::ui::HelpRequest> help = rwd::ui::take_service_log().help;
    ASSERT_EQ(help.size(), 3u);
    const ULONG_PTR contexts[] = {IDD_KDX_SENSOR_STATUS, IDD_KDX_SENSOR_STATUS, IDD_KDX_LIST_VIEW};
    for (size_t i = 0; i < help.size(); ++i) {
        EXPECT_EQ(help[i].command, static_cast<UINT>(HELP_CONTEXT)) << i;
        EXPECT_EQ(help[i].data, contexts[i]) << i;
        EXPECT_EQ(help[i].file.substr(help[i].file.find_last_of("\\/") + 1), "EnuRWDQUOR.HLP") << help[i].file;
    }
    h_.reset();

    // Only in the current directory: not found, the request names no file.
    std::filesystem::remove(windows / "EnuRWDQUOR.HLP");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(site_.dir());
    std::ofstream(site_.dir() / "EnuRWDQUOR.HLP") << "help";
    HostedControl& again = Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", "SERVER@m");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(again.opened) << again.Lines();
    rwd::ui::take_service_log();
    ASSERT_TRUE(again.ui.click_control(HostedControl::Find(again.host.control(), nullptr, KDX_IDHELP)));
    again.host.pump();
    const std::vector<rwd::ui::HelpRequest> none = rwd::ui::take_service_log().help;
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].file, "");
}

// ---- GDI objects ------------------------------------------------------------------------------------

// A hundred refreshes of the status page (texts and picture set each time) leave the process's GDI
// object count as it was: no bitmap leaked, none deleted twice.
TEST_F(FwMemoryDevice, AHundredRefreshesLeaveTheGdiCountUnchanged) {
    UseFakeTable(MemoryDeviceTable("m", 0));
    HostedControl& h = Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", "SERVER@m");
    ASSERT_TRUE(h.opened) << h.Lines();
    IKdxControl* kdx = Kdx();
    ASSERT_NE(kdx, nullptr);
    kdx->Refresh(0);
    h.Advance(20);
    const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    ASSERT_GT(before, 0u);
    const int reads = Reads("m");
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(kdx->Refresh(0), S_OK);
        h.host.pump();
    }
    h.Advance(20);
    EXPECT_EQ(Reads("m"), reads + 100);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
    EXPECT_TRUE(rwd::ui::take_service_log().image_errors.empty());
    kdx->Release();
}

}  // namespace

namespace {

// Under a German locale with the German pack loaded, the page's texts are German and its numbers
// stay C-locale texts: the summed critical count and the other counts without separators.
TEST_F(FwMemoryDevice, NumbersStayCLocaleTextsUnderAGermanLocale) {
    std::string table = MemoryDeviceTable("m", 0);
    table.replace(table.find("m\t54\t1\n"), 7, "m\t54\t1000000\n");
    table.replace(table.find("m\t55\t1\n"), 7, "m\t55\t2345\n");
    table.replace(table.find("m\t56\t2\n"), 7, "m\t56\t1234567\n");
    UseFakeTable(table);
    setenv("LOCPATH", RWD_TEST_LOCALES, 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    HostedControl& h = Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", "SERVER@m");
    unsetenv("LC_ALL");
    ASSERT_TRUE(h.opened) << h.Lines();
    const std::string dump = UiDriver::dump(h.host.frame());
    EXPECT_NE(dump.find("\"Sensorstatus\""), std::string::npos) << dump;
    EXPECT_EQ(HostedControl::Text(h.Find(nullptr, IDC_KDX_CRITICAL_COUNT)), "1002345");
    EXPECT_EQ(HostedControl::Text(h.Find(nullptr, IDC_KDX_NONCRITICAL_COUNT)), "1234567");
    UiDriver::snapshot(h.host.frame(), "memorydevice_status_german");
}

}  // namespace

namespace {

// With another tab stop in the container, Tab from the sheet's last stop leaves the control for it and
// the sheet's buttons lose the default-button look; Shift+Tab from there comes back to the last stop.
TEST_F(FwTest, TabFromTheLastStopLeavesForTheContainersNextStop) {
    HostedControl& h = Open(kFwTest, "SERVER@edit|m");
    ASSERT_TRUE(h.opened) << h.Lines();
    HWND control = h.host.control();
    HWND other = CreateWindowEx(0, "BUTTON", "Other", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 60, 24,
                                GetParent(control), nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    HWND sheet = SheetOf(control);
    HWND first = GetNextDlgTabItem(sheet, nullptr, FALSE);
    HWND last = GetNextDlgTabItem(sheet, first, TRUE);
    HWND help = HostedControl::Find(control, nullptr, KDX_IDHELP);
    ASSERT_EQ(last, help);
    // Onto Help by Tab, Help showing the default-button look.
    SetFocus(GetNextDlgTabItem(sheet, last, TRUE));
    h.ui.press(VK_TAB);
    h.host.pump();
    ASSERT_EQ(GetFocus(), help);
    SendMessage(help, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    h.ui.press(VK_TAB);
    h.host.pump();
    EXPECT_EQ(GetFocus(), other) << UiDriver::dump(h.host.frame());
    EXPECT_EQ(GetWindowLong(help, GWL_STYLE) & 0x0F, BS_PUSHBUTTON);
    h.ui.key_down(VK_SHIFT);
    h.ui.press(VK_TAB);
    h.ui.key_up(VK_SHIFT);
    h.host.pump();
    EXPECT_EQ(GetFocus(), last) << UiDriver::dump(h.host.frame());
    DestroyWindow(other);
}

}  // namespace

namespace {

// The real core over SERVER's dmispd with the controls' memory-device rows: a degraded module shows
// the yellow triangle, a module of unknown state the grey question mark, and neither offers INV.
class FwRealMemoryDevice : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        comp_ = Install(kRemoteName, CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "controls" /
                                                  "controls_memory_devices.mif"));
        ASSERT_NE(comp_, 0u);
        Register("KdxCore.so");
        Register("KdxMemoryDevice.so");
        ASSERT_TRUE(AfxOleInit());
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        AfxOleTerm();
        CoreSite::TearDown();
    }
    DWORD comp_ = 0;
};

TEST_F(FwRealMemoryDevice, DegradedAndUnknownModulesShowTheirSymbols) {
    struct Case {
        int row;
        int bitmap;
        const char* status;
        const char* snapshot;
    } cases[] = {
        {1, IDB_KDX_STATUS_WARNING, "Non-critical", "memorydevice_real_degraded"},
        {2, IDB_KDX_STATUS_OK, "Unknown", "memorydevice_real_unknown"},
    };
    for (const Case& c : cases) {
        auto h = std::make_unique<HostedControl>();
        const std::string path =
            RemotePath() + "|" + std::to_string(comp_) + "|6|1=\"" + std::to_string(c.row) + "\"";
        ASSERT_TRUE(h->Open("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", "SERVER@" + path)) << h->Lines();
        EXPECT_NE(h->Lines().find(") = 0x00000000"), std::string::npos) << h->Lines();
        const std::string dump = UiDriver::dump(h->host.frame());
        EXPECT_NE(dump.find("tabs=[*\"Sensor Status\" | \"Sensor Information\"]"), std::string::npos) << dump;
        EXPECT_EQ(HostedControl::Text(h->Find(nullptr, IDC_KDX_STATUS_TEXT)), c.status);
        const rwd::ui::SnapshotPixels shown = rwd::ui::snapshot_pixels(h->Find(nullptr, IDC_KDX_STATUS_PICTURE));
        int w = 0, hgt = 0;
        const std::vector<uint32_t> own = BitmapPixels(GetModuleHandle("KdxSharedResource"), c.bitmap, &w, &hgt);
        ASSERT_EQ(own.size(), 225u);
        ASSERT_GE(shown.width, 15);
        ASSERT_GE(shown.height, 15);
        int differ = 0;
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 15; ++x)
                differ += (shown.pixels[static_cast<size_t>(y) * shown.width + x] & 0xFFFFFF) != own[static_cast<size_t>(y) * 15 + x];
        EXPECT_EQ(differ, 0) << "row " << c.row;
        UiDriver::snapshot(h->host.frame(), c.snapshot);
        h.reset();
    }
}

}  // namespace
