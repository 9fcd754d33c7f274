// ctlhost's frame and view (see ctlhost.h).
#include "ctlhost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "afx/afx.h"
#include "afx/olecont.h"
#include "base/message.h"
#include "base/sysinfo.h"
#include "com/guid.h"
#include "ui/scrollbar.h"
#include "ui/services.h"

#include <algorithm>
#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "kdx/kdx_control.h"
#include "ui/menu.h"
#include "ui/snapshot.h"
#include "tools/hresult_text.h"

namespace ctlhost {

// Parses the command line, then shows one ActiveX control in a frame under three buttons,
// reporting through text lines, message boxes and an exit code. Host::open() builds the windows
// and calls Frame::host(), which creates and sizes the control and, for a given path, calls Init.
// A failure there shows its box, leaves its code in exit_code and makes open() post WM_CLOSE, so
// failed and normal runs both end through the queue that pump() empties. Frame stays allocated
// until ~Host, so its results outlive its window.
const char* const kUsage =
    "usage: ctlhost [/path:TEXT] [/emc:N] [/name:SERVER] [/design] [/size:WxH] [/png:FILE] [/quit] PROGID-or-{CLSID}\n"
    "\n"
    "Hosts one registered ActiveX control the way the console's container does: a frame with Refresh,\n"
    "Properties and Close, the control in its view, its events printed on standard output.\n"
    "\n"
    "switches ('/' or '-', any case):\n"
    "  /path:TEXT                     give the control IKdxControl::Init(TEXT, N) (\"SERVER@DMI-PATH\")\n"
    "  /emc:N                         the N of Init, 0 to 5\n"
    "  /name:SERVER                   the server's name in the lost-connection box\n"
    "  /design                        host the control in design mode\n"
    "  /size:WxH                      the view's size (default 640x480)\n"
    "  /png:FILE                      write a PNG of the frame once it has painted\n"
    "  /quit                          close once the control is shown (with /png: once written)\n"
    "  -h, --help, /?                 show this text\n"
    "\n"
    "Exit status: 0 closed, 2 bad command line, 3 the control cannot be created, 4 /path: given and the\n"
    "control has no IKdxControl, 5 Init failed.\n";

namespace {

constexpr UINT kIdRefresh = 1, kIdProperties = 2, kIdClose = 3;
constexpr UINT kLostConnection = WM_USER + 114;
// Serves twice: as the wParam that makes kLostConnection count, and, cast to HRESULT, as the
// result of Init for a lost connection.
constexpr WPARAM kLostWParam = 0x800000FF;
constexpr int kStripHeight = 32;

std::string hex(HRESULT hr) { return hex_code(hr); }
std::string system_text(HRESULT hr) { return code_text(hr); }

}  // namespace

class Frame : public HostFrame {
public:
    Options opt;
    CWnd control, refresh, properties, close;
    HACCEL accel = nullptr;
    bool closing = false;

    // Accelerators go first, so F5 is taken before dialog handling; IsDialogMessage then gives Tab
    // and the button mnemonics their usual effect. TRUE means the message is dealt with, and the
    // queue loops must not dispatch it again.
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (accel && ::TranslateAccelerator(m_hWnd, accel, pMsg)) return TRUE;
        return ::IsDialogMessage(m_hWnd, pMsg);
    }

    // The box is modal, so exit_code is set only once it has been answered. The code travels on
    // with the WM_QUIT that the frame's destruction posts.
    void fail(int code, const std::string& text) {
        show_failure(m_hWnd, "ctlhost", text);
        exit_code = code;
    }

    // Tries /name:, the path up to '@', this computer's name and then "localhost". The path SRV1@x
    // gives SRV1; an '@' in first place names no server and falls through to the computer's name.
    std::string server_name() const {
        if (!opt.name.empty()) return opt.name;
        const auto at = opt.path.find('@');
        if (opt.has_path && at != std::string::npos && at > 0) return opt.path.substr(0, at);
        char buf[256];
        DWORD n = sizeof buf;
        return GetComputerName(buf, &n) ? std::string(buf) : std::string("localhost");
    }

    // The server is lost: the box once, then the frame closes with exit 0.
    void lost() {
        // The flag is set before the box opens: a second lost message, handled while the box is
        // up, returns here instead of opening another.
        if (closing) return;
        closing = true;
        fail(0, "Lost communication with server : " + server_name() + ".  Exiting.");
        PostMessage(WM_CLOSE);
    }

    void do_refresh() {
        IUnknown* unk = control.GetControlUnknown();
        IKdxControl* kdx = nullptr;
        if (!unk || FAILED(unk->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx))) || !kdx) return;
        for (LONG d : {0L, 2500L}) out("ctlhost: Refresh(" + std::to_string(d) + ") = " + hex(kdx->Refresh(d)));
        kdx->Release();
    }

    // Creates the control in the view (1x1 at the view's position), records its natural size, fills
    // the view, sets the scroll range; then Init when a path was given. FALSE: failed (box shown).
    bool host() {
        CRect one(0, 0, 1, 1);
        if (opt.design) {
            // The ambient user mode is the container's: made before the control.
            view.m_pCtrlCont = new COleControlContainer(&view);
            view.m_pCtrlCont->SetAmbientUserMode(FALSE);
        }
        // Design mode has made the container already. Either way it must exist before
        // SetFrameAccelerators, and open() must have made the accelerator table.
        if (!view.m_pCtrlCont) view.m_pCtrlCont = new COleControlContainer(&view);
        view.m_pCtrlCont->SetFrameAccelerators(accel, 1);
        if (!control.CreateControl(opt.control.c_str(), nullptr, WS_CHILD | WS_VISIBLE, one, &view, 0)) {
            const HRESULT hr = rwd::afx::last_create_control_result();
            fail(3, create_failure_text(opt.control, hr));
            return false;
        }
        CRect natural(0, 0, 0, 0);
        if (control.m_hWnd) {
            control.GetWindowRect(&natural);
            view.ScreenToClient(&natural);
        }
        natural_w = natural.Width();
        natural_h = natural.Height();
        CRect client;
        view.GetClientRect(&client);
        // Each direction takes the larger of natural size and view: a 900x300 control in a 640x448
        // view becomes 900x448, covering the view while its full width stays reachable by
        // scrolling.
        if (COleControlSite* s = control.m_pCtrlSite) s->MoveWindow(CRect(0, 0, std::max(natural_w, client.Width()),
                                                                          std::max(natural_h, client.Height())));
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
        // nMax is the last position, hence the minus one: width 900 gives the range 0 to 899 with
        // a page of 640, so the bar shows. A height of 300 fits a page of 448 and needs none.
        si.nMax = natural_w - 1;
        si.nPage = static_cast<UINT>(client.Width());
        SetScrollInfo(view.m_hWnd, SB_HORZ, &si, FALSE);
        si.nMax = natural_h - 1;
        si.nPage = static_cast<UINT>(client.Height());
        SetScrollInfo(view.m_hWnd, SB_VERT, &si, FALSE);
        // The bars the range showed take from the client area: the page is what is left.
        view.GetClientRect(&client);
        si.fMask = SIF_PAGE;
        si.nPage = static_cast<UINT>(client.Width());
        SetScrollInfo(view.m_hWnd, SB_HORZ, &si, FALSE);
        si.nPage = static_cast<UINT>(client.Height());
        SetScrollInfo(view.m_hWnd, SB_VERT, &si, FALSE);
        if (opt.has_path) {
            IUnknown* unk = control.GetControlUnknown();
            IKdxControl* kdx = nullptr;
            HRESULT hr = unk ? unk->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx)) : E_FAIL;
            // A success with a null pointer counts as a failure, since Init is called through this
            // pointer below.
            if (hr == S_OK && !kdx) hr = E_FAIL;
            if (FAILED(hr)) {
                fail(4, "The ActiveX control " + opt.control + " has no IKdxControl interface.\n" + hex(hr) + " " +
                            system_text(hr));
                return false;
            }
            BSTR p = rwd::com::bstr_from_utf8(opt.path);
            hr = kdx->Init(p, opt.emc);
            SysFreeString(p);
            out("ctlhost: Init(" + opt.path + ", " + std::to_string(opt.emc) + ") = " + hex(hr));
            std::string why;
            if (FAILED(hr)) {
                IErrorInfo* ei = nullptr;
                // GetErrorInfo hands over the thread's error object and clears it. It is asked
                // before kdx is released, as a further COM call could replace the object. A
                // description found here is preferred to the code's general text.
                if (GetErrorInfo(0, &ei) == S_OK && ei) {
                    BSTR d = nullptr;
                    if (SUCCEEDED(ei->GetDescription(&d)) && d) why = static_cast<LPCSTR>(CString(d));
                    SysFreeString(d);
                    ei->Release();
                }
            }
            kdx->Release();
            if (hr == static_cast<HRESULT>(kLostWParam)) {
                // A lost connection found inside Init: the one lost box (the core's posted 1138 that
                // follows finds the frame closing), no failure box, exit 0.
                lost();
                return false;
            }
            if (FAILED(hr)) {
                fail(5, "Failed to create or initialize ActiveX control : " + opt.control + ".\n" + hex(hr) + " " +
                            (why.empty() ? system_text(hr) : why));
                return false;
            }
        }
        // The view was created without WS_VISIBLE, so a failed control leaves it hidden.
        view.ShowWindow(SW_SHOW);
        return true;
    }
    int natural_w = 0, natural_h = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_COMMAND:
            // The low word is the id for a button click and for an accelerator alike, so F5 and
            // the Refresh button both arrive here.
            if (LOWORD(wParam) == kIdRefresh) {
                do_refresh();
                return 0;
            }
            if (LOWORD(wParam) == kIdProperties) {
                if (control.m_pCtrlSite)
                    out("ctlhost: Properties = " + hex(control.m_pCtrlSite->DoVerb(OLEIVERB_PROPERTIES)));
                return 0;
            }
            if (LOWORD(wParam) == kIdClose) {
                // Posted, not sent, so that the button finishes its click before it is destroyed
                // with the frame.
                PostMessage(WM_CLOSE);
                return 0;
            }
            break;
        case kLostConnection:
            if (wParam == kLostWParam) lost();
            return 0;
        default: break;
        }
        return HostFrame::WindowProc(message, wParam, lParam);
    }
};

int parse_command_line(const std::vector<std::string>& args, Options* o, std::string* error) {
    *o = Options{};
    auto bad = [&](const std::string& why) {
        *error = "ctlhost: " + why + " (see 'ctlhost --help')";
        return 2;
    };
    if (args.empty()) {
        *error = kUsage;
        return 2;
    }
    for (const std::string& a : args) {
        // Help ends the parse at once: no control is needed and later arguments are not looked at,
        // but a fault in an earlier one has already been returned.
        if (a == "-h" || a == "--help" || a == "/?") {
            o->help = true;
            return 0;
        }
        if (SwitchArg s; split_switch(a, &s)) {
            const std::string &sw = s.name, &val = s.value;
            const bool has = s.has_value;
            std::string why;
            // The shared switches go first: 1 means stored, 2 a bad value with the reason in why,
            // and 0 leaves the switch to the branches below.
            if (const int common = common_switch(s, o, &why)) {
                if (common == 2) return bad(why);
            } else if (sw == "path" && has) {
                o->has_path = true;
                o->path = val;
            } else if (sw == "emc" && has) {
                // The length test comes first, so val[0] exists. /emc:3 gives '3' - '0' = 3;
                // /emc:05 and an empty value are refused.
                if (val.size() != 1 || val[0] < '0' || val[0] > '5') return bad("/emc: takes 0 to 5");
                o->emc = val[0] - '0';
            } else if (sw == "name" && has && !val.empty()) {
                o->name = val;
            } else if (sw == "design" && !has) {
                o->design = true;
            } else {
                // A known switch in the wrong form ends here too, such as /design:1 or /path
                // without a colon.
                return bad("unknown switch " + a);
            }
        } else if (o->control.empty() && !a.empty()) {
            o->control = a;
        } else {
            return bad("one control only");
        }
    }
    if (o->control.empty()) return bad("no control named");
    return 0;
}

Host::Host() = default;

// The window is destroyed while the Frame object and its accelerator table still exist, because
// destruction runs Frame's WindowProc. quit_ tells end_frame() whether pump() has already taken
// the WM_QUIT.
Host::~Host() {
    if (frame_) {
        end_frame(frame_, quit_);
        if (frame_->accel) DestroyAcceleratorTable(frame_->accel);
        delete frame_;
    }
}

bool Host::open(const Options& options, const Output& output) {
    options_ = options;
    Output out = output ? output : stdout_output();
    frame_ = new Frame;
    Frame* frame = frame_;
    frame->opt = options;
    frame->out = out;
    frame->view.out = out;
    frame->view.program = "ctlhost";
    ACCEL f5{FVIRTKEY, VK_F5, static_cast<WORD>(kIdRefresh)};
    frame->accel = CreateAcceleratorTable(&f5, 1);
    // The rectangle grows by border and caption, so the client area gets the size asked for. The
    // strip comes off the height: 640x480 leaves a view of 640x448 starting at y 32.
    RECT r{0, 0, options.width, options.height};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    frame->CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0, nullptr, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)),
                    ("ctlhost - " + options.control).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                    r.bottom - r.top, nullptr, nullptr);
    const int bw = 90;
    frame->refresh.Create("BUTTON", "&Refresh", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(4, 4, 4 + bw, 28), frame, kIdRefresh);
    frame->properties.Create("BUTTON", "&Properties", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                             CRect(8 + bw, 4, 8 + 2 * bw, 28), frame, kIdProperties);
    frame->close.Create("BUTTON", "&Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(12 + 2 * bw, 4, 12 + 3 * bw, 28),
                        frame, kIdClose);
    frame->view.CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0), "", WS_CHILD | WS_TABSTOP, 0, kStripHeight,
                         options.width, options.height - kStripHeight, frame->m_hWnd, nullptr);
    frame->ShowWindow(SW_SHOW);
    if (frame->host()) return true;
    // The frame still exists after a failure; closing it through the queue lets pump() pick up the
    // exit code from WM_QUIT.
    frame->PostMessage(WM_CLOSE);
    return false;
}

bool Host::pump() {
    pump_queue(&quit_, &quit_code_);
    return !quit_;
}

// Needs the frame that open() made. The picture is taken before the close is posted, since it
// needs the window; a failed write is told on standard error and leaves the exit code alone.
void Host::ready() {
    CLSID clsid{};
    if (frame_->control.m_pCtrlSite) clsid = frame_->control.m_pCtrlSite->m_clsid;
    frame_->out("ctlhost: ready " + options_.control + " " + rwd::com::guid_to_string(clsid) + " natural " +
                std::to_string(frame_->natural_w) + "x" + std::to_string(frame_->natural_h));
    if (!options_.png.empty() && !rwd::ui::snapshot(frame_->m_hWnd, options_.png))
        std::fprintf(stderr, "ctlhost: cannot write %s\n", options_.png.c_str());
    if (options_.quit) frame_->PostMessage(WM_CLOSE);
}

// Once WM_QUIT is taken its code counts. Until then the frame's own is given, so a failure can be
// read right after open().
int Host::exit_code() const { return quit_ ? quit_code_ : frame_ ? frame_->exit_code : 0; }
HWND Host::frame() const { return frame_ ? frame_->m_hWnd : nullptr; }
HWND Host::view() const { return frame_ ? frame_->view.m_hWnd : nullptr; }
HWND Host::control() const { return frame_ ? frame_->control.m_hWnd : nullptr; }
HWND Host::refresh_button() const { return frame_ ? frame_->refresh.m_hWnd : nullptr; }
HWND Host::properties_button() const { return frame_ ? frame_->properties.m_hWnd : nullptr; }
HWND Host::close_button() const { return frame_ ? frame_->close.m_hWnd : nullptr; }
IUnknown* Host::control_unknown() const { return frame_ ? frame_->control.GetControlUnknown() : nullptr; }
int Host::natural_width() const { return frame_ ? frame_->natural_w : 0; }
int Host::natural_height() const { return frame_ ? frame_->natural_h : 0; }

int run(const Options& options, const Output& output) { return run_host<Host>("ctlhost", options, output); }

}  // namespace ctlhost
