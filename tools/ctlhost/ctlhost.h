// ctlhost's frame, as a library: the command line, the frame with its strip of buttons (Refresh,
// Properties, Close; F5 through the frame's accelerators), the view that hosts the control the way
// the console's control view does, and the run. The program (main.cpp) and the tests share it.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

#include "base/types.h"
#include "host_common.h"
#include "ui/ui_types.h"

struct IUnknown;

namespace ctlhost {

// Besides the switches both hosts take (host_common.h).
struct Options : CommonOptions {
    bool has_path = false;
    std::string path;
    long emc = 0;
    std::string name;
    bool design = false;
};

// 0 with the options filled (or help set); 2 with the fault in *error for a bad command line (the
// usage for none).
int parse_command_line(const std::vector<std::string>& args, Options* options, std::string* error);
extern const char* const kUsage;

// The host's lines go to an Output (host_common.h; stdout by default, flushed per line).

// Runs the host on the calling thread (its apartment is made here) until the frame closes: the exit
// code (0, or 3/4/5 for the control's failures, each with its box).
int run(const Options& options, const Output& out = {});

class Frame;

// The host's frame on the calling thread, for a caller that runs the queue itself (the tests, under
// the window system's test driver): open() makes the frame and hosts the control, pump() runs the
// queue through the class library's pre-translation as run()'s loop does, ready() prints the ready
// line (and writes /png:, posts the close for /quit) as run() does after the first paint. The
// calling thread needs its apartment (AfxOleInit) for as long as the host lives.
class Host {
public:
    Host();
    ~Host();  // destroys the frame if it is still there
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // true: hosted (the view shown); false: failed, the box shown, exit_code() says which, the
    // frame's close posted.
    bool open(const Options& options, const Output& out = {});
    // Runs the queue until nothing is left; false once the frame's WM_QUIT was taken (not put back).
    bool pump();
    void ready();

    bool closed() const { return quit_; }
    int exit_code() const;
    HWND frame() const;
    HWND view() const;
    HWND control() const;  // NULL for a control without a window
    HWND refresh_button() const;
    HWND properties_button() const;
    HWND close_button() const;
    // The control's IUnknown, without a reference (NULL when none).
    IUnknown* control_unknown() const;
    int natural_width() const;
    int natural_height() const;

private:
    Frame* frame_ = nullptr;
    Options options_;
    bool quit_ = false;
    int quit_code_ = 0;
};

}  // namespace ctlhost
