// Snapshots: a test window with a fill, an edge, text and a bitmap written as a PNG into the test's
// output folder; the PNG decodes, has the window's size and shows more than one colour, with text
// pixels inside the text's rectangle. And the rwdsnap tool on the fixture's dialog.
#include <cairo/cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>
#include <sstream>

#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::take_draw_records;
using rwd::ui::testing::UiDriver;

namespace {

// Gives the folder for written files: RWD_TEST_OUTPUT_DIR if set and not empty, otherwise a folder
// under the test's temporary directory. It is created when missing, so callers may write at once
// and may call this repeatedly.
std::string out_dir() {
    const char* dir = std::getenv("RWD_TEST_OUTPUT_DIR");
    std::string d = dir && *dir ? dir : ::testing::TempDir() + "/rwd_ui_snapshots";
    std::filesystem::create_directories(d);
    return d;
}

TEST(Snapshot, AWindowWithAFillAnEdgeTextAndABitmap) {
    UiDriver driver;
    // A popup without a border or caption: client and window coordinates agree, so the positions
    // painted below are also the positions in the snapshot.
    HWND w = make_window("Snapshot", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 240, 120});
    const RECT text_box{20, 30, 200, 50};
    HBITMAP logo = CreateBitmap(16, 16, 1, 32, nullptr);
    {
        HDC mem = CreateCompatibleDC(nullptr);
        // The bitmap is drawn in a memory DC: black all over, then red from 4 to 12 in both
        // directions. The old object is selected back before the DC is deleted, which frees the
        // bitmap for the DC that the paint hook makes later.
        HGDIOBJ old = SelectObject(mem, logo);
        RECT r{0, 0, 16, 16};
        FillRect(mem, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        RECT in{4, 4, 12, 12};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(mem, &in, red);
        // The brush was only passed to FillRect and never selected into the DC, so it can be
        // deleted straight away.
        DeleteObject(red);
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    // The hook answers WM_PAINT for this window alone and returns nullopt for anything else. It
    // holds references to locals of this test, so it has to be removed before they go away.
    set_hook([&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT || h != w) return std::nullopt;
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint validate the update region; without them the window would stay
        // invalid and WM_PAINT would keep coming.
        HDC dc = BeginPaint(h, &ps);
        RECT all{0, 0, 240, 120};
        FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
        RECT edge{5, 5, 235, 115};
        DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
        SetBkMode(dc, TRANSPARENT);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        // DrawText takes a rectangle it may write to, so it gets a copy of the constant one.
        RECT t = text_box;
        DrawText(dc, "Upper critical: 85.00", -1, &t, DT_SINGLELINE | DT_VCENTER);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, logo);
        BitBlt(dc, 200, 80, 16, 16, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
        EndPaint(h, &ps);
        return 0;
    });
    driver.pump();
    // The painting is done, and the snapshots below must not depend on a hook into this test's
    // locals.
    set_hook(nullptr);
    const std::string path = UiDriver::snapshot(w, "snapshot_window");
    ASSERT_FALSE(path.empty());
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 240);
    EXPECT_EQ(cairo_image_surface_get_height(png), 120);
    cairo_surface_destroy(png);
    const auto p = rwd::ui::snapshot_pixels(w);
    std::set<uint32_t> colours(p.pixels.begin(), p.pixels.end());
    // Face, edge, text and the bitmap's red each bring a colour, so a correct picture has at least
    // four.
    EXPECT_GT(colours.size(), 3u);
    // Counts pixels whose lowest byte, the blue part, is below 0x60. Black text passes and the
    // grey face does not; the bitmap starts at row 80, outside the text's rows 30 to 49, so it
    // cannot add to the count.
    int dark = 0;
    for (int y = text_box.top; y < text_box.bottom; ++y)
        for (int x = text_box.left; x < text_box.right; ++x) dark += (p.pixels[static_cast<size_t>(y) * p.width + x] & 0xFF) < 0x60;
    EXPECT_GT(dark, 20) << "text pixels inside the text's rectangle";
    // The bitmap is placed at (200,80), so its red square covers columns 204 to 211 and rows 84 to
    // 91. Column 208, row 88 lies inside it. Pixels are stored row by row as 0xRRGGBB.
    EXPECT_EQ(p.pixels[static_cast<size_t>(88) * p.width + 208], 0xFF0000u) << "the bitmap's red centre";
    EXPECT_EQ(p.pixels[static_cast<size_t>(5) * p.width + 5], 0x808080u) << "the edge's shadow";
    // A child: its window rectangle cut from the top-level surface.
    HWND child = make_window("Child", WS_CHILD | WS_VISIBLE, w, 1, RECT{190, 70, 230, 110});
    driver.pump();
    const auto c = rwd::ui::snapshot_pixels(child);
    // 230 - 190 and 110 - 70 both give 40: the picture has the child's size, not the parent's.
    EXPECT_EQ(c.width, 40);
    EXPECT_EQ(c.height, 40);
    // Hidden: nothing.
    ShowWindow(w, SW_HIDE);
    // A hidden window gives an empty pixel set, and the file version reports the same case by
    // returning false.
    EXPECT_TRUE(rwd::ui::snapshot_pixels(w).empty());
    EXPECT_FALSE(rwd::ui::snapshot(w, out_dir() + "/hidden.png"));
    DeleteObject(logo);
    // Clears the draw records this test produced so that they do not show up in a later one.
    take_draw_records(nullptr);
}

TEST(Snapshot, TheCaptionIsDrawnByTheSystem) {
    UiDriver driver;
    HWND w = make_window("Sensor Thresholds", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, nullptr, 0,
                         RECT{10, 10, 310, 210});
    driver.pump();
    ASSERT_TRUE(rwd::ui::snapshot(w, out_dir() + "/snapshot_caption.png"));
    const auto p = rwd::ui::snapshot_pixels(w);
    ASSERT_EQ(p.width, 300);
    // Row 10, column 150 is counted from the window's own corner, not from the screen, so the
    // window's position at (10,10) plays no part. The width of 300 is 310 - 10.
    EXPECT_EQ(p.pixels[static_cast<size_t>(10) * p.width + 150], 0x000080u) << "the active caption";
    EXPECT_TRUE(take_draw_records(w).size() == 1u) << "no records of the non-client drawing";
}

// Writers of one file at once (tests of several processes side by side write the same names) each
// write a whole PNG: none renames or truncates another's temporary file, and none is left behind.
TEST(Snapshot, WritersOfOneNameAtOnceEachWriteAWholeFile) {
    UiDriver driver;
    HWND top = make_window("Same name", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 64, 32});
    HWND child = make_window("", WS_CHILD | WS_VISIBLE, top, 0, RECT{0, 0, 32, 16});
    driver.pump();
    // The process id keeps this folder apart from that of another run at the same time; the count
    // of files at the end relies on nobody else writing here.
    const std::string dir = out_dir() + "/same_name_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/one.png";
    // Atomic because four threads may add to it. The threads only count, and the checks are made
    // on the main thread after the join.
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    // Four threads write 50 times each, 200 writes to one name. Even threads write the 64 by 32
    // parent and odd ones the 32 by 16 child, so different contents compete for the file.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                if (!rwd::ui::snapshot(t % 2 ? child : top, out)) ++failed;
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(failed.load(), 0);
    cairo_surface_t* png = cairo_image_surface_create_from_png(out.c_str());
    EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const int width = cairo_image_surface_get_width(png);
    // Whichever writer came last wins, so both widths are right. Any other width, or a file that
    // does not decode, would mean mixed writes.
    EXPECT_TRUE(width == 64 || width == 32) << width;
    cairo_surface_destroy(png);
    // Counts every entry in the folder: one.png must be the only one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left";
    std::filesystem::remove_all(dir);
}

// Runs a command through the shell, so redirections in it work, and gives its exit code. The
// result is -1 if the shell did not exit normally, which matches none of the codes expected in
// these tests.
int run(const std::string& cmd) {
    const int r = std::system(cmd.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// An area nothing paints is never black: a window of a class without a brush whose procedure draws
// nothing shows the window colour of its new surface; a child is erased with its class brush.
TEST(Snapshot, WhatNoWindowPaintsShowsTheWindowColourAndChildrenTheirClassBrush) {
    UiDriver driver;
    // The zeroed structure leaves the background brush null, and that is the case under test for
    // the parent.
    WNDCLASS bare{};
    bare.lpfnWndProc = DefWindowProc;
    bare.lpszClassName = "RwdNoBrush";
    RegisterClass(&bare);
    WNDCLASS face = bare;
    face.lpszClassName = "RwdFaceBrush";
    // A class brush may be a system colour number plus one cast to a handle. The one is added so
    // that colour 0 can be told from no brush.
    face.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
    RegisterClass(&face);
    HWND top = CreateWindowEx(0, "RwdNoBrush", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 60, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(top, nullptr);
    // The child covers columns 50 to 99 of the 100 wide parent, so below, column 10 belongs to the
    // parent alone and column 70 to the child.
    ASSERT_NE(CreateWindowEx(0, "RwdFaceBrush", "", WS_CHILD | WS_VISIBLE, 50, 0, 50, 60, top, nullptr, nullptr, nullptr),
              nullptr);
    driver.pump();
    const rwd::ui::SnapshotPixels px = rwd::ui::snapshot_pixels(top);
    ASSERT_EQ(px.width, 100);
    EXPECT_EQ(px.pixels[10 * 100 + 10], 0xFFFFFFu) << "COLOR_WINDOW where nothing paints";
    EXPECT_EQ(px.pixels[10 * 100 + 70], 0xC0C0C0u) << "the child's class brush, COLOR_BTNFACE";
}

// The tool's exit codes are fixed here: 0 for success, 1 when the request is well formed but
// cannot be met, 2 when the command line is wrong.
TEST(Rwdsnap, DialogAndErrors) {
    const std::string tool = std::string(RWD_STAGE_DIR) + "/bin/rwdsnap";
    const std::string lrc = std::string(RWD_TEST_MODULE_DIR) + "/UIFIX.LRC";
    const std::string out = out_dir() + "/rwdsnap_dialog_100.png";
    // Removes the picture of an earlier run, so that the one read below must come from this
    // command.
    std::filesystem::remove(out);
    EXPECT_EQ(run("RWD_UI_DISPLAY=none " + tool + " dialog " + lrc + " 100 " + out), 0);
    cairo_surface_t* png = cairo_image_surface_create_from_png(out.c_str());
    EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_GT(cairo_image_surface_get_width(png), 200);
    cairo_surface_destroy(png);
    const std::string err = out_dir() + "/rwdsnap_err.txt";
    // The module has no dialog 4242: the first line on stderr must name the number, and no output
    // file may appear.
    EXPECT_EQ(run(tool + " dialog " + lrc + " 4242 " + out_dir() + "/none.png 2>" + err), 1);
    std::ifstream in(err);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("4242"), std::string::npos) << line;
    EXPECT_FALSE(std::filesystem::exists(out_dir() + "/none.png"));
    EXPECT_EQ(run(tool + " dialog /nonexistent.LRC 100 x.png 2>/dev/null"), 1);
    EXPECT_EQ(run(tool + " frobnicate 2>/dev/null"), 2);
}

// A child serving windows for rwdsnap: started with the snapshot socket, ready when it says so.
struct Served {
    // Stays -1 if the pipes cannot be made, and the destructor then has no process to stop.
    pid_t pid = -1;
    int in = -1;  // its standard input (--stuck waits for its end)
    std::string sock;
    // fresh: the socket's file of an earlier run removed first (not while another child serves it).
    Served(const std::vector<std::string>& args, const std::string& name, bool fresh = true) {
        // The path depends on the name and on the test's own process id, not the child's. Two
        // objects given the same name in one test therefore share one socket path.
        sock = ::testing::TempDir() + "/rwdsnap_" + name + "_" + std::to_string(getpid()) + ".sock";
        if (fresh) std::filesystem::remove(sock);
        int out[2], input[2];
        // Close-on-exec drops the original pipe ends in the started program, while the copies made
        // by dup2 stay open as its standard input and output. Otherwise the child would hold the
        // write end of its own input and never see it end.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(input[0], 0);
            setenv("RWD_UI_SNAPSHOT_SOCKET", sock.c_str(), 1);
            setenv("RWD_UI_DISPLAY", "none", 1);
            // execv wants non-const pointers and a null pointer at the end. The strings belong to
            // the caller's arguments and are only pointed to.
            std::vector<char*> argv{const_cast<char*>(RWD_UI_DISPLAY_TEST_BIN)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(RWD_UI_DISPLAY_TEST_BIN, argv.data());
            // Reached only if execv failed. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process; the parent then sees the pipe end
            // and ready stays false.
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept the write end of the output pipe, a
        // child that died early would never show as end of file below.
        close(out[1]);
        close(input[0]);
        in = input[1];
        std::string said;
        // Reads byte by byte until the ready line appears. It gives up after 60 seconds without a
        // byte, at end of file or on an error, so a broken child cannot hang the test for good.
        for (char c = 0; said.find("serving\n") == std::string::npos;) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 60000) != 1 || read(out[0], &c, 1) != 1) break;
            said += c;
        }
        close(out[0]);
        ready = said.find("serving\n") != std::string::npos;
    }
    ~Served() {
        // Closing the input comes first, which lets a child waiting for its end go on. The signal
        // follows, and waitpid collects the child so that no zombie stays behind and it is gone
        // before the next test.
        if (in >= 0) close(in);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        std::filesystem::remove(sock);
    }
    // Set before the constructor's body runs, so an early return leaves it false and the callers'
    // ASSERT_TRUE stops the test.
    bool ready = false;
};

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Rwdsnap, PidWritesOnePngPerTopLevelWindow) {
    const std::string dir = out_dir() + "/pid_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Served served({"--serve", "60"}, "pid");
    // Ready when it says so: both windows made. The socket comes with the first window, so its
    // file alone is too early a sign.
    ASSERT_TRUE(served.ready);
    ASSERT_TRUE(std::filesystem::exists(served.sock));
    // The mask drops bits beyond the permissions, and what is left must be exactly 0600: no access
    // for group or others.
    EXPECT_EQ(std::filesystem::status(served.sock).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string tool = std::string(RWD_STAGE_DIR) + "/bin/rwdsnap";
    EXPECT_EQ(run(tool + " pid " + std::to_string(served.pid) + " " + dir + " >/dev/null"), 0);
    int pngs = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) pngs += e.path().extension() == ".png";
    EXPECT_EQ(pngs, 2);
    // The test process serves no snapshot socket, so its valid pid gives 1, while a pid that is
    // not a number is a usage error and gives 2.
    EXPECT_EQ(run(tool + " pid " + std::to_string(getpid()) + " " + dir + " 2>/dev/null"), 1) << "no socket here";
    EXPECT_EQ(run(tool + " pid nope " + dir + " 2>/dev/null"), 2);
}

// A program started by another inherits its RWD_UI_SNAPSHOT_SOCKET: the socket stays with the first
// process (its listener is still that process), the second listens at PATH.PID, and rwdsnap reaches
// each by its pid.
TEST(Rwdsnap, ASecondProcessWithTheSameSocketLeavesItToTheFirst) {
    // The order matters: the first process must be serving before the second starts, or it would
    // not be the owner of the path.
    Served first({"--serve", "60"}, "shared");
    ASSERT_TRUE(first.ready);
    // False keeps the socket file in place. Removing it would let the second process take the path
    // and the test would no longer show a conflict.
    Served second({"--serve", "60"}, "shared", false);
    ASSERT_TRUE(second.ready);
    ASSERT_EQ(first.sock, second.sock);
    // Connects to the path and asks the kernel who is at the other end. For a Unix stream socket
    // that is the process that called listen, so it tells who really serves the path. It returns
    // -1 if nobody can be reached.
    auto listener = [](const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the zeroed structure supplies the
        // terminating null.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ucred peer{};
        socklen_t len = sizeof peer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
            peer.pid = -1;
        close(fd);
        return peer.pid;
    };
    const std::string beside = second.sock + "." + std::to_string(second.pid);
    EXPECT_EQ(listener(first.sock), first.pid);
    EXPECT_EQ(listener(beside), second.pid);
    const std::string tool = std::string(RWD_STAGE_DIR) + "/bin/rwdsnap";
    // Each process gets its own folder, and exit code 0 for both shows that the tool finds the
    // second one at its other path.
    for (pid_t pid : {first.pid, second.pid}) {
        const std::string dir = out_dir() + "/shared_" + std::to_string(pid);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        EXPECT_EQ(run(tool + " pid " + std::to_string(pid) + " " + dir + " >/dev/null"), 0) << pid;
    }
    // The destructor of Served removes only the shared path, so this second socket file has to be
    // removed here.
    std::filesystem::remove(beside);
}

// rwdsnap dump writes what the process's own dump prints; /screen adds the points a live run
// clicks; a process that does not pump gives exit 1 and no file.
TEST(Rwdsnap, DumpWritesTheWindowTreeAsTheProcessPrintsIt) {
    const std::string own = out_dir() + "/dump_own_" + std::to_string(getpid()) + ".txt";
    // The last argument names the file into which the child writes its own dump, for comparison
    // with the tool's.
    Served served({"--serve", "60", own}, "dump");
    ASSERT_TRUE(served.ready);
    const std::string tool = std::string(RWD_STAGE_DIR) + "/bin/rwdsnap";
    const std::string out = out_dir() + "/dump_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(run(tool + " dump " + std::to_string(served.pid) + " " + out + " >/dev/null"), 0);
    const std::string got = read_file(out);
    EXPECT_EQ(got, read_file(own));
    EXPECT_NE(got.find("\"ServeTop\" id=0 \"First\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"SysTreeView32\" id=7"), std::string::npos) << got;
    // Without /screen no positions may appear, since the two dumps are compared as they stand.
    EXPECT_EQ(got.find("screen="), std::string::npos);

    ASSERT_EQ(run(tool + " dump " + std::to_string(served.pid) + " " + out + " /screen >/dev/null"), 0);
    const std::string screen = read_file(out);
    // The window lines end with their client origin, the tree's items with their label centres
    // (Beta under the collapsed Alpha has no place).
    std::istringstream lines(screen);
    std::string line;
    // The counters make sure the checks inside the loop really ran; with no matching line they
    // would all pass unseen.
    int windows = 0, items = 0;
    while (std::getline(lines, line)) {
        if (line.find("\" id=") != std::string::npos) {
            ++windows;
            EXPECT_NE(line.find(" screen="), std::string::npos) << line;
        }
        if (line.find("\"Alpha\"") != std::string::npos || line.find("\"Gamma\"") != std::string::npos) {
            ++items;
            // Both conditions are needed, because "at=none" also contains " at=" but means that
            // the item has no place on the screen.
            EXPECT_TRUE(line.find(" at=") != std::string::npos && line.find("at=none") == std::string::npos) << line;
        }
        if (line.find("\"Beta\"") != std::string::npos) {
            EXPECT_NE(line.find(" at=none"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(windows, 5) << screen;
    EXPECT_EQ(items, 2) << screen;

    // An unknown switch and a pid that is not a number are usage errors, 2. A real process without
    // a socket is a failure at run time, 1, and leaves no file.
    EXPECT_EQ(run(tool + " dump " + std::to_string(served.pid) + " " + out + " /wrong 2>/dev/null"), 2);
    EXPECT_EQ(run(tool + " dump nope " + out + " 2>/dev/null"), 2);
    EXPECT_EQ(run(tool + " dump " + std::to_string(getpid()) + " " + out + "x 2>/dev/null"), 1) << "no socket here";
    EXPECT_FALSE(std::filesystem::exists(out + "x"));
}

TEST(Rwdsnap, DumpOfAProcessThatDoesNotPumpFailsAndWritesNothing) {
    // This child does report that it is serving, so the failure below comes from the dump request
    // and not from the start.
    Served served({"--stuck"}, "stuck");
    ASSERT_TRUE(served.ready);
    const std::string tool = std::string(RWD_STAGE_DIR) + "/bin/rwdsnap";
    const std::string out = out_dir() + "/dump_stuck_" + std::to_string(getpid()) + ".txt";
    std::filesystem::remove(out);
    EXPECT_EQ(run(tool + " dump " + std::to_string(served.pid) + " " + out + " 2>/dev/null"), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
    // The temporary name beside the output must not be left behind either.
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
}

}  // namespace
