// ctlhost's frame, as a library: the command line, the frame with its strip of buttons (Refresh,
// Properties, Close; F5 through the frame's accelerators), the view that hosts the control the way
// the console's control view does, and the run. The program (main.cpp) and the tests share it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ctlhost {

struct Options {
    bool has_path = false;
    std::string path;
    long emc = 0;
    std::string name;
    bool design = false;
    int width = 640, height = 480;
    std::string png;
    bool quit = false;
    std::string control;  // PROGID or {CLSID}
};

// 0 with the options filled; 2 with a usage text in *error for a bad command line.
int parse_command_line(const std::vector<std::string>& args, Options* options, std::string* error);
extern const char* const kUsage;

// Where the host's lines go (stdout by default, flushed per line).
using Output = std::function<void(const std::string& line)>;

// Runs the host on the calling thread (its apartment is made here) until the frame closes: the exit
// code (0, or 3/4/5 for the control's failures, each with its box).
int run(const Options& options, const Output& out = {});

}  // namespace ctlhost
