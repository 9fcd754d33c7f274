// What the control hosts share (ctlhost, and deskhost in platform/hostconsole/desk): the view that
// holds the controls and prints their events, the frame's end, the switches both take, the box of a
// control that cannot be created, the pass over the queue through the class library's
// pre-translation, and the run of a host program.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "afx/afx.h"
#include "afx/olecont.h"

namespace ctlhost {

// Where a host's lines go.
using Output = std::function<void(const std::string& line)>;
// Standard output, flushed per line.
Output stdout_output();

// The view's background where no control paints (a control without a run-time face): light, as a
// person expects an empty view, and of a tone no control paints, so a test can tell it apart.
inline constexpr COLORREF kViewBackground = RGB(250, 250, 244);
// The same as the 0x00RRGGBB value of a snapshot's pixel.
inline constexpr uint32_t kViewBackgroundPixel = 0x00FAFAF4u;

// A control parent that paints kViewBackground and prints every event of its controls as
// "PROGRAM: event DISPID(ARG, ...)" (each argument as text, "?" when it has none).
class HostView : public CWnd {
public:
    Output out;
    std::string program;  // "ctlhost", "deskhost"
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pInfo) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A host's frame: its view, its lines, and the exit code its end posts. WM_CLOSE destroys it; its
// WM_NCDESTROY posts the quit with exit_code.
class HostFrame : public CWnd {
public:
    Output out;
    HostView view;
    int exit_code = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A Host's end of its frame: destroyed if it is still there, and the quit that end posts taken off
// the queue unless the host took one already (it is the host's, not its caller's).
void end_frame(HostFrame* frame, bool quit_taken);

// What both hosts' command lines hold besides their own switches.
struct CommonOptions {
    int width = 640, height = 480;  // the view's size
    std::string png;
    bool quit = false;
    std::string control;  // PROGID or {CLSID}
    bool help = false;    // -h, --help or /?: the usage asked for (nothing else is read)
};

// An argument that is a switch ('/' or '-' and more): its name in lower case and, after the first
// ':', its value. false for any other argument.
struct SwitchArg {
    std::string name, value;
    bool has_value = false;
};
bool split_switch(const std::string& arg, SwitchArg* out);
// The switches both hosts take (/size:WxH, /png:FILE, /quit) into *options: 1 taken, 0 none of
// them, 2 a bad value (*why says what).
int common_switch(const SwitchArg& s, CommonOptions* options, std::string* why);

// "WxH" with both 1..4096.
bool parse_size(const std::string& value, int* width, int* height);
std::string lower_text(std::string s);
std::string hex_code(HRESULT hr);

// The text of the box for a control that cannot be created: "Failed to create or initialize ActiveX
// control : NAME.", the code with its name and text, and the registration hint.
std::string create_failure_text(const std::string& control, HRESULT hr);
// The code's name and text without its number.
std::string code_text(HRESULT hr);
// The failure in a stop box titled `program` (headless, the window system's line on standard error).
void show_failure(HWND owner, const std::string& program, const std::string& text);

// Runs the calling thread's queue until nothing is left, each message through the class library's
// pre-translation. A WM_QUIT is taken (not put back): *quit set, *code its exit code.
void pump_queue(bool* quit, int* code);
// The loop of a host program until its frame's WM_QUIT: the exit code.
int run_loop();

// A host program's run on the calling thread (its apartment made here) until its frame closes: the
// host (`H`: open, pump, ready, closed, exit_code) opened, the first paint of everything before the
// ready line, then the loop; CoFreeUnusedLibraries before it returns. The exit code (3 without an
// apartment).
template <class H, class O>
int run_host(const char* program, const O& options, const Output& output) {
    if (!AfxOleInit()) {
        std::fprintf(stderr, "%s: no apartment for the UI thread\n", program);
        return 3;
    }
    int code = 0;
    {
        H host;
        if (host.open(options, output) && host.pump()) host.ready();
        code = host.closed() ? host.exit_code() : run_loop();
    }
    CoFreeUnusedLibraries();
    AfxOleTerm();
    return code;
}

}  // namespace ctlhost
