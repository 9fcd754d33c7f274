// deskhost's frame and view (see deskhost.h).
#include "deskhost.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "afx/afx.h"
#include "afx/olecont.h"
#include "com/activation.h"
#include "com/dispatch.h"
#include "com/guid.h"
#include "com/olectl.h"
#include "ui/menu.h"
#include "ui/snapshot.h"

namespace deskhost {

// Reads the command line and runs a frame window that hosts several controls of one class in equal
// columns. Host::open builds from the outside in: the frame with its menu, the view inside it, the
// control container on the view, then the controls. From then on messages drive the work: menu
// commands reach Frame::WindowProc, which adds, closes, resizes or invokes, and adding or closing
// a control lays the columns out again. The control a command acts on comes from the focus, with
// the frame's `current` as the fallback. Host owns the frame until its destructor, and quit_ tells
// the caller of pump() to stop.
const char* const kUsage =
    "usage: deskhost [/count:N] [/size:WxH] [/png:FILE] [/quit] PROGID-or-{CLSID}\n"
    "\n"
    "Embeds registered ActiveX controls the way the desk console does: a frame with the menu \"Desk\"\n"
    "(About the control, Add control, Close control, three sizes, Exit) and the controls side by side,\n"
    "laid out again whenever the frame's size changes; their events are printed on standard output.\n"
    "\n"
    "switches ('/' or '-', any case):\n"
    "  /count:N                       host N controls of the class, 1 to 4 (default 1)\n"
    "  /size:WxH                      the controls' area (default 640x480)\n"
    "  /png:FILE                      write a PNG of the frame once it has painted\n"
    "  /quit                          close once the controls are shown (with /png: once written)\n"
    "  -h, --help, /?                 show this text\n"
    "\n"
    "Exit status: 0 closed, 2 bad command line, 3 the control cannot be created.\n";

// Host owns the frame through a plain pointer, and the frame owns the controls. Their order in the
// vector is their order on screen, and the same index serves focused(), `current` and
// Host::control_unknown().
class Frame : public ctlhost::HostFrame {
public:
    Options opt;
    std::vector<std::unique_ptr<CWnd>> controls;
    HMENU bar = nullptr;
    // Can be -1 once the last control is closed, so it is read through focused(), which brings it
    // back into range.
    int current = 0;  // the control that held the focus last
    // Counts up and is not reused after a close: with ids 1, 2, 3 and the second closed, the next
    // control gets 4, so no two live ones share an id.
    UINT next_id = 1;

    // The control holding the focus, else the last one that did, else the first.
    int focused() const {
        // Needed before the clamp below, whose upper bound would be -1, under its lower bound 0.
        if (controls.empty()) return -1;
        const HWND f = ::GetFocus();
        for (size_t i = 0; f && i < controls.size(); ++i) {
            const HWND w = controls[i]->m_hWnd;
            // The focus may sit in a window nested inside the control, so descendants count as
            // well.
            if (w && (w == f || ::IsChild(w, f))) return static_cast<int>(i);
        }
        return std::clamp(current, 0, static_cast<int>(controls.size()) - 1);
    }

    BOOL PreTranslateMessage(MSG* pMsg) override {
        // Noted before the message is handled: when the focus later leaves the controls, focused()
        // falls back on this value.
        current = focused();
        // Gives the frame a dialog's keyboard handling, such as Tab between controls. TRUE means
        // the message is already handled and must not be dispatched again.
        return ::IsDialogMessage(m_hWnd, pMsg);
    }

    // Each control one equal column of the view, the whole height; again on every size.
    void layout() {
        // The frame gets its first WM_SIZE while it is being created, before the view has a
        // window.
        if (!view.m_hWnd) return;
        CRect client;
        view.GetClientRect(&client);
        const int n = static_cast<int>(controls.size());
        for (int i = 0; i < n; ++i) {
            // Multiplying before dividing makes each right edge the next left edge, so rounding
            // leaves no gap: a width of 741 for two controls gives 0-370 and 370-741.
            const CRect r(client.Width() * i / n, 0, client.Width() * (i + 1) / n, client.Height());
            if (COleControlSite* s = controls[i]->m_pCtrlSite)
                s->MoveWindow(r);
            else if (controls[i]->m_hWnd)
                controls[i]->MoveWindow(&r);
        }
    }

    // One more control at the right. false: it cannot be created (its box shown) or there are
    // kMaxControls already.
    bool add_control() {
        // Checked here as well as by greying the menu item, since a command can be sent without
        // the menu being opened.
        if (static_cast<int>(controls.size()) >= kMaxControls) return false;
        auto c = std::make_unique<CWnd>();
        // The 1x1 rectangle is a placeholder; layout() gives the real column once the control is
        // in the list.
        if (!c->CreateControl(opt.control.c_str(), nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &view, next_id)) {
            ctlhost::show_failure(m_hWnd, "deskhost",
                                  ctlhost::create_failure_text(opt.control, rwd::afx::last_create_control_result()));
            return false;
        }
        // Reached on success alone, so a failed creation uses up no id and leaves no entry in the
        // list.
        ++next_id;
        controls.push_back(std::move(c));
        layout();
        return true;
    }

    // Destroys the focused control; the focus goes to the one that takes its place.
    void close_control() {
        // Taken before the window is destroyed, because that moves the focus and would change the
        // answer.
        const int i = focused();
        if (i < 0) return;
        controls[i]->DestroyWindow();
        controls.erase(controls.begin() + i);
        // Closing index 1 of three leaves 1, the control that moved into its place; closing index
        // 2 of three gives 1; closing the sole one gives -1.
        current = std::min(i, static_cast<int>(controls.size()) - 1);
        layout();
        if (current >= 0 && controls[current]->m_hWnd)
            ::SetFocus(controls[current]->m_hWnd);
        else
            ::SetFocus(m_hWnd);
    }

    void about() {
        const int i = focused();
        IUnknown* unk = i < 0 ? nullptr : controls[i]->GetControlUnknown();
        IDispatch* d = nullptr;
        // Without a control the result is E_NOINTERFACE, so the command still prints a line.
        HRESULT hr = unk ? unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)) : E_NOINTERFACE;
        if (SUCCEEDED(hr) && d) {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            hr = d->Invoke(DISPID_ABOUTBOX, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr,
                           nullptr);
            // Balances the reference from QueryInterface. `unk` is borrowed from the control and
            // is not released here.
            d->Release();
        }
        out("deskhost: AboutBox = " + ctlhost::hex_code(hr));
    }

    // The view (the client area) w x h: the frame takes the size the bar and the borders need.
    void resize(int w, int h) {
        RECT r{0, 0, w, h};
        ::AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT);
        // The adjusted rectangle starts at negative coordinates, hence the differences. No
        // layout() call is needed: the new size brings WM_SIZE, which moves the view and the
        // columns.
        SetWindowPos(nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
            case kIdAbout: about(); return 0;
            // The result can be dropped, as add_control() has shown its own box if creation
            // failed.
            case kIdAddControl: add_control(); return 0;
            case kIdCloseControl: close_control(); return 0;
            case kIdSize640: resize(640, 480); return 0;
            case kIdSize800: resize(800, 600); return 0;
            case kIdSize1000: resize(1000, 700); return 0;
            // Posted, so the frame closes from the queue after this handler has returned.
            case kIdExit: PostMessage(WM_CLOSE); return 0;
            default: break;
            }
            break;
        // The items are brought up to date each time a menu is about to open, so adding and
        // closing controls need not touch them.
        case WM_INITMENUPOPUP: {
            const HMENU m = reinterpret_cast<HMENU>(wParam);
            const bool any = !controls.empty();
            EnableMenuItem(m, kIdAbout, MF_BYCOMMAND | (any ? MF_ENABLED : MF_GRAYED));
            EnableMenuItem(m, kIdCloseControl, MF_BYCOMMAND | (any ? MF_ENABLED : MF_GRAYED));
            EnableMenuItem(m, kIdAddControl,
                           MF_BYCOMMAND | (static_cast<int>(controls.size()) < kMaxControls ? MF_ENABLED : MF_GRAYED));
            return 0;
        }
        case WM_SIZE: {
            // Goes straight to CWnd, past HostFrame; the view and the columns are sized here.
            // lParam carries the new client width and height.
            LRESULT r = CWnd::WindowProc(message, wParam, lParam);
            if (view.m_hWnd) view.MoveWindow(0, 0, LOWORD(lParam), HIWORD(lParam));
            layout();
            return r;
        }
        default: break;
        }
        return HostFrame::WindowProc(message, wParam, lParam);
    }
};

// Goes through the arguments twice: first for a help switch, which therefore wins over a fault
// anywhere on the line, then for the switches and the class name. The first fault ends the second
// pass.
int parse_command_line(const std::vector<std::string>& args, Options* o, std::string* error) {
    *o = Options{};
    auto bad = [&](const std::string& why) {
        *error = "deskhost: " + why + " (see 'deskhost --help')";
        return 2;
    };
    if (args.empty()) {
        *error = kUsage;
        return 2;
    }
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help" || a == "/?") {
            o->help = true;
            return 0;
        }
    }
    for (const std::string& a : args) {
        if (ctlhost::SwitchArg s; ctlhost::split_switch(a, &s)) {
            std::string why;
            // 0 means the switch is not one of the shared ones, 2 that its value is faulty with
            // the reason in `why`; another value means it was taken.
            if (const int common = ctlhost::common_switch(s, o, &why)) {
                if (common == 2) return bad(why);
            } else if (s.name == "count" && s.has_value) {
                const std::string& val = s.value;
                // Exactly one digit is accepted, so "04", "10" and an empty value are refused as
                // well as 0 and 5.
                if (val.size() != 1 || val[0] < '1' || val[0] > '0' + kMaxControls) return bad("/count: takes 1 to 4");
                o->count = val[0] - '0';
            } else {
                // /count without a value ends up here too, because the branch above asks for one.
                return bad("unknown switch " + a);
            }
        } else if (o->control.empty() && !a.empty()) {
            o->control = a;
        } else {
            return bad("one control class only: " + a);
        }
    }
    if (o->control.empty()) return bad("no control named");
    return 0;
}

Host::Host() = default;

Host::~Host() {
    if (frame_) {
        ctlhost::end_frame(frame_, quit_);
        // A menu attached to a window is destroyed with that window, so the handle may already be
        // dead; the bar is destroyed below if it outlived the frame.
        if (frame_->bar && !IsMenu(frame_->bar)) frame_->bar = nullptr;
        if (frame_->bar) DestroyMenu(frame_->bar);
        delete frame_;
    }
}

// Expects a fresh host, since frame_ is set without regard to an earlier frame. After a false
// return the frame still exists, and the caller pumps the queue to let the posted close take
// effect.
bool Host::open(const Options& options, const Output& output) {
    options_ = options;
    frame_ = new Frame;
    Frame* f = frame_;
    f->opt = options;
    f->out = output ? output : ctlhost::stdout_output();
    f->view.out = f->out;
    f->view.program = "deskhost";
    f->bar = CreateMenu();
    HMENU desk = CreatePopupMenu();
    AppendMenu(desk, MF_STRING, kIdAbout, "&About the control");
    AppendMenu(desk, MF_STRING, kIdAddControl, "A&dd control");
    AppendMenu(desk, MF_STRING, kIdCloseControl, "&Close control");
    AppendMenu(desk, MF_SEPARATOR, 0, nullptr);
    AppendMenu(desk, MF_STRING, kIdSize640, "Size &640x480");
    AppendMenu(desk, MF_STRING, kIdSize800, "Size &800x600");
    AppendMenu(desk, MF_STRING, kIdSize1000, "Size &1000x700");
    AppendMenu(desk, MF_SEPARATOR, 0, nullptr);
    AppendMenu(desk, MF_STRING, kIdExit, "E&xit");
    // From here the popup belongs to the bar and goes when the bar is destroyed.
    AppendMenu(f->bar, MF_POPUP, reinterpret_cast<UINT_PTR>(desk), "&Desk");
    RECT r{0, 0, options.width, options.height};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT);
    f->CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0, nullptr, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)),
                ("deskhost - " + options.control).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                r.bottom - r.top, nullptr, f->bar);
    // The view takes the client size the frame really got; the frame's own WM_SIZE came too early
    // to size it.
    CRect client;
    f->GetClientRect(&client);
    f->view.CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0), "", WS_CHILD | WS_VISIBLE, 0, 0, client.Width(),
                     client.Height(), f->m_hWnd, nullptr);
    // Has to be in place before the loop below, which creates the controls with this view as their
    // parent.
    f->view.m_pCtrlCont = new COleControlContainer(&f->view);
    f->ShowWindow(SW_SHOW);
    for (int i = 0; i < options.count; ++i) {
        if (!f->add_control()) {
            // Set before the close is posted, so that the code is there when the frame ends.
            // Controls created earlier in the loop stay until then.
            f->exit_code = 3;
            f->PostMessage(WM_CLOSE);
            return false;
        }
    }
    if (!f->controls.empty() && f->controls[0]->m_hWnd) ::SetFocus(f->controls[0]->m_hWnd);
    return true;
}

bool Host::pump() {
    ctlhost::pump_queue(&quit_, &quit_code_);
    return !quit_;
}

// Uses frame_ unchecked, so it is to be called after open() has succeeded.
void Host::ready() {
    CLSID clsid{};
    // The controls share one class, so the first with a site is enough; with none the class id
    // prints as zeros.
    for (const auto& c : frame_->controls)
        if (c->m_pCtrlSite) {
            clsid = c->m_pCtrlSite->m_clsid;
            break;
        }
    frame_->out("deskhost: ready " + options_.control + " " + rwd::com::guid_to_string(clsid) + " controls " +
                std::to_string(frame_->controls.size()));
    if (!options_.png.empty() && !rwd::ui::snapshot(frame_->m_hWnd, options_.png))
        std::fprintf(stderr, "deskhost: cannot write %s\n", options_.png.c_str());
    // Posted after the snapshot, which needs the frame's window. A failed snapshot is reported on
    // standard error but does not change the exit code.
    if (options_.quit) frame_->PostMessage(WM_CLOSE);
}

void Host::command(UINT id) {
    // Sent, not posted: the handler has finished on return, though what it posted, such as the
    // close for Exit, waits for pump().
    if (frame_ && frame_->m_hWnd) frame_->SendMessage(WM_COMMAND, id, 0);
}

// The queue's code counts once it has quit; before that the frame's own code, and 0 before open().
int Host::exit_code() const { return quit_ ? quit_code_ : frame_ ? frame_->exit_code : 0; }
HWND Host::frame() const { return frame_ ? frame_->m_hWnd : nullptr; }
HWND Host::view() const { return frame_ ? frame_->view.m_hWnd : nullptr; }

std::vector<HWND> Host::controls() const {
    std::vector<HWND> out;
    if (frame_)
        for (const auto& c : frame_->controls) out.push_back(c->m_hWnd);
    return out;
}

IUnknown* Host::control_unknown(size_t i) const {
    return frame_ && i < frame_->controls.size() ? frame_->controls[i]->GetControlUnknown() : nullptr;
}

int Host::focused() const { return frame_ ? frame_->focused() : -1; }

int run(const Options& options, const Output& output) { return ctlhost::run_host<Host>("deskhost", options, output); }

}  // namespace deskhost
