// KdxMemoryDevice end to end: created by program identifier in ctlhost's frame (in process, under the
// window system's test driver), initialised with the path of a memory device row of SERVER's dmispd,
// read through the real core and engine: the loader's link of the framework, the sheet and its tabs,
// the status texts against the core's own answers, the lazy fill of the other pages, F5.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "ui/paint.h"
#include "afx/module_state.h"
#include "afx/olecont.h"
#include "afx/olectl.h"
#include "base/module.h"
#include "core_site.h"
#include "core_test_util.h"
#include "ctlhost.h"
#include "kdx/kdx_control.h"
#include "kdxfw/kdx_framework_ids.h"
#include "ui/services.h"
#include "ui/snapshot.h"
#include "ui/testing/ui_driver.h"

namespace {

using rwd::ui::testing::UiDriver;

HWND find_by_id(HWND root, int id) {
    for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND d = find_by_id(c, id)) return d;
    }
    return nullptr;
}

std::string text_of(HWND w) {
    char buf[512] = {};
    GetWindowText(w, buf, sizeof buf);
    return buf;
}

class MemoryDevice : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        InstallCoreFixtures();
        Register("KdxCore.so");
        Register("KdxMemoryDevice.so");
    }
    void TearDown() override {
        CoreSite::TearDown();
    }

    // ctlhost's frame on this thread hosting the control for `path`.
    struct Run {
        UiDriver ui;
        std::unique_ptr<ctlhost::Host> host;
        std::vector<std::string> lines;
        bool opened = false;
    };
    void Open(Run& r, const std::string& path, const std::string& progid = "KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1") {
        ctlhost::Options o;
        std::string error;
        ASSERT_EQ(ctlhost::parse_command_line({"/path:" + path, progid}, &o, &error), 0) << error;
        r.host = std::make_unique<ctlhost::Host>();
        r.opened = r.host->open(o, [&r](const std::string& line) { r.lines.push_back(line); });
        r.host->pump();
        if (r.opened && !r.host->closed()) r.host->ready();
        // The first fill runs from the page's 1 ms timer.
        Advance(r, 20);
    }
    // The driver's clock on, the frame's own loop (the class library's pre-translation) taking what
    // falls due.
    static void Advance(Run& r, uint64_t ms) {
        for (uint64_t i = 0; i < ms; ++i) {
            r.ui.clock().advance(1);
            r.host->pump();
        }
    }
    static std::string Joined(const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& x : v) s += x + "\n";
        return s;
    }
    std::vector<std::string> CoreValues(const std::string& path, const std::vector<int>& ids) {
        std::vector<std::string> out;
        WithCoreHere([&](IKdxCore* core) {
            VARIANT key = core_test::IdArray(ids);
            VARIANT val;
            VariantInit(&val);
            BSTR p = core_test::Bstr(path);
            EXPECT_EQ(core->GetAttributes(p, key, &val), S_OK);
            SysFreeString(p);
            VariantClear(&key);
            out = core_test::TakeTexts(val);
        });
        return out;
    }
    // A core object on this thread (the test thread has its apartment from the host's AfxOleInit).
    static void WithCoreHere(const std::function<void(IKdxCore*)>& body) {
        IKdxCore* core = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                   reinterpret_cast<void**>(&core)),
                  S_OK);
        body(core);
        core->Release();
    }
    std::string MemPath() { return Path("IS", 6, "1=\"1\""); }
    // The boxes' texts recorded (each answered OK) and the service notes taken so far dropped.
    static void RecordBoxes(std::vector<std::string>* boxes) {
        rwd::ui::set_message_box_handler([boxes](const rwd::ui::MessageBoxRequest& b) {
            boxes->push_back(b.text);
            return IDOK;
        });
        rwd::ui::take_service_log();
    }
    static std::string TakeNotes() {
        std::string notes;
        for (const std::string& n : rwd::ui::take_service_log().notes) notes += n + "\n";
        return notes;
    }
    // The frame gone, the modules it used freed, the apartment ended.
    static void Close(Run& r) {
        rwd::ui::set_message_box_handler({});
        r.host.reset();
        CoFreeUnusedLibraries();
        AfxOleTerm();
    }
};

TEST_F(MemoryDevice, HostedByProgramIdentifierShowsTheThreePagesFilledLazily) {
    {
        Run r;
        ASSERT_TRUE(AfxOleInit());
        CallCounts(kRemoteName, true);
        Open(r, "SERVER@" + MemPath());
        ASSERT_TRUE(r.opened) << Joined(r.lines);
        const std::string lines = Joined(r.lines);
        EXPECT_NE(lines.find("ctlhost: Init(SERVER@" + MemPath() + ", 0) = 0x00000000"), std::string::npos) << lines;
        EXPECT_NE(lines.find("ctlhost: ready KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1 {285AA7B6-71B4-11D1-AC3A-00A0C961C47E}"),
                  std::string::npos)
            << lines;
        EXPECT_GT(r.host->natural_width(), 1);
        EXPECT_GT(r.host->natural_height(), 1);

        // The framework is a module of the loader while the control is loaded.
        EXPECT_NE(GetModuleHandle("KdxSharedResource"), nullptr);

        const std::string dump = UiDriver::dump(r.host->frame());
        EXPECT_NE(dump.find("tabs=[*\"Sensor Status\" | \"Sensor Information\" | \"Inventory Information\"]"),
                  std::string::npos)
            << dump;
        HWND control = r.host->control();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(find_by_id(control, KDX_IDC_APPLYNOW), nullptr);  // no Apply
        EXPECT_FALSE(IsWindowVisible(find_by_id(control, IDOK)));
        EXPECT_FALSE(IsWindowVisible(find_by_id(control, IDCANCEL)));
        EXPECT_TRUE(IsWindowVisible(find_by_id(control, KDX_IDHELP)));

        // The status texts are the core's answers, combined.
        std::vector<std::string> v = CoreValues(MemPath(), {4, 5, 54, 56, 55});
        ASSERT_EQ(v.size(), 5u);
        EXPECT_EQ(text_of(find_by_id(control, IDC_KDX_STATUS_TEXT)), v[0]);
        EXPECT_EQ(text_of(find_by_id(control, IDC_KDX_NONCRITICAL_COUNT)), v[3]);
        const std::string critical = text_of(find_by_id(control, IDC_KDX_CRITICAL_COUNT));
        EXPECT_FALSE(critical.empty());
        UiDriver::snapshot(r.host->frame(), "memorydevice_status");

        // The other pages fill when their tabs are first shown.
        HWND tab = find_by_id(control, KDX_IDC_TABCONTROL);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(r.ui.select_tab(tab, 1));
        r.host->pump();
        Advance(r, 20);
        std::vector<std::string> si = CoreValues(MemPath(), {57, 58, 59, 60, 23, 61, 63, 65});
        ASSERT_EQ(si.size(), 8u);
        std::string d1 = UiDriver::dump(r.host->frame());
        EXPECT_NE(d1.find("Memory Device Size"), std::string::npos) << d1;
        EXPECT_NE(d1.find(si[0]), std::string::npos) << d1;
        UiDriver::snapshot(r.host->frame(), "memorydevice_sensor_information");
        // The header strip shows both column texts: its pixels hold the text colour (it was left
        // covered by the list's own painting); also after the frame was resized, larger and smaller.
        auto header_shows_texts = [&](const char* when) {
            SCOPED_TRACE(when);
            HWND list = find_by_id(control, IDC_KDX_LIST);
            HWND header = reinterpret_cast<HWND>(SendMessage(list, LVM_GETHEADER, 0, 0));
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(SendMessage(header, HDM_GETITEMCOUNT, 0, 0), 2);
            const rwd::ui::SnapshotPixels px = rwd::ui::snapshot_pixels(header);
            ASSERT_FALSE(px.empty());
            const uint32_t text = GetSysColor(COLOR_BTNTEXT);
            const uint32_t rgb = ((text & 0xFF) << 16) | (text & 0xFF00) | ((text >> 16) & 0xFF);
            for (int column = 0; column < 2; ++column) {
                RECT item{};
                ASSERT_TRUE(SendMessage(header, HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&item)));
                int dark = 0;
                for (int y = item.top; y < item.bottom && y < px.height; ++y)
                    for (int x = item.left; x < item.right && x < px.width; ++x)
                        if (px.pixels[static_cast<size_t>(y) * px.width + x] == rgb) ++dark;
                EXPECT_GT(dark, 20) << "column " << column << " shows no text";
            }
        };
        header_shows_texts("first shown");
        // The frame resized as a person drags its border, its view and the control following it as a
        // container's view does (ctlhost keeps the control at its size).
        HWND view = GetParent(control);
        auto resize = [&](int w, int h) {
            SetWindowPos(r.host->frame(), nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
            RECT client{}, at{};
            GetClientRect(r.host->frame(), &client);
            GetWindowRect(view, &at);
            MapWindowPoints(nullptr, r.host->frame(), reinterpret_cast<POINT*>(&at), 2);
            SetWindowPos(view, nullptr, 0, 0, client.right - at.left, client.bottom - at.top, SWP_NOMOVE | SWP_NOZORDER);
            GetClientRect(view, &client);
            SetWindowPos(control, nullptr, 0, 0, client.right, client.bottom, SWP_NOMOVE | SWP_NOZORDER);
            r.host->pump();
            Advance(r, 20);
        };
        RECT frameRect{};
        GetWindowRect(r.host->frame(), &frameRect);
        const int fw = frameRect.right - frameRect.left, fh = frameRect.bottom - frameRect.top;
        for (const auto& [w, h, name] : {std::tuple{fw + 160, fh + 120, "larger"}, std::tuple{fw - 60, fh - 40, "smaller"}}) {
            resize(w, h);
            UiDriver::snapshot(r.host->frame(), std::string("memorydevice_sensor_information_resized_") + name);
            header_shows_texts(name);
        }
        resize(fw, fh);
        ASSERT_TRUE(r.ui.select_tab(tab, 2));
        r.host->pump();
        Advance(r, 20);
        std::string d2 = UiDriver::dump(r.host->frame());
        EXPECT_NE(d2.find("Manufacturer"), std::string::npos) << d2;
        UiDriver::snapshot(r.host->frame(), "memorydevice_inventory");

        // F5 from inside the page: the two refreshes.
        SetFocus(find_by_id(control, IDC_KDX_LIST));
        r.ui.key_down(VK_F5);
        r.host->pump();
        r.ui.key_up(VK_F5);
        r.host->pump();
        const std::string after = Joined(r.lines);
        EXPECT_NE(after.find("ctlhost: Refresh(0) = 0x00000000"), std::string::npos) << after;
        EXPECT_NE(after.find("ctlhost: Refresh(2500) = 0x00000000"), std::string::npos) << after;
        r.host.reset();
    }
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandle("KdxMemoryDevice"), nullptr);
    EXPECT_EQ(GetModuleHandle("KdxSharedResource"), nullptr);
    AfxOleTerm();
}

// The baseboard-style memory device has no inventory data: two tabs, no box.
TEST_F(MemoryDevice, ServerStyleDeviceWithoutInventoryShowsTwoTabs) {
    {
        Run r;
        ASSERT_TRUE(AfxOleInit());
        Open(r, "SERVER@" + Path("IB", 3, "1=\"1\""));
        ASSERT_TRUE(r.opened) << Joined(r.lines);
        const std::string dump = UiDriver::dump(r.host->frame());
        EXPECT_NE(dump.find("tabs=[*\"Sensor Status\" | \"Sensor Information\"]"), std::string::npos) << dump;
        r.host.reset();
    }
    CoFreeUnusedLibraries();
    AfxOleTerm();
}

// Paths the core refuses or cannot serve: Init still answers S_OK, the pages show their labels and
// empty values, and each failed core call leaves a service note; no box.
TEST_F(MemoryDevice, BadPathsInitialiseWithEmptyPagesAndNotes) {
    struct Case {
        std::string path;
        const char* note;  // a part of the service note of the failed reads
    } cases[] = {
        {"", "GetAttributes() = 0x80004005"},
        {"SERVER@garbage", "GetAttributes(garbage) = 0x80070057"},
        {"SERVER@dce|tcp", "GetAttributes(dce|tcp) = 0x80070057"},
        {"SERVER@" + Path("SS", 6, "1=\"99\""), "GetAttributes("},
    };
    for (const Case& c : cases) {
        Run r;
        ASSERT_TRUE(AfxOleInit());
        std::vector<std::string> boxes;
        RecordBoxes(&boxes);
        Open(r, c.path);
        ASSERT_TRUE(r.opened) << c.path << Joined(r.lines);
        EXPECT_NE(Joined(r.lines).find(") = 0x00000000"), std::string::npos) << c.path << Joined(r.lines);
        HWND control = r.host->control();
        EXPECT_EQ(text_of(find_by_id(control, IDC_KDX_STATUS_TEXT)), "") << c.path;
        EXPECT_EQ(text_of(find_by_id(control, IDC_KDX_STATUS_LABEL)), "Current Status :") << c.path;
        const std::string notes = TakeNotes();
        EXPECT_NE(notes.find(c.note), std::string::npos) << c.path << "\n" << notes;
        EXPECT_TRUE(boxes.empty()) << c.path << boxes.front();
        Close(r);
    }
}

// Paths the core accepts but cannot serve as a memory device: the current probe group (no adapter
// for its class) and a memory device row key that does not exist. Init answers S_OK, there is no
// inventory tab, the status page and the information list stay empty, and the notes name E_FAIL.
TEST_F(MemoryDevice, UnservedGroupAndMissingRowShowEmptyPagesAndNoInventory) {
    const std::string paths[] = {Path("SS", 8, "1=\"1\""), Path("IS", 6, "1=\"99\"")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Run r;
        ASSERT_TRUE(AfxOleInit());
        std::vector<std::string> boxes;
        RecordBoxes(&boxes);
        Open(r, "SERVER@" + path);
        ASSERT_TRUE(r.opened) << Joined(r.lines);
        EXPECT_NE(Joined(r.lines).find("ctlhost: Init(SERVER@" + path + ", 0) = 0x00000000"), std::string::npos)
            << Joined(r.lines);
        const std::string dump = UiDriver::dump(r.host->frame());
        EXPECT_NE(dump.find("tabs=[*\"Sensor Status\" | \"Sensor Information\"]"), std::string::npos) << dump;
        HWND control = r.host->control();
        EXPECT_EQ(text_of(find_by_id(control, IDC_KDX_STATUS_LABEL)), "Current Status :");
        for (int id : {IDC_KDX_STATUS_TEXT, IDC_KDX_CRITICAL_COUNT, IDC_KDX_NONCRITICAL_COUNT})
            EXPECT_EQ(text_of(find_by_id(control, id)), "") << id;
        HWND tab = find_by_id(control, KDX_IDC_TABCONTROL);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(r.ui.select_tab(tab, 1));
        r.host->pump();
        Advance(r, 20);
        HWND list = find_by_id(control, IDC_KDX_LIST);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 0);
        const std::string notes = TakeNotes();
        EXPECT_NE(notes.find("GetAttributes(" + path + ") = 0x80004005"), std::string::npos) << notes;
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        Close(r);
    }
}

// regsvr registered the control as the template says: its class under the program identifier, in-process
// with the "Both" threading model, a control with misc status 0x20191, its type library; the page
// class; and IKdxControl's interface key pointing at a registered library.
TEST_F(MemoryDevice, RegistrationWritesTheClassThePageAndTheTypeLibrary) {
    auto value = [](const std::string& key, const char* name) {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string("<no key>");
        char buf[512] = {};
        DWORD size = sizeof buf, type = 0;
        LONG rc = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? std::string(buf) : std::string("<no value>");
    };
    const std::string cls = "CLSID\\{285AA7B6-71B4-11D1-AC3A-00A0C961C47E}";
    EXPECT_EQ(value(cls, nullptr), "KdxMemoryDevice Control");
    EXPECT_EQ(value(cls + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(value(cls + "\\ProgID", nullptr), "KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1");
    EXPECT_EQ(value(cls + "\\MiscStatus", nullptr), "131473");  // 0x20191
    EXPECT_EQ(value(cls + "\\TypeLib", nullptr), "{285AA7B3-71B4-11D1-AC3A-00A0C961C47E}");
    EXPECT_NE(value(cls + "\\Control", nullptr), "<no key>");
    EXPECT_EQ(value("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1\\CLSID", nullptr), "{285AA7B6-71B4-11D1-AC3A-00A0C961C47E}");
    EXPECT_EQ(value("CLSID\\{285AA7B7-71B4-11D1-AC3A-00A0C961C47E}", nullptr), "KdxMemoryDevice Property Page");
    EXPECT_EQ(value("TypeLib\\{285AA7B3-71B4-11D1-AC3A-00A0C961C47E}\\1.0", nullptr), "KdxMemoryDevice ActiveX Control module");
    EXPECT_EQ(value("Interface\\{528B1B28-5F84-11D1-8928-00A0C936CFB8}\\TypeLib", nullptr),
              "{285AA7B3-71B4-11D1-AC3A-00A0C961C47E}");
}

// The framework's resource link is made once per module state: after 200 create/destroy cycles of the
// control in one process the control module's chain holds one link, no control or site is left, and
// the heap (glibc mallinfo2 after every 50 cycles) stays within 256 KB between the 100th and the 200th.
TEST_F(MemoryDevice, ManyCyclesKeepOneFrameworkLinkPerModuleState) {
    Run keep;  // the driver for the whole run
    ASSERT_TRUE(AfxOleInit());
    AFX_MODULE_STATE* state = nullptr;
    std::vector<size_t> heap;
    for (int cycle = 0; cycle < 200; ++cycle) {
        rwd::ui::take_draw_records(nullptr);  // what the window system drew, kept for tests
        if (cycle % 50 == 0 && cycle) {
            const struct mallinfo2 m = mallinfo2();
            heap.push_back(m.uordblks + m.hblkhd);
        }
        {
            ctlhost::Options o;
            std::string error;
            ASSERT_EQ(ctlhost::parse_command_line({"/path:SERVER@" + MemPath(), "KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1"}, &o,
                                                  &error),
                      0);
            ctlhost::Host host;
            ASSERT_TRUE(host.open(o, [](const std::string&) {}));
            host.pump();
            HMODULE control = GetModuleHandle("KdxMemoryDevice");
            ASSERT_NE(control, nullptr);
            state = rwd::afx::library_state_holding(reinterpret_cast<const void*>(GetProcAddress(control, "DllCanUnloadNow")));
            ASSERT_NE(state, nullptr);
            // The framework is not linked into the test (it would then be the program's, outside the
            // loader): its counter is asked by name.
            using Links = int (*)(AFX_MODULE_STATE*);
            auto links = reinterpret_cast<Links>(reinterpret_cast<void*>(GetProcAddress(
                GetModuleHandle("KdxSharedResource"), "_ZN5kdxfw15framework_linksEP16AFX_MODULE_STATE")));
            ASSERT_NE(links, nullptr);
            EXPECT_EQ(links(state), 1) << "cycle " << cycle;
        }
        EXPECT_EQ(rwd::afx::live_control_count(), 0) << "cycle " << cycle;
        EXPECT_EQ(rwd::afx::live_control_sites(), 0u) << "cycle " << cycle;
    }
    rwd::ui::take_draw_records(nullptr);
    const struct mallinfo2 m = mallinfo2();
    heap.push_back(m.uordblks + m.hblkhd);
    ASSERT_EQ(heap.size(), 4u);
    EXPECT_LT(static_cast<long long>(heap[3]) - static_cast<long long>(heap[1]), 256LL << 10)
        << "heap after 50, 100, 150, 200 cycles: " << heap[0] << " " << heap[1] << " " << heap[2] << " " << heap[3];
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandle("KdxMemoryDevice"), nullptr);
    EXPECT_EQ(GetModuleHandle("KdxSharedResource"), nullptr);
    AfxOleTerm();
}

// The boxes shown while the test runs (recorded, each answered with its default button).
struct Boxes {
    std::vector<std::string> texts;
    std::function<void()> while_shown;
    Boxes() {
        rwd::ui::set_message_box_handler([this](const rwd::ui::MessageBoxRequest& b) {
            texts.push_back(b.text);
            if (while_shown) while_shown();
            return rwd::ui::message_box_default_button(b.type);
        });
    }
    ~Boxes() { rwd::ui::set_message_box_handler({}); }
};

// The engine's own path form ("local" first, then component, group, key) reads CONSOLE's own
// provider as the same row named "dce|ncalrpc|Local|..." does: the same texts, never a loss or a box.
TEST_F(MemoryDevice, EnginePathReadsTheConsolesOwnProviderLikeItsLocalPath) {
    const DWORD comp = Install(kLocalName, CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" /
                                                        "core_inventory_std.mif"));
    ASSERT_NE(comp, 0u);
    const std::string row = std::to_string(comp) + "|6|1=\"1\"";
    std::vector<std::vector<std::string>> seen;
    for (const std::string& dmi : {"local|" + row, "dce|ncalrpc|Local|" + row}) {
        Run r;
        ASSERT_TRUE(AfxOleInit());
        Boxes boxes;
        Open(r, "CONSOLE@" + dmi);
        ASSERT_TRUE(r.opened) << Joined(r.lines);
        EXPECT_NE(Joined(r.lines).find("ctlhost: Init(CONSOLE@" + dmi + ", 0) = 0x00000000"), std::string::npos)
            << Joined(r.lines);
        HWND control = r.host->control();
        const std::string dump = UiDriver::dump(r.host->frame());
        const size_t tabs = dump.find("tabs=[");
        seen.push_back({text_of(find_by_id(control, IDC_KDX_STATUS_TEXT)), text_of(find_by_id(control, IDC_KDX_CRITICAL_COUNT)),
                        text_of(find_by_id(control, IDC_KDX_NONCRITICAL_COUNT)),
                        tabs == std::string::npos ? "" : dump.substr(tabs, dump.find(']', tabs) - tabs)});
        EXPECT_TRUE(boxes.texts.empty()) << dmi << ": " << boxes.texts.front();
        EXPECT_FALSE(r.host->closed()) << dmi;
        r.host.reset();
        CoFreeUnusedLibraries();
        AfxOleTerm();
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_FALSE(seen[0][0].empty());
    EXPECT_NE(seen[0][3].find("Inventory Information"), std::string::npos) << seen[0][3];
}

// KdxCore not registered: Init answers E_FAIL with the reason, ctlhost's exit-5 box says it; no crash.
TEST_F(MemoryDevice, KdxCoreUnregisteredFailsInitWithItsReason) {
    const engine_test::ToolRun u = dmispd_test::run_tool(site_.dir(), "regsvr", {"/u", "/s", "KdxCore.so"});
    ASSERT_EQ(u.status, 0) << u.out << u.err;
    Run r;
    ASSERT_TRUE(AfxOleInit());
    Boxes boxes;
    Open(r, "SERVER@" + MemPath());
    EXPECT_FALSE(r.opened);
    EXPECT_NE(Joined(r.lines).find(") = 0x80004005"), std::string::npos) << Joined(r.lines);
    EXPECT_EQ(r.host->exit_code(), 5);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("The core services could not be created (0x80040154)."), std::string::npos)
        << boxes.texts[0];
    r.host.reset();
    CoFreeUnusedLibraries();
    AfxOleTerm();
}

// The engine not registered on CONSOLE: every core call fails with E_FAIL (a note each), never a
// loss; Init answers S_OK, the status page stays empty and INV is not offered.
TEST_F(MemoryDevice, EngineUnregisteredFailsEveryCallButIsNoLoss) {
    const engine_test::ToolRun u = dmispd_test::run_tool(site_.dir(), "regsvr", {"/u", "/s", "PyxDmiEngine.dll"});
    ASSERT_EQ(u.status, 0) << u.out << u.err;
    Run r;
    ASSERT_TRUE(AfxOleInit());
    Boxes boxes;
    rwd::ui::take_service_log();
    Open(r, "SERVER@" + MemPath());
    ASSERT_TRUE(r.opened) << Joined(r.lines);
    EXPECT_NE(Joined(r.lines).find(") = 0x00000000"), std::string::npos) << Joined(r.lines);
    const std::string dump = UiDriver::dump(r.host->frame());
    EXPECT_NE(dump.find("tabs=[*\"Sensor Status\" | \"Sensor Information\"]"), std::string::npos) << dump;
    EXPECT_EQ(text_of(find_by_id(r.host->control(), IDC_KDX_STATUS_TEXT)), "");
    std::string notes;
    for (const std::string& n : rwd::ui::take_service_log().notes) notes += n + "\n";
    EXPECT_NE(notes.find("IsFRUItem(" + MemPath() + ") = 0x80004005"), std::string::npos) << notes;
    EXPECT_NE(notes.find("GetAttributes(" + MemPath() + ") = 0x80004005"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("0x800000FF"), std::string::npos) << notes;
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_FALSE(r.host->closed());
    r.host.reset();
    CoFreeUnusedLibraries();
    AfxOleTerm();
}

// The Properties button opens the control's "General" page in the property frame.
TEST_F(MemoryDevice, ThePropertiesButtonOpensTheGeneralPage) {
    Run r;
    ASSERT_TRUE(AfxOleInit());
    Open(r, "SERVER@" + MemPath());
    ASSERT_TRUE(r.opened) << Joined(r.lines);
    r.lines.clear();
    std::string seen;
    r.ui.while_modal([&](HWND frame) {
        seen = UiDriver::dump(frame);
        UiDriver::snapshot(frame, "memorydevice_properties");
        r.ui.press_escape();
    });
    ASSERT_TRUE(r.ui.click_control(r.host->properties_button()));
    r.host->pump();
    EXPECT_NE(seen.find("\"General\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("TODO: Place controls to manipulate properties of KdxMemoryDevice Control on this dialog."),
              std::string::npos)
        << seen;
    EXPECT_EQ(Joined(r.lines), "ctlhost: Properties = 0x00000000\n");
    r.host.reset();
    CoFreeUnusedLibraries();
    AfxOleTerm();
}

// A server lost after Init (its dmispd terminated, or stopped with a short call time-out): F5 makes
// the status page read, the core posts 1138 to the frame, the one lost box is shown while the page
// still holds its values, and ctlhost ends with 0.
class MemoryDeviceLoss : public core_test::LossBySignal<MemoryDevice> {
protected:
    MemoryDeviceLoss() {
        if (GetParam() == SIGSTOP) setenv("RWD_DMI_CALL_TIMEOUT_MS", "500", 1);
    }
};

TEST_P(MemoryDeviceLoss, F5AfterTheLossShowsTheOneLostBoxAndEndsWithZero) {
    Run r;
    ASSERT_TRUE(AfxOleInit());
    Open(r, "SERVER@" + MemPath());
    ASSERT_TRUE(r.opened) << Joined(r.lines);
    HWND control = r.host->control();
    const std::string status = text_of(find_by_id(control, IDC_KDX_STATUS_TEXT));
    ASSERT_FALSE(status.empty());
    Lose();
    std::string status_at_box;
    {
        Boxes boxes;
        boxes.while_shown = [&] { status_at_box = text_of(find_by_id(control, IDC_KDX_STATUS_TEXT)); };
        // The engine's waits run on the process clock, which is the driver's: it goes on meanwhile.
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            while (!done) {
                r.ui.clock().advance(50);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        SetFocus(control);
        r.ui.key_down(VK_F5);
        r.host->pump();
        r.ui.key_up(VK_F5);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!r.host->closed() && std::chrono::steady_clock::now() < deadline) {
            if (!r.host->pump()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
        ticker.join();
        ASSERT_EQ(boxes.texts.size(), 1u) << Joined(r.lines);
        EXPECT_EQ(boxes.texts[0], "Lost communication with server : SERVER.  Exiting.");
    }
    EXPECT_NE(Joined(r.lines).find("ctlhost: Refresh(0) = 0x00000000"), std::string::npos) << Joined(r.lines);
    EXPECT_EQ(status_at_box, status) << "the page keeps its values until the box";
    EXPECT_TRUE(r.host->closed());
    EXPECT_EQ(r.host->exit_code(), 0);
    r.host.reset();
    CoFreeUnusedLibraries();
    AfxOleTerm();
}
INSTANTIATE_TEST_SUITE_P(Signals, MemoryDeviceLoss, ::testing::Values(SIGTERM, SIGSTOP), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "Term" : "Stop");
});

// Last in this file: the core keeps a lost server for the rest of the process.
// A server whose provider is gone before the start: Init answers the lost code and ctlhost shows the
// one lost box and ends with 0.
TEST_F(MemoryDevice, ServerLostBeforeTheStartGivesTheOneLostBox) {
    ASSERT_TRUE(StopProvider(kRemoteName));
    Run r;
    ASSERT_TRUE(AfxOleInit());
    std::vector<std::string> boxes;
    rwd::ui::set_message_box_handler([&](const rwd::ui::MessageBoxRequest& b) {
        boxes.push_back(b.text);
        return IDOK;
    });
    {
        // The engine waits between its connection attempts on the process clock, which is the driver's:
        // it runs on while the control connects.
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            while (!done) {
                r.ui.clock().advance(50);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        Open(r, "SERVER@" + MemPath());
        done = true;
        ticker.join();
    }
    const std::string lines = Joined(r.lines);
    EXPECT_NE(lines.find("= 0x800000FF"), std::string::npos) << lines;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Lost communication with server : SERVER.  Exiting.");
    EXPECT_EQ(r.host->exit_code(), 0);
    rwd::ui::set_message_box_handler({});
    r.host.reset();
    CoFreeUnusedLibraries();
    AfxOleTerm();
}

}  // namespace
