// deskhost: its command line, the program as a process (help, a bad switch, the ready line and
// snapshot of two controls, a class that cannot be created), and the frame in process under the
// window system's test driver with the class library's test controls: the controls side by side,
// laid out again on every size, Add up to four, Close control on the focused one while the others
// stay, events printed, About through the control's dispatch, the release at the end.
#include "deskhost.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "base/module.h"
#include "com/activation.h"
#include "com/olectl.h"
#include "modules/test_control.h"
#include "site/testing/temp_site.h"
#include "ui/menu.h"
#include "ui/testing/ui_driver.h"

// Tests the desk host at three levels: the command line parser called directly, the built program
// run as a child process, and a Host driven inside the test. The process tests capture both output
// streams in files and compare them with the exit status. The tests in process register the
// control module, open a host through the fixture, send menu commands and pump the queue. They
// then compare the controls' rectangles with columns worked out by the layout's own integer
// formula, and the printed lines with those gathered through the output callback.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using rwd::ui::testing::UiDriver;

// status is the exit code, or -1 when the program could not be started or did not exit normally.
struct ProcRun {
    int status;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a missing output looks the same as no
// output.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs one staged program to its end and returns what it wrote. The arguments are taken by value
// because argv needs writable strings, which must stay in place until the child is started.
ProcRun run(const fs::path& dir, const std::string& program, std::vector<std::string> args) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + program;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Output goes to files, so a child that writes a lot cannot block on a full pipe while the
    // parent waits. Another run of the same program truncates them, hence the contents are read
    // before returning.
    auto out = dir / (program + ".out"), err = dir / (program + ".err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Input from /dev/null ends at once, so a child that reads it cannot hang the test.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns its error number directly; without a child there is nothing to wait for.
    if (rc != 0) return {-1, "", "cannot start " + path};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// Ends each line with a newline, the last one too, so the expected text must do the same.
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "\n";
    return s;
}

// The rows with /count:0 and /count:5 sit just outside the accepted range, and -SIZE shows that a
// dash and capitals are taken. The second half checks that accepted values really reach the
// options.
TEST(DeskhostCommandLine, SwitchesAndTheirFaults) {
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string error;  // "" for none
    } rows[] = {
        {{"X.Y"}, 0, ""},
        {{"/count:4", "-SIZE:800x600", "/png:a.png", "/quit", "{6A1E0C20-2B3D-4C11-9A02-0000000000B1}"}, 0, ""},
        {{"/count:0", "X.Y"}, 2, "deskhost: /count: takes 1 to 4 (see 'deskhost --help')"},
        {{"/count:5", "X.Y"}, 2, "deskhost: /count: takes 1 to 4 (see 'deskhost --help')"},
        {{"/size:800", "X.Y"}, 2, "deskhost: /size: takes WxH (see 'deskhost --help')"},
        {{"/bogus", "X.Y"}, 2, "deskhost: unknown switch /bogus (see 'deskhost --help')"},
        {{"/path:x", "X.Y"}, 2, "deskhost: unknown switch /path:x (see 'deskhost --help')"},
        {{"X.Y", "Z.W"}, 2, "deskhost: one control class only: Z.W (see 'deskhost --help')"},
        {{"/quit"}, 2, "deskhost: no control named (see 'deskhost --help')"},
    };
    for (const Row& r : rows) {
        deskhost::Options o;
        std::string error;
        EXPECT_EQ(deskhost::parse_command_line(r.args, &o, &error), r.code) << r.args[0];
        // The error text is compared for refused lines alone; for an accepted one the row's empty
        // string is matched by an empty string.
        EXPECT_EQ(r.code ? error : std::string(), r.error) << r.args[0];
    }
    deskhost::Options o;
    std::string error;
    ASSERT_EQ(deskhost::parse_command_line({"/count:3", "/size:1000x700", "/quit", "A.B"}, &o, &error), 0);
    EXPECT_EQ(o.count, 3);
    EXPECT_EQ(o.width, 1000);
    EXPECT_EQ(o.height, 700);
    EXPECT_TRUE(o.quit);
    EXPECT_EQ(o.control, "A.B");
    // Help wins wherever it stands, even after a bad switch.
    ASSERT_EQ(deskhost::parse_command_line({"/bogus", "--help"}, &o, &error), 0);
    EXPECT_TRUE(o.help);
}

// Puts the test control's module into the LOCAL machine's module folder and registers it with the
// staged regsvr, so the host started afterwards as a separate process can create the class by its
// name.
class DeskhostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path modules = site_.machine("LOCAL").modules();
        fs::create_directories(modules);
        fs::copy_file(fs::path(RWD_TEST_MODULE_DIR) / "AfxTestCtl.so", modules / "AfxTestCtl.so");
        ProcRun r = run(site_.dir(), "regsvr", {(modules / "AfxTestCtl.so").string()});
        // A failed registration stops the test here, with regsvr's own message, instead of showing
        // up later as a control that cannot be created.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
};

TEST_F(DeskhostProgram, HelpABadSwitchTheReadyLineAndAClassThatCannotBeCreated) {
    ProcRun r = run(site_.dir(), "deskhost", {"-h"});
    EXPECT_EQ(r.status, 0);
    // The usage is printed as it stands, with no newline added, so the whole output must match
    // exactly.
    EXPECT_EQ(r.out, deskhost::kUsage);
    EXPECT_EQ(r.err, "");

    r = run(site_.dir(), "deskhost", {"/frobnicate", AFXTESTCTL_FIRST_PROGID});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The final newline comes from main(), not from the parser's error text.
    EXPECT_EQ(r.err, "deskhost: unknown switch /frobnicate (see 'deskhost --help')\n");

    const fs::path png = site_.dir() / "desk.png";
    // Covers the order inside ready(): the line is printed, the picture written, and then the
    // close posted, so the file exists when the process ends.
    r = run(site_.dir(), "deskhost", {"/count:2", "/png:" + png.string(), "/quit", AFXTESTCTL_FIRST_PROGID});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "deskhost: ready " AFXTESTCTL_FIRST_PROGID " {6A1E0C20-2B3D-4C11-9A02-0000000000B1} controls 2\n");
    // file_size throws for a missing file; the test for existence turns that into an ordinary
    // failed comparison with 0.
    EXPECT_GT(fs::exists(png) ? fs::file_size(png) : 0, 0u);

    r = run(site_.dir(), "deskhost", {"/quit", "RwdTest.NoSuchClass.1"});
    EXPECT_EQ(r.status, 3);
    // No ready line appears, because the control's creation failed.
    EXPECT_EQ(r.out, "");
    // The failure's box, the only place it is said (headless, the window system's line for it).
    EXPECT_EQ(r.err.rfind("rwd ui: message box \"deskhost\": \"Failed to create or initialize ActiveX control : "
                          "RwdTest.NoSuchClass.1.\n0x800401F3 ", 0), 0u)
        << r.err;
    // Searches again from just past the first match: finding nothing more shows the failure was
    // reported once.
    EXPECT_EQ(r.err.find("Failed to create", r.err.find("Failed to create") + 1), std::string::npos) << r.err;
}

HWND find_by_id(HWND root, int id) {
    for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND d = find_by_id(c, id)) return d;
    }
    return nullptr;
}

// Runs the host on the test's own thread, with the UI driver in place of a person. SetUp registers
// the control class in a new site for each test, open() stands in for the program's start, and the
// helpers turn window positions and menu states into values that compare easily.
class DeskHosted : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        // The host expects its thread's apartment to exist for as long as it lives, so this comes
        // first and AfxOleTerm last.
        ASSERT_TRUE(AfxOleInit());
        HMODULE m = LoadLibrary("AfxTestCtl");
        ASSERT_NE(m, nullptr) << rwd::base::module_load_detail();
        auto reg = reinterpret_cast<PFN_DLLREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
        ASSERT_EQ(reg(), S_OK);
        // Registration is all the test needs the module for. Keeping this reference would hold the
        // module loaded and defeat the unload check in the Exit test.
        FreeLibrary(m);
    }
    void TearDown() override {
        // The order matters: the host lets go of its controls first, then their module can be
        // unloaded, and the apartment ends last. The reset also comes before lines_ is destroyed,
        // to which the host's output callback writes.
        host_.reset();
        CoFreeUnusedLibraries();
        AfxOleTerm();
    }
    // Parses, opens and pumps as a run would, and prints the ready line if the controls were
    // created. EXPECT is used because the ASSERT macros need a function returning void.
    bool open(const std::vector<std::string>& args) {
        deskhost::Options o;
        std::string error;
        EXPECT_EQ(deskhost::parse_command_line(args, &o, &error), 0) << error;
        host_ = std::make_unique<deskhost::Host>();
        const bool ok = host_->open(o, [this](const std::string& line) { lines_.push_back(line); });
        host_->pump();
        if (ok) host_->ready();
        return ok;
    }
    static std::string shown(const RECT& r) {
        return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
               std::to_string(r.bottom) + ")";
    }
    // Each control's rectangle in the view.
    std::vector<std::string> rects() {
        std::vector<std::string> out;
        for (HWND c : host_->controls()) {
            RECT r;
            GetWindowRect(c, &r);
            // Turns both corners from screen to view coordinates in one call, treating the RECT as
            // two points.
            MapWindowPoints(nullptr, host_->view(), reinterpret_cast<POINT*>(&r), 2);
            out.push_back(shown(r));
        }
        return out;
    }
    // n equal columns of a w x h view.
    static std::vector<std::string> columns(int n, int w, int h) {
        std::vector<std::string> out;
        // For three columns in 640 this gives the edges 0, 213, 426 and 640; the last column takes
        // the rounding.
        for (int i = 0; i < n; ++i) out.push_back(shown(RECT{w * i / n, 0, w * (i + 1) / n, h}));
        return out;
    }
    SIZE view_size() {
        RECT r;
        GetClientRect(host_->view(), &r);
        // A client rectangle starts at 0,0, so its right and bottom are the width and height.
        return SIZE{r.right, r.bottom};
    }
    // Whether each item of the Desk menu is enabled as the menu is about to show.
    std::vector<bool> enabled(const std::vector<UINT>& ids) {
        HMENU desk = GetSubMenu(GetMenu(host_->frame()), 0);
        // The greying is done in the handler of this message, so without it the states would be
        // those of the last opening.
        SendMessage(host_->frame(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(desk), 0);
        std::vector<bool> out;
        for (UINT id : ids) out.push_back((GetMenuState(desk, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) == 0);
        return out;
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver ui_;
    std::unique_ptr<deskhost::Host> host_;
    std::vector<std::string> lines_;
};

TEST_F(DeskHosted, ControlsSideBySideLaidOutAgainOnEverySize) {
    ASSERT_TRUE(open({"/count:2", AFXTESTCTL_FIRST_PROGID}));
    EXPECT_EQ(lines_.back(), "deskhost: ready " AFXTESTCTL_FIRST_PROGID " {6A1E0C20-2B3D-4C11-9A02-0000000000B1} controls 2");
    char title[128] = {};
    GetWindowText(host_->frame(), title, sizeof title);
    EXPECT_STREQ(title, "deskhost - " AFXTESTCTL_FIRST_PROGID);
    char menu[32] = {};
    GetMenuString(GetMenu(host_->frame()), 0, menu, sizeof menu, MF_BYPOSITION);
    EXPECT_STREQ(menu, "&Desk");
    // The size asked for is the view's; the frame is larger by its borders, caption and menu bar.
    EXPECT_EQ(view_size().cx, 640);
    EXPECT_EQ(view_size().cy, 480);
    EXPECT_EQ(rects(), columns(2, 640, 480));
    UiDriver::snapshot(host_->frame(), "deskhost_two_controls");
    // The list ends at 640x480 again, which is the starting size the last step of the test counts
    // on.
    const struct {
        UINT id;
        int w, h;
    } sizes[] = {{deskhost::kIdSize800, 800, 600}, {deskhost::kIdSize1000, 1000, 700}, {deskhost::kIdSize640, 640, 480}};
    for (const auto& s : sizes) {
        host_->command(s.id);
        host_->pump();
        EXPECT_EQ(view_size().cx, s.w);
        EXPECT_EQ(view_size().cy, s.h);
        EXPECT_EQ(rects(), columns(2, s.w, s.h)) << s.w;
    }
    // A person's own size (the frame's border dragged): laid out the same way.
    RECT fr;
    GetWindowRect(host_->frame(), &fr);
    // Adding 101 and 33 to the outer size adds the same to the view: 640 + 101 = 741 and 480 + 33
    // = 513. The odd width makes the columns unequal, 370 and 371.
    SetWindowPos(host_->frame(), nullptr, 0, 0, fr.right - fr.left + 101, fr.bottom - fr.top + 33, SWP_NOMOVE | SWP_NOZORDER);
    host_->pump();
    EXPECT_EQ(rects(), columns(2, 741, 513));
}

TEST_F(DeskHosted, AddUpToFourAndCloseTheFocusedOneWhileTheOthersStay) {
    ASSERT_TRUE(open({AFXTESTCTL_FIRST_PROGID}));
    using deskhost::kIdAbout, deskhost::kIdAddControl, deskhost::kIdCloseControl;
    EXPECT_EQ(enabled({kIdAbout, kIdAddControl, kIdCloseControl}), (std::vector<bool>{true, true, true}));
    for (int n = 2; n <= 4; ++n) {
        host_->command(kIdAddControl);
        host_->pump();
        EXPECT_EQ(rects(), columns(n, 640, 480)) << n;
    }
    EXPECT_EQ(enabled({kIdAbout, kIdAddControl, kIdCloseControl}), (std::vector<bool>{true, false, true}));
    // The item is grey by now, but a sent command does not go through the menu, so this reaches
    // add_control()'s own limit.
    host_->command(kIdAddControl);
    EXPECT_EQ(host_->controls().size(), 4u);
    // The third control takes the focus by a click; Close control ends that one only.
    const std::vector<HWND> before = host_->controls();
    ui_.click(before[2], POINT{200, 100});
    host_->pump();
    EXPECT_EQ(host_->focused(), 2);
    IUnknown* third = host_->control_unknown(2);
    // control_unknown() gives no reference of its own. Holding one here keeps the object alive
    // after its window is gone, so that its journal can still be read.
    third->AddRef();
    host_->command(kIdCloseControl);
    host_->pump();
    // The fourth control has moved to index 2, with its window unchanged.
    EXPECT_EQ(host_->controls(), (std::vector<HWND>{before[0], before[1], before[3]}));
    EXPECT_FALSE(IsWindow(before[2]));
    EXPECT_EQ(rects(), columns(3, 640, 480));
    // The journal entry shows that the control was told to drop its site, beyond the loss of its
    // window.
    EXPECT_EQ(testctl_text(third, DISPID_TESTCTL_JOURNAL).find("SetClientSite(NULL)") != std::string::npos, true);
    third->Release();
    // The others still work: their events are printed.
    lines_.clear();
    // Index 2 is now the former fourth control; its events must still arrive after its neighbour
    // was closed.
    EXPECT_EQ(testctl_call(host_->control_unknown(2), DISPID_TESTCTL_FIREN, 1), S_OK);
    EXPECT_EQ(join(lines_), "deskhost: event 1(1, ping 1)\ndeskhost: event 2()\n");
    // About the control asks the focused control's dispatch (the test control has no AboutBox).
    lines_.clear();
    host_->command(kIdAbout);
    // The code is DISP_E_MEMBERNOTFOUND, handed on unchanged from Invoke.
    EXPECT_EQ(join(lines_), "deskhost: AboutBox = 0x80020003\n");
    // Closed down to none: the frame stays, About and Close grey, Add still there.
    for (int i = 0; i < 3; ++i) host_->command(kIdCloseControl);
    host_->pump();
    EXPECT_TRUE(host_->controls().empty());
    EXPECT_EQ(enabled({kIdAbout, kIdAddControl, kIdCloseControl}), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(rwd::afx::live_control_sites(), 0u);
    // Adding after the list was emptied covers the case where `current` has dropped to -1; the new
    // control gets the full width.
    host_->command(kIdAddControl);
    host_->pump();
    EXPECT_EQ(rects(), columns(1, 640, 480));
}

TEST_F(DeskHosted, ExitReleasesEveryControlAndTheModuleUnloads) {
    ASSERT_TRUE(open({"/count:3", AFXTESTCTL_FIRST_PROGID}));
    EXPECT_EQ(rwd::afx::live_control_sites(), 3u);
    host_->command(deskhost::kIdExit);
    // The Exit command has just posted the close; this pass over the queue carries it out.
    EXPECT_FALSE(host_->pump());
    EXPECT_TRUE(host_->closed());
    EXPECT_EQ(host_->exit_code(), 0);
    // Counted while host_ still exists, so the release must come from closing the frame and not
    // from the host's destructor.
    EXPECT_EQ(rwd::afx::live_control_sites(), 0u);
    EXPECT_EQ(rwd::afx::live_event_sinks(), 0u);
    CoFreeUnusedLibraries();
    // Null shows that neither the host nor the test still holds the module; one leftover reference
    // would keep it loaded.
    EXPECT_EQ(GetModuleHandle("AfxTestCtl"), nullptr);
}

TEST_F(DeskHosted, AClassThatCannotBeCreatedFailsWithItsBoxAndExitCode3) {
    // Its text is checked on the program's standard error (DeskhostProgram).
    ui_.expect_message_box(rwd::ui::testing::ExpectedBox{{}, "deskhost", MB_OK | MB_ICONSTOP, IDOK, {}});
    EXPECT_FALSE(open({"RwdTest.NoSuchClass.1"}));
    EXPECT_FALSE(host_->pump());
    // The code set on the frame before the close was posted must survive the end of the queue.
    EXPECT_EQ(host_->exit_code(), 3);
    EXPECT_EQ(ui_.pending_message_boxes(), 0u);
}

}  // namespace
