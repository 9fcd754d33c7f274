// deskhost's frame, as a library: the stand-in for the outside desk console that embeds a control.
// The command line, the frame with its menu bar "Desk" (About the control, Add control, Close
// control, three sizes, Exit), the view that holds one to four controls side by side and lays them
// out again on every size, and the run. The program (main.cpp) and the tests share it; the view,
// the failure box and the queue pass are ctlhost's (tools/ctlhost/host_common.h).
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "host_common.h"
#include "ui/ui_types.h"

struct IUnknown;

namespace deskhost {

using ctlhost::Output;

// The commands of the "Desk" menu.
inline constexpr UINT kIdAbout = 40001;       // IDispatch::Invoke(DISPID_ABOUTBOX) on the focused control
inline constexpr UINT kIdAddControl = 40002;  // one more control, at the right (greyed at kMaxControls)
inline constexpr UINT kIdCloseControl = 40003;  // destroys the focused control; the others stay
inline constexpr UINT kIdSize640 = 40004;     // the view 640x480
inline constexpr UINT kIdSize800 = 40005;     // 800x600
inline constexpr UINT kIdSize1000 = 40006;    // 1000x700
inline constexpr UINT kIdExit = 40007;
inline constexpr int kMaxControls = 4;

// Besides the switches both hosts take (host_common.h; the view is the frame's client area below
// the menu bar).
struct Options : ctlhost::CommonOptions {
    int count = 1;  // controls at the start, 1 to kMaxControls
};

// 0 with the options filled (or help set); 2 with the fault in *error for a bad command line (the
// usage for none).
int parse_command_line(const std::vector<std::string>& args, Options* options, std::string* error);
extern const char* const kUsage;

// Runs the host on the calling thread (its apartment is made here) until the frame closes: the exit
// code (0, or 3 when the control cannot be created, with its box). CoFreeUnusedLibraries before it
// returns.
int run(const Options& options, const Output& out = {});

class Frame;

// The frame on the calling thread, for a caller that runs the queue itself (the tests, under the
// window system's test driver), as ctlhost::Host: open() makes the frame and the controls, pump()
// runs the queue, ready() prints the ready line (and writes /png:, posts the close for /quit). The
// calling thread needs its apartment (AfxOleInit) for as long as the host lives.
class Host {
public:
    Host();
    ~Host();  // destroys the frame if it is still there
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // true: every control hosted; false: a control failed, its box shown, exit_code() 3, the
    // frame's close posted.
    bool open(const Options& options, const Output& out = {});
    bool pump();
    void ready();
    // A command of the "Desk" menu, as the menu gives it (sent to the frame).
    void command(UINT id);

    bool closed() const { return quit_; }
    int exit_code() const;
    HWND frame() const;
    HWND view() const;
    // The controls' windows, left to right.
    std::vector<HWND> controls() const;
    // Control i's IUnknown, without a reference (NULL when none).
    IUnknown* control_unknown(size_t i) const;
    // The index of the control the menu's commands act on: the one holding the focus, else the
    // one that held it last, else the first; -1 without controls.
    int focused() const;

private:
    Frame* frame_ = nullptr;
    Options options_;
    bool quit_ = false;
    int quit_code_ = 0;
};

}  // namespace deskhost
