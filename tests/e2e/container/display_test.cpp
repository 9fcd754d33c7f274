// The container's application object (quor_tour's, with /dump:DIR) in this process, driven by a user
// thread as a person would: a click on the first temperature probe of the tree, F5, Options opened
// with the keyboard (Alt+V, O), Fahrenheit (Alt+F) and OK (Enter), F5 again. After each step F12
// writes DIR/step-N.txt (the window tree) and DIR/step-N.png; DIR/screen-N.png is the screen under
// the frame and the dialog over it.
//   quor_display_test live|headless /dump:DIR CONTAINER-ARGUMENTS...
// live: on the X display of $DISPLAY, the input comes from xdotool at screen points (the probe's from
// TVM_GETITEMRECT and ClientToScreen). headless: the same input is queued by the window system's
// own injection (ui/input.h) at the same client points. Both runs take the same steps, so their dumps
// must be equal (tests/e2e/container/display_e2e.sh compares them).
// No input goes out before the program has taken the one before: the user waits on DIR/input.txt
// (the program's handshake, tour_app.h) and on what the window tree shows, each wait bounded by real
// time. Prints one line per check and "N passed, M failed"; exits 1 when a check failed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "display_util.h"
#include "quor_ids.h"
#include "tour_app.h"
#include "ui/dialog.h"
#include "ui/input.h"
#include "ui/snapshot.h"
#include "ui/ui.h"

using display_test::check;

namespace {

using Clock = std::chrono::steady_clock;

// How long a person waits for the effect of one step (a loaded machine builds pages slowly).
constexpr auto kStepWait = std::chrono::seconds(60);

// Work the user thread hands to the window thread: run at the window thread's idle moments (the
// main loop's and a modal dialog's), so windows are only touched on their own thread.
class UiQueue {
public:
    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        // Wakes the loop (an idle message: the idle passes run after it).
        ::PostThreadMessage(m_thread, WM_NULL, 0, 0);
    }
    bool Serve() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& t : tasks) t();
        return !tasks.empty();
    }
    DWORD m_thread = 0;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

class CQuorDisplayApp : public quor_tour::CQuorTourApp {
public:
    BOOL InitInstance() override;
    BOOL OnIdle(LONG lCount) override;
    int ExitInstance() override;

    bool m_live = false;

private:
    // What the user does and waits for, on the user thread.
    void User();
    // Runs f on the window thread and returns its answer; false when no answer came in time.
    template <typename T>
    bool OnUi(std::function<T()> f, T* answer);
    // Until the window thread finds done() true (asked again every 100 ms), bounded by kStepWait.
    bool UntilUi(const std::function<bool()>& done);
    // DIR/input.txt's lines, as "name" -> "the rest".
    std::map<std::string, std::string> Input() const;
    long InputNumber(const std::string& name, int field = 0) const;
    bool UntilInput(const std::function<bool(const std::map<std::string, std::string>&)>& done) const;
    // The input of a step: xdotool's arguments on the live display, else the injection of the same.
    void Keys(const std::string& xdotoolKeys, const std::vector<std::pair<UINT, bool>>& strokes);
    void Click(POINT client, POINT screen);
    // F12, then the step's files; the screen's picture under the frame and its popups.
    bool DumpStep(const std::string& what);

    UiQueue m_queue;
    std::thread m_user;
    std::atomic<bool> m_ended{false};
    HWND m_frame = nullptr, m_tree = nullptr;
    int m_steps = 0;
};

BOOL CQuorDisplayApp::InitInstance() {
    if (!CQuorTourApp::InitInstance()) return FALSE;
    CMainFrame* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
    if (!frame || !frame->m_hWnd) return TRUE;  // the container said why; Run ends it
    m_frame = frame->m_hWnd;
    m_tree = frame->TreeWindow();
    m_queue.m_thread = ::GetCurrentThreadId();
    // A modal dialog's idle moment serves the user's work first, then says what it waits for.
    auto previous = rwd::ui::set_modal_idle_handler(nullptr);
    rwd::ui::set_modal_idle_handler([this, previous](HWND dialog) {
        if (m_queue.Serve()) return true;
        return previous ? previous(dialog) : false;
    });
    m_user = std::thread([this] { User(); });
    return TRUE;
}

BOOL CQuorDisplayApp::OnIdle(LONG lCount) {
    const BOOL more = CQuorTourApp::OnIdle(lCount);
    if (lCount == 0) m_queue.Serve();
    return more;
}

int CQuorDisplayApp::ExitInstance() {
    // The loop has ended: the user's last waits give up, the summary is printed and the container's
    // end leaves the process (1 when a check failed).
    m_ended = true;
    if (m_user.joinable()) m_user.join();
    check(m_msgCur.wParam == 0, "the container's loop ended with 0 (got " + std::to_string(m_msgCur.wParam) + ")");
    std::printf("%d passed, %d failed\n", display_test::passed, display_test::failed);
    std::fflush(stdout);
    if (display_test::failed) m_msgCur.wParam = 1;
    return CQuorTourApp::ExitInstance();
}

template <typename T>
bool CQuorDisplayApp::OnUi(std::function<T()> f, T* answer) {
    struct Reply {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        T value{};
    };
    auto reply = std::make_shared<Reply>();
    m_queue.Post([reply, f] {
        T v = f();
        std::lock_guard<std::mutex> lock(reply->mutex);
        reply->value = v;
        reply->done = true;
        reply->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(reply->mutex);
    const auto until = Clock::now() + kStepWait;
    while (!reply->done && !m_ended && Clock::now() < until) reply->cv.wait_for(lock, std::chrono::milliseconds(100));
    if (!reply->done) return false;
    *answer = reply->value;
    return true;
}

bool CQuorDisplayApp::UntilUi(const std::function<bool()>& done) {
    const auto until = Clock::now() + kStepWait;
    while (!m_ended && Clock::now() < until) {
        bool yes = false;
        if (OnUi<bool>(done, &yes) && yes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::map<std::string, std::string> CQuorDisplayApp::Input() const {
    std::map<std::string, std::string> lines;
    std::ifstream in(m_dumpDir + "/input.txt");
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) lines[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return lines;
}

long CQuorDisplayApp::InputNumber(const std::string& name, int field) const {
    std::istringstream in(Input()[name]);
    long v = -1;
    for (int i = 0; i <= field; ++i) in >> v;
    return v;
}

bool CQuorDisplayApp::UntilInput(const std::function<bool(const std::map<std::string, std::string>&)>& done) const {
    const auto until = Clock::now() + kStepWait;
    while (!m_ended && Clock::now() < until) {
        if (done(Input())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void CQuorDisplayApp::Keys(const std::string& xdotoolKeys, const std::vector<std::pair<UINT, bool>>& strokes) {
    if (m_live) {
        display_test::run("xdotool key " + xdotoolKeys);
        return;
    }
    bool queued = false;
    OnUi<bool>(
        [strokes] {
            bool ok = true;
            for (const auto& [vk, down] : strokes) ok = rwd::ui::inject_key(::GetCurrentThreadId(), vk, down) && ok;
            return ok;
        },
        &queued);
    check(queued, "the keys " + xdotoolKeys + " queued");
}

void CQuorDisplayApp::Click(POINT client, POINT screen) {
    if (m_live) {
        display_test::run("xdotool mousemove " + display_test::at(screen) + " click 1");
        return;
    }
    bool queued = false;
    const HWND tree = m_tree;
    OnUi<bool>(
        [tree, client] {
            return rwd::ui::inject_mouse(tree, WM_MOUSEMOVE, client) && rwd::ui::inject_mouse(tree, WM_LBUTTONDOWN, client) &&
                   rwd::ui::inject_mouse(tree, WM_LBUTTONUP, client);
        },
        &queued);
    check(queued, "the click queued");
}

std::vector<std::pair<UINT, bool>> Press(UINT vk) { return {{vk, true}, {vk, false}}; }

bool CQuorDisplayApp::DumpStep(const std::string& what) {
    const int n = ++m_steps;
    const std::string base = m_dumpDir + "/step-" + std::to_string(n);
    Keys("F12", Press(VK_F12));
    const auto until = Clock::now() + kStepWait;
    while (!std::ifstream(base + ".txt") && Clock::now() < until && !m_ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool dumped = static_cast<bool>(std::ifstream(base + ".txt"));
    check(dumped, "step " + std::to_string(n) + " (" + what + "): F12 wrote " + base + ".txt");
    // The screen under the frame and the window over it (a dialog), as a person sees it.
    const std::string screen = m_dumpDir + "/screen-" + std::to_string(n) + ".png";
    const HWND frame = m_frame;
    bool shot = false;
    OnUi<bool>(
        [frame, screen] {
            RECT area{};
            ::GetWindowRect(frame, &area);
            if (HWND top = ::GetActiveWindow(); top && top != frame) {
                RECT over{};
                ::GetWindowRect(top, &over);
                ::UnionRect(&area, &area, &over);
            }
            return rwd::ui::snapshot_screen(area, screen);
        },
        &shot);
    check(shot, "step " + std::to_string(n) + ": " + screen);
    return dumped;
}

void CQuorDisplayApp::User() {
    auto stop = [&](const std::string& what) {
        check(false, what);
        m_queue.Post([frame = m_frame] { ::PostMessage(frame, WM_CLOSE, 0, 0); });
    };
    if (m_live) {
        display_test::run("xdotool search --sync --onlyvisible --name '^SERVER1 - Telemetrix Control$' windowactivate --sync"
                          " >/dev/null 2>&1");
    }
    // The tree built and its first status walk ended (the statuses it reads are part of the picture).
    if (!UntilInput([](const auto& in) {
            return in.count("tree") && in.at("tree") == "done" && in.count("walk") && in.at("walk") == "closed" &&
                   in.count("loop") && in.at("loop") == "main";
        }))
        return stop("the tree built (input.txt says \"tree done\" and \"walk closed\" in the main loop)");
    check(true, "the tree built (input.txt)");

    // The first temperature probe, its folder opened and the item scrolled into view (as the
    // headless tour picks it); its label's centre in the tree's client area and on the screen.
    struct Where {
        bool found = false;
        POINT client{}, screen{};
        std::string items;  // the tree's item texts, when no probe is found
    } probe;
    OnUi<Where>(
        [tree = m_tree] {
            Where w;
            using quor_tour::next_item;
            const HTREEITEM probes = quor_tour::find_item(tree, next_item(tree, nullptr, TVGN_ROOT), [&](HTREEITEM h) {
                return quor_tour::item_text(tree, h).rfind("Temperature", 0) == 0 && next_item(tree, h, TVGN_CHILD);
            });
            const HTREEITEM first = probes ? next_item(tree, probes, TVGN_CHILD) : nullptr;
            if (!first) {
                quor_tour::find_item(tree, next_item(tree, nullptr, TVGN_ROOT), [&](HTREEITEM h) {
                    w.items += " \"" + quor_tour::item_text(tree, h) + "\"";
                    return false;
                });
                return w;
            }
            ::SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(probes));
            ::SendMessage(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(first));
            RECT r{};
            std::memcpy(&r, &first, sizeof first);  // the item in, its label's rectangle out
            if (!::SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) return w;
            w.found = true;
            w.client = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            w.screen = display_test::screen_point(tree, w.client);
            return w;
        },
        &probe);
    if (!probe.found) return stop("a temperature probe in the tree (the tree:" + probe.items + ")");
    check(true, "the probe's point in the tree: client " + display_test::at(probe.client) + ", screen " +
                    display_test::at(probe.screen));
    const auto shows = [](const std::string& text) {
        return [text] { return rwd::ui::dump_windows().find(text) != std::string::npos; };
    };
    if (!DumpStep("the tree built, the probes' folder open")) return stop("the first dump");

    // The click: taken by the main loop, then the probe's control with its reading.
    const long ups = InputNumber("buttons", 1);
    Click(probe.client, probe.screen);
    if (!UntilInput([&](const auto&) { return InputNumber("buttons", 1) > ups && Input()["loop"] == "main"; }))
        return stop("the click on the probe taken (input.txt)");
    check(true, "the click on the probe taken (input.txt)");
    if (!UntilUi(shows("\"35.00 Celsius\""))) return stop("the probe's control shows \"35.00 Celsius\"");
    check(true, "the probe's control shows \"35.00 Celsius\"");
    DumpStep("the probe selected");

    // F5: the container's Refresh (the control's Refresh(0) and Refresh(2500)).
    long keys = InputNumber("keys");
    Keys("F5", Press(VK_F5));
    if (!UntilInput([&](const auto&) { return InputNumber("keys") > keys && Input()["loop"] == "main"; }))
        return stop("F5 taken (input.txt)");
    check(true, "F5 taken (input.txt)");
    if (!UntilUi(shows("\"35.00 Celsius\""))) return stop("the refreshed control shows \"35.00 Celsius\"");
    DumpStep("F5");

    // Options by the keyboard: Alt+V, O opens it (its modal loop); Alt+F checks Fahrenheit.
    Keys("alt+v o", {{VK_MENU, true}, {'V', true}, {'V', false}, {VK_MENU, false}, {'O', true}, {'O', false}});
    if (!UntilInput([](const auto& in) { return in.count("loop") && in.at("loop") == "dialog"; }))
        return stop("Alt+V, O opened Options (input.txt: the dialog's loop)");
    check(true, "Alt+V, O opened Options (input.txt)");
    keys = InputNumber("keys");
    Keys("alt+f", {{VK_MENU, true}, {'F', true}, {'F', false}, {VK_MENU, false}});
    const auto fahrenheit = [] {
        const HWND dialog = rwd::ui::dialog_of(::GetFocus());
        return dialog && ::IsDlgButtonChecked(dialog, IDC_OPT_FAHRENHEIT) == BST_CHECKED;
    };
    if (!UntilInput([&](const auto&) { return InputNumber("keys") > keys && Input()["loop"] == "dialog"; }) || !UntilUi(fahrenheit))
        return stop("Alt+F checked Fahrenheit in Options");
    check(true, "Alt+F checked Fahrenheit in Options");
    DumpStep("Options, Fahrenheit checked");

    // Enter is OK: the main loop again; F5 shows the reading in the new unit.
    Keys("Return", Press(VK_RETURN));
    if (!UntilInput([](const auto& in) { return in.count("loop") && in.at("loop") == "main"; }))
        return stop("Enter closed Options (input.txt: the main loop)");
    check(true, "Enter closed Options (input.txt)");
    keys = InputNumber("keys");
    Keys("F5", Press(VK_F5));
    if (!UntilInput([&](const auto&) { return InputNumber("keys") > keys && Input()["loop"] == "main"; }))
        return stop("F5 after Options taken (input.txt)");
    check(true, "F5 after Options taken (input.txt)");
    if (!UntilUi(shows("\"95.00 Fahrenheit\""))) return stop("the probe's control shows \"95.00 Fahrenheit\"");
    check(true, "the probe's control shows \"95.00 Fahrenheit\"");
    DumpStep("OK, F5: the reading in Fahrenheit");

    m_queue.Post([frame = m_frame] { ::PostMessage(frame, WM_CLOSE, 0, 0); });
}

}  // namespace

CQuorDisplayApp theApp;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "live" && mode != "headless") {
        std::fprintf(stderr, "usage: quor_display_test live|headless /dump:DIR CONTAINER-ARGUMENTS...\n");
        return 2;
    }
    if (mode == "live" && display_test::no_display()) return 77;
    theApp.m_live = mode == "live";
    argv[1] = argv[0];
    argc = quor_tour::take_tour_arguments(argc - 1, argv + 1, theApp.m_dumpDir, theApp.m_tourDir);
    if (theApp.m_dumpDir.empty() || !theApp.m_tourDir.empty()) {
        std::fprintf(stderr, "quor_display_test: /dump:DIR is needed (and /tour: is not for this program)\n");
        return 2;
    }
    return AfxWinMainArgs(argc, argv + 1);
}
